// Scratch file trees and saved process state for the path-search tests.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace search_test {

// A fresh directory from mkdtemp, named by its canonical path (so expected
// results need no link resolution), removed with all it holds at the end.
class ScratchDir {
 public:
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/search-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed for " << pattern;
      return;
    }
    char real[PATH_MAX];
    root_ = realpath(pattern.c_str(), real) != nullptr ? real : pattern;
  }
  ~ScratchDir() {
    if (!root_.empty()) nftw(root_.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  // Creates `rel` and its missing parents as directories.
  std::string dir(const std::string& rel) const {
    std::string full = path(rel);
    for (std::size_t at = root_.size() + 1; at <= full.size(); ++at) {
      if (at == full.size() || full[at] == '/') mkdir(full.substr(0, at).c_str(), 0755);
    }
    return full;
  }
  // Creates a file with `mode` (exactly, whatever the umask), parents included.
  std::string file(const std::string& rel, mode_t mode = 0755) const {
    make_parent(rel);
    std::string full = path(rel);
    int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0) << full;
    if (fd >= 0) close(fd);
    chmod(full.c_str(), mode);
    return full;
  }
  // Creates the symbolic link `rel` holding `target` verbatim.
  std::string link(const std::string& rel, const std::string& target) const {
    make_parent(rel);
    std::string full = path(rel);
    EXPECT_EQ(symlink(target.c_str(), full.c_str()), 0) << full;
    return full;
  }

 private:
  void make_parent(const std::string& rel) const {
    std::size_t slash = rel.rfind('/');
    if (slash != std::string::npos) dir(rel.substr(0, slash));
  }
  static int remove_one(const char* p, const struct stat*, int, struct FTW*) {
    remove(p);
    return 0;
  }
  std::string root_;
};

// Restores an environment variable (set or not) when it goes.
class SavedEnv {
 public:
  explicit SavedEnv(const char* name) : name_(name) {
    const char* v = std::getenv(name);
    was_set_ = v != nullptr;
    if (was_set_) value_ = v;
  }
  ~SavedEnv() {
    if (was_set_) {
      setenv(name_.c_str(), value_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  void set(const std::string& value) const { setenv(name_.c_str(), value.c_str(), 1); }
  void unset() const { unsetenv(name_.c_str()); }

 private:
  std::string name_;
  std::string value_;
  bool was_set_ = false;
};

// Restores the working directory when it goes.
class SavedCwd {
 public:
  SavedCwd() {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) != nullptr) dir_ = buf;
  }
  ~SavedCwd() {
    if (!dir_.empty() && chdir(dir_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << dir_;
  }
  void enter(const std::string& dir) const { ASSERT_EQ(chdir(dir.c_str()), 0) << dir; }

 private:
  std::string dir_;
};

// A C string from the library that the test owns; null stays distinguishable.
struct Owned {
  char* s;
  explicit Owned(char* p) : s(p) {}
  ~Owned() { std::free(s); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  bool null() const { return s == nullptr; }
  std::string str() const { return s != nullptr ? std::string(s) : std::string("<null>"); }
};

}  // namespace search_test
