// resolved_path_dup() on Windows: the system resolves links (symbolic links,
// junctions), "." and ".." itself when it opens the file, and names the file
// it reached.
#include <errno.h>
#include <stdlib.h>

#include "search/relocate.h"
#include "support/host_windows.h"

char* resolved_path_dup(const char* path) {
  if (*path == '\0') {
    errno = ENOENT;
    return nullptr;
  }
  wchar_t* wide = wide_from_utf8(path);
  if (wide == nullptr) return nullptr;
  char* resolved = final_path_utf8(wide);
  const int error = errno;
  free(wide);
  errno = error;
  return resolved;
}
