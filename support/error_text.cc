#include "support/error_text.h"

#include <limits.h>
#include <string.h>

#include "support/host.h"
#include "support/known_error_text.h"

namespace {

// Holds the last fallback text; "undocumented error #-2147483648" needs 32 bytes.
char fallback_text[48];

// `number` in signed decimal at `out`, NUL-terminated; returns the NUL's address.
// Formatted by hand: no stdio, so it is async-signal-safe.
char* put_decimal(char* out, int number) {
  unsigned int magnitude = static_cast<unsigned int>(number);
  if (number < 0) {
    *out++ = '-';
    magnitude = 0u - magnitude;
  }
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
  return out;
}

// The length of `text` without `number` at its end (the whole length when it
// does not end with it).
size_t length_without_number(const char* text, int number) {
  char decimal[12];
  const size_t digits = static_cast<size_t>(put_decimal(decimal, number) - decimal);
  const size_t length = strlen(text);
  if (length >= digits && memcmp(text + length - digits, decimal, digits) == 0)
    return length - digits;
  return length;
}

}  // namespace

const char* known_error_text(const char* (*describe)(int), int errnum) {
  // The probe comes first and is kept in a copy: a C library may build both
  // answers in one static buffer.
  static constexpr int unknown = INT_MIN;  // no system numbers an error below 0
  char unknown_text[128];
  const char* probe = describe(unknown);
  const size_t probe_length = probe != nullptr ? length_without_number(probe, unknown) : 0;
  const bool comparable = probe != nullptr && probe_length < sizeof unknown_text;
  if (comparable) memcpy(unknown_text, probe, probe_length);

  const char* text = describe(errnum);
  if (text == nullptr || errnum == unknown) return nullptr;
  if (comparable && length_without_number(text, errnum) == probe_length &&
      memcmp(text, unknown_text, probe_length) == 0) {
    return nullptr;
  }
  return text;
}

const char* error_text(int errnum) {
  if (const char* text = host_error_description(errnum)) return text;
  static const char head[] = "undocumented error #";
  memcpy(fallback_text, head, sizeof head - 1);
  put_decimal(fallback_text + sizeof head - 1, errnum);
  return fallback_text;
}
