// The command line a Windows child is started with: written out by hand from
// the rules by which a started program splits it, for each kind of argument
// that needs care. Plain text work, so every host runs these.
#include "pex/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct line_case {
  const char* name;
  std::vector<std::string> argv;
  std::string line;
  bool valid;
};

void PrintTo(const line_case& c, std::ostream* os) { *os << c.name; }

class WindowsCommandLine : public testing::TestWithParam<line_case> {};

TEST_P(WindowsCommandLine, GivesBackExactlyTheArguments) {
  const line_case& c = GetParam();
  std::vector<char*> argv;
  for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  bool valid = !c.valid;
  char* line = windows_command_line(argv.data(), &valid);
  EXPECT_EQ(std::string(line), c.line);
  EXPECT_EQ(valid, c.valid);
  std::free(line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsCommandLine,
    testing::Values(
        line_case{"plain", {"prog", "rcs", "lib.a"}, "prog rcs lib.a", true},
        line_case{"space", {"prog", "a b"}, R"(prog "a b")", true},
        line_case{"tab", {"prog", "a\tb"}, "prog \"a\tb\"", true},
        line_case{"empty", {"prog", "", "x"}, R"(prog "" x)", true},
        line_case{"quote", {"prog", "q\"x"}, R"(prog "q\"x")", true},
        // Backslashes are plain unless a quote follows them.
        line_case{
            "backslashes_alone", {"prog", R"(C:\dir\x)", R"(tr\)"}, R"(prog C:\dir\x tr\)", true},
        line_case{"backslash_before_closing_quote", {"prog", R"(a b\)"}, R"(prog "a b\\")", true},
        line_case{"backslash_before_quote", {"prog", R"(a\"b)"}, R"(prog "a\\\"b")", true},
        line_case{"share_with_space",
                  {"prog", R"(\\server\share dir\)"},
                  R"(prog "\\server\share dir\\")",
                  true},
        line_case{"non_ascii", {"prog", "\xc3\xa9t\xc3\xa9"}, "prog \xc3\xa9t\xc3\xa9", true},
        line_case{"program_with_space",
                  {R"(C:\Program Files\ar.exe)", "x"},
                  R"("C:\Program Files\ar.exe" x)",
                  true},
        // The program's name is split without escapes: a quote cannot be in it.
        line_case{"program_with_quote", {"pr\"og", "x"}, "pr\"og x", false},
        // Nothing at all, not even a name: an empty line, and nothing wrong.
        line_case{"no_name", {}, "", true}),
    [](const testing::TestParamInfo<line_case>& info) { return info.param.name; });

}  // namespace
