// Delta debugging of a failing case: threads, surroundings, calls and the
// calls' arguments are taken away or made plainer one by one, and each
// change is kept when the case still fails the same way (the same
// signature), until nothing more can go or the time is up.
#pragma once

#include <functional>
#include <string>

#include "case.h"
#include "worker.h"

namespace pex_seq {

using case_runner = std::function<case_result(const test_case&)>;

struct shrink_outcome {
  test_case smallest;
  int trials = 0;   // workers run
  int repeats = 1;  // runs per candidate: more when the failure comes and goes
  bool reproduced = false;
};

shrink_outcome shrink_case(const test_case& failing, const std::string& signature,
                           const case_runner& run, double seconds);

// The case without the calls its model skips (they do nothing when run).
test_case without_skipped_calls(const test_case& c);

}  // namespace pex_seq
