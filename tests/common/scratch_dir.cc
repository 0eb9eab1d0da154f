/*
 * Gives a test a directory of its own, fills it on request and removes it at the end. The
 * constructors make a uniquely named directory and keep its canonical path, from which the other
 * members build theirs; the destructor hands that path to the tree removal. Files and links get
 * their parent directories first. Failing to make the root, a file or a link aborts the process,
 * while errors during removal are ignored.
 */
#include "scratch_dir.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files.h"

namespace {

// Setting up a scratch directory is the test's own ground: when it cannot be
// done there is nothing meaningful left to check.
[[noreturn]] void give_up(const std::string& what) {
  std::fprintf(stderr, "scratch_dir: %s: %s\n", what.c_str(), std::strerror(errno));
  std::abort();
}

std::string make_under(const std::string& parent) {
  std::string pattern = parent + "/krel-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so `pattern` holds the real name from here on.
  if (mkdtemp(pattern.data()) == nullptr) give_up("mkdtemp " + pattern);
  char real[PATH_MAX];
  if (realpath(pattern.c_str(), real) == nullptr) give_up("realpath " + pattern);
  return real;
}

std::string temporary_directory() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the directory would be made directly under "/".
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

int open_up(const char* path, const struct stat* st, int type, struct FTW*) {
  // Adds the owner's rights and keeps the other bits: 0055 becomes 0755. Removing an entry needs
  // write and search permission on its directory.
  if (type == FTW_D || type == FTW_DNR) chmod(path, (st->st_mode & 07777) | S_IRWXU);
  return 0;
}

int remove_one(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  // Returning 0 keeps nftw walking, so one stubborn entry does not stop the rest from being
  // removed.
  return 0;
}

}  // namespace

scratch_dir::scratch_dir() : root_(make_under(temporary_directory())) {}

scratch_dir::scratch_dir(const std::string& parent) : root_(make_under(parent)) {}

scratch_dir::~scratch_dir() { remove_tree(root_); }

std::string scratch_dir::dir(const std::string& rel) const {
  const std::string full = path(rel);
  make_dirs(full);
  return full;
}

std::string scratch_dir::file(const std::string& rel, mode_t mode,
                              const std::string& content) const {
  const std::size_t slash = rel.rfind('/');
  // For "a/b/c" this creates "a/b"; a name without a slash lies directly in the root.
  if (slash != std::string::npos) dir(rel.substr(0, slash));
  const std::string full = path(rel);
  if (!write_file(full, content, mode)) give_up("create " + full);
  return full;
}

std::string scratch_dir::link(const std::string& rel, const std::string& target) const {
  const std::size_t slash = rel.rfind('/');
  if (slash != std::string::npos) dir(rel.substr(0, slash));
  const std::string full = path(rel);
  // The target need not exist, but an existing `rel` makes this fail and abort.
  if (symlink(target.c_str(), full.c_str()) != 0) give_up("symlink " + full);
  return full;
}

std::string scratch_dir::link_chain(const std::string& dir, const std::string& stem, int count,
                                    const std::string& target) const {
  for (int i = 1; i <= count; ++i) {
    // With stem "l", count 3 and target "t": l1 -> l2, l2 -> l3, l3 -> t. Bare names suffice
    // because a relative target is resolved from the link's own directory. `count` must be at
    // least 1 for the returned path to be made.
    link(dir + "/" + stem + std::to_string(i), i < count ? stem + std::to_string(i + 1) : target);
  }
  return path(dir + "/" + stem + "1");
}

std::vector<std::string> scratch_dir::entries() const { return entries_of(root_); }

void remove_tree(const std::string& path) {
  if (path.empty() || path == "/") return;
  // A test may have left a directory without write or search permission.
  nftw(path.c_str(), open_up, 16, FTW_PHYS);
  // FTW_DEPTH reports a directory after its contents, so it is empty when its turn comes. FTW_PHYS
  // keeps links from being followed, so their targets stay.
  nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}
