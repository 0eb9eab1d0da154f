// A fault planted on purpose, for the fuzzer's check of itself: it must find
// a runner that does not keep its contract, shrink the case and print it.
#pragma once

#include "pex/pex.h"

namespace pex_seq {

// The POSIX operations table, but for a reap that reports a child that
// exited with status 42 as having exited with 43.
const pex_ops* planted_fault_ops();

}  // namespace pex_seq
