// Running a program with a fault injected around it, and the checks the fault
// tests share.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct fault_run {
  std::string path;                 // program to exec
  std::vector<std::string> argv;    // element 0 included
  std::vector<std::string> env;     // exactly this environment
  // Resource limits set (soft and hard) in the child just before the exec.
  std::vector<std::pair<int, rlim_t>> limits;
  // Run in the child before the limits and the exec; a non-empty result is
  // written to standard error and the child ends with status 125.
  std::function<std::string()> before_exec;
  // Close our end of its standard output at once, reading nothing.
  bool stop_reading_stdout = false;
  // When set: once this file names a process id, send it `kill_signal`.
  std::string kill_pid_file;
  int kill_signal = 0;
};

struct fault_outcome {
  pid_t pid = -1;  // the program's process id
  int wait_status = -1;
  std::string out;     // all of its standard output (empty when not read)
  std::string err;     // all of its standard error
  pid_t killed = -1;   // the process the kill went to, or -1
  pid_t killed_parent = -1;  // that process's parent at the time of the kill
};

// Starts the program with standard input /dev/null, standard output and error
// on pipes that are drained together (neither can stall the child), no other
// descriptor open, SIGPIPE at its default, and waits for it.
fault_outcome run_with_fault(const fault_run& run);

// "exit 0", "signal 9" ...
std::string describe_status(int wait_status);

// True when `text` is n bytes of 'base' + i % 26; otherwise *why says where
// it differs.
bool is_flood_pattern(const std::string& text, char base, std::size_t n, std::string* why);

// The number of descriptors this process has open. Needs no descriptor of its
// own, so it also answers when none can be opened.
int open_descriptor_count();

// Closes every descriptor from `first` up.
void close_descriptors_from(int first);

// A fresh directory under the build tree (not under /tmp, which some tests hide
// behind a read-only mount), removed with its contents at the end.
class work_dir {
 public:
  work_dir();
  ~work_dir();
  work_dir(const work_dir&) = delete;
  work_dir& operator=(const work_dir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// How many runs in a row the repeated-run tests make: KREL_REPEAT_RUNS, or 500
// when it is not set (anything each run leaves behind, a child, a zombie, a
// descriptor or a temporary file, shows after a few hundred runs; the soak
// sets its full count to catch what only builds up slowly). -1 when the
// variable is not a count.
int repeat_runs();

// The number of entries in `dir` ("." and ".." not counted), or -1.
int entries_in(const std::string& dir);

// "" when this process has no child left, else what is left: a child still
// running or a zombie (and, in a subreaper, an orphaned grandchild).
std::string leftover_children();

// The parent process id of `pid` from /proc, or -1.
pid_t parent_of(pid_t pid);

// Waits up to `ms` milliseconds for `path` to hold a process id; -1 when not.
pid_t wait_for_pid_file(const std::string& path, int ms);
