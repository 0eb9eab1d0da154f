// The system calls of the POSIX operations table, behind one link seam.
//
// Production links posix_sys.cc, which forwards each call to the system; fault
// tests link their own definitions instead. vfork() itself is never wrapped (a
// function that returned into the child would corrupt the parent's stack):
// spawn asks pex_sys::vfork_allowed() first and calls vfork() directly.
//
// Every function here may be called in a vfork child, so every definition,
// real or fake, must be async-signal-safe: no allocation, no stdio, no locks.
// Each behaves as the system call of the same name: the same arguments, the
// same result, errno set the same way on failure.
#pragma once

#include <signal.h>
#include <stddef.h>
#include <sys/types.h>
#include <sys/wait.h>

struct rusage;

namespace pex_sys {

// Where the host has no pipe2(), pipe() followed by fcntl() for each end's
// flags (posix_sys_pipe2_emulated.cc): not atomic, so its callers hold the
// guard of start_guard.h around it.
int pipe2(int fds[2], int flags);
unsigned int sleep(unsigned int seconds);
int dup2(int from, int to);
int close(int fd);
ssize_t read(int fd, void* buffer, size_t count);
ssize_t write(int fd, const void* buffer, size_t count);
int execve(const char* path, char* const* argv, char* const* envp);
pid_t waitpid(pid_t pid, int* status, int options);
pid_t wait4(pid_t pid, int* status, int options, struct rusage* usage);
int waitid(idtype_t type, id_t id, siginfo_t* info, int options);
int kill(pid_t pid, int signal_number);

// 0 when spawn may go on to call vfork(); -1 with errno set to make that
// attempt count as a failed vfork. The real definition always returns 0.
int vfork_allowed();

}  // namespace pex_sys
