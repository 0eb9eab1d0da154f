// Runs in a row of the wrapper programs: every run ends as it should, and
// afterwards no child, zombie, descriptor or temporary file is left over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "fault_process.h"
#include "harness.h"

namespace {


// A lean start for thousands of runs: posix_spawn (no copy of this process),
// output into two memory files that are emptied before each run.
struct quick_runner {
  int out = memfd_create("repeat-out", MFD_CLOEXEC);
  int err = memfd_create("repeat-err", MFD_CLOEXEC);
  ~quick_runner() {
    close(out);
    close(err);
  }

  static std::string contents(int fd) {
    std::string text;
    char chunk[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }

  child_outcome run(const std::string& path, const std::vector<std::string>& argv,
                    const std::vector<std::string>& env) {
    child_outcome got;
    for (int fd : {out, err}) {
      if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) return got;
    }
    std::vector<char*> a, e;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const std::string& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    const int started = posix_spawn(&got.pid, path.c_str(), &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return got;
    while (waitpid(got.pid, &got.wait_status, 0) < 0 && errno == EINTR) {
    }
    got.out = contents(out);
    got.err = contents(err);
    return got;
  }
};

class SubreaperScope {
 public:
  SubreaperScope() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~SubreaperScope() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

TEST(RepeatRuns, WrapperRunsInARowLeaveNothingBehind) {
  const int wrapper_runs = repeat_runs();
  ASSERT_GT(wrapper_runs, 0) << "KREL_REPEAT_RUNS must be a count of runs";
  work_dir work;
  install_tree tree = make_install_tree(work.path() + "/inst");
  for (const char* p : {"ar", "nm", "ranlib"}) copy_file(KREL_TEST_FAKE_TOOL, tree.tool_dir() + p);
  write_file(tree.plugin_dir() + "libvrell_plugin.so", "plugin\n");
  const std::string tmp = work.path() + "/tmp";
  make_dirs(tmp);

  SubreaperScope subreaper;
  quick_runner runner;
  const int descriptors = open_descriptor_count();
  const char* personalities[] = {"ar", "nm", "ranlib"};
  for (int i = 0; i < wrapper_runs; ++i) {
    const std::string personality = personalities[i % 3];
    const std::string path = tree.bin_dir() + "krel-" + personality;
    // Every seventh run is a usage error, which starts no tool.
    const bool usage_error = i % 7 == 6;
    child_outcome got = runner.run(
        path, {path, usage_error ? "-B" : "x"},
        {"PATH=/nonexistent", "TMPDIR=" + tmp, "ASAN_OPTIONS=detect_leaks=0",
         "FAKE_TOOL_STDOUT=" + std::to_string(i) + "\n", "FAKE_TOOL_EXIT=" + std::to_string(i % 4)});
    const std::string want_status = "exit " + std::to_string(usage_error ? 1 : i % 4);
    const std::string want_out = usage_error ? "" : std::to_string(i) + "\n";
    if (describe_status(got.wait_status) != want_status || got.out != want_out) {
      FAIL() << "run " << i << " of krel-" << personality << ": " << describe_status(got.wait_status)
             << ", output [" << got.out << "], error [" << got.err << "]";
    }
  }
  EXPECT_EQ(leftover_children(), "");
  EXPECT_EQ(entries_of(tmp), std::vector<std::string>{}) << "temporary files left in TMPDIR";
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

}  // namespace
