// The file questions every POSIX host answers alike (host.h): the system calls
// themselves.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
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
  close(fd);
  return 0;
}

char* host_temp_dir() { return nullptr; }
