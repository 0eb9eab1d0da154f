// Several runners at once: many threads each launching their own pipeline,
// and two runners interleaved in one thread. Every child gets exactly its own
// environment and holds no descriptor above 2, and the process-wide environ
// is never changed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "emulation.h"
#include "pex/pex.h"
#include "support/temp_file.h"
#include "tests/pex/posix_test_util.h"

extern char** environ;

namespace {

using posix_test::arg_vector;
using posix_test::helper_path;
using posix_test::read_file;
using posix_test::scratch_dir;

const std::string kNoExtraFds = "extra fds:\n";

// Launches one stage; "" for success, else the failure.
std::string launch(pex_runner* r, int flags, const std::string& executable,
                   std::vector<std::string> words, char* const* env, const char* outname) {
  arg_vector argv(words);
  int err = 0;
  const char* errmsg =
      pex_launch_with_env(r, flags, executable.c_str(), argv.get(), env, outname, nullptr, &err);
  return errmsg == nullptr ? "" : std::string(errmsg) + " " + std::to_string(err);
}

// "" when both children ended with status 0.
std::string both_succeeded(pex_runner* r) {
  int status[2] = {-1, -1};
  if (!pex_get_status(r, 2, status)) return "pex_get_status failed";
  if (status[0] != 0 || status[1] != 0) {
    return "statuses " + std::to_string(status[0]) + "," + std::to_string(status[1]);
  }
  return "";
}

class PosixConcurrentRunners
    : public posix_test::listing_fds<testing::Test, posix_test::inherited_fds::hidden> {};

// Half the threads pass an environment whose PATH alone finds the program,
// the other half pass none. Each thread's pipeline is two piped stages: the
// first prints its environment, the second copies it into a file.
TEST_F(PosixConcurrentRunners, TwoHundredThreadsEachChildGetsExactlyItsOwnEnvironment) {
  SKIP_UNDER_EMULATION(emulated::fork_with_threads);
  constexpr int kThreads = 200;
  scratch_dir dir;
  const std::string searched_name = "pex-thread-helper";
  ASSERT_EQ(symlink(helper_path(), dir.path(searched_name).c_str()), 0);
  char** const environ_before = environ;
  const char* const path_before = getenv("PATH");
  std::string inherited;
  for (char** e = environ; *e != nullptr; ++e) inherited += std::string(*e) + "\n";

  std::vector<std::string> problems(kThreads);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const bool own_env = i % 2 == 0;
      arg_vector env{"PEX_THREAD=" + std::to_string(i), "PATH=/nonexistent:" + dir.path()};
      const std::string out = dir.path("out" + std::to_string(i));
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();

      pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
      std::string problem =
          own_env
              ? launch(r, PEX_PATH_SEARCH, searched_name, {searched_name, "env", "extra-fds"},
                       env.get(), nullptr)
              : launch(r, 0, helper_path(), {helper_path(), "env", "extra-fds"}, nullptr, nullptr);
      if (problem.empty()) {
        problem = launch(r, PEX_FINAL, helper_path(), {helper_path(), "cat", "extra-fds"}, nullptr,
                         out.c_str());
      }
      if (problem.empty()) problem = both_succeeded(r);
      pex_release(r);
      const std::string expected =
          (own_env ? "PEX_THREAD=" + std::to_string(i) + "\nPATH=/nonexistent:" + dir.path() + "\n"
                   : inherited) +
          kNoExtraFds + kNoExtraFds;
      if (problem.empty() && read_file(out) != expected) problem = "got [" + read_file(out) + "]";
      problems[static_cast<size_t>(i)] = problem;
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go.store(true);
  for (std::thread& t : threads) t.join();

  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(problems[static_cast<size_t>(i)], "") << "thread " << i;
  }
  EXPECT_EQ(environ, environ_before);
  EXPECT_EQ(getenv("PATH"), path_before);
  EXPECT_EQ(getenv("PEX_THREAD"), nullptr);
}

// A child of one runner must hold nothing of another's: a pipe end held by a
// stranger keeps its reader from ever seeing end of file.
TEST_F(PosixConcurrentRunners, ChildrenOfInterleavedRunnersHoldOnlyTheirOwnDescriptors) {
  scratch_dir dir;
  const std::string out1 = dir.path("out1"), out2 = dir.path("out2"), out3 = dir.path("out3");
  pex_runner* one = pex_new(PEX_PIPES, "pex-test", nullptr);
  pex_runner* two = pex_new(PEX_PIPES, "pex-test", nullptr);
  const std::string h = helper_path();
  EXPECT_EQ(launch(one, 0, h, {h, "say", "one\n", "extra-fds"}, nullptr, nullptr), "");
  EXPECT_EQ(launch(two, 0, h, {h, "say", "two\n", "extra-fds"}, nullptr, nullptr), "");
  // A third runner, whose stage keeps its standard error on a pipe, meanwhile.
  pex_runner* three = pex_new(0, "pex-test", nullptr);
  EXPECT_EQ(launch(three, PEX_FINAL | PEX_STDERR_TO_PIPE, h, {h, "extra-fds", "saye", "three"},
                   nullptr, out3.c_str()),
            "");
  EXPECT_EQ(launch(one, PEX_FINAL, h, {h, "cat", "extra-fds"}, nullptr, out1.c_str()), "");
  EXPECT_EQ(launch(two, PEX_FINAL, h, {h, "cat", "extra-fds"}, nullptr, out2.c_str()), "");
  std::FILE* errors = pex_error_stream(three, 0);
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(posix_test::read_stream_all(errors), "three");
  EXPECT_EQ(both_succeeded(one), "");
  EXPECT_EQ(both_succeeded(two), "");
  int status = -1;
  EXPECT_EQ(pex_get_status(three, 1, &status), 1);
  EXPECT_EQ(status, 0);
  pex_release(one);
  pex_release(two);
  pex_release(three);
  EXPECT_EQ(read_file(out1), "one\n" + kNoExtraFds + kNoExtraFds);
  EXPECT_EQ(read_file(out2), "two\n" + kNoExtraFds + kNoExtraFds);
  EXPECT_EQ(read_file(out3), kNoExtraFds) << "not even its own standard-error pipe's read end";
}

// A temporary file exists as a descriptor for a moment while it is made.
// Children that another thread starts meanwhile must not inherit it: one that
// did would hold the file, or, in a caller with 0, 1 or 2 closed, take it for
// a standard descriptor.
TEST_F(PosixConcurrentRunners, ChildrenNeverHoldTemporaryFilesBeingMadeInAnotherThread) {
  SKIP_UNDER_EMULATION(emulated::fork_with_threads);
  constexpr int kChildren = 2000;
  scratch_dir dir;
  std::atomic<bool> done{false};
  std::thread maker([&] {
    while (!done.load()) {
      char* name = temp_file_create(".probe");
      std::remove(name);
      free(name);
    }
  });
  const std::string out = dir.path("out");
  int holding = 0;
  std::string seen;
  for (int i = 0; i < kChildren; ++i) {
    if (const std::string problem = posix_test::extra_fds_of_one_run(out); !problem.empty()) {
      seen = problem;
      ++holding;
    }
  }
  done.store(true);
  maker.join();
  EXPECT_EQ(holding, 0) << "children holding more than 0, 1 and 2, e.g. " << seen;
}

}  // namespace
