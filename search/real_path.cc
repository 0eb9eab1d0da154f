// resolved_path_dup(): the canonical path of a file, worked out component by
// component with readlink() rather than by the C library's realpath(), since
// some C libraries give up earlier than the system's own path lookup (on a
// chain of 40 links, on a path longer than PATH_MAX).
#include "search/relocate.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// Links followed in one resolution at most, counted over the whole path as
// the kernel counts them in one lookup.
constexpr int max_links = 40;

// A text in a block from malloc() that grows as needed; always terminated
// once it has a block.
struct text {
  char* data;
  size_t length;
  size_t capacity;
};

// Room for `more` bytes past the length and a terminator. False with ENOMEM.
bool reserve(text* t, size_t more) {
  if (more >= SIZE_MAX - t->length) {
    errno = ENOMEM;
    return false;
  }
  const size_t need = t->length + more + 1;
  if (need <= t->capacity) return true;
  size_t capacity = t->capacity > 0 ? t->capacity : 256;
  while (capacity < need) capacity = capacity > SIZE_MAX / 2 ? need : capacity * 2;
  char* grown = static_cast<char*>(realloc(t->data, capacity));
  if (grown == nullptr) {
    errno = ENOMEM;
    return false;
  }
  t->data = grown;
  t->capacity = capacity;
  return true;
}

bool append(text* t, const char* bytes, size_t n) {
  if (!reserve(t, n)) return false;
  memcpy(t->data + t->length, bytes, n);
  t->length += n;
  t->data[t->length] = '\0';
  return true;
}

void cut(text* t, size_t length) {
  t->length = length;
  t->data[length] = '\0';
}

// The working directory into the empty `t`.
bool get_working_dir(text* t) {
  for (size_t room = 256;; room *= 2) {
    if (!reserve(t, room)) return false;
    if (getcwd(t->data, t->capacity) != nullptr) {
      t->length = strlen(t->data);
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// The text of the link `path` into `into`: its length, or -1 with readlink()'s
// errno (EINVAL: not a link) or ENOMEM.
ssize_t read_link(const char* path, text* into) {
  into->length = 0;
  if (!reserve(into, 0)) return -1;
  for (;;) {
    const ssize_t got = readlink(path, into->data, into->capacity);
    if (got < 0) return -1;
    if (static_cast<size_t>(got) < into->capacity) {
      cut(into, static_cast<size_t>(got));
      return got;
    }
    // A full block may hold a cut text: read again with twice the room.
    if (!reserve(into, into->capacity)) return -1;
  }
}

// Whether what follows a component in the path makes the component a
// directory's name: a final '/', or a "." or ".." that ends the path or is
// followed by a '/'. Then a component that is not a link must be a directory
// there, though nothing else is looked up under it ("file/" and "file/.."
// fail).
bool needs_directory(const char* rest) {
  while (*rest == '/') {
    while (*rest == '/') ++rest;
    if (*rest == '\0') return true;
    if (*rest != '.') return false;
    ++rest;
    if (*rest == '\0' || (rest[0] == '.' && (rest[1] == '\0' || rest[1] == '/'))) return true;
  }
  return false;
}

// Whether the name `t` holds is a directory that can be reached, asked of the
// name with a '/' behind it. errno says why not.
bool is_directory(text* t) {
  const size_t length = t->length;
  if (!append(t, "/", 1)) return false;
  const bool reached = faccessat(AT_FDCWD, t->data, F_OK, AT_EACCESS) == 0;
  cut(t, length);
  return reached;
}

// The directory above the one `t` names; the root's is the root.
void go_up(text* t) {
  size_t length = t->length;
  while (length > 0 && t->data[length - 1] != '/') --length;
  cut(t, length > 1 ? length - 1 : 1);
}

// What is left of the path to walk becomes the text of a link followed by the
// rest after the link's name. Its old block may hold `rest`, so the new one
// is made first.
bool take_link(text* pending, const text* link, const char** rest) {
  text joined = {nullptr, 0, 0};
  if (!append(&joined, link->data, link->length) || !append(&joined, *rest, strlen(*rest))) {
    free(joined.data);
    return false;
  }
  free(pending->data);
  *pending = joined;
  *rest = pending->data;
  return true;
}

// The walk: `resolved` holds the directory reached so far (links resolved,
// absolute, no final '/' unless it is the root), `rest` what is left to walk.
bool resolve(const char* path, text* resolved, text* pending, text* link) {
  if (*path == '\0') {
    errno = ENOENT;
    return false;
  }
  if (!(path[0] == '/' ? append(resolved, "/", 1) : get_working_dir(resolved))) return false;
  int links = 0;
  const char* rest = path;
  for (;;) {
    while (*rest == '/') ++rest;
    if (*rest == '\0') return true;
    const char* name = rest;
    while (*rest != '\0' && *rest != '/') ++rest;
    const size_t n = static_cast<size_t>(rest - name);
    if (n == 1 && name[0] == '.') continue;
    if (n == 2 && name[0] == '.' && name[1] == '.') {
      go_up(resolved);
      continue;
    }
    const size_t parent = resolved->length;
    const bool slash = resolved->data[parent - 1] != '/';
    if ((slash && !append(resolved, "/", 1)) || !append(resolved, name, n)) return false;
    if (read_link(resolved->data, link) < 0) {
      // Not a link (EINVAL), or the system could not look there.
      const bool fine = needs_directory(rest) ? is_directory(resolved) : errno == EINVAL;
      if (!fine) return false;
      continue;
    }
    if (++links > max_links) {
      errno = ELOOP;
      return false;
    }
    if (!take_link(pending, link, &rest)) return false;
    // An absolute link starts again at the root, a relative one in the
    // directory that holds it.
    cut(resolved, link->data[0] == '/' ? 1 : parent);
  }
}

}  // namespace

char* resolved_path_dup(const char* path) {
  text resolved = {nullptr, 0, 0}, pending = {nullptr, 0, 0}, link = {nullptr, 0, 0};
  const bool done = resolve(path, &resolved, &pending, &link);
  const int saved = errno;
  free(pending.data);
  free(link.data);
  if (!done) {
    free(resolved.data);
    errno = saved;
    return nullptr;
  }
  return resolved.data;
}
