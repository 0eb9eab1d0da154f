#include "pex/command_line.h"

#include <string.h>

#include "support/alloc.h"

namespace {

// Whether an argument needs quotes: an empty one, or one with a character
// that separates arguments or starts a quoted part.
bool needs_quotes(const char* arg) { return *arg == '\0' || strpbrk(arg, " \t\n\v\"") != nullptr; }

// Bytes for `arg` as written into the line, at most: quotes, and every byte
// doubled (a backslash before a quote or the closing quote) or escaped.
size_t room_for(const char* arg) { return 2 * strlen(arg) + 3; }

// Writes an argument after the first: quoted where needed; inside quotes, a
// run of backslashes is doubled when a quote (escaped, or the closing one)
// follows it, and a quote gets one backslash of its own.
char* put_argument(char* out, const char* arg) {
  if (!needs_quotes(arg)) {
    const size_t n = strlen(arg);
    memcpy(out, arg, n);
    return out + n;
  }
  *out++ = '"';
  for (const char* p = arg;; ++p) {
    size_t backslashes = 0;
    while (*p == '\\') {
      ++backslashes;
      ++p;
    }
    const bool quote_follows = *p == '"' || *p == '\0';
    const size_t written = quote_follows ? 2 * backslashes : backslashes;
    memset(out, '\\', written);
    out += written;
    if (*p == '\0') break;
    if (*p == '"') *out++ = '\\';
    *out++ = *p;
  }
  *out++ = '"';
  return out;
}

}  // namespace

char* windows_command_line(char* const* argv, bool* valid) {
  size_t size = 1;
  for (char* const* a = argv; *a != nullptr; ++a) size += room_for(*a) + 1;
  char* line = static_cast<char*>(alloc_or_die(size));
  char* out = line;
  *valid = true;
  if (argv[0] != nullptr) {
    // The program's name ends at the first space or tab, or inside quotes at
    // the next quote, and a backslash in it is a plain character.
    const char* name = argv[0];
    *valid = strchr(name, '"') == nullptr;
    const bool quoted = *name == '\0' || strpbrk(name, " \t") != nullptr;
    if (quoted) *out++ = '"';
    const size_t n = strlen(name);
    memcpy(out, name, n);
    out += n;
    if (quoted) *out++ = '"';
    for (char* const* a = argv + 1; *a != nullptr; ++a) {
      *out++ = ' ';
      out = put_argument(out, *a);
    }
  }
  *out = '\0';
  return line;
}
