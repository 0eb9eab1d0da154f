/*
 * Takes UTF-8 paths and does whole-file, directory and listing work on them through the wide Win32
 * calls. The functions that touch the disk first pass their path through system_path, so '/' and
 * long absolute paths work alike in them. Failed system calls show in the return value: false, the
 * caller's fallback text or a placeholder entry. working_dir_change differs in that it alters
 * state of the whole process, which relative paths given to the other functions then resolve
 * against.
 */
#include "windows/files.h"

#include <windows.h>

#include <algorithm>

#include "windows/text.h"

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "C:\..." or "\\server\...": the forms the "\\?\" prefix applies to.
bool is_drive_absolute(const std::wstring& p) {
  return p.size() >= 3 && p[1] == L':' && is_separator(p[2]);
}

}  // namespace

std::wstring system_path(const std::string& path) {
  std::wstring wide = widen(path);
  // Must come before any prefix is added: behind "\\?\" the system no longer takes '/' as a
  // separator.
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  // Below MAX_PATH the plain form works everywhere, and keeps relative
  // paths and "." components as the caller wrote them.
  if (wide.size() < MAX_PATH || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  if (is_drive_absolute(wide)) return L"\\\\?\\" + wide;
  // "\\server\share\f" becomes "\\?\UNC\server\share\f"; substr(2) drops the two leading
  // backslashes that "UNC\" replaces.
  if (wide.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + wide.substr(2);
  // A long relative path goes through without a prefix, which is valid only before a full path.
  return wide;
}

bool make_dirs(const std::string& path) {
  std::wstring wide = system_path(path);
  if (CreateDirectoryW(wide.c_str(), nullptr)) return true;
  DWORD error = GetLastError();
  // The name being taken is a success only when a directory holds it; a file there gives false.
  if (error == ERROR_ALREADY_EXISTS) {
    DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  if (error != ERROR_PATH_NOT_FOUND) return false;
  // Trailing separators go first, or the cut in "x\y\" would give "x\y" again instead of its
  // parent "x".
  std::string parent = path;
  while (!parent.empty() && (parent.back() == '\\' || parent.back() == '/')) parent.pop_back();
  size_t cut = parent.find_last_of("\\/");
  if (cut == std::string::npos || cut == 0) return false;
  // With nothing there yet, "x\y\z" recurses to "x", which is made first, then "x\y", then the
  // full path as the calls return.
  return make_dirs(parent.substr(0, cut)) && CreateDirectoryW(wide.c_str(), nullptr);
}

bool write_file(const std::string& path, const std::string& content) {
  HANDLE file = CreateFileW(system_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < content.size()) {
    // WriteFile counts in a DWORD, so content goes out in pieces of at most 1 MiB.
    DWORD piece = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1 << 20));
    DWORD written = 0;
    ok = WriteFile(file, content.data() + done, piece, &written, nullptr) && written > 0;
    done += written;
  }
  // CloseHandle stands first so that the handle is closed even when a write failed.
  return CloseHandle(file) && ok;
}

std::string read_file(const std::string& path, const std::string& if_missing) {
  // Sharing all three kinds of access lets a file be read while another process still has it open
  // for writing.
  HANDLE file = CreateFileW(system_path(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return if_missing;
  std::string content;
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) content.append(buffer, n);
  CloseHandle(file);
  return content;
}

bool path_exists(const std::string& path) {
  return GetFileAttributesW(system_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> entries_of(const std::string& dir) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(system_path(dir + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return {"(cannot be read)"};
  std::vector<std::string> names;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(narrow(name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

working_dir_change::working_dir_change(const std::string& dir) {
  // With no buffer the call returns the length including the terminator; the second call returns
  // it without, so the second resize drops the terminator.
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  before_.resize(n);
  n = GetCurrentDirectoryW(n, before_.data());
  before_.resize(n);
  entered_ = n > 0 && SetCurrentDirectoryW(system_path(dir).c_str());
}

working_dir_change::~working_dir_change() {
  if (entered_) SetCurrentDirectoryW(before_.c_str());
}
