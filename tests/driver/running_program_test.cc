// The running program's path, links resolved, from one readlink: given only
// for the exact path the system names the running program's file by, so that
// it always equals what resolving the path's links would give.
#include "driver/running_program.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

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

}  // namespace
