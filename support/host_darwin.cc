// macOS: the kernel names the running program's file (proc_pidpath), dyld
// keeps the path it was executed by (_NSGetExecutablePath), the C library's
// constant table holds the error texts, and confstr() names the user's own
// temporary directory, which launchd jobs and sudo run without in TMPDIR.
// No call lists the caught signals at once: the caller asks sigaction()
// about each of the 31.
#include <libproc.h>
#include <mach-o/dyld.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "support/host.h"

// No real-time signals: NSIG counts signal 0 too.
int host_last_signal() { return NSIG - 1; }

bool host_caught_signals(host_signal_set*) { return false; }

// strerror() copies into a buffer of its own; sys_errlist is the constant
// table behind it, Darwin's own numbers included (EBADARCH, "Bad CPU type in
// executable", is what a tool built for the other machine gives).
const char* host_error_description(int errnum) {
  if (errnum < 0 || errnum >= sys_nerr) return nullptr;
  return sys_errlist[errnum];
}

// The path of the file the process runs, from its vnode: absolute, links
// resolved (/tmp reads /private/tmp).
char* host_own_path(size_t) {
  char buffer[PROC_PIDPATHINFO_MAXSIZE];
  const int length = proc_pidpath(getpid(), buffer, sizeof buffer);
  if (length <= 0 || buffer[0] != '/') return nullptr;
  return strndup(buffer, static_cast<size_t>(length));
}

char* host_executed_path() {
  uint32_t size = 0;
  char probe[1];
  // A first call with no room tells the size, terminator included.
  if (_NSGetExecutablePath(probe, &size) == 0 || size == 0) return nullptr;
  char* path = static_cast<char*>(malloc(size));
  if (path == nullptr) return nullptr;
  if (_NSGetExecutablePath(path, &size) != 0) {
    free(path);
    return nullptr;
  }
  return path;
}

char* host_temp_dir() {
  const size_t size = confstr(_CS_DARWIN_USER_TEMP_DIR, nullptr, 0);
  if (size == 0) return nullptr;
  char* dir = static_cast<char*>(malloc(size));
  if (dir == nullptr) return nullptr;
  if (confstr(_CS_DARWIN_USER_TEMP_DIR, dir, size) == 0 || dir[0] == '\0') {
    free(dir);
    return nullptr;
  }
  return dir;
}

// fcntl(F_GETPATH) would name an open file, but opening one asks for a
// permission on it that the lookup does not need; the caller's own walk
// answers.
char* host_resolved_path(const char*) { return nullptr; }
