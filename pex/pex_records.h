// Collecting the runner's per-child records and copying them out to a caller
// (internal).
#pragma once

#include <errno.h>
#include <string.h>

#include "pex/pex.h"

// Waits for every child not yet waited for. False when a wait failed, with
// errno the number that wait reported (a later successful wait of the same
// collection may have changed errno meanwhile).
inline bool collect_pending(pex_runner* r) {
  const char* errmsg = nullptr;
  int err = 0;
  if (pex_collect(r, 0, &errmsg, &err)) return true;
  errno = err;
  return false;
}

// Copies the first `count` of the runner's `have` records into `vector`; the
// entries from `have` on are zero-filled instead, as there is no such child.
template <typename T>
void copy_child_records(T* vector, int count, const T* records, int have) {
  if (count > have) {
    memset(vector + have, 0, static_cast<size_t>(count - have) * sizeof(T));
    count = have;
  }
  if (count > 0) memcpy(vector, records, static_cast<size_t>(count) * sizeof(T));
}
