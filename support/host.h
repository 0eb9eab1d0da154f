// The questions the host system answers each in its own way, answered in one
// place. Each host has its own source (host_linux.cc, host_freebsd.cc,
// host_darwin.cc, host_windows.cc) and any other takes the portable answers
// of host_portable.cc, which need nothing beyond POSIX; the build picks one.
// An answer a host cannot give at the moment (Linux without /proc mounted,
// say) comes back as "unknown", and the caller falls back on what it can work
// out itself.
//
// All of these may be called from any thread. Paths are UTF-8 on every host.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The highest signal number the host has, real-time signals included: a loop
// from 1 to it meets every signal a handler can be installed for. Numbers in
// between that the host does not use are refused by sigaction().
int host_last_signal();

// Signals 1 to 256, one bit each: bit (n - 1) % 64 of words[(n - 1) / 64] for
// signal n.
struct host_signal_set {
  uint64_t words[4];
};

// The signals that have a handler installed, read at once where the host can
// list them. False when it cannot (no such listing, or it could not be read
// now); the caller then asks sigaction() about each signal. Async-signal-safe:
// it allocates nothing, takes no lock and writes only through `caught`, so a
// vfork child may call it.
bool host_caught_signals(host_signal_set* caught);

// The C library's description of error number `errnum` from a constant
// table, or null when it has none for that number. Async-signal-safe: no
// allocation, no lock, no message catalogue opened.
const char* host_error_description(int errnum);

// The path of the file this process is executing as the system names it:
// absolute, links resolved. A new string (the caller frees it with free()),
// or null when the host cannot tell now or memory ran out. `expected`, the
// length of a path the caller is about to compare with it, may size the first
// attempt.
char* host_own_path(size_t expected);

// The path this process was executed by: as given to execve() (relative to
// the working directory of that moment), or as the system made it absolute
// (Windows: the file CreateProcessW loaded, GetModuleFileNameW's path). A
// new string (the caller frees it), or null when the host does not keep it or
// memory ran out.
char* host_executed_path();

// The canonical absolute path of the file `path` leads to (links, "." and
// ".." resolved) as the system itself finds it in one lookup, where the host
// can say so at once (Linux: the name /proc gives the file once opened). A new
// string (the caller frees it), or null when the host cannot tell: no such
// answer on this host or now, no such file, a path longer than the system
// takes, memory ran out. The caller then works the path out itself; errno
// says nothing then.
char* host_resolved_path(const char* path);

// --- Files -------------------------------------------------------------------

// What stat() tells of a file, in fields of fixed width. `mode` holds the
// POSIX type and permission bits (S_IFDIR, S_IFREG, 0755, ...). `device` and
// `inode` together name the file: on Windows the volume's serial number and
// the file's index, since stat()'s inode is 0 for every file there.
struct host_file {
  uint64_t device;
  uint64_t inode;
  uint64_t size;
  uint32_t mode;
};

// stat() of `path`, links followed: 0, or -1 with errno set.
int host_stat(const char* path, host_file* file);

bool host_is_directory(const host_file& file);
bool host_is_regular_file(const host_file& file);

// access() of `path` for R_OK, W_OK and X_OK (or F_OK): 0, or -1 with errno
// set. On Windows any file that is not a directory may be run (what runs is
// told by its contents and its name), and W_OK fails on a read-only one.
int host_access(const char* path, int mode);

// Creates a new empty file named by `pattern`, whose six 'X' right before its
// last `suffix_length` bytes are replaced by characters that make the name
// new, and closes it; no child of any thread inherits it meanwhile. 0, or -1
// with errno set; when closing the file failed, it is removed again.
int host_make_temp_file(char* pattern, int suffix_length);

// The system's own temporary directory where it keeps one apart from the
// environment (Windows: GetTempPathW, macOS: the user's own from confstr())
// as a new string, else null.
char* host_temp_dir();

// remove() of `path`: 0, or -1 with errno set.
int host_remove(const char* path);

// --- Processes -----------------------------------------------------------------

// Makes sure the statuses of this process's children reach its waits: on POSIX
// SIGCHLD goes back to its default (a caller that ignores it, as exec keeps,
// would have the kernel reap them); nothing to do on Windows.
void host_keep_child_statuses();

// The program's arguments in UTF-8: unchanged on POSIX; on Windows taken from
// the wide command line, so that text outside the code page survives. The
// vectors made live until the process ends.
void host_utf8_arguments(int* argc, char*** argv);

// The environment as getenv() reads it, in UTF-8: unchanged on POSIX; on
// Windows the C runtime's copy (in the ANSI code page, where a directory of
// PATH named beyond it is lost) is made again from the wide block. Children
// get the system's own block all the same. The copy lives until the process
// ends; call it before anything reads the environment.
void host_utf8_environment();

// How a child ended, from the status the runner collected for it.
struct host_child_end {
  enum { exited, signalled, other } how;
  // The exit code, or the signal (POSIX) or exception code (Windows) that
  // ended it.
  unsigned int number;
  bool core_dumped;
};
host_child_end host_child_ended(int status);

// Names the signal or exception `number` for people, as the wrappers report
// it: "signal 11 [Segmentation fault]", "exception 0xC0000005 [access
// violation]". Writes at most `size` bytes, the terminator included.
void host_name_end(unsigned int number, char* text, size_t size);
