// Feeding the first stage, reading the last stage's output and standard error,
// and copying out the children's times. The files opened here directly sit on
// descriptors above 2 that are close-on-exec, like every one the runner makes.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "pex/pex.h"
#include "pex/pex_fd.h"
#include "pex/pex_names.h"
#include "pex/pex_records.h"
#include "pex/pex_state.h"
#include "support/alloc.h"
#include "support/host.h"

namespace {

// Input may be arranged only once, and only while the runner is as created:
// no child started, nothing arranged, and no launch that failed after
// completing the pipeline (input given then would reopen it).
bool input_arranged(const pex_runner* r) {
  return r->child_count > 0 || r->next_in_fd != 0 || input_is_file(r);
}

}  // namespace

FILE* pex_open_input_file(pex_runner* r, int flags, const char* name) {
  if (input_arranged(r)) {
    errno = EINVAL;
    return nullptr;
  }
  const bool made = pex_temp_name_makes_file(r, flags, name);
  const char* path = pex_temp_name(r, flags, name);
  if (path == nullptr) return nullptr;  // errno from making the file

  // POSIX streams make no difference between text and binary.
  FILE* stream = pex_fd_fopen(path, true);
  if (stream == nullptr) {
    int saved = errno;
    // A file made here for the purpose goes again: nobody else knows its
    // name. A file the caller named is the caller's.
    if (made) host_remove(path);
    if (path != name) free(const_cast<char*>(path));  // the caller's name is never ours
    errno = saved;
    return nullptr;
  }
  // Not registered as a temporary: the input file outlives the runner. The
  // runner keeps a name of its own: the caller's text need not outlive the
  // call.
  r->input_stream = stream;
  set_input_file(r, path != name ? path : dup_string_or_die(path), true);
  return stream;
}

FILE* pex_open_input_pipe(pex_runner* r, int binary) {
  if (input_arranged(r) || (r->create_flags & PEX_PIPES) == 0) {
    errno = EINVAL;
    return nullptr;
  }
  binary = binary != 0 ? 1 : 0;
  int ends[2];
  if (r->ops->pipe_pair(r, ends, binary) < 0) return nullptr;

  FILE* stream = r->ops->stream_write(r, ends[1], binary);
  if (stream == nullptr) {
    int saved = errno;
    r->ops->fd_close(r, ends[0]);
    r->ops->fd_close(r, ends[1]);
    errno = saved;
    return nullptr;
  }
  hold_input_pipe(r, ends[0]);
  return stream;
}

FILE* pex_output_stream(pex_runner* r, int binary) {
  if (input_is_file(r)) {
    // The file holds the whole output only once its writers have ended.
    if (!collect_pending(r)) return nullptr;
    r->output_stream = pex_fd_fopen(r->next_in_path, false);
    int saved = errno;
    // Whether the file goes at release was settled when it was registered.
    // The output has been handed out: no stage may follow, as after a pipe.
    let_go_of_input_file(r);
    complete_pipeline(r);
    if (r->output_stream == nullptr) errno = saved;
    return r->output_stream;
  }
  if (input_pipe_held(r)) {
    r->output_stream = r->ops->stream_read(r, r->next_in_fd, binary);
    // The pipe's read end now belongs to the stream (or, when none could be
    // made, to nobody): no further stage may read it.
    complete_pipeline(r);
    return r->output_stream;
  }
  return nullptr;
}

FILE* pex_error_stream(pex_runner* r, int binary) {
  if (r->err_pipe_fd <= 0) return nullptr;
  // Each stage with PEX_STDERR_TO_PIPE may have its stream handed out; the
  // runner keeps every one it handed out and closes them all at release.
  if (r->error_stream != nullptr) {
    ++r->earlier_error_count;
    r->earlier_error_streams = static_cast<FILE**>(resize_or_die(
        r->earlier_error_streams, static_cast<size_t>(r->earlier_error_count) * sizeof(FILE*)));
    r->earlier_error_streams[r->earlier_error_count - 1] = r->error_stream;
  }
  r->error_stream = r->ops->stream_read(r, r->err_pipe_fd, binary);
  // Giving up the pipe lets further stages be launched again.
  r->err_pipe_fd = -1;
  return r->error_stream;
}

int pex_get_usage(pex_runner* r, int count, pex_child_time* vector) {
  if (!collect_pending(r)) return 0;
  if (r->child_times == nullptr) return 0;
  copy_child_records(vector, count, r->child_times, r->child_count);
  return 1;
}
