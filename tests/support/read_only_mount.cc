#include "read_only_mount.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {
std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }
}  // namespace

std::string mount_read_only_over(std::initializer_list<const char*> dirs) {
  if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return failed("unshare");
  // Keep the new mounts from propagating back to the rest of the system.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("make / private");
  for (const char* dir : dirs) {
    struct stat st;
    if (stat(dir, &st) != 0) continue;
    if (mount("none", dir, "tmpfs", MS_RDONLY, "size=4k") != 0) return failed(dir);
  }
  return "";
}
