#include "pex/pex_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pex/pex.h"
#include "pex/posix_sys.h"
#include "support/error_text.h"

extern char** environ;

namespace {

// How many times spawn tries vfork(), sleeping 1, 2, 4 and 8 seconds after the
// failed attempts.
constexpr int vfork_attempts = 4;

int posix_read_open(pex_runner*, const char* name, int) { return open(name, O_RDONLY); }

int posix_write_open(pex_runner*, const char* name, int, int append) {
  const int mode_flags = append ? O_APPEND : O_TRUNC;
  return open(name, O_WRONLY | O_CREAT | mode_flags, 0666);
}

int posix_fd_close(pex_runner*, int fd) { return close(fd); }

int posix_pipe_pair(pex_runner*, int* fds, int) {
  // Not close-on-exec: the runner hands these ends to its children.
  return pipe(fds);
}

FILE* posix_stream_read(pex_runner*, int fd, int) { return fdopen(fd, "r"); }

FILE* posix_stream_write(pex_runner*, int fd, int) {
  // The caller keeps writing here while later stages start; a child that
  // inherited this end would keep the pipe open and its reader would never see
  // end of file.
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) return nullptr;
  return fdopen(fd, "w");
}

void posix_finish(pex_runner*) {}

// Everything the vfork child needs, built before the split; the child only
// reads it.
struct child_plan {
  const char* program_name;
  const char* executable;
  char* const* argv;
  char* const* env;
  int flags;
  int in_fd;
  int out_fd;
  int err_fd;
  int close_fd;
  int report_read_fd;   // -1 without a report pipe
  int report_write_fd;  // -1 without a report pipe
};

// Writes one piece of the child's own failure message; false when the write
// failed.
bool write_piece(const char* piece, size_t length) {
  return pex_sys::write(2, piece, length) >= 0;
}

// The child's one way out after a failed set-up or exec. Runs in the vfork
// child: raw system calls only.
[[noreturn]] void child_fail(const child_plan& plan, const char* call, int error_number) {
  if (plan.report_write_fd >= 0) {
    // Zeroed whole first: the record's padding goes down the pipe as well.
    spawn_report report;
    memset(&report, 0, sizeof report);
    report.call_name = call;
    report.error_number = error_number;
    if (pex_sys::write(plan.report_write_fd, &report, sizeof report) ==
        static_cast<ssize_t>(sizeof report)) {
      _exit(-1);
    }
  }
  // Nobody will hear of the failure unless the child says so itself. Every
  // piece is attempted even after one failed, so as much as possible arrives.
  static const char head[] = ": error trying to exec '";
  static const char middle[] = "': ";
  static const char colon[] = ": ";
  const char* text = error_text(error_number);
  bool written = write_piece(plan.program_name, strlen(plan.program_name));
  written &= write_piece(head, sizeof head - 1);
  written &= write_piece(plan.executable, strlen(plan.executable));
  written &= write_piece(middle, sizeof middle - 1);
  written &= write_piece(call, strlen(call));
  written &= write_piece(colon, sizeof colon - 1);
  written &= write_piece(text, strlen(text));
  written &= write_piece("\n", 1);
  _exit(written ? -1 : -2);
}

// Moves `fd` onto `target` and closes the original; the set-up steps for the
// child's three standard descriptors.
void child_move_fd(const child_plan& plan, int fd, int target) {
  if (fd == target) return;
  if (pex_sys::dup2(fd, target) < 0) child_fail(plan, "dup2", errno);
  if (pex_sys::close(fd) < 0) child_fail(plan, "close", errno);
}

// The vfork child: set up the descriptors and the environment, then exec.
// Never returns into spawn, whose frame the suspended parent still needs.
[[noreturn]] void child_run(const child_plan& plan) {
  if (plan.report_read_fd >= 0 && pex_sys::close(plan.report_read_fd) < 0) {
    child_fail(plan, "close", errno);
  }
  child_move_fd(plan, plan.in_fd, 0);
  child_move_fd(plan, plan.out_fd, 1);
  child_move_fd(plan, plan.err_fd, 2);
  if (plan.close_fd >= 0 && pex_sys::close(plan.close_fd) < 0) child_fail(plan, "close", errno);
  if ((plan.flags & PEX_MERGE_STDERR) && pex_sys::dup2(1, 2) < 0) child_fail(plan, "dup2", errno);
  // Shared with the parent, which puts its own pointer back when it resumes.
  // Installed before the exec so that execvp searches the new PATH.
  if (plan.env != nullptr) environ = const_cast<char**>(plan.env);
  if (plan.flags & PEX_PATH_SEARCH) {
    pex_sys::execvp(plan.executable, plan.argv);
    child_fail(plan, "execvp", errno);
  }
  pex_sys::execv(plan.executable, plan.argv);
  child_fail(plan, "execv", errno);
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

pid_t posix_spawn_child(pex_runner* r, int flags, const char* executable, char* const* argv,
                        char* const* env, int in_fd, int out_fd, int err_fd, int close_fd,
                        const char** errmsg, int* err) {
  // The child runs on this frame until it execs or exits and may overwrite any
  // slot it reuses; what the parent must find intact afterwards is volatile.
  int report_fds[2] = {-1, -1};
  volatile int have_report_pipe = pex_sys::pipe2(report_fds, O_CLOEXEC) == 0;
  if (!have_report_pipe) report_fds[0] = report_fds[1] = -1;
  const child_plan plan = {r->program_name, executable, argv,   env,      flags,        in_fd,
                           out_fd,          err_fd,     close_fd, report_fds[0], report_fds[1]};
  char** volatile saved_environ = environ;
  volatile int attempt = 0;
  volatile unsigned int delay = 1;
  volatile int vfork_errno = 0;

  pid_t pid = -1;
  while (attempt < vfork_attempts) {
    if (pex_sys::vfork_allowed() == 0) {
      pid = vfork();
      if (pid == 0) child_run(plan);
    }
    if (pid >= 0) break;
    vfork_errno = errno;
    pex_sys::sleep(delay);
    delay = delay * 2;
    attempt = attempt + 1;
  }
  if (pid > 0) environ = saved_environ;  // before anything can look at it

  if (pid < 0) {
    if (have_report_pipe) {
      pex_sys::close(plan.report_read_fd);
      pex_sys::close(plan.report_write_fd);
    }
    *err = vfork_errno;
    *errmsg = "vfork";
    return -1;
  }

  // Made only now that the child is gone, so nothing of the child's can be in
  // it; cleared first, since end of file leaves it untouched.
  spawn_report report = {nullptr, 0};
  if (have_report_pipe) {
    pex_sys::close(plan.report_write_fd);
    const ssize_t got = pex_sys::read(plan.report_read_fd, &report, sizeof report);
    pex_sys::close(plan.report_read_fd);
    // Only a whole record is a report: the child writes it with one write far
    // below the pipe's atomic size, so anything shorter carries no usable
    // address (and a failed read none at all).
    if (got != static_cast<ssize_t>(sizeof report)) report = {nullptr, 0};
  }

  if (report.call_name != nullptr) {
    // The child reported, so it is ending in _exit() (the parent resumes only
    // then) and this wait is immediate. Without it every failed start would
    // leave a zombie until the caller itself ends.
    int ignored_status;
    while (pex_sys::waitpid(pid, &ignored_status, 0) < 0 && errno == EINTR) {
    }
    *err = report.error_number;
    *errmsg = report.call_name;
    return -1;
  }

  int close_errno = 0;
  if (!close_passed_fds(plan.in_fd, plan.out_fd, plan.err_fd, &close_errno)) {
    *err = close_errno;
    *errmsg = "close";
    return -1;
  }
  return pid;
}

int posix_reap(pex_runner*, pid_t pid, int* status, pex_child_time* time, int done,
               const char** errmsg, int* err) {
  if (done) pex_sys::kill(pid, SIGTERM);
  pid_t waited;
  if (time != nullptr) {
    struct rusage usage;
    memset(&usage, 0, sizeof usage);  // a failed wait leaves zero times
    waited = pex_sys::wait4(pid, status, 0, &usage);
    const int wait_errno = errno;
    time->user_seconds = usage.ru_utime.tv_sec;
    time->user_microseconds = usage.ru_utime.tv_usec;
    time->system_seconds = usage.ru_stime.tv_sec;
    time->system_microseconds = usage.ru_stime.tv_usec;
    errno = wait_errno;
  } else {
    waited = pex_sys::waitpid(pid, status, 0);
  }
  if (waited < 0) {
    *err = errno;
    *errmsg = "wait";
    return -1;
  }
  return 0;
}

}  // namespace

extern const pex_ops pex_posix_ops = {
    posix_read_open, posix_write_open, posix_spawn_child,  posix_fd_close, posix_reap,
    posix_pipe_pair, posix_stream_read, posix_stream_write, posix_finish,
};

pex_runner* pex_new(int create_flags, const char* program_name, const char* temp_base) {
  return pex_new_with_ops(create_flags, program_name, temp_base, &pex_posix_ops);
}

const char* pex_run_once(int flags, const char* executable, char* const* argv,
                         const char* program_name, const char* outname, const char* errname,
                         int* status, int* err) {
  pex_runner* r = pex_new(0, program_name, nullptr);
  const char* errmsg = pex_launch(r, flags, executable, argv, outname, errname, err);
  if (errmsg == nullptr) {
    // Through a local: the caller's status stays untouched unless the wait worked.
    int collected = 0;
    if (pex_get_status(r, 1, &collected)) {
      *status = collected;
    } else {
      *err = 0;
      errmsg = "pex_get_status failed";
    }
  }
  pex_release(r);
  return errmsg;
}
