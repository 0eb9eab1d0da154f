// Collecting children, handing out their statuses and releasing the runner,
// through the recording table.
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pex/pex.h"
#include "scratch_dir.h"
#include "tests/pex/recording_ops.h"

namespace {

using Log = std::vector<std::string>;

// A runner with three piped children, 1000 to 1002.
pex_runner* three_children(recording* rec, int create_flags = PEX_PIPES) {
  pex_runner* r = recording_runner(rec, create_flags);
  launch_ok(r, 0, "a");
  launch_ok(r, 0, "b");
  launch_ok(r, PEX_FINAL, "c");
  rec->clear_log();
  return r;
}

void expect_clean(const recording& rec) {
  EXPECT_TRUE(rec.violations.empty()) << ::testing::PrintToString(rec.violations);
  EXPECT_TRUE(rec.open_fds.empty()) << ::testing::PrintToString(rec.open_fds);
}

const Log kReapAll = {"reap(1000 done=0 time=0) = 0", "reap(1001 done=0 time=0) = 0",
                      "reap(1002 done=0 time=0) = 0"};

// --- pex_get_status -----------------------------------------------------------------

struct status_case {
  const char* name;
  int count;
  std::vector<int> expected;  // the whole vector afterwards, `count` + 1 entries
};
// Names the row in test output instead of dumping its bytes.
void PrintTo(const status_case& c, std::ostream* os) { *os << c.name; }

class PexCoreGetStatus : public ::testing::TestWithParam<status_case> {};

TEST_P(PexCoreGetStatus, WaitsForAllAndCopiesCount) {
  const status_case& c = GetParam();
  recording rec;
  rec.status_of = {{1000, 0}, {1001, 1 << 8}, {1002, 9}};
  pex_runner* r = three_children(&rec);
  // One entry past `count` shows nothing is written beyond it.
  std::vector<int> vector(static_cast<std::size_t>(c.count) + 1, 0x5a5a);
  ASSERT_EQ(pex_get_status(r, c.count, vector.data()), 1);
  EXPECT_EQ(rec.log, kReapAll);  // every child, whatever the count
  EXPECT_EQ(vector, c.expected);
  EXPECT_EQ(r->reaped_count, 3);
  rec.clear_log();
  pex_release(r);
  EXPECT_EQ(rec.log, Log({"finish()"}));  // statuses were asked for: nobody is waited for
  expect_clean(rec);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, PexCoreGetStatus,
    ::testing::Values(status_case{"none", 0, {0x5a5a}},
                      status_case{"fewer", 2, {0, 1 << 8, 0x5a5a}},
                      status_case{"exact", 3, {0, 1 << 8, 9, 0x5a5a}},
                      status_case{"more_zeroes_surplus", 5, {0, 1 << 8, 9, 0, 0, 0x5a5a}}),
    [](const ::testing::TestParamInfo<status_case>& info) { return info.param.name; });

TEST(PexCoreStatus, NoChildrenGivesZeroesWithoutWaiting) {
  recording rec;
  pex_runner* r = recording_runner(&rec, 0);
  int vector[2] = {7, 7};
  ASSERT_EQ(pex_get_status(r, 2, vector), 1);
  EXPECT_EQ(vector[0], 0);
  EXPECT_EQ(vector[1], 0);
  EXPECT_TRUE(rec.log.empty());
  EXPECT_EQ(r->child_statuses, nullptr);
  pex_release(r);
  EXPECT_EQ(rec.log, Log({"finish()"}));
}

TEST(PexCoreStatus, FailedWaitGivesZeroWithItsErrno) {
  recording rec;
  rec.errno_on_success = EILSEQ;  // the wait after the failed one succeeds
  pex_runner* r = three_children(&rec);
  rec.fail("reap", 2, ECHILD);
  int vector[3] = {7, 7, 7};
  errno = 0;
  EXPECT_EQ(pex_get_status(r, 3, vector), 0);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(rec.log, Log({"reap(1000 done=0 time=0) = 0", "reap(1001 done=0 time=0) = -1",
                          "reap(1002 done=0 time=0) = 0"}));
  EXPECT_EQ(vector[0], 7);  // nothing copied
  // Every child was waited for once: a later request waits for nobody.
  rec.clear_log();
  EXPECT_EQ(pex_get_status(r, 1, vector), 1);
  EXPECT_TRUE(rec.log.empty());
  EXPECT_EQ(vector[0], 1000);
  pex_release(r);
  expect_clean(rec);
}

// --- pex_collect ----------------------------------------------------------------------

TEST(PexCoreCollect, WaitsForEveryChildAndReportsTheLastFailure) {
  recording rec;
  pex_runner* r = three_children(&rec);
  rec.fail("reap", 1, ECHILD, "first");
  rec.fail("reap", 3, EINTR, "last");
  const char* errmsg = nullptr;
  int err = 0;
  EXPECT_EQ(pex_collect(r, 0, &errmsg, &err), 0);
  EXPECT_STREQ(errmsg, "last");
  EXPECT_EQ(err, EINTR);
  EXPECT_EQ(rec.log, Log({"reap(1000 done=0 time=0) = -1", "reap(1001 done=0 time=0) = 0",
                          "reap(1002 done=0 time=0) = -1"}));
  EXPECT_EQ(r->reaped_count, 3);
  EXPECT_EQ(r->child_statuses[1], 1001);

  rec.clear_log();
  errmsg = nullptr;
  EXPECT_EQ(pex_collect(r, 0, &errmsg, &err), 1);
  EXPECT_TRUE(rec.log.empty());
  EXPECT_EQ(errmsg, nullptr);
  pex_release(r);
  expect_clean(rec);
}

TEST(PexCoreCollect, OnlyChildrenStartedSinceTheLastCollection) {
  recording rec;
  pex_runner* r = recording_runner(&rec, PEX_PIPES);
  launch_ok(r, 0, "a");
  const char* errmsg = nullptr;
  int err = 0;
  ASSERT_EQ(pex_collect(r, 0, &errmsg, &err), 1);
  launch_ok(r, PEX_FINAL, "b");
  rec.clear_log();
  ASSERT_EQ(pex_collect(r, 1, &errmsg, &err), 1);
  EXPECT_EQ(rec.log, Log({"reap(1001 done=1 time=0) = 0"}));
  EXPECT_EQ(r->child_statuses[0], 1000);
  EXPECT_EQ(r->child_statuses[1], 1001);
  EXPECT_EQ(r->child_times, nullptr);  // no times without PEX_KEEP_TIMES
  pex_release(r);
  expect_clean(rec);
}

TEST(PexCoreCollect, KeepTimesHandsReapATimeRecord) {
  recording rec;
  pex_runner* r = three_children(&rec, PEX_PIPES | PEX_KEEP_TIMES);
  const char* errmsg = nullptr;
  int err = 0;
  ASSERT_EQ(pex_collect(r, 0, &errmsg, &err), 1);
  EXPECT_EQ(rec.log, Log({"reap(1000 done=0 time=1) = 0", "reap(1001 done=0 time=1) = 0",
                          "reap(1002 done=0 time=1) = 0"}));
  ASSERT_NE(r->child_times, nullptr);
  EXPECT_EQ(r->child_times[2].user_seconds, 1002);
  EXPECT_EQ(r->child_times[2].system_microseconds, 3);
  pex_release(r);
  expect_clean(rec);
}

// A child whose wait failed reads as 0, never as leftover memory.
TEST(PexCoreCollect, FailedWaitLeavesZeroedEntries) {
  recording rec;
  pex_runner* r = three_children(&rec, PEX_PIPES | PEX_KEEP_TIMES);
  rec.fail("reap", 2, ECHILD);
  const char* errmsg = nullptr;
  int err = 0;
  EXPECT_EQ(pex_collect(r, 0, &errmsg, &err), 0);
  EXPECT_EQ(r->child_statuses[1], 0);
  EXPECT_EQ(r->child_times[1].user_seconds, 0);
  EXPECT_EQ(r->child_times[1].system_microseconds, 0);
  pex_release(r);
}

// --- pex_release ------------------------------------------------------------------------

TEST(PexCoreRelease, EndsAndWaitsForChildrenNeverWaitedFor) {
  recording rec;
  pex_runner* r = three_children(&rec, PEX_PIPES | PEX_KEEP_TIMES);
  pex_release(r);
  // done 1, and no time records even though the runner kept times.
  EXPECT_EQ(rec.log, Log({"reap(1000 done=1 time=0) = 0", "reap(1001 done=1 time=0) = 0",
                          "reap(1002 done=1 time=0) = 0", "finish()"}));
  expect_clean(rec);
}

// Whatever collected the earlier children, release ends and waits for the
// rest, each once; a child already waited for is not waited for again (the
// table counts a second wait as a violation).
struct late_child_case {
  const char* name;
  int create_flags;
  // Starts the children 1000 and 1001, collecting 1000 along the way.
  void (*start)(pex_runner* r);
};
void PrintTo(const late_child_case& c, std::ostream* os) { *os << c.name; }

// A stage launched after the statuses were asked for.
void launch_after_get_status(pex_runner* r) {
  launch_ok(r, 0, "a");
  int status = 0;
  ASSERT_EQ(pex_get_status(r, 1, &status), 1);
  launch_ok(r, PEX_FINAL, "b");
}

class PexCoreReleaseLateChild : public ::testing::TestWithParam<late_child_case> {};

TEST_P(PexCoreReleaseLateChild, EndsAndWaitsForTheChildNotYetCollected) {
  recording rec;
  pex_runner* r = recording_runner(&rec, GetParam().create_flags);
  GetParam().start(r);
  ASSERT_EQ(r->reaped_count, 1);
  ASSERT_EQ(r->child_count, 2);
  rec.clear_log();
  pex_release(r);
  EXPECT_EQ(rec.log, Log({"reap(1001 done=1 time=0) = 0", "finish()"}));
  expect_clean(rec);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PexCoreReleaseLateChild,
    ::testing::Values(late_child_case{"after_get_status", PEX_PIPES, launch_after_get_status},
                      // The same with times kept: the time records of the first collection
                      // have room for one child only, and release records none.
                      late_child_case{"after_get_status_keeping_times", PEX_PIPES | PEX_KEEP_TIMES,
                                      launch_after_get_status},
                      // A pipeline through a temporary file: the final stage's launch waits
                      // for the first stage, and nobody asks for the statuses.
                      late_child_case{"temporary_file_pipeline", 0,
                                      [](pex_runner* r) {
                                        launch_ok(r, 0, "a", "/nonexistent/stage.out");
                                        launch_ok(r, PEX_FINAL, "b");
                                      }}),
    [](const ::testing::TestParamInfo<late_child_case>& info) { return info.param.name; });

TEST(PexCoreRelease, IgnoresFailedWaits) {
  recording rec;
  pex_runner* r = three_children(&rec);
  rec.fail("reap", 1, ESRCH);
  pex_release(r);
  EXPECT_EQ(rec.log, Log({"reap(1000 done=1 time=0) = -1", "reap(1001 done=1 time=0) = 0",
                          "reap(1002 done=1 time=0) = 0", "finish()"}));
}

// Temporary files the release steps can watch: each exists until release
// removes the registered temporaries, after the waits and before finish().
class PexCoreReleaseOrder : public ::testing::Test {
 protected:
  std::string make_file(const char* leaf) {
    std::string path = dir_ + "/" + leaf;
    std::FILE* f = std::fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) std::fclose(f);
    return path;
  }
  static bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  scratch_dir scratch_;
  const std::string dir_ = scratch_.path();
};

TEST_F(PexCoreReleaseOrder, StepsRunInOrder) {
  recording rec;
  pex_runner* r = recording_runner(&rec, PEX_PIPES);
  // Stage 1 hands its error pipe to error_stream; stage 2 holds a new one and
  // leaves its output pipe in next_in_fd.
  launch_ok(r, PEX_STDERR_TO_PIPE, "a");  // out 100 101, err 102 103
  ASSERT_NE(pex_error_stream(r, 0), nullptr);
  launch_ok(r, PEX_STDERR_TO_PIPE, "b");  // out 104 105, err 106 107
  ASSERT_EQ(r->next_in_fd, 104);
  ASSERT_EQ(r->err_pipe_fd, 106);
  // An output stream is only reachable with next_in_fd spent; set one directly
  // to see both closes in their place.
  r->output_stream = rec.detached_stream(0);

  // Two registered temporaries, watched from each logged call.
  std::string first = make_file("t1");
  std::string second = make_file("t2");
  r->temp_count = 2;
  r->temp_paths = static_cast<char**>(std::malloc(2 * sizeof(char*)));
  r->temp_paths[0] = strdup(first.c_str());
  r->temp_paths[1] = strdup(second.c_str());
  std::vector<std::string> seen;
  rec.on_call = [&](const std::string& line) {
    seen.push_back(line + (exists(first) ? " t1" : "") + (exists(second) ? " t2" : ""));
  };

  rec.clear_log();
  pex_release(r);
  EXPECT_EQ(seen, Log({"fd_close(104) t1 t2", "fd_close(106) t1 t2", "stream_close(-1) = 0 t1 t2",
                       "stream_close(102) = 0 t1 t2", "reap(1000 done=1 time=0) = 0 t1 t2",
                       "reap(1001 done=1 time=0) = 0 t1 t2", "finish()"}));
  EXPECT_FALSE(exists(first));
  EXPECT_FALSE(exists(second));
  expect_clean(rec);
}

TEST_F(PexCoreReleaseOrder, KeptTemporariesStay) {
  recording rec;
  std::string base = dir_ + "/k";
  pex_runner* r = recording_runner(&rec, PEX_KEEP_TEMPS, base.c_str());
  launch_ok(r, PEX_NAME_IS_SUFFIX, "a", ".s1");
  make_file("k.s1");  // what the stage would have written
  launch_ok(r, PEX_FINAL, "b");
  pex_release(r);
  EXPECT_TRUE(exists(base + ".s1"));
  std::remove((base + ".s1").c_str());
}

TEST_F(PexCoreReleaseOrder, RegisteredTemporariesAreRemoved) {
  recording rec;
  std::string mine = dir_ + "/mine";
  std::string base = dir_ + "/b";
  pex_runner* r = recording_runner(&rec, 0, base.c_str());
  launch_ok(r, 0, "a", mine.c_str());
  make_file("mine");
  launch_ok(r, PEX_NAME_IS_SUFFIX, "b", ".s2");
  make_file("b.s2");
  launch_ok(r, PEX_FINAL, "c");
  pex_release(r);
  EXPECT_FALSE(exists(mine));  // the caller's own outname is a temporary too
  EXPECT_FALSE(exists(base + ".s2"));
}

TEST(PexCoreRelease, ClosesAnUnconsumedInputStreamWithoutTheTable) {
  char path[] = "/tmp/pex_core_input_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  recording rec;
  pex_runner* r = recording_runner(&rec, 0);
  std::FILE* in = pex_open_input_file(r, 0, path);
  ASSERT_NE(in, nullptr);
  ASSERT_GT(std::fputs("buffered", in), 0);
  pex_release(r);
  // The stream is the runner's own stdio stream, not one of the table's.
  EXPECT_EQ(rec.log, Log({"finish()"}));
  std::FILE* check = std::fopen(path, "r");
  ASSERT_NE(check, nullptr);
  char text[16] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text - 1, check), 8u);
  EXPECT_STREQ(text, "buffered");
  std::fclose(check);
  std::remove(path);
}

TEST(PexCoreRelease, FinishSlotMayBeNull) {
  recording rec;
  pex_runner* r = recording_runner(&rec, 0, nullptr, &recording_ops_no_finish);
  launch_ok(r, PEX_FINAL, "a");
  pex_release(r);
  EXPECT_EQ(rec.log,
            Log({"spawn(0x1 a in=0 out=1 err=2 close=-1) = 1000", "reap(1000 done=1 time=0) = 0"}));
}

}  // namespace
