// Windows: the running program's path from GetModuleFileNameW, files examined
// through their handles, temporary files made with CREATE_NEW, and the error
// texts of the library's own table (the C runtime's are worded otherwise and
// its strerror() shares one buffer among threads). No signal has a handler
// that a child could run: children are new processes.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include "support/host.h"
#include "support/host_fallback.h"
#include "support/host_windows.h"

namespace {

struct error_pair {
  DWORD error;
  int number;
};

constexpr error_pair error_numbers[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_NET_NAME, ENOENT},
    {ERROR_INVALID_NAME, ENOENT},
    {ERROR_BAD_PATHNAME, ENOENT},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_SHARING_VIOLATION, EACCES},
    {ERROR_LOCK_VIOLATION, EACCES},
    {ERROR_NETWORK_ACCESS_DENIED, EACCES},
    {ERROR_CANNOT_MAKE, EACCES},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_NOT_ENOUGH_QUOTA, ENOMEM},
    {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_NOT_SUPPORTED, ENOSYS},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_NO_DATA, EPIPE},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_BAD_EXE_FORMAT, ENOEXEC},
    {ERROR_BAD_FORMAT, ENOEXEC},
    {ERROR_INVALID_EXE_SIGNATURE, ENOEXEC},
    {ERROR_EXE_MACHINE_TYPE_MISMATCH, ENOEXEC},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_NO_PROC_SLOTS, EAGAIN},
    {ERROR_MAX_THRDS_REACHED, EAGAIN},
    {ERROR_WAIT_NO_CHILDREN, ECHILD},
    {ERROR_CHILD_NOT_COMPLETE, ECHILD},
    {ERROR_NO_UNICODE_TRANSLATION, EILSEQ},
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP},
};

// Sets errno from the calling thread's last Windows error; returns -1.
int fail_with_last_error() {
  errno = errno_from_windows_error(GetLastError());
  return -1;
}

// A handle for examining `path` (a directory too), or INVALID_HANDLE_VALUE.
HANDLE open_for_examining(const wchar_t* path) {
  return CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Characters that make a temporary name: letters and digits, which every file
// system takes, and ASCII case folding leaves 36 of.
constexpr char name_chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

wchar_t* wide_from_utf8(const char* text) {
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (units <= 0) {
    errno = EILSEQ;
    return nullptr;
  }
  wchar_t* wide = static_cast<wchar_t*>(malloc(static_cast<size_t>(units) * sizeof(wchar_t)));
  if (wide == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, units);
  return wide;
}

char* utf8_from_wide(const wchar_t* text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) {
    errno = EILSEQ;
    return nullptr;
  }
  char* utf8 = static_cast<char*>(malloc(static_cast<size_t>(bytes)));
  if (utf8 == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, bytes, nullptr, nullptr);
  return utf8;
}

int errno_from_windows_error(DWORD error) {
  for (const error_pair& pair : error_numbers) {
    if (pair.error == error) return pair.number;
  }
  return EINVAL;
}

char* final_path_utf8(const wchar_t* path) {
  HANDLE file = open_for_examining(path);
  if (file == INVALID_HANDLE_VALUE) {
    fail_with_last_error();
    return nullptr;
  }
  DWORD units = GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED);
  wchar_t* final_path = nullptr;
  if (units > 0) {
    final_path = static_cast<wchar_t*>(malloc(units * sizeof(wchar_t)));
    if (final_path != nullptr &&
        GetFinalPathNameByHandleW(file, final_path, units, FILE_NAME_NORMALIZED) >= units) {
      free(final_path);
      final_path = nullptr;
    }
  }
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (final_path == nullptr) {
    errno = units > 0 ? ENOMEM : errno_from_windows_error(error);
    return nullptr;
  }
  // "\\?\C:\dir" is "C:\dir"; "\\?\UNC\server\share" is "\\server\share".
  const wchar_t* shown = final_path;
  wchar_t* unc = nullptr;
  if (wcsncmp(shown, L"\\\\?\\UNC\\", 8) == 0) {
    unc = final_path + 6;
    unc[0] = L'\\';
    shown = unc;
  } else if (wcsncmp(shown, L"\\\\?\\", 4) == 0) {
    shown += 4;
  }
  char* utf8 = utf8_from_wide(shown);
  free(final_path);
  return utf8;
}

int host_last_signal() { return fallback_last_signal(); }

bool host_caught_signals(host_signal_set*) { return false; }

const char* host_error_description(int errnum) { return fallback_error_description(errnum); }

namespace {

// The path the system loaded the program's file by (absolute, links as they
// were), in a block from malloc(); null when it cannot be had. `expected`
// sizes the first attempt.
wchar_t* loaded_program_path(size_t expected) {
  DWORD size = expected + 1 > MAX_PATH ? static_cast<DWORD>(expected + 1) : MAX_PATH;
  for (;;) {
    wchar_t* buffer = static_cast<wchar_t*>(malloc(size * sizeof(wchar_t)));
    if (buffer == nullptr) return nullptr;
    const DWORD got = GetModuleFileNameW(nullptr, buffer, size);
    if (got > 0 && got < size) return buffer;
    free(buffer);
    if (got == 0) return nullptr;
    size *= 2;  // cut at the buffer's end: again with twice the room
  }
}

}  // namespace

char* host_own_path(size_t expected) {
  wchar_t* loaded = loaded_program_path(expected);
  if (loaded == nullptr) return nullptr;
  // The path the program was loaded by, with its links resolved.
  char* resolved = final_path_utf8(loaded);
  char* path = resolved != nullptr ? resolved : utf8_from_wide(loaded);
  free(loaded);
  return path;
}

// What the program was started by is the file CreateProcessW loaded, not the
// first word of its command line, which its caller writes as it likes.
char* host_executed_path() {
  wchar_t* loaded = loaded_program_path(0);
  if (loaded == nullptr) return nullptr;
  char* path = utf8_from_wide(loaded);
  free(loaded);
  return path;
}

// Windows resolves a path with the file's own handle (real_path_windows.cc);
// nobody asks this there.
char* host_resolved_path(const char*) { return nullptr; }

int host_stat(const char* path, host_file* file) {
  wchar_t* wide = wide_from_utf8(path);
  if (wide == nullptr) return -1;
  HANDLE handle = open_for_examining(wide);
  free(wide);
  if (handle == INVALID_HANDLE_VALUE) return fail_with_last_error();
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL known = GetFileInformationByHandle(handle, &info);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (!known) {
    errno = errno_from_windows_error(error);
    return -1;
  }
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  const uint32_t permissions = directory ? 0755 : read_only ? 0555 : 0755;
  *file = {info.dwVolumeSerialNumber,
           static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
           static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow,
           static_cast<uint32_t>(directory ? S_IFDIR : S_IFREG) | permissions};
  return 0;
}

bool host_is_directory(const host_file& file) { return (file.mode & S_IFMT) == S_IFDIR; }

bool host_is_regular_file(const host_file& file) { return (file.mode & S_IFMT) == S_IFREG; }

int host_access(const char* path, int mode) {
  wchar_t* wide = wide_from_utf8(path);
  if (wide == nullptr) return -1;
  const DWORD attributes = GetFileAttributesW(wide);
  const DWORD error = GetLastError();
  free(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    errno = errno_from_windows_error(error);
    return -1;
  }
  // A directory's read-only attribute says nothing about adding files to it.
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if ((mode & W_OK) != 0 && !directory && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

int host_make_temp_file(char* pattern, int suffix_length) {
  const size_t length = strlen(pattern);
  if (suffix_length < 0 || length < static_cast<size_t>(suffix_length) + 6 ||
      memcmp(pattern + length - suffix_length - 6, "XXXXXX", 6) != 0) {
    errno = EINVAL;
    return -1;
  }
  char* const xs = pattern + length - suffix_length - 6;
  // Different in every process, thread and attempt; a name taken already is
  // met by CREATE_NEW, and the next attempt tries another.
  static volatile LONG attempts;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  uint64_t seed = static_cast<uint64_t>(now.QuadPart) ^
                  (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^ GetCurrentThreadId();
  for (int tries = 0; tries < 1000; ++tries) {
    uint64_t value =
        seed + static_cast<uint64_t>(InterlockedIncrement(&attempts)) * 0x9e3779b97f4a7c15ULL;
    value ^= value >> 29;
    for (int i = 0; i < 6; ++i) {
      xs[i] = name_chars[value % (sizeof name_chars - 1)];
      value /= sizeof name_chars - 1;
    }
    wchar_t* wide = wide_from_utf8(pattern);
    if (wide == nullptr) return -1;
    // Not inherited: no child of any thread holds it.
    HANDLE file = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE) {
      // As on POSIX: a file whose close failed is no file made, and goes.
      if (CloseHandle(file) == 0) {
        const DWORD close_error = GetLastError();
        DeleteFileW(wide);
        free(wide);
        errno = errno_from_windows_error(close_error);
        return -1;
      }
      free(wide);
      return 0;
    }
    free(wide);
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      errno = errno_from_windows_error(error);
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

char* host_temp_dir() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD got = GetTempPathW(MAX_PATH + 2, buffer);
  if (got == 0 || got > MAX_PATH + 1) return nullptr;
  return utf8_from_wide(buffer);
}

void host_keep_child_statuses() {}

void host_utf8_arguments(int* argc, char*** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return;
  char** utf8 = static_cast<char**>(calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
  bool complete = utf8 != nullptr;
  for (int i = 0; complete && i < count; ++i)
    complete = (utf8[i] = utf8_from_wide(wide[i])) != nullptr;
  LocalFree(wide);
  if (!complete) return;  // the C runtime's own reading stands
  *argc = count;
  *argv = utf8;
}

void host_utf8_environment() {
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return;
  size_t count = 0;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) ++count;
  char** utf8 = static_cast<char**>(calloc(count + 1, sizeof(char*)));
  bool complete = utf8 != nullptr;
  size_t made = 0;
  for (const wchar_t* entry = block; complete && *entry != L'\0'; entry += wcslen(entry) + 1) {
    // The hidden "=C:=C:\dir" entries of each drive's directory are no
    // variables; the C runtime leaves them out of its copy too.
    if (*entry == L'=') continue;
    complete = (utf8[made++] = utf8_from_wide(entry)) != nullptr;
  }
  FreeEnvironmentStringsW(block);
  if (!complete) return;  // the C runtime's own copy stands
  // getenv() reads the C runtime's table through this variable.
  _environ = utf8;
}

namespace {

// An exit code that is a system status of the error or warning kind (not a
// program's own code: those have the customer bit set, as exit(-1) does).
bool is_exception(unsigned int code) {
  return (code & 0x80000000u) != 0 && (code & 0x20000000u) == 0;
}

struct exception_name {
  unsigned int code;
  const char* name;
};

constexpr exception_name exception_names[] = {
    {0xC0000005u, "access violation"},
    {0xC0000006u, "in-page error"},
    {0xC000001Du, "illegal instruction"},
    {0xC0000025u, "noncontinuable exception"},
    {0xC000008Cu, "array bounds exceeded"},
    {0xC000008Eu, "floating-point division by zero"},
    {0xC0000094u, "integer division by zero"},
    {0xC0000095u, "integer overflow"},
    {0xC0000096u, "privileged instruction"},
    {0xC00000FDu, "stack overflow"},
    {0xC000013Au, "ended by Ctrl+C"},
    {0xC0000374u, "heap corruption"},
    {0xC0000409u, "stack buffer overrun"},
    {0xC0000417u, "invalid C runtime parameter"},
    {0x80000003u, "breakpoint"},
};

}  // namespace

host_child_end host_child_ended(int status) {
  const unsigned int code = static_cast<unsigned int>(status);
  if (is_exception(code)) return {host_child_end::signalled, code, false};
  return {host_child_end::exited, code, false};
}

void host_name_end(unsigned int number, char* text, size_t size) {
  const char* name = "unknown exception";
  for (const exception_name& e : exception_names) {
    if (e.code == number) name = e.name;
  }
  snprintf(text, size, "exception 0x%08X [%s]", number, name);
}

int host_remove(const char* path) {
  wchar_t* wide = wide_from_utf8(path);
  if (wide == nullptr) return -1;
  const int result = _wremove(wide);
  const int error = errno;
  free(wide);
  errno = error;
  return result;
}
