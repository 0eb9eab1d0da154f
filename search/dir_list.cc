#include "search/dir_list.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "search/path_element.h"
#include "support/alloc.h"
#include "support/error_text.h"
#include "support/host.h"
#include "support/host_path.h"

bool dir_list_trace = false;

void dir_list_set_trace(bool on) { dir_list_trace = on; }

namespace {

// max_len is an int in the record; a prefix beyond INT_MAX bytes pins it
// there, and the lookup then grows its buffer for that prefix (see below).
void note_length(dir_list* list, size_t len) {
  int clamped = len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
  if (clamped > list->max_len) list->max_len = clamped;
}

dir_entry* new_entry(dir_list* list, const char* prefix) {
  note_length(list, strlen(prefix));
  dir_entry* entry = static_cast<dir_entry*>(alloc_or_die(sizeof(dir_entry)));
  entry->prefix = dup_string_or_die(prefix);
  entry->next = nullptr;
  return entry;
}

// Called only with the trace on, so that no reason is worked out otherwise.
void trace_passed_over(const char* candidate, const char* reason) {
  fprintf(stderr, "  - passed over %s: %s\n", candidate, reason);
}

}  // namespace

void dir_list_insert(dir_list* list, const char* prefix, bool at_head) {
  dir_entry* entry = new_entry(list, prefix);
  if (at_head || list->head == nullptr) {
    entry->next = list->head;
    list->head = entry;
    return;
  }
  dir_entry* last = list->head;
  while (last->next != nullptr) last = last->next;
  last->next = entry;
}

void dir_list_append(dir_list* list, const char* prefix) { dir_list_insert(list, prefix, false); }

void dir_list_prepend(dir_list* list, const char* prefix) { dir_list_insert(list, prefix, true); }

void dir_list_add_string(const char* s, dir_list* list) {
  size_t len = strlen(s);
  // Room for the longest element, a '/' and the terminator.
  char* scratch = static_cast<char*>(alloc_or_die(len + 3));
  if (dir_list_trace)
    fprintf(stderr, "Convert string '%s' into prefixes, separator = '%c'\n", s,
            host_path_list_separator);

  // The tail is found once; every element then goes behind the previous one,
  // so a long string costs no walk per element.
  dir_entry** link = &list->head;
  while (*link != nullptr) link = &(*link)->next;

  const char* cursor = s;
  path_element element;
  while (next_path_element(&cursor, &element)) {
    *write_path_element_prefix(element, scratch) = '\0';
    if (dir_list_trace) fprintf(stderr, "  - add prefix: %s\n", scratch);
    dir_entry* entry = new_entry(list, scratch);
    *link = entry;
    link = &entry->next;
  }
  free(scratch);
}

void dir_list_add_env(const char* name, dir_list* list) {
  const char* value = getenv(name);
  if (value != nullptr) dir_list_add_string(value, list);
}

char* dir_list_locate(const dir_list* list, const char* name, int mode) {
  return dir_list_locate_filtered(list, name, mode, nullptr, nullptr);
}

namespace {

// Whether the candidate in `path` passes the lookup's tests: stat() can
// examine it, it is no directory, access() grants `mode`, and the filter takes
// it. Traces the reason of a candidate passed over.
bool acceptable(const char* path, int mode, dir_list_filter filter, void* context) {
  host_file st;
  if (host_stat(path, &st) != 0) {
    if (dir_list_trace) trace_passed_over(path, error_text(errno));
    return false;
  }
  if (host_is_directory(st)) {
    if (dir_list_trace) trace_passed_over(path, "a directory");
    return false;
  }
  if (host_access(path, mode) != 0) {
    if (dir_list_trace) trace_passed_over(path, error_text(errno));
    return false;
  }
  if (filter != nullptr) {
    const dir_list_file file = {st.device, st.inode, st.size, st.mode};
    if (const char* reason = filter(path, &file, context)) {
      if (dir_list_trace) trace_passed_over(path, reason);
      return false;
    }
  }
  return true;
}

// The lookup of dir_list_locate_filtered(), trying in each directory `name`
// followed by each of the `count` suffixes in turn.
char* locate(const dir_list* list, const char* name, const char* const* suffixes, int count,
             int mode, dir_list_filter filter, void* context) {
  size_t name_len = strlen(name);
  size_t suffix_room = 0;
  for (int i = 0; i < count; ++i) {
    if (strlen(suffixes[i]) > suffix_room) suffix_room = strlen(suffixes[i]);
  }
  size_t capacity = static_cast<size_t>(list->max_len > 0 ? list->max_len : 0);
  char* buffer = static_cast<char*>(alloc_or_die(capacity + name_len + suffix_room + 1));
  if (dir_list_trace) fprintf(stderr, "Looking for '%s'\n", name);

  if (host_path_is_rooted(name)) {
    if (host_access(name, mode) == 0) {
      memcpy(buffer, name, name_len + 1);
      if (dir_list_trace) fprintf(stderr, "  - found: absolute path\n");
      return buffer;
    }
    if (dir_list_trace) fprintf(stderr, "  - failed to locate using absolute path\n");
  } else {
    for (const dir_entry* entry = list->head; entry != nullptr; entry = entry->next) {
      size_t prefix_len = strlen(entry->prefix);
      // Only a prefix longer than INT_MAX bytes can exceed max_len.
      if (prefix_len > capacity) {
        capacity = prefix_len;
        buffer = static_cast<char*>(resize_or_die(buffer, capacity + name_len + suffix_room + 1));
      }
      memcpy(buffer, entry->prefix, prefix_len);
      memcpy(buffer + prefix_len, name, name_len);
      for (int i = 0; i < count; ++i) {
        strcpy(buffer + prefix_len + name_len, suffixes[i]);
        if (!acceptable(buffer, mode, filter, context)) continue;
        if (dir_list_trace) fprintf(stderr, "  - found: %s\n", buffer);
        return buffer;
      }
    }
  }

  if (dir_list_trace && list->head == nullptr)
    fprintf(stderr, "  - failed: no entries in prefix list\n");
  free(buffer);
  return nullptr;
}

}  // namespace

char* dir_list_locate_filtered(const dir_list* list, const char* name, int mode,
                               dir_list_filter filter, void* context) {
  static const char* const as_named[] = {""};
  return locate(list, name, as_named, 1, mode, filter, context);
}

char* dir_list_locate_program(const dir_list* list, const char* name, int mode,
                              dir_list_filter filter, void* context) {
  return locate(list, name, host_program_suffixes,
                static_cast<int>(sizeof host_program_suffixes / sizeof host_program_suffixes[0]),
                mode, filter, context);
}
