// Hiding directories from a child process behind read-only mounts.
//
// access(W_OK) succeeds for root on any writable file system whatever the
// permission bits say, so "a directory this process cannot write" is made with
// an empty read-only file system mounted over it, in a mount namespace of the
// calling process's own.
#pragma once

#include <initializer_list>
#include <string>

// Enters a new private mount namespace (inside a new user namespace when this
// process lacks the privilege itself). Returns "" on success, else one line
// for a skipped test: what is missing and how to get it.
std::string enter_private_mount_namespace();

// Mounts an empty read-only file system over each of `dirs` that exists, in a
// new private mount namespace (inside a new user namespace when this process
// lacks the privilege itself). Call it only in a single-threaded child that
// ends soon after: the namespace stays for the rest of the process. Returns ""
// on success, else the reason it could not be done (for a skipped test when
// the namespace itself could not be had).
std::string mount_read_only_over(std::initializer_list<const char*> dirs);
