// Directories made read-only for one process and its children.
//
// access(W_OK) and file creation succeed for root on any writable file system
// whatever the permission bits say, so "a directory nobody can write" is made
// with a read-only bind mount of the directory over itself, in a mount
// namespace of the calling process's own. Unlike an empty file system mounted
// over it, the directory keeps showing its contents: the build tree (with the
// programs under test) may itself lie under /tmp.
#pragma once

#include <string>
#include <vector>

// Remounts each of `dirs` that exists read-only, in a new private mount
// namespace (inside a new user namespace when this process lacks the privilege
// itself). Call it only in a single-threaded child process that ends soon
// after. Returns "" on success, else why it could not be done.
std::string make_read_only(const std::vector<std::string>& dirs);
