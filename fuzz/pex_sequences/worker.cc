#include "worker.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "aftermath.h"
#include "child_process.h"
#include "files.h"
#include "paths.h"

namespace pex_seq {

namespace {

// The first failing thread reports and ends the worker; the others may be
// stuck on what it found.
std::mutex report_lock;

[[noreturn]] void report_and_end(int report_fd, const case_result& r) {
  std::lock_guard<std::mutex> hold(report_lock);
  write_fd_all(report_fd, report_text(r));
  _exit(r.failed ? 1 : 0);
}

void on_signal(int) {}

void catch_signal(int signal_number, bool restart) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = restart ? SA_RESTART : 0;
  sigaction(signal_number, &action, nullptr);
}

void set_timer(long microseconds) {
  itimerval timer;
  std::memset(&timer, 0, sizeof timer);
  timer.it_interval.tv_usec = microseconds;
  timer.it_value.tv_usec = microseconds;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

// Standard input from /dev/null, output and error appended to files of the
// case; then the descriptors the case wants closed are closed.
void set_up_standard_descriptors(const surroundings& around) {
  const int in = open("/dev/null", O_RDONLY);
  const int out = open("stdout", O_WRONLY | O_CREAT | O_APPEND, 0644);
  const int err = open("stderr", O_WRONLY | O_CREAT | O_APPEND, 0644);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  for (int fd : {in, out, err}) {
    if (fd > 2) close(fd);
  }
  // Descriptors the fuzzer inherited (from ctest, a shell) are not the
  // runner's: children must not hold them either.
  for (int fd : open_descriptors()) {
    if (fd > 2) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  for (int fd = 0; fd < 3; ++fd) {
    if (around.closed[fd]) close(fd);
  }
}

void set_up_signals(const surroundings& around) {
  // Writes into a pipe whose reader is gone fail with EPIPE, for the caller
  // and its children alike, instead of ending them.
  signal(SIGPIPE, SIG_IGN);
  if (around.sigchld == child_signal::ignored) signal(SIGCHLD, SIG_IGN);
  if (around.sigchld == child_signal::caught) catch_signal(SIGCHLD, around.sigchld_restart);
  if (around.timer) {
    catch_signal(SIGALRM, around.timer_restart);
    set_timer(300);
  }
}

}  // namespace

[[noreturn]] void worker_main(const test_case& c, const std::string& case_dir, int report_fd) {
  setpgid(0, 0);
  if (chdir(case_dir.c_str()) != 0) _exit(125);
  setenv("TMPDIR", (case_dir + "/tmp").c_str(), 1);
  setenv("PATH", search_path, 1);
  set_up_standard_descriptors(c.around);
  set_up_signals(c.around);
  const std::vector<int> fds_before = open_descriptors();

  std::vector<thread_run> runs(c.threads.size());
  auto run = [&](std::size_t t) {
    runs[t] = run_thread(c.around, static_cast<int>(t), c.threads[t]);
    if (runs[t].failed) {
      case_result r;
      r.failed = true;
      r.found = runs[t].found;
      r.calls = runs[t].calls;
      r.children = runs[t].model.children_started();
      report_and_end(report_fd, r);
    }
  };
  if (c.threads.size() == 1) {
    run(0);
  } else {
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < c.threads.size(); ++t) threads.emplace_back(run, t);
    for (std::thread& t : threads) t.join();
  }
  if (c.around.timer) set_timer(0);

  case_result r;
  if (std::optional<finding> problem = check_aftermath(c, fds_before, runs)) {
    r.failed = true;
    r.found = *problem;
  }
  for (const thread_run& t : runs) {
    r.calls += t.calls;
    r.children += t.model.children_started();
  }
  write_fd_all(report_fd, report_text(r));
  if (r.failed) _exit(1);
  // exit(), not _exit(): the leak check of a sanitized build runs at exit.
  runs.clear();
  exit(0);
}

std::string report_text(const case_result& r) {
  return std::string(r.failed ? "fail" : "ok") + "\ncalls " + std::to_string(r.calls) +
         "\nchildren " + std::to_string(r.children) + "\nsignature " + r.found.signature +
         "\nmessage\n" + r.found.message;
}

bool parse_report(const std::string& text, case_result* r) {
  const std::size_t message = text.find("\nmessage\n");
  if (message == std::string::npos) return false;
  const std::string head = text.substr(0, message);
  r->failed = head.compare(0, 4, "fail") == 0;
  auto field = [&head](const std::string& name) {
    const std::size_t at = head.find("\n" + name + " ");
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + name.size() + 2;
    return head.substr(from, head.find('\n', from) - from);
  };
  r->calls = std::atoi(field("calls").c_str());
  r->children = std::atoi(field("children").c_str());
  r->found.signature = field("signature");
  r->found.message = text.substr(message + 9);
  return head.compare(0, 2, "ok") == 0 || r->failed;
}

}  // namespace pex_seq
