// The POSIX operations table's own record.
//
// pex_posix_ops (declared in pex.h) starts each stage with vfork(). A child
// whose set-up or exec fails tells its parent why through a close-on-exec pipe
// with one spawn_report; a child that execs successfully sends nothing and the
// parent reads end of file.
#pragma once

#include "pex/pex.h"

// Sent whole with one write() and read whole with one read(), in the machine's
// own layout: the same program image writes and reads it.
struct spawn_report {
  // The call that failed: "dup2", "close", "execv" or "execvp"; null means no
  // failure. The address is used as it came: the vfork child shares the parent's
  // address space and the text is a constant of this program.
  const char* call_name;
  int error_number;  // errno right after the failed call
};
