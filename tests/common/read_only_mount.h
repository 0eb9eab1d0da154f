// Directories made read-only, or shown in place of others, for one process
// and its children.
//
// access(W_OK) and file creation succeed for root on any writable file system
// whatever the permission bits say, so "a directory nobody can write" is made
// with a read-only mount over it, in a mount namespace of the calling
// process's own. Only Linux has those: elsewhere both calls below answer with
// lacks_mount_namespaces() (host.h).
#pragma once

#include <string>
#include <vector>

// Enters a new private mount namespace (inside a new user namespace when this
// process lacks the privilege itself). Returns "" on success, else one line
// for a skipped test: what is missing and how to get it.
std::string enter_private_mount_namespace();

enum class read_only_view {
  // An empty read-only file system over the directory: what it held is gone.
  emptied,
  // A read-only bind mount of the directory over itself: it keeps showing
  // its contents (the build tree, with the programs under test, may itself
  // lie under /tmp).
  kept,
};

// Mounts each of `dirs` that exists read-only, as `view` says, in a new
// private mount namespace. Call it only in a single-threaded child process
// that ends soon after: the namespace stays for the rest of the process.
// Returns "" on success, else why it could not be done (for a skipped test
// when the namespace itself could not be had).
std::string mount_read_only(const std::vector<std::string>& dirs, read_only_view view);

// Mounts `source` over the existing directory `dir` (a bind mount, as writable
// as `source` is), in a new private mount namespace: what the process then
// finds under `dir` is what `source` holds. The same rules and result as
// mount_read_only().
std::string mount_in_place_of(const std::string& dir, const std::string& source);
