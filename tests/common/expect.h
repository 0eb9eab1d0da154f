// Comparisons whose failures say where the difference lies, for outputs too
// long to read whole.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

// n bytes of the child helper's pattern: byte i is base + i % 26.
std::string pattern(std::size_t n, char base = 'a');

// "" when `text` is n bytes of the pattern from `base`; otherwise where it
// differs ("... bytes instead of ...", "byte i differs"). Builds no copy of the
// pattern, so it also serves for tens of megabytes in a constrained child.
std::string pattern_difference(const std::string& text, std::size_t n, char base = 'a');

// Compares two possibly huge byte strings without printing them whole: a
// failure gives both sizes, the first differing byte and the text around it.
testing::AssertionResult same_bytes(const std::string& got, const std::string& expected);

// Compares two lines of facts ("launch=null status=exit 0 fds=3"): each fact is
// a name and '=' at the start or after white space, and runs to the next one.
// Succeeds only when the texts are equal; a failure names the first fact that
// differs, or the fact one of them lacks, before both texts in full.
testing::AssertionResult same_facts(const std::string& got, const std::string& expected);
