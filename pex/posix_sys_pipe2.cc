// pipe2() of the seam where the host has it.
#include <fcntl.h>
#include <unistd.h>

#include "pex/posix_sys.h"

namespace pex_sys {

int pipe2(int fds[2], int flags) { return ::pipe2(fds, flags); }

}  // namespace pex_sys
