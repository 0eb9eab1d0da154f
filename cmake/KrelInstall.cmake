# Install rules for the installation's own directories, whose names come from
# the settings (the target, the version, KREL_BINDIR, KREL_LIBDIR and
# KREL_LIBEXECDIR). CMake's install() writes a destination into the install
# script as it stands, where a '"' ends the text early and a '${X}' is expanded
# while installing; these rules write the script's code themselves, each name
# escaped, so that the directories made are the ones the programs search.
# Each destination is relative to the prefix, which install time decides
# (cmake --install --prefix), and DESTDIR goes in front as for CMake's own.

# `out`: `text` as the inside of a quoted argument of install(CODE). '"' and '$'
# are escaped for the install script (and '\', which the settings never hold),
# and each '$' is then written as the generator expression that gives it:
# install(CODE) evaluates generator expressions first, and a '$<' of the text
# would be taken for one.
function(krel_install_quote out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "$" "\\$<1:$>" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Installs the files given after `dir` into <prefix>/<dir>.
function(krel_install_files dir)
  krel_install_quote(_dir "${dir}")
  set(_files "")
  foreach(_file IN LISTS ARGN)
    krel_install_quote(_file "${_file}")
    string(APPEND _files " \"${_file}\"")
  endforeach()
  install(CODE "file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${_dir}\" TYPE FILE FILES${_files})")
endfunction()

# Makes the directory <prefix>/<dir>, empty.
function(krel_install_empty_directory dir)
  krel_install_quote(_dir "${dir}")
  install(CODE "file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${_dir}\" TYPE DIRECTORY FILES \"\")")
endfunction()

# Installs the program built by `target` into <prefix>/<dir> when it was built
# (a build of one program leaves the others out), stripped by
# cmake --install --strip.
function(krel_install_program target dir)
  krel_install_quote(_dir "${dir}")
  install(CODE "file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${_dir}\" TYPE EXECUTABLE OPTIONAL
     FILES \"$<TARGET_FILE:${target}>\")")
  if(CMAKE_STRIP)
    krel_install_quote(_strip "${CMAKE_STRIP}")
    set(_installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_dir}/$<TARGET_FILE_NAME:${target}>")
    install(CODE "if(CMAKE_INSTALL_DO_STRIP AND EXISTS \"${_installed}\")
  execute_process(COMMAND \"${_strip}\" \"${_installed}\")
endif()")
  endif()
endfunction()
