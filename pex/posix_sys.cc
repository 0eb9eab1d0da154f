/*
 * Hands the seam's system calls straight to the system, with no retry or state of its own, so an
 * interrupted call or a short read or write reaches the caller as it is.
 */
#include "pex/posix_sys.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pex_sys {

// Without the leading :: the name would find this wrapper itself and recurse for ever.
unsigned int sleep(unsigned int seconds) { return ::sleep(seconds); }
int dup2(int from, int to) { return ::dup2(from, to); }
int close(int fd) { return ::close(fd); }
ssize_t read(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }
ssize_t write(int fd, const void* buffer, size_t count) { return ::write(fd, buffer, count); }
int execve(const char* path, char* const* argv, char* const* envp) {
  return ::execve(path, argv, envp);
}
pid_t waitpid(pid_t pid, int* status, int options) { return ::waitpid(pid, status, options); }
pid_t wait4(pid_t pid, int* status, int options, struct rusage* usage) {
  return ::wait4(pid, status, options, usage);
}
// Unlike waitpid and wait4, success is 0 rather than a process id; which child it was stands in
// info.
int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
  return ::waitid(type, id, info, options);
}
int kill(pid_t pid, int signal_number) { return ::kill(pid, signal_number); }
int vfork_allowed() { return 0; }

}  // namespace pex_sys
