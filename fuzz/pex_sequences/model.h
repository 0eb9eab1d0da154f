// The model of one thread's runners: what each call must return under the
// runner's contract (pex/pex.h), given the worker's surroundings, and what
// the thread leaves behind. It follows its own predictions, never the
// library's answers, so generating, running and printing a case all see the
// same expectations.
//
// A call the thread could not make safely (one that would wait while the
// thread still holds an input pipe a child may be reading, data that could
// fill a pipe nobody reads, a runner the call needs that is not there) is
// skipped: shrinking may drop any call and the rest stays meaningful.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "case.h"
#include "child_sim.h"

namespace pex_seq {

// Bytes that one of several texts, or anything (unknown), may make up.
struct bytes_set {
  bool known = true;
  std::vector<std::string> alts;

  static bytes_set exactly(std::string text) { return {true, {std::move(text)}}; }
  static bytes_set unknown() { return {false, {}}; }
  bool holds(const std::string& text) const;
  bool single() const { return known && alts.size() == 1; }
};

struct status_set {
  bool any = false;
  std::vector<int> allowed;
  bool holds(int status) const;
};

// Values of expectation::errno_after besides an error number.
inline constexpr int errno_untouched = -1;
inline constexpr int errno_not_promised = -2;

// What one call must do. Fields that do not belong to the call stay default.
struct expectation {
  bool skip = false;
  std::string skip_reason;

  std::optional<std::string> errmsg;  // pex_launch*, pex_run_once, pex_collect: nullopt is null
  int err = 0;                        // *err with a text
  bool non_null = false;              // streams: a stream, not null
  int errno_after = errno_untouched;  // the errno a null stream (or failed status) leaves
  int result = 0;                     // pex_get_status, pex_get_usage, pex_collect
  std::vector<status_set> statuses;   // pex_get_status: one per child copied
  std::vector<bool> zero_times;       // pex_get_usage: one per child copied
  int children = 0;                   // the runner's children when statuses are copied
  status_set status;                  // pex_run_once, when it returns null
  bytes_set content;                  // read_*: what the read gives
  bool may_fail = false;              // write_input/close_input: EPIPE allowed
};

// A file the thread leaves: by exact name, or (made with random characters)
// by the text before and after the six random characters.
struct expected_file {
  std::string dir;  // thread_dir(t), or "tmp" for the process's temporary directory
  bool random_name = false;
  std::string name;    // the whole name, or the text before the random characters
  std::string suffix;  // after the random characters
  bytes_set content;
};

class thread_model {
 public:
  explicit thread_model(const surroundings& around = surroundings(), int thread = 0);

  // Predicts `c` and updates the model as the call would change the runner.
  expectation step(const call& c);
  // After a read: what the read gave, which narrows what the stream holds.
  void after_read(const call& c, const std::string& got);

  // The calls that end the thread: every input pipe closed, every runner released.
  std::vector<call> closing_calls() const;

  // What the thread leaves once every runner is released.
  std::vector<expected_file> files_left() const;
  // What reached the worker's standard output and error: one part per child
  // that wrote there (unknown parts make the whole unknown).
  std::vector<bytes_set> caller_output(int fd) const;

  // Queries for the generator.
  bool runner_live(int slot) const;
  int free_slot() const;
  std::vector<int> live_slots() const;
  enum class stage_input { stdin_, pipe, file, complete, unsure };
  stage_input state_of(int slot) const;
  bool holds_error_pipe(int slot) const;
  int create_flags(int slot) const;
  int child_count(int slot) const;
  bool has_output_stream(int slot) const;
  bool has_error_stream(int slot) const;
  bool writes_input_pipe(int slot) const;
  bool writes_input_file(int slot) const;
  bool input_pipe_open() const;
  int next_token() { return tokens_++; }
  int used_tokens() const { return tokens_; }
  int children_started() const { return static_cast<int>(children_.size()); }

 private:
  enum class sink_kind { caller_out, caller_err, file, pipe, error_pipe };
  struct sink {
    sink_kind kind = sink_kind::caller_out;
    int id = -1;
  };
  enum class input_kind { caller, pipe, file };
  struct child_info {
    script s;
    int env = env_none;
    input_kind in = input_kind::caller;
    int in_pipe = -1;
    int in_file = -1;
    std::optional<std::string> in_data;  // a file's bytes when it started
    std::size_t in_most = 0;
    sink out, err;
    bool merged = false;
    bool waited = false;
    bool wait_failed = false;
    bool killed = false;
    bool frozen = false;
    child_results results;
  };
  enum class pipe_end { held, child, stream, lost };
  struct pipe_info {
    bool from_caller = false;
    int writer = -1;  // the child writing it, or -1 (none, or the caller)
    pipe_end end = pipe_end::held;
    int reader = -1;
    std::string caller_data;
    std::size_t unflushed = 0;
    bool caller_open = false;
  };
  struct segment {
    int child = -1;  // -1: `literal`
    int fd = 1;
    std::string literal;
  };
  struct file_info {
    std::string dir;
    bool random_name = false;
    std::string name;  // the whole name or the text before the random characters
    std::string suffix;
    bool exists = false;
    bool unknown = false;
    int generation = 0;
    std::vector<segment> segments;
    bool gone = false;  // removed at a release: a new file may take its name
    // The runner's stream of pex_open_input_file: bytes not yet in the file.
    bool stream_open = false;
    std::string buffered;
  };
  enum class stream_kind { output_pipe, output_file, error };
  struct read_stream {
    stream_kind kind = stream_kind::output_pipe;
    int id = -1;  // the pipe, the file, or for an error stream the child writing it
    int generation = 0;
    std::string so_far;  // what the reads gave
    bool ended = false;  // a read met the end
  };
  struct runner_info {
    bool live = false;
    int create_flags = 0;
    int temp_base = -1;
    stage_input st = stage_input::stdin_;
    int in_pipe = -1;
    int in_file = -1;
    bool error_pipe_held = false;
    int error_child = -1;
    std::vector<int> children;
    std::size_t reaped = 0;
    int input_file = -1;  // its stream still the runner's
    bool caller_may_write_file = false;
    int caller_pipe = -1;  // its stream still the caller's
    std::optional<read_stream> output;
    std::vector<read_stream> errors;
    std::vector<int> registered;
  };

  runner_info* live_runner(int slot);
  expectation skip(const char* why) const;
  bool pending(const runner_info& r) const { return r.reaped < r.children.size(); }
  bool collect(runner_info& r, bool done);
  void release(runner_info& r);
  void freeze(int child);
  child_setup setup_for(const child_info& ch, bool out_open) const;
  child_results results_of(int child) const;
  status_set status_of(int child) const;
  fd_state fd_of(const sink& s) const;
  bool drains(int pipe) const;
  bytes_set pipe_content(int pipe, std::size_t* most) const;
  bytes_set sink_data(int child, int fd) const;
  bytes_set file_content(int file) const;
  bytes_set stream_content(const read_stream& s) const;
  int file_at(const std::string& path);
  int file_named_now(int file) const;
  int random_file(const std::string& dir, const std::string& stem, const std::string& suffix);
  void open_for_writing(int file, bool append);
  void close_input_file(runner_info& r);
  bool fits_pipes(const runner_info& r, const call& c) const;
  std::string output_path(const runner_info& r, const call& c) const;
  std::optional<std::string> exec_failure(const call& c, int* error_number) const;
  read_stream* stream_of(const call& c);

  expectation new_runner(const call& c);
  expectation launch(runner_info& r, const call& c);
  expectation run_once(const call& c);
  expectation open_input_file(const call& c);
  expectation open_input_pipe(const call& c);
  expectation write_input(const call& c);
  expectation close_input(const call& c);
  expectation output_stream(const call& c);
  expectation error_stream(const call& c);
  expectation read(const call& c);
  expectation get_status(const call& c);
  expectation get_usage(const call& c);
  expectation collect_call(const call& c);
  expectation release_call(const call& c);

  surroundings around_;
  int thread_;
  int tokens_ = 0;
  std::vector<runner_info> runners_;
  std::vector<child_info> children_;
  std::vector<pipe_info> pipes_;
  std::vector<file_info> files_;
};

// The environments of env_with_path and env_without_path.
const std::vector<std::string>& environment_of(int env);

// Bytes at most in any pipe: far below the smallest capacity a pipe can get,
// so that a child never blocks on a pipe the caller is not reading.
inline constexpr std::size_t pipe_budget = 3000;
// Bytes at most that the caller writes into its input file before the first
// launch: below the stream's buffer, so none reaches the file before the close.
inline constexpr std::size_t input_file_budget = 3000;

}  // namespace pex_seq
