// A file named like the tool that is the running wrapper itself (a link that
// packagers and users make, such as <target>-ar -> krel-ar early on PATH or
// ar -> krel-ar in a -B directory) is passed over like a directory, wherever
// the lookups find it, and the lookup goes on.
//
// A wrapper that takes itself for the tool starts itself again and again; so
// that such a fault ends instead of filling the machine, the runs here are
// held to a small number of processes (as an unprivileged user when the tests
// run as root, whom the limit does not bind).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "emulation.h"
#include "harness.h"
#include "host.h"
#include "read_only_mount.h"
#include "wrapper_fixture.h"

namespace {

constexpr int nobody = 65534;
constexpr rlim_t spare_processes = 48;

// The places the tool lookups search, in their order: the -B directory, the
// tool directory and the plugin directory for the plain name, then two PATH
// directories for the target-prefixed name.
enum class spot { prefix_dir, tool_dir, plugin_dir, path_first, path_second, none };

enum class file_kind {
  genuine,        // the fake tool
  link_to_self,   // a symbolic link holding the wrapper's absolute path
  relative_link,  // a symbolic link holding a relative path to the wrapper
  hard_link,      // another name of the wrapper's own file
};

struct self_case {
  std::string name;
  std::string personality;
  std::vector<std::pair<spot, file_kind>> files;
  spot runs;  // where the tool that runs was found; none: "Cannot find binary"
};

std::ostream& operator<<(std::ostream& os, const self_case& c) { return os << c.name; }

class SelfLinks : public Wrapper {
 protected:
  std::string own = scratch.path() + "/own/";
  std::string path_first = scratch.path() + "/path1/";
  std::string path_second = scratch.path() + "/path2/";

  void SetUp() override {
    // Readable by the unprivileged user, with one directory it may write to.
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    const std::string logs = scratch.path() + "/logs/";
    for (const std::string& dir : {own, path_first, path_second, logs}) make_dirs(dir);
    ASSERT_EQ(chmod(logs.c_str(), 0777), 0);
    log = logs + "tool.log";
  }

  child_run bounded() const {
    child_run options;
    const bool root = geteuid() == 0;
    if (root) options.uid = nobody;
    options.limits.push_back(
        {RLIMIT_NPROC,
         static_cast<rlim_t>(processes_of(root ? nobody : getuid()) + spare_processes)});
    return options;
  }

  // The file's path as placed, and as the wrapper spells it when it runs it.
  std::pair<std::string, std::string> where(spot s, const std::string& personality) const {
    switch (s) {
      case spot::prefix_dir:
        return {own + personality, own + personality};
      case spot::tool_dir:
        return {tree.tool_dir() + personality, tree.tool_dir_as_searched() + personality};
      case spot::plugin_dir:
        return {tree.plugin_dir() + personality, tree.plugin_dir_as_searched() + personality};
      case spot::path_first:
        return {path_first + prefixed(personality), path_first + prefixed(personality)};
      case spot::path_second:
        return {path_second + prefixed(personality), path_second + prefixed(personality)};
      case spot::none:
        break;
    }
    return {"", ""};
  }

  void place(const std::string& at, file_kind kind, const std::string& personality) {
    const std::string self = program(personality);
    switch (kind) {
      case file_kind::genuine:
        copy_file(fake_tool_path(), at);
        break;
      case file_kind::link_to_self:
        ASSERT_EQ(symlink(self.c_str(), at.c_str()), 0) << at;
        break;
      case file_kind::relative_link: {
        // From <prefix>/<target>/bin/ (or any directory two levels down) back to bin/.
        const std::string back = "../../" + std::string(krel_bindir_rel) + "krel-" + personality;
        ASSERT_EQ(symlink(back.c_str(), at.c_str()), 0) << at;
        break;
      }
      case file_kind::hard_link:
        ASSERT_EQ(link(self.c_str(), at.c_str()), 0) << at;
        break;
    }
  }
};

class WrapperSelf : public SelfLinks, public ::testing::WithParamInterface<self_case> {};

TEST_P(WrapperSelf, PassedOverAndTheLookupGoesOn) {
  const self_case& c = GetParam();
  place_plugin();
  for (const auto& [s, kind] : c.files) place(where(s, c.personality).first, kind, c.personality);
  child_outcome r = run(c.personality, {"-B", own, "x"},
                        env({"PATH=" + path_first + ":" + path_second}, false), bounded());
  if (skipped(r)) GTEST_SKIP() << r.err;
  if (c.runs == spot::none) {
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(r.err,
              program(c.personality) + ": Cannot find binary '" + prefixed(c.personality) + "'\n");
    EXPECT_FALSE(read_fake_tool_log(log).ran);
    return;
  }
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string want_tool = where(c.runs, c.personality).second;
  const std::string want_first = c.personality == "ar" ? "-x" : "x";
  std::vector<std::string> want = {want_tool, "--plugin",
                                   tree.plugin_dir_as_searched() + plugin_name, want_first};
  EXPECT_EQ(read_fake_tool_log(log).argv, want);
}

INSTANTIATE_TEST_SUITE_P(Cases, WrapperSelf,
                         ::testing::Values(self_case{"link_in_prefix_dir",
                                                     "nm",
                                                     {{spot::prefix_dir, file_kind::link_to_self},
                                                      {spot::tool_dir, file_kind::genuine}},
                                                     spot::tool_dir},
                                           self_case{"link_in_tool_dir",
                                                     "nm",
                                                     {{spot::tool_dir, file_kind::link_to_self},
                                                      {spot::plugin_dir, file_kind::genuine}},
                                                     spot::plugin_dir},
                                           self_case{"relative_link_in_tool_dir",
                                                     "ranlib",
                                                     {{spot::tool_dir, file_kind::relative_link},
                                                      {spot::path_second, file_kind::genuine}},
                                                     spot::path_second},
                                           self_case{"hard_link_in_tool_dir",
                                                     "nm",
                                                     {{spot::tool_dir, file_kind::hard_link},
                                                      {spot::path_first, file_kind::genuine}},
                                                     spot::path_first},
                                           self_case{"link_in_plugin_dir",
                                                     "nm",
                                                     {{spot::plugin_dir, file_kind::link_to_self},
                                                      {spot::path_first, file_kind::genuine}},
                                                     spot::path_first},
                                           self_case{"link_early_on_path",
                                                     "ar",
                                                     {{spot::path_first, file_kind::link_to_self},
                                                      {spot::path_second, file_kind::genuine}},
                                                     spot::path_second},
                                           self_case{"links_everywhere_then_a_tool",
                                                     "ar",
                                                     {{spot::prefix_dir, file_kind::link_to_self},
                                                      {spot::tool_dir, file_kind::link_to_self},
                                                      {spot::plugin_dir, file_kind::hard_link},
                                                      {spot::path_first, file_kind::link_to_self},
                                                      {spot::path_second, file_kind::genuine}},
                                                     spot::path_second},
                                           self_case{"only_itself_in_tool_dir",
                                                     "nm",
                                                     {{spot::tool_dir, file_kind::link_to_self}},
                                                     spot::none},
                                           self_case{"only_itself_on_path",
                                                     "ar",
                                                     {{spot::path_first, file_kind::link_to_self}},
                                                     spot::none}),
                         [](const auto& info) { return info.param.name; });

// Where /proc is not mounted (chroots, some containers, FreeBSD), the program
// knows itself by the path it was executed by, or, on a host that keeps no
// such path (the portable build), by argv[0] looked up along PATH; either way
// it relocates, passes over links to itself and runs the right tool.
TEST_F(SelfLinks, PassedOverWithoutProc) {
  if (KREL_TEST_SANITIZED)
    GTEST_SKIP() << "the sanitizer runtime cannot end a program without /proc";
  place_plugin();
  place(where(spot::tool_dir, "nm").first, file_kind::link_to_self, "nm");
  place(where(spot::path_first, "nm").first, file_kind::link_to_self, "nm");
  place(where(spot::path_second, "nm").first, file_kind::genuine, "nm");
  const std::string search = path_first + ":" + path_second;
  const struct {
    const char* started;
    std::string argv0;
    std::string path;
  } starts[] = {
      {"by its full path", program("nm"), search},
      {"by its name along PATH", "krel-nm", tree.bin_dir() + ":" + search},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.started);
    log = scratch.path() + "/logs/" + start.argv0.substr(start.argv0.rfind('/') + 1) + ".log";
    child_run options = bounded();
    options.before_exec = [] { return mount_read_only({"/proc"}, read_only_view::emptied); };
    child_outcome r = run_program(program("nm"), {start.argv0, "x.o"},
                                  env({"PATH=" + start.path}, false), options);
    if (skipped(r)) GTEST_SKIP() << r.err;
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(read_fake_tool_log(log).argv,
              (std::vector<std::string>{path_second + prefixed("nm"), "--plugin",
                                        tree.plugin_dir_as_searched() + plugin_name, "x.o"}));
  }
}

// The host names the running program's file, and that answer stands whatever
// argv[0] says: a bare argv[0] that PATH leads to another program, or to no
// file at all, changes nothing. The installation is given by
// KREL_EXEC_PREFIX, so that argv[0] counts for the link check alone.
TEST_F(SelfLinks, PassedOverWhereverArgvZeroLeads) {
  if (std::string(programs_under_test().name) == "portable")
    GTEST_SKIP() << "the portable build knows itself only from argv[0]";
  place_plugin();
  place(where(spot::tool_dir, "nm").first, file_kind::link_to_self, "nm");
  place(where(spot::path_second, "nm").first, file_kind::genuine, "nm");
  // Another program of the wrapper's name, first along PATH.
  const std::string stranger = scratch.path() + "/stranger/";
  make_dirs(stranger);
  copy_file(fake_tool_path(), stranger + "krel-nm");
  const struct {
    const char* argv0_leads_to;
    std::string path;
  } starts[] = {
      {"another program", stranger + ":" + path_second},
      {"nothing", path_first + ":" + path_second},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.argv0_leads_to);
    unlink(log.c_str());
    child_run options = bounded();
    options.cwd = scratch.path();
    child_outcome r = run_program(
        program("nm"), {"krel-nm", "x.o"},
        env({"PATH=" + start.path, "KREL_EXEC_PREFIX=" + tree.bin_dir()}, false), options);
    if (skipped(r)) GTEST_SKIP() << r.err;
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_fake_tool_log(log).argv,
              (std::vector<std::string>{path_second + prefixed("nm"), "--plugin",
                                        tree.plugin_dir_as_searched() + plugin_name, "x.o"}));
  }
}

// Under a user-mode emulator (qemu-user, which binfmt_misc starts for a program
// of another architecture) /proc/self/exe leads to the emulator, not to the
// wrapper; a link to the wrapper is passed over all the same. A run that is
// not emulated already runs the wrapper under the emulator for its own
// machine, keeping its argv[0].
TEST_F(SelfLinks, PassedOverUnderAnEmulator) {
  place_plugin();
  place(where(spot::tool_dir, "nm").first, file_kind::link_to_self, "nm");
  place(where(spot::path_first, "nm").first, file_kind::genuine, "nm");
  const std::string wrapper = program("nm");
  std::string path = wrapper;
  std::vector<std::string> argv = {wrapper, "x.o"};
  if (running_under_emulation().empty()) {
    if (std::string(KREL_TEST_QEMU).empty())
      GTEST_SKIP()
          << "no qemu-user for this machine: install qemu-user-static (bash setup.sh does)";
    if (KREL_TEST_SANITIZED)
      GTEST_SKIP() << "the sanitizer runtime does not start under the emulator: the default build "
                      "runs this test";
    path = KREL_TEST_QEMU;
    argv = {path, "-0", wrapper, wrapper, "x.o"};
  }
  child_outcome r =
      run_program(path, argv, env({"KREL_TRACE=1", "PATH=" + path_first}, false), bounded());
  if (skipped(r)) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_NE(r.err.find("  - passed over " + tree.tool_dir_as_searched() +
                       "nm: the running program itself\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_fake_tool_log(log).argv,
            (std::vector<std::string>{path_first + prefixed("nm"), "--plugin",
                                      tree.plugin_dir_as_searched() + plugin_name, "x.o"}));
}

// The trace names every candidate the tool lookups passed over, with the
// reason, and the plugin and tool chosen.
TEST_F(SelfLinks, TraceSaysWhyEachCandidateWasPassedOver) {
  place_plugin();
  make_dirs(own + "nm");
  place(where(spot::tool_dir, "nm").first, file_kind::link_to_self, "nm");
  copy_file(fake_tool_path(), where(spot::plugin_dir, "nm").first, 0644);
  place(where(spot::path_second, "nm").first, file_kind::genuine, "nm");
  child_outcome r =
      run("nm", {"-B", own, "x.o"},
          env({"KREL_TRACE=1", "PATH=" + path_first + ":" + path_second}, false), bounded());
  if (skipped(r)) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  const std::string tool_dir = tree.tool_dir_as_searched(),
                    plugin_dir = tree.plugin_dir_as_searched();
  const std::string tool = path_second + prefixed("nm");
  const std::string story = "Prefix directory from -B: '" + own +
                            "', searched first in both lists\n" +
                            lookup_trace(plugin_name,
                                         {{own + plugin_name, std::strerror(ENOENT)},
                                          {tool_dir + plugin_name, std::strerror(ENOENT)}},
                                         plugin_dir + plugin_name) +
                            lookup_trace("nm",
                                         {{own + "nm", "a directory"},
                                          {tool_dir + "nm", "the running program itself"},
                                          {plugin_dir + "nm", std::strerror(EACCES)}},
                                         "") +
                            lookup_trace(prefixed("nm"),
                                         {{own + prefixed("nm"), std::strerror(ENOENT)},
                                          {path_first + prefixed("nm"), std::strerror(ENOENT)}},
                                         tool) +
                            "Plugin: " + plugin_dir + plugin_name +
                            " (from the plugin directory)\n"
                            "Tool: " +
                            tool + " (from PATH)\n";
  const std::size_t at = r.err.find("Prefix directory from -B");
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(at), story);
  EXPECT_EQ(read_fake_tool_log(log).argv,
            (std::vector<std::string>{tool, "--plugin", plugin_dir + plugin_name, "x.o"}));
}

}  // namespace
