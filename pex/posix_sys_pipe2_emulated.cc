// pipe2() of the seam on a host without it (macOS): pipe(), then each end
// marked close-on-exec. Between the two steps the ends are inheritable; the
// runner holds the guard of start_guard.h over both, so that none of its
// children is started meanwhile. O_CLOEXEC is the one flag the runner asks
// for, and the only one taken.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "pex/posix_sys.h"

namespace pex_sys {

int pipe2(int fds[2], int flags) {
  if ((flags & ~O_CLOEXEC) != 0) {
    errno = EINVAL;
    return -1;
  }
  int ends[2];
  if (::pipe(ends) < 0) return -1;
  if ((flags & O_CLOEXEC) != 0 &&
      (fcntl(ends[0], F_SETFD, FD_CLOEXEC) < 0 || fcntl(ends[1], F_SETFD, FD_CLOEXEC) < 0)) {
    const int saved = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    errno = saved;
    return -1;
  }
  fds[0] = ends[0];
  fds[1] = ends[1];
  return 0;
}

}  // namespace pex_sys
