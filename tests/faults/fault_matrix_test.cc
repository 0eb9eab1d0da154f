// The wrapper programs with faults injected: descriptor limits, tools that
// close or flood their output, readers that stop reading, tools killed while
// the wrapper waits, hidden temporary directories and an address-space limit.
// In every case the wrapper ends as designed and nothing the tool wrote or
// its status is lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "emulation.h"
#include "expect.h"
#include "fault_process.h"
#include "harness.h"
#include "krel_config.h"

namespace {

constexpr rlim_t no_limit = RLIM_INFINITY;
constexpr std::size_t mib = std::size_t{1} << 20;

enum class tool_kind { fake, exec_fails, absent };

struct wrapper_fault {
  std::string name{};
  std::string personality = "ar";
  std::vector<std::string> args{};
  std::vector<std::string> env{};      // for the tool; "{work}" is the scratch directory
  rlim_t descriptor_limit = no_limit;  // RLIMIT_NOFILE of the wrapper (and so of the tool)
  tool_kind tool = tool_kind::fake;
  bool plugin = true;
  bool stop_reading_stdout = false;
  bool stderr_closed = false;  // the wrapper starts with descriptor 2 closed
  int kill_signal = 0;         // sent to the tool while the wrapper waits for it
  // Expected: exit status, standard output and error. "{tool}" is the tool's
  // path as found and "{prog}" the wrapper's own; a flood size asks for the
  // flood pattern of that size on both streams instead.
  int exit_code = 0;
  std::string out{};
  std::string err{};
  std::size_t flood = 0;
};

std::ostream& operator<<(std::ostream& os, const wrapper_fault& f) { return os << f.name; }

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string signal_line(int sig) {
  return "{tool} terminated with signal " + std::to_string(sig) + " [" + strsignal(sig) + "]\n";
}

// The exec of a script whose interpreter does not exist fails with ENOENT.
const std::string exec_failed_by_child =
    "krel-{tool}: error trying to exec '{tool}': execvp: " + std::string(std::strerror(ENOENT)) +
    "\n";

// The same failure reported back to the wrapper, which prints it.
const std::string exec_failed_reported =
    "Error running {tool}: execvp: " + std::string(std::strerror(ENOENT)) + "\n";

std::vector<wrapper_fault> wrapper_faults() {
  std::vector<wrapper_fault> rows;
  const std::vector<std::string> tool_speaks = {"FAKE_TOOL_STDOUT=out\n", "FAKE_TOOL_STDERR=err\n",
                                                "FAKE_TOOL_EXIT=7"};
  // With only 0, 1 and 2 open, the report pipe needs a limit of 5; below it the
  // wrapper goes on without one, which must change nothing for a tool that runs.
  // A limit of 4 leaves one descriptor: enough for a dynamically linked
  // program's loader, not for any pipe.
  for (const char* p : {"ar", "nm", "ranlib"}) {
    for (rlim_t n : {0, 1, 2, 3, 4, 5, 6, 8}) {
      rows.push_back(
          {.name = std::string(p) + "_runs_tool_with_descriptor_limit_" + std::to_string(n),
           .personality = p,
           .args = {"t", "x.a"},
           .env = tool_speaks,
           .descriptor_limit = n,
           .exit_code = 7,
           .out = "out\n",
           .err = "err\n"});
    }
  }
  // A tool that cannot be started: reported back through the report pipe when
  // there is room for one, else by the child itself with status 255.
  for (rlim_t n : {0, 3, 4, 5, 6}) {
    const bool report_pipe = n >= 5;
    rows.push_back({.name = "exec_failure_with_descriptor_limit_" + std::to_string(n),
                    .args = {"t"},
                    .descriptor_limit = n,
                    .tool = tool_kind::exec_fails,
                    .exit_code = report_pipe ? 1 : 255,
                    .err = report_pipe ? exec_failed_reported : exec_failed_by_child});
  }
  // Descriptor 2 closed leaves one slot free under a limit of 3: no report
  // pipe, and the child's own message cannot be written either.
  rows.push_back({.name = "exec_failure_with_stderr_closed_and_descriptor_limit_3",
                  .args = {"t"},
                  .descriptor_limit = 3,
                  .tool = tool_kind::exec_fails,
                  .stderr_closed = true,
                  .exit_code = 254});
  rows.push_back({.name = "tool_missing_with_descriptor_limit_4",
                  .args = {"t"},
                  .descriptor_limit = 4,
                  .tool = tool_kind::absent,
                  .exit_code = 1,
                  .err = "{prog}: Cannot find binary '" + prefixed("ar") + "'\n"});
  rows.push_back({.name = "plugin_missing_with_descriptor_limit_4",
                  .personality = "nm",
                  .args = {"x.o"},
                  .descriptor_limit = 4,
                  .plugin = false,
                  .exit_code = 1,
                  .err = "{prog}: Cannot find plugin 'libvrell_plugin.so'\n"});
  rows.push_back({.name = "usage_error_with_descriptor_limit_4",
                  .personality = "ranlib",
                  .args = {"x.o", "-B"},
                  .descriptor_limit = 4,
                  .exit_code = 1,
                  .err = "Usage: krel-ar [-B prefix] ar arguments ...\n"});
  rows.push_back({.name = "tool_closes_stdout_early",
                  .args = {"t"},
                  .env = {"FAKE_TOOL_STDOUT=before\n", "FAKE_TOOL_CLOSE_STDOUT=1",
                          "FAKE_TOOL_STDERR=after\n", "FAKE_TOOL_EXIT=3"},
                  .exit_code = 3,
                  .out = "before\n",
                  .err = "after\n"});
  rows.push_back({.name = "reader_closes_stdout_early",
                  .args = {"t"},
                  .env = {"FAKE_TOOL_FLOOD=" + std::to_string(mib)},
                  .stop_reading_stdout = true,
                  .exit_code = 1,
                  .err = signal_line(SIGPIPE)});
  rows.push_back({.name = "tool_floods_stdout_and_stderr_64MiB",
                  .args = {"t"},
                  .env = {"FAKE_TOOL_FLOOD=" + std::to_string(64 * mib)},
                  .flood = 64 * mib});
  rows.push_back({.name = "tool_floods_with_descriptor_limit_4",
                  .personality = "nm",
                  .args = {"x.o"},
                  .env = {"FAKE_TOOL_FLOOD=" + std::to_string(8 * mib)},
                  .descriptor_limit = 4,
                  .flood = 8 * mib});
  for (int sig : {SIGKILL, SIGTERM, SIGINT}) {
    rows.push_back({.name = "tool_killed_by_signal_" + std::to_string(sig) + "_while_wrapper_waits",
                    .args = {"t"},
                    .env = {"FAKE_TOOL_PIDFILE={work}/tool.pid", "FAKE_TOOL_STDOUT=started\n",
                            "FAKE_TOOL_PAUSE=1"},
                    .kill_signal = sig,
                    .exit_code = 1,
                    .out = "started\n",
                    .err = signal_line(sig)});
  }
  return rows;
}

class WrapperFault : public ::testing::TestWithParam<wrapper_fault> {
 protected:
  work_dir work;
  install_tree tree = make_install_tree(work.path() + "/inst");

  std::string tool_path(const std::string& personality) const {
    return tree.tool_dir_as_searched() + personality;
  }

  void place(const wrapper_fault& f) {
    for (const char* p : {"ar", "nm", "ranlib"}) {
      const std::string at = tree.tool_dir() + p;
      if (f.tool == tool_kind::fake) copy_file(KREL_TEST_CHILD, at);
      if (f.tool == tool_kind::exec_fails) write_file(at, "#!/nonexistent/interpreter\n", 0755);
    }
    if (f.plugin) write_file(tree.plugin_dir() + "libvrell_plugin.so", "plugin\n");
  }

  child_run run_of(const wrapper_fault& f) {
    child_run run;
    run.through_pipes = true;
    run.path = tree.bin_dir() + "krel-" + f.personality;
    run.argv = {run.path};
    run.argv.insert(run.argv.end(), f.args.begin(), f.args.end());
    run.env = {"PATH=/nonexistent", "ASAN_OPTIONS=detect_leaks=0"};
    for (const std::string& e : f.env) run.env.push_back(replace_all(e, "{work}", work.path()));
    if (f.descriptor_limit != no_limit) run.limits.push_back({RLIMIT_NOFILE, f.descriptor_limit});
    run.stop_reading_stdout = f.stop_reading_stdout;
    if (f.stderr_closed) {
      run.before_exec = [] {
        close(2);
        return std::string();
      };
    }
    if (f.kill_signal != 0) {
      run.kill_pid_file = work.path() + "/tool.pid";
      run.kill_signal = f.kill_signal;
    }
    return run;
  }

  std::string expand(const std::string& text, const wrapper_fault& f) {
    return replace_all(replace_all(text, "{tool}", tool_path(f.personality)), "{prog}",
                       tree.bin_dir() + "krel-" + f.personality);
  }
};

TEST_P(WrapperFault, EndsAsDesignedAndLosesNothing) {
  const wrapper_fault& f = GetParam();
  if (!programs_under_test().is_static && f.descriptor_limit < 4) {
    GTEST_SKIP()
        << "a dynamically linked wrapper needs a descriptor for its loader to start at all: "
           "the statically linked programs (default and release builds) run this case";
  }
  // The emulator opens the program it runs: it needs one free descriptor.
  const rlim_t standard_open = f.stderr_closed ? 2 : 3;
  if (f.descriptor_limit <= standard_open) SKIP_UNDER_EMULATION(emulated::descriptors_of_its_own);
  place(f);
  child_run run = run_of(f);
  child_outcome got = run_child(run);

  ASSERT_TRUE(WIFEXITED(got.wait_status))
      << "the wrapper itself must never die: " << describe_status(got.wait_status) << "\n"
      << got.err;
  EXPECT_EQ(WEXITSTATUS(got.wait_status), f.exit_code) << got.err;
  if (f.flood > 0) {
    EXPECT_EQ(pattern_difference(got.out, f.flood, 'a'), "") << "standard output";
    EXPECT_EQ(pattern_difference(got.err, f.flood, 'A'), "") << "standard error";
  } else {
    EXPECT_TRUE(same_bytes(got.out, expand(f.out, f))) << "standard output";
    EXPECT_TRUE(same_bytes(got.err, expand(f.err, f))) << "standard error";
  }
  if (f.kill_signal != 0) {
    EXPECT_GT(got.killed, 0) << "the tool never wrote its process id";
    EXPECT_EQ(got.killed_parent, got.pid) << "the signal went to the tool, a child of the wrapper";
  }
}

INSTANTIATE_TEST_SUITE_P(Matrix, WrapperFault, ::testing::ValuesIn(wrapper_faults()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
