// The running program's path, links resolved, from one readlink: given only
// for the exact path the system names the running program's file by, so that
// it always equals what resolving the path's links would give. Its file, as
// the lookups recognise it: the file that path names.
#include "driver/running_program.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "scratch_dir.h"

namespace {

std::string own_path() {
  char buffer[PATH_MAX];
  const ssize_t got = readlink("/proc/self/exe", buffer, sizeof buffer);
  return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

// What the call gives, or "(null)".
std::string given(const std::string& path) {
  char* copy = running_program_path_if_real(path.c_str());
  const std::string text = copy != nullptr ? copy : "(null)";
  free(copy);
  return text;
}

TEST(RunningProgramPath, OwnPathAsTheSystemNamesItComesBack) {
  const std::string self = own_path();
  if (self.empty()) GTEST_SKIP() << "no /proc/self/exe";
  EXPECT_EQ(given(self), self);
  char* real = realpath(self.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(given(self), std::string(real)) << "the same as resolving its links";
  free(real);
}

TEST(RunningProgramPath, AnyOtherPathIsLeftToTheCaller) {
  const std::string self = own_path();
  if (self.empty()) GTEST_SKIP() << "no /proc/self/exe";
  scratch_dir dir;
  const std::string link = dir.path("link-to-self");
  ASSERT_EQ(symlink(self.c_str(), link.c_str()), 0);
  const std::string dir_name = self.substr(0, self.rfind('/'));
  const std::string base = self.substr(self.rfind('/') + 1);
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"a link to it", link},
      {"through '.'", dir_name + "/./" + base},
      {"relative", base},
      {"a prefix of it", self.substr(0, self.size() - 1)},
      {"longer than it", self + "x"},
      {"another file", dir.path()},
      {"empty", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(given(c.path), "(null)") << c.what;
}

// The file is the one the path read from /proc/self/exe names, not what a
// stat() of /proc/self/exe examines: under an emulator those differ, the
// first being the program and the second the emulator. Here a scratch file
// stands in for the program, and the test program itself for the emulator.
TEST(RunningProgramFile, IsTheFileTheOwnPathNames) {
  scratch_dir dir;
  const std::string program = dir.file("program", 0755, "the program");
  const std::string executed = dir.file("executed", 0755, "the path given to execve");
  const std::string missing = dir.path("missing");
  struct stat program_st, executed_st, proc_st;
  ASSERT_EQ(stat(program.c_str(), &program_st), 0);
  ASSERT_EQ(stat(executed.c_str(), &executed_st), 0);
  const bool have_proc = stat("/proc/self/exe", &proc_st) == 0;
  const struct {
    const char* what;
    const char* own;
    const char* executed;
    const struct stat* want;  // null: no file known
  } cases[] = {
      {"the own path names a file", program.c_str(), executed.c_str(), &program_st},
      {"the own path could not be read", nullptr, executed.c_str(), &executed_st},
      {"nothing at the own path (a deleted program)", missing.c_str(), executed.c_str(),
       &executed_st},
      {"neither can be examined", missing.c_str(), missing.c_str(), nullptr},
      {"neither is known", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_list_file file{};
    const bool known = running_program_file(c.own, c.executed, &file);
    ASSERT_EQ(known, c.want != nullptr);
    if (!known) continue;
    EXPECT_EQ(file.device, static_cast<std::uint64_t>(c.want->st_dev));
    EXPECT_EQ(file.inode, static_cast<std::uint64_t>(c.want->st_ino));
    EXPECT_EQ(file.mode, static_cast<std::uint32_t>(c.want->st_mode));
    if (have_proc) {
      EXPECT_FALSE(file.device == static_cast<std::uint64_t>(proc_st.st_dev) &&
                   file.inode == static_cast<std::uint64_t>(proc_st.st_ino))
          << "not the file /proc/self/exe leads to";
    }
  }
}

// The filter passes over the test program's own file, by whatever name the
// lookup reached it, and takes any other.
TEST(RunningProgramFile, FilterPassesOverTheOwnFileOnly) {
  const std::string self = own_path();
  if (self.empty()) GTEST_SKIP() << "no /proc/self/exe";
  struct stat self_st;
  ASSERT_EQ(stat(self.c_str(), &self_st), 0);
  const dir_list_file own_file = {static_cast<std::uint64_t>(self_st.st_dev),
                                  static_cast<std::uint64_t>(self_st.st_ino), 0, 0};
  dir_list_file other = own_file;
  other.inode += 1;
  EXPECT_STREQ(pass_over_running_program("any/name", &own_file, nullptr),
               "the running program itself");
  EXPECT_EQ(pass_over_running_program("any/name", &other, nullptr), nullptr);
}

}  // namespace
