# ld.so finds a library in the folders it searches through its cache, which
# `ldconfig` rebuilds: an install by root to the real system (no DESTDIR)
# rebuilds it when it puts a library in, or takes one out of, such a folder,
# as Debian's packages have it done. Any other install leaves the system's
# cache alone. For install code and scripts (so without IN_LIST, which the
# install scripts' policies leave out).

# tavik_ld_searches(VAR LIBRARY...): VAR is true when root installs to the
# system and a LIBRARY lies in a folder ld.so searches.
function(tavik_ld_searches var)
  set(${var} FALSE PARENT_SCOPE)
  if(NOT "$ENV{DESTDIR}" STREQUAL "" OR NOT ARGN)
    return()
  endif()
  execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  find_program(tavik_ldconfig ldconfig PATHS /sbin /usr/sbin NO_CACHE)
  if(NOT user STREQUAL "0" OR NOT tavik_ldconfig)
    return()
  endif()
  # Each folder ld.so searches, as "FOLDER: (from FILE:LINE)", with the
  # libraries in it indented below; nothing is written.
  execute_process(COMMAND ${tavik_ldconfig} -v -N -X OUTPUT_VARIABLE listing ERROR_QUIET)
  string(REGEX MATCHALL "(^|\n)/[^\n:]*:" searched "${listing}")
  set(folders "")
  foreach(folder IN LISTS searched)
    string(REGEX REPLACE "^\n?(.*):$" "\\1" folder "${folder}")
    file(REAL_PATH "${folder}" folder)
    list(APPEND folders "${folder}")
  endforeach()
  foreach(library IN LISTS ARGN)
    cmake_path(GET library PARENT_PATH folder)
    if(IS_DIRECTORY "${folder}")
      file(REAL_PATH "${folder}" folder)
      list(FIND folders "${folder}" at)
      if(at GREATER -1)
        set(${var} TRUE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

function(tavik_ld_refresh)
  find_program(tavik_ldconfig ldconfig PATHS /sbin /usr/sbin NO_CACHE)
  message(STATUS "Rebuilding ld.so's cache: ${tavik_ldconfig}")
  execute_process(COMMAND ${tavik_ldconfig} RESULT_VARIABLE failed)
  if(failed)
    message(WARNING "ldconfig failed (${failed}): run it before using the library")
  endif()
endfunction()
