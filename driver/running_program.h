// Recognising the running program's own file among the tool lookup's
// candidates: a link named like the tool that leads back to the wrapper would
// otherwise make it start itself again and again.
#pragma once

struct stat;

// A dir_list_filter: passes over the candidate whose stat() `st` names the
// same file (device and inode) as the one this process is executing, with the
// reason "the running program itself"; takes every other. The running
// program's file is looked up once, at the first call: /proc/self/exe, or the
// path the program was executed by where /proc cannot be read. When neither
// can be examined, nothing is passed over.
const char* pass_over_running_program(const char* path, const struct stat* st, void* context);
