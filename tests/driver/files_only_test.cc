// Installations as build engines, archives, container layers and version
// control hand them on: regular files alone, no empty directory, no link. The
// programs run the copy's own tool with the copy's own plugin however they are
// started, and a stranger's <target>-ar (-nm, -ranlib) early on PATH stays
// unused. A packaged installation whose version directory was removed, or
// has a regular file in its place, works the same.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "krel_config.h"
#include "real_install.h"
#include "wrapper_fixture.h"

namespace {

// What is left of a packaged installation.
enum class tree_kind {
  files_only_copy,      // its regular files copied one by one into another tree
  version_dir_removed,  // in place, <libdir>/<target>/<version>/ gone with its file
  version_dir_a_file,  // in place, a regular file where that directory was (an unpacking cut short)
};

// How the program is started.
enum class start {
  absolute,            // by the absolute path of the tree's program
  relative,            // by a path relative to the tree's root
  along_path,          // by its bare name, found in the tree's bin directory along PATH
  exec_prefix,         // another copy of the program, KREL_EXEC_PREFIX naming the tree's bin
  sandbox_links,       // through a tree of links to the tree's files, as a sandbox lays it out
  exec_prefix_no_bin,  // as exec_prefix, the tree holding no program (and so no bin directory)
};

struct files_only_case {
  tree_kind tree;
  start how;
  const char* personality;
};

std::string case_name(const files_only_case& c) {
  static const char* const trees[] = {"files_only_copy", "version_dir_removed",
                                      "version_dir_a_file"};
  static const char* const starts[] = {"absolute",    "relative",      "along_path",
                                       "exec_prefix", "sandbox_links", "exec_prefix_no_bin"};
  return std::string(trees[static_cast<int>(c.tree)]) + "_" + starts[static_cast<int>(c.how)] +
         "_" + c.personality;
}

std::ostream& operator<<(std::ostream& os, const files_only_case& c) { return os << case_name(c); }

// Strangers named like the target-prefixed tools, to be found first along
// PATH by a lookup that missed the installation: each says so and fails.
void place_strangers(const std::string& dir) {
  make_dirs(dir);
  for (const char* p : {"ar", "nm", "ranlib"})
    write_file(dir + prefixed(p), "#!/bin/sh\necho \"a stranger's $0 ran\" >&2\nexit 97\n", 0755);
}

class FilesOnly : public ::testing::TestWithParam<files_only_case> {
 protected:
  scratch_dir scratch;
  std::string log = scratch.path() + "/tool.log";
  std::string strangers = scratch.path() + "/strangers/";

  void SetUp() override { place_strangers(strangers); }

  // An installation made by `cmake --install`, with the fake tool as the tool
  // chain's three tools and a plugin: what a package of the tool chain holds.
  install_tree package(const std::string& prefix) {
    install_tree t = install_real(prefix);
    for (const char* p : {"ar", "nm", "ranlib"}) copy_file(fake_tool_path(), t.tool_dir() + p);
    write_file(t.plugin_dir() + plugin_name, "plugin\n");
    return t;
  }

  install_tree make_tree(tree_kind kind) {
    install_tree packaged = package(scratch.path() + "/pkg");
    if (kind != tree_kind::files_only_copy) {
      const std::string version_dir = packaged.version_dir();
      remove_tree(version_dir);
      if (kind == tree_kind::version_dir_a_file)
        write_file(version_dir.substr(0, version_dir.size() - 1), "not a directory\n");
      return packaged;
    }
    lay_out_files(packaged.prefix, scratch.path() + "/copy");
    return install_tree{scratch.path() + "/copy"};
  }
};

TEST_P(FilesOnly, RunsTheCopysOwnToolAndPlugin) {
  const files_only_case& c = GetParam();
  const install_tree tree = make_tree(c.tree);
  const std::string name = std::string("krel-") + c.personality;

  std::string program = tree.bin_dir() + name, argv0 = program, cwd = scratch.path();
  std::vector<std::string> env = {"FAKE_TOOL_LOG=" + log, "ASAN_OPTIONS=detect_leaks=0"};
  std::string path = strangers + ":/usr/bin:/bin";
  switch (c.how) {
    case start::absolute:
      break;
    case start::relative:
      cwd = tree.prefix;
      program = argv0 = krel_bindir_rel + name;
      break;
    case start::along_path:
      argv0 = name;
      path = strangers + ":" + tree.bin_dir() + ":/usr/bin:/bin";
      break;
    case start::exec_prefix_no_bin:
      remove_tree(tree.bin_dir());
      [[fallthrough]];
    case start::exec_prefix:
      program = wrapper_path(c.personality);
      argv0 = name;
      env.push_back("KREL_EXEC_PREFIX=" + tree.bin_dir());
      break;
    case start::sandbox_links:
      lay_out_files(tree.prefix, scratch.path() + "/sandbox", true);
      program = argv0 = install_tree{scratch.path() + "/sandbox"}.bin_dir() + name;
      break;
  }
  env.push_back("PATH=" + path);

  // Where the walk out of the version directory still leads, the tool
  // directory is searched as written; elsewhere as it reads. The plugin
  // directory climbs only out of the bin directory.
  const bool walk_leads =
      c.tree == tree_kind::files_only_copy && c.how != start::exec_prefix_no_bin;
  const std::string tool_dir = walk_leads ? tree.tool_dir_as_searched() : tree.tool_dir();
  const std::string plugin_dir =
      c.how == start::exec_prefix_no_bin ? tree.plugin_dir() : tree.plugin_dir_as_searched();

  const std::vector<std::string> argv = {argv0, "-t", "libx.a"};
  child_outcome r = run_program(program, argv, env, "", cwd);
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(r.err, "") << "nothing but the copy's own tool may run";
  const std::vector<std::string> want = {tool_dir + c.personality, "--plugin",
                                         plugin_dir + plugin_name, "-t", "libx.a"};
  EXPECT_EQ(read_fake_tool_log(log).argv, want);

  env.push_back("KREL_TRACE=1");
  child_outcome traced = run_program(program, argv, env, "", cwd);
  const std::vector<std::string> dirs = traced_target_dirs(traced.err);
  ASSERT_GE(dirs.size(), 2u) << traced.err;
  EXPECT_EQ(dirs[0], tool_dir) << traced.err;
  EXPECT_EQ(dirs[1], plugin_dir) << traced.err;
  if (!walk_leads) {
    EXPECT_NE(traced.err.find("  - searched as it reads instead, '..' taken back on the text: " +
                              tool_dir + "\n"),
              std::string::npos)
        << traced.err;
  }
  EXPECT_NE(traced.err.find("Plugin: " + plugin_dir + plugin_name +
                            " (from the plugin directory)\nTool: " + tool_dir + c.personality +
                            " (from the tool directory)\n"),
            std::string::npos)
      << traced.err;
}

std::vector<files_only_case> all_cases() {
  std::vector<files_only_case> cases;
  for (tree_kind tree :
       {tree_kind::files_only_copy, tree_kind::version_dir_removed, tree_kind::version_dir_a_file})
    for (start how : {start::absolute, start::relative, start::along_path, start::exec_prefix,
                      start::sandbox_links, start::exec_prefix_no_bin})
      for (const char* p : {"ar", "nm", "ranlib"}) cases.push_back({tree, how, p});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, FilesOnly, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return case_name(info.param); });

// A files-only copy whose tool directory entry cannot be walked, and whose
// tool directory as the entry reads is no directory either: a regular file
// (the walk failing earlier, for the version directory gone), or nothing (no
// tool was packaged there). The trace says why at each step, the entry is
// searched as written, and the tool comes from the plugin directory.
TEST(FilesOnlyToolDirectory, NeitherWalkedNorAsItReads) {
  const struct {
    const char* tool_dir_as_it_reads;
    bool version_dir_removed;
    int error_as_it_reads;
  } rows[] = {
      {"a regular file", true, ENOTDIR},
      {"nothing", false, ENOENT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tool_dir_as_it_reads);
    scratch_dir scratch;
    install_tree packaged = install_real(scratch.path() + "/pkg");
    copy_file(fake_tool_path(), packaged.plugin_dir() + "nm");
    write_file(packaged.plugin_dir() + plugin_name, "plugin\n");
    if (row.version_dir_removed) remove_tree(packaged.version_dir());
    lay_out_files(packaged.prefix, scratch.path() + "/copy");
    const install_tree copy{scratch.path() + "/copy"};
    ASSERT_FALSE(path_exists(copy.tool_dir()));
    if (row.error_as_it_reads == ENOTDIR) {
      const std::string tool_dir_rel = krel_tool_dir_rel;
      scratch.file("copy/" + tool_dir_rel.substr(0, tool_dir_rel.size() - 1), 0644, "a file\n");
    }

    const std::string log = scratch.path() + "/tool.log";
    const std::string program = copy.bin_dir() + "krel-nm";
    child_outcome r = run_program(program, {program, "x.o"},
                                  {"FAKE_TOOL_LOG=" + log, "ASAN_OPTIONS=detect_leaks=0",
                                   "PATH=" + scratch.dir("empty"), "KREL_TRACE=1"});
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    const std::string entry = copy.tool_dir_as_searched(),
                      plugin_dir = copy.plugin_dir_as_searched();
    const std::string setup = "Tool directory " + entry + ": " + std::strerror(ENOENT) +
                              "\n"
                              "  - as it reads, " +
                              copy.tool_dir() + ": " + std::strerror(row.error_as_it_reads) +
                              "\n"
                              "  - searched as written\n"
                              "Add target directory: " +
                              entry +
                              "\n"
                              "Add target directory: " +
                              plugin_dir + "\n";
    const std::size_t at = r.err.find("Tool directory ");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(at, setup.size()), setup) << r.err;
    EXPECT_NE(r.err.find("\nTool: " + plugin_dir + "nm (from the plugin directory)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(
        read_fake_tool_log(log).argv,
        (std::vector<std::string>{plugin_dir + "nm", "--plugin", plugin_dir + plugin_name, "x.o"}));
  }
}

// The host's own tools in a files-only copy whose version directory is gone
// too, started by absolute path with strangers early on PATH: they archive,
// index and list through the wrappers, loading the copy's plugin.
TEST(FilesOnlyRealTools, HostToolsLoadTheCopysPlugin) {
  for (const char* tool : {"ar", "nm", "ranlib"}) {
    if (access((std::string("/usr/bin/") + tool).c_str(), X_OK) != 0)
      GTEST_SKIP() << "/usr/bin/" << tool << " is missing: install binutils (bash setup.sh does)";
  }
  scratch_dir scratch;
  install_tree packaged = install_real(scratch.path() + "/pkg");
  for (const char* tool : {"ar", "nm", "ranlib"})
    copy_file(std::string("/usr/bin/") + tool, packaged.tool_dir() + tool);
  copy_file(test_plugin_path(), packaged.plugin_dir() + plugin_name);
  remove_tree(packaged.version_dir());
  lay_out_files(packaged.prefix, scratch.path() + "/copy");
  remove_tree(packaged.prefix);
  const install_tree copy{scratch.path() + "/copy"};

  const std::string strangers = scratch.path() + "/strangers/", work = scratch.path() + "/work/";
  place_strangers(strangers);
  make_dirs(work);
  write_file(work + "a.c", "int krel_alpha(void) { return 1; }\n");
  child_outcome cc = run_program(KREL_TEST_CC, {KREL_TEST_CC, "-c", "a.c", "-o", "a.o"},
                                 {"PATH=/usr/bin:/bin"}, "", work);
  ASSERT_EQ(cc.exit_code(), 0) << cc.err;

  const std::string marker = scratch.path() + "/plugin.log";
  const std::vector<std::string> env = {"PATH=" + strangers + ":/usr/bin:/bin",
                                        "KREL_TEST_PLUGIN_LOG=" + marker,
                                        "ASAN_OPTIONS=detect_leaks=0"};
  const std::string loaded = "onload " + copy.plugin_dir_as_searched() + plugin_name + "\n";
  struct step {
    const char* personality;
    std::vector<std::string> args;
  };
  for (const step& s :
       {step{"ar", {"rc", "libk.a", "a.o"}}, step{"ranlib", {"libk.a"}}, step{"nm", {"libk.a"}}}) {
    const std::string program = copy.bin_dir() + "krel-" + s.personality;
    std::vector<std::string> argv = s.args;
    argv.insert(argv.begin(), program);
    remove_tree(marker);
    child_outcome r = run_program(program, argv, env, "", work);
    EXPECT_EQ(r.exit_code(), 0) << program << ": " << r.err;
    EXPECT_EQ(r.err, "") << program;
    const std::string lines = read_file(marker);
    ASSERT_FALSE(lines.empty()) << program << ": the tool never loaded the plugin";
    for (std::size_t at = 0; at < lines.size(); at += loaded.size())
      EXPECT_EQ(lines.compare(at, loaded.size(), loaded), 0) << program << " loaded " << lines;
    if (std::string(s.personality) == "nm") {
      EXPECT_NE(r.out.find("T krel_alpha"), std::string::npos) << r.out;
    }
  }
}

}  // namespace
