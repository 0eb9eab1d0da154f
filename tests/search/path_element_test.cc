// The rule every walk of a ':'-separated directory list follows: which
// elements a list holds and the directory prefix each one stands for.
#include "search/path_element.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct list_case {
  const char* name;
  const char* list;
  std::vector<std::string> prefixes;
};

void PrintTo(const list_case& c, std::ostream* os) { *os << c.name; }

// The prefixes as a walk writes them, each checked against its announced length.
std::vector<std::string> prefixes_of(const char* list) {
  std::vector<std::string> out;
  const char* cursor = list;
  path_element element;
  while (next_path_element(&cursor, &element)) {
    const size_t length = path_element_prefix_length(element);
    std::string prefix(length + 1, '#');  // one guard byte that must stay
    const char* end = write_path_element_prefix(element, prefix.data());
    EXPECT_EQ(end, prefix.data() + length) << list;
    EXPECT_EQ(prefix.back(), '#') << "written past the announced length: " << list;
    prefix.pop_back();
    out.push_back(prefix);
  }
  return out;
}

class PathElementWalk : public testing::TestWithParam<list_case> {};

TEST_P(PathElementWalk, GivesEachElementsDirectoryPrefix) {
  const list_case& c = GetParam();
  EXPECT_EQ(prefixes_of(c.list), c.prefixes);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, PathElementWalk,
    testing::Values(
        list_case{"EmptyListIsOneCurrentDirectory", "", {"./"}},
        list_case{"LoneSeparatorIsTwoCurrentDirectories", ":", {"./", "./"}},
        list_case{"SlashAddedOnlyWhenMissing",
                  "/bin:/usr/bin/:relative",
                  {"/bin/", "/usr/bin/", "relative/"}},
        list_case{
            "EmptyElementsAtEitherEndAndBetween", ":/a::/b:", {"./", "/a/", "./", "/b/", "./"}},
        list_case{"RootStaysOneSlash", "/", {"/"}}, list_case{"DotGetsItsSlash", ".", {"./"}},
        list_case{"QuotesAreOrdinaryCharacters", "\"/a:b\":c", {"\"/a/", "b\"/", "c/"}}),
    [](const testing::TestParamInfo<list_case>& info) { return info.param.name; });

TEST(PathElement, WalkEndsAfterTheLastElementAndStaysEnded) {
  const char* cursor = "a";
  path_element element;
  ASSERT_TRUE(next_path_element(&cursor, &element));
  EXPECT_EQ(cursor, nullptr);
  EXPECT_FALSE(next_path_element(&cursor, &element));
  EXPECT_FALSE(next_path_element(&cursor, &element));
}

}  // namespace
