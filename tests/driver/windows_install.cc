#include "windows_install.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "krel_config.h"
#include "windows/files.h"
#include "windows/text.h"

namespace {

// A configured relative directory ("lib/krel/<target>/<version>/") as a part
// of a Windows path: '\' between components and at the end.
std::string backslashed(std::string rel) {
  std::replace(rel.begin(), rel.end(), '/', '\\');
  return rel;
}

std::string parent_of(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool copy_file_to(const std::string& from, const std::string& to) {
  make_dirs(parent_of(to));
  return CopyFileW(system_path(from).c_str(), system_path(to).c_str(), FALSE) != 0;
}

// Identity of the file `path` names: its volume and its index there.
bool identity_of(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE file = CreateFileW(system_path(path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool known = GetFileInformationByHandle(file, info) != 0;
  CloseHandle(file);
  return known;
}

}  // namespace

std::string built_wrapper(const std::string& personality) {
  if (personality == "ar") return KREL_TEST_WRAPPER_AR;
  if (personality == "ranlib") return KREL_TEST_WRAPPER_RANLIB;
  return KREL_TEST_WRAPPER_NM;
}

std::string windows_install::bin_dir() const {
  return prefix + "\\" + backslashed(krel_bindir_rel);
}
std::string windows_install::tool_dir() const {
  return prefix + "\\" + backslashed(krel_tool_dir_rel);
}
std::string windows_install::plugin_dir() const {
  return prefix + "\\" + backslashed(krel_plugin_dir_rel);
}
std::string windows_install::version_dir() const {
  return prefix + "\\" + backslashed(krel_version_dir_rel);
}
std::string windows_install::program(const std::string& personality) const {
  return bin_dir() + "krel-" + personality + ".exe";
}

windows_install make_windows_install(const std::string& prefix) {
  windows_install tree{prefix};
  make_dirs(tree.tool_dir());
  make_dirs(tree.plugin_dir());
  // What the installation keeps in the version directory, through which the
  // programs reach the tool directory.
  write_file(tree.version_dir() + "README", "kept so that the directory exists\n");
  for (const char* personality : {"ar", "ranlib", "nm"})
    copy_file_to(built_wrapper(personality), tree.program(personality));
  return tree;
}

std::string target_prefixed(const std::string& personality) {
  return std::string(krel_target) + "-" + personality;
}

std::string place_tool(const std::string& path) {
  copy_file_to(KREL_TEST_CHILD, path);
  return path;
}

std::string place_plugin(const std::string& dir) {
  std::string path = dir;
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  path += "libvrell_plugin.so";
  make_dirs(dir);
  write_file(path, "not loaded by the fake tool\n");
  return path;
}

wrapper_outcome run_wrapper(const wrapper_call& call) {
  std::vector<std::string> args = {call.name.empty() ? call.program : call.name};
  args.insert(args.end(), call.args.begin(), call.args.end());
  program_run run(call.program, args);
  run.input = call.input;
  // Windows itself wants SystemRoot in a program's environment to load some
  // of its DLLs; the tests give it, and what they test, and nothing else.
  if (const char* root = std::getenv("SystemRoot"))
    run.env.push_back(std::string("SystemRoot=") + root);
  if (!call.log.empty()) run.env.push_back("FAKE_TOOL_LOG=" + call.log);
  run.env.insert(run.env.end(), call.env.begin(), call.env.end());

  wrapper_outcome outcome;
  outcome.run = run_program(run);
  if (!call.log.empty() && path_exists(call.log)) {
    outcome.tool_ran = true;
    outcome.tool_args = read_tool_log(call.log, &outcome.tool_input);
    DeleteFileW(system_path(call.log).c_str());  // the next run logs afresh
  }
  return outcome;
}

std::string as_text(const std::string& text) {
  std::string lines;
  for (char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  return lines;
}

bool same_file(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first, second;
  return identity_of(a, &first) && identity_of(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

std::vector<std::string> read_tool_log(const std::string& path, std::string* input) {
  std::string log = read_file(path);
  std::vector<std::string> args;
  // The fake tool's arguments, as many as CommandLineToArgvW gave it: the
  // first three are the tool, "--plugin" and the plugin, the user's follow.
  // The tests' inputs never begin like an entry, so what is left is input.
  size_t at = 0;
  while (at < log.size()) {
    size_t colon = log.find(':', at);
    if (colon == std::string::npos) break;
    char* end = nullptr;
    unsigned long length = std::strtoul(log.c_str() + at, &end, 10);
    if (end == log.c_str() + at || end != log.c_str() + colon || colon + 1 + length >= log.size() ||
        log[colon + 1 + length] != '\n')
      break;
    args.push_back(log.substr(colon + 1, length));
    at = colon + 1 + length + 1;
  }
  *input = log.substr(at);
  return args;
}
