/*
 * Cuts a failing case down by trying smaller candidates and keeping those that still fail with the
 * same signature. The case is first rid of calls the model would skip and run a few times to learn
 * how reliably it fails. Rounds then try fewer threads, plainer surroundings, fewer calls and
 * plainer calls, until a round changes nothing or time runs out. Candidates pass through `take`,
 * which replaces `outcome_.smallest`, the state the steps share, so lists and indexes drawn from
 * it must be renewed after a success.
 */
#include "shrink.h"

#include <time.h>

#include <vector>

#include "model.h"

namespace pex_seq {

namespace {

// The monotonic clock keeps the deadline steady when the system time is changed.
double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Collects forms of `original`, each with one change made.
template <typename T>
struct forms_of {
  // Held by reference, so the original must outlive this object; the forms are full copies and
  // don't depend on it.
  const T& original;
  std::vector<T> forms;
  template <typename Change>
  void with(Change change) {
    // Starts from a fresh copy each time, so changes never add up within one form.
    T form = original;
    change(form);
    forms.push_back(form);
  }
};

// Plainer forms of one call, each differing in one thing.
std::vector<call> plainer(const call& c) {
  forms_of<call> f{c, {}};
  auto with = [&f](auto change) { f.with(change); };
  // Clears one set flag per form: flags 5 give forms with 4 and with 1. This applies to every kind
  // of call.
  for (int bit = 1; bit <= c.flags; bit <<= 1) {
    if ((c.flags & bit) != 0) with([bit](call& d) { d.flags &= ~bit; });
  }
  switch (c.kind) {
    case op::new_runner:
      if (c.temp_base >= 0) with([](call& d) { d.temp_base = -1; });
      break;
    case op::launch:
    case op::run_once: {
      if (!c.outname.null()) with([](call& d) { d.outname = name_ref(); });
      if (!c.errname.null()) with([](call& d) { d.errname = name_ref(); });
      if (c.env != env_none) with([](call& d) { d.env = env_none; });
      if (c.child.program != program_kind::child)
        with([](call& d) { d.child.program = program_kind::child; });
      if (c.child.ending != ending_kind::normal)
        with([](call& d) { d.child.ending = ending_kind::normal; });
      for (std::size_t i = 0; i < c.child.actions.size(); ++i) {
        with([i](call& d) {
          d.child.actions.erase(d.child.actions.begin() + static_cast<long>(i));
        });
        const action& a = c.child.actions[i];
        // Numbers shrink by tens over repeated rounds, 250 to 25 to 2 to 0, while text drops to
        // its first character in one step.
        if (a.number > 1) with([i](call& d) { d.child.actions[i].number /= 10; });
        if (a.text.size() > 1) with([i](call& d) { d.child.actions[i].text.resize(1); });
      }
      break;
    }
    case op::write_input:
      // Halving keeps at least one byte: 10, 5, 2, 1.
      if (c.data.size() > 1) with([](call& d) { d.data.resize(d.data.size() / 2); });
      if (c.flush) with([](call& d) { d.flush = false; });
      break;
    case op::get_status:
    case op::get_usage:
    case op::read_output:
    case op::read_error:
      if (c.count > 0) with([](call& d) { d.count = 0; });
      break;
    case op::collect:
      if (c.done != 0) with([](call& d) { d.done = 0; });
      break;
    default:
      break;
  }
  return f.forms;
}

// Gives an empty list once everything is at its default, which is what ends the loop in
// `plainer_surroundings`.
std::vector<surroundings> plainer(const surroundings& s) {
  forms_of<surroundings> f{s, {}};
  auto with = [&f](auto change) { f.with(change); };
  if (s.timer) with([](surroundings& d) { d.timer = false; });
  if (s.sigchld != child_signal::by_default)
    with([](surroundings& d) { d.sigchld = child_signal::by_default; });
  for (int fd = 0; fd < 3; ++fd) {
    if (s.closed[fd]) with([fd](surroundings& d) { d.closed[fd] = false; });
  }
  return f.forms;
}

class shrinker {
 public:
  // The time allowed starts here, so the trials that settle the repeats use it up as well. `run`
  // is kept by reference and must outlive the shrinker.
  shrinker(const std::string& signature, const case_runner& run, double seconds)
      : signature_(signature), run_(run), deadline_(now_seconds() + seconds) {}

  shrink_outcome shrink(const test_case& failing) {
    outcome_.smallest = without_skipped_calls(failing);
    // If the failure can't be shown again, the caller gets the case back as it was, skipped calls
    // included.
    if (!settle_repeats()) {
      outcome_.smallest = failing;
      return outcome_;
    }
    outcome_.reproduced = true;
    bool progress = true;
    while (progress && !out_of_time()) {
      // Every way is tried in each round, even after one made progress.
      progress = fewer_threads();
      // The call stands before `||` so that it runs even when `progress` is already true.
      progress = plainer_surroundings() || progress;
      for (std::size_t t = 0; t < outcome_.smallest.threads.size(); ++t) {
        progress |= fewer_calls(t);
        progress |= plainer_calls(t);
      }
    }
    return outcome_;
  }

 private:
  bool out_of_time() const { return now_seconds() > deadline_; }

  bool fails_once(const test_case& c) {
    ++outcome_.trials;
    const case_result r = run_(c);
    // A failure with another signature counts as none; otherwise the case could drift towards a
    // different problem.
    return r.failed && r.found.signature == signature_;
  }

  // One failure among the repeats is enough. With 8 repeats, a failure showing in one run of four
  // is missed about one time in ten.
  bool fails(const test_case& c) {
    for (int i = 0; i < outcome_.repeats; ++i) {
      if (fails_once(c)) return true;
    }
    return false;
  }

  // A failure that shows every time needs one run per candidate; one that
  // comes and goes (a race) several.
  bool settle_repeats() {
    int failures = 0;
    // Three failures keep the single run per candidate; one or two lead to 8 repeats. None at all
    // allows up to 12 more runs, where the first failure settles it.
    for (int i = 0; i < 3; ++i) failures += fails_once(outcome_.smallest);
    if (failures == 3) return true;
    outcome_.repeats = 8;
    if (failures > 0) return true;
    for (int i = 0; i < 12 && !out_of_time(); ++i) {
      if (fails_once(outcome_.smallest)) return true;
    }
    return false;
  }

  // Takes `candidate` when it still fails.
  bool take(const test_case& candidate) {
    if (out_of_time()) return false;
    // Dropping a call can leave later ones without what they need. The cleaned form is what runs
    // and what is stored, so a case may lose more than was asked.
    const test_case normal = without_skipped_calls(candidate);
    if (!fails(normal)) return false;
    outcome_.smallest = normal;
    return true;
  }

  bool fewer_threads() {
    test_case& c = outcome_.smallest;
    // `c` refers to the very case `take` replaces, so both loops return straight after a success;
    // the next round goes on from there.
    if (c.threads.size() < 2) return false;
    // One thread alone, as thread 0.
    for (std::size_t t = 0; t < c.threads.size(); ++t) {
      test_case one = c;
      one.threads = {c.threads[t]};
      if (take(one)) return true;
    }
    // For failures that need several threads together, such as two out of three.
    for (std::size_t t = 0; t < c.threads.size(); ++t) {
      test_case fewer = c;
      fewer.threads.erase(fewer.threads.begin() + static_cast<long>(t));
      if (take(fewer)) return true;
    }
    return false;
  }

  bool plainer_surroundings() {
    bool progress = false;
    for (bool again = true; again;) {
      again = false;
      for (const surroundings& s : plainer(outcome_.smallest.around)) {
        test_case candidate = outcome_.smallest;
        candidate.around = s;
        if (take(candidate)) {
          progress = again = true;
          // The forms were made from the old surroundings, so they are made anew after a success.
          break;
        }
      }
    }
    return progress;
  }

  // Drops runs of calls, long runs first.
  bool fewer_calls(std::size_t t) {
    bool progress = false;
    // Seven calls are tried in runs of 3, then 1. A thread with a single call gives a run of 0, so
    // the loop doesn't start and the call stays.
    for (std::size_t chunk = outcome_.smallest.threads[t].size() / 2; chunk >= 1; chunk /= 2) {
      for (std::size_t from = 0; from < outcome_.smallest.threads[t].size() && !out_of_time();) {
        test_case candidate = outcome_.smallest;
        std::vector<call>& calls = candidate.threads[t];
        const std::size_t to = std::min(calls.size(), from + chunk);
        calls.erase(calls.begin() + static_cast<long>(from), calls.begin() + static_cast<long>(to));
        if (take(candidate)) {
          progress = true;
        } else {
          // Moves on just after a refusal; after a success the following calls have slid into
          // place at `from`.
          from += chunk;
        }
      }
    }
    return progress;
  }

  bool plainer_calls(std::size_t t) {
    bool progress = false;
    for (std::size_t i = 0; i < outcome_.smallest.threads[t].size() && !out_of_time(); ++i) {
      // The size is checked again because `take` may have removed this call or others along with
      // the change.
      for (bool again = true; again && i < outcome_.smallest.threads[t].size();) {
        again = false;
        for (const call& form : plainer(outcome_.smallest.threads[t][i])) {
          test_case candidate = outcome_.smallest;
          candidate.threads[t][i] = form;
          if (take(candidate)) {
            progress = again = true;
            break;
          }
        }
      }
    }
    return progress;
  }

  std::string signature_;
  const case_runner& run_;
  double deadline_;
  shrink_outcome outcome_;
};

}  // namespace

test_case without_skipped_calls(const test_case& c) {
  test_case kept = c;
  for (std::size_t t = 0; t < c.threads.size(); ++t) {
    // Each thread gets its own model, so whether a call is skipped depends on the surroundings,
    // the thread's number and its earlier calls, not on other threads.
    thread_model model(c.around, static_cast<int>(t));
    kept.threads[t].clear();
    for (const call& k : c.threads[t]) {
      const expectation e = model.step(k);
      if (e.skip) continue;
      kept.threads[t].push_back(k);
      // A read narrows what the rest of a stream may hold; without the
      // library's answer, take the first possibility.
      if ((k.kind == op::read_output || k.kind == op::read_error) && !e.content.alts.empty())
        model.after_read(k, e.content.alts[0]);
    }
  }
  return kept;
}

shrink_outcome shrink_case(const test_case& failing, const std::string& signature,
                           const case_runner& run, double seconds) {
  return shrinker(signature, run, seconds).shrink(failing);
}

}  // namespace pex_seq
