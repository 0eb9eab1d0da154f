// The built wrapper programs, run in scratch installation trees with a fake
// tool that records its argument vector and standard input.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <endian.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "emulation.h"
#include "harness.h"
#include "krel_config.h"
#include "real_install.h"
#include "wrapper_fixture.h"

namespace {

// Follows one run through all its channels: arguments, standard input, both outputs and the exit
// status.
TEST_F(Wrapper, RunsTheToolWithThePluginInFront) {
  place_all();
  child_outcome r = run("ar", {"rcs", "libx.a", "a.o"},
                        env({"FAKE_TOOL_STDOUT=out\n", "FAKE_TOOL_STDERR=err\n"}), "input bytes\n");
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_EQ(r.out, "out\n") << "the tool's standard output is the wrapper's";
  EXPECT_EQ(r.err, "err\n") << "the wrapper adds nothing to the tool's standard error";
  fake_tool_log got = read_fake_tool_log(log);
  // Stops here if the tool left no record, as the vector and the input would then say nothing.
  ASSERT_TRUE(got.ran);
  EXPECT_EQ(got.argv, expected_argv("ar", {"-rcs", "libx.a", "a.o"}));
  EXPECT_EQ(got.input, "input bytes\n");
}

// A command line for one personality: args is what the user types after the program name,
// tool_tail what the tool must get after the plugin's path.
struct argv_case {
  const char* name;
  const char* personality;
  std::vector<std::string> args;
  std::vector<std::string> tool_tail;
};

class WrapperArgv : public Wrapper, public ::testing::WithParamInterface<argv_case> {};

// The whole vector is compared, so a lost, added or reordered argument fails the row. The empty
// standard error shows that reading the options gives no warning.
TEST_P(WrapperArgv, ToolReceivesTheseArguments) {
  const argv_case& c = GetParam();
  place_all();
  child_outcome r = run(c.personality, c.args);
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_fake_tool_log(log).argv, expected_argv(c.personality, c.tool_tail));
}

// The -B directories under /nonexistent hold nothing, so the search moves on to the installation
// and expected_argv still applies. The nm rows turn on what follows a separate -B: before "/" the
// wrapper takes both elements, before "x.o" it passes both on. Of two joined options just the
// first is taken, and "-Btwo" reaches the tool.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrapperArgv,
    ::testing::Values(
        argv_case{"ar_keys", "ar", {"rcs", "libx.a", "a.o"}, {"-rcs", "libx.a", "a.o"}},
        argv_case{"ar_version", "ar", {"--version"}, {"--version"}},
        argv_case{"ar_dash_t", "ar", {"-t", "libx.a"}, {"-t", "libx.a"}},
        argv_case{"ar_response_file", "ar", {"@args"}, {"@args"}},
        argv_case{"ar_empty_first", "ar", {""}, {"-"}},
        argv_case{
            "ar_rewrite_after_B", "ar", {"-B", "/nonexistent/p", "t", "libx.a"}, {"-t", "libx.a"}},
        argv_case{"ranlib_no_arguments", "ranlib", {}, {}},
        argv_case{"nm_never_rewrites", "nm", {"rcs"}, {"rcs"}},
        argv_case{"nm_B_joined", "nm", {"-B/nonexistent/p", "x.o"}, {"x.o"}},
        argv_case{"ranlib_B_separate", "ranlib", {"-B", "/nonexistent/p", "x.a"}, {"x.a"}},
        argv_case{"ranlib_B_last", "ranlib", {"x.a", "-B", "/nonexistent/p"}, {"x.a"}},
        argv_case{"nm_B_separate_before_a_directory", "nm", {"-B", "/", "x.o"}, {"x.o"}},
        // nm's own -B (BSD output) when no directory follows: in its place.
        argv_case{"nm_own_B_before_a_file", "nm", {"-B", "x.o"}, {"-B", "x.o"}},
        argv_case{"nm_own_B_before_a_missing_directory",
                  "nm",
                  {"-B", "/nonexistent/p", "x.o"},
                  {"-B", "/nonexistent/p", "x.o"}},
        argv_case{"nm_own_B_last", "nm", {"x.o", "-B"}, {"x.o", "-B"}},
        argv_case{"nm_libtool_probe", "nm", {"-B", "/dev/null"}, {"-B", "/dev/null"}},
        argv_case{"nm_own_B_then_the_prefix_option",
                  "nm",
                  {"-B", "x.o", "-B/nonexistent/p"},
                  {"-B", "x.o"}},
        argv_case{"nm_B_second_kept", "nm", {"-Bone", "-Btwo", "x.o"}, {"-Btwo", "x.o"}},
        argv_case{"nm_B_meant_for_tool", "nm", {"-Bfoo.o"}, {}},
        argv_case{"odd_bytes",
                  "nm",
                  {"", "a\nb", "\xff\xfe\x80", " "},
                  {"", "a\nb", "\xff\xfe\x80", " "}}),
    [](const auto& info) { return std::string(info.param.name); });

// The directory is given joined, separate with a final slash, and after the operand. All three
// must lead to the same names, so a slash is added only where it is missing.
TEST_F(Wrapper, PrefixDirectoryIsSearchedFirst) {
  place_all();
  std::string own = scratch.path() + "/own";
  make_dirs(own);
  place_tool("nm", own + "/");
  place_plugin(own + "/");
  for (std::vector<std::string> args : {std::vector<std::string>{"-B" + own, "x.o"},
                                        {"-B", own + "/", "x.o"},
                                        {"x.o", "-B", own}}) {
    // Without this, a run that never reached the tool would be judged by the record of the round
    // before.
    remove_tree(log);
    child_outcome r = run("nm", args);
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    std::vector<std::string> want = {own + "/nm", "--plugin", own + "/" + plugin_name, "x.o"};
    EXPECT_EQ(read_fake_tool_log(log).argv, want);
  }
}

// KREL_TRACE says how a separate -B was read where the tool has one of its
// own; elsewhere there is only one reading and nothing to say.
TEST_F(Wrapper, TraceSaysHowASeparateBWasRead) {
  place_all();
  const struct {
    const char* personality;
    std::vector<std::string> args;
    std::string line;  // empty: no line about -B's reading at all
  } rows[] = {
      {"nm", {"-B", "x.o"}, "-B before 'x.o', no directory: nm's own option, passed to it\n"},
      {"nm", {"x.o", "-B"}, "-B as the last argument: nm's own option, passed to it\n"},
      {"nm", {"-B", "/", "x.o"}, "-B before the directory '/': the prefix option\n"},
      {"ar", {"-B", "/nonexistent/p", "t"}, ""},
  };
  for (const auto& row : rows) {
    child_outcome r = run(row.personality, row.args, env({"KREL_TRACE=1"}));
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    // Looks for the beginnings of both kinds of line, so the ar row fails whichever of them turns
    // up.
    const bool any = r.err.find("-B before") != std::string::npos ||
                     r.err.find("-B as the last") != std::string::npos;
    if (row.line.empty()) {
      EXPECT_FALSE(any) << r.err;
    } else {
      EXPECT_NE(r.err.find(row.line), std::string::npos) << r.err;
    }
  }
}

TEST_F(Wrapper, RelativePrefixDirectoryGetsItsSlash) {
  place_all();
  std::string own = scratch.path() + "/own";
  make_dirs(own);
  place_tool("nm", own + "/");
  place_plugin(own + "/");
  // The last argument makes own the working directory, which "." then names. It is stored as "./",
  // so both files are found under relative names.
  child_outcome r = run("nm", {"-B", ".", "x.o"}, {}, "", own);
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  std::vector<std::string> want = {"./nm", "--plugin", "./" + plugin_name, "x.o"};
  EXPECT_EQ(read_fake_tool_log(log).argv, want);
}

// Two tools could serve here: "nm" in the installation and the target-prefixed name along PATH.
// The expected vector names the first.
TEST_F(Wrapper, PlainNameInTargetDirsComesBeforePath) {
  place_all();
  std::string path_dir = scratch.path() + "/pathbin/";
  make_dirs(path_dir);
  place_tool(prefixed("nm"), path_dir);
  child_outcome r = run("nm", {"x.o"}, env({"PATH=" + path_dir}, false));
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(read_fake_tool_log(log).argv, expected_argv("nm", {"x.o"}));
}

// The installation gets a plugin but no tool, which leaves PATH as the only source. Its first
// element does not exist and must not end the search.
TEST_F(Wrapper, TargetPrefixedToolFoundAlongPath) {
  place_plugin();
  std::string path_dir = scratch.path() + "/pathbin/";
  make_dirs(path_dir);
  place_tool(prefixed("nm"), path_dir);
  child_outcome r = run("nm", {"x.o"}, env({"PATH=/nonexistent:" + path_dir}, false));
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  std::vector<std::string> want = {path_dir + prefixed("nm"), "--plugin",
                                   tree.plugin_dir_as_searched() + plugin_name, "x.o"};
  EXPECT_EQ(read_fake_tool_log(log).argv, want);
}

// An empty PATH counts as one empty element, which stands for the working directory and shows as
// "./" in the name found.
TEST_F(Wrapper, EmptyPathSearchesTheCurrentDirectory) {
  place_plugin();
  std::string cwd = scratch.path() + "/cwd/";
  make_dirs(cwd);
  place_tool(prefixed("nm"), cwd);
  child_outcome r = run("nm", {"x.o"}, env({"PATH="}, false), "", cwd);
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  // Reading element 0 of an empty vector would be undefined, so a missing record ends the test
  // here.
  ASSERT_FALSE(read_fake_tool_log(log).argv.empty());
  EXPECT_EQ(read_fake_tool_log(log).argv[0], "./" + prefixed("nm"));
}

// The same layout as with the empty PATH, but the variable is absent: the tool in the working
// directory must now stay unfound. The two cases must not be merged in the wrapper.
TEST_F(Wrapper, UnsetPathLeavesOnlyTheInstallation) {
  place_plugin();
  std::string cwd = scratch.path() + "/cwd/";
  make_dirs(cwd);
  place_tool(prefixed("nm"), cwd);
  std::string program = tree.bin_dir() + "krel-nm";
  child_outcome r = run("nm", {"x.o"}, env({}, false), "", cwd);
  EXPECT_EQ(r.exit_code(), 1);
  EXPECT_EQ(r.err, program + ": Cannot find binary '" + prefixed("nm") + "'\n");
  EXPECT_FALSE(read_fake_tool_log(log).ran);
}

// The failures of the command line and the lookups: one line, status 1, no run.
struct failure_case {
  const char* name;
  const char* personality;
  std::vector<std::string> args;
  // Which of the two files the test puts into the installation before the run; the error has to
  // fit what is left out.
  bool tool, plugin;
  const char* message;  // %P = program path, %T = target-prefixed tool name
};

class WrapperFailure : public Wrapper, public ::testing::WithParamInterface<failure_case> {};

TEST_P(WrapperFailure, OneLineAndStatusOne) {
  const failure_case& c = GetParam();
  if (c.tool) place_tool(c.personality);
  if (c.plugin) place_plugin();
  child_outcome r = run(c.personality, c.args);
  std::string want = c.message;
  // Replaces the first occurrence of each key, so a message can use a key once. In "no_tool", %P
  // becomes the full path of krel-ar and %T the target-prefixed "ar".
  for (auto [key, value] :
       {std::pair<std::string, std::string>{"%P", tree.bin_dir() + "krel-" + c.personality},
        {"%T", prefixed(c.personality)}}) {
    size_t at = want.find(key);
    if (at != std::string::npos) want.replace(at, 2, value);
  }
  EXPECT_EQ(r.exit_code(), 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, want);
  EXPECT_FALSE(read_fake_tool_log(log).ran);
}

// In "usage" the tool and the plugin are both in place, so the command line alone causes the
// error. In "nothing" both are absent and the plugin is named, which fixes the order of the
// lookups: plugin first, then tool. The usage text speaks of krel-ar for ranlib too.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrapperFailure,
    ::testing::Values(
        failure_case{"usage",
                     "ar",
                     {"t", "x.a", "-B"},
                     true,
                     true,
                     "Usage: krel-ar [-B prefix] ar arguments ...\n"},
        failure_case{"usage_same_text_ranlib",
                     "ranlib",
                     {"-B"},
                     false,
                     false,
                     "Usage: krel-ar [-B prefix] ar arguments ...\n"},
        failure_case{"no_plugin",
                     "nm",
                     {"x.o"},
                     true,
                     false,
                     "%P: Cannot find plugin 'libvrell_plugin.so'\n"},
        failure_case{"no_tool", "ar", {"t", "x.a"}, false, true, "%P: Cannot find binary '%T'\n"},
        failure_case{"nothing",
                     "ranlib",
                     {},
                     false,
                     false,
                     "%P: Cannot find plugin 'libvrell_plugin.so'\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The file is started by its full path but gets the bare "krel-nm" as element 0, and the message
// must use the latter. KREL_EXEC_PREFIX leads to the installation, since a bare name has no
// directory in it.
TEST_F(Wrapper, MessagesUseTheNameTheProgramWasStartedBy) {
  place_tool("nm");
  child_outcome r = run_program(tree.bin_dir() + "krel-nm", {"krel-nm", "x.o"},
                                env({"KREL_EXEC_PREFIX=" + tree.bin_dir()}));
  EXPECT_EQ(r.exit_code(), 1);
  EXPECT_EQ(r.err, "krel-nm: Cannot find plugin 'libvrell_plugin.so'\n");
}

// Both names exist in the tool directory, one as a directory and one with mode 0644, so a lookup
// that asked merely for existence would accept them and fail later with another message.
TEST_F(Wrapper, ToolThatIsADirectoryOrNotExecutableIsPassedOver) {
  place_plugin();
  make_dirs(tree.tool_dir() + "ar");
  copy_file(fake_tool_path(), tree.tool_dir() + "nm", 0644);
  for (const char* p : {"ar", "nm"}) {
    child_outcome r = run(p, {"x"});
    EXPECT_EQ(r.exit_code(), 1) << p;
    EXPECT_EQ(r.err, tree.bin_dir() + "krel-" + p + ": Cannot find binary '" + prefixed(p) + "'\n");
  }
}

// Along PATH the same holds: such a <target>-<tool> in an early directory is
// passed over for an executable one in a later directory.
TEST_F(Wrapper, ToolAlongPathThatIsADirectoryOrNotExecutableIsPassedOver) {
  place_plugin();
  const std::string first = scratch.dir("path1") + "/", later = scratch.dir("path2") + "/";
  place_tool(prefixed("nm"), later);
  const struct {
    const char* what;
    void (*make)(const std::string& path);
  } rows[] = {
      {"not executable", [](const std::string& path) { copy_file(fake_tool_path(), path, 0644); }},
      {"a directory", [](const std::string& path) { make_dirs(path); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    remove_tree(first + prefixed("nm"));
    unlink(log.c_str());
    row.make(first + prefixed("nm"));
    child_outcome r = run("nm", {"x.o"}, env({"PATH=" + first + ":" + later}, false));
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_fake_tool_log(log).argv,
              (std::vector<std::string>{later + prefixed("nm"), "--plugin",
                                        tree.plugin_dir_as_searched() + plugin_name, "x.o"}));
  }
}

// The environment that tells the fake tool how to end, and the code the wrapper must pass on.
struct exit_case {
  const char* name;
  std::vector<std::string> tool_env;
  int exit_code;
};

class WrapperExit : public Wrapper, public ::testing::WithParamInterface<exit_case> {};

TEST_P(WrapperExit, ExitsWithTheToolsCode) {
  place_all();
  child_outcome r = run("nm", {"x.o"}, env(GetParam().tool_env));
  EXPECT_EQ(r.exit_code(), GetParam().exit_code);
  EXPECT_EQ(r.err, "") << "a tool's own failure gets no message from the wrapper";
}

// The rows include 0 and 255, the two ends of what an exit status can hold.
INSTANTIATE_TEST_SUITE_P(Cases, WrapperExit,
                         ::testing::Values(exit_case{"zero", {"FAKE_TOOL_EXIT=0"}, 0},
                                           exit_case{"one", {"FAKE_TOOL_EXIT=1"}, 1},
                                           exit_case{"two", {"FAKE_TOOL_EXIT=2"}, 2},
                                           exit_case{"max", {"FAKE_TOOL_EXIT=255"}, 255}),
                         [](const auto& info) { return std::string(info.param.name); });

// A death by signal becomes status 1, not the 128 + 9 = 137 that a shell reports, so the signal
// number is found in the message alone.
TEST_F(Wrapper, ToolKilledBySignal) {
  place_all();
  child_outcome r = run("nm", {"x.o"}, env({"FAKE_TOOL_SIGNAL=9"}));
  EXPECT_EQ(r.exit_code(), 1);
  EXPECT_EQ(r.err,
            tree.tool_dir_as_searched() + "nm terminated with signal 9 [" + strsignal(9) + "]\n");
}

TEST_F(Wrapper, ToolDyingWithCoreSaysSo) {
  place_all();
  // Whether a core is written depends on the machine: ask the fake tool itself.
  std::vector<std::string> tool_env = env({"FAKE_TOOL_SIGNAL=11", "FAKE_TOOL_CORE=1"});
  child_outcome direct = run_program(fake_tool_path(), {"nm"}, tool_env, "", scratch.path());
  // WCOREDUMP has a meaning only for a status that WIFSIGNALED accepts.
  ASSERT_TRUE(WIFSIGNALED(direct.wait_status));
  std::string suffix = WCOREDUMP(direct.wait_status) ? ", core dumped" : "";
  // Uses the environment and working directory of the direct run, because both can decide whether
  // a core is written.
  child_outcome r = run("nm", {"x.o"}, tool_env, "", scratch.path());
  EXPECT_EQ(r.exit_code(), 1);
  EXPECT_EQ(r.err, tree.tool_dir_as_searched() + "nm terminated with signal 11 [" + strsignal(11) +
                       "]" + suffix + "\n");
}

// A tool file that is found but cannot be started: the message names the
// failed call and the system's reason.
struct unstartable_case {
  const char* name;
  // Makes the tool file `path` from the fake tool at `fake`.
  void (*make)(const std::string& path, const std::string& fake);
  const char* message;  // %T = the tool's path as found, %E = strerror(error), %P, %N as above
  // Fills %E; it is 0 in the row whose message has no %E.
  int error;
  // What of this cannot hold under emulation (one of the emulated:: texts).
  const char* not_under_emulation = nullptr;
};

class WrapperUnstartableTool : public Wrapper,
                               public ::testing::WithParamInterface<unstartable_case> {};

TEST_P(WrapperUnstartableTool, SaysWhyWithStatusOne) {
  const unstartable_case& c = GetParam();
  // Leaves before anything is placed or started, with the row's text as the reason.
  if (c.not_under_emulation != nullptr) SKIP_UNDER_EMULATION(c.not_under_emulation);
  place_plugin();
  // The file is written through tool_dir(), while the message must spell its path as the wrapper
  // searches it: the same directory under two names.
  c.make(tree.tool_dir() + "nm", fake_tool_path());
  child_outcome r = run("nm", {"x.o"});
  std::string want = c.message;
  for (auto [key, value] :
       {std::pair<std::string, std::string>{"%T", tree.tool_dir_as_searched() + "nm"},
        {"%E", std::strerror(c.error)},
        {"%P", program("nm")},
        {"%N", prefixed("nm")}}) {
    size_t at = want.find(key);
    if (at != std::string::npos) want.replace(at, 2, value);
  }
  // A tool that could not be started gives 1, not the 126 or 127 of a shell.
  EXPECT_EQ(r.exit_code(), 1);
  EXPECT_EQ(r.err, want);
  EXPECT_FALSE(read_fake_tool_log(log).ran);
}

// The rows with mode 0755 get past the lookup and fail at the start of the tool. ENOEXEC has to be
// reported as it is: execvp in common C libraries hands such a file to the shell, which would run
// the empty one as an empty script and return 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrapperUnstartableTool,
    ::testing::Values(unstartable_case{"empty_file",
                                       [](const std::string& path, const std::string&) {
                                         write_file(path, "", 0755);
                                       },
                                       "Error running %T: execvp: %E\n", ENOEXEC},
                      // The ELF header and the start of the program headers, no more.
                      unstartable_case{"truncated_program",
                                       [](const std::string& path, const std::string& fake) {
                                         write_file(path, read_file(fake).substr(0, 128), 0755);
                                       },
                                       "Error running %T: execvp: %E\n", ENOEXEC,
                                       emulated::started_by_its_header},
                      unstartable_case{"script_with_missing_interpreter",
                                       [](const std::string& path, const std::string&) {
                                         // The script itself exists, so this ENOENT is about the
                                         // interpreter on its first line.
                                         write_file(path, "#!/nonexistent/interpreter\n", 0755);
                                       },
                                       "Error running %T: execvp: %E\n", ENOENT},
                      unstartable_case{"script_whose_interpreter_may_not_be_run",
                                       [](const std::string& path, const std::string&) {
                                         // The interpreter exists but has no execute permission,
                                         // which gives EACCES where a missing one gives ENOENT.
                                         write_file(path + ".interpreter", "not a program\n", 0644);
                                         write_file(path, "#!" + path + ".interpreter\n", 0755);
                                       },
                                       "Error running %T: execvp: %E\n", EACCES},
                      // The lookup asks for execute permission: such a file is passed over,
                      // so nothing is started and the lookup's message says what was missed.
                      unstartable_case{"tool_without_execute_permission",
                                       [](const std::string& path, const std::string& fake) {
                                         copy_file(fake, path, 0644);
                                       },
                                       "%P: Cannot find binary '%N'\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A tool the system refuses to start with EPERM: one whose file capabilities,
// effective at once, the process may no longer be granted, its bounding set
// having dropped them (as a hardened service manager starts its children).
// The message gives the system's text for that number as for any other.
TEST_F(Wrapper, ToolRefusedWithEpermSaysWhy) {
#if !defined(__linux__)
  GTEST_SKIP() << "file capabilities and the bounding set are Linux's";
#else
  SKIP_UNDER_EMULATION(
      "binfmt_misc starts the emulator in the tool's place: the kernel weighs the emulator's file "
      "capabilities, not the tool's");
  place_plugin();
  place_tool("nm");
  vfs_cap_data caps{};
  caps.magic_etc = htole32(VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE);
  caps.data[0].permitted = htole32(1u << CAP_NET_RAW);
  const std::string tool = tree.tool_dir() + "nm";
  if (setxattr(tool.c_str(), "security.capability", &caps, XATTR_CAPS_SZ_2, 0) != 0)
    GTEST_SKIP() << "file capabilities cannot be given here (" << std::strerror(errno)
                 << "): run the tests as root, on a file system that keeps them";
  child_run options;
  options.before_exec = [] {
    if (prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) == 0) return std::string();
    return std::string("the bounding set cannot be changed: ") + std::strerror(errno);
  };
  child_outcome r = run("nm", {"x.o"}, env(), options);
  if (skipped(r)) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.exit_code(), 1);
  EXPECT_EQ(r.err, "Error running " + tree.tool_dir_as_searched() +
                       "nm: execvp: " + std::strerror(EPERM) + "\n");
  EXPECT_FALSE(read_fake_tool_log(log).ran);
#endif
}

// The link lies in a directory with no installation around it. The wrapper has to resolve it
// before it derives the library directories, or it would search next to the link.
TEST_F(Wrapper, StartedThroughASymbolicLink) {
  place_all();
  std::string link = scratch.path() + "/elsewhere/krel-nm";
  make_dirs(scratch.path() + "/elsewhere");
  ASSERT_EQ(symlink((tree.bin_dir() + "krel-nm").c_str(), link.c_str()), 0);
  child_outcome r = run_program(link, {link, "x.o"}, env());
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(read_fake_tool_log(log).argv, expected_argv("nm", {"x.o"}));
}

// A tool whose size or time needs more than 32 bits is found and run like any
// other: a file of 3 GiB (the fake tool extended by a hole) and one dated
// after January 2038.
TEST_F(Wrapper, ToolBeyond32BitFileFieldsIsFoundAndRun) {
  const struct {
    const char* what;
    // Changes the placed tool and returns an empty string, or the reason why the file system
    // cannot hold such a file.
    std::string (*make)(const std::string& path);
  } cases[] = {
      {"a tool of 3 GiB",
       [](const std::string& path) { return extend_sparse(path, std::uint64_t{3} << 30); }},
      {"a tool dated after January 2038",
       [](const std::string& path) { return set_file_time(path, after_2038); }},
  };
  place_plugin();
  std::string not_held;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Placed anew in each round, because make changes the file itself and the second case is about
    // the date alone.
    place_tool("nm");
    const std::string why = c.make(tree.tool_dir() + "nm");
    if (!why.empty()) {
      // The reason is collected instead of skipping at once, so that the other case still runs;
      // the skip at the end names what was left out.
      not_held += std::string(not_held.empty() ? "" : "; ") + c.what + ": " + why;
      continue;
    }
    child_outcome r = run("nm", {"x.o"});
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_fake_tool_log(log).argv, expected_argv("nm", {"x.o"}));
    // The next round must not find this round's record.
    unlink(log.c_str());
  }
  if (!not_held.empty()) GTEST_SKIP() << "the scratch file system cannot hold " << not_held;
}

// As many links as the system follows when it starts the program: the program
// resolves its own path through all of them.
TEST_F(Wrapper, StartedThroughAChainOf40Links) {
  place_all();
  // The first link serves both as the file to start and as element 0, so the system and the
  // wrapper each walk the whole chain.
  const std::string first = scratch.link_chain("chain", "l", 40, tree.bin_dir() + "krel-nm");
  child_outcome r = run_program(first, {first, "x.o"}, env());
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(read_fake_tool_log(log).argv, expected_argv("nm", {"x.o"}));
}

// KREL_EXEC_PREFIX stands for the program's directory wherever the program lies.
TEST_F(Wrapper, ExecPrefixWithFinalSlash) {
  place_all();
  // The program started is wrapper_path("nm"), not the one in the tree, so the variable alone
  // leads to the tree. The wrapper appends its name to the value directly, which is why the final
  // slash matters.
  child_outcome r = run_program(wrapper_path("nm"), {"krel-nm", "x.o"},
                                env({"KREL_EXEC_PREFIX=" + tree.bin_dir()}));
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(read_fake_tool_log(log).argv, expected_argv("nm", {"x.o"}));
}

TEST_F(Wrapper, ExecPrefixWithoutFinalSlashRunsIntoTheName) {
  place_all();
  // <prefix>/x/bin + krel-nm is <prefix>/x/binkrel-nm, whose directory is <prefix>/x/,
  // a sibling of the bin directory (for the bin directory <prefix>/bin/).
  const std::string bin = tree.bin_dir();
  // Searching from size - 2 skips the final slash. With bin "/i/bin/" of 7 characters, the search
  // from index 5 finds the slash at 2, the part kept is "/i/" and sibling becomes "/i/x/".
  const std::string sibling = bin.substr(0, bin.find_last_of('/', bin.size() - 2) + 1) + "x/";
  // The directory has to exist: the searched path runs through it before its ".." steps lead back
  // into the installation, and the system does not pass through a missing directory.
  make_dirs(sibling);
  child_outcome r = run_program(wrapper_path("nm"), {"krel-nm", "x.o"},
                                env({"KREL_EXEC_PREFIX=" + sibling + "bin"}));
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  // The expected name is spelled from sibling, which shows that the wrapper took "binkrel-nm" for
  // its own file name.
  const std::string tool_dir = sibling + krel_libdir_from_bindir + krel_tool_dir_from_libdir;
  ASSERT_FALSE(read_fake_tool_log(log).argv.empty());
  EXPECT_EQ(read_fake_tool_log(log).argv[0], tool_dir + "nm");
}

// A program path longer than PATH_MAX that resolves to the installation: the
// resolution takes any length, and only what it gives is handed to the system.
TEST_F(Wrapper, ExecPrefixLongerThanPathMax) {
  place_all();
  // The parent of the root is the root, so any number of "/.." in front of an absolute path names
  // the same place. With a PATH_MAX of 4096 the loop stops after 1366 rounds at 4098 characters.
  std::string prefix;
  while (prefix.size() <= PATH_MAX) prefix += "/..";
  prefix += tree.bin_dir();
  child_outcome r =
      run_program(wrapper_path("nm"), {"krel-nm", "x.o"}, env({"KREL_EXEC_PREFIX=" + prefix}));
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(read_fake_tool_log(log).argv, expected_argv("nm", {"x.o"}));
}

// A prefix so near PATH_MAX that the tool directory's way through the version
// directory is longer than the system takes a path, while the tool itself
// lies at a legal path: the way is read as it reads, '..' taken back on the
// text, and the installation's own tool runs, not a stranger's along PATH.
TEST_F(Wrapper, PrefixNearPathMaxReadsTheToolDirectoryWayAsItReads) {
  // The way puts the target's name twice and the version on the prefix; the
  // program's, the plugin's and the tool's own paths put less.
  const install_tree probe{"/p"};
  const std::size_t way_extra = probe.tool_dir_as_searched().size() - probe.prefix.size();
  const std::size_t want = PATH_MAX - way_extra + 8;
  std::string prefix = scratch.path() + "/deep";
  while (prefix.size() < want) {
    const std::size_t name_length = std::clamp<std::size_t>(want - prefix.size(), 1, 100);
    prefix.append("/").append(name_length, 'p');
  }
  const install_tree deep = make_install_tree(prefix);
  ASSERT_GE(deep.tool_dir_as_searched().size(), static_cast<std::size_t>(PATH_MAX));
  ASSERT_LT((deep.plugin_dir_as_searched() + plugin_name).size(),
            static_cast<std::size_t>(PATH_MAX));
  copy_file(fake_tool_path(), deep.tool_dir() + "nm");
  write_file(deep.plugin_dir() + plugin_name, "plugin\n");
  const std::string strangers = scratch.path() + "/strangers/";
  make_dirs(strangers);
  write_file(strangers + prefixed("nm"), "#!/bin/sh\necho \"a stranger's nm ran\" >&2\nexit 97\n",
             0755);

  const std::string program = deep.bin_dir() + "krel-nm";
  const std::vector<std::string> environment = env({"PATH=" + strangers + ":/usr/bin:/bin"}, false);
  child_outcome r = run_program(program, {program, "x.o"}, environment);
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  const std::vector<std::string> want_argv = {deep.tool_dir() + "nm", "--plugin",
                                              deep.plugin_dir_as_searched() + plugin_name, "x.o"};
  EXPECT_EQ(read_fake_tool_log(log).argv, want_argv);

  std::vector<std::string> traced_environment = environment;
  traced_environment.push_back("KREL_TRACE=1");
  child_outcome traced = run_program(program, {program, "x.o"}, traced_environment);
  // Each build of the programs words the error as its C library does.
  const std::string entry = deep.tool_dir_as_searched();
  const std::size_t failed = traced.err.find("Tool directory " + entry + ": ");
  EXPECT_NE(failed, std::string::npos) << traced.err;
  EXPECT_NE(traced.err.find("\n  - searched as it reads instead, '..' taken back on the text: " +
                                deep.tool_dir() + "\n",
                            failed),
            std::string::npos)
      << traced.err;
}

// An empty value does not count as a directory, and "whatever" is not the name of any program
// here, so the wrapper must look for its own name along PATH. The empty middle element stands for
// the working directory, which holds no krel-nm and is passed over.
TEST_F(Wrapper, EmptyExecPrefixFindsTheProgramAlongPath) {
  place_all();
  child_outcome r =
      run_program(wrapper_path("nm"), {"whatever", "x.o"},
                  env({"KREL_EXEC_PREFIX=", "PATH=/nonexistent::" + tree.bin_dir()}, false), "",
                  scratch.path());
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(read_fake_tool_log(log).argv, expected_argv("nm", {"x.o"}));
}

// When the program seems to lie in the configured bin directory, the directories are the
// configured ones instead of being derived from the program's place, and the trace marks them
// "(configured)".
TEST_F(Wrapper, ExecPrefixAtTheConfiguredBinDirectoryUsesTheConfiguredDirectories) {
  place_all();
  child_outcome r =
      run_program(tree.bin_dir() + "krel-nm", {"krel-nm", "x.o"},
                  env({"KREL_EXEC_PREFIX=" + std::string(krel_configured_bindir), "KREL_TRACE=1"}));
  const std::string libdir = krel_configured_libdir, libexecdir = krel_configured_libexecdir;
  const std::string head =
      "Program path from KREL_EXEC_PREFIX: " + std::string(krel_configured_bindir) +
      "krel-nm\n"
      "Library directory: " +
      libdir +
      " (configured)\n"
      "Libexec directory: " +
      libexecdir + " (configured)\n";
  // Just the beginning is compared, because the lines after it depend on what the lookups find.
  EXPECT_TRUE(r.err.starts_with(head)) << r.err;
  // No installation lies there on a test machine: the tool directory, which
  // leads nowhere as it reads either, is searched as written.
  EXPECT_EQ(traced_target_dirs(r.err),
            (std::vector<std::string>{krel_configured_tool_dir, krel_configured_plugin_dir}))
      << r.err;
}

// Compares the complete trace, so a line that is added, dropped or moved in the wrapper has to
// change here too. The order is the wrapper's own: program path, directories, PATH, plugin lookup,
// tool lookup, and the two results.
TEST_F(Wrapper, TraceTellsTheWholeStory) {
  place_all();
  child_outcome quiet = run("nm", {"x.o"}, env({"KREL_TRACE="}));
  EXPECT_EQ(quiet.err, "") << "an empty KREL_TRACE changes nothing";
  EXPECT_EQ(quiet.exit_code(), 0);

  child_outcome r = run("nm", {"x.o"}, env({"KREL_TRACE=1"}));
  EXPECT_EQ(r.exit_code(), 0);
  const std::string tool_dir = tree.tool_dir_as_searched(),
                    plugin_dir = tree.plugin_dir_as_searched();
  std::string want = "Program path: " + program("nm") + "\n";
  want += "Library directory: " + tree.bin_dir() + krel_libdir_from_bindir +
          " (moved with the program)\n";
  want += "Libexec directory: " + tree.bin_dir() + krel_libexecdir_from_bindir +
          " (moved with the program)\n";
  want += "Add target directory: " + tool_dir + "\n";
  want += "Add target directory: " + plugin_dir + "\n";
  want += "Convert string '/usr/bin:/bin' into prefixes, separator = ':'\n";
  want += "  - add prefix: /usr/bin/\n";
  want += "  - add prefix: /bin/\n";
  // Both lookups go through the same directories, tool directory first. The plugin therefore shows
  // one miss there before it is found in the plugin directory, while nm is found at the first try
  // and has no misses to list.
  want += lookup_trace(plugin_name, {{tool_dir + plugin_name, std::strerror(ENOENT)}},
                       plugin_dir + plugin_name);
  want += lookup_trace("nm", {}, tool_dir + "nm");
  want += "Plugin: " + plugin_dir + plugin_name + " (from the plugin directory)\n";
  want += "Tool: " + tool_dir + "nm (from the tool directory)\n";
  EXPECT_EQ(r.err, want);
  EXPECT_EQ(read_fake_tool_log(log).argv, expected_argv("nm", {"x.o"}));
}

// The trace credits the tool to the directory that supplied it: the -B
// directory itself, and also a directory whose path begins with the -B
// directory followed by the tool's name: a later directory named like the
// tool inside the -B directory, or an installation beside it whose name
// begins with the tool's.
TEST_F(Wrapper, TraceCreditsTheToolToTheDirectoryItCameFrom) {
  const std::string prefix_dir = scratch.path() + "/";
  const install_tree beside = make_install_tree(scratch.path() + "/nminst");
  write_file(beside.plugin_dir() + plugin_name, "plugin\n");
  const std::string named_like_it = scratch.dir(prefixed("nm")) + "/";
  const struct {
    const char* where;
    std::string placed;  // where the tool is put
    std::string tool;    // its path as run
    const char* from;
  } rows[] = {
      {"in the -B directory", prefix_dir + "nm", prefix_dir + "nm", "the -B directory"},
      {"along PATH, in a directory named like the tool", named_like_it + prefixed("nm"),
       named_like_it + prefixed("nm"), "PATH"},
      {"in the tool directory of an installation named like the tool", beside.tool_dir() + "nm",
       beside.tool_dir_as_searched() + "nm", "the tool directory"},
  };
  const std::string program = beside.bin_dir() + "krel-nm";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.where);
    for (const auto& other : rows) remove_tree(other.placed);
    unlink(log.c_str());
    copy_file(fake_tool_path(), row.placed);
    child_outcome r = run_program(program, {program, "-B", prefix_dir, "x.o"},
                                  env({"KREL_TRACE=1", "PATH=" + named_like_it}, false));
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_NE(r.err.find("\nTool: " + row.tool + " (from " + row.from + ")\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(read_fake_tool_log(log).argv,
              (std::vector<std::string>{row.tool, "--plugin",
                                        beside.plugin_dir_as_searched() + plugin_name, "x.o"}));
  }
}

// A lookup that finds nothing ends the traced run as it ends a quiet one: its
// candidates, then the one line and status 1.
TEST_F(Wrapper, TraceOfALookupThatFindsNothing) {
  const std::string empty = scratch.dir("empty") + "/";
  const std::string tool_dir = tree.tool_dir_as_searched(),
                    plugin_dir = tree.plugin_dir_as_searched();
  const auto missing = [](const std::string& candidate) {
    return passed_over{candidate, std::strerror(ENOENT)};
  };
  const struct {
    const char* missing;
    bool plugin;
    std::string story;  // from the plugin's lookup on
  } rows[] = {
      {"the plugin (and the tool)", false,
       lookup_trace(plugin_name,
                    {missing(tool_dir + plugin_name), missing(plugin_dir + plugin_name)}, "") +
           program("nm") + ": Cannot find plugin '" + plugin_name + "'\n"},
      {"the tool", true,
       lookup_trace(plugin_name, {missing(tool_dir + plugin_name)}, plugin_dir + plugin_name) +
           lookup_trace("nm", {missing(tool_dir + "nm"), missing(plugin_dir + "nm")}, "") +
           lookup_trace(prefixed("nm"), {missing(empty + prefixed("nm"))}, "") + program("nm") +
           ": Cannot find binary '" + prefixed("nm") + "'\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.missing);
    if (row.plugin) place_plugin();
    child_outcome r = run("nm", {"x.o"}, env({"KREL_TRACE=1", "PATH=" + empty}, false));
    EXPECT_EQ(r.exit_code(), 1) << describe_status(r.wait_status) << "\n" << r.err;
    EXPECT_EQ(r.out, "");
    const std::size_t at = r.err.find("Looking for '" + plugin_name + "'\n");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(at), row.story);
    EXPECT_FALSE(read_fake_tool_log(log).ran);
  }
}

// A bare element 0 takes the wrapper through both steps: the search along PATH finds the link in
// elsewhere, and resolving it leads to the installed program. The library directory must follow
// from the resolved path, not from elsewhere.
TEST_F(Wrapper, TraceTellsHowTheProgramWasFound) {
  place_all();
  const std::string elsewhere = scratch.path() + "/elsewhere/";
  make_dirs(elsewhere);
  ASSERT_EQ(symlink(program("nm").c_str(), (elsewhere + "krel-nm").c_str()), 0);
  child_outcome r = run_program(elsewhere + "krel-nm", {"krel-nm", "x.o"},
                                env({"KREL_TRACE=1", "PATH=/nonexistent:" + elsewhere}, false));
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  const std::string head =
      "Program path: krel-nm\n"
      "  - found along PATH: " +
      elsewhere +
      "krel-nm\n"
      "  - links resolved: " +
      program("nm") +
      "\n"
      "Library directory: " +
      tree.bin_dir() + krel_libdir_from_bindir + " (moved with the program)\n";
  EXPECT_TRUE(r.err.starts_with(head)) << r.err;
}

// An empty -B directory makes the lookups find bare names; the files found
// are the files used: the tool run and the plugin handed over get "./" in
// front, and a different tool of that name along PATH stays unused.
TEST_F(Wrapper, EmptyPrefixDirectoryRunsTheFileFound) {
  place_all();
  const std::string cwd = scratch.path() + "/cwd/", path_dir = scratch.path() + "/pathbin/";
  make_dirs(cwd);
  make_dirs(path_dir);
  place_tool("nm", cwd);
  place_plugin(cwd);
  // This nm can be run, so a wrapper that handed the bare "nm" to a search along PATH would start
  // it and show up by status 42 and the text on standard error.
  write_file(path_dir + "nm", "#!/bin/sh\necho \"the nm along PATH ran\" >&2\nexit 42\n", 0755);
  child_outcome r =
      run("nm", {"-B", "", "x.o"}, env({"PATH=" + path_dir + ":/usr/bin:/bin"}, false), "", cwd);
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> want = {"./nm", "--plugin", "./" + plugin_name, "x.o"};
  EXPECT_EQ(read_fake_tool_log(log).argv, want);
}

// The installation's own directories are single directories, whatever bytes
// they hold: an installation moved under a directory whose name contains ':'
// searches itself, not the pieces a split at ':' would give.
TEST_F(Wrapper, InstallationUnderAColonSearchesItself) {
  const std::string first = scratch.path() + "/first";
  // The tree is installed under a plain name and then moved as a whole, so the path with the colon
  // is one the wrapper can learn only when it runs.
  install_real(first);
  const std::string odd = scratch.path() + "/x:y";
  make_dirs(odd);
  ASSERT_EQ(rename(first.c_str(), (odd + "/inst").c_str()), 0);
  install_tree t{odd + "/inst"};
  copy_file(fake_tool_path(), t.tool_dir() + "nm");
  write_file(t.plugin_dir() + plugin_name, "plugin\n");
  // What a split would search first: <scratch>/x/ and, from the working
  // directory, y/inst/bin/../... Files planted in both must stay unused.
  const std::string planted = scratch.path() + "/x/";
  make_dirs(planted);
  copy_file(fake_tool_path(), planted + "nm");
  write_file(planted + plugin_name, "planted\n");
  const std::string cwd = scratch.path() + "/cwd/";
  // Builds the second piece of the split, "y/inst/...", as a tree below the working directory. It
  // would be found from cwd alone, which is why the run below starts there.
  install_tree relative = make_install_tree(cwd + "y/inst", false);
  copy_file(fake_tool_path(), relative.tool_dir() + "nm");
  write_file(relative.plugin_dir() + plugin_name, "planted\n");

  const std::string program = t.bin_dir() + "krel-nm";
  child_outcome r = run_program(program, {program, "x.o"}, env(), "", cwd);
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  // All the planted files would work as well as the real ones, so the exit status proves little;
  // the paths in the vector tell which were used.
  std::vector<std::string> want = {t.tool_dir_as_searched() + "nm", "--plugin",
                                   t.plugin_dir_as_searched() + plugin_name, "x.o"};
  EXPECT_EQ(read_fake_tool_log(log).argv, want);
}

// Bad input: no crash; the specified message and status, or the tool's own.
TEST_F(Wrapper, HundredThousandArgumentsPassThroughInOrder) {
  place_all();
  std::vector<std::string> args;
  // Each argument is its own index, so a lost, doubled or swapped one shows in the comparison.
  // Together they take 588,890 bytes with their terminators, before the change to the first.
  for (int i = 0; i < 100000; ++i) args.push_back(std::to_string(i));
  args[0] = "-0";  // no rewrite: compare the vector unchanged
  child_outcome r = run("ar", args);
  // Prints at most 200 characters, as a message could repeat the huge input.
  EXPECT_EQ(r.exit_code(), 0) << r.err.substr(0, 200);
  EXPECT_EQ(read_fake_tool_log(log).argv, expected_argv("ar", args));
}

TEST_F(Wrapper, HugePrefixDirectoryIsPassedOver) {
  place_all();
  // At 10,240 characters this is longer than a file name or a path may be on common systems. The
  // system refuses such a lookup with an error, which must count as "not here" and not end the
  // search.
  std::string dir(10 * 1024, 'd');
  child_outcome r = run("nm", {"-B/" + dir, "x.o"});
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(read_fake_tool_log(log).argv, expected_argv("nm", {"x.o"}));
}

TEST_F(Wrapper, LongPathOfManyElements) {
  place_plugin();
  std::string path_dir = scratch.path() + "/pathbin/";
  make_dirs(path_dir);
  place_tool(prefixed("nm"), path_dir);
  std::string path;
  // Short elements: one environment string may hold at most 128 KiB.
  for (int i = 0; i < 9999; ++i) path += "/n" + std::to_string(i) + ":";
  // The 9999 elements before this one take 68,883 characters and lead nowhere; the tool lies in
  // the last, so the search must go through the whole list.
  path += path_dir;
  child_outcome r = run("nm", {"x.o"}, env({"PATH=" + path}, false));
  EXPECT_EQ(r.exit_code(), 0) << r.err.substr(0, 200);
  ASSERT_FALSE(read_fake_tool_log(log).argv.empty());
  EXPECT_EQ(read_fake_tool_log(log).argv[0], path_dir + prefixed("nm"));
}

TEST_F(Wrapper, BareProgramNameWithALongPathUsesTheHeapBuffer) {
  place_all();
  std::string path;
  // The elements take 14 characters each besides their number, 6690 in all.
  for (int i = 0; i < 400; ++i) path += "/nonexistent/" + std::to_string(i) + ":";
  path += tree.bin_dir();
  // Checks the case's own precondition: with a shorter PATH the run would still pass, but without
  // reaching the length the test is about.
  ASSERT_GT(path.size(), 4031u);
  child_outcome r = run_program(tree.bin_dir() + "krel-nm", {"krel-nm", "x.o"},
                                env({"PATH=" + path}, false), "", scratch.path());
  EXPECT_EQ(r.exit_code(), 0) << r.err.substr(0, 200);
  EXPECT_EQ(read_fake_tool_log(log).argv, expected_argv("nm", {"x.o"}));
}

TEST_F(Wrapper, OverlongProgramPathFallsBackToTheConfiguredDirectories) {
  place_all();
  // The name of 5000 characters is too long for one directory and the path too long as a whole, so
  // it cannot be resolved.
  std::string prefix = "/nonexistent/" + std::string(5000, 'p') + "/";
  child_outcome r = run_program(tree.bin_dir() + "krel-nm", {"krel-nm", "x.o"},
                                env({"KREL_EXEC_PREFIX=" + prefix}));
  // Nothing lies where the overlong name leads: the plugin is not found there.
  EXPECT_EQ(r.exit_code(), 1);
  // The plugin does lie in the tree the program was started from, so this message also shows that
  // the wrapper does not fall back to that tree.
  EXPECT_EQ(r.err, "krel-nm: Cannot find plugin 'libvrell_plugin.so'\n");
}

TEST_F(Wrapper, SymbolicLinkLoopAsProgramPath) {
  place_all();
  std::string loop_dir = scratch.path() + "/loop/";
  make_dirs(loop_dir);
  // The link points to itself, so resolving it fails in the system without an end being found; the
  // wrapper has to give up too, and reports the missing plugin.
  ASSERT_EQ(symlink((loop_dir + "krel-nm").c_str(), (loop_dir + "krel-nm").c_str()), 0);
  child_outcome r = run_program(tree.bin_dir() + "krel-nm", {"krel-nm", "x.o"},
                                env({"KREL_EXEC_PREFIX=" + loop_dir}));
  EXPECT_EQ(r.exit_code(), 1);
  EXPECT_EQ(r.err, "krel-nm: Cannot find plugin 'libvrell_plugin.so'\n");
}

TEST_F(Wrapper, UnreadableDirectoriesInTheListsArePassedOver) {
  // Only root can give the child another user, and root itself would pass the closed directory's
  // permissions, so the case means nothing without the switch.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to run the wrapper as another user: run the tests as root";
  const int nobody = 65534;
  place_all();
  // The other user has to get through the scratch directory to reach the wrapper, the tool and the
  // log.
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  // A -B directory and a PATH element that hold a plugin and tools but cannot
  // be searched by the user running the wrapper.
  std::string locked = scratch.path() + "/locked/";
  make_dirs(locked);
  place_tool("nm", locked);
  place_tool(prefixed("nm"), locked);
  place_plugin(locked);
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  // The tool writes its record as the other user, so it needs a directory which that user may
  // write to. The usual log path is therefore not used, and the environment is written out by
  // hand.
  std::string logs = scratch.path() + "/logs/";
  make_dirs(logs);
  ASSERT_EQ(chmod(logs.c_str(), 0777), 0);
  std::vector<std::string> e = {"FAKE_TOOL_LOG=" + logs + "tool.log", "ASAN_OPTIONS=detect_leaks=0",
                                "PATH=" + locked + ":/usr/bin:/bin"};
  std::string program = tree.bin_dir() + "krel-nm";
  // Asking whether locked is a directory needs no permission on it, just on its parents. The -B is
  // therefore read as the prefix option, and what fails is each lookup inside.
  child_outcome r = run_program(program, {program, "-B", locked, "x.o"}, e, "", "", nobody);
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(read_fake_tool_log(logs + "tool.log").argv, expected_argv("nm", {"x.o"}));

  // With nothing else to find, the lookup fails with its message.
  remove_tree(tree.tool_dir() + "nm");
  r = run_program(program, {program, "-B", locked, "x.o"}, e, "", "", nobody);
  EXPECT_EQ(r.exit_code(), 1);
  EXPECT_EQ(r.err, program + ": Cannot find binary '" + prefixed("nm") + "'\n");
  chmod(locked.c_str(), 0755);
}

// A plugin the user may not read (mode 0) is passed over for a readable one
// later in the list. Root reads every file: as root the wrapper runs as
// another user.
TEST_F(Wrapper, UnreadablePluginIsPassedOverForAReadableOne) {
  const int nobody = 65534;
  const bool root = geteuid() == 0;
  place_all();
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  const std::string own = scratch.dir("own") + "/";
  ASSERT_TRUE(write_file(own + plugin_name, "unreadable plugin\n", 0));
  const std::string logs = scratch.dir("logs") + "/";
  ASSERT_EQ(chmod(logs.c_str(), 0777), 0);
  log = logs + "tool.log";
  child_outcome r = run_program(program("nm"), {program("nm"), "-B", own, "x.o"}, env(), "", "",
                                root ? nobody : -1);
  if (skipped(r)) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_fake_tool_log(log).argv, expected_argv("nm", {"x.o"}));
}

TEST_F(Wrapper, EmptyArgumentVector) {
  place_all();
  // Started with no element 0 at all: the program goes by its own name.
  child_outcome r =
      run_program(tree.bin_dir() + "krel-nm", {}, env({"KREL_EXEC_PREFIX=" + tree.bin_dir()}));
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(read_fake_tool_log(log).argv, expected_argv("nm", {}));
}

// Element 0 reads as a joined -B and is removed like any other, which would leave "x.o" in the
// program's place. The message must use the wrapper's own name, neither of the two given; no
// plugin is placed, so that a message appears.
TEST_F(Wrapper, PrefixOptionAsElementZero) {
  place_tool("nm");
  child_outcome r = run_program(tree.bin_dir() + "krel-nm", {"-B/nonexistent", "x.o"}, env());
  EXPECT_EQ(r.exit_code(), 1);
  EXPECT_EQ(r.err, "krel-nm: Cannot find plugin 'libvrell_plugin.so'\n");
}

}  // namespace
