// Relocation and path text on Windows: '\' separates names as '/' does,
// drive letters and shares are roots, and the names of two directories are
// compared as Windows compares them (ASCII case aside, any run of separators
// like any other).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "search/relocate.h"
#include "windows/files.h"
#include "windows/scratch_dir.h"

namespace {

std::string taken(char* text) {
  std::string copy = text != nullptr ? text : "(null)";
  std::free(text);
  return copy;
}

struct relocation_case {
  const char* program;
  const char* bin_dir;
  const char* target_dir;
  const char* result;  // "(null)": not moved, or nothing shared
};

const relocation_case relocation_cases[] = {
    // moved to another drive and directory
    {"D:\\tools\\bin\\krel-ar.exe", "C:\\krel\\bin\\", "C:\\krel\\lib\\krel\\",
     "D:\\tools\\bin\\../lib\\krel\\"},
    {"D:/tools\\bin/krel-ar.exe", "C:/krel/bin/", "C:\\krel\\lib/", "D:/tools\\bin/../lib/"},
    // the same directories on another drive
    {"D:\\krel\\bin\\krel-ar.exe", "C:\\krel\\bin\\", "C:\\krel\\lib\\", "D:\\krel\\bin\\../lib\\"},
    // not moved: letter case and separators aside
    {"C:\\KREL\\bin\\krel-ar.exe", "c:/krel/bin/", "c:/krel/lib/", "(null)"},
    {"C:\\krel\\\\bin\\krel-ar.exe", "C:/krel/bin/", "C:/krel/lib/", "(null)"},
    {"//SERVER/share/krel/bin/krel-ar.exe", "\\\\server\\share\\krel\\bin\\",
     "\\\\server\\share\\krel\\lib\\", "(null)"},
    // the part bin and target share, found whatever the case
    {"D:\\x\\bin\\krel-ar.exe", "C:\\Krel\\Bin\\", "c:\\krel\\LIB\\", "D:\\x\\bin\\../LIB\\"},
    // moved onto a share
    {"\\\\server\\share\\krel\\bin\\krel-ar.exe", "C:\\krel\\bin\\", "C:\\krel\\lib\\",
     "\\\\server\\share\\krel\\bin\\../lib\\"},
    // bin and target on two drives share nothing
    {"D:\\x\\bin\\krel-ar.exe", "C:\\krel\\bin\\", "E:\\data\\", "(null)"},
};

// On names that exist nowhere (relocated_prefix then takes them as given).
TEST(Relocate, WindowsPathsAsText) {
  for (const relocation_case& row : relocation_cases) {
    EXPECT_EQ(taken(relocated_prefix_keep_links(row.program, row.bin_dir, row.target_dir)),
              row.result)
        << row.program;
    EXPECT_EQ(taken(relocated_prefix(row.program, row.bin_dir, row.target_dir)), row.result)
        << row.program;
  }
}

// A program that exists is taken by the path the system names it by: a
// relative one from the working directory, with "." and ".." worked out.
TEST(Relocate, ExistingProgramByItsFullPath) {
  scratch_dir scratch;
  scratch.file("inst\\bin\\krel-ar.exe", "MZ");
  working_dir_change in_scratch_dir(scratch.path());
  ASSERT_TRUE(in_scratch_dir.entered());
  const std::string expected = scratch.path() + "\\inst\\bin\\../lib\\";
  for (const std::string& program :
       {scratch.path("inst\\bin\\krel-ar.exe"), std::string("inst\\bin\\krel-ar.exe"),
        std::string(".\\inst\\x\\..\\bin/krel-ar.exe")}) {
    EXPECT_EQ(taken(relocated_prefix(program.c_str(), "C:\\krel\\bin\\", "C:\\krel\\lib\\")),
              expected)
        << program;
  }
}

// A bare name is looked up along PATH as Windows runs it: "name.exe" before a
// file named "name" itself, in each directory before the next.
TEST(Relocate, BareNameFoundAlongPathWithExeFirst) {
  scratch_dir scratch;
  const std::string first = scratch.dir("first"), second = scratch.dir("second");
  scratch.file("first\\krel-ar", "MZ");
  scratch.file("first\\krel-ar.exe", "MZ");
  scratch.file("second\\krel-nm.exe", "MZ");
  const char* saved = std::getenv("PATH");
  const std::string old_path = saved != nullptr ? saved : "";
  _putenv_s("PATH", (first + ";" + second).c_str());
  EXPECT_EQ(taken(program_path_dup("krel-ar")), first + "/krel-ar.exe");
  EXPECT_EQ(taken(program_path_dup("krel-nm")), second + "/krel-nm.exe");
  EXPECT_EQ(taken(program_path_dup("krel-ranlib")), "krel-ranlib") << "not found: as given";
  _putenv_s("PATH", old_path.c_str());
}

std::vector<std::string> split(const char* path) {
  int count = -1;
  char** dirs = split_dirs(path, &count);
  std::vector<std::string> parts;
  for (char** d = dirs; d != nullptr && *d != nullptr; ++d) parts.emplace_back(*d);
  EXPECT_EQ(count, static_cast<int>(parts.size())) << path;
  free_split_dirs(dirs);
  return parts;
}

TEST(PathText, SplitAndBaseNameTakeBackslashes) {
  EXPECT_EQ(split("C:\\a\\\\b/c"), (std::vector<std::string>{"C:\\", "a\\\\", "b/", "c"}));
  EXPECT_EQ(split("\\\\server\\share\\x"),
            (std::vector<std::string>{"\\\\", "server\\", "share\\", "x"}));
  EXPECT_EQ(split("dir\\"), (std::vector<std::string>{"dir\\"}));
  EXPECT_STREQ(base_name("C:\\a\\b.exe"), "b.exe");
  EXPECT_STREQ(base_name("C:/a\\"), "");
  EXPECT_STREQ(base_name("dir\\file"), "file");
  EXPECT_STREQ(base_name_dos("c:foo"), "foo");
}

struct lexical_case {
  const char* path;
  const char* result;
};

// A drive's root, "\" and a share's "\\server\share\" are kept as written,
// and a ".." at a root stays there.
const lexical_case lexical_cases[] = {
    {"C:\\a\\..\\..\\b", "C:\\b"},
    {"C:\\..", "C:\\"},
    {"c:/a/./b/../c/", "c:/a/c/"},
    {"C:\\x\\\\y\\", "C:\\x/y/"},
    {"\\a\\..\\..\\b", "\\b"},
    {"a\\..\\..\\b", "../b"},
    // The server and the share are the root: ".." stops at them.
    {"\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
    {"\\\\server\\share\\..\\x", "\\\\server\\share\\x"},
    // A drive's current directory has a parent of its own.
    {"C:..\\b", "C:../b"},
};

TEST(PathText, LexicalPathKeepsTheRoot) {
  for (const lexical_case& row : lexical_cases) {
    EXPECT_EQ(taken(lexical_path_dup(row.path)), row.result) << row.path;
  }
}

}  // namespace
