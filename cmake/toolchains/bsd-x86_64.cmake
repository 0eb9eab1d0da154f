# A BSD on x86-64 (FreeBSD 14, NetBSD 10 or OpenBSD 7.5), compiled by the
# host's clang against a sysroot of that system's headers: the compile-only
# checks of tests/cross/freebsd.sh and tests/cross/macos.sh. There is no C
# library or C++ run-time of theirs to link against here, so nothing is
# linked: CMake's own probes build static libraries, and the checks build the
# object files alone.
#
# Cache settings:
#   KREL_BSD_SYSTEM   FreeBSD, NetBSD or OpenBSD
#   KREL_BSD_SYSROOT  the sysroot the checks lay out:
#     usr/include                       the system's headers
#     usr/lib/llvm-16/include/c++/v1    libc++'s headers (Debian's libc++-16-dev)
#     usr/local/include                 GoogleTest's headers, for a check that
#                                       compiles the tests too
# A toolchain file of one system's (freebsd14-x86_64.cmake) sets both before
# it includes this one.
if(NOT DEFINED KREL_BSD_SYSTEM)
  set(KREL_BSD_SYSTEM "" CACHE STRING "FreeBSD, NetBSD or OpenBSD")
endif()
if(NOT DEFINED KREL_BSD_SYSROOT)
  set(KREL_BSD_SYSROOT "" CACHE PATH "The BSD's sysroot: its headers, libc++'s and GoogleTest's")
endif()
if(KREL_BSD_SYSTEM STREQUAL "FreeBSD")
  set(CMAKE_SYSTEM_VERSION 14.2)
  set(_krel_bsd_target x86_64-unknown-freebsd14.0)
  # FreeBSD's own compiler defines the base system's version; these headers
  # expect it from the compiler rather than from <sys/param.h>. 1402000 is 14.2.
  set(_krel_bsd_flags "-D__FreeBSD_version=1402000")
  # FreeBSD's own name of the machine (uname -m).
  set(CMAKE_SYSTEM_PROCESSOR amd64)
elseif(KREL_BSD_SYSTEM STREQUAL "NetBSD")
  set(CMAKE_SYSTEM_VERSION 10.0)
  set(_krel_bsd_target x86_64-unknown-netbsd10.0)
  set(_krel_bsd_flags "")
  set(CMAKE_SYSTEM_PROCESSOR amd64)
elseif(KREL_BSD_SYSTEM STREQUAL "OpenBSD")
  set(CMAKE_SYSTEM_VERSION 7.5)
  set(_krel_bsd_target x86_64-unknown-openbsd7.5)
  set(_krel_bsd_flags "")
  set(CMAKE_SYSTEM_PROCESSOR amd64)
else()
  message(FATAL_ERROR "KREL_BSD_SYSTEM='${KREL_BSD_SYSTEM}': FreeBSD, NetBSD or OpenBSD")
endif()
if(NOT IS_DIRECTORY "${KREL_BSD_SYSROOT}/usr/include/sys")
  message(FATAL_ERROR "KREL_BSD_SYSROOT='${KREL_BSD_SYSROOT}' holds no ${KREL_BSD_SYSTEM} headers "
                      "(usr/include/sys)")
endif()
# CMake's probes read this file again in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KREL_BSD_SYSTEM KREL_BSD_SYSROOT)

set(CMAKE_SYSTEM_NAME ${KREL_BSD_SYSTEM})
set(CMAKE_SYSROOT "${KREL_BSD_SYSROOT}")
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${_krel_bsd_target})
set(CMAKE_CXX_COMPILER_TARGET ${_krel_bsd_target})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_C_FLAGS_INIT "${_krel_bsd_flags}")
# libc++, as on these systems, from the sysroot; never the host's C++ library.
set(CMAKE_CXX_FLAGS_INIT
    "${_krel_bsd_flags} -nostdinc++ -isystem ${KREL_BSD_SYSROOT}/usr/lib/llvm-16/include/c++/v1")

# Headers and libraries from the sysroot alone; programs (cmake, the host's
# clang) from the host. Packages from the sysroot or where the check says
# (GoogleTest's headers-only package, named by GTest_DIR).
list(APPEND CMAKE_FIND_ROOT_PATH "${KREL_BSD_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
