// What the POSIX operations table (pex_posix_ops) promises beyond the slot
// contract of pex.h.
//
// Descriptors: each one the table makes for itself (read_open, write_open,
// pipe_pair, spawn's report pipe) is above 2 and close-on-exec; so is the one
// under a stream_write stream. Binary flags are ignored.
//
// write_open without append opens the file as it is and truncates it
// (ftruncate) only when it is a regular file that holds something: an empty
// one keeps its times and is not written back for a truncation, and a FIFO,
// a terminal or /dev/null is never truncated, as O_TRUNC leaves them alone.
// A failed truncation fails the slot with its errno.
//
// spawn: vfork() is tried up to 4 times, with sleeps of 1, 2, 4 and 8 seconds
// after the failed attempts; when all fail the result is "vfork" with the last
// errno. The child gets in_fd, out_fd and err_fd as its 0, 1 and 2, close_fd
// closed, and with PEX_MERGE_STDERR its 2 where its 1 goes (closed when the
// caller's 1 is closed). It starts with the caller's signal mask and ignored
// signals and every caught signal at its default, and with `env` or, when that
// is null, the caller's environ; the caller's own environ is never assigned.
// With PEX_PATH_SEARCH a name without a '/' is searched along the PATH of the
// environment the child gets ("/bin:/usr/bin" when it has none) as execvp
// does, except that a file of no known format (ENOEXEC) ends the search instead
// of being handed to a shell.
//
// A child that cannot be started reports the call that failed ("dup2",
// "close", "execv", or "execvp" with PEX_PATH_SEARCH) and its errno to spawn,
// which waits for it, so a failed start leaves no zombie, and returns -1 with
// them. When there is no room for the report pipe, the child writes
// "<program_name>: error trying to exec '<path>': <call>: <text>\n" on its
// own descriptor 2 instead and exits with status 255 (254 when that write
// fails, or when its 2 is close-on-exec: then it is no standard error of the
// child's but a descriptor another thread has only just made there); spawn
// then sees a started child.
//
// reap: sends SIGTERM first when `done` is set, to a child that nobody has
// waited for yet only (one that was has left its number to any other
// process); waits with wait4 when a time record is asked for (zero times
// after a failed wait), else with waitpid; a failed wait is "wait" with
// errno and stores no status. Waits, and the read of the report, are retried
// when a signal interrupts them.
//
// Nothing here allocates memory but the streams' fdopen().
#pragma once

#include "pex/pex.h"

// The call that a child which could not be started names in its report.
// Codes rather than the names' addresses: where vfork is a plain fork (under
// an emulator or a checker), the child's memory is not the parent's.
enum spawn_failed_call : int {
  spawn_no_failure = 0,
  spawn_failed_dup2,
  spawn_failed_close,
  spawn_failed_execv,
  spawn_failed_execvp,
};

// The name of a failed call ("dup2", ...), or null for spawn_no_failure and
// for any value that is not a code.
const char* spawn_failed_call_name(int code);

// The child's report, sent whole with one write() and read whole with one
// read(); anything shorter than a whole record counts as no report.
struct spawn_report {
  int failed_call;   // a spawn_failed_call
  int error_number;  // errno right after the failed call
};
