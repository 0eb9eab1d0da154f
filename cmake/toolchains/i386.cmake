# 32-bit x86 (i686), little-endian: Debian's g++-i686-linux-gnu.
set(KREL_CROSS_TRIPLET i686-linux-gnu)
set(KREL_CROSS_PROCESSOR i686)
set(KREL_CROSS_LOADER ld-linux.so.2)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
