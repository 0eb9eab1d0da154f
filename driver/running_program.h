// What the running program knows of its own file: recognising it among the
// tool lookup's candidates (a link named like the tool that leads back to the
// wrapper would otherwise make it start itself again and again), and its path
// with links resolved.
//
// The host names the file (host.h): on Linux /proc/self/exe, read with
// readlink(), whose text is the program's path also under an emulator such as
// qemu-user, which answers readlink() for the program it runs (a stat() of
// /proc/self/exe there would examine the emulator's file); on FreeBSD the
// kernel's sysctl. Each is asked at most once per process. Where the host
// cannot name it, the program is found from how it was started, as the
// relocation finds it: argv[0], looked up along PATH when it has no '/'.
#pragma once

#include "search/dir_list.h"

// Records how the program was started (its argv[0]), for a host that cannot
// name the running program's file. The text must stay valid; null forgets it.
void running_program_started_as(const char* argv0);

// A dir_list_filter: passes over the candidate `file` that is the same file
// (device and inode) as the one this process is executing, with the reason
// "the running program itself"; takes every other. The running program's file
// is looked up once, at the first call: the file the host names, else the one
// the program was executed by, else the one argv[0] leads to. When none can be
// examined, nothing is passed over.
const char* pass_over_running_program(const char* path, const dir_list_file* file, void* context);

// Fills *file from host_stat() of `own_path`, the path the host names the running
// program's file by, or where that cannot be examined (not named, a program
// file deleted since it was started) of `executed`, the path given to
// execve(); either may be null. False when neither can be examined.
bool running_program_file(const char* own_path, const char* executed, dir_list_file* file);

// A copy of `path` when it is absolute and is the path, links resolved, of the
// file this process is executing (the host names it so), which resolving its
// links would give back unchanged. Null otherwise (a relative path, a path
// through a link, another file, a host that cannot name it): the caller
// resolves the path itself.
char* running_program_path_if_real(const char* path);
