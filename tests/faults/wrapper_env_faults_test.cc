// The wrapper programs where their surroundings fail: every temporary
// directory unwritable, and an address-space limit that makes an allocation
// fail.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "emulation.h"
#include "fault_process.h"
#include "harness.h"
#include "krel_config.h"
#include "read_only_mount.h"

namespace {

class WrapperSurroundings : public ::testing::Test {
 protected:
  work_dir work;
  install_tree tree = make_install_tree(work.path() + "/inst");

  void place_tool() { copy_file(KREL_TEST_CHILD, tree.tool_dir() + "ar"); }
  void place_plugin() { write_file(tree.plugin_dir() + "libvrell_plugin.so", "plugin\n"); }
  std::string tool() const { return tree.tool_dir_as_searched() + "ar"; }

  child_run wrapper(std::vector<std::string> env) {
    child_run run;
    run.through_pipes = true;
    run.path = tree.bin_dir() + "krel-ar";
    run.argv = {run.path, "rcs", "libx.a"};
    run.env = {"ASAN_OPTIONS=detect_leaks=0"};
    run.env.insert(run.env.end(), env.begin(), env.end());
    return run;
  }

  // Smallest address-space limit at which the wrapper, started by its path
  // with `env`, gets as far as its lookups and ends with status 1 and a
  // message holding `sign`: below it the system itself refuses to start the
  // program, which says nothing about the wrapper. 0 (after a failure) when
  // no limit up to 256 MiB does.
  rlim_t start_up_limit(const std::vector<std::string>& env, const std::string& sign) {
    const rlim_t step = 64 * 1024;
    std::string last;
    for (rlim_t limit = 256 * 1024; limit <= 256 * 1024 * 1024; limit += step) {
      child_run run = wrapper(env);
      run.limits = {{RLIMIT_AS, limit}};
      child_outcome got = run_child(run);
      last = describe_status(got.wait_status) + ": " + got.err;
      if (got.err.find(sign) != std::string::npos) {
        EXPECT_EQ(describe_status(got.wait_status), "exit 1");
        return limit;
      }
    }
    ADD_FAILURE() << "the wrapper never got to its lookups; last: " << last;
    return 0;
  }
};

// The wrappers never make a temporary file: with TMPDIR, TMP, TEMP and the
// fixed candidates all read-only the tool runs as ever.
TEST_F(WrapperSurroundings, RunsWhenNoTemporaryDirectoryIsWritable) {
  place_tool();
  place_plugin();
  const std::string tmp = work.path() + "/tmp";
  make_dirs(tmp);
  child_run run = wrapper({"PATH=/nonexistent", "TMPDIR=" + tmp, "TMP=" + tmp, "TEMP=" + tmp,
                           "FAKE_TOOL_STDOUT=out\n", "FAKE_TOOL_STDERR=err\n", "FAKE_TOOL_EXIT=4"});
  run.before_exec = [&] {
    return mount_read_only({tmp, "/tmp", "/var/tmp", "/usr/tmp", work.path()},
                           read_only_view::kept);
  };
  child_outcome got = run_child(run);
  if (WIFEXITED(got.wait_status) && WEXITSTATUS(got.wait_status) == 125) {
    GTEST_SKIP() << got.err;
  }
  EXPECT_EQ(describe_status(got.wait_status), "exit 4") << got.err;
  EXPECT_EQ(got.out, "out\n");
  EXPECT_EQ(got.err, "err\n");
}

const std::regex oom_report(
    "\nout of memory allocating [0-9]+ bytes after a total of ([0-9]+) bytes\n");

// Under an address-space limit the wrapper either runs the tool or, when an
// allocation fails, prints the one report and ends with status 1; it never
// crashes. The sweep starts above the limit at which the program's image and
// start-up fit.
TEST_F(WrapperSurroundings, AllocationFailureUnderAnAddressSpaceLimitGivesTheReport) {
  SKIP_UNDER_EMULATION(emulated::address_space_of_its_own);
  if (FAULTS_SANITIZED)
    GTEST_SKIP() << "the sanitizer runtime reserves terabytes of address space: "
                    "the default build runs this test";
  place_plugin();
  // No tool is placed: the run ends with "Cannot find binary" and starts no
  // child.
  const rlim_t start_up = start_up_limit({"PATH=/nonexistent"}, "Cannot find binary");
  ASSERT_NE(start_up, 0u);

  // 60,001 empty PATH elements become as many "./" entries once PATH is
  // searched: megabytes of list entries from a 60 KB variable. The tool lies
  // in a directory after them under its target-prefixed name, so that the
  // wrapper searches PATH for it. Sweep upwards from just above the start-up
  // limit until the tool runs.
  const std::string path_dir = work.path() + "/path_dir";
  make_dirs(path_dir);
  copy_file(KREL_TEST_CHILD, path_dir + "/" + krel_target + "-ar");
  const std::string long_path = "PATH=" + std::string(60000, ':') + path_dir;
  int reports = 0;
  bool ran = false;
  for (rlim_t limit = start_up + 256 * 1024; limit <= start_up + 64 * 1024 * 1024 && !ran;
       limit += 256 * 1024) {
    child_run run = wrapper({long_path, "FAKE_TOOL_STDOUT=ran\n", "FAKE_TOOL_EXIT=6"});
    run.limits = {{RLIMIT_AS, limit}};
    child_outcome got = run_child(run);
    const std::string at = "at a limit of " + std::to_string(limit) + " bytes";
    ASSERT_TRUE(WIFEXITED(got.wait_status)) << at << ": " << describe_status(got.wait_status);
    if (WEXITSTATUS(got.wait_status) == 6) {
      EXPECT_EQ(got.out, "ran\n") << at;
      EXPECT_EQ(got.err, "") << at;
      ran = true;
    } else {
      EXPECT_EQ(WEXITSTATUS(got.wait_status), 1) << at;
      std::smatch report;
      EXPECT_TRUE(std::regex_match(got.err, report, oom_report)) << at << ": [" << got.err << "]";
      // What was handed out lies in the address space the limit allows.
      if (report.size() == 2) {
        const unsigned long long total = std::stoull(report[1].str());
        EXPECT_GT(total, 0u) << at;
        EXPECT_LT(total, limit) << at << ": [" << got.err << "]";
      }
      EXPECT_EQ(got.out, "") << at;
      ++reports;
    }
  }
  EXPECT_GE(reports, 4) << "the first limits leave far too little room for the long PATH";
  EXPECT_TRUE(ran) << "the tool never ran, even with 64 MiB to spare";
}

// Started by its bare name, the wrapper searches PATH for itself first, in a
// buffer as long as PATH: a PATH longer than the programs' first arena makes
// that search allocate from the system, and the limits of the sweep make it
// fail there, before anything else needs the memory. The wrapper then goes on
// without its own path and ends with status 1 and one line, or runs the tool;
// it never crashes.
TEST_F(WrapperSurroundings, PathSearchForItselfUnderAnAddressSpaceLimitNeverCrashes) {
  SKIP_UNDER_EMULATION(emulated::address_space_of_its_own);
  if (FAULTS_SANITIZED)
    GTEST_SKIP() << "the sanitizer runtime reserves terabytes of address space: "
                    "the default build runs this test";
  place_plugin();
  const std::string path_dir = work.path() + "/path_dir";
  const std::string long_path =
      "PATH=" + std::string(100000, ':') + tree.bin_dir() + ":" + path_dir;
  // The same environment, started by its path: the first limit at which the
  // long list of PATH cannot be had (the tool is not placed yet) is the first
  // at which the program starts with that environment at all.
  const rlim_t start_up = start_up_limit({long_path}, "out of memory allocating");
  ASSERT_NE(start_up, 0u);
  make_dirs(path_dir);
  copy_file(KREL_TEST_CHILD, path_dir + "/" + krel_target + "-ar");
  int failures = 0;
  bool ran = false;
  for (rlim_t limit = start_up; limit <= start_up + 64 * 1024 * 1024 && !ran; limit += 256 * 1024) {
    child_run run = wrapper({long_path, "FAKE_TOOL_EXIT=6"});
    run.argv[0] = "krel-ar";
    run.limits = {{RLIMIT_AS, limit}};
    child_outcome got = run_child(run);
    const std::string at = "at a limit of " + std::to_string(limit) + " bytes";
    ASSERT_TRUE(WIFEXITED(got.wait_status)) << at << ": " << describe_status(got.wait_status);
    if (WEXITSTATUS(got.wait_status) == 6) {
      ran = true;
    } else {
      EXPECT_EQ(WEXITSTATUS(got.wait_status), 1) << at;
      // The report of a failed allocation, or the one line of a lookup that
      // went on without the program's path.
      const bool one_line =
          std::count(got.err.begin(), got.err.end(), '\n') == 1 && got.err.back() == '\n';
      EXPECT_TRUE(std::regex_match(got.err, oom_report) || one_line)
          << at << ": [" << got.err << "]";
      ++failures;
    }
  }
  EXPECT_GE(failures, 1) << "the first limits leave far too little room for the long PATH";
  EXPECT_TRUE(ran) << "the tool never ran, even with 64 MiB to spare";
}

}  // namespace
