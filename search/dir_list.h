// Ordered lists of directory prefixes and the lookup of a file in them.
//
// A zero-filled dir_list is a valid empty list. Lists own their entries and the
// prefix copies; nothing is ever removed, and lists live until the process ends.
// Memory comes from the checked allocators, so no operation here fails.
//
// Nothing here is guarded: a list must not change while another thread uses
// it, but threads may look files up in the same filled list at once. The
// trace switch is process-wide; set it before other threads use the lists.
#pragma once

#include <stdint.h>

struct dir_entry {
  char* prefix;     // owned copy, byte for byte what the adding operation received
  dir_entry* next;  // next entry in search order, or null
};

struct dir_list {
  dir_entry* head;  // first entry in search order, or null
  int max_len;      // length of the longest prefix ever added (INT_MAX at most); never shrinks
};

// Process-wide trace switch, false at start: when on, dir_list_add_string() and
// the lookups describe what they do on standard error; a lookup names every
// candidate it passes over, with the reason, and the one it takes.
extern bool dir_list_trace;
void dir_list_set_trace(bool on);

// Adds one copy of `prefix` at the head (at_head true) or at the end. The prefix
// is stored unchanged: no '/' is added.
void dir_list_insert(dir_list* list, const char* prefix, bool at_head);
void dir_list_append(dir_list* list, const char* prefix);
void dir_list_prepend(dir_list* list, const char* prefix);

// Splits `s` at every ':' (';' on Windows) and appends one prefix per element,
// in order: an empty element gives "./", any other its text with a '/' added
// when it does not end in a separator.
void dir_list_add_string(const char* s, dir_list* list);
// dir_list_add_string() of the variable's value when it is set (also when empty).
void dir_list_add_env(const char* name, dir_list* list);

// Looks `name` up: an absolute name (on Windows also one taken from the
// drive's root, "\dir", or from a drive's directory, "C:dir") by
// access(name, mode) alone; any other under each prefix in order, passing over
// candidates that stat() cannot examine, that are directories (links
// followed) or that access() refuses with `mode` (R_OK, W_OK, X_OK or 0). An
// absolute name is not tested for being a directory. Returns a new string holding prefix + name
// (the caller frees it), or null. Allocates one buffer of max_len + strlen(name) + 1 bytes however
// long the list; only a prefix longer than max_len (possible past INT_MAX) grows it.
char* dir_list_locate(const dir_list* list, const char* name, int mode);

// What a filter learns of a candidate: the facts of the lookup's stat() (links
// followed) in fields of fixed width, so that the record reads the same in a
// caller compiled with any large-file or time settings.
struct dir_list_file {
  uint64_t device;  // the file system's device number (Windows: the volume's serial)
  uint64_t inode;   // the file's number on it: with device, which file it is
  uint64_t size;    // in bytes
  uint32_t mode;    // type and permission bits, as st_mode holds them
};

// Asked about each candidate under a prefix that passed the lookup's own tests,
// with its path and what its stat() said: null takes the candidate; any other
// value passes it over, and is the short reason the trace shows (a constant
// text, never freed).
using dir_list_filter = const char* (*)(const char* path, const dir_list_file* file, void* context);

// dir_list_locate() that also passes over the candidates `filter` refuses (a
// null filter refuses none), going on with the next prefix. `context` is handed
// to the filter unchanged. An absolute name is looked up as by
// dir_list_locate(), without asking the filter.
char* dir_list_locate_filtered(const dir_list* list, const char* name, int mode,
                               dir_list_filter filter, void* context);

// dir_list_locate_filtered() of a program: in each directory, the names the
// host runs for `name` are tried in turn before the next directory: on Windows
// "name.exe", then "name" as it stands; elsewhere "name" alone.
char* dir_list_locate_program(const dir_list* list, const char* name, int mode,
                              dir_list_filter filter, void* context);
