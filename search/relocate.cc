#include "search/relocate.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "search/path_element.h"
#include "support/host.h"
#include "support/host_path.h"

namespace {

// Candidate buffers up to this size live on the stack; the PATH search runs at
// every start of a wrapper, and nearly every PATH fits.
constexpr size_t stack_candidate_max = 4031;

constexpr uint16_t class_lower = 0x08;
constexpr uint16_t class_upper = 0x80;
constexpr uint16_t class_letter = class_lower | class_upper;

// A fixed table rather than <cctype>, so that no locale can turn a byte above
// 127 into a drive letter.
struct char_class_table {
  uint16_t of[256];
};
constexpr char_class_table make_char_classes() {
  char_class_table classes{};
  for (int c = 'a'; c <= 'z'; ++c) classes.of[c] = class_lower;
  for (int c = 'A'; c <= 'Z'; ++c) classes.of[c] = class_upper;
  return classes;
}
constexpr char_class_table char_classes = make_char_classes();

bool is_letter(char c) {
  return (char_classes.of[static_cast<unsigned char>(c)] & class_letter) != 0;
}

// The length of `path`'s root: 1 for "/", and on Windows 3 for "C:\", 2 for
// "C:" alone (the drive's current directory), 1 for the current drive's "\",
// and for a share everything up to its name's separator ("\\server\share\");
// 0 for a relative path.
size_t root_length(const char* path) {
  if (host_paths_are_windows && is_letter(path[0]) && path[1] == ':') {
    return host_is_dir_separator(path[2]) ? 3 : 2;
  }
  if (!host_is_dir_separator(path[0])) return 0;
  if (!host_paths_are_windows || !host_is_dir_separator(path[1])) return 1;
  size_t n = 2;
  for (int name = 0; name < 2 && path[n] != '\0'; ++name) {
    while (path[n] != '\0' && !host_is_dir_separator(path[n])) ++n;
    if (path[n] != '\0') ++n;
  }
  return n;
}

char* copy_range(const char* start, const char* end) {
  size_t n = static_cast<size_t>(end - start);
  char* copy = static_cast<char*>(malloc(n + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, start, n);
  copy[n] = '\0';
  return copy;
}

// The longest ending a program's name is tried with.
size_t longest_program_suffix() {
  size_t longest = 0;
  for (const char* suffix : host_program_suffixes) {
    if (strlen(suffix) > longest) longest = strlen(suffix);
  }
  return longest;
}

// Tries each element of `path` in turn, and in each the name with each ending
// the host runs a program by ("ar.exe", then "ar", on Windows), writing the
// candidate into `candidate` (sized by the caller for the longest element, a
// '/', the name, the longest ending and a NUL). True when the candidate left
// there is an executable regular file.
bool find_on_path(const char* path, const char* name, size_t name_len, char* candidate) {
  const char* cursor = path;
  path_element element;
  while (next_path_element(&cursor, &element)) {
    char* const at_name = write_path_element_prefix(element, candidate);
    memcpy(at_name, name, name_len);
    for (const char* suffix : host_program_suffixes) {
      strcpy(at_name + name_len, suffix);
      host_file st;
      if (host_access(candidate, X_OK) == 0 && host_stat(candidate, &st) == 0 &&
          host_is_regular_file(st)) {
        return true;
      }
    }
  }
  return false;
}

// The program's path as the relocation uses it: found along $PATH when it is
// a bare name, then with links resolved or copied as found.
char* program_full_path(const char* program, bool resolve_links) {
  char* found = program_path_dup(program);
  if (found == nullptr || !resolve_links) return found;
  char* full = real_path_dup(found);
  free(found);
  return full;
}

// Whether two components from split_dirs() name the same directory. On
// Windows names are compared without regard to ASCII case and any run of
// separators matches any other ("C:\" and "c:/"), as the system compares
// them; elsewhere byte for byte.
bool same_component(const char* a, const char* b) {
  if (!host_paths_are_windows) return strcmp(a, b) == 0;
  for (;;) {
    if (host_is_dir_separator(*a) && host_is_dir_separator(*b)) {
      while (host_is_dir_separator(*a)) ++a;
      while (host_is_dir_separator(*b)) ++b;
      continue;
    }
    const char ca = is_letter(*a) ? static_cast<char>(*a | 0x20) : *a;
    const char cb = is_letter(*b) ? static_cast<char>(*b | 0x20) : *b;
    if (ca != cb) return false;
    if (ca == '\0') return true;
    ++a;
    ++b;
  }
}

// False when the program's directory is the bin directory, component for
// component; also false for a program with no directory at all in that case.
bool installation_moved(char* const* prog, int p, char* const* bin, int nb) {
  if (p != nb) return true;
  if (p <= 0) return false;
  for (int i = 0; i < p; ++i) {
    if (!same_component(prog[i], bin[i])) return true;
  }
  return false;
}

// The program's p directory components, a "../" for each bin component past
// the part shared with the target, then the rest of the target. Null when bin
// and target share nothing or the block cannot be had.
char* join_relocated(char* const* prog, int p, char* const* bin, int nb, char* const* target,
                     int nt) {
  int c = 0;
  while (c < nb && c < nt && same_component(bin[c], target[c])) ++c;
  if (c == 0) return nullptr;

  static const char up[] = "../";
  const size_t up_len = sizeof up - 1;
  size_t len = 0;
  for (int i = 0; i < p; ++i) len += strlen(prog[i]);
  len += up_len * static_cast<size_t>(nb - c);
  for (int i = c; i < nt; ++i) len += strlen(target[i]);

  char* result = static_cast<char*>(malloc(len + 1));
  if (result == nullptr) return nullptr;
  char* out = result;
  for (int i = 0; i < p; ++i) {
    size_t n = strlen(prog[i]);
    memcpy(out, prog[i], n);
    out += n;
  }
  for (int i = c; i < nb; ++i) {
    memcpy(out, up, up_len);
    out += up_len;
  }
  for (int i = c; i < nt; ++i) {
    size_t n = strlen(target[i]);
    memcpy(out, target[i], n);
    out += n;
  }
  *out = '\0';
  return result;
}

char* relocate(const char* program, const char* bin_dir, const char* target_dir,
               bool resolve_links) {
  if (program == nullptr || bin_dir == nullptr || target_dir == nullptr) return nullptr;
  char* full = program_full_path(program, resolve_links);
  if (full == nullptr) return nullptr;

  int n = 0;
  char** prog = split_dirs(full, &n);
  free(full);
  int nb = 0;
  char** bin = prog != nullptr ? split_dirs(bin_dir, &nb) : nullptr;
  // The last component of the program's path is its file name.
  int p = n - 1;

  char* result = nullptr;
  if (bin != nullptr && installation_moved(prog, p, bin, nb)) {
    int nt = 0;
    char** target = split_dirs(target_dir, &nt);
    if (target != nullptr) result = join_relocated(prog, p, bin, nb, target, nt);
    free_split_dirs(target);
  }
  free_split_dirs(bin);
  free_split_dirs(prog);
  return result;
}

}  // namespace

char* relocated_prefix(const char* program, const char* bin_dir, const char* target_dir) {
  return relocate(program, bin_dir, target_dir, true);
}

char* relocated_prefix_keep_links(const char* program, const char* bin_dir,
                                  const char* target_dir) {
  return relocate(program, bin_dir, target_dir, false);
}

char* program_path_dup(const char* program) {
  // The environment is only read for a bare name: a path is taken as given.
  const char* path = base_name(program) == program ? getenv("PATH") : nullptr;
  if (path == nullptr) return strdup(program);
  size_t name_len = strlen(program);
  size_t path_len = strlen(path);
  size_t size = name_len + (path_len + 1 > 2 ? path_len + 1 : 2) + longest_program_suffix() + 1;
  char stack_buffer[stack_candidate_max];
  char* candidate = size <= sizeof stack_buffer ? stack_buffer : static_cast<char*>(malloc(size));
  if (candidate == nullptr) return nullptr;

  char* found = strdup(find_on_path(path, program, name_len, candidate) ? candidate : program);
  if (candidate != stack_buffer) free(candidate);
  return found;
}

char* lexical_path_dup(const char* path) {
  size_t len = strlen(path);
  // Each component is written with one '/' behind it; only a final component
  // without its '/' in `path`, or a result of "./", needs more than `path`.
  char* out = static_cast<char*>(malloc(len + 3));
  if (out == nullptr) return nullptr;
  size_t n = 0;
  // The root stays as it is: "/", and on Windows a drive's ("C:\", or "C:"
  // for the drive's own directory) or "\\" before a share.
  const size_t root = root_length(path);
  memcpy(out, path, root);
  n = root;
  const size_t start = n;
  int names = 0;  // components at the end of `out` that a ".." takes back
  bool ends_as_dir = len > root && host_is_dir_separator(path[len - 1]);
  for (const char* p = path + root; *p != '\0';) {
    while (host_is_dir_separator(*p)) ++p;
    if (*p == '\0') break;
    const char* component = p;
    while (*p != '\0' && !host_is_dir_separator(*p)) ++p;
    const size_t clen = static_cast<size_t>(p - component);
    const bool dot = clen == 1 && component[0] == '.';
    const bool dot_dot = clen == 2 && component[0] == '.' && component[1] == '.';
    if (dot || dot_dot) ends_as_dir = ends_as_dir || *p == '\0';
    if (dot) continue;
    if (dot_dot && names > 0) {
      --n;  // the '/' behind the last name
      while (n > start && !host_is_dir_separator(out[n - 1])) --n;
      --names;
      continue;
    }
    // The root's parent is the root; a relative path keeps its leading "..",
    // and so does a drive's current directory ("C:..").
    if (dot_dot && start > 0 && host_is_dir_separator(out[start - 1])) continue;
    memcpy(out + n, component, clen);
    n += clen;
    out[n++] = '/';
    if (!dot_dot) ++names;
  }
  if (n == start && start == 0 && len > 0) {
    out[n++] = '.';
    out[n++] = '/';
  } else if (n > start && !ends_as_dir) {
    --n;
  }
  out[n] = '\0';
  return out;
}

char** split_dirs(const char* path, int* count) {
  if (*path == '\0') return nullptr;

  size_t runs = 0;
  for (const char* q = path; *q != '\0';) {
    if (!host_is_dir_separator(*q++)) continue;
    ++runs;
    while (host_is_dir_separator(*q)) ++q;
  }
  // One pointer per run, one for a final name, one for the terminator.
  char** dirs = static_cast<char**>(malloc((runs + 2) * sizeof(char*)));
  if (dirs == nullptr) return nullptr;

  size_t k = 0;
  const char* start = path;
  const char* q = path;
  while (*q != '\0') {
    if (!host_is_dir_separator(*q)) {
      ++q;
      continue;
    }
    while (host_is_dir_separator(*q)) ++q;
    dirs[k] = copy_range(start, q);
    if (dirs[k] == nullptr) {
      free_split_dirs(dirs);
      return nullptr;
    }
    dirs[++k] = nullptr;  // keeps the partial list releasable
    start = q;
  }
  if (*start != '\0') {
    dirs[k] = copy_range(start, q);
    if (dirs[k] == nullptr) {
      free_split_dirs(dirs);
      return nullptr;
    }
    ++k;
  }
  dirs[k] = nullptr;
  if (count != nullptr) *count = static_cast<int>(k);
  return dirs;
}

void free_split_dirs(char** dirs) {
  if (dirs == nullptr) return;
  for (char** d = dirs; *d != nullptr; ++d) free(*d);
  free(dirs);
}

const char* base_name(const char* path) {
  const char* base = path;
  for (const char* q = path; *q != '\0'; ++q) {
    if (host_is_dir_separator(*q)) base = q + 1;
  }
  return base;
}

const char* base_name_dos(const char* path) {
  if (is_letter(path[0]) && path[1] == ':') path += 2;
  const char* base = path;
  for (const char* q = path; *q != '\0'; ++q) {
    if (*q == '/' || *q == '\\') base = q + 1;
  }
  return base;
}

char* real_path_dup(const char* path) {
  char* resolved = resolved_path_dup(path);
  return resolved != nullptr ? resolved : strdup(path);
}
