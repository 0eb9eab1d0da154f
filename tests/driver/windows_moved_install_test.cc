// A Windows installation moved as a whole, to another directory and to
// another drive: each program finds its own tool (ar.exe, ranlib.exe,
// nm.exe) and the plugin from where its file lies, whatever name its caller
// gave it on the command line.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "windows/files.h"
#include "windows/scratch_dir.h"
#include "windows/text.h"
#include "windows/wine.h"
#include "windows_drive.h"
#include "windows_install.h"

namespace {

// The tool chain's three tools in the tree's tool directory and the plugin
// in its plugin directory.
void place_tool_chain(const windows_install& tree) {
  for (const char* tool : {"ar", "ranlib", "nm"}) place_tool(tree.tool_dir() + tool + ".exe");
  place_plugin(tree.plugin_dir());
}

// The run of `personality` in `tree` handed the tree's own tool and plugin,
// the user's argument after them, and ended with the tool's status.
void expect_own_tool_ran(const windows_install& tree, const std::string& personality,
                         const wrapper_outcome& outcome, const std::string& argument) {
  EXPECT_EQ(describe_exit(outcome.run.exit_code), "exit 0") << outcome.run.err;
  EXPECT_EQ(outcome.run.err, "");
  ASSERT_TRUE(outcome.tool_ran) << outcome.run.err;
  ASSERT_EQ(outcome.tool_args.size(), 4u);
  EXPECT_TRUE(same_file(outcome.tool_args[0], tree.tool_dir() + personality + ".exe"))
      << outcome.tool_args[0];
  EXPECT_EQ(outcome.tool_args[1], "--plugin");
  EXPECT_TRUE(same_file(outcome.tool_args[2], tree.plugin_dir() + "libvrell_plugin.so"))
      << outcome.tool_args[2];
  EXPECT_EQ(outcome.tool_args[3], argument);
}

// Made in one place, run, moved as a whole to another directory (whose name
// holds a space and text beyond ASCII), run again: every program there runs
// the moved tree's own tool, and what it hands over lies in the new place.
TEST(MovedInstallation, EachProgramRunsItsOwnToolAfterTheMove) {
  scratch_dir scratch;
  const std::string log = scratch.path("tool.log");
  windows_install first = make_windows_install(scratch.path("first\\tc"));
  place_tool_chain(first);
  expect_own_tool_ran(
      first, "ar", run_wrapper({.program = first.program("ar"), .args = {"-t"}, .log = log}), "-t");

  windows_install moved{scratch.path("moved to \xc3\xbc\xc3\xb1\xc3\xaf \xe2\x82\xac\\tc")};
  make_dirs(scratch.path("moved to \xc3\xbc\xc3\xb1\xc3\xaf \xe2\x82\xac"));
  ASSERT_TRUE(MoveFileW(system_path(first.prefix).c_str(), system_path(moved.prefix).c_str()))
      << system_error_text(GetLastError());
  ASSERT_FALSE(path_exists(first.prefix));
  for (const char* personality : {"ar", "ranlib", "nm"}) {
    SCOPED_TRACE(personality);
    wrapper_outcome outcome =
        run_wrapper({.program = moved.program(personality), .args = {"-x"}, .log = log});
    expect_own_tool_ran(moved, personality, outcome, "-x");
    ASSERT_FALSE(outcome.tool_args.empty());
    EXPECT_EQ(outcome.tool_args[0].rfind(moved.prefix, 0), 0u) << outcome.tool_args[0];
  }
}

// A Windows program is given whatever command line its caller writes, and
// its first word need not lead to its file: cmd.exe, make and most shells
// write the bare name as it was typed ("krel-ar", without ".exe"), and
// CreateProcessW takes any text beside the file it starts. The program
// finds its installation from the file the system loaded all the same.
TEST(MovedInstallation, FoundFromTheFileLoadedWhateverItsFirstWord) {
  scratch_dir scratch;
  const std::string log = scratch.path("tool.log");
  windows_install tree = make_windows_install(scratch.path("tc"));
  place_tool_chain(tree);
  for (const char* first_word : {"krel-ar", "krel-ar.exe", "bin\\krel-ar", "some other name"}) {
    SCOPED_TRACE(first_word);
    expect_own_tool_ran(
        tree, "ar",
        run_wrapper(
            {.program = tree.program("ar"), .name = first_word, .args = {"-t"}, .log = log}),
        "-t");
  }
}

// The tree made on another drive runs its own tool there. (Windows names the
// files of a drive that DefineDosDeviceW made by its target's drive once it
// resolves the program's path, wine by the drive's own letter: the test
// holds the files found, not their names.) Under wine the test checks first
// what DefineDosDeviceW does there, then takes the drive the tests' set-up
// linked in the prefix.
TEST(MovedInstallation, RunsFromAnotherDrive) {
  scratch_dir scratch;
  if (under_wine(wine_quirk::defined_drives_not_followed)) {
    defined_drive_probe probe = probe_defined_drive(scratch.path());
    EXPECT_TRUE(probe.defined);
    EXPECT_TRUE(probe.named);
    EXPECT_FALSE(probe.reached);
  }
  other_drive drive;
  ASSERT_EQ(drive.problem(), "");
  scratch_dir there(drive.root());
  ASSERT_EQ(there.path().substr(0, 3), drive.root());

  const std::string log = scratch.path("tool.log");
  windows_install tree = make_windows_install(there.path("tc"));
  place_tool_chain(tree);
  wrapper_outcome outcome =
      run_wrapper({.program = tree.program("nm"), .args = {"lib.a"}, .log = log});
  expect_own_tool_ran(tree, "nm", outcome, "lib.a");
}

}  // namespace
