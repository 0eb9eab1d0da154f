// One thread's calls made on the library and held against the model.
#pragma once

#include <string>
#include <vector>

#include "case.h"
#include "model.h"
#include "pex/pex.h"

namespace pex_seq {

struct finding {
  std::string signature;  // the kind of check that failed, the same for the same fault
  std::string message;    // the call, what the contract wants and what happened
};

struct thread_run {
  bool failed = false;
  finding found;
  int calls = 0;  // calls made (those the model skipped not counted)
  thread_model model;
};

// Runners are made with pex_new, or with pex_new_with_ops and `ops` once this
// was called (in the fuzzer, before any worker starts).
void make_runners_with(const pex_ops* ops);

// The names given to launches and pex_open_input_file stay as they are until
// the runner is released, once this was called; otherwise each is written
// over as soon as the call has returned (the caller's memory, for the call only).
void keep_names_until_release();

// Makes `calls` and then the calls that close the thread (input pipes closed,
// runners released) in thread `thread` of a worker set up as `around` says;
// stops at the first result the model does not expect.
thread_run run_thread(const surroundings& around, int thread, const std::vector<call>& calls);

}  // namespace pex_seq
