// Pipes being made in one thread while children are started in others. On a
// host without pipe2() a pipe is inheritable from the moment it is made until
// both ends are marked close-on-exec; no child started meanwhile, by a runner
// or by fork(), may hold it. Built twice: against the host's own pipes, and
// against pipes made in two steps under the guard, as such a host has them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "emulation.h"
#include "pex/pex.h"
#include "tests/pex/posix_test_util.h"

namespace {

using posix_test::arg_vector;
using posix_test::helper_path;
using posix_test::read_file;
using posix_test::scratch_dir;

// `makers` threads that make and drop pipes through runners as fast as they
// can (each pex_open_input_pipe() makes one), and `starters` more that start
// children that do nothing, until the object goes.
class busy_runners {
 public:
  explicit busy_runners(int starters, int makers = 2) {
    for (int i = 0; i < makers; ++i) {
      threads_.emplace_back([this] {
        while (!stop_.load()) {
          pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
          if (std::FILE* in = pex_open_input_pipe(r, 0)) std::fclose(in);
          pex_release(r);
          rounds_.fetch_add(1);
        }
      });
    }
    for (int i = 0; i < starters; ++i) {
      threads_.emplace_back([this] {
        arg_vector argv{helper_path(), "exit", "0"};
        while (!stop_.load()) {
          int status = -1;
          int err = 0;
          pex_run_once(PEX_FINAL, helper_path(), argv.get(), "pex-test", "/dev/null", nullptr,
                       &status, &err);
          rounds_.fetch_add(1);
        }
      });
    }
    // Under way before the test starts a child of its own.
    while (rounds_.load() < static_cast<long>(threads_.size())) std::this_thread::yield();
  }
  ~busy_runners() {
    stop_.store(true);
    for (std::thread& t : threads_) t.join();
  }
  busy_runners(const busy_runners&) = delete;
  busy_runners& operator=(const busy_runners&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> rounds_{0};
  std::vector<std::thread> threads_;
};

class PosixPipesBeingMade
    : public posix_test::listing_fds<testing::Test, posix_test::inherited_fds::hidden> {};

// Children of runners in two threads, while two more make pipes: each child
// holds 0, 1 and 2 alone.
TEST_F(PosixPipesBeingMade, ChildrenOfRunnersNeverHoldThem) {
  SKIP_UNDER_EMULATION(emulated::fork_with_threads);
  constexpr int kChildren = 1000;
  scratch_dir dir;
  busy_runners makers(0);
  std::vector<std::string> seen(2);
  std::vector<std::thread> starters;
  for (int t = 0; t < 2; ++t) {
    starters.emplace_back([&, t] {
      const std::string out = dir.path("out" + std::to_string(t));
      for (int i = 0; i < kChildren && seen[static_cast<size_t>(t)].empty(); ++i) {
        if (const std::string problem = posix_test::extra_fds_of_one_run(out); !problem.empty()) {
          seen[static_cast<size_t>(t)] = "child " + std::to_string(i) + ": " + problem;
        }
      }
    });
  }
  for (std::thread& t : starters) t.join();
  EXPECT_EQ(seen[0], "");
  EXPECT_EQ(seen[1], "");
}

// A start that waits for the one thread making a pipe goes ahead once the
// pipe is made: with no other start under way, nothing else wakes it. A start
// left waiting ends the test program by its alarm.
TEST_F(PosixPipesBeingMade, AStartWaitingForTheOnlyMakerGoesAheadOnceItIsDone) {
  constexpr int kStarts = 50;
  busy_runners maker(0, 1);
  arg_vector argv{helper_path(), "exit", "0"};
  alarm(posix_test::kHangSeconds);
  int started = 0;
  for (int i = 0; i < kStarts; ++i) {
    int status = -1;
    int err = 0;
    const char* failed = pex_run_once(PEX_FINAL, helper_path(), argv.get(), "pex-test", "/dev/null",
                                      nullptr, &status, &err);
    started += failed == nullptr && status == 0 ? 1 : 0;
  }
  alarm(0);
  EXPECT_EQ(started, kStarts);
}

// fork() counts as a start: the forked process holds no pipe half made, and
// it may use a runner itself, although other threads were making pipes and
// starting children when it was made (nobody in it is), some of them waiting
// on the guard: three starters keep it contended.
TEST_F(PosixPipesBeingMade, ForkedChildrenHoldNoneAndRunChildrenThemselves) {
  SKIP_UNDER_EMULATION(emulated::fork_with_threads);
  constexpr int kForks = 300;
  scratch_dir dir;
  const std::string out = dir.path("out");
  busy_runners others(3);
  std::string seen;
  for (int i = 0; i < kForks && seen.empty(); ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(posix_test::kHangSeconds);
      _exit(posix_test::extra_fds_of_one_run(out).empty() ? 0 : 1);
    }
    const int status = posix_test::wait_for(pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      seen = "fork " + std::to_string(i) + ": " + describe_status(status) + ", " + read_file(out);
    }
  }
  EXPECT_EQ(seen, "");
}

}  // namespace
