#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "krel_config.h"
#include "krel_test_programs.h"

int run_result::exit_code() const {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

namespace {

std::string slurp_fd(int fd) {
  std::string s;
  lseek(fd, 0, SEEK_SET);
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

int temp_fd() {
  char name[] = "/tmp/krel-test-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) std::abort();
  unlink(name);
  return fd;
}

}  // namespace

run_result run_program(const std::string& path, const std::vector<std::string>& argv,
                       const std::vector<std::string>& env, const std::string& input,
                       const std::string& cwd, int uid) {
  run_options options;
  options.input = input;
  options.cwd = cwd;
  options.uid = uid;
  return run_program(path, argv, env, options);
}

run_result run_program(const std::string& path, const std::vector<std::string>& argv,
                       const std::vector<std::string>& env, const run_options& options) {
  int in = temp_fd(), out = temp_fd(), err = temp_fd();
  const std::string& input = options.input;
  if (write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size())) std::abort();
  lseek(in, 0, SEEK_SET);

  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  // The user's number as text, made before the fork.
  const std::string cannot_become = "cannot become user " + std::to_string(options.uid) +
                                    " here (a user namespace without it?): run the tests as real root";
  pid_t pid = fork();
  if (pid == 0) {
    auto cannot = [err](const std::string& why) {
      dup2(err, 2);
      const ssize_t written = write(2, why.data(), why.size());
      (void)written;  // nothing more to say if even that fails
      _exit(125);
    };
    if (options.before_exec != nullptr) {
      const std::string why = options.before_exec();
      if (!why.empty()) cannot(why);
    }
    const int files[] = {in, out, err};
    for (int fd = 0; fd < 3; ++fd) dup2(files[fd], fd);
    // Nothing the test process happens to hold reaches the program.
    if (close_range(3, ~0U, 0) != 0) {
      for (int fd = 3; fd < 1024; ++fd) close(fd);
    }
    const int uid = options.uid;
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (uid >= 0 && (setgid(static_cast<gid_t>(uid)) != 0 || setuid(static_cast<uid_t>(uid)) != 0)) {
      cannot(cannot_become);
    }
    if (options.process_limit != RLIM_INFINITY) {
      struct rlimit limit = {options.process_limit, options.process_limit};
      if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(124);
    }
    if (options.ignore_sigchld) signal(SIGCHLD, SIG_IGN);
    for (int fd : options.closed_fds) close(fd);
    execve(path.c_str(), cargv.data(), cenv.data());
    _exit(127);
  }
  run_result r;
  waitpid(pid, &r.wait_status, 0);
  r.out = slurp_fd(out);
  r.err = slurp_fd(err);
  close(in);
  close(out);
  close(err);
  return r;
}

bool skipped(const run_result& r) { return r.exit_code() == 125; }

scratch_dir::scratch_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/krel-e2e-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) std::abort();
  // Resolved, so that paths the wrappers compute compare equal to ours.
  char real[PATH_MAX];
  path_ = realpath(buf.data(), real) ? real : buf.data();
}

scratch_dir::~scratch_dir() { remove_tree(path_); }

void make_dirs(const std::string& path) {
  std::string partial;
  std::stringstream ss(path);
  std::string part;
  if (!path.empty() && path[0] == '/') partial.push_back('/');
  while (std::getline(ss, part, '/')) {
    if (part.empty()) continue;
    partial += part + "/";
    mkdir(partial.c_str(), 0755);
  }
}

void write_file(const std::string& path, const std::string& content, int mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void copy_file(const std::string& from, const std::string& to, int mode) {
  write_file(to, read_file(from), mode);
}

void remove_tree(const std::string& path) {
  if (path.empty() || path == "/") return;
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/rm", "rm", "-rf", "--", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status;
  waitpid(pid, &status, 0);
}

bool path_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string install_tree::bin_dir() const { return prefix + "/" + krel_bindir_rel; }
std::string install_tree::tool_dir() const { return prefix + "/" + krel_tool_dir_rel; }
std::string install_tree::plugin_dir() const { return prefix + "/" + krel_plugin_dir_rel; }
std::string install_tree::version_dir() const { return prefix + "/" + krel_version_dir_rel; }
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
    for (const char* p : {"ar", "ranlib", "nm"}) copy_file(wrapper_path(p), t.bin_dir() + "krel-" + p);
  return t;
}

const program_build& programs_under_test() {
  const char* wanted = std::getenv("KREL_TEST_PROGRAMS");
  if (wanted == nullptr || *wanted == '\0') return program_builds[0];
  for (const program_build& build : program_builds) {
    if (std::strcmp(build.name, wanted) == 0) return build;
  }
  std::fprintf(stderr, "KREL_TEST_PROGRAMS=%s: this build tree has no such build of the programs\n", wanted);
  std::exit(2);
}

std::string wrapper_path(const std::string& personality) {
  const program_build& build = programs_under_test();
  if (personality == "ar") return build.ar;
  if (personality == "nm") return build.nm;
  return build.ranlib;
}
std::string fake_tool_path() { return KREL_TEST_FAKE_TOOL; }
std::string test_plugin_path() { return KREL_TEST_PLUGIN; }

fake_tool_log read_fake_tool_log(const std::string& path) {
  fake_tool_log log;
  if (!path_exists(path)) return log;
  std::string s = read_file(path);
  log.ran = true;
  size_t pos = s.find('\n');
  int argc = std::atoi(s.c_str() + 5);  // "argc=N"
  ++pos;
  for (int i = 0; i < argc; ++i) {
    size_t colon = s.find(':', pos);
    size_t len = std::strtoul(s.c_str() + pos, nullptr, 10);
    log.argv.push_back(s.substr(colon + 1, len));
    pos = colon + 1 + len + 1;
  }
  log.input = s.substr(pos + 6);  // after "stdin:"
  return log;
}

std::vector<int> read_fake_tool_fds(const std::string& path, bool* written) {
  std::vector<int> fds;
  *written = path_exists(path);
  if (!*written) return fds;
  std::stringstream ss(read_file(path));
  int fd;
  while (ss >> fd) fds.push_back(fd);
  return fds;
}
