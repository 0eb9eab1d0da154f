// Texts of system error numbers, and the fallback for numbers without one.
#include "support/error_text.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "support/known_error_text.h"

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
    EXPECT_STREQ(error_text(c.number), strerror(c.number));
  }
}

TEST(ErrorText, UnknownNumbersGiveTheFallback) {
  struct unknown_case {
    int number;
    const char* text;
  };
  const unknown_case cases[] = {
      {10000, "undocumented error #10000"},
      {41, "undocumented error #41"},  // a gap among Linux's numbers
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

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
// Every number the C library has a text for gets that text, and every other
// one the fallback.
TEST(ErrorText, AgreesWithTheCLibraryOnEveryNumber) {
  for (int n = -300; n <= 5000; ++n) {
    const char* text = strerrordesc_np(n);
    if (text != nullptr) {
      ASSERT_STREQ(error_text(n), text) << n;
    } else {
      ASSERT_EQ(std::string(error_text(n)), "undocumented error #" + std::to_string(n));
    }
  }
}
#endif

// C libraries as they answer numbers they do not know.

// Names the number, in one static buffer that every answer reuses.
const char* names_the_number(int n) {
  static char buffer[64];
  if (n == ENOENT) {
    snprintf(buffer, sizeof buffer, "No such file or directory");
  } else if (n == 7) {
    snprintf(buffer, sizeof buffer, "Level 7 reached");
  } else if (n == 8) {
    snprintf(buffer, sizeof buffer, "Extra 8");  // ends with its own number
  } else {
    snprintf(buffer, sizeof buffer, "Unknown error: %d", n);
  }
  return buffer;
}

// One text for every number it does not know, and for 0.
const char* answers_alike(int n) {
  if (n == ENOENT) return "No such file or directory";
  return "No error information";
}

// Null for a number it does not know.
const char* answers_null(int n) { return n == ENOENT ? "No such file or directory" : nullptr; }

// Its unknown text is too long to keep a copy of.
const char* answers_at_length(int n) {
  static const std::string unknown(300, 'x');
  return n == ENOENT ? "No such file or directory" : unknown.c_str();
}

const char* the_c_library(int n) { return strerror(n); }

struct describe_case {
  const char* name;
  const char* (*describe)(int);
  int number;
  const char* text;  // null: no text
};

std::ostream& operator<<(std::ostream& os, const describe_case& c) { return os << c.name; }

class KnownErrorText : public ::testing::TestWithParam<describe_case> {};

TEST_P(KnownErrorText, TellsNumbersWithoutATextApart) {
  const describe_case& c = GetParam();
  const char* got = known_error_text(c.describe, c.number);
  if (c.text == nullptr) {
    EXPECT_EQ(got, nullptr) << got;
  } else {
    EXPECT_STREQ(got, c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KnownErrorText,
    ::testing::Values(
        describe_case{"named_known", names_the_number, ENOENT, "No such file or directory"},
        describe_case{"named_unknown", names_the_number, 4242, nullptr},
        describe_case{"named_unknown_negative", names_the_number, -3, nullptr},
        describe_case{"named_known_with_digits", names_the_number, 7, "Level 7 reached"},
        describe_case{"named_known_ending_in_its_number", names_the_number, 8, "Extra 8"},
        describe_case{"alike_known", answers_alike, ENOENT, "No such file or directory"},
        describe_case{"alike_unknown", answers_alike, 4242, nullptr},
        describe_case{"alike_zero", answers_alike, 0, nullptr},
        describe_case{"null_known", answers_null, ENOENT, "No such file or directory"},
        describe_case{"null_unknown", answers_null, 4242, nullptr},
        describe_case{"overlong_probe_known", answers_at_length, ENOENT,
                      "No such file or directory"},
        describe_case{"probe_number_itself", names_the_number, INT_MIN, nullptr},
        describe_case{"c_library_known", the_c_library, EACCES, "Permission denied"},
        describe_case{"c_library_unknown", the_c_library, 10000, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
