// A pipe for one test, both ends closed when it goes (unless already closed).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include "host.h"

// Whether `fd` is an open descriptor of this process.
inline bool is_open(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

struct test_pipe {
  int read_end = -1;
  int write_end = -1;
  // `flags` as for pipe2() (make_pipe() of host.h): by default neither end reaches a child; a test
  // of what a child inherits passes 0 and marks the ends it keeps itself.
  explicit test_pipe(int flags = O_CLOEXEC) {
    int fds[2];
    if (make_pipe(fds, flags) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~test_pipe() {
    close_if_open(read_end);
    close_if_open(write_end);
  }
  test_pipe(const test_pipe&) = delete;
  test_pipe& operator=(const test_pipe&) = delete;

 private:
  static void close_if_open(int fd) {
    if (is_open(fd)) close(fd);
  }
};
