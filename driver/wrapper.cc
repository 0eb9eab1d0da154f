#include "driver/wrapper.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "driver/running_program.h"
#include "driver/search_lists.h"
#include "driver/trace.h"
#include "krel_config.h"
#include "krel_personality.h"
#include "support/alloc.h"
#include "support/host.h"
#include "support/host_path.h"
#include "support/join.h"

namespace {

// Removes element i; the ones behind it, the null terminator included, move up.
void remove_arg(int* argc, char** argv, int i) {
  for (; i < *argc; ++i) argv[i] = argv[i + 1];
  --*argc;
}

// The path to hand over for a file found by a lookup. A bare name (found under
// the empty -B directory) gets "./" in front: the path-searching exec would
// otherwise look the tool up along PATH, and the tool's dlopen() the plugin
// along the library path, instead of taking the file that was found.
char* path_to_hand_over(char* path) {
  if (path == nullptr) return path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (host_is_dir_separator(*p)) return path;
  }
  char* relative = join_strings("./", path, nullptr);
  free(path);
  return relative;
}

// Whether the separate "-B" at argv[i] is the tool's own option rather than
// the prefix option: nm takes -B for its BSD output format, and callers such as
// libtool run "nm -B file.o". In that personality a separate -B is ours only
// when a directory follows (the empty name included: the working directory).
bool tools_own_B(char* const* argv, int i) {
  if (!krel_tool_has_own_B) return false;
  const char* next = argv[i + 1];
  if (next == nullptr) {
    driver_trace("-B as the last argument: %s's own option, passed to it\n", krel_personality);
    return true;
  }
  host_file st;
  if (*next == '\0' || (host_stat(next, &st) == 0 && host_is_directory(st))) {
    driver_trace("-B before the directory '%s': the prefix option\n", next);
    return false;
  }
  driver_trace("-B before '%s', no directory: %s's own option, passed to it\n", next,
               krel_personality);
  return true;
}

}  // namespace

prefix_option take_prefix_option(int* argc, char** argv, const char** dir) {
  int i = 0;
  while (i < *argc &&
         (strncmp(argv[i], "-B", 2) != 0 || (argv[i][2] == '\0' && tools_own_B(argv, i)))) {
    ++i;
  }
  if (i == *argc) return prefix_option::absent;

  const char* option = argv[i];
  remove_arg(argc, argv, i);
  if (option[2] != '\0') {
    *dir = option + 2;
    return prefix_option::taken;
  }
  if (i == *argc) return prefix_option::missing_dir;
  *dir = argv[i];
  remove_arg(argc, argv, i);
  return prefix_option::taken;
}

void add_prefix_dir(const char* dir) {
  size_t n = strlen(dir);
  char* with_slash =
      n > 0 && !host_is_dir_separator(dir[n - 1]) ? join_strings(dir, "/", nullptr) : nullptr;
  if (with_slash != nullptr) dir = with_slash;
  driver_trace("Prefix directory from -B: '%s', searched first in both lists\n", dir);
  dir_list_prepend(&path_dirs, dir);
  dir_list_prepend(&target_dirs, dir);
  free(with_slash);  // each list keeps its own copy
}

char* find_plugin(const char** from) {
  char* plugin = dir_list_locate(&target_dirs, wrapper_plugin_name, R_OK);
  if (plugin != nullptr && dir_list_trace)
    *from = supplying_dir(plugin, wrapper_plugin_name, false);
  return path_to_hand_over(plugin);
}

char* find_tool(const char** searched_name, const char** from) {
  // A link named like the tool that leads back to this very program would make
  // it start itself again and again: such a candidate is passed over.
  const char* name = krel_personality;
  char* tool =
      dir_list_locate_program(&target_dirs, name, X_OK, pass_over_running_program, nullptr);
  const bool in_path_dirs = tool == nullptr;
  if (in_path_dirs) {
    name = join_strings(krel_target, "-", krel_personality, nullptr);
    *searched_name = name;
    fill_path_dirs();
    tool = dir_list_locate_program(&path_dirs, name, X_OK, pass_over_running_program, nullptr);
  }
  if (tool != nullptr && dir_list_trace) *from = supplying_dir(tool, name, in_path_dirs);
  return path_to_hand_over(tool);
}

char** build_tool_argv(const char* tool, const char* plugin, int argc, char** argv) {
  char** tool_argv = static_cast<char**>(alloc_zeroed_or_die(argc + 4, sizeof(char*)));
  tool_argv[0] = const_cast<char*>(tool);
  tool_argv[1] = const_cast<char*>(wrapper_plugin_option);
  tool_argv[2] = const_cast<char*>(plugin);

  // The archiver takes its key letters with or without a '-'; the tool is given
  // the '-' form. A response file ("@file") stays as it is: "-@file" is no
  // option the archiver knows, while "@file" makes it read its arguments.
  if (krel_rewrite_first_arg && argc >= 2 && argv[1][0] != '-' && argv[1][0] != '@')
    argv[1] = join_strings("-", argv[1], nullptr);

  for (int i = 1; i < argc; ++i) tool_argv[i + 2] = argv[i];
  return tool_argv;
}

int prepare_tool_run(int argc, char** argv, const char** tool, char*** tool_argv) {
  // A vector without element 0 (a start with an empty argument list) is given
  // the program's own name, so that the lookups and messages have a name.
  char* own_name[] = {const_cast<char*>(krel_program_name), nullptr};
  if (argc < 1 || argv[0] == nullptr) {
    argc = 1;
    argv = own_name;
  }

  setup_search_lists(argv[0]);

  const char* started_as = argv[0];
  const char* dir = nullptr;
  switch (take_prefix_option(&argc, argv, &dir)) {
    case prefix_option::missing_dir:
      write(STDERR_FILENO, wrapper_usage_text, sizeof wrapper_usage_text - 1);
      return 1;
    case prefix_option::taken:
      add_prefix_dir(dir);
      break;
    case prefix_option::absent:
      break;
  }
  // When element 0 itself was the option, the messages name the program by its
  // own name instead of whatever argument moved into its place.
  const char* shown_name = argc >= 1 && argv[0] == started_as ? started_as : krel_program_name;

  const char* plugin_from = "";
  char* plugin = find_plugin(&plugin_from);
  if (plugin == nullptr) {
    fprintf(stderr, "%s: Cannot find plugin '%s'\n", shown_name, wrapper_plugin_name);
    return 1;
  }
  const char* searched_name = nullptr;
  const char* tool_from = "";
  char* found_tool = find_tool(&searched_name, &tool_from);
  if (found_tool == nullptr) {
    fprintf(stderr, "%s: Cannot find binary '%s'\n", shown_name, searched_name);
    return 1;
  }
  driver_trace("Plugin: %s (from %s)\nTool: %s (from %s)\n", plugin, plugin_from, found_tool,
               tool_from);
  *tool = found_tool;
  *tool_argv = build_tool_argv(found_tool, plugin, argc, argv);
  return 0;
}
