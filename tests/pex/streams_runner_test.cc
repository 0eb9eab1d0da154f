// The runner's input, output and error streams and its child times, through the
// recording table (files are real where the runner opens them itself).
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pex/pex.h"
#include "scratch_dir.h"
#include "support/temp_file.h"
#include "tests/pex/recording_ops.h"

namespace {

using Log = std::vector<std::string>;

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

std::string read_all(std::FILE* stream) {
  std::string text;
  char buffer[64];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
  return text;
}

// A scratch directory for the files the runner opens with fopen().
class PexCoreStreams : public ::testing::Test {
 protected:
  std::string path(const char* leaf) const { return dir_ + "/" + leaf; }
  scratch_dir scratch_;
  const std::string dir_ = scratch_.path();
};

// --- pex_open_input_file -------------------------------------------------------------

TEST_F(PexCoreStreams, InputFileWithCallersNameFeedsTheFirstStage) {
  std::string name = path("input");
  write_file(name, "old contents, longer than the new");
  recording rec;
  pex_runner* r = recording_runner(&rec, 0);
  std::string callers = name;
  std::FILE* in = pex_open_input_file(r, 0, callers.c_str());
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(r->input_stream, in);
  // The runner keeps a copy of its own: the caller's text may change at once.
  callers.assign(callers.size(), 'x');
  EXPECT_STREQ(r->next_in_path, name.c_str());
  EXPECT_EQ(r->next_in_path_owned, 1);
  EXPECT_EQ(contents(name), "");  // truncated
  ASSERT_GT(std::fputs("hello", in), 0);

  launch_ok(r, PEX_FINAL, "cat");
  // The launch closed (and so flushed) the stream before the stage read the file.
  EXPECT_EQ(r->input_stream, nullptr);
  EXPECT_EQ(contents(name), "hello");
  EXPECT_EQ(rec.log, Log({"read_open(" + name + " 0) = 100",
                          "spawn(0x1 cat in=100 out=1 err=2 close=-1) = 1000"}));
  EXPECT_EQ(r->temp_count, 0);
  pex_release(r);
  EXPECT_TRUE(exists(name));  // never removed
  EXPECT_TRUE(rec.violations.empty());
  EXPECT_TRUE(rec.open_fds.empty());
  std::remove(name.c_str());
}

// Input files named by the runner: owned by it, never removed.
struct input_name_case {
  const char* name;
  int flags;
  const char* leaf;  // caller's name, or null
  bool with_temp_base;
  const char* expected_leaf;  // null: only the directory and length are known
};
// Names the row in test output instead of dumping its bytes.
void PrintTo(const input_name_case& c, std::ostream* os) { *os << c.name; }

class PexCoreInputFileName : public PexCoreStreams,
                             public ::testing::WithParamInterface<input_name_case> {};

TEST_P(PexCoreInputFileName, RunnerOwnsTheNameButKeepsTheFile) {
  const input_name_case& c = GetParam();
  std::string base = path("in");
  recording rec;
  pex_runner* r = recording_runner(&rec, 0, c.with_temp_base ? base.c_str() : nullptr);
  std::FILE* in = pex_open_input_file(r, c.flags, c.leaf);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(r->next_in_path, nullptr);
  std::string made = r->next_in_path;
  EXPECT_EQ(r->next_in_path_owned, 1);
  if (c.expected_leaf != nullptr) {
    EXPECT_EQ(made, path(c.expected_leaf));
  } else if (c.with_temp_base) {
    EXPECT_EQ(made.size(), base.size() + 6);
    EXPECT_EQ(made.rfind(base, 0), 0u);
  } else {
    EXPECT_EQ(made.rfind(pick_temp_dir(), 0), 0u);
  }
  EXPECT_TRUE(exists(made));
  launch_ok(r, PEX_FINAL, "cat");  // frees the runner's name after opening it
  pex_release(r);
  EXPECT_TRUE(exists(made));
  EXPECT_EQ(rec.log[0], "read_open(" + made + " 0) = 100");
  std::remove(made.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Names, PexCoreInputFileName,
    ::testing::Values(input_name_case{"pattern_from_temp_base", 0, nullptr, true, nullptr},
                      input_name_case{"suffix_after_temp_base", PEX_NAME_IS_SUFFIX | PEX_BINARY_OUT,
                                      ".i", true, "in.i"},
                      input_name_case{"temporary_file", 0, nullptr, false, nullptr}),
    [](const ::testing::TestParamInfo<input_name_case>& info) { return info.param.name; });

TEST_F(PexCoreStreams, InputFileNameOwnedUntilReleaseWithoutLaunch) {
  std::string base = path("in");
  recording rec;
  pex_runner* r = recording_runner(&rec, 0, base.c_str());
  std::FILE* in = pex_open_input_file(r, PEX_NAME_IS_SUFFIX, ".i");
  ASSERT_NE(in, nullptr);
  pex_release(r);  // frees the owned name (the sanitizer build checks)
  EXPECT_TRUE(exists(base + ".i"));
  std::remove((base + ".i").c_str());
}

// Release closes an input stream that no launch took over: what the caller
// wrote reaches the file, and no descriptor stays open.
TEST_F(PexCoreStreams, ReleaseFlushesAndClosesAnUnusedInputFile) {
  std::string name = path("input");
  int probe = dup(0);
  ASSERT_GE(probe, 0);
  close(probe);  // the lowest free descriptor before the stream exists
  recording rec;
  pex_runner* r = recording_runner(&rec, 0);
  std::FILE* in = pex_open_input_file(r, 0, name.c_str());
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(fileno(in), probe);
  std::fputs("written but never launched", in);
  pex_release(r);
  EXPECT_EQ(contents(name), "written but never launched");
  int after = dup(0);
  EXPECT_EQ(after, probe) << "the stream's descriptor was given back";
  close(after);
  std::remove(name.c_str());
}

TEST_F(PexCoreStreams, InputFileThatCannotBeOpened) {
  recording rec;
  pex_runner* r = recording_runner(&rec, 0, "/nonexistent-krel-dir/base");
  // A heap string of the caller's: freeing it would be caught by the sanitizers.
  std::string callers = "/nonexistent-krel-dir/a-name-too-long-for-small-strings";
  errno = 0;
  EXPECT_EQ(pex_open_input_file(r, 0, callers.c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // A name the runner made is let go of.
  errno = 0;
  EXPECT_EQ(pex_open_input_file(r, PEX_NAME_IS_SUFFIX, ".i"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // No name could be made at all (mkstemps failed).
  errno = 0;
  EXPECT_EQ(pex_open_input_file(r, 0, nullptr), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(r->next_in_path, nullptr);
  EXPECT_EQ(r->input_stream, nullptr);
  EXPECT_TRUE(rec.log.empty());
  pex_release(r);
}

// --- pex_open_input_pipe ---------------------------------------------------------------

TEST(PexCoreInputPipe, FeedsTheFirstStageAndBelongsToTheCaller) {
  recording rec;
  pex_runner* r = recording_runner(&rec, PEX_PIPES);
  std::FILE* in = pex_open_input_pipe(r, 5);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(r->next_in_fd, 100);
  EXPECT_EQ(r->input_stream, nullptr);  // not the runner's
  launch_ok(r, PEX_FINAL, "cat");
  ASSERT_GT(std::fputs("data", in), 0);
  ASSERT_EQ(std::fclose(in), 0);
  EXPECT_EQ(rec.stream_output[101], "data");
  EXPECT_EQ(rec.log,
            Log({"pipe_pair(1) = 100 101", "stream_write(101 1) = stream",
                 "spawn(0x1 cat in=100 out=1 err=2 close=-1) = 1000", "stream_close(101) = 0"}));
  pex_release(r);
  EXPECT_TRUE(rec.violations.empty());
  EXPECT_TRUE(rec.open_fds.empty());
}

TEST(PexCoreInputPipe, PipeFailure) {
  recording rec;
  pex_runner* r = recording_runner(&rec, PEX_PIPES);
  rec.fail("pipe_pair", 1, EMFILE);
  errno = 0;
  EXPECT_EQ(pex_open_input_pipe(r, 0), nullptr);
  EXPECT_EQ(errno, EMFILE);
  EXPECT_EQ(r->next_in_fd, 0);
  pex_release(r);
}

TEST(PexCoreInputPipe, StreamFailureClosesBothEndsAndKeepsErrno) {
  recording rec;
  rec.errno_on_success = EILSEQ;  // the closes succeed and scribble errno
  pex_runner* r = recording_runner(&rec, PEX_PIPES);
  rec.fail("stream_write", 1, ENOMEM);
  errno = 0;
  EXPECT_EQ(pex_open_input_pipe(r, 0), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(rec.log, Log({"pipe_pair(0) = 100 101", "stream_write(101 0) = null", "fd_close(100)",
                          "fd_close(101)"}));
  EXPECT_EQ(r->next_in_fd, 0);
  pex_release(r);
  EXPECT_TRUE(rec.violations.empty());
  EXPECT_TRUE(rec.open_fds.empty());
}

// --- input arranged too late or twice ------------------------------------------------------

struct refused_case {
  const char* name;
  int create_flags;
  // Brings the runner to the refusing state; streams handed to the caller go
  // into `caller_streams`. `name` is a file the setup may use as input.
  std::function<void(pex_runner*, const std::string& name, std::vector<std::FILE*>&)> setup;
  bool pipe;  // which input operation is refused
};
// Names the row in test output instead of dumping its bytes.
void PrintTo(const refused_case& c, std::ostream* os) { *os << c.name; }

class PexCoreInputRefused : public PexCoreStreams,
                            public ::testing::WithParamInterface<refused_case> {};

TEST_P(PexCoreInputRefused, FailsWithEinvalAndChangesNothing) {
  const refused_case& c = GetParam();
  std::string name = path("input");
  recording rec;
  pex_runner* r = recording_runner(&rec, c.create_flags);
  std::vector<std::FILE*> caller_streams;
  c.setup(r, name, caller_streams);
  ASSERT_FALSE(HasFatalFailure());
  rec.clear_log();
  int next_in_fd = r->next_in_fd;
  const char* next_in_path = r->next_in_path;
  std::FILE* input_stream = r->input_stream;

  std::string other = path("other");
  errno = 0;
  std::FILE* result = c.pipe ? pex_open_input_pipe(r, 0) : pex_open_input_file(r, 0, other.c_str());
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_TRUE(rec.log.empty());
  EXPECT_FALSE(exists(other));
  EXPECT_EQ(r->next_in_fd, next_in_fd);
  EXPECT_EQ(r->next_in_path, next_in_path);
  EXPECT_EQ(r->input_stream, input_stream);
  pex_release(r);  // also closes an input stream no launch took over
  for (std::FILE* f : caller_streams) std::fclose(f);
  std::remove(name.c_str());
}

void after_child(pex_runner* r, const std::string&, std::vector<std::FILE*>&) {
  launch_ok(r, PEX_FINAL, "a");
}
void after_input_pipe(pex_runner* r, const std::string&, std::vector<std::FILE*>& streams) {
  std::FILE* f = pex_open_input_pipe(r, 0);
  ASSERT_NE(f, nullptr);
  streams.push_back(f);
}
void after_input_file(pex_runner* r, const std::string& name, std::vector<std::FILE*>&) {
  ASSERT_NE(pex_open_input_file(r, 0, name.c_str()), nullptr);
}
void nothing(pex_runner*, const std::string&, std::vector<std::FILE*>&) {}
// A final stage that could not be started completed the pipeline all the
// same; input given now would open it again.
void after_failed_final_launch(pex_runner* r, const std::string&, std::vector<std::FILE*>&) {
  recording* rec = static_cast<recording*>(r->ops_data);
  rec->fail("spawn", 1, ENOENT);
  int err = 0;
  ASSERT_NE(pex_launch(r, PEX_FINAL, "a", recorded_argv, nullptr, nullptr, &err), nullptr);
  ASSERT_EQ(r->child_count, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PexCoreInputRefused,
    ::testing::Values(
        refused_case{"file_after_child", 0, after_child, false},
        refused_case{"pipe_after_child", PEX_PIPES, after_child, true},
        refused_case{"file_after_input_pipe", PEX_PIPES, after_input_pipe, false},
        refused_case{"pipe_after_input_pipe", PEX_PIPES, after_input_pipe, true},
        refused_case{"file_after_input_file", 0, after_input_file, false},
        refused_case{"pipe_after_input_file", PEX_PIPES, after_input_file, true},
        refused_case{"pipe_without_pipes", 0, nothing, true},
        refused_case{"file_after_failed_final_launch", 0, after_failed_final_launch, false},
        refused_case{"pipe_after_failed_final_launch", PEX_PIPES, after_failed_final_launch, true}),
    [](const ::testing::TestParamInfo<refused_case>& info) { return info.param.name; });

// --- pex_output_stream ------------------------------------------------------------------

TEST_F(PexCoreStreams, OutputFromTemporaryFileWaitsForTheChildren) {
  std::string base = path("o");
  for (int keep : {0, 1}) {
    recording rec;
    pex_runner* r = recording_runner(&rec, keep ? PEX_KEEP_TEMPS : 0, base.c_str());
    launch_ok(r, PEX_NAME_IS_SUFFIX, "a", ".out");
    write_file(base + ".out", "from the stage");  // what the child would have written
    rec.clear_log();
    std::FILE* out = pex_output_stream(r, 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(rec.log, Log({"reap(1000 done=0 time=0) = 0"}));
    EXPECT_EQ(r->output_stream, out);
    EXPECT_EQ(read_all(out), "from the stage");
    EXPECT_EQ(r->next_in_path, nullptr);
    EXPECT_EQ(r->next_in_path_owned, 0);
    // The output is handed out: the pipeline is complete.
    EXPECT_EQ(r->next_in_fd, -1);
    EXPECT_EQ(pex_output_stream(r, 1), nullptr);
    int err = -1;
    EXPECT_STREQ(pex_launch(r, PEX_FINAL, "b", recorded_argv, nullptr, nullptr, &err),
                 "pipeline already complete");
    pex_release(r);  // closes the stream
    EXPECT_EQ(exists(base + ".out"), keep == 1) << "keep " << keep;
    std::remove((base + ".out").c_str());
  }
}

TEST(PexCoreOutputStream, WaitFailureGivesNullWithItsNumber) {
  recording rec;
  pex_runner* r = recording_runner(&rec, 0, "/nonexistent-krel-dir/b");
  launch_ok(r, PEX_NAME_IS_SUFFIX, "a", ".out");
  rec.fail("reap", 1, ECHILD);
  errno = 0;
  EXPECT_EQ(pex_output_stream(r, 0), nullptr);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_STREQ(r->next_in_path, "/nonexistent-krel-dir/b.out");
  EXPECT_EQ(r->output_stream, nullptr);
  pex_release(r);
}

TEST(PexCoreOutputStream, UnopenableFileGivesNullAndLetsGoOfTheName) {
  recording rec;
  pex_runner* r = recording_runner(&rec, PEX_KEEP_TEMPS, "/nonexistent-krel-dir/b");
  launch_ok(r, PEX_NAME_IS_SUFFIX, "a", ".out");
  ASSERT_EQ(r->next_in_path_owned, 1);
  errno = 0;
  EXPECT_EQ(pex_output_stream(r, 0), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(r->next_in_path, nullptr);  // freed (the sanitizer build checks)
  EXPECT_EQ(r->output_stream, nullptr);
  pex_release(r);
}

TEST(PexCoreOutputStream, FromPipeReturnsAtOnceAndCompletesThePipeline) {
  recording rec;
  pex_runner* r = recording_runner(&rec, PEX_PIPES);
  launch_ok(r, 0, "a");
  rec.stream_input[100] = "piped output";
  rec.clear_log();
  std::FILE* out = pex_output_stream(r, 7);
  ASSERT_NE(out, nullptr);
  // The caller's binary value goes to the slot as given; no child is waited for.
  EXPECT_EQ(rec.log, Log({"stream_read(100 7) = stream"}));
  EXPECT_EQ(read_all(out), "piped output");
  EXPECT_EQ(r->next_in_fd, -1);
  EXPECT_EQ(r->output_stream, out);

  int err = -1;
  EXPECT_STREQ(pex_launch(r, PEX_FINAL, "b", recorded_argv, nullptr, nullptr, &err),
               "pipeline already complete");
  EXPECT_EQ(err, 0);
  rec.clear_log();
  pex_release(r);
  EXPECT_EQ(rec.log, Log({"stream_close(100) = 0", "reap(1000 done=1 time=0) = 0", "finish()"}));
  EXPECT_TRUE(rec.violations.empty());
  EXPECT_TRUE(rec.open_fds.empty());
}

TEST(PexCoreOutputStream, StreamFailureLetsGoOfTheDescriptor) {
  recording rec;
  pex_runner* r = recording_runner(&rec, PEX_PIPES);
  launch_ok(r, 0, "a");
  rec.fail("stream_read", 1, EMFILE);
  errno = 0;
  EXPECT_EQ(pex_output_stream(r, 0), nullptr);
  EXPECT_EQ(errno, EMFILE);
  EXPECT_EQ(r->next_in_fd, -1);
  rec.clear_log();
  pex_release(r);
  // The runner no longer holds 100, so release does not close it.
  EXPECT_EQ(rec.log, Log({"reap(1000 done=1 time=0) = 0", "finish()"}));
  EXPECT_TRUE(rec.violations.empty());
}

TEST(PexCoreOutputStream, NothingToReadLeavesErrnoAlone) {
  recording rec;
  pex_runner* r = recording_runner(&rec, PEX_PIPES);
  errno = 4242;
  EXPECT_EQ(pex_output_stream(r, 0), nullptr);  // standard input: nothing
  EXPECT_EQ(errno, 4242);
  launch_ok(r, PEX_FINAL, "a");
  rec.clear_log();
  errno = 4242;
  EXPECT_EQ(pex_output_stream(r, 0), nullptr);  // after a final stage
  EXPECT_EQ(errno, 4242);
  EXPECT_TRUE(rec.log.empty());
  EXPECT_EQ(r->output_stream, nullptr);
  pex_release(r);
}

// --- pex_error_stream -----------------------------------------------------------------

TEST(PexCoreErrorStream, TakesOverTheStderrPipe) {
  recording rec;
  pex_runner* r = recording_runner(&rec, PEX_PIPES);
  errno = 4242;
  EXPECT_EQ(pex_error_stream(r, 0), nullptr);  // no stage used a pipe
  EXPECT_EQ(errno, 4242);

  launch_ok(r, PEX_STDERR_TO_PIPE, "a");  // out 100 101, err 102 103
  rec.stream_input[102] = "warning\n";
  rec.clear_log();
  std::FILE* err_stream = pex_error_stream(r, 1);
  ASSERT_NE(err_stream, nullptr);
  EXPECT_EQ(rec.log, Log({"stream_read(102 1) = stream"}));
  EXPECT_EQ(read_all(err_stream), "warning\n");
  EXPECT_EQ(r->error_stream, err_stream);
  EXPECT_EQ(r->err_pipe_fd, -1);
  // With the pipe given up, further stages are accepted again.
  launch_ok(r, PEX_FINAL, "b");
  rec.clear_log();
  pex_release(r);
  EXPECT_EQ(rec.log, Log({"stream_close(102) = 0", "reap(1000 done=1 time=0) = 0",
                          "reap(1001 done=1 time=0) = 0", "finish()"}));
  EXPECT_TRUE(rec.violations.empty());
  EXPECT_TRUE(rec.open_fds.empty());
}

TEST(PexCoreErrorStream, StreamFailureLetsGoOfThePipe) {
  recording rec;
  pex_runner* r = recording_runner(&rec, 0);
  launch_ok(r, PEX_FINAL | PEX_STDERR_TO_PIPE, "a");  // err 100 101
  rec.fail("stream_read", 1, EMFILE);
  EXPECT_EQ(pex_error_stream(r, 0), nullptr);
  EXPECT_EQ(r->err_pipe_fd, -1);
  EXPECT_EQ(r->error_stream, nullptr);
  rec.clear_log();
  pex_release(r);
  EXPECT_EQ(rec.log, Log({"reap(1000 done=1 time=0) = 0", "finish()"}));
}

// --- pex_get_usage --------------------------------------------------------------------

TEST(PexCoreUsage, CopiesTimesAndZeroFillsTheSurplus) {
  recording rec;
  pex_runner* r = recording_runner(&rec, PEX_PIPES | PEX_KEEP_TIMES);
  launch_ok(r, 0, "a");
  launch_ok(r, PEX_FINAL, "b");
  rec.clear_log();
  pex_child_time times[4];
  std::memset(times, 0x5a, sizeof times);
  ASSERT_EQ(pex_get_usage(r, 3, times), 1);
  EXPECT_EQ(rec.log, Log({"reap(1000 done=0 time=1) = 0", "reap(1001 done=0 time=1) = 0"}));
  EXPECT_EQ(times[0].user_seconds, 1000);
  EXPECT_EQ(times[0].user_microseconds, 1);
  EXPECT_EQ(times[0].system_seconds, 2);
  EXPECT_EQ(times[0].system_microseconds, 3);
  EXPECT_EQ(times[1].user_seconds, 1001);
  EXPECT_EQ(times[2].user_seconds, 0);
  EXPECT_EQ(times[2].user_microseconds, 0);
  EXPECT_EQ(times[2].system_seconds, 0);
  EXPECT_EQ(times[2].system_microseconds, 0);
  EXPECT_EQ(times[3].user_seconds, 0x5a5a5a5a5a5a5a5a);  // beyond count: untouched

  std::memset(times, 0x5a, sizeof times);
  ASSERT_EQ(pex_get_usage(r, 1, times), 1);
  EXPECT_EQ(times[0].user_seconds, 1000);
  EXPECT_EQ(times[1].user_seconds, 0x5a5a5a5a5a5a5a5a);
  pex_release(r);
}

TEST(PexCoreUsage, WithoutTimesGivesZeroAfterWaiting) {
  recording rec;
  pex_runner* r = recording_runner(&rec, PEX_PIPES);
  launch_ok(r, PEX_FINAL, "a");
  rec.clear_log();
  pex_child_time time{};
  EXPECT_EQ(pex_get_usage(r, 1, &time), 0);
  EXPECT_EQ(rec.log, Log({"reap(1000 done=0 time=0) = 0"}));
  pex_release(r);

  recording none;
  pex_runner* empty = recording_runner(&none, PEX_KEEP_TIMES);
  EXPECT_EQ(pex_get_usage(empty, 1, &time), 0);  // no child waited for: no times
  pex_release(empty);
}

TEST(PexCoreUsage, WaitFailureGivesZero) {
  recording rec;
  rec.errno_on_success = EILSEQ;
  pex_runner* r = recording_runner(&rec, PEX_PIPES | PEX_KEEP_TIMES);
  launch_ok(r, 0, "a");
  launch_ok(r, PEX_FINAL, "b");
  rec.fail("reap", 1, EINTR);
  pex_child_time times[2];
  errno = 0;
  EXPECT_EQ(pex_get_usage(r, 2, times), 0);
  EXPECT_EQ(errno, EINTR);
  pex_release(r);
}

}  // namespace
