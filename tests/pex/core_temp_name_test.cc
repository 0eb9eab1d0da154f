// Naming a stage's output file, with real files where one is made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "pex/pex.h"
#include "scratch_dir.h"
#include "support/temp_file.h"
#include "tests/pex/recording_ops.h"

namespace {

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// The lowest free descriptor: equal before and after a call that leaves
// nothing open.
int lowest_free_fd() {
  int fd = open("/dev/null", O_RDONLY);
  close(fd);
  return fd;
}

class PexCoreTempName : public ::testing::Test {
 protected:
  void TearDown() override {
    if (r_ != nullptr) pex_release(r_);
  }
  pex_runner* runner(const char* temp_base) {
    r_ = recording_runner(&rec_, 0, temp_base);
    return r_;
  }
  // Checks that `name` is an empty regular file.
  static void expect_new_empty_file(const char* name) {
    struct stat st;
    ASSERT_EQ(stat(name, &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
  }
  scratch_dir scratch_;
  const std::string dir_ = scratch_.path();
  recording rec_;
  pex_runner* r_ = nullptr;
};

TEST_F(PexCoreTempName, NameWithoutSuffixFlagIsReturnedItself) {
  pex_runner* r = runner("/w/base");
  const char* name = "out.o";
  EXPECT_EQ(pex_temp_name(r, 0, name), name);
  EXPECT_EQ(pex_temp_name(r, PEX_FINAL | PEX_BINARY_OUT, name), name);
  EXPECT_TRUE(rec_.log.empty());
}

TEST_F(PexCoreTempName, SuffixWithTempBaseIsJoinedWithoutMakingAFile) {
  std::string base = dir_ + "/base";
  pex_runner* r = runner(base.c_str());
  const char* name = ".o";
  const char* result = pex_temp_name(r, PEX_NAME_IS_SUFFIX, name);
  ASSERT_NE(result, nullptr);
  EXPECT_NE(result, name);
  EXPECT_EQ(std::string(result), base + ".o");
  EXPECT_FALSE(exists(result));
  std::free(const_cast<char*>(result));
}

TEST_F(PexCoreTempName, SuffixWithoutTempBaseMakesATemporaryFile) {
  pex_runner* r = runner(nullptr);
  const char* result = pex_temp_name(r, PEX_NAME_IS_SUFFIX, ".sfx");
  ASSERT_NE(result, nullptr);
  std::string s = result;
  std::string dir = pick_temp_dir();
  EXPECT_EQ(s.rfind(dir, 0), 0u) << s;
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(s.substr(s.size() - 4), ".sfx");
  expect_new_empty_file(result);
  std::remove(result);
  std::free(const_cast<char*>(result));
}

TEST_F(PexCoreTempName, NoNameNoTempBaseMakesATemporaryFile) {
  pex_runner* r = runner(nullptr);
  const char* result = pex_temp_name(r, 0, nullptr);
  ASSERT_NE(result, nullptr);
  std::string s = result;
  std::string prefix = std::string(pick_temp_dir()) + "cc";
  EXPECT_EQ(s.rfind(prefix, 0), 0u) << s;
  EXPECT_EQ(s.size(), prefix.size() + 6);
  expect_new_empty_file(result);
  std::remove(result);
  std::free(const_cast<char*>(result));
}

// The temp-base pattern rule: a base ending in six X's is the pattern itself
// (as a copy), anything else gets six X's appended.
struct pattern_case {
  const char* name;
  const char* leaf;        // temp base below the test directory
  const char* kept_start;  // what the made name starts with below the directory
  std::size_t added;       // characters beyond the base
};
// Names the row in test output instead of dumping its bytes.
void PrintTo(const pattern_case& c, std::ostream* os) { *os << c.name; }

class PexCoreTempPattern : public PexCoreTempName,
                           public ::testing::WithParamInterface<pattern_case> {};

TEST_P(PexCoreTempPattern, MakesTheFileAndClosesIt) {
  const pattern_case& c = GetParam();
  std::string base = dir_ + "/" + c.leaf;
  pex_runner* r = runner(base.c_str());
  int free_fd = lowest_free_fd();
  const char* result = pex_temp_name(r, PEX_FINAL, nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_NE(result, r->temp_base);
  EXPECT_EQ(std::string(r->temp_base), base);  // the caller's base is untouched
  std::string s = result;
  EXPECT_EQ(s.size(), base.size() + c.added);
  EXPECT_EQ(s.rfind(dir_ + "/" + c.kept_start, 0), 0u) << s;
  EXPECT_NE(s.substr(s.size() - 6), "XXXXXX");
  expect_new_empty_file(result);
  EXPECT_EQ(lowest_free_fd(), free_fd);  // mkstemps' descriptor was closed
  EXPECT_TRUE(rec_.log.empty());         // not through the table
  std::remove(result);
  std::free(const_cast<char*>(result));
}

INSTANTIATE_TEST_SUITE_P(
    Bases, PexCoreTempPattern,
    ::testing::Values(pattern_case{"ends_in_six_xs", "stageXXXXXX", "stage", 0},
                      pattern_case{"plain", "stage", "stage", 6},
                      pattern_case{"five_xs", "stXXXXX", "stXXXXX", 6},
                      pattern_case{"xs_not_at_end", "XXXXXXa", "XXXXXXa", 6}),
    [](const ::testing::TestParamInfo<pattern_case>& info) { return info.param.name; });

// A base of exactly six X's (relative) is the whole pattern; a shorter all-X
// base is too short and is extended.
TEST_F(PexCoreTempName, ShortRelativeBases) {
  // Back to the old directory however the test ends.
  struct cwd_guard {
    char old[4096];
    bool saved = getcwd(old, sizeof old) != nullptr;
    ~cwd_guard() {
      if (saved && chdir(old) != 0) std::abort();
    }
  } guard;
  ASSERT_TRUE(guard.saved);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  for (const char* base : {"XXXXXX", "XXXXX"}) {
    recording rec;
    pex_runner* r = recording_runner(&rec, 0, base);
    const char* result = pex_temp_name(r, 0, nullptr);
    ASSERT_NE(result, nullptr) << base;
    std::size_t length = std::strlen(base);
    EXPECT_EQ(std::strlen(result), length == 6 ? 6u : length + 6) << base;
    EXPECT_NE(std::strcmp(result, "XXXXXX"), 0);
    EXPECT_TRUE(exists(result));
    std::remove(result);
    std::free(const_cast<char*>(result));
    pex_release(r);
  }
}

TEST_F(PexCoreTempName, PatternThatCannotBeCreatedGivesNullWithErrno) {
  pex_runner* r = runner("/nonexistent-krel-dir/base");
  errno = 0;
  EXPECT_EQ(pex_temp_name(r, 0, nullptr), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// Launches through temporary files named from a temp base: real files, removed
// at release unless kept.
TEST_F(PexCoreTempName, LaunchRegistersMadeFilesForRemoval) {
  std::string base = dir_ + "/s";
  for (int keep : {0, 1}) {
    recording rec;
    pex_runner* r = recording_runner(&rec, keep ? PEX_KEEP_TEMPS : 0, base.c_str());
    char* const argv[] = {const_cast<char*>("a"), nullptr};
    int err = 0;
    ASSERT_EQ(pex_launch(r, 0, "a", argv, nullptr, nullptr, &err), nullptr);
    ASSERT_NE(r->next_in_path, nullptr);
    std::string made = r->next_in_path;
    EXPECT_EQ(made.size(), base.size() + 6);
    EXPECT_TRUE(exists(made.c_str()));
    EXPECT_EQ(r->next_in_path_owned, keep);
    EXPECT_EQ(r->temp_count, keep ? 0 : 1);
    EXPECT_EQ(rec.log[0], "write_open(" + made + " 0 0) = 100");
    pex_release(r);
    EXPECT_EQ(exists(made.c_str()), keep == 1) << "keep " << keep;
    std::remove(made.c_str());
  }
}

}  // namespace
