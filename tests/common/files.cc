/*
 * Moves whole files between disk and strings over raw descriptors, and builds, copies, dates and
 * lists directory trees on top of that. Reading and writing each rest on one loop that takes up
 * short transfers and calls a signal interrupted. A tree is laid out by recursing over the sorted
 * listing and copying or linking one file at a time. Failures come back as false, a fallback text
 * or an error text, but the directory, copy and layout helpers report nothing.
 */
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

void make_dirs(const std::string& path) {
  // Starts at 1 so that a leading slash gives no empty prefix. For "a/b" the prefixes are "a" (at
  // 1) and "a/b" (at 3). The result of mkdir is ignored because a prefix that already exists fails
  // with EEXIST.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') mkdir(path.substr(0, at).c_str(), 0755);
  }
}

bool write_file(const std::string& path, const std::string& content, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = write_fd_all(fd, content);
  // The close comes first in the chain so that it runs even after a failed write. The umask does
  // not touch chmod, and setting the mode last lets a read-only one such as 0444 be given to a
  // file just written.
  return close(fd) == 0 && written && chmod(path.c_str(), mode) == 0;
}

bool write_fd_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 counts as failure too, since `done` would never advance.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string read_fd_all(int fd) {
  std::string data;
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // The end and a read error both stop here, so the caller gets what was read up to then.
    if (n <= 0) break;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  return data;
}

std::string read_file(const std::string& path, const std::string& if_missing) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return if_missing;
  std::string data = read_fd_all(fd);
  close(fd);
  return data;
}

void copy_file(const std::string& from, const std::string& to, mode_t mode) {
  write_file(to, read_file(from), mode);
}

void lay_out_files(const std::string& from, const std::string& to, bool as_links) {
  for (const std::string& name : entries_of(from)) {
    const std::string source = from + "/" + name, target = to + "/" + name;
    struct stat st;
    // A directory that cannot be listed yields the name "(cannot be read)", which lstat then does
    // not find.
    if (lstat(source.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      lay_out_files(source, target, as_links);
    } else if (S_ISREG(st.st_mode)) {
      make_dirs(to);
      if (as_links) {
        // The link holds `source` as built from `from`, so `from` must be absolute for the link to
        // be one.
        symlink(source.c_str(), target.c_str());
      } else {
        copy_file(source, target, st.st_mode & 07777);
      }
    }
  }
}

bool path_exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link exists too.
  return lstat(path.c_str(), &st) == 0;
}

// The tests examine files beyond 2 GiB, and the code under test is built for
// them too: on every system, 32-bit ones included, off_t has 64 bits.
static_assert(sizeof(off_t) == 8, "built without large-file support (_FILE_OFFSET_BITS=64)");

std::string extend_sparse(const std::string& path, std::uint64_t size) {
  struct stat st;
  if (truncate(path.c_str(), static_cast<off_t>(size)) != 0 || stat(path.c_str(), &st) != 0)
    return std::strerror(errno);
  if (static_cast<std::uint64_t>(st.st_size) != size) return "the size did not take";
  return "";
}

std::string set_file_time(const std::string& path, std::int64_t seconds) {
  const time_t when = static_cast<time_t>(seconds);
  // With a 32-bit time_t, 2208988800 would come back as -2085978496 and be refused here.
  if (static_cast<std::int64_t>(when) != seconds) return "time_t cannot hold it";
  const timespec times[2] = {{when, 0}, {when, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return std::strerror(errno);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  // A file system may accept a time yet store another, so it is read back.
  if (st.st_mtime != when) return "the file system cannot hold it";
  return "";
}

std::vector<std::string> entries_of(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return {"(cannot be read)"};
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  }
  closedir(d);
  // readdir promises no order.
  std::sort(names.begin(), names.end());
  return names;
}
