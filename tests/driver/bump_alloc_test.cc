// The wrappers' bump allocator, linked into this test program in place of the
// system's (the test framework itself then runs on it too).
#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

// The bump allocator's own, which not every C library declares (<malloc.h>
// on Linux; macOS has neither).
extern "C" size_t malloc_usable_size(void* block);
extern "C" void* memalign(size_t align, size_t n);
extern "C" void* pvalloc(size_t n);

namespace {

bool aligned(const void* p, size_t a) { return reinterpret_cast<uintptr_t>(p) % a == 0; }

TEST(BumpAlloc, BlocksAreAlignedDistinctAndWritable) {
  std::vector<char*> blocks;
  for (size_t n : {0u, 1u, 7u, 16u, 17u, 100u, 4096u}) {
    char* p = static_cast<char*>(malloc(n));
    ASSERT_NE(p, nullptr) << n;
    EXPECT_TRUE(aligned(p, 16)) << n;
    memset(p, 0xab, n);
    for (char* q : blocks) EXPECT_NE(p, q);
    blocks.push_back(p);
  }
}

TEST(BumpAlloc, CallocIsZeroAndRefusesOverflow) {
  unsigned char* p = static_cast<unsigned char*>(calloc(1000, 8));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 8000; ++i) ASSERT_EQ(p[i], 0) << i;
  errno = 0;
  volatile size_t huge = SIZE_MAX / 2;  // kept from the compiler's size checks
  EXPECT_EQ(calloc(huge, 4), nullptr);
  EXPECT_EQ(errno, ENOMEM);
}

TEST(BumpAlloc, ReallocKeepsContentsUpToTheSmallerSize) {
  char* p = static_cast<char*>(realloc(nullptr, 5));
  ASSERT_NE(p, nullptr);
  memcpy(p, "abcde", 5);
  char* bigger = static_cast<char*>(realloc(p, 100000));
  ASSERT_NE(bigger, nullptr);
  EXPECT_EQ(memcmp(bigger, "abcde", 5), 0);
  char* smaller = static_cast<char*>(realloc(bigger, 2));
  ASSERT_NE(smaller, nullptr);
  EXPECT_EQ(memcmp(smaller, "ab", 2), 0);
  EXPECT_EQ(malloc_usable_size(smaller), 2u);
}

TEST(BumpAlloc, LargeAndManyBlocksComeFromFreshMappings) {
  // Far beyond the static arena: 64 MiB in one block, then many small ones.
  size_t big = size_t{64} << 20;
  char* p = static_cast<char*>(malloc(big));
  ASSERT_NE(p, nullptr);
  p[0] = 1;
  p[big - 1] = 2;
  for (int i = 0; i < 100000; ++i) {
    char* q = static_cast<char*>(malloc(24));
    ASSERT_NE(q, nullptr);
    q[23] = 'x';
  }
  free(p);  // does nothing, and must not crash
  free(nullptr);
}

// Alignments below the allocator's own (0 included, and those that are no
// power of two) are raised to it: every block is 16-aligned, as malloc's.
TEST(BumpAlloc, AlignedRequests) {
  for (size_t a : {0u, 1u, 3u, 8u, 16u, 64u, 4096u}) {
    void* p = memalign(a, 10);
    ASSERT_NE(p, nullptr);
    const size_t want = a > 16 ? a : 16;
    EXPECT_TRUE(aligned(p, want)) << a;
    void* q = aligned_alloc(a, 10);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(aligned(q, want)) << a;
    if (a < sizeof(void*) || (a & (a - 1)) != 0) continue;  // posix_memalign() refuses those
    void* r = nullptr;
    EXPECT_EQ(posix_memalign(&r, a, 10), 0);
    EXPECT_TRUE(aligned(r, want)) << a;
    EXPECT_EQ(malloc_usable_size(r), 10u) << a;
  }
  void* r = nullptr;
  EXPECT_EQ(posix_memalign(&r, 24, 10), EINVAL);
  volatile size_t not_a_power_of_two = 48;  // kept from clang's check of the constant
  EXPECT_EQ(memalign(not_a_power_of_two, 10), nullptr);
}

// The answers beside the block, as the C library gives them: empty callocs,
// a count and size whose product wraps around to a small number, the error
// of each refusal, the smallest alignment posix_memalign() takes, the sizes
// pvalloc() rounds to, the usable size of no block.
TEST(BumpAlloc, EdgesAndRefusalsAnswerAsTheCLibraryDoes) {
  EXPECT_NE(calloc(8, 0), nullptr);
  EXPECT_NE(calloc(0, 8), nullptr);
  errno = 0;
  volatile size_t wraps_to_four = SIZE_MAX / 4 + 2;  // times 4 is SIZE_MAX + 5
  EXPECT_EQ(calloc(wraps_to_four, 4), nullptr);
  EXPECT_EQ(errno, ENOMEM);

  errno = 0;
  volatile size_t not_a_power_of_two = 48;
  EXPECT_EQ(memalign(not_a_power_of_two, 10), nullptr);
  EXPECT_EQ(errno, EINVAL);

  void* r = nullptr;
  EXPECT_EQ(posix_memalign(&r, sizeof(void*), 10), 0);
  EXPECT_NE(r, nullptr);
  EXPECT_TRUE(aligned(r, sizeof(void*)));
  void* untouched = &r;
  r = untouched;
  volatile size_t huge = SIZE_MAX - 8;
  EXPECT_EQ(posix_memalign(&r, 64, huge), ENOMEM);
  EXPECT_EQ(r, untouched) << "a refusal leaves the caller's pointer alone";

  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (size_t n : {size_t{1}, page, page + 1}) {
    void* p = pvalloc(n);
    ASSERT_NE(p, nullptr) << n;
    EXPECT_TRUE(aligned(p, page)) << n;
    EXPECT_EQ(malloc_usable_size(p), (n + page - 1) / page * page) << n;
  }
  EXPECT_EQ(malloc_usable_size(nullptr), 0u);
}

TEST(BumpAlloc, ImpossibleRequestIsRefused) {
  errno = 0;
  volatile size_t huge = SIZE_MAX - 8;  // kept from the compiler's size checks
  EXPECT_EQ(malloc(huge), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  // Still usable afterwards.
  EXPECT_NE(malloc(8), nullptr);
}

}  // namespace
