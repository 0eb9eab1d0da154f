#include "support/temp_file.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "support/alloc.h"
#include "support/error_text.h"
#include "support/host.h"

namespace {
// Chosen once, never released: every later temporary file lands in the same
// place. Read and set atomically, since runners in several threads may ask for
// their first temporary file at once.
char* cached_temp_dir = nullptr;

// "/tmp/" and "/tmp" are both listed on purpose; a null entry stands for an
// environment variable that is not set, or for a host without a temporary
// directory of its own. `owned` receives a string the caller frees.
const char* candidate_at(int i, char** owned) {
  switch (i) {
    case 0:
      return getenv("TMPDIR");
    case 1:
      return getenv("TMP");
    case 2:
      return getenv("TEMP");
    case 3:
      return *owned = host_temp_dir();
    case 4:
      return "/tmp/";
    case 5:
      return "/var/tmp";
    case 6:
      return "/usr/tmp";
    case 7:
      return "/tmp";
    default:
      return nullptr;
  }
}
constexpr int candidate_count = 8;

// Only access() decides: a regular file with the right bits is accepted too,
// and the failure then shows up when a file is created in it.
bool usable(const char* dir) {
  return dir != nullptr && *dir != '\0' && host_access(dir, R_OK | W_OK | X_OK) == 0;
}
}  // namespace

const char* pick_temp_dir() {
  if (char* cached = __atomic_load_n(&cached_temp_dir, __ATOMIC_ACQUIRE)) return cached;

  const char* chosen = ".";
  char* owned = nullptr;
  for (int i = 0; i < candidate_count; ++i) {
    const char* dir = candidate_at(i, &owned);
    if (usable(dir)) {
      chosen = dir;
      break;
    }
    free(owned);
    owned = nullptr;
  }

  // A copy, so later changes to the environment cannot reach it. The '/' is
  // appended even after a trailing one.
  size_t n = strlen(chosen);
  char* text = static_cast<char*>(alloc_or_die(n + 2));
  memcpy(text, chosen, n);
  text[n] = '/';
  text[n + 1] = '\0';
  free(owned);
  // The first choice stored wins; a thread that lost the race takes it instead.
  char* expected = nullptr;
  if (__atomic_compare_exchange_n(&cached_temp_dir, &expected, text, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    return text;
  }
  free(text);
  return expected;
}

char* temp_file_create_named(const char* prefix, const char* suffix) {
  const char* dir = pick_temp_dir();
  if (prefix == nullptr) prefix = "cc";
  if (suffix == nullptr) suffix = "";

  static const char pattern[] = "XXXXXX";
  size_t dir_len = strlen(dir);
  size_t prefix_len = strlen(prefix);
  size_t suffix_len = strlen(suffix);
  char* name = static_cast<char*>(
      alloc_or_die(dir_len + prefix_len + (sizeof pattern - 1) + suffix_len + 1));
  char* p = name;
  memcpy(p, dir, dir_len);
  p += dir_len;
  memcpy(p, prefix, prefix_len);
  p += prefix_len;
  memcpy(p, pattern, sizeof pattern - 1);
  p += sizeof pattern - 1;
  memcpy(p, suffix, suffix_len + 1);

  if (host_make_temp_file(name, static_cast<int>(suffix_len)) != 0) {
    fprintf(stderr, "Cannot create temporary file in %s: %s\n", dir, error_text(errno));
    abort();
  }
  return name;
}

char* temp_file_create(const char* suffix) { return temp_file_create_named(nullptr, suffix); }
