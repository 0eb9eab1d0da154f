// spawn, reap and pex_run_once under failures that real runs cannot produce,
// injected through the system-call seam (fake_posix_sys.cc). The children are
// real: only the calls a control names fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "emulation.h"
#include "pex/pex.h"
#include "pex/pex_posix.h"
#include "pipe.h"
#include "tests/pex/fake_posix_sys.h"
#include "tests/pex/posix_test_util.h"

namespace {

using posix_test::arg_vector;
using posix_test::fd_capture;
using posix_test::helper_path;
using posix_test::open_fds;
using posix_test::read_fd_all;
using posix_test::scratch_dir;
using posix_test::spawn_result;
using posix_test::wait_for;

// The tests start real children, let chosen system calls fail and then compare three things: what
// the call under test returned, which descriptors are still open and which calls each side made.
// PosixFault clears the controls and the log around each test, so a test sets its faults after
// that and before the call they are meant for. Tests of reap alone often reset once more after the
// start, to drop the start's own calls. calls_of turns the log into strings, so that a whole
// sequence, order included, is checked by one comparison.
const char* call_name(fake_sys::call_kind kind) {
  switch (kind) {
    case fake_sys::call_pipe2:
      return "pipe2";
    case fake_sys::call_sleep:
      return "sleep";
    case fake_sys::call_dup2:
      return "dup2";
    case fake_sys::call_close:
      return "close";
    case fake_sys::call_read:
      return "read";
    case fake_sys::call_write:
      return "write";
    case fake_sys::call_execve:
      return "execve";
    case fake_sys::call_waitpid:
      return "waitpid";
    case fake_sys::call_wait4:
      return "wait4";
    case fake_sys::call_waitid:
      return "waitid";
    case fake_sys::call_kill:
      return "kill";
    case fake_sys::call_vfork_allowed:
      return "vfork_allowed";
  }
  return "?";
}

// The calls one side made, as "name(a,b)" with the arguments the call has.
std::vector<std::string> calls_of(bool child) {
  std::vector<std::string> out;
  // The count can exceed what the array holds, so the loop is bounded by both.
  for (int i = 0; i < fake_sys::call_count && i < fake_sys::call_capacity; ++i) {
    const fake_sys::call_record& c = fake_sys::calls[i];
    if (c.in_child != child) continue;
    std::string s = call_name(c.call);
    switch (c.call) {
      case fake_sys::call_execve:
      case fake_sys::call_vfork_allowed:
        break;
      case fake_sys::call_close:
      case fake_sys::call_sleep:
      case fake_sys::call_waitid:
        // For waitid the logged options are left out, so an expectation pins only the child's id.
        s += "(" + std::to_string(c.a) + ")";
        break;
      case fake_sys::call_pipe2:
        s += c.a == O_CLOEXEC ? "(O_CLOEXEC)" : "(" + std::to_string(c.a) + ")";
        break;
      default:
        s += "(" + std::to_string(c.a) + "," + std::to_string(c.b) + ")";
    }
    out.push_back(s);
  }
  return out;
}

std::string closing(int fd) { return "close(" + std::to_string(fd) + ")"; }

// The fault tests never pass an environment.
spawn_result spawn_child(int flags, const char* executable, char* const* argv, int in_fd,
                         int out_fd, int err_fd, int close_fd) {
  return posix_test::spawn_child(flags, executable, argv, nullptr, in_fd, out_fd, err_fd, close_fd);
}

// Gives each test cleared controls, an empty log and a scratch directory, and collects the
// children it leaves behind.
class PosixFault
    : public posix_test::listing_fds<testing::Test, posix_test::inherited_fds::hidden> {
 protected:
  void SetUp() override {
    listing_fds::SetUp();
    // A skip in the base class only returns from its own SetUp, so it has to be asked for here.
    if (IsSkipped()) return;
    fake_sys::reset();
    missing_ = dir_.path("missing");
  }
  void TearDown() override {
    // The loop below calls the system's waitpid directly, so it is neither logged nor open to
    // faults. It blocks until each child has exited and ends when waitpid returns -1 because none
    // is left.
    fake_sys::reset();
    // A test that left a child behind must not hand it to the next one.
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
  }
  // The exact line expected from a child that has to print its own failure; `call` is the step
  // that failed, such as "execv" or "dup2", and `text` the system's words for the error.
  std::string message_for(const std::string& path, const char* call, const char* text) {
    return "pex-test: error trying to exec '" + path + "': " + call + ": " + text + "\n";
  }

  scratch_dir dir_;
  // A path inside the scratch directory where nothing is ever created, so an exec of it fails with
  // ENOENT.
  std::string missing_;
};

// --- vfork ------------------------------------------------------------------

TEST_F(PosixFault, VforkFailingEveryTimeIsTriedFourTimesWithGrowingSleeps) {
  fake_sys::faults.vfork_errno = EAGAIN;
  // A negative count never runs out, so it is the caller that has to give up.
  fake_sys::faults.vfork_failures = -1;
  test_pipe in, out, err;
  // Taken after the test's own pipes exist, so any difference later on comes from the start.
  const std::vector<int> before = open_fds();
  arg_vector argv{helper_path()};

  const spawn_result s =
      spawn_child(0, helper_path(), argv.get(), in.read_end, out.write_end, err.write_end, -1);

  EXPECT_EQ(s.pid, -1);
  EXPECT_STREQ(s.errmsg, "vfork");
  EXPECT_EQ(s.err, EAGAIN);
  const int r = fake_sys::report_read_fd(), w = fake_sys::report_write_fd();
  // The sleep doubles after each refusal, 1, 2, 4 and 8 seconds, and the last one follows the
  // fourth refusal as well. The fake only logs the sleeps, so the test does not take these 15
  // seconds.
  EXPECT_EQ(calls_of(false),
            (std::vector<std::string>{"pipe2(O_CLOEXEC)", "vfork_allowed", "sleep(1)",
                                      "vfork_allowed", "sleep(2)", "vfork_allowed", "sleep(4)",
                                      "vfork_allowed", "sleep(8)", closing(r), closing(w)}));
  EXPECT_TRUE(calls_of(true).empty());
  EXPECT_EQ(open_fds(), before) << "report pipe closed, the stage's descriptors left open";
}

TEST_F(PosixFault, VforkSucceedingOnTheLastAttemptStartsTheChild) {
  fake_sys::faults.vfork_errno = ENOMEM;
  fake_sys::faults.vfork_failures = 3;
  arg_vector argv{helper_path(), "exit", "4"};
  const spawn_result s = spawn_child(0, helper_path(), argv.get(), 0, 1, 2, -1);
  ASSERT_GT(s.pid, 0) << s.errmsg;
  // Three refusals and one success make four questions, with a sleep after each refusal only.
  EXPECT_EQ(fake_sys::count(fake_sys::call_vfork_allowed, false), 4);
  EXPECT_EQ(fake_sys::count(fake_sys::call_sleep, false), 3);
  // A wait status holds the exit code in its second byte, so exit 4 reads as 4 << 8, which is
  // 1024.
  EXPECT_EQ(wait_for(s.pid), 4 << 8);
}

// --- the child's steps --------------------------------------------------------

TEST_F(PosixFault, ChildMovesDescriptorsClosesAndExecsInOrder) {
  // The child's calls can be read here only if it logged them into the parent's memory, which a
  // vfork that acts as a fork does not allow.
  SKIP_UNDER_EMULATION(emulated::vfork_is_fork);
  test_pipe in, out, err, next;
  // Fixed numbers above 2 make the child move every descriptor and let the expected calls be
  // written out.
  const int in_fd = 55, out_fd = 56, err_fd = 57, close_fd = 58;
  ASSERT_EQ(::dup2(in.read_end, in_fd), in_fd);
  ASSERT_EQ(::dup2(out.write_end, out_fd), out_fd);
  ASSERT_EQ(::dup2(err.write_end, err_fd), err_fd);
  ASSERT_EQ(::dup2(next.read_end, close_fd), close_fd);
  ::close(in.write_end);
  arg_vector argv{helper_path(), "say", "out ", "saye", "err"};

  const spawn_result s =
      spawn_child(PEX_MERGE_STDERR, helper_path(), argv.get(), in_fd, out_fd, err_fd, close_fd);
  ASSERT_GT(s.pid, 0) << s.errmsg;

  const int r = fake_sys::report_read_fd(), w = fake_sys::report_write_fd();
  // Each descriptor is put on its standard number and its old number closed before the next one's
  // turn. The merge comes last, because it copies 1 onto 2 and so needs the output already in
  // place; earlier, the move of 57 onto 2 would undo it.
  EXPECT_EQ(calls_of(true), (std::vector<std::string>{"dup2(55,0)", closing(55), "dup2(56,1)",
                                                      closing(56), "dup2(57,2)", closing(57),
                                                      closing(58), "dup2(1,2)", "execve"}));
  // The parent closes its write end before it reads. Otherwise it would hold the pipe open itself,
  // and the read after a successful exec would never see end of file. The stage's descriptors are
  // closed only once the read has shown that no failure was reported.
  EXPECT_EQ(calls_of(false),
            (std::vector<std::string>{
                "pipe2(O_CLOEXEC)", "vfork_allowed", closing(w),
                "read(" + std::to_string(r) + "," + std::to_string(sizeof(spawn_report)) + ")",
                closing(r), closing(55), closing(56), closing(57)}));
  EXPECT_TRUE(is_open(close_fd)) << "the parent never closes close_fd";
  ::close(close_fd);
  ::close(out.write_end);
  ::close(err.write_end);
  // The test's own write ends had to be closed first, since a pipe gives no end of file while a
  // writer is left.
  EXPECT_EQ(read_fd_all(out.read_end), "out err") << "standard error merged into the output";
  EXPECT_EQ(read_fd_all(err.read_end), "");
  EXPECT_EQ(wait_for(s.pid), 0);
}

TEST_F(PosixFault, StandardDescriptorsNeedNoDup2AndNoClose) {
  SKIP_UNDER_EMULATION(emulated::vfork_is_fork);
  arg_vector argv{helper_path()};
  const spawn_result s = spawn_child(PEX_PATH_SEARCH, helper_path(), argv.get(), 0, 1, 2, -1);
  ASSERT_GT(s.pid, 0) << s.errmsg;
  const int r = fake_sys::report_read_fd(), w = fake_sys::report_write_fd();
  // The descriptors already sit on 0, 1 and 2, so the child has nothing to move or close. The
  // parent likewise closes just the two ends of the report pipe and keeps its own standard
  // descriptors.
  EXPECT_EQ(calls_of(true), (std::vector<std::string>{"execve"}));
  EXPECT_EQ(calls_of(false),
            (std::vector<std::string>{
                "pipe2(O_CLOEXEC)", "vfork_allowed", closing(w),
                "read(" + std::to_string(r) + "," + std::to_string(sizeof(spawn_report)) + ")",
                closing(r)}));
  EXPECT_EQ(wait_for(s.pid), 0);
}

// What the child leaves of the caller's signal dispositions just before its
// exec, seen by the seam's execve: a handler of the caller's is undone unless
// the caller promised it had none, an ignored signal stays ignored.
struct signal_reset_case {
  // Becomes part of the test's name, where googletest accepts only letters, digits and
  // underscores, and has to differ from case to case.
  const char* what;
  int flags;
  bool handlers_left;  // the caller's handlers are still in place at the exec
};

void PrintTo(const signal_reset_case& c, std::ostream* os) { *os << c.what; }

class PosixSignalReset : public PosixFault,
                         public testing::WithParamInterface<signal_reset_case> {};

// Its address is all that counts: installing it makes SIGUSR1 a caught signal.
void record_nothing(int) {}

TEST_P(PosixSignalReset, ChildExecsWithHandlersUndoneUnlessPromisedNone) {
  SKIP_UNDER_EMULATION(emulated::vfork_is_fork);
  struct sigaction handled = {}, ignored = {}, old_usr1, old_usr2;
  handled.sa_handler = record_nothing;
  ignored.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR1, &handled, &old_usr1), 0);
  ASSERT_EQ(::sigaction(SIGUSR2, &ignored, &old_usr2), 0);
  // SIGUSR1's, and a sanitizer's own handlers where the test runs under one.
  const unsigned long long caught = fake_sys::current_dispositions().caught;
  // An exec itself resets caught signals to their default and keeps ignored ones, so a look from
  // the new program could not tell whether the child had undone the handlers. The probe therefore
  // looks just before the exec.
  fake_sys::faults.probe_signals = true;
  arg_vector argv{helper_path()};

  const spawn_result s = spawn_child(GetParam().flags, helper_path(), argv.get(), 0, 1, 2, -1);

  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ::sigaction(SIGUSR2, &old_usr2, nullptr);
  // A failing ASSERT leaves the function at once, so the old dispositions are put back before the
  // first one.
  ASSERT_GT(s.pid, 0) << s.errmsg;
  // The seam has no call for changing a signal's disposition, so undoing the handlers does not
  // show in the log.
  EXPECT_EQ(calls_of(true), (std::vector<std::string>{"execve"}));
  EXPECT_EQ(fake_sys::at_exec.caught, GetParam().handlers_left ? caught : 0u);
  // The shift binds tighter than the &, so this tests the one bit that stands for SIGUSR2.
  EXPECT_NE(fake_sys::at_exec.ignored & 1ULL << (SIGUSR2 - 1), 0u) << "SIGUSR2 stays ignored";
  EXPECT_EQ(wait_for(s.pid), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, PosixSignalReset,
    testing::Values(signal_reset_case{"HandlersUndone", 0, false},
                    signal_reset_case{"NoHandlersPromised", PEX_NO_SIGNAL_HANDLERS, true}),
    [](const testing::TestParamInfo<signal_reset_case>& info) { return info.param.what; });

// --- failures in the child, reported through the pipe ------------------------

struct child_fault_case {
  const char* what;
  // Matched by the descriptor moved onto, 0, 1 or 2, whereas the close fault below is matched by
  // the stage's own number; {} means no fault.
  fake_sys::fd_fault dup2;
  fake_sys::fd_fault close;
  // What the parent has to return for this fault: the name of the failed call, with its error
  // number in `err`.
  const char* errmsg;
  int err;
};

// Names the case in test listings.
void PrintTo(const child_fault_case& c, std::ostream* os) { *os << c.what; }

class PosixChildFault : public PosixFault, public testing::WithParamInterface<child_fault_case> {};

TEST_P(PosixChildFault, FailureIsReportedAndTheChildWaitedFor) {
  const child_fault_case& c = GetParam();
  test_pipe in, out, err;
  // The close faults in the case list name these numbers, so the two have to change together.
  const int in_fd = 40, out_fd = 41, err_fd = 42, close_fd = 43;
  ASSERT_EQ(::dup2(in.read_end, in_fd), in_fd);
  ASSERT_EQ(::dup2(out.write_end, out_fd), out_fd);
  ASSERT_EQ(::dup2(err.write_end, err_fd), err_fd);
  ASSERT_EQ(::dup2(in.write_end, close_fd), close_fd);
  // Includes the four numbers just set up, so the comparison below also demands that a failed
  // start closes none of them.
  const std::vector<int> before = open_fds();
  fake_sys::faults.dup2 = c.dup2;
  fake_sys::faults.close = c.close;
  arg_vector argv{helper_path()};

  fd_capture capture(2, dir_.path("stderr"));
  const spawn_result s =
      spawn_child(PEX_MERGE_STDERR, helper_path(), argv.get(), in_fd, out_fd, err_fd, close_fd);
  const std::string printed = capture.finish();

  EXPECT_EQ(s.pid, -1);
  EXPECT_STREQ(s.errmsg, c.errmsg);
  EXPECT_EQ(s.err, c.err);
  // The failure went through the report pipe, so the child must not print it as well.
  EXPECT_EQ(printed, "");
  EXPECT_EQ(open_fds(), before) << "the stage's descriptors are left to the caller";
  EXPECT_EQ(fake_sys::count(fake_sys::call_execve, true), 0);
  EXPECT_EQ(fake_sys::count(fake_sys::call_waitpid, false), 1) << "the failed child is reaped";
  // Cleared so that an ECHILD left over from an earlier call cannot satisfy the check. ECHILD from
  // waitpid means that no child is left, not even a zombie.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  for (int fd : {in_fd, out_fd, err_fd, close_fd}) ::close(fd);
}

// The dup2 faults name targets and the close faults the numbers 40, 42 and 43 from the test.
// Dup2OfError already fails at the move of 42 onto 2, before the merge's own dup2 onto 2 is
// reached. An EINTR from close is reported like any other error.
INSTANTIATE_TEST_SUITE_P(
    Cases, PosixChildFault,
    testing::Values(
        child_fault_case{"Dup2OfInput", {EBADF, 0, fake_sys::child_only}, {}, "dup2", EBADF},
        child_fault_case{"Dup2OfOutput", {EMFILE, 1, fake_sys::child_only}, {}, "dup2", EMFILE},
        child_fault_case{"Dup2OfError", {EBUSY, 2, fake_sys::child_only}, {}, "dup2", EBUSY},
        child_fault_case{"CloseOfInput", {}, {EIO, 40, fake_sys::child_only}, "close", EIO},
        child_fault_case{"CloseOfError", {}, {EINTR, 42, fake_sys::child_only}, "close", EINTR},
        child_fault_case{"CloseOfCloseFd", {}, {EIO, 43, fake_sys::child_only}, "close", EIO}),
    [](const testing::TestParamInfo<child_fault_case>& info) { return info.param.what; });

TEST_F(PosixFault, MergeDup2FailureIsReported) {
  SKIP_UNDER_EMULATION(emulated::vfork_is_fork);
  // Only the merge moves a descriptor onto 2 when err_fd is 2 already. (EBADF
  // would mean standard output is closed, which the merge passes on instead.)
  fake_sys::faults.dup2 = {EBUSY, 2, fake_sys::child_only};
  arg_vector argv{helper_path()};
  const spawn_result s = spawn_child(PEX_MERGE_STDERR, helper_path(), argv.get(), 0, 1, 2, -1);
  EXPECT_EQ(s.pid, -1);
  EXPECT_STREQ(s.errmsg, "dup2");
  EXPECT_EQ(s.err, EBUSY);
  const int w = fake_sys::report_write_fd();
  // After the failed merge the child writes one record to the report pipe and does nothing more:
  // no exec and no message of its own.
  EXPECT_EQ(calls_of(true), (std::vector<std::string>{
                                "dup2(1,2)", "write(" + std::to_string(w) + "," +
                                                 std::to_string(sizeof(spawn_report)) + ")"}));
}

// --- failures in the child without a report pipe -----------------------------

TEST_F(PosixFault, WithoutReportPipeTheChildWritesItsOwnMessageAndExits255) {
  SKIP_UNDER_EMULATION(emulated::vfork_is_fork);
  for (int flags : {0, PEX_PATH_SEARCH}) {
    SCOPED_TRACE(flags);
    // Each round needs an empty log: without this the second would count 16 writes instead of 8.
    fake_sys::reset();
    fake_sys::faults.pipe2_errno = EMFILE;
    test_pipe err;
    arg_vector argv{missing_};
    const spawn_result s =
        spawn_child(flags, missing_.c_str(), argv.get(), 0, 1, err.write_end, -1);
    ASSERT_GT(s.pid, 0) << "no report pipe: the start looks successful";
    ::close(err.write_end);
    // The message names the call the caller asked for, execvp with the path search and execv
    // without.
    const char* call = flags ? "execvp" : "execv";
    EXPECT_EQ(read_fd_all(err.read_end), message_for(missing_, call, "No such file or directory"));
    EXPECT_EQ(fake_sys::count(fake_sys::call_write, true), 8) << "one write per piece";
    EXPECT_EQ(wait_for(s.pid), 255 << 8);
  }
}

TEST_F(PosixFault, MessageGoesToDescriptorTwoAsItIsWhenTheSetUpFails) {
  SKIP_UNDER_EMULATION(emulated::vfork_is_fork);
  // dup2 of the input fails before err_fd was moved onto 2: the message goes
  // to the standard error the child inherited.
  fake_sys::faults.pipe2_errno = ENFILE;
  fake_sys::faults.dup2 = {EBADF, 0, fake_sys::child_only};
  test_pipe in, err;
  arg_vector argv{helper_path()};
  // Descriptor 2 is redirected before the start, so the file is what the child inherits as its
  // standard error.
  fd_capture capture(2, dir_.path("stderr"));
  const spawn_result s =
      spawn_child(0, helper_path(), argv.get(), in.read_end, 1, err.write_end, -1);
  const std::string printed = capture.finish();
  ASSERT_GT(s.pid, 0);
  EXPECT_EQ(wait_for(s.pid), 255 << 8);
  EXPECT_EQ(printed, message_for(helper_path(), "dup2", "Bad file descriptor"));
  ::close(err.write_end);
  // The stage's own error pipe stays empty, because the failing step came before it was put on 2.
  EXPECT_EQ(read_fd_all(err.read_end), "");
}

TEST_F(PosixFault, ChildExits254WhenItsMessageCannotBeWritten) {
  SKIP_UNDER_EMULATION(emulated::vfork_is_fork);
  fake_sys::faults.pipe2_errno = EMFILE;
  // With no report pipe the message on 2 is the child's last means of telling of its failure, and
  // this takes that away too.
  fake_sys::faults.write = {EIO, 2, fake_sys::child_only};
  arg_vector argv{missing_};
  const spawn_result s = spawn_child(0, missing_.c_str(), argv.get(), 0, 1, 2, -1);
  ASSERT_GT(s.pid, 0);
  // 254 says that the message was lost as well; a child that could print it exits with 255.
  EXPECT_EQ(wait_for(s.pid), 254 << 8);
  EXPECT_EQ(fake_sys::count(fake_sys::call_write, true), 8) << "every piece is still tried";
}

TEST_F(PosixFault, FailedReportWriteFallsBackToTheMessage) {
  // The parent then reads an empty end of file, just what a successful exec gives. So it returns a
  // pid, and the failure shows only in the child's message and exit status.
  fake_sys::faults.report_write_errno = EPIPE;
  test_pipe err;
  arg_vector argv{missing_};
  const spawn_result s = spawn_child(0, missing_.c_str(), argv.get(), 0, 1, err.write_end, -1);
  ASSERT_GT(s.pid, 0) << "the parent read end of file: no report";
  EXPECT_FALSE(is_open(err.write_end)) << "a start without report closes the stage's descriptors";
  EXPECT_EQ(read_fd_all(err.read_end), message_for(missing_, "execv", "No such file or directory"));
  EXPECT_EQ(wait_for(s.pid), 255 << 8);
}

TEST_F(PosixFault, ShortReportIsNoReport) {
  // Half a record names the call without its error number; the parent must
  // not use it.
  fake_sys::faults.report_write_short = 4;
  test_pipe err;
  arg_vector argv{missing_};
  // Both sides have to notice the short record: the parent takes it for no report and returns the
  // pid, and the child prints the message instead of relying on what it sent.
  const spawn_result s = spawn_child(0, missing_.c_str(), argv.get(), 0, 1, err.write_end, -1);
  ASSERT_GT(s.pid, 0);
  EXPECT_EQ(read_fd_all(err.read_end), message_for(missing_, "execv", "No such file or directory"));
  EXPECT_EQ(wait_for(s.pid), 255 << 8);
}

TEST_F(PosixFault, FailedReportReadCountsAsNoReport) {
  // No fault touches the child's write here; only the parent's read fails. It cannot know of the
  // failed exec then, and the exit status is all that tells of it.
  fake_sys::faults.read_errno = EIO;
  arg_vector argv{missing_};
  const spawn_result s = spawn_child(0, missing_.c_str(), argv.get(), 0, 1, 2, -1);
  ASSERT_GT(s.pid, 0);
  EXPECT_EQ(wait_for(s.pid), 255 << 8) << "the child's report went unread";
}

// --- failures in the parent ---------------------------------------------------

TEST_F(PosixFault, ParentCloseFailureStopsAtThatDescriptor) {
  test_pipe in, out, err;
  ::close(in.write_end);
  // The child closes the same number after its dup2, so without parent_only the fault would strike
  // there first and come back as a failed start.
  fake_sys::faults.close = {EIO, out.write_end, fake_sys::parent_only};
  arg_vector argv{helper_path(), "exit", "6"};

  const spawn_result s =
      spawn_child(0, helper_path(), argv.get(), in.read_end, out.write_end, err.write_end, -1);

  EXPECT_EQ(s.pid, -1);
  EXPECT_STREQ(s.errmsg, "close");
  EXPECT_EQ(s.err, EIO);
  // The parent closes input, output and error in that order, so a failure at the output leaves the
  // first closed and the other two open.
  EXPECT_FALSE(is_open(in.read_end)) << "closed before the failing close";
  EXPECT_TRUE(is_open(out.write_end));
  EXPECT_TRUE(is_open(err.write_end)) << "never tried";
  // The child was started and runs on; only this test knows to wait for it.
  int status = -1;
  EXPECT_GT(::waitpid(-1, &status, 0), 0);
  EXPECT_EQ(status, 6 << 8);
}

TEST_F(PosixFault, ReapPicksTheWaitAndSendsSigtermWhenDone) {
  struct reap_case {
    bool with_times;
    // Nonzero asks reap to end the child rather than only wait for it.
    int done;
    std::vector<std::string> expected;  // with PID for the child's id
  };
  // The time argument picks wait4 over waitpid. With `done` a waitid comes first, so that the
  // signal, 15 for SIGTERM, goes only to a child that is still there to be waited for.
  const reap_case cases[] = {
      {false, 0, {"waitpid(PID,0)"}},
      {true, 0, {"wait4(PID,0)"}},
      {false, 1, {"waitid(PID)", "kill(PID,15)", "waitpid(PID,0)"}},
      {true, 1, {"waitid(PID)", "kill(PID,15)", "wait4(PID,0)"}},
  };
  for (const reap_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.with_times << c.done);
    arg_vector argv{helper_path(), "exit", "9"};
    const spawn_result s = spawn_child(0, helper_path(), argv.get(), 0, 1, 2, -1);
    ASSERT_GT(s.pid, 0);
    // Drops the calls of the start, so that the log holds those of reap alone.
    fake_sys::reset();
    pex_child_time time{};
    // A child that exits first leaves 9 << 8, which is 2304; one ended by the signal leaves the
    // bare signal number, 15.
    int status = -1;
    const char* errmsg = nullptr;
    int err = 0;
    ASSERT_EQ(pex_posix_ops.reap(nullptr, s.pid, &status, c.with_times ? &time : nullptr, c.done,
                                 &errmsg, &err),
              0);
    std::vector<std::string> expected;
    for (std::string e : c.expected) {
      // Each expected text holds PID exactly once; for a text without it, find would return npos
      // and replace would throw.
      e.replace(e.find("PID"), 3, std::to_string(s.pid));
      expected.push_back(e);
    }
    EXPECT_EQ(calls_of(false), expected);
    // SIGTERM may or may not arrive before the child's own exit.
    EXPECT_TRUE(status == (9 << 8) || status == SIGTERM) << status;
  }
}

// A child that somebody else already waited for has left its number free for
// any process: ending "it" at release could end a stranger. Only the failed
// wait is reported.
TEST_F(PosixFault, ReapNeverSignalsAChildSomebodyElseWaitedFor) {
  arg_vector argv{helper_path(), "exit", "9"};
  const spawn_result s = spawn_child(0, helper_path(), argv.get(), 0, 1, 2, -1);
  ASSERT_GT(s.pid, 0);
  int status = -1;
  // Collects the child behind the table's back, so that reap is handed a number that no longer
  // belongs to a child of this process.
  ASSERT_EQ(::waitpid(s.pid, &status, 0), s.pid);
  fake_sys::reset();
  const char* errmsg = nullptr;
  int err = 0;
  EXPECT_EQ(pex_posix_ops.reap(nullptr, s.pid, &status, nullptr, 1, &errmsg, &err), -1);
  EXPECT_STREQ(errmsg, "wait");
  EXPECT_EQ(err, ECHILD);
  const std::string pid = std::to_string(s.pid);
  // The waitid finds no such child, so no kill follows. The waitpid is still made, and its ECHILD
  // is the error that reap reports.
  EXPECT_EQ(calls_of(false),
            (std::vector<std::string>{"waitid(" + pid + ")", "waitpid(" + pid + ",0)"}));
}

// What the POSIX table's reap returned and stored; status -777 when it stored
// none.
struct reap_result {
  int result;
  int status;
  const char* errmsg;
  int err;
};

// Waits for the child without asking for its end, as `done` is 0.
reap_result reap_once(pid_t pid, bool with_times) {
  pex_child_time time{};
  // The preset is unlike the statuses expected in these tests, so finding it afterwards shows that
  // reap stored none.
  reap_result got{0, -777, nullptr, 0};
  got.result = pex_posix_ops.reap(nullptr, pid, &got.status, with_times ? &time : nullptr, 0,
                                  &got.errmsg, &got.err);
  return got;
}

TEST_F(PosixFault, FailedWaitIsReportedAsWaitAndWritesNoStatus) {
  for (bool with_times : {false, true}) {
    SCOPED_TRACE(with_times);
    fake_sys::reset();
    arg_vector argv{helper_path()};
    const spawn_result s = spawn_child(0, helper_path(), argv.get(), 0, 1, 2, -1);
    ASSERT_GT(s.pid, 0);
    // Set once the child is running, so the fault can only meet the wait made by reap.
    fake_sys::faults.wait_errno = ECHILD;
    const reap_result got = reap_once(s.pid, with_times);
    EXPECT_EQ(got.result, -1);
    EXPECT_STREQ(got.errmsg, "wait");
    EXPECT_EQ(got.err, ECHILD);
    EXPECT_EQ(got.status, -777) << "no status is written for a failed wait";
    // The faked failure kept reap's wait from reaching the system, so the child is still there to
    // be collected.
    EXPECT_EQ(wait_for(s.pid), 0);
  }
}

TEST_F(PosixFault, InterruptedWaitsAreRetriedUntilTheChildIsWaitedFor) {
  for (bool with_times : {false, true}) {
    SCOPED_TRACE(with_times);
    fake_sys::reset();
    arg_vector argv{helper_path(), "exit", "3"};
    const spawn_result s = spawn_child(0, helper_path(), argv.get(), 0, 1, 2, -1);
    ASSERT_GT(s.pid, 0);
    // Without this the waits of the start, if it made any, would add to the count below.
    fake_sys::reset();
    fake_sys::faults.wait_interruptions = 3;
    const reap_result got = reap_once(s.pid, with_times);
    EXPECT_EQ(got.result, 0) << got.errmsg << " " << got.err;
    EXPECT_EQ(got.status, 3 << 8);
    // Three interrupted tries and the one that collects the child make 4 calls, of wait4 when
    // times are wanted and of waitpid otherwise.
    EXPECT_EQ(fake_sys::count(with_times ? fake_sys::call_wait4 : fake_sys::call_waitpid, false),
              4);
  }
}

TEST_F(PosixFault, FailedStartIsReapedThroughInterruptedWaits) {
  // Set before the start, because the wait under test is the one the start itself makes for a
  // child whose exec failed.
  fake_sys::faults.wait_interruptions = 2;
  arg_vector argv{missing_};
  const spawn_result s = spawn_child(0, missing_.c_str(), argv.get(), 0, 1, 2, -1);
  EXPECT_EQ(s.pid, -1);
  EXPECT_STREQ(s.errmsg, "execv");
  // Two interrupted tries and the one that succeeds.
  EXPECT_EQ(fake_sys::count(fake_sys::call_waitpid, false), 3);
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no zombie is left";
  EXPECT_EQ(errno, ECHILD);
}

// --- pex_run_once ---------------------------------------------------------------

TEST_F(PosixFault, RunOnceReportsAFailedCollectionWithoutSettingTheStatus) {
  fake_sys::faults.wait_errno = ECHILD;
  arg_vector argv{helper_path(), "exit", "5"};
  // Presets that a successful run would overwrite, so the checks below can tell a stored value
  // from an untouched one.
  int status = -42;
  int err = -1;
  // The start goes through and the child runs; only collecting it fails, and the message is the
  // one for that step rather than "wait".
  EXPECT_STREQ(pex_run_once(PEX_FINAL, helper_path(), argv.get(), "pex-test", nullptr, nullptr,
                            &status, &err),
               "pex_get_status failed");
  EXPECT_EQ(err, ECHILD) << "the failed wait's number";
  EXPECT_EQ(status, -42);
  fake_sys::reset();
  int real_status = -1;
  EXPECT_GT(::waitpid(-1, &real_status, 0), 0) << "the runner could not wait for its child";
  // The child itself ended normally with code 5, so only its collection went wrong.
  EXPECT_EQ(real_status, 5 << 8);
}

TEST_F(PosixFault, RunOnceReportsAVforkFailure) {
  fake_sys::faults.vfork_errno = EAGAIN;
  fake_sys::faults.vfork_failures = -1;
  arg_vector argv{helper_path()};
  int status = -42;
  int err = 0;
  // Compared again at the end, so neither a report pipe nor any other descriptor may outlive the
  // failed run.
  const std::vector<int> before = open_fds();
  EXPECT_STREQ(pex_run_once(PEX_FINAL | PEX_PATH_SEARCH, helper_path(), argv.get(), "pex-test",
                            nullptr, nullptr, &status, &err),
               "vfork");
  EXPECT_EQ(err, EAGAIN);
  // No child was ever started, so there is no status to store and the preset has to survive.
  EXPECT_EQ(status, -42);
  EXPECT_EQ(open_fds(), before);
}

}  // namespace
