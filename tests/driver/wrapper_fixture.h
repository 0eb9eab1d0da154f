// The fixture of the end-to-end tests: a scratch installation laid out as the
// configured one, with the fake tool and a plugin placed on demand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "krel_config.h"

inline const std::string plugin_name = "libvrell_plugin.so";

class Wrapper : public ::testing::Test {
 protected:
  scratch_dir scratch;
  install_tree tree = make_install_tree(scratch.path() + "/inst");
  std::string log = scratch.path() + "/tool.log";

  void place_tool(const std::string& name, const std::string& dir = "") {
    copy_file(fake_tool_path(), (dir.empty() ? tree.tool_dir() : dir) + name);
  }
  void place_plugin(const std::string& dir = "") {
    write_file((dir.empty() ? tree.plugin_dir() : dir) + plugin_name, "not really a plugin\n");
  }
  void place_all() {
    for (const char* p : {"ar", "nm", "ranlib"}) place_tool(p);
    place_plugin();
  }

  // The environment of a run: the fake tool's log, a PATH without the tools,
  // and the sanitizer settings (the wrappers never free what lives until exit).
  std::vector<std::string> env(std::vector<std::string> extra = {}, bool with_path = true) {
    std::vector<std::string> e = {"FAKE_TOOL_LOG=" + log, "ASAN_OPTIONS=detect_leaks=0"};
    if (with_path) e.push_back("PATH=/usr/bin:/bin");
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }

  std::string program(const std::string& personality) const {
    return tree.bin_dir() + "krel-" + personality;
  }

  // Runs the installed copy of krel-<personality> by its full path.
  child_outcome run(const std::string& personality, std::vector<std::string> args,
                    std::vector<std::string> environment = {}, const std::string& input = "",
                    const std::string& cwd = "") {
    child_run options;
    options.input = input;
    options.cwd = cwd;
    return run(personality, std::move(args), std::move(environment), options);
  }
  child_outcome run(const std::string& personality, std::vector<std::string> args,
                    std::vector<std::string> environment, const child_run& options) {
    args.insert(args.begin(), program(personality));
    if (environment.empty()) environment = env();
    return run_program(program(personality), args, environment, options);
  }

  std::vector<std::string> expected_argv(const std::string& tool, std::vector<std::string> tail) {
    std::vector<std::string> v = {tree.tool_dir_as_searched() + tool, "--plugin",
                                  tree.plugin_dir_as_searched() + plugin_name};
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  }
};
