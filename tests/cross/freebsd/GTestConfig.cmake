# GoogleTest as the FreeBSD check (tests/cross/freebsd.sh) sees it: headers
# only, from the sysroot's usr/local/include, where FreeBSD's googletest
# package puts them. The check compiles the tests and links nothing, so no
# library stands behind these targets.
foreach(_krel_gtest_lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${_krel_gtest_lib})
    add_library(GTest::${_krel_gtest_lib} INTERFACE IMPORTED)
    set_target_properties(GTest::${_krel_gtest_lib} PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_SYSROOT}/usr/local/include")
  endif()
endforeach()
set(GTest_FOUND TRUE)
