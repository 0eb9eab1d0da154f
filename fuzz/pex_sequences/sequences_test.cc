// The fuzzer's own parts, without processes: what the model expects of a
// child and of a runner, how the shrinker takes a case apart, what the
// printer writes.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "child_sim.h"
#include "model.h"
#include "pex/pex.h"
#include "print_test.h"
#include "shrink.h"

namespace pex_seq {
namespace {

script child_doing(std::vector<action> actions, ending_kind ending = ending_kind::normal,
                   int code = 0) {
  script s;
  s.actions = std::move(actions);
  s.ending = ending;
  s.code = code;
  return s;
}

// Every ending as "status out|err" lines, for comparing all at once.
std::string endings(const child_results& r) {
  // An output that is not known shows as "?", apart from an empty one, which shows as nothing. The
  // order of the alternatives counts in the comparison.
  std::string text;
  for (const child_result& alt : r.alts) {
    text += std::to_string(alt.status) + " " + (alt.out ? *alt.out : "?") + "|" +
            (alt.err ? *alt.err : "?") + "\n";
  }
  return text;
}

TEST(ChildModel, WriteOnAClosedStandardOutputEndsWith100AndSaysWhy) {
  const script s = child_doing({{action_kind::say, "abc", 0}, {action_kind::saye, "late", 0}});
  child_setup setup;
  setup.s = &s;
  setup.stdin_data = "";
  setup.out = fd_state::closed;
  // The text "late" is missing because the failed write ends the child before its second action.
  // Of the two newlines, the first belongs to the child's message and the second ends the line
  // made by `endings`.
  EXPECT_EQ(endings(simulate_child(setup)),
            std::to_string(exit_status(100)) + " |test_child: write: Bad file descriptor\n\n");
}

TEST(ChildModel, APipeWhoseReaderMayBeGoneGivesBothEndings) {
  const script s = child_doing({{action_kind::say, "abc", 0}}, ending_kind::exit_code, 7);
  child_setup setup;
  setup.s = &s;
  setup.stdin_data = "";
  setup.out = fd_state::may_break;
  // One setup gives two alternatives: the write fails and the child ends with 100, or it succeeds
  // and the script's own exit code 7 is reached. The failing one is expected first.
  EXPECT_EQ(endings(simulate_child(setup)), std::to_string(exit_status(100)) +
                                                " |test_child: write: Broken pipe\n\n" +
                                                std::to_string(exit_status(7)) + " abc|\n");
}

TEST(ChildModel, MergedErrorOfAClosedOutputIsClosedToo) {
  const script s = child_doing({{action_kind::closed_2, "", 0}}, ending_kind::signal, SIGTERM);
  child_setup setup;
  setup.s = &s;
  setup.stdin_data = "";
  setup.out = fd_state::closed;
  setup.merged = true;
  // A child ended by a signal has the bare signal number as its wait status, so there is no
  // `exit_status` around it. Both outputs stay empty.
  EXPECT_EQ(endings(simulate_child(setup)), std::to_string(SIGTERM) + " |\n");
}

TEST(ChildModel, ASecondCatFindsTheInputAtItsEnd) {
  const script s = child_doing({{action_kind::cat, "", 0}, {action_kind::cat, "", 0}});
  child_setup setup;
  setup.s = &s;
  setup.stdin_data = "xy";
  // The input appears once: the first cat takes "xy", the second adds nothing and is no error.
  EXPECT_EQ(endings(simulate_child(setup)), "0 xy|\n");
}

call new_runner(int flags, int slot = 0) {
  call c;
  c.kind = op::new_runner;
  c.runner = slot;
  c.flags = flags;
  return c;
}

// An `out_token` of -1 leaves the stage without an output name; 1 names the file t0/n1 in thread
// 0. The runner slot stays at its default, so tests that use another slot set it afterwards.
call launch(int flags, script s, int out_token = -1) {
  call c;
  c.kind = op::launch;
  c.flags = flags;
  c.child = std::move(s);
  c.outname.token = out_token;
  return c;
}

call simple(op kind, int count = 0) {
  call c;
  c.kind = kind;
  c.count = count;
  return c;
}

// A skipped step gets a word of its own, so that a test expecting "null" fails when the model
// declined to predict. "null" means no error message, also for calls that do not launch.
std::string text_of(const expectation& e) {
  if (e.skip) return "skipped";
  return e.errmsg ? *e.errmsg + " " + std::to_string(e.err) : "null";
}

TEST(RunnerModel, AFinalStageCompletesThePipeline) {
  thread_model m;
  m.step(new_runner(0));
  EXPECT_EQ(text_of(m.step(launch(PEX_FINAL, child_doing({})))), "null");
  // The number is 0 because this refusal comes from the runner's state and not from a failed
  // system call.
  EXPECT_EQ(text_of(m.step(launch(0, child_doing({})))), "pipeline already complete 0");
}

// A refused launch changes nothing: the earlier stage's temporary file is
// what the next stage reads, and it goes at release.
TEST(RunnerModel, ARefusedLaunchLeavesTheFileForTheNextStage) {
  thread_model m;
  m.step(new_runner(0));
  // Without PEX_PIPES and without a name, "hi" goes to a random temporary file, which becomes the
  // next stage's input.
  m.step(launch(0, child_doing({{action_kind::say, "hi", 0}})));
  // PEX_FINAL is set on purpose: had the refusal come after the final stage's state change, the
  // pipeline would be complete and the next launch would fail.
  call refused = launch(PEX_FINAL | PEX_STDERR_TO_PIPE, child_doing({}));
  refused.errname.token = 5;
  EXPECT_EQ(text_of(m.step(refused)), "both ERRNAME and PEX_STDERR_TO_PIPE specified. 0");
  EXPECT_EQ(text_of(m.step(launch(PEX_FINAL, child_doing({{action_kind::cat, "", 0}}), 1))),
            "null");
  const expectation statuses = m.step(simple(op::get_status, 2));
  // Two statuses, for the first and third launch; the refused one started no child.
  ASSERT_EQ(statuses.statuses.size(), 2u);
  EXPECT_EQ(statuses.statuses[1].allowed, std::vector<int>{0});
  m.step(simple(op::release));
  const std::vector<expected_file> left = m.files_left();
  // Only the final stage's named output is left. The temporary file went at release, and t0/n5,
  // the error name of the refused launch, was never made.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].dir + "/" + left[0].name, "t0/n1");
  EXPECT_EQ(left[0].content.alts, std::vector<std::string>{"hi"});
}

TEST(RunnerModel, WithSigchldIgnoredARunOnceReportsTheFailedWait) {
  surroundings around;
  // With SIGCHLD ignored the system reaps children by itself, so a wait finds none and fails with
  // ECHILD.
  around.sigchld = child_signal::ignored;
  thread_model m(around, 0);
  call once = launch(PEX_FINAL, child_doing({}));
  once.kind = op::run_once;
  // The launch itself succeeds; the message comes from the wait that `run_once` does after it.
  EXPECT_EQ(text_of(m.step(once)), "pex_get_status failed " + std::to_string(ECHILD));
}

TEST(RunnerModel, InputIsArrangedOnlyOnARunnerAsCreated) {
  thread_model m;
  // PEX_PIPES is needed here, or the input pipe would be refused for the missing flag and the test
  // would show nothing about the state.
  m.step(new_runner(PEX_PIPES));
  call missing = launch(PEX_FINAL, child_doing({}));
  missing.child.program = program_kind::missing;
  // No child was started, so the runner's list of children is still empty. What forbids input
  // afterwards is the state: a final launch completes the pipeline before the program is tried.
  EXPECT_EQ(text_of(m.step(missing)), "execv " + std::to_string(ENOENT));
  const expectation pipe = m.step(simple(op::open_input_pipe));
  EXPECT_FALSE(pipe.non_null);
  EXPECT_EQ(pipe.errno_after, EINVAL);
}

TEST(RunnerModel, AWaitWhileAnInputPipeIsOpenIsSkipped) {
  thread_model m;
  m.step(new_runner(PEX_PIPES));
  EXPECT_TRUE(m.step(simple(op::open_input_pipe)).non_null);
  // This launch may go ahead with the pipe open because a stage reading from a pipe does not wait
  // for earlier ones.
  EXPECT_EQ(text_of(m.step(launch(PEX_FINAL, child_doing({{action_kind::cat, "", 0}})))), "null");
  // The cat ends only when its input does, and the thread itself holds the writing end. Waiting
  // now would never return; after the close the same query succeeds.
  const expectation waiting = m.step(simple(op::get_status, 1));
  EXPECT_TRUE(waiting.skip);
  EXPECT_EQ(waiting.skip_reason, "it would wait while an input pipe of the thread is open");
  EXPECT_EQ(text_of(m.step(simple(op::close_input))), "null");
  EXPECT_EQ(m.step(simple(op::get_status, 1)).result, 1);
}

// A runner reads its file by name: removed at another runner's release and
// made again by a third runner, the name leads to the new file.
TEST(RunnerModel, AFileMadeAgainByItsNameIsTheOneRead) {
  thread_model m;
  m.step(new_runner(0));
  call input = simple(op::open_input_file);
  input.outname.token = 1;
  EXPECT_TRUE(m.step(input).non_null);
  // Not final, so its named output counts as a temporary file and is registered for removal.
  call once = launch(0, child_doing({}), 1);
  once.kind = op::run_once;
  EXPECT_EQ(text_of(m.step(once)), "null");  // its release removes t0/n1
  m.step(new_runner(0, 2));
  call again = launch(0, child_doing({}), 1);
  again.runner = 2;
  EXPECT_EQ(text_of(m.step(again)), "null");  // makes t0/n1 again
  // Runner 0 has no children to wait for and goes straight to the name t0/n1. Without runner 2's
  // launch the file would be missing and the result null with ENOENT.
  const expectation output = m.step(simple(op::output_stream));
  EXPECT_TRUE(output.non_null);
}

// Release removes its files by name: one made again by that name after
// another runner removed it goes too.
TEST(RunnerModel, ReleaseRemovesByNameAFileMadeAgain) {
  thread_model m;
  m.step(new_runner(0, 1));
  call first = launch(0, child_doing({}), 0);
  first.runner = 1;
  EXPECT_EQ(text_of(m.step(first)), "null");
  m.step(new_runner(0, 2));
  // Both runners now have t0/n0 registered for removal, since neither launch is final or keeps its
  // temporary files.
  call second = first;
  second.runner = 2;
  EXPECT_EQ(text_of(m.step(second)), "null");
  call release_second = simple(op::release);
  release_second.runner = 2;
  m.step(release_second);  // removes t0/n0
  call once = launch(0, child_doing({}));
  once.kind = op::run_once;
  // Named as the error file, because error files are not registered: the release inside `run_once`
  // leaves t0/n0 in place for the first runner to remove.
  once.errname.token = 0;
  EXPECT_EQ(text_of(m.step(once)), "null");  // makes t0/n0 again
  call release_first = simple(op::release);
  release_first.runner = 1;
  m.step(release_first);  // removes t0/n0 once more
  EXPECT_TRUE(m.files_left().empty());
}

// A case that "fails" when a stage ending with 42 is followed by a status
// query: everything else must go.
TEST(Shrinker, KeepsOnlyWhatTheFailureNeeds) {
  test_case c;
  c.seed = 1;
  c.around.timer = true;
  c.around.closed[0] = true;
  std::vector<call> noise = {
      new_runner(PEX_PIPES | PEX_KEEP_TIMES, 1),
      launch(PEX_FINAL | PEX_MERGE_STDERR, child_doing({{action_kind::say, "x", 0}})),
      simple(op::get_usage, 2)};
  // `launch` and `simple` take no slot, so these two are moved by hand to the runner that `noise`
  // creates in slot 1.
  noise[1].runner = 1;
  noise[2].runner = 1;
  call culprit =
      launch(PEX_FINAL | PEX_APPEND_OUT,
             child_doing({{action_kind::say, "a long text", 0}, {action_kind::extra_fds, "", 0}},
                         ending_kind::exit_code, 42));
  c.threads = {{new_runner(PEX_KEEP_TEMPS), noise[0], noise[1], culprit, noise[2],
                simple(op::get_status, 3), simple(op::release)},
               noise};
  // Looks only at the first thread and only at slot 0, and wants the query after the launch:
  // swapping the two, or changing the code 42, makes the failure go away.
  const case_runner run = [](const test_case& candidate) {
    case_result r;
    bool launched = false;
    for (const call& k : candidate.threads[0]) {
      launched = launched || (k.kind == op::launch && k.runner == 0 &&
                              k.child.ending == ending_kind::exit_code && k.child.code == 42);
      if (launched && k.kind == op::get_status && k.runner == 0) r.failed = true;
    }
    r.found.signature = "planted";
    return r;
  };
  const shrink_outcome s = shrink_case(c, "planted", run, 60);
  ASSERT_TRUE(s.reproduced);
  EXPECT_EQ(s.repeats, 1);
  ASSERT_EQ(s.smallest.threads.size(), 1u);
  const std::vector<call>& left = s.smallest.threads[0];
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].kind, op::new_runner);
  EXPECT_EQ(left[0].flags, 0);
  EXPECT_EQ(left[1].kind, op::launch);
  // Even PEX_FINAL goes, since the failure depends on the ending alone.
  EXPECT_EQ(left[1].flags, 0);
  EXPECT_TRUE(left[1].child.actions.empty());
  EXPECT_EQ(left[2].kind, op::get_status);
  EXPECT_FALSE(s.smallest.around.timer);
  EXPECT_FALSE(s.smallest.around.closed[0]);
}

TEST(Printer, WritesTheCallsWithTheChecksTheModelExpects) {
  test_case c;
  c.seed = 0xabc;
  c.around.sigchld = child_signal::ignored;
  // The second launch follows a final one, so the model expects a refusal and the printed test
  // must check both its message and its error number.
  c.threads = {{new_runner(0), launch(PEX_FINAL, child_doing({})), launch(0, child_doing({}))}};
  const std::string code = print_test(c, "pex_launch: text");
  // The seed is written as 16 hexadecimal digits, so 0xabc gets 13 leading zeros.
  EXPECT_NE(code.find("TEST(PexSequences, Case0000000000000abc) {"), std::string::npos) << code;
  EXPECT_NE(code.find("signal(SIGCHLD, SIG_IGN);"), std::string::npos) << code;
  EXPECT_NE(code.find("r0 = pex_new(0, \"pex-seq\", nullptr);"), std::string::npos) << code;
  EXPECT_NE(code.find("std::strcmp(errmsg, \"pipeline already complete\") == 0 && err == 0"),
            std::string::npos)
      << code;
  // The case has no release call of its own, yet the printed test must still release the runner.
  EXPECT_NE(code.find("pex_release(r0);"), std::string::npos) << code;
}

}  // namespace
}  // namespace pex_seq
