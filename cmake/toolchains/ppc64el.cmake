# 64-bit POWER (ppc64el), little-endian: Debian's g++-powerpc64le-linux-gnu.
set(KREL_CROSS_TRIPLET powerpc64le-linux-gnu)
set(KREL_CROSS_PROCESSOR ppc64le)
set(KREL_CROSS_LOADER ld64.so.2)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
