// The runner's states by name (internal): what the next stage reads. The table in pex.h says which
// field values make up each state. After creation the core tests and changes them only through the
// names below; it reads next_in_fd and next_in_path directly only for the descriptor or the file
// name itself.
#pragma once

#include <stdlib.h>

#include "pex/pex.h"

// The next stage reads a file: an earlier stage's temporary or the file of
// pex_open_input_file(). It takes precedence over next_in_fd.
inline bool input_is_file(const pex_runner* r) { return r->next_in_path != nullptr; }

// The runner holds a descriptor of its own for the next stage to read: the
// read end of a pipe. 0 is the caller's standard input, never the runner's.
inline bool input_pipe_held(const pex_runner* r) { return r->next_in_fd > 0; }

// Whether the pipeline is complete: no further stage is accepted.
inline bool pipeline_is_complete(const pex_runner* r) {
  return !input_is_file(r) && r->next_in_fd < 0;
}

// Completes the pipeline: from now on every launch fails.
inline void complete_pipeline(pex_runner* r) { r->next_in_fd = -1; }

// The next stage reads `read_end`, which the runner now holds.
inline void hold_input_pipe(pex_runner* r, int read_end) { r->next_in_fd = read_end; }

// The next stage reads the file `path`; the runner frees the name when `owned`.
inline void set_input_file(pex_runner* r, const char* path, bool owned) {
  r->next_in_path = path;
  r->next_in_path_owned = owned ? 1 : 0;
}

// The runner is done with the input file's name (a stage or the output stream
// has opened the file); it frees the name when it made it.
inline void let_go_of_input_file(pex_runner* r) {
  if (r->next_in_path_owned) free(const_cast<char*>(r->next_in_path));
  set_input_file(r, nullptr, false);
}
