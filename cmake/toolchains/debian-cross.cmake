# What the toolchain files beside this one share: a Debian cross compiler
# (g++-<triplet>) and the target's C and C++ run-time libraries that come with
# it under /usr/<triplet>/lib (libc6-<arch>-cross, libstdc++6-<arch>-cross).
#
# Set before including: KREL_CROSS_TRIPLET (the compilers' prefix),
# KREL_CROSS_PROCESSOR (CMAKE_SYSTEM_PROCESSOR) and KREL_CROSS_LOADER (the
# file name of the target's dynamic loader).
#
# The dynamically linked programs of the build (the tests) name that loader
# and library directory themselves: PT_INTERP and an RPATH under
# /usr/<triplet>/lib. The kernel, or the emulator binfmt_misc hands a foreign
# program to, opens the loader at exactly the path the program names, in the
# host's file system, and the tests start their children with exactly the
# environment they choose, so nothing can be passed along in a variable. The
# target's own libc6 package installed beside the host's (multiarch) would put
# the loader at its usual place as well, but it must be of exactly the host
# libc6's version, which the archive does not always have for every
# architecture. RPATH rather than RUNPATH, so that the libraries' own
# dependencies are found there too.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KREL_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${KREL_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KREL_CROSS_TRIPLET}-g++)

set(_krel_cross_runtime /usr/${KREL_CROSS_TRIPLET}/lib)
set(_krel_cross_link "-Wl,--dynamic-linker=${_krel_cross_runtime}/${KREL_CROSS_LOADER} -Wl,-rpath,${_krel_cross_runtime} -Wl,--disable-new-dtags")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_krel_cross_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath,${_krel_cross_runtime} -Wl,--disable-new-dtags")

# Libraries and headers of the target only; programs (cmake, groff, the
# host's compiler...) of the host. Packages are looked for under the target's
# directory first, then where the project says (a package built for the target
# elsewhere, as the GoogleTest of tests/cross/run.sh or an installation of
# this project's library, named by <Package>_DIR or CMAKE_PREFIX_PATH).
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${KREL_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
