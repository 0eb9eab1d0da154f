// Any other POSIX host: the answers that need nothing beyond the standard
// interfaces. The running program's own path is not known here; callers work
// it out from argv[0] and PATH. Every host's tests also run these answers.
#include "support/host.h"
#include "support/host_fallback.h"

int host_last_signal() { return fallback_last_signal(); }

bool host_caught_signals(host_signal_set*) { return false; }

const char* host_error_description(int errnum) { return fallback_error_description(errnum); }

char* host_own_path(size_t) { return nullptr; }

char* host_executed_path() { return nullptr; }

char* host_temp_dir() { return nullptr; }

char* host_resolved_path(const char*) { return nullptr; }
