// A link to the wrapper named like the tool ("ar.exe" leading to
// krel-ar.exe) is passed over on Windows too: the program knows its own file
// by the volume's serial number and the file's index, which a hard link
// shares, and the tool that runs is the file the lookup took after it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "krel_config.h"
#include "windows/files.h"
#include "windows/scratch_dir.h"
#include "windows/text.h"
#include "windows/wine.h"
#include "windows_install.h"

namespace {

std::string passed_over_as_itself(const std::string& candidate) {
  return as_text("  - passed over " + candidate + ": the running program itself\n");
}

class WindowsSelfLink : public windows_install_test {
 protected:
  std::string plugin = place_plugin(tree.plugin_dir());
  // The tool directory as the program spells it from its own directory.
  std::string tool_dir_as_searched =
      tree.bin_dir() + krel_libdir_from_bindir + krel_tool_dir_from_libdir;

  bool link_to_the_wrapper(const std::string& link) {
    bool made = CreateHardLinkW(system_path(link).c_str(), system_path(tree.program("ar")).c_str(),
                                nullptr) != 0;
    if (!made)
      ADD_FAILURE() << "no hard link " << link << ": " << system_error_text(GetLastError());
    return made;
  }

  // krel-ar run with the trace on: `tool` is the file that ran, and the
  // trace names `candidate` as the running program itself when
  // `passed_over`. Gives what the tool was handed as its own path.
  std::string expect_run(std::vector<std::string> args, const std::string& tool,
                         const std::string& candidate, bool passed_over) {
    wrapper_outcome outcome = run_ar(std::move(args), {"KREL_TRACE=1"});
    EXPECT_EQ(describe_exit(outcome.run.exit_code), "exit 0") << outcome.run.err;
    if (!outcome.tool_ran) {
      ADD_FAILURE() << "no tool ran: " << outcome.run.err;
      return "";
    }
    EXPECT_TRUE(same_file(outcome.tool_args[0], tool)) << outcome.tool_args[0];
    EXPECT_EQ(outcome.run.err.find(passed_over_as_itself(candidate)) != std::string::npos,
              passed_over)
        << outcome.run.err;
    return outcome.tool_args[0];
  }
};

// The link in the tool directory is passed over, and the tool found next,
// in the plugin directory, runs.
TEST_F(WindowsSelfLink, HardLinkInTheToolDirectoryIsPassedOver) {
  ASSERT_TRUE(link_to_the_wrapper(tree.tool_dir() + "ar.exe"));
  expect_run({"-t"}, place_tool(tree.plugin_dir() + "ar"), tool_dir_as_searched + "ar.exe", true);
}

// The link beside a bare "ar" is passed over for that "ar", and that very
// file runs: the runner adds no ".exe" to the path of a file found, which
// would start the link, the wrapper, again. (Were it started, it would find
// no tool of its own, none in the installation and no PATH, and end there.)
TEST_F(WindowsSelfLink, HardLinkBesideABareNameIsPassedOverForIt) {
  const std::string dir = scratch.dir("prefix");
  ASSERT_TRUE(link_to_the_wrapper(dir + "\\ar.exe"));
  const std::string tool = place_tool(dir + "\\ar");
  EXPECT_EQ(expect_run({"-B", dir + "\\", "-t"}, tool, dir + "\\ar.exe", true), tool);
}

// Windows makes a symbolic link for an administrator or in developer mode,
// and the program passes it over as it does a hard link; wine makes none.
TEST_F(WindowsSelfLink, SymbolicLinkToTheWrapper) {
  const std::string tool = place_tool(tree.plugin_dir() + "ar.exe");
  const std::string link = tree.tool_dir() + "ar.exe";
  const bool made =
      CreateSymbolicLinkW(system_path(link).c_str(), system_path(tree.program("ar")).c_str(),
                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
  if (under_wine(wine_quirk::symbolic_links_not_made)) {
    EXPECT_TRUE(made);
    EXPECT_FALSE(path_exists(link));
  } else if (!made) {
    GTEST_SKIP() << "no symbolic link made (an administrator's or developer mode's right): "
                 << system_error_text(GetLastError());
  } else {
    ASSERT_TRUE(same_file(link, tree.program("ar")));
  }
  expect_run({"-t"}, tool, tool_dir_as_searched + "ar.exe", path_exists(link));
}

}  // namespace
