// One-shot runs of the runner in a row: every run ends as it should, and
// afterwards no child, descriptor or temporary file is left over.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "fault_process.h"
#include "harness.h"
#include "pex/pex.h"

namespace {

TEST(RepeatRuns, OneShotRunsInARowLeaveNothingBehind) {
  const int runner_runs = repeat_runs();
  ASSERT_GT(runner_runs, 0) << "KREL_REPEAT_RUNS must be a count of runs";
  work_dir work;
  const std::string tmp = work.path() + "/tmp";
  make_dirs(tmp);
  const char* old_tmpdir = std::getenv("TMPDIR");
  const std::string saved = old_tmpdir ? old_tmpdir : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  const int descriptors = open_descriptor_count();
  char tool[] = KREL_TEST_CHILD;
  char missing[] = "/nonexistent/tool";
  for (int i = 0; i < runner_runs; ++i) {
    // Every tenth run names a program that does not exist: the child reports
    // the failed exec and must still be reaped.
    const bool fails = i % 10 == 9;
    char* argv[] = {fails ? missing : tool, nullptr};
    int status = -1, err = -1;
    const char* what =
        pex_run_once(PEX_FINAL, argv[0], argv, "faults", "/dev/null", nullptr, &status, &err);
    if (fails ? (what == nullptr || std::string(what) != "execv" || err != ENOENT)
              : (what != nullptr || status != 0)) {
      FAIL() << "run " << i << ": " << (what ? what : "null") << ", status " << status << ", err "
             << err;
    }
  }
  EXPECT_EQ(leftover_children(), "");
  EXPECT_EQ(open_descriptor_count(), descriptors);
  EXPECT_EQ(entries_of(tmp), std::vector<std::string>{});
  if (old_tmpdir)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

}  // namespace
