// How the host writes paths and lists of them. POSIX: '/' separates the
// names of a path, ':' the directories of a list such as PATH, and a path
// starting with '/' is absolute. Windows: '\' separates names as well as '/',
// ';' separates a list (a drive letter has its own ':'), and a path is
// absolute from a drive's root ("C:\", "C:/") or a share's ("\\server\share",
// also with '/'). Inline and without global state: a vfork child may use it.
#pragma once

#if defined(_WIN32)
inline constexpr bool host_paths_are_windows = true;
#else
inline constexpr bool host_paths_are_windows = false;
#endif

// Separates the directories of a list such as PATH.
inline constexpr char host_path_list_separator = host_paths_are_windows ? ';' : ':';

// Whether `c` separates the names of a path.
inline bool host_is_dir_separator(char c) {
  return c == '/' || (host_paths_are_windows && c == '\\');
}

// Whether `path` names the same file from any working directory.
inline bool host_path_is_absolute(const char* path) {
  if (host_paths_are_windows) {
    const char c = path[0];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter && path[1] == ':' && host_is_dir_separator(path[2])) return true;
    return host_is_dir_separator(path[0]) && host_is_dir_separator(path[1]);
  }
  return path[0] == '/';
}

// Whether `path` is taken from a root rather than from a directory a lookup
// joins it to: absolute, or on Windows also from the current drive's root
// ("\dir") or a drive's current directory ("C:dir").
inline bool host_path_is_rooted(const char* path) {
  if (host_is_dir_separator(path[0])) return true;
  const char c = path[0];
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return host_paths_are_windows && letter && path[1] == ':';
}

// The endings a name may be given to find the program it names, in the order
// tried: Windows runs "ar" as "ar.exe" before a file named "ar" itself.
#if defined(_WIN32)
inline constexpr const char* host_program_suffixes[] = {".exe", ""};
#else
inline constexpr const char* host_program_suffixes[] = {""};
#endif
