// Starting a program on Windows: the launches that fail before any child
// starts (and what they report), the search along a PATH of ';'-separated
// directories in which "name.exe" comes before "name", the environment a
// child gets, and its arguments, which reach it through a command line that
// it parses itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "pex/command_line.h"
#include "pex/pex.h"
#include "windows/child_process.h"
#include "windows/files.h"
#include "windows/scratch_dir.h"
#include "windows/text.h"
#include "windows/wine.h"
#include "windows_runner.h"

namespace {

// "<dir>" in `text` stands for the scratch directory.
std::string in_scratch(const scratch_dir& scratch, std::string text) {
  for (size_t at; (at = text.find("<dir>")) != std::string::npos;) {
    text.replace(at, 5, scratch.path());
  }
  return text;
}

struct refusal_case {
  const char* name;
  int flags;
  const char* program;  // "<dir>" is the scratch directory
  std::vector<std::string> args;
  std::vector<std::string> env;  // none when empty
  const char* result;
};

const std::vector<std::string> plain_args = {"prog", "exit", "0"};

const refusal_case refusal_cases[] = {
    {"MissingProgram", 0, "<dir>\\missing.exe", plain_args, {}, "execv ENOENT"},
    {"MissingDirectory", 0, "<dir>\\no dir\\tool.exe", plain_args, {}, "execv ENOENT"},
    {"MissingAlongThePath",
     PEX_PATH_SEARCH,
     "krel-no-such-program",
     plain_args,
     {"PATH=<dir>;<dir>\\no dir"},
     "execvp ENOENT"},
    {"PathSearchTakesAPathAsGiven",
     PEX_PATH_SEARCH,
     "<dir>\\missing",
     plain_args,
     {"PATH=<dir>"},
     "execvp ENOENT"},
    {"Directory", 0, "<dir>\\sub.exe", plain_args, {}, "execv EACCES"},
    {"NoProgramInside", 0, "<dir>\\text.exe", plain_args, {}, "execv ENOEXEC"},
    // cmd.exe would split the arguments of a batch file by rules of its own
    {"BatchFile", 0, "<dir>\\script.bat", plain_args, {}, "execv ENOEXEC"},
    {"CommandFileInAnyCase", 0, "<dir>\\script.CmD", plain_args, {}, "execv ENOEXEC"},
    // no command line gives a program's name with a '"' back
    {"QuoteInTheProgramsName", 0, KREL_TEST_CHILD, {"a\"b", "exit", "0"}, {}, "execv ENOEXEC"},
    {"ArgumentNotUtf8", 0, KREL_TEST_CHILD, {"prog", "\xff"}, {}, "execv EILSEQ"},
    {"EnvironmentNotUtf8", 0, KREL_TEST_CHILD, plain_args, {"A=\xc3"}, "execv EILSEQ"},
};

// One table, no child started: each launch fails with the POSIX call's name
// ("execvp" with PEX_PATH_SEARCH) and an errno number, and counts no child.
TEST(Launch, RefusedBeforeAnyChildStarts) {
  scratch_dir scratch;
  scratch.dir("sub.exe");
  scratch.file("text.exe", "echo this is no program\r\n");
  scratch.file("script.bat", "@echo off\r\nexit 0\r\n");
  scratch.file("script.CmD", "@echo off\r\nexit 0\r\n");
  for (const refusal_case& row : refusal_cases) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> env;
    for (const std::string& entry : row.env) env.push_back(in_scratch(scratch, entry));
    pex_runner* r = pex_new(0, "pex-test", nullptr);
    EXPECT_EQ(launch(r, PEX_FINAL | row.flags, in_scratch(scratch, row.program), row.args,
                     row.env.empty() ? nullptr : &env, "NUL"),
              row.result);
    EXPECT_EQ(r->child_count, 0);
    pex_release(r);
  }
}

// pex_run_once reports a launch that failed and leaves the status alone.
TEST(Launch, RunOnceReportsTheLaunchsFailure) {
  text_vector argv(plain_args);
  int status = 12345, err = -1;
  const char* errmsg = pex_run_once(PEX_FINAL | PEX_PATH_SEARCH, "krel-no-such-program", argv.get(),
                                    "pex-test", "NUL", nullptr, &status, &err);
  EXPECT_EQ(launch_text(errmsg, err), "execvp ENOENT");
  EXPECT_EQ(status, 12345);
}

struct search_case {
  const char* name;
  const char* entry;    // the PATH entry of the environment; "<dir>" as above
  const char* program;  // the name searched for
  const char* cwd;      // below the scratch directory; empty: unchanged
  const char* result;   // "null": the child ran and ended with 0
};

// Directory "exe" holds tool.exe (the test child) beside "tool", a text file
// that cannot run; "bare" holds only such a "tool"; "scripts" a batch file.
// Which file was taken shows in whether the launch failed.
const search_case search_cases[] = {
    {"ExeBeforeTheBareNameInADirectory", "PATH=<dir>\\exe", "tool", "", "null"},
    {"BareNameBeforeALaterDirectorysExe", "PATH=<dir>\\bare;<dir>\\exe", "tool", "",
     "execvp ENOEXEC"},
    {"EmptyElementIsTheWorkingDirectory", "PATH=<dir>\\missing;;<dir>\\bare", "tool", "exe",
     "null"},
    {"DirectoryWithATrailingSeparator", "PATH=<dir>\\missing\\;<dir>\\exe\\", "tool", "", "null"},
    {"VariableNamedInAnyCase", "pAtH=<dir>\\exe", "tool", "", "null"},
    {"ExtensionGivenIsTakenAsIs", "PATH=<dir>\\bare;<dir>\\exe", "tool.exe", "", "null"},
    {"NoPathInTheEnvironment", "OTHER=<dir>\\exe", "tool", "", "execvp ENOENT"},
    {"BatchFileFoundIsRefused", "PATH=<dir>\\scripts", "script.bat", "", "execvp ENOEXEC"},
    {"BareNameDoesNotTakeABatchFile", "PATH=<dir>\\scripts", "script", "", "execvp ENOENT"},
};

// PEX_PATH_SEARCH along the PATH of the environment passed.
TEST(Launch, PathSearchOfThePassedEnvironment) {
  scratch_dir scratch;
  const std::string child = read_file(KREL_TEST_CHILD);
  scratch.file("exe\\tool.exe", child);
  scratch.file("exe\\tool", "not a program\r\n");
  scratch.file("bare\\tool", "not a program\r\n");
  scratch.file("scripts\\script.bat", "@echo off\r\n");
  for (const search_case& row : search_cases) {
    SCOPED_TRACE(row.name);
    std::optional<working_dir_change> in_dir;
    if (*row.cwd != '\0') {
      in_dir.emplace(scratch.path(row.cwd));
      ASSERT_TRUE(in_dir->entered());
    }
    const std::vector<std::string> env = {in_scratch(scratch, row.entry)};
    pex_runner* r = pex_new(0, "pex-test", nullptr);
    EXPECT_EQ(launch(r, PEX_FINAL | PEX_PATH_SEARCH, row.program, {row.program, "exit", "0"}, &env,
                     "NUL"),
              row.result);
    if (std::string(row.result) == "null") {
      EXPECT_EQ(statuses(r, 1), "exit 0");
    }
    pex_release(r);
  }
}

// Without an environment of its own, the child is searched for along our
// PATH as it is at the launch.
TEST(Launch, PathSearchOfOurOwnPath) {
  scratch_dir scratch;
  scratch.file("exe\\tool.exe", read_file(KREL_TEST_CHILD));
  scratch.file("bare\\tool", "not a program\r\n");
  std::wstring ours(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
  ours.resize(GetEnvironmentVariableW(L"PATH", ours.data(), static_cast<DWORD>(ours.size())));
  const struct {
    std::string path;
    const char* result;
  } cases[] = {
      {scratch.path("bare") + ";" + scratch.path("exe"), "execvp ENOEXEC"},
      {scratch.path("exe"), "null"},
  };
  for (const auto& row : cases) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", widen(row.path).c_str()));
    pex_runner* r = pex_new(0, "pex-test", nullptr);
    EXPECT_EQ(launch(r, PEX_FINAL | PEX_PATH_SEARCH, "tool", {"tool", "exit", "5"}, nullptr, "NUL"),
              row.result)
        << row.path;
    if (std::string(row.result) == "null") {
      EXPECT_EQ(statuses(r, 1), "exit 5");
    }
    pex_release(r);
  }
  SetEnvironmentVariableW(L"PATH", ours.empty() ? nullptr : ours.c_str());
}

// The "<hex>" lines of the child's env action, back to entries.
std::vector<std::string> entries_of_env_output(const std::string& out) {
  std::vector<std::string> entries;
  for (const std::string& line : lines_of(out)) entries.push_back(from_hex(line));
  return entries;
}

// The child's env action, started through a runner with `env` (null: ours).
std::vector<std::string> child_environment(const std::vector<std::string>* env) {
  pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
  const std::string launched = launch(r, 0, KREL_TEST_CHILD, child_args({"env"}), env);
  const std::string out = read_all(pex_output_stream(r, 1));
  const std::string ended = statuses(r, 1);
  pex_release(r);
  if (launched != "null" || ended != "exit 0") return {"launch: " + launched, "ended: " + ended};
  return entries_of_env_output(out);
}

// A passed environment is all the child has, entry for entry and in its
// order; an empty one leaves it none. Wine adds entries of its own after them.
TEST(Environment, ChildHasExactlyTheEnvironmentPassed) {
  const std::vector<std::vector<std::string>> environments = {
      {"ZED=last first", "Path=C:\\x;D:\\y", "EQ==a=b",
       "\xc3\x9c"
       "BER=\xe2\x82\xac",
       "EMPTY="},
      {},
  };
  for (const std::vector<std::string>& env : environments) {
    std::vector<std::string> got = child_environment(&env);
    if (under_wine(wine_quirk::environment_gets_wines_entries)) {
      ASSERT_GE(got.size(), env.size());
      for (size_t i = env.size(); i < got.size(); ++i)
        EXPECT_TRUE(is_wines_own_entry(got[i])) << got[i];
      got.resize(env.size());
    }
    EXPECT_EQ(got, env);
  }
}

// Without an environment of its own the child gets ours, as it is now.
TEST(Environment, ChildInheritsOursWithoutOne) {
  const std::string entry = "KREL_PEX_TEST=\xc3\xa4 \xe2\x82\xac";
  ASSERT_TRUE(SetEnvironmentVariableW(L"KREL_PEX_TEST", widen("\xc3\xa4 \xe2\x82\xac").c_str()));
  const std::vector<std::string> got = child_environment(nullptr);
  EXPECT_NE(std::find(got.begin(), got.end(), entry), got.end()) << testing::PrintToString(got);
}

// The "<i>:<hex>" lines of the child's argv action, as hexadecimal texts.
std::vector<std::string> hex_args(const std::string& out) {
  std::vector<std::string> args;
  for (const std::string& line : lines_of(out)) args.push_back(line.substr(line.find(':') + 1));
  return args;
}

// Every argument reaches the child as given, as CommandLineToArgvW and the C
// run-time read its command line (the child fails when they differ): all in
// one start. The program's own name is any text but a '"'.
TEST(Arguments, ReachTheChildExactly) {
  const std::vector<std::string> args = {
      "name with space \xc3\xa4",
      "argv",
      "--",
      "plain",
      "",
      "two words",
      "tab\there",
      "new\nline",
      "a\"quote",
      "\"",
      "\"\"",
      "back\\slash",
      "back\\\"quote",
      "two\\\\\"quotes",
      "trailing\\",
      "trailing space\\",
      "trailing two\\\\",
      "\\\\server\\share\\",
      "C:\\Program Files\\",
      "\xc3\xbc\xe2\x82\xac",
      "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
      " ",
  };
  pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
  EXPECT_EQ(launch(r, 0, KREL_TEST_CHILD, args), "null");
  const std::string out = read_all(pex_output_stream(r, 1));
  EXPECT_EQ(statuses(r, 1), "exit 0");
  pex_release(r);
  std::vector<std::string> expected;
  for (const std::string& arg : args) expected.push_back(to_hex(arg));
  EXPECT_EQ(hex_args(out), expected);
}

// The longest command line Windows takes (32,766 UTF-16 units) reaches the
// child whole; one unit more is refused with E2BIG before any start, where
// Windows would refuse it too and wine would start the child with it cut.
TEST(Arguments, LongestCommandLineArrivesWholeAndLongerIsRefused) {
  std::vector<std::string> args = {KREL_TEST_CHILD, "argv", "--", "x"};
  bool valid = false;
  char* line = windows_command_line(text_vector(args).get(), &valid);
  const size_t room = 32766 - (widen(line).size() - 1);
  std::free(line);
  args.back() = std::string(room, 'x');

  pex_runner* r = pex_new(PEX_PIPES, "pex-test", nullptr);
  EXPECT_EQ(launch(r, 0, KREL_TEST_CHILD, args), "null");
  const std::vector<std::string> got = hex_args(read_all(pex_output_stream(r, 1)));
  EXPECT_EQ(statuses(r, 1), "exit 0");
  pex_release(r);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(got[3] == to_hex(args[3])) << got[3].size() / 2 << " bytes of " << room;

  args.back() += "x";
  pex_runner* over = pex_new(PEX_PIPES, "pex-test", nullptr);
  EXPECT_EQ(launch(over, 0, KREL_TEST_CHILD, args), "execv E2BIG");
  EXPECT_EQ(over->child_count, 0);
  pex_release(over);
}

}  // namespace
