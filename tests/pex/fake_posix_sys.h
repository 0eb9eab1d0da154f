// Fault controls and a call log for the POSIX table's system-call seam.
//
// Tests that link fake_posix_sys.cc in place of the real pex/posix_sys.cc get
// every pex_sys call forwarded to the system unless a control below says it
// fails. The vfork child calls these functions too, on the parent's memory:
// everything here is plain static storage, the child only reads the controls
// and appends to the log, and because the parent is suspended while the child
// runs, what the child logged is there for the test to read afterwards.
#pragma once

#include <sys/types.h>

namespace fake_sys {

enum call_kind {
  call_pipe2,
  call_sleep,
  call_dup2,
  call_close,
  call_read,
  call_write,
  call_execve,
  call_waitpid,
  call_wait4,
  call_waitid,
  call_kill,
  call_vfork_allowed,
};

// One logged call: a and b are its first two integer arguments (dup2: from, to;
// close/read/write: fd and count; sleep: seconds; waits and kill: pid and
// options/signal), or 0.
struct call_record {
  call_kind call;
  bool in_child;  // made by a process other than the one that called reset()
  long a;
  long b;
};

enum fault_side { either_side, parent_only, child_only };

// A failure of one descriptor call: with error_number 0 there is none.
struct fd_fault {
  int error_number;
  int fd;  // the descriptor it hits (for dup2 the target); -1 for every one
  fault_side side;
};

struct controls {
  int pipe2_errno;     // pipe2 fails
  int vfork_errno;     // vfork_allowed() fails with it ...
  int vfork_failures;  // ... this many times (counted in the parent); < 0: always
  fd_fault dup2;
  fd_fault close;           // the fault is simulated: the descriptor stays open
  fd_fault write;           // writes other than the report record
  int report_write_errno;   // the child's write on the report pipe fails
  long report_write_short;  // > 0: that write delivers only this many bytes
  int read_errno;           // reads on the report pipe fail
  int wait_errno;           // waitpid and wait4 fail without waiting
  int wait_interruptions;   // that many waits first fail with EINTR, then they go on
  bool probe_signals;       // the child's execve records its signal dispositions first
};

// What the child's execve found with faults.probe_signals: bit n - 1 for
// signal n (1 to 64).
struct signal_dispositions {
  unsigned long long caught;   // a handler is installed
  unsigned long long ignored;  // SIG_IGN
};
extern signal_dispositions at_exec;
// The calling process's dispositions of signals 1 to 64, as at_exec holds
// them; async-signal-safe.
signal_dispositions current_dispositions();

inline constexpr int call_capacity = 1024;

extern controls faults;
extern call_record calls[call_capacity];
extern int call_count;  // calls made; only the first call_capacity are logged

// Clears the controls and the log and takes the calling process as the parent.
void reset();
// How many logged calls of `kind` the child (or the parent) made.
int count(call_kind kind, bool in_child);
// Ends of the pipe that the last successful pipe2 made; -1 before one.
int report_read_fd();
int report_write_fd();

}  // namespace fake_sys
