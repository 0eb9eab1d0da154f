// Whole files and directory listings for the tests. Plain system calls only:
// these run in children under descriptor limits too, where a sanitizer runtime
// cannot look up the dynamic types that stream calls are checked for. Every
// descriptor is close-on-exec, so that a child another thread starts
// meanwhile does not hold it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Creates `path` and its missing parents as directories (mode 0755).
void make_dirs(const std::string& path);
// Writes `content` into `path` (created or truncated) and gives it exactly
// `mode`, whatever the umask; false when it could not be done.
bool write_file(const std::string& path, const std::string& content, mode_t mode = 0644);
// All of `path`, or `if_missing` when it cannot be opened.
std::string read_file(const std::string& path, const std::string& if_missing = "");
void copy_file(const std::string& from, const std::string& to, mode_t mode = 0755);
// Lays out every regular file below `from` at the same place below `to`, as
// build engines, archives and version control hand a tree on: a copy of each
// file (with its permission bits), or with `as_links` an absolute symbolic
// link to it. Only the directories that lead to a file are made; links
// below `from` are neither followed nor laid out.
void lay_out_files(const std::string& from, const std::string& to, bool as_links = false);
// All that can be read from `fd`, to its end.
std::string read_fd_all(int fd);
// Writes all of `data` on `fd`, taking up writes a signal interrupted; false
// when a write failed.
bool write_fd_all(int fd, const std::string& data);
bool path_exists(const std::string& path);
// Extends the existing file `path` to `size` bytes without writing them (a
// sparse file: the file system stores no data for the hole). The empty text
// when done, else why not (the file system cannot hold a file of that size).
std::string extend_sparse(const std::string& path, std::uint64_t size);
// Dates the file `path` (modified and accessed) `seconds` after the epoch. The
// empty text when done, else why not.
std::string set_file_time(const std::string& path, std::int64_t seconds);
// 2040-01-01 00:00:00 UTC: a time that needs more than 32 bits.
inline constexpr std::int64_t after_2038 = 2208988800;
// The names in `dir` other than "." and "..", sorted; {"(cannot be read)"}
// when it cannot be listed.
std::vector<std::string> entries_of(const std::string& dir);
