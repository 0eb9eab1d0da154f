// Random cases that call the runner as callers do (a pipeline built stage by
// stage, its streams read, its statuses asked for, the runner released),
// with requests the runner must refuse mixed in. The model of each thread
// guides the choices: what state a runner is in, what would be refused.
#pragma once

#include <cstdint>

#include "case.h"

namespace pex_seq {

struct generate_options {
  int max_threads = 4;
  bool under_emulation = false;  // one thread, and no env action (see main.cc)
};

test_case generate_case(std::uint64_t seed, const generate_options& options);

}  // namespace pex_seq
