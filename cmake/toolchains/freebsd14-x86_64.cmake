# FreeBSD 14 on x86-64 (amd64), compiled by the host's clang: the compile-only
# check of tests/cross/freebsd.sh. There is no FreeBSD C library or C++
# run-time to link against here, so nothing is linked: CMake's own probes
# build static libraries, and the check builds the object files alone.
#
# KREL_FREEBSD_SYSROOT (cache) names the sysroot that tests/cross/freebsd.sh
# --make-sysroot lays out:
#   usr/include                         FreeBSD's headers
#   usr/lib/llvm-16/include/c++/v1      libc++'s headers (Debian's libc++-16-dev)
#   usr/local/include                   GoogleTest's headers, where FreeBSD's
#                                       googletest package puts them
set(KREL_FREEBSD_SYSROOT "" CACHE PATH "FreeBSD 14 sysroot: its headers, libc++'s and GoogleTest's")
if(NOT KREL_FREEBSD_SYSROOT)
  set(KREL_FREEBSD_SYSROOT "$ENV{KREL_FREEBSD_SYSROOT}")
endif()
if(NOT IS_DIRECTORY "${KREL_FREEBSD_SYSROOT}/usr/include/sys")
  message(FATAL_ERROR "KREL_FREEBSD_SYSROOT='${KREL_FREEBSD_SYSROOT}' holds no FreeBSD headers "
                      "(usr/include/sys): make one with tests/cross/freebsd.sh --make-sysroot DIR")
endif()
# CMake's probes read this file again in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KREL_FREEBSD_SYSROOT)

set(CMAKE_SYSTEM_NAME FreeBSD)
set(CMAKE_SYSTEM_VERSION 14.2)
# FreeBSD's own name of the machine (uname -m).
set(CMAKE_SYSTEM_PROCESSOR amd64)
set(CMAKE_SYSROOT "${KREL_FREEBSD_SYSROOT}")

set(_krel_freebsd_target x86_64-unknown-freebsd14.0)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${_krel_freebsd_target})
set(CMAKE_CXX_COMPILER_TARGET ${_krel_freebsd_target})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# FreeBSD's compiler defines the base system's version; these headers expect
# it from the compiler rather than from <sys/param.h>. 1402000 is 14.2.
set(_krel_freebsd_flags "-D__FreeBSD_version=1402000")
set(CMAKE_C_FLAGS_INIT "${_krel_freebsd_flags}")
# libc++, as on FreeBSD, from the sysroot; never the host's C++ library.
set(CMAKE_CXX_FLAGS_INIT
    "${_krel_freebsd_flags} -nostdinc++ -isystem ${KREL_FREEBSD_SYSROOT}/usr/lib/llvm-16/include/c++/v1")

# Headers and libraries from the sysroot alone; programs (cmake, the host's
# clang) from the host. Packages from the sysroot or where the check says
# (GoogleTest's headers-only package, named by GTest_DIR).
list(APPEND CMAKE_FIND_ROOT_PATH "${KREL_FREEBSD_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
