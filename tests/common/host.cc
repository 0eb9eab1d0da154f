/*
 * Answers questions about the host that POSIX leaves open, with one set of functions for Linux and
 * one for FreeBSD, chosen at compile time; another system stops the build. The Linux half parses
 * text under /proc and calls prctl, while the FreeBSD half copies process records out of the
 * kernel with sysctl and calls procctl. Set-up and facility checks return an empty text when all
 * is well, and the numeric queries fall back to 0 or -1.
 */
#include "host.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files.h"

#if defined(__linux__)
#include <dirent.h>
#include <sys/prctl.h>
#elif defined(__FreeBSD__)
#include <sys/procctl.h>
#include <sys/sysctl.h>
#include <sys/user.h>
#else
#error "say in tests/common/host.cc how this host answers the tests' questions"
#endif

#if defined(__linux__)

std::string lacks_proc() {
  // Looks for an entry inside /proc, because the bare directory exists even where nothing is
  // mounted on it.
  if (access("/proc/self/exe", F_OK) == 0) return "";
  return "needs Linux's /proc, which is not mounted here: mount it (mount -t proc proc /proc)";
}

std::string lacks_mount_namespaces() { return ""; }

std::string reap_children() {
  // Orphans are then handed to this process instead of init. Children made by fork do not inherit
  // the setting.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) return "";
  return std::string("cannot become the reaper of orphans: prctl: ") + std::strerror(errno);
}

void release_children() { prctl(PR_SET_CHILD_SUBREAPER, 0); }

pid_t parent_of(pid_t pid) {
  // pid (comm) state ppid ...: the name may hold spaces and parentheses.
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  // Searching from the end passes any parenthesis in the name: "42 (a) b) S 7 ..." leaves " S 7
  // ...", giving state S and parent 7.
  const std::size_t close_paren = text.rfind(')');
  // Also the way out for a process that is gone, whose file reads as empty text.
  if (close_paren == std::string::npos) return -1;
  char state = 0;
  long ppid = -1;
  if (std::sscanf(text.c_str() + close_paren + 1, " %c %ld", &state, &ppid) != 2) return -1;
  return static_cast<pid_t>(ppid);
}

long processes_of(uid_t uid) {
  long count = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (dirent* entry = readdir(proc)) {
    // Process directories are named by number; entries such as "self" are passed over.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    struct stat st;
    const std::string dir = std::string("/proc/") + entry->d_name;
    // A process may end between the listing and this call; it is then not counted.
    if (stat(dir.c_str(), &st) == 0 && st.st_uid == uid) ++count;
  }
  closedir(proc);
  return count;
}

std::size_t address_space_in_use() {
  // The first field of statm: the mapped pages.
  long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    // A failed parse leaves 0 pages, so the result is 0, the answer for "cannot be had".
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The value that Linux's WIFCONTINUED compares the whole status with.
int continued_wait_status() { return 0xffff; }

#elif defined(__FreeBSD__)

std::string lacks_proc() {
  return "needs Linux's /proc (/proc/self/exe, /proc/<pid>/...), which FreeBSD does not have";
}

std::string lacks_mount_namespaces() {
  return "needs a private mount namespace, which only Linux has: FreeBSD shares its mounts "
         "among all processes (a jail would be its way)";
}

std::string reap_children() {
  if (procctl(P_PID, getpid(), PROC_REAP_ACQUIRE, nullptr) == 0) return "";
  return std::string("cannot become the reaper of orphans: procctl: ") + std::strerror(errno);
}

void release_children() { procctl(P_PID, getpid(), PROC_REAP_RELEASE, nullptr); }

namespace {
// The kernel's records of the processes `what` selects (KERN_PROC_PID,
// KERN_PROC_UID ...) with argument `arg`: how many, and the first in `first`.
long process_records(int what, int arg, kinfo_proc* first) {
  int name[4] = {CTL_KERN, KERN_PROC, what, arg};
  std::size_t size = 0;
  // Without a buffer, sysctl only reports the size needed.
  if (sysctl(name, 4, nullptr, &size, nullptr, 0) != 0 || size == 0) return 0;
  // Room for 16 more records, as processes may start between the two calls. If the list outgrows
  // even that, the second call fails and the answer is 0.
  std::string records(size + 16 * sizeof(kinfo_proc), '\0');
  size = records.size();
  if (sysctl(name, 4, records.data(), &size, nullptr, 0) != 0) return 0;
  // The second call has set `size` to the bytes it really filled in, so the spare room is not
  // counted.
  const long count = static_cast<long>(size / sizeof(kinfo_proc));
  // Copied out bytewise, since a string's buffer is not declared as an array of records.
  if (count > 0 && first != nullptr) std::memcpy(first, records.data(), sizeof(kinfo_proc));
  return count;
}
}  // namespace

pid_t parent_of(pid_t pid) {
  kinfo_proc record;
  // `record` is filled only when the count is above 0, so the count must be tested before it is
  // read.
  return process_records(KERN_PROC_PID, pid, &record) > 0 ? record.ki_ppid : -1;
}

long processes_of(uid_t uid) {
  return process_records(KERN_PROC_UID, static_cast<int>(uid), nullptr);
}

std::size_t address_space_in_use() {
  kinfo_proc record;
  if (process_records(KERN_PROC_PID, getpid(), &record) == 0) return 0;
  // ki_size is in bytes already, unlike the page count on Linux.
  return static_cast<std::size_t>(record.ki_size);
}

// SIGCONT in the low byte, as FreeBSD's WIFCONTINUED looks for it.
int continued_wait_status() { return SIGCONT; }

#endif
