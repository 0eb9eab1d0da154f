/*
 * Predicts what each runner call of one thread must give, and keeps the state those predictions
 * rest on. step() hands a call to its handler, which returns either a skip or an expectation after
 * changing the runners. Runners name their children, pipes and files by index into lists the whole
 * model shares, so those entries outlive the runner. The calls that wait go through collect(),
 * which settles how the pending children ended. Once the calls from closing_calls() have been
 * stepped too, files_left() and caller_output() tell what remains.
 */
#include "model.h"

#include <errno.h>
#include <sys/wait.h>

#include <algorithm>

#include "paths.h"
#include "pex/pex.h"

namespace pex_seq {

// An unknown set accepts any text, while a known set without alternatives accepts none.
bool bytes_set::holds(const std::string& text) const {
  return !known || std::find(alts.begin(), alts.end(), text) != alts.end();
}

// With `any`, the child must still have ended by exit or signal, so a stopped status is refused.
bool status_set::holds(int status) const {
  if (any) return WIFEXITED(status) || WIFSIGNALED(status);
  return std::find(allowed.begin(), allowed.end(), status) != allowed.end();
}

// Every value but env_with_path gets the second list, env_none included, so callers check `env`
// first. The lists are static, so a pointer to one stays good.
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

// Gives the lowest free slot, or -1 when all three are live.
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

// The queries from here on index without a range check, so `slot` must be 0 to 2. A released slot
// answers with the defaults.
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

// Looks at the pipes of the whole thread, not of one runner: a child reading such a pipe meets no
// end until the caller closes it, so waiting could last forever.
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

// --- collecting and releasing -------------------------------------------------------

// Waits for the runner's pending children as pex_collect does; false when a
// wait fails (with SIGCHLD ignored, every one does).
bool thread_model::collect(runner_info& r, bool done) {
  // With nothing pending no wait is made, so this succeeds even with SIGCHLD ignored.
  if (!pending(r)) return true;
  for (std::size_t i = r.reaped; i < r.children.size(); ++i) {
    if (done) {
      children_[r.children[i]].killed = true;
    } else {
      // The results are fixed now, under the pipes as they stand, so that a pipe lost at a later
      // release cannot change them. A killed child's ending stays unknown instead.
      freeze(r.children[i]);
    }
  }
  const bool ok = around_.sigchld != child_signal::ignored;
  for (std::size_t i = r.reaped; i < r.children.size(); ++i) {
    child_info& ch = children_[r.children[i]];
    ch.waited = true;
    ch.wait_failed = !ok;
  }
  // Failed waits count as made too. With two children and SIGCHLD ignored, `reaped` goes from 0 to
  // 2 and the first call fails; the next finds nothing pending and succeeds, with both statuses 0.
  r.reaped = r.children.size();
  return ok;
}

void thread_model::release(runner_info& r) {
  close_input_file(r);
  collect(r, true);
  if (r.st == stage_input::pipe) pipes_[r.in_pipe].end = pipe_end::lost;
  if (r.output && r.output->kind == stream_kind::output_pipe)
    pipes_[r.output->id].end = pipe_end::lost;
  // Removed by name: another runner may have made the file again by it.
  for (int file : r.registered) {
    file_info& f = files_[file_named_now(file)];
    f.exists = false;
    // Being gone makes file_at() start a new entry when the name is used again.
    f.gone = true;
  }
  // Comes last, since the steps above read the runner's indices; it also frees the slot.
  r = runner_info();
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
expectation thread_model::get_status(const call& c) {
  runner_info* r = live_runner(c.runner);
  if (r == nullptr) return skip("no runner in the slot");
  // Once all children are reaped the call no longer waits, so an open input pipe does not matter.
  if (pending(*r) && input_pipe_open())
    return skip("it would wait while an input pipe of the thread is open");
  expectation e;
  if (!collect(*r, false)) {
    e.errno_after = ECHILD;
    return e;
  }
  e.result = 1;
  e.children = static_cast<int>(r->children.size());
  // The smaller number wins: with two children, a count of 5 gives two statuses and a count of 1
  // gives one, while `children` is 2 both times.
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
  // The wait comes before the flag is looked at, so the children are reaped even when no times
  // were kept.
  const bool waited = collect(*r, false);
  e.children = static_cast<int>(r->children.size());
  // After a failed wait the first call gives 0, but a repeat can give 1, with zero times expected
  // for the children whose wait failed.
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
  // With `done` set the children are taken as killed, so an open input pipe cannot hold up the
  // wait.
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
  // Stricter than collect_call(): any open input pipe of the thread bars the release, even with no
  // child pending.
  if (input_pipe_open()) return skip("it waits while an input pipe of the thread is open");
  release(*r);
  return expectation();
}

expectation thread_model::step(const call& c) {
  switch (c.kind) {
    case op::new_runner:
      return new_runner(c);
    case op::launch: {
      // launch() takes a reference, so the slot is checked here.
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
  // All pipes are closed before the first release, because release_call() skips while any is open.
  // With slots 0 and 2 live and a pipe on 0, the list is close 0, release 0, release 2. The calls
  // take effect only when stepped.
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
    // An entry can stand for a path that was only looked up, so being listed does not mean the
    // file exists.
    if (!f.exists || f.gone) continue;
    left.push_back({f.dir, f.random_name, f.name, f.suffix, file_content(i)});
  }
  return left;
}

// `fd` is 1 or 2. A descriptor closed in the worker gives no parts.
std::vector<bytes_set> thread_model::caller_output(int fd) const {
  std::vector<bytes_set> parts;
  if (around_.closed[fd]) return parts;
  for (int i = 0; i < static_cast<int>(children_.size()); ++i) {
    const child_info& ch = children_[i];
    if (fd == 1 && ch.out.kind == sink_kind::caller_out) parts.push_back(sink_data(i, 1));
    // A merged child's error output is already in its part for descriptor 1, so it must not count
    // here.
    if (fd == 2 && !ch.merged && ch.err.kind == sink_kind::caller_err)
      parts.push_back(sink_data(i, 2));
  }
  return parts;
}

}  // namespace pex_seq
