# 64-bit IBM Z (s390x), big-endian: Debian's g++-s390x-linux-gnu.
set(KREL_CROSS_TRIPLET s390x-linux-gnu)
set(KREL_CROSS_PROCESSOR s390x)
set(KREL_CROSS_LOADER ld64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
