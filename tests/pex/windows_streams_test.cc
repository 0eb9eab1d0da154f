// Where a stage's standard output and error go on Windows: the runner's
// standard-error pipes, both streams into one, and files named by the caller,
// truncated or appended to. The child writes with WriteFile on the handles it
// was given, so what lands in a file is exactly where the handle's writes go.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "pex/pex.h"
#include "windows/files.h"
#include "windows/scratch_dir.h"
#include "windows_runner.h"

namespace {

constexpr int binary = PEX_BINARY_IN | PEX_BINARY_OUT | PEX_BINARY_ERR;

// Each of two stages has a standard-error pipe of its own, read after the
// next stage was launched; standard output goes down the pipeline alone.
TEST(StandardError, EachStageHasItsOwnPipe) {
  pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
  EXPECT_EQ(launch_child(r, binary | PEX_STDERR_TO_PIPE, {"say", "out1\r\n", "saye", "err1\r\n"}),
            "null");
  FILE* first_errors = pex_error_stream(r, 1);
  EXPECT_EQ(launch_child(r, binary | PEX_STDERR_TO_PIPE, {"cat", "saye", "err2\x1a"}), "null");
  FILE* second_errors = pex_error_stream(r, 1);
  EXPECT_EQ(read_all(pex_output_stream(r, 1)), "out1\r\n");
  EXPECT_EQ(read_all(first_errors), "err1\r\n");
  EXPECT_EQ(read_all(second_errors), "err2\x1a");
  EXPECT_EQ(statuses(r, 2), "exit 0,exit 0");
  pex_release(r);
}

// With PEX_MERGE_STDERR the child's standard error is its standard output's
// handle: what it writes to either arrives in the order written.
TEST(StandardError, MergedIntoStandardOutputInOrder) {
  pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
  EXPECT_EQ(launch_child(r, binary | PEX_MERGE_STDERR,
                         {"say", "1 out ", "saye", "2 err ", "say", "3 out ", "saye", "4 err"}),
            "null");
  EXPECT_EQ(read_all(pex_output_stream(r, 1)), "1 out 2 err 3 out 4 err");
  EXPECT_EQ(statuses(r, 1), "exit 0");
  pex_release(r);
}

// outname and errname of a final stage: truncated, then appended to by a
// second run (pex_run_once), as is a file that takes both streams. An
// appending handle writes at the file's end whoever else wrote there, so
// the two handles of one file add to it in the order written.
TEST(OutputFiles, TruncatedOrAppendedTo) {
  scratch_dir scratch;
  const std::string out = scratch.file("out.txt", "old output, longer than the new");
  const std::string err = scratch.file("err.txt", "old errors, longer than the new");
  const std::string both = scratch.file("both.txt", "old\r\n");

  pex_runner* r = pex_new(0, "pex-test", nullptr);
  EXPECT_EQ(launch_child(r, binary | PEX_FINAL, {"say", "o1\n", "saye", "e1\n", "exit", "3"},
                         out.c_str(), err.c_str()),
            "null");
  EXPECT_EQ(statuses(r, 1), "exit 3");
  pex_release(r);
  EXPECT_EQ(read_file(out), "o1\n");
  EXPECT_EQ(read_file(err), "e1\n");

  const int append = binary | PEX_FINAL | PEX_APPEND_OUT | PEX_APPEND_ERR;
  struct run {
    const std::string& out;
    const std::string& err;
    std::vector<std::string> words;
  };
  const run runs[] = {
      {out, err, {"say", "o2\n", "saye", "e2\n", "exit", "0x7fffffff"}},
      {both, both, {"say", "a", "saye", "b", "say", "c", "saye", "d", "exit", "0x7fffffff"}},
  };
  for (const run& each : runs) {
    text_vector argv(child_args(each.words));
    int status = -1, err_number = -1;
    const char* errmsg = pex_run_once(append, KREL_TEST_CHILD, argv.get(), "pex-test",
                                      each.out.c_str(), each.err.c_str(), &status, &err_number);
    EXPECT_EQ(launch_text(errmsg, err_number), "null");
    EXPECT_EQ(status, 0x7fffffff);
  }
  EXPECT_EQ(read_file(out), "o1\no2\n");
  EXPECT_EQ(read_file(err), "e1\ne2\n");
  EXPECT_EQ(read_file(both), "old\r\nabcd");
}

// The slot itself: a file that is empty already is not truncated again (a
// truncation would mark its last-write time), one that holds something is,
// and the NUL device is opened as it is.
TEST(OutputFiles, WriteOpenTruncatesOnlyAFileThatHoldsSomething) {
  scratch_dir scratch;
  const struct {
    const char* name;
    const char* contents;
    bool marked;
  } cases[] = {{"empty", "", false}, {"one byte", "x", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.file(c.name, c.contents);
    const FILETIME long_ago = {0, 0x01c00000};  // in 2001
    HANDLE setter = CreateFileW(system_path(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(setter, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(setter, nullptr, nullptr, &long_ago));
    CloseHandle(setter);

    const int fd = pex_windows_ops.write_open(nullptr, path.c_str(), 1, 0);
    ASSERT_GE(fd, 0);
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    LARGE_INTEGER size;
    FILETIME written;
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
    _close(fd);
    EXPECT_EQ(size.QuadPart, 0);
    EXPECT_EQ(CompareFileTime(&written, &long_ago) != 0, c.marked);
  }

  const int null_fd = pex_windows_ops.write_open(nullptr, "NUL", 1, 0);
  ASSERT_GE(null_fd, 0);
  EXPECT_EQ(_write(null_fd, "gone", 4), 4);
  _close(null_fd);
}

}  // namespace
