// A runner's results in words, for tests that collect what they saw as one
// line of facts (the runner's own tests and the fault tests).
#pragma once

#include <string>
#include <vector>

#include "pex/pex.h"

// "EBADF", "EMFILE", "ENOENT", "EROFS", "0" or the number.
std::string errno_name(int e);

// "null", or the runner's text and the error number's name.
std::string text_of(const char* what, int err);

// pex_launch() of `words` (words[0] is the program) with standard error
// unchanged, as text_of() of its result.
std::string launch_words(pex_runner* r, int flags, const std::vector<std::string>& words,
                         const char* outname = nullptr);

// pex_get_status() for n children, as "exit 0,signal 13,..." or the failure.
std::string statuses(pex_runner* r, int n);
