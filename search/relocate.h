// Where a configured installation directory lies once the installation moved.
//
// Unlike the rest of the library, this module allocates with the system's
// malloc()/strdup() and reports a failed allocation as a null result; it never
// ends the process. It keeps no state and no static buffer.
#pragma once

// The configured `target_dir` as it lies relative to the running program: the
// program's real directory (symbolic links in `program` resolved; a bare name is
// first looked for along $PATH) followed by the relative way from `bin_dir` to
// `target_dir`, e.g. ("/opt/x/bin/krel-ar", "/usr/local/bin/",
// "/usr/local/lib/krel/") gives "/opt/x/bin/../lib/krel/". Null when the program
// still sits in `bin_dir`, and on every failure; the caller then uses
// `target_dir` unchanged. A non-null result is new and the caller frees it.
char* relocated_prefix(const char* program, const char* bin_dir, const char* target_dir);
// The same with `program` taken as found: links are not resolved.
char* relocated_prefix_keep_links(const char* program, const char* bin_dir, const char* target_dir);

// The program's path as both relocations start from it, before any link is
// resolved: for a `program` without '/' while $PATH is set (also when empty),
// the first candidate along $PATH ("<element>/<program>", or "./<program>" for
// an empty element; on Windows "<element>/<program>.exe" first) that is an
// executable regular file; otherwise, and when no
// candidate qualifies, a copy of `program`. A new string (the caller frees
// it), or null when memory runs out. It lets a caller that relocates several
// directories search $PATH and resolve links once:
// relocated_prefix(p, b, t) equals
// relocated_prefix_keep_links(real_path_dup(program_path_dup(p)), b, t), and
// relocated_prefix_keep_links(p, b, t) equals
// relocated_prefix_keep_links(program_path_dup(p), b, t).
char* program_path_dup(const char* program);

// `path` as it reads with links kept, worked out on the text alone: runs of
// '/' become one, "." components go, and each ".." takes back the name before
// it ("/a/b/../c/" gives "/a/c/"). A ".." at the root stays at the root; the
// leading ".." of a relative path stay. The result ends in '/' when `path`
// does or ends in "." or ".."; a relative path that comes to nothing is "./".
// The file system is never asked, so this is the directory the user reached
// through the links, not necessarily the one the system reaches through a
// ".." after a link. A new string (the caller frees it), or null when memory
// runs out.
char* lexical_path_dup(const char* path);

// Splits `path` into its components: each directory component is the text up to
// and including a run of '/', the last one the final name when the path does not
// end in '/'; concatenated they give back `path`. Returns a new array ended by a
// null pointer (free each string, then the array; free_split_dirs() does both),
// with the count stored through `count` when it is not null. Null when
// allocation fails or `path` is empty.
char** split_dirs(const char* path, int* count);
// Frees a list from split_dirs(); a null list is ignored.
void free_split_dirs(char** dirs);

// The position just after the last '/' of `path` (the end when it ends in '/'),
// or `path` itself when it has none.
const char* base_name(const char* path);
// The same, also taking '\' as a separator and skipping a leading drive letter
// with ':' ("D:\dir\file" gives "file", "c:foo" gives "foo").
const char* base_name_dos(const char* path);

// A new string holding the canonical absolute path of `path` (links, "." and
// ".." resolved as by resolved_path_dup()), or a copy of `path` when it cannot
// be determined; null only when the copy cannot be made.
char* real_path_dup(const char* path);
// The canonical absolute path of `path` as a new string, or null (errno set)
// when it cannot be determined: a caller that must know whether the path was
// resolved asks this, and copies `path` itself when it was not. The library
// works it out itself, so that every C library gives the same answer: a
// relative path is taken from the working directory, each component is
// examined in turn, and a ".." applies to the directory reached so far, links
// resolved, as the system's lookup does. Every component must exist: ENOENT
// for a missing one (and for an empty path), ENOTDIR for a file that is not a
// directory with more of the path after it, ELOOP past 40 links in all (the
// system's own limit: a chain it opens resolves), ENOMEM, or what readlink()
// and getcwd() report (EACCES; ENAMETOOLONG for a name, or a resolved prefix,
// longer than the system takes). `path` itself may be of any length. Where
// the host names the file its own lookup reaches (host_resolved_path()), that
// answer is taken; otherwise the walk looks each name up from a directory it
// holds open close above, so its cost grows with the path's depth alone. It
// holds at most two descriptors at a time, close-on-exec, and none after.
char* resolved_path_dup(const char* path);
