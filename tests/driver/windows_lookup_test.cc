// Where the programs look for the plugin and the tool on Windows: a -B
// directory with a drive letter however it is written, the installation's
// tool and plugin directories, PATH with ';' between its directories, and in
// each directory "ar.exe" before "ar"; KREL_EXEC_PREFIX for the program's
// directory, the trace, and the messages when nothing is found.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "krel_config.h"
#include "windows/files.h"
#include "windows/scratch_dir.h"
#include "windows/text.h"
#include "windows_install.h"

namespace {

class WindowsLookup : public windows_install_test {};

std::string with_slashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string last_name(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

struct prefix_form {
  const char* name;
  std::vector<std::string> options;
  std::string directory_as_handed;  // how the files found there are named
};

// The -B directory is searched first, before the installation's own tool
// and plugin, in every way it can be written; the programs add a '/' only
// when it ends in neither separator, and hand over the files by the path
// they were found by.
TEST_F(WindowsLookup, PrefixOptionWithADriveLetterInEveryForm) {
  place_tool(tree.tool_dir() + "ar.exe");
  place_plugin(tree.plugin_dir());
  const std::string dir = scratch.dir("prefix dir \xc3\xbc");
  ASSERT_EQ(dir.substr(1, 2), ":\\");
  place_tool(dir + "\\ar.exe");
  place_plugin(dir);
  const std::string forward = with_slashes(dir);
  const prefix_form forms[] = {
      {"joined, final backslash", {"-B" + dir + "\\"}, dir + "\\"},
      {"joined, final slash", {"-B" + dir + "/"}, dir + "/"},
      {"joined, no final separator", {"-B" + dir}, dir + "/"},
      {"separate, final backslash", {"-B", dir + "\\"}, dir + "\\"},
      {"separate, final slash", {"-B", dir + "/"}, dir + "/"},
      {"separate, no final separator", {"-B", dir}, dir + "/"},
      {"joined, slashes throughout", {"-B" + forward}, forward + "/"},
  };
  for (const prefix_form& form : forms) {
    SCOPED_TRACE(form.name);
    std::vector<std::string> args = form.options;
    args.insert(args.end(), {"-t", "lib.a"});
    wrapper_outcome outcome = run_ar(args);
    EXPECT_EQ(describe_exit(outcome.run.exit_code), "exit 0") << outcome.run.err;
    EXPECT_EQ(
        outcome.tool_args,
        (std::vector<std::string>{form.directory_as_handed + "ar.exe", "--plugin",
                                  form.directory_as_handed + "libvrell_plugin.so", "-t", "lib.a"}));
  }
}

struct placement {
  const char* name;
  std::vector<std::string> files;  // the tools placed, relative to the scratch directory
  std::vector<std::string> path;   // PATH's directories, relative to it (or absolute);
                                   // one that starts with '"' goes into PATH quoted
  std::string expected;            // the one that runs
};

// Each place in its turn, and in each directory "<name>.exe" before the bare
// "<name>", both before the next directory. Along PATH only the
// target-prefixed name counts.
TEST_F(WindowsLookup, ToolFoundInItsPlaceInTurn) {
  place_plugin(tree.plugin_dir());
  const std::string tool_dir = "tc\\" + std::string(krel_tool_dir_rel);
  const std::string plugin_dir = "tc\\" + std::string(krel_plugin_dir_rel);
  const std::string on_path = target_prefixed("ar");
  const placement placements[] = {
      {"the tool directory", {tool_dir + "ar.exe"}, {}, tool_dir + "ar.exe"},
      {"the plugin directory", {plugin_dir + "ar.exe"}, {}, plugin_dir + "ar.exe"},
      {"ar.exe before ar", {tool_dir + "ar", tool_dir + "ar.exe"}, {}, tool_dir + "ar.exe"},
      {"ar without ar.exe", {tool_dir + "ar", plugin_dir + "ar.exe"}, {}, tool_dir + "ar"},
      {"the tool directory before PATH",
       {tool_dir + "ar.exe", "p1\\" + on_path + ".exe"},
       {"p1"},
       tool_dir + "ar.exe"},
      {"along PATH, past a missing directory and a plain ar.exe",
       {"p1\\ar.exe", "p2\\" + on_path + ".exe"},
       {"C:\\no such directory", "p1", "p2"},
       "p2\\" + on_path + ".exe"},
      {"along PATH, the bare name before the next directory",
       {"p1\\" + on_path, "p2\\" + on_path + ".exe"},
       {"p1", "p2"},
       "p1\\" + on_path},
      {"along PATH, a directory named beyond ASCII",
       {"\xc3\xbc \xe2\x82\xac \xe6\x97\xa5\\" + on_path + ".exe"},
       {"p1", "\xc3\xbc \xe2\x82\xac \xe6\x97\xa5"},
       "\xc3\xbc \xe2\x82\xac \xe6\x97\xa5\\" + on_path + ".exe"},
      {"along PATH, a quoted directory with a ';' in its name",
       {"p;1\\" + on_path + ".exe"},
       {"\"p;1"},
       "p;1\\" + on_path + ".exe"},
  };
  for (const placement& row : placements) {
    SCOPED_TRACE(row.name);
    for (const std::string& file : row.files) place_tool(scratch.path(file));
    std::string path;
    for (const std::string& dir : row.path) {
      const std::string entry = dir[0] == '"'   ? '"' + scratch.path(dir.substr(1)) + '"'
                                : dir[1] == ':' ? dir
                                                : scratch.path(dir);
      path += (path.empty() ? "" : ";") + entry;
    }
    wrapper_outcome outcome = run_ar({"-t"}, {"PATH=" + path});
    EXPECT_EQ(describe_exit(outcome.run.exit_code), "exit 0") << outcome.run.err;
    if (outcome.tool_ran) {
      // The name too: the files placed are copies of one program.
      EXPECT_TRUE(same_file(outcome.tool_args[0], scratch.path(row.expected)))
          << outcome.tool_args[0];
      EXPECT_EQ(last_name(outcome.tool_args[0]), last_name(row.expected));
    } else {
      ADD_FAILURE() << "no tool ran: " << outcome.run.err;
    }
    for (const std::string& file : row.files) remove_tree(scratch.path(file));
  }
}

// KREL_EXEC_PREFIX followed by the program's name stands for the program's
// path: the built program runs the tool of a tree (named beyond ASCII) as if
// it lay in that tree's bin directory, with either separator at the end.
TEST_F(WindowsLookup, ExecPrefixStandsForTheProgramsDirectory) {
  windows_install other =
      make_windows_install(scratch.path("tc \xc3\xbc \xe2\x82\xac \xe6\x97\xa5"));
  place_tool(other.tool_dir() + "ar.exe");
  const std::string plugin = place_plugin(other.plugin_dir());
  const std::string bin = other.bin_dir();
  for (const std::string& exec_prefix : {bin, with_slashes(bin)}) {
    SCOPED_TRACE(exec_prefix);
    wrapper_outcome outcome = run_wrapper({.program = built_wrapper("ar"),
                                           .name = "krel-ar",
                                           .args = {"-t"},
                                           .env = {"KREL_EXEC_PREFIX=" + exec_prefix},
                                           .log = log});
    EXPECT_EQ(describe_exit(outcome.run.exit_code), "exit 0") << outcome.run.err;
    ASSERT_TRUE(outcome.tool_ran) << outcome.run.err;
    ASSERT_EQ(outcome.tool_args.size(), 4u);
    EXPECT_TRUE(same_file(outcome.tool_args[0], other.tool_dir() + "ar.exe"))
        << outcome.tool_args[0];
    EXPECT_TRUE(same_file(outcome.tool_args[2], plugin)) << outcome.tool_args[2];
  }
}

// KREL_TRACE=1 names the installation's directories as searched, PATH's
// directories split at ';' (a drive's ':' stays in its directory), each
// candidate passed over with the reason, and what was chosen from where.
TEST_F(WindowsLookup, TraceShowsTheDirectoriesSearched) {
  place_plugin(tree.plugin_dir());
  const std::string p1 = scratch.dir("p1"), p2 = scratch.dir("p2");
  const std::string tool = place_tool(p2 + "\\" + target_prefixed("ar") + ".exe");
  wrapper_outcome outcome = run_ar({"-t"}, {"PATH=" + p1 + ";" + p2 + "\\", "KREL_TRACE=1"});
  EXPECT_EQ(describe_exit(outcome.run.exit_code), "exit 0") << outcome.run.err;
  const std::string& trace = outcome.run.err;
  const std::string tool_dir_entry =
      tree.bin_dir() + krel_libdir_from_bindir + krel_tool_dir_from_libdir;
  const std::string plugin_dir_entry =
      tree.bin_dir() + krel_libexecdir_from_bindir + krel_plugin_dir_from_libexecdir;
  const std::vector<std::string> lines = {
      "Program path: " + tree.program("ar") + "\n",
      "Add target directory: " + tool_dir_entry + "\n",
      "Add target directory: " + plugin_dir_entry + "\n",
      "Convert string '" + p1 + ";" + p2 + "\\' into prefixes, separator = ';'\n",
      "  - add prefix: " + p1 + "/\n",
      "  - add prefix: " + p2 + "\\\n",
      "Looking for 'ar'\n",
      "  - passed over " + tool_dir_entry + "ar.exe: No such file or directory\n",
      "  - passed over " + plugin_dir_entry + "ar: No such file or directory\n",
      "Looking for '" + target_prefixed("ar") + "'\n",
      "  - passed over " + p1 + "/" + target_prefixed("ar") + ": No such file or directory\n",
      "Tool: " + p2 + "\\" + target_prefixed("ar") + ".exe (from PATH)\n",
  };
  for (const std::string& line : lines) {
    EXPECT_NE(trace.find(as_text(line)), std::string::npos) << "missing: " << line << "in:\n"
                                                            << trace;
  }
  EXPECT_TRUE(same_file(outcome.tool_args.empty() ? "" : outcome.tool_args[0], tool));
}

struct missing_case {
  const char* name;
  bool plugin;
  std::string message;
};

// Nothing is run, and the message names the program by the first word of
// its command line (here its path).
TEST_F(WindowsLookup, MissingPluginOrToolIsReported) {
  // A plain ar.exe along PATH is no tool of the tool chain's.
  place_tool(scratch.path("p1\\ar.exe"));
  const missing_case cases[] = {
      {"no plugin", false, tree.program("ar") + ": Cannot find plugin 'libvrell_plugin.so'\n"},
      {"no tool", true,
       tree.program("ar") + ": Cannot find binary '" + target_prefixed("ar") + "'\n"},
  };
  for (const missing_case& row : cases) {
    SCOPED_TRACE(row.name);
    if (row.plugin) place_plugin(tree.plugin_dir());
    wrapper_outcome outcome = run_ar({"-t"}, {"PATH=" + scratch.path("p1")});
    EXPECT_EQ(describe_exit(outcome.run.exit_code), "exit 1");
    EXPECT_EQ(outcome.run.err, as_text(row.message));
    EXPECT_FALSE(outcome.tool_ran);
  }
}

}  // namespace
