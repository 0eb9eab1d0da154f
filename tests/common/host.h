// What the tests need of the host system beyond POSIX, answered in this one
// place. The tests run on Linux, FreeBSD and macOS; where a test needs
// something only one of them has (Linux's /proc, mount namespaces), it asks
// here and skips elsewhere with the reason given:
//
//   SKIP_WITHOUT(lacks_proc());
//
// Where each has a way of its own (a child reaper, another process's
// parent, the size of the address space, pipes and memory files), the way is
// chosen here.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

// Each is "" when this host has the facility, else one line for a skipped
// test saying why not and, where it can be had, how.
//
// Linux's /proc with its per-process entries (/proc/self/exe,
// /proc/<pid>/...): missing where it is not mounted, and on FreeBSD, whose
// procfs, when mounted at all, has other entries.
std::string lacks_proc();
// Private mount namespaces, which only Linux has; whether this process may
// make one is for enter_private_mount_namespace() (read_only_mount.h) to find.
std::string lacks_mount_namespaces();

#define SKIP_WITHOUT(lacking)                                                \
  do {                                                                       \
    if (const std::string krel_lacking_ = (lacking); !krel_lacking_.empty()) \
      GTEST_SKIP() << krel_lacking_;                                         \
  } while (0)

// Makes this process the reaper of its orphaned descendants (Linux's
// PR_SET_CHILD_SUBREAPER, FreeBSD's PROC_REAP_ACQUIRE), so that none of them
// escapes its waitpid(); "" on success, else why not. release_children()
// gives that up again.
std::string reap_children();
void release_children();

// The parent process id of `pid` now, or -1 when it cannot be had.
pid_t parent_of(pid_t pid);

// The number of processes user `uid` has now (0 when it cannot be had).
long processes_of(uid_t uid);

// The bytes of address space this process has mapped (what RLIMIT_AS counts),
// or 0 when it cannot be had.
std::size_t address_space_in_use();

// A wait status that says "continued" (WIFCONTINUED), which each kernel
// encodes in its own way.
int continued_wait_status();

// pipe2() where the host has it; macOS has none, and there the flags are set
// after the pipe is made. 0, or -1 with errno set.
int make_pipe(int fds[2], int flags);

// An empty file open for reading and writing, close-on-exec, that lives in
// no directory (a memory file where the host has them), so that a child may
// hide the file system's temporary directories from itself. -1 on failure.
int memory_file_fd(const char* name);

// Has the posix_spawn() that takes `actions` pass the child nothing but the
// descriptors those actions give it; returns the flags to add to its
// attributes for that (macOS's POSIX_SPAWN_CLOEXEC_DEFAULT; elsewhere an
// action closes every descriptor from 3 on, and no flag is needed).
short spawn_closing_the_rest(posix_spawn_file_actions_t* actions);

// How many bytes the C library's allocator lets the caller use in `block`
// (malloc_usable_size, malloc_size on macOS).
std::size_t usable_size(void* block);

// Closes every descriptor from `first` on in one call where the host has
// one; false when it has none, or it failed.
bool close_descriptors_at_once(int first);
