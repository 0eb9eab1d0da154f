// The thread model's streams: the input the caller arranges and writes, the
// output and error streams it is handed and reads.
#include <errno.h>

#include <algorithm>

#include "model.h"
#include "paths.h"
#include "pex/pex.h"

namespace pex_seq {

// Models the stdio streams a caller gets from a runner: an input file or pipe it fills before or
// between launches, and the output and error streams it reads afterwards. Opening input sets `st`
// and `in_file` or `in_pipe`, which the next launch or the output stream call takes over. Reads
// come in pairs: `read` predicts the bytes allowed without changing the stream, then `after_read`
// records the bytes really got, which narrows the next prediction. Calls whose outcome cannot be
// predicted, or that might wait forever, are skipped.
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
  // Opened without append, so whatever an earlier use of the same name left in the file does not
  // count as input.
  open_for_writing(f, false);
  files_[f].stream_open = true;
  r->st = stage_input::file;
  // Two indexes to one file: a launch takes `in_file` and resets it to -1, while `input_file`
  // stays as the target of `write_input` for as long as `caller_may_write_file` holds.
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
  // The state is tested besides the children because a failed launch starts no child and may still
  // complete the pipeline. Unlike an input file, an input pipe also needs a runner made with
  // PEX_PIPES.
  if (!r->children.empty() || r->st != stage_input::stdin_ || (r->create_flags & PEX_PIPES) == 0) {
    e.errno_after = EINVAL;
    return e;
  }
  pipe_info p;
  p.from_caller = true;
  p.caller_open = true;
  // The index is taken before the push, so it is that of the new pipe. `caller_pipe` stands for
  // the end the caller writes and `in_pipe` for the end the next stage reads; a launch that takes
  // the reading end leaves `caller_pipe` set, so writing may go on while the child runs.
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
    // `caller_data` holds everything written so far, flushed or not, so the budget bounds the
    // total and not what is in the pipe at one moment.
    if (p.caller_data.size() + c.data.size() > pipe_budget)
      return skip("the input pipe would get more than its budget");
    p.caller_data += c.data;
    p.unflushed += c.data.size();
    if (c.flush) {
      // Only bytes still in the stdio buffer can make the flush fail, so this is worked out before
      // `unflushed` is cleared. Without a flush the error, if there is one, is left for a later
      // flush or the close.
      e.may_fail = p.unflushed > 0 && !drains(r->caller_pipe);
      p.unflushed = 0;
    }
    return e;
  }
  if (r->caller_may_write_file) {
    file_info& f = files_[r->input_file];
    std::size_t written = f.buffered.size();
    // What was flushed earlier lies in literal segments, the rest in `buffered`. With 10 bytes
    // flushed, 5 buffered and 3 new ones, 18 are held against the budget.
    for (const segment& s : f.segments) written += s.literal.size();
    if (written + c.data.size() > input_file_budget)
      return skip("the input file would get more than its budget");
    f.buffered += c.data;
    if (c.flush) {
      // Writer -1 marks bytes of the caller's own, where a launch puts the child's index and an
      // empty literal.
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
  // Closing flushes what is left, so it can fail as a flush can. This must come before the lines
  // below, which clear both the count and the pipe's index.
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
    // The file is complete only when the stages writing it have ended, so the call waits for them
    // first.
    if (pending(*r)) {
      if (input_pipe_open()) return skip("it would wait while an input pipe of the thread is open");
      // A failed wait leaves the runner as it was.
      if (!collect(*r, false)) {
        e.errno_after = ECHILD;
        return e;
      }
    }
    // The runner knows its file by name, and that name may by now lead to another file or to none.
    // If there is none, the pipeline is complete all the same and a second call gives null with
    // errno untouched.
    r->in_file = file_named_now(r->in_file);
    if (!files_[r->in_file].exists) {
      e.errno_after = ENOENT;
      r->st = stage_input::complete;
      r->in_file = -1;
      return e;
    }
    // The generation is kept so that `stream_content` can tell when the file is no longer in the
    // state this stream was opened on; it then answers unknown.
    r->output =
        read_stream{stream_kind::output_file, r->in_file, files_[r->in_file].generation, "", false};
    r->st = stage_input::complete;
    r->in_file = -1;
    e.non_null = true;
    return e;
  }
  if (r->st == stage_input::pipe) {
    // The reading end passes from the runner to the stream, so no later stage can take it.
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
  // Earlier error streams stay in the list, but reads go to the newest one. Letting go of the pipe
  // also lifts the refusal of further launches that `error_pipe_held` causes.
  r->errors.push_back(read_stream{stream_kind::error, r->error_child, 0, "", false});
  r->error_pipe_held = false;
  e.non_null = true;
  return e;
}

// Points into the runner's own `output` or `errors`, so the result must not be kept across a call
// that hands out another stream.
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
    // Drops the alternatives that earlier reads have ruled out. An alternative shorter than
    // `so_far` fails the comparison too, which keeps the `substr` below within range. With "abc"
    // and "xyz" possible and "ab" read, a read of one byte expects only "c".
    if (alt.compare(0, s->so_far.size(), s->so_far) != 0) continue;
    const std::string rest =
        alt.substr(s->so_far.size(), c.count > 0 ? static_cast<std::size_t>(c.count) : alt.npos);
    // Alternatives that differ only beyond this read give the same bytes: "abcd" and "abce" both
    // give "abc" for a count of 3.
    if (std::find(e.content.alts.begin(), e.content.alts.end(), rest) == e.content.alts.end())
      e.content.alts.push_back(rest);
  }
  // If nothing predicted agrees with what was read, an empty list would allow no result at all, so
  // the content becomes unknown.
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
  // A full read does not show the end, even if it took the last byte: 3 bytes got for a count of 3
  // leave the stream open-ended. A short read, or one without a count, has met the end.
  if (c.count > 0 && got.size() == static_cast<std::size_t>(c.count)) return;
  s->ended = true;
  // At the end of the stream its writer has ended: what it did is settled.
  // (A stage whose standard error was merged into its output never wrote
  // into its error pipe: that pipe ends at once, whatever the stage does.)
  if (s->kind == stream_kind::error && !children_[s->id].merged) freeze(s->id);
  // A pipe opened by the caller and handed straight back as output has had no writing child set by
  // a launch, so there is nothing to freeze.
  if (s->kind == stream_kind::output_pipe && pipes_[s->id].writer >= 0)
    freeze(pipes_[s->id].writer);
}

}  // namespace pex_seq
