# 64-bit ARM (aarch64), little-endian: Debian's g++-aarch64-linux-gnu.
set(KREL_CROSS_TRIPLET aarch64-linux-gnu)
set(KREL_CROSS_PROCESSOR aarch64)
set(KREL_CROSS_LOADER ld-linux-aarch64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
