// The archiver wrapper's argument handling on an arbitrary argument list: the
// -B option taken out, its directory put at the head of both lists, the first
// argument rewritten and the tool's vector built. No process is started.
//
// Input: the argument vector, element 0 included, as NUL-separated strings
// (the empty input is one empty element 0; at most 64 elements).
//
// The wrapper keeps what it makes until the process ends. Here each input's
// additions are undone instead, so that memory stays flat over millions of
// inputs and leak detection keeps meaning something: the two list entries are
// unlinked and freed, the rewritten argument and the vector are freed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/search_lists.h"
#include "driver/wrapper.h"
#include "fuzz_support.h"

namespace {

constexpr char tool_path[] = "/t/bin/ar";
constexpr char plugin_path[] = "/t/libexec/libvrell_plugin.so";

std::string describe(const std::vector<std::string>& v) {
  std::string text;
  for (const std::string& s : v) text += "[" + s + "]";
  return text;
}

// Unlinks and frees the entry that add_prefix_dir() put at the head of `list`,
// after checking it, and puts the record back as it was.
void undo_prepend(dir_list* list, const dir_list& before, const std::string& want) {
  dir_entry* added = list->head;
  FUZZ_CHECK(added != nullptr && added->next == before.head, "one entry added at the head");
  FUZZ_CHECK(want == added->prefix, std::string("head ") + added->prefix + " expected " + want);
  const int want_max = static_cast<int>(want.size()) > before.max_len
                           ? static_cast<int>(want.size())
                           : before.max_len;
  FUZZ_CHECK(list->max_len == want_max, "max_len after the prepend");
  std::free(added->prefix);
  std::free(added);
  *list = before;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = split_input(data, size, 64);

  // Each argument in a block of its own, so that reading past one is caught.
  std::vector<char*> argv;
  for (const std::string& a : args) {
    char* copy = static_cast<char*>(std::malloc(a.size() + 1));
    std::memcpy(copy, a.c_str(), a.size() + 1);
    argv.push_back(copy);
  }
  argv.push_back(nullptr);
  const std::vector<char*> original = argv;
  int argc = static_cast<int>(args.size());

  // Where the option is, by its definition: the first element beginning "-B".
  std::size_t at = 0;
  while (at < args.size() && args[at].compare(0, 2, "-B") != 0) ++at;

  const char* dir = nullptr;
  const prefix_option got = take_prefix_option(&argc, argv.data(), &dir);
  std::vector<char*> want_argv = original;
  prefix_option want = prefix_option::absent;
  const char* want_dir = nullptr;
  if (at < args.size()) {
    want_argv.erase(want_argv.begin() + static_cast<long>(at));
    if (args[at].size() > 2) {
      want = prefix_option::taken;
      want_dir = original[at] + 2;
    } else if (at + 1 < args.size()) {
      want = prefix_option::taken;
      want_dir = original[at + 1];
      want_argv.erase(want_argv.begin() + static_cast<long>(at));
    } else {
      want = prefix_option::missing_dir;
    }
  }
  FUZZ_CHECK(got == want, "outcome for " + describe(args));
  FUZZ_CHECK(argc == static_cast<int>(want_argv.size()) - 1, "count for " + describe(args));
  for (int i = 0; i <= argc; ++i)
    FUZZ_CHECK(argv[i] == want_argv[i], "vector for " + describe(args));
  if (got == prefix_option::taken) FUZZ_CHECK(dir == want_dir, "directory for " + describe(args));

  if (got == prefix_option::taken) {
    const dir_list path_before = path_dirs, target_before = target_dirs;
    add_prefix_dir(dir);
    std::string want_prefix = dir;
    if (!want_prefix.empty() && want_prefix.back() != '/') want_prefix += '/';
    undo_prepend(&path_dirs, path_before, want_prefix);
    undo_prepend(&target_dirs, target_before, want_prefix);
  }

  char* first_before = argc >= 2 ? argv[1] : nullptr;
  char** tool_argv = build_tool_argv(tool_path, plugin_path, argc, argv.data());
  FUZZ_CHECK(std::strcmp(tool_argv[0], tool_path) == 0, "element 0 is the tool");
  FUZZ_CHECK(std::strcmp(tool_argv[1], "--plugin") == 0, "element 1 is --plugin");
  FUZZ_CHECK(std::strcmp(tool_argv[2], plugin_path) == 0, "element 2 is the plugin");
  // The archiver's key letters get a '-'; an option or a response file does not.
  const bool rewrite = argc >= 2 && first_before[0] != '-' && first_before[0] != '@';
  if (argc >= 2) {
    std::string want_first = rewrite ? std::string("-") + first_before : std::string(first_before);
    FUZZ_CHECK(want_first == tool_argv[3],
               "first argument [" + std::string(tool_argv[3]) + "] expected [" + want_first + "]");
    FUZZ_CHECK((argv[1] != first_before) == rewrite, "argv[1] replaced only by the rewrite");
  }
  for (int i = 2; i < argc; ++i)
    FUZZ_CHECK(tool_argv[i + 2] == argv[i], "arguments passed unchanged");
  FUZZ_CHECK(tool_argv[argc < 1 ? 3 : argc + 2] == nullptr, "vector ends with null");

  if (rewrite) std::free(argv[1]);
  std::free(tool_argv);
  for (char* a : original) std::free(a);
  return 0;
}
