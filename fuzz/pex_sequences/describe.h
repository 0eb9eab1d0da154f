// A case's values in words: for the fuzzer's messages and for the C++ of a
// printed test.
#pragma once

#include <string>
#include <vector>

#include "case.h"

namespace pex_seq {

// The library function a call makes ("pex_launch"), or what the caller does
// ("input write").
const char* op_name(op kind);
// "PEX_FINAL | PEX_MERGE_STDERR", or "0".
std::string run_flag_names(int flags);
std::string create_flag_names(int flags);
// "ENOENT", "ECHILD", ... or the number.
std::string errno_name(int e);
// "exit 3", "signal 15".
std::string status_words(int status);
// A C++ string literal holding `bytes` exactly.
std::string cpp_literal(const std::string& bytes);
// The program and the words it is started with: argv[0] first.
std::vector<std::string> stage_argv(const script& s);
// The call in a line: "pex_launch(r0, PEX_FINAL, [child say abc], out=t0/n3, err=null)".
std::string describe_call(const call& c, int thread);
// The surroundings in a line: "0 closed, SIGCHLD ignored, timer (SA_RESTART)".
std::string describe_surroundings(const surroundings& s);
// At most `limit` bytes of `bytes` as a literal, with the size when cut.
std::string excerpt(const std::string& bytes, std::size_t limit = 120);

}  // namespace pex_seq
