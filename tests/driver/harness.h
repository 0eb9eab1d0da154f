// Running the built wrapper programs in scratch installation trees.
#pragma once

#include <string>
#include <vector>

// What a finished process left behind.
struct run_result {
  int wait_status = -1;  // raw wait status
  std::string out;       // its standard output
  std::string err;       // its standard error
  int exit_code() const;  // the exit code, or -1 when it did not exit
};

// Runs `path` with `argv` (argv[0] included) and exactly the environment `env`
// ("NAME=value" entries), standard input from `input`, in directory `cwd`
// (unchanged when empty), as user `uid` when it is not negative (the caller
// must be root then).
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

// Paths of the built programs and fixtures.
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
