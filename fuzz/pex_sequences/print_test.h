// A case as the C++ of a GoogleTest test: the surroundings set up and every
// call made in a forked child (run_child of the common test support), each
// result checked against what the model expects, then the aftermath; what
// differed comes back to the test as lines of facts.
#pragma once

#include <string>

#include "case.h"

namespace pex_seq {

// `signature` (may be empty) names the finding in the test's comment.
std::string print_test(const test_case& c, const std::string& signature);

}  // namespace pex_seq
