// The POSIX operations table's own record, and what the table does beyond the
// slot contract of pex.h.
//
// Every descriptor the table makes for itself (read_open, write_open,
// pipe_pair and the report pipe) is above 2 and close-on-exec: a caller that
// started with 0, 1 or 2 closed never gets one of the runner's descriptors
// back at those numbers, and no child holds one unless spawn moved it onto the
// child's 0, 1 or 2. The descriptor under a stream_write stream is made
// close-on-exec as well.
//
// spawn starts each stage with vfork(), trying at most 4 times and sleeping 1,
// 2, 4 and 8 seconds after the failed attempts ("vfork" with the last errno
// when all fail). All signals are blocked in the calling thread around the
// split. The child moves in_fd, out_fd and err_fd onto 0, 1 and 2 (dup2 then
// close, each only when it is not already there), closes close_fd, merges 2
// into 1 for PEX_MERGE_STDERR (when the caller's own 1 is closed, 2 is closed
// too: standard error goes where standard output goes, which is nowhere),
// sets every signal that has a handler back to its default (it learns which
// from /proc/self/status when it can, else by asking for each), restores the
// caller's signal mask and execs with execve(), passing `env` or, when that is
// null, the caller's environ. The process-wide environ is never assigned. With
// PEX_PATH_SEARCH a name without a '/' is looked up in the PATH of the
// environment the child gets (the passed one, else the caller's; "/bin:/usr/bin"
// when it has none), skipping directories where it is missing and reporting
// EACCES when it was found only where it may not be run; a file of no known
// format (ENOEXEC) ends the search, it is not handed to a shell. The failure
// is still named "execvp" (and "execv" without PEX_PATH_SEARCH). With
// PEX_NO_SIGNAL_HANDLERS nothing is blocked, no handler undone and no mask
// restored: the caller has promised there is no handler.
//
// A child whose set-up or exec fails tells its parent through the report pipe
// with one spawn_report; spawn then waits for that child, so a failed start
// leaves no zombie, and returns -1 with the call's name ("dup2", "close",
// "execv", "execvp") and errno. When the pipe could not be made (or the report
// could not be written) the child instead writes
// "<program_name>: error trying to exec '<path>': <call>: <text>\n" on its
// descriptor 2 and exits with status 255, or 254 when that write failed; spawn
// then sees a started child.
//
// reap sends SIGTERM first when `done` is set, waits with wait4 when given a
// time record (which holds zero times after a failed wait) and with waitpid
// otherwise; a failed wait is "wait" with errno and stores no status. Every
// wait, and the read of the report, is tried again when a signal interrupts
// it. Binary flags are ignored. Nothing here allocates memory but the
// streams' fdopen().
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
