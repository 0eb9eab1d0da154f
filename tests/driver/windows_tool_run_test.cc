// How the tool runs on Windows and how its end comes back: the arguments
// reach it exactly through a command line it parses itself, all 32 bits of
// its exit code come through, an unhandled exception that ends it is told
// in words, and a tool the system cannot start is reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krel_config.h"
#include "windows/files.h"
#include "windows/scratch_dir.h"
#include "windows_install.h"

namespace {

class WindowsToolRun : public windows_install_test {
 protected:
  std::string plugin = place_plugin(tree.plugin_dir());
};

// Every kind of argument a command line must quote or escape, in one run:
// the tool's own parser gives each back byte for byte, after the archiver's
// first argument got its '-'. The tool has the program's standard handles:
// it reads the input, and its output comes back as it wrote it.
TEST_F(WindowsToolRun, ArgumentsReachTheToolByteForByte) {
  const std::string tool = place_tool(tree.tool_dir() + "ar.exe");
  const std::vector<std::string> args = {
      "rcs",
      "lib with spaces.a",
      "",
      "tab\there",
      "say \"hi\"",
      "\"",
      "trailing\\",
      "trailing space\\ ",
      "two before a quote\\\\\"",
      "C:\\dir\\",
      "\\\\server\\share\\",
      "new\nline",
      "\xc3\xbc\xc3\xb1\xc3\xaf\xc3\xa7\xc3\xb8\xc3\xb0\xc3\xa9 \xe2\x82\xac "
      "\xe6\x97\xa5\xe6\x9c\xac "
      "\xf0\x9f\x98\x80",
      "-",
      "@not-a-file",
  };
  const std::string input = "input\r\nwith a Ctrl-Z \x1a and more\n";
  wrapper_outcome outcome =
      run_wrapper({.program = tree.program("ar"),
                   .args = args,
                   .env = {"FAKE_TOOL_STDOUT=out \xe2\x82\xac\n", "FAKE_TOOL_STDERR=err\n"},
                   .log = log,
                   .input = input});
  EXPECT_EQ(describe_exit(outcome.run.exit_code), "exit 0") << outcome.run.err;
  EXPECT_EQ(outcome.run.out, "out \xe2\x82\xac\n");
  EXPECT_EQ(outcome.run.err, "err\n");
  EXPECT_EQ(outcome.tool_input, input);
  ASSERT_TRUE(outcome.tool_ran) << outcome.run.err;
  ASSERT_GE(outcome.tool_args.size(), 3u);
  std::vector<std::string> expected = {outcome.tool_args[0], "--plugin", outcome.tool_args[2],
                                       "-rcs"};
  expected.insert(expected.end(), args.begin() + 1, args.end());
  EXPECT_EQ(outcome.tool_args, expected);
  EXPECT_TRUE(same_file(outcome.tool_args[0], tool)) << outcome.tool_args[0];
  EXPECT_TRUE(same_file(outcome.tool_args[2], plugin)) << outcome.tool_args[2];
}

struct exit_case {
  const char* code;  // FAKE_TOOL_EXIT
  unsigned long expected;
};

// The tool's exit code is the program's, all 32 bits of it, with nothing
// written: codes above 255 too, and -1's (a program's own code, however
// large).
TEST_F(WindowsToolRun, ExitCodePassesThrough) {
  place_tool(tree.tool_dir() + "ar.exe");
  const exit_case cases[] = {
      {"0", 0},
      {"1", 1},
      {"2", 2},
      {"255", 255},
      {"256", 256},
      {"0x12345678", 0x12345678UL},
      {"0xffffffff", 0xffffffffUL},
  };
  for (const exit_case& row : cases) {
    SCOPED_TRACE(row.code);
    wrapper_outcome outcome = run_ar({"t", "lib.a"}, {std::string("FAKE_TOOL_EXIT=") + row.code});
    EXPECT_TRUE(outcome.tool_ran);
    EXPECT_EQ(describe_exit(outcome.run.exit_code), describe_exit(row.expected));
    EXPECT_EQ(outcome.run.err, "");
  }
}

struct exception_case {
  const char* code;  // FAKE_TOOL_RAISE
  const char* words;
};

// A tool ended by an unhandled exception: its code and name on standard
// error, and status 1, as a signal is reported on POSIX.
TEST_F(WindowsToolRun, ToolEndedByAnExceptionIsReported) {
  const std::string tool = place_tool(tree.tool_dir() + "ar.exe");
  const exception_case cases[] = {
      {"0xc0000005", "exception 0xC0000005 [access violation]"},
      {"0xc0000094", "exception 0xC0000094 [integer division by zero]"},
      {"0xc0001234", "exception 0xC0001234 [unknown exception]"},
  };
  for (const exception_case& row : cases) {
    SCOPED_TRACE(row.code);
    wrapper_outcome outcome = run_ar({"t"}, {std::string("FAKE_TOOL_RAISE=") + row.code});
    EXPECT_TRUE(outcome.tool_ran);
    EXPECT_EQ(describe_exit(outcome.run.exit_code), "exit 1");
    const std::string handed = outcome.tool_args.empty() ? tool : outcome.tool_args[0];
    EXPECT_EQ(outcome.run.err, as_text(handed + " terminated with " + row.words + "\n"));
  }
}

struct start_failure {
  const char* name;
  const char* file;  // in the tool directory
  const char* content;
  std::string message;  // "TOOL" stands for the tool's path as the program names it
};

// Windows runs a program by its format, never by its name or a first line:
// an empty file, or a batch script, is found as the tool and cannot be
// started; the message names the call, as on POSIX, and the system's reason.
// A batch file by its own name (ar.bat) is no tool at all: cmd.exe would
// split its arguments by rules of its own.
TEST_F(WindowsToolRun, ToolThatCannotStartIsReported) {
  const std::string batch = "@echo off\r\nexit /b 0\r\n";
  const start_failure cases[] = {
      {"an empty ar.exe", "ar.exe", "", "Error running TOOL: execvp: Exec format error\n"},
      {"a batch script as ar", "ar", batch.c_str(),
       "Error running TOOL: execvp: Exec format error\n"},
      {"a batch file ar.bat", "ar.bat", batch.c_str(),
       tree.program("ar") + ": Cannot find binary '" + target_prefixed("ar") + "'\n"},
  };
  // The tool directory as the program spells it, from its own directory.
  const std::string tool_dir = tree.bin_dir() + krel_libdir_from_bindir + krel_tool_dir_from_libdir;
  for (const start_failure& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string file = tree.tool_dir() + row.file;
    write_file(file, row.content);
    wrapper_outcome outcome = run_ar({"t"});
    EXPECT_FALSE(outcome.tool_ran);
    EXPECT_EQ(describe_exit(outcome.run.exit_code), "exit 1");
    std::string message = row.message;
    if (size_t at = message.find("TOOL"); at != std::string::npos)
      message.replace(at, 4, tool_dir + row.file);
    EXPECT_EQ(outcome.run.err, as_text(message));
    remove_tree(file);
  }
}

}  // namespace
