#include "support/error_text.h"

#include <cstring>

namespace {
// Holds the last fallback text; "undocumented error #-2147483648" needs 32 bytes.
char fallback_text[48];
}  // namespace

const char* error_text(int errnum) {
  // strerror() answers every number with some text, so it cannot tell a number
  // the system does not know; strerrordesc_np() returns null for those. It also
  // reads a constant table only, which keeps this safe in a vfork child.
  if (const char* text = strerrordesc_np(errnum)) return text;

  // Formatted by hand: no stdio, so the fallback is async-signal-safe too.
  static const char head[] = "undocumented error #";
  char* p = fallback_text;
  std::memcpy(p, head, sizeof head - 1);
  p += sizeof head - 1;
  unsigned int magnitude = static_cast<unsigned int>(errnum);
  if (errnum < 0) {
    *p++ = '-';
    magnitude = 0u - magnitude;
  }
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (n > 0) *p++ = digits[--n];
  *p = '\0';
  return fallback_text;
}
