# Run by cpack after it has made the package (CPACK_POST_BUILD_SCRIPTS).
# CPack gives the .deb's three ar members the modes its temporary files got
# from the umask; dpkg-deb gives them 100644 always. So does this, so that
# the package's bytes never depend on the umask of whoever built it.
include(${CMAKE_CURRENT_LIST_DIR}/ar-members.cmake)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  ar_members("${package}" members)
  foreach(member IN LISTS members)
    string(REPLACE ":" ";" fields "${member}")
    list(GET fields 1 offset)
    # The mode field follows name, date, owner and group.
    math(EXPR mode_at "${offset} + 40")
    execute_process(COMMAND sh -c "printf '100644  ' | dd of='${package}' bs=1 seek=${mode_at} conv=notrunc status=none"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${package}: could not set the mode of the member at byte ${offset}")
    endif()
  endforeach()
endforeach()
