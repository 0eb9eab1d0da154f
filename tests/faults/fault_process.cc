/*
 * Helpers around a repeated or killed run: the run count comes from the environment, child checks
 * from waitpid, a tool's process id from polling.
 */
#include "fault_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

int repeat_runs() {
  const char* text = std::getenv("KREL_REPEAT_RUNS");
  if (text == nullptr || *text == '\0') return 500;
  char* end = nullptr;
  const long runs = std::strtol(text, &end, 10);
  return *end == '\0' && runs > 0 && runs <= 1000000 ? static_cast<int>(runs) : -1;
}

std::string leftover_children() {
  int status;
  // A zombie is reaped by this very call, so a second check would no longer report it.
  pid_t pid = waitpid(-1, &status, WNOHANG);
  if (pid < 0 && errno == ECHILD) return "";
  return pid == 0 ? "a child still running" : "a zombie, process " + std::to_string(pid);
}

pid_t wait_for_pid_file(const std::string& path, int ms) {
  for (int waited = 0; waited <= ms; waited += 2) {
    const std::string text = read_file(path);
    char* end = nullptr;
    const long pid = std::strtol(text.c_str(), &end, 10);
    // An empty file parses no digits and leaves end at the start, so polling goes on.
    if (end != text.c_str() && pid > 0) return static_cast<pid_t>(pid);
    usleep(2000);
  }
  return -1;
}
