// What the running program knows of its own file: recognising it among the
// tool lookup's candidates (a link named like the tool that leads back to the
// wrapper would otherwise make it start itself again and again), and its path
// with links resolved.
//
// Both come from one reading of /proc/self/exe with readlink(), made at most
// once per process. Its text is the program's path also where the program runs
// under an emulator such as qemu-user, which answers readlink() for the program
// it runs; a stat() of /proc/self/exe there would examine the emulator's file.
#pragma once

#include "search/dir_list.h"

// A dir_list_filter: passes over the candidate `file` that is the same file
// (device and inode) as the one this process is executing, with the reason
// "the running program itself"; takes every other. The running program's file
// is looked up once, at the first call, by running_program_file() of the path
// /proc/self/exe reads as and of the path the program was executed by. When
// neither can be examined, nothing is passed over.
const char* pass_over_running_program(const char* path, const dir_list_file* file, void* context);

// Fills *file from stat() of `own_path`, the path /proc/self/exe reads as, or
// where that cannot be examined (no /proc, a program file deleted since it was
// started) of `executed`, the path given to execve(); either may be null. False
// when neither can be examined.
bool running_program_file(const char* own_path, const char* executed, dir_list_file* file);

// A copy of `path` when it is absolute and is the path, links resolved, of the
// file this process is executing (/proc/self/exe names it so), which resolving
// its links would give back unchanged. Null otherwise (a relative path, a path
// through a link, another file, no /proc): the caller resolves the path itself.
char* running_program_path_if_real(const char* path);
