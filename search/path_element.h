// The elements of a directory list such as PATH (':' separates them, ';' on
// Windows: support/host_path.h), and the directory prefix each one stands
// for: an empty element is the current directory, "./"; any other is its own
// text with a '/' added when it does not end in a separator. Every walk of such a list in the
// library (the directory lists, the program's own PATH search, a child's exec search) goes through
// here.
//
// Nothing here allocates or touches global state, so a vfork child may use it.
#pragma once

#include <stddef.h>
#include <string.h>

#include "support/host_path.h"

// One element: `length` bytes at `text` (not terminated; none for an empty one).
struct path_element {
  const char* text;
  size_t length;
};

// Takes the element at *cursor and moves *cursor past it and its separator, or to
// null after the last element. False, taking nothing, when *cursor is null:
// so "" holds one empty element and "a:" two.
inline bool next_path_element(const char** cursor, path_element* element) {
  const char* start = *cursor;
  if (start == nullptr) return false;
  const char* end = start;
  while (*end != '\0' && *end != host_path_list_separator) ++end;
  element->text = start;
  element->length = static_cast<size_t>(end - start);
  *cursor = *end == host_path_list_separator ? end + 1 : nullptr;
  return true;
}

// The length of the element's directory prefix, without a terminator.
inline size_t path_element_prefix_length(const path_element& element) {
  if (element.length == 0) return 2;
  return element.length + (host_is_dir_separator(element.text[element.length - 1]) ? 0 : 1);
}

// Writes the element's directory prefix at `out`, without a terminator, and
// returns the position just behind it. `out` has room for
// path_element_prefix_length() bytes.
inline char* write_path_element_prefix(const path_element& element, char* out) {
  if (element.length == 0) {
    out[0] = '.';
    out[1] = '/';
    return out + 2;
  }
  memcpy(out, element.text, element.length);
  out += element.length;
  if (!host_is_dir_separator(out[-1])) *out++ = '/';
  return out;
}
