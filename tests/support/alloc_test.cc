// Checked allocators, the out-of-memory report and the exit with clean-up.
#include "support/alloc.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <regex>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "child_process.h"
#include "emulation.h"
#include "host.h"

// Under AddressSanitizer a failed malloc() ends the process unless this is
// set; the system's own allocator needs nothing. No effect without the sanitizer.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

#if defined(__SANITIZE_ADDRESS__)
#define KREL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KREL_TEST_ASAN 1
#endif
#endif

namespace {

using testing::ExitedWithCode;
using testing::MatchesRegex;

constexpr int size_bits = std::numeric_limits<std::size_t>::digits;

// More than any system hands out: half the address space, above the largest
// object size, so the request fails at once without touching the program break.
constexpr std::size_t huge = std::size_t{1} << (size_bits - 1);
const std::string huge_text = std::to_string(huge);

// A count and an element size whose true product, 2^size_bits + 2^(size_bits/2),
// does not fit the size type: the report's figure wraps to 2^(size_bits/2).
constexpr std::size_t half_width = std::size_t{1} << (size_bits / 2);
constexpr std::size_t wrapping_count = half_width + 1;
const std::string wrapped_text = std::to_string(half_width);

// Where blocks that are taken only to use memory up escape to, so the compiler
// cannot drop their allocation.
void* volatile kept_block = nullptr;

// Writes a marker of its own with write(2), so the order of the report and
// the hook shows on standard error.
void marking_hook(int status) {
  char line[32];
  int n = std::snprintf(line, sizeof line, "hook saw %d\n", status);
  if (write(2, line, static_cast<std::size_t>(n)) < 0) _exit(99);
}

// The process-wide items are shared by every test in this binary; each test
// gets them back as it found them.
class AllocTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    saved_name_ = alloc_program_name;
    saved_hook_ = exit_hook;
  }
  void TearDown() override {
    alloc_program_name = saved_name_;
    exit_hook = saved_hook_;
  }

 private:
  const char* saved_name_ = nullptr;
  void (*saved_hook_)(int) = nullptr;
};

// The sanitizer announces a refused oversized request with a line of its own
// before the allocator sees the null; everything after that line is ours.
#ifdef KREL_TEST_ASAN
const std::string sanitizer_line =
    "(==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes\n)?";
#else
const std::string sanitizer_line;
#endif

std::string report_pattern(const std::string& head, const std::string& size,
                           const std::string& total = "[0-9]+") {
  return sanitizer_line + "\n" + head + "out of memory allocating " + size +
         " bytes after a total of " + total + " bytes\n";
}

TEST_F(AllocTest, ZeroSizesGiveUsableOneByteBlocks) {
  struct zero_case {
    const char* what;
    void* (*make)();
    bool zeroed;
  };
  const zero_case cases[] = {
      {"alloc_or_die(0)", [] { return alloc_or_die(0); }, false},
      {"alloc_zeroed_or_die(0, 8)", [] { return alloc_zeroed_or_die(0, 8); }, true},
      {"alloc_zeroed_or_die(8, 0)", [] { return alloc_zeroed_or_die(8, 0); }, true},
      {"resize_or_die(nullptr, 0)", [] { return resize_or_die(nullptr, 0); }, false},
  };
  for (const zero_case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* block = static_cast<unsigned char*>(c.make());
    ASSERT_NE(block, nullptr);
    EXPECT_GE(usable_size(block), 1u);
    if (c.zeroed) {
      EXPECT_EQ(block[0], 0);
    }
    block[0] = 0xa5;  // the one byte is the caller's to use
    EXPECT_EQ(block[0], 0xa5);
    std::free(block);
  }
}

// count times size bytes, each 0: a count or a size of 1 is no zero.
TEST_F(AllocTest, ZeroedBlockIsZeroFilled) {
  for (auto [count, size] : {std::pair<std::size_t, std::size_t>{64, 16}, {100, 1}, {1, 100}}) {
    SCOPED_TRACE(std::to_string(count) + " of " + std::to_string(size));
    auto* block = static_cast<unsigned char*>(alloc_zeroed_or_die(count, size));
    ASSERT_GE(usable_size(block), count * size);
    for (std::size_t i = 0; i < count * size; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
    std::free(block);
  }
}

TEST_F(AllocTest, ResizeKeepsContentsUpToTheSmallerSize) {
  auto* block = static_cast<char*>(alloc_or_die(8));
  std::memcpy(block, "abcdefg", 8);

  block = static_cast<char*>(resize_or_die(block, 1 << 20));
  EXPECT_STREQ(block, "abcdefg");
  block[(1 << 20) - 1] = 'z';

  // Size 0 shrinks to one byte and keeps the block alive: it is not a free().
  block = static_cast<char*>(resize_or_die(block, 0));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 'a');
  std::free(block);
}

TEST_F(AllocTest, DupStringCopiesEveryByte) {
  const std::string long_text(1 << 20, 'q');
  const char* cases[] = {"", "abc", "\x80\xff\xc3\xa9", long_text.c_str()};
  for (const char* original : cases) {
    char* copy = dup_string_or_die(original);
    ASSERT_NE(copy, original);
    EXPECT_EQ(std::string(copy), std::string(original));
    std::free(copy);
  }
}

TEST_F(AllocTest, ProgramNameChangesAtEveryCall) {
  alloc_set_program_name("first");
  EXPECT_STREQ(alloc_program_name, "first");
  alloc_set_program_name("second");
  EXPECT_STREQ(alloc_program_name, "second");
}

TEST_F(AllocTest, ExitWithCleanupRunsHookThenExits) {
  EXPECT_EXIT(
      {
        exit_hook = marking_hook;
        exit_with_cleanup(3);
      },
      ExitedWithCode(3), MatchesRegex("hook saw 3\n"));
  EXPECT_EXIT(
      {
        exit_hook = nullptr;
        exit_with_cleanup(5);
      },
      ExitedWithCode(5), MatchesRegex(""));
}

// A real refused request through each allocator: one report, status 1.
TEST_F(AllocTest, RefusedRequestReportsAndExitsWithStatusOne) {
  struct oom_case {
    const char* what;
    void (*request)();
    std::string reported_size;
  };
  const oom_case cases[] = {
      {"alloc_or_die", [] { alloc_or_die(huge); }, huge_text},
      {"resize_or_die of null", [] { resize_or_die(nullptr, huge); }, huge_text},
      {"resize_or_die of a block",
       [] {
         void* block = alloc_or_die(16);
         block = resize_or_die(block, huge);
         std::free(block);
       },
       huge_text},
      {"alloc_zeroed_or_die", [] { alloc_zeroed_or_die(wrapping_count, half_width); },
       wrapped_text},
  };
  for (const oom_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          alloc_program_name = "";
          exit_hook = nullptr;
          c.request();
        },
        ExitedWithCode(1), MatchesRegex(report_pattern("", c.reported_size)));
  }
}

TEST_F(AllocTest, ReportNamesTheProgramAndRunsTheHookAfterIt) {
  EXPECT_EXIT(
      {
        alloc_set_program_name("krel-test");
        exit_hook = marking_hook;
        alloc_or_die(huge);
      },
      ExitedWithCode(1), MatchesRegex(report_pattern("krel-test: ", huge_text) + "hook saw 1\n"));
}

// The total is what the allocators handed out before the failure: each
// block's size as substituted, a resized block's new size, a zeroed block's
// count times size; the refused request adds nothing. The child prints the
// figure it expects before the request fails.
TEST_F(AllocTest, ReportTotalIsTheSumOfTheBlocksHandedOut) {
  child_outcome got = run_child([] {
    const std::size_t before = alloc_bytes_handed_out();
    alloc_program_name = "";
    exit_hook = nullptr;
    void* a = alloc_or_die(100);                  // 100
    void* b = alloc_or_die(0);                    // 1
    void* c = alloc_zeroed_or_die(3, 10);         // 30
    void* d = alloc_zeroed_or_die(0, 10);         // 1
    a = resize_or_die(a, 1000);                   // 1000
    void* e = resize_or_die(nullptr, 7);          // 7
    char* f = dup_string_or_die("twelve bytes");  // 13
    std::free(b);                                 // releasing changes nothing
    kept_block = a;
    kept_block = c;
    kept_block = d;
    kept_block = e;
    kept_block = f;
    std::printf("%zu", before + 100 + 1 + 30 + 1 + 1000 + 7 + 13);
    std::fflush(stdout);
    alloc_or_die(huge);
  });
  EXPECT_EQ(describe_status(got.wait_status), "exit 1") << got.err;
  ASSERT_FALSE(got.out.empty());
  EXPECT_TRUE(std::regex_match(got.err, std::regex(report_pattern("", huge_text, got.out))))
      << "[" << got.err << "] expected a total of " << got.out;
}

// Nothing was handed out before a process's very first request: the
// death test's child is this program started afresh ("threadsafe" style),
// which has asked the allocators for nothing.
TEST_F(AllocTest, FirstRequestOfAProcessReportsATotalOfZero) {
  EXPECT_EXIT(
      {
        alloc_program_name = "";
        exit_hook = nullptr;
        alloc_or_die(huge);
      },
      ExitedWithCode(1), MatchesRegex(report_pattern("", huge_text, "0")));
}

// An ordinary 100-byte request that fails because the address space is
// exhausted, not because it is absurd.
TEST_F(AllocTest, SmallRequestFailingUnderAddressSpaceLimit) {
  SKIP_UNDER_EMULATION(emulated::address_space_of_its_own);
#ifdef KREL_TEST_ASAN
  GTEST_SKIP() << "the sanitizer's allocator reserves its space up front, so an address-space "
                  "limit cannot make a small request fail: the default build runs this test";
#else
  EXPECT_EXIT(
      {
        alloc_program_name = "";
        exit_hook = marking_hook;
        // Freeze the address space at its current size; then use up what the
        // allocator already holds, large pieces first, until 100 bytes fail.
        rlimit limit;
        getrlimit(RLIMIT_AS, &limit);
        const std::size_t in_use = address_space_in_use();
        limit.rlim_cur = static_cast<rlim_t>(in_use);
        if (in_use == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(98);
        for (std::size_t size = 1 << 20; size >= 128; size /= 2) {
          for (void* block = std::malloc(size); block != nullptr; block = std::malloc(size)) {
            kept_block = block;
          }
        }
        for (;;) alloc_or_die(100);
      },
      ExitedWithCode(1), MatchesRegex(report_pattern("", "100") + "hook saw 1\n"));
#endif
}

}  // namespace
