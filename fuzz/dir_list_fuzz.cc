// Directory lists and file lookup: a list built from an arbitrary ':'-separated
// string and arbitrary single prefixes, then one lookup in the scratch tree.
//
// Input: one flag byte, then NUL-separated strings: the string for
// dir_list_add_string(), the name to look up, and up to six single prefixes.
// Flag bits 0-2 are the access mode (R_OK 4, W_OK 2, X_OK 1); bit 3 adds the
// single prefixes before the string instead of after it; bits 4-7 say, for the
// first four single prefixes, head (1) or end (0).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "scratch_tree.h"
#include "search/dir_list.h"

namespace {

// What dir_list_add_string() is to append for `s`.
std::vector<std::string> expected_split(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = s.find(':', start);
    std::string element =
        s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (element.empty()) {
      out.push_back("./");
    } else {
      out.push_back(element.back() == '/' ? element : element + "/");
    }
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// The lookup by its definition: the first prefix under which the name is
// something stat() can examine, not a directory, and granted `mode`.
bool expected_locate(const std::vector<std::string>& prefixes, const std::string& name, int mode,
                     std::string* found) {
  if (!name.empty() && name[0] == '/') {
    if (access(name.c_str(), mode) != 0) return false;
    *found = name;
    return true;
  }
  for (const std::string& prefix : prefixes) {
    std::string candidate = prefix + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (access(candidate.c_str(), mode) != 0) continue;
    *found = candidate;
    return true;
  }
  return false;
}

std::string describe(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& p : list) text += "[" + p + "]";
  return text;
}

void release(dir_list* list) {
  for (dir_entry* e = list->head; e != nullptr;) {
    dir_entry* next = e->next;
    std::free(e->prefix);
    std::free(e);
    e = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch_tree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  scratch_tree();
  const unsigned flags = size > 0 ? data[0] : 0;
  std::vector<std::string> parts =
      split_input(size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0, 8);
  const std::string string = parts[0];
  const std::string name = parts.size() > 1 ? parts[1] : "ar";
  const int mode = static_cast<int>(flags & 7u);

  dir_list list = {nullptr, 0};
  std::vector<std::string> model;
  auto add_singles = [&] {
    for (std::size_t i = 2; i < parts.size(); ++i) {
      const bool at_head = i - 2 < 4 && (flags & (0x10u << (i - 2))) != 0;
      if (i % 2 == 0) {
        dir_list_insert(&list, parts[i].c_str(), at_head);
      } else if (at_head) {
        dir_list_prepend(&list, parts[i].c_str());
      } else {
        dir_list_append(&list, parts[i].c_str());
      }
      model.insert(at_head ? model.begin() : model.end(), parts[i]);
    }
  };
  if (flags & 0x8u) add_singles();
  dir_list_add_string(string.c_str(), &list);
  std::vector<std::string> split = expected_split(string);
  model.insert(model.end(), split.begin(), split.end());
  if (!(flags & 0x8u)) add_singles();

  std::vector<std::string> got;
  std::size_t longest = 0;
  for (const dir_entry* e = list.head; e != nullptr; e = e->next) got.push_back(e->prefix);
  for (const std::string& p : model) longest = p.size() > longest ? p.size() : longest;
  FUZZ_CHECK(got == model, "list " + describe(got) + " expected " + describe(model));
  FUZZ_CHECK(list.max_len == static_cast<int>(longest),
             "max_len " + std::to_string(list.max_len) + " expected " + std::to_string(longest));

  std::string want;
  const bool should_find = expected_locate(model, name, mode, &want);
  char* found = dir_list_locate(&list, name.c_str(), mode);
  FUZZ_CHECK((found != nullptr) == should_find, "lookup of [" + name + "] in " + describe(model) +
                                                    " gave " +
                                                    (found ? std::string(found) : "null") +
                                                    ", expected " + (should_find ? want : "null"));
  if (found != nullptr) {
    FUZZ_CHECK(want == found,
               "lookup of [" + name + "] gave [" + found + "] expected [" + want + "]");
    std::free(found);
  }
  release(&list);
  return 0;
}
