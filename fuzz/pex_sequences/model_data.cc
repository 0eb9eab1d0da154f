// The thread model's account of what children do and leave: each child's
// endings under the descriptors it got, what a pipe's reader gets, what a
// file holds.
#include <algorithm>

#include "model.h"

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

// What a runner that opens `file` by its name finds now: a file removed at a
// release may have been made again by that name, for another runner.
int thread_model::file_named_now(int file) const {
  const file_info& was = files_[file];
  if (!was.gone || was.random_name) return file;
  for (int i = 0; i < static_cast<int>(files_.size()); ++i) {
    const file_info& f = files_[i];
    if (!f.gone && !f.random_name && f.dir == was.dir && f.name == was.name) return i;
  }
  return file;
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

}  // namespace pex_seq
