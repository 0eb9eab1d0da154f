// Looking a program up in directory lists on Windows: in each directory
// "name.exe" before "name", and a directory before the next; a name taken
// from a root ("C:\x", "\x", "C:x", "\\server\share\x") is looked up as it
// is, with no prefix and no ".exe" added.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "search/dir_list.h"
#include "windows/files.h"
#include "windows/scratch_dir.h"

namespace {

// The lookup's result, freed; "(null)" for none.
std::string taken(char* found) {
  std::string text = found != nullptr ? found : "(null)";
  std::free(found);
  return text;
}

// "<dir>" in `text` stands for the scratch directory.
std::string in_scratch(const scratch_dir& scratch, std::string text) {
  for (size_t at; (at = text.find("<dir>")) != std::string::npos;) {
    text.replace(at, 5, scratch.path());
  }
  return text;
}

struct lookup_case {
  const char* list;  // for dir_list_add_string; "<dir>" as above
  const char* name;
  bool program;        // dir_list_locate_program, else dir_list_locate
  const char* result;  // "<dir>" as above
};

// "both" holds ar.exe and ar, "bare" ar alone, "exe" ar.exe alone, "direxe" a
// directory ar.exe beside a file ar, "empty" nothing.
const lookup_case lookup_cases[] = {
    {"<dir>\\both", "ar", true, "<dir>\\both/ar.exe"},
    {"<dir>\\bare;<dir>\\exe", "ar", true, "<dir>\\bare/ar"},
    {"<dir>\\exe;<dir>\\bare", "ar", true, "<dir>\\exe/ar.exe"},
    {"<dir>\\empty;<dir>\\exe\\", "ar", true, "<dir>\\exe\\ar.exe"},
    {"<dir>\\direxe", "ar", true, "<dir>\\direxe/ar"},
    {"<dir>\\bare;<dir>\\exe", "ar.exe", true, "<dir>\\exe/ar.exe"},
    {"<dir>\\empty", "ar", true, "(null)"},
    {"<dir>\\both", "ar", false, "<dir>\\both/ar"},
    {"<dir>\\exe", "ar", false, "(null)"},
};

class LocateProgram : public testing::Test {
 protected:
  void SetUp() override {
    scratch_.file("both\\ar.exe", "MZ");
    scratch_.file("both\\ar", "MZ");
    scratch_.file("bare\\ar", "MZ");
    scratch_.file("exe\\ar.exe", "MZ");
    scratch_.dir("direxe\\ar.exe");
    scratch_.file("direxe\\ar", "MZ");
    scratch_.dir("empty");
  }
  scratch_dir scratch_;
};

TEST_F(LocateProgram, ExeFirstInEachDirectoryInTurn) {
  for (const lookup_case& row : lookup_cases) {
    dir_list list{};
    dir_list_add_string(in_scratch(scratch_, row.list).c_str(), &list);
    char* found = row.program ? dir_list_locate_program(&list, row.name, X_OK, nullptr, nullptr)
                              : dir_list_locate(&list, row.name, X_OK);
    EXPECT_EQ(taken(found), in_scratch(scratch_, row.result)) << row.list << " " << row.name;
  }
}

// From the scratch directory as the working directory (its drive's current
// directory too), with a list whose one directory holds ar.exe: a rooted
// name is found only as written.
TEST_F(LocateProgram, RootedNamesAreLookedUpAsGiven) {
  const std::string dir = scratch_.path();
  const std::string drive = dir.substr(0, 2);   // "C:"
  const std::string from_root = dir.substr(2);  // "\users\...\krel-test-..."
  working_dir_change in_scratch_dir(dir);
  ASSERT_TRUE(in_scratch_dir.entered());
  dir_list list{};
  dir_list_add_string(scratch_.path("exe").c_str(), &list);
  const std::string found_as_given[] = {
      dir + "\\bare\\ar",
      dir + "/bare/ar",
      from_root + "\\bare\\ar",
      drive + "bare\\ar",
      "\\\\?\\" + dir + "\\bare\\ar",
  };
  for (const std::string& name : found_as_given) {
    EXPECT_EQ(taken(dir_list_locate_program(&list, name.c_str(), X_OK, nullptr, nullptr)), name);
  }
  const std::string not_found[] = {
      dir + "\\exe\\ar",  // only ar.exe there: no ".exe" is added
      from_root + "\\exe\\ar",
      drive + "ar",  // the working directory has no ar
      "\\\\krel-no-such-server\\share\\ar",
  };
  for (const std::string& name : not_found) {
    EXPECT_EQ(taken(dir_list_locate_program(&list, name.c_str(), X_OK, nullptr, nullptr)), "(null)")
        << name;
  }
  // A name with directories but no root is joined to each prefix.
  dir_list in_it{};
  dir_list_add_string(dir.c_str(), &in_it);
  EXPECT_EQ(taken(dir_list_locate_program(&in_it, "exe\\ar", X_OK, nullptr, nullptr)),
            dir + "/exe\\ar.exe");
}

}  // namespace
