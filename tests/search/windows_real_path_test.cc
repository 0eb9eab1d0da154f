// The path of a file as Windows names it: the system resolves "." and ".."
// and links when it opens the file, and GetFinalPathNameByHandleW names
// what it reached, without the "\\?\" it puts in front.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "search/relocate.h"
#include "windows/files.h"
#include "windows/scratch_dir.h"

namespace {

// The result, freed, or "(null) <errno>".
std::string resolved(const std::string& path) {
  errno = 0;
  char* got = resolved_path_dup(path.c_str());
  if (got == nullptr) return "(null) " + std::to_string(errno);
  std::string text = got;
  std::free(got);
  return text;
}

TEST(ResolvedPath, TheSystemsNameOfTheFile) {
  scratch_dir scratch;
  const std::string file = scratch.file("dir\\file.txt", "x");
  const std::string dir = scratch.path("dir");
  working_dir_change in_scratch_dir(scratch.path());
  ASSERT_TRUE(in_scratch_dir.entered());
  const std::string found_as[] = {
      file,
      "dir\\file.txt",
      ".\\dir\\..\\dir/./file.txt",
      scratch.path() + "/dir//file.txt",
      "\\\\?\\" + file,
  };
  for (const std::string& path : found_as) EXPECT_EQ(resolved(path), file) << path;
  EXPECT_EQ(resolved("dir"), dir);
  EXPECT_EQ(resolved("dir\\"), dir);
}

TEST(ResolvedPath, MissingFileIsENOENT) {
  scratch_dir scratch;
  scratch.file("file.txt", "x");
  working_dir_change in_scratch_dir(scratch.path());
  ASSERT_TRUE(in_scratch_dir.entered());
  const std::string enoent = "(null) " + std::to_string(ENOENT);
  for (const std::string& path : {std::string(""), std::string("missing"),
                                  scratch.path("missing\\file.txt"), std::string("file.txt\\x")}) {
    EXPECT_EQ(resolved(path), enoent) << path;
  }
  // real_path_dup() then gives the path back as it was.
  char* copy = real_path_dup("missing\\..\\x");
  EXPECT_STREQ(copy, "missing\\..\\x");
  std::free(copy);
}

}  // namespace
