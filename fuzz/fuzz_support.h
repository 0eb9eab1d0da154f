// Shared pieces of the fuzz targets: cutting an input into strings, and a
// check that stops the run with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The input as strings: the bytes between NUL bytes, in order. A final piece
// after the last NUL is kept (also when empty), so "a\0" is {"a", ""} and the
// empty input is one empty string. At most `max_pieces`; the rest is dropped.
std::vector<std::string> split_input(const std::uint8_t* data, std::size_t size,
                                     std::size_t max_pieces);

// A finding: prints what was expected and aborts, so that libFuzzer (or the
// replay driver) reports the input.
[[noreturn]] void fuzz_fail(const char* what, const std::string& detail);
#define FUZZ_CHECK(cond, detail)             \
  do {                                       \
    if (!(cond)) fuzz_fail(#cond, (detail)); \
  } while (0)
