// The runner core: launching stages, collecting children, releasing the runner.
// Every system call goes through r->ops, except the closing of the pending input
// stream and of the runner's own streams, and the temporary-name work.
#include "pex/pex.h"
#include "pex/pex_names.h"
#include "pex/pex_records.h"
#include "pex/pex_state.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "support/alloc.h"
#include "support/host.h"
#include "support/join.h"
#include "support/temp_file.h"

namespace {

// The single bit of `flags` that a slot's binary or append argument receives.
int bit(int flags, int flag) { return (flags & flag) != 0 ? 1 : 0; }

// What a launch has opened so far. -1 means "never opened"; standard input,
// output and error as the stage's own (0, 1, 2) are the caller's, which the
// runner never closes. The table never makes a descriptor of its own at 0, 1
// or 2, so the numbers alone tell the two apart.
struct stage_fds {
  int in;
  int out;
  int err;
  int err_read;       // read end of the PEX_STDERR_TO_PIPE pipe this launch made, or -1
  char* joined_name;  // output name made by join_strings, until the open has succeeded
};

// A request that can never be met is refused before the launch takes the
// input or opens anything: the previous stage's pipe or temporary file then
// stays for the next launch instead of being consumed by a stage that never
// runs. Null, or the text with *err 0.
const char* refused_request(const pex_runner* r, int flags, const char* errname, int* err) {
  const char* why = nullptr;
  if (pipeline_is_complete(r)) {
    why = "pipeline already complete";
  } else if ((flags & PEX_STDERR_TO_PIPE) != 0 && errname != nullptr) {
    why = "both ERRNAME and PEX_STDERR_TO_PIPE specified.";
  } else if (r->err_pipe_fd != -1) {
    // An earlier stage's standard-error pipe is still held: until
    // pex_error_stream() takes it, no stage may follow.
    why = "PEX_STDERR_TO_PIPE used in the middle of pipeline";
  }
  if (why != nullptr) *err = 0;
  return why;
}

// A stream handed out by pex_open_input_file() is flushed and closed before
// its file is read.
const char* close_input_stream(pex_runner* r, int* err) {
  FILE* stream = r->input_stream;
  if (stream == nullptr) return nullptr;
  r->input_stream = nullptr;  // cleared even when the close fails: it is gone either way
  if (fclose(stream) != 0) {
    *err = errno;
    return "closing pipeline input file";
  }
  return nullptr;
}

// The stage takes what the runner has for the next stage to read as its
// standard input: the input file, opened here, or the descriptor, which spawn
// closes once the child holds it.
const char* take_input(pex_runner* r, int flags, stage_fds* fds, int* err) {
  if (!input_is_file(r)) {
    fds->in = r->next_in_fd;
    return nullptr;
  }
  // The file is complete only once every earlier child has ended.
  const char* errmsg = nullptr;
  if (!pex_collect(r, 0, &errmsg, err)) return errmsg;
  int fd = r->ops->read_open(r, r->next_in_path, bit(flags, PEX_BINARY_IN));
  if (fd < 0) {
    *err = errno;
    return "open temporary file";
  }
  fds->in = fd;
  let_go_of_input_file(r);
  return nullptr;
}

// Opens a stage's output file, the final stage's own or a temporary one.
const char* open_output_file(pex_runner* r, int flags, const char* name, stage_fds* fds, int* err) {
  int fd = r->ops->write_open(r, name, bit(flags, PEX_BINARY_OUT), bit(flags, PEX_APPEND_OUT));
  if (fd < 0) {
    *err = errno;
    return "open temporary output file";
  }
  fds->out = fd;
  return nullptr;
}

// A non-final stage of a runner without pipes writes into a file that the next
// stage reads; unless temporaries are kept, the runner removes it at release.
// A name becomes the runner's only once the stage has the file open: one the
// stage could not open holds nothing for a next stage, a file the runner made
// for it goes at once (temporaries kept or not: nobody else knows its name),
// and a file of the caller's is left alone.
const char* open_temp_output(pex_runner* r, int flags, const char* outname, stage_fds* fds,
                             int* err) {
  const bool made = pex_temp_name_makes_file(r, flags, outname);
  const char* name = pex_temp_name(r, flags, outname);
  if (name == nullptr) {
    *err = errno;  // from making the file
    return "could not create temporary file";
  }
  // The runner keeps a name of its own: the caller's text need not outlive
  // the call.
  char* own = name != outname ? const_cast<char*>(name) : dup_string_or_die(name);
  const char* errmsg = open_output_file(r, flags, own, fds, err);
  if (errmsg != nullptr) {
    if (made) host_remove(own);
    free(own);
    return errmsg;
  }
  if ((r->create_flags & PEX_KEEP_TEMPS) == 0) {
    ++r->temp_count;
    r->temp_paths = static_cast<char**>(
        resize_or_die(r->temp_paths, static_cast<size_t>(r->temp_count) * sizeof(char*)));
    // temp_paths owns its entry; the input file's name only borrows it.
    r->temp_paths[r->temp_count - 1] = own;
    set_input_file(r, own, false);
  } else {
    set_input_file(r, own, true);
  }
  return nullptr;
}

// The stage's standard output: the final stage's output file or our standard
// output, else a pipe or a temporary file that the next stage reads.
const char* open_output(pex_runner* r, int flags, const char* outname, stage_fds* fds, int* err) {
  if ((flags & PEX_FINAL) != 0) {
    complete_pipeline(r);  // from here on, even if this launch fails
    if (outname == nullptr) {
      fds->out = 1;
      return nullptr;
    }
    const char* name = outname;
    if ((flags & PEX_NAME_IS_SUFFIX) != 0) {
      // A null temp_base ends the list at once: the name is then "".
      fds->joined_name = join_strings(r->temp_base, outname, nullptr);
      name = fds->joined_name;
    }
    const char* errmsg = open_output_file(r, flags, name, fds, err);
    if (errmsg != nullptr) return errmsg;
    free(fds->joined_name);
    fds->joined_name = nullptr;
    return nullptr;
  }
  if ((r->create_flags & PEX_PIPES) != 0) {
    int ends[2];
    if (r->ops->pipe_pair(r, ends, bit(flags, PEX_BINARY_OUT)) < 0) {
      *err = errno;
      return "pipe";
    }
    hold_input_pipe(r, ends[0]);
    fds->out = ends[1];
    return nullptr;
  }
  return open_temp_output(r, flags, outname, fds, err);
}

// The stage's standard error: an error file, a pipe the runner holds for
// pex_error_stream(), or our standard error.
const char* open_error(pex_runner* r, int flags, const char* errname, stage_fds* fds, int* err) {
  if (errname != nullptr) {
    int fd = r->ops->write_open(r, errname, bit(flags, PEX_BINARY_ERR), bit(flags, PEX_APPEND_ERR));
    if (fd < 0) {
      *err = errno;
      return "open error file";
    }
    fds->err = fd;
    return nullptr;
  }
  if ((flags & PEX_STDERR_TO_PIPE) != 0) {
    int ends[2];
    if (r->ops->pipe_pair(r, ends, bit(flags, PEX_BINARY_ERR)) < 0) {
      *err = errno;
      return "pipe";
    }
    r->err_pipe_fd = ends[0];
    fds->err_read = ends[0];
    fds->err = ends[1];
    return nullptr;
  }
  fds->err = 2;
  return nullptr;
}

// Starts the stage's child on its descriptors and records it. False, with
// *errmsg and *err from spawn, when it could not be started.
bool spawn_stage(pex_runner* r, int flags, const char* executable, char* const* argv,
                 char* const* env, const stage_fds* fds, const char** errmsg, int* err) {
  // A piped non-final stage must not hold the read end of its own output pipe.
  int close_fd = (r->create_flags & PEX_PIPES) != 0 ? r->next_in_fd : -1;
  pid_t pid = r->ops->spawn(r, flags, executable, argv, env, fds->in, fds->out, fds->err, close_fd,
                            errmsg, err);
  if (pid < 0) return false;
  ++r->child_count;
  r->child_ids = static_cast<pid_t*>(
      resize_or_die(r->child_ids, static_cast<size_t>(r->child_count) * sizeof(pid_t)));
  r->child_ids[r->child_count - 1] = pid;
  return true;
}

// Clean-up after a launch failed once it had taken its input: closes what
// this launch opened and still holds, its standard-error pipe included. The
// other fields the launch already changed keep their new values.
void undo_launch(pex_runner* r, stage_fds* fds) {
  if (fds->in > 0) {
    r->ops->fd_close(r, fds->in);
    // The input, a pipe or a file of the runner's, is used up. Unless the
    // launch got as far as making its own output for the next stage, nothing
    // is left to read, and the runner stops accepting stages: the next launch
    // fails with "pipeline already complete". It must not read the caller's
    // standard input instead, nor the number just closed, which release would
    // otherwise close a second time (by then perhaps someone else's).
    if (r->next_in_fd == fds->in || (!input_is_file(r) && r->next_in_fd == 0)) {
      complete_pipeline(r);
    }
  }
  if (fds->out != 1 && fds->out != -1) r->ops->fd_close(r, fds->out);
  if (fds->err != 2 && fds->err != -1) r->ops->fd_close(r, fds->err);
  // The stage never ran, so its standard-error pipe can never carry anything;
  // held, it would only refuse every later stage.
  if (fds->err_read != -1) {
    r->ops->fd_close(r, fds->err_read);
    r->err_pipe_fd = -1;
  }
  free(fds->joined_name);
  fds->joined_name = nullptr;
}

}  // namespace

pex_runner* pex_new_with_ops(int create_flags, const char* program_name, const char* temp_base,
                             const pex_ops* ops) {
  pex_runner* r = static_cast<pex_runner*>(alloc_or_die(sizeof(pex_runner)));
  r->create_flags = create_flags;
  r->program_name = program_name;
  r->temp_base = temp_base;
  r->next_in_fd = 0;
  r->next_in_path = nullptr;
  r->next_in_path_owned = 0;
  r->err_pipe_fd = -1;
  r->child_count = 0;
  r->child_ids = nullptr;
  r->child_statuses = nullptr;
  r->child_times = nullptr;
  r->reaped_count = 0;
  r->input_stream = nullptr;
  r->output_stream = nullptr;
  r->error_stream = nullptr;
  r->temp_count = 0;
  r->temp_paths = nullptr;
  r->ops = ops;
  r->ops_data = nullptr;
  r->earlier_error_count = 0;
  r->earlier_error_streams = nullptr;
  return r;
}

const char* pex_launch_with_env(pex_runner* r, int flags, const char* executable, char* const* argv,
                                char* const* env, const char* outname, const char* errname,
                                int* err) {
  const char* errmsg = refused_request(r, flags, errname, err);
  if (errmsg != nullptr) return errmsg;  // nothing changed
  errmsg = close_input_stream(r, err);
  if (errmsg != nullptr) return errmsg;

  stage_fds fds = {-1, -1, -1, -1, nullptr};
  errmsg = take_input(r, flags, &fds, err);
  if (errmsg != nullptr) return errmsg;  // nothing opened yet

  errmsg = open_output(r, flags, outname, &fds, err);
  if (errmsg == nullptr) errmsg = open_error(r, flags, errname, &fds, err);
  if (errmsg == nullptr && spawn_stage(r, flags, executable, argv, env, &fds, &errmsg, err)) {
    return nullptr;
  }
  undo_launch(r, &fds);
  return errmsg;
}

const char* pex_launch(pex_runner* r, int flags, const char* executable, char* const* argv,
                       const char* outname, const char* errname, int* err) {
  return pex_launch_with_env(r, flags, executable, argv, nullptr, outname, errname, err);
}

int pex_collect(pex_runner* r, int done, const char** errmsg, int* err) {
  if (r->reaped_count == r->child_count) return 1;

  size_t count = static_cast<size_t>(r->child_count);
  r->child_statuses = static_cast<int*>(resize_or_die(r->child_statuses, count * sizeof(int)));
  // Times are recorded only while the flag is set, and only then is child_times
  // grown to child_count: release clears the flag, and an array left from an
  // earlier collection is then too short for the children started since.
  const bool keep_times = (r->create_flags & PEX_KEEP_TIMES) != 0;
  if (keep_times) {
    r->child_times =
        static_cast<pex_child_time*>(resize_or_die(r->child_times, count * sizeof(pex_child_time)));
  }
  // A wait that fails may store nothing; the new entries then read as 0 rather
  // than as whatever the allocator left there.
  size_t fresh = count - static_cast<size_t>(r->reaped_count);
  memset(r->child_statuses + r->reaped_count, 0, fresh * sizeof(int));
  if (keep_times) memset(r->child_times + r->reaped_count, 0, fresh * sizeof(pex_child_time));

  int ok = 1;
  // Every pending child is waited for once, even after a failure, so none is
  // left behind; the last failure is the one reported.
  for (int i = r->reaped_count; i < r->child_count; ++i) {
    pex_child_time* time = keep_times ? &r->child_times[i] : nullptr;
    if (r->ops->reap(r, r->child_ids[i], &r->child_statuses[i], time, done, errmsg, err) < 0) {
      ok = 0;
    }
  }
  r->reaped_count = r->child_count;
  return ok;
}

int pex_get_status(pex_runner* r, int count, int* vector) {
  if (!collect_pending(r)) return 0;
  copy_child_records(vector, count, r->child_statuses, r->child_count);
  return 1;
}

void pex_release(pex_runner* r) {
  // Standard input (0) and "none" (-1) are not ours to close.
  if (input_pipe_held(r)) r->ops->fd_close(r, r->next_in_fd);
  if (r->err_pipe_fd > 0) r->ops->fd_close(r, r->err_pipe_fd);

  // Closing the read ends first lets children blocked on writing into them end.
  if (r->output_stream != nullptr) fclose(r->output_stream);
  for (int i = 0; i < r->earlier_error_count; ++i) fclose(r->earlier_error_streams[i]);
  free(r->earlier_error_streams);
  if (r->error_stream != nullptr) fclose(r->error_stream);
  // An input file no launch took over is still ours: closing it flushes what
  // the caller wrote and gives back its descriptor, which nobody else can.
  if (r->input_stream != nullptr) fclose(r->input_stream);

  // Every child not yet waited for is ended and waited for, so none is left a
  // zombie, however the others were collected: a pipeline through temporary
  // files waits for its earlier stages while it launches the next, and a
  // stage may be launched after the statuses were asked for. Children already
  // waited for are not waited for again. Their times are of no interest any
  // more.
  r->create_flags &= ~PEX_KEEP_TIMES;
  const char* errmsg = nullptr;
  int err = 0;
  pex_collect(r, 1, &errmsg, &err);

  let_go_of_input_file(r);
  free(r->child_ids);
  free(r->child_statuses);
  free(r->child_times);

  for (int i = 0; i < r->temp_count; ++i) {
    host_remove(r->temp_paths[i]);
    free(r->temp_paths[i]);
  }
  free(r->temp_paths);

  if (r->ops->finish != nullptr) r->ops->finish(r);
  free(r);
}

const char* pex_temp_name(pex_runner* r, int flags, const char* name) {
  if (name != nullptr) {
    if ((flags & PEX_NAME_IS_SUFFIX) == 0) return name;
    if (r->temp_base != nullptr) return join_strings(r->temp_base, name, nullptr);
    return temp_file_create(name);
  }
  if (r->temp_base == nullptr) return temp_file_create(nullptr);

  // The base itself is the pattern when it already ends in the six X's that
  // are replaced; it is copied because the caller's text must not change.
  static const char kXs[] = "XXXXXX";
  const size_t xs_length = sizeof kXs - 1;
  size_t base_length = strlen(r->temp_base);
  char* pattern =
      base_length >= xs_length && strcmp(r->temp_base + base_length - xs_length, kXs) == 0
          ? dup_string_or_die(r->temp_base)
          : join_strings(r->temp_base, kXs, nullptr);
  // Only the name is wanted: the stage reopens the file through the table.
  if (host_make_temp_file(pattern, 0) != 0) {
    int saved = errno;
    free(pattern);
    errno = saved;
    return nullptr;
  }
  return pattern;
}
