// Helpers shared by the POSIX table's tests: descriptor listings, files,
// scratch directories, argument vectors and the helper program's path.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ftw.h>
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

#include "pex/pex.h"

namespace posix_test {

// What the POSIX table's spawn slot returned and stored.
struct spawn_result {
  pid_t pid;
  const char* errmsg;
  int err;
};

// Calls the POSIX table's spawn on a throw-away runner named "pex-test".
inline spawn_result spawn_child(int flags, const char* executable, char* const* argv,
                                char* const* env, int in_fd, int out_fd, int err_fd,
                                int close_fd) {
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

// The program built from child_helper.cc (its path comes from the build).
inline const char* helper_path() { return PEX_CHILD_HELPER; }

// The descriptors this process holds, in ascending order.
inline std::vector<int> open_fds() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = dirfd(dir);
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

// Whether this system lists a process's descriptors in /proc/self/fd, which
// the descriptor checks (and the helper's "fds") read.
inline bool have_proc_fds() { return access("/proc/self/fd", R_OK) == 0; }

// Descriptors that the test process inherited from whoever started it (ctest,
// a shell) would be inherited by every child too; they are not the runner's,
// so they are made close-on-exec before a test lists a child's descriptors.
inline void hide_inherited_fds() {
  for (int fd : open_fds()) {
    if (fd > 2) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
}

inline std::string read_fd_all(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

inline std::string read_stream_all(std::FILE* stream) {
  std::string data;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) data.append(buffer, n);
  return data;
}

// Close-on-exec, like every descriptor the tests open for themselves: a child
// that another thread starts meanwhile must not hold it.
inline std::string read_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  std::string data = read_fd_all(fd);
  close(fd);
  return data;
}

inline bool write_file(const std::string& path, const std::string& data, mode_t mode = 0644) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == data.size();
}

// n bytes of the helper's pattern: byte i is 'a' + i % 26.
inline std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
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

// Compares two possibly huge byte strings without printing them whole.
inline testing::AssertionResult same_bytes(const std::string& got, const std::string& expected) {
  if (got == expected) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return testing::AssertionFailure() << "got " << got.size() << " bytes, expected "
                                     << expected.size() << "; first difference at byte " << at;
}

// A fresh directory under /tmp, removed with its contents at the end.
class scratch_dir {
 public:
  scratch_dir() {
    char pattern_path[] = "/tmp/pex_posix_XXXXXX";
    const char* made = mkdtemp(pattern_path);
    path_ = made ? made : "";
  }
  ~scratch_dir() {
    if (!path_.empty()) {
      nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
           16, FTW_DEPTH | FTW_PHYS);
    }
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // The names in the directory, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path_.c_str())) {
      while (struct dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
          names.push_back(entry->d_name);
        }
      }
      closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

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
