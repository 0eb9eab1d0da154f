/*
 * Answers two questions from the host's headers alone: which signal number is the highest, and
 * which text describes an errno value. The preprocessor settles the first when the file is
 * compiled and also decides which rows the error table gets, so the second is a plain search of
 * constant data. The two functions share no state and may be called in any order. The portable and
 * Windows hosts forward both questions here; Linux forwards the signal one, and the error one
 * where glibc is older than 2.32.
 */
#include "support/host_fallback.h"

#include <errno.h>
#include <signal.h>

namespace {

// One row of the table below. The rows are filled by position, so the number must stay the first
// member and the text the second.
struct described_error {
  // The value this host's headers give the name. Values differ between systems (EAGAIN is 11 on
  // Linux, 35 on FreeBSD), so rows are found by comparing this member, not by their index.
  int number;
  // A string literal, so it lives as long as the program: a caller may keep the pointer and must
  // not free it. No row holds null here, which leaves null free to mean "no such row".
  const char* text;
};

// The errors POSIX and the common systems name, each where this host defines
// it, in the wording most C libraries share. Should a host give two of these
// names one number, the first entry answers.
constexpr described_error described_errors[] = {
#ifdef EPERM
    {EPERM, "Operation not permitted"},
#endif
#ifdef ENOENT
    {ENOENT, "No such file or directory"},
#endif
#ifdef ESRCH
    {ESRCH, "No such process"},
#endif
#ifdef EINTR
    {EINTR, "Interrupted system call"},
#endif
#ifdef EIO
    {EIO, "Input/output error"},
#endif
#ifdef ENXIO
    {ENXIO, "No such device or address"},
#endif
#ifdef E2BIG
    {E2BIG, "Argument list too long"},
#endif
#ifdef ENOEXEC
    {ENOEXEC, "Exec format error"},
#endif
#ifdef EBADF
    {EBADF, "Bad file descriptor"},
#endif
#ifdef ECHILD
    {ECHILD, "No child processes"},
#endif
#ifdef EAGAIN
    {EAGAIN, "Resource temporarily unavailable"},
#endif
#ifdef ENOMEM
    {ENOMEM, "Cannot allocate memory"},
#endif
#ifdef EACCES
    {EACCES, "Permission denied"},
#endif
#ifdef EFAULT
    {EFAULT, "Bad address"},
#endif
#ifdef ENOTBLK
    {ENOTBLK, "Block device required"},
#endif
#ifdef EBUSY
    {EBUSY, "Device or resource busy"},
#endif
#ifdef EEXIST
    {EEXIST, "File exists"},
#endif
#ifdef EXDEV
    {EXDEV, "Invalid cross-device link"},
#endif
#ifdef ENODEV
    {ENODEV, "No such device"},
#endif
#ifdef ENOTDIR
    {ENOTDIR, "Not a directory"},
#endif
#ifdef EISDIR
    {EISDIR, "Is a directory"},
#endif
#ifdef EINVAL
    {EINVAL, "Invalid argument"},
#endif
#ifdef ENFILE
    {ENFILE, "Too many open files in system"},
#endif
#ifdef EMFILE
    {EMFILE, "Too many open files"},
#endif
#ifdef ENOTTY
    {ENOTTY, "Inappropriate ioctl for device"},
#endif
#ifdef ETXTBSY
    {ETXTBSY, "Text file busy"},
#endif
#ifdef EFBIG
    {EFBIG, "File too large"},
#endif
#ifdef ENOSPC
    {ENOSPC, "No space left on device"},
#endif
#ifdef ESPIPE
    {ESPIPE, "Illegal seek"},
#endif
#ifdef EROFS
    {EROFS, "Read-only file system"},
#endif
#ifdef EMLINK
    {EMLINK, "Too many links"},
#endif
#ifdef EPIPE
    {EPIPE, "Broken pipe"},
#endif
#ifdef EDOM
    {EDOM, "Numerical argument out of domain"},
#endif
#ifdef ERANGE
    {ERANGE, "Numerical result out of range"},
#endif
#ifdef EDEADLK
    {EDEADLK, "Resource deadlock avoided"},
#endif
#ifdef ENAMETOOLONG
    {ENAMETOOLONG, "File name too long"},
#endif
#ifdef ENOLCK
    {ENOLCK, "No locks available"},
#endif
#ifdef ENOSYS
    {ENOSYS, "Function not implemented"},
#endif
#ifdef ENOTEMPTY
    {ENOTEMPTY, "Directory not empty"},
#endif
#ifdef ELOOP
    {ELOOP, "Too many levels of symbolic links"},
#endif
#ifdef ENOMSG
    {ENOMSG, "No message of desired type"},
#endif
#ifdef EIDRM
    {EIDRM, "Identifier removed"},
#endif
#ifdef ENOSTR
    {ENOSTR, "Device not a stream"},
#endif
#ifdef ENODATA
    {ENODATA, "No data available"},
#endif
#ifdef ETIME
    {ETIME, "Timer expired"},
#endif
#ifdef ENOSR
    {ENOSR, "Out of streams resources"},
#endif
#ifdef ENOLINK
    {ENOLINK, "Link has been severed"},
#endif
#ifdef EPROTO
    {EPROTO, "Protocol error"},
#endif
#ifdef EMULTIHOP
    {EMULTIHOP, "Multihop attempted"},
#endif
#ifdef EBADMSG
    {EBADMSG, "Bad message"},
#endif
#ifdef EOVERFLOW
    {EOVERFLOW, "Value too large for defined data type"},
#endif
#ifdef EILSEQ
    {EILSEQ, "Invalid or incomplete multibyte or wide character"},
#endif
#ifdef EUSERS
    {EUSERS, "Too many users"},
#endif
#ifdef ENOTSOCK
    {ENOTSOCK, "Socket operation on non-socket"},
#endif
#ifdef EDESTADDRREQ
    {EDESTADDRREQ, "Destination address required"},
#endif
#ifdef EMSGSIZE
    {EMSGSIZE, "Message too long"},
#endif
#ifdef EPROTOTYPE
    {EPROTOTYPE, "Protocol wrong type for socket"},
#endif
#ifdef ENOPROTOOPT
    {ENOPROTOOPT, "Protocol not available"},
#endif
#ifdef EPROTONOSUPPORT
    {EPROTONOSUPPORT, "Protocol not supported"},
#endif
#ifdef ESOCKTNOSUPPORT
    {ESOCKTNOSUPPORT, "Socket type not supported"},
#endif
#ifdef EOPNOTSUPP
    {EOPNOTSUPP, "Operation not supported"},
#endif
#ifdef EPFNOSUPPORT
    {EPFNOSUPPORT, "Protocol family not supported"},
#endif
#ifdef EAFNOSUPPORT
    {EAFNOSUPPORT, "Address family not supported by protocol"},
#endif
#ifdef EADDRINUSE
    {EADDRINUSE, "Address already in use"},
#endif
#ifdef EADDRNOTAVAIL
    {EADDRNOTAVAIL, "Cannot assign requested address"},
#endif
#ifdef ENETDOWN
    {ENETDOWN, "Network is down"},
#endif
#ifdef ENETUNREACH
    {ENETUNREACH, "Network is unreachable"},
#endif
#ifdef ENETRESET
    {ENETRESET, "Network dropped connection on reset"},
#endif
#ifdef ECONNABORTED
    {ECONNABORTED, "Software caused connection abort"},
#endif
#ifdef ECONNRESET
    {ECONNRESET, "Connection reset by peer"},
#endif
#ifdef ENOBUFS
    {ENOBUFS, "No buffer space available"},
#endif
#ifdef EISCONN
    {EISCONN, "Transport endpoint is already connected"},
#endif
#ifdef ENOTCONN
    {ENOTCONN, "Transport endpoint is not connected"},
#endif
#ifdef ESHUTDOWN
    {ESHUTDOWN, "Cannot send after transport endpoint shutdown"},
#endif
#ifdef ETOOMANYREFS
    {ETOOMANYREFS, "Too many references: cannot splice"},
#endif
#ifdef ETIMEDOUT
    {ETIMEDOUT, "Connection timed out"},
#endif
#ifdef ECONNREFUSED
    {ECONNREFUSED, "Connection refused"},
#endif
#ifdef EHOSTDOWN
    {EHOSTDOWN, "Host is down"},
#endif
#ifdef EHOSTUNREACH
    {EHOSTUNREACH, "No route to host"},
#endif
#ifdef EALREADY
    {EALREADY, "Operation already in progress"},
#endif
#ifdef EINPROGRESS
    {EINPROGRESS, "Operation now in progress"},
#endif
#ifdef ESTALE
    {ESTALE, "Stale file handle"},
#endif
#ifdef EDQUOT
    {EDQUOT, "Disk quota exceeded"},
#endif
#ifdef ECANCELED
    {ECANCELED, "Operation canceled"},
#endif
#ifdef EOWNERDEAD
    {EOWNERDEAD, "Owner died"},
#endif
#ifdef ENOTRECOVERABLE
    {ENOTRECOVERABLE, "State not recoverable"},
#endif
};

}  // namespace

// The result is itself a signal number, not a count, so a loop over the signals has to include it.
// SIGRTMAX is tested first because NSIG can stop short of the real-time signals: with an NSIG of
// 32 and a SIGRTMAX of 126, the second branch would answer 31 and miss them.
int fallback_last_signal() {
#if defined(SIGRTMAX)
  // Real-time signals come last; where SIGRTMAX is a call, it is a plain read.
  return SIGRTMAX;
#elif defined(NSIG)
  // NSIG is one more than the highest number it covers, hence the subtraction: 32 gives 31.
  return NSIG - 1;
#else
  // With neither macro there is nothing to derive a bound from, so this one is fixed. The host
  // need not have every signal up to it.
  return 64;
#endif
}

// On Linux, ENOENT is 2: the search passes EPERM (1), matches the next row and returns "No such
// file or directory". Zero and negative numbers match no row, since errno names stand for positive
// values.
const char* fallback_error_description(int errnum) {
  // The search runs in table order, which is what lets the first of two rows with one number win.
  // It takes no lock, allocates nothing and leaves errno alone, so a signal handler or a vfork
  // child can run it.
  for (const described_error& e : described_errors) {
    if (e.number == errnum) return e.text;
  }
  // Null rather than a made-up text lets the caller tell an unknown number from a described one;
  // it must check before using the result as a string.
  return nullptr;
}
