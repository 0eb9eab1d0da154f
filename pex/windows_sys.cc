/*
 * Hands process creation, waiting, exit codes and termination to Win32, keeping no state.
 */
#include "pex/windows_sys.h"

namespace pex_sys {

BOOL create_process(const wchar_t* application, wchar_t* command_line, BOOL inherit_handles,
                    DWORD creation_flags, void* environment, STARTUPINFOW* startup,
                    PROCESS_INFORMATION* process) {
  // Null attributes make the returned handles non-inheritable; the null directory starts the child
  // in the caller's.
  return CreateProcessW(application, command_line, nullptr, nullptr, inherit_handles,
                        creation_flags, environment, nullptr, startup, process);
}
DWORD wait_for_process(HANDLE process) { return WaitForSingleObject(process, INFINITE); }
// Yields STILL_ACTIVE (259) while the process runs, so wait first.
BOOL exit_code_of(HANDLE process, DWORD* code) { return GetExitCodeProcess(process, code); }
BOOL terminate_process(HANDLE process, UINT exit_code) {
  return TerminateProcess(process, exit_code);
}

}  // namespace pex_sys
