/*
 * Both launchers start the same path and argv; launch_fact() goes through launch_tool() without
 * file names and turns the returned message and error number into text.
 */
#include "runner_stage.h"

#include <cerrno>

#include "fault_process.h"

char fault_tool_path[] = KREL_TEST_CHILD;
char* fault_tool_argv[] = {fault_tool_path, nullptr};

const char* launch_tool(pex_runner* r, int flags, const std::vector<std::string>& env,
                        const char* outname, const char* errname, int* err) {
  // The pointers refer into this copy, so it must stay unchanged until the launch returns; an
  // empty env gives just the terminating null.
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

std::string read_whole(const std::string& path) { return read_file(path, "(cannot be opened)"); }
