/*
 * Copies the POSIX operations table and replaces its reap with a wrapper that calls the real one,
 * then alters one exit status.
 */
#include "planted_fault.h"

#include <sys/wait.h>

namespace pex_seq {

namespace {

int misreporting_reap(pex_runner* r, pid_t pid, int* status, pex_child_time* time, int done,
                      const char** errmsg, int* err) {
  const int result = pex_posix_ops.reap(r, pid, status, time, done, errmsg, err);
  // The exit code sits in bits 8 to 15, so 42 (10752) becomes 43 (11008).
  if (result == 0 && WIFEXITED(*status) && WEXITSTATUS(*status) == 42) *status += 1 << 8;
  return result;
}

}  // namespace

const pex_ops* planted_fault_ops() {
  static const pex_ops ops = [] {
    pex_ops copy = pex_posix_ops;
    copy.reap = misreporting_reap;
    return copy;
  }();
  return &ops;
}

}  // namespace pex_seq
