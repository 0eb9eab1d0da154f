// Which handles a child of the Windows runner holds: its three standard
// ones, never a descriptor of the runner's (those are made not inheritable)
// and, where the system honours the list of handles a child is given, no
// other inheritable handle of the process either. Whether a pipe's write end
// is still held somewhere shows in PeekNamedPipe on its read end: it fails
// with ERROR_BROKEN_PIPE once every write handle is closed.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "pex/pex.h"
#include "windows/files.h"
#include "windows/scratch_dir.h"
#include "windows/text.h"
#include "windows_runner.h"

namespace {

// Whether some process still holds a write end of the pipe `read_end` reads
// (nothing is left to read in it).
bool writer_left(HANDLE read_end) {
  DWORD available = 0;
  if (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr)) return true;
  EXPECT_EQ(system_error_text(GetLastError()), system_error_text(ERROR_BROKEN_PIPE));
  return false;
}

HANDLE handle_of(FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

// An inheritable handle of the process (as another thread's child's pipe
// would be one) does not reach the child, which gets its three standard
// handles alone. The child blocks in "cat" until its input ends, so it is
// alive while the probe's write end is looked for.
TEST(Handles, ChildHoldsItsThreeStandardHandlesAlone) {
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE probe_read = nullptr, probe_write = nullptr;
  ASSERT_TRUE(CreatePipe(&probe_read, &probe_write, &inherited, 0));
  ASSERT_TRUE(SetHandleInformation(probe_read, HANDLE_FLAG_INHERIT, 0));

  pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
  FILE* in = pex_open_input_pipe(r, 1);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(launch_child(r, PEX_STDERR_TO_PIPE, {"handles", "cat"}), "null");
  FILE* errors = pex_error_stream(r, 1);
  CloseHandle(probe_write);
  // Wine 8.0 honours the handle list too.
  EXPECT_FALSE(writer_left(probe_read)) << "the child inherited a handle it was not given";
  std::fputs("input", in);
  std::fclose(in);
  EXPECT_EQ(read_all(pex_output_stream(r, 1)), "stdin pipe\nstdout pipe\nstderr pipe\ninput");
  EXPECT_EQ(read_all(errors), "");
  EXPECT_EQ(statuses(r, 1), "exit 0");
  pex_release(r);
  EXPECT_FALSE(writer_left(probe_read)) << "the probe is held after the child ended";
  CloseHandle(probe_read);
}

// A runner's pipes stay out of the children another runner starts while it
// holds them: once its own child ends, nothing holds the write end of its
// output pipe, though the other runner's child still runs (blocked in "cat"
// until its input ends). Its input pipe's write end is not held either, or
// its child, also in "cat", would not have ended.
TEST(Handles, RunnersPipesStayOutOfAnotherRunnersChildren) {
  pex_runner* first = pex_new(PEX_PIPES, "pex-test", nullptr);
  FILE* first_in = pex_open_input_pipe(first, 1);
  ASSERT_NE(first_in, nullptr);
  EXPECT_EQ(launch_child(first, PEX_BINARY_OUT, {"cat"}), "null");
  FILE* first_out = pex_output_stream(first, 1);
  ASSERT_NE(first_out, nullptr);

  pex_runner* second = pex_new(PEX_PIPES, "pex-test", nullptr);
  FILE* second_in = pex_open_input_pipe(second, 1);
  ASSERT_NE(second_in, nullptr);
  EXPECT_EQ(launch_child(second, PEX_BINARY_OUT, {"cat"}), "null");

  std::fputs("a", first_in);
  std::fclose(first_in);
  // Bounded so that a child that never sees its input end fails the test
  // instead of stopping it.
  const HANDLE first_child = reinterpret_cast<HANDLE>(static_cast<intptr_t>(first->child_ids[0]));
  EXPECT_EQ(WaitForSingleObject(first_child, 30000), WAIT_OBJECT_0)
      << "the first runner's input pipe is held by another child";
  char byte = 0;
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(handle_of(first_out), &byte, 1, &got, nullptr));
  EXPECT_EQ(std::string(&byte, got), "a");
  EXPECT_FALSE(writer_left(handle_of(first_out)))
      << "the first runner's output pipe is held by another child";
  EXPECT_EQ(statuses(first, 1), "exit 0");
  pex_release(first);

  std::fputs("b", second_in);
  std::fclose(second_in);
  EXPECT_EQ(read_all(pex_output_stream(second, 1)), "b");
  EXPECT_EQ(statuses(second, 1), "exit 0");
  pex_release(second);
}

// With the process's standard input closed, the C run-time would hand out
// descriptor 0 first, which the core takes for the caller's own standard
// input: the runner's pipes and files never sit there, and release leaves it
// closed. Through pipes, and through a temporary file that the second stage
// reads, with an error file.
TEST(Handles, RunnerLeavesAClosedStandardInputClosed) {
  scratch_dir scratch;
  const std::string errors = scratch.path("errors");
  const std::string input = scratch.path("in");  // the runner keeps its name
  ASSERT_EQ(_close(0), 0);
  for (int create_flags : {PEX_PIPES, 0}) {
    SCOPED_TRACE(create_flags == PEX_PIPES ? "pipes" : "temporary files");
    pex_runner* r = pex_new(create_flags, "pex-test", nullptr);
    FILE* in = create_flags == PEX_PIPES ? pex_open_input_pipe(r, 1)
                                         : pex_open_input_file(r, 0, input.c_str());
    ASSERT_NE(in, nullptr);
    EXPECT_GT(_fileno(in), 2);
    std::fputs("through", in);
    if (create_flags == PEX_PIPES) std::fclose(in);
    EXPECT_EQ(launch_child(r, PEX_BINARY_OUT, {"cat"}), "null");
    EXPECT_EQ(launch_child(r, PEX_BINARY_OUT, {"cat", "saye", "e"}, nullptr, errors.c_str()),
              "null");
    FILE* out = pex_output_stream(r, 1);
    ASSERT_NE(out, nullptr);
    EXPECT_GT(_fileno(out), 2);
    EXPECT_EQ(read_all(out), "through");
    EXPECT_EQ(statuses(r, 2), "exit 0,exit 0");
    pex_release(r);
    EXPECT_EQ(read_file(errors), "e");
    EXPECT_EQ(_get_osfhandle(0), -1) << "descriptor 0 was left open";
  }
}

}  // namespace
