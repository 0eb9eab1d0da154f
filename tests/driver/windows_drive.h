// Another drive letter for a Windows test, whose root is a directory of the
// test's: an installation moved there changes drives, not only directories.
//
// On Windows a free letter is mapped to a scratch directory with
// DefineDosDeviceW (as subst does) and the mapping goes with the object.
// Wine 8.0 defines such a letter but finds no path on it
// (wine_quirk::defined_drives_not_followed): its drives are the links in the
// prefix's dosdevices directory. There the tests' set-up (windows_drive.sh,
// a fixture of the test run) links a letter to a directory of the build tree
// and names it in KREL_TEST_OTHER_DRIVE ("k:").
#pragma once

#include <string>

class other_drive {
 public:
  other_drive();
  ~other_drive();
  other_drive(const other_drive&) = delete;
  other_drive& operator=(const other_drive&) = delete;

  // "K:\", or empty when no drive could be had; then problem() says why.
  const std::string& root() const { return root_; }
  const std::string& problem() const { return problem_; }

 private:
  std::string root_;
  std::string problem_;
  std::string defined_;  // the letter this object defined ("K:"), to remove
  std::string target_;   // the directory made for it, to remove
};

// What DefineDosDeviceW does here: it defines a free letter for `dir`
// (`defined`), QueryDosDeviceW names `dir` for it (`named`) and the drive's
// root is found (`reached`); the letter is removed again.
struct defined_drive_probe {
  bool defined = false;
  bool named = false;
  bool reached = false;
};
defined_drive_probe probe_defined_drive(const std::string& dir);
