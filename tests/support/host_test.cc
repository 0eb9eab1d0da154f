// The host's own answers to the questions hosts answer differently, and the
// portable ones that any host falls back on.
#include "support/host.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"
#include "emulation.h"
#include "expect.h"
#include "files.h"
#include "host.h"
#include "read_only_mount.h"
#include "scratch_dir.h"
#include "support/host_fallback.h"

namespace {

TEST(HostLastSignal, IsTheLastSignalAHandlerCanBeInstalledFor) {
  const int last = host_last_signal();
  for (int s :
       {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD, SIGWINCH}) {
    EXPECT_LT(s, last) << s;
  }
#ifdef SIGRTMAX
  EXPECT_GE(last, SIGRTMAX);
#endif
  struct sigaction current;
  EXPECT_EQ(sigaction(last, nullptr, &current), 0) << "signal " << last << " exists";
  EXPECT_NE(sigaction(last + 1, nullptr, &current), 0) << "signal " << last + 1 << " does not";
}

// The tests of the listing itself run where the host lists the caught
// signals at once, and skip elsewhere: without Linux's /proc, and under an
// emulator, whose listing it is. With /proc there, no listing is a failure.
#define SKIP_UNLESS_SIGNALS_ARE_LISTED()                                  \
  do {                                                                    \
    SKIP_UNDER_EMULATION(emulated::dispositions_of_the_emulator);         \
    host_signal_set krel_probe_;                                          \
    if (!host_caught_signals(&krel_probe_)) {                             \
      SKIP_WITHOUT(lacks_proc());                                         \
      FAIL() << "/proc is there, yet the caught signals were not listed"; \
    }                                                                     \
  } while (0)

// The list is read in a child of the test, whose handlers go with it.
TEST(HostCaughtSignals, ListsExactlyTheSignalsWithAHandler) {
  SKIP_UNLESS_SIGNALS_ARE_LISTED();
  const child_outcome got = run_child([] {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(host_last_signal(), &action, nullptr);
    signal(SIGUSR2, SIG_IGN);
    host_signal_set caught;
    if (!host_caught_signals(&caught)) {
      std::puts("unlisted");
      return;
    }
    const auto has = [&](int s) { return (caught.words[(s - 1) / 64] >> ((s - 1) % 64) & 1) != 0; };
    std::printf("usr1=%d last=%d usr2=%d term=%d\n", has(SIGUSR1), has(host_last_signal()),
                has(SIGUSR2), has(SIGTERM));
    std::fflush(stdout);
  });
  EXPECT_EQ(describe_status(got.wait_status), "exit 0");
  EXPECT_EQ(got.out, "usr1=1 last=1 usr2=0 term=0\n");
}

// The list is one hexadecimal digit per four signals: handlers placed so
// that digits read 9 and each of a to f, every bit of the list held against
// sigaction(). Only signals nobody else has a say in are given handlers: the
// real-time ones (a sanitizer's run-time keeps handlers of its own on some
// ordinary signals), four of them at a time, one digit's worth.
TEST(HostCaughtSignals, ReadsEveryDigitAndAgreesWithSigactionOnEverySignal) {
  SKIP_UNLESS_SIGNALS_ARE_LISTED();
  const child_outcome got = run_child([] {
    const auto has_handler = [](int s) {
      struct sigaction current;
      return sigaction(s, nullptr, &current) == 0 && current.sa_handler != SIG_DFL &&
             current.sa_handler != SIG_IGN;
    };
    const auto at_default = [](int s) {
      struct sigaction current;
      return sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
    };
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
#ifdef SIGRTMIN
    const int first_free = SIGRTMIN;
#else
    const int first_free = 1;
#endif
    const int last = host_last_signal();
    const char wanted[] = "9abcdef";
    std::string placed;
    // Digit d covers signals 4d + 1 to 4d + 4, its lowest bit the first.
    for (int d = (first_free + 2) / 4; placed.size() < sizeof wanted - 1 && 4 * d + 4 <= last;
         ++d) {
      bool free = true;
      for (int s = 4 * d + 1; s <= 4 * d + 4; ++s) free = free && at_default(s);
      if (!free) continue;
      const int value = wanted[placed.size()] <= '9' ? wanted[placed.size()] - '0'
                                                     : wanted[placed.size()] - 'a' + 10;
      for (int bit = 0; bit < 4; ++bit) {
        if ((value >> bit & 1) != 0) sigaction(4 * d + 1 + bit, &action, nullptr);
      }
      placed += wanted[placed.size()];
    }
    host_signal_set caught;
    if (!host_caught_signals(&caught)) {
      std::puts("unlisted");
      return;
    }
    std::string differing;
    for (int s = 1; s <= 256; ++s) {
      const bool listed = (caught.words[(s - 1) / 64] >> ((s - 1) % 64) & 1) != 0;
      const bool handled = s <= last && has_handler(s);
      if (listed != handled) {
        differing += " " + std::to_string(s) + (listed ? "(listed)" : "(unlisted)");
      }
    }
    std::printf("digits=%s differing=%s\n", placed.c_str(),
                differing.empty() ? "none" : differing.c_str());
    std::fflush(stdout);
  });
  EXPECT_EQ(describe_status(got.wait_status), "exit 0");
  EXPECT_EQ(got.out, "digits=9abcdef differing=none\n");
}

// Also for a caller with 0 closed, where the listing's own descriptor is 0.
TEST(HostCaughtSignals, ClosesWhatItOpens) {
  const std::vector<int> before = open_descriptors();
  host_signal_set caught;
  const bool listed = host_caught_signals(&caught);
  EXPECT_EQ(open_descriptors(), before) << (listed ? "listed" : "not listed");

  const child_outcome got = run_child([] {
    close(0);
    const std::vector<int> closed = open_descriptors();
    host_signal_set in_child;
    const bool listed_in_child = host_caught_signals(&in_child);
    std::printf("listed=%d same_descriptors=%d\n", listed_in_child ? 1 : 0,
                open_descriptors() == closed ? 1 : 0);
  });
  EXPECT_EQ(describe_status(got.wait_status), "exit 0");
  EXPECT_EQ(got.out, "listed=" + std::to_string(listed ? 1 : 0) + " same_descriptors=1\n");
}

#if defined(__linux__)
// The listing read from a status text of the test's own, in a child that
// sees a scratch directory in place of /proc. A text given in more than one
// piece comes through a FIFO, each piece once the one before was read.
struct status_text_case {
  const char* what;
  std::vector<std::string> pieces;
  const char* listed;  // the signals listed, or "unlisted"
};
void PrintTo(const status_text_case& row, std::ostream* os) { *os << row.what; }

// A text of `size` bytes whose last line is `line`, padded before it with
// lines of another field.
std::string status_ending_in(const std::string& line, size_t size) {
  std::string text = "Name:\ttest\n";
  while (text.size() + line.size() < size) {
    text += std::string(std::min<size_t>(size - text.size() - line.size(), 60) - 1, 'x') + "\n";
  }
  return text + line;
}

// Leaves the stack below the caller covered with a listing of every signal,
// where the next call's buffer will lie: a text read without its end marked
// would run on into it.
__attribute__((noinline)) void cover_stack_with_a_listing() {
  static const char line[] = "\nSigCgt:\tffffffffffffffff\n";
  volatile char area[16384];
  for (size_t i = 0; i < sizeof area; ++i) area[i] = line[i % (sizeof line - 1)];
}

class HostCaughtSignalsText : public testing::TestWithParam<status_text_case> {};

TEST_P(HostCaughtSignalsText, ListsOnlyAWholeListingReadFromTheText) {
  SKIP_WITHOUT(lacks_proc());
  const status_text_case& c = GetParam();
  scratch_dir fake;
  const std::string status = fake.dir("self") + "/status";
  if (c.pieces.size() == 1) {
    ASSERT_TRUE(write_file(status, c.pieces[0]));
  } else {
    ASSERT_EQ(mkfifo(status.c_str(), 0600), 0) << strerror(errno);
  }
  const child_outcome got = run_child([&] {
    const std::string hidden = mount_in_place_of("/proc", fake.path());
    if (!hidden.empty()) {
      std::printf("skipped: %s", hidden.c_str());
      return;
    }
    pid_t writer = -1;
    if (c.pieces.size() > 1) {
      writer = fork();
      if (writer == 0) {
        const int fd = open(status.c_str(), O_WRONLY | O_CLOEXEC);
        for (const std::string& piece : c.pieces) {
          int unread = 1;
          while (ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) usleep(1000);
          if (!write_fd_all(fd, piece)) _exit(1);
        }
        _exit(0);
      }
    }
    host_signal_set caught;
    cover_stack_with_a_listing();
    const bool listed = host_caught_signals(&caught);
    if (writer > 0) waitpid(writer, nullptr, 0);
    std::string text = listed ? "listed" : "unlisted";
    for (int s = 1; listed && s <= 256; ++s) {
      if ((caught.words[(s - 1) / 64] >> ((s - 1) % 64) & 1) != 0) text += " " + std::to_string(s);
    }
    std::printf("%s\n", text.c_str());
  });
  if (got.out.rfind("skipped: ", 0) == 0) GTEST_SKIP() << got.out.substr(9);
  EXPECT_EQ(describe_status(got.wait_status), "exit 0");
  EXPECT_EQ(got.out, std::string(c.listed) + "\n");
}

// Reading stops after 8191 bytes: a line that ends there is whole, one cut
// there is no listing (its last digits, the lowest signals, are missing).
INSTANTIATE_TEST_SUITE_P(
    Cases, HostCaughtSignalsText,
    testing::Values(
        status_text_case{"LowerCase", {"Name:\tx\nSigCgt:\t0000000000000205\n"}, "listed 1 3 10"},
        status_text_case{
            "UpperCase", {"Name:\tx\nSigCgt:\t000000000000A00F\n"}, "listed 1 2 3 4 14 16"},
        status_text_case{"TwoHundredFiftySixSignals",
                         {"Name:\tx\nSigCgt:\t8" + std::string(63, '0') + "\n"},
                         "listed 256"},
        status_text_case{"MoreDigitsThanTheSetHolds",
                         {"Name:\tx\nSigCgt:\t1" + std::string(64, '0') + "\n"},
                         "unlisted"},
        status_text_case{
            "NoDigits", {"Name:\tx\nSigCgt:\t\nSigIgn:\t0000000000000001\n"}, "unlisted"},
        status_text_case{"NoListingWhateverTheStackHeld", {"Name:\tx\nSigIgn:\t0\n"}, "unlisted"},
        status_text_case{
            "ReadInTwoPieces", {"Name:\tx\nSig", "Cgt:\t0000000000000002\n"}, "listed 2"},
        status_text_case{"LineEndingAtTheLastByteRead",
                         {status_ending_in("SigCgt:\t0000000000000003\n", 8191)},
                         "listed 1 2"},
        status_text_case{"LineCutAtTheLastByteRead",
                         {status_ending_in("SigCgt:\t0000000000000003\n", 8195)},
                         "unlisted"},
        status_text_case{"LineBeyondWhatIsRead",
                         {status_ending_in("SigCgt:\t0000000000000003\n", 9000)},
                         "unlisted"}),
    [](const testing::TestParamInfo<status_text_case>& info) { return info.param.what; });
#endif

TEST(HostErrorDescription, IsTheSystemsTextOrNullForAnUnknownNumber) {
  for (int n : {ENOENT, EACCES, ENOEXEC, E2BIG, EAGAIN, ECHILD,
#ifdef EBADARCH
                // macOS's own: what a tool built for the other machine gives.
                EBADARCH,
#endif
                ETXTBSY}) {
    ASSERT_NE(host_error_description(n), nullptr) << n;
    EXPECT_STREQ(host_error_description(n), strerror(n)) << n;
  }
  for (int n : {-1, 100000, INT_MIN, INT_MAX}) EXPECT_EQ(host_error_description(n), nullptr) << n;
}

#if defined(__linux__)
// The name the system gives the file once it has found it: links, "." and
// ".." resolved, whatever descriptor the lookup gets (0, with 0 closed, or one
// of three digits), and nothing left open.
TEST(HostResolvedPath, NamesTheFileTheSystemFindsOnWhateverDescriptor) {
  SKIP_WITHOUT(lacks_proc());
  scratch_dir d;
  const std::string file = d.file("dir/file", 0644);
  d.link("to_dir", "dir");
  ASSERT_EQ(mkfifo(d.path("fifo").c_str(), 0600), 0) << strerror(errno);
  const child_outcome got = run_child([&] {
    const auto named = [](const std::string& path) {
      char* answer = host_resolved_path(path.c_str());
      const std::string text = answer != nullptr ? answer : "null";
      free(answer);
      return text;
    };
    const std::vector<int> at_start = open_descriptors();
    std::string facts = "through_links_and_dots=" + named(d.path("to_dir/../dir/./file"));
    facts += " fifo=" + named(d.path("fifo"));
    facts += " directory=" + named(d.path("to_dir"));
    facts += " missing=" + named(d.path("dir/missing"));
    facts += " empty=" + named("");
    facts += std::string(" nothing_left_open=") + (open_descriptors() == at_start ? "1" : "0");
    close(0);
    facts += " on_0=" + named(file);
    for (int fd = 3; fd < 123; ++fd) dup2(1, fd);
    facts += " on_123=" + named(file);
    std::printf("%s\n", facts.c_str());
  });
  EXPECT_EQ(describe_status(got.wait_status), "exit 0");
  EXPECT_EQ(got.out, "through_links_and_dots=" + file + " fifo=" + d.path("fifo") +
                         " directory=" + d.path("dir") +
                         " missing=null empty=null nothing_left_open=1 on_0=" + file +
                         " on_123=" + file + "\n");
}
#endif

// Both name the running test program, each from a source of its own.
TEST(HostOwnPath, NamesTheFileTheProgramWasExecutedBy) {
  char* own = host_own_path(0);
  char* executed = host_executed_path();
  if (own == nullptr || executed == nullptr) {
    free(own);
    free(executed);
    SKIP_WITHOUT(lacks_proc());
    FAIL() << "/proc is there, yet the running program was not named";
  }
  EXPECT_EQ(own[0], '/');
  char* real = realpath(own, nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_STREQ(real, own) << "links resolved already";
  struct stat own_st, executed_st;
  ASSERT_EQ(stat(own, &own_st), 0);
  ASSERT_EQ(stat(executed, &executed_st), 0);
  EXPECT_EQ(own_st.st_dev, executed_st.st_dev);
  EXPECT_EQ(own_st.st_ino, executed_st.st_ino);
  // Whole: the path executed, made absolute and resolved, to its last byte.
  char* executed_real = realpath(executed, nullptr);
  ASSERT_NE(executed_real, nullptr);
  EXPECT_STREQ(own, executed_real);
  free(executed_real);
  // A caller expecting a longer path gets the same answer.
  char* again = host_own_path(100000);
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again, own);
  free(again);
  free(real);
  free(own);
  free(executed);
}

// The same test again in a copy of this program at a path longer than the
// first reading's room, which is then read again with more: the path comes
// back whole. (The memory checks run this program from such a path too,
// where a reading that is given up shows as a leak.)
TEST(HostOwnPath, ComesBackWholeFromAPathLongerThanTheFirstReading) {
  char* own = host_own_path(0);
  if (own == nullptr) {
    SKIP_WITHOUT(lacks_proc());
    FAIL() << "/proc is there, yet the running program was not named";
  }
  const std::string self = own;
  free(own);
  scratch_dir scratch;
  // Three names of 200 bytes: past two doublings of a first reading of 256.
  const std::string dir = scratch.dir(std::string(200, 'd') + "/" + std::string(200, 'e') + "/" +
                                      std::string(200, 'f'));
  const std::string far = dir + self.substr(self.rfind('/'));
  ASSERT_GT(far.size(), 600u);
  if (link(self.c_str(), far.c_str()) != 0) copy_file(self, far);
  child_run run;
  run.path = far;
  run.argv = {far, "--gtest_filter=HostOwnPath.NamesTheFileTheProgramWasExecutedBy"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = getenv(name)) run.env.push_back(std::string(name) + "=" + value);
  }
  const child_outcome got = run_child(run);
  EXPECT_EQ(describe_status(got.wait_status), "exit 0") << got.out << got.err;
  EXPECT_NE(got.out.find("[  PASSED  ] 1 test."), std::string::npos) << got.out;
}

// Without /proc the host cannot name the program, nor any file it opens:
// null, and every reading it tried is given back (the memory checks see to
// that).
TEST(HostOwnPath, IsUnknownWithProcHidden) {
  SKIP_WITHOUT(lacks_proc());
  const child_outcome got = run_child([] {
    const std::string hidden = mount_read_only({"/proc"}, read_only_view::emptied);
    if (!hidden.empty()) {
      std::printf("skipped: %s", hidden.c_str());
      return;
    }
    // Asked for the link itself, not through the host: an emulator such as
    // qemu-user answers it all the same (valgrind does not).
    char link[16];
    if (readlink("/proc/self/exe", link, sizeof link) >= 0) {
      std::printf("skipped: under emulation %s", emulated::answers_its_own_exe);
      return;
    }
    char* small = host_own_path(0);
    char* large = host_own_path(5000);
    host_signal_set caught;
    char* resolved = host_resolved_path("/");
    std::printf("own=%s own_expecting_5000=%s caught_listed=%d resolved=%s\n",
                small ? small : "null", large ? large : "null",
                host_caught_signals(&caught) ? 1 : 0, resolved ? resolved : "null");
    free(small);
    free(large);
    free(resolved);
  });
  if (got.out.rfind("skipped: ", 0) == 0) GTEST_SKIP() << got.out.substr(9);
  EXPECT_EQ(describe_status(got.wait_status), "exit 0");
  EXPECT_EQ(got.out, "own=null own_expecting_5000=null caught_listed=0 resolved=null\n");
}

// SIGCHLD back at its default from a caller that left it ignored, with its
// flags: a child's status is kept for the wait, and with SIGCHLD blocked a
// child that stops leaves it pending, as it does for a default set up anew.
TEST(HostKeepChildStatuses, PutsSigchldBackAtItsDefaultWithoutTheCallersFlags) {
  const child_outcome got = run_child([] {
    struct sigaction ignored;
    memset(&ignored, 0, sizeof ignored);
    ignored.sa_handler = SIG_IGN;
    ignored.sa_flags = SA_NOCLDSTOP | SA_NOCLDWAIT;
    sigemptyset(&ignored.sa_mask);
    sigaction(SIGCHLD, &ignored, nullptr);
    host_keep_child_statuses();
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, nullptr);
    const pid_t child = fork();
    if (child == 0) {
      raise(SIGSTOP);
      _exit(7);
    }
    int status = 0;
    const bool stopped = waitpid(child, &status, WUNTRACED) == child && WIFSTOPPED(status);
    sigset_t pending;
    sigpending(&pending);
    const bool stop_reported = sigismember(&pending, SIGCHLD) == 1;
    kill(child, SIGCONT);
    const std::string end = waitpid(child, &status, 0) == child ? describe_status(status)
                                                                : std::string(strerror(errno));
    std::printf("stopped=%d stop_reported=%d end=%s\n", stopped ? 1 : 0, stop_reported ? 1 : 0,
                end.c_str());
  });
  EXPECT_EQ(describe_status(got.wait_status), "exit 0");
  EXPECT_EQ(got.out, "stopped=1 stop_reported=1 end=exit 7\n");
}

// How a child ended, from the statuses real children left: an exit with its
// code, a signal with its number, neither with a core; a child that was only
// continued has not ended.
TEST(HostChildEnded, TellsExitsFromSignalsFromTheRest) {
  const auto described = [](int status) {
    const host_child_end end = host_child_ended(status);
    const char* how = end.how == host_child_end::exited      ? "exited"
                      : end.how == host_child_end::signalled ? "signalled"
                                                             : "other";
    return std::string(how) +
           (end.how == host_child_end::other ? "" : " " + std::to_string(end.number)) +
           (end.core_dumped ? " core" : "");
  };
  const auto status_of = [](void (*body)()) { return run_child(body).wait_status; };
  EXPECT_EQ(described(status_of([] { _exit(0); })), "exited 0");
  EXPECT_EQ(described(status_of([] { _exit(3); })), "exited 3");
  EXPECT_EQ(described(status_of([] { _exit(255); })), "exited 255");
  EXPECT_EQ(described(status_of([] { raise(SIGKILL); })), "signalled " + std::to_string(SIGKILL));
  EXPECT_EQ(described(status_of([] { raise(SIGTERM); })), "signalled " + std::to_string(SIGTERM));
  EXPECT_EQ(described(continued_wait_status()), "other");
}

// --- the portable answers ----------------------------------------------------

TEST(FallbackErrorDescription, CoversTheErrorsTheWrappersReport) {
  for (int n : {ENOENT, EACCES, ENOEXEC, E2BIG, EAGAIN, ENOMEM, ECHILD, ETXTBSY, ELOOP,
                ENAMETOOLONG, ENOTDIR, EMFILE, EBADF, EINTR}) {
    EXPECT_NE(fallback_error_description(n), nullptr) << n;
  }
  // 0 counts as unknown here, although strerror(0) does give a text in glibc.
  for (int n : {0, -1, 100000, INT_MIN, INT_MAX}) {
    EXPECT_EQ(fallback_error_description(n), nullptr) << n;
  }
}

// Its texts are worded as glibc words them, which the other C libraries
// mostly share.
TEST(FallbackErrorDescription, AgreesWithGlibcForEveryNumberItKnows) {
#if defined(__GLIBC__)
  int known = 0;
  for (int n = 1; n < 256; ++n) {
    const char* text = fallback_error_description(n);
    if (text == nullptr) continue;
    ++known;
    EXPECT_STREQ(text, strerror(n)) << n;
  }
  // Numbers without a text are passed over above, so an empty table would agree with everything;
  // this count rules that out.
  EXPECT_GT(known, 60);
#else
  GTEST_SKIP() << "the texts follow glibc's wording; this C library words some otherwise";
#endif
}

TEST(FallbackLastSignal, IsAtLeastEveryStandardSignal) {
  const int last = fallback_last_signal();
  for (int s : {SIGHUP, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD, SIGWINCH}) EXPECT_LT(s, last) << s;
  struct sigaction current;
  // Unlike the host's own answer, the number after this one is not checked: the fallback may stop
  // short of the system's real last signal.
  EXPECT_EQ(sigaction(last, nullptr, &current), 0) << "signal " << last << " exists";
}

}  // namespace
