/*
 * Cuts fuzz inputs into strings at NUL bytes and turns a failed check into an abort.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

std::vector<std::string> split_input(const std::uint8_t* data, std::size_t size,
                                     std::size_t max_pieces) {
  std::vector<std::string> pieces;
  std::string current;
  for (std::size_t i = 0; i < size && pieces.size() < max_pieces; ++i) {
    if (data[i] == 0) {
      pieces.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  // Skipped once the limit is reached: with max_pieces 2, "a\0b\0c" gives {"a", "b"} and c is
  // never read.
  if (pieces.size() < max_pieces) pieces.push_back(current);
  return pieces;
}

void fuzz_fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz check failed: %s\n  %s\n", what, detail.c_str());
  std::abort();
}
