// Running a program on Windows as the tests do, through the test child: how
// it ended (exit codes of 32 bits, unhandled exceptions), what it wrote, its
// exact environment block, its standard handles and working directory.
#include "windows/child_process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "windows/files.h"
#include "windows/scratch_dir.h"
#include "windows/text.h"
#include "windows/wine.h"

namespace {

program_outcome run_child_with(std::vector<std::string> words, const std::string& input = "") {
  words.insert(words.begin(), KREL_TEST_CHILD);
  program_run run(KREL_TEST_CHILD, words);
  run.input = input;
  return run_program(run);
}

std::string pattern(size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

struct ending_case {
  const char* name;
  std::vector<std::string> words;
  unsigned long exit_code;
};

// Windows keeps all 32 bits of an exit code (POSIX keeps 8), and a program
// killed by an unhandled exception ends with the exception's code: no signal
// and no separate status tell it apart from an exit with that code.
const ending_case ending_cases[] = {
    {"ExitZero", {"exit", "0"}, 0},
    {"ExitThree", {"exit", "3"}, 3},
    {"ExitAbove255KeepsAllBits", {"exit", "256"}, 256},
    {"ExitWithStillActiveCode", {"exit", "259"}, STILL_ACTIVE},
    {"ExitWithLargestCode", {"exit", "0xffffffff"}, 0xffffffffUL},
    {"ExitWithAnExceptionsCode", {"exit", "0xc0000005"}, 0xc0000005UL},
    {"NoExitActionMeansZero", {"say", "x"}, 0},
    {"RaisedAccessViolation", {"raise", "0xc0000005"}, 0xc0000005UL},
    {"RaisedCodeOfItsOwn", {"raise", "0xe0000001"}, 0xe0000001UL},
    {"AccessViolation", {"fault"}, 0xc0000005UL},
    {"UnknownActionFails", {"argv", "frobnicate"}, 100},
};

class EndingTest : public testing::TestWithParam<ending_case> {};

TEST_P(EndingTest, ExitCodeIsAsExpected) {
  program_outcome outcome = run_child_with(GetParam().words);
  ASSERT_TRUE(outcome.started) << system_error_text(outcome.start_error);
  EXPECT_EQ(describe_exit(outcome.exit_code), describe_exit(GetParam().exit_code)) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(Rows, EndingTest, testing::ValuesIn(ending_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ChildProcess, ExitCodesInWords) {
  EXPECT_EQ(describe_exit(0), "exit 0");
  EXPECT_EQ(describe_exit(259), "exit 259");
  EXPECT_EQ(describe_exit(0xbfffffffUL), "exit 3221225471");
  EXPECT_EQ(describe_exit(0xc0000005UL), "exception 0xc0000005");
}

// Megabytes on both streams at once: neither pipe stalls the child, and the
// bytes arrive as written (no "\r\n" for "\n": the pipes are read raw).
TEST(ChildProcess, BothStreamsCollectedWhole) {
  program_outcome outcome =
      run_child_with({"out", "3000000", "err", "2000000", "say", "line\nnext\n", "saye", "\n"});
  ASSERT_TRUE(outcome.started) << system_error_text(outcome.start_error);
  EXPECT_EQ(outcome.exit_code, 0u);
  EXPECT_TRUE(outcome.out == pattern(3000000) + "line\nnext\n") << outcome.out.size() << " bytes";
  EXPECT_TRUE(outcome.err == pattern(2000000) + "\n") << outcome.err.size() << " bytes";
}

// Bytes a text-mode reader would change on the way (CR LF, a Ctrl-Z that
// ends text-mode input, NUL) go through standard input and back unchanged.
TEST(ChildProcess, InputReachesTheChildUnchanged) {
  std::string input = "a\r\nb\x1a" + std::string(1, '\0') + "c\n" + pattern(1 << 20);
  program_outcome outcome = run_child_with({"cat"}, input);
  ASSERT_TRUE(outcome.started) << system_error_text(outcome.start_error);
  EXPECT_EQ(outcome.exit_code, 0u);
  EXPECT_TRUE(outcome.out == input) << outcome.out.size() << " bytes of " << input.size();
}

// The child's environment is the block given, entry for entry and in its
// order (not sorted), values with '=' and text beyond ASCII included.
TEST(ChildProcess, EnvironmentIsExactlyTheBlockGiven) {
  std::vector<std::string> env = {"ZED=last first", "Path=C:\\x;D:\\y", "EQ==a=b",
                                  "\xc3\x9c"
                                  "BER=\xe2\x82\xac",
                                  "EMPTY="};
  program_run run(KREL_TEST_CHILD, {KREL_TEST_CHILD, "env"});
  run.env = env;
  program_outcome outcome = run_program(run);
  ASSERT_TRUE(outcome.started) << system_error_text(outcome.start_error);
  EXPECT_EQ(outcome.exit_code, 0u) << outcome.err;
  std::vector<std::string> expected;
  for (const std::string& entry : env) expected.push_back(to_hex(entry));
  std::vector<std::string> got = lines_of(outcome.out);
  if (under_wine(wine_quirk::environment_gets_wines_entries)) {
    ASSERT_GE(got.size(), expected.size()) << outcome.out;
    for (size_t i = expected.size(); i < got.size(); ++i)
      EXPECT_TRUE(is_wines_own_entry(from_hex(got[i]))) << from_hex(got[i]);
    got.resize(expected.size());
  }
  EXPECT_EQ(got, expected);
}

TEST(ChildProcess, EmptyEnvironmentGivesTheChildNone) {
  program_outcome outcome = run_child_with({"env", "say", "end"});
  ASSERT_TRUE(outcome.started) << system_error_text(outcome.start_error);
  std::vector<std::string> got = lines_of(outcome.out);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "end");
  got.pop_back();
  if (under_wine(wine_quirk::environment_gets_wines_entries)) {
    EXPECT_FALSE(got.empty()) << "wine gave no entries of its own";
    for (const std::string& line : got) EXPECT_TRUE(is_wines_own_entry(from_hex(line))) << line;
  } else {
    EXPECT_EQ(got, std::vector<std::string>{});
  }
}

struct handles_case {
  const char* name;
  std::vector<int> no_handle;
  std::string expected;
  std::string under_wine;  // wine_quirk::missing_handle_is_a_device
};

const handles_case handles_cases[] = {
    {"AllThreeArePipes", {}, "stdin pipe\nstdout pipe\nstderr pipe\n", ""},
    {"WithoutInput",
     {0},
     "stdin none\nstdout pipe\nstderr pipe\n",
     "stdin char\nstdout pipe\nstderr pipe\n"},
    {"WithoutInputAndError",
     {0, 2},
     "stdin none\nstdout pipe\nstderr none\n",
     "stdin char\nstdout pipe\nstderr char\n"},
};

class HandlesTest : public testing::TestWithParam<handles_case> {};

TEST_P(HandlesTest, ChildSeesTheStandardHandlesGiven) {
  program_run run(KREL_TEST_CHILD, {KREL_TEST_CHILD, "handles"});
  run.no_handle = GetParam().no_handle;
  program_outcome outcome = run_program(run);
  ASSERT_TRUE(outcome.started) << system_error_text(outcome.start_error);
  if (!GetParam().no_handle.empty() && under_wine(wine_quirk::missing_handle_is_a_device))
    EXPECT_EQ(outcome.out, GetParam().under_wine);
  else
    EXPECT_EQ(outcome.out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, HandlesTest, testing::ValuesIn(handles_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ChildProcess, StartsInTheDirectoryGiven) {
  scratch_dir scratch;
  std::string dir = scratch.dir("work \xc3\xa9");
  program_run run(KREL_TEST_CHILD, {KREL_TEST_CHILD, "cwd"});
  run.cwd = dir;
  program_outcome outcome = run_program(run);
  ASSERT_TRUE(outcome.started) << system_error_text(outcome.start_error);
  EXPECT_EQ(outcome.out, to_hex(dir) + "\n");
}

struct start_failure_case {
  const char* name;
  const char* file;     // in a scratch directory; empty: none
  std::string content;  // its content
  unsigned long error;  // CreateProcessW's
};

const start_failure_case start_failure_cases[] = {
    {"MissingProgram", "", "", ERROR_FILE_NOT_FOUND},
    {"EmptyFile", "empty.exe", "", ERROR_BAD_EXE_FORMAT},
    {"TextFile", "text.exe", "echo this is no program\r\n", ERROR_BAD_EXE_FORMAT},
    {"TruncatedProgram", "truncated.exe", "MZ\x90", ERROR_BAD_EXE_FORMAT},
};

class StartFailureTest : public testing::TestWithParam<start_failure_case> {};

TEST_P(StartFailureTest, ProgramDoesNotStartAndTheErrorSaysWhy) {
  scratch_dir scratch;
  std::string file = GetParam().file;
  std::string program =
      file.empty() ? scratch.path("missing.exe") : scratch.file(file, GetParam().content);
  program_outcome outcome = run_program({program, {program, "exit", "0"}});
  EXPECT_FALSE(outcome.started) << describe_exit(outcome.exit_code);
  EXPECT_EQ(system_error_text(outcome.start_error), system_error_text(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(Rows, StartFailureTest, testing::ValuesIn(start_failure_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// Windows refuses a command line of more than 32,767 characters (with its
// final NUL); wine starts the program with the line cut there.
TEST(ChildProcess, CommandLineOverTheLimit) {
  std::string line = command_line_for({KREL_TEST_CHILD, "cmdline", "--", std::string(32768, 'x')});
  program_outcome outcome = run_child_with({"cmdline", "--", std::string(32768, 'x')});
  if (under_wine(wine_quirk::long_command_lines_start)) {
    ASSERT_TRUE(outcome.started) << system_error_text(outcome.start_error);
    EXPECT_TRUE(outcome.out == to_hex(line.substr(0, 32766)) + "\n") << outcome.out.size();
  } else {
    EXPECT_FALSE(outcome.started);
    EXPECT_EQ(system_error_text(outcome.start_error),
              system_error_text(ERROR_FILENAME_EXCED_RANGE));
  }
}

// At the limit the program starts with the whole line on either.
TEST(ChildProcess, CommandLineAtTheLimitStarts) {
  std::string line = command_line_for({KREL_TEST_CHILD, "cmdline", "--"});
  std::string filler(32766 - line.size() - 1, 'y');
  line += " " + filler;
  ASSERT_EQ(widen(line).size(), 32766u);
  program_run run(KREL_TEST_CHILD, {});
  run.command_line = line;
  program_outcome outcome = run_program(run);
  ASSERT_TRUE(outcome.started) << system_error_text(outcome.start_error);
  EXPECT_EQ(outcome.out, to_hex(line) + "\n");
}

// As a wrapped tool: it logs its arguments and input, writes what it is told
// and exits with the code it is told.
TEST(ChildProcess, FakeToolLogsItsArgumentsAndInput) {
  scratch_dir scratch;
  std::string log = scratch.path("tool \xc3\xa4.log");
  program_run run(KREL_TEST_CHILD, {"tool.exe", "--plugin", "a b", ""});
  run.env = {"FAKE_TOOL_LOG=" + log, "FAKE_TOOL_STDOUT=out", "FAKE_TOOL_STDERR=err",
             "FAKE_TOOL_EXIT=7"};
  run.input = "in\r\n";
  program_outcome outcome = run_program(run);
  ASSERT_TRUE(outcome.started) << system_error_text(outcome.start_error);
  EXPECT_EQ(outcome.exit_code, 7u);
  EXPECT_EQ(outcome.out, "out");
  EXPECT_EQ(outcome.err, "err");
  EXPECT_EQ(read_file(log, "(missing)"), "8:tool.exe\n8:--plugin\n3:a b\n0:\nin\r\n");
}

}  // namespace
