# The wrapper programs linked against musl: its headers and libc.a, and no C++
# run-time library at all.
#
# The programs' translation units include C headers only and use no facility of
# the C++ library, so they compile against musl's headers alone: -nostdinc
# drops the host C library's and the C++ library's include directories, musl's
# comes first and the compiler's own (stddef.h, stdarg.h and the like) after
# it. They are linked with -nostdlib from musl's start files, the compiler's
# crtbegin/crtend (which run the constructors' table), musl's libc.a and libgcc
# for the compiler's helper routines. A C++ library facility or a glibc-only
# call that creeps into those sources breaks this build at once.
#
# The same sources are compiled a second time for this; libkrel.a, the tests
# and everything else keep the ordinary tool chain.
#
# KREL_MUSL_PROGRAMS (cache: AUTO, ON or OFF) asks for this build. AUTO, the
# default, makes it when musl for the compiler's target is found; ON makes a
# configure without it fail, naming what is missing. musl is a C library for
# Linux: for another system (FreeBSD) the build does not apply, AUTO is off
# without a word and ON fails, saying so. Afterwards KREL_MUSL_PROGRAMS is ON
# or OFF for the rest of the configure (a normal variable over the cache
# entry), KREL_MUSL_APPLICABLE says whether the system is Linux,
# KREL_MUSL_FOUND whether musl was found and KREL_MUSL_MISSING what is missing
# if not. When on, this defines krel_musl_runtime (an interface target
# carrying the compile and link flags) and krel_musl_objects(<object
# library>), which makes <name>_musl.

set(KREL_MUSL_PROGRAMS AUTO CACHE STRING
    "Link the wrapper programs against musl (installed in place of the ones linked against the system's C library; Linux only): AUTO (when musl is found), ON or OFF")
set_property(CACHE KREL_MUSL_PROGRAMS PROPERTY STRINGS AUTO ON OFF)
string(TOUPPER "${KREL_MUSL_PROGRAMS}" _krel_musl_asked)

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Sanitizer builds leave the programs as they are, whatever was asked.
  if(NOT KREL_SANITIZE AND NOT _krel_musl_asked STREQUAL "AUTO" AND KREL_MUSL_PROGRAMS)
    message(FATAL_ERROR "KREL_MUSL_PROGRAMS is ON, but the musl-linked programs are for Linux only: "
                        "this build is for ${CMAKE_SYSTEM_NAME}, whose own C library the programs link "
                        "(leave KREL_MUSL_PROGRAMS at AUTO or OFF)")
  endif()
  set(KREL_MUSL_APPLICABLE OFF)
  set(KREL_MUSL_FOUND OFF)
  set(KREL_MUSL_MISSING "")
  set(KREL_MUSL_TRIPLE "")
  set(KREL_MUSL_PROGRAMS OFF)
  function(krel_musl_objects target)
  endfunction()
  return()
endif()
set(KREL_MUSL_APPLICABLE ON)

# The compiler as the build runs it: its target-selecting flags (-m32, say)
# are in the flags.
separate_arguments(_krel_cxx_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
if(CMAKE_CXX_COMPILER_TARGET)
  list(APPEND _krel_cxx_flags "--target=${CMAKE_CXX_COMPILER_TARGET}")
endif()
function(_krel_ask_compiler out)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${_krel_cxx_flags} ${ARGN}
                  OUTPUT_VARIABLE answer OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(${out} "${answer}" PARENT_SCOPE)
endfunction()

# What the compiler brings: its own headers, its static start and end files
# and its helper library. Each answer is checked, since a compiler that does
# not know a file answers with the bare name.
function(_krel_compiler_file out)
  _krel_ask_compiler(answer ${ARGN})
  if(NOT IS_ABSOLUTE "${answer}" OR NOT EXISTS "${answer}")
    set(answer "")
  endif()
  set(${out} "${answer}" PARENT_SCOPE)
endfunction()

# musl's multiarch name for the compiler's target: Debian's multiarch name of
# the GNU target (-print-multiarch: i386-linux-gnu for i686-linux-gnu-g++ and
# for g++ -m32 alike, powerpc64le-linux-gnu, arm-linux-gnueabihf) with "gnu"
# turned into "musl" (i386-linux-musl, arm-linux-musleabihf). A compiler that
# knows no multiarch name gives its triplet (-dumpmachine), which is brought
# to the same form: no vendor, i386 for any x86 of 32 bits.
_krel_ask_compiler(_krel_multiarch -print-multiarch)
if(NOT _krel_multiarch MATCHES "^[^-]+-linux-gnu")
  _krel_ask_compiler(_krel_multiarch -dumpmachine)
  string(REGEX REPLACE "^([^-]+)-([^-]+-)?linux-" "\\1-linux-" _krel_multiarch "${_krel_multiarch}")
  string(REGEX REPLACE "^i[3-7]86-" "i386-" _krel_multiarch "${_krel_multiarch}")
  string(REGEX REPLACE "^ppc64le-" "powerpc64le-" _krel_multiarch "${_krel_multiarch}")
endif()
string(REGEX REPLACE "-linux-gnu" "-linux-musl" _krel_musl_triple "${_krel_multiarch}")

find_path(KREL_MUSL_INCLUDE_DIR NAMES stdio.h
  PATHS /usr/include/${_krel_musl_triple} /usr/lib/musl/include /usr/local/musl/include
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  DOC "musl's include directory")
find_path(KREL_MUSL_LIBRARY_DIR NAMES libc.a
  PATHS /usr/lib/${_krel_musl_triple} /usr/lib/musl/lib /usr/local/musl/lib
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  DOC "musl's library directory (libc.a and the start files)")

# The kind of machine an object file is for: its ELF class, byte order and
# machine number, as hexadecimal text.
function(_krel_elf_kind file out)
  file(READ "${file}" header LIMIT 20 HEX)
  string(SUBSTRING "${header}" 8 4 class_and_order)
  string(SUBSTRING "${header}" 36 4 machine)
  set(${out} "${class_and_order}:${machine}" PARENT_SCOPE)
endfunction()

set(_krel_musl_missing "")
set(_krel_musl_package "Debian: musl-dev for the target's architecture; musl-tools brings the host's")
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  set(_krel_musl_missing "a GNU or Clang compiler")
elseif(_krel_musl_triple STREQUAL "")
  set(_krel_musl_missing "the compiler's target (neither -print-multiarch nor -dumpmachine answered)")
elseif(NOT KREL_MUSL_INCLUDE_DIR OR NOT KREL_MUSL_LIBRARY_DIR)
  set(_krel_musl_missing
      "musl's headers and libc.a for ${_krel_musl_triple} (/usr/include/${_krel_musl_triple}, /usr/lib/${_krel_musl_triple}; ${_krel_musl_package})")
else()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    _krel_compiler_file(_krel_resource_dir -print-resource-dir)
    set(_krel_cc_include "${_krel_resource_dir}/include")
  else()
    _krel_compiler_file(_krel_cc_include -print-file-name=include)
  endif()
  _krel_compiler_file(_krel_crtbegin -print-file-name=crtbeginT.o)
  _krel_compiler_file(_krel_crtend -print-file-name=crtend.o)
  _krel_compiler_file(_krel_libgcc -print-libgcc-file-name)
  foreach(_file crt1.o crti.o crtn.o libc.a)
    if(NOT EXISTS "${KREL_MUSL_LIBRARY_DIR}/${_file}")
      set(_krel_musl_missing "${KREL_MUSL_LIBRARY_DIR}/${_file} (${_krel_musl_package})")
      break()
    endif()
  endforeach()
  if(NOT IS_DIRECTORY "${_krel_cc_include}" OR NOT _krel_crtbegin OR NOT _krel_crtend OR NOT _krel_libgcc)
    set(_krel_musl_missing "the compiler's own headers, crtbeginT.o, crtend.o and libgcc")
  endif()
  # A musl directory outside the multiarch ones may be for another machine
  # (the host's 64-bit musl under -m32): its start file must be of the
  # compiler's kind.
  if(_krel_musl_missing STREQUAL "")
    _krel_elf_kind("${KREL_MUSL_LIBRARY_DIR}/crt1.o" _krel_musl_kind)
    _krel_elf_kind("${_krel_crtbegin}" _krel_cc_kind)
    if(NOT _krel_musl_kind STREQUAL _krel_cc_kind)
      set(_krel_musl_missing
          "musl for ${_krel_musl_triple}: ${KREL_MUSL_LIBRARY_DIR} is for another machine (${_krel_musl_package})")
    endif()
  endif()
endif()
if(_krel_musl_missing STREQUAL "")
  set(KREL_MUSL_FOUND ON)
else()
  set(KREL_MUSL_FOUND OFF)
endif()
set(KREL_MUSL_MISSING "${_krel_musl_missing}")
set(KREL_MUSL_TRIPLE "${_krel_musl_triple}")

# Sanitizer builds need their run-time libraries, which need the host's C
# library and C++ library: there the programs stay as they are, whatever was
# asked.
if(KREL_SANITIZE)
  set(KREL_MUSL_PROGRAMS OFF)
elseif(_krel_musl_asked STREQUAL "AUTO")
  set(KREL_MUSL_PROGRAMS ${KREL_MUSL_FOUND})
elseif(KREL_MUSL_PROGRAMS)
  if(NOT KREL_MUSL_FOUND)
    message(FATAL_ERROR "KREL_MUSL_PROGRAMS is ON but musl cannot be had: missing ${_krel_musl_missing}")
  endif()
  set(KREL_MUSL_PROGRAMS ON)
else()
  set(KREL_MUSL_PROGRAMS OFF)
endif()
if(NOT KREL_MUSL_PROGRAMS)
  function(krel_musl_objects target)
  endfunction()
  return()
endif()

add_library(krel_musl_runtime INTERFACE)
target_compile_options(krel_musl_runtime INTERFACE
  -nostdinc
  "SHELL:-isystem ${KREL_MUSL_INCLUDE_DIR}"
  "SHELL:-isystem ${_krel_cc_include}"
  # Nothing could catch an exception or ask for a type, and the programs have
  # one thread: none of the C++ run-time's support for these is linked.
  -fno-exceptions -fno-rtti -fno-threadsafe-statics)
# Two segments instead of five, so that each start maps fewer and one page
# fault brings in the neighbouring pages of what shares a segment: the
# headers, code and constants go into one read-only executable segment (-z
# noseparate-code; the price is that the constants are executable too), and
# the data that would be made read-only after start-up shares the writable
# one (-z norelro: a static program without a dynamic loader never makes it
# read-only anyway).
target_link_options(krel_musl_runtime INTERFACE
  -static -nostdlib LINKER:-z,noseparate-code LINKER:-z,norelro
  ${KREL_MUSL_LIBRARY_DIR}/crt1.o ${KREL_MUSL_LIBRARY_DIR}/crti.o ${_krel_crtbegin})
# After the program's own objects, in this order; the group lets libc.a and
# libgcc each satisfy the other.
target_link_libraries(krel_musl_runtime INTERFACE
  -Wl,--start-group ${KREL_MUSL_LIBRARY_DIR}/libc.a ${_krel_libgcc} -Wl,--end-group
  ${_krel_crtend} ${KREL_MUSL_LIBRARY_DIR}/crtn.o)

# A copy of the object library `target`, compiled against musl from the same
# sources with the same include directories and definitions.
function(krel_musl_objects target)
  get_target_property(listed ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  # Taken from the target's own directory, wherever this is called from.
  set(sources "")
  foreach(source IN LISTS listed)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
    list(APPEND sources ${source})
  endforeach()
  add_library(${target}_musl OBJECT ${sources})
  target_include_directories(${target}_musl PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target}_musl PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  target_link_libraries(${target}_musl PRIVATE krel_musl_runtime)
endfunction()
