// The support's answer to whether the tests run under emulation, against the
// kernel's own view of the process as another process sees it: an emulator
// answers for the process it runs, but /proc/<pid>/exe read by another
// process leads to the file the kernel started.
#include "emulation.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "host.h"
#include "pipe.h"

namespace {

std::string link_of(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

TEST(Emulation, AnswerAgreesWithTheFileTheKernelStarted) {
  SKIP_WITHOUT(lacks_proc());
  const std::string program = link_of("/proc/self/exe");
  ASSERT_NE(program, "") << "/proc/self/exe names no file";
  // A copy of this process that waits: what the kernel started for it is what
  // it started for this one.
  test_pipe ready;
  const pid_t copy = fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) {
    ::close(ready.read_end);
    if (write(ready.write_end, "r", 1) != 1) _exit(1);
    for (;;) pause();
  }
  ::close(ready.write_end);
  char byte = 0;
  const bool started = read(ready.read_end, &byte, 1) == 1;
  const std::string started_file = link_of("/proc/" + std::to_string(copy) + "/exe");
  kill(copy, SIGKILL);
  int status = 0;
  waitpid(copy, &status, 0);
  ASSERT_TRUE(started);
  ASSERT_FALSE(started_file.empty());

  EXPECT_EQ(running_under_emulation().empty(), started_file == program)
      << "the kernel started " << started_file << " for " << program << "; the support says '"
      << running_under_emulation() << "'";
}

}  // namespace
