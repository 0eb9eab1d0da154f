#include "child_sim.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "expect.h"

namespace pex_seq {

namespace {

// The bytes written so far in one way the run can go.
struct progress {
  std::string out;
  std::string err;
  bool broken = false;      // the reader of descriptor 1's pipe is gone in this branch
  bool input_read = false;  // a cat has read standard input to its end
};

// Walks the test child's actions. A write into a pipe whose reader may be
// gone splits the run in two: one where it fails with EPIPE and one where it
// goes through; everything else is decided.
class test_child_walk {
 public:
  explicit test_child_walk(const child_setup& setup) : setup_(setup) {}

  std::vector<child_result> run() {
    step(0, progress{});
    return std::move(results_);
  }

 private:
  fd_state state_of(int fd) const { return fd == 2 && !setup_.merged ? setup_.err : setup_.out; }
  static std::string& buffer_of(int fd, bool merged, progress& p) {
    return fd == 2 && !merged ? p.err : p.out;
  }

  void end(const progress& p, int status) { results_.push_back({status, p.out, p.err}); }

  // The child's fail(): its message on descriptor 2 (lost when that fails),
  // then status 100.
  void fail(progress p, const char* what, int error_number) {
    const std::string message =
        std::string("test_child: ") + what + ": " + std::strerror(error_number) + "\n";
    const fd_state state = state_of(2);
    if (state == fd_state::open || (state == fd_state::may_break && !p.broken)) {
      buffer_of(2, setup_.merged, p) += message;
    }
    end(p, exit_status(100));
  }

  // False when the child ended here; its endings are recorded.
  bool write(int fd, const std::string& bytes, const char* what, progress& p) {
    if (bytes.empty()) return true;  // write_all writes nothing and cannot fail
    switch (state_of(fd)) {
      case fd_state::open:
        break;
      case fd_state::closed:
        fail(p, what, EBADF);
        return false;
      case fd_state::may_break:
        if (p.broken) {
          fail(p, what, EPIPE);
          return false;
        }
        {
          progress gone = p;
          gone.broken = true;
          fail(gone, what, EPIPE);
        }
        break;
    }
    buffer_of(fd, setup_.merged, p) += bytes;
    return true;
  }

  void step(std::size_t i, progress p) {
    const script& s = *setup_.s;
    for (; i < s.actions.size(); ++i) {
      const action& a = s.actions[i];
      switch (a.kind) {
        case action_kind::cat:
          if (setup_.stdin_closed) return fail(p, "cat", EBADF);
          // A second cat finds the input at its end already.
          if (!p.input_read && !write(1, *setup_.stdin_data, "cat", p)) return;
          p.input_read = true;
          break;
        case action_kind::say:
          if (!write(1, a.text, "write", p)) return;
          break;
        case action_kind::saye:
          if (!write(2, a.text, "write", p)) return;
          break;
        case action_kind::out:
          if (!write(1, pattern(a.number), "write", p)) return;
          break;
        case action_kind::err:
          if (!write(2, pattern(a.number), "write", p)) return;
          break;
        case action_kind::extra_fds:
          if (!write(1, "extra fds:\n", "write", p)) return;
          break;
        case action_kind::closed_2:
          if (state_of(2) != fd_state::closed) return end(p, exit_status(3));
          break;
        case action_kind::env:
          for (const std::string& entry : *setup_.environment) {
            if (!write(1, entry, "write", p) || !write(1, "\n", "write", p)) return;
          }
          break;
        case action_kind::sleep_ms:
          break;
      }
    }
    switch (s.ending) {
      case ending_kind::normal:
        return end(p, exit_status(0));
      case ending_kind::exit_code:
        return end(p, exit_status(s.code));
      case ending_kind::signal:
        return end(p, signal_status(s.code));
    }
  }

  const child_setup& setup_;
  std::vector<child_result> results_;
};

bool reads_stdin(const script& s) {
  if (s.program == program_kind::bin_cat) return true;
  if (s.program != program_kind::child && s.program != program_kind::child_by_name) return false;
  return std::any_of(s.actions.begin(), s.actions.end(),
                     [](const action& a) { return a.kind == action_kind::cat; });
}

std::vector<child_result> cat_results(const child_setup& setup) {
  if (setup.stdin_closed || setup.out == fd_state::closed) {
    // GNU cat says why on standard error, in words of its own, and exits 1.
    return {{exit_status(1), setup.merged ? std::nullopt : std::optional<std::string>(""),
             std::nullopt}};
  }
  const std::string& data = *setup.stdin_data;
  std::vector<child_result> results = {{exit_status(0), data, std::string()}};
  if (setup.out == fd_state::may_break && !data.empty()) {
    results.push_back({exit_status(1), std::nullopt, std::nullopt});
  }
  return results;
}

std::vector<child_result> results_for(const child_setup& setup) {
  switch (setup.s->program) {
    case program_kind::bin_true:
      return {{exit_status(0), std::string(), std::string()}};
    case program_kind::bin_false:
      return {{exit_status(1), std::string(), std::string()}};
    case program_kind::bin_cat:
      return cat_results(setup);
    default:
      return test_child_walk(setup).run();
  }
}

}  // namespace

child_results simulate_child(const child_setup& setup) {
  child_results results;
  const bool stdin_unknown = !setup.stdin_closed && !setup.stdin_data.has_value();
  const bool env_unknown = setup.environment == nullptr &&
                           std::any_of(setup.s->actions.begin(), setup.s->actions.end(),
                                       [](const action& a) { return a.kind == action_kind::env; });
  if ((stdin_unknown && reads_stdin(*setup.s)) || env_unknown) {
    // Only the sizes can be bounded: by input of the largest size.
    results.known = false;
    child_setup bound = setup;
    bound.stdin_data = std::string(setup.stdin_most, 'x');
    static const std::vector<std::string> no_environment;
    if (bound.environment == nullptr) bound.environment = &no_environment;
    const child_results sized = simulate_child(bound);
    results.most_out = sized.most_out + (env_unknown ? 65536 : 0);
    results.most_err = sized.most_err;
    return results;
  }
  child_setup exact = setup;
  if (!exact.stdin_data.has_value()) exact.stdin_data = std::string();
  results.alts = results_for(exact);
  for (const child_result& r : results.alts) {
    // An unknown message of cat's is short.
    results.most_out = std::max(results.most_out, r.out ? r.out->size() : 256);
    results.most_err = std::max(results.most_err, r.err ? r.err->size() : 256);
  }
  return results;
}

std::vector<std::string> child_words(const script& s) {
  std::vector<std::string> words;
  for (const action& a : s.actions) {
    switch (a.kind) {
      case action_kind::cat:
        words.push_back("cat");
        break;
      case action_kind::say:
        words.insert(words.end(), {"say", a.text});
        break;
      case action_kind::saye:
        words.insert(words.end(), {"saye", a.text});
        break;
      case action_kind::out:
        words.insert(words.end(), {"out", std::to_string(a.number)});
        break;
      case action_kind::err:
        words.insert(words.end(), {"err", std::to_string(a.number)});
        break;
      case action_kind::extra_fds:
        words.push_back("extra-fds");
        break;
      case action_kind::closed_2:
        words.insert(words.end(), {"closed", "2"});
        break;
      case action_kind::env:
        words.push_back("env");
        break;
      case action_kind::sleep_ms:
        words.insert(words.end(), {"sleep", std::to_string(a.number)});
        break;
    }
  }
  if (s.ending == ending_kind::exit_code)
    words.insert(words.end(), {"exit", std::to_string(s.code)});
  if (s.ending == ending_kind::signal)
    words.insert(words.end(), {"signal", std::to_string(s.code)});
  // Without an action word first the child would take itself for a wrapped tool.
  if (words.empty()) words.push_back("--");
  return words;
}

}  // namespace pex_seq
