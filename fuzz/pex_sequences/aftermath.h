// What a worker must be left with once every thread has released its
// runners: no child of its own, the descriptors it started with, exactly the
// files the model expects (with their bytes), and on its standard output and
// error exactly what the children wrote there.
#pragma once

#include <optional>
#include <vector>

#include "case.h"
#include "execute.h"

namespace pex_seq {

// The first problem found, or nothing. `fds_before` were open before the
// threads started; `threads` are the finished threads' runs.
std::optional<finding> check_aftermath(const test_case& c, const std::vector<int>& fds_before,
                                       const std::vector<thread_run>& threads);

}  // namespace pex_seq
