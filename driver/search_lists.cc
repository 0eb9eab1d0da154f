#include "driver/search_lists.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "driver/running_program.h"
#include "driver/trace.h"
#include "krel_config.h"
#include "krel_personality.h"
#include "search/relocate.h"
#include "support/error_text.h"
#include "support/host.h"
#include "support/host_path.h"
#include "support/join.h"

dir_list path_dirs;
dir_list target_dirs;

namespace {

// A directory that set-up put into target_dirs: what it is for (the trace
// names the one a file came from) and, once examined, what it is. Each is
// examined at most once.
struct listed_dir {
  const char* name;
  const char* role;
  bool examined;
  bool exists;
  uint64_t device;
  uint64_t inode;
};

// The installation's tool and plugin directories, then at most the two of the
// installation as started: set-up adds no more.
constexpr int max_listed = 4;
listed_dir listed[max_listed];
int listed_count;

void note_examined(listed_dir* dir, const host_file* st) {
  dir->examined = true;
  dir->exists = st != nullptr;
  if (st != nullptr) {
    dir->device = st->device;
    dir->inode = st->inode;
  }
}

// One directory, whatever bytes it holds: only PATH is a list, and a ':' in
// the installation's own location must not split it.
listed_dir* add_target_dir(const char* dir, const char* role) {
  driver_trace("Add target directory: %s\n", dir);
  dir_list_append(&target_dirs, dir);
  listed_dir* added = &listed[listed_count++];
  *added = {dir, role, false, false, 0, 0};
  return added;
}

// The configured directory `configured` as it lies for the program at
// `program`, whose links are already resolved.
const char* installation_dir(const char* program, const char* configured, const char* what) {
  const char* moved = relocated_prefix_keep_links(program, krel_configured_bindir, configured);
  driver_trace("%s directory: %s (%s)\n", what, moved != nullptr ? moved : configured,
               moved != nullptr ? "moved with the program" : "configured");
  return moved != nullptr ? moved : configured;
}

// <lib><target>/<version>/<climb><target>/bin/: the system resolves the '..'
// steps at lookup time, walking through the directories named before them.
char* tool_dir_entry(const char* lib_dir) {
  return join_strings(lib_dir, krel_tool_dir_from_libdir, nullptr);
}

char* plugin_dir_entry(const char* libexec_dir) {
  return join_strings(libexec_dir, krel_plugin_dir_from_libexecdir, nullptr);
}

// Whether `path` has a ".." component.
bool has_parent_step(const char* path) {
  for (const char* p = path; (p = strstr(p, "..")) != nullptr; p += 2) {
    if ((p == path || host_is_dir_separator(p[-1])) &&
        (p[2] == '\0' || host_is_dir_separator(p[2]))) {
      return true;
    }
  }
  return false;
}

// Adds the installation's own directory `entry` to target_dirs, as the system
// walks it when it can. Each '..' is resolved from the directory named before
// it, so the entry leads somewhere only through directories that exist, and a
// copy of the installation that kept its files alone (a build engine's
// sandbox or remote input tree, an archive, a container layer, a checkout)
// lacks the empty ones: the tool directory entry climbs out of one. When the
// walk meets a missing directory, the entry as it reads, each '..' taking back
// the name before it, is added in its place if that is a directory; otherwise
// the entry stays as it is, byte for byte. So too when the entry is longer
// than the system takes a path (a prefix near PATH_MAX: the climb names the
// target twice, and the version) while the directory it leads to is not.
// `what` names it in the trace.
void add_own_dir(const char* what, const char* role, const char* entry) {
  host_file st;
  if (host_stat(entry, &st) == 0) {
    note_examined(add_target_dir(entry, role), &st);
    return;
  }
  const int walk_error = errno;
  driver_trace("%s %s: %s\n", what, entry, error_text(walk_error));
  const bool read_instead =
      walk_error == ENOENT || walk_error == ENOTDIR || walk_error == ENAMETOOLONG;
  char* as_read = read_instead ? lexical_path_dup(entry) : nullptr;
  if (as_read != nullptr && strcmp(as_read, entry) != 0) {
    const bool exists = host_stat(as_read, &st) == 0;
    if (exists && host_is_directory(st)) {
      driver_trace("  - searched as it reads instead, '..' taken back on the text: %s\n", as_read);
      note_examined(add_target_dir(as_read, role), &st);
      return;
    }
    driver_trace("  - as it reads, %s: %s\n", as_read,
                 exists ? "not a directory" : error_text(errno));
  }
  driver_trace("  - searched as written\n");
  note_examined(add_target_dir(entry, role), nullptr);
}

// Why the directory `dir` of the installation as started is not searched, or
// null when it is to be: it does not exist, or target_dirs already holds it
// (by name, or the same directory by another name, then named in *same_as).
// `st` receives what it is.
const char* reason_not_to_search(const char* dir, host_file* st, const char** same_as) {
  if (host_stat(dir, st) != 0) return "not found";
  if (!host_is_directory(*st)) return "not a directory";
  for (int i = 0; i < listed_count; ++i) {
    listed_dir& held = listed[i];
    if (!held.examined) {
      host_file held_st;
      note_examined(&held, host_stat(held.name, &held_st) == 0 ? &held_st : nullptr);
    }
    if (strcmp(held.name, dir) == 0 ||
        (held.exists && held.device == st->device && held.inode == st->inode)) {
      *same_as = held.name;
      return "already searched as";
    }
  }
  return nullptr;
}

void add_dir_as_started(const char* what, const char* role, char* dir) {
  if (dir == nullptr) return;
  const char* same_as = "";
  host_file st;
  if (const char* reason = reason_not_to_search(dir, &st, &same_as)) {
    driver_trace("  - %s directory %s: %s%s%s\n", what, dir, reason, *same_as != '\0' ? " " : "",
                 same_as);
    return;
  }
  note_examined(add_target_dir(dir, role), &st);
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
  const char* lib_dir =
      relocated_prefix_keep_links(found, krel_configured_bindir, krel_configured_libdir);
  const char* libexec_dir =
      relocated_prefix_keep_links(found, krel_configured_bindir, krel_configured_libexecdir);
  if (lib_dir == nullptr) lib_dir = krel_configured_libdir;
  if (libexec_dir == nullptr) libexec_dir = krel_configured_libexecdir;
  add_dir_as_started("tool", "the tool directory as started",
                     lexical_path_dup(tool_dir_entry(lib_dir)));
  add_dir_as_started("plugin", "the plugin directory as started",
                     lexical_path_dup(plugin_dir_entry(libexec_dir)));
}

// Whether `path` is `prefix` followed by `name`, or by the name with one of the
// endings a program lookup tries (".exe" on Windows).
bool names(const char* path, const char* prefix, const char* name) {
  const size_t n = strlen(prefix), m = strlen(name);
  if (strncmp(path, prefix, n) != 0 || strncmp(path + n, name, m) != 0) return false;
  for (const char* suffix : host_program_suffixes) {
    if (strcmp(path + n + m, suffix) == 0) return true;
  }
  return false;
}

}  // namespace

const char* supplying_dir(const char* path, const char* name, bool in_path_dirs) {
  // Set-up made target_dirs exactly the listed directories; whatever stands
  // in front of them is the -B directory, at the head of both lists.
  int prepended = -listed_count;
  for (const dir_entry* e = target_dirs.head; e != nullptr; e = e->next) ++prepended;
  const dir_list& list = in_path_dirs ? path_dirs : target_dirs;
  int i = 0;
  for (const dir_entry* e = list.head; e != nullptr; e = e->next, ++i) {
    if (!names(path, e->prefix, name)) continue;
    if (i < prepended) return "the -B directory";
    return in_path_dirs ? "PATH" : listed[i - prepended].role;
  }
  return "no listed directory";
}

void setup_search_lists(const char* program) {
  running_program_started_as(program);
  const char* exec_prefix = getenv("KREL_EXEC_PREFIX");
  if (exec_prefix != nullptr) {
    // No separator on purpose: the variable names the directory with its '/'.
    program = join_strings(exec_prefix, krel_program_name, nullptr);
  } else if (host_paths_are_windows) {
    // A Windows program's first argument is whatever its caller wrote:
    // cmd.exe and make write the bare name as typed ("krel-ar", no ".exe"),
    // which no PATH search finds, and CreateProcessW takes any text beside
    // the file it starts. The file the system loaded is the program's path.
    if (char* loaded = host_executed_path()) program = loaded;
  }
  driver_trace("Program path%s: %s\n", exec_prefix != nullptr ? " from KREL_EXEC_PREFIX" : "",
               program);

  // PATH is searched and links are resolved once for both directories (for a
  // path that already names the running program as it lies, by asking the
  // system once); the relocation then takes the resolved path as it stands.
  char* found = program_path_dup(program);
  char* real = found != nullptr ? running_program_path_if_real(found) : nullptr;
  if (found != nullptr && real == nullptr) real = resolved_path_dup(found);
  const bool resolved = real != nullptr;
  if (found != nullptr && real == nullptr) real = strdup(found);
  if (found != nullptr && strcmp(found, program) != 0)
    driver_trace("  - found along PATH: %s\n", found);
  if (real != nullptr && strcmp(real, found) != 0) driver_trace("  - links resolved: %s\n", real);

  const char* lib_dir = installation_dir(real, krel_configured_libdir, "Library");
  const char* libexec_dir = installation_dir(real, krel_configured_libexecdir, "Libexec");

  add_own_dir("Tool directory", "the tool directory", tool_dir_entry(lib_dir));
  // A moved plugin directory climbs only out of the program's directory. For a
  // resolved program path that is a real directory, and the '..' lead where
  // they read; only an unresolved path (no program where KREL_EXEC_PREFIX or
  // PATH said) may name a missing directory or a link before them.
  const char* plugin_dir = plugin_dir_entry(libexec_dir);
  if (!resolved && has_parent_step(plugin_dir)) {
    add_own_dir("Plugin directory", "the plugin directory", plugin_dir);
  } else {
    add_target_dir(plugin_dir, "the plugin directory");
  }
  add_installation_as_started(found, real);

  // The trace lists PATH's directories with the installation's, as set-up
  // finds them; without it PATH waits for a search that may never come.
  if (dir_list_trace) fill_path_dirs();
}

void fill_path_dirs() {
  static bool filled;
  if (filled) return;
  filled = true;
  dir_list_add_env("PATH", &path_dirs);
}
