// The runner's pipes and waits under stress: a stage that closes its output
// early, a reader that stops reading, 64 MiB on two streams at once, and a
// child killed while the runner waits for it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fault_process.h"
#include "harness.h"
#include "host.h"
#include "pex/pex.h"
#include "runner_stage.h"

namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

// Runs `body` in a child with only 0, 1 and 2 open and an alarm, so that a
// hang fails the test (as "signal 14") instead of stalling it.
child_outcome run_guarded(const std::function<std::string()>& body) {
  return run_child([&] {
    close_descriptors_from(3);
    alarm(60);
    std::string facts = body();
    std::printf("%s fds=%d\n", facts.c_str(), open_descriptor_count());
  });
}

// The reader of a stage's output sees end of file as soon as the stage closes
// it, while the stage itself runs on: neither the runner nor the next stage
// holds a stray copy of the pipe's write end.
TEST(RunnerStreams, EndOfFileWhenAStageClosesItsOutputEarly) {
  child_outcome got = run_guarded([] {
    pex_runner* r = pex_new(PEX_PIPES, "faults", nullptr);
    std::string facts = "launch1=" + launch_fact(r, 0,
                                                 {"FAKE_TOOL_STDOUT=part\n",
                                                  "FAKE_TOOL_CLOSE_STDOUT=1", "FAKE_TOOL_PAUSE=1"});
    facts += " launch2=" + launch_fact(r, 0, {"FAKE_TOOL_CAT=1"});
    std::FILE* out = pex_output_stream(r, 0);
    std::string text;
    for (int c; out != nullptr && (c = std::fgetc(out)) != EOF;)
      text.push_back(static_cast<char>(c));
    facts += " read=" + text;
    kill(r->child_ids[0], SIGTERM);  // still paused: it only closed its output
    facts += "statuses=" + statuses(r, 2);
    pex_release(r);
    return facts;
  });
  EXPECT_EQ(describe_status(got.wait_status), "exit 0") << got.err;
  EXPECT_TRUE(same_facts(got.out,
                         "launch1=null launch2=null read=part\nstatuses=signal 15,exit 0 fds=3\n"));
  EXPECT_EQ(got.err, "");
}

// A last stage that reads nothing and ends: the stage writing to it gets
// SIGPIPE, and both statuses say so.
TEST(RunnerStreams, WriterGetsSigpipeWhenTheReaderEndsEarly) {
  child_outcome got = run_guarded([] {
    pex_runner* r = pex_new(PEX_PIPES, "faults", nullptr);
    int err = -1;
    const char* what = launch_tool(r, 0, {"FAKE_TOOL_FLOOD=" + std::to_string(8 * mib)}, nullptr,
                                   "/dev/null", &err);
    std::string facts = "launch1=" + text_of(what, err);
    facts += " launch2=" + launch_fact(r, PEX_FINAL, {});
    facts += " statuses=" + statuses(r, 2);
    pex_release(r);
    return facts;
  });
  EXPECT_EQ(describe_status(got.wait_status), "exit 0") << got.err;
  EXPECT_TRUE(same_facts(got.out, "launch1=null launch2=null statuses=signal 13,exit 0 fds=3\n"));
}

// 64 MiB on the output pipe and 64 MiB on the standard-error pipe, written in
// turns: read together, every byte arrives.
TEST(RunnerStreams, SixtyFourMebibytesOnOutputAndErrorAtOnceAllArrive) {
  child_outcome got = run_guarded([] {
    pex_runner* r = pex_new(PEX_PIPES, "faults", nullptr);
    std::string facts = "launch=" + launch_fact(r, PEX_STDERR_TO_PIPE,
                                                {"FAKE_TOOL_FLOOD=" + std::to_string(64 * mib)});
    std::FILE* out = pex_output_stream(r, 1);
    std::FILE* err = pex_error_stream(r, 1);
    if (out == nullptr || err == nullptr) return facts + " no streams";
    std::string text[2];
    pollfd p[2] = {{fileno(out), POLLIN, 0}, {fileno(err), POLLIN, 0}};
    static char chunk[1 << 16];
    for (int open = 2; open > 0;) {
      if (poll(p, 2, -1) < 0 && errno != EINTR) return facts + " poll failed";
      for (int i = 0; i < 2; ++i) {
        if (p[i].fd < 0 || p[i].revents == 0) continue;
        ssize_t n = read(p[i].fd, chunk, sizeof chunk);
        if (n > 0) {
          text[i].append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          p[i].fd = -1;
          --open;
        }
      }
    }
    const std::string out_why = pattern_difference(text[0], 64 * mib, 'a');
    const std::string err_why = pattern_difference(text[1], 64 * mib, 'A');
    facts += out_why.empty() ? " out=all" : " out=" + out_why;
    facts += err_why.empty() ? " err=all" : " err=" + err_why;
    facts += " status=" + statuses(r, 1);
    pex_release(r);
    return facts;
  });
  EXPECT_EQ(describe_status(got.wait_status), "exit 0") << got.err;
  EXPECT_TRUE(same_facts(got.out, "launch=null out=all err=all status=exit 0 fds=3\n"));
}

// The one-shot run waits for a tool that another process kills meanwhile; the
// wait status tells the signal.
TEST(RunnerStreams, ChildKilledWhileTheOneShotRunWaits) {
  work_dir work;
  const std::string pid_file = work.path() + "/tool.pid";
  child_outcome got = run_guarded([&] {
    pid_t killer = fork();
    if (killer == 0) {
      pid_t tool = wait_for_pid_file(pid_file, 20000);
      // Only the runner's own child, a sibling of this process.
      if (tool <= 0 || parent_of(tool) != getppid()) _exit(1);
      _exit(kill(tool, SIGKILL) == 0 ? 0 : 2);
    }
    setenv("FAKE_TOOL_PIDFILE", pid_file.c_str(), 1);
    setenv("FAKE_TOOL_STDOUT", "started\n", 1);
    setenv("FAKE_TOOL_PAUSE", "1", 1);
    int status = -1, err = -1;
    const char* what = pex_run_once(PEX_FINAL, fault_tool_path, fault_tool_argv, "faults", nullptr,
                                    nullptr, &status, &err);
    int killer_status = -1;
    waitpid(killer, &killer_status, 0);
    return "run_once=" + text_of(what, err) + " status=" + describe_status(status) +
           " killer=" + describe_status(killer_status);
  });
  EXPECT_EQ(describe_status(got.wait_status), "exit 0") << got.err;
  EXPECT_TRUE(same_facts(got.out, "started\nrun_once=null status=signal 9 killer=exit 0 fds=3\n"));
}

}  // namespace
