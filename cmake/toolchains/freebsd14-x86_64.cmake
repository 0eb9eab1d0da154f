# FreeBSD 14 on x86-64 (amd64), compiled by the host's clang, linking nothing:
# the check of tests/cross/freebsd.sh (bsd-x86_64.cmake says how).
#
# KREL_FREEBSD_SYSROOT (cache, or the environment) names the sysroot that
# tests/cross/freebsd.sh --make-sysroot lays out:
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
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KREL_FREEBSD_SYSROOT)
set(KREL_BSD_SYSTEM FreeBSD)
set(KREL_BSD_SYSROOT "${KREL_FREEBSD_SYSROOT}")
include(${CMAKE_CURRENT_LIST_DIR}/bsd-x86_64.cmake)
