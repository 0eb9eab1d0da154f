// The guard on a host that makes every descriptor close-on-exec in one call
// (pipe2, O_CLOEXEC, F_DUPFD_CLOEXEC, mkostemps): nothing to exclude.
#include "pex/start_guard.h"

void pex_guard_make_begin() {}
void pex_guard_make_end() {}
void pex_guard_start_begin() {}
void pex_guard_start_end() {}
