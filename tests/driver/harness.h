// Running the built wrapper programs in scratch installation trees.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "scratch_dir.h"

// Runs `path` with `argv` (argv[0] included) and exactly the environment `env`
// ("NAME=value" entries), with standard input from `input`, in directory `cwd`
// (unchanged when empty), as user `uid` when it is not negative, and waits
// for it.
child_outcome run_program(const std::string& path, const std::vector<std::string>& argv,
                          const std::vector<std::string>& env, const std::string& input = "",
                          const std::string& cwd = "", int uid = -1);
// The same, started as `options` say beyond those three.
child_outcome run_program(const std::string& path, const std::vector<std::string>& argv,
                          const std::vector<std::string>& env, child_run options);

// An installation laid out as the configured one, rooted at `prefix`: the
// wrapper programs copied into its bin directory, the directories of the tool
// and plugin lookups created. Nothing is placed in them.
struct install_tree {
  std::string prefix;
  std::string bin_dir() const;      // <prefix>/<bindir>/
  std::string tool_dir() const;     // <prefix>/<target>/bin/
  std::string plugin_dir() const;   // <prefix>/<libexecdir>/<target>/<version>/
  std::string version_dir() const;  // <prefix>/<libdir>/<target>/<version>/
  // The tool directory entry as the wrappers spell it for a program in bin_dir().
  std::string tool_dir_as_searched() const;
  std::string plugin_dir_as_searched() const;
};
install_tree make_install_tree(const std::string& prefix, bool with_programs = true);

// One build of the wrapper programs: the paths of the three and whether they
// are linked statically (a dynamically linked one needs a descriptor for its
// loader before it runs at all).
struct program_build {
  const char* name;
  const char* ar;
  const char* nm;
  const char* ranlib;
  bool is_static;
};

// The build under test: the one the environment variable KREL_TEST_PROGRAMS
// names ("glibc", "musl"), or the first the build tree has when it is not set.
// Ends the test program when it names a build that is not there.
const program_build& programs_under_test();

// The tool's name as looked up along PATH: "<target>-<personality>".
std::string prefixed(const std::string& personality);

// What the trace (KREL_TRACE=1) says of one lookup of `name`: a line for each
// candidate passed over with its reason, in order, then the one found, or
// nothing more when `found` is empty.
struct passed_over {
  std::string candidate;
  std::string reason;
};
std::string lookup_trace(const std::string& name, const std::vector<passed_over>& passed,
                         const std::string& found);

// Paths of the built programs (of the build under test) and fixtures.
std::string wrapper_path(const std::string& personality);
std::string fake_tool_path();
std::string test_plugin_path();

// The directories a wrapper's KREL_TRACE says it added to its target
// directories ("Add target directory: ..." lines), in order.
std::vector<std::string> traced_target_dirs(const std::string& trace);

// "<length>:<bytes>" lines of the fake tool's log back into an argument vector.
struct fake_tool_log {
  std::vector<std::string> argv;
  std::string input;
  bool ran = false;
};
fake_tool_log read_fake_tool_log(const std::string& path);
// The descriptors the fake tool found open when it started, from the file
// named by its FAKE_TOOL_FDS; *written says whether it wrote that file.
std::vector<int> read_fake_tool_fds(const std::string& path, bool* written);
