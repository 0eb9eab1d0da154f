// The wrappers started by callers that leave the process in an unusual state:
// SIGCHLD ignored (daemons, CI agents and language runtimes do, and exec keeps
// it), or any of the standard descriptors 0, 1 and 2 closed. The tool's status
// comes through, the tool starts with exactly the descriptors the caller had
// open, and the wrapper's own messages go to its standard error or nowhere,
// never into the tool's output.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "emulation.h"
#include "harness.h"
#include "wrapper_fixture.h"

namespace {

enum class tool_ends { exits, killed, cannot_start };

struct caller_case {
  std::string name;
  std::vector<int> closed{};  // of the caller's 0, 1 and 2
  bool ignore_sigchld = false;
  tool_ends ending = tool_ends::exits;
  int tool_code = 3;  // when it exits
  std::vector<std::string> extra_env{};
};

std::ostream& operator<<(std::ostream& os, const caller_case& c) { return os << c.name; }

std::string closed_name(int mask) {
  static const char* const names[] = {"stdin", "stdout", "stderr"};
  std::string text;
  for (int fd = 0; fd < 3; ++fd) {
    if ((mask & (1 << fd)) == 0) continue;
    text += (text.empty() ? "" : "_") + std::string(names[fd]);
  }
  return text.empty() ? "none_closed" : text + "_closed";
}

std::vector<caller_case> caller_cases() {
  std::vector<caller_case> rows;
  // Every set of closed standard descriptors, with a tool that exits, one the
  // wrapper reports as killed and one it cannot start.
  for (int mask = 0; mask < 8; ++mask) {
    std::vector<int> closed;
    for (int fd = 0; fd < 3; ++fd) {
      if (mask & (1 << fd)) closed.push_back(fd);
    }
    const std::string name = closed_name(mask);
    rows.push_back({.name = name + "_tool_exits_3", .closed = closed});
    rows.push_back({.name = name + "_tool_killed", .closed = closed, .ending = tool_ends::killed});
    rows.push_back(
        {.name = name + "_tool_cannot_start", .closed = closed, .ending = tool_ends::cannot_start});
  }
  rows.push_back({.name = "stderr_closed_trace_on", .closed = {2}, .extra_env = {"KREL_TRACE=1"}});
  rows.push_back({.name = "stdout_closed_trace_on", .closed = {1}, .extra_env = {"KREL_TRACE=1"}});
  for (int code : {0, 2}) {
    rows.push_back({.name = "sigchld_ignored_tool_exits_" + std::to_string(code),
                    .ignore_sigchld = true,
                    .tool_code = code});
  }
  rows.push_back(
      {.name = "sigchld_ignored_tool_killed", .ignore_sigchld = true, .ending = tool_ends::killed});
  rows.push_back({.name = "sigchld_ignored_tool_cannot_start",
                  .ignore_sigchld = true,
                  .ending = tool_ends::cannot_start});
  rows.push_back({.name = "sigchld_ignored_all_closed_tool_exits_2",
                  .closed = {0, 1, 2},
                  .ignore_sigchld = true,
                  .tool_code = 2});
  return rows;
}

class WrapperCaller : public Wrapper, public ::testing::WithParamInterface<caller_case> {};

TEST_P(WrapperCaller, StatusDescriptorsAndMessagesComeThrough) {
  const caller_case& c = GetParam();
  place_plugin();
  const std::string tool = tree.tool_dir_as_searched() + "nm";
  if (c.ending == tool_ends::cannot_start) {
    write_file(tree.tool_dir() + "nm", "#!/nonexistent/interpreter\n", 0755);
  } else {
    place_tool("nm");
  }
  const std::string fds_file = scratch.path() + "/tool.fds";
  std::vector<std::string> e =
      env({"FAKE_TOOL_FDS=" + fds_file, "FAKE_TOOL_STDOUT=out\n", "FAKE_TOOL_STDERR=err\n",
           "FAKE_TOOL_EXIT=" + std::to_string(c.tool_code)});
  if (c.ending == tool_ends::killed) e.push_back("FAKE_TOOL_SIGNAL=9");
  e.insert(e.end(), c.extra_env.begin(), c.extra_env.end());
  child_run options;
  options.closed_fds = c.closed;
  options.ignore_sigchld = c.ignore_sigchld;
  child_outcome r = run("nm", {"x.o"}, e, options);

  auto is_open = [&](int fd) {
    return std::find(c.closed.begin(), c.closed.end(), fd) == c.closed.end();
  };
  std::string tool_out = "out\n", tool_err = "err\n", message;
  int exit_code = c.tool_code;
  if (c.ending == tool_ends::killed) {
    message = tool + " terminated with signal 9 [" + strsignal(9) + "]\n";
    exit_code = 1;
  } else if (c.ending == tool_ends::cannot_start) {
    tool_out = tool_err = "";
    message = "Error running " + tool + ": execvp: " + std::strerror(ENOENT) + "\n";
    exit_code = 1;
  }
  EXPECT_EQ(r.exit_code(), exit_code) << r.err;
  EXPECT_EQ(r.out, is_open(1) ? tool_out : "") << "only the tool writes to standard output";
  if (c.extra_env.empty()) {
    EXPECT_EQ(r.err, is_open(2) ? tool_err + message : "");
  } else if (is_open(2)) {
    EXPECT_NE(r.err.find("Looking for 'nm'\n"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(tool_err)) << r.err;
  } else {
    EXPECT_EQ(r.err, "") << "with standard error closed the trace goes nowhere";
  }

  bool written = false;
  std::vector<int> tool_fds = read_fake_tool_fds(fds_file, &written);
  if (c.ending == tool_ends::cannot_start) {
    EXPECT_FALSE(written);
    return;
  }
  ASSERT_TRUE(written) << "the tool did not run";
  std::vector<int> caller_fds;
  for (int fd = 0; fd < 3; ++fd) {
    if (is_open(fd)) caller_fds.push_back(fd);
  }
  EXPECT_EQ(tool_fds, caller_fds) << "the tool starts with exactly the caller's descriptors";
  fake_tool_log got = read_fake_tool_log(log);
  EXPECT_EQ(got.argv, expected_argv("nm", {"x.o"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, WrapperCaller, ::testing::ValuesIn(caller_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

// The tool starts with the caller's signal mask and ignored signals, whatever
// the wrapper does with signals while it starts the tool.
TEST_F(Wrapper, ToolStartsWithTheCallersMaskAndIgnoredSignals) {
  SKIP_UNDER_EMULATION(emulated::dispositions_of_the_emulator);
  place_plugin();
  place_tool("nm");
  const std::string sigs_file = scratch.path() + "/tool.sigs";
  child_run options;
  options.before_exec = [] {
    // Every signal at its default but SIGUSR2, which is ignored; only SIGUSR1
    // blocked. The 64 the tool reports, more than FreeBSD's NSIG counts (a
    // number with no signal is refused).
    struct sigaction by_default = {}, ignored = {};
    by_default.sa_handler = SIG_DFL;
    ignored.sa_handler = SIG_IGN;
    for (int n = 1; n <= 64; ++n) sigaction(n, n == SIGUSR2 ? &ignored : &by_default, nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    return sigprocmask(SIG_SETMASK, &blocked, nullptr) == 0 ? std::string()
                                                            : std::string("sigprocmask failed");
  };
  child_outcome r = run("nm", {"x.o"}, env({"FAKE_TOOL_SIGS=" + sigs_file}), options);
  ASSERT_FALSE(skipped(r)) << r.err;
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  char blocked[17], ignored[17];
  snprintf(blocked, sizeof blocked, "%016llx", 1ULL << (SIGUSR1 - 1));
  snprintf(ignored, sizeof ignored, "%016llx", 1ULL << (SIGUSR2 - 1));
  EXPECT_EQ(read_file(sigs_file),
            "SigBlk:\t" + std::string(blocked) + "\nSigIgn:\t" + std::string(ignored) + "\n");
}
