// The Windows table when its system calls fail, through the seam of
// pex/windows_sys.h (fake_windows_sys.h): the failure reaches the caller as
// an errno number, and nothing the launch opened stays open.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "fake_windows_sys.h"
#include "pex/pex.h"
#include "windows/files.h"
#include "windows/scratch_dir.h"
#include "windows/text.h"
#include "windows_runner.h"

namespace {

class Fault : public testing::Test {
 protected:
  void SetUp() override { fake_windows_sys::reset(); }
  void TearDown() override { fake_windows_sys::reset(); }
};

// A program whose manifest asks for an administrator's rights, started by
// someone without them (not in every tool chain's headers).
constexpr DWORD elevation_required = 740;

struct create_case {
  DWORD error;
  const char* result;
};

// CreateProcessW's failures as errno numbers (an error without one of its
// own is EINVAL). The launch had taken an input pipe and opened output and
// error files, whose inheritable copies for the child were made: afterwards
// no reader of the pipe is left (the caller's write fails), and the files
// can be removed (a handle the C run-time opened would refuse that).
TEST_F(Fault, FailedStartLeavesNothingOpen) {
  const create_case cases[] = {
      {ERROR_NOT_ENOUGH_MEMORY, "execv ENOMEM"}, {ERROR_NO_PROC_SLOTS, "execv EAGAIN"},
      {ERROR_ACCESS_DENIED, "execv EACCES"},     {ERROR_FILENAME_EXCED_RANGE, "execv ENAMETOOLONG"},
      {ERROR_BAD_EXE_FORMAT, "execv ENOEXEC"},   {elevation_required, "execv EINVAL"},
  };
  for (const create_case& row : cases) {
    SCOPED_TRACE(row.result);
    scratch_dir scratch;
    const std::string out = scratch.path("out"), err = scratch.path("err");
    fake_windows_sys::fail().create_error = row.error;
    pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
    FILE* in = pex_open_input_pipe(r, 1);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(launch_child(r, PEX_FINAL, {"cat"}, out.c_str(), err.c_str()), row.result);
    EXPECT_EQ(r->child_count, 0);
    EXPECT_EQ(fake_windows_sys::calls().creates, 1);
    const bool written = std::fputs("x", in) >= 0 && std::fflush(in) == 0;
    EXPECT_FALSE(written) << "the pipe still has a reader";
    std::fclose(in);
    pex_release(r);
    EXPECT_TRUE(DeleteFileW(system_path(out).c_str())) << system_error_text(GetLastError());
    EXPECT_TRUE(DeleteFileW(system_path(err).c_str())) << system_error_text(GetLastError());
    fake_windows_sys::reset();
  }
}

// A batch file would run in cmd.exe: it is refused before the system is
// asked, also by the names Windows takes for it with dots and spaces after.
TEST_F(Fault, BatchFilesNeverReachTheSystem) {
  scratch_dir scratch;
  scratch.file("x.bat", "@echo off\r\n");
  scratch.file("y.cmd", "@echo off\r\n");
  for (const char* name : {"x.bat", "X.BAT", "x.bat.", "x.bat  ", "x.bat. .", "y.cmd", "y.Cmd.."}) {
    pex_runner* r = pex_new(0, "pex-test", nullptr);
    EXPECT_EQ(launch(r, PEX_FINAL, scratch.path(name), {"x", "exit", "0"}, nullptr, "NUL"),
              "execv ENOEXEC")
        << name;
    pex_release(r);
  }
  EXPECT_EQ(fake_windows_sys::calls().creates, 0);
}

struct wait_case {
  const char* name;
  DWORD wait_error;
  DWORD exit_code_error;
};

// A wait that fails is reported once, as an errno number, and the child is
// not waited for again at release.
TEST_F(Fault, FailedWaitIsReportedOnce) {
  const wait_case cases[] = {
      {"WaitFails", ERROR_INVALID_HANDLE, 0},
      {"ExitCodeUnknown", 0, ERROR_ACCESS_DENIED},
  };
  for (const wait_case& row : cases) {
    SCOPED_TRACE(row.name);
    fake_windows_sys::reset();
    pex_runner* r = pex_new(0, "pex-test", nullptr);
    ASSERT_EQ(launch_child(r, PEX_FINAL, {"exit", "3"}, "NUL"), "null");
    fake_windows_sys::fail().wait_error = row.wait_error;
    fake_windows_sys::fail().exit_code_error = row.exit_code_error;
    int status = -1;
    errno = 0;
    EXPECT_EQ(pex_get_status(r, 1, &status), 0);
    EXPECT_EQ(errno_name(errno), row.wait_error != 0 ? "EBADF" : "EACCES");
    EXPECT_EQ(status, -1);
    pex_release(r);
    EXPECT_EQ(fake_windows_sys::calls().waits, 1);
  }
}

}  // namespace
