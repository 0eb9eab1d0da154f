/*
 * Gives the calling process a mount table of its own and covers directories there with empty,
 * read-only tmpfs mounts. The namespace must come first, since mounts made before it would be seen
 * by the whole system. Errors travel as text, with an empty string for success, so a caller can
 * pass the reason on.
 */
#include "read_only_mount.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {
// Reads errno, so it must be called before anything else can overwrite the failed call's value.
std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }
}  // namespace

std::string enter_private_mount_namespace() {
  const std::string needs = "needs a private mount namespace";
  // The user namespace is tried second, just when the plain request is refused; it grants the
  // privilege that mounting needs.
  if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    return needs + ", which this process may not make (" + failed("unshare") +
           "): run the tests as root, or as a user where the kernel allows user namespaces "
           "(never inside a chroot)";
  }
  // Keep the new mounts from propagating back to the rest of the system.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    if (errno == EINVAL) {
      return needs + "; / is not a mount point here (container or chroot?): "
                     "bind-mount the root directory onto itself before entering it";
    }
    return needs + ": " + failed("making / private");
  }
  return "";
}

std::string mount_read_only_over(std::initializer_list<const char*> dirs) {
  if (std::string why = enter_private_mount_namespace(); !why.empty()) return why;
  for (const char* dir : dirs) {
    struct stat st;
    // A directory that cannot be examined is passed over, so callers may list ones that exist on
    // some systems and not on others.
    if (stat(dir, &st) != 0) continue;
    if (mount("none", dir, "tmpfs", MS_RDONLY, "size=4k") != 0) {
      return "cannot hide " + failed(dir) + " (a mount over it was refused)";
    }
  }
  return "";
}
