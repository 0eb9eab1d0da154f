// What the running program knows of its own file: recognising it among the
// tool lookup's candidates (a link named like the tool that leads back to the
// wrapper would otherwise make it start itself again and again), and its path
// with links resolved at the price of one system call.
#pragma once

#include "search/dir_list.h"

// A dir_list_filter: passes over the candidate `file` that is the same file
// (device and inode) as the one this process is executing, with the
// reason "the running program itself"; takes every other. The running
// program's file is looked up once, at the first call: /proc/self/exe, or the
// path the program was executed by where /proc cannot be read. When neither
// can be examined, nothing is passed over.
const char* pass_over_running_program(const char* path, const dir_list_file* file, void* context);

// A copy of `path` when it is absolute and is the path, links resolved, of the
// file this process is executing (/proc/self/exe names it so): then resolving
// its links would give it back unchanged, and one readlink() has spared one per
// component. Null otherwise (a relative path, a path through a link, another
// file, no /proc): the caller resolves the path itself.
char* running_program_path_if_real(const char* path);
