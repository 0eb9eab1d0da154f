// The Windows calls of the Windows operations table, behind one link seam as
// the POSIX table's are (posix_sys.h): production links windows_sys.cc, which
// forwards each to the system; fault tests may link their own. Each behaves
// as the call of the same name.
#pragma once

#include <windows.h>

namespace pex_sys {

BOOL create_process(const wchar_t* application, wchar_t* command_line, BOOL inherit_handles,
                    DWORD creation_flags, void* environment, STARTUPINFOW* startup,
                    PROCESS_INFORMATION* process);
DWORD wait_for_process(HANDLE process);
BOOL exit_code_of(HANDLE process, DWORD* code);
BOOL terminate_process(HANDLE process, UINT exit_code);

}  // namespace pex_sys
