/*
 * Turns a seed into a test case: the surroundings of the worker process are drawn first, then one
 * list of calls for each thread. A thread's list grows step by step, with a model of the thread
 * run alongside: the model's state sets the weights for the next call, and a call is recorded only
 * once the model has taken it. A call that may wait is preceded by calls that close the thread's
 * open input pipes. The random draws are consumed in a fixed order, so adding, removing or moving
 * one changes the cases that seeds stand for.
 */
#include "generate.h"

#include <signal.h>

#include <string>
#include <vector>

#include "model.h"
#include "pex/pex.h"
#include "random.h"

namespace pex_seq {

namespace {

// Threads that race others: many short stages started (whose children
// tell which descriptors they got), or many temporary files made in the
// process's temporary directory, each runner soon released.
enum class storm { none, starts, temporaries };

// How a thread tends to call: set per thread, so that cases differ in kind
// and not only in detail.
struct profile {
  // Counts steps rather than calls: a step adds nothing when the model refuses its call, and
  // several calls when input pipes are closed first.
  int calls = 20;
  int max_runners = 2;
  double refuse = 0.1;    // weight of requests the state makes wrong
  double run_once = 0.3;  // weight of pex_run_once
  double pipes = 0.5;     // chance that a runner joins stages by pipes
  storm races = storm::none;
};

using stage_input = thread_model::stage_input;

// Builds the calls of one thread. Only emit steps the model and appends to calls_, which keeps the
// two in agreement; code that did one without the other would let later choices rest on a state
// the recorded calls don't reach.
class thread_generator {
 public:
  thread_generator(const surroundings& around, int thread, std::uint64_t seed, storm races,
                   const generate_options& options)
      : around_(around), model_(around, thread), rnd_(seed), options_(options) {
    p_.races = races;
    // Racing threads take 40 to 99 steps and others 4 to 39, since a race needs many tries to
    // show.
    p_.calls = races != storm::none ? 40 + rnd_.below(60) : 4 + rnd_.below(36);
    p_.max_runners = 1 + rnd_.below(3);
    // Kept low in a storm, so that few steps go to refused requests.
    p_.refuse = races != storm::none ? 0.02 : rnd_.pick(std::vector<double>{0.05, 0.3, 1.0});
    p_.run_once = rnd_.pick(std::vector<double>{0.0, 0.3, 1.5});
    p_.pipes = races == storm::temporaries ? 0.0 : rnd_.pick(std::vector<double>{0.2, 0.5, 0.8});
  }

  // Meant to be called once per generator, as the model and calls_ carry on from where they stand.
  // Runners still live at the end stay so in the list: run_thread makes the closing calls itself.
  std::vector<call> generate() {
    for (int i = 0; i < p_.calls; ++i) step();
    return calls_;
  }

 private:
  // Adds `c` when the model takes it (it may find it unsafe).
  bool emit(const call& c) {
    // A skipped call leaves no trace in the list. Only launch looks at the result, to try again;
    // for the other callers the step just adds nothing.
    if (model_.step(c).skip) return false;
    calls_.push_back(c);
    return true;
  }

  call make(op kind, int slot) {
    call c;
    c.kind = kind;
    c.runner = slot;
    return c;
  }

  void step() {
    const std::vector<int> live = model_.live_slots();
    // Without a live runner there is nothing else to call. Otherwise a further one comes with a
    // chance of 12% per step while fewer than max_runners (1 to 3) are live.
    if (live.empty() || (static_cast<int>(live.size()) < p_.max_runners && rnd_.chance(0.12))) {
      return new_runner();
    }
    const int slot = rnd_.pick(live);
    const stage_input st = model_.state_of(slot);
    const bool open =
        st == stage_input::stdin_ || st == stage_input::pipe || st == stage_input::file;
    // No stage started and no input chosen yet, the state in which the two open_input calls get
    // their full weight.
    const bool fresh = st == stage_input::stdin_ && model_.child_count(slot) == 0;
    const bool piped = (model_.create_flags(slot) & PEX_PIPES) != 0;
    const bool has_children = model_.child_count(slot) > 0;
    // Relative weights, which need not add up to anything. With refuse at 0.3, launch weighs 6 on
    // a runner that can take a stage and 0.6 on one that can't. A plain 0.0 means the call is not
    // tried in that state at all, as with reading a stream the caller doesn't hold.
    const std::vector<double> weights = {
        open ? 6.0 : p_.refuse * 2,        // launch
        fresh ? 1.5 : p_.refuse,           // open_input_file
        fresh && piped ? 1.5 : p_.refuse,  // open_input_pipe
        model_.writes_input_pipe(slot) || model_.writes_input_file(slot) ? 3.0 : 0.0,
        model_.writes_input_pipe(slot) ? 1.5 : 0.0,                            // close_input
        st == stage_input::pipe || st == stage_input::file ? 2.0 : p_.refuse,  // output_stream
        model_.has_output_stream(slot) ? 3.0 : 0.0,                            // read_output
        model_.holds_error_pipe(slot) ? 3.0 : p_.refuse * 0.5,                 // error_stream
        model_.has_error_stream(slot) ? 2.0 : 0.0,                             // read_error
        has_children ? 2.0 : 0.3,                                              // get_status
        0.5,                                                                   // get_usage
        0.5,                                                                   // collect
        0.4 + (st == stage_input::complete ? 3.0 : 0.0) + (p_.races != storm::none ? 2.0 : 0.0),
        p_.run_once,  // run_once
    };
    // Must stay in the order of the weights above, as the index drawn from them picks the entry
    // here.
    static const op ops[] = {op::launch,      op::open_input_file, op::open_input_pipe,
                             op::write_input, op::close_input,     op::output_stream,
                             op::read_output, op::error_stream,    op::read_error,
                             op::get_status,  op::get_usage,       op::collect,
                             op::release,     op::run_once};
    const op kind = ops[rnd_.weighted(weights)];
    // These calls have to come before the waiting one in the list, so they are emitted before it
    // is built.
    if (may_wait(kind, slot)) close_input_pipes();
    switch (kind) {
      case op::launch:
      case op::run_once:
        return launch(kind, slot);
      case op::open_input_file: {
        call c = make(kind, slot);
        c.flags = rnd_.chance(0.3) ? PEX_NAME_IS_SUFFIX : 0;
        if (rnd_.chance(0.7)) c.outname = fresh_name(0.05);
        emit(c);
        return;
      }
      case op::write_input: {
        call c = make(kind, slot);
        // Includes 0, so that a write of nothing is tried too.
        c.data = text(rnd_.pick(std::vector<int>{0, 1, 7, 40, 300, 1200}));
        c.flush = rnd_.chance(0.3);
        emit(c);
        return;
      }
      case op::read_output:
      case op::read_error: {
        call c = make(kind, slot);
        c.count = rnd_.chance(0.25) ? 1 + rnd_.below(20) : 0;
        emit(c);
        return;
      }
      case op::get_status:
      case op::get_usage: {
        call c = make(kind, slot);
        // Asks for none, fewer, as many or more than there are: with two children the count is 0
        // to 4.
        c.count = rnd_.below(model_.child_count(slot) + 3);
        emit(c);
        return;
      }
      case op::collect: {
        call c = make(kind, slot);
        c.done = rnd_.chance(0.3) ? 1 : 0;
        emit(c);
        return;
      }
      default: {
        // Takes open_input_pipe, close_input, output_stream, error_stream and release; the flag is
        // drawn for each of them.
        call c = make(kind, slot);
        c.flags = rnd_.chance(0.3) ? 1 : 0;  // the binary argument of a stream call
        emit(c);
        return;
      }
    }
  }

  // Calls that may wait for a child, or for a pipe's writer to finish.
  bool may_wait(op kind, int slot) const {
    switch (kind) {
      case op::get_status:
      case op::get_usage:
      case op::collect:
      case op::release:
      case op::run_once:
      case op::read_output:
      case op::read_error:
        return true;
      case op::launch:
      case op::output_stream:
        // Stages joined by a pipe run side by side, but input from a file may have to wait until
        // its writer has ended.
        return model_.state_of(slot) == stage_input::file;
      default:
        return false;
    }
  }

  // A caller that is about to wait first gives its children all their input.
  void close_input_pipes() {
    // Goes over all live runners of the thread, not only the one about to be waited for.
    for (int slot : model_.live_slots()) {
      if (!model_.writes_input_pipe(slot)) continue;
      if (rnd_.chance(0.5)) {
        call w = make(op::write_input, slot);
        w.data = text(1 + rnd_.below(200));
        emit(w);
      }
      // A child that copies its input ends only at end of file. With the writing end still open,
      // the thread would wait for the child and the child for the thread.
      emit(make(op::close_input, slot));
    }
  }

  void new_runner() {
    call c = make(op::new_runner, model_.free_slot());
    if (rnd_.chance(0.3)) c.flags |= PEX_KEEP_TIMES;
    // The chance is 0 in a storm of temporaries, so its stages hand over through files.
    if (rnd_.chance(p_.pipes)) c.flags |= PEX_PIPES;
    if (rnd_.chance(0.15)) c.flags |= PEX_KEEP_TEMPS;
    // Without a base, temporary files go to the process's temporary directory.
    if (p_.races == storm::none && rnd_.chance(0.5)) c.temp_base = rnd_.below(8);
    emit(c);
  }

  name_ref fresh_name(double missing) {
    name_ref n;
    n.token = model_.next_token();
    n.missing_dir = rnd_.chance(missing);
    return n;
  }

  // Null, a new name, or now and then one used before.
  name_ref some_name(double null_chance) {
    // With a null_chance of 0.45, once names are in use, about 45% come out null, 6.6% (12% of the
    // rest) are reused and 48.4% are new.
    if (rnd_.chance(null_chance)) return name_ref();
    if (model_.used_tokens() > 0 && rnd_.chance(0.12)) {
      name_ref n;
      n.token = rnd_.below(model_.used_tokens());
      return n;
    }
    return fresh_name(0.1);
  }

  // Mostly printable text with about one byte in a hundred from 1 to 255. Zero is never drawn, as
  // it would end a C string early; the -1 leaves out the terminator of `letters` for the same
  // reason.
  std::string text(int n) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789 -_.\n";
    std::string t;
    for (int i = 0; i < n; ++i) {
      t += rnd_.chance(0.01) ? static_cast<char>(1 + rnd_.below(255))
                             : letters[rnd_.below(sizeof letters - 1)];
    }
    return t;
  }

  // Draws a whole new stage on each of up to six attempts, as the model may find one unsafe. From
  // the fourth on the stage writes little, which makes it easier to accept. If all six are
  // refused, the step adds no launch.
  void launch(op kind, int slot) {
    const stage_input st = kind == op::run_once ? stage_input::stdin_ : model_.state_of(slot);
    for (int attempt = 0; attempt < 6; ++attempt) {
      call c = make(kind, slot);
      const bool first = kind == op::run_once || model_.child_count(slot) == 0;
      // A storm of starts wants runners that end after one stage, and one of temporaries wants
      // long chains with files in between.
      const double final_chance = p_.races == storm::starts        ? 0.85
                                  : p_.races == storm::temporaries ? 0.15
                                  : kind == op::run_once           ? 0.85
                                  : first                          ? 0.35
                                                                   : 0.5;
      if (rnd_.chance(final_chance)) c.flags |= PEX_FINAL;
      if (rnd_.chance(0.2)) c.flags |= PEX_PATH_SEARCH;
      if (rnd_.chance(0.12)) c.flags |= PEX_NAME_IS_SUFFIX;
      if (rnd_.chance(p_.races == storm::starts ? 0.4 : 0.15)) c.flags |= PEX_MERGE_STDERR;
      if (rnd_.chance(0.15)) c.flags |= PEX_STDERR_TO_PIPE;
      if (rnd_.chance(0.1)) c.flags |= PEX_APPEND_OUT;
      if (rnd_.chance(0.1)) c.flags |= PEX_APPEND_ERR;
      if (rnd_.chance(0.1)) c.flags |= PEX_BINARY_IN;
      if (rnd_.chance(0.1)) c.flags |= PEX_BINARY_OUT;
      if (rnd_.chance(0.1)) c.flags |= PEX_BINARY_ERR;
      if (!around_.handlers() && rnd_.chance(0.3)) c.flags |= PEX_NO_SIGNAL_HANDLERS;
      if (kind == op::launch) {
        // Index 0 has 7 parts in 10 and becomes -1; the others become 0, 1 and 2. Values from
        // env_with_path up let the stage have env actions.
        const int env = rnd_.weighted({7, 1, 1, 1});
        c.env = env - 1;
      }
      const bool final = (c.flags & PEX_FINAL) != 0;
      c.outname = some_name(final ? 0.45 : 0.75);
      if (rnd_.chance(0.05)) c.outname.missing_dir = true;
      c.errname = some_name((c.flags & PEX_STDERR_TO_PIPE) != 0 ? 0.9 : 0.8);
      // Reuse in some_name can give both the same token, which would send the two outputs to one
      // file.
      if (!c.errname.null() && c.errname.token == c.outname.token) c.errname = fresh_name(0.05);
      // Where the bytes go decides how many a stage may write: a pipe takes few.
      const bool to_file = final ? !c.outname.null() : (model_.create_flags(slot) & PEX_PIPES) == 0;
      c.child = stage(st != stage_input::stdin_ && st != stage_input::complete, to_file,
                      (c.flags & PEX_MERGE_STDERR) != 0, c.env >= env_with_path, attempt >= 3);
      // Programs known by a bare name are mostly searched for.
      const program_kind program = c.child.program;
      // Added to the 20% drawn above, this gives 0.2 + 0.8 * 0.8 = 84%; the rest ask for a bare
      // name without a search.
      if ((program == program_kind::child_by_name || program == program_kind::bin_true ||
           program == program_kind::bin_false) &&
          rnd_.chance(0.8))
        c.flags |= PEX_PATH_SEARCH;
      if (emit(c)) return;
    }
  }

  script stage(bool has_input, bool to_file, bool merged, bool own_env, bool small) {
    script s;
    // The index is cast to program_kind, so the weights follow the order of its enumerators. They
    // add up to 100, 80 of them for the child.
    const int program = rnd_.weighted({80, 4, 4, 2, 3, 3, 4});
    s.program = static_cast<program_kind>(program);
    // The other programs run no script, so they get no actions and keep the default ending.
    if (s.program != program_kind::child && s.program != program_kind::child_by_name) return s;
    if (rnd_.chance(has_input ? 0.65 : 0.15)) s.actions.push_back({action_kind::cat, "", 0});
    const int more = rnd_.below(p_.races != storm::none ? 3 : 5);
    for (int i = 0; i < more; ++i) {
      action a;
      // In the order of action_kind, to which the index is cast.
      const std::vector<double> weights = {
          0.05,                                  // cat
          0.3,                                   // say
          0.15,                                  // saye
          0.12,                                  // out
          0.08,                                  // err
          p_.races != storm::none ? 0.4 : 0.12,  // extra_fds
          merged ? 0.4 : 0.02,                   // closed_2
          own_env ? 0.15 : 0.0,                  // env
          0.03,                                  // sleep_ms
      };
      a.kind = static_cast<action_kind>(rnd_.weighted(weights));
      switch (a.kind) {
        case action_kind::say:
        case action_kind::saye:
          a.text = text(small ? 3 : rnd_.pick(std::vector<int>{0, 1, 5, 12, 60}));
          break;
        case action_kind::out:
          // A pipe nobody reads yet holds only so much before its writer blocks. Four actions of
          // 1500 bytes make 6000, while a file can take 70000 from each.
          a.number = static_cast<unsigned>(
              small ? 10
                    : rnd_.pick(to_file ? std::vector<int>{1, 100, 2000, 20000, 70000}
                                        : std::vector<int>{1, 30, 400, 1500}));
          break;
        case action_kind::err:
          a.number = static_cast<unsigned>(small ? 5 : rnd_.pick(std::vector<int>{1, 50, 700}));
          break;
        case action_kind::sleep_ms:
          a.number = 1;
          break;
        case action_kind::env:
          // The kind is swapped after the draw, so this action uses up the same random numbers
          // either way. Its text stays empty.
          if (options_.under_emulation) a.kind = action_kind::say;
          break;
        default:
          break;
      }
      s.actions.push_back(a);
    }
    const int ending = rnd_.weighted({60, 25, 15});
    s.ending = static_cast<ending_kind>(ending);
    // Zero is left out, as it would look like a plain success; 255 is the highest code a wait
    // status carries.
    if (s.ending == ending_kind::exit_code)
      s.code = rnd_.pick(std::vector<int>{1, 2, 3, 7, 42, 100, 255});
    if (s.ending == ending_kind::signal)
      s.code = rnd_.pick(std::vector<int>{SIGHUP, SIGINT, SIGKILL, SIGUSR1, SIGTERM});
    return s;
  }

  surroundings around_;
  thread_model model_;
  random_source rnd_;
  generate_options options_;
  // Filled in the constructor's body, when rnd_ is ready to be drawn from.
  profile p_;
  std::vector<call> calls_;
};

surroundings generate_surroundings(random_source& rnd) {
  surroundings s;
  // Three descriptors closed independently at 15% would all be closed in only 0.3% of cases; this
  // lifts it to about 5%.
  const bool all_closed = rnd.chance(0.05);
  for (bool& closed : s.closed) closed = all_closed || rnd.chance(0.15);
  s.sigchld = static_cast<child_signal>(rnd.weighted({60, 20, 20}));
  s.sigchld_restart = rnd.chance(0.5);
  s.timer = rnd.chance(0.25);
  s.timer_restart = rnd.chance(0.5);
  return s;
}

}  // namespace

// The same seed gives the same case only with the same options: max_threads and under_emulation
// decide which draws are made and how many threads come out.
test_case generate_case(std::uint64_t seed, const generate_options& options) {
  random_source rnd(seed);
  test_case c;
  c.seed = seed;
  c.around = generate_surroundings(rnd);
  int threads = 1;
  const bool many = !options.under_emulation && options.max_threads > 1;
  // With max_threads at 4 this gives 2, 3 or 4 threads.
  if (many && rnd.chance(0.6)) threads = 2 + rnd.below(options.max_threads - 1);
  // Now and then threads that race each other, in a process whose standard
  // descriptors are more often closed (a descriptor another thread makes
  // then lands there for a moment).
  const bool racing = threads > 1 && rnd.chance(0.3);
  if (racing) {
    // Without all_closed, the chance for each descriptor rises from 15% to 0.15 + 0.85 * 0.4 =
    // 49%. This has to happen before the generators are made, as each is given c.around.
    for (int fd = 0; fd < 3; ++fd) c.around.closed[fd] = c.around.closed[fd] || rnd.chance(0.4);
  }
  for (int t = 0; t < threads; ++t) {
    // Racing cases have at least two threads, so both kinds of storm are present.
    const storm races = !racing ? storm::none : t % 2 == 0 ? storm::starts : storm::temporaries;
    // Each thread has a seed of its own, so the number of draws one makes doesn't shift the next.
    c.threads.push_back(thread_generator(c.around, t, rnd.next(), races, options).generate());
  }
  return c;
}

}  // namespace pex_seq
