// Which names of stage output files the runner makes a file for (internal).
#pragma once

#include "pex/pex.h"

// Whether pex_temp_name(r, flags, name) makes the file it names, a new empty
// temporary file, rather than only naming one: the caller's own name, or
// temp_base joined with the caller's suffix, is a file that may be the
// caller's.
inline bool pex_temp_name_makes_file(const pex_runner* r, int flags, const char* name) {
  return name == nullptr || ((flags & PEX_NAME_IS_SUFFIX) != 0 && r->temp_base == nullptr);
}
