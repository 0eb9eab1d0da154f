// The wrappers in front of the host's own archiver, index builder and symbol
// lister, handing them a plugin built by the project.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

class RealTools : public ::testing::Test {
 protected:
  scratch_dir scratch;
  install_tree tree = make_install_tree(scratch.path() + "/inst");
  std::string marker = scratch.path() + "/plugin.log";
  std::string work = scratch.path() + "/work/";

  void SetUp() override {
    for (const char* tool : {"ar", "nm", "ranlib"}) {
      std::string host = std::string("/usr/bin/") + tool;
      if (access(host.c_str(), X_OK) != 0)
        GTEST_SKIP() << host << " is missing: install binutils (bash setup.sh does)";
      ASSERT_EQ(symlink(host.c_str(), (tree.tool_dir() + tool).c_str()), 0);
    }
    copy_file(test_plugin_path(), tree.plugin_dir() + "libvrell_plugin.so");
    make_dirs(work);
    write_file(work + "a.c", "int krel_alpha(void) { return 1; }\n");
    write_file(work + "b.c", "int krel_beta = 2;\n");
    for (const char* obj : {"a", "b"}) {
      child_outcome cc =
          run_program(KREL_TEST_CC,
                      {KREL_TEST_CC, "-c", std::string(obj) + ".c", "-o", std::string(obj) + ".o"},
                      {"PATH=/usr/bin:/bin"}, "", work);
      ASSERT_EQ(cc.exit_code(), 0) << cc.err;
    }
  }

  std::vector<std::string> env() {
    return {"PATH=/usr/bin:/bin", "KREL_TEST_PLUGIN_LOG=" + marker, "ASAN_OPTIONS=detect_leaks=0"};
  }

  child_outcome wrapper(const std::string& personality, std::vector<std::string> args) {
    std::string program = tree.bin_dir() + "krel-" + personality;
    args.insert(args.begin(), program);
    return run_program(program, args, env(), "", work);
  }

  // The tool run by `program` loaded the plugin, and only the very file the
  // wrapper found (a tool may load it more than once): by default the
  // installation's.
  void expect_plugin_loaded(const std::string& program, const std::string& plugin = "") {
    std::string line =
        "onload " +
        (plugin.empty() ? tree.plugin_dir_as_searched() + "libvrell_plugin.so" : plugin) + "\n";
    std::string lines = path_exists(marker) ? read_file(marker) : "";
    EXPECT_FALSE(lines.empty()) << program << ": the tool never loaded the plugin";
    for (size_t at = 0; at < lines.size(); at += line.size())
      EXPECT_EQ(lines.compare(at, line.size(), line), 0)
          << program << " loaded another file: " << lines;
    remove_tree(marker);
  }
};

TEST_F(RealTools, ArchiveIndexAndListThroughTheWrappers) {
  child_outcome ar = wrapper("ar", {"rc", "libk.a", "a.o", "b.o"});
  ASSERT_EQ(ar.exit_code(), 0) << ar.err;
  expect_plugin_loaded("krel-ar");
  child_outcome ranlib = wrapper("ranlib", {"libk.a"});
  ASSERT_EQ(ranlib.exit_code(), 0) << ranlib.err;
  expect_plugin_loaded("krel-ranlib");
  child_outcome nm = wrapper("nm", {"libk.a"});
  ASSERT_EQ(nm.exit_code(), 0) << nm.err;
  expect_plugin_loaded("krel-nm");

  // The listing is what the host's nm says of the same archive.
  child_outcome direct =
      run_program("/usr/bin/nm", {"nm", "libk.a"}, {"PATH=/usr/bin:/bin"}, "", work);
  EXPECT_EQ(nm.out, direct.out);
  EXPECT_NE(nm.out.find("T krel_alpha"), std::string::npos) << nm.out;
  EXPECT_NE(nm.out.find("D krel_beta"), std::string::npos) << nm.out;
}

TEST_F(RealTools, ToolFailureComesThroughUnchanged) {
  child_outcome nm = wrapper("nm", {"missing.o"});
  child_outcome direct =
      run_program("/usr/bin/nm", {"/usr/bin/nm", "missing.o"}, {"PATH=/usr/bin:/bin"}, "", work);
  EXPECT_NE(nm.exit_code(), 0);
  EXPECT_EQ(nm.exit_code(), direct.exit_code());
  EXPECT_NE(nm.err.find("missing.o"), std::string::npos) << nm.err;
}

TEST_F(RealTools, ResponseFileGivenFirstReachesTheArchiver) {
  write_file(work + "args", "rcs libr.a a.o b.o\n");
  child_outcome ar = wrapper("ar", {"@args"});
  ASSERT_EQ(ar.exit_code(), 0) << ar.err;
  child_outcome t = wrapper("ar", {"t", "libr.a"});
  ASSERT_EQ(t.exit_code(), 0) << t.err;
  EXPECT_EQ(t.out, "a.o\nb.o\n");
}

// An empty -B directory: the plugin found in the working directory is handed
// over as "./libvrell_plugin.so", which the tool loads from there instead of
// looking a bare name up along the library path, and the tool run is the one
// found there.
TEST_F(RealTools, EmptyPrefixDirectoryHandsOverThePluginFound) {
  ASSERT_EQ(symlink("/usr/bin/nm", (work + "nm").c_str()), 0);
  copy_file(test_plugin_path(), work + "libvrell_plugin.so");
  child_outcome nm = wrapper("nm", {"-B", "", "a.o"});
  ASSERT_EQ(nm.exit_code(), 0) << nm.err;
  EXPECT_NE(nm.out.find("T krel_alpha"), std::string::npos) << nm.out;
  expect_plugin_loaded("krel-nm", "./libvrell_plugin.so");
}

}  // namespace
