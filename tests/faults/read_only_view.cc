/*
 * Each directory is bind-mounted over itself and that mount is then remounted read-only; the first
 * failure ends the work.
 */
#include "read_only_view.h"

#include "read_only_mount.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {
std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }
}  // namespace

std::string make_read_only(const std::vector<std::string>& dirs) {
  // Comes first so that the mounts below stay out of the original namespace.
  if (std::string why = enter_private_mount_namespace(); !why.empty()) return why;
  for (const std::string& dir : dirs) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) continue;
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      return "cannot make " + dir + " read-only: " + failed("bind mount");
    }
    // Linux ignores MS_RDONLY while creating a bind mount, hence this second call.
    if (mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return "cannot make " + dir + " read-only: " + failed("remount");
    }
  }
  return "";
}
