/*
 * Turns a mismatch between two texts into a short account of where they part. The pattern
 * functions compute each byte from its index, same_bytes() shows a window around the first
 * difference, and same_facts() splits both texts into name and value pairs and compares them in
 * order. Equal texts return before any splitting or excerpting.
 */
#include "expect.h"

#include <cctype>
#include <utility>
#include <vector>

std::string pattern(std::size_t n, char base) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(base + i % 26);
  return s;
}

std::string pattern_difference(const std::string& text, std::size_t n, char base) {
  if (text.size() != n)
    return std::to_string(text.size()) + " bytes instead of " + std::to_string(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] != static_cast<char>(base + i % 26))
      return "byte " + std::to_string(i) + " differs";
  }
  return "";
}

namespace {

// Up to 60 bytes of `text` from `at`, quoted, with "..." where it goes on.
std::string excerpt(const std::string& text, std::size_t at) {
  constexpr std::size_t width = 60;
  // Puts the difference mid-window: at 100 shows bytes 70 to 129, at 10 starts from 0. `at` must
  // not exceed text.size(), or substr() could throw.
  const std::size_t from = at > width / 2 ? at - width / 2 : 0;
  std::string quoted = from > 0 ? "...\"" : "\"";
  quoted += text.substr(from, width);
  quoted += from + width < text.size() ? "\"..." : "\"";
  return quoted;
}

}  // namespace

testing::AssertionResult same_bytes(const std::string& got, const std::string& expected) {
  if (got == expected) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return testing::AssertionFailure()
         << "got " << got.size() << " bytes, expected " << expected.size()
         << "; first difference at byte " << at << "\n  got:      " << excerpt(got, at)
         << "\n  expected: " << excerpt(expected, at);
}

namespace {

using fact = std::pair<std::string, std::string>;  // name, value (with what follows it)

// The cast matters: isalnum() is undefined for a negative char.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The length of a fact's name and '=' starting at `at`, or 0.
std::size_t name_at(const std::string& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_name_char(text[end])) ++end;
  return end > at && end < text.size() && text[end] == '=' ? end + 1 - at : 0;
}

// Text before the first fact becomes a fact with an empty name.
std::vector<fact> split_facts(const std::string& text) {
  // The unnamed entry gives back() a target before a name is found; it is dropped below if it
  // stays empty.
  std::vector<fact> facts{{"", ""}};
  for (std::size_t at = 0; at < text.size();) {
    // Only a name at the start or after white space opens a fact, so "a=b=c" is one fact with the
    // value "b=c". White space before the next fact stays in the value.
    const bool boundary = at == 0 || std::isspace(static_cast<unsigned char>(text[at - 1])) != 0;
    const std::size_t name = boundary ? name_at(text, at) : 0;
    if (name > 0) {
      facts.push_back({text.substr(at, name - 1), ""});
      at += name;
    } else {
      facts.back().second += text[at++];
    }
  }
  if (facts.front().second.empty()) facts.erase(facts.begin());
  return facts;
}

std::string label(const fact& f) {
  return f.first.empty() ? "the text before the first fact" : "fact " + f.first;
}

}  // namespace

testing::AssertionResult same_facts(const std::string& got, const std::string& expected) {
  if (got == expected) return testing::AssertionSuccess();
  const std::vector<fact> g = split_facts(got), e = split_facts(expected);
  testing::AssertionResult failure = testing::AssertionFailure();
  std::size_t i = 0;
  while (i < g.size() && i < e.size() && g[i] == e[i]) ++i;
  // Same name means a changed value; otherwise the expected fact counts as missing. Got "a=1 c=3"
  // against "a=1 b=2 c=3" reports b missing, with c in its place.
  if (i < g.size() && i < e.size() && g[i].first == e[i].first) {
    failure << label(e[i]) << " differs: got \"" << g[i].second << "\", expected \"" << e[i].second
            << "\"";
  } else if (i < e.size()) {
    failure << label(e[i]) << " (expected \"" << e[i].second << "\") is missing"
            << (i < g.size() ? "; in its place " + label(g[i]) + " \"" + g[i].second + "\""
                             : std::string());
  } else {
    // g[i] exists here: splitting loses no byte, so unequal texts cannot give equal lists.
    failure << "unexpected " << label(g[i]) << " \"" << g[i].second << "\"";
  }
  return failure << "\n  got:      \"" << got << "\"\n  expected: \"" << expected << "\"";
}
