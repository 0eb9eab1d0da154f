// The wrapper's argument handling without starting anything: the -B option,
// the tool's argument vector (with the archiver's first-argument rewrite) and
// the mapping of a wait status to the exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/run_tool.h"
#include "driver/search_lists.h"
#include "driver/wrapper.h"
#include "host.h"
#include "krel_personality.h"

namespace {

// A mutable argument vector as main() receives it.
struct arg_vector {
  std::vector<std::string> storage;
  // These point into the strings of storage, so storage must not change after construction, and a
  // copy of the object would still point into the original's strings.
  std::vector<char*> ptrs;
  explicit arg_vector(std::vector<std::string> args) : storage(std::move(args)) {
    for (auto& s : storage) ptrs.push_back(s.data());
    // Code that walks the vector stops at this null; argc() does not count it.
    ptrs.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(storage.size()); }
  char** argv() { return ptrs.data(); }
};

// Reads exactly n elements, so n must not reach the closing null: a std::string cannot be built
// from it.
std::vector<std::string> to_strings(char** v, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.emplace_back(v[i]);
  return out;
}

// What take_prefix_option() makes of a vector.
struct reading {
  prefix_option outcome;
  const char* dir;  // expected directory when taken
  std::vector<std::string> rest;
};

// One command line and what must be left of it. A row without expected_with_tools_B has to read
// the same whether or not the tool has a -B of its own.
struct prefix_case {
  const char* name;
  std::vector<std::string> args;
  reading expected;
  // Where the tool has a -B of its own (krel-nm), when that differs.
  std::optional<reading> expected_with_tools_B = std::nullopt;
};

class PrefixOption : public ::testing::TestWithParam<prefix_case> {};

TEST_P(PrefixOption, TakesFirstOccurrenceOnly) {
  const prefix_case& c = GetParam();
  // The same rows serve the builds of all personalities: the second reading counts only where
  // krel_tool_has_own_B is set and the row gives one.
  const reading& want =
      krel_tool_has_own_B && c.expected_with_tools_B ? *c.expected_with_tools_B : c.expected;
  arg_vector v(c.args);
  int argc = v.argc();
  const char* dir = nullptr;
  EXPECT_EQ(take_prefix_option(&argc, v.argv(), &dir), want.outcome);
  // The directory is compared only after a successful take; for the other two outcomes the row's
  // dir is not looked at.
  if (want.outcome == prefix_option::taken) {
    ASSERT_NE(dir, nullptr);
    EXPECT_STREQ(dir, want.dir);
  }
  // take_prefix_option lowers argc and closes the gap in place. For "separate", 4 elements become
  // 2, and the null has to move up to index 2.
  EXPECT_EQ(to_strings(v.argv(), argc), want.rest);
  EXPECT_EQ(v.argv()[argc], nullptr) << "the vector stays null-terminated";
}

// An argument vector that take_prefix_option() leaves as it is.
reading untouched(std::vector<std::string> args) { return {prefix_option::absent, "", args}; }

// With a -B of the tool's own, a separate -B counts as the prefix option only before an existing
// directory, which is why "/" needs no second reading and "/opt/p" does. An empty directory name
// is taken in both readings. In "missing_dir" the lone -B is removed from the vector although the
// outcome is an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrefixOption,
    ::testing::Values(
        prefix_case{"none", {"krel-nm", "x.o"}, untouched({"krel-nm", "x.o"})},
        prefix_case{"joined",
                    {"krel-nm", "-B/opt/p", "x.o"},
                    {prefix_option::taken, "/opt/p", {"krel-nm", "x.o"}}},
        prefix_case{"separate",
                    {"krel-nm", "-B", "/opt/p", "x.o"},
                    {prefix_option::taken, "/opt/p", {"krel-nm", "x.o"}},
                    untouched({"krel-nm", "-B", "/opt/p", "x.o"})},
        prefix_case{"separate_existing_directory",
                    {"krel-nm", "-B", "/", "x.o"},
                    {prefix_option::taken, "/", {"krel-nm", "x.o"}}},
        prefix_case{"after_args",
                    {"krel-nm", "x.o", "-B", "/opt/p"},
                    {prefix_option::taken, "/opt/p", {"krel-nm", "x.o"}},
                    untouched({"krel-nm", "x.o", "-B", "/opt/p"})},
        prefix_case{"first_only",
                    {"krel-nm", "-Bone", "-Btwo", "x.o"},
                    {prefix_option::taken, "one", {"krel-nm", "-Btwo", "x.o"}}},
        prefix_case{"dir_taken_unchanged",
                    {"krel-nm", "-B", "-v"},
                    {prefix_option::taken, "-v", {"krel-nm"}},
                    untouched({"krel-nm", "-B", "-v"})},
        prefix_case{
            "meant_for_tool", {"krel-nm", "-Bfoo.o"}, {prefix_option::taken, "foo.o", {"krel-nm"}}},
        prefix_case{"empty_dir",
                    {"krel-nm", "-B", "", "x.o"},
                    {prefix_option::taken, "", {"krel-nm", "x.o"}}},
        prefix_case{"element_zero", {"-Bdir", "x.o"}, {prefix_option::taken, "dir", {"x.o"}}},
        prefix_case{"missing_dir",
                    {"krel-nm", "x.o", "-B"},
                    {prefix_option::missing_dir, "", {"krel-nm", "x.o"}},
                    untouched({"krel-nm", "x.o", "-B"})},
        // libtool's probe of a name lister, and its "$NM file" with NM="nm -B".
        prefix_case{"before_a_file_that_is_no_directory",
                    {"krel-nm", "-B", "/dev/null"},
                    {prefix_option::taken, "/dev/null", {"krel-nm"}},
                    untouched({"krel-nm", "-B", "/dev/null"})},
        // nm's own -B is not the prefix option: the search goes on after it.
        prefix_case{"tools_own_then_joined",
                    {"krel-nm", "-B", "x.o", "-B/opt/p"},
                    {prefix_option::taken, "x.o", {"krel-nm", "-B/opt/p"}},
                    reading{prefix_option::taken, "/opt/p", {"krel-nm", "-B", "x.o"}}},
        prefix_case{"tools_own_then_separate_directory",
                    {"krel-nm", "-B", "-B", "/"},
                    {prefix_option::taken, "-B", {"krel-nm", "/"}},
                    reading{prefix_option::taken, "/", {"krel-nm", "-B"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// add_prefix_dir appends a slash unless one is there or the name is empty. An empty name has to
// stay empty, because "/" would mean the root directory.
TEST(PrefixDir, AddedAtTheHeadOfBothListsWithOneSlash) {
  struct {
    const char* given;
    const char* stored;
  } rows[] = {{"/opt/p", "/opt/p/"}, {"/opt/q/", "/opt/q/"}, {".", "./"}, {"", ""}};
  // The lists are globals that grow with each row, so just the head is checked; the entries stay
  // there for whatever runs later in the process.
  for (const auto& row : rows) {
    add_prefix_dir(row.given);
    ASSERT_NE(path_dirs.head, nullptr);
    ASSERT_NE(target_dirs.head, nullptr);
    EXPECT_STREQ(path_dirs.head->prefix, row.stored) << row.given;
    EXPECT_STREQ(target_dirs.head->prefix, row.stored) << row.given;
  }
}

// One command line with both expected tails; krel_rewrite_first_arg decides which of them this
// build is held to.
struct vector_case {
  const char* name;
  std::vector<std::string> args;        // the program's vector, element 0 included
  std::vector<std::string> ar_tail;     // what krel-ar passes after the plugin
  std::vector<std::string> other_tail;  // what krel-nm and krel-ranlib pass
};

class ToolVector : public ::testing::TestWithParam<vector_case> {};

TEST_P(ToolVector, PluginInFrontThenTheUsersArguments) {
  const vector_case& c = GetParam();
  arg_vector v(c.args);
  // build_tool_argv may replace element 1 of the user's vector with an allocated string. The old
  // pointer is kept to tell at the end whether that happened, since the original belongs to
  // arg_vector and must not be freed.
  char* first = v.argc() >= 2 ? v.argv()[1] : nullptr;
  char** tool_argv = build_tool_argv("/t/ar", "/p/libvrell_plugin.so", v.argc(), v.argv());
  std::vector<std::string> expected = {"/t/ar", "--plugin", "/p/libvrell_plugin.so"};
  const auto& tail = krel_rewrite_first_arg ? c.ar_tail : c.other_tail;
  expected.insert(expected.end(), tail.begin(), tail.end());
  int n = 0;
  while (tool_argv[n] != nullptr) ++n;
  EXPECT_EQ(to_strings(tool_argv, n), expected);
  // Element 0 goes and three elements come in front: for "keys_rewritten" argc is 4 and n is 6.
  EXPECT_EQ(n, v.argc() + 2) << "exactly the user's arguments follow the three";
  // The wrappers keep these until they exit; the test gives them back.
  if (v.argc() >= 2 && v.argv()[1] != first) free(v.argv()[1]);
  // Releases the array alone; apart from a rewritten first argument, the user's strings in it
  // belong to v.
  free(tool_argv);
}

// The rewrite puts a dash before the first argument unless it starts with '-' or '@', so an empty
// one becomes "-". Later arguments keep their bytes, including a newline, bytes that are not UTF-8
// and an empty last element.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolVector,
    ::testing::Values(
        vector_case{"keys_rewritten",
                    {"krel-ar", "rcs", "libx.a", "a.o"},
                    {"-rcs", "libx.a", "a.o"},
                    {"rcs", "libx.a", "a.o"}},
        vector_case{"dash_kept", {"krel-ar", "-t", "libx.a"}, {"-t", "libx.a"}, {"-t", "libx.a"}},
        vector_case{"long_option_kept", {"krel-ar", "--version"}, {"--version"}, {"--version"}},
        vector_case{"empty_first", {"krel-ar", "", "x"}, {"-", "x"}, {"", "x"}},
        vector_case{"response_file_kept", {"krel-ar", "@args"}, {"@args"}, {"@args"}},
        vector_case{"only_first_rewritten", {"krel-ar", "t", "q"}, {"-t", "q"}, {"t", "q"}},
        vector_case{"no_arguments", {"krel-ar"}, {}, {}},
        vector_case{"odd_bytes",
                    {"krel-ar", "-x", "a\nb", "\xff\x80", ""},
                    {"-x", "a\nb", "\xff\x80", ""},
                    {"-x", "a\nb", "\xff\x80", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// A raw wait status with the exit status and the complete standard error text it must lead to.
struct status_case {
  const char* name;
  int status;
  int exit_status;
  std::string message;
};

class WaitStatus : public ::testing::TestWithParam<status_case> {};

TEST_P(WaitStatus, MapsToExitStatusAndMessage) {
  const status_case& c = GetParam();
  // exit_status_from_wait writes its message straight to standard error, so the capture has to
  // surround the call.
  testing::internal::CaptureStderr();
  int code = exit_status_from_wait("/t/ar", c.status);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, c.exit_status);
  EXPECT_EQ(err, c.message);
}

// The statuses are built by hand: the exit code lies in the second byte, the signal in the low
// seven bits, and 0x80 marks a core. So 2 << 8 gives 2, and SIGSEGV | 0x80 gives signal 11 with ",
// core dumped". A stopped or continued child is no normal end and gives 1, without a message.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitStatus,
    ::testing::Values(status_case{"success", 0, 0, ""}, status_case{"exit_1", 1 << 8, 1, ""},
                      status_case{"exit_2", 2 << 8, 2, ""},
                      status_case{"exit_255", 255 << 8, 255, ""},
                      status_case{"killed", SIGKILL, 1,
                                  "/t/ar terminated with signal 9 [" +
                                      std::string(strsignal(SIGKILL)) + "]\n"},
                      status_case{"segv_core", SIGSEGV | 0x80, 1,
                                  "/t/ar terminated with signal 11 [" +
                                      std::string(strsignal(SIGSEGV)) + "], core dumped\n"},
                      status_case{"stopped", (SIGSTOP << 8) | 0x7f, 1, ""},
                      status_case{"continued", continued_wait_status(), 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
