// error_text() in a program linked against musl, as the musl-linked wrappers
// are: musl's strerror() answers every number it has no text for with one and
// the same text. A plain program, since the test framework needs a C++
// library that such a program does not have. Prints one line per check and
// exits with status 1 when any failed.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "support/error_text.h"

namespace {

struct text_case {
  const char* name;
  int number;
  const char* text;
};

const text_case cases[] = {
    {"known_enoent", ENOENT, "No such file or directory"},
    {"known_eacces", EACCES, "Permission denied"},
    {"unknown_large", 10000, "undocumented error #10000"},
    {"unknown_gap_among_linux_numbers", 41, "undocumented error #41"},
    {"unknown_negative", -1, "undocumented error #-1"},
    {"unknown_lowest", INT_MIN, "undocumented error #-2147483648"},
    {"zero_has_no_text_in_musl", 0, "undocumented error #0"},
};

bool is_fallback(const char* text) {
  static const char head[] = "undocumented error #";
  return strncmp(text, head, sizeof head - 1) == 0;
}

}  // namespace

int main() {
  int failed = 0;
  for (const text_case& c : cases) {
    const char* got = error_text(c.number);
    const bool ok = strcmp(got, c.text) == 0;
    if (!ok) ++failed;
    printf("%s %s: \"%s\"%s%s%s\n", ok ? "ok  " : "FAIL", c.name, got, ok ? "" : " (expected \"",
           ok ? "" : c.text, ok ? "" : "\")");
  }

  // Every number near the used range: the fallback exactly where musl has no
  // text of its own, musl's text everywhere else.
  char no_text[128];
  snprintf(no_text, sizeof no_text, "%s", strerror(INT_MIN));
  int disagreements = 0;
  for (int n = -300; n <= 5000; ++n) {
    const char* system = strerror(n);
    const bool has_text = strcmp(system, no_text) != 0;
    const char* got = error_text(n);
    if (has_text ? strcmp(got, system) != 0 : !is_fallback(got)) {
      if (++disagreements <= 5)
        printf("FAIL every_number: %d gives \"%s\", musl \"%s\"\n", n, got, system);
    }
  }
  if (disagreements != 0) ++failed;
  printf("%s every_number: %d disagreements\n", disagreements == 0 ? "ok  " : "FAIL",
         disagreements);
  return failed == 0 ? 0 : 1;
}
