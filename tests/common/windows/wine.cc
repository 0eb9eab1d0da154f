/*
 * Looks up wine's version function in ntdll.dll once, keeps the answer for the process and lets
 * under_wine print it with a test's note; the check of environment entries goes by the name alone.
 */
#include "windows/wine.h"

#include <windows.h>

#include <iostream>

const std::string& running_under_wine() {
  static const std::string answer = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    using version_function = const char* (*)();
    auto version = ntdll ? reinterpret_cast<version_function>(
                               reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
                         : nullptr;
    return version ? std::string("wine ") + version() : std::string();
  }();
  return answer;
}

bool is_wines_own_entry(const std::string& entry) {
  // The search starts at index 1, so an entry such as "=C:=C:\dir" keeps its leading '=' and has
  // the name "=C:".
  std::string name = entry.substr(0, entry.find('=', 1));
  return name.rfind("WINE", 0) == 0 || name == "SystemDrive" || name == "SystemRoot";
}

bool under_wine(const char* quirk) {
  if (running_under_wine().empty()) return false;
  std::cout << "under " << running_under_wine() << ", " << quirk
            << ": checking what wine does instead\n";
  return true;
}
