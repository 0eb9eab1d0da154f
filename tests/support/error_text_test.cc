// Texts of system error numbers, and the fallback for numbers without one.
#include "support/error_text.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ErrorText, KnownNumbersGiveTheSystemText) {
  struct known_case {
    int number;
    const char* text;
  };
  const known_case cases[] = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {ENOMEM, "Cannot allocate memory"},
      {0, "Success"},
  };
  for (const known_case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_STREQ(error_text(c.number), c.text);
    // The same wording strerror() gives in the default locale.
    EXPECT_STREQ(error_text(c.number), std::strerror(c.number));
  }
}

TEST(ErrorText, UnknownNumbersGiveTheFallback) {
  struct unknown_case {
    int number;
    const char* text;
  };
  const unknown_case cases[] = {
      {10000, "undocumented error #10000"},
      {-1, "undocumented error #-1"},
      {INT_MAX, "undocumented error #2147483647"},
      {INT_MIN, "undocumented error #-2147483648"},
  };
  for (const unknown_case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_STREQ(error_text(c.number), c.text);
  }
}

TEST(ErrorText, FallbackReusesOneBuffer) {
  const char* first = error_text(4242);
  const std::string first_text = first;
  const char* second = error_text(-77);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first_text, "undocumented error #4242");
  EXPECT_STREQ(first, "undocumented error #-77");  // the first text is gone
  // A known number does not touch the buffer.
  EXPECT_NE(error_text(ENOENT), first);
  EXPECT_STREQ(second, "undocumented error #-77");
}

}  // namespace
