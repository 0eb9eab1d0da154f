// Directory lists on Windows: ';' separates them, so the ':' of a drive
// letter stays inside its element, a prefix that ends in '\' is kept as it
// is (a '/' is added to any other), and '"' quotes a ';'.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/dir_list.h"
#include "search/path_element.h"

namespace {

struct list_case {
  const char* list;
  std::vector<std::string> prefixes;
};

const list_case list_cases[] = {
    {"C:\\dir;D:\\x\\;E:/y/", {"C:\\dir/", "D:\\x\\", "E:/y/"}},
    {"a:b", {"a:b/"}},
    {"C:\\a;;", {"C:\\a/", "./", "./"}},
    {";\\\\server\\share\\bin", {"./", "\\\\server\\share\\bin/"}},
    {"C:\\Program Files\\krel\\bin", {"C:\\Program Files\\krel\\bin/"}},
    {"C:\\", {"C:\\"}},
    {"", {"./"}},
    // Quotes only quote, as cmd.exe reads PATH: a ';' inside them is the
    // directory's own, and they are not part of the prefix.
    {"\"C:\\Program Files\\krel\";D:\\x", {"C:\\Program Files\\krel/", "D:\\x/"}},
    {"\"D:\\a;b\"\\bin;E:\\c", {"D:\\a;b\\bin/", "E:\\c/"}},
    {"\"\";C:\\d\\", {"./", "C:\\d\\"}},
    {"\"C:\\open;quote", {"C:\\open;quote/"}},
};

std::vector<std::string> prefixes_of(const char* list) {
  std::vector<std::string> prefixes;
  const char* cursor = list;
  path_element element;
  while (next_path_element(&cursor, &element)) {
    std::string prefix(path_element_prefix_length(element), '#');
    EXPECT_EQ(write_path_element_prefix(element, prefix.data()), prefix.data() + prefix.size());
    prefixes.push_back(prefix);
  }
  return prefixes;
}

TEST(PathElements, SplitAtSemicolonsOnly) {
  for (const list_case& row : list_cases)
    EXPECT_EQ(prefixes_of(row.list), row.prefixes) << row.list;
}

std::vector<std::string> prefixes_of(const dir_list& list) {
  std::vector<std::string> prefixes;
  for (const dir_entry* e = list.head; e != nullptr; e = e->next) prefixes.emplace_back(e->prefix);
  return prefixes;
}

// The list a string makes, and the trace that names ';' as the separator.
TEST(DirList, AddStringSplitsAtSemicolonsAndSaysSo) {
  dir_list list{};
  dir_list_append(&list, "first\\");
  dir_list_set_trace(true);
  testing::internal::CaptureStderr();
  dir_list_add_string("C:\\a;D:/b;;", &list);
  const std::string trace = testing::internal::GetCapturedStderr();
  dir_list_set_trace(false);
  EXPECT_EQ(prefixes_of(list),
            (std::vector<std::string>{"first\\", "C:\\a/", "D:/b/", "./", "./"}));
  EXPECT_EQ(list.max_len, 6);
  EXPECT_EQ(trace,
            "Convert string 'C:\\a;D:/b;;' into prefixes, separator = ';'\n"
            "  - add prefix: C:\\a/\n"
            "  - add prefix: D:/b/\n"
            "  - add prefix: ./\n"
            "  - add prefix: ./\n");
}

}  // namespace
