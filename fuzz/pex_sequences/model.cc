#include "model.h"

#include <errno.h>
#include <signal.h>

#include <algorithm>

#include "paths.h"
#include "pex/pex.h"

namespace pex_seq {

namespace {

// More alternatives than this are not followed: the bytes count as unknown.
constexpr std::size_t max_alternatives = 8;

bytes_set concatenated(const bytes_set& a, const bytes_set& b) {
  if (!a.known || !b.known) return bytes_set::unknown();
  bytes_set joined;
  for (const std::string& x : a.alts) {
    for (const std::string& y : b.alts) {
      const std::string both = x + y;
      if (std::find(joined.alts.begin(), joined.alts.end(), both) == joined.alts.end())
        joined.alts.push_back(both);
    }
  }
  if (joined.alts.size() > max_alternatives) return bytes_set::unknown();
  return joined;
}

bool is_test_child(const script& s) {
  return s.program == program_kind::child || s.program == program_kind::child_by_name;
}

// Whether the program reads its standard input to the end before anything
// else it does could fail.
bool reads_all_input_first(const script& s) {
  if (s.program == program_kind::bin_cat) return true;
  return is_test_child(s) && !s.actions.empty() && s.actions[0].kind == action_kind::cat;
}

}  // namespace

bool bytes_set::holds(const std::string& text) const {
  return !known || std::find(alts.begin(), alts.end(), text) != alts.end();
}

bool status_set::holds(int status) const {
  if (any) return WIFEXITED(status) || WIFSIGNALED(status);
  return std::find(allowed.begin(), allowed.end(), status) != allowed.end();
}

const std::vector<std::string>& environment_of(int env) {
  static const std::vector<std::string> with_path = {std::string("PATH=") + search_path,
                                                     "KREL_SEQ=with-path"};
  static const std::vector<std::string> without_path = {"KREL_SEQ=without-path"};
  return env == env_with_path ? with_path : without_path;
}

thread_model::thread_model(const surroundings& around, int thread)
    : around_(around), thread_(thread), runners_(3) {}

// --- queries -------------------------------------------------------------------

bool thread_model::runner_live(int slot) const {
  return slot >= 0 && slot < static_cast<int>(runners_.size()) && runners_[slot].live;
}

int thread_model::free_slot() const {
  for (int i = 0; i < static_cast<int>(runners_.size()); ++i) {
    if (!runners_[i].live) return i;
  }
  return -1;
}

std::vector<int> thread_model::live_slots() const {
  std::vector<int> slots;
  for (int i = 0; i < static_cast<int>(runners_.size()); ++i) {
    if (runners_[i].live) slots.push_back(i);
  }
  return slots;
}

thread_model::stage_input thread_model::state_of(int slot) const { return runners_[slot].st; }
bool thread_model::holds_error_pipe(int slot) const { return runners_[slot].error_pipe_held; }
int thread_model::create_flags(int slot) const { return runners_[slot].create_flags; }
int thread_model::child_count(int slot) const {
  return static_cast<int>(runners_[slot].children.size());
}
bool thread_model::has_output_stream(int slot) const { return runners_[slot].output.has_value(); }
bool thread_model::has_error_stream(int slot) const { return !runners_[slot].errors.empty(); }
bool thread_model::writes_input_pipe(int slot) const {
  const runner_info& r = runners_[slot];
  return r.caller_pipe >= 0 && pipes_[r.caller_pipe].caller_open;
}
bool thread_model::writes_input_file(int slot) const {
  return runners_[slot].caller_may_write_file;
}

bool thread_model::input_pipe_open() const {
  return std::any_of(pipes_.begin(), pipes_.end(),
                     [](const pipe_info& p) { return p.from_caller && p.caller_open; });
}

thread_model::runner_info* thread_model::live_runner(int slot) {
  return runner_live(slot) ? &runners_[slot] : nullptr;
}

expectation thread_model::skip(const char* why) const {
  expectation e;
  e.skip = true;
  e.skip_reason = why;
  return e;
}

// --- children and what they leave ------------------------------------------------

fd_state thread_model::fd_of(const sink& s) const {
  switch (s.kind) {
    case sink_kind::caller_out:
      return around_.closed[1] ? fd_state::closed : fd_state::open;
    case sink_kind::caller_err:
      return around_.closed[2] ? fd_state::closed : fd_state::open;
    case sink_kind::pipe:
      return drains(s.id) ? fd_state::open : fd_state::may_break;
    case sink_kind::file:
    case sink_kind::error_pipe:
      break;
  }
  return fd_state::open;
}

// Whether whoever reads the pipe reads it to its end, so that no write into
// it can fail: the runner or its output stream (both live until release), or
// a child that copies its input first and whose own output goes through.
bool thread_model::drains(int pipe) const {
  const pipe_info& p = pipes_[pipe];
  switch (p.end) {
    case pipe_end::held:
    case pipe_end::stream:
      return true;
    case pipe_end::lost:
      return false;
    case pipe_end::child:
      break;
  }
  const child_info& reader = children_[p.reader];
  return !reader.killed && reads_all_input_first(reader.s) && fd_of(reader.out) == fd_state::open;
}

child_setup thread_model::setup_for(const child_info& ch, bool out_open) const {
  child_setup s;
  s.s = &ch.s;
  s.merged = ch.merged;
  switch (ch.in) {
    case input_kind::caller:
      if (around_.closed[0]) {
        s.stdin_closed = true;
      } else {
        s.stdin_data = std::string();  // the worker's 0 is /dev/null
      }
      break;
    case input_kind::pipe: {
      const bytes_set data = pipe_content(ch.in_pipe, &s.stdin_most);
      if (data.single()) s.stdin_data = data.alts[0];
      break;
    }
    case input_kind::file:
      s.stdin_data = ch.in_data;
      s.stdin_most = ch.in_most;
      break;
  }
  s.out = out_open ? fd_state::open : fd_of(ch.out);
  s.err = ch.merged ? s.out : fd_of(ch.err);
  if (ch.env == env_with_path || ch.env == env_without_path)
    s.environment = &environment_of(ch.env);
  return s;
}

child_results thread_model::results_of(int child) const {
  const child_info& ch = children_[child];
  if (ch.frozen) return ch.results;
  if (ch.killed) return child_results{false, {}, 0, 0};
  return simulate_child(setup_for(ch, false));
}

void thread_model::freeze(int child) {
  child_info& ch = children_[child];
  if (ch.frozen || ch.killed) return;
  ch.results = simulate_child(setup_for(ch, false));
  ch.frozen = true;
}

status_set thread_model::status_of(int child) const {
  const child_info& ch = children_[child];
  status_set s;
  if (ch.wait_failed) {
    s.allowed = {0};  // a failed wait stores no status; the runner reports 0
    return s;
  }
  const child_results r = results_of(child);
  if (ch.killed || !r.known) {
    s.any = true;
    return s;
  }
  for (const child_result& alt : r.alts) {
    if (std::find(s.allowed.begin(), s.allowed.end(), alt.status) == s.allowed.end())
      s.allowed.push_back(alt.status);
  }
  return s;
}

// What a pipe's reader gets: everything its writer wrote when that write went
// through. (Where it may not have, the reader stopped reading first, and what
// it does no longer depends on the bytes.)
bytes_set thread_model::pipe_content(int pipe, std::size_t* most) const {
  const pipe_info& p = pipes_[pipe];
  if (p.from_caller) {
    *most = pipe_budget;
    return p.caller_open ? bytes_set::unknown() : bytes_set::exactly(p.caller_data);
  }
  if (p.writer < 0) {
    *most = 0;
    return bytes_set::exactly("");
  }
  const child_info& writer = children_[p.writer];
  const child_results r = simulate_child(setup_for(writer, true));
  *most = r.most_out;
  if ((writer.killed && !writer.frozen) || !r.known || r.alts.size() != 1 || !r.alts[0].out) {
    return bytes_set::unknown();
  }
  return bytes_set::exactly(*r.alts[0].out);
}

// What `child` left through its descriptor `fd` (1 or 2).
bytes_set thread_model::sink_data(int child, int fd) const {
  const child_info& ch = children_[child];
  if (fd == 2 && ch.merged) return bytes_set::exactly("");  // it all went with descriptor 1
  const child_results r = results_of(child);
  if (!r.known) return bytes_set::unknown();
  bytes_set data;
  for (const child_result& alt : r.alts) {
    const std::optional<std::string>& bytes = fd == 1 ? alt.out : alt.err;
    if (!bytes) return bytes_set::unknown();
    if (std::find(data.alts.begin(), data.alts.end(), *bytes) == data.alts.end())
      data.alts.push_back(*bytes);
  }
  if (data.alts.size() > max_alternatives) return bytes_set::unknown();
  return data;
}

bytes_set thread_model::file_content(int file) const {
  const file_info& f = files_[file];
  if (f.unknown) return bytes_set::unknown();
  bytes_set content = bytes_set::exactly("");
  for (const segment& s : f.segments) {
    if (s.child < 0) {
      content = concatenated(content, bytes_set::exactly(s.literal));
    } else if (!children_[s.child].waited && !children_[s.child].frozen) {
      return bytes_set::unknown();  // still writing
    } else {
      content = concatenated(content, sink_data(s.child, s.fd));
    }
  }
  return content;
}

// --- files ---------------------------------------------------------------------------

int thread_model::file_at(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  for (int i = 0; i < static_cast<int>(files_.size()); ++i) {
    const file_info& f = files_[i];
    if (!f.gone && !f.random_name && f.dir == dir && f.name == name) return i;
  }
  file_info f;
  f.dir = dir;
  f.name = name;
  files_.push_back(f);
  return static_cast<int>(files_.size()) - 1;
}

int thread_model::random_file(const std::string& dir, const std::string& stem,
                              const std::string& suffix) {
  file_info f;
  f.dir = dir;
  f.random_name = true;
  f.name = stem;
  f.suffix = suffix;
  f.exists = true;  // made empty with its name
  files_.push_back(f);
  return static_cast<int>(files_.size()) - 1;
}

// A launch opens `file` for a child to write: truncated, or to append to.
// Bytes of children still running there, or a stream still writing there,
// make what it will hold unknown; so does a child still reading it.
void thread_model::open_for_writing(int file, bool append) {
  file_info& f = files_[file];
  ++f.generation;
  bool busy = f.stream_open;
  for (const segment& s : f.segments) busy = busy || (s.child >= 0 && !children_[s.child].waited);
  for (child_info& ch : children_) {
    if (ch.in == input_kind::file && ch.in_file == file && !ch.waited) ch.in_data.reset();
  }
  if (busy) {
    f.unknown = true;
  } else if (!append) {
    f.segments.clear();
    f.unknown = false;
  }
  f.exists = true;
}

// The runner's stream on its input file is closed: what it held reaches the file.
void thread_model::close_input_file(runner_info& r) {
  r.caller_may_write_file = false;
  if (r.input_file < 0) return;
  file_info& f = files_[r.input_file];
  if (!f.buffered.empty()) f.segments.push_back({-1, 1, f.buffered});
  f.buffered.clear();
  f.stream_open = false;
  r.input_file = -1;
}

// --- collecting and releasing -------------------------------------------------------

// Waits for the runner's pending children as pex_collect does; false when a
// wait fails (with SIGCHLD ignored, every one does).
bool thread_model::collect(runner_info& r, bool done) {
  if (!pending(r)) return true;
  for (std::size_t i = r.reaped; i < r.children.size(); ++i) {
    if (done) {
      children_[r.children[i]].killed = true;
    } else {
      freeze(r.children[i]);
    }
  }
  const bool ok = around_.sigchld != child_signal::ignored;
  for (std::size_t i = r.reaped; i < r.children.size(); ++i) {
    child_info& ch = children_[r.children[i]];
    ch.waited = true;
    ch.wait_failed = !ok;
  }
  r.reaped = r.children.size();
  return ok;
}

void thread_model::release(runner_info& r) {
  close_input_file(r);
  collect(r, true);
  if (r.st == stage_input::pipe) pipes_[r.in_pipe].end = pipe_end::lost;
  if (r.output && r.output->kind == stream_kind::output_pipe)
    pipes_[r.output->id].end = pipe_end::lost;
  for (int file : r.registered) {
    files_[file].exists = false;
    files_[file].gone = true;
  }
  r = runner_info();
}

// --- calls ---------------------------------------------------------------------------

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

expectation thread_model::new_runner(const call& c) {
  if (c.runner < 0 || c.runner >= static_cast<int>(runners_.size()) || runners_[c.runner].live)
    return skip("the runner's slot is taken");
  runner_info& r = runners_[c.runner];
  r = runner_info();
  r.live = true;
  r.create_flags = c.flags;
  r.temp_base = c.temp_base;
  return expectation();
}

// What the stage would read and write, for the checks made before a launch
// changes anything: the sizes it could push into a pipe.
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
      return fail_after_input("could not create temporary file", 0);
    } else {
      temp = random_file(thread_dir(thread_), temp_base_stem(r.temp_base), "");
    }
    if ((r.create_flags & PEX_KEEP_TEMPS) == 0) r.registered.push_back(temp);
    r.st = stage_input::file;
    r.in_file = temp;
    if (missing) return fail_after_input("open temporary output file", ENOENT);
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
expectation thread_model::open_input_file(const call& c) {
  runner_info* r = live_runner(c.runner);
  if (r == nullptr) return skip("no runner in the slot");
  if (r->st == stage_input::unsure) return skip("the runner's state is not known");
  expectation e;
  if (!r->children.empty() || r->st != stage_input::stdin_) {
    e.errno_after = EINVAL;
    return e;
  }
  const bool suffix = (c.flags & PEX_NAME_IS_SUFFIX) != 0;
  int f = -1;
  if (!c.outname.null() && !suffix) {
    if (c.outname.missing_dir) {
      e.errno_after = ENOENT;
      return e;
    }
    f = file_at(name_path(thread_, c.outname));
  } else if (!c.outname.null() && r->temp_base >= 0) {
    if (temp_base_is_missing(r->temp_base)) {
      e.errno_after = ENOENT;
      return e;
    }
    f = file_at(temp_base_text(thread_, r->temp_base) + name_suffix(c.outname));
  } else if (!c.outname.null()) {
    f = random_file("tmp", "cc", name_suffix(c.outname));
  } else if (r->temp_base < 0) {
    f = random_file("tmp", "cc", "");
  } else if (temp_base_is_missing(r->temp_base)) {
    e.errno_after = ENOENT;  // from mkostemps
    return e;
  } else {
    f = random_file(thread_dir(thread_), temp_base_stem(r->temp_base), "");
  }
  open_for_writing(f, false);
  files_[f].stream_open = true;
  r->st = stage_input::file;
  r->in_file = f;
  r->input_file = f;
  r->caller_may_write_file = true;
  e.non_null = true;
  return e;
}

expectation thread_model::open_input_pipe(const call& c) {
  runner_info* r = live_runner(c.runner);
  if (r == nullptr) return skip("no runner in the slot");
  if (r->st == stage_input::unsure) return skip("the runner's state is not known");
  expectation e;
  if (!r->children.empty() || r->st != stage_input::stdin_ || (r->create_flags & PEX_PIPES) == 0) {
    e.errno_after = EINVAL;
    return e;
  }
  pipe_info p;
  p.from_caller = true;
  p.caller_open = true;
  r->caller_pipe = static_cast<int>(pipes_.size());
  pipes_.push_back(p);
  r->st = stage_input::pipe;
  r->in_pipe = r->caller_pipe;
  e.non_null = true;
  return e;
}

expectation thread_model::write_input(const call& c) {
  runner_info* r = live_runner(c.runner);
  if (r == nullptr) return skip("no runner in the slot");
  expectation e;
  if (r->caller_pipe >= 0) {
    pipe_info& p = pipes_[r->caller_pipe];
    if (p.caller_data.size() + c.data.size() > pipe_budget)
      return skip("the input pipe would get more than its budget");
    p.caller_data += c.data;
    p.unflushed += c.data.size();
    if (c.flush) {
      e.may_fail = p.unflushed > 0 && !drains(r->caller_pipe);
      p.unflushed = 0;
    }
    return e;
  }
  if (r->caller_may_write_file) {
    file_info& f = files_[r->input_file];
    std::size_t written = f.buffered.size();
    for (const segment& s : f.segments) written += s.literal.size();
    if (written + c.data.size() > input_file_budget)
      return skip("the input file would get more than its budget");
    f.buffered += c.data;
    if (c.flush) {
      f.segments.push_back({-1, 1, f.buffered});
      f.buffered.clear();
    }
    return e;
  }
  return skip("no input stream of the caller's to write");
}

expectation thread_model::close_input(const call& c) {
  runner_info* r = live_runner(c.runner);
  if (r == nullptr || r->caller_pipe < 0) return skip("no input pipe to close");
  pipe_info& p = pipes_[r->caller_pipe];
  expectation e;
  e.may_fail = p.unflushed > 0 && !drains(r->caller_pipe);
  p.caller_open = false;
  p.unflushed = 0;
  r->caller_pipe = -1;
  return e;
}

expectation thread_model::output_stream(const call& c) {
  runner_info* r = live_runner(c.runner);
  if (r == nullptr) return skip("no runner in the slot");
  if (r->st == stage_input::unsure) return skip("the runner's state is not known");
  expectation e;
  if (r->st == stage_input::file) {
    if (pending(*r)) {
      if (input_pipe_open()) return skip("it would wait while an input pipe of the thread is open");
      // A failed wait leaves the runner as it was.
      if (!collect(*r, false)) {
        e.errno_after = ECHILD;
        return e;
      }
    }
    if (!files_[r->in_file].exists) {
      e.errno_after = ENOENT;
      r->st = stage_input::complete;
      r->in_file = -1;
      return e;
    }
    r->output =
        read_stream{stream_kind::output_file, r->in_file, files_[r->in_file].generation, "", false};
    r->st = stage_input::complete;
    r->in_file = -1;
    e.non_null = true;
    return e;
  }
  if (r->st == stage_input::pipe) {
    pipes_[r->in_pipe].end = pipe_end::stream;
    r->output = read_stream{stream_kind::output_pipe, r->in_pipe, 0, "", false};
    r->st = stage_input::complete;
    r->in_pipe = -1;
    e.non_null = true;
    return e;
  }
  return e;  // nothing to read: null, errno untouched
}

expectation thread_model::error_stream(const call& c) {
  runner_info* r = live_runner(c.runner);
  if (r == nullptr) return skip("no runner in the slot");
  expectation e;
  e.errno_after = errno_not_promised;
  if (!r->error_pipe_held) return e;
  r->errors.push_back(read_stream{stream_kind::error, r->error_child, 0, "", false});
  r->error_pipe_held = false;
  e.non_null = true;
  return e;
}

thread_model::read_stream* thread_model::stream_of(const call& c) {
  runner_info* r = live_runner(c.runner);
  if (r == nullptr) return nullptr;
  if (c.kind == op::read_output) return r->output ? &*r->output : nullptr;
  return r->errors.empty() ? nullptr : &r->errors.back();
}

bytes_set thread_model::stream_content(const read_stream& s) const {
  switch (s.kind) {
    case stream_kind::output_pipe: {
      std::size_t most = 0;
      return pipe_content(s.id, &most);
    }
    case stream_kind::output_file:
      if (files_[s.id].generation != s.generation) return bytes_set::unknown();
      return file_content(s.id);
    case stream_kind::error:
      break;
  }
  return sink_data(s.id, 2);
}

expectation thread_model::read(const call& c) {
  read_stream* s = stream_of(c);
  if (s == nullptr) return skip("no stream to read");
  if (input_pipe_open()) return skip("a read may wait while an input pipe of the thread is open");
  expectation e;
  const bytes_set whole = stream_content(*s);
  e.content.known = whole.known;
  for (const std::string& alt : whole.alts) {
    if (alt.compare(0, s->so_far.size(), s->so_far) != 0) continue;
    const std::string rest =
        alt.substr(s->so_far.size(), c.count > 0 ? static_cast<std::size_t>(c.count) : alt.npos);
    if (std::find(e.content.alts.begin(), e.content.alts.end(), rest) == e.content.alts.end())
      e.content.alts.push_back(rest);
  }
  if (whole.known && e.content.alts.empty()) e.content = bytes_set::unknown();
  // After the end, whether stdio reads again (bytes written since) or keeps
  // to the end it met depends on the size asked for.
  if (s->ended && e.content.known && !e.content.holds("")) e.content.alts.push_back("");
  return e;
}

void thread_model::after_read(const call& c, const std::string& got) {
  read_stream* s = stream_of(c);
  if (s == nullptr) return;
  s->so_far += got;
  if (c.count > 0 && got.size() == static_cast<std::size_t>(c.count)) return;
  s->ended = true;
  // At the end of the stream its writer has ended: what it did is settled.
  // (A stage whose standard error was merged into its output never wrote
  // into its error pipe: that pipe ends at once, whatever the stage does.)
  if (s->kind == stream_kind::error && !children_[s->id].merged) freeze(s->id);
  if (s->kind == stream_kind::output_pipe && pipes_[s->id].writer >= 0)
    freeze(pipes_[s->id].writer);
}

expectation thread_model::get_status(const call& c) {
  runner_info* r = live_runner(c.runner);
  if (r == nullptr) return skip("no runner in the slot");
  if (pending(*r) && input_pipe_open())
    return skip("it would wait while an input pipe of the thread is open");
  expectation e;
  if (!collect(*r, false)) {
    e.errno_after = ECHILD;
    return e;
  }
  e.result = 1;
  e.children = static_cast<int>(r->children.size());
  for (int i = 0; i < c.count && i < e.children; ++i)
    e.statuses.push_back(status_of(r->children[i]));
  return e;
}

expectation thread_model::get_usage(const call& c) {
  runner_info* r = live_runner(c.runner);
  if (r == nullptr) return skip("no runner in the slot");
  if (pending(*r) && input_pipe_open())
    return skip("it would wait while an input pipe of the thread is open");
  expectation e;
  const bool waited = collect(*r, false);
  e.children = static_cast<int>(r->children.size());
  e.result = waited && (r->create_flags & PEX_KEEP_TIMES) != 0 && e.children > 0 ? 1 : 0;
  if (e.result == 1) {
    for (int i = 0; i < c.count && i < e.children; ++i)
      e.zero_times.push_back(children_[r->children[i]].wait_failed);
  }
  return e;
}

expectation thread_model::collect_call(const call& c) {
  runner_info* r = live_runner(c.runner);
  if (r == nullptr) return skip("no runner in the slot");
  if (pending(*r) && c.done == 0 && input_pipe_open())
    return skip("it would wait while an input pipe of the thread is open");
  expectation e;
  e.result = 1;
  if (!collect(*r, c.done != 0)) {
    e.result = 0;
    e.errmsg = "wait";
    e.err = ECHILD;
  }
  return e;
}

expectation thread_model::release_call(const call& c) {
  runner_info* r = live_runner(c.runner);
  if (r == nullptr) return skip("no runner in the slot");
  if (input_pipe_open()) return skip("it waits while an input pipe of the thread is open");
  release(*r);
  return expectation();
}

expectation thread_model::step(const call& c) {
  switch (c.kind) {
    case op::new_runner:
      return new_runner(c);
    case op::launch: {
      runner_info* r = live_runner(c.runner);
      if (r == nullptr) return skip("no runner in the slot");
      return launch(*r, c);
    }
    case op::open_input_file:
      return open_input_file(c);
    case op::open_input_pipe:
      return open_input_pipe(c);
    case op::write_input:
      return write_input(c);
    case op::close_input:
      return close_input(c);
    case op::output_stream:
      return output_stream(c);
    case op::read_output:
    case op::read_error:
      return read(c);
    case op::error_stream:
      return error_stream(c);
    case op::get_status:
      return get_status(c);
    case op::get_usage:
      return get_usage(c);
    case op::collect:
      return collect_call(c);
    case op::release:
      return release_call(c);
    case op::run_once:
      return run_once(c);
  }
  return skip("an unknown call");
}

// --- the end of a thread ------------------------------------------------------------

std::vector<call> thread_model::closing_calls() const {
  std::vector<call> calls;
  for (int slot : live_slots()) {
    if (runners_[slot].caller_pipe < 0) continue;
    call c;
    c.kind = op::close_input;
    c.runner = slot;
    calls.push_back(c);
  }
  for (int slot : live_slots()) {
    call c;
    c.kind = op::release;
    c.runner = slot;
    calls.push_back(c);
  }
  return calls;
}

std::vector<expected_file> thread_model::files_left() const {
  std::vector<expected_file> left;
  for (int i = 0; i < static_cast<int>(files_.size()); ++i) {
    const file_info& f = files_[i];
    if (!f.exists || f.gone) continue;
    left.push_back({f.dir, f.random_name, f.name, f.suffix, file_content(i)});
  }
  return left;
}

std::vector<bytes_set> thread_model::caller_output(int fd) const {
  std::vector<bytes_set> parts;
  if (around_.closed[fd]) return parts;
  for (int i = 0; i < static_cast<int>(children_.size()); ++i) {
    const child_info& ch = children_[i];
    if (fd == 1 && ch.out.kind == sink_kind::caller_out) parts.push_back(sink_data(i, 1));
    if (fd == 2 && !ch.merged && ch.err.kind == sink_kind::caller_err)
      parts.push_back(sink_data(i, 2));
  }
  return parts;
}

}  // namespace pex_seq
