// One case of the call-sequence fuzzer: the surroundings a worker process
// sets up, and for each of its threads the calls it makes on its own runners.
// Everything here is plain data, so that a case can be generated, run,
// shrunk and printed as a test from the same value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pex_seq {

// What a stage runs. The test child takes words that say what to do; the
// others stand for a missing or unusable program and for programs of /bin.
enum class program_kind : std::uint8_t {
  child,           // the test child by its absolute path
  child_by_name,   // the test child by a bare name, found only along the worker's PATH
  missing,         // an absolute path where nothing is (ENOENT)
  not_executable,  // an absolute path to a file without execute permission (EACCES)
  bin_true,        // "true", a bare name
  bin_false,       // "false", a bare name
  bin_cat,         // "/bin/cat"
};

// One word-driven action of the test child (tests/common/test_child.c).
enum class action_kind : std::uint8_t {
  cat,        // standard input to standard output
  say,        // `text` to standard output
  saye,       // `text` to standard error
  out,        // `number` bytes of the pattern to standard output
  err,        // `number` bytes of the pattern to standard error
  extra_fds,  // "extra fds:" and every descriptor above 2, on standard output
  closed_2,   // ends with status 3 unless descriptor 2 is closed
  env,        // its environment, one entry a line, on standard output
  sleep_ms,   // sleeps `number` milliseconds
};

struct action {
  action_kind kind = action_kind::say;
  std::string text;
  unsigned number = 0;
};

enum class ending_kind : std::uint8_t { normal, exit_code, signal };

struct script {
  program_kind program = program_kind::child;
  std::vector<action> actions;  // the test child's only
  ending_kind ending = ending_kind::normal;
  int code = 0;  // the exit code or the signal
};

enum class op : std::uint8_t {
  new_runner,       // pex_new(flags, "pex-seq", temp base)
  launch,           // pex_launch, or pex_launch_with_env when `env` >= 0
  open_input_file,  // pex_open_input_file(flags, name)
  open_input_pipe,  // pex_open_input_pipe(flags)
  write_input,      // the caller writes `data` into its input pipe or input file
  close_input,      // the caller closes its input pipe
  output_stream,    // pex_output_stream(flags)
  read_output,      // the caller reads the output stream: `count` bytes, or to its end
  error_stream,     // pex_error_stream(flags)
  read_error,       // the caller reads the latest error stream: `count` bytes, or to its end
  get_status,       // pex_get_status(count)
  get_usage,        // pex_get_usage(count)
  collect,          // pex_collect(done)
  release,          // pex_release
  run_once,         // pex_run_once
};

// Environments given with pex_launch_with_env.
enum env_choice : int {
  env_none = -1,        // pex_launch
  env_null = 0,         // pex_launch_with_env with a null environment
  env_with_path = 1,    // a PATH that finds the test child by name, and one more entry
  env_without_path = 2  // one entry and no PATH: a search walks "/bin:/usr/bin"
};

// A name the fuzzer makes up: token k of a thread is the file "n<k>" in the
// thread's directory (or in a directory that does not exist), or the suffix
// ".n<k>" with PEX_NAME_IS_SUFFIX.
struct name_ref {
  int token = -1;  // -1: a null name
  bool missing_dir = false;
  bool null() const { return token < 0; }
};

// Temporary-file bases: -1 null; k >= 0 is "tb<k>-" in the thread's directory
// by k % 4: 0 and 1 as it is, 2 ending in XXXXXX (the pattern itself), 3 in a
// directory that does not exist.
inline bool temp_base_is_pattern(int k) { return k >= 0 && k % 4 == 2; }
inline bool temp_base_is_missing(int k) { return k >= 0 && k % 4 == 3; }

struct call {
  op kind = op::release;
  int runner = 0;      // the thread's runner slot
  int flags = 0;       // create flags, run flags, or the binary argument of a stream call
  int temp_base = -1;  // new_runner
  script child;        // launch, run_once
  int env = env_none;  // launch
  name_ref outname;    // launch, run_once; the name of open_input_file
  name_ref errname;    // launch, run_once
  int count = 0;       // get_status, get_usage; read_*: bytes to read, 0 for all
  int done = 0;        // collect
  std::string data;    // write_input
  bool flush = false;  // write_input: fflush after the write
};

enum class child_signal : std::uint8_t { by_default, ignored, caught };

struct surroundings {
  bool closed[3] = {false, false, false};  // the worker's 0, 1, 2 closed
  child_signal sigchld = child_signal::by_default;
  bool sigchld_restart = true;  // SA_RESTART with the caught SIGCHLD
  bool timer = false;           // SIGALRM every 300 microseconds, caught
  bool timer_restart = true;    // SA_RESTART with the timer's handler
  // Whether any signal of the worker's has a handler of ours; only without
  // one may a launch promise PEX_NO_SIGNAL_HANDLERS.
  bool handlers() const { return timer || sigchld == child_signal::caught; }
};

struct test_case {
  std::uint64_t seed = 0;
  surroundings around;
  std::vector<std::vector<call>> threads;
};

inline std::size_t call_count(const test_case& c) {
  std::size_t n = 0;
  for (const auto& t : c.threads) n += t.size();
  return n;
}

}  // namespace pex_seq
