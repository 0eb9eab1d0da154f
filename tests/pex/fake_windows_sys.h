// Failures of the Windows table's system calls that real runs cannot bring
// about, through its seam (pex/windows_sys.h): tests that link
// fake_windows_sys.cc in place of pex/windows_sys.cc get every call forwarded
// to the system unless a control below says it fails, and a count of each.
#pragma once

#include <windows.h>

namespace fake_windows_sys {

struct controls {
  DWORD create_error;     // create_process fails with this error
  DWORD wait_error;       // wait_for_process fails with this error
  DWORD exit_code_error;  // exit_code_of fails with this error
};

struct counts {
  int creates;  // create_process calls, failed ones included
  int waits;
};

// Set to no failure and zero counts.
void reset();
controls& fail();
const counts& calls();

}  // namespace fake_windows_sys
