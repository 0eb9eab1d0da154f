// A case as the C++ of a GoogleTest test: the surroundings set up and every
// call made in a forked child (run_child of the common test support), each
// result checked against what the model expects, then the aftermath; what
// differed comes back to the test as lines of facts.
#pragma once

#include <string>

#include "case.h"

namespace pex_seq {

// `signature` (may be empty) names the finding in the test's comment. With
// `names_kept` the names passed to calls stay as they are (see execute.h).
std::string print_test(const test_case& c, const std::string& signature, bool names_kept = false);

}  // namespace pex_seq
