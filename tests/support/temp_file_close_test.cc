// A temporary file whose close fails counts as not created: the host's call
// reports it and leaves no file, and temp_file_create_named reports it and
// aborts. A close of a new file on a local disk does not fail, so this
// program links its own close() in front of the C library's (a link seam for
// this program alone): it fails the one close that a test asks for, after
// closing the descriptor as the system does.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "emulation.h"
#include "scratch_dir.h"
#include "support/host.h"
#include "support/temp_file.h"

namespace {

// The error the next close() fails with after closing, or 0 for none.
int next_close_fails_with = 0;

}  // namespace

extern "C" int close(int fd) {
  using close_function = int (*)(int);
  static const close_function real = reinterpret_cast<close_function>(dlsym(RTLD_NEXT, "close"));
  const int result = real(fd);
  const int error = __atomic_exchange_n(&next_close_fails_with, 0, __ATOMIC_SEQ_CST);
  if (error == 0 || result != 0) return result;
  errno = error;
  return -1;
}

namespace {

void fail_next_close(int error) {
  __atomic_store_n(&next_close_fails_with, error, __ATOMIC_SEQ_CST);
}

// The names in `dir`, but "." and "..".
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return {"(cannot read " + dir + ")"};
  while (dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

struct close_case {
  const char* name;  // the test's name
  int error;
  const char* text;  // the error's text in the message
};

const close_case close_cases[] = {
    {"InputOutputError", EIO, "Input/output error"},
    {"NoSpaceLeft", ENOSPC, "No space left on device"},
    {"Interrupted", EINTR, "Interrupted system call"},
};

void PrintTo(const close_case& row, std::ostream* os) { *os << row.name; }

class TempFileCloseTest : public testing::TestWithParam<close_case> {
 protected:
  scratch_dir scratch_;
  const std::string dir_ = scratch_.path();
};

TEST_P(TempFileCloseTest, HostReportsTheCloseAndLeavesNoFile) {
  const close_case& row = GetParam();
  std::string pattern = dir_ + "/ccXXXXXX.o";
  const std::vector<int> before = open_descriptors();
  fail_next_close(row.error);
  errno = 0;
  const int result = host_make_temp_file(pattern.data(), 2);
  const int error = errno;
  fail_next_close(0);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, row.error) << std::strerror(error);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{});
  EXPECT_EQ(open_descriptors(), before);
}

TEST_P(TempFileCloseTest, CreationReportsAndAborts) {
  SKIP_UNDER_EMULATION(emulated::abort_adds_a_line);
  const close_case& row = GetParam();
  child_outcome outcome = run_child([&] {
    rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    setenv("TMPDIR", dir_.c_str(), 1);
    pick_temp_dir();
    fail_next_close(row.error);
    char* name = temp_file_create_named("pre", ".s");
    std::printf("returned %s\n", name);
  });
  EXPECT_EQ(describe_status(outcome.wait_status), "signal " + std::to_string(SIGABRT));
  EXPECT_EQ(outcome.err, "Cannot create temporary file in " + dir_ + "/: " + row.text + "\n");
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(TempFileClose, TempFileCloseTest, testing::ValuesIn(close_cases),
                         [](const testing::TestParamInfo<close_case>& info) {
                           return info.param.name;
                         });

}  // namespace
