/*
 * Runs a callback in a forked process whose output goes to two in-memory files, which the parent
 * reads once waitpid() has reported the child's end. Because files rather than pipes hold the
 * text, a child that writes a lot does not block waiting for a reader, so the parent can wait
 * first and read afterwards. The raw wait status is handed back undecoded, and a separate helper
 * puts it into words.
 */
#include "child.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {
// Memory files need no directory, so a child may hide /tmp from itself.
int capture_file(const char* name) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  return fd;
}

std::string read_all(int fd) {
  std::string text;
  // The child wrote through the same open file description, so the shared offset stands after its
  // text until it is moved back.
  lseek(fd, 0, SEEK_SET);
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}
}  // namespace

child_outcome run_in_child(const std::function<void()>& body) {
  int out_fd = capture_file("child-out");
  int err_fd = capture_file("child-err");
  // Unflushed text would otherwise be written twice, once by each process.
  std::fflush(nullptr);

  pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::abort();
  }
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    // Status 125 marks a child whose streams could not be set up; `body` has not run then.
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(125);
    body();
    std::fflush(nullptr);
    _exit(0);
  }

  child_outcome outcome;
  while (waitpid(pid, &outcome.wait_status, 0) < 0 && errno == EINTR) {
  }
  outcome.out = read_all(out_fd);
  outcome.err = read_all(err_fd);
  close(out_fd);
  close(err_fd);
  return outcome;
}

std::string describe_wait_status(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "signal " + std::to_string(WTERMSIG(wait_status));
  return "wait status " + std::to_string(wait_status);
}
