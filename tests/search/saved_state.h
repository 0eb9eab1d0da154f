// Saved process state and owned results for the path-search tests; their
// scratch file trees are the common scratch_dir.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <string>

#include "scratch_dir.h"

namespace search_test {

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
