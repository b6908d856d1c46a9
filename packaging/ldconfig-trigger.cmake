# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS),
# before ar-modes.cmake.
#
# A package with a shared library in ld.so's directories must have ld.so's
# cache rebuilt when it is installed or removed. Debian does that with libc's
# ldconfig trigger, which the package activates from a control file,
# "triggers" (libtavik1/triggers, given to CPack as control extra); CPack
# instead writes a postinst and a postrm that each run ldconfig, which
# Debian no longer allows beside the trigger. This takes those two scripts
# out of the package's control member again. Any other postinst or postrm
# stops the packaging: only CPack's ldconfig calls are known to be replaced.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set (packaging/cpack-options.cmake sets it)")
endif()
find_program(tavik_tar tar REQUIRED)
find_program(tavik_gzip gzip REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/ar-members.cmake)

# member_at(PACKAGE NAME OFFSET_VAR SIZE_VAR): where the ar member NAME's
# header begins, and its data's length.
function(member_at package wanted offset_var size_var)
  ar_members("${package}" members)
  foreach(member IN LISTS members)
    string(REPLACE ":" ";" fields "${member}")
    list(GET fields 0 name)
    if(name STREQUAL wanted)
      list(GET fields 1 offset)
      list(GET fields 2 size)
      set(${offset_var} ${offset} PARENT_SCOPE)
      set(${size_var} ${size} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${package}: no member ${wanted}")
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  member_at("${package}" control.tar.gz control_at control_size)
  math(EXPR control_data_at "${control_at} + 60")
  set(work "${package}.control")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}/members")
  execute_process(COMMAND sh -c "tail -c +$((${control_data_at} + 1)) '${package}' | head -c ${control_size} >'${work}/control.tar.gz'"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${package}: could not read its control member")
  endif()
  execute_process(COMMAND ${tavik_tar} -xzf ../control.tar.gz WORKING_DIRECTORY "${work}/members"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${package}: could not unpack its control member")
  endif()
  if(NOT EXISTS "${work}/members/postinst" AND NOT EXISTS "${work}/members/postrm")
    file(REMOVE_RECURSE "${work}")
    continue()
  endif()
  set(triggers "")
  if(EXISTS "${work}/members/triggers")
    file(STRINGS "${work}/members/triggers" triggers)
  endif()
  list(FIND triggers "activate-noawait ldconfig" trigger_at)
  if(trigger_at EQUAL -1)
    message(FATAL_ERROR "${package}: CPack wrote ldconfig calls, and the package does not activate the ldconfig trigger")
  endif()
  foreach(script postinst postrm)
    file(STRINGS "${work}/members/${script}" lines)
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      if(NOT line MATCHES "^(#!/bin/sh|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|ldconfig|fi|)$")
        message(FATAL_ERROR "${package}: its ${script} does more than run ldconfig: \"${line}\"")
      endif()
    endforeach()
    file(REMOVE "${work}/members/${script}")
  endforeach()

  # The control member again, without the two scripts, in the same form:
  # the same order, owner, time, and a gzip header without name or time.
  execute_process(COMMAND ${tavik_tar} -tzf ../control.tar.gz WORKING_DIRECTORY "${work}/members"
                  OUTPUT_VARIABLE members OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" members "${members}")
  list(REMOVE_ITEM members ./postinst ./postrm)
  list(JOIN members " " members)
  execute_process(COMMAND sh -c "'${tavik_tar}' --format=gnu --owner=root:0 --group=root:0 --mode=u=rw,go=r \
                                 --mtime=@$SOURCE_DATE_EPOCH -cf - ${members} | '${tavik_gzip}' -9n >../control.new"
                  WORKING_DIRECTORY "${work}/members" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${package}: could not pack its control member")
  endif()

  # The package again: the members before, the new control member with the
  # old one's header but its length, the members after.
  file(SIZE "${work}/control.new" new_size)
  file(READ "${package}" header OFFSET ${control_at} LIMIT 60)
  string(SUBSTRING "${header}" 0 48 header)
  string(LENGTH "${new_size}" digits)
  math(EXPR padding "10 - ${digits}")
  string(REPEAT " " ${padding} spaces)
  math(EXPR after "${control_data_at} + ${control_size} + (${control_size} % 2)")
  math(EXPR odd "${new_size} % 2")
  execute_process(COMMAND sh -c "{ head -c ${control_at} '${package}'
                                   printf '%s%s%s\\140\\n' '${header}' '${new_size}' '${spaces}'
                                   cat '${work}/control.new'
                                   [ ${odd} -eq 0 ] || printf '\\n'
                                   tail -c +$((${after} + 1)) '${package}'; } >'${work}/package.deb'"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${package}: could not put it together again")
  endif()
  file(RENAME "${work}/package.deb" "${package}")
  file(REMOVE_RECURSE "${work}")
endforeach()
