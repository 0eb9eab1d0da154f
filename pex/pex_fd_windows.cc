// The runner's own descriptors on Windows (pex_fd.h): the C run-time's, not
// inheritable, and above 2. With a standard descriptor of the caller's
// closed, the run-time hands out that number first, and the core would take
// a pipe there for the caller's own standard input, output or error: pass it
// to a child as such and never close it.
//
// The streams the core opens on files by name: the input file of
// pex_open_input_file() and a last stage's output file. The core does not say
// whether the caller asked for text or binary, so they are binary: the bytes
// as the children wrote them, and as the caller wrote them for the first
// stage.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <windows.h>

#include "pex/pex_fd.h"
#include "support/host_windows.h"

int pex_fd_lift(int fd) {
  // A duplicate takes the lowest free number: the low ones are held until
  // one above 2 comes.
  int low[3];
  int held = 0;
  while (fd >= 0 && fd <= 2) {
    low[held++] = fd;
    fd = _dup(fd);
  }
  // _dup makes an inheritable handle.
  if (fd >= 0 &&
      !SetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), HANDLE_FLAG_INHERIT, 0)) {
    _close(fd);
    fd = -1;
    errno = EBADF;
  }
  const int saved = errno;
  for (int i = 0; i < held; ++i) _close(low[i]);
  errno = saved;
  return fd;
}

int pex_fd_open_emptied(const char* name, int binary) {
  wchar_t* wide = wide_from_utf8(name);
  if (wide == nullptr) return -1;
  const int flags = _O_WRONLY | _O_CREAT | _O_NOINHERIT | (binary ? _O_BINARY : _O_TEXT);
  const int fd = _wopen(wide, flags, _S_IREAD | _S_IWRITE);
  free(wide);
  if (fd < 0) return fd;
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  LARGE_INTEGER size;
  const bool empty_already =
      GetFileType(file) != FILE_TYPE_DISK || (GetFileSizeEx(file, &size) && size.QuadPart == 0);
  if (!empty_already && _chsize(fd, 0) != 0) {
    const int error = errno;
    _close(fd);
    errno = error;
    return -1;
  }
  return pex_fd_lift(fd);
}

FILE* pex_fd_fopen(const char* name, bool for_writing) {
  int fd;
  if (for_writing) {
    fd = pex_fd_open_emptied(name, 1);
  } else {
    wchar_t* wide = wide_from_utf8(name);
    if (wide == nullptr) return nullptr;
    fd = pex_fd_lift(_wopen(wide, _O_RDONLY | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE));
    free(wide);
  }
  if (fd < 0) return nullptr;
  FILE* stream = _fdopen(fd, for_writing ? "wb" : "rb");
  if (stream == nullptr) {
    const int saved = errno;
    _close(fd);
    errno = saved;
  }
  return stream;
}
