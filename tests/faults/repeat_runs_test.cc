// Runs in a row of the wrapper programs: every run ends as it should, and
// afterwards no child, zombie, descriptor or temporary file is left over.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fault_process.h"
#include "harness.h"
#include "host.h"

namespace {

// The wrappers' tools are its grandchildren: should a wrapper leave one
// behind, it becomes this process's child, for leftover_children() to find.
class SubreaperScope {
 public:
  SubreaperScope() : problem(reap_children()) {}
  ~SubreaperScope() { release_children(); }
  const std::string problem;
};

TEST(RepeatRuns, WrapperRunsInARowLeaveNothingBehind) {
  const int wrapper_runs = repeat_runs();
  ASSERT_GT(wrapper_runs, 0) << "KREL_REPEAT_RUNS must be a count of runs";
  work_dir work;
  install_tree tree = make_install_tree(work.path() + "/inst");
  for (const char* p : {"ar", "nm", "ranlib"}) copy_file(KREL_TEST_CHILD, tree.tool_dir() + p);
  write_file(tree.plugin_dir() + "libvrell_plugin.so", "plugin\n");
  const std::string tmp = work.path() + "/tmp";
  make_dirs(tmp);

  SubreaperScope subreaper;
  // Some kernels refuse it to a 32-bit program; the runs are checked all the
  // same, only a tool left running by a wrapper would go unseen.
  if (!subreaper.problem.empty()) std::fprintf(stderr, "note: %s\n", subreaper.problem.c_str());
  const int descriptors = open_descriptor_count();
  const char* personalities[] = {"ar", "nm", "ranlib"};
  for (int i = 0; i < wrapper_runs; ++i) {
    const std::string personality = personalities[i % 3];
    const std::string path = tree.bin_dir() + "krel-" + personality;
    // Every seventh run is a usage error, which starts no tool; krel-nm takes
    // a last "-B" for nm's own, so its runs have none.
    const bool usage_error = i % 7 == 6 && personality != "nm";
    child_outcome got =
        run_program(path, {path, usage_error ? "-B" : "x"},
                    {"PATH=/nonexistent", "TMPDIR=" + tmp, "ASAN_OPTIONS=detect_leaks=0",
                     "FAKE_TOOL_STDOUT=" + std::to_string(i) + "\n",
                     "FAKE_TOOL_EXIT=" + std::to_string(i % 4)});
    const std::string want_status = "exit " + std::to_string(usage_error ? 1 : i % 4);
    const std::string want_out = usage_error ? "" : std::to_string(i) + "\n";
    if (describe_status(got.wait_status) != want_status || got.out != want_out) {
      FAIL() << "run " << i << " of krel-" << personality << ": "
             << describe_status(got.wait_status) << ", output [" << got.out << "], error ["
             << got.err << "]";
    }
  }
  EXPECT_EQ(leftover_children(), "");
  EXPECT_EQ(entries_of(tmp), std::vector<std::string>{}) << "temporary files left in TMPDIR";
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

}  // namespace
