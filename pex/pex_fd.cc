#include "pex/pex_fd.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pex/posix_sys.h"
#include "pex/start_guard.h"

namespace {

// Closes `fd` without disturbing errno, which the caller is about to report.
void close_keeping_errno(int fd) {
  const int saved = errno;
  pex_sys::close(fd);
  errno = saved;
}

}  // namespace

int pex_fd_lift(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // With `fd` open, EINVAL only says that the descriptor limit ends at 3 or
  // below: no descriptor above 2 can exist, which is running out of them.
  if (lifted < 0 && errno == EINVAL) errno = EMFILE;
  close_keeping_errno(fd);
  return lifted;
}

int pex_fd_open(const char* name, int flags, mode_t mode) {
  return pex_fd_lift(open(name, flags | O_CLOEXEC, mode));
}

int pex_fd_pipe(int fds[2]) {
  int ends[2];
  pex_guard_make_begin();
  const int made = pex_sys::pipe2(ends, O_CLOEXEC);
  pex_guard_make_end();
  if (made < 0) return -1;
  const int read_end = pex_fd_lift(ends[0]);
  if (read_end < 0) {
    close_keeping_errno(ends[1]);
    return -1;
  }
  const int write_end = pex_fd_lift(ends[1]);
  if (write_end < 0) {
    close_keeping_errno(read_end);
    return -1;
  }
  fds[0] = read_end;
  fds[1] = write_end;
  return 0;
}

int pex_fd_open_emptied(const char* name, int) {
  const int fd = pex_fd_open(name, O_WRONLY | O_CREAT, 0666);
  if (fd < 0) return fd;
  struct stat st;
  if (fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size == 0)) return fd;
  if (ftruncate(fd, 0) == 0) return fd;
  close_keeping_errno(fd);
  return -1;
}

FILE* pex_fd_fopen(const char* name, bool for_writing) {
  const int fd = for_writing ? pex_fd_open_emptied(name, 1) : pex_fd_open(name, O_RDONLY, 0);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, for_writing ? "w" : "r");
  if (stream == nullptr) close_keeping_errno(fd);
  return stream;
}
