// The fuzzer's side of a worker: the case's directory laid out, the worker
// forked, its verdict read within the time allowed, and the worker and
// everything it started killed afterwards, whatever happened.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "describe.h"
#include "files.h"
#include "host.h"
#include "paths.h"
#include "scratch_dir.h"
#include "worker.h"

namespace pex_seq {

namespace {

void lay_out(const test_case& c, const std::string& dir) {
  remove_tree(dir);
  make_dirs(dir + "/" + bin_dir);
  make_dirs(dir + "/tmp");
  for (std::size_t t = 0; t < c.threads.size(); ++t)
    make_dirs(dir + "/" + thread_dir(static_cast<int>(t)));
  if (symlink(KREL_TEST_CHILD, (dir + "/" + bin_dir + "/" + child_name).c_str()) != 0) {
    std::perror("symlink");
  }
  write_file(dir + "/" + unusable_program, "#!/bin/sh\n", 0644);
}

double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Reads the worker's report until it closes its end or time runs out.
bool read_report(int fd, double deadline, std::string* text) {
  char buffer[4096];
  for (;;) {
    const double left = deadline - now_seconds();
    if (left <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    text->append(buffer, static_cast<std::size_t>(n));
  }
}

std::string tail(const std::string& text, std::size_t n) {
  return text.size() <= n ? text : "..." + text.substr(text.size() - n);
}

}  // namespace

case_result run_case(const test_case& c, const std::string& case_dir, int timeout_seconds) {
  lay_out(c, case_dir);
  int report[2];
  if (make_pipe(report, O_CLOEXEC) != 0) {
    std::perror("pipe");
    std::abort();
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::abort();
  }
  if (pid == 0) {
    close(report[0]);
    worker_main(c, case_dir, report[1]);
  }
  setpgid(pid, pid);  // also done by the worker: whichever comes first
  close(report[1]);
  std::string text;
  const bool in_time = read_report(report[0], now_seconds() + timeout_seconds, &text);
  close(report[0]);
  if (!in_time) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Children the worker left behind go with it.
  kill(-pid, SIGKILL);

  case_result r;
  const bool reported = parse_report(text, &r);
  const std::string err = read_file(case_dir + "/stderr");
  if (!in_time) {
    r.failed = true;
    r.found = {"hang", "the worker did not end within " + std::to_string(timeout_seconds) +
                           " s\n  its standard error: " + tail(err, 2000)};
  } else if (!reported || (!r.failed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))) {
    r.failed = true;
    r.found = {"worker ended: " + status_words(status),
               "the worker ended with " + status_words(status) +
                   (reported ? " after its checks" : " before its verdict") +
                   "\n  its standard error: " + tail(err, 4000)};
  }
  return r;
}

}  // namespace pex_seq
