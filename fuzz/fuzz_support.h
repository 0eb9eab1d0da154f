// Shared pieces of the fuzz targets: cutting an input into strings, a check
// that stops the run with a message, and pausing leak detection around calls
// whose allocations are meant to live until the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KREL_FUZZ_HAVE_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KREL_FUZZ_HAVE_LSAN 1
#endif
#if defined(KREL_FUZZ_HAVE_LSAN)
#include <sanitizer/lsan_interface.h>
#endif

// The input as strings: the bytes between NUL bytes, in order. A final piece
// after the last NUL is kept (also when empty), so "a\0" is {"a", ""} and the
// empty input is one empty string. At most `max_pieces`; the rest is dropped.
std::vector<std::string> split_input(const std::uint8_t* data, std::size_t size,
                                     std::size_t max_pieces);

// A finding: prints what was expected and aborts, so that libFuzzer (or the
// replay driver) reports the input.
[[noreturn]] void fuzz_fail(const char* what, const std::string& detail);
#define FUZZ_CHECK(cond, detail)                 \
  do {                                           \
    if (!(cond)) fuzz_fail(#cond, (detail));     \
  } while (0)

// Leak detection off for the lifetime of the object: for calls into code that
// by design keeps what it allocates for the rest of the process.
class leak_check_pause {
 public:
#if defined(KREL_FUZZ_HAVE_LSAN)
  leak_check_pause() { __lsan_disable(); }
  ~leak_check_pause() { __lsan_enable(); }
#else
  leak_check_pause() {}
#endif
  leak_check_pause(const leak_check_pause&) = delete;
  leak_check_pause& operator=(const leak_check_pause&) = delete;
};
