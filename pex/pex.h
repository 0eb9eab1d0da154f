// The runner: pipelines of child processes joined by pipes or temporary files.
//
// A caller creates a runner, launches stages one after the other (the last with
// PEX_FINAL), asks for the children's wait statuses and releases the runner.
// Everything that touches the operating system goes through the nine slots of a
// pex_ops table; pex_posix_ops is the POSIX one, pex_windows_ops Windows'.
//
// Errors: an operation that launches a stage returns null on success, or a
// constant text naming what failed ("pipe", "open temporary file", "execvp", ...)
// with an error number stored in the caller's int: the system's number where a
// system call failed, 0 where the request itself was wrong. Nobody frees these
// texts. The core prints nothing.
//
// Threads and the rest of the process: a runner belongs to one thread at a
// time and takes no locks (but the guard below, on a host without pipe2());
// any number of runners may be used at once, from one thread interleaved or
// from many threads, and pex_posix_ops and pex_run_once may be called from
// any thread. The runner never changes
// process-wide state: it does not assign environ (a stage's environment goes
// to the exec call), it leaves signal dispositions alone (the calling thread's
// signals are blocked only while vfork makes a child), and each
// descriptor it makes for itself is above 2 and close-on-exec, so a caller may
// start with 0, 1 or 2 closed and children of other runners never hold it.
// A host without pipe2() (macOS) makes a pipe close-on-exec in two steps,
// pipe() and then fcntl(): a process-wide guard keeps every runner's start,
// and every fork() in the process (a pthread_atfork() handler), waiting
// while a pipe is between the two, so that neither children of runners nor
// forked processes hold one; a forked process may use runners of its own.
// What remains there is a child that other code starts by other means
// (posix_spawn(), system(), a vfork() of its own) in that moment: it may
// hold both ends of a runner's pipe, and the pipe's reader then waits for
// end of file until that child has ended or closed them. Every other
// descriptor the runner makes is close-on-exec from the first moment on every
// POSIX host (O_CLOEXEC, F_DUPFD_CLOEXEC, mkostemps).
// What the caller must leave alone meanwhile: the environment (a stage
// without its own environment takes the caller's environ, and a PATH search
// reads its PATH, at launch), and the runner's children (reaping them with
// waitpid(-1, ...) or setting SIGCHLD to SIG_IGN takes their statuses away;
// the runner then reports a failed wait, and at release it signals none of
// them: their numbers are free by then. Should one of the process's own later
// children take such a number, the runner's wait would be for that one, and a
// release would end it). The caller's signal handlers never
// run in a child (unless the caller promised with PEX_NO_SIGNAL_HANDLERS that
// it has none): a started program begins with the caller's signal mask and
// ignored signals, every caught signal at its default. Waits interrupted by a
// signal are tried again.
//
// On Windows pex_new() installs pex_windows_ops, and all of the above holds
// but what concerns signals, which play no part there (PEX_NO_SIGNAL_HANDLERS
// is ignored): a child's id is its process handle (pid_t has 64 bits there),
// its wait status is its exit code, all 32 bits, or the code of the exception
// that ended it; the runner's descriptors are the C runtime's, never
// inheritable, and a child gets exactly its three standard handles. Every
// text given there (program, arguments, environment, file names) is UTF-8,
// not the code page's, as the C runtime's own argv and getenv() give it.
//
// Through temporary files (no PEX_PIPES) the stages run one after the other,
// each but the last writing all its output into a new file that the next
// stage reads. The files stay until pex_release() removes them (for good with
// PEX_KEEP_TEMPS), so a pipeline of N stages holds N - 1 of them on the disk
// at once: as many bytes as all its stages but the last wrote together, not
// only the largest output, and a file's entry in the temporary directory
// each. Through pipes nothing reaches the disk. The hosts' tables open a
// file that is empty already as it is: a stage's new temporary is not
// truncated a second time, which on ext4 would have it written back to the
// disk at its close.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

// Create flags, given to pex_new()/pex_new_with_ops().
inline constexpr int PEX_KEEP_TIMES = 0x1;  // record each child's CPU times
inline constexpr int PEX_PIPES = 0x2;       // join stages by pipes, not temporary files
inline constexpr int PEX_KEEP_TEMPS = 0x4;  // do not remove the stages' temporary files

// Run flags, given with each stage.
inline constexpr int PEX_FINAL = 0x1;           // last stage: output to outname or stdout
inline constexpr int PEX_PATH_SEARCH = 0x2;     // search PATH for the executable
inline constexpr int PEX_NAME_IS_SUFFIX = 0x4;  // outname is a suffix after temp_base
inline constexpr int PEX_MERGE_STDERR = 0x8;    // stderr goes where stdout goes
inline constexpr int PEX_BINARY_IN = 0x10;
inline constexpr int PEX_BINARY_OUT = 0x20;
inline constexpr int PEX_STDERR_TO_PIPE = 0x40;  // stderr into a pipe read by pex_error_stream()
inline constexpr int PEX_BINARY_ERR = 0x80;
inline constexpr int PEX_APPEND_OUT = 0x100;  // append to the output file instead of truncating
inline constexpr int PEX_APPEND_ERR = 0x200;  // append to the error file instead of truncating
// The caller promises that no signal of the process has a handler, as in a
// program that installs none (exec leaves none of its parent's): the child
// then does not look for caught signals to set back to their default, and no
// signal is blocked around the vfork. Passed by a caller with a handler, that
// handler could run in the child on the caller's memory.
inline constexpr int PEX_NO_SIGNAL_HANDLERS = 0x400;

// One child's CPU usage.
struct pex_child_time {
  int64_t user_seconds;
  int64_t user_microseconds;
  int64_t system_seconds;
  int64_t system_microseconds;
};

struct pex_ops;

// What the next stage reads is the runner's state between launches:
//
//   state     next_in_path  next_in_fd  the next launch
//   stdin     null          0           reads our standard input
//   pipe      null          > 0         reads the pipe's read end, the runner's
//   file      set           not read    waits for every child, then reads the file
//   complete  null          -1          fails: "pipeline already complete"
//
// Each call moves it so; a call not named here, and every refused call,
// leaves it as it was:
//
//   pex_new, pex_new_with_ops         -> stdin
//   pex_open_input_pipe               stdin -> pipe     } only as created: refused
//   pex_open_input_file               stdin -> file     } (EINVAL) in any other state
//                                                         or once a child was started
//   launch with PEX_FINAL             -> complete once it has taken its input,
//                                        also when it then fails
//   launch, not final, PEX_PIPES      -> pipe: its output pipe
//   launch, not final, no PEX_PIPES   -> file: its output file, registered for
//                                        removal unless PEX_KEEP_TEMPS
//   launch that fails after its       -> its own pipe or file when it got as
//     output pipe or file was opened     far as opening it (the next stage
//                                        then reads nothing)
//   launch that fails before, after   -> complete
//     taking a pipe or file of ours
//   launch that fails before, that    -> stdin (as it was)
//     was to read our standard input
//   pex_output_stream on a pipe       pipe -> complete
//   pex_output_stream on a file       file -> complete (unchanged when waiting
//                                        for the children fails)
//
// A launch is refused, with nothing changed, when the pipeline is complete,
// when it asks for PEX_STDERR_TO_PIPE and an errname together, and while an
// earlier stage's standard-error pipe is held (err_pipe_fd: from a stage
// launched with PEX_STDERR_TO_PIPE until pex_error_stream() takes it; a
// launch that fails gives its own pipe up). A stage's output file named by
// the caller (outname without PEX_NAME_IS_SUFFIX, runner without PEX_PIPES)
// is a temporary like any other once the stage has opened it: removed at
// release unless PEX_KEEP_TEMPS. One the stage could not open is left alone,
// and a file the runner made for a stage (no outname, or a suffix without a
// temp_base) that it could not open is removed at once. A final stage's
// outname with PEX_NAME_IS_SUFFIX on a runner without a temp_base is the
// empty name, which no file has ("open temporary output file", ENOENT). The
// file of pex_open_input_file() is never removed; one it made itself and then
// could not open goes at once.
//
// next_in_path is always the runner's own text, also for a name the caller
// gave (an outname, pex_open_input_file()'s name): the caller's strings need
// not outlive the call they were given to. next_in_path_owned is 1 when the
// runner frees it itself, 0 when temp_paths owns it. Children go from
// started (child_ids) to waited for (index below reaped_count), each exactly
// once: a collection waits for those from reaped_count on, and release ends
// and waits for whichever are left.
struct pex_runner {
  int create_flags;
  const char* program_name;  // caller's; heads a child's own exec-failure message
  const char* temp_base;     // caller's or null; prefix of temporary file names
  int next_in_fd;            // } what the next stage reads: the table above
  const char* next_in_path;  // }
  int next_in_path_owned;    // }
  int err_pipe_fd;
  int child_count;
  pid_t* child_ids;             // child_count entries, in the order started
  int* child_statuses;          // wait status of child i, made by collection; 0 for
                                // a child whose wait failed without storing one
  pex_child_time* child_times;  // like child_statuses, with PEX_KEEP_TIMES only
  int reaped_count;             // children 0 .. reaped_count-1 were waited for
  FILE* input_stream;           // from pex_open_input_file(); closed by the next launch or release
  FILE* output_stream;          // from pex_output_stream(); closed at release
  FILE* error_stream;           // from pex_error_stream(); closed at release
  int temp_count;
  char** temp_paths;   // files removed at release, in order registered
  const pex_ops* ops;  // not owned
  void* ops_data;      // at the disposal of the operations table
  // Streams pex_error_stream() handed out before error_stream, for earlier
  // stages; closed at release with it.
  int earlier_error_count;
  FILE** earlier_error_streams;
};

// The nine operations a runner does its system work through. Slots 1, 2, 6, 7
// and 8 report failure by their result and leave the number in errno; spawn and
// reap store a constant text through `errmsg` and a number through `err`.
struct pex_ops {
  // A descriptor open for reading, or negative.
  int (*read_open)(pex_runner* r, const char* name, int binary);
  // A descriptor open for writing (created; truncated unless append), or negative.
  int (*write_open)(pex_runner* r, const char* name, int binary, int append);
  // Starts a child with in_fd/out_fd/err_fd as its stdin/stdout/stderr, close_fd
  // (when not negative) not kept in the child, and `env` (when not null) as its
  // environment; the caller's own environment is never changed. On success
  // returns the child's id and has closed, in the parent, in_fd unless 0, out_fd
  // unless 1 and err_fd unless 2. On failure returns a negative number and
  // leaves them open. 0, 1 and 2 always mean the caller's own descriptors: a
  // table never makes a descriptor of its own at those numbers.
  pid_t (*spawn)(pex_runner* r, int flags, const char* executable, char* const* argv,
                 char* const* env, int in_fd, int out_fd, int err_fd, int close_fd,
                 const char** errmsg, int* err);
  // Closes a descriptor; the core never looks at the result.
  int (*fd_close)(pex_runner* r, int fd);
  // Waits for `pid` (ending it first when done is 1), storing its wait status and,
  // when `time` is not null, its CPU times. 0, or negative after errmsg/err.
  int (*reap)(pex_runner* r, pid_t pid, int* status, pex_child_time* time, int done,
              const char** errmsg, int* err);
  // fds[0] read end, fds[1] write end; not negative, or negative.
  int (*pipe_pair)(pex_runner* r, int* fds, int binary);
  // A read stream on `fd`, or null.
  FILE* (*stream_read)(pex_runner* r, int fd, int binary);
  // A write stream on `fd`, or null.
  FILE* (*stream_write)(pex_runner* r, int fd, int binary);
  // Called last by pex_release(); may be null.
  void (*finish)(pex_runner* r);
};

// --- Core -------------------------------------------------------------------

// A new runner using `ops`; never null. `program_name` (not null) and
// `temp_base` (or null) must outlive the runner.
pex_runner* pex_new_with_ops(int create_flags, const char* program_name, const char* temp_base,
                             const pex_ops* ops);

// Launches one stage. `argv` ends with a null pointer; `env` is a null-ended
// array of "name=value" texts or null for ours. Returns null when the child was
// started, else a constant error text with *err set. A refused request changes
// nothing. A launch that fails after that starts no child and closes every
// descriptor it opened (and the input it took), but keeps the state it already
// changed (see the table above): a final stage has completed the pipeline, a
// registered temporary stays registered. A stage that reads a temporary file
// first waits for every earlier child.
const char* pex_launch_with_env(pex_runner* r, int flags, const char* executable, char* const* argv,
                                char* const* env, const char* outname, const char* errname,
                                int* err);
// pex_launch_with_env() with a null environment.
const char* pex_launch(pex_runner* r, int flags, const char* executable, char* const* argv,
                       const char* outname, const char* errname, int* err);

// Waits for every child not yet waited for and copies `count` wait statuses into
// `vector` (entries beyond the number of children are set to 0). 1, or 0 when a
// wait failed, with errno the number that wait reported and nothing copied.
int pex_get_status(pex_runner* r, int count, int* vector);

// Closes what is still open, ends and waits for every child not yet waited
// for (however the others were: by pex_get_status(), or by a launch that read
// a temporary file), removes the registered temporary files and frees the
// runner. A child already waited for is not waited for again, so a runner
// whose children were all collected waits for nobody. A stream from
// pex_open_input_file() that no launch has consumed is closed too (flushing it).
void pex_release(pex_runner* r);

// Waits once for each child not yet waited for (`done` 1: ending it first),
// recording statuses and, with PEX_KEEP_TIMES, times. A failure does not stop
// the loop: 1 when every wait succeeded, else 0 with the last failure's text and
// number in *errmsg and *err. Either way no child is waited for twice.
int pex_collect(pex_runner* r, int done, const char** errmsg, int* err);

// The name of a stage's output file: `name` itself (without PEX_NAME_IS_SUFFIX),
// temp_base joined with `name` (no file made), or the name of a new empty file:
// from temp_file_create() when there is no temp_base, else made from
// temp_base (used as the pattern when it ends in "XXXXXX", else with "XXXXXX"
// appended). Null, with errno set, when no file could be made from
// temp_base; temp_file_create() ends the process instead ("Cannot create
// temporary file in ...", then abort(): support/temp_file.h). The caller
// tells a new string from `name` by comparing the pointers.
const char* pex_temp_name(pex_runner* r, int flags, const char* name);

// --- POSIX table and one-shot run ---------------------------------------------

// The POSIX table, and the Windows one (each exists only on its hosts).
extern const pex_ops pex_posix_ops;
extern const pex_ops pex_windows_ops;
// The host's table: the one pex_new() installs.
extern const pex_ops* const pex_host_ops;

// pex_new_with_ops() with the host's table.
pex_runner* pex_new(int create_flags, const char* program_name, const char* temp_base);

// Runs one program to its end on a fresh runner. Null with the wait status in
// *status, or a constant error text with *err set and *status untouched: the
// launch's, or "pex_get_status failed" with the failed wait's number (ECHILD
// when the caller ignores SIGCHLD).
const char* pex_run_once(int flags, const char* executable, char* const* argv,
                         const char* program_name, const char* outname, const char* errname,
                         int* status, int* err);

// --- Input, output and timings ----------------------------------------------------

// A write stream on a file that will feed the first stage (the runner owns the
// stream and closes it at the next launch; the file is never removed). Null with
// errno set (EINVAL unless the runner is as created: no child, no input arranged, no final launch).
FILE* pex_open_input_file(pex_runner* r, int flags, const char* name);
// A write stream on a pipe that feeds the first stage; the caller closes it.
// Runners with PEX_PIPES only. Null with errno set.
FILE* pex_open_input_pipe(pex_runner* r, int binary);
// A read stream on the last stage's output (pipe or temporary file), owned by
// the runner and closed at release; it completes the pipeline. Null when there
// is nothing to read (errno untouched), or with errno set when waiting for the
// children before reading their file, or opening it, failed.
FILE* pex_output_stream(pex_runner* r, int binary);
// A read stream on the held PEX_STDERR_TO_PIPE pipe, owned by the runner and
// closed at release, or null. Taking it lets further stages be launched, so
// each stage with PEX_STDERR_TO_PIPE may have its own stream.
FILE* pex_error_stream(pex_runner* r, int binary);
// Waits for pending children and copies `count` time records (surplus records
// zero-filled). 1, or 0 when there are no times or a wait failed.
int pex_get_usage(pex_runner* r, int count, pex_child_time* vector);
