// The seam's test definitions: see fake_posix_sys.h.
#include "tests/pex/fake_posix_sys.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "host.h"
#include "pex/posix_sys.h"

namespace fake_sys {

// Each pex_sys function logs its call first, then fails as the controls tell it to or forwards to
// the system. A test calls reset(), which takes the calling process as the parent, sets `faults`,
// runs the code under test and then reads the log, at_exec and the report pipe's ends. All of this
// is static storage, so a child's entries reach the test only when the child runs on the parent's
// memory.
controls faults;
signal_dispositions at_exec;
call_record calls[call_capacity];
int call_count = 0;

namespace {

// Until the first reset() this matches no process, so in_child() is true for every caller.
pid_t parent_pid = 0;
int vfork_refusals = 0;
int last_pipe[2] = {-1, -1};

bool in_child() { return getpid() != parent_pid; }

// Async-signal-safe: plain stores into static storage.
void log_call(call_kind kind, long a, long b) {
  if (call_count < call_capacity) calls[call_count] = {kind, in_child(), a, b};
  ++call_count;
}

bool hits(const fd_fault& fault, int fd) {
  if (fault.error_number == 0) return false;
  if (fault.fd != -1 && fault.fd != fd) return false;
  if (fault.side == parent_only) return !in_child();
  if (fault.side == child_only) return in_child();
  return true;
}

// Fails the way a system call does, with errno set and -1 returned; T lets the int, ssize_t and
// pid_t calls share it.
template <typename T>
T fail_with(int error_number) {
  errno = error_number;
  return static_cast<T>(-1);
}

}  // namespace

void reset() {
  faults = controls{};
  // Zeroed controls would aim a fault at descriptor 0 when a test sets only its error number; with
  // -1 it hits every descriptor.
  faults.dup2.fd = faults.close.fd = faults.write.fd = -1;
  at_exec = signal_dispositions{};
  call_count = 0;
  vfork_refusals = 0;
  parent_pid = getpid();
  last_pipe[0] = last_pipe[1] = -1;
}

int count(call_kind kind, bool child) {
  int n = 0;
  // call_count goes on rising once the array is full, so a reader needs both bounds.
  for (int i = 0; i < call_count && i < call_capacity; ++i) {
    if (calls[i].call == kind && calls[i].in_child == child) ++n;
  }
  return n;
}

signal_dispositions current_dispositions() {
  signal_dispositions found = {};
  for (int n = 1; n <= 64; ++n) {
    struct sigaction current;
    // Numbers that sigaction refuses end up in neither mask.
    if (::sigaction(n, nullptr, &current) != 0) continue;
    // Signal 1 takes bit 0 and signal 64 takes bit 63, so the 64 signals just fill the mask.
    const unsigned long long bit = 1ULL << (n - 1);
    if (current.sa_handler == SIG_IGN) {
      found.ignored |= bit;
    } else if (current.sa_handler != SIG_DFL) {
      found.caught |= bit;
    }
  }
  return found;
}

int report_read_fd() { return last_pipe[0]; }
int report_write_fd() { return last_pipe[1]; }

}  // namespace fake_sys

namespace pex_sys {

using namespace fake_sys;

int pipe2(int fds[2], int flags) {
  log_call(call_pipe2, flags, 0);
  if (faults.pipe2_errno != 0) return fail_with<int>(faults.pipe2_errno);
  const int result = make_pipe(fds, flags);
  if (result == 0) {
    // read() and write() recognise the report pipe by these numbers, so the report faults apply to
    // the pipe made last.
    last_pipe[0] = fds[0];
    last_pipe[1] = fds[1];
  }
  return result;
}

unsigned int sleep(unsigned int seconds) {
  // Logged, never slept: the retry delays are checked, not waited out.
  log_call(call_sleep, seconds, 0);
  return 0;
}

int dup2(int from, int to) {
  log_call(call_dup2, from, to);
  // The target is what is matched: a fault on 2 hits both dup2(57,2) and dup2(1,2).
  if (hits(faults.dup2, to)) return fail_with<int>(faults.dup2.error_number);
  return ::dup2(from, to);
}

int close(int fd) {
  log_call(call_close, fd, 0);
  if (hits(faults.close, fd)) return fail_with<int>(faults.close.error_number);
  return ::close(fd);
}

ssize_t read(int fd, void* buffer, std::size_t count) {
  log_call(call_read, fd, static_cast<long>(count));
  if (faults.read_errno != 0 && fd == last_pipe[0]) return fail_with<ssize_t>(faults.read_errno);
  return ::read(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, std::size_t count) {
  log_call(call_write, fd, static_cast<long>(count));
  // The check for fd >= 0 keeps a write to -1 from matching the -1 that means no pipe yet. This
  // branch returns before faults.write is looked at, so even a fault on every descriptor spares
  // the report.
  if (fd == last_pipe[1] && fd >= 0) {
    if (faults.report_write_errno != 0) return fail_with<ssize_t>(faults.report_write_errno);
    // With the control at 4 a longer record is cut and its first 4 bytes are really written; a
    // record of 4 bytes or fewer goes out whole.
    if (faults.report_write_short > 0 &&
        static_cast<std::size_t>(faults.report_write_short) < count) {
      count = static_cast<std::size_t>(faults.report_write_short);
    }
    return ::write(fd, buffer, count);
  }
  if (hits(faults.write, fd)) return fail_with<ssize_t>(faults.write.error_number);
  return ::write(fd, buffer, count);
}

int execve(const char* path, char* const* argv, char* const* envp) {
  log_call(call_execve, 0, 0);
  // This has to come before the real call, because a successful exec does not return.
  if (faults.probe_signals && in_child()) at_exec = current_dispositions();
  return ::execve(path, argv, envp);
}

// The fault a wait meets before it may go on: 0 for none.
int wait_fault() {
  // Interruptions are used up before wait_errno counts: with 2 of them and ECHILD, two waits give
  // EINTR and the later ones ECHILD.
  if (faults.wait_interruptions > 0) {
    --faults.wait_interruptions;
    return EINTR;
  }
  return faults.wait_errno;
}

pid_t waitpid(pid_t pid, int* status, int options) {
  log_call(call_waitpid, pid, options);
  if (const int e = wait_fault()) return fail_with<pid_t>(e);
  return ::waitpid(pid, status, options);
}

pid_t wait4(pid_t pid, int* status, int options, struct rusage* usage) {
  log_call(call_wait4, pid, options);
  if (const int e = wait_fault()) return fail_with<pid_t>(e);
  return ::wait4(pid, status, options, usage);
}

// Never fails of itself: the faults of the waits are for the waits that
// collect a child.
int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
  log_call(call_waitid, static_cast<long>(id), options);
  return ::waitid(type, id, info, options);
}

int kill(pid_t pid, int signal_number) {
  log_call(call_kill, pid, signal_number);
  return ::kill(pid, signal_number);
}

int vfork_allowed() {
  log_call(call_vfork_allowed, 0, 0);
  // Only the parent asks, so the counter may live in shared memory.
  if (faults.vfork_errno != 0 &&
      (faults.vfork_failures < 0 || vfork_refusals < faults.vfork_failures)) {
    // With vfork_failures at 3 the first three calls are refused and the fourth gets 0.
    ++vfork_refusals;
    return fail_with<int>(faults.vfork_errno);
  }
  return 0;
}

}  // namespace pex_sys
