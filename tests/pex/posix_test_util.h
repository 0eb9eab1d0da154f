// Helpers shared by the POSIX table's tests: descriptor listings, argument
// vectors, captured standard descriptors and the helper program's path.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "expect.h"
#include "files.h"
#include "pex/pex.h"
#include "scratch_dir.h"

namespace posix_test {

using ::pattern;
using ::read_fd_all;
using ::same_bytes;
using ::scratch_dir;
using ::write_file;

// A file that could not be read shows as "<missing>", which no expected
// content equals.
inline std::string read_file(const std::string& path) { return ::read_file(path, "<missing>"); }

// What the POSIX table's spawn slot returned and stored.
struct spawn_result {
  pid_t pid;
  const char* errmsg;
  int err;
};

// Calls the POSIX table's spawn on a throw-away runner named "pex-test".
inline spawn_result spawn_child(int flags, const char* executable, char* const* argv,
                                char* const* env, int in_fd, int out_fd, int err_fd, int close_fd) {
  pex_runner r{};
  r.program_name = "pex-test";
  spawn_result result{-1, nullptr, 0};
  result.pid = pex_posix_ops.spawn(&r, flags, executable, argv, env, in_fd, out_fd, err_fd,
                                   close_fd, &result.errmsg, &result.err);
  return result;
}

// The child's raw wait status.
inline int wait_for(pid_t pid) {
  int status = -1;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The tests' child program (tests/common/test_child.c; its path comes from the build).
inline const char* helper_path() { return KREL_TEST_CHILD; }

// A case run in a forked child that has not ended by then (it sets an alarm)
// is taken for a hang.
constexpr unsigned int kHangSeconds = 120;

// The descriptors this process holds, in ascending order.
inline std::vector<int> open_fds() { return open_descriptors(); }

// Descriptors that the test process inherited from whoever started it (ctest,
// a shell) would be inherited by every child too; they are not the runner's,
// so they are made close-on-exec before a test lists a child's descriptors.
inline void hide_inherited_fds() {
  for (int fd : open_fds()) {
    if (fd > 2) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
}

// What a test does with the descriptors it inherited before it lists a child's.
enum class inherited_fds { kept, hidden };

// The fixture of a test that lists a child's descriptors. `Base` is
// testing::Test or a TestWithParam.
template <class Base, inherited_fds inherited = inherited_fds::kept>
class listing_fds : public Base {
 protected:
  void SetUp() override {
    if (inherited == inherited_fds::hidden) hide_inherited_fds();
  }
};

// Runs the helper once through pex_run_once with its output in the file
// `out`, listing the descriptors above 2 it was started with: "" when it held
// none, else the run's failure or what it held.
inline std::string extra_fds_of_one_run(const std::string& out) {
  char* argv[] = {const_cast<char*>(helper_path()), const_cast<char*>("extra-fds"), nullptr};
  int status = -1;
  int err = 0;
  const char* errmsg =
      pex_run_once(PEX_FINAL, helper_path(), argv, "pex-test", out.c_str(), nullptr, &status, &err);
  if (errmsg != nullptr) return errmsg;
  if (status != 0) return "status " + std::to_string(status);
  const std::string listed = read_file(out);
  return listed == "extra fds:\n" ? "" : listed;
}

inline std::string read_stream_all(std::FILE* stream) {
  std::string data;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) data.append(buffer, n);
  return data;
}

// n bytes of every value, NULs and newlines included, from a fixed generator.
inline std::string binary_data(size_t n) {
  std::string s(n, '\0');
  unsigned int x = 2463534242u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// A null-ended argument vector over owned strings.
class arg_vector {
 public:
  arg_vector(std::initializer_list<std::string> words) : words_(words) { build(); }
  explicit arg_vector(std::vector<std::string> words) : words_(std::move(words)) { build(); }
  arg_vector(const arg_vector&) = delete;
  arg_vector& operator=(const arg_vector&) = delete;
  char* const* get() const { return pointers_.data(); }

 private:
  void build() {
    for (std::string& w : words_) pointers_.push_back(w.data());
    pointers_.push_back(nullptr);
  }
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// One of this process's standard descriptors sent into a file while the
// object lives, so that what a child writes on the descriptor it inherited can
// be read back.
class fd_capture {
 public:
  fd_capture(int fd, const std::string& path) : fd_(fd), path_(path) {
    std::fflush(nullptr);
    saved_ = dup(fd);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, fd);
    close(file);
  }
  ~fd_capture() { restore(); }
  fd_capture(const fd_capture&) = delete;
  fd_capture& operator=(const fd_capture&) = delete;
  // Puts the descriptor back and returns what was written meanwhile.
  std::string finish() {
    restore();
    return read_file(path_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }
  int fd_;
  std::string path_;
  int saved_ = -1;
};

// Standard input of this process read from a file while the object lives.
class stdin_from_file {
 public:
  explicit stdin_from_file(const std::string& path) {
    saved_ = dup(0);
    const int file = open(path.c_str(), O_RDONLY);
    dup2(file, 0);
    close(file);
  }
  ~stdin_from_file() {
    dup2(saved_, 0);
    close(saved_);
  }
  stdin_from_file(const stdin_from_file&) = delete;
  stdin_from_file& operator=(const stdin_from_file&) = delete;

 private:
  int saved_;
};

}  // namespace posix_test
