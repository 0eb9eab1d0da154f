#include "fault_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace {

[[noreturn]] void child_fail(const std::string& why, int status) {
  (void)!write(2, why.data(), why.size());
  _exit(status);
}

[[noreturn]] void exec_child(const fault_run& run, int out_w, int err_w) {
  signal(SIGPIPE, SIG_DFL);
  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_w, 1) < 0 || dup2(err_w, 2) < 0) {
    child_fail("fault_run: set-up of the standard descriptors failed\n", 125);
  }
  close_descriptors_from(3);
  if (run.before_exec) {
    std::string why = run.before_exec();
    if (!why.empty()) child_fail(why + "\n", 125);
  }
  std::vector<char*> argv, env;
  for (const std::string& a : run.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : run.env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  for (const auto& [resource, value] : run.limits) {
    rlimit limit = {value, value};
    if (setrlimit(resource, &limit) != 0) child_fail("fault_run: setrlimit failed\n", 125);
  }
  execve(run.path.c_str(), argv.data(), env.data());
  child_fail("fault_run: exec " + run.path + ": " + std::strerror(errno) + "\n", 127);
}

pid_t read_pid_file(const std::string& path) {
  std::ifstream f(path);
  long pid = -1;
  if (!(f >> pid)) return -1;
  return static_cast<pid_t>(pid);
}

}  // namespace

pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // pid (comm) state ppid ...: the name may hold spaces and parentheses.
  std::size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return -1;
  std::istringstream rest(text.substr(close_paren + 1));
  std::string state;
  long ppid = -1;
  rest >> state >> ppid;
  return static_cast<pid_t>(ppid);
}

fault_outcome run_with_fault(const fault_run& run) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) exec_child(run, out_pipe[1], err_pipe[1]);
  close(out_pipe[1]);
  close(err_pipe[1]);

  fault_outcome outcome;
  outcome.pid = pid;
  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  if (run.stop_reading_stdout) {
    close(fds[0]);
    fds[0] = -1;
  }
  bool kill_pending = !run.kill_pid_file.empty();
  char chunk[1 << 16];
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[2];
    int n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0) continue;
      p[n] = {fds[i], POLLIN, 0};
      which[n++] = i;
    }
    int ready = poll(p, static_cast<nfds_t>(n), kill_pending ? 5 : -1);
    if (ready < 0 && errno != EINTR) std::abort();
    for (int k = 0; k < n && ready > 0; ++k) {
      if (p[k].revents == 0) continue;
      int i = which[k];
      ssize_t got = read(fds[i], chunk, sizeof chunk);
      if (got > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i]);
        fds[i] = -1;
      }
    }
    if (kill_pending) {
      pid_t target = read_pid_file(run.kill_pid_file);
      if (target > 0) {
        outcome.killed_parent = parent_of(target);
        outcome.killed = target;
        kill(target, run.kill_signal);
        kill_pending = false;
      }
    }
  }
  while (waitpid(pid, &outcome.wait_status, 0) < 0 && errno == EINTR) {
  }
  return outcome;
}

std::string describe_status(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "signal " + std::to_string(WTERMSIG(wait_status));
  return "wait status " + std::to_string(wait_status);
}

bool is_flood_pattern(const std::string& text, char base, std::size_t n, std::string* why) {
  if (text.size() != n) {
    *why = std::to_string(text.size()) + " bytes instead of " + std::to_string(n);
    return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] != static_cast<char>(base + i % 26)) {
      *why = "byte " + std::to_string(i) + " differs";
      return false;
    }
  }
  return true;
}

int open_descriptor_count() {
  int count = 0;
  for (int fd = 0; fd < 65536; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) ++count;
  }
  return count;
}

void close_descriptors_from(int first) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, first, ~0U, 0) == 0) return;
#endif
  for (int fd = first; fd < 65536; ++fd) close(fd);
}

work_dir::work_dir() {
  std::string pattern = std::string(FAULTS_WORK_ROOT) + "/work-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  char real[PATH_MAX];
  path_ = realpath(pattern.c_str(), real) != nullptr ? real : pattern;
}

work_dir::~work_dir() { remove_tree(path_); }

int repeat_runs() {
  const char* text = std::getenv("KREL_REPEAT_RUNS");
  if (text == nullptr || *text == '\0') return 500;
  char* end = nullptr;
  const long runs = std::strtol(text, &end, 10);
  return *end == '\0' && runs > 0 && runs <= 1000000 ? static_cast<int>(runs) : -1;
}

int entries_in(const std::string& dir) {
  int count = 0;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) {
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++count;
  }
  closedir(d);
  return count;
}

std::string leftover_children() {
  int status;
  pid_t pid = waitpid(-1, &status, WNOHANG);
  if (pid < 0 && errno == ECHILD) return "";
  return pid == 0 ? "a child still running" : "a zombie, process " + std::to_string(pid);
}

pid_t wait_for_pid_file(const std::string& path, int ms) {
  for (int waited = 0; waited <= ms; waited += 2) {
    pid_t pid = read_pid_file(path);
    if (pid > 0) return pid;
    usleep(2000);
  }
  return -1;
}
