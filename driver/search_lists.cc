#include "driver/search_lists.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "driver/running_program.h"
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

// <lib><target>/<version>/<climb><target>/bin/: the '..' steps stay in the
// string and are resolved by the system at lookup time, so they only lead
// anywhere through directories that exist.
char* tool_dir_entry(const char* lib_dir) {
  return join_strings(lib_dir, krel_tool_dir_from_libdir, nullptr);
}

char* plugin_dir_entry(const char* libexec_dir) {
  return join_strings(libexec_dir, krel_plugin_dir_from_libexecdir, nullptr);
}

// A directory of target_dirs, examined at most once.
struct listed_dir {
  const char* name;
  bool examined;
  bool exists;
  dev_t device;
  ino_t inode;
};

// target_dirs holds the two directories of the program's own installation and
// then at most the two of the installation as started.
constexpr int max_listed = 4;

struct listed_dirs {
  listed_dir dirs[max_listed];
  int count;
};

// Why the directory `dir` of the installation as started is not searched, or
// null when it is to be: it does not exist, or target_dirs already holds it
// (by name, or the same directory by another name, then named in *same_as).
// A directory to be searched joins `listed`.
const char* not_to_add(const char* dir, listed_dirs* listed, const char** same_as) {
  struct stat st;
  if (stat(dir, &st) != 0) return "not found";
  if (!S_ISDIR(st.st_mode)) return "not a directory";
  for (int i = 0; i < listed->count; ++i) {
    listed_dir& held = listed->dirs[i];
    if (!held.examined) {
      struct stat held_st {};
      held.examined = true;
      held.exists = stat(held.name, &held_st) == 0;
      held.device = held_st.st_dev;
      held.inode = held_st.st_ino;
    }
    if (strcmp(held.name, dir) == 0 ||
        (held.exists && held.device == st.st_dev && held.inode == st.st_ino)) {
      *same_as = held.name;
      return "already searched as";
    }
  }
  if (listed->count < max_listed)
    listed->dirs[listed->count++] = {dir, true, true, st.st_dev, st.st_ino};
  return nullptr;
}

void add_dir_as_started(const char* what, char* dir, listed_dirs* listed) {
  if (dir == nullptr) return;
  const char* same_as = "";
  if (const char* reason = not_to_add(dir, listed, &same_as)) {
    driver_trace("  - %s directory %s: %s%s%s\n", what, dir, reason, *same_as != '\0' ? " " : "",
                 same_as);
    return;
  }
  add_target_dir(dir);
}

// An installation assembled out of links (a link farm, a keg linked into a
// prefix) holds the tools and the plugin where the program was started, not
// where its links lead. So the installation is also searched as seen from the
// program's path with links kept, '..' taken back on the text as the user
// reads it, after the directories above. Only a directory that exists and is
// not searched already is added: a program started by its real path changes
// nothing, and costs nothing.
void add_installation_as_started(const char* found, const char* real) {
  if (found == nullptr || real == nullptr || strcmp(found, real) == 0) return;
  driver_trace("Installation as started, links kept: %s\n", found);
  listed_dirs listed{};
  for (const dir_entry* e = target_dirs.head; e != nullptr && listed.count < max_listed;
       e = e->next) {
    listed.dirs[listed.count++].name = e->prefix;
  }
  const char* lib_dir =
      relocated_prefix_keep_links(found, krel_configured_bindir, krel_configured_libdir);
  const char* libexec_dir =
      relocated_prefix_keep_links(found, krel_configured_bindir, krel_configured_libexecdir);
  if (lib_dir == nullptr) lib_dir = krel_configured_libdir;
  if (libexec_dir == nullptr) libexec_dir = krel_configured_libexecdir;
  add_dir_as_started("tool", lexical_path_dup(tool_dir_entry(lib_dir)), &listed);
  add_dir_as_started("plugin", lexical_path_dup(plugin_dir_entry(libexec_dir)), &listed);
}

}  // namespace

void setup_search_lists(const char* program) {
  const char* exec_prefix = getenv("KREL_EXEC_PREFIX");
  if (exec_prefix != nullptr) {
    // No separator on purpose: the variable names the directory with its '/'.
    program = join_strings(exec_prefix, krel_program_name, nullptr);
  }
  driver_trace("Program path%s: %s\n", exec_prefix != nullptr ? " from KREL_EXEC_PREFIX" : "",
               program);

  // PATH is searched and links are resolved once for both directories (for a
  // path that already names the running program as it lies, by asking the
  // system once); the relocation then takes the resolved path as it stands.
  char* found = program_path_dup(program);
  char* real = found != nullptr ? running_program_path_if_real(found) : nullptr;
  if (found != nullptr && real == nullptr) real = real_path_dup(found);
  if (found != nullptr && strcmp(found, program) != 0)
    driver_trace("  - found along PATH: %s\n", found);
  if (real != nullptr && strcmp(real, found) != 0) driver_trace("  - links resolved: %s\n", real);

  const char* lib_dir = installation_dir(real, krel_configured_libdir, "Library");
  const char* libexec_dir = installation_dir(real, krel_configured_libexecdir, "Libexec");

  add_target_dir(tool_dir_entry(lib_dir));
  add_target_dir(plugin_dir_entry(libexec_dir));
  add_installation_as_started(found, real);

  dir_list_add_env("PATH", &path_dirs);
}
