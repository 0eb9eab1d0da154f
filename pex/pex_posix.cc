#include "pex/pex_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pex/pex.h"
#include "pex/pex_fd.h"
#include "pex/posix_sys.h"
#include "pex/start_guard.h"
#include "search/path_element.h"
#include "support/error_text.h"
#include "support/host.h"

extern char** environ;

namespace {

// How many times spawn tries vfork(), sleeping 1, 2, 4 and 8 seconds after the
// failed attempts.
constexpr int vfork_attempts = 4;

// Searched for a bare program name when the child's environment has no PATH.
constexpr char default_search_path[] = "/bin:/usr/bin";

int posix_read_open(pex_runner*, const char* name, int) { return pex_fd_open(name, O_RDONLY, 0); }

int posix_write_open(pex_runner*, const char* name, int binary, int append) {
  if (append) return pex_fd_open(name, O_WRONLY | O_CREAT | O_APPEND, 0666);
  return pex_fd_open_emptied(name, binary);
}

int posix_fd_close(pex_runner*, int fd) { return close(fd); }

// Close-on-exec like every descriptor of the runner's: spawn moves the end a
// child needs onto its 0, 1 or 2, and no other child holds either end (one
// that did would keep the pipe's reader from ever seeing end of file).
int posix_pipe_pair(pex_runner*, int* fds, int) { return pex_fd_pipe(fds); }

FILE* posix_stream_read(pex_runner*, int fd, int) { return fdopen(fd, "r"); }

FILE* posix_stream_write(pex_runner*, int fd, int) {
  // The caller keeps writing here while later stages start; a child that
  // inherited this end would keep the pipe open and its reader would never see
  // end of file.
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) return nullptr;
  return fdopen(fd, "w");
}

void posix_finish(pex_runner*) {}

// --- spawn ---------------------------------------------------------------------

// Everything the vfork child needs, built before the vfork. The child only
// reads it, apart from `candidate`, scratch room made for its path search.
struct child_plan {
  const char* program_name;
  const char* executable;
  char* const* argv;
  char* const* envp;        // the program's environment: the passed one or the caller's
  const char* search_path;  // the PATH to search, or null to exec `executable` as given
  char* candidate;          // room for one "directory/executable" of the search
  size_t candidate_size;
  int flags;
  int in_fd;
  int out_fd;
  int err_fd;
  int close_fd;
  int report_read_fd;   // -1 without a report pipe
  int report_write_fd;  // -1 without a report pipe
  int last_signal;      // the host's highest signal number
};

// The PATH that a PEX_PATH_SEARCH start walks: that of the environment the
// child gets, so a passed environment is searched with its own PATH. Null when
// there is nothing to search (a name with a '/', or an empty one, is used as
// it stands, as execvp does).
const char* search_path_for(int flags, const char* executable, char* const* env) {
  if ((flags & PEX_PATH_SEARCH) == 0 || *executable == '\0' || strchr(executable, '/') != nullptr) {
    return nullptr;
  }
  const char* path = nullptr;
  if (env == nullptr) {
    path = getenv("PATH");
  } else {
    for (char* const* entry = env; *entry != nullptr; ++entry) {
      if (strncmp(*entry, "PATH=", 5) == 0) {
        path = *entry + 5;
        break;
      }
    }
  }
  return path != nullptr ? path : default_search_path;
}

// Writes one piece of the child's own failure message; false when the write
// failed.
bool write_piece(const char* piece, size_t length) { return pex_sys::write(2, piece, length) >= 0; }

// The child's one way out after a failed set-up or exec. Runs in the vfork
// child: raw system calls only.
[[noreturn]] void child_fail(const child_plan& plan, spawn_failed_call call, int error_number) {
  // The caller's mask may have been restored for the exec; no signal may end
  // the child now before its parent has heard why.
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  if (plan.report_write_fd >= 0) {
    // Zeroed whole first: the record's padding goes down the pipe as well.
    spawn_report report;
    memset(&report, 0, sizeof report);
    report.failed_call = call;
    report.error_number = error_number;
    if (pex_sys::write(plan.report_write_fd, &report, sizeof report) ==
        static_cast<ssize_t>(sizeof report)) {
      _exit(-1);
    }
  }
  // Nobody will hear of the failure unless the child says so itself, on its
  // standard error. A close-on-exec descriptor at 2 is none (the program
  // would not have had it): another thread has only just made it there, its
  // own pipe or file, which the message must not reach. Every piece is
  // attempted even after one failed, so as much as possible arrives.
  const int err_flags = fcntl(2, F_GETFD);
  if (err_flags < 0 || (err_flags & FD_CLOEXEC) != 0) _exit(-2);
  static const char head[] = ": error trying to exec '";
  static const char middle[] = "': ";
  static const char colon[] = ": ";
  const char* name = spawn_failed_call_name(call);
  const char* text = error_text(error_number);
  bool written = write_piece(plan.program_name, strlen(plan.program_name));
  written &= write_piece(head, sizeof head - 1);
  written &= write_piece(plan.executable, strlen(plan.executable));
  written &= write_piece(middle, sizeof middle - 1);
  written &= write_piece(name, strlen(name));
  written &= write_piece(colon, sizeof colon - 1);
  written &= write_piece(text, strlen(text));
  written &= write_piece("\n", 1);
  _exit(written ? -1 : -2);
}

// Moves `fd` onto `target` and closes the original; the set-up steps for the
// child's three standard descriptors. The runner's own descriptors are all
// above 2, so a move never lands on another one still to be moved.
void child_move_fd(const child_plan& plan, int fd, int target) {
  if (fd == target) return;
  if (pex_sys::dup2(fd, target) < 0) child_fail(plan, spawn_failed_dup2, errno);
  if (pex_sys::close(fd) < 0) child_fail(plan, spawn_failed_close, errno);
}

// Standard error goes where standard output now goes. When that is the
// caller's own standard output and the caller has it closed, it goes nowhere:
// standard error is closed as well, just as a closed descriptor of the
// caller's is passed on closed without the merge. A close-on-exec descriptor
// at 1 counts as closed, since the program will not have it: it is one that
// another thread has only just made there (a runner lifts its new descriptors
// above 2), and a copy at 2 would hand that thread's pipe or file to this child.
void child_merge_stderr(const child_plan& plan) {
  const int out_flags = fcntl(1, F_GETFD);
  if (out_flags >= 0 && (out_flags & FD_CLOEXEC) == 0) {
    if (pex_sys::dup2(1, 2) >= 0) return;
    if (errno != EBADF) child_fail(plan, spawn_failed_dup2, errno);
  }
  if (pex_sys::close(2) < 0 && errno != EBADF) child_fail(plan, spawn_failed_close, errno);
}

// Sets every signal that has a handler back to its default: a handler is the
// caller's code and would run on the caller's memory. Ignored signals stay
// ignored, as they do across exec. Every signal up to the host's last counts,
// real-time signals included.
void child_default_caught_signals(const child_plan& plan) {
  struct sigaction by_default;
  memset(&by_default, 0, sizeof by_default);
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  host_signal_set caught;
  const bool listed = host_caught_signals(&caught);
  constexpr int listable = static_cast<int>(sizeof caught.words * 8);
  for (int signal_number = 1; signal_number <= plan.last_signal; ++signal_number) {
    // The list only spares asking about signals without a handler: under an
    // emulator it is the emulator's, which catches more than the program.
    const int bit = signal_number - 1;
    if (listed && signal_number <= listable && (caught.words[bit / 64] >> (bit % 64) & 1) == 0) {
      continue;
    }
    struct sigaction current;
    // SIGKILL, SIGSTOP, the numbers the host does not use and the signals the
    // C library keeps for itself are refused or never caught; they are left
    // as they are.
    if (sigaction(signal_number, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &by_default, nullptr);
  }
}

// Tries the program in each directory of the search path, in order. A
// directory where the program is not found is passed over, one where it may
// not be run is remembered (EACCES is reported when nothing else ran), and any
// other failure ends the search, ENOEXEC included: a file without a known
// format is not handed to a shell. Returns the error number to report.
int child_search(const child_plan& plan) {
  const size_t name_length = strlen(plan.executable);
  bool denied = false;
  int last_error = ENOENT;
  const char* cursor = plan.search_path;
  path_element dir;
  while (next_path_element(&cursor, &dir)) {
    if (path_element_prefix_length(dir) + name_length < plan.candidate_size) {
      memcpy(write_path_element_prefix(dir, plan.candidate), plan.executable, name_length + 1);
      pex_sys::execve(plan.candidate, plan.argv, plan.envp);
      last_error = errno;
    } else {
      last_error = ENAMETOOLONG;
    }
    switch (last_error) {
      case EACCES:
        denied = true;
        break;
      case ENOENT:
      case ENOTDIR:
      case ENAMETOOLONG:
      case ESTALE:
      case ENODEV:
      case ETIMEDOUT:
        break;
      default:
        return last_error;
    }
  }
  return denied ? EACCES : last_error;
}

// The vfork child: set up the descriptors and the signals, then exec. Never
// returns into spawn, whose frame the suspended parent still needs. Unless the
// caller promised it has no handlers (then `caller_mask` is null and nothing
// was blocked), all signals are blocked on entry (see vfork_with_retries) and
// the caller's mask comes back only right before the exec, when no handler of
// the caller's is left. The child's copy of the report pipe's read end is
// close-on-exec and goes with the exec or the exit.
[[noreturn]] void child_run(const child_plan& plan, const sigset_t* caller_mask) {
  child_move_fd(plan, plan.in_fd, 0);
  child_move_fd(plan, plan.out_fd, 1);
  child_move_fd(plan, plan.err_fd, 2);
  if (plan.close_fd >= 0 && pex_sys::close(plan.close_fd) < 0)
    child_fail(plan, spawn_failed_close, errno);
  if (plan.flags & PEX_MERGE_STDERR) child_merge_stderr(plan);
  if (caller_mask != nullptr) {
    child_default_caught_signals(plan);
    sigprocmask(SIG_SETMASK, caller_mask, nullptr);
  }
  // Named after the exec calls that do the same: execvp searches, execv does not.
  const spawn_failed_call call =
      (plan.flags & PEX_PATH_SEARCH) != 0 ? spawn_failed_execvp : spawn_failed_execv;
  if (plan.search_path != nullptr) child_fail(plan, call, child_search(plan));
  pex_sys::execve(plan.executable, plan.argv, plan.envp);
  child_fail(plan, call, errno);
}

void report_pipe_close(const child_plan& plan) {
  if (plan.report_read_fd < 0) return;
  pex_sys::close(plan.report_read_fd);
  pex_sys::close(plan.report_write_fd);
}

// Makes the child: vfork() at most 4 times, sleeping 1, 2, 4 and 8 seconds
// after the failed attempts. Around each vfork() every signal is blocked in
// this thread, so that no handler of the caller's runs in the child on the
// caller's memory; the parent gets its mask back once the child has exec'd or
// ended, the child right before its exec. A caller that promised it has no
// handlers has nothing to fear from a signal in the child, and nothing is
// blocked. The start guard is held over the same stretch, so that no runner
// is half-way through making a pipe meanwhile. The child's id, or -1 with
// *vfork_errno from the last attempt.
pid_t vfork_with_retries(const child_plan& plan, int* vfork_errno) {
  sigset_t all;
  sigfillset(&all);
  // The child runs on this frame until it execs or exits and may overwrite any
  // slot it reuses; what the loop needs afterwards is volatile.
  volatile unsigned int delay = 1;
  volatile int attempt = 0;
  while (attempt < vfork_attempts) {
    if (pex_sys::vfork_allowed() == 0) {
      sigset_t caller_mask;
      // Null when nothing is blocked. Read again after the vfork, so volatile
      // like the loop's state.
      sigset_t* const volatile saved_mask =
          (plan.flags & PEX_NO_SIGNAL_HANDLERS) == 0 ? &caller_mask : nullptr;
      pex_guard_start_begin();
      if (saved_mask != nullptr) pthread_sigmask(SIG_SETMASK, &all, saved_mask);
// macOS marks vfork() deprecated in favour of posix_spawn(); it suspends the
// parent and lends the child its memory there as everywhere, which is all
// the child's plan needs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      const pid_t pid = vfork();
#pragma GCC diagnostic pop
      if (pid == 0) child_run(plan, saved_mask);
      const int vfork_error = errno;
      if (saved_mask != nullptr) pthread_sigmask(SIG_SETMASK, saved_mask, nullptr);
      pex_guard_start_end();
      if (pid > 0) return pid;
      errno = vfork_error;
    }
    *vfork_errno = errno;
    pex_sys::sleep(delay);
    delay = delay * 2;
    attempt = attempt + 1;
  }
  return -1;
}

// The child's report, or spawn_no_failure when there is none; closes both
// ends of the report pipe.
spawn_report report_read(const child_plan& plan) {
  // Cleared first: end of file leaves it untouched.
  spawn_report report = {spawn_no_failure, 0};
  if (plan.report_read_fd < 0) return report;
  pex_sys::close(plan.report_write_fd);
  ssize_t got;
  do {
    got = pex_sys::read(plan.report_read_fd, &report, sizeof report);
  } while (got < 0 && errno == EINTR);
  pex_sys::close(plan.report_read_fd);
  // Only a whole record is a report: the child writes it with one write far
  // below the pipe's atomic size, so anything shorter (and a failed read) is
  // no report at all.
  if (got != static_cast<ssize_t>(sizeof report)) report = {spawn_no_failure, 0};
  return report;
}

// Waits for a child that reported a failed start. It is ending in _exit()
// (the parent resumes only then), so the wait is immediate; without it every
// failed start would leave a zombie until the caller itself ends.
void reap_failed_child(pid_t pid) {
  int ignored_status;
  while (pex_sys::waitpid(pid, &ignored_status, 0) < 0 && errno == EINTR) {
  }
}

// Closes the stage's descriptors that now live on in the child. Returns false
// with *failed_errno set at the first close that fails.
bool close_passed_fds(int in_fd, int out_fd, int err_fd, int* failed_errno) {
  const int fds[] = {in_fd, out_fd, err_fd};
  for (int i = 0; i < 3; ++i) {
    if (fds[i] != i && pex_sys::close(fds[i]) < 0) {
      *failed_errno = errno;
      return false;
    }
  }
  return true;
}

// The spawn slot. The report pipe tells a failed start from a started child;
// without one (no room for it) the child reports the failure itself.
pid_t posix_vfork_exec(pex_runner* r, int flags, const char* executable, char* const* argv,
                       char* const* env, int in_fd, int out_fd, int err_fd, int close_fd,
                       const char** errmsg, int* err) {
  int report_fds[2] = {-1, -1};
  if (pex_fd_pipe(report_fds) < 0) report_fds[0] = report_fds[1] = -1;
  char candidate[PATH_MAX];
  // The process-wide environ is only read, here: other threads read it too.
  const child_plan plan = {r->program_name,
                           executable,
                           argv,
                           env != nullptr ? env : environ,
                           search_path_for(flags, executable, env),
                           candidate,
                           sizeof candidate,
                           flags,
                           in_fd,
                           out_fd,
                           err_fd,
                           close_fd,
                           report_fds[0],
                           report_fds[1],
                           host_last_signal()};

  int vfork_errno = 0;
  const pid_t pid = vfork_with_retries(plan, &vfork_errno);
  if (pid < 0) {
    report_pipe_close(plan);
    *err = vfork_errno;
    *errmsg = "vfork";
    return -1;
  }

  const spawn_report report = report_read(plan);
  if (const char* failed = spawn_failed_call_name(report.failed_call)) {
    reap_failed_child(pid);
    *err = report.error_number;
    *errmsg = failed;
    return -1;
  }

  int close_errno = 0;
  if (!close_passed_fds(in_fd, out_fd, err_fd, &close_errno)) {
    *err = close_errno;
    *errmsg = "close";
    return -1;
  }
  return pid;
}

// Whether `pid` is still a child of ours that nobody has waited for. One that
// somebody else waited for (the caller with SIGCHLD ignored, or a waitpid(-1)
// of its own) has left its number free, and another process may have it by
// now. When the system cannot say, it counts as ours.
bool child_not_waited_for(pid_t pid) {
  siginfo_t info;
  memset(&info, 0, sizeof info);
  int result;
  do {
    result = pex_sys::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result < 0 && errno == EINTR);
  return result == 0 || errno != ECHILD;
}

int posix_reap(pex_runner*, pid_t pid, int* status, pex_child_time* time, int done,
               const char** errmsg, int* err) {
  // Only a child of ours is ended: never a process that took the number of
  // one somebody else already waited for.
  if (done && child_not_waited_for(pid)) pex_sys::kill(pid, SIGTERM);
  pid_t waited;
  if (time != nullptr) {
    struct rusage usage;
    memset(&usage, 0, sizeof usage);  // a failed wait leaves zero times
    do {
      waited = pex_sys::wait4(pid, status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    const int wait_errno = errno;
    time->user_seconds = usage.ru_utime.tv_sec;
    time->user_microseconds = usage.ru_utime.tv_usec;
    time->system_seconds = usage.ru_stime.tv_sec;
    time->system_microseconds = usage.ru_stime.tv_usec;
    errno = wait_errno;
  } else {
    do {
      waited = pex_sys::waitpid(pid, status, 0);
    } while (waited < 0 && errno == EINTR);
  }
  if (waited < 0) {
    *err = errno;
    *errmsg = "wait";
    return -1;
  }
  return 0;
}

}  // namespace

const char* spawn_failed_call_name(int code) {
  switch (code) {
    case spawn_failed_dup2:
      return "dup2";
    case spawn_failed_close:
      return "close";
    case spawn_failed_execv:
      return "execv";
    case spawn_failed_execvp:
      return "execvp";
    default:
      return nullptr;
  }
}

extern const pex_ops pex_posix_ops = {
    posix_read_open, posix_write_open,  posix_vfork_exec,   posix_fd_close, posix_reap,
    posix_pipe_pair, posix_stream_read, posix_stream_write, posix_finish,
};

extern const pex_ops* const pex_host_ops = &pex_posix_ops;
