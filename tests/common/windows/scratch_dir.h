// A scratch directory for one Windows test, removed with all it holds when
// the object goes. Its paths are UTF-8 with '\' between components.
#pragma once

#include <string>
#include <vector>

class scratch_dir {
 public:
  // A new directory in the user's temporary directory (GetTempPathW: TMP,
  // TEMP, else the profile's), by its full long name, no 8.3 short names in
  // it, so that paths the programs under test build compare equal to the
  // ones the tests build.
  scratch_dir();
  // A new directory under `parent`.
  explicit scratch_dir(const std::string& parent);
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::string& path() const { return root_; }
  // `rel` below it (not created); '/' in `rel` becomes '\'.
  std::string path(const std::string& rel) const;
  // Creates `rel` and its missing parents as directories.
  std::string dir(const std::string& rel) const;
  // Creates the file `rel` (parents included) holding `content`.
  std::string file(const std::string& rel, const std::string& content = "") const;
  // The names directly in it, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string root_;
};

// Removes `path` and all below it, read-only files too. A link or junction
// below it is removed itself, never followed.
void remove_tree(const std::string& path);
