// The wrapper's command line: the -B option, the lookups and the tool's
// argument vector. Each step either succeeds or reports one line on standard
// error and tells the caller to exit with status 1.
#pragma once

// Text shown when -B has no directory after it; the same in all three programs.
inline constexpr char wrapper_usage_text[] = "Usage: krel-ar [-B prefix] ar arguments ...\n";
inline constexpr char wrapper_plugin_name[] = "libvrell_plugin.so";
inline constexpr char wrapper_plugin_option[] = "--plugin";

// Outcome of take_prefix_option().
enum class prefix_option { absent, taken, missing_dir };

// Takes the first argument that begins with "-B" (argv[0] included) out of the
// vector, with its directory: the rest of the argument ("-B/dir"), or the next
// argument when the option is exactly "-B". The elements behind move forward
// and *argc shrinks accordingly. The directory (the argument's own text) goes to
// *dir. missing_dir when "-B" is the last argument; the vector is then shortened
// by the option only.
// Where the tool has a -B of its own (krel_tool_has_own_B: nm), a separate "-B"
// that is the last argument, or whose next argument is not empty and names no
// existing directory, is the tool's: it stays in place, and the search for the
// prefix option goes on after it. KREL_TRACE says which reading was taken.
prefix_option take_prefix_option(int* argc, char** argv, const char** dir);

// Puts `dir` (with a '/' added when it is not empty and lacks one) at the head
// of path_dirs and then of target_dirs.
void add_prefix_dir(const char* dir);

// The plugin's path in target_dirs (readable), or null.
char* find_plugin(const char** from);
// The tool's path: its plain name in target_dirs, else its target-prefixed name
// in path_dirs (both executable, and not this running program's own file).
// Null when neither is found; *searched_name is then the target-prefixed name
// for the message.
// Both give the path as the lookup joined it, with "./" in front when it has
// no '/' (a file found under an empty -B directory), so that the file handed
// over is the file found. With the trace on, *from names the directory that
// supplied a file found (see supplying_dir()); it is left alone otherwise.
char* find_tool(const char** searched_name, const char** from);

// The tool's argument vector: tool, "--plugin", plugin, then argv[1..argc-1],
// null. In the archiver's personality a first argument that is present and does
// not begin with '-' (or '@', a response file) gets a '-' in front (argv[1] is
// replaced). The array is new; it owns none of the strings.
char** build_tool_argv(const char* tool, const char* plugin, int argc, char** argv);

// The whole command line handling: set-up of the lists, -B, lookups and the
// vector. Returns 0 with *tool and *tool_argv set, or 1 after printing the
// reason. `argv` is edited in place.
int prepare_tool_run(int argc, char** argv, const char** tool, char*** tool_argv);
