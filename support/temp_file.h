// Temporary files in a directory chosen once per process.
#pragma once

// The temporary directory followed by one '/', chosen at the first call from
// $TMPDIR, $TMP, $TEMP, "/tmp/", "/var/tmp", "/usr/tmp", "/tmp" (the first that
// access(R_OK|W_OK|X_OK) accepts), else "."; cached for the rest of the process.
// Owned by this module: never null, never to be freed or changed. Threads may
// call it, and the functions below, at the same time; they all get the same
// directory.
const char* pick_temp_dir();

// Creates an empty file named <dir><prefix>XXXXXX<suffix> (the six characters
// chosen by the system), closes it and returns its name, which the caller frees
// and whose file the caller removes. A null prefix means "cc", a null suffix "".
// Never returns null: when the file cannot be created, or closing it fails,
// it prints "Cannot create temporary file in <dir>: <reason>\n" and calls
// abort().
char* temp_file_create_named(const char* prefix, const char* suffix);

// temp_file_create_named(nullptr, suffix).
char* temp_file_create(const char* suffix);
