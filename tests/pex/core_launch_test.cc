// Launching stages: creation, the three ways of making a stage's output, the
// failure of every launch step and its clean-up, through the recording table.
#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "pex/pex.h"
#include "scratch_dir.h"
#include "tests/pex/recording_ops.h"

namespace {

using Log = std::vector<std::string>;

// Releases the runner and checks that every descriptor was closed exactly once.
void release_clean(recording& rec, pex_runner* r, const Log& expected_log) {
  // Emptying the log first makes expected_log cover the release alone. In these tests its order
  // is: a held input stream or descriptors are closed, then children not yet reaped are reaped,
  // then finish. For example, a runner holding descriptor 100 and child 1000 gives fd_close(100),
  // reap(1000 ...), finish().
  rec.clear_log();
  pex_release(r);
  EXPECT_EQ(rec.log, expected_log);
  EXPECT_TRUE(rec.violations.empty()) << ::testing::PrintToString(rec.violations);
  // This covers the whole test, not just the release: a descriptor opened by any earlier launch
  // and closed by neither the launch, the spawn nor the release would still be listed here.
  EXPECT_TRUE(rec.open_fds.empty()) << ::testing::PrintToString(rec.open_fds);
}

// Reads the runner's fields directly, before any launch, so that later tests can rely on these
// starting values.
TEST(PexCoreCreate, NewRunnerHoldsItsCreationValues) {
  static const char name[] = "me";
  static const char base[] = "/tmp/base";
  pex_runner* r = pex_new_with_ops(PEX_PIPES | PEX_KEEP_TIMES, name, base, &recording_ops);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->create_flags, PEX_PIPES | PEX_KEEP_TIMES);
  // The pointers are compared, not the text: the runner keeps the caller's name and temp_base
  // without copying them. Both strings must therefore outlive the runner, which is why they are
  // static here.
  EXPECT_EQ(r->program_name, name);
  EXPECT_EQ(r->temp_base, base);
  // In these tests next_in_fd is 0 while the next stage would read standard input or a file that
  // is still just named in next_in_path. It is a pipe's read end between piped stages, and -1 once
  // no stage may follow.
  EXPECT_EQ(r->next_in_fd, 0);
  EXPECT_EQ(r->next_in_path, nullptr);
  EXPECT_EQ(r->next_in_path_owned, 0);
  // Here -1 means that no stderr pipe is held. Zero could not serve as the mark, because it is a
  // valid descriptor number.
  EXPECT_EQ(r->err_pipe_fd, -1);
  EXPECT_EQ(r->child_count, 0);
  EXPECT_EQ(r->child_ids, nullptr);
  EXPECT_EQ(r->child_statuses, nullptr);
  EXPECT_EQ(r->child_times, nullptr);
  EXPECT_EQ(r->reaped_count, 0);
  EXPECT_EQ(r->input_stream, nullptr);
  EXPECT_EQ(r->output_stream, nullptr);
  EXPECT_EQ(r->error_stream, nullptr);
  EXPECT_EQ(r->temp_count, 0);
  EXPECT_EQ(r->temp_paths, nullptr);
  EXPECT_EQ(r->ops, &recording_ops);
  EXPECT_EQ(r->ops_data, nullptr);

  // The recording is attached only after the checks, since they expect ops_data to start out null.
  // It has to be there before the release, which calls finish through the table even when no stage
  // was launched.
  recording rec;
  r->ops_data = &rec;
  release_clean(rec, r, {"finish()"});
}

// A lone final stage without names opens nothing: the child gets descriptors 0, 1 and 2 as they
// are, and close=-1 says there is no read end for it to drop.
TEST(PexCoreLaunch, FinalStageInheritsStandardStreams) {
  recording rec;
  pex_runner* r = recording_runner(&rec, 0);
  launch_ok(r, PEX_FINAL | PEX_PATH_SEARCH | PEX_MERGE_STDERR, "cat");
  // spawn gets the run flags exactly as given.
  EXPECT_EQ(rec.log, Log({"spawn(0xb cat in=0 out=1 err=2 close=-1) = 1000"}));
  // This has to be an ASSERT: child_ids is null until a child has been started, so going on with a
  // count of 0 would read through a null pointer.
  ASSERT_EQ(r->child_count, 1);
  EXPECT_EQ(r->child_ids[0], 1000);
  // The final stage completes the pipeline, and -1 records that. A further launch is then refused
  // with "pipeline already complete", as the failure table shows.
  EXPECT_EQ(r->next_in_fd, -1);
  ASSERT_EQ(rec.spawns.size(), 1u);
  EXPECT_EQ(rec.spawns[0].argv, recorded_argv);
  EXPECT_EQ(rec.spawns[0].env, nullptr);
  // The release passes done=1 when it reaps a child, whereas a wait made by a later launch or by
  // pex_get_status passes done=0. The logs tell the two apart by this.
  release_clean(rec, r, {"reap(1000 done=1 time=0) = 0", "finish()"});
}

// A plain launch hands spawn a null environment, as the test before this one checks. Here the same
// array must arrive, compared by address, so a copy made on the way would fail the test.
TEST(PexCoreLaunch, EnvironmentIsHandedToSpawn) {
  recording rec;
  pex_runner* r = recording_runner(&rec, 0);
  char* const env[] = {const_cast<char*>("A=1"), nullptr};
  int err = -1;
  ASSERT_EQ(pex_launch_with_env(r, PEX_FINAL, "env", recorded_argv, env, nullptr, nullptr, &err),
            nullptr);
  ASSERT_EQ(rec.spawns.size(), 1u);
  EXPECT_EQ(rec.spawns[0].env, env);
  EXPECT_EQ(rec.spawns[0].argv, recorded_argv);
  release_clean(rec, r, {"reap(1000 done=1 time=0) = 0", "finish()"});
}

// One final stage with output and error destinations.
struct final_case {
  // This becomes part of the test's name, so it may hold only letters, digits and underscores and
  // must differ from the other rows' names. The same goes for the other tables below.
  const char* name;
  // Null means the runner has no base name. A final stage with PEX_NAME_IS_SUFFIX then gets an
  // empty file name, not the bare suffix.
  const char* temp_base;
  int flags;
  const char* outname;
  const char* errname;
  Log launch_log;
  int err_pipe_fd;  // after the launch
  // Holds more than the reap and finish when the launch left something with the runner: the
  // stderr_to_pipe row first closes read end 100.
  Log release_log;
};
// Names the row in test output instead of dumping its bytes.
void PrintTo(const final_case& c, std::ostream* os) { *os << c.name; }

class PexCoreFinalStage : public ::testing::TestWithParam<final_case> {};

// Checks one launch and then its release. No fd_close is expected for the files after a spawn that
// worked: the descriptors given to the child count as used up by the spawn. Only a failed spawn
// leaves them for the runner to close, as the failure table shows.
TEST_P(PexCoreFinalStage, OpensOutputAndError) {
  const final_case& c = GetParam();
  recording rec;
  pex_runner* r = recording_runner(&rec, 0, c.temp_base);
  launch_ok(r, c.flags, "tool", c.outname, c.errname);
  EXPECT_EQ(rec.log, c.launch_log);
  EXPECT_EQ(r->err_pipe_fd, c.err_pipe_fd);
  EXPECT_EQ(r->next_in_fd, -1);
  EXPECT_EQ(r->temp_count, 0);  // a final stage's file is never a temporary
  release_clean(rec, r, c.release_log);
}

// What the release does when one child has been started but not reaped and no descriptor is held.
const Log kReleaseOne = {"reap(1000 done=1 time=0) = 0", "finish()"};

// In the logs, the two numbers after a name in write_open are binary and append: PEX_BINARY_OUT
// gives "out.txt 1 0" and PEX_APPEND_OUT gives "out.txt 0 1". The number in pipe_pair is binary,
// and the pair it returns is read end, then write end. So for stderr_to_pipe, "pipe_pair(1) = 100
// 101" gives the child err=101, and the runner keeps 100 in err_pipe_fd. A suffix joins the base
// directly: "/w/base" and ".out" give "/w/base.out".
INSTANTIATE_TEST_SUITE_P(
    Cases, PexCoreFinalStage,
    ::testing::Values(final_case{"named_output",
                                 nullptr,
                                 PEX_FINAL,
                                 "out.txt",
                                 nullptr,
                                 {"write_open(out.txt 0 0) = 100",
                                  "spawn(0x1 tool in=0 out=100 err=2 close=-1) = 1000"},
                                 -1,
                                 kReleaseOne},
                      final_case{"binary_output",
                                 nullptr,
                                 PEX_FINAL | PEX_BINARY_OUT,
                                 "out.txt",
                                 nullptr,
                                 {"write_open(out.txt 1 0) = 100",
                                  "spawn(0x21 tool in=0 out=100 err=2 close=-1) = 1000"},
                                 -1,
                                 kReleaseOne},
                      final_case{"appended_output",
                                 nullptr,
                                 PEX_FINAL | PEX_APPEND_OUT,
                                 "out.txt",
                                 nullptr,
                                 {"write_open(out.txt 0 1) = 100",
                                  "spawn(0x101 tool in=0 out=100 err=2 close=-1) = 1000"},
                                 -1,
                                 kReleaseOne},
                      final_case{"suffix_after_temp_base",
                                 "/w/base",
                                 PEX_FINAL | PEX_NAME_IS_SUFFIX,
                                 ".out",
                                 nullptr,
                                 {"write_open(/w/base.out 0 0) = 100",
                                  "spawn(0x5 tool in=0 out=100 err=2 close=-1) = 1000"},
                                 -1,
                                 kReleaseOne},
                      final_case{"suffix_without_temp_base_is_empty_name",
                                 nullptr,
                                 PEX_FINAL | PEX_NAME_IS_SUFFIX,
                                 ".out",
                                 nullptr,
                                 {"write_open( 0 0) = 100",
                                  "spawn(0x5 tool in=0 out=100 err=2 close=-1) = 1000"},
                                 -1,
                                 kReleaseOne},
                      final_case{"error_file",
                                 nullptr,
                                 PEX_FINAL | PEX_BINARY_ERR | PEX_APPEND_ERR,
                                 nullptr,
                                 "err.txt",
                                 {"write_open(err.txt 1 1) = 100",
                                  "spawn(0x281 tool in=0 out=1 err=100 close=-1) = 1000"},
                                 -1,
                                 kReleaseOne},
                      final_case{"append_out_does_not_reach_error_file",
                                 nullptr,
                                 PEX_FINAL | PEX_APPEND_OUT,
                                 "o",
                                 "e",
                                 {"write_open(o 0 1) = 100", "write_open(e 0 0) = 101",
                                  "spawn(0x101 tool in=0 out=100 err=101 close=-1) = 1000"},
                                 -1,
                                 kReleaseOne},
                      final_case{"stderr_to_pipe",
                                 nullptr,
                                 PEX_FINAL | PEX_STDERR_TO_PIPE | PEX_BINARY_ERR,
                                 nullptr,
                                 nullptr,
                                 {"pipe_pair(1) = 100 101",
                                  "spawn(0xc1 tool in=0 out=1 err=101 close=-1) = 1000"},
                                 100,
                                 {"fd_close(100)", "reap(1000 done=1 time=0) = 0", "finish()"}}),
    [](const ::testing::TestParamInfo<final_case>& info) { return info.param.name; });

// With PEX_PIPES a non-final stage writes to a pipe even when an outname is given, so no
// write_open appears for stage a. Its pipe 100 101 gives it out=101 and close=100, and 100 then
// becomes b's input.
TEST(PexCoreLaunch, PipedStagesRunTogetherAndHideTheirReadEnds) {
  recording rec;
  pex_runner* r = recording_runner(&rec, PEX_PIPES);
  launch_ok(r, 0, "a", "ignored-outname");
  // The flag of the writing stage sets the mode of the pipe it writes to: pipe_pair(1) for b,
  // against pipe_pair(0) for a.
  launch_ok(r, PEX_BINARY_OUT, "b");
  launch_ok(r, PEX_FINAL, "c");
  // No stage waits for another; each non-final child is told to drop the read
  // end that feeds the next stage.
  EXPECT_EQ(rec.log,
            Log({"pipe_pair(0) = 100 101", "spawn(0x0 a in=0 out=101 err=2 close=100) = 1000",
                 "pipe_pair(1) = 102 103", "spawn(0x20 b in=100 out=103 err=2 close=102) = 1001",
                 "spawn(0x1 c in=102 out=1 err=2 close=-1) = 1002"}));
  ASSERT_EQ(r->child_count, 3);
  EXPECT_EQ(r->child_ids[0], 1000);
  EXPECT_EQ(r->child_ids[1], 1001);
  EXPECT_EQ(r->child_ids[2], 1002);
  // All pipe ends are gone although the log holds no fd_close, because each successful spawn used
  // up the ends it was given. Were the runner to close them too, they would be closed twice.
  EXPECT_TRUE(rec.open_fds.empty());
  release_clean(rec, r,
                {"reap(1000 done=1 time=0) = 0", "reap(1001 done=1 time=0) = 0",
                 "reap(1002 done=1 time=0) = 0", "finish()"});
}

// Without PEX_PIPES the stages are joined by files, and a file is complete only when its writer
// has ended. So the launch of b first reaps child 1000, then opens /w/base.s1 for reading, and
// only then opens its own output /w/base.s2.
TEST(PexCoreLaunch, TemporaryFileStagesWaitForEveryEarlierChild) {
  recording rec;
  pex_runner* r = recording_runner(&rec, 0, "/w/base");
  launch_ok(r, PEX_NAME_IS_SUFFIX, "a", ".s1");
  launch_ok(r, PEX_NAME_IS_SUFFIX, "b", ".s2");
  // PEX_BINARY_IN belongs to the stage that reads, so it shows in read_open(/w/base.s2 1), while a
  // and b open their files with 0.
  launch_ok(r, PEX_FINAL | PEX_BINARY_IN, "c");
  EXPECT_EQ(
      rec.log,
      Log({"write_open(/w/base.s1 0 0) = 100", "spawn(0x4 a in=0 out=100 err=2 close=-1) = 1000",
           "reap(1000 done=0 time=0) = 0", "read_open(/w/base.s1 0) = 101",
           "write_open(/w/base.s2 0 0) = 102", "spawn(0x4 b in=101 out=102 err=2 close=-1) = 1001",
           "reap(1001 done=0 time=0) = 0", "read_open(/w/base.s2 1) = 103",
           "spawn(0x11 c in=103 out=1 err=2 close=-1) = 1002"}));
  // Both names stay registered after their files have been read. Being read clears next_in_path,
  // as checked below, but does not take an entry out of temp_paths.
  ASSERT_EQ(r->temp_count, 2);
  EXPECT_STREQ(r->temp_paths[0], "/w/base.s1");
  EXPECT_STREQ(r->temp_paths[1], "/w/base.s2");
  EXPECT_EQ(r->next_in_path, nullptr);

  rec.clear_log();
  // The recording gives each child a status equal to its process number. Starting from -1 makes a
  // slot that was not filled in stand out.
  int statuses[3] = {-1, -1, -1};
  // Only child 1002 still has to be waited for: 1000 and 1001 were reaped by the launches after
  // them, and their statuses must have been kept until now. The release below therefore finds
  // nothing left to reap.
  ASSERT_EQ(pex_get_status(r, 3, statuses), 1);
  EXPECT_EQ(rec.log, Log({"reap(1002 done=0 time=0) = 0"}));
  EXPECT_EQ(statuses[0], 1000);
  EXPECT_EQ(statuses[1], 1001);
  EXPECT_EQ(statuses[2], 1002);
  release_clean(rec, r, {"finish()"});
}

// Who owns the name of a non-final stage's temporary file.
struct temp_owner_case {
  const char* name;
  // PEX_KEEP_TEMPS is what decides the outcome in this table: without it the name goes into
  // temp_paths, with it the name hangs on next_in_path alone.
  int create_flags;
  int flags;
  const char* outname;  // the caller's
  const char* expected_name;
  // Tells who frees the string: 1 when next_in_path owns it, 0 when it borrows the entry in
  // temp_paths. Setting 1 for a registered name would have it freed twice, and 0 for an
  // unregistered one would leak it.
  int next_in_path_owned;
  bool registered;
};
// Names the row in test output instead of dumping its bytes.
void PrintTo(const temp_owner_case& c, std::ostream* os) { *os << c.name; }

class PexCoreTempOwnership : public ::testing::TestWithParam<temp_owner_case> {};

// Launches one non-final stage and looks at the state left for the next one. No second stage
// follows, so the name is still in next_in_path at the release, which then has to deal with its
// ownership.
TEST_P(PexCoreTempOwnership, NameIsRegisteredOrOwnedAsTold) {
  const temp_owner_case& c = GetParam();
  recording rec;
  pex_runner* r = recording_runner(&rec, c.create_flags, "/w/base");
  launch_ok(r, c.flags, "a", c.outname);
  // The flags are written after 0x in decimal, which agrees with the log's hexadecimal for values
  // below 10. The rows use 0 and 4; a row with a larger value would need real hexadecimal output
  // here.
  EXPECT_EQ(rec.log,
            Log({"write_open(" + std::string(c.expected_name) + " 0 0) = 100",
                 "spawn(0x" + std::to_string(c.flags) + " a in=0 out=100 err=2 close=-1) = 1000"}));
  ASSERT_NE(r->next_in_path, nullptr);
  EXPECT_STREQ(r->next_in_path, c.expected_name);
  // Always the runner's own text: the caller's may be gone after the call.
  EXPECT_NE(r->next_in_path, c.outname);
  EXPECT_EQ(r->next_in_path_owned, c.next_in_path_owned);
  // The file is just named at this point. It is the next launch that opens it, after waiting for
  // this child, so next_in_fd keeps its starting value.
  EXPECT_EQ(r->next_in_fd, 0);
  if (c.registered) {
    ASSERT_EQ(r->temp_count, 1);
    EXPECT_STREQ(r->temp_paths[0], c.expected_name);
    // The registered entry is the runner's own string, which next_in_path
    // borrows.
    EXPECT_EQ(r->temp_paths[0], r->next_in_path);
  } else {
    EXPECT_EQ(r->temp_count, 0);
    EXPECT_EQ(r->temp_paths, nullptr);
  }
  // Release frees exactly what is owned (the sanitizer build checks this).
  release_clean(rec, r, {"reap(1000 done=1 time=0) = 0", "finish()"});
}

// The four rows combine a name given by the caller or made from the suffix with temporaries
// removed or kept. In each of them exactly one of next_in_path_owned and registered holds, so the
// string has a single owner.
INSTANTIATE_TEST_SUITE_P(
    Cases, PexCoreTempOwnership,
    ::testing::Values(
        temp_owner_case{"caller_name_registered_as_copy", 0, 0, "/w/mine", "/w/mine", 0, true},
        temp_owner_case{"made_name_registered", 0, PEX_NAME_IS_SUFFIX, ".s", "/w/base.s", 0, true},
        temp_owner_case{"caller_name_kept_as_copy", PEX_KEEP_TEMPS, 0, "/w/mine", "/w/mine", 1,
                        false},
        temp_owner_case{"made_name_kept_and_owned", PEX_KEEP_TEMPS, PEX_NAME_IS_SUFFIX, ".s",
                        "/w/base.s", 1, false}),
    [](const ::testing::TestParamInfo<temp_owner_case>& info) { return info.param.name; });

// --- Failures ----------------------------------------------------------------------

// One row of the failure table. `setup` brings the runner to the state the row
// needs and plans the faults; where it can, it also arranges conditions that
// are tested after its own, so the row shows that its own comes first. The
// order: a complete pipeline, then the wrong requests (both an errname and
// PEX_STDERR_TO_PIPE; a stderr pipe still held), then the launch's steps.
struct failure_case {
  const char* name;
  int create_flags;
  const char* temp_base;
  std::function<void(recording&, pex_runner*)> setup;
  // The flags of the launch that is meant to fail. The stages started by setup choose their own.
  int flags;
  const char* outname;
  const char* errname;
  // For a failing spawn this is the text that spawn itself supplied, such as "execvp". The other
  // texts come from the runner's own steps.
  const char* expected_text;
  // Zero in the rows where the runner refuses the request itself, since no call failed and there
  // is no error number to report. In the other rows it is the number planned for the failing call.
  int expected_err;
  Log launch_log;  // calls made by the failing launch, clean-up included
  // Looks at the runner between the failed launch and its release. May be null when the logs
  // already say enough.
  std::function<void(pex_runner*)> check;
  Log release_log;
};
// Names the row in test output instead of dumping its bytes.
void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class PexCoreLaunchFailure : public ::testing::TestWithParam<failure_case> {};

// Each row checks the failing launch, the state it leaves and the release after it. The release
// log matters as much as the launch log: something closed or reaped by the failed launch must not
// turn up there again.
TEST_P(PexCoreLaunchFailure, ReportsTextAndNumberAndCleansUp) {
  const failure_case& c = GetParam();
  recording rec;
  pex_runner* r = recording_runner(&rec, c.create_flags, c.temp_base);
  c.setup(rec, r);
  // A fatal failure inside a helper called by setup ends that helper but not this test. Without
  // this check the launch below would run from the wrong state and report misleading differences.
  ASSERT_FALSE(HasFatalFailure());
  int children = r->child_count;
  // The calls made by setup are dropped so that launch_log holds just the failing launch.
  // Descriptors and call counts go on from setup, which is why rows speak of a second pipe_pair or
  // write_open.
  rec.clear_log();

  // No row expects this value, so a launch that fails without setting the error number is noticed,
  // also in the rows that expect 0.
  int err = -12345;
  const char* text = pex_launch(r, c.flags, "b", recorded_argv, c.outname, c.errname, &err);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, c.expected_text);
  EXPECT_EQ(err, c.expected_err);
  EXPECT_EQ(rec.log, c.launch_log);
  EXPECT_EQ(r->child_count, children);  // a failed launch starts nothing
  if (c.check) c.check(r);
  release_clean(rec, r, c.release_log);
}

const int kStderrBoth = PEX_STDERR_TO_PIPE;  // with an errname: a request refused

// Needs a runner with a temp_base and without PEX_PIPES. It leaves next_in_path set and child 1000
// unreaped, so the next launch has to wait and then open the file, and either step can be made to
// fail.
void temp_stage_one(recording&, pex_runner* r) {
  launch_ok(r, PEX_NAME_IS_SUFFIX, "a", ".s1");  // write_open = 100, pid 1000
}

// Needs PEX_PIPES; without it the same launch would make a temporary file. The child takes 101,
// and the runner is left with read end 100 in next_in_fd.
void piped_stage_one(recording&, pex_runner* r) {
  launch_ok(r, 0, "a");  // pipe 100 101, pid 1000
}

// The child takes write ends 101 and 103. The runner is left with 100 in next_in_fd and 102 in
// err_pipe_fd, and while 102 is held a further stage is refused.
void piped_stage_one_err_pipe(recording&, pex_runner* r) {
  launch_ok(r, PEX_STDERR_TO_PIPE, "a");  // out pipe 100 101, err pipe 102 103
}

// The number given to rec.fail picks the call of that kind, counted from the start of the
// recording, setup included. After piped_stage_one has used the first pipe_pair, a fault on the
// second one hits the launch under test. Where a row plans two faults, the expected text belongs
// to the earlier step, and the later fault must not be reached.
INSTANTIATE_TEST_SUITE_P(
    Table, PexCoreLaunchFailure,
    ::
        testing::Values(failure_case{"closing_input_stream",
                                     0,
                                     nullptr,
                                     [](recording& rec, pex_runner* r) {
                                       // Closing this stream fails with EIO and is logged as
                                       // stream_close(-1) = -1.
                                       r->input_stream = rec.detached_stream(EIO);
                                       rec.fail("spawn", 1, ENOENT);
                                     },
                                     PEX_FINAL,
                                     nullptr,
                                     "e",
                                     "closing pipeline input file",
                                     EIO,
                                     {"stream_close(-1) = -1"},
                                     [](pex_runner* r) {
                                       // The stream is given up although closing it failed. If it
                                       // stayed here, the release would close it a second time,
                                       // and its log would hold more than finish().
                                       EXPECT_EQ(r->input_stream, nullptr);
                                       EXPECT_EQ(r->next_in_fd, 0);  // the output was never opened
                                     },
                                     {"finish()"}},
                        failure_case{"waiting_for_earlier_children",
                                     0,
                                     "/w/b",
                                     [](recording& rec, pex_runner* r) {
                                       temp_stage_one(rec, r);
                                       rec.fail("reap", 1, ECHILD);
                                       // The file is set to fail as well, so the expected text
                                       // "wait" shows that the runner waits before it opens its
                                       // input.
                                       rec.fail("read_open", 1, ENOENT);
                                     },
                                     PEX_FINAL,
                                     nullptr,
                                     "e",
                                     "wait",
                                     ECHILD,
                                     {"reap(1000 done=0 time=0) = -1"},
                                     [](pex_runner* r) {
                                       EXPECT_STREQ(r->next_in_path, "/w/b.s1");
                                       // The child counts as reaped even though the wait failed,
                                       // so the release does not wait for it again: its log is
                                       // just finish().
                                       EXPECT_EQ(r->reaped_count, 1);
                                     },
                                     {"finish()"}},
                        failure_case{"open_temporary_file",
                                     0,
                                     "/w/b",
                                     [](recording& rec, pex_runner* r) {
                                       temp_stage_one(rec, r);
                                       rec.fail("read_open", 1, ENOENT);
                                       // The setup stage used the first write_open, so this fault
                                       // is meant for "o". The log ends at the failed read_open,
                                       // which shows that the input is opened before the output.
                                       rec.fail("write_open", 2, EACCES);
                                     },
                                     PEX_FINAL,
                                     "o",
                                     "e",
                                     "open temporary file",
                                     ENOENT,
                                     {"reap(1000 done=0 time=0) = 0", "read_open(/w/b.s1 0) = -1"},
                                     [](pex_runner* r) {
                                       // The name stays because the file was not opened. Compare
                                       // could_not_create_temporary_file, where the input had been
                                       // opened and next_in_path is null.
                                       EXPECT_STREQ(r->next_in_path, "/w/b.s1");
                                       EXPECT_EQ(r->next_in_fd, 0);
                                     },
                                     {"finish()"}},
                        failure_case{
                            "pipeline_already_complete",
                            0,
                            nullptr,
                            [](recording&, pex_runner* r) { launch_ok(r, PEX_FINAL, "a"); },
                            PEX_FINAL | kStderrBoth,
                            "o",
                            "e",
                            "pipeline already complete",
                            0,
                            {},
                            nullptr,
                            kReleaseOne},
                        failure_case{
                            "pipeline_already_complete_piped",
                            PEX_PIPES,
                            nullptr,
                            [](recording&, pex_runner* r) { launch_ok(r, PEX_FINAL, "a"); },
                            0,
                            nullptr,
                            nullptr,
                            "pipeline already complete",
                            0,
                            {},
                            nullptr,
                            kReleaseOne},
                        failure_case{
                            // mkstemps cannot create a file in a missing directory.
                            "could_not_create_temporary_file",
                            0,
                            "/nonexistent-krel-dir/base",
                            [](recording&, pex_runner* r) { launch_ok(r, 0, "a", "/w/s1"); },
                            0,
                            nullptr,
                            "e",
                            "could not create temporary file",
                            ENOENT,
                            {"reap(1000 done=0 time=0) = 0", "read_open(/w/s1 0) = 101",
                             "fd_close(101)"},
                            [](pex_runner* r) {
                              // The input file was opened as 101 and closed again in the clean-up.
                              // Opening it used up next_in_path, but the name remains registered,
                              // hence the count of 1 below.
                              EXPECT_EQ(r->next_in_path, nullptr);
                              EXPECT_EQ(r->temp_count, 1);
                              // The first stage's file is used up and nothing replaced
                              // it: no stage may follow (nor read our standard input).
                              EXPECT_EQ(r->next_in_fd, -1);
                            },
                            {"finish()"}},
                        failure_case{"output_pipe",
                                     PEX_PIPES,
                                     nullptr,
                                     [](recording& rec, pex_runner* r) {
                                       piped_stage_one(rec, r);
                                       rec.fail("pipe_pair", 2, EMFILE);
                                     },
                                     0,
                                     nullptr,
                                     "e",
                                     "pipe",
                                     EMFILE,
                                     {"pipe_pair(0) = -1", "fd_close(100)"},
                                     // The closed read end is not left in next_in_fd.
                                     [](pex_runner* r) { EXPECT_EQ(r->next_in_fd, -1); },
                                     kReleaseOne},
                        failure_case{"open_final_output_file",
                                     PEX_PIPES,
                                     nullptr,
                                     [](recording& rec, pex_runner* r) {
                                       piped_stage_one(rec, r);
                                       // The setup stage made a pipe and opened no file, so the
                                       // first write_open is the one under test. With
                                       // PEX_NAME_IS_SUFFIX and no temp_base its name is empty,
                                       // and the log shows "write_open( 0 0)".
                                       rec.fail("write_open", 1, ENOENT);
                                     },
                                     PEX_FINAL | PEX_NAME_IS_SUFFIX,
                                     ".o",
                                     "e",
                                     "open temporary output file",
                                     ENOENT,
                                     {"write_open( 0 0) = -1", "fd_close(100)"},
                                     [](pex_runner* r) { EXPECT_EQ(r->next_in_fd, -1); },
                                     kReleaseOne},
                        failure_case{
                            "open_temporary_output_file",
                            0,
                            "/w/b",
                            [](recording& rec, pex_runner*) { rec.fail("write_open", 1, EACCES); },
                            PEX_NAME_IS_SUFFIX,
                            ".s1",
                            "e",
                            "open temporary output file",
                            EACCES,
                            {"write_open(/w/b.s1 0 0) = -1"},
                            [](pex_runner* r) {
                              // A file only named, perhaps the caller's, that the stage
                              // could not open is not the runner's to remove or read;
                              // our standard input was not taken.
                              EXPECT_EQ(r->next_in_path, nullptr);
                              EXPECT_EQ(r->temp_count, 0);
                              EXPECT_EQ(r->next_in_fd, 0);
                            },
                            {"finish()"}},
                        // Wrong requests are refused before the input is taken or
                        // anything opened: the first stage's pipe stays for the next.
                        failure_case{"errname_with_stderr_to_pipe",
                                     PEX_PIPES,
                                     nullptr,
                                     piped_stage_one_err_pipe,
                                     PEX_FINAL | kStderrBoth,
                                     "o",
                                     "e",
                                     "both ERRNAME and PEX_STDERR_TO_PIPE specified.",
                                     0,
                                     {},
                                     [](pex_runner* r) {
                                       EXPECT_EQ(r->next_in_fd, 100);
                                       EXPECT_EQ(r->err_pipe_fd, 102);
                                     },
                                     {"fd_close(100)", "fd_close(102)",
                                      "reap(1000 done=1 time=0) = 0", "finish()"}},
                        failure_case{"errname_with_stderr_to_pipe_keeps_the_input_stream",
                                     0,
                                     nullptr,
                                     [](recording& rec, pex_runner* r) {
                                       // The stream would fail to close if the launch tried it.
                                       // The text about the wrong request and the empty launch log
                                       // show that it was not tried, and the release then closes
                                       // the stream. The failure of that close does not keep
                                       // finish from being called.
                                       r->input_stream = rec.detached_stream(EIO);
                                     },
                                     PEX_FINAL | kStderrBoth,
                                     nullptr,
                                     "e",
                                     "both ERRNAME and PEX_STDERR_TO_PIPE specified.",
                                     0,
                                     {},
                                     [](pex_runner* r) {
                                       EXPECT_NE(r->input_stream, nullptr);
                                       EXPECT_EQ(r->next_in_fd, 0);
                                     },
                                     {"stream_close(-1) = -1", "finish()"}},
                        failure_case{"stderr_pipe_still_held",
                                     PEX_PIPES,
                                     nullptr,
                                     [](recording& rec, pex_runner* r) {
                                       piped_stage_one_err_pipe(rec, r);
                                       // A fault on opening "o" that must not be reached: the held
                                       // stderr pipe is noticed before any file is opened.
                                       rec.fail("write_open", 1, EACCES);
                                     },
                                     PEX_FINAL,
                                     "o",
                                     nullptr,
                                     "PEX_STDERR_TO_PIPE used in the middle of pipeline",
                                     0,
                                     {},
                                     [](pex_runner* r) {
                                       EXPECT_EQ(r->next_in_fd, 100);  // not completed either
                                       EXPECT_EQ(r->err_pipe_fd, 102);
                                     },
                                     {"fd_close(100)", "fd_close(102)",
                                      "reap(1000 done=1 time=0) = 0", "finish()"}},
                        failure_case{
                            "open_error_file",
                            0,
                            nullptr,
                            [](recording& rec, pex_runner*) {
                              // The first write_open is "o", which succeeds as 100, and the second
                              // is "e". The clean-up then has to close 100, since no spawn was
                              // reached that could use it up.
                              rec.fail("write_open", 2, EACCES);
                              rec.fail("spawn", 1, ENOENT);
                            },
                            PEX_FINAL | PEX_BINARY_ERR | PEX_APPEND_ERR,
                            "o",
                            "e",
                            "open error file",
                            EACCES,
                            {"write_open(o 0 0) = 100", "write_open(e 1 1) = -1", "fd_close(100)"},
                            [](pex_runner* r) { EXPECT_EQ(r->next_in_fd, -1); },
                            {"finish()"}},
                        failure_case{
                            "stderr_pipe",
                            0,
                            nullptr,
                            [](recording& rec, pex_runner*) {
                              // The output file "o" is already open as 100 when the stderr pipe
                              // fails, so 100 has to be closed. err_pipe_fd must stay -1, or the
                              // release would try to close a descriptor that does not exist.
                              rec.fail("pipe_pair", 1, ENFILE);
                              rec.fail("spawn", 1, ENOENT);
                            },
                            PEX_FINAL | PEX_STDERR_TO_PIPE | PEX_BINARY_ERR,
                            "o",
                            nullptr,
                            "pipe",
                            ENFILE,
                            {"write_open(o 0 0) = 100", "pipe_pair(1) = -1", "fd_close(100)"},
                            [](pex_runner* r) { EXPECT_EQ(r->err_pipe_fd, -1); },
                            {"finish()"}},
                        failure_case{"spawn",
                                     PEX_PIPES,
                                     nullptr,
                                     [](recording& rec, pex_runner* r) {
                                       piped_stage_one(rec, r);
                                       // The first spawn belongs to the setup stage. By the
                                       // second, the launch holds input 100, output pipe 102 103
                                       // and stderr pipe 104 105, and the clean-up closes all of
                                       // them but 102.
                                       rec.fail("spawn", 2, ENOENT, "execvp");
                                     },
                                     PEX_STDERR_TO_PIPE,
                                     nullptr,
                                     nullptr,
                                     "execvp",
                                     ENOENT,
                                     {"pipe_pair(0) = 102 103", "pipe_pair(0) = 104 105",
                                      "spawn(0x40 b in=100 out=103 err=105 close=102) = -1",
                                      "fd_close(100)", "fd_close(103)", "fd_close(105)",
                                      "fd_close(104)"},
                                     [](pex_runner* r) {
                                       // Read end 102 of the output pipe stays with the runner
                                       // although its writer never ran, so the release is what
                                       // closes it.
                                       EXPECT_EQ(r->next_in_fd, 102);
                                       // The stage never ran: its stderr pipe is given up.
                                       EXPECT_EQ(r->err_pipe_fd, -1);
                                     },
                                     {"fd_close(102)", "reap(1000 done=1 time=0) = 0", "finish()"}},
                        failure_case{"spawn_with_files",
                                     0,
                                     "/w/b",
                                     [](recording& rec, pex_runner* r) {
                                       temp_stage_one(rec, r);
                                       // The counterpart of the row above with files: input 101,
                                       // output 102 and error file 103 were all opened by this
                                       // launch, and each is closed once. Child 1000 was reaped
                                       // before the spawn, so the release has just finish() left.
                                       rec.fail("spawn", 2, EACCES, "execv");
                                     },
                                     PEX_FINAL | PEX_NAME_IS_SUFFIX,
                                     ".o",
                                     "e",
                                     "execv",
                                     EACCES,
                                     {"reap(1000 done=0 time=0) = 0", "read_open(/w/b.s1 0) = 101",
                                      "write_open(/w/b.o 0 0) = 102", "write_open(e 0 0) = 103",
                                      "spawn(0x5 b in=101 out=102 err=103 close=-1) = -1",
                                      "fd_close(101)", "fd_close(102)", "fd_close(103)"},
                                     nullptr,
                                     {"finish()"}}),
    [](const ::testing::TestParamInfo<failure_case>& info) { return info.param.name; });

// A file the runner made for a stage that then could not open it goes at
// once, temporaries kept or not, and is left for no stage to read: the first
// stage's file is used up, and the pipeline is complete.
TEST(PexCoreLaunch, MadeTemporaryFileThatCannotBeOpenedGoesAtOnce) {
  // The flag changes whether the first stage's name is registered, so temp_count before the
  // failing launch differs between the two rounds, while the file made for the second stage must
  // vanish in both.
  for (int create_flags : {0, PEX_KEEP_TEMPS}) {
    SCOPED_TRACE(create_flags);
    scratch_dir scratch;
    // The slash at the end makes the runner put its file inside the scratch directory, where it
    // can be looked for. The string is declared before the runner because the runner keeps the
    // pointer to it.
    const std::string base = scratch.path() + "/";
    recording rec;
    pex_runner* r = recording_runner(&rec, create_flags, base.c_str());
    launch_ok(r, 0, "a", "/w/s1");
    // Taken after the first stage, so that the check below shows that the failed second stage
    // added no entry.
    const int temps = r->temp_count;
    rec.fail("write_open", 2, EMFILE);  // the second stage's
    rec.clear_log();
    int err = 0;
    EXPECT_STREQ(pex_launch(r, 0, "b", recorded_argv, nullptr, nullptr, &err),
                 "open temporary output file");
    EXPECT_EQ(err, EMFILE);
    EXPECT_EQ(r->next_in_path, nullptr);
    EXPECT_EQ(r->next_in_fd, -1);
    EXPECT_EQ(r->temp_count, temps);
    // The calls are the reap of 1000, the read_open of /w/s1 as 101, the failed write_open and the
    // fd_close of 101. It is an ASSERT because the lines after it index the log.
    ASSERT_EQ(rec.log.size(), 4u);
    // The made name cannot be known beforehand, so only its beginning is compared: rfind with
    // position 0 returns 0 exactly when the text starts with the given prefix.
    EXPECT_EQ(rec.log[2].rfind("write_open(" + base, 0), 0u) << rec.log[2];
    EXPECT_EQ(rec.log[3], "fd_close(101)");
    // Looked at before the release, so the file must have been removed by the failing launch
    // itself. The first stage leaves no entry here, as its name /w/s1 lies outside this directory.
    EXPECT_TRUE(entries_of(scratch.path()).empty());
    release_clean(rec, r, {"finish()"});
  }
}

// After the output pipe cannot be made, the input descriptor just closed is
// neither closed again nor handed to another stage: the runner takes no
// further stage.
TEST(PexCoreLaunch, ClosedInputIsNeverReusedAfterOutputPipeFails) {
  recording rec;
  pex_runner* r = recording_runner(&rec, PEX_PIPES);
  launch_ok(r, 0, "a");
  // The first stage used the first pipe_pair. The second launch takes read end 100 as its input,
  // fails here and closes 100.
  rec.fail("pipe_pair", 2, EMFILE);
  int err = -1;
  EXPECT_STREQ(pex_launch(r, 0, "b", recorded_argv, nullptr, nullptr, &err), "pipe");
  EXPECT_EQ(err, EMFILE);
  EXPECT_EQ(r->next_in_fd, -1);

  rec.clear_log();
  err = -1;
  // The refusal comes from next_in_fd being -1. Had the number 100 been left there, this stage
  // would have been started on a closed descriptor, or on whatever had been opened under that
  // number since.
  EXPECT_STREQ(pex_launch(r, PEX_FINAL, "c", recorded_argv, nullptr, nullptr, &err),
               "pipeline already complete");
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(rec.log.empty()) << ::testing::PrintToString(rec.log);
  release_clean(rec, r, kReleaseOne);
}

// The clean-up leaves only the caller's own standard output (1) and standard
// error (2) open: an output or error file the table opened is closed whatever
// its number, 0 included.
TEST(PexCoreLaunch, FailedLaunchClosesTheFilesItOpenedWhateverTheirNumbers) {
  recording rec;
  rec.next_fd = 0;  // a table that hands out 0 and 1 for the two files
  pex_runner* r = recording_runner(&rec, 0);
  rec.fail("spawn", 1, ENOENT, "execv");
  int err = -1;
  EXPECT_STREQ(pex_launch(r, PEX_FINAL, "b", recorded_argv, "o", "e", &err), "execv");
  // Here 0 is at once the child's input, which is the caller's standard input, and the output
  // file. It must be closed once, for the file. Number 1 must be closed too, as it is the error
  // file here and not the caller's standard output.
  EXPECT_EQ(rec.log,
            (Log{"write_open(o 0 0) = 0", "write_open(e 0 0) = 1",
                 "spawn(0x1 b in=0 out=0 err=1 close=-1) = -1", "fd_close(0)", "fd_close(1)"}));
  release_clean(rec, r, {"finish()"});
}

// Error numbers come from the failing call, not from whatever errno later holds.
TEST(PexCoreLaunch, ErrorNumberIsTakenRightAfterTheFailingCall) {
  recording rec;
  // Successful calls in the recording now leave EILSEQ in errno. The clean-up closes output file
  // 100 after the failure, so an error number read after that would be EILSEQ instead of EROFS.
  rec.errno_on_success = EILSEQ;
  pex_runner* r = recording_runner(&rec, 0);
  rec.fail("write_open", 2, EROFS);
  int err = -1;
  EXPECT_STREQ(pex_launch(r, PEX_FINAL, "b", recorded_argv, "o", "e", &err), "open error file");
  EXPECT_EQ(err, EROFS);
  release_clean(rec, r, {"finish()"});
}

}  // namespace
