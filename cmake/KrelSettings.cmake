# Derives the configured directories (each ending in '/') and the climb from a
# version directory of the library directory back to the installation prefix.

string(REGEX REPLACE "/+$" "" _krel_prefix "${CMAKE_INSTALL_PREFIX}")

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
  set(KREL_CONFIGURED_${_kind} "${_krel_prefix}/${_rel}/")
endforeach()

# From <libdir>/<target>/<version>/ back to the prefix: one step per component of
# the library directory plus the target and version components.
string(REPLACE "/" ";" _libdir_parts "${KREL_LIBDIR_REL}")
list(LENGTH _libdir_parts _depth)
math(EXPR _depth "${_depth} + 2")
set(KREL_LIBDIR_CLIMB "")
foreach(_i RANGE 1 ${_depth})
  string(APPEND KREL_LIBDIR_CLIMB "../")
endforeach()

if(KREL_TARGET STREQUAL "" OR KREL_TARGET MATCHES "[/:]")
  message(FATAL_ERROR "KREL_TARGET must be a non-empty name without '/' or ':'")
endif()
if(KREL_VERSION STREQUAL "" OR KREL_VERSION MATCHES "[/:]")
  message(FATAL_ERROR "KREL_VERSION must be a non-empty name without '/' or ':'")
endif()

# The two directories the programs search as configured (before any
# relocation): the tool directory, spelled as the programs reach it from the
# version directory, and the plugin directory.
set(KREL_CONFIGURED_TOOL_DIR
    "${KREL_CONFIGURED_LIBDIR}${KREL_TARGET}/${KREL_VERSION}/${KREL_LIBDIR_CLIMB}${KREL_TARGET}/bin/")
set(KREL_CONFIGURED_PLUGIN_DIR "${KREL_CONFIGURED_LIBEXECDIR}${KREL_TARGET}/${KREL_VERSION}/")
