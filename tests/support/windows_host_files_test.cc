// What the Windows host answers about files (support/host_windows.cc): a
// file's identity from its volume and file index (stat() gives every file
// inode 0 there), access as Windows grants it, temporary files made with
// CREATE_NEW, the system's temporary directory, and the POSIX words for the
// system's error codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "support/error_text.h"
#include "support/host.h"
#include "support/host_windows.h"
#include "windows/files.h"
#include "windows/scratch_dir.h"
#include "windows/text.h"

namespace {

// host_stat() as "<type> <permissions in octal> <size>", or "error <errno's text>".
std::string stat_text(const std::string& path) {
  host_file file;
  errno = 0;
  if (host_stat(path.c_str(), &file) != 0) return "error " + std::string(error_text(errno));
  const char* type = host_is_directory(file) ? "dir" : host_is_regular_file(file) ? "file" : "?";
  char text[64];
  std::snprintf(text, sizeof text, "%s %o %llu", type, static_cast<unsigned>(file.mode & 07777),
                static_cast<unsigned long long>(file.size));
  return text;
}

bool make_read_only(const std::string& path) {
  return SetFileAttributesW(system_path(path).c_str(), FILE_ATTRIBUTE_READONLY) != 0;
}

TEST(HostStat, TwoNamesOfOneFileAreOneFile) {
  scratch_dir scratch;
  const std::string first = scratch.file("first.txt", "same");
  const std::string other = scratch.file("other.txt", "same");
  const std::string second = scratch.path("second name.txt");
  ASSERT_TRUE(CreateHardLinkW(system_path(second).c_str(), system_path(first).c_str(), nullptr))
      << system_error_text(GetLastError());
  host_file a, b, c;
  ASSERT_EQ(host_stat(first.c_str(), &a), 0);
  ASSERT_EQ(host_stat(second.c_str(), &b), 0);
  ASSERT_EQ(host_stat(other.c_str(), &c), 0);
  EXPECT_EQ(a.device, b.device);
  EXPECT_EQ(a.inode, b.inode);
  EXPECT_EQ(a.device, c.device);
  EXPECT_NE(a.inode, c.inode);
  // Why host_stat() asks the file's handle: stat() cannot tell the two apart.
  struct _stat64 plain_a, plain_c;
  ASSERT_EQ(_wstat64(system_path(first).c_str(), &plain_a), 0);
  ASSERT_EQ(_wstat64(system_path(other).c_str(), &plain_c), 0);
  EXPECT_EQ(plain_a.st_ino, plain_c.st_ino);
}

TEST(HostStat, KindsOfFileAndFailures) {
  scratch_dir scratch;
  scratch.file("file.txt", "12345");
  scratch.file("read-only.txt", "1");
  scratch.dir("dir");
  scratch.dir("read-only dir");
  ASSERT_TRUE(make_read_only(scratch.path("read-only.txt")));
  ASSERT_TRUE(make_read_only(scratch.path("read-only dir")));
  struct stat_case {
    std::string path;
    std::string facts;
  };
  const stat_case cases[] = {
      {scratch.path("file.txt"), "file 755 5"},
      {scratch.path("read-only.txt"), "file 555 1"},
      {scratch.path("dir"), "dir 755 0"},
      {scratch.path("dir") + "\\", "dir 755 0"},
      // a directory's read-only attribute says nothing about its entries
      {scratch.path("read-only dir"), "dir 755 0"},
      {scratch.path("missing"), "error No such file or directory"},
      {scratch.path("missing\\file.txt"), "error No such file or directory"},
      {scratch.path("file.txt\\x"), "error No such file or directory"},
      {scratch.path("\xff"), "error " + std::string(error_text(EILSEQ))},
  };
  for (const stat_case& row : cases) EXPECT_EQ(stat_text(row.path), row.facts) << row.path;
}

TEST(HostAccess, AsWindowsGrantsIt) {
  scratch_dir scratch;
  scratch.file("text.txt", "not a program");
  scratch.file("read-only.txt", "1");
  scratch.dir("read-only dir");
  ASSERT_TRUE(make_read_only(scratch.path("read-only.txt")));
  ASSERT_TRUE(make_read_only(scratch.path("read-only dir")));
  struct access_case {
    const char* name;
    int mode;
    int result;  // 0 or the errno number
  };
  const access_case cases[] = {
      {"text.txt", R_OK | W_OK | X_OK, 0},  // what runs is told by what a file holds
      {"read-only.txt", R_OK | X_OK, 0},
      {"read-only.txt", W_OK, EACCES},
      {"read-only dir", R_OK | W_OK | X_OK, 0},
      {"missing", F_OK, ENOENT},
      {"missing\\x", R_OK, ENOENT},
  };
  for (const access_case& row : cases) {
    errno = 0;
    const int got = host_access(scratch.path(row.name).c_str(), row.mode);
    EXPECT_EQ(got == 0 ? 0 : errno, row.result) << row.name << " mode " << row.mode;
    EXPECT_EQ(got, row.result == 0 ? 0 : -1) << row.name;
  }
}

// Each name is new, also after the files before it were removed; the six
// characters are letters and digits, the suffix is kept, and each file is
// made empty.
TEST(HostTempFile, EveryNameIsNew) {
  scratch_dir scratch;
  const std::string pattern = scratch.path("tXXXXXX.o");
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) {
    std::string name = pattern;
    ASSERT_EQ(host_make_temp_file(name.data(), 2), 0) << error_text(errno);
    EXPECT_EQ(name.substr(0, pattern.size() - 8), pattern.substr(0, pattern.size() - 8));
    EXPECT_EQ(name.substr(name.size() - 2), ".o");
    const std::string made = name.substr(pattern.size() - 8, 6);
    EXPECT_EQ(made.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos)
        << name;
    EXPECT_EQ(read_file(name, "(missing)"), "") << name;
    EXPECT_TRUE(names.insert(name).second) << "made twice: " << name;
    if (i % 2 == 0) {
      EXPECT_TRUE(DeleteFileW(system_path(name).c_str())) << name;
    }
  }
  EXPECT_EQ(scratch.entries().size(), 100u);
}

TEST(HostTempFile, RefusedPatternsAndPlaces) {
  scratch_dir scratch;
  struct refusal {
    std::string pattern;
    int suffix_length;
    int error;
  };
  const refusal cases[] = {
      {scratch.path("none"), 0, EINVAL},        {scratch.path("tXXXXX"), 0, EINVAL},
      {scratch.path("tXXXXXX.o"), 0, EINVAL},   {scratch.path("tXXXXXX.o"), 9, EINVAL},
      {scratch.path("tXXXXXX"), -1, EINVAL},    {scratch.path("missing\\tXXXXXX"), 0, ENOENT},
      {scratch.path("\xff-XXXXXX"), 0, EILSEQ},
  };
  for (const refusal& row : cases) {
    std::string name = row.pattern;
    errno = 0;
    EXPECT_EQ(host_make_temp_file(name.data(), row.suffix_length), -1) << row.pattern;
    EXPECT_STREQ(error_text(errno), error_text(row.error)) << row.pattern;
  }
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{});
}

TEST(HostTempDir, IsTheSystemsTemporaryDirectory) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  ASSERT_GT(n, 0u);
  char* dir = host_temp_dir();
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(std::string(dir), narrow(std::wstring(buffer, n)));
  EXPECT_EQ(std::string(dir).back(), '\\');
  std::free(dir);
}

// The system's error codes reach callers as errno numbers, which error_text()
// words as on POSIX.
TEST(ErrorText, WindowsErrorsInPosixWords) {
  struct error_case {
    DWORD error;
    const char* text;
  };
  const error_case cases[] = {
      {ERROR_FILE_NOT_FOUND, "No such file or directory"},
      {ERROR_PATH_NOT_FOUND, "No such file or directory"},
      {ERROR_BAD_NETPATH, "No such file or directory"},
      {ERROR_ACCESS_DENIED, "Permission denied"},
      {ERROR_SHARING_VIOLATION, "Permission denied"},
      {ERROR_BAD_EXE_FORMAT, "Exec format error"},
      {ERROR_DIRECTORY, "Not a directory"},
      {ERROR_DIR_NOT_EMPTY, "Directory not empty"},
      {ERROR_ALREADY_EXISTS, "File exists"},
      {ERROR_FILENAME_EXCED_RANGE, "File name too long"},
      {ERROR_BROKEN_PIPE, "Broken pipe"},
      {ERROR_DISK_FULL, "No space left on device"},
      {ERROR_WRITE_PROTECT, "Read-only file system"},
      {ERROR_NOT_ENOUGH_MEMORY, "Cannot allocate memory"},
      {ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
      {ERROR_CANT_RESOLVE_FILENAME, "Too many levels of symbolic links"},
      {ERROR_NO_UNICODE_TRANSLATION, error_text(EILSEQ)},
      {0x12345, "Invalid argument"},  // a code without a number of its own
  };
  for (const error_case& row : cases) {
    EXPECT_STREQ(error_text(errno_from_windows_error(row.error)), row.text) << row.error;
  }
  EXPECT_STREQ(error_text(9999), "undocumented error #9999");
}

}  // namespace
