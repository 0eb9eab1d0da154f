#include "driver/search_lists.h"

#include <cstdlib>

#include "krel_config.h"
#include "krel_personality.h"
#include "search/relocate.h"
#include "support/join.h"

dir_list path_dirs;
dir_list target_dirs;

void setup_search_lists(const char* program) {
  if (const char* exec_prefix = std::getenv("KREL_EXEC_PREFIX")) {
    // No separator on purpose: the variable names the directory with its '/'.
    program = join_strings(exec_prefix, krel_program_name, nullptr);
  }

  const char* lib_dir = relocated_prefix(program, krel_configured_bindir, krel_configured_libdir);
  if (lib_dir == nullptr) lib_dir = krel_configured_libdir;
  const char* libexec_dir =
      relocated_prefix(program, krel_configured_bindir, krel_configured_libexecdir);
  if (libexec_dir == nullptr) libexec_dir = krel_configured_libexecdir;

  // <lib>/<target>/<version>/<climb><target>/bin: the '..' steps stay in the
  // string and are resolved by the system at lookup time, so they only lead
  // anywhere through directories that exist.
  char* climb = join_strings(krel_libdir_climb, krel_target, "/", nullptr);
  char* tool_dir = join_strings(lib_dir, krel_target, "/", krel_version, "/", climb, nullptr);
  tool_dir = join_strings(tool_dir, "bin", nullptr);
  dir_list_add_string(tool_dir, &target_dirs);

  char* plugin_dir = join_strings(libexec_dir, krel_target, "/", krel_version, "/", nullptr);
  dir_list_add_string(plugin_dir, &target_dirs);

  dir_list_add_env("PATH", &path_dirs);
}
