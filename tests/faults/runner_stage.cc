#include "runner_stage.h"

#include <cerrno>

#include "fault_process.h"

char fault_tool_path[] = KREL_TEST_FAKE_TOOL;
char* fault_tool_argv[] = {fault_tool_path, nullptr};

std::string errno_name(int e) {
  switch (e) {
    case 0: return "0";
    case EMFILE: return "EMFILE";
    case ENOENT: return "ENOENT";
    case EROFS: return "EROFS";
    default: return std::to_string(e);
  }
}

std::string text_of(const char* what, int err) {
  return what == nullptr ? "null" : std::string(what) + " " + errno_name(err);
}

const char* launch_tool(pex_runner* r, int flags, const std::vector<std::string>& env,
                        const char* outname, const char* errname, int* err) {
  std::vector<std::string> entries = env;
  std::vector<char*> pointers;
  for (std::string& s : entries) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pex_launch_with_env(r, flags, fault_tool_path, fault_tool_argv, pointers.data(), outname,
                             errname, err);
}

std::string launch_fact(pex_runner* r, int flags, const std::vector<std::string>& env) {
  int err = -1;
  const char* what = launch_tool(r, flags, env, nullptr, nullptr, &err);
  return text_of(what, err);
}

std::string statuses(pex_runner* r, int n) {
  std::vector<int> v(static_cast<std::size_t>(n), -1);
  if (pex_get_status(r, n, v.data()) != 1) return "pex_get_status failed " + errno_name(errno);
  std::string text;
  for (int s : v) {
    if (!text.empty()) text += ',';
    text += describe_status(s);
  }
  return text;
}

std::string read_whole(const std::string& path) { return read_file(path, "(cannot be opened)"); }
