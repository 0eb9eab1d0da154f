// Running the built wrapper programs in scratch installation trees.
#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

// What a finished process left behind.
struct run_result {
  int wait_status = -1;  // raw wait status
  std::string out;       // its standard output
  std::string err;       // its standard error
  int exit_code() const;  // the exit code, or -1 when it did not exit
};

// How the process is started beyond its arguments and environment.
struct run_options {
  std::string input;    // its standard input
  std::string cwd;      // its working directory; unchanged when empty
  int uid = -1;         // run as this user (and group) when not negative; the caller must be root
                        // (when it cannot be done, the child ends as for before_exec)
  // Descriptors among 0, 1 and 2 that it starts with closed; the others are
  // files, whose contents become run_result's out and err.
  std::vector<int> closed_fds;
  bool ignore_sigchld = false;  // starts with SIGCHLD ignored, as some callers leave it
  // RLIMIT_NPROC, so that a program that keeps starting itself runs out of
  // processes instead of filling the machine (not enforced for root).
  rlim_t process_limit = RLIM_INFINITY;
  // Called in the child first of all, while it still runs as the caller; a
  // non-empty result is written to standard error and the child ends with
  // status 125 (see skipped()).
  std::string (*before_exec)() = nullptr;
};

// Whether a run ended because its before_exec or the change of user could not
// be done; its standard error then says why, for a skipped test.
bool skipped(const run_result& r);

// Runs `path` with `argv` (argv[0] included) and exactly the environment `env`
// ("NAME=value" entries), started as `options` say, and waits for it.
run_result run_program(const std::string& path, const std::vector<std::string>& argv,
                       const std::vector<std::string>& env, const run_options& options);
// The same with standard input from `input`, in directory `cwd` (unchanged
// when empty), as user `uid` when it is not negative.
run_result run_program(const std::string& path, const std::vector<std::string>& argv,
                       const std::vector<std::string>& env, const std::string& input = "",
                       const std::string& cwd = "", int uid = -1);

// A fresh directory under the temporary directory, removed with its contents
// when the object goes.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void make_dirs(const std::string& path);
void write_file(const std::string& path, const std::string& content, int mode = 0644);
std::string read_file(const std::string& path);
void copy_file(const std::string& from, const std::string& to, int mode = 0755);
void remove_tree(const std::string& path);
bool path_exists(const std::string& path);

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

// Paths of the built programs (of the build under test) and fixtures.
std::string wrapper_path(const std::string& personality);
std::string fake_tool_path();
std::string test_plugin_path();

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
