// Whole files and directory listings for the Windows tests. Paths are UTF-8
// with '\' or '/' between components; they reach the system calls wide, and
// an absolute one of MAX_PATH characters or more with the "\\?\" prefix, so
// that tests can build paths longer than the classic limit.
#pragma once

#include <string>
#include <vector>

// The path as the wide system calls take it.
std::wstring system_path(const std::string& path);

// Creates `path` and its missing parents as directories; false when one
// could not be made.
bool make_dirs(const std::string& path);
// Writes `content` into `path` (created or truncated), bytes as they are;
// false when it could not be done.
bool write_file(const std::string& path, const std::string& content);
// All of `path`, or `if_missing` when it cannot be opened.
std::string read_file(const std::string& path, const std::string& if_missing = "");
bool path_exists(const std::string& path);
// The names in `dir` other than "." and "..", sorted by their UTF-8 bytes;
// {"(cannot be read)"} when it cannot be listed.
std::vector<std::string> entries_of(const std::string& dir);

// The process's working directory is `dir` while the object lives, and what
// it was before once it goes; entered() tells whether the change was made.
class working_dir_change {
 public:
  explicit working_dir_change(const std::string& dir);
  ~working_dir_change();
  working_dir_change(const working_dir_change&) = delete;
  working_dir_change& operator=(const working_dir_change&) = delete;
  bool entered() const { return entered_; }

 private:
  std::wstring before_;
  bool entered_ = false;
};
