// Copying the runner's per-child records out to a caller (internal).
#pragma once

#include <string.h>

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
