// What the fault tests share beyond the common test support: their scratch
// directories, how many runs in a row they make, and what a run left behind.
#pragma once

#include <sys/types.h>

#include <string>

#include "child_process.h"
#include "expect.h"
#include "files.h"
#include "read_only_mount.h"
#include "scratch_dir.h"

// A fresh directory under the build tree (not under /tmp, which some tests
// hide behind a read-only mount), removed with its contents at the end.
class work_dir : public scratch_dir {
 public:
  work_dir() : scratch_dir(FAULTS_WORK_ROOT) {}
};

// How many runs in a row the repeated-run tests make: KREL_REPEAT_RUNS, or 500
// when it is not set (anything each run leaves behind, a child, a zombie, a
// descriptor or a temporary file, shows after a few hundred runs; the soak
// sets its full count to catch what only builds up slowly). -1 when the
// variable is not a count.
int repeat_runs();

// "" when this process has no child left, else what is left: a child still
// running or a zombie (and, in a subreaper, an orphaned grandchild).
std::string leftover_children();

// Waits up to `ms` milliseconds for `path` to hold a process id; -1 when not.
pid_t wait_for_pid_file(const std::string& path, int ms);
