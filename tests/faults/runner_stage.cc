#include "runner_stage.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fault_process.h"

char fault_tool_path[] = FAULTS_FAKE_TOOL;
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

// Plain system calls: this runs under descriptor limits, where a sanitizer
// runtime cannot look up the dynamic types that stream calls are checked for.
std::string read_whole(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "(cannot be opened)";
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return {"(cannot be read)"};
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  return names;
}
