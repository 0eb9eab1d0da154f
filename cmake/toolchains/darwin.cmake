# macOS 11 or later, on x86-64 or arm64, compiled by the host's clang-16 and
# linked by ld64.lld against the stubs of an SDK: the check of
# tests/cross/macos.sh. The programs link libSystem alone; the tests also link
# libc++ (a stub made from its exports) and GoogleTest, which the check builds
# for the same target.
#
# Cache settings:
#   KREL_DARWIN_SDK   the SDK that tests/cross/macos.sh --make-sysroot lays out:
#                       SDKSettings.json
#                       usr/include            the C library's and system's headers
#                       usr/include/c++/v1     libc++'s headers
#                       usr/lib/libSystem.tbd  the system library's stub
#                       usr/lib/libc++.tbd     libc++'s and libc++abi's exports
#   KREL_DARWIN_ARCH  x86_64 (the default) or arm64
set(KREL_DARWIN_SDK "" CACHE PATH "macOS SDK: headers and library stubs")
if(NOT KREL_DARWIN_SDK AND DEFINED ENV{KREL_DARWIN_SDK})
  # Kept, so that a later reconfigure finds it without the environment.
  set(KREL_DARWIN_SDK "$ENV{KREL_DARWIN_SDK}" CACHE PATH "macOS SDK: headers and library stubs" FORCE)
endif()
if(NOT IS_DIRECTORY "${KREL_DARWIN_SDK}/usr/include/sys" OR NOT EXISTS "${KREL_DARWIN_SDK}/usr/lib/libSystem.tbd")
  message(FATAL_ERROR "KREL_DARWIN_SDK='${KREL_DARWIN_SDK}' holds no macOS SDK (usr/include/sys, "
                      "usr/lib/libSystem.tbd): make one with tests/cross/macos.sh --make-sysroot DIR")
endif()
set(KREL_DARWIN_ARCH "x86_64" CACHE STRING "macOS machine: x86_64 or arm64")
if(NOT KREL_DARWIN_ARCH MATCHES "^(x86_64|arm64)$")
  message(FATAL_ERROR "KREL_DARWIN_ARCH='${KREL_DARWIN_ARCH}': x86_64 or arm64")
endif()
# CMake's probes read this file again in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KREL_DARWIN_SDK KREL_DARWIN_ARCH)

set(CMAKE_SYSTEM_NAME Darwin)
# Darwin 20 is macOS 11, the oldest release these programs are built for.
set(CMAKE_SYSTEM_VERSION 20.0)
set(CMAKE_SYSTEM_PROCESSOR ${KREL_DARWIN_ARCH})
set(CMAKE_OSX_SYSROOT "${KREL_DARWIN_SDK}")
set(CMAKE_OSX_ARCHITECTURES ${KREL_DARWIN_ARCH})
set(CMAKE_OSX_DEPLOYMENT_TARGET 11.0)

set(_krel_darwin_target ${KREL_DARWIN_ARCH}-apple-macos11.0)
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_C_COMPILER_TARGET ${_krel_darwin_target})
set(CMAKE_CXX_COMPILER_TARGET ${_krel_darwin_target})
# No Xcode here: the SDK's stubs are found on the library path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -L${KREL_DARWIN_SDK}/usr/lib")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -L${KREL_DARWIN_SDK}/usr/lib")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld -L${KREL_DARWIN_SDK}/usr/lib")
# The host's archiver and indexer write archives the Mach-O linker reads.
set(CMAKE_AR /usr/bin/llvm-ar-16 CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/llvm-ranlib-16 CACHE FILEPATH "")
# Nothing here can rewrite an install name or sign; the check installs nothing.
set(CMAKE_INSTALL_NAME_TOOL /bin/true CACHE FILEPATH "")

# Headers and libraries from the SDK alone; programs (cmake, clang) from the
# host. Packages from the SDK or where the check says (GoogleTest, built for
# the same target).
list(APPEND CMAKE_FIND_ROOT_PATH "${KREL_DARWIN_SDK}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
