// A scratch directory for one test (or one process), removed with all it
// holds when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class scratch_dir {
 public:
  // A new directory under $TMPDIR (else /tmp).
  scratch_dir();
  // A new directory under `parent`: the fault tests keep theirs in the build
  // tree, since some of them hide /tmp behind a read-only mount.
  explicit scratch_dir(const std::string& parent);
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  // The directory by its canonical path, so that paths the programs under
  // test resolve compare equal to the ones the tests build.
  const std::string& path() const { return root_; }
  // `rel` below it (not created).
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  // Creates `rel` and its missing parents as directories.
  std::string dir(const std::string& rel) const;
  // Creates the file `rel` (parents included) holding `content`, with exactly
  // `mode` whatever the umask.
  std::string file(const std::string& rel, mode_t mode = 0755,
                   const std::string& content = "") const;
  // Creates the symbolic link `rel` holding `target` verbatim.
  std::string link(const std::string& rel, const std::string& target) const;
  // Creates a chain of `count` links <dir>/<stem>1 -> <stem>2 -> ... ->
  // <stem><count>, the last holding `target` verbatim; returns the first.
  std::string link_chain(const std::string& dir, const std::string& stem, int count,
                         const std::string& target) const;
  // The names directly in it, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string root_;
};

// Removes `path` and all below it, directories without write permission too.
void remove_tree(const std::string& path);
