# The C library the programs and the tests link, by name, for the summary
# (KREL_LIBC): FreeBSD's own libc on FreeBSD; on Linux glibc, or musl where
# the system's compiler uses it (Alpine, say); on Windows the system's C
# run-time DLL, the old msvcrt.dll or the Universal C Runtime, whichever the
# mingw-w64 headers were made for. Told on Linux by the macros each library's
# headers define: musl defines none of its own, so a library with neither
# glibc's nor uClibc's is taken for musl. mingw-w64's headers define _UCRT when
# they are the Universal C Runtime's.
include(CheckCSourceCompiles)

# Whether the C library's headers define `macro`, in the cached `result`.
function(_krel_libc_defines macro result)
  set(CMAKE_REQUIRED_QUIET ON)
  check_c_source_compiles("#include <limits.h>
#ifndef ${macro}
#error not defined
#endif
int main(void) { return 0; }" ${result})
endfunction()

if(CMAKE_SYSTEM_NAME STREQUAL "FreeBSD")
  set(KREL_LIBC "FreeBSD libc")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # uClibc defines glibc's macros too.
  _krel_libc_defines(__UCLIBC__ KREL_LIBC_IS_UCLIBC)
  _krel_libc_defines(__GLIBC__ KREL_LIBC_IS_GLIBC)
  if(KREL_LIBC_IS_UCLIBC)
    set(KREL_LIBC "uClibc")
  elseif(KREL_LIBC_IS_GLIBC)
    set(KREL_LIBC "glibc")
  else()
    set(KREL_LIBC "musl")
  endif()
elseif(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  _krel_libc_defines(_UCRT KREL_LIBC_IS_UCRT)
  if(KREL_LIBC_IS_UCRT)
    set(KREL_LIBC "the Windows C runtime (ucrt)")
  else()
    set(KREL_LIBC "the Windows C runtime (msvcrt)")
  endif()
else()
  set(KREL_LIBC "the C library of ${CMAKE_SYSTEM_NAME}")
endif()
