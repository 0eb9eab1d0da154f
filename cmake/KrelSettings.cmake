# The installation layout, derived here once from the cache settings: CMake's
# install rules, the manual page, the generated header krel_config.h (for the
# programs and the C++ tests) and the generated shell file krel_layout.sh (for
# scripts) all take it from here, and nothing else spells it.
#
# Relative to the prefix (no leading or trailing '/'):
#   KREL_BINDIR_REL       the programs                    bin
#   KREL_LIBDIR_REL       the library directory           lib/krel
#   KREL_LIBEXECDIR_REL   the libexec directory           libexec/krel
#   KREL_VERSION_DIR_REL  <libdir>/<target>/<version>     lib/krel/<target>/<version>
#   KREL_PLUGIN_DIR_REL   <libexecdir>/<target>/<version> libexec/krel/<target>/<version>
#   KREL_TOOL_DIR_REL     <target>/bin
# The search entries below a library or libexec directory, as the programs
# join them (ending in '/'):
#   KREL_TOOL_DIR_FROM_LIBDIR        <target>/<version>/<climb><target>/bin/
#   KREL_PLUGIN_DIR_FROM_LIBEXECDIR  <target>/<version>/
# where the climb leads from the version directory back to the prefix.
# From the bin directory to the library and libexec directories, as the
# relocation of a moved program spells it (ending in '/', or empty):
#   KREL_LIBDIR_FROM_BINDIR, KREL_LIBEXECDIR_FROM_BINDIR   ../lib/krel/
# The library as a package: KREL_PKGCONFIG_DIR_REL, where krel.pc goes.
# As configured, absolute (ending in '/'): KREL_CONFIGURED_BINDIR, _LIBDIR,
# _LIBEXECDIR, _TOOL_DIR, _PLUGIN_DIR; and KREL_PREFIX_DIR, the prefix without
# its final '/' (empty for the root).
# For the generated header each of these is also escaped for a C string
# literal as KREL_C_<name> (KREL_C_TARGET, ...).

include(GNUInstallDirs)

# The characters a setting may not hold, each refused with one message naming
# the setting and the character. Every setting refuses
#   control characters  they would reach the generated header, the manual page
#                       and the shell layout as broken lines;
#   ';'                 CMake's list separator: it makes two paths of the
#                       prefix, and install_manifest.txt two lines of a file;
#   '\'                 CMake's file commands take it for '/' in one place and
#                       keep it in the next.
# The prefix and the directories of the library's package go through CMake's
# own install rules, which write them into the install script as they stand:
# these refuse '"' and '$' as well. The installation's own directories below
# (KREL_TARGET, KREL_VERSION, KREL_BINDIR, KREL_LIBDIR, KREL_LIBEXECDIR) are
# installed by rules of ours that escape them, and take both. A build for
# Windows also refuses what Windows allows in no file name.
string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31
       127 _krel_control_chars)
set(_krel_own_settings KREL_TARGET KREL_VERSION KREL_BINDIR KREL_LIBDIR KREL_LIBEXECDIR)
set(_krel_cmake_settings CMAKE_INSTALL_PREFIX CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR
                         CMAKE_INSTALL_MANDIR)

# Refuses `setting` when `value` (its value, or the part of it checked) holds
# one of the characters of `refused`, saying why (`why` follows the character
# in the message).
function(krel_refuse_characters setting value refused why)
  string(LENGTH "${refused}" _count)
  math(EXPR _last "${_count} - 1")
  foreach(_at RANGE ${_last})
    string(SUBSTRING "${refused}" ${_at} 1 _char)
    string(FIND "${value}" "${_char}" _found)
    if(NOT _found EQUAL -1)
      message(FATAL_ERROR "${setting} holds '${_char}', ${why}: give it a value without one")
    endif()
  endforeach()
endfunction()

foreach(_setting IN LISTS _krel_own_settings _krel_cmake_settings)
  if("${${_setting}}" MATCHES "[${_krel_control_chars}]")
    message(FATAL_ERROR "${_setting} holds a control character (a newline, a tab, ...): "
                        "give it a value without one")
  endif()
  krel_refuse_characters(${_setting} "${${_setting}}" ";"
                         "CMake's list separator, which splits the path in two")
  krel_refuse_characters(${_setting} "${${_setting}}" "\\"
                         "which CMake's file commands take for '/' in some places only")
endforeach()
foreach(_setting IN LISTS _krel_cmake_settings)
  krel_refuse_characters(${_setting} "${${_setting}}" "\"$"
                         "which CMake's install rules write into the install script unescaped")
endforeach()
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  foreach(_setting IN LISTS _krel_own_settings _krel_cmake_settings)
    set(_value "${${_setting}}")
    if(_setting STREQUAL "CMAKE_INSTALL_PREFIX")
      # Past its drive letter and the drive's ':'.
      string(REGEX REPLACE "^[A-Za-z]:" "" _value "${_value}")
    endif()
    krel_refuse_characters(${_setting} "${_value}" "\"*<>?|:" "which Windows allows in no file name")
  endforeach()
endif()

# The library's package lies below the prefix too: a directory of CMake's given
# absolute must lie inside the prefix, and is taken relative to it from here on
# (the .pc file and the package find the prefix back from their own place).
foreach(_kind LIBDIR INCLUDEDIR MANDIR)
  set(_dir "${CMAKE_INSTALL_${_kind}}")
  if(IS_ABSOLUTE "${_dir}")
    string(REGEX REPLACE "/+$" "" _inside "${CMAKE_INSTALL_PREFIX}")
    string(LENGTH "${_inside}/" _length)
    string(SUBSTRING "${_dir}/" 0 ${_length} _head)
    if(NOT _head STREQUAL "${_inside}/")
      message(FATAL_ERROR "CMAKE_INSTALL_${_kind} must lie inside CMAKE_INSTALL_PREFIX "
                          "('${CMAKE_INSTALL_PREFIX}'), got '${_dir}'")
    endif()
    string(SUBSTRING "${_dir}" ${_length} -1 _dir)
  endif()
  string(REGEX REPLACE "^/+|/+$" "" _dir "${_dir}")
  if(_dir STREQUAL "" OR _dir MATCHES "(^|/)\\.\\.?(/|$)")
    message(FATAL_ERROR "CMAKE_INSTALL_${_kind} must name a subdirectory of the prefix, "
                        "got '${CMAKE_INSTALL_${_kind}}'")
  endif()
  # A normal variable in front of the cache entry: this configure's value.
  set(CMAKE_INSTALL_${_kind} "${_dir}")
endforeach()

string(REGEX REPLACE "/+$" "" KREL_PREFIX_DIR "${CMAKE_INSTALL_PREFIX}")
set(KREL_PKGCONFIG_DIR_REL "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

foreach(_kind BINDIR LIBDIR LIBEXECDIR)
  set(_rel "${KREL_${_kind}}")
  if(IS_ABSOLUTE "${_rel}")
    message(FATAL_ERROR "KREL_${_kind} must be relative to CMAKE_INSTALL_PREFIX, got '${_rel}'")
  endif()
  string(REGEX REPLACE "^/+|/+$" "" _rel "${_rel}")
  string(REGEX REPLACE "/+" "/" _rel "${_rel}")
  if(_rel STREQUAL "" OR _rel MATCHES "(^|/)\\.\\.?(/|$)")
    message(FATAL_ERROR "KREL_${_kind} must name a subdirectory of the prefix, got '${KREL_${_kind}}'")
  endif()
  set(KREL_${_kind}_REL "${_rel}")
  set(KREL_CONFIGURED_${_kind} "${KREL_PREFIX_DIR}/${_rel}/")
endforeach()

# Each names one directory of its own: '.' and '..' would name another.
foreach(_setting KREL_TARGET KREL_VERSION)
  if("${${_setting}}" MATCHES "^(|\\.|\\.\\.)$" OR "${${_setting}}" MATCHES "[/:]")
    message(FATAL_ERROR "${_setting} must be a non-empty name without '/' or ':', and not '.' or '..'")
  endif()
endforeach()

# From <libdir>/<target>/<version>/ back to the prefix: one step per component of
# the library directory plus the target and version components.
string(REPLACE "/" ";" _libdir_parts "${KREL_LIBDIR_REL}")
list(LENGTH _libdir_parts _depth)
math(EXPR _depth "${_depth} + 2")
string(REPEAT "../" ${_depth} _climb)

set(KREL_PLUGIN_DIR_FROM_LIBEXECDIR "${KREL_TARGET}/${KREL_VERSION}/")
set(KREL_TOOL_DIR_FROM_LIBDIR "${KREL_TARGET}/${KREL_VERSION}/${_climb}${KREL_TARGET}/bin/")
set(KREL_VERSION_DIR_REL "${KREL_LIBDIR_REL}/${KREL_TARGET}/${KREL_VERSION}")
set(KREL_PLUGIN_DIR_REL "${KREL_LIBEXECDIR_REL}/${KREL_TARGET}/${KREL_VERSION}")
set(KREL_TOOL_DIR_REL "${KREL_TARGET}/bin")

# The directories the programs search as configured (before any relocation):
# the tool directory as the programs reach it from the version directory, and
# the plugin directory.
set(KREL_CONFIGURED_TOOL_DIR "${KREL_CONFIGURED_LIBDIR}${KREL_TOOL_DIR_FROM_LIBDIR}")
set(KREL_CONFIGURED_PLUGIN_DIR "${KREL_CONFIGURED_LIBEXECDIR}${KREL_PLUGIN_DIR_FROM_LIBEXECDIR}")

# A moved program reaches the other directories from its own one component by
# component, back up to what the bin directory shares with each, then down.
foreach(_kind LIBDIR LIBEXECDIR)
  file(RELATIVE_PATH _way "/${KREL_BINDIR_REL}" "/${KREL_${_kind}_REL}")
  if(_way STREQUAL "")
    set(KREL_${_kind}_FROM_BINDIR "")
  else()
    set(KREL_${_kind}_FROM_BINDIR "${_way}/")
  endif()
endforeach()

# The layout for the generated header, as the text inside a C string literal:
# KREL_C_<name> with each backslash and '"' escaped (the settings hold no control
# character, so nothing else needs it).
foreach(_name TARGET VERSION CONFIGURED_BINDIR CONFIGURED_LIBDIR CONFIGURED_LIBEXECDIR
              TOOL_DIR_FROM_LIBDIR PLUGIN_DIR_FROM_LIBEXECDIR CONFIGURED_TOOL_DIR CONFIGURED_PLUGIN_DIR
              BINDIR_REL LIBDIR_REL LIBEXECDIR_REL VERSION_DIR_REL PLUGIN_DIR_REL TOOL_DIR_REL
              LIBDIR_FROM_BINDIR LIBEXECDIR_FROM_BINDIR)
  string(REPLACE "\\" "\\\\" _value "${KREL_${_name}}")
  string(REPLACE "\"" "\\\"" KREL_C_${_name} "${_value}")
endforeach()

# The layout for scripts, as shell assignments to source: each value quoted.
set(_krel_layout_sh "# Generated by CMake (cmake/KrelSettings.cmake); do not edit.
# The installation layout of this build, for scripts to source; see
# cmake/KrelSettings.cmake for what each name means.
")
foreach(_name TARGET VERSION PREFIX_DIR BINDIR_REL LIBDIR_REL LIBEXECDIR_REL VERSION_DIR_REL PLUGIN_DIR_REL
              TOOL_DIR_REL PKGCONFIG_DIR_REL CONFIGURED_BINDIR CONFIGURED_TOOL_DIR CONFIGURED_PLUGIN_DIR)
  string(REPLACE "'" "'\\''" _value "${KREL_${_name}}")
  string(APPEND _krel_layout_sh "KREL_${_name}='${_value}'\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/krel_layout.sh "${_krel_layout_sh}")
