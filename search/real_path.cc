// resolved_path_dup(): the canonical path of a file, worked out component by
// component with readlinkat() rather than by the C library's realpath(), since
// some C libraries give up earlier than the system's own path lookup (on a
// chain of 40 links, on a path longer than PATH_MAX).
//
// Where the host can name the file the system's own lookup reaches, that
// answer is taken and nothing is walked. Otherwise each component is looked
// up from a directory the walk holds open not far above it, so the system
// walks a few names per call, never the whole prefix again: the cost grows
// with the path's depth, not with its square. Where no directory can be
// opened (no descriptor left, say), the walk goes on from the last one it
// has, or from the root, by the text.
#include "search/relocate.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "support/host.h"

namespace {

// Links followed in one resolution at most, counted over the whole path as
// the kernel counts them in one lookup.
constexpr int max_links = 40;

// Once the directory reached lies this many bytes below the one held open, it
// is opened in its place: the system then walks at most so many bytes of names
// per call. Small enough that a call's walk costs little beside the call, large
// enough that the opening does not come at every step.
constexpr size_t rebase_after = 64;

// How a directory is held open only to look names up from it: no read
// permission asked for (search permission is all a lookup needs).
#if defined(O_PATH)
constexpr int dir_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int dir_flags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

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

// The directory the walk looks names up from: `fd`, whose path is the first
// `length` bytes of the resolved text, or, with `length` 0, none (AT_FDCWD
// and the resolved text itself, an absolute path). `stuck` once a directory
// could not be opened: the walk then goes on from this one by the text.
struct base {
  int fd;
  size_t length;
  bool stuck;
};

void let_go(base* b) {
  if (b->length > 0) close(b->fd);
  *b = {AT_FDCWD, 0, false};
}

// The path of what `resolved` names, as seen from the base.
const char* from_base(const text* resolved, const base* b) {
  const char* rest = resolved->data + b->length;
  return b->length > 0 && *rest == '/' ? rest + 1 : rest;
}

// A path the system would refuse by its length: the walk keeps the answers of
// a lookup by the whole text (ENAMETOOLONG for a resolved prefix longer than
// the system takes), although it hands the system only the last names of it.
bool too_long(size_t length) {
#ifdef PATH_MAX
  if (length >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return true;
  }
#else
  (void)length;
#endif
  return false;
}

// The directory `resolved` names becomes the base, when it lies far enough
// below the one held; a failure to open it leaves the base as it was.
void move_base_down(const text* resolved, base* b) {
  if (b->stuck || resolved->length == b->length || resolved->length - b->length < rebase_after)
    return;
  const int fd = openat(b->fd, from_base(resolved, b), dir_flags);
  if (fd < 0) {
    b->stuck = true;
    return;
  }
  let_go(b);
  *b = {fd, resolved->length, false};
}

// After a '..' left the base below `resolved`: the base's parent becomes the
// base, or the walk goes on from the root by the text.
void move_base_up(const text* resolved, base* b) {
  if (resolved->length >= b->length) return;
  const int fd = resolved->length > 1 ? openat(b->fd, "..", dir_flags) : -1;
  let_go(b);
  if (fd >= 0) *b = {fd, resolved->length, false};
}

// The text of the link `name` (seen from the base) into `into`: its length,
// or -1 with readlinkat()'s errno (EINVAL: not a link) or ENOMEM.
ssize_t read_link(const base* b, const char* name, text* into) {
  into->length = 0;
  if (!reserve(into, 0)) return -1;
  for (;;) {
    const ssize_t got = readlinkat(b->fd, name, into->data, into->capacity);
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
bool is_directory(text* t, const base* b) {
  const size_t length = t->length;
  if (too_long(length + 1) || !append(t, "/", 1)) return false;
  const bool reached = faccessat(b->fd, from_base(t, b), F_OK, AT_EACCESS) == 0;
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
bool resolve(const char* path, text* resolved, text* pending, text* link, base* b) {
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
      move_base_up(resolved, b);
      continue;
    }
    move_base_down(resolved, b);
    const size_t parent = resolved->length;
    const bool slash = resolved->data[parent - 1] != '/';
    if ((slash && !append(resolved, "/", 1)) || !append(resolved, name, n)) return false;
    if (too_long(resolved->length)) return false;
    if (read_link(b, from_base(resolved, b), link) < 0) {
      // Not a link (EINVAL), or the system could not look there.
      const bool fine = needs_directory(rest) ? is_directory(resolved, b) : errno == EINVAL;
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
    if (link->data[0] == '/') {
      cut(resolved, 1);
      let_go(b);
    } else {
      cut(resolved, parent);
    }
  }
}

}  // namespace

char* resolved_path_dup(const char* path) {
  // A failed answer says nothing of why: the walk finds out.
  if (char* answer = host_resolved_path(path)) return answer;
  text resolved = {nullptr, 0, 0}, pending = {nullptr, 0, 0}, link = {nullptr, 0, 0};
  base b = {AT_FDCWD, 0, false};
  const bool done = resolve(path, &resolved, &pending, &link, &b);
  const int saved = errno;
  let_go(&b);
  free(pending.data);
  free(link.data);
  if (!done) {
    free(resolved.data);
    errno = saved;
    return nullptr;
  }
  return resolved.data;
}
