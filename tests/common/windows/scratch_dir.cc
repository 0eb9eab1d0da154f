/*
 * Makes a uniquely named directory, hands out paths below it and deletes the tree when the object
 * goes. The constructors get root_ from make_unique_dir, which creates the directory before asking
 * for its long name, since only an existing path has one. root_ then stays fixed, and the members
 * build on it. Failing to make the root aborts the process, whereas dir() and file() return their
 * path whether or not the creation worked.
 */
#include "windows/scratch_dir.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "windows/files.h"
#include "windows/text.h"

namespace {

// The full long form of an existing directory, without a final '\'.
std::string long_name(const std::string& dir) {
  std::wstring wide = system_path(dir);
  DWORD n = GetLongPathNameW(wide.c_str(), nullptr, 0);
  // When the long name cannot be had, the path stays as system_path gave it.
  if (n > 0) {
    std::wstring full(n, L'\0');
    n = GetLongPathNameW(wide.c_str(), full.data(), n);
    full.resize(n);
    wide = full;
  }
  // Stopping at three characters keeps the backslash of "C:\"; a bare "C:" means the current
  // directory on that drive.
  std::string path = narrow(wide);
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

std::string temp_parent() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) std::abort();
  return narrow(std::wstring(buffer, n));
}

std::string make_unique_dir(const std::string& parent) {
  static std::atomic<unsigned> count{0};
  std::string base = parent;
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The process id keeps apart test programs running at once, the atomic counter the directories
    // of one process, and the tick count helps against leftovers of an earlier process with the
    // same id.
    std::string candidate = base + "krel-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(count++) + "-" + std::to_string(GetTickCount() % 10000);
    if (CreateDirectoryW(system_path(candidate).c_str(), nullptr)) return long_name(candidate);
    // Only a taken name is worth another try, with a new counter value.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  // A test without its directory cannot go on; its message says where.
  std::fprintf(stderr, "cannot make a scratch directory under %s: %s\n", parent.c_str(),
               system_error_text(GetLastError()).c_str());
  std::abort();
}

}  // namespace

scratch_dir::scratch_dir() : root_(make_unique_dir(temp_parent())) {}
scratch_dir::scratch_dir(const std::string& parent) : root_(make_unique_dir(parent)) {}
scratch_dir::~scratch_dir() { remove_tree(root_); }

std::string scratch_dir::path(const std::string& rel) const {
  std::string joined = root_ + "\\" + rel;
  std::replace(joined.begin(), joined.end(), '/', '\\');
  return joined;
}

std::string scratch_dir::dir(const std::string& rel) const {
  std::string p = path(rel);
  make_dirs(p);
  return p;
}

std::string scratch_dir::file(const std::string& rel, const std::string& content) const {
  std::string p = path(rel);
  size_t cut = p.find_last_of('\\');
  // For "f" the last backslash is the one right after root_, at root_.size(), so there is no
  // parent to make; for "a\f" it lies two further on and "a" is made.
  if (cut != std::string::npos && cut > root_.size()) make_dirs(p.substr(0, cut));
  write_file(p, content);
  return p;
}

std::vector<std::string> scratch_dir::entries() const { return entries_of(root_); }

void remove_tree(const std::string& path) {
  std::wstring wide = system_path(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // DeleteFileW refuses a read-only file, so the attribute is cleared first.
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(wide.c_str());
    return;
  }
  // A directory link or junction goes as it is: what it leads to is not ours.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // The names are collected and the search closed before anything is deleted. Children go first
    // because RemoveDirectoryW takes only an empty directory.
    for (const std::string& name : entries_of(path)) {
      if (name != "(cannot be read)") remove_tree(path + "\\" + name);
    }
  }
  RemoveDirectoryW(wide.c_str());
}
