# The date a manual page carries ("December 2026"), the same for every build
# of the same source, so that builds stay reproducible: SOURCE_DATE_EPOCH when
# it is set (the usual convention of reproducible builds); else, in a git
# checkout, the date of the last commit that changed the source tree; else the
# modification time of the page's own source, which an unpacked release keeps.
# Usable in script mode too.
function(krel_man_date out source_dir page_source)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    string(TIMESTAMP _date "%B %Y" UTC)
    set(${out} "${_date}" PARENT_SCOPE)
    return()
  endif()
  find_package(Git QUIET)
  set(_epoch "")
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct -- .
                    WORKING_DIRECTORY "${source_dir}"
                    OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _result ERROR_QUIET)
    if(NOT _result EQUAL 0 OR NOT _epoch MATCHES "^[0-9]+$")
      set(_epoch "")
    endif()
  endif()
  if(_epoch STREQUAL "")
    file(TIMESTAMP "${page_source}" _date "%B %Y" UTC)
  else()
    # string(TIMESTAMP) formats SOURCE_DATE_EPOCH when set: the commit time.
    set(ENV{SOURCE_DATE_EPOCH} "${_epoch}")
    string(TIMESTAMP _date "%B %Y" UTC)
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  set(${out} "${_date}" PARENT_SCOPE)
endfunction()
