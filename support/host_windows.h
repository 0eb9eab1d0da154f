// What Windows code of the library shares (Windows builds only): paths and
// other texts are UTF-8 inside the library and UTF-16 at the system's calls,
// and the system's error codes are turned into errno numbers, so that callers
// see the same kind of number on every host.
#pragma once

#include <windows.h>

// `text` as UTF-16, in a block from malloc() (the caller frees it); null with
// errno set (EILSEQ for a text that is not UTF-8, ENOMEM).
wchar_t* wide_from_utf8(const char* text);

// `text` as UTF-8, in a block from malloc(); null with errno set.
char* utf8_from_wide(const wchar_t* text);

// The errno number that stands for a Windows error code (ENOENT for
// ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND, EACCES for
// ERROR_ACCESS_DENIED, ENOEXEC for ERROR_BAD_EXE_FORMAT, ...); EINVAL for a
// code without one.
int errno_from_windows_error(DWORD error);

// The path, links resolved, of the file `path` names, as the system names it
// (without the "\\?\" it puts in front), in UTF-8 in a block from malloc();
// null with errno set.
char* final_path_utf8(const wchar_t* path);
