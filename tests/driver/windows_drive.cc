#include "windows_drive.h"

#include <windows.h>

#include <cctype>
#include <cstdlib>

#include "windows/files.h"
#include "windows/scratch_dir.h"
#include "windows/text.h"
#include "windows/wine.h"

namespace {

// "K:" for the last letter no drive has, or empty; from the end of the
// alphabet, where removable and network drives seldom are.
std::string free_letter() {
  const DWORD used = GetLogicalDrives();
  for (int i = 25; i >= 3; --i) {
    if ((used & (1u << i)) == 0) return std::string(1, static_cast<char>('A' + i)) + ":";
  }
  return "";
}

std::string temp_dir() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  return n == 0 || n > MAX_PATH ? std::string() : narrow(std::wstring(buffer, n));
}

// A new directory of its own under the temporary one, outlived by nothing.
std::string new_target() {
  static unsigned count = 0;
  std::string dir = temp_dir() + "krel-drive-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(count++);
  return make_dirs(dir) ? dir : std::string();
}

}  // namespace

defined_drive_probe probe_defined_drive(const std::string& dir) {
  defined_drive_probe probe;
  const std::string letter = free_letter();
  if (letter.empty()) return probe;
  const std::wstring device = widen(letter), target = system_path(dir);
  probe.defined = DefineDosDeviceW(0, device.c_str(), target.c_str()) != 0;
  if (!probe.defined) return probe;
  wchar_t named[MAX_PATH * 2] = L"";
  const DWORD n = QueryDosDeviceW(device.c_str(), named, MAX_PATH * 2);
  // The system keeps the target as an NT path ("\??\C:\dir").
  probe.named = n > 0 && std::wstring(named).find(target) != std::wstring::npos;
  probe.reached = GetFileAttributesW((device + L"\\").c_str()) != INVALID_FILE_ATTRIBUTES;
  DefineDosDeviceW(DDD_REMOVE_DEFINITION, device.c_str(), nullptr);
  return probe;
}

other_drive::other_drive() {
  if (!running_under_wine().empty()) {
    const char* letter = std::getenv("KREL_TEST_OTHER_DRIVE");
    if (letter == nullptr || *letter == '\0') {
      problem_ =
          "KREL_TEST_OTHER_DRIVE is not set: the tests' set-up (windows_drive.sh) maps "
          "the other drive under wine";
      return;
    }
    // In capitals, as the system names the drive in the paths it gives back.
    std::string root = std::string(1, static_cast<char>(std::toupper(*letter))) + ":\\";
    if (!path_exists(root)) {
      problem_ = "the drive " + root + " of KREL_TEST_OTHER_DRIVE is not there";
      return;
    }
    root_ = root;
    return;
  }
  target_ = new_target();
  const std::string letter = free_letter();
  if (target_.empty() || letter.empty()) {
    problem_ = "no directory or no free drive letter for another drive";
    return;
  }
  if (!DefineDosDeviceW(0, widen(letter).c_str(), system_path(target_).c_str())) {
    problem_ = "DefineDosDeviceW " + letter + ": " + system_error_text(GetLastError());
    return;
  }
  defined_ = letter;
  root_ = letter + "\\";
}

other_drive::~other_drive() {
  if (!defined_.empty()) DefineDosDeviceW(DDD_REMOVE_DEFINITION, widen(defined_).c_str(), nullptr);
  if (!target_.empty()) remove_tree(target_);
}
