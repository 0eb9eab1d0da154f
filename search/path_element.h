// The elements of a directory list such as PATH (':' separates them, ';' on
// Windows: support/host_path.h), and the directory prefix each one stands
// for: an empty element is the current directory, "./"; any other is its own
// text with a '/' added when it does not end in a separator. On Windows a
// '"' only quotes: a ';' between two of them separates nothing, and the
// prefix is the text without them ("C:\Program Files\" for the element
// "C:\Program Files", with its quotes; "D:\a;b\" for "D:\a;b" quoted), as
// cmd.exe reads PATH. Every walk of such a list in the library (the directory
// lists, the program's own PATH search, a child's exec search) goes through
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
// Whether `c` only quotes in a list: '"' on Windows.
inline bool path_list_quote(char c) { return host_paths_are_windows && c == '"'; }

inline bool next_path_element(const char** cursor, path_element* element) {
  const char* start = *cursor;
  if (start == nullptr) return false;
  const char* end = start;
  bool quoted = false;
  while (*end != '\0' && (quoted || *end != host_path_list_separator)) {
    if (path_list_quote(*end)) quoted = !quoted;
    ++end;
  }
  element->text = start;
  element->length = static_cast<size_t>(end - start);
  *cursor = *end == host_path_list_separator ? end + 1 : nullptr;
  return true;
}

// The element's directory text without its quotes: how many bytes, and the
// last of them ('\0' for none).
inline size_t path_element_unquoted(const path_element& element, char* last) {
  size_t length = 0;
  *last = '\0';
  for (size_t i = 0; i < element.length; ++i) {
    if (path_list_quote(element.text[i])) continue;
    ++length;
    *last = element.text[i];
  }
  return length;
}

// The length of the element's directory prefix, without a terminator.
inline size_t path_element_prefix_length(const path_element& element) {
  char last;
  const size_t length = path_element_unquoted(element, &last);
  if (length == 0) return 2;
  return length + (host_is_dir_separator(last) ? 0 : 1);
}

// Writes the element's directory prefix at `out`, without a terminator, and
// returns the position just behind it. `out` has room for
// path_element_prefix_length() bytes.
inline char* write_path_element_prefix(const path_element& element, char* out) {
  char* const start = out;
  for (size_t i = 0; i < element.length; ++i) {
    if (!path_list_quote(element.text[i])) *out++ = element.text[i];
  }
  if (out == start) {
    out[0] = '.';
    out[1] = '/';
    return out + 2;
  }
  if (!host_is_dir_separator(out[-1])) *out++ = '/';
  return out;
}
