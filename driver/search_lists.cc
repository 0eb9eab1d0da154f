#include "driver/search_lists.h"

#include <cstdlib>
#include <cstring>

#include "driver/trace.h"
#include "krel_config.h"
#include "krel_personality.h"
#include "search/relocate.h"
#include "support/join.h"

dir_list path_dirs;
dir_list target_dirs;

namespace {

// The configured directory `configured` as it lies for the program at
// `program`, whose links are already resolved.
const char* installation_dir(const char* program, const char* configured, const char* what) {
  const char* moved = relocated_prefix_keep_links(program, krel_configured_bindir, configured);
  driver_trace("%s directory: %s (%s)\n", what, moved != nullptr ? moved : configured,
               moved != nullptr ? "moved with the program" : "configured");
  return moved != nullptr ? moved : configured;
}

// One directory, whatever bytes it holds: only PATH is a list, and a ':' in
// the installation's own location must not split it.
void add_target_dir(const char* dir) {
  driver_trace("Add target directory: %s\n", dir);
  dir_list_append(&target_dirs, dir);
}

}  // namespace

void setup_search_lists(const char* program) {
  const char* exec_prefix = std::getenv("KREL_EXEC_PREFIX");
  if (exec_prefix != nullptr) {
    // No separator on purpose: the variable names the directory with its '/'.
    program = join_strings(exec_prefix, krel_program_name, nullptr);
  }
  driver_trace("Program path%s: %s\n", exec_prefix != nullptr ? " from KREL_EXEC_PREFIX" : "", program);

  // PATH is searched and links are resolved once for both directories; the
  // relocation then takes the resolved path as it stands.
  char* found = program_path_dup(program);
  char* real = found != nullptr ? real_path_dup(found) : nullptr;
  if (found != nullptr && std::strcmp(found, program) != 0) driver_trace("  - found along PATH: %s\n", found);
  if (real != nullptr && std::strcmp(real, found) != 0) driver_trace("  - links resolved: %s\n", real);

  const char* lib_dir = installation_dir(real, krel_configured_libdir, "Library");
  const char* libexec_dir = installation_dir(real, krel_configured_libexecdir, "Libexec");

  // <lib><target>/<version>/<climb><target>/bin/: the '..' steps stay in the
  // string and are resolved by the system at lookup time, so they only lead
  // anywhere through directories that exist.
  add_target_dir(join_strings(lib_dir, krel_target, "/", krel_version, "/", krel_libdir_climb, krel_target,
                              "/bin/", nullptr));
  add_target_dir(join_strings(libexec_dir, krel_target, "/", krel_version, "/", nullptr));

  dir_list_add_env("PATH", &path_dirs);
}
