// spawn and reap of the POSIX table with real children.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "child_process.h"
#include "emulation.h"
#include "pex/pex.h"
#include "pipe.h"
#include "tests/pex/posix_test_util.h"

// Starts real children of a helper program and checks what reaches them and what stays behind in
// the parent. A typical test makes pipes, spawns the helper with a list of actions, reads what it
// printed until the pipe ends, and then waits for its status. That read ends only when no write
// end is left open, so the tests rely on spawn closing the parent's copies. Failed starts are
// checked for the reported call, errno, leaked descriptors and unreaped children. The later tests
// hand the started process to the table's reap and check the raw status and the times. This
// variable is compared before and after a spawn to show that the parent's environment was not
// swapped.
extern char** environ;

namespace {

using posix_test::arg_vector;
using posix_test::fd_capture;
using posix_test::helper_path;
using posix_test::open_fds;
using posix_test::read_fd_all;
using posix_test::scratch_dir;
using posix_test::spawn_child;
using posix_test::spawn_result;
using posix_test::wait_for;

void set_cloexec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// The tests compare whole lists of descriptors, such as the child's "fds: 0 1 2", where an extra
// one inherited by the test process would show up. That is why the base is asked to hide them.
class PosixSpawn
    : public posix_test::listing_fds<testing::Test, posix_test::inherited_fds::hidden> {};

TEST_F(PosixSpawn, ChildGetsTheThreeDescriptorsAndTheParentClosesThem) {
  test_pipe in(0), out(0), err(0);
  // The parent's own ends must not reach the child.
  set_cloexec(in.write_end);
  set_cloexec(out.read_end);
  set_cloexec(err.read_end);
  ASSERT_EQ(write(in.write_end, "input bytes", 11), 11);
  // Closed before the spawn, so the child's cat reads the 11 bytes and then meets the end of its
  // input.
  close(in.write_end);
  in.write_end = -1;

  arg_vector argv{helper_path(), "cat", "saye", "to stderr", "fds"};
  const spawn_result s = spawn_child(0, helper_path(), argv.get(), nullptr, in.read_end,
                                     out.write_end, err.write_end, -1);
  ASSERT_GT(s.pid, 0) << s.errmsg;
  // Spawn must have closed these three in the parent. Were out.write_end still open here, the read
  // of out.read_end below would never end.
  EXPECT_FALSE(is_open(in.read_end));
  EXPECT_FALSE(is_open(out.write_end));
  EXPECT_FALSE(is_open(err.write_end));
  // The actions run in order: cat copies the input, then fds lists the descriptors the child has
  // open, which must be the standard three and nothing else.
  EXPECT_EQ(read_fd_all(out.read_end), "input bytesfds: 0 1 2\n");
  EXPECT_EQ(read_fd_all(err.read_end), "to stderr");
  EXPECT_EQ(wait_for(s.pid), 0);
}

TEST_F(PosixSpawn, StandardDescriptorsAreLeftAloneAndOnlyTheReportPipeComesAndGoes) {
  const std::vector<int> before = open_fds();
  arg_vector argv{helper_path(), "exit", "7"};
  const spawn_result s = spawn_child(0, helper_path(), argv.get(), nullptr, 0, 1, 2, -1);
  ASSERT_GT(s.pid, 0) << s.errmsg;
  // Compared while the child may still be running: whatever spawn opened for its own use must be
  // gone by the time it returns, not only after the wait.
  EXPECT_EQ(open_fds(), before);
  EXPECT_TRUE(is_open(0));
  EXPECT_TRUE(is_open(1));
  EXPECT_TRUE(is_open(2));
  // A raw wait status holds the exit code in its second byte, so exit 7 is 7 << 8 = 1792.
  EXPECT_EQ(wait_for(s.pid), 7 << 8);
}

TEST_F(PosixSpawn, DescriptorsAtOtherNumbersAreMovedAndCloseFdIsNotKept) {
  test_pipe in(0), out(0);
  set_cloexec(in.write_end);
  // Fixed numbers, like a runner deep into a pipeline would pass.
  const int in_fd = 55, out_fd = 56, close_fd = 57;
  // dup2 leaves close-on-exec off on the copy, so 55, 56 and 57 would all survive an exec. The
  // child's list shows only 0 1 2 if spawn itself got rid of them.
  ASSERT_EQ(dup2(in.read_end, in_fd), in_fd);
  ASSERT_EQ(dup2(out.write_end, out_fd), out_fd);
  ASSERT_EQ(dup2(out.read_end, close_fd), close_fd);  // the end the next stage reads
  // The originals go, so that the fixed numbers are the only copies. A second write end left open
  // here would keep the final read from ending.
  close(in.read_end);
  close(out.write_end);
  close(out.read_end);
  in.read_end = out.write_end = out.read_end = -1;
  ASSERT_EQ(write(in.write_end, "abc", 3), 3);
  close(in.write_end);
  in.write_end = -1;

  arg_vector argv{helper_path(), "fds", "cat"};
  const spawn_result s =
      spawn_child(0, helper_path(), argv.get(), nullptr, in_fd, out_fd, 2, close_fd);
  ASSERT_GT(s.pid, 0) << s.errmsg;
  EXPECT_FALSE(is_open(in_fd));
  EXPECT_FALSE(is_open(out_fd));
  ASSERT_TRUE(is_open(close_fd)) << "close_fd belongs to the caller";
  // The fds action comes first and cat second, hence the list before the "abc" from the input
  // pipe.
  EXPECT_EQ(read_fd_all(close_fd), "fds: 0 1 2\nabc");
  close(close_fd);
  EXPECT_EQ(wait_for(s.pid), 0);
}

TEST_F(PosixSpawn, MergeStderrSendsStandardErrorWhereStandardOutputGoes) {
  test_pipe out(0);
  set_cloexec(out.read_end);
  // The words alternate between standard output and standard error. Read back in this order from
  // one pipe, they show that both descriptors lead to the same place.
  arg_vector argv{helper_path(), "say", "one ", "saye", "two ", "say", "three"};
  const spawn_result s =
      spawn_child(PEX_MERGE_STDERR, helper_path(), argv.get(), nullptr, 0, out.write_end, 2, -1);
  ASSERT_GT(s.pid, 0) << s.errmsg;
  EXPECT_EQ(read_fd_all(out.read_end), "one two three");
  EXPECT_EQ(wait_for(s.pid), 0);
}

TEST_F(PosixSpawn, PassedEnvironmentIsExactlyTheChildsAndTheParentKeepsItsOwn) {
  SKIP_UNDER_EMULATION(emulated::environment_reversed);
  test_pipe out(0);
  set_cloexec(out.read_end);
  // The pointers are kept, not the texts: equal pointers afterwards mean that neither the array
  // nor the PATH entry was replaced, even by an equal copy.
  char** const parent_environ = environ;
  const char* const parent_path = getenv("PATH");
  arg_vector env{"ALPHA=1", "BETA=two words", "EMPTY="};
  arg_vector argv{helper_path(), "env"};
  const spawn_result s =
      spawn_child(0, helper_path(), argv.get(), env.get(), 0, out.write_end, 2, -1);
  ASSERT_GT(s.pid, 0) << s.errmsg;
  EXPECT_EQ(environ, parent_environ);
  EXPECT_EQ(getenv("PATH"), parent_path);
  EXPECT_EQ(getenv("ALPHA"), nullptr);
  // Exactly the three entries in the order given; the empty value still appears, as "EMPTY=".
  EXPECT_EQ(read_fd_all(out.read_end), "ALPHA=1\nBETA=two words\nEMPTY=\n");
  EXPECT_EQ(wait_for(s.pid), 0);
}

TEST_F(PosixSpawn, EmptyEnvironmentLeavesTheChildNone) {
  test_pipe out(0);
  set_cloexec(out.read_end);
  // A list with no entries is not the same as no list: env.get() points to an empty environment,
  // while nullptr in other tests lets the child have the parent's.
  arg_vector env(std::vector<std::string>{});
  arg_vector argv{helper_path(), "env", "say", "end"};
  const spawn_result s =
      spawn_child(0, helper_path(), argv.get(), env.get(), 0, out.write_end, 2, -1);
  ASSERT_GT(s.pid, 0) << s.errmsg;
  // The env action prints nothing, so only the word said after it arrives.
  EXPECT_EQ(read_fd_all(out.read_end), "end");
  EXPECT_EQ(wait_for(s.pid), 0);
}

TEST_F(PosixSpawn, PathSearchUsesThePathOfThePassedEnvironment) {
  scratch_dir dir;
  const std::string name = "pex-posix-only-here";
  // The helper gets a name that exists only in the scratch directory, so a search can find it only
  // through the passed PATH.
  ASSERT_EQ(symlink(helper_path(), dir.path(name).c_str()), 0);
  // The first directory does not exist, so the search has to go on to the second entry.
  const std::string path_entry = "PATH=/nonexistent-dir:" + dir.path();
  arg_vector env{path_entry};
  arg_vector argv{name, "argv"};
  test_pipe out(0);
  set_cloexec(out.read_end);
  const char* const parent_path = getenv("PATH");

  const spawn_result s =
      spawn_child(PEX_PATH_SEARCH, name.c_str(), argv.get(), env.get(), 0, out.write_end, 2, -1);
  ASSERT_GT(s.pid, 0) << s.errmsg << ": " << s.err;
  EXPECT_EQ(getenv("PATH"), parent_path);
  // The child sees the bare name as argv[0], not the path at which the search found it.
  EXPECT_EQ(read_fd_all(out.read_end), name + "\nargv\n");
  EXPECT_EQ(wait_for(s.pid), 0);

  // Without the passed environment the parent's PATH is searched, which does
  // not hold the program.
  test_pipe out2(0);
  const spawn_result miss =
      spawn_child(PEX_PATH_SEARCH, name.c_str(), argv.get(), nullptr, 0, out2.write_end, 2, -1);
  EXPECT_EQ(miss.pid, -1);
  EXPECT_STREQ(miss.errmsg, "execvp");
  EXPECT_EQ(miss.err, ENOENT);
}

TEST_F(PosixSpawn, ArgumentVectorReachesTheChildUnchanged) {
  test_pipe out(0);
  set_cloexec(out.read_end);
  // argv[0] differs from the file that is run, showing that the two are passed separately. The
  // empty argument must survive too: it is the blank line between "--" and "two words" in the
  // output.
  arg_vector argv{"name-it-sees", "argv", "--", "", "two words", "-x"};
  const spawn_result s =
      spawn_child(0, helper_path(), argv.get(), nullptr, 0, out.write_end, 2, -1);
  ASSERT_GT(s.pid, 0) << s.errmsg;
  EXPECT_EQ(read_fd_all(out.read_end), "name-it-sees\nargv\n--\n\ntwo words\n-x\n");
  EXPECT_EQ(wait_for(s.pid), 0);
}

struct exec_failure_case {
  const char* what;
  // Flags for spawn; with PEX_PATH_SEARCH the reported call is "execvp", otherwise "execv".
  int flags;
  const char* program;  // relative to the scratch directory unless it has no '/'
  bool path_in_env;     // pass PATH=<scratch dir> as the environment
  const char* errmsg;
  int err;
};

// Names the case in test listings.
void PrintTo(const exec_failure_case& c, std::ostream* os) { *os << c.what; }

class PosixSpawnExecFailure
    : public posix_test::listing_fds<testing::TestWithParam<exec_failure_case>,
                                     posix_test::inherited_fds::hidden> {};

TEST_P(PosixSpawnExecFailure, ReportsTheCallAndErrnoAndLeavesNothingBehind) {
  const exec_failure_case& c = GetParam();
  scratch_dir dir;
  ASSERT_EQ(mkdir(dir.path("subdir").c_str(), 0755), 0);
  ASSERT_TRUE(posix_test::write_file(dir.path("plain"), "#!/bin/sh\nexit 0\n", 0644));
  // Only a leading '/' gets the directory put in front: "/plain" becomes <scratch dir>/plain,
  // while "plain" and the empty name are passed as they are.
  const std::string program =
      std::string(c.program).find('/') == 0 ? dir.path() + c.program : c.program;
  const std::string path_entry = "PATH=" + dir.path();
  arg_vector env{path_entry};
  arg_vector argv{program};
  test_pipe in(0), out(0), err(0);
  // Taken after the pipes are made and before the capture starts, so the same list is expected
  // once the capture has finished.
  const std::vector<int> before = open_fds();
  char** const parent_environ = environ;

  // Until it is given its own, a child shares descriptor 2 with this process, so a message printed
  // there instead of being reported would land in this file.
  fd_capture capture(2, dir.path("stderr"));
  const spawn_result s =
      spawn_child(c.flags, program.c_str(), argv.get(), c.path_in_env ? env.get() : nullptr,
                  in.read_end, out.write_end, err.write_end, -1);
  // Ends the capture before the checks, so that descriptor 2 is itself again when the open
  // descriptors are listed.
  const std::string written = capture.finish();

  EXPECT_EQ(s.pid, -1);
  EXPECT_STREQ(s.errmsg, c.errmsg);
  EXPECT_EQ(s.err, c.err);
  EXPECT_EQ(written, "") << "the failure came back through the report pipe";
  EXPECT_EQ(environ, parent_environ);
  EXPECT_EQ(open_fds(), before) << "report pipe closed, the stage's descriptors left open";
  EXPECT_TRUE(no_children_left()) << "the failed child was waited for";
}

// The directory and the file written with mode 0644 both give EACCES, for a file without any
// execute bit cannot be run even by root. "/subdir" becomes a path with slashes, which is not
// searched for even with the flag; there the flag changes only the reported call from execv to
// execvp.
INSTANTIATE_TEST_SUITE_P(
    Cases, PosixSpawnExecFailure,
    testing::Values(
        exec_failure_case{"MissingProgram", 0, "/missing", false, "execv", ENOENT},
        exec_failure_case{"MissingProgramSearched", PEX_PATH_SEARCH, "pex-posix-missing", true,
                          "execvp", ENOENT},
        exec_failure_case{"Directory", 0, "/subdir", false, "execv", EACCES},
        exec_failure_case{"DirectorySearched", PEX_PATH_SEARCH, "/subdir", false, "execvp", EACCES},
        exec_failure_case{"NotExecutable", 0, "/plain", false, "execv", EACCES},
        exec_failure_case{"NotExecutableFoundOnPath", PEX_PATH_SEARCH, "plain", true, "execvp",
                          EACCES},
        // Without the flag a bare name is not looked up along PATH, which leads
        // to plain: it names nothing in the working directory.
        exec_failure_case{"BareNameNotSearchedWithoutTheFlag", 0, "plain", true, "execv", ENOENT},
        // An empty name is used as it stands, never joined to a directory of
        // PATH (which would name the directory).
        exec_failure_case{"EmptyNameNotSearched", PEX_PATH_SEARCH, "", true, "execvp", ENOENT}),
    [](const testing::TestParamInfo<exec_failure_case>& info) { return info.param.what; });

// --- the search of a passed environment's PATH ---------------------------------

struct search_case {
  // Also the suffix of the test's name, so it may hold only letters, digits and underscores.
  const char* what;
  // The PATH entry of the passed environment, given the scratch directory; ""
  // passes an environment without one.
  std::string (*path)(const std::string& dir);
  // For the helper, the words after the name are its actions; for sh they are the shell's own
  // arguments.
  std::vector<std::string> argv;  // argv[0] is the name searched for
  int exit_status;                // of the program found, or -1: spawn fails
  int err;                        // when it fails: with "execvp"
};

void PrintTo(const search_case& c, std::ostream* os) { *os << c.what; }

class PosixSpawnPathSearch : public testing::TestWithParam<search_case> {};

// In the scratch directory: none/ is empty; denied/prog is not executable;
// unknown/prog is executable but of no format the system runs; good/prog is
// the helper.
TEST_P(PosixSpawnPathSearch, WalksThePassedPath) {
  const search_case& c = GetParam();
  scratch_dir dir;
  for (const char* sub : {"none", "denied", "unknown", "good"}) {
    ASSERT_EQ(mkdir(dir.path(sub).c_str(), 0755), 0);
  }
  // The exit 9 in this file and the next is a telltale: no case expects it, so a script run by
  // mistake through a shell would fail the test.
  ASSERT_TRUE(posix_test::write_file(dir.path("denied/prog"), "#!/bin/sh\nexit 9\n", 0644));
  // Executable but without a "#!" line, so the system refuses it with ENOEXEC.
  ASSERT_TRUE(posix_test::write_file(dir.path("unknown/prog"), "exit 9\n", 0755));
  ASSERT_EQ(symlink(helper_path(), dir.path("good/prog").c_str()), 0);
  const std::string path = c.path(dir.path());
  // An empty path stands for an environment that has no PATH at all, not for one with an empty
  // value; the other entry keeps that environment from being empty.
  arg_vector env = path.empty() ? arg_vector{"ONLY=this"} : arg_vector{"PATH=" + path};
  arg_vector argv(c.argv);

  const spawn_result s =
      spawn_child(PEX_PATH_SEARCH, c.argv[0].c_str(), argv.get(), env.get(), 0, 1, 2, -1);
  // A failed search must leave no child behind; a successful one is proved by the exit status, for
  // instance 5 << 8 = 1280 from the helper in good/.
  if (c.exit_status < 0) {
    EXPECT_EQ(s.pid, -1);
    EXPECT_STREQ(s.errmsg, "execvp");
    EXPECT_EQ(s.err, c.err);
    EXPECT_TRUE(no_children_left());
  } else {
    ASSERT_GT(s.pid, 0) << s.errmsg << ": " << s.err;
    EXPECT_EQ(wait_for(s.pid), c.exit_status << 8);
  }
}

// The rows fix the rules of the search: a missing or forbidden program lets it go on, EACCES once
// met outweighs a later ENOENT, and a program of unknown format stops it although good/ comes
// next. In the last row there is no PATH, and sh has to turn up in the default directories.
INSTANTIATE_TEST_SUITE_P(
    Cases, PosixSpawnPathSearch,
    testing::Values(search_case{"PassesOverMissingAndDeniedDirectories",
                                [](const std::string& d) {
                                  // Four steps: /nonexistent and none/ have no prog, denied/prog
                                  // may not be executed, and good/prog is the helper, which exits
                                  // with 5.
                                  return "/nonexistent:" + d + "/none:" + d + "/denied:" + d +
                                         "/good";
                                },
                                {"prog", "exit", "5"},
                                5,
                                0},
                    search_case{"DeniedOnlyIsEacces",
                                [](const std::string& d) { return d + "/none:" + d + "/denied"; },
                                {"prog"},
                                -1,
                                EACCES},
                    // The directory searched after the denied one, where the
                    // program is missing, does not make it ENOENT.
                    search_case{"DeniedThenMissingIsEacces",
                                [](const std::string& d) { return d + "/denied:" + d + "/none"; },
                                {"prog"},
                                -1,
                                EACCES},
                    // Not handed to a shell, and the search ends there.
                    search_case{"UnknownFormatIsEnoexec",
                                [](const std::string& d) { return d + "/unknown:" + d + "/good"; },
                                {"prog", "exit", "5"},
                                -1,
                                ENOEXEC},
                    search_case{"OverlongDirectoryIsPassedOver",
                                [](const std::string& d) {
                                  // With its slash the entry has 5001 characters, past the 4096
                                  // that Linux allows for a path, so prog cannot be tried there
                                  // and the search moves on to good/.
                                  return "/" + std::string(5000, 'x') + ":" + d + "/good";
                                },
                                {"prog", "exit", "5"},
                                5,
                                0},
                    // Too long to be tried at all: that is what is reported.
                    search_case{"OverlongDirectoryAloneIsEnametoolong",
                                [](const std::string&) { return "/" + std::string(5000, 'x'); },
                                {"prog"},
                                -1,
                                ENAMETOOLONG},
                    search_case{"NoPathSearchesTheDefaultDirectories",
                                [](const std::string&) { return std::string(); },
                                {"sh", "-c", "exit 7"},
                                7,
                                0}),
    [](const testing::TestParamInfo<search_case>& info) { return info.param.what; });

// --- reap -------------------------------------------------------------------

struct reap_case {
  const char* what;
  // What the helper is told to do, placed after its own path in the argument vector.
  std::vector<std::string> actions;
  // The status as the system encodes it: an exit code in the second byte, a killing signal's
  // number in the low bits.
  int raw_status;
};

// Names the case in test listings.
void PrintTo(const reap_case& c, std::ostream* os) { *os << c.what; }

// The second value tells whether reap is given a time record or a null pointer, since the status
// must be the same either way.
class PosixReap : public testing::TestWithParam<std::tuple<reap_case, bool>> {};

TEST_P(PosixReap, StoresTheRawWaitStatus) {
  const reap_case& c = std::get<0>(GetParam());
  const bool with_times = std::get<1>(GetParam());
  std::vector<std::string> words{helper_path()};
  words.insert(words.end(), c.actions.begin(), c.actions.end());
  arg_vector argv(words);
  const spawn_result s = spawn_child(0, helper_path(), argv.get(), nullptr, 0, 1, 2, -1);
  ASSERT_GT(s.pid, 0) << s.errmsg;

  // Preset to -1, so a record that reap never filled in would fail the checks for values of at
  // least 0.
  pex_child_time time{-1, -1, -1, -1};
  // A value that no row expects, so a status left unwritten is noticed.
  int status = -12345;
  const char* errmsg = nullptr;
  int err = 0;
  ASSERT_EQ(
      pex_posix_ops.reap(nullptr, s.pid, &status, with_times ? &time : nullptr, 0, &errmsg, &err),
      0);
  EXPECT_EQ(status, c.raw_status);
  if (with_times) {
    EXPECT_GE(time.user_seconds, 0);
    EXPECT_GE(time.user_microseconds, 0);
    // Microseconds are only the part below a full second; whole seconds belong in the separate
    // field.
    EXPECT_LT(time.user_microseconds, 1000000);
    EXPECT_GE(time.system_microseconds, 0);
    EXPECT_LT(time.system_microseconds, 1000000);
  }
  // Reap must have collected the child itself, leaving nothing to wait for.
  EXPECT_TRUE(no_children_left());
}

// Six statuses, each with and without times, make twelve tests. Exit255 expects 255 << 8 = 65280,
// while Signal11 expects a bare 11, that is, without the bit that reports a core dump.
INSTANTIATE_TEST_SUITE_P(
    Cases, PosixReap,
    testing::Combine(testing::Values(reap_case{"Exit0", {"exit", "0"}, 0},
                                     reap_case{"Exit1", {"exit", "1"}, 1 << 8},
                                     reap_case{"Exit2", {"exit", "2"}, 2 << 8},
                                     reap_case{"Exit255", {"exit", "255"}, 255 << 8},
                                     reap_case{"Signal9", {"signal", "9"}, 9},
                                     reap_case{"Signal11", {"signal", "11"}, 11}),
                     testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<reap_case, bool>>& info) {
      return std::string(std::get<0>(info.param).what) +
             (std::get<1>(info.param) ? "WithTimes" : "WithoutTimes");
    });

TEST(PosixReapTimes, RecordHoldsTheChildsProcessorTime) {
  // The helper spins until it has used 200 ms of processor time, so the sum of
  // its user and system time is at least that, however busy the machine is.
  arg_vector argv{helper_path(), "cpu", "200"};
  const spawn_result s = spawn_child(0, helper_path(), argv.get(), nullptr, 0, 1, 2, -1);
  ASSERT_GT(s.pid, 0) << s.errmsg;
  pex_child_time time{-1, -1, -1, -1};
  int status = -1;
  const char* errmsg = nullptr;
  int err = 0;
  ASSERT_EQ(pex_posix_ops.reap(nullptr, s.pid, &status, &time, 0, &errmsg, &err), 0);
  EXPECT_EQ(status, 0);
  // Adds both kinds of time in microseconds: 0 s with 150000 user and 50000 system, say, gives
  // 200000, just enough. The split between the two is up to the system, so only the sum is
  // checked.
  const std::int64_t used = (time.user_seconds + time.system_seconds) * 1000000 +
                            time.user_microseconds + time.system_microseconds;
  EXPECT_GE(used, 200000);
  // A generous upper bound of one minute, which would catch seconds and microseconds being mixed
  // up.
  EXPECT_LT(used, 60 * 1000000);
}

TEST(PosixReapDone, EndsARunningChildWithSigterm) {
  arg_vector argv{helper_path(), "sleep", "60000"};
  const spawn_result s = spawn_child(0, helper_path(), argv.get(), nullptr, 0, 1, 2, -1);
  ASSERT_GT(s.pid, 0) << s.errmsg;
  int status = -1;
  const char* errmsg = nullptr;
  int err = 0;
  // The 1 after the null time record is what makes reap end the child; with 0, as in the tests
  // above, it just waits for it to finish.
  ASSERT_EQ(pex_posix_ops.reap(nullptr, s.pid, &status, nullptr, 1, &errmsg, &err), 0);
  // Death by a signal puts the bare signal number in the raw status, with no shift.
  EXPECT_EQ(status, SIGTERM);
}

TEST(PosixReapDone, ChildThatHadAlreadyEndedKeepsItsExitStatus) {
  arg_vector argv{helper_path(), "exit", "3"};
  const spawn_result s = spawn_child(0, helper_path(), argv.get(), nullptr, 0, 1, 2, -1);
  ASSERT_GT(s.pid, 0) << s.errmsg;
  siginfo_t info{};
  // Waits until the child has ended, but WNOWAIT leaves it to be collected. Without this the
  // signal might come before the exit; without the flag, reap would find no child.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOWAIT), 0);
  int status = -1;
  const char* errmsg = nullptr;
  int err = 0;
  ASSERT_EQ(pex_posix_ops.reap(nullptr, s.pid, &status, nullptr, 1, &errmsg, &err), 0);
  // A signal sent to a process that has already ended changes nothing, so the status is still 3 <<
  // 8 = 768 although reap was asked to end the child.
  EXPECT_EQ(status, 3 << 8);
}

TEST(PosixReapFailure, WaitingForAProcessThatIsNoChildFailsWithWait) {
  // Both ways of calling are tried, with and without a time record, and have to report the same
  // failure.
  for (bool with_times : {false, true}) {
    SCOPED_TRACE(with_times);
    pex_child_time time{-1, -1, -1, -1};
    int status = -12345;
    const char* errmsg = nullptr;
    int err = 0;
    // A process is never its own child, so the wait fails at once with ECHILD, and there is no
    // risk of collecting a child of some other test.
    EXPECT_EQ(pex_posix_ops.reap(nullptr, getpid(), &status, with_times ? &time : nullptr, 0,
                                 &errmsg, &err),
              -1);
    EXPECT_STREQ(errmsg, "wait");
    EXPECT_EQ(err, ECHILD);
    // The preset value must survive, so a caller can rely on its variable being untouched after a
    // failure.
    EXPECT_EQ(status, -12345) << "no status is written for a failed wait";
    if (with_times) {
      // Our choice for a failed wait: a record of zero times.
      EXPECT_EQ(time.user_seconds, 0);
      // The record was preset to -1, so the zeros show that reap wrote it even though the wait
      // failed.
      EXPECT_EQ(time.user_microseconds, 0);
      EXPECT_EQ(time.system_seconds, 0);
      EXPECT_EQ(time.system_microseconds, 0);
    }
  }
}

}  // namespace
