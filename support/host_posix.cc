// The questions of files and processes every POSIX host answers alike
// (host.h): the system calls themselves.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/host.h"

int host_stat(const char* path, host_file* file) {
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  *file = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
           static_cast<uint64_t>(st.st_size), static_cast<uint32_t>(st.st_mode)};
  return 0;
}

bool host_is_directory(const host_file& file) { return S_ISDIR(file.mode); }

bool host_is_regular_file(const host_file& file) { return S_ISREG(file.mode); }

int host_access(const char* path, int mode) { return access(path, mode); }

int host_make_temp_file(char* pattern, int suffix_length) {
  // Close-on-exec from the start: a child that another thread starts
  // meanwhile must not hold the file.
  const int fd = mkostemps(pattern, suffix_length, O_CLOEXEC);
  if (fd < 0) return -1;
  // A close that fails may have lost what the file system had yet to do for
  // the file: no file made, and none left behind.
  if (close(fd) != 0) {
    const int error = errno;
    unlink(pattern);
    errno = error;
    return -1;
  }
  return 0;
}

int host_remove(const char* path) { return remove(path); }

void host_keep_child_statuses() {
  // The default installs no handler and ignores nothing; the children inherit it.
  struct sigaction child_default;
  memset(&child_default, 0, sizeof child_default);
  child_default.sa_handler = SIG_DFL;
  sigemptyset(&child_default.sa_mask);
  sigaction(SIGCHLD, &child_default, nullptr);
}

void host_utf8_arguments(int*, char***) {}

void host_utf8_environment() {}

host_child_end host_child_ended(int status) {
  if (WIFEXITED(status)) {
    return {host_child_end::exited, static_cast<unsigned int>(WEXITSTATUS(status)), false};
  }
  if (WIFSIGNALED(status)) {
    return {host_child_end::signalled, static_cast<unsigned int>(WTERMSIG(status)),
            WCOREDUMP(status) != 0};
  }
  return {host_child_end::other, 0, false};  // stopped or continued
}

void host_name_end(unsigned int number, char* text, size_t size) {
  const char* description = strsignal(static_cast<int>(number));
  snprintf(text, size, "signal %u [%s]", number, description != nullptr ? description : "");
}
