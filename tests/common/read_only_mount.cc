/*
 * Gives the calling process its own mount table and then lays read-only or substitute mounts over
 * directories in it. Both entry points first enter the private namespace and mount only if that
 * succeeded, so the host's own mounts stay as they were. Failures travel up as text, the empty
 * string meaning success. Without Linux the same functions compile, but each answers with the
 * reason the facility is lacking.
 */
#include "read_only_mount.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "host.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>

namespace {
// Reads errno, so it must run before another call can overwrite it.
std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string mount_one(const std::string& dir, read_only_view view) {
  if (view == read_only_view::emptied) {
    if (mount("none", dir.c_str(), "tmpfs", MS_RDONLY, "size=4k") != 0) {
      return "cannot hide " + failed(dir) + " (a mount over it was refused)";
    }
    return "";
  }
  if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    return "cannot make " + dir + " read-only: " + failed("bind mount");
  }
  // Linux ignores MS_RDONLY when a bind mount is first made, so the flag takes effect only through
  // this second, remounting call.
  if (mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    return "cannot make " + dir + " read-only: " + failed("remount");
  }
  return "";
}

std::string bind_mount(const std::string& source, const std::string& dir) {
  if (mount(source.c_str(), dir.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    return "cannot mount " + source + " over " + failed(dir);
  }
  return "";
}
}  // namespace

std::string enter_private_mount_namespace() {
  const std::string needs = "needs a private mount namespace";
  // The plain attempt needs privilege; the second gains it from a new user namespace, and errno
  // then describes that second failure.
  if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    return needs + ", which this process may not make (" + failed("unshare") +
           "): run the tests as root, or as a user where the kernel allows user namespaces "
           "(never inside a chroot)";
  }
  // Keep the new mounts from propagating back to the rest of the system.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    if (errno == EINVAL) {
      return needs +
             "; / is not a mount point here (container or chroot?): "
             "bind-mount the root directory onto itself before entering it";
    }
    return needs + ": " + failed("making / private");
  }
  return "";
}

#else

// The facility is missing altogether; host.h says why.
std::string enter_private_mount_namespace() { return lacks_mount_namespaces(); }

namespace {
std::string mount_one(const std::string&, read_only_view) { return lacks_mount_namespaces(); }
std::string bind_mount(const std::string&, const std::string&) { return lacks_mount_namespaces(); }
}  // namespace

#endif

std::string mount_in_place_of(const std::string& dir, const std::string& source) {
  if (std::string why = enter_private_mount_namespace(); !why.empty()) return why;
  return bind_mount(source, dir);
}

std::string mount_read_only(const std::vector<std::string>& dirs, read_only_view view) {
  if (std::string why = enter_private_mount_namespace(); !why.empty()) return why;
  for (const std::string& dir : dirs) {
    struct stat st;
    // With the emptied view, order matters: given /tmp and then /tmp/x, the first mount hides
    // /tmp/x, which is then skipped here.
    if (stat(dir.c_str(), &st) != 0) continue;
    // The first failure ends the loop; mounts already made stay in place.
    if (std::string why = mount_one(dir, view); !why.empty()) return why;
  }
  return "";
}
