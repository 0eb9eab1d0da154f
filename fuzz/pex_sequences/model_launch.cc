// The thread model's launches: what a stage is refused for, what it takes
// as input, where its output and error go, and whether it starts.
#include <errno.h>

#include "model.h"
#include "paths.h"
#include "pex/pex.h"

namespace pex_seq {

std::optional<std::string> thread_model::exec_failure(const call& c, int* error_number) const {
  const bool search = (c.flags & PEX_PATH_SEARCH) != 0;
  const char* name = search ? "execvp" : "execv";
  switch (c.child.program) {
    case program_kind::child:
    case program_kind::bin_cat:
      return std::nullopt;
    case program_kind::child_by_name:
      // Only the worker's PATH and env_with_path's lead to it.
      if (search && c.env != env_without_path) return std::nullopt;
      *error_number = ENOENT;
      return name;
    case program_kind::bin_true:
    case program_kind::bin_false:
      if (search) return std::nullopt;
      *error_number = ENOENT;
      return name;
    case program_kind::missing:
      *error_number = ENOENT;
      return name;
    case program_kind::not_executable:
      *error_number = EACCES;
      return name;
  }
  return std::nullopt;
}

bool thread_model::fits_pipes(const runner_info& r, const call& c) const {
  child_info probe;
  probe.s = c.child;
  probe.env = c.env;
  probe.merged = (c.flags & PEX_MERGE_STDERR) != 0;
  switch (r.st) {
    case stage_input::pipe:
      probe.in = input_kind::pipe;
      probe.in_pipe = r.in_pipe;
      break;
    case stage_input::file: {
      probe.in = input_kind::file;
      const bytes_set data = file_content(r.in_file);
      if (data.single()) probe.in_data = data.alts[0];
      probe.in_most = data.single() ? data.alts[0].size() : std::size_t(1) << 20;
      break;
    }
    default:
      break;
  }
  const child_results sizes = simulate_child(setup_for(probe, true));
  const bool final = (c.flags & PEX_FINAL) != 0;
  const bool out_pipe = !final && (r.create_flags & PEX_PIPES) != 0;
  const bool error_pipe = (c.flags & PEX_STDERR_TO_PIPE) != 0 && !probe.merged;
  return (!out_pipe || sizes.most_out <= pipe_budget) &&
         (!error_pipe || sizes.most_err <= pipe_budget);
}

// The path of the file a stage writes, when it has one of its own name:
// outname as it is, or after the temporary-file base. Empty when there is none.
std::string thread_model::output_path(const runner_info& r, const call& c) const {
  if (c.outname.null()) return "";
  if ((c.flags & PEX_NAME_IS_SUFFIX) == 0) return name_path(thread_, c.outname);
  if (r.temp_base < 0) return "";
  return temp_base_text(thread_, r.temp_base) + name_suffix(c.outname);
}

expectation thread_model::launch(runner_info& r, const call& c) {
  const int flags = c.flags;
  const bool final = (flags & PEX_FINAL) != 0;
  if (r.st == stage_input::unsure) return skip("what the runner's next stage reads is not known");
  const bool refused = r.st == stage_input::complete ||
                       ((flags & PEX_STDERR_TO_PIPE) != 0 && !c.errname.null()) ||
                       r.error_pipe_held;
  if (!refused) {
    if (r.st == stage_input::file && pending(r) && input_pipe_open())
      return skip("it would wait for children while an input pipe of the thread is open");
    if (!fits_pipes(r, c)) return skip("it could write more into a pipe than the pipe's budget");
    if (r.st == stage_input::file) {
      const file_info& in = files_[r.in_file];
      const std::string in_path = in.random_name ? "" : in.dir + "/" + in.name;
      if (!in_path.empty() && (in_path == output_path(r, c) ||
                               (!c.errname.null() && in_path == name_path(thread_, c.errname))))
        return skip("the stage would write the file it reads");
    }
  }

  expectation e;
  auto fail = [&e](std::string text, int number) {
    e.errmsg = std::move(text);
    e.err = number;
    return e;
  };
  // The caller writes its input file only before its first launch. A refused
  // launch changes nothing: the runner's stream on the file stays open, and
  // what it holds is not in the file yet.
  r.caller_may_write_file = false;
  if (refused) {
    if (r.st == stage_input::complete) return fail("pipeline already complete", 0);
    if ((flags & PEX_STDERR_TO_PIPE) != 0 && !c.errname.null())
      return fail("both ERRNAME and PEX_STDERR_TO_PIPE specified.", 0);
    return fail("PEX_STDERR_TO_PIPE used in the middle of pipeline", 0);
  }
  close_input_file(r);

  // The stage's standard input: what the runner holds for it.
  child_info ch;
  ch.s = c.child;
  ch.env = c.env;
  ch.merged = (flags & PEX_MERGE_STDERR) != 0;
  switch (r.st) {
    case stage_input::pipe:
      ch.in = input_kind::pipe;
      ch.in_pipe = r.in_pipe;
      break;
    case stage_input::file:
      if (!collect(r, false)) {
        // Whether a final stage that could not wait has completed the
        // pipeline is not settled by the contract; the runner is left alone.
        if (final) r.st = stage_input::unsure;
        return fail("wait", ECHILD);
      }
      r.in_file = file_named_now(r.in_file);
      if (!files_[r.in_file].exists) {
        if (final) r.st = stage_input::unsure;
        return fail("open temporary file", ENOENT);
      }
      ch.in = input_kind::file;
      ch.in_file = r.in_file;
      r.st = stage_input::stdin_;
      r.in_file = -1;
      break;
    default:
      break;
  }
  // A failure from here on has used up the input: a pipe's reader is gone.
  // When that input was the runner's own pipe or file and the launch did not
  // get as far as making its own output, nothing is left for a next stage:
  // the pipeline is complete (the caller's standard input is not next).
  auto fail_after_input = [&](std::string text, int number) {
    if (ch.in == input_kind::pipe) pipes_[ch.in_pipe].end = pipe_end::lost;
    if (ch.in != input_kind::caller && r.st == stage_input::stdin_) r.st = stage_input::complete;
    return fail(std::move(text), number);
  };

  // Its standard output.
  int new_pipe = -1;
  if (final) {
    r.st = stage_input::complete;
    if (c.outname.null()) {
      ch.out = {sink_kind::caller_out, -1};
    } else {
      const std::string path = output_path(r, c);
      const bool missing = (flags & PEX_NAME_IS_SUFFIX) != 0 ? temp_base_is_missing(r.temp_base)
                                                             : c.outname.missing_dir;
      // A suffix without a base names "" (the base ends the joined list).
      if (path.empty() || missing) return fail_after_input("open temporary output file", ENOENT);
      const int f = file_at(path);
      open_for_writing(f, (flags & PEX_APPEND_OUT) != 0);
      ch.out = {sink_kind::file, f};
    }
  } else if ((r.create_flags & PEX_PIPES) != 0) {
    new_pipe = static_cast<int>(pipes_.size());
    pipes_.push_back(pipe_info());
    r.st = stage_input::pipe;
    r.in_pipe = new_pipe;
    ch.out = {sink_kind::pipe, new_pipe};
  } else {
    int temp = -1;
    bool missing = false;
    if (!c.outname.null() && ((flags & PEX_NAME_IS_SUFFIX) == 0 || r.temp_base >= 0)) {
      missing = (flags & PEX_NAME_IS_SUFFIX) != 0 ? temp_base_is_missing(r.temp_base)
                                                  : c.outname.missing_dir;
      temp = file_at(output_path(r, c));
    } else if (!c.outname.null()) {
      temp = random_file("tmp", "cc", name_suffix(c.outname));
    } else if (r.temp_base < 0) {
      temp = random_file("tmp", "cc", "");
    } else if (temp_base_is_missing(r.temp_base)) {
      return fail_after_input("could not create temporary file", ENOENT);
    } else {
      temp = random_file(thread_dir(thread_), temp_base_stem(r.temp_base), "");
    }
    // A name the stage cannot open (in a missing directory) is not the
    // runner's: neither removed at release nor left for a next stage.
    if (missing) return fail_after_input("open temporary output file", ENOENT);
    if ((r.create_flags & PEX_KEEP_TEMPS) == 0) r.registered.push_back(temp);
    r.st = stage_input::file;
    r.in_file = temp;
    open_for_writing(temp, (flags & PEX_APPEND_OUT) != 0);
    ch.out = {sink_kind::file, temp};
  }

  // Its standard error.
  int error_file = -1;
  const bool error_pipe = c.errname.null() && (flags & PEX_STDERR_TO_PIPE) != 0;
  if (!c.errname.null()) {
    if (c.errname.missing_dir) return fail_after_input("open error file", ENOENT);
    error_file = file_at(name_path(thread_, c.errname));
    open_for_writing(error_file, (flags & PEX_APPEND_ERR) != 0);
    ch.err = {sink_kind::file, error_file};
  } else if (error_pipe) {
    ch.err = {sink_kind::error_pipe, -1};
  } else {
    ch.err = {sink_kind::caller_err, -1};
  }

  // The start. A stage that could not start keeps no pipe for its standard error.
  int number = 0;
  if (const std::optional<std::string> text = exec_failure(c, &number))
    return fail_after_input(*text, number);
  const int id = static_cast<int>(children_.size());
  if (ch.in == input_kind::file) {
    const bytes_set data = file_content(ch.in_file);
    if (data.single()) ch.in_data = data.alts[0];
    ch.in_most = data.single() ? data.alts[0].size() : std::size_t(1) << 20;
  }
  if (ch.in == input_kind::pipe) {
    pipes_[ch.in_pipe].end = pipe_end::child;
    pipes_[ch.in_pipe].reader = id;
  }
  if (new_pipe >= 0) pipes_[new_pipe].writer = id;
  if (ch.out.kind == sink_kind::file) files_[ch.out.id].segments.push_back({id, 1, ""});
  if (error_file >= 0) files_[error_file].segments.push_back({id, 2, ""});
  if (error_pipe) {
    r.error_pipe_held = true;
    r.error_child = id;
  }
  children_.push_back(ch);
  r.children.push_back(id);
  return e;
}

expectation thread_model::run_once(const call& c) {
  if (input_pipe_open()) return skip("it waits while an input pipe of the thread is open");
  runner_info once;
  once.live = true;
  expectation e = launch(once, c);
  if (e.skip) return e;
  if (!e.errmsg) {
    if (collect(once, false)) {
      e.status = status_of(once.children[0]);
    } else {
      e.errmsg = "pex_get_status failed";
      e.err = ECHILD;
    }
  }
  release(once);
  return e;
}

// Input may be arranged only in the runner's first state: no child started,
// the caller's standard input next.
}  // namespace pex_seq
