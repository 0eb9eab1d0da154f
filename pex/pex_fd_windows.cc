// The streams the core opens on files by name (pex_fd.h), on Windows: the
// input file of pex_open_input_file() and a last stage's output file. Their
// descriptors are the C run-time's, not inheritable, like every one of the
// Windows table's. The core does not say whether the caller asked for text
// or binary, so they are binary: the bytes as the children wrote them, and
// as the caller wrote them for the first stage.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "pex/pex_fd.h"
#include "support/host_windows.h"

FILE* pex_fd_fopen(const char* name, bool for_writing) {
  wchar_t* wide = wide_from_utf8(name);
  if (wide == nullptr) return nullptr;
  const int flags = for_writing ? _O_WRONLY | _O_CREAT | _O_TRUNC : _O_RDONLY;
  const int fd = _wopen(wide, flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  free(wide);
  if (fd < 0) return nullptr;
  FILE* stream = _fdopen(fd, for_writing ? "wb" : "rb");
  if (stream == nullptr) {
    const int saved = errno;
    _close(fd);
    errno = saved;
  }
  return stream;
}
