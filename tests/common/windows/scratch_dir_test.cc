// The Windows tests' scratch directory and files: full long paths with a
// drive, UTF-8 names beyond ASCII, paths longer than MAX_PATH, and removal of
// what a test leaves read-only.
#include "windows/scratch_dir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "windows/files.h"
#include "windows/text.h"

namespace {

TEST(ScratchDir, IsAFullLongPathInTheTemporaryDirectory) {
  scratch_dir scratch;
  const std::string& root = scratch.path();
  ASSERT_GE(root.size(), 3u);
  EXPECT_EQ(root.substr(1, 2), ":\\") << root;
  EXPECT_EQ(root.find('~'), std::string::npos) << "a short 8.3 name in " << root;
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  ASSERT_GT(n, 0u);
  // GetTempPathW may itself give a short 8.3 form, so it is expanded before being compared with
  // the root.
  wchar_t temp_long[MAX_PATH + 1];
  DWORD m = GetLongPathNameW(temp, temp_long, MAX_PATH + 1);
  ASSERT_GT(m, 0u);
  EXPECT_EQ(root.rfind(narrow(std::wstring(temp_long, m)), 0), 0u) << root;
}

TEST(ScratchDir, NamesBeyondAsciiGoInAndComeBackAsUtf8) {
  scratch_dir scratch;
  std::string name = "\xc3\xbc\xe2\x82\xac \xe6\x97\xa5";
  // Written with '/' and read back below with '\', so both separators must lead to the same file.
  scratch.file("sub/" + name, "content");
  EXPECT_EQ(entries_of(scratch.path("sub")), std::vector<std::string>{name});
  EXPECT_EQ(read_file(scratch.path("sub\\" + name)), "content");
}

TEST(ScratchDir, PathsLongerThanMaxPathWork) {
  scratch_dir scratch;
  std::string rel;
  // Each round adds 30 letters and a backslash: 12 * 31 + 4 for "file" makes 376 characters below
  // the root, beyond MAX_PATH (260) however short the root is, while each component stays within
  // the file system's own limit.
  for (int i = 0; i < 12; ++i) rel += std::string(30, static_cast<char>('a' + i)) + "\\";
  rel += "file";
  std::string path = scratch.file(rel, "deep");
  ASSERT_GT(path.size(), static_cast<size_t>(MAX_PATH));
  EXPECT_TRUE(path_exists(path));
  EXPECT_EQ(read_file(path, "(missing)"), "deep");
}

TEST(ScratchDir, RemovedWithReadOnlyFilesInside) {
  // Declared outside the inner block so that the path is still at hand once the destructor has
  // run.
  std::string root;
  {
    scratch_dir scratch;
    root = scratch.path();
    std::string file = scratch.file("a/b/locked", "x");
    ASSERT_TRUE(SetFileAttributesW(system_path(file).c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(path_exists(file));
  }
  EXPECT_FALSE(path_exists(root));
}

TEST(ScratchDir, EachIsNew) {
  scratch_dir one, two;
  EXPECT_NE(one.path(), two.path());
  EXPECT_TRUE(one.entries().empty());
}

TEST(Files, MissingFileReadsAsTheTextGiven) {
  scratch_dir scratch;
  EXPECT_EQ(read_file(scratch.path("none"), "(missing)"), "(missing)");
  EXPECT_FALSE(path_exists(scratch.path("none")));
  // The placeholder entry tells a directory that cannot be listed from an empty one, which gives
  // no names.
  EXPECT_EQ(entries_of(scratch.path("none")), std::vector<std::string>{"(cannot be read)"});
}

TEST(Files, WrittenBytesReadBackUnchanged) {
  scratch_dir scratch;
  // Bytes that text mode would change or stop at: "\r\n", a lone "\n" and Ctrl-Z. The null is
  // appended as its own string because a literal would end there.
  std::string bytes = "a\r\nb\n\x1a" + std::string(1, '\0') + "end";
  ASSERT_TRUE(write_file(scratch.path("f"), bytes));
  EXPECT_EQ(read_file(scratch.path("f")), bytes);
  // Shorter content over longer: a file not truncated on opening would keep the old tail.
  ASSERT_TRUE(write_file(scratch.path("f"), "short"));
  EXPECT_EQ(read_file(scratch.path("f")), "short");
}

TEST(Files, MakeDirsMakesTheMissingParents) {
  scratch_dir scratch;
  ASSERT_TRUE(make_dirs(scratch.path("x/y/z")));
  // The second call finds the directory in place, which counts as success.
  EXPECT_TRUE(make_dirs(scratch.path("x/y/z")));
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"x"});
  ASSERT_TRUE(write_file(scratch.path("file"), ""));
  // Here the name is taken too, but by a file, so the attribute check in make_dirs turns it down.
  EXPECT_FALSE(make_dirs(scratch.path("file")));
}

}  // namespace
