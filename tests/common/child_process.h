// Running a process for a test and collecting how it ended and what it wrote.
//
// The child is either a program (exec of `path`) or a piece of the test's own
// code (`body`): code whose effect lasts for the rest of a process (a cached
// choice, a changed environment, a mount namespace, resource limits, an abort)
// runs in a child so that the test process itself stays untouched. Assertions
// made in such a child are lost: it reports facts on its standard output and
// the parent checks them.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct child_run {
  // A program, started with `argv` (element 0 included) and exactly the
  // environment `env` ("NAME=value" entries) ...
  std::string path;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  // ... or, when set, code run in the forked child instead; the child ends
  // with _exit(0) when it returns, so no exit handler of the test process runs
  // twice. Its descriptors and environment are the test process's.
  std::function<void()> body;

  std::string input;  // its standard input (/dev/null when empty)
  std::string cwd;    // its working directory; unchanged when empty
  // Run as this user (and group) when not negative; the caller must be root.
  // When it cannot be done the child ends with status 125 (see skipped()).
  int uid = -1;
  // Descriptors among 0, 1 and 2 that it starts with closed.
  std::vector<int> closed_fds;
  bool ignore_sigchld = false;  // starts with SIGCHLD ignored, as some callers leave it
  // Resource limits set (soft and hard) just before the exec; the child ends
  // with status 124 when one cannot be set.
  std::vector<std::pair<int, rlim_t>> limits;
  // Called in the child once its standard descriptors are in place, before
  // the change of user and the limits; a non-empty result is written to
  // standard error and the child ends with status 125 (see skipped()).
  std::function<std::string()> before_exec;

  // Standard output and error go to pipes that are drained together (neither
  // can stall the child) instead of memory files read after it ended. The
  // choice for a program that must meet a pipe, or that is killed or stopped
  // mid-run; a pipe also waits for the child's own children that hold it.
  bool through_pipes = false;
  // With through_pipes: our end of standard output is closed before the child
  // starts, so its first write there meets a pipe without a reader.
  bool stop_reading_stdout = false;
  // With through_pipes: once this file names a process id, send it `kill_signal`.
  std::string kill_pid_file;
  int kill_signal = 0;
};

struct child_outcome {
  pid_t pid = -1;            // the child's process id
  int wait_status = -1;      // raw, as waitpid() gives it
  std::string out;           // all of its standard output (empty when not read)
  std::string err;           // all of its standard error
  pid_t killed = -1;         // the process the kill went to, or -1
  pid_t killed_parent = -1;  // that process's parent at the time of the kill
  int exit_code() const;     // the exit code, or -1 when it did not exit
};

// Starts the child as `run` says and waits for it. A program gets no
// descriptor of the test process above 2 and SIGPIPE at its default.
child_outcome run_child(const child_run& run);
// The same for code only: `body` run in a forked child.
child_outcome run_child(const std::function<void()>& body);

// Whether the child ended because before_exec or the change of user could not
// be done; its standard error then says why, for a skipped test.
bool skipped(const child_outcome& outcome);

// "exit 0", "signal 9" ...: a wait status in words, for facts and messages.
std::string describe_status(int wait_status);

// The number of descriptors this process has open. Needs no descriptor of its
// own, so it also answers when none can be opened.
int open_descriptor_count();

// The descriptors this process has open (below 65536), in ascending order,
// on any system.
std::vector<int> open_descriptors();

// Closes every descriptor from `first` up.
void close_descriptors_from(int first);

// True when this process has no child at all, ended or not.
bool no_children_left();
