// Linux, with glibc or musl: /proc answers the running program's path and the
// caught signals, the auxiliary vector the path the program was executed by.
// Where /proc is not mounted (a chroot, an early boot, a container without
// it) those answers are unknown and the callers fall back.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/host.h"
#include "support/host_fallback.h"
#include "support/known_error_text.h"

namespace {

// The value of a hexadecimal digit, or -1.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int host_last_signal() { return fallback_last_signal(); }

// The SigCgt line of /proc/self/status lists every signal with a handler as
// one hexadecimal mask, signal 1 in the lowest bit (64 signals on most
// machines, 128 on some). Raw system calls and a buffer on the stack only.
bool host_caught_signals(host_signal_set* caught) {
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[8192];
  size_t used = 0;
  for (;;) {
    const ssize_t got = read(fd, text + used, sizeof text - 1 - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<size_t>(got);
    if (used == sizeof text - 1) break;
  }
  close(fd);
  text[used] = '\0';
  const char* at = strstr(text, "\nSigCgt:");
  if (at == nullptr) return false;
  at += 8;
  while (*at == ' ' || *at == '\t') ++at;
  const char* const first = at;
  while (hex_digit(*at) >= 0) ++at;
  const size_t digits = static_cast<size_t>(at - first);
  if (digits == 0 || digits > sizeof caught->words * 2) return false;
  // A status longer than the buffer may cut the line: without its end, its
  // last digits (the lowest signals) are missing.
  if (*at != '\n') return false;
  memset(caught, 0, sizeof *caught);
  // The last digit holds signals 1 to 4, the one before it 5 to 8, and so on.
  for (size_t i = 0; i < digits; ++i) {
    const uint64_t value = static_cast<uint64_t>(hex_digit(at[-1 - static_cast<long>(i)]));
    caught->words[i / 16] |= value << (4 * (i % 16));
  }
  return true;
}

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
// glibc's strerror() looks its texts up in the message catalogue, under a
// lock, and allocates the text of a number it does not know: neither may
// happen in a vfork child. strerrordesc_np() reads the same untranslated texts
// from a constant table and answers null for a number without one.
const char* host_error_description(int errnum) { return strerrordesc_np(errnum); }
#elif defined(__GLIBC__)
// An older glibc has no such call, and its strerror() is the catalogue's.
const char* host_error_description(int errnum) { return fallback_error_description(errnum); }
#else
// musl's strerror() is a lookup in a constant table (a translation, when a
// catalogue is loaded, is read from memory mapped once) and tells no unknown
// number apart by its result.
const char* host_error_description(int errnum) {
  return known_error_text([](int n) -> const char* { return strerror(n); }, errnum);
}
#endif

char* host_own_path(size_t expected) {
  // Room for nearly every program's path in the first reading; a longer one
  // costs a second.
  size_t size = expected + 1 > 256 ? expected + 1 : 256;
  for (;;) {
    char* buffer = static_cast<char*>(malloc(size));
    if (buffer == nullptr) return nullptr;
    const ssize_t got = readlink("/proc/self/exe", buffer, size);
    if (got >= 0 && static_cast<size_t>(got) < size) {
      buffer[got] = '\0';
      return buffer;
    }
    free(buffer);
    if (got < 0) return nullptr;
    // A full buffer may hold a cut path: read again with twice the room.
    size *= 2;
  }
}

char* host_executed_path() {
  const char* given = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  return given != nullptr ? strdup(given) : nullptr;
}

// Linux keeps no temporary directory apart from the environment's and /tmp.
char* host_temp_dir() { return nullptr; }

char* host_resolved_path(const char* path) {
  // Opened only to be named: O_PATH asks for no permission on the file itself
  // and opens no device or FIFO.
  const int fd = open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return nullptr;
  char link[32];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);

  char* answer = nullptr;
  char text[PATH_MAX];
  const ssize_t got = readlink(link, text, sizeof text);
  if (got > 0 && static_cast<size_t>(got) < sizeof text && text[0] == '/') {
    text[got] = '\0';
    // The text is the file's name only while it has one that leads to it: a
    // file removed meanwhile reads "... (deleted)". Finding the same file by
    // the text is the proof.
    struct stat opened, named;
    if (fstat(fd, &opened) == 0 && stat(text, &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
      answer = strdup(text);
    }
  }
  close(fd);
  return answer;
}
