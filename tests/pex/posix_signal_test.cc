// The runner in a program that catches signals: waits interrupted by handlers
// without SA_RESTART, handlers that must never run in a vfork child, and the
// signal mask and ignored signals a started program inherits. Each case runs
// in a forked child (handlers, timers and a process group of its own last for
// the rest of a process) and reports what it saw on its standard output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "emulation.h"
#include "expect.h"
#include "pex/pex.h"
#include "read_only_mount.h"
#include "runner_text.h"
#include "signal_state.h"
#include "support/host.h"
#include "tests/pex/posix_test_util.h"
#include "tests/pex/signal_storm.h"

namespace {

using posix_test::arg_vector;
using posix_test::helper_path;
using posix_test::kHangSeconds;
using posix_test::read_file;

std::string run_once(int flags, std::vector<std::string> words, const char* outname = nullptr) {
  arg_vector argv(words);
  int status = -42;
  int err = -1;
  const char* errmsg = pex_run_once(flags, words[0].c_str(), argv.get(), "pex-test", outname,
                                    nullptr, &status, &err);
  return errmsg != nullptr ? text_of(errmsg, err) : describe_status(status);
}

// Runs `body` in a forked child; its result is the child's standard output.
child_outcome run_forked(const std::function<std::string()>& body) {
  return run_child([&] {
    alarm(kHangSeconds);
    const std::string facts = body();
    std::fputs(facts.c_str(), stdout);
  });
}

void on_signal(int) {}

// Installs `handler` for `signal_number` without SA_RESTART, so that a
// blocking call it interrupts fails with EINTR.
void catch_without_restart(int signal_number, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// A child of the caller's own that ends after `ms` milliseconds; its SIGCHLD
// then arrives while the runner is waiting for one of its children.
pid_t start_bystander(long ms) {
  const pid_t pid = fork();
  if (pid == 0) {
    timespec pause = {0, ms * 1000000};
    nanosleep(&pause, nullptr);
    _exit(0);
  }
  return pid;
}

void wait_for_bystander(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// --- waits interrupted by the caller's handlers -------------------------------

struct interruption_case {
  const char* name;
  std::function<void()> arrange;  // installs the handler whose signals interrupt
};

void PrintTo(const interruption_case& c, std::ostream* os) { *os << c.name; }

class PosixInterruptedWaits : public testing::TestWithParam<interruption_case> {};

TEST_P(PosixInterruptedWaits, AreRetriedAndEveryChildIsWaitedFor) {
  const interruption_case& c = GetParam();
  posix_test::scratch_dir dir;
  const std::string out = dir.path("out"), base = dir.path("stage");
  const child_outcome got = run_forked([&] {
    c.arrange();
    std::string facts;

    pid_t bystander = start_bystander(50);
    facts += "run_once=" + run_once(PEX_FINAL, {helper_path(), "sleep", "300"});
    wait_for_bystander(bystander);

    facts += " failed_start=" + run_once(PEX_FINAL, {dir.path("missing")});

    // The second launch waits for the first stage before it reads its file.
    pex_runner* r = pex_new(0, "pex-test", base.c_str());
    bystander = start_bystander(50);
    facts += " temp=" + launch_words(r, 0, {helper_path(), "sleep", "300", "say", "x"});
    facts += "," + launch_words(r, PEX_FINAL, {helper_path(), "cat"}, out.c_str());
    wait_for_bystander(bystander);
    facts += " " + statuses(r, 2);
    pex_release(r);
    facts += " out=" + read_file(out);

    // The second stage ends while the first is waited for.
    r = pex_new(PEX_PIPES, "pex-test", nullptr);
    facts += " piped=" + launch_words(r, 0, {helper_path(), "sleep", "300"});
    facts += "," + launch_words(r, PEX_FINAL, {helper_path(), "exit", "4"}, out.c_str());
    facts += " " + statuses(r, 2);
    pex_release(r);

    facts += no_children_left() ? " no_children" : " children_left";
    return facts;
  });
  EXPECT_EQ(describe_status(got.wait_status), "exit 0") << "signal 14 is a hang";
  EXPECT_TRUE(
      same_facts(got.out,
                 "run_once=exit 0 failed_start=execv ENOENT temp=null,null exit 0,exit 0 out=x "
                 "piped=null,null exit 0,exit 4 no_children"));
  EXPECT_EQ(got.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PosixInterruptedWaits,
    testing::Values(interruption_case{"interval_timer",
                                      [] {
                                        catch_without_restart(SIGALRM, on_signal);
                                        // Every half millisecond.
                                        itimerval timer = {{0, 500}, {0, 500}};
                                        setitimer(ITIMER_REAL, &timer, nullptr);
                                      }},
                    interruption_case{"sigchld_handler",
                                      [] { catch_without_restart(SIGCHLD, on_signal); }}),
    [](const testing::TestParamInfo<interruption_case>& info) { return info.param.name; });

// --- handlers and vfork children ------------------------------------------------

// The signals a storm is made of: an ordinary one, the last real-time one and
// the host's last signal of all, where that lies beyond.
std::vector<int> storm_signals() {
  std::vector<int> signals = {SIGUSR1};
#ifdef SIGRTMAX
  signals.push_back(SIGRTMAX);
#endif
  if (host_last_signal() != signals.back()) signals.push_back(host_last_signal());
  return signals;
}

// Starts children in a forked process while its process group is flooded
// with `signal_number`, caught there; with /proc hidden when asked.
void expect_no_handler_runs_in_a_child(int signal_number, bool hide_proc) {
  const child_outcome got = run_forked([&] {
    if (hide_proc) {
      const std::string hidden = mount_read_only({"/proc"}, read_only_view::emptied);
      if (!hidden.empty()) return "skipped: " + hidden;
    }
    // A child may die of the signal itself once its handler is back at the
    // default, before or after its exec; anything else is wrong.
    return signal_storm::starts_under_signal_storm(
        500,
        [] {
          return run_once(PEX_FINAL, {helper_path(), "exit", "0"});
        },
        {"exit 0", "signal " + std::to_string(signal_number)}, signal_number);
  });
  if (got.out.rfind("skipped: ", 0) == 0) GTEST_SKIP() << got.out.substr(9);
  EXPECT_EQ(describe_status(got.wait_status), "exit 0") << "signal 14 is a hang";
  EXPECT_TRUE(same_facts(got.out, "handled foreign=0 unexpected=0 no_children"));
  EXPECT_EQ(got.err, "");
}

class PosixSignalHandlers : public testing::TestWithParam<int> {};

// The child finds which signals have handlers as the host lets it (all at
// once from /proc/self/status on Linux, else one by one); the case where it
// cannot read the list is in the fault matrix (a descriptor limit).
TEST_P(PosixSignalHandlers, NeverRunInAChildWhileTheProcessGroupIsSignalled) {
  expect_no_handler_runs_in_a_child(GetParam(), false);
}

// Without /proc (FreeBSD, a chroot) the child asks about each signal; the
// last signal's handler is undone all the same.
TEST(PosixSignalHandlersWithoutProc, NeverRunInAChildWhileTheProcessGroupIsSignalled) {
  expect_no_handler_runs_in_a_child(host_last_signal(), true);
}

INSTANTIATE_TEST_SUITE_P(Signals, PosixSignalHandlers, testing::ValuesIn(storm_signals()),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Signal" + std::to_string(info.param);
                         });

// The blocked and ignored signals of this process, as the child prints them.
std::string own_signal_state() {
  char text[signal_state_size];
  signal_state_lines(text);
  return text;
}

TEST(PosixSignalState, ProgramStartsWithTheCallersMaskAndIgnoredSignals) {
  SKIP_UNDER_EMULATION(emulated::dispositions_of_the_emulator);
  posix_test::scratch_dir dir;
  const std::string out = dir.path("out");
  const child_outcome got = run_forked([&] {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    sigaddset(&blocked, SIGWINCH);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    signal(SIGHUP, SIG_IGN);
    catch_without_restart(SIGUSR1, on_signal);  // caught: the program gets the default
    const std::string before = own_signal_state();
    const std::string result = run_once(PEX_FINAL, {helper_path(), "sigs"}, out.c_str());
    const std::string after = own_signal_state();
    const std::string child = read_file(out);
    return result + (child == before ? " child_same" : " child=" + child + " caller=" + before) +
           (after == before ? " caller_kept" : " caller_now=" + after);
  });
  EXPECT_EQ(describe_status(got.wait_status), "exit 0");
  EXPECT_TRUE(same_facts(got.out, "exit 0 child_same caller_kept"));
  EXPECT_EQ(got.err, "");
}

}  // namespace
