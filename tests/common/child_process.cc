#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files.h"
#include "host.h"

namespace {

[[noreturn]] void give_up(const char* what) {
  std::perror(what);
  std::abort();
}

[[noreturn]] void child_fail(const std::string& why, int status) {
  (void)!write(2, why.data(), why.size());
  _exit(status);
}

// Memory files need no directory, so a child may hide /tmp from itself.
int memory_file(const char* name, const std::string& content) {
  const int fd = memory_file_fd(name);
  if (fd < 0) give_up("memory file");
  if (!content.empty()) {
    if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
      give_up("write");
    lseek(fd, 0, SEEK_SET);
  }
  return fd;
}

std::string read_from_start(int fd) {
  lseek(fd, 0, SEEK_SET);
  return read_fd_all(fd);
}

std::vector<char*> c_strings(const std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (const std::string& w : words) pointers.push_back(const_cast<char*>(w.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

pid_t read_pid_file(const std::string& path) {
  const std::string text = read_file(path);
  char* end = nullptr;
  const long pid = std::strtol(text.c_str(), &end, 10);
  return end != text.c_str() ? static_cast<pid_t>(pid) : -1;
}

[[noreturn]] void in_child(const child_run& run, int in, int out, int err, char* const* argv,
                           char* const* env, const std::string& cannot_become) {
  if (!run.body) signal(SIGPIPE, SIG_DFL);
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
    child_fail("run_child: set-up of the standard descriptors failed\n", 125);
  }
  if (run.body) {
    run.body();
    std::fflush(nullptr);
    _exit(0);
  }
  // Nothing the test process happens to hold reaches the program.
  close_descriptors_from(3);
  if (run.before_exec) {
    const std::string why = run.before_exec();
    if (!why.empty()) child_fail(why + "\n", 125);
  }
  if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0)
    child_fail("run_child: chdir " + run.cwd + "\n", 126);
  if (run.uid >= 0 &&
      (setgid(static_cast<gid_t>(run.uid)) != 0 || setuid(static_cast<uid_t>(run.uid)) != 0)) {
    child_fail(cannot_become, 125);
  }
  for (const auto& [resource, value] : run.limits) {
    const rlimit limit = {value, value};
    if (setrlimit(resource, &limit) != 0) child_fail("run_child: setrlimit failed\n", 124);
  }
  if (run.ignore_sigchld) signal(SIGCHLD, SIG_IGN);
  for (int fd : run.closed_fds) close(fd);
  execve(run.path.c_str(), argv, env);
  child_fail("run_child: exec " + run.path + ": " + std::strerror(errno) + "\n", 127);
}

// Whether the child needs nothing done before the exec beyond its standard
// descriptors, SIGPIPE at its default and the test process's descriptors
// closed; such a child starts through posix_spawn, which does not copy this
// process, so that thousands of runs in a row stay quick.
bool plain_start(const child_run& run) {
  return !run.body && !run.before_exec && run.cwd.empty() && run.uid < 0 && run.limits.empty() &&
         run.closed_fds.empty() && !run.ignore_sigchld;
}

// Starts such a child; its pid, or -1 with *error set.
pid_t spawn_plain(const child_run& run, int in, int out, int err, char* const* argv,
                  char* const* env, int* error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  // Nothing the test process happens to hold reaches the program.
  const short closing_flags = spawn_closing_the_rest(&actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGDEF | closing_flags));
  pid_t pid = -1;
  *error = posix_spawn(&pid, run.path.c_str(), &actions, &attributes, argv, env);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return *error == 0 ? pid : -1;
}

// Reads both pipes together until their writers are gone, sending the kill
// when its process id shows up.
void drain(const child_run& run, int out_fd, int err_fd, child_outcome* outcome) {
  int fds[2] = {out_fd, err_fd};
  std::string* sinks[2] = {&outcome->out, &outcome->err};
  bool kill_pending = !run.kill_pid_file.empty();
  char chunk[1 << 16];
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[2];
    int which[2];
    int n = 0;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0) continue;
      p[n] = {fds[i], POLLIN, 0};
      which[n++] = i;
    }
    const int ready = poll(p, static_cast<nfds_t>(n), kill_pending ? 5 : -1);
    if (ready < 0 && errno != EINTR) give_up("poll");
    for (int k = 0; k < n && ready > 0; ++k) {
      if (p[k].revents == 0) continue;
      const int i = which[k];
      const ssize_t got = read(fds[i], chunk, sizeof chunk);
      if (got > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i]);
        fds[i] = -1;
      }
    }
    if (kill_pending) {
      const pid_t target = read_pid_file(run.kill_pid_file);
      if (target > 0) {
        outcome->killed_parent = parent_of(target);
        outcome->killed = target;
        kill(target, run.kill_signal);
        kill_pending = false;
      }
    }
  }
}

}  // namespace

int child_outcome::exit_code() const {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

child_outcome run_child(const child_run& run) {
  const int in = run.input.empty() ? open("/dev/null", O_RDONLY | O_CLOEXEC)
                                   : memory_file("child-in", run.input);
  if (in < 0) give_up("/dev/null");
  int out[2], err[2];
  if (run.through_pipes) {
    if (make_pipe(out, O_CLOEXEC) != 0 || make_pipe(err, O_CLOEXEC) != 0) give_up("pipe");
    // A reader that is gone before the child starts: its first write to
    // standard output meets a pipe without a reader, whatever else it writes.
    if (run.stop_reading_stdout) {
      close(out[0]);
      out[0] = -1;
    }
  } else {
    out[0] = out[1] = memory_file("child-out", "");
    err[0] = err[1] = memory_file("child-err", "");
  }
  // Made before the fork: the child of a test process with other threads
  // must not allocate.
  std::vector<char*> argv = c_strings(run.argv);
  std::vector<char*> env = c_strings(run.env);
  const std::string cannot_become =
      "cannot become user " + std::to_string(run.uid) +
      " here (a user namespace without it?): run the tests as real root\n";
  pid_t pid = -1;
  int spawn_error = 0;
  if (plain_start(run)) {
    pid = spawn_plain(run, in, out[1], err[1], argv.data(), env.data(), &spawn_error);
  } else {
    // Unflushed text would otherwise be written twice, once by each process.
    std::fflush(nullptr);
    pid = fork();
    if (pid < 0) give_up("fork");
    if (pid == 0) in_child(run, in, out[1], err[1], argv.data(), env.data(), cannot_become);
  }

  child_outcome outcome;
  outcome.pid = pid;
  close(in);
  if (run.through_pipes) {
    close(out[1]);
    close(err[1]);
    if (pid > 0) drain(run, out[0], err[0], &outcome);
  }
  if (pid < 0) {
    // As a forked child reports a failed exec.
    outcome.wait_status = 127 << 8;
    outcome.err = "run_child: exec " + run.path + ": " + std::strerror(spawn_error) + "\n";
    if (out[0] >= 0) close(out[0]);
    close(err[0]);
    return outcome;
  }
  while (waitpid(pid, &outcome.wait_status, 0) < 0 && errno == EINTR) {
  }
  if (!run.through_pipes) {
    outcome.out = read_from_start(out[0]);
    outcome.err = read_from_start(err[0]);
    close(out[0]);
    close(err[0]);
  }
  return outcome;
}

child_outcome run_child(const std::function<void()>& body) {
  child_run run;
  run.body = body;
  return run_child(run);
}

bool skipped(const child_outcome& outcome) { return outcome.exit_code() == 125; }

std::string describe_status(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "signal " + std::to_string(WTERMSIG(wait_status));
  return "wait status " + std::to_string(wait_status);
}

int open_descriptor_count() {
  int count = 0;
  for (int fd = 0; fd < 65536; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) ++count;
  }
  return count;
}

std::vector<int> open_descriptors() {
  std::vector<int> fds;
  // Linux lists them in /proc/self/fd, for a descriptor of the listing's own;
  // elsewhere, or with none to spare, each number is asked about, 65536 calls
  // that valgrind makes slow.
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != own) fds.push_back(fd);
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
  }
  for (int fd = 0; fd < 65536; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) fds.push_back(fd);
  }
  return fds;
}

void close_descriptors_from(int first) {
  if (close_descriptors_at_once(first)) return;
  for (int fd = first; fd < 65536; ++fd) close(fd);
}

bool no_children_left() {
  errno = 0;
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}
