/*
 * Answers questions about the host for the tests and hides how the systems differ. The
 * preprocessor picks one of three definition sets for the process queries: Linux reads /proc and
 * uses prctl, FreeBSD asks sysctl and procctl, macOS asks libproc. A second split, macOS against
 * the other two, covers pipes, memory files, heap blocks and closing descriptors. The functions
 * that report a missing ability return an empty text when nothing stands in the way, otherwise a
 * reason fit for a skip message.
 */
#include "host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files.h"

#if defined(__linux__) || defined(__FreeBSD__)
#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#endif
#if defined(__linux__)
#include <dirent.h>
#include <sys/prctl.h>
#elif defined(__FreeBSD__)
#include <sys/procctl.h>
#include <sys/sysctl.h>
#include <sys/user.h>
#elif defined(__APPLE__)
#include <libproc.h>
#include <malloc/malloc.h>
#include <sys/proc_info.h>

#include <vector>
#else
#error "say in tests/common/host.cc how this host answers the tests' questions"
#endif

#if defined(__linux__)

// Probed anew at each call, so the answer follows /proc being mounted or unmounted while the
// process runs.
std::string lacks_proc() {
  if (access("/proc/self/exe", F_OK) == 0) return "";
  return "needs Linux's /proc, which is not mounted here: mount it (mount -t proc proc /proc)";
}

// Speaks for the system only: whether this process has the privilege to create a namespace is not
// tried.
std::string lacks_mount_namespaces() { return ""; }

// Once this succeeds, orphaned descendants become children of this process, which can then wait
// for them. The setting lasts until release_children().
std::string reap_children() {
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) return "";
  return std::string("cannot become the reaper of orphans: prctl: ") + std::strerror(errno);
}

void release_children() { prctl(PR_SET_CHILD_SUBREAPER, 0); }

pid_t parent_of(pid_t pid) {
  // pid (comm) state ppid ...: the name may hold spaces and parentheses.
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The last parenthesis ends the name: in "42 (a) b) S 7 ..." the scan starts at " S 7" and
  // yields parent 7. A process that is gone gives an empty text, hence -1.
  const std::size_t close_paren = text.rfind(')');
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
    // Process directories are the entries that start with a digit; the rest of /proc is skipped.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    struct stat st;
    const std::string dir = std::string("/proc/") + entry->d_name;
    // A process that ends between the listing and this stat() is simply not counted.
    if (stat(dir.c_str(), &st) == 0 && st.st_uid == uid) ++count;
  }
  closedir(proc);
  return count;
}

std::size_t address_space_in_use() {
  // The first field of statm: the mapped pages.
  long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  // statm counts in pages, so 300 pages of 4096 bytes give 1228800. An unreadable statm gives 0.
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Linux's WIFCONTINUED compares the whole status with this value.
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
  // The first sysctl has no buffer and only reports the size needed.
  std::size_t size = 0;
  if (sysctl(name, 4, nullptr, &size, nullptr, 0) != 0 || size == 0) return 0;
  // Room for 16 more records, since processes may start between the two calls; if even that is too
  // little, the second call fails and the result is 0.
  std::string records(size + 16 * sizeof(kinfo_proc), '\0');
  size = records.size();
  if (sysctl(name, 4, records.data(), &size, nullptr, 0) != 0) return 0;
  // The second call has set `size` to the bytes really filled in, so the spare room is not
  // counted.
  const long count = static_cast<long>(size / sizeof(kinfo_proc));
  if (count > 0 && first != nullptr) std::memcpy(first, records.data(), sizeof(kinfo_proc));
  return count;
}
}  // namespace

pid_t parent_of(pid_t pid) {
  kinfo_proc record;
  // `record` is filled only when a record was found, so the count is checked before the parent is
  // read.
  return process_records(KERN_PROC_PID, pid, &record) > 0 ? record.ki_ppid : -1;
}

long processes_of(uid_t uid) {
  return process_records(KERN_PROC_UID, static_cast<int>(uid), nullptr);
}

std::size_t address_space_in_use() {
  kinfo_proc record;
  if (process_records(KERN_PROC_PID, getpid(), &record) == 0) return 0;
  return static_cast<std::size_t>(record.ki_size);
}

// SIGCONT in the low byte, as FreeBSD's WIFCONTINUED looks for it.
int continued_wait_status() { return SIGCONT; }

#elif defined(__APPLE__)

std::string lacks_proc() {
  return "needs Linux's /proc (/proc/self/exe, /proc/<pid>/...), which macOS does not have";
}

std::string lacks_mount_namespaces() {
  return "needs a private mount namespace, which only Linux has: macOS shares its mounts "
         "among all processes";
}

std::string reap_children() {
  return "cannot become the reaper of orphans: macOS has no such call (Linux's "
         "PR_SET_CHILD_SUBREAPER, FreeBSD's PROC_REAP_ACQUIRE)";
}

void release_children() {}

pid_t parent_of(pid_t pid) {
  proc_bsdinfo info;
  // The call returns the number of bytes it filled in; anything but the full structure counts as
  // failure.
  if (proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof info) != sizeof info) return -1;
  return static_cast<pid_t>(info.pbi_ppid);
}

long processes_of(uid_t uid) {
  // The first call tells how much room the list needs now; more processes may
  // have come by the second.
  const int room = proc_listpids(PROC_UID_ONLY, uid, nullptr, 0);
  if (room <= 0) return 0;
  // `room` is in bytes: 400 bytes make 100 ids of 4 bytes, plus 64 spare entries.
  std::vector<pid_t> pids(static_cast<std::size_t>(room) / sizeof(pid_t) + 64);
  const int used =
      proc_listpids(PROC_UID_ONLY, uid, pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
  return used > 0 ? used / static_cast<long>(sizeof(pid_t)) : 0;
}

std::size_t address_space_in_use() {
  proc_taskinfo info;
  if (proc_pidinfo(getpid(), PROC_PIDTASKINFO, 0, &info, sizeof info) != sizeof info) return 0;
  return static_cast<std::size_t>(info.pti_virtual_size);
}

// SIGCONT above the stopped mark, as macOS's WIFCONTINUED looks for it.
int continued_wait_status() { return SIGCONT << 8 | 0177; }

#endif

#if defined(__APPLE__)

// No pipe2() here: pipe(), then the flags on each end. Not atomic, which the
// tests' own pipes can bear: none is made while another thread starts a child.
int make_pipe(int fds[2], int flags) {
  // Of `flags`, only O_CLOEXEC has an effect here.
  if (pipe(fds) != 0) return -1;
  if ((flags & O_CLOEXEC) != 0) {
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  }
  return 0;
}

// No memory files: a file made and removed at once in the temporary
// directory holds the content in no directory as well.
int memory_file_fd(const char*) {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkostemp() writes the chosen name over the X's, so the string
  // must be writable, and unlink() then finds the real name in it.
  std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/memXXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) unlink(pattern.c_str());
  return fd;
}

// False tells the caller that nothing was closed.
bool close_descriptors_at_once(int) { return false; }

std::size_t usable_size(void* block) { return malloc_size(block); }

// The result is a flag for the spawn attributes, and takes effect only once the caller sets it
// there; `actions` stays untouched.
short spawn_closing_the_rest(posix_spawn_file_actions_t*) { return POSIX_SPAWN_CLOEXEC_DEFAULT; }

#else

int make_pipe(int fds[2], int flags) { return pipe2(fds, flags); }

int memory_file_fd(const char* name) { return memfd_create(name, MFD_CLOEXEC); }

std::size_t usable_size(void* block) { return malloc_usable_size(block); }

// Here the work is done by a file action and no attribute flag is needed. Actions run in the order
// they were added, so any that duplicates from a descriptor above 2 must be added before this
// call.
short spawn_closing_the_rest(posix_spawn_file_actions_t* actions) {
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
  return 0;
}

bool close_descriptors_at_once(int first) {
#ifdef SYS_close_range
  // ~0U as the upper end covers every descriptor from `first` up. A kernel without the call makes
  // it fail, which gives the same false as headers that lack its number.
  return syscall(SYS_close_range, first, ~0U, 0) == 0;
#else
  (void)first;
  return false;
#endif
}

#endif
