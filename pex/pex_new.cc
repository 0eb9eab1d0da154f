// The runners of the host's own operations table, and the one-shot run.
#include <errno.h>

#include "pex/pex.h"

pex_runner* pex_new(int create_flags, const char* program_name, const char* temp_base) {
  return pex_new_with_ops(create_flags, program_name, temp_base, pex_host_ops);
}

const char* pex_run_once(int flags, const char* executable, char* const* argv,
                         const char* program_name, const char* outname, const char* errname,
                         int* status, int* err) {
  pex_runner* r = pex_new(0, program_name, nullptr);
  const char* errmsg = pex_launch(r, flags, executable, argv, outname, errname, err);
  if (errmsg == nullptr) {
    // Through a local: the caller's status stays untouched unless the wait worked.
    int collected = 0;
    if (pex_get_status(r, 1, &collected)) {
      *status = collected;
    } else {
      *err = errno;  // the failed wait's (ECHILD when SIGCHLD is ignored)
      errmsg = "pex_get_status failed";
    }
  }
  pex_release(r);
  return errmsg;
}
