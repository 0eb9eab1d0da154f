// The wrapper's two directory lists and how they are filled from the
// installation's layout and PATH.
#pragma once

#include "search/dir_list.h"

// Searched for the tool under its target-prefixed name; filled from PATH by
// fill_path_dirs(), after the -B directory when there is one.
extern dir_list path_dirs;
// Searched for the plugin and for the tool under its plain name; filled with the
// installation's tool directory, then its plugin directory, then those of the
// installation as started when that is another one.
extern dir_list target_dirs;

// Fills target_dirs, and path_dirs too with the trace on (so that it names
// PATH's directories among the others). `program` is the name the program was
// started by (argv[0]); KREL_EXEC_PREFIX, when set, replaces it by its value followed
// directly by the program's own name, and otherwise on Windows the path of the
// file the system loaded does (host_executed_path()). The installation counts as moved when the
// program does not sit in the configured bin directory, and the library and
// libexec directories are then taken relative to the program's real location.
// The installation's tool directory entry climbs with '..' out of a directory
// that holds no file: when the system cannot walk it for a missing directory
// (ENOENT, ENOTDIR) or its length (ENAMETOOLONG), the entry with '..' taken
// back on the text is listed in its place if that is a directory. The plugin
// directory entry gets the same test when it holds a '..' and the program's
// path could not be resolved. When the program's path (found along PATH for a
// bare name) holds links, the tool and plugin directories of the installation
// as seen from that path, with '..' taken back on the text, follow, each only
// when it exists and is not one of the directories already listed. Each
// directory is one entry, ':' or not. Nothing made here is ever freed.
void setup_search_lists(const char* program);

// Appends PATH's directories to path_dirs, the first time only: a start that
// finds its tool in the installation never splits PATH, however long it is.
void fill_path_dirs();

// For the trace: which directory supplied `path`, a lookup's result for `name`
// in target_dirs (or in path_dirs when `in_path_dirs`): "the -B directory",
// "the tool directory", "the plugin directory", "the tool directory as
// started", "the plugin directory as started" or "PATH". Walks the lists.
const char* supplying_dir(const char* path, const char* name, bool in_path_dirs);
