// Installations made of links, as package managers and admins assemble them:
// the programs also search the installation as seen from where they were
// started (links kept), after the directories of the installation they really
// live in. Real installations throughout (`cmake --install`), with the tool
// chain's nm and the plugin in a second package. Installations that are not
// made of links search exactly what they searched before, which the trace
// shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "krel_config.h"
#include "read_only_mount.h"
#include "real_install.h"
#include "wrapper_fixture.h"

namespace {

namespace fs = std::filesystem;

// How a row starts the wrapper, and what it must find.
struct farm_run {
  std::string program;                   // the file executed
  std::string argv0{};                   // its name in the argument vector; the path when empty
  std::vector<std::string> args{"x.o"};  // after the program's name
  std::vector<std::string> tool_args{"x.o"};  // what reaches the tool after the plugin
  std::vector<std::string> env{};             // beside the log, the sanitizer options and PATH
  std::string path = "/usr/bin:/bin";
  std::string cwd{};
  std::vector<std::string> target_dirs{};  // every "Add target directory" of the trace, in order
  std::string tool{};                      // as run; empty when the lookup fails
  std::string plugin{};
  std::string failure{};     // the message then
  std::string trace_line{};  // a further line the trace must hold
  // When set, a directory shown in place of the configured prefix (see
  // configured_prefix()) for the run, in a mount namespace of its own.
  std::string in_place_of_configured_prefix{};
  std::string skip{};  // why the row cannot run here
};

// The prefix of the configured installation, "/usr/local" for the configured
// bin directory "/usr/local/bin/".
std::string configured_prefix() {
  const std::string bin = krel_configured_bindir;
  return bin.substr(0, bin.size() - std::strlen(krel_bindir_rel) - 1);
}

class LinkFarm : public ::testing::Test {
 public:
  scratch_dir scratch;
  std::string log = scratch.path() + "/tool.log";
  std::string root = scratch.path() + "/";

  // The wrapper's own package, installed for real, with nothing placed in it.
  install_tree krel_package(const std::string& prefix) { return install_real(prefix); }

  // The tool chain's package: nm in its tool directory, the plugin in its
  // plugin directory, laid out as an installation of the wrappers expects.
  install_tree tool_chain_package(const std::string& prefix, bool with_plugin = true) {
    install_tree t{prefix};
    make_dirs(t.tool_dir());
    copy_file(fake_tool_path(), t.tool_dir() + "nm");
    if (with_plugin) {
      make_dirs(t.plugin_dir());
      write_file(t.plugin_dir() + plugin_name, "plugin\n");
    }
    return t;
  }

  // A farm in the manner of Stow: every directory of `package` made in
  // `farm`, every file a relative link to the package's.
  static void link_files(const std::string& package, const std::string& farm) {
    for (const auto& entry : fs::recursive_directory_iterator(package)) {
      const fs::path at = fs::path(farm) / fs::relative(entry.path(), package);
      if (entry.is_directory()) {
        fs::create_directories(at);
      } else {
        fs::create_directories(at.parent_path());
        fs::create_symlink(fs::relative(entry.path(), at.parent_path()), at);
      }
    }
  }

  static void link_dir(const std::string& dir, const std::string& at) {
    fs::create_directories(fs::path(at).parent_path());
    fs::create_symlink(dir, at);
  }

  // The wrapper's own package and the tool chain's, linked file by file into
  // <scratch>/<farm>.
  install_tree stow_farm(const std::string& farm = "usr") {
    krel_package(root + "stow/krel");
    tool_chain_package(root + "stow/tc");
    link_files(root + "stow/krel", root + farm);
    link_files(root + "stow/tc", root + farm);
    return install_tree{root + farm};
  }

  child_outcome start(const farm_run& f, bool trace) {
    std::vector<std::string> env = {"FAKE_TOOL_LOG=" + log, "ASAN_OPTIONS=detect_leaks=0",
                                    "PATH=" + f.path};
    env.insert(env.end(), f.env.begin(), f.env.end());
    if (trace) env.push_back("KREL_TRACE=1");
    std::vector<std::string> argv = {f.argv0.empty() ? f.program : f.argv0};
    argv.insert(argv.end(), f.args.begin(), f.args.end());
    remove_tree(log);
    child_run options;
    options.cwd = f.cwd;
    if (const std::string source = f.in_place_of_configured_prefix; !source.empty())
      options.before_exec = [source] { return mount_in_place_of(configured_prefix(), source); };
    return run_program(f.program, argv, env, options);
  }
};

// The directories a real installation at `t` searches for a program in its
// bin directory.
std::vector<std::string> own_dirs(const install_tree& t) {
  return {t.tool_dir_as_searched(), t.plugin_dir_as_searched()};
}

// Those of the program's own installation `own`, then the tool and plugin
// directories of the installation `as_started`.
std::vector<std::string> own_then_started_dirs(const install_tree& own,
                                               const install_tree& as_started) {
  return {own.tool_dir_as_searched(), own.plugin_dir_as_searched(), as_started.tool_dir(),
          as_started.plugin_dir()};
}

// The first component of a directory of the layout ("lib" of "lib/krel/"):
// what a farm of whole directories links.
std::string top_dir(const char* rel) {
  const std::string dir = rel;
  return dir.substr(0, dir.find('/'));
}

struct farm_case {
  std::string name;
  farm_run (*build)(LinkFarm&);
};

std::ostream& operator<<(std::ostream& os, const farm_case& c) { return os << c.name; }

class LinkFarms : public LinkFarm, public ::testing::WithParamInterface<farm_case> {};

TEST_P(LinkFarms, SearchesTheInstallationAsStarted) {
  const farm_run f = GetParam().build(*this);
  if (!f.skip.empty()) GTEST_SKIP() << f.skip;

  child_outcome traced = start(f, true);
  if (skipped(traced)) GTEST_SKIP() << traced.err;
  EXPECT_EQ(traced_target_dirs(traced.err), f.target_dirs) << traced.err;
  if (!f.trace_line.empty()) {
    EXPECT_NE(traced.err.find(f.trace_line + "\n"), std::string::npos) << traced.err;
  }

  child_outcome r = start(f, false);
  if (f.tool.empty()) {
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(r.err, f.failure);
    EXPECT_FALSE(read_fake_tool_log(log).ran);
    return;
  }
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(r.err, "") << "without KREL_TRACE the wrapper says nothing";
  std::vector<std::string> want = {f.tool, "--plugin", f.plugin};
  want.insert(want.end(), f.tool_args.begin(), f.tool_args.end());
  EXPECT_EQ(read_fake_tool_log(log).argv, want);
}

// The tool directory as reached from the bin directory on the text alone:
// "../<target>/bin/" for the bin directory bin/.
std::string tool_dir_from_bindir() {
  std::string way;
  for (const char* c = krel_bindir_rel; *c != '\0'; ++c) {
    if (*c == '/') way += "../";
  }
  return way + krel_tool_dir_rel;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkFarms,
    ::testing::Values(
        // /usr/local/bin/krel-nm -> ../stow/krel/bin/krel-nm and so on: the
        // package the program lives in has neither the plugin nor the tool.
        farm_case{"stow_file_links",
                  [](LinkFarm& t) {
                    install_tree farm = t.stow_farm();
                    std::vector<std::string> dirs =
                        own_then_started_dirs(install_tree{t.root + "stow/krel"}, farm);
                    return farm_run{.program = farm.bin_dir() + "krel-nm",
                                    .target_dirs = dirs,
                                    .tool = farm.tool_dir() + "nm",
                                    .plugin = farm.plugin_dir() + plugin_name,
                                    .trace_line = "Installation as started, links kept: " +
                                                  farm.bin_dir() + "krel-nm"};
                  }},
        // The farm's name sorts one byte below the package's ('r' before
        // 's'): its directories are told from those searched already by the
        // whole name, not by the order of the two.
        farm_case{"farm_named_one_byte_below_its_package",
                  [](LinkFarm& t) {
                    install_tree farm = t.stow_farm("r");
                    return farm_run{.program = farm.bin_dir() + "krel-nm",
                                    .target_dirs = own_then_started_dirs(
                                        install_tree{t.root + "stow/krel"}, farm),
                                    .tool = farm.tool_dir() + "nm",
                                    .plugin = farm.plugin_dir() + plugin_name};
                  }},
        farm_case{"stow_file_links_started_along_path",
                  [](LinkFarm& t) {
                    install_tree farm = t.stow_farm();
                    std::vector<std::string> dirs =
                        own_then_started_dirs(install_tree{t.root + "stow/krel"}, farm);
                    return farm_run{
                        .program = farm.bin_dir() + "krel-nm",
                        .argv0 = "krel-nm",
                        .path = "/nonexistent:" + farm.bin_dir(),
                        .cwd = t.root,
                        .target_dirs = dirs,
                        .tool = farm.tool_dir() + "nm",
                        .plugin = farm.plugin_dir() + plugin_name,
                        .trace_line = "  - found along PATH: " + farm.bin_dir() + "krel-nm"};
                  }},
        farm_case{"stow_file_links_named_by_exec_prefix",
                  [](LinkFarm& t) {
                    install_tree farm = t.stow_farm();
                    const std::string elsewhere = t.root + "elsewhere/";
                    make_dirs(elsewhere);
                    copy_file(wrapper_path("nm"), elsewhere + "krel-nm");
                    std::vector<std::string> dirs =
                        own_then_started_dirs(install_tree{t.root + "stow/krel"}, farm);
                    return farm_run{.program = elsewhere + "krel-nm",
                                    .env = {"KREL_EXEC_PREFIX=" + farm.bin_dir()},
                                    .target_dirs = dirs,
                                    .tool = farm.tool_dir() + "nm",
                                    .plugin = farm.plugin_dir() + plugin_name};
                  }},
        farm_case{"prefix_directory_stays_first",
                  [](LinkFarm& t) {
                    install_tree farm = t.stow_farm();
                    const std::string own = t.root + "own/";
                    make_dirs(own);
                    copy_file(fake_tool_path(), own + "nm");
                    std::vector<std::string> dirs =
                        own_then_started_dirs(install_tree{t.root + "stow/krel"}, farm);
                    return farm_run{.program = farm.bin_dir() + "krel-nm",
                                    .args = {"-B", own, "x.o"},
                                    .target_dirs = dirs,
                                    .tool = own + "nm",
                                    .plugin = farm.plugin_dir() + plugin_name};
                  }},
        // Whole directories linked: bin/ itself is a link into the package,
        // and a '..' after it would lead there; the installation as started
        // is read on the text.
        farm_case{"directory_level_farm",
                  [](LinkFarm& t) {
                    install_tree krel = t.krel_package(t.root + "pkgs/krel");
                    t.tool_chain_package(t.root + "pkgs/tc");
                    const std::string farm = t.root + "profile";
                    const std::string bin = top_dir(krel_bindir_rel),
                                      lib = top_dir(krel_libdir_rel),
                                      tools = top_dir(krel_tool_dir_rel),
                                      libexec = top_dir(krel_libexecdir_rel);
                    LinkFarm::link_dir(t.root + "pkgs/krel/" + bin, farm + "/" + bin);
                    if (lib != bin)
                      LinkFarm::link_dir(t.root + "pkgs/krel/" + lib, farm + "/" + lib);
                    LinkFarm::link_dir(t.root + "pkgs/tc/" + tools, farm + "/" + tools);
                    LinkFarm::link_dir(t.root + "pkgs/tc/" + libexec, farm + "/" + libexec);
                    install_tree profile{farm};
                    std::vector<std::string> dirs = own_then_started_dirs(krel, profile);
                    return farm_run{.program = profile.bin_dir() + "krel-nm",
                                    .target_dirs = dirs,
                                    .tool = profile.tool_dir() + "nm",
                                    .plugin = profile.plugin_dir() + plugin_name};
                  }},
        // Homebrew: prefix/bin/krel-nm -> ../Cellar/krel/<version>/bin/krel-nm;
        // the keg holds the plugin but not the tools, which lie in the prefix.
        farm_case{"homebrew_keg",
                  [](LinkFarm& t) {
                    const std::string prefix = t.root + "brew";
                    install_tree keg = t.krel_package(prefix + "/Cellar/krel/0.1.0");
                    write_file(keg.plugin_dir() + plugin_name, "plugin\n");
                    install_tree linked{prefix};
                    make_dirs(linked.bin_dir());
                    make_dirs(linked.tool_dir());
                    copy_file(fake_tool_path(), linked.tool_dir() + "nm");
                    fs::create_symlink(fs::relative(keg.bin_dir() + "krel-nm", linked.bin_dir()),
                                       linked.bin_dir() + "krel-nm");
                    std::vector<std::string> dirs = own_dirs(keg);
                    dirs.push_back(linked.tool_dir());
                    return farm_run{.program = linked.bin_dir() + "krel-nm",
                                    .target_dirs = dirs,
                                    .tool = linked.tool_dir() + "nm",
                                    .plugin = keg.plugin_dir_as_searched() + plugin_name,
                                    .trace_line = "  - plugin directory " + linked.plugin_dir() +
                                                  ": not found"};
                  }},
        // The tool chain's package was removed: the farm's links to it lead
        // nowhere and are passed over like missing files.
        farm_case{"dangling_links",
                  [](LinkFarm& t) {
                    install_tree krel = t.krel_package(t.root + "stow/krel");
                    write_file(krel.plugin_dir() + plugin_name, "plugin\n");
                    t.tool_chain_package(t.root + "stow/tc", false);
                    LinkFarm::link_files(t.root + "stow/krel", t.root + "usr");
                    LinkFarm::link_files(t.root + "stow/tc", t.root + "usr");
                    remove_tree(t.root + "stow/tc");
                    const std::string path_dir = t.root + "pathbin/";
                    make_dirs(path_dir);
                    copy_file(fake_tool_path(), path_dir + prefixed("nm"));
                    install_tree farm{t.root + "usr"};
                    std::vector<std::string> dirs = own_then_started_dirs(krel, farm);
                    return farm_run{.program = farm.bin_dir() + "krel-nm",
                                    .path = path_dir,
                                    .target_dirs = dirs,
                                    .tool = path_dir + prefixed("nm"),
                                    .plugin = krel.plugin_dir_as_searched() + plugin_name,
                                    .trace_line = "  - passed over " + farm.tool_dir() +
                                                  "nm: " + std::strerror(ENOENT)};
                  }},
        farm_case{"stow_farm_without_the_tool_chain",
                  [](LinkFarm& t) {
                    t.krel_package(t.root + "stow/krel");
                    LinkFarm::link_files(t.root + "stow/krel", t.root + "usr");
                    install_tree farm{t.root + "usr"};
                    std::vector<std::string> dirs =
                        own_then_started_dirs(install_tree{t.root + "stow/krel"}, farm);
                    return farm_run{.program = farm.bin_dir() + "krel-nm",
                                    .target_dirs = dirs,
                                    .failure = farm.bin_dir() + "krel-nm: Cannot find plugin '" +
                                               plugin_name + "'\n"};
                  }},
        // Not made of links: the lists are the installation's own two
        // directories, as before, however the program was started.
        farm_case{"ordinary_installation",
                  [](LinkFarm& t) {
                    install_tree inst = t.krel_package(t.root + "inst");
                    copy_file(fake_tool_path(), inst.tool_dir() + "nm");
                    write_file(inst.plugin_dir() + plugin_name, "plugin\n");
                    return farm_run{.program = inst.bin_dir() + "krel-nm",
                                    .target_dirs = own_dirs(inst),
                                    .tool = inst.tool_dir_as_searched() + "nm",
                                    .plugin = inst.plugin_dir_as_searched() + plugin_name};
                  }},
        farm_case{"ordinary_installation_started_relatively",
                  [](LinkFarm& t) {
                    install_tree inst = t.krel_package(t.root + "inst");
                    copy_file(fake_tool_path(), inst.tool_dir() + "nm");
                    write_file(inst.plugin_dir() + plugin_name, "plugin\n");
                    return farm_run{.program = "./krel-nm",
                                    .cwd = inst.bin_dir(),
                                    .target_dirs = own_dirs(inst),
                                    .tool = inst.tool_dir_as_searched() + "nm",
                                    .plugin = inst.plugin_dir_as_searched() + plugin_name,
                                    .trace_line = "  - tool directory " + tool_dir_from_bindir() +
                                                  ": already searched as " +
                                                  inst.tool_dir_as_searched()};
                  }},
        // <configured bin directory>/krel-nm -> a copy installed elsewhere;
        // the tool chain's nm and the plugin in the configured directories.
        // The installation as started is the configured one.
        farm_case{"link_in_the_configured_bin_directory",
                  [](LinkFarm& t) {
                    const install_tree configured{configured_prefix()};
                    if (configured.prefix.empty() || !fs::is_directory(configured.prefix) ||
                        t.root.starts_with(configured.prefix + "/"))
                      return farm_run{.program = "",
                                      .skip = "the configured prefix '" + configured.prefix +
                                              "' is no directory to mount over, apart from the "
                                              "scratch directory"};
                    install_tree own = t.krel_package(t.root + "opt/krel");
                    const install_tree shown = t.tool_chain_package(t.root + "configured");
                    make_dirs(shown.bin_dir());
                    fs::create_symlink(own.bin_dir() + "krel-nm", shown.bin_dir() + "krel-nm");
                    return farm_run{.program = configured.bin_dir() + "krel-nm",
                                    .target_dirs = own_then_started_dirs(own, configured),
                                    .tool = configured.tool_dir() + "nm",
                                    .plugin = configured.plugin_dir() + plugin_name,
                                    .in_place_of_configured_prefix = shown.prefix};
                  }},
        farm_case{"moved_installation_started_through_a_link",
                  [](LinkFarm& t) {
                    install_tree first = t.krel_package(t.root + "first");
                    copy_file(fake_tool_path(), first.tool_dir() + "nm");
                    write_file(first.plugin_dir() + plugin_name, "plugin\n");
                    fs::rename(t.root + "first", t.root + "moved");
                    install_tree moved{t.root + "moved"};
                    make_dirs(t.root + "elsewhere");
                    fs::create_symlink(moved.bin_dir() + "krel-nm", t.root + "elsewhere/krel-nm");
                    return farm_run{.program = t.root + "elsewhere/krel-nm",
                                    .target_dirs = own_dirs(moved),
                                    .tool = moved.tool_dir_as_searched() + "nm",
                                    .plugin = moved.plugin_dir_as_searched() + plugin_name};
                  }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
