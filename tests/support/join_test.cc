// Building one string out of a null-ended list of pieces.
#include "support/join.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/alloc.h"

namespace {

// The list must end with a literal nullptr, and only strings may be pieces.
static_assert(join_detail::is_piece_list<std::nullptr_t>());
static_assert(join_detail::is_piece_list<const char*, char*, std::nullptr_t>());
static_assert(!join_detail::is_piece_list<>());
static_assert(!join_detail::is_piece_list<const char*, const char*>());
static_assert(!join_detail::is_piece_list<const char*, int>());
static_assert(!join_detail::is_piece_list<std::string, std::nullptr_t>());

const std::string mebibyte_a(1 << 20, 'a');
const std::string mebibyte_b(1 << 20, 'b');

// Up to four pieces, always followed by the closing nullptr; a null slot ends
// the list early.
struct join_case {
  const char* what;
  const char* p[4];
  std::string expected;
};

const join_case join_cases[] = {
    {"empty list", {nullptr, nullptr, nullptr, nullptr}, ""},
    {"one piece", {"abc", nullptr, nullptr, nullptr}, "abc"},
    {"path", {"/usr/lib", "/", "libx.so", nullptr}, "/usr/lib/libx.so"},
    {"empty pieces add nothing", {"", "a", "", "b"}, "ab"},
    {"only empty pieces", {"", "", "", ""}, ""},
    {"null ends the list", {"a", nullptr, "b", "c"}, "a"},
    {"null first", {nullptr, "a", "b", "c"}, ""},
    {"bytes >= 0x80", {"\xc3\xa9", "\x80", "\xff\xfe", nullptr}, "\xc3\xa9\x80\xff\xfe"},
    {"long pieces",
     {mebibyte_a.c_str(), "/", mebibyte_b.c_str(), nullptr},
     mebibyte_a + "/" + mebibyte_b},
};

class JoinTest : public testing::Test {
 protected:
  void SetUp() override { saved_shared_ = shared_join_buffer; }
  void TearDown() override { shared_join_buffer = saved_shared_; }

 private:
  char* saved_shared_ = nullptr;
};

TEST_F(JoinTest, JoinStringsConcatenatesUpToTheFirstNull) {
  for (const join_case& c : join_cases) {
    SCOPED_TRACE(c.what);
    char* joined = join_strings(c.p[0], c.p[1], c.p[2], c.p[3], nullptr);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(std::string(joined), c.expected);
    std::free(joined);
  }
}

TEST_F(JoinTest, JoinedLengthSumsThePieces) {
  for (const join_case& c : join_cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(joined_length(c.p[0], c.p[1], c.p[2], c.p[3], nullptr), c.expected.size());
  }
  EXPECT_EQ(joined_length(nullptr), 0u);
}

// The caller's buffer gets exactly the joined text and one NUL: the byte after
// that is left alone.
TEST_F(JoinTest, JoinIntoFillsTheCallersBuffer) {
  for (const join_case& c : join_cases) {
    SCOPED_TRACE(c.what);
    std::string buffer(c.expected.size() + 2, '#');
    char* result = join_into(buffer.data(), c.p[0], c.p[1], c.p[2], c.p[3], nullptr);
    EXPECT_EQ(result, buffer.data());
    EXPECT_EQ(buffer.substr(0, c.expected.size()), c.expected);
    EXPECT_EQ(buffer[c.expected.size()], '\0');
    EXPECT_EQ(buffer[c.expected.size() + 1], '#');
  }
}

TEST_F(JoinTest, JoinIntoSharedUsesTheBufferSetAtTheCall) {
  for (const join_case& c : join_cases) {
    SCOPED_TRACE(c.what);
    std::string buffer(c.expected.size() + 2, '#');
    shared_join_buffer = buffer.data();
    char* result = join_into_shared(c.p[0], c.p[1], c.p[2], c.p[3], nullptr);
    EXPECT_EQ(result, buffer.data());
    EXPECT_EQ(std::string(result), c.expected);
    EXPECT_EQ(buffer[c.expected.size() + 1], '#');
  }
}

TEST_F(JoinTest, JoinAndFreeWithNullOldReleasesNothing) {
  for (const join_case& c : join_cases) {
    SCOPED_TRACE(c.what);
    char* joined = join_and_free(nullptr, c.p[0], c.p[1], c.p[2], c.p[3], nullptr);
    EXPECT_EQ(std::string(joined), c.expected);
    std::free(joined);
  }
}

// The old string may be a piece: it is released only after the copy (the
// sanitizer build would catch a read after the release).
TEST_F(JoinTest, JoinAndFreeExtendsAString) {
  char* text = dup_string_or_die("base");
  text = join_and_free(text, text, "/x", nullptr);
  EXPECT_STREQ(text, "base/x");
  text = join_and_free(text, "pre-", text, "-", text, nullptr);
  EXPECT_STREQ(text, "pre-base/x-base/x");

  std::string expected = text;
  for (int i = 0; i < 1000; ++i) {
    text = join_and_free(text, text, "\xe9", nullptr);
    expected += "\xe9";
  }
  EXPECT_EQ(std::string(text), expected);
  std::free(text);
}

// Pieces after the first null are not even looked at: this one has no
// terminator, and measuring it would read past its end.
TEST_F(JoinTest, PiecesAfterTheNullAreNotRead) {
  char unterminated[4] = {'x', 'x', 'x', 'x'};
  char* joined = join_strings("a", nullptr, unterminated, nullptr);
  EXPECT_STREQ(joined, "a");
  std::free(joined);
  EXPECT_EQ(joined_length("ab", nullptr, unterminated, nullptr), 2u);
}

TEST_F(JoinTest, JoinStringsResultIsANewBlock) {
  const char* piece = "same";
  char* joined = join_strings(piece, nullptr);
  EXPECT_NE(joined, piece);
  EXPECT_STREQ(joined, "same");
  std::free(joined);
}

}  // namespace
