/*
 * Puts a switchable failure in front of the Win32 process calls. Creating, waiting and fetching
 * the exit code first look at their own field of one shared control block: a nonzero value goes to
 * SetLastError and the call returns its Win32 failure value, otherwise the system is called. Tests
 * set the block through fail() and read the counters through calls(). Both are plain statics, so
 * settings last until reset() clears them.
 */
#include "fake_windows_sys.h"

#include "pex/windows_sys.h"

namespace fake_windows_sys {
namespace {
controls failures;
counts made;
}  // namespace

void reset() {
  failures = {};
  made = {};
}
controls& fail() { return failures; }
const counts& calls() { return made; }

}  // namespace fake_windows_sys

namespace pex_sys {

using fake_windows_sys::failures;

BOOL create_process(const wchar_t* application, wchar_t* command_line, BOOL inherit_handles,
                    DWORD creation_flags, void* environment, STARTUPINFOW* startup,
                    PROCESS_INFORMATION* process) {
  ++fake_windows_sys::made.creates;
  if (failures.create_error != 0) {
    SetLastError(failures.create_error);
    return FALSE;
  }
  return CreateProcessW(application, command_line, nullptr, nullptr, inherit_handles,
                        creation_flags, environment, nullptr, startup, process);
}

DWORD wait_for_process(HANDLE process) {
  ++fake_windows_sys::made.waits;
  if (failures.wait_error != 0) {
    SetLastError(failures.wait_error);
    return WAIT_FAILED;
  }
  return WaitForSingleObject(process, INFINITE);
}

BOOL exit_code_of(HANDLE process, DWORD* code) {
  if (failures.exit_code_error != 0) {
    SetLastError(failures.exit_code_error);
    return FALSE;
  }
  return GetExitCodeProcess(process, code);
}

BOOL terminate_process(HANDLE process, UINT exit_code) {
  return TerminateProcess(process, exit_code);
}

}  // namespace pex_sys
