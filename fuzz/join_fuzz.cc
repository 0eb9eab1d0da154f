// The join operations on arbitrary pieces, against plain concatenation. The
// buffers given to join_into and join_into_shared are exactly the joined length
// plus one byte, so a write past the end is caught.
//
// Input: NUL-separated pieces (at most 32; the empty input is one empty piece).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "support/join.h"

namespace {

std::string piece_at(const std::vector<const char*>& pieces, std::size_t i) {
  return i < pieces.size() && pieces[i] != nullptr ? pieces[i] : "";
}

// The variadic front ends with up to four pieces taken from `p`.
char* join_first(const std::vector<const char*>& p, std::size_t n) {
  switch (n) {
    case 0:
      return join_strings(nullptr);
    case 1:
      return join_strings(p[0], nullptr);
    case 2:
      return join_strings(p[0], p[1], nullptr);
    case 3:
      return join_strings(p[0], p[1], p[2], nullptr);
    default:
      return join_strings(p[0], p[1], p[2], p[3], nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts = split_input(data, size, 32);
  std::vector<const char*> pieces;
  for (const std::string& s : parts) pieces.push_back(s.c_str());
  pieces.push_back(nullptr);

  std::string want;
  for (const std::string& s : parts) want += s;

  FUZZ_CHECK(joined_length_array(pieces.data()) == want.size(), "joined_length");

  char* joined = join_strings_array(pieces.data());
  FUZZ_CHECK(want == joined, "join_strings gave [" + std::string(joined) + "]");
  std::free(joined);

  char* exact = static_cast<char*>(std::malloc(want.size() + 1));
  FUZZ_CHECK(join_into_array(exact, pieces.data()) == exact && want == exact, "join_into");
  std::free(exact);

  // A list ends at its first null: a null in the middle hides what follows.
  if (parts.size() > 1) {
    std::vector<const char*> cut = pieces;
    cut[parts.size() / 2] = nullptr;
    std::string prefix;
    for (std::size_t i = 0; i < parts.size() / 2; ++i) prefix += parts[i];
    char* partial = join_strings_array(cut.data());
    FUZZ_CHECK(prefix == partial, "join stops at the first null");
    std::free(partial);
  }

  // join_and_free with the old string as the first piece: it is read before it
  // is freed.
  char* old = static_cast<char*>(std::malloc(parts[0].size() + 1));
  std::memcpy(old, parts[0].c_str(), parts[0].size() + 1);
  std::vector<const char*> extended = pieces;
  extended[0] = old;
  char* grown = join_and_free_array(old, extended.data());
  FUZZ_CHECK(want == grown, "join_and_free with the old string among the pieces");
  std::free(join_and_free_array(grown, pieces.data()));
  std::free(join_and_free_array(nullptr, pieces.data()));

  const std::size_t n = parts.size() < 4 ? parts.size() : 4;
  std::string want_first;
  for (std::size_t i = 0; i < n; ++i) want_first += piece_at(pieces, i);
  char* first = join_first(pieces, n);
  FUZZ_CHECK(want_first == first, "variadic join_strings of " + std::to_string(n) + " pieces");
  std::free(first);

  char* shared = static_cast<char*>(std::malloc(want_first.size() + 1));
  shared_join_buffer = shared;
  const char* p0 = n > 0 ? pieces[0] : nullptr;
  const char* p1 = n > 1 ? pieces[1] : nullptr;
  const char* p2 = n > 2 ? pieces[2] : nullptr;
  const char* p3 = n > 3 ? pieces[3] : nullptr;
  FUZZ_CHECK(join_into_shared(p0, p1, p2, p3, nullptr) == shared && want_first == shared,
             "join_into_shared");
  FUZZ_CHECK(joined_length(p0, p1, p2, p3, nullptr) == want_first.size(), "variadic joined_length");
  shared_join_buffer = nullptr;
  std::free(shared);
  return 0;
}
