// The POSIX operations table's own record, and what the table does beyond the
// slot contract of pex.h.
//
// spawn starts each stage with vfork(), trying at most 4 times and sleeping 1,
// 2, 4 and 8 seconds after the failed attempts ("vfork" with the last errno
// when all fail). The child moves in_fd, out_fd and err_fd onto 0, 1 and 2
// (dup2 then close, each only when it is not already there), closes close_fd,
// merges 2 into 1 for PEX_MERGE_STDERR, installs `env`, and execs with execvp
// (PEX_PATH_SEARCH) or execv. A child whose set-up or exec fails tells its
// parent through a close-on-exec pipe with one spawn_report; spawn then waits
// for that child, so a failed start leaves no zombie, and returns -1 with the
// call's name ("dup2", "close", "execv", "execvp") and errno. When the pipe
// could not be made (or the report could not be written) the child instead
// writes "<program_name>: error trying to exec '<path>': <call>: <text>\n" on
// its descriptor 2 and exits with status 255, or 254 when that write failed;
// spawn then sees a started child. environ is the same before and after every
// spawn.
//
// reap sends SIGTERM first when `done` is set, waits with wait4 when given a
// time record (which holds zero times after a failed wait) and with waitpid
// otherwise; a failed wait is "wait" with errno and stores no status.
// pipe_pair's ends are not close-on-exec; the descriptor under a stream_write
// stream is. Binary flags are ignored. Nothing here allocates memory.
#pragma once

#include "pex/pex.h"

// Sent whole with one write() and read whole with one read(), in the machine's
// own layout: the same program image writes and reads it. Anything shorter
// than a whole record counts as no report.
struct spawn_report {
  // The call that failed: "dup2", "close", "execv" or "execvp"; null means no
  // failure. The address is used as it came: the vfork child shares the parent's
  // address space and the text is a constant of this program.
  const char* call_name;
  int error_number;  // errno right after the failed call
};
