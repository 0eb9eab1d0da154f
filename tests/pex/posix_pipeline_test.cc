// Whole pipelines of real programs through the core and the POSIX table: pipes
// and temporary files, input from a file or a pipe, output and standard error
// read back through streams, and what the children and the parent hold.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "emulation.h"
#include "pex/pex.h"
#include "tests/pex/posix_test_util.h"

namespace {

using posix_test::arg_vector;
using posix_test::helper_path;
using posix_test::open_fds;
using posix_test::read_file;
using posix_test::read_stream_all;
using posix_test::same_bytes;
using posix_test::scratch_dir;

const char* const kCat = "/bin/cat";
const char* const kTr = "/usr/bin/tr";
const char* const kSh = "/bin/sh";

// Only the ASCII letters change, byte by byte and whatever the locale, so this is the expected
// result of `tr a-z A-Z` even on binary data. Bytes above 127 fall outside the range, whether char
// is signed or not, and pass through.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Launches one stage; the text of a failure, or "" for success.
std::string launch(pex_runner* r, int flags, std::vector<std::string> words,
                   const char* outname = nullptr, const char* errname = nullptr,
                   char* const* env = nullptr) {
  // words[0] serves as both the program to start and the child's argv[0], so words must not be
  // empty. argv is a named local so that its pointers stay valid for the whole call.
  arg_vector argv(words);
  int err = 0;
  const char* errmsg =
      pex_launch_with_env(r, flags, words[0].c_str(), argv.get(), env, outname, errname, &err);
  // The number is part of the text, so one comparison checks both results: a refusal by the runner
  // itself ends in " (0)", a failed system call in its errno value.
  if (errmsg == nullptr) return "";
  return std::string(errmsg) + " (" + std::to_string(err) + ")";
}

// The wait statuses of a runner's first n children.
std::vector<int> statuses(pex_runner* r, int n) {
  // The two fill values keep failures apart: -1 marks an entry the call did not set, -2 a call
  // that failed as a whole. Neither can be mistaken for the 0 of a clean exit.
  std::vector<int> v(static_cast<size_t>(n), -1);
  if (!pex_get_status(r, n, v.data())) v.assign(static_cast<size_t>(n), -2);
  return v;
}

// Takes ownership of the stream. The close matters even when data is empty, because it is what
// gives the reading stage its end of file; without it a `cat` would wait forever. It is a free
// function so that it can also serve as a thread's body.
void write_and_close(std::FILE* stream, const std::string& data) {
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), stream);
  std::fclose(stream);
}

// Each test has to release its runner in its own body, since TearDown compares the process's
// descriptors and children with the state before the test. A stream that a test takes from the
// runner is therefore left for pex_release to close, except an input pipe, which the test closes
// itself to end the input.
class PosixPipeline : public posix_test::listing_fds<testing::Test> {
 protected:
  void SetUp() override {
    listing_fds::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked for here
    // before going on.
    if (IsSkipped()) return;
    for (const char* tool : {kCat, kTr, kSh}) {
      if (access(tool, X_OK) != 0)
        GTEST_SKIP() << tool << " is missing: install coreutils and dash";
    }
    // Has to come before the snapshot: descriptors inherited from whatever started the test would
    // otherwise show up in the lists that the children print and the parent compares.
    posix_test::hide_inherited_fds();
    fds_before_ = open_fds();
  }
  void TearDown() override {
    // A skipped test may have left SetUp before fds_before_ was filled, and comparing against an
    // empty list would then fail.
    if (IsSkipped()) return;
    EXPECT_EQ(open_fds(), fds_before_) << "the released runner left descriptors open";
    EXPECT_TRUE(no_children_left());
  }
  scratch_dir dir_;
  // Initialized from dir_, so it must stay declared after it: members are constructed in
  // declaration order.
  const std::string base_ = dir_.path("stage");  // prefix of the stages' temporary files
  std::vector<int> fds_before_;
};

// --- bytes through pipelines, for 0 bytes, 1 byte and 64 MiB -----------------

class PosixPipelineBytes : public PosixPipeline, public testing::WithParamInterface<size_t> {};

// Three stages run at once between a writer thread and this thread, which reads. With 64 MiB, a
// single thread doing both would block: the pipes fill up, the last stage stops writing, and
// nobody is left to drain it.
TEST_P(PosixPipelineBytes, PipesFromAnInputPipeToTheOutputStream) {
  const std::string data = posix_test::binary_data(GetParam());
  pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
  std::FILE* in = pex_open_input_pipe(r, 1);
  ASSERT_NE(in, nullptr);
  // Fed while the stages run: the pipes hold far less than 64 MiB.
  std::thread writer(write_and_close, in, data);
  EXPECT_EQ(launch(r, PEX_BINARY_OUT, {kCat}), "");
  EXPECT_EQ(launch(r, PEX_BINARY_IN | PEX_BINARY_OUT, {kTr, "a-z", "A-Z"}), "");
  EXPECT_EQ(launch(r, PEX_PATH_SEARCH, {helper_path(), "cat"}), "");
  std::FILE* out = pex_output_stream(r, 1);
  ASSERT_NE(out, nullptr);
  // Reads to end of file before asking for the statuses. In the other order the last stage could
  // block on a full pipe while the parent waits for it to exit.
  const std::string got = read_stream_all(out);
  writer.join();
  EXPECT_EQ(statuses(r, 3), (std::vector<int>{0, 0, 0}));
  pex_release(r);
  EXPECT_TRUE(same_bytes(got, upper(data)));
}

// The input stream is written here but never closed by the test: the runner takes it over, and the
// bytes still in its buffer must reach the file before the first stage reads it. The final
// comparison would show a lost tail.
TEST_P(PosixPipelineBytes, PipesFromAnInputFileToTheOutputStream) {
  const std::string data = posix_test::binary_data(GetParam());
  const std::string input = dir_.path("input");
  pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
  std::FILE* in = pex_open_input_file(r, PEX_BINARY_OUT, input.c_str());
  ASSERT_NE(in, nullptr);
  if (!data.empty()) {
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), in), data.size());
  }
  EXPECT_EQ(launch(r, 0, {helper_path(), "cat"}), "");
  EXPECT_EQ(launch(r, 0, {kTr, "a-z", "A-Z"}), "");
  std::FILE* out = pex_output_stream(r, 1);
  ASSERT_NE(out, nullptr);
  const std::string got = read_stream_all(out);
  EXPECT_EQ(statuses(r, 2), (std::vector<int>{0, 0}));
  pex_release(r);
  EXPECT_TRUE(same_bytes(got, upper(data)));
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"input"})) << "the input file stays";
}

// Without PEX_PIPES each stage's output goes to a temporary file named from base, and the next
// stage reads that file. PEX_FINAL sends the last output to the named file, so no output stream is
// involved and the statuses can be asked for straight away.
TEST_P(PosixPipelineBytes, TemporaryFilesFromAnInputFileToAFinalOutputFile) {
  const std::string data = posix_test::binary_data(GetParam());
  const std::string input = dir_.path("input");
  const std::string output = dir_.path("out");
  const std::string base = dir_.path("stage");
  pex_runner* r = pex_new(0, "pex-test", base.c_str());
  std::FILE* in = pex_open_input_file(r, PEX_BINARY_OUT, input.c_str());
  ASSERT_NE(in, nullptr);
  if (!data.empty()) {
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), in), data.size());
  }
  EXPECT_EQ(launch(r, 0, {kCat}), "");
  EXPECT_EQ(launch(r, 0, {kTr, "a-z", "A-Z"}), "");
  // `exec` replaces the shell with cat, so the recorded status is that of cat itself and no extra
  // process stands between the runner and the program.
  EXPECT_EQ(launch(r, PEX_FINAL, {kSh, "-c", "exec cat"}, output.c_str()), "");
  EXPECT_EQ(statuses(r, 3), (std::vector<int>{0, 0, 0}));
  pex_release(r);
  EXPECT_TRUE(same_bytes(read_file(output), upper(data)));
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"input", "out"}))
      << "the stages' temporary files are gone";
}

TEST_P(PosixPipelineBytes, TemporaryFileOutputReadThroughTheOutputStream) {
  const std::string data = posix_test::binary_data(GetParam());
  const std::string input = dir_.path("input");
  ASSERT_TRUE(posix_test::write_file(input, data));
  const std::string base = dir_.path("stage");
  pex_runner* r = pex_new(0, "pex-test", base.c_str());
  // The first word after the -c script becomes $0, so the path reaches the shell as data and needs
  // no quoting inside the script text. The stage opens the file itself; the runner is given no
  // input.
  EXPECT_EQ(launch(r, 0, {kSh, "-c", "exec cat \"$0\"", input}), "");
  EXPECT_EQ(launch(r, 0, {kTr, "a-z", "A-Z"}), "");
  std::FILE* out = pex_output_stream(r, 1);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(same_bytes(read_stream_all(out), upper(data)));
  EXPECT_EQ(statuses(r, 2), (std::vector<int>{0, 0}));
  pex_release(r);
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"input"}));
}

// The helper carries out its actions in order, writing n bytes to standard output and then n to
// standard error. The output goes to a file, so only the error pipe can fill up, and it is drained
// before the wait for the child.
TEST_P(PosixPipelineBytes, StandardErrorThroughItsPipe) {
  const size_t n = GetParam();
  const std::string output = dir_.path("out");
  pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
  const std::string count = std::to_string(n);
  EXPECT_EQ(launch(r, PEX_FINAL | PEX_STDERR_TO_PIPE, {helper_path(), "out", count, "err", count},
                   output.c_str()),
            "");
  std::FILE* err = pex_error_stream(r, 1);
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(same_bytes(read_stream_all(err), posix_test::pattern(n)));
  EXPECT_EQ(statuses(r, 1), (std::vector<int>{0}));
  pex_release(r);
  EXPECT_TRUE(same_bytes(read_file(output), posix_test::pattern(n)));
}

TEST_P(PosixPipelineBytes, MergedStandardErrorFollowsTheOutput) {
  const size_t n = GetParam();
  pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
  const std::string count = std::to_string(n);
  EXPECT_EQ(launch(r, PEX_MERGE_STDERR, {helper_path(), "out", count, "err", count}), "");
  std::FILE* out = pex_output_stream(r, 1);
  ASSERT_NE(out, nullptr);
  // Both streams share one pipe and the helper writes them one after the other, so the order is
  // fixed: for 1 byte each the result is 2 bytes, for 64 MiB it is 128 MiB.
  EXPECT_TRUE(same_bytes(read_stream_all(out), posix_test::pattern(n) + posix_test::pattern(n)));
  EXPECT_EQ(statuses(r, 1), (std::vector<int>{0}));
  pex_release(r);
}

// 0 covers end of file without data, 1 the smallest transfer, and 64 << 20 = 67108864 far exceeds
// a pipe's capacity, so any wrong order of reading and waiting hangs. The last case is named
// "67108864Bytes".
INSTANTIATE_TEST_SUITE_P(Sizes, PosixPipelineBytes,
                         testing::Values(size_t{0}, size_t{1}, size_t{64} << 20),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return std::to_string(info.param) + "Bytes";
                         });

// --- standard error and error files ------------------------------------------

// A stage refused while an earlier stage's standard-error pipe is held takes
// nothing: once the stream is taken, the same stage reads the earlier output.
TEST_F(PosixPipeline, StderrPipeRefusesFurtherStagesUntilItsStreamIsTakenAndLosesNothing) {
  for (int create_flags : {PEX_PIPES, 0}) {
    SCOPED_TRACE(create_flags);
    const std::string output = dir_.path("out");
    pex_runner* r = pex_new(create_flags, "pex-test", base_.c_str());
    // `saye` writes its word to standard error and `say` to standard output, so the two texts show
    // which channel each byte took.
    EXPECT_EQ(launch(r, PEX_STDERR_TO_PIPE, {helper_path(), "saye", "complaint", "say", "data"}),
              "");
    EXPECT_EQ(launch(r, PEX_FINAL, {helper_path(), "cat"}, output.c_str()),
              "PEX_STDERR_TO_PIPE used in the middle of pipeline (0)");
    EXPECT_EQ(read_file(output), "<missing>") << "refused before anything was opened";
    std::FILE* err = pex_error_stream(r, 0);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(launch(r, PEX_FINAL, {helper_path(), "cat"}, output.c_str()), "");
    // Reading this late is possible because nine bytes fit in the pipe: the first stage can write
    // them and exit without a reader.
    EXPECT_EQ(read_stream_all(err), "complaint");
    // Two children, although launch was called three times: the refused stage was never started
    // and takes no slot.
    EXPECT_EQ(statuses(r, 2), (std::vector<int>{0, 0}));
    pex_release(r);
    EXPECT_EQ(read_file(output), "data");
    // The next round checks for "<missing>" again, which holds only if this round's output is
    // gone.
    std::remove(output.c_str());
  }
}

// Every stage may send its standard error to a pipe of its own once the
// previous one's stream was taken; the runner closes all the streams.
TEST_F(PosixPipeline, EachStagesStderrStreamIsReadableAndClosedAtRelease) {
  const std::string output = dir_.path("out");
  pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
  EXPECT_EQ(launch(r, PEX_STDERR_TO_PIPE, {helper_path(), "saye", "one", "say", "data"}), "");
  std::FILE* first = pex_error_stream(r, 0);
  ASSERT_NE(first, nullptr);
  // This launch is accepted only because pex_error_stream has already taken the first stage's
  // pipe. `saye two` runs before `cat`, so the stage complains first and then passes "data" on.
  EXPECT_EQ(launch(r, PEX_STDERR_TO_PIPE, {helper_path(), "saye", "two", "cat"}), "");
  std::FILE* second = pex_error_stream(r, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(launch(r, PEX_FINAL, {helper_path(), "cat"}, output.c_str()), "");
  EXPECT_EQ(read_stream_all(first), "one");
  EXPECT_EQ(read_stream_all(second), "two");
  EXPECT_EQ(statuses(r, 3), (std::vector<int>{0, 0, 0}));
  pex_release(r);  // the fixture finds any stream's descriptor left open
  EXPECT_EQ(read_file(output), "data");
}

// Handing out the last stage's output ends the pipeline, through a pipe and
// through a temporary file alike: no stage may follow and no second stream
// is made.
TEST_F(PosixPipeline, OutputStreamCompletesThePipeline) {
  for (int create_flags : {PEX_PIPES, 0}) {
    SCOPED_TRACE(create_flags);
    pex_runner* r = pex_new(create_flags, "pex-test", base_.c_str());
    EXPECT_EQ(launch(r, 0, {helper_path(), "say", "data"}), "");
    std::FILE* out = pex_output_stream(r, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(launch(r, 0, {helper_path(), "say", "more"}), "pipeline already complete (0)");
    // errno is cleared first so that the 0 afterwards proves something: the null result reports a
    // pipeline that is already complete, not a failed system call.
    errno = 0;
    EXPECT_EQ(pex_output_stream(r, 0), nullptr);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(read_stream_all(out), "data");
    // The refused launch must not have started a process, or release would have one more child to
    // collect.
    EXPECT_EQ(r->child_count, 1);
    EXPECT_EQ(statuses(r, 1), (std::vector<int>{0}));
    pex_release(r);
    EXPECT_TRUE(dir_.entries().empty());
  }
}

// The runner copies the names it is given: a caller may reuse its buffer for
// the next call, as one building names in a loop does.
TEST_F(PosixPipeline, CallersNamesMayChangeAfterTheCall) {
  const std::string input = dir_.path("in"), middle = dir_.path("middle");
  const std::string output = dir_.path("out");
  // The first stage writes to a named file that the second one reads. That makes it an
  // intermediate file, which the flag keeps so that its content can be checked after release.
  pex_runner* r = pex_new(PEX_KEEP_TEMPS, "pex-test", nullptr);
  std::string buffer = input;
  std::FILE* in = pex_open_input_file(r, 0, buffer.c_str());
  ASSERT_NE(in, nullptr);
  std::fputs("through two stages", in);
  // Changed before the first launch, so a runner that kept the pointer given to
  // pex_open_input_file would now see another name, or freed memory.
  buffer = middle;
  EXPECT_EQ(launch(r, 0, {helper_path(), "cat"}, buffer.c_str()), "");
  // Same length, so the string reuses its storage: a kept pointer would still be valid but would
  // spell a row of x's, and the second stage would not find its input.
  buffer.assign(buffer.size(), 'x');
  EXPECT_EQ(launch(r, PEX_FINAL, {helper_path(), "cat"}, output.c_str()), "");
  EXPECT_EQ(statuses(r, 2), (std::vector<int>{0, 0}));
  pex_release(r);
  EXPECT_EQ(read_file(output), "through two stages");
  EXPECT_EQ(read_file(middle), "through two stages") << "kept: PEX_KEEP_TEMPS";
}

// A stage that could not be started never writes to its standard-error pipe:
// the runner gives it up instead of refusing every later stage.
TEST_F(PosixPipeline, FailedStartGivesItsStderrPipeUp) {
  const std::string missing = dir_.path("missing"), output = dir_.path("out");
  pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
  EXPECT_EQ(launch(r, PEX_STDERR_TO_PIPE, {missing}), "execv (" + std::to_string(ENOENT) + ")");
  // -1 means that no standard-error pipe is held. This is the state that lets the next stage start
  // without the stream being taken.
  EXPECT_EQ(r->err_pipe_fd, -1);
  EXPECT_EQ(pex_error_stream(r, 0), nullptr);
  EXPECT_EQ(launch(r, PEX_FINAL, {helper_path(), "cat"}, output.c_str()), "");
  // The failed start is not counted, so the only child is the `cat`. It reads end of file at once,
  // because no process holds the write end of the failed stage's output pipe.
  EXPECT_EQ(statuses(r, 1), (std::vector<int>{0}));
  pex_release(r);
  EXPECT_EQ(read_file(output), "") << "it read the failed stage's empty pipe";
}

TEST_F(PosixPipeline, ErrorFilesOfEachStage) {
  const std::string err1 = dir_.path("err1"), err2 = dir_.path("err2"), out = dir_.path("out");
  pex_runner* r = pex_new(0, "pex-test", base_.c_str());
  EXPECT_EQ(launch(r, 0, {helper_path(), "saye", "first", "say", "data"}, nullptr, err1.c_str()),
            "");
  EXPECT_EQ(
      launch(r, PEX_FINAL, {helper_path(), "cat", "saye", "second"}, out.c_str(), err2.c_str()),
      "");
  EXPECT_EQ(statuses(r, 2), (std::vector<int>{0, 0}));
  pex_release(r);
  EXPECT_EQ(read_file(err1), "first");
  EXPECT_EQ(read_file(err2), "second");
  EXPECT_EQ(read_file(out), "data");
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"err1", "err2", "out"}));
}

// --- descriptor hygiene and temporary files -----------------------------------

const std::string kOnlyStandardFds = "fds: 0 1 2\n";

// Each stage prints its own list and then copies its input, so the lists pile up in front of the
// data: the last stage's comes first, then the second's, then the first's, then "end".
TEST_F(PosixPipeline, ChildrenOfAPipedPipelineHoldOnlyTheirStandardDescriptors) {
  const std::string output = dir_.path("out");
  pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
  std::FILE* in = pex_open_input_pipe(r, 0);
  ASSERT_NE(in, nullptr);
  // The input stream stays open while the stages start; a child holding its
  // descriptor would also keep the pipeline from ever ending.
  EXPECT_EQ(launch(r, 0, {helper_path(), "fds", "cat"}), "");
  EXPECT_EQ(launch(r, 0, {helper_path(), "fds", "cat"}), "");
  EXPECT_EQ(launch(r, PEX_FINAL, {helper_path(), "fds", "cat"}, output.c_str()), "");
  // The first `cat` ends only at end of file, so the input has to be closed before the statuses
  // are waited for.
  write_and_close(in, "end");
  EXPECT_EQ(statuses(r, 3), (std::vector<int>{0, 0, 0}));
  pex_release(r);
  EXPECT_EQ(read_file(output), kOnlyStandardFds + kOnlyStandardFds + kOnlyStandardFds + "end");
}

TEST_F(PosixPipeline, ChildrenOfATemporaryFilePipelineHoldOnlyTheirStandardDescriptors) {
  const std::string input = dir_.path("input");
  pex_runner* r = pex_new(0, "pex-test", base_.c_str());
  std::FILE* in = pex_open_input_file(r, 0, input.c_str());
  ASSERT_NE(in, nullptr);
  std::fputs("end", in);
  EXPECT_EQ(launch(r, 0, {helper_path(), "fds", "cat"}), "");
  EXPECT_EQ(launch(r, 0, {helper_path(), "fds", "cat"}), "");
  EXPECT_EQ(launch(r, 0, {helper_path(), "fds", "cat"}), "");
  std::FILE* out = pex_output_stream(r, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(read_stream_all(out), kOnlyStandardFds + kOnlyStandardFds + kOnlyStandardFds + "end");
  pex_release(r);
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"input"}));
}

TEST_F(PosixPipeline, KeptTemporaryFilesHoldEachStagesOutput) {
  const std::string output = dir_.path("out");
  pex_runner* r = pex_new(PEX_KEEP_TEMPS, "pex-test", base_.c_str());
  EXPECT_EQ(launch(r, 0, {helper_path(), "say", "hello world\n"}), "");
  EXPECT_EQ(launch(r, 0, {kTr, "a-z", "A-Z"}), "");
  EXPECT_EQ(launch(r, PEX_FINAL, {kTr, "O", "0"}, output.c_str()), "");
  EXPECT_EQ(statuses(r, 3), (std::vector<int>{0, 0, 0}));
  pex_release(r);
  EXPECT_EQ(read_file(output), "HELL0 W0RLD\n");
  std::vector<std::string> kept;
  // The temporary names have a part the test can't predict, so the files are picked by the "stage"
  // prefix and compared by content. Sorting makes the order certain: 'H' comes before 'h' in
  // ASCII.
  for (const std::string& name : dir_.entries()) {
    if (name.rfind("stage", 0) == 0) kept.push_back(read_file(dir_.path(name)));
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"HELLO WORLD\n", "hello world\n"}));
}

TEST_F(PosixPipeline, FailedStartMidPipelineLeavesNothingBehind) {
  for (int create_flags : {0, PEX_PIPES}) {
    SCOPED_TRACE(create_flags);
    const std::string missing = dir_.path("missing");
    pex_runner* r = pex_new(create_flags, "pex-test", base_.c_str());
    EXPECT_EQ(launch(r, 0, {helper_path(), "say", "data"}), "");
    EXPECT_EQ(launch(r, 0, {missing}), "execv (" + std::to_string(ENOENT) + ")");
    // Through a pipe, the first stage may find its reader gone already.
    const int status = statuses(r, 1)[0];
    // A raw wait status holds the signal number in its low bits, so a child killed by SIGPIPE
    // gives exactly SIGPIPE. With temporary files there is no reader to lose, so only 0 will do
    // there.
    EXPECT_TRUE(status == 0 || (create_flags == PEX_PIPES && status == SIGPIPE)) << status;
    pex_release(r);
    EXPECT_TRUE(dir_.entries().empty());
    // Checked in each round, although TearDown checks too, so that the trace names the mode that
    // leaked.
    EXPECT_EQ(open_fds(), fds_before_);
  }
}

// A stage's output named by the caller that the stage cannot open (here a
// directory of the caller's) is not the runner's: the release leaves it, and
// the next launch finds the pipeline complete, the first stage's file used up.
TEST_F(PosixPipeline, OutputTheStageCannotOpenStaysTheCallers) {
  const std::string kept = dir_.path("kept");
  ASSERT_EQ(mkdir(kept.c_str(), 0755), 0);
  pex_runner* r = pex_new(0, "pex-test", base_.c_str());
  EXPECT_EQ(launch(r, 0, {helper_path(), "say", "data"}), "");
  EXPECT_EQ(launch(r, 0, {helper_path(), "cat"}, kept.c_str()),
            "open temporary output file (" + std::to_string(EISDIR) + ")");
  EXPECT_EQ(launch(r, PEX_FINAL, {helper_path(), "cat"}), "pipeline already complete (0)");
  EXPECT_EQ(statuses(r, 1), (std::vector<int>{0}));
  pex_release(r);
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"kept"});
  EXPECT_EQ(open_fds(), fds_before_);
  rmdir(kept.c_str());
}

TEST_F(PosixPipeline, ReleaseEndsChildrenNobodyWaitedFor) {
  pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
  // The helper counts in milliseconds: 600000 are the ten minutes mentioned below. The second
  // stage waits for input from this one, so neither ends by itself.
  EXPECT_EQ(launch(r, 0, {helper_path(), "sleep", "600000"}), "");
  EXPECT_EQ(launch(r, 0, {helper_path(), "cat"}), "");
  pex_release(r);  // would wait ten minutes without SIGTERM
  EXPECT_TRUE(no_children_left());
}

// Whether a release left no child at all. One it left, `sleeper`, is ended
// here, so that the test does not end with a child sleeping for ten minutes.
bool none_left_but_ended(pid_t sleeper) {
  if (no_children_left()) return true;
  kill(sleeper, SIGKILL);
  posix_test::wait_for(sleeper);
  return false;
}

// The caller waited for the first child itself, so the runner's wait for it
// fails (ECHILD); that failure does not end the release's round: the second
// child is still ended and waited for.
TEST_F(PosixPipeline, ReleaseAfterTheCallerWaitedForTheFirstChildStillEndsTheSecond) {
  pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
  EXPECT_EQ(launch(r, 0, {helper_path(), "exit", "0"}), "");
  EXPECT_EQ(launch(r, PEX_FINAL, {helper_path(), "sleep", "600000"}), "");
  ASSERT_EQ(r->child_count, 2);
  const pid_t first = r->child_ids[0], second = r->child_ids[1];
  EXPECT_EQ(posix_test::wait_for(first), 0);
  pex_release(r);  // would wait ten minutes without SIGTERM to the second
  EXPECT_TRUE(none_left_but_ended(second));
}

// However the earlier children were collected, release ends and waits for
// the rest: nothing is left running or a zombie.
TEST_F(PosixPipeline, TemporaryFilePipelineReleasedWithoutStatusLeavesNoZombie) {
  const std::string output = dir_.path("out");
  pex_runner* r = pex_new(0, "pex-test", base_.c_str());
  EXPECT_EQ(launch(r, 0, {helper_path(), "say", "data"}), "");
  EXPECT_EQ(launch(r, PEX_FINAL, {kCat}, output.c_str()), "");  // waits for the first stage
  pex_release(r);
  EXPECT_TRUE(no_children_left());
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"out"}) << "the temporary file is removed";
}

TEST_F(PosixPipeline, StageLaunchedAfterTheStatusesIsEndedAndWaitedForAtRelease) {
  pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
  EXPECT_EQ(launch(r, 0, {helper_path(), "say", "x"}), "");
  EXPECT_EQ(statuses(r, 1), (std::vector<int>{0}));
  EXPECT_EQ(launch(r, PEX_FINAL, {helper_path(), "sleep", "600000"}), "");
  ASSERT_EQ(r->child_count, 2);
  const pid_t late = r->child_ids[1];
  pex_release(r);  // would leave it running for ten minutes without SIGTERM
  EXPECT_TRUE(none_left_but_ended(late));
}

// --- environment and times ------------------------------------------------------

TEST_F(PosixPipeline, StageEnvironmentIsPassedToTheChildOnly) {
  SKIP_UNDER_EMULATION(emulated::environment_reversed);
  const std::string output = dir_.path("out");
  arg_vector env{"ONLY=this", "PATH=/nowhere"};
  const char* const path_before = getenv("PATH");
  pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
  EXPECT_EQ(launch(r, PEX_FINAL, {helper_path(), "env"}, output.c_str(), nullptr, env.get()), "");
  // Compares the pointers, not the text: the parent's environment must not have been swapped or
  // rewritten, not even with an equal value.
  EXPECT_EQ(getenv("PATH"), path_before);
  EXPECT_EQ(getenv("ONLY"), nullptr);
  EXPECT_EQ(statuses(r, 1), (std::vector<int>{0}));
  pex_release(r);
  EXPECT_EQ(read_file(output), "ONLY=this\nPATH=/nowhere\n");
}

TEST_F(PosixPipeline, KeepTimesRecordsEachChildsProcessorTime) {
  const std::string output = dir_.path("out");
  pex_runner* r = pex_new(PEX_PIPES | PEX_KEEP_TIMES, "pex-test", nullptr);
  EXPECT_EQ(launch(r, 0, {helper_path(), "cpu", "150", "say", "x"}), "");
  EXPECT_EQ(launch(r, PEX_FINAL, {helper_path(), "cat"}, output.c_str()), "");
  // One entry more than there are children. All start at -1, so the zeros expected in times[2]
  // prove that the call clears the surplus entries instead of leaving them alone.
  pex_child_time times[3];
  for (pex_child_time& t : times) t = {-1, -1, -1, -1};
  ASSERT_EQ(pex_get_usage(r, 3, times), 1);
  // Adds user and system time, because the system decides how the work is split. For example, 0 s
  // + 140000 us user and 0 s + 10000 us system give 150000, the 150 ms the helper was asked to
  // burn.
  const auto micros = [](const pex_child_time& t) {
    return (t.user_seconds + t.system_seconds) * 1000000 + t.user_microseconds +
           t.system_microseconds;
  };
  EXPECT_GE(micros(times[0]), 150000);
  EXPECT_GE(micros(times[1]), 0);
  EXPECT_EQ(times[2].user_seconds, 0);
  EXPECT_EQ(times[2].user_microseconds, 0);
  EXPECT_EQ(times[2].system_seconds, 0);
  EXPECT_EQ(times[2].system_microseconds, 0);
  EXPECT_EQ(statuses(r, 2), (std::vector<int>{0, 0}));
  pex_release(r);
  EXPECT_EQ(read_file(output), "x");
}

}  // namespace
