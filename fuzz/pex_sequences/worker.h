// A case runs in a worker process of its own, forked from the fuzzer: the
// surroundings it sets up (closed standard descriptors, signal dispositions
// and handlers, a timer, threads) are the whole process's, and what it is
// left with (children, descriptors) is checked on the process as a whole.
#pragma once

#include <string>

#include "case.h"
#include "execute.h"

namespace pex_seq {

struct case_result {
  bool failed = false;
  finding found;
  int calls = 0;
  int children = 0;
};

// Runs `c` in a new worker whose working directory is `case_dir` (emptied
// and laid out here) and says how it went. A worker still running after
// `timeout_seconds` is killed with its children, and counts as a hang.
case_result run_case(const test_case& c, const std::string& case_dir, int timeout_seconds);

// The worker itself: sets up the surroundings, runs the threads, checks the
// aftermath and writes its verdict on `report_fd`. Never returns.
[[noreturn]] void worker_main(const test_case& c, const std::string& case_dir, int report_fd);

// The verdict as the worker writes it and the fuzzer reads it back.
std::string report_text(const case_result& r);
bool parse_report(const std::string& text, case_result* r);

}  // namespace pex_seq
