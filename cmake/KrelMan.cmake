# The manual page, filled with the configured installation; krel-ranlib(1) and
# krel-nm(1) are links to it.
include(GNUInstallDirs)
set(KREL_PREFIX "${KREL_PREFIX_DIR}")
if(KREL_PREFIX STREQUAL "")
  set(KREL_PREFIX "/")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/KrelManDate.cmake)
krel_man_date(KREL_MAN_DATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/man/krel-ar.1.in")
# The page is filled in a scope of its own, each setting as the text of a
# quoted macro argument: a '"' written as roff's name for it (\(dq), a '\' as
# its escape (\e). The directories stand whole and unbroken, as the programs
# hold them.
function(krel_configure_man_page)
  set(KREL_CONFIGURED_VERSION_DIR "${KREL_PREFIX_DIR}/${KREL_VERSION_DIR_REL}/")
  foreach(_name KREL_TARGET KREL_PREFIX KREL_PREFIX_DIR KREL_CONFIGURED_BINDIR KREL_CONFIGURED_TOOL_DIR
                KREL_CONFIGURED_PLUGIN_DIR KREL_CONFIGURED_VERSION_DIR KREL_TOOL_DIR_REL KREL_PLUGIN_DIR_REL)
    string(REPLACE "\\" "\\e" ${_name} "${${_name}}")
    string(REPLACE "\"" "\\(dq" ${_name} "${${_name}}")
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/man/krel-ar.1.in ${CMAKE_BINARY_DIR}/man/krel-ar.1 @ONLY)
endfunction()
krel_configure_man_page()
foreach(_page krel-ranlib krel-nm)
  file(WRITE ${CMAKE_BINARY_DIR}/man/${_page}.1 ".so man1/krel-ar.1\n")
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/man/krel-ar.1 ${CMAKE_BINARY_DIR}/man/krel-ranlib.1
              ${CMAKE_BINARY_DIR}/man/krel-nm.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The runner's page, for users of the library.
install(FILES ${PROJECT_SOURCE_DIR}/man/krel_pex.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
