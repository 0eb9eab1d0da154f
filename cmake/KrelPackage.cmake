# Installs libkrel.a with its headers as a CMake package (find_package(krel
# CONFIG) gives krel::krel) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(_krel_inc ${CMAKE_INSTALL_INCLUDEDIR}/krel)
target_include_directories(krel INTERFACE $<INSTALL_INTERFACE:${_krel_inc}>)
install(TARGETS krel EXPORT krelTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES support/alloc.h support/error_text.h support/join.h support/temp_file.h
        DESTINATION ${_krel_inc}/support)
install(FILES search/dir_list.h search/relocate.h DESTINATION ${_krel_inc}/search)
install(FILES pex/pex.h DESTINATION ${_krel_inc}/pex)

install(EXPORT krelTargets NAMESPACE krel:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/krel)
# The package finds the prefix from its own directory, by the layout below
# the prefix alone. A prefix that is absolute only for the system the build is
# for (a drive letter, C:/krel, in a build for Windows configured on Linux) is
# taken as a directory under this system's root for working that way out.
set(_krel_package_prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT IS_ABSOLUTE "${_krel_package_prefix}")
  set(_krel_package_prefix "/${_krel_package_prefix}")
endif()
configure_package_config_file(cmake/krelConfig.cmake.in ${CMAKE_BINARY_DIR}/krelConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/krel INSTALL_PREFIX "${_krel_package_prefix}")
write_basic_package_version_file(${CMAKE_BINARY_DIR}/krelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/krelConfig.cmake ${CMAKE_BINARY_DIR}/krelConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/krel)

# The prefix inside the .pc file follows the prefix given at install time:
# it is found from the .pc file's own directory, <libdir>/pkgconfig.
string(REPLACE "/" ";" _libdir_parts "${KREL_PKGCONFIG_DIR_REL}")
set(_up "\${pcfiledir}")
foreach(_part IN LISTS _libdir_parts)
  string(APPEND _up "/..")
endforeach()
file(READ ${PROJECT_SOURCE_DIR}/cmake/krel.pc.in _pc)
string(REPLACE "@CMAKE_INSTALL_PREFIX@" "${_up}" _pc "${_pc}")
string(REPLACE "@CMAKE_INSTALL_LIBDIR@" "${CMAKE_INSTALL_LIBDIR}" _pc "${_pc}")
string(REPLACE "@CMAKE_INSTALL_INCLUDEDIR@" "${CMAKE_INSTALL_INCLUDEDIR}" _pc "${_pc}")
string(REPLACE "@PROJECT_VERSION@" "${PROJECT_VERSION}" _pc "${_pc}")
file(WRITE ${CMAKE_BINARY_DIR}/krel.pc "${_pc}")
install(FILES ${CMAKE_BINARY_DIR}/krel.pc DESTINATION ${KREL_PKGCONFIG_DIR_REL})
