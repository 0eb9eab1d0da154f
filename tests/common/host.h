// What the tests need of the host system beyond POSIX, answered in this one
// place. The tests run on Linux and on FreeBSD; where a test needs something
// only one of them has (Linux's /proc, mount namespaces), it asks here and
// skips elsewhere with the reason given:
//
//   SKIP_WITHOUT(lacks_proc());
//
// Where both have a way of their own (a child reaper, another process's
// parent, the size of the address space), the way is chosen here.
#pragma once

#include <gtest/gtest.h>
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
