// What the Windows tests of the runner share: argument vectors over owned
// texts, the test child's words, whole streams, and a launch's result as one
// line ("null", "execvp ENOENT").
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "pex/pex.h"

// A null-ended vector of char* over copies of `words`, as the runner takes
// argument vectors and environments.
class text_vector {
 public:
  explicit text_vector(std::vector<std::string> words);
  text_vector(const text_vector&) = delete;
  text_vector& operator=(const text_vector&) = delete;
  char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// The test child's path, then `words`: its argument vector.
std::vector<std::string> child_args(const std::vector<std::string>& words);

// "ENOENT", "ENOEXEC", ... or the number.
std::string errno_name(int number);

// "null", or the runner's text and the error number's name.
std::string launch_text(const char* errmsg, int err);

// pex_launch_with_env() of `args` (args[0] the name the program is told it
// has) running `program`, with `env` (null: ours), as launch_text().
std::string launch(pex_runner* r, int flags, const std::string& program,
                   const std::vector<std::string>& args,
                   const std::vector<std::string>* env = nullptr, const char* outname = nullptr,
                   const char* errname = nullptr);

// launch() of the test child with `words` as its actions.
std::string launch_child(pex_runner* r, int flags, const std::vector<std::string>& words,
                         const char* outname = nullptr, const char* errname = nullptr);

// The rest of `stream` up to its end; "(no stream)" for a null one.
std::string read_all(FILE* stream);

// pex_get_status() of `count` children as their exit codes in words
// ("exit 0,exception 0xc0000005"), or the failure.
std::string statuses(pex_runner* r, int count);
