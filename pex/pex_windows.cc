// The operations table on Windows. Descriptors are the C runtime's (an int
// over a HANDLE), made not inheritable (_O_NOINHERIT): a child gets only the
// three handles spawn hands it. A child is a new process made by
// CreateProcessW from a command line that gives back exactly its arguments;
// its "process id" in the runner is its process handle, which pid_t (64 bits
// on 64-bit Windows) holds, and its wait status is its exit code.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <windows.h>

#include "pex/command_line.h"
#include "pex/pex.h"
#include "pex/pex_fd.h"
#include "pex/windows_sys.h"
#include "search/path_element.h"
#include "support/alloc.h"
#include "support/host.h"
#include "support/host_path.h"
#include "support/host_windows.h"
#include "support/join.h"

namespace {

// Pipes between stages: room for a good deal of output before a writer waits.
constexpr unsigned int pipe_size = 65536;

int windows_read_open(pex_runner*, const char* name, int binary) {
  wchar_t* wide = wide_from_utf8(name);
  if (wide == nullptr) return -1;
  const int fd = _wopen(wide, _O_RDONLY | _O_NOINHERIT | (binary ? _O_BINARY : _O_TEXT));
  free(wide);
  return pex_fd_lift(fd);
}

// A file a child appends to. The C run-time's _O_APPEND moves its own
// descriptor to the end before each of its own writes, which a child writing
// through the handle never does: it would write from the start. A handle
// with the right to append but not to write anywhere else has the system put
// every write at the end, whoever else writes there (the same file as
// standard output and error, say). Not inheritable, like every descriptor of
// the table.
int open_for_appending(const wchar_t* name, int binary) {
  const DWORD append_only = FILE_GENERIC_WRITE & ~FILE_WRITE_DATA;
  HANDLE file =
      CreateFileW(name, append_only, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = errno_from_windows_error(GetLastError());
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file),
                                 _O_WRONLY | _O_APPEND | (binary ? _O_BINARY : _O_TEXT));
  if (fd < 0) CloseHandle(file);
  return fd;
}

int windows_write_open(pex_runner*, const char* name, int binary, int append) {
  if (!append) return pex_fd_open_emptied(name, binary);
  wchar_t* wide = wide_from_utf8(name);
  if (wide == nullptr) return -1;
  const int fd = open_for_appending(wide, binary);
  free(wide);
  return pex_fd_lift(fd);
}

int windows_fd_close(pex_runner*, int fd) { return _close(fd); }

int windows_pipe_pair(pex_runner*, int* fds, int binary) {
  int ends[2];
  if (_pipe(ends, pipe_size, _O_NOINHERIT | (binary ? _O_BINARY : _O_TEXT)) != 0) return -1;
  // Lifted one after the other: the write end holds its number meanwhile.
  const int read_end = pex_fd_lift(ends[0]);
  const int write_end = read_end >= 0 ? pex_fd_lift(ends[1]) : -1;
  if (write_end < 0) {
    const int saved = errno;
    _close(read_end >= 0 ? read_end : ends[1]);
    errno = saved;
    return -1;
  }
  fds[0] = read_end;
  fds[1] = write_end;
  return 0;
}

// A stream reads and writes as its caller asks, whatever the pipe's
// descriptor was made as (a stage without PEX_BINARY_OUT makes its output
// pipe in text mode): the C run-time translates by the descriptor's mode,
// not by the stream's "b".
FILE* stream_on(int fd, int binary, const char* mode) {
  if (_setmode(fd, binary ? _O_BINARY : _O_TEXT) == -1) return nullptr;
  return _fdopen(fd, mode);
}

FILE* windows_stream_read(pex_runner*, int fd, int binary) {
  return stream_on(fd, binary, binary ? "rb" : "r");
}

// Not inheritable already: no child started later holds the write end.
FILE* windows_stream_write(pex_runner*, int fd, int binary) {
  return stream_on(fd, binary, binary ? "wb" : "w");
}

void windows_finish(pex_runner*) {}

// --- spawn ---------------------------------------------------------------------

// Whether `name` ends in `suffix`, ASCII case aside, and aside from the dots
// and spaces after it that Windows drops from a file's name when it opens
// it ("x.bat. ." is x.bat).
bool ends_with(const char* name, const char* suffix) {
  size_t n = strlen(name);
  while (n > 0 && (name[n - 1] == '.' || name[n - 1] == ' ')) --n;
  const size_t s = strlen(suffix);
  return n >= s && _strnicmp(name + n - s, suffix, s) == 0;
}

// The longest command line CreateProcessW takes, in UTF-16 units without its
// terminator. Wine starts a program with a longer one cut to this length
// instead of refusing it: the runner refuses it itself, so that arguments
// arrive whole or not at all.
constexpr size_t longest_command_line = 32766;

// Whether the last name of `path` has an extension.
bool has_extension(const char* path) {
  const char* dot = strrchr(path, '.');
  if (dot == nullptr) return false;
  for (const char* p = dot; *p != '\0'; ++p) {
    if (host_is_dir_separator(*p)) return false;
  }
  return true;
}

// The file to run for `candidate` as written: with `add_exe`, a name without
// an extension is tried with ".exe" first, as a user expects of Windows. A new
// string, or null with errno set.
char* program_file(const char* candidate, bool add_exe) {
  host_file file;
  if (add_exe && !has_extension(candidate)) {
    char* with_exe = join_strings(candidate, ".exe", nullptr);
    if (host_stat(with_exe, &file) == 0 && host_is_regular_file(file)) return with_exe;
    free(with_exe);
  }
  if (host_stat(candidate, &file) != 0) return nullptr;
  if (!host_is_regular_file(file)) {
    errno = EACCES;
    return nullptr;
  }
  return dup_string_or_die(candidate);
}

// The value of PATH in the environment the child gets: the passed one, or
// ours. A new string or null.
char* search_path(char* const* env) {
  if (env != nullptr) {
    for (char* const* entry = env; *entry != nullptr; ++entry) {
      if (_strnicmp(*entry, "PATH=", 5) == 0) return dup_string_or_die(*entry + 5);
    }
    return nullptr;
  }
  const DWORD units = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (units == 0) return nullptr;
  wchar_t* wide = static_cast<wchar_t*>(alloc_or_die(units * sizeof(wchar_t)));
  char* path =
      GetEnvironmentVariableW(L"PATH", wide, units) < units ? utf8_from_wide(wide) : nullptr;
  free(wide);
  return path;
}

// The program a stage runs: `executable` itself, or with PEX_PATH_SEARCH and
// a bare name, the first directory of PATH that has it. Null with errno set.
char* find_program(int flags, const char* executable, char* const* env) {
  const bool bare = strpbrk(executable, "/\\:") == nullptr && *executable != '\0';
  // A name with a directory is that very file, as execvp takes it and as
  // CreateProcessW takes an application name: a caller that looked it up
  // itself ("dir\ar" where "dir\ar.exe" was passed over) gets what it found.
  if (!bare) return program_file(executable, false);
  if ((flags & PEX_PATH_SEARCH) == 0) return program_file(executable, true);
  char* path = search_path(env);
  int last_error = ENOENT;
  const char* cursor = path != nullptr ? path : "";
  path_element dir;
  char* found = nullptr;
  while (found == nullptr && next_path_element(&cursor, &dir)) {
    const size_t prefix = path_element_prefix_length(dir);
    char* candidate = static_cast<char*>(alloc_or_die(prefix + strlen(executable) + 1));
    strcpy(write_path_element_prefix(dir, candidate), executable);
    found = program_file(candidate, true);
    if (found == nullptr && errno != ENOENT && errno != ENOTDIR) last_error = errno;
    free(candidate);
  }
  free(path);
  if (found == nullptr) errno = last_error;
  return found;
}

// A UTF-16 environment block of `env`'s "name=value" texts, or null with
// errno set.
wchar_t* environment_block(char* const* env) {
  size_t units = 1;
  int count = 0;
  for (char* const* e = env; *e != nullptr; ++e, ++count) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, *e, -1, nullptr, 0);
    if (n <= 0) {
      errno = EILSEQ;
      return nullptr;
    }
    units += static_cast<size_t>(n);
  }
  if (count == 0) ++units;  // an empty block still ends with two nulls
  wchar_t* block = static_cast<wchar_t*>(alloc_or_die(units * sizeof(wchar_t)));
  wchar_t* out = block;
  for (char* const* e = env; *e != nullptr; ++e) {
    out += MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, *e, -1, out,
                               static_cast<int>(units - static_cast<size_t>(out - block)));
  }
  *out++ = L'\0';
  if (count == 0) *out = L'\0';
  return block;
}

// An inheritable duplicate of descriptor `fd`'s handle for a child, or null
// when `fd` is not open (a closed standard descriptor of the caller's stays
// closed in the child).
HANDLE inheritable(int fd) {
  const intptr_t os = _get_osfhandle(fd);
  if (os == -1 || os == -2) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(os), GetCurrentProcess(),
                       &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

// The three handles a child gets, inheritable copies closed again once it
// has them.
struct child_handles {
  HANDLE in;
  HANDLE out;
  HANDLE err;
};

void close_handles(const child_handles& h) {
  if (h.in != nullptr) CloseHandle(h.in);
  if (h.out != nullptr) CloseHandle(h.out);
  if (h.err != nullptr && h.err != h.out) CloseHandle(h.err);
}

// Starts `program` with `line`, `env_block` (or ours) and exactly the handles
// `h`: the attribute list names them, so no other inheritable handle of the
// process (another thread's child's, say) reaches the child. False with the
// Windows error in *error.
bool start_process(const wchar_t* program, wchar_t* line, wchar_t* env_block,
                   const child_handles& h, PROCESS_INFORMATION* process, DWORD* error) {
  const HANDLE given[] = {h.in, h.out, h.err};
  HANDLE list[3];
  int listed = 0;
  for (HANDLE handle : given) {
    bool seen = handle == nullptr;
    for (int i = 0; i < listed && !seen; ++i) seen = list[i] == handle;
    if (!seen) list[listed++] = handle;
  }
  STARTUPINFOEXW startup;
  memset(&startup, 0, sizeof startup);
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = h.in;
  startup.StartupInfo.hStdOutput = h.out;
  startup.StartupInfo.hStdError = h.err;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto* attributes = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(alloc_or_die(size));
  bool listed_ok = InitializeProcThreadAttributeList(attributes, 1, 0, &size) != 0;
  if (listed_ok && listed > 0) {
    listed_ok = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list,
                                          static_cast<SIZE_T>(listed) * sizeof(HANDLE), nullptr,
                                          nullptr) != 0;
  }
  DWORD creation = CREATE_UNICODE_ENVIRONMENT;
  if (listed_ok) {
    startup.lpAttributeList = attributes;
    creation |= EXTENDED_STARTUPINFO_PRESENT;
  }
  const BOOL started = pex_sys::create_process(program, line, listed > 0, creation, env_block,
                                               &startup.StartupInfo, process);
  *error = started ? 0 : GetLastError();
  if (listed_ok) DeleteProcThreadAttributeList(attributes);
  free(attributes);
  return started != 0;
}

// Closes the stage's descriptors that now live on in the child. False with
// *failed_errno set at the first close that fails.
bool close_passed_fds(int in_fd, int out_fd, int err_fd, int* failed_errno) {
  const int fds[] = {in_fd, out_fd, err_fd};
  for (int i = 0; i < 3; ++i) {
    if (fds[i] != i && _close(fds[i]) != 0) {
      *failed_errno = errno;
      return false;
    }
  }
  return true;
}

pid_t windows_spawn(pex_runner*, int flags, const char* executable, char* const* argv,
                    char* const* env, int in_fd, int out_fd, int err_fd, int, const char** errmsg,
                    int* err) {
  // Named after the POSIX calls that do the same: with PEX_PATH_SEARCH the
  // program is searched for, as execvp does.
  *errmsg = (flags & PEX_PATH_SEARCH) != 0 ? "execvp" : "execv";
  char* program = find_program(flags, executable, env);
  if (program == nullptr) {
    *err = errno;
    return -1;
  }
  // A batch file runs in cmd.exe, which splits its arguments by rules of its
  // own: they would not arrive as given.
  bool line_valid = true;
  char* line = windows_command_line(argv, &line_valid);
  if (ends_with(program, ".bat") || ends_with(program, ".cmd") || !line_valid) {
    free(program);
    free(line);
    *err = ENOEXEC;
    return -1;
  }
  wchar_t* wide_program = wide_from_utf8(program);
  wchar_t* wide_line = wide_from_utf8(line);
  wchar_t* block = env != nullptr ? environment_block(env) : nullptr;
  free(program);
  free(line);
  const bool too_long = wide_line != nullptr && wcslen(wide_line) > longest_command_line;
  if (wide_program == nullptr || wide_line == nullptr || (env != nullptr && block == nullptr) ||
      too_long) {
    *err = too_long ? E2BIG : errno;
    free(wide_program);
    free(wide_line);
    free(block);
    return -1;
  }

  child_handles handles = {inheritable(in_fd), inheritable(out_fd), nullptr};
  handles.err = (flags & PEX_MERGE_STDERR) != 0 ? handles.out : inheritable(err_fd);
  PROCESS_INFORMATION process;
  DWORD error = 0;
  const bool started = start_process(wide_program, wide_line, block, handles, &process, &error);
  close_handles(handles);
  free(wide_program);
  free(wide_line);
  free(block);
  if (!started) {
    *err = errno_from_windows_error(error);
    return -1;
  }
  CloseHandle(process.hThread);

  int close_errno = 0;
  if (!close_passed_fds(in_fd, out_fd, err_fd, &close_errno)) {
    *err = close_errno;
    *errmsg = "close";
    return -1;
  }
  return static_cast<pid_t>(reinterpret_cast<intptr_t>(process.hProcess));
}

// Microseconds in a FILETIME, a count of 100-nanosecond intervals.
uint64_t microseconds(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 10;
}

int windows_reap(pex_runner*, pid_t pid, int* status, pex_child_time* time, int done,
                 const char** errmsg, int* err) {
  HANDLE process = reinterpret_cast<HANDLE>(static_cast<intptr_t>(pid));
  // Ending a child nobody waited for, as SIGTERM does on POSIX.
  if (done) pex_sys::terminate_process(process, 1);
  DWORD code = 0;
  const bool waited = pex_sys::wait_for_process(process) == WAIT_OBJECT_0 &&
                      pex_sys::exit_code_of(process, &code) != 0;
  const DWORD error = GetLastError();
  if (time != nullptr) {
    memset(time, 0, sizeof *time);
    FILETIME created, ended, kernel, user;
    if (waited && GetProcessTimes(process, &created, &ended, &kernel, &user)) {
      const uint64_t user_us = microseconds(user), system_us = microseconds(kernel);
      time->user_seconds = static_cast<int64_t>(user_us / 1000000);
      time->user_microseconds = static_cast<int64_t>(user_us % 1000000);
      time->system_seconds = static_cast<int64_t>(system_us / 1000000);
      time->system_microseconds = static_cast<int64_t>(system_us % 1000000);
    }
  }
  CloseHandle(process);
  if (!waited) {
    *err = errno_from_windows_error(error);
    *errmsg = "wait";
    return -1;
  }
  *status = static_cast<int>(code);
  return 0;
}

}  // namespace

extern const pex_ops pex_windows_ops = {
    windows_read_open, windows_write_open,  windows_spawn,        windows_fd_close, windows_reap,
    windows_pipe_pair, windows_stream_read, windows_stream_write, windows_finish,
};

extern const pex_ops* const pex_host_ops = &pex_windows_ops;
