// Descriptors the runner makes for its own use (internal).
//
// A caller may start with any of 0, 1 and 2 closed, and the system then hands
// out exactly those numbers first. A pipe or file of the runner's sitting on
// one of them would be taken for the caller's own standard descriptor: left
// open at release, given to a child as "standard input", or clobbered when a
// child's descriptors are moved into place. So every descriptor made here is
// above 2, and close-on-exec: no child holds it unless spawn moves it onto the
// child's 0, 1 or 2, and a child that another thread starts meanwhile never
// inherits it (on a host without pipe2(), where a pipe is marked after it is
// made, the guard of start_guard.h keeps the runners' children from starting
// in between). Pipes are made and descriptors closed through the system-call
// seam of posix_sys.h; nothing here allocates but fdopen.
#pragma once

#include <stdio.h>
#include <sys/types.h>

// `fd` itself when it is above 2; otherwise a close-on-exec duplicate at 3 or
// above, with `fd` closed. -1 with errno set (and `fd` closed) when no
// duplicate could be made; a negative `fd` is passed through untouched.
int pex_fd_lift(int fd);

// open() with O_CLOEXEC, lifted above 2. -1 with errno set.
int pex_fd_open(const char* name, int flags, mode_t mode);

// A close-on-exec pipe whose ends are both above 2: fds[0] the read end,
// fds[1] the write end. 0, or -1 with errno set and nothing left open.
int pex_fd_pipe(int fds[2]);

// `name` opened for writing from its start, created when missing (mode 0666
// less the mask) and emptied, on a lifted close-on-exec descriptor (Windows:
// not inheritable, in binary or text mode as `binary` says). Most such files
// are temporaries the runner has only just made, empty: opened with O_TRUNC
// they would be truncated all the same, and on ext4 (auto_da_alloc) a file
// closed after a truncation is written back to the disk at once, some 25 us
// a close. So the file is opened as it is and truncated only when it is a
// regular file (a file on a disk) that holds something; a FIFO, a terminal
// or /dev/null never is, as O_TRUNC leaves them alone too. -1 with errno set.
int pex_fd_open_emptied(const char* name, int binary);

// A stream on `name` opened for reading, or for writing ("w": as
// pex_fd_open_emptied() opens it), on a lifted close-on-exec descriptor.
// Null with errno set.
FILE* pex_fd_fopen(const char* name, bool for_writing);
