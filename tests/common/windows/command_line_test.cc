// The quoting of command lines: what a Windows program's parsers
// (CommandLineToArgvW, and the C run-time's behind wmain) give back is
// exactly the arguments the test meant, byte for byte.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose definitions it needs.
#include <shellapi.h>

#include <string>
#include <vector>

#include "windows/child_process.h"
#include "windows/files.h"
#include "windows/scratch_dir.h"
#include "windows/text.h"

namespace {

struct quoting_case {
  const char* name;
  std::string arg;
  std::string quoted;  // as it stands in the command line
};

const quoting_case quoting_cases[] = {
    {"Bare", "plain", "plain"},
    {"Empty", "", "\"\""},
    {"Space", "a b", "\"a b\""},
    {"Tab", "a\tb", "\"a\tb\""},
    {"Newline", "a\nb", "\"a\nb\""},
    {"Quote", "a\"b", "\"a\\\"b\""},
    {"BackslashesInsideStayAsTheyAre", "C:\\dir\\file", "C:\\dir\\file"},
    {"BackslashBeforeQuote", "a\\\"b", "\"a\\\\\\\"b\""},
    {"TwoBackslashesBeforeQuote", "a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
    {"TrailingBackslashWithSpace", "a b\\", "\"a b\\\\\""},
    {"TrailingBackslashAloneStaysBare", "dir\\", "dir\\"},
    {"OnlyQuotes", "\"\"", "\"\\\"\\\"\""},
    {"NonAscii", "\xc3\xbc\xe2\x82\xac", "\xc3\xbc\xe2\x82\xac"},
};

class QuotingTest : public testing::TestWithParam<quoting_case> {};

TEST_P(QuotingTest, ArgumentStandsInTheLineAsExpected) {
  EXPECT_EQ(quote_argument(GetParam().arg), GetParam().quoted);
}

// The system's own parser, in this process, gives the argument back.
TEST_P(QuotingTest, CommandLineToArgvWGivesTheArgumentBack) {
  std::wstring line = widen(command_line_for({"prog", GetParam().arg, "after"}));
  int count = 0;
  wchar_t** parsed = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(narrow(parsed[i]));
  LocalFree(parsed);
  EXPECT_EQ(args, (std::vector<std::string>{"prog", GetParam().arg, "after"}));
}

INSTANTIATE_TEST_SUITE_P(Rows, QuotingTest, testing::ValuesIn(quoting_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// The "<i>:<hex>" lines of the child's argv action, decoded to hex per index.
std::vector<std::string> hex_args(const std::string& out) {
  std::vector<std::string> args;
  for (const std::string& line : lines_of(out)) {
    size_t colon = line.find(':');
    args.push_back(colon == std::string::npos ? "(no colon in " + line + ")"
                                              : line.substr(colon + 1));
  }
  return args;
}

std::vector<std::string> hex_of_each(const std::vector<std::string>& args) {
  std::vector<std::string> hex;
  for (const std::string& arg : args) hex.push_back(to_hex(arg));
  return hex;
}

// Every row at once, in one run of the child (each start costs a tenth of a
// second under wine), started from a directory and by a name that need
// quoting themselves.
TEST(CommandLine, ChildGetsEveryArgumentBackExactly) {
  scratch_dir scratch;
  std::string program = scratch.dir("with space \xc3\xa4") + "\\child \xe2\x82\xac.exe";
  ASSERT_TRUE(write_file(program, read_file(KREL_TEST_CHILD)));
  std::vector<std::string> args = {program, "argv", "--"};
  for (const quoting_case& row : quoting_cases) args.push_back(row.arg);
  args.push_back("\\\\server\\share\\");
  args.push_back("\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80");  // beyond the BMP: a surrogate pair

  program_outcome outcome = run_program({program, args});
  ASSERT_TRUE(outcome.started) << system_error_text(outcome.start_error);
  EXPECT_EQ(outcome.exit_code, 0u) << outcome.err;
  EXPECT_EQ(hex_args(outcome.out), hex_of_each(args));
}

// A command line given as it is reaches the child unchanged, whatever
// parsers would make of it.
TEST(CommandLine, VerbatimLineReachesTheChildUnchanged) {
  std::string line = "\"" KREL_TEST_CHILD "\" cmdline --  \"unbalanced \\\\\"\" x\\\"";
  program_run run(KREL_TEST_CHILD, {});
  run.command_line = line;
  program_outcome outcome = run_program(run);
  ASSERT_TRUE(outcome.started) << system_error_text(outcome.start_error);
  EXPECT_EQ(outcome.exit_code, 0u) << outcome.err;
  EXPECT_EQ(outcome.out, to_hex(line) + "\n");
}

}  // namespace
