// Temporary files on Windows when no variable names a directory for them:
// the system's own temporary directory (GetTempPathW) comes before the POSIX
// fallbacks ("/tmp/", which wine would find on its drive for the root).
// Alone in its program, since the directory is chosen once per process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <string>

#include "support/temp_file.h"
#include "windows/files.h"
#include "windows/text.h"

namespace {

void unset(const char* name) {
  ASSERT_EQ(_putenv((std::string(name) + "=").c_str()), 0);
  SetEnvironmentVariableW(widen(name).c_str(), nullptr);
  ASSERT_EQ(getenv(name), nullptr);
}

TEST(TempFile, InTheSystemsDirectoryWithoutTmpdirTmpOrTemp) {
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) unset(name);
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  ASSERT_GT(n, 0u);
  const std::string system_dir = narrow(std::wstring(buffer, n));
  std::cout << "GetTempPathW without TMP and TEMP: " << system_dir << "\n";

  EXPECT_EQ(std::string(pick_temp_dir()), system_dir + "/");
  char* name = temp_file_create_named("krel", ".o");
  const std::string made = name;
  std::free(name);
  EXPECT_EQ(made.substr(0, system_dir.size() + 5), system_dir + "/krel");
  EXPECT_EQ(made.size(), system_dir.size() + 5 + 6 + 2) << made;
  EXPECT_EQ(made.substr(made.size() - 2), ".o");
  EXPECT_EQ(read_file(made, "(missing)"), "");
  EXPECT_TRUE(DeleteFileW(system_path(made).c_str())) << made;
}

}  // namespace
