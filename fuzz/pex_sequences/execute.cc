/*
 * Makes one thread's calls on the library and holds every result against a model that runs
 * alongside. For a call the model steps first and says what to expect or that the call is to be
 * skipped; then the real call is made with the handles kept in its slot, and bytes read are handed
 * back to the model. The first mismatch is recorded and ends the run; otherwise the model's
 * closing calls follow the given ones. The two settings below are shared by the threads without a
 * lock, so they must be set before threads start.
 */
#include "execute.h"

#include <errno.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>

#include "describe.h"
#include "paths.h"
#include "pex/pex.h"

namespace pex_seq {

namespace {

// The table runners are made with: null for pex_new's.
const pex_ops* runner_ops = nullptr;

// Whether the names a call is given stay as they are until the runner is
// released; otherwise they are the caller's for the call only, and written
// over once it has returned, as a caller may reuse that memory.
bool names_kept = false;

// Values a call must leave alone, and so are set before it.
constexpr int kUntouched = -7777;
// Put into errno before a call so that "left alone" can be told from "set". It must differ from
// any error number the library could report.
constexpr int kErrnoBefore = 4321;
// Compared by address, not by content, to see whether pex_collect stored a pointer.
const char* const kTextBefore = "(untouched)";

// What the thread holds of one runner slot.
struct slot {
  pex_runner* r = nullptr;
  std::string temp_base;          // outlives the runner, as pex_new wants
  FILE* input_pipe = nullptr;     // the caller's
  FILE* input_file = nullptr;     // the runner's; written only until the first launch
  FILE* output = nullptr;         // the runner's
  std::vector<FILE*> errors;      // the runner's
  // A deque, because push_back leaves its elements where they are. Pointers handed to earlier
  // calls must stay valid until the release when names are kept; a vector could move its strings
  // as it grows, and short ones carry their characters with them.
  std::deque<std::string> names;  // the names given to its calls
};

// The name a call is given, or null.
const char* name_for_call(slot& s, const std::optional<std::string>& name) {
  // The pointer leads into the slot's own copy, which lives until the slot is reset.
  if (!name) return nullptr;
  s.names.push_back(*name);
  return s.names.back().c_str();
}

// Once the call has returned: the caller's memory is its own again.
void after_call(slot& s) {
  // The new text has the old length, so it goes into the same memory: "t0/n3" becomes "#####". A
  // pointer the library held on to would now lead to that instead of the name.
  if (names_kept) return;
  for (std::string& name : s.names) name.assign(name.size(), '#');
}

// A null-ended vector of C strings over `words`.
std::vector<char*> c_strings(std::vector<std::string>& words) {
  // The pointers lead into `words`, which must outlive them and must not be changed while they are
  // in use. No words give a vector holding just the null.
  std::vector<char*> pointers;
  for (std::string& w : words) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::string text_words(const char* text) { return text == nullptr ? "null" : cpp_literal(text); }

// Reads `count` bytes, or everything when count is 0; a read interrupted by
// a signal is taken up again.
std::string read_from(FILE* stream, int count) {
  std::string got;
  // npos serves as "no limit" for a count of 0. A count of 5000 asks for 4096 bytes first and then
  // for at most the 904 still missing.
  const std::size_t want = count > 0 ? static_cast<std::size_t>(count) : std::string::npos;
  char buffer[4096];
  while (got.size() < want) {
    const std::size_t n = std::fread(buffer, 1, std::min(sizeof buffer, want - got.size()), stream);
    got.append(buffer, n);
    // Bytes that arrived are kept even if the read was cut short; the reason for stopping is
    // looked at only when a read brings nothing.
    if (n > 0) continue;
    if (std::ferror(stream) && errno == EINTR) {
      // fread does not reset errno at the end of a file, so with the error mark left standing a
      // later end would look like another interruption and the loop would not finish.
      std::clearerr(stream);
      continue;
    }
    break;
  }
  return got;
}

// Drives one thread's run and is good for a single run(), which moves the collected result out.
// Its methods stop at a mismatch through fail(), and run() sees `failed` before going on.
class thread_runner {
 public:
  // There are three slots, so a call's `runner` must be 0, 1 or 2; the index is not checked when
  // it is used.
  thread_runner(const surroundings& around, int thread) : thread_(thread), slots_(3) {
    run_.model = thread_model(around, thread);
  }

  thread_run run(const std::vector<call>& calls) {
    // After a mismatch the model no longer describes the real runners, so neither the remaining
    // calls nor the closing ones are made.
    for (std::size_t i = 0; i < calls.size() && !run_.failed; ++i)
      make(calls[i], static_cast<int>(i));
    // The closing calls depend on what is still open, which the model knows.
    for (const call& c : run_.model.closing_calls()) {
      if (run_.failed) break;
      make(c, -1);
    }
    return std::move(run_);
  }

 private:
  // Only the first mismatch is kept. The signature holds the operation and the aspect but no
  // thread, index or value, so the same kind of mismatch gives the same signature wherever it
  // occurs, such as "pex_launch: text"; the particulars go into the message. An index of -1 marks
  // a closing call.
  void fail(const call& c, int index, const std::string& aspect, const std::string& expected,
            const std::string& got) {
    if (run_.failed) return;
    run_.failed = true;
    run_.found.signature = std::string(op_name(c.kind)) + ": " + aspect;
    run_.found.message = "thread " + std::to_string(thread_) + ", " +
                         (index >= 0 ? "call " + std::to_string(index) : std::string("closing")) +
                         ": " + describe_call(c, thread_) + "\n  expected " + expected +
                         "\n  got      " + got;
  }

  void make(const call& c, int index) {
    // The model must see the calls in the order they are made, skipped ones included, as its
    // answer rests on the steps before. The methods below rely on `skip` for calls whose runner or
    // stream is not there, since they use the slot's pointers unchecked.
    const expectation e = run_.model.step(c);
    if (e.skip) return;
    ++run_.calls;
    slot& s = slots_[c.runner];
    switch (c.kind) {
      case op::new_runner:
        // The base is copied into the fresh slot before pex_new gets a pointer to it; a local
        // string would be gone while the runner still needs it.
        s = slot();
        if (c.temp_base >= 0) s.temp_base = temp_base_text(thread_, c.temp_base);
        s.r = runner_ops == nullptr
                  ? pex_new(c.flags, "pex-seq", c.temp_base >= 0 ? s.temp_base.c_str() : nullptr)
                  : pex_new_with_ops(c.flags, "pex-seq",
                                     c.temp_base >= 0 ? s.temp_base.c_str() : nullptr, runner_ops);
        if (s.r == nullptr) fail(c, index, "result", "a runner", "null");
        return;
      case op::launch:
        return launch(s, c, index, e);
      case op::run_once:
        return run_once(c, index, e);
      case op::open_input_file:
      case op::open_input_pipe:
        return open_input(s, c, index, e);
      case op::write_input:
        return write_input(s, c, index, e);
      case op::close_input: {
        const int closed = std::fclose(s.input_pipe);
        // The stream is gone even when fclose reports an error, so the pointer is cleared in both
        // cases. Bytes still buffered are written out by fclose, which is where a pipe without a
        // reader can show itself; may_fail allows for that.
        s.input_pipe = nullptr;
        if (closed != 0 && !e.may_fail)
          fail(c, index, "result", "0", std::to_string(closed) + ", errno " + errno_name(errno));
        return;
      }
      case op::output_stream:
      case op::error_stream:
        return stream(s, c, index, e);
      case op::read_output:
      case op::read_error:
        return read(s, c, index, e);
      case op::get_status:
        return get_status(s, c, index, e);
      case op::get_usage:
        return get_usage(s, c, index, e);
      case op::collect:
        return collect(s, c, index, e);
      case op::release:
        pex_release(s.r);
        // Resetting the slot drops the runner's streams and frees the names and the base, so it
        // has to come after pex_release.
        s = slot();
        return;
    }
  }

  // The text and number a launch or run returned, against the expected ones.
  void check_text(const call& c, int index, const expectation& e, const char* errmsg, int err) {
    // With no text expected a null result is enough, and err is not judged. Otherwise both the
    // text and err must match; the null test comes first because comparing a string with a null
    // pointer is undefined.
    if (!e.errmsg) {
      if (errmsg != nullptr)
        fail(c, index, "text", "null", text_words(errmsg) + ", err " + errno_name(err));
      return;
    }
    if (errmsg == nullptr || *e.errmsg != errmsg || err != e.err) {
      fail(c, index, "text", cpp_literal(*e.errmsg) + ", err " + errno_name(e.err),
           text_words(errmsg) + ", err " + errno_name(err));
    }
  }

  void launch(slot& s, const call& c, int index, const expectation& e) {
    std::vector<std::string> words = stage_argv(c.child);
    std::vector<char*> argv = c_strings(words);
    std::vector<std::string> env_words;
    if (c.env == env_with_path || c.env == env_without_path) env_words = environment_of(c.env);
    // With no environment words this holds a lone null and is not passed on: env_none calls
    // pex_launch, and env_null passes a null pointer in its place.
    std::vector<char*> env = c_strings(env_words);
    const char* out = name_for_call(s, outname_of(c));
    const char* err_name = name_for_call(s, errname_of(c));
    int err = kUntouched;
    const char* errmsg =
        c.env == env_none
            ? pex_launch(s.r, c.flags, argv[0], argv.data(), out, err_name, &err)
            : pex_launch_with_env(s.r, c.flags, argv[0], argv.data(),
                                  c.env == env_null ? nullptr : env.data(), out, err_name, &err);
    // The names are overwritten before the returned text is examined, so a text that pointed into
    // them would be found changed.
    after_call(s);
    // The runner has closed its stream on the input file, or will.
    s.input_file = nullptr;
    check_text(c, index, e, errmsg, err);
  }

  // No slot is involved: the names are locals that live until the check is done. A returned text
  // requires `status` to be as it was set before the call, and a null text requires a status the
  // model allows.
  void run_once(const call& c, int index, const expectation& e) {
    std::vector<std::string> words = stage_argv(c.child);
    std::vector<char*> argv = c_strings(words);
    const std::optional<std::string> out = outname_of(c);
    const std::optional<std::string> err_name = errname_of(c);
    int status = kUntouched;
    int err = kUntouched;
    const char* errmsg =
        pex_run_once(c.flags, argv[0], argv.data(), "pex-seq", out ? out->c_str() : nullptr,
                     err_name ? err_name->c_str() : nullptr, &status, &err);
    check_text(c, index, e, errmsg, err);
    if (run_.failed) return;
    if (errmsg != nullptr && status != kUntouched)
      fail(c, index, "status", "*status untouched", status_words(status));
    if (errmsg == nullptr && !e.status.holds(status))
      fail(c, index, "status", statuses_words(e.status), status_words(status));
  }

  void open_input(slot& s, const call& c, int index, const expectation& e) {
    errno = kErrnoBefore;
    const char* name = name_for_call(s, outname_of(c));
    FILE* stream = c.kind == op::open_input_file ? pex_open_input_file(s.r, c.flags, name)
                                                 : pex_open_input_pipe(s.r, c.flags);
    // errno is saved at once, before after_call and the building of messages can change it. The
    // same is done after the other calls whose errno is judged.
    const int error_number = errno;
    after_call(s);
    if ((stream != nullptr) != e.non_null) {
      fail(c, index, "result", e.non_null ? "a stream" : "null, errno " + errno_name(e.errno_after),
           stream != nullptr ? "a stream" : "null, errno " + errno_name(error_number));
      return;
    }
    if (stream == nullptr && error_number != e.errno_after) {
      fail(c, index, "errno", errno_name(e.errno_after), errno_name(error_number));
      return;
    }
    if (stream == nullptr) return;
    if (c.kind == op::open_input_file) s.input_file = stream;
    if (c.kind == op::open_input_pipe) s.input_pipe = stream;
  }

  void write_input(slot& s, const call& c, int index, const expectation& e) {
    // An open pipe goes before an input file. close_input clears the pipe and a launch clears the
    // file, so a stale stream is not written to.
    FILE* stream = s.input_pipe != nullptr ? s.input_pipe : s.input_file;
    const std::size_t written = std::fwrite(c.data.data(), 1, c.data.size(), stream);
    if (written != c.data.size()) {
      fail(c, index, "result", std::to_string(c.data.size()) + " bytes taken",
           std::to_string(written));
      return;
    }
    // fwrite may do no more than fill the stream's buffer, so an error on the pipe can first
    // appear at this flush; may_fail excuses it here.
    if (c.flush && std::fflush(stream) != 0 && !e.may_fail)
      fail(c, index, "result", "fflush 0", "fflush failed, errno " + errno_name(errno));
  }

  void stream(slot& s, const call& c, int index, const expectation& e) {
    errno = kErrnoBefore;
    FILE* stream = c.kind == op::output_stream ? pex_output_stream(s.r, c.flags)
                                               : pex_error_stream(s.r, c.flags);
    const int error_number = errno;
    if ((stream != nullptr) != e.non_null) {
      std::string expected = e.non_null ? "a stream" : "null";
      if (!e.non_null && e.errno_after == errno_untouched) expected += ", errno untouched";
      if (!e.non_null && e.errno_after >= 0) expected += ", errno " + errno_name(e.errno_after);
      fail(c, index, "result", expected, stream != nullptr ? "a stream" : "null");
      return;
    }
    // errno_after is either a real error number or one of two marks: errno_untouched requires the
    // 4321 set above to be still there, and errno_not_promised leaves errno unchecked.
    if (stream == nullptr && e.errno_after != errno_not_promised) {
      const int want = e.errno_after == errno_untouched ? kErrnoBefore : e.errno_after;
      if (error_number != want) {
        fail(c, index, "errno", e.errno_after == errno_untouched ? "untouched" : errno_name(want),
             error_number == kErrnoBefore ? "untouched" : errno_name(error_number));
      }
      return;
    }
    if (stream == nullptr) return;
    if (c.kind == op::output_stream) {
      s.output = stream;
    } else {
      s.errors.push_back(stream);
    }
  }

  void read(slot& s, const call& c, int index, const expectation& e) {
    // The newest error stream is the last one added. Earlier ones stay in the list but are not
    // read again once another has been opened.
    FILE* stream = c.kind == op::read_output ? s.output : s.errors.back();
    const std::string got = read_from(stream, c.count);
    if (!e.content.holds(got)) {
      std::string expected;
      for (const std::string& alt : e.content.alts)
        expected += (expected.empty() ? "" : " or ") + excerpt(alt);
      fail(c, index, "bytes", expected, excerpt(got));
      return;
    }
    // The expectation may allow several contents, so the model is told which bytes really came,
    // and only once they have proved to be among them.
    run_.model.after_read(c, got);
  }

  void get_status(slot& s, const call& c, int index, const expectation& e) {
    // Two entries more than `count` are there to catch writes past the end. For a count of 3 there
    // are five entries, and those at 3 and 4 must still hold -7777 afterwards.
    std::vector<int> statuses(static_cast<std::size_t>(c.count) + 2, kUntouched);
    errno = kErrnoBefore;
    const int result = pex_get_status(s.r, c.count, statuses.data());
    const int error_number = errno;
    if (result != e.result) {
      fail(c, index, "result", std::to_string(e.result),
           std::to_string(result) + ", errno " + errno_name(error_number));
      return;
    }
    if (result == 0) {
      if (error_number != e.errno_after)
        return fail(c, index, "errno", errno_name(e.errno_after), errno_name(error_number));
      for (int v : statuses) {
        if (v != kUntouched) return fail(c, index, "statuses", "nothing copied", "a status copied");
      }
      return;
    }
    // Entries with a child behind them must hold a status the model allows, the rest up to `count`
    // must be 0. With two children and a count of 3, entry 2 is 0.
    for (int i = 0; i < c.count; ++i) {
      const std::size_t at = static_cast<std::size_t>(i);
      if (i < static_cast<int>(e.statuses.size())) {
        if (!e.statuses[at].holds(statuses[at])) {
          return fail(c, index, "status",
                      "child " + std::to_string(i) + ": " + statuses_words(e.statuses[at]),
                      status_words(statuses[at]));
        }
      } else if (statuses[at] != 0) {
        return fail(c, index, "statuses", "entry " + std::to_string(i) + " (no such child) 0",
                    std::to_string(statuses[at]));
      }
    }
    if (statuses[static_cast<std::size_t>(c.count)] != kUntouched ||
        statuses[static_cast<std::size_t>(c.count) + 1] != kUntouched)
      fail(c, index, "statuses", "nothing written past `count` entries",
           "an entry past them written");
  }

  void get_usage(slot& s, const call& c, int index, const expectation& e) {
    pex_child_time untouched;
    std::memset(&untouched, 0x5a, sizeof untouched);
    std::vector<pex_child_time> times(static_cast<std::size_t>(c.count) + 2, untouched);
    const int result = pex_get_usage(s.r, c.count, times.data());
    if (result != e.result)
      return fail(c, index, "result", std::to_string(e.result), std::to_string(result));
    auto same = [](const pex_child_time& a, const pex_child_time& b) {
      return std::memcmp(&a, &b, sizeof a) == 0;
    };
    const pex_child_time zero{};
    // Real times cannot be foretold, so they are only checked for range, with microseconds from 0
    // to 999999. With a count of 3 and one child whose zero_times entry is false, entry 0 gets
    // that check, 1 and 2 must be zero, and 3 and 4 must keep the 0x5a filling. After a result of
    // 0 the whole vector must keep it.
    for (std::size_t i = 0; i < times.size(); ++i) {
      const pex_child_time& t = times[i];
      std::string problem;
      if (result == 0 || i >= static_cast<std::size_t>(c.count)) {
        if (!same(t, untouched)) problem = "untouched";
      } else if (i >= e.zero_times.size() || e.zero_times[i]) {
        if (!same(t, zero)) problem = "zero times";
      } else if (t.user_seconds < 0 || t.system_seconds < 0 || t.user_microseconds < 0 ||
                 t.system_microseconds < 0 || t.user_microseconds >= 1000000 ||
                 t.system_microseconds >= 1000000) {
        problem = "times in range";
      }
      if (!problem.empty())
        return fail(c, index, "times", "entry " + std::to_string(i) + " " + problem,
                    "something else");
    }
  }

  // A result of 1 must leave both outputs as they were set; a result of 0 is judged like a
  // launch's text and err.
  void collect(slot& s, const call& c, int index, const expectation& e) {
    const char* errmsg = kTextBefore;
    int err = kUntouched;
    const int result = pex_collect(s.r, c.done, &errmsg, &err);
    if (result != e.result) {
      return fail(
          c, index, "result", std::to_string(e.result),
          std::to_string(result) + " (" + text_words(errmsg) + ", err " + errno_name(err) + ")");
    }
    if (result == 1 && (errmsg != kTextBefore || err != kUntouched))
      return fail(c, index, "text", "errmsg and err untouched",
                  text_words(errmsg) + ", err " + errno_name(err));
    if (result == 0) check_text(c, index, e, errmsg, err);
  }

  // Also names the file of open_input_file. The flag turns this name alone into a suffix;
  // errname_of gives a path regardless.
  std::optional<std::string> outname_of(const call& c) const {
    if (c.outname.null()) return std::nullopt;
    return (c.flags & PEX_NAME_IS_SUFFIX) != 0 ? name_suffix(c.outname)
                                               : name_path(thread_, c.outname);
  }
  std::optional<std::string> errname_of(const call& c) const {
    if (c.errname.null()) return std::nullopt;
    return name_path(thread_, c.errname);
  }

  static std::string statuses_words(const status_set& s) {
    if (s.any) return "any status";
    std::string text;
    for (int v : s.allowed) text += (text.empty() ? "" : " or ") + status_words(v);
    return text;
  }

  int thread_;
  std::vector<slot> slots_;
  thread_run run_;
};

}  // namespace

// Only the pointer is stored, so the table must live as long as it is in use. pex_run_once is
// called without it, and a null goes back to pex_new.
void make_runners_with(const pex_ops* ops) { runner_ops = ops; }

// Nothing here turns this off again, so it holds for the rest of the process.
void keep_names_until_release() { names_kept = true; }

thread_run run_thread(const surroundings& around, int thread, const std::vector<call>& calls) {
  return thread_runner(around, thread).run(calls);
}

}  // namespace pex_seq
