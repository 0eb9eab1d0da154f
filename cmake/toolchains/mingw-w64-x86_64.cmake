# 64-bit Windows (x86-64): Debian's mingw-w64 cross compilers with POSIX
# threads (g++-mingw-w64-x86-64-posix), the Windows build of
# tests/cross/windows.sh. The programs and tests it makes run under wine.
#
# The -posix compilers, not the -win32 ones: their C++ library has std::thread
# and std::mutex (through winpthread), which GoogleTest and the tests use. The
# project links the compiler's run-time libraries (libgcc, libstdc++,
# winpthread) into every program it makes for Windows, so no DLL of the tool
# chain is needed beside them; the C run-time is the system's (msvcrt.dll).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_krel_mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_krel_mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_krel_mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_krel_mingw_triplet}-windres)

# Programs of the build (gtest_discover_tests' listing, ctest's runs) start
# under wine. Debian's /usr/bin/wine is a shell script that prefers a 32-bit
# wine and otherwise hints at installing one on every start; the 64-bit loader
# it would end up running is called directly. Found with the host's paths,
# whatever the find-root settings below say.
find_program(KREL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH
             DOC "wine, which runs the Windows programs of the build")
if(KREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KREL_WINE})
endif()

# Libraries and headers of the target only; programs (cmake, the host's
# compiler for the tools the tests wrap...) of the host. Packages are looked
# for under the target's directory first, then where the project says (the
# GoogleTest of tests/cross/windows.sh, named by GTest_DIR).
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${_krel_mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
