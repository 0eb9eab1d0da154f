// FreeBSD: procfs is rarely mounted, so the kernel is asked directly. The
// running program's path comes from sysctl (kern.proc.pathname), the path it
// was executed by from the auxiliary vector (AT_EXECPATH), and the error texts
// from the C library's constant table. No call lists the caught signals at
// once: the caller asks sigaction() about each.
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/sysctl.h>
#include <sys/types.h>

#include "support/host.h"

// Signals go up to _SIG_MAXSIG (128), beyond NSIG (32) and SIGRTMAX (126).
int host_last_signal() { return _SIG_MAXSIG; }

bool host_caught_signals(host_signal_set*) { return false; }

// strerror() copies into a buffer of its own and may open the message
// catalogue; sys_errlist is the constant table behind it.
const char* host_error_description(int errnum) {
  if (errnum < 0 || errnum >= sys_nerr) return nullptr;
  return sys_errlist[errnum];
}

char* host_own_path(size_t expected) {
  const int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
  size_t size = expected + 1 > PATH_MAX ? expected + 1 : PATH_MAX;
  char* buffer = static_cast<char*>(malloc(size));
  if (buffer == nullptr) return nullptr;
  if (sysctl(name, 4, buffer, &size, nullptr, 0) != 0 || size == 0 || buffer[0] != '/') {
    free(buffer);
    return nullptr;
  }
  return buffer;
}

char* host_executed_path() {
  char path[PATH_MAX];
  if (elf_aux_info(AT_EXECPATH, path, sizeof path) != 0) return nullptr;
  return strdup(path);
}

// FreeBSD keeps no temporary directory apart from the environment's and /tmp.
char* host_temp_dir() { return nullptr; }

// The name cache may have lost a file's name (fcntl's F_KINFO then names
// none); the caller's own walk always answers.
char* host_resolved_path(const char*) { return nullptr; }
