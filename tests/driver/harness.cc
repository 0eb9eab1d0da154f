/*
 * Builds scratch installation trees, starts wrapper programs in them and turns what they leave
 * behind, trace text and the fake tool's files, into values a test can compare. Paths come from
 * joining a prefix with configured relative directories, and the programs to copy come from the
 * build chosen through the environment. Expected traces are composed as plain text, so spelling
 * matters as much as the directory meant.
 */
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

#include "krel_config.h"
#include "krel_test_programs.h"

child_outcome run_program(const std::string& path, const std::vector<std::string>& argv,
                          const std::vector<std::string>& env, const std::string& input,
                          const std::string& cwd, int uid) {
  child_run options;
  options.input = input;
  options.cwd = cwd;
  options.uid = uid;
  return run_program(path, argv, env, std::move(options));
}

child_outcome run_program(const std::string& path, const std::vector<std::string>& argv,
                          const std::vector<std::string>& env, child_run options) {
  // These three overwrite whatever the caller had set in `options`; its other fields pass through
  // unchanged.
  options.path = path;
  options.argv = argv;
  options.env = env;
  return run_child(options);
}

std::string prefixed(const std::string& personality) {
  return std::string(krel_target) + "-" + personality;
}

std::string lookup_trace(const std::string& name, const std::vector<passed_over>& passed,
                         const std::string& found) {
  std::string trace = "Looking for '" + name + "'\n";
  for (const passed_over& p : passed)
    trace += "  - passed over " + p.candidate + ": " + p.reason + "\n";
  if (!found.empty()) trace += "  - found: " + found + "\n";
  return trace;
}

std::string install_tree::bin_dir() const { return prefix + "/" + krel_bindir_rel; }
std::string install_tree::tool_dir() const { return prefix + "/" + krel_tool_dir_rel; }
std::string install_tree::plugin_dir() const { return prefix + "/" + krel_plugin_dir_rel; }
std::string install_tree::version_dir() const { return prefix + "/" + krel_version_dir_rel; }
// The pieces are joined as text and not normalised, so the result can differ in spelling from
// tool_dir() even where both name one directory. Comparisons with a trace need this spelling.
std::string install_tree::tool_dir_as_searched() const {
  return bin_dir() + krel_libdir_from_bindir + krel_tool_dir_from_libdir;
}
std::string install_tree::plugin_dir_as_searched() const {
  return bin_dir() + krel_libexecdir_from_bindir + krel_plugin_dir_from_libexecdir;
}

install_tree make_install_tree(const std::string& prefix, bool with_programs) {
  install_tree t{prefix};
  make_dirs(t.bin_dir());
  make_dirs(t.tool_dir());
  make_dirs(t.plugin_dir());
  make_dirs(t.version_dir());
  if (with_programs)
    for (const char* p : {"ar", "ranlib", "nm"})
      copy_file(wrapper_path(p), t.bin_dir() + "krel-" + p);
  return t;
}

const program_build& programs_under_test() {
  const char* wanted = std::getenv("KREL_TEST_PROGRAMS");
  // An empty value counts as unset.
  if (wanted == nullptr || *wanted == '\0') return program_builds[0];
  for (const program_build& build : program_builds) {
    if (std::strcmp(build.name, wanted) == 0) return build;
  }
  std::fprintf(stderr, "KREL_TEST_PROGRAMS=%s: this build tree has no such build of the programs\n",
               wanted);
  std::exit(2);
}

std::string wrapper_path(const std::string& personality) {
  const program_build& build = programs_under_test();
  if (personality == "ar") return build.ar;
  if (personality == "nm") return build.nm;
  // Every name other than "ar" and "nm" ends up here, not just "ranlib".
  return build.ranlib;
}
std::string fake_tool_path() { return KREL_TEST_CHILD; }
std::string test_plugin_path() { return KREL_TEST_PLUGIN; }

std::vector<std::string> traced_target_dirs(const std::string& trace) {
  std::vector<std::string> dirs;
  const std::string head = "Add target directory: ";
  for (std::size_t at = trace.find(head); at != std::string::npos; at = trace.find(head, at + 1)) {
    const std::size_t start = at + head.size();
    // On a last line without a newline, find() gives npos and the huge count is clamped, so the
    // rest of the trace is taken.
    dirs.push_back(trace.substr(start, trace.find('\n', start) - start));
  }
  return dirs;
}

fake_tool_log read_fake_tool_log(const std::string& path) {
  fake_tool_log log;
  // A missing log means the tool did not run, so a log left from an earlier run must be removed
  // first.
  if (!path_exists(path)) return log;
  std::string s = read_file(path);
  log.ran = true;
  size_t pos = s.find('\n');
  int argc = std::atoi(s.c_str() + 5);  // "argc=N"
  ++pos;
  for (int i = 0; i < argc; ++i) {
    size_t colon = s.find(':', pos);
    // Parsing stops at the colon. The length, not a delimiter, bounds the argument, so it may
    // itself hold colons or newlines.
    size_t len = std::strtoul(s.c_str() + pos, nullptr, 10);
    log.argv.push_back(s.substr(colon + 1, len));
    // Skips the colon, the bytes and the newline: after "argc=1\n" pos is 7, and "3:x.o\n" has its
    // colon at 8, so pos becomes 8 + 1 + 3 + 1 = 13.
    pos = colon + 1 + len + 1;
  }
  log.input = s.substr(pos + 6);  // after "stdin:"
  return log;
}

std::vector<int> read_fake_tool_fds(const std::string& path, bool* written) {
  std::vector<int> fds;
  *written = path_exists(path);
  // An empty result alone is ambiguous; *written tells a missing file from one listing no
  // descriptors.
  if (!*written) return fds;
  std::stringstream ss(read_file(path));
  int fd;
  while (ss >> fd) fds.push_back(fd);
  return fds;
}
