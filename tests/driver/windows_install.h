// Windows installations of the built wrapper programs for the end-to-end
// tests, and runs of the programs in them with the test child as the tool.
//
// A tree is laid out as `cmake --install` lays it out (krel_config.h says
// where): <prefix>\bin\krel-{ar,ranlib,nm}.exe, the version directory
// <libdir>\<target>\<version>\ (with the README the installation puts there),
// the tool directory <prefix>\<target>\bin\ and the plugin directory
// <libexecdir>\<target>\<version>\, the last two empty until a test places a
// tool or the plugin. Paths are UTF-8 with '\' between components.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows/child_process.h"
#include "windows/scratch_dir.h"

// The built program of a personality ("ar", "ranlib", "nm").
std::string built_wrapper(const std::string& personality);

struct windows_install {
  std::string prefix;
  std::string bin_dir() const;      // <prefix>\bin\ .
  std::string tool_dir() const;     // <prefix>\<target>\bin\ .
  std::string plugin_dir() const;   // <prefix>\<libexecdir>\<target>\<version>\ .
  std::string version_dir() const;  // <prefix>\<libdir>\<target>\<version>\ .
  // <prefix>\bin\krel-<personality>.exe
  std::string program(const std::string& personality) const;
};
// Makes the tree at `prefix` (its missing parents too) with the three programs.
windows_install make_windows_install(const std::string& prefix);

// The tool's name along PATH, without ".exe": "<target>-<personality>".
std::string target_prefixed(const std::string& personality);

// Copies the test child to `path` (parents made), where it stands in for a
// tool; returns `path`.
std::string place_tool(const std::string& path);
// A readable file named libvrell_plugin.so in `dir` (the fake tool never
// loads it); returns its path.
std::string place_plugin(const std::string& dir);

// One start of a wrapper program; the tests name the fields they give.
struct wrapper_call {
  std::string program;
  // The command line's first word; the program's path when empty.
  std::string name = "";
  std::vector<std::string> args = {};  // after the first word
  // "NAME=value" entries beyond the fake tool's log: no PATH unless given.
  std::vector<std::string> env = {};
  std::string log = "";    // the fake tool's log file; none when empty
  std::string input = "";  // the program's standard input
};

struct wrapper_outcome {
  program_outcome run;
  // What the fake tool logged: whether it ran, and its arguments as
  // CommandLineToArgvW gave them to it, its own name first.
  bool tool_ran = false;
  std::vector<std::string> tool_args;
  std::string tool_input;  // the standard input it read
};

wrapper_outcome run_wrapper(const wrapper_call& call);

// `text` as the programs' own messages reach their standard error: the C
// runtime writes it as text, each "\n" as "\r\n", as Windows text has it
// (the tool's output passes through untouched).
std::string as_text(const std::string& text);

// Whether the two paths name one file (the volume's serial number and the
// file's index agree): the tests compare what the programs hand over, which
// may spell a directory with "..\" or '/', with the file they placed.
bool same_file(const std::string& a, const std::string& b);

// The "<length>:<bytes>\n" entries of the fake tool's log, in order; what
// follows them, the input it read, goes to *input.
std::vector<std::string> read_tool_log(const std::string& path, std::string* input);

// A test with a fresh installation tree in a scratch directory and krel-ar
// to run there, started by its path, the fake tool logging to `log`.
class windows_install_test : public testing::Test {
 protected:
  scratch_dir scratch;
  std::string log = scratch.path("tool.log");
  windows_install tree = make_windows_install(scratch.path("tc"));

  wrapper_outcome run_ar(std::vector<std::string> args, std::vector<std::string> env = {}) {
    return run_wrapper({.program = tree.program("ar"),
                        .args = std::move(args),
                        .env = std::move(env),
                        .log = log});
  }
};
