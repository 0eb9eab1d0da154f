// pex_run_once: one program run to its end, the way the wrapper programs run
// their tool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "pex/pex.h"
#include "tests/pex/posix_test_util.h"

namespace {

using posix_test::arg_vector;
using posix_test::fd_capture;
using posix_test::helper_path;
using posix_test::open_fds;
using posix_test::read_file;
using posix_test::scratch_dir;

// PEX_PATH_SEARCH also decides which call a failed start names: "execvp" with it, "execv" without,
// as the failure cases below expect.
constexpr int kWrapperFlags = PEX_FINAL | PEX_PATH_SEARCH;

struct status_case {
  const char* what;
  std::vector<std::string> actions;
  int raw_status;
};

// googletest finds this overload by the argument's type and prints the case name in its messages;
// without it the struct would be dumped as raw bytes.
void PrintTo(const status_case& c, std::ostream* os) { *os << c.what; }

class PosixRunOnceStatus : public testing::TestWithParam<status_case> {};

// The helper's path is put in front of the case's actions because argv[0] is the program's name.
// Both results start at -1, so a status that was never stored can't pass for the 0 of "Exit0".
TEST_P(PosixRunOnceStatus, StoresTheRawWaitStatus) {
  const status_case& c = GetParam();
  std::vector<std::string> words{helper_path()};
  words.insert(words.end(), c.actions.begin(), c.actions.end());
  arg_vector argv(words);
  int status = -1;
  int err = -1;
  EXPECT_EQ(pex_run_once(kWrapperFlags, helper_path(), argv.get(), "krel-test", nullptr, nullptr,
                         &status, &err),
            nullptr);
  EXPECT_EQ(status, c.raw_status);
  EXPECT_TRUE(no_children_left());
}

// The raw status keeps the exit code in bits 8 to 15 and the signal in the low 7 bits, so exit 255
// is 255 << 8 = 65280 and signal 9 is plain 9. A core dump would add 128, so "KilledBySignal11"
// expects a death without one.
INSTANTIATE_TEST_SUITE_P(Cases, PosixRunOnceStatus,
                         testing::Values(status_case{"Exit0", {"exit", "0"}, 0},
                                         status_case{"Exit1", {"exit", "1"}, 1 << 8},
                                         status_case{"Exit2", {"exit", "2"}, 2 << 8},
                                         status_case{"Exit255", {"exit", "255"}, 255 << 8},
                                         status_case{"KilledBySignal9", {"signal", "9"}, 9},
                                         status_case{"KilledBySignal11", {"signal", "11"}, 11}),
                         [](const testing::TestParamInfo<status_case>& info) {
                           return info.param.what;
                         });

// A null program stands for the helper, which can be started, so that in those cases only the
// opening of a file can fail. errmsg names the step that failed and err holds its errno.
struct failure_case {
  const char* what;
  int flags;
  const char* program;  // under the scratch directory
  const char* outname;  // under the scratch directory, or null
  const char* errname;  // under the scratch directory, or null
  const char* errmsg;
  int err;
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.what; }

class PosixRunOnceFailure : public posix_test::listing_fds<testing::TestWithParam<failure_case>> {};

TEST_P(PosixRunOnceFailure, ReturnsTheLaunchErrorAndLeavesNothingBehind) {
  const failure_case& c = GetParam();
  scratch_dir dir;
  // These two give the EACCES cases something that exists but can't be executed: a directory, and
  // a script whose mode 0644 has no execute bit.
  ASSERT_EQ(mkdir(dir.path("subdir").c_str(), 0755), 0);
  ASSERT_TRUE(posix_test::write_file(dir.path("plain"), "#!/bin/sh\n", 0644));
  const std::string program = c.program ? dir.path(c.program) : std::string(helper_path());
  const std::string outname = c.outname ? dir.path(c.outname) : "";
  const std::string errname = c.errname ? dir.path(c.errname) : "";
  arg_vector argv{program};
  // Taken before the capture opens its own file, and compared only after finish(), so the
  // capture's descriptors don't count as a leak.
  const std::vector<int> before = open_fds();
  // A value that no case produces, so an unchanged status can be told from a stored one.
  int status = -42;
  int err = -1;

  // Covers just the call, and is finished before the first expectation: the launch must report its
  // error through errmsg and err and print nothing itself.
  fd_capture capture(2, dir.path("stderr"));
  const char* errmsg = pex_run_once(c.flags, program.c_str(), argv.get(), "krel-test",
                                    c.outname ? outname.c_str() : nullptr,
                                    c.errname ? errname.c_str() : nullptr, &status, &err);
  const std::string printed = capture.finish();

  EXPECT_STREQ(errmsg, c.errmsg);
  EXPECT_EQ(err, c.err);
  EXPECT_EQ(status, -42) << "status is not set on failure";
  EXPECT_EQ(printed, "");
  EXPECT_EQ(open_fds(), before);
  EXPECT_TRUE(no_children_left());
}

// Every path here contains a slash, so the PATH list is never consulted; the searched cases differ
// in the call that is named. "no/such/out" fails with ENOENT because its directory doesn't exist.
INSTANTIATE_TEST_SUITE_P(
    Cases, PosixRunOnceFailure,
    testing::Values(
        failure_case{"Missing", PEX_FINAL, "missing", nullptr, nullptr, "execv", ENOENT},
        failure_case{"MissingSearched", kWrapperFlags, "missing", nullptr, nullptr, "execvp",
                     ENOENT},
        failure_case{"Directory", kWrapperFlags, "subdir", nullptr, nullptr, "execvp", EACCES},
        failure_case{"NotExecutable", PEX_FINAL, "plain", nullptr, nullptr, "execv", EACCES},
        failure_case{"OutputFileCannotBeOpened", kWrapperFlags, nullptr, "no/such/out", nullptr,
                     "open temporary output file", ENOENT},
        failure_case{"ErrorFileCannotBeOpened", kWrapperFlags, nullptr, nullptr, "no/such/err",
                     "open error file", ENOENT}),
    [](const testing::TestParamInfo<failure_case>& info) { return info.param.what; });

TEST(PosixRunOnce, ThousandFailedLaunchesLeaveNoZombie) {
  scratch_dir dir;
  const std::string missing = dir.path("missing");
  arg_vector argv{missing};
  // ASSERT stops at the first wrong result instead of repeating the message up to a thousand
  // times.
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    int err = 0;
    ASSERT_STREQ(pex_run_once(kWrapperFlags, missing.c_str(), argv.get(), "krel-test", nullptr,
                              nullptr, &status, &err),
                 "execvp");
  }
  EXPECT_TRUE(no_children_left());
}

// A caller that ignores SIGCHLD has its children reaped by the system: the
// wait fails, and the number says why.
TEST(PosixRunOnce, WaitTakenAwayBySigchldIgnoredReportsEchild) {
  // Run through run_child so that ignoring SIGCHLD stays inside that child; set in the test
  // process, it would break the waits of later tests.
  const child_outcome got = run_child([] {
    signal(SIGCHLD, SIG_IGN);
    arg_vector argv{helper_path(), "exit", "7"};
    int status = -42;
    int err = -1;
    const char* text = pex_run_once(PEX_FINAL, helper_path(), argv.get(), "pex-test", nullptr,
                                    nullptr, &status, &err);
    // ECHILD is printed by name because its number depends on the platform; any other value
    // appears as a number, so a mismatch can be read from the output. The temporary string lives
    // until printf returns.
    std::printf("%s err=%s status=%d\n", text != nullptr ? text : "null",
                err == ECHILD ? "ECHILD" : std::to_string(err).c_str(), status);
    std::fflush(stdout);
  });
  EXPECT_EQ(describe_status(got.wait_status), "exit 0");
  EXPECT_EQ(got.out, "pex_get_status failed err=ECHILD status=-42\n");
}

TEST(PosixRunOnce, ChildSharesTheCallersStandardStreams) {
  scratch_dir dir;
  ASSERT_TRUE(posix_test::write_file(dir.path("stdin"), "from standard input\n"));
  arg_vector argv{helper_path(), "cat", "saye", "to standard error"};
  int status = -1;
  int err = 0;
  const char* errmsg;
  std::string out, printed;
  {
    posix_test::stdin_from_file in(dir.path("stdin"));
    fd_capture out_capture(1, dir.path("stdout"));
    fd_capture err_capture(2, dir.path("stderr"));
    errmsg = pex_run_once(kWrapperFlags, helper_path(), argv.get(), "krel-test", nullptr, nullptr,
                          &status, &err);
    printed = err_capture.finish();
    out = out_capture.finish();
  }
  EXPECT_EQ(errmsg, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "from standard input\n");
  EXPECT_EQ(printed, "to standard error");
}

struct append_case {
  const char* what;
  int flags;
  const char* out;
  const char* err;
};

void PrintTo(const append_case& c, std::ostream* os) { *os << c.what; }

class PosixRunOnceFiles : public testing::TestWithParam<append_case> {};

// Both files start with old text, which shows whether each was truncated or appended to. The child
// writes to standard output first and standard error second, an order that matters when the two
// are merged.
TEST_P(PosixRunOnceFiles, OutputAndErrorFilesAreTruncatedOrAppendedTo) {
  const append_case& c = GetParam();
  scratch_dir dir;
  const std::string out = dir.path("out"), err_file = dir.path("err");
  ASSERT_TRUE(posix_test::write_file(out, "old out\n"));
  ASSERT_TRUE(posix_test::write_file(err_file, "old err\n"));
  arg_vector argv{helper_path(), "say", "new out", "saye", "new err"};
  int status = -1;
  int err = 0;
  EXPECT_EQ(pex_run_once(PEX_FINAL | c.flags, helper_path(), argv.get(), "krel-test", out.c_str(),
                         err_file.c_str(), &status, &err),
            nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(out), c.out);
  EXPECT_EQ(read_file(err_file), c.err);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"err", "out"})) << "no temporary file";
}

// Each append flag affects its own file only. In "MergeIntoOutput" all the text lands in the
// output file as "new outnew err", while the error file loses its old line and ends up empty, not
// missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, PosixRunOnceFiles,
    testing::Values(append_case{"Truncate", 0, "new out", "new err"},
                    append_case{"AppendOut", PEX_APPEND_OUT, "old out\nnew out", "new err"},
                    append_case{"AppendErr", PEX_APPEND_ERR, "new out", "old err\nnew err"},
                    append_case{"AppendBoth", PEX_APPEND_OUT | PEX_APPEND_ERR, "old out\nnew out",
                                "old err\nnew err"},
                    append_case{"MergeIntoOutput", PEX_MERGE_STDERR, "new outnew err", ""}),
    [](const testing::TestParamInfo<append_case>& info) { return info.param.what; });

}  // namespace
