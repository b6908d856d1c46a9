# The Debian package: `cpack -G DEB` in the build directory writes
# tavik_<version>_<architecture>.deb, the version being project()'s.

# Files only the package carries, so that `cmake --install` to /usr/local
# leaves no Debian bookkeeping behind: they are a component of their own,
# which only CPack asks for (CPACK_INSTALL_CMAKE_PROJECTS below).
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
                   COMMAND ${GZIP_PROGRAM} -9 -n -c changelog > changelog.gz
                   DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
                   WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/packaging
                   COMMENT "Compressing the package's changelog")
add_custom_target(package_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT deb EXCLUDE_FROM_ALL)
if(tavik_static)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME tavik COMPONENT deb EXCLUDE_FROM_ALL)
endif()
# The package's directories get their modes here, as the last step of staging:
# CPack creates them through the umask, so a builder's umask of 002 or 077
# would otherwise reach the package.
install(CODE [[
  file(GLOB_RECURSE tavik_staged LIST_DIRECTORIES true "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/*")
  foreach(tavik_path IN LISTS tavik_staged ITEMS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    if(IS_DIRECTORY "${tavik_path}")
      file(CHMOD "${tavik_path}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                 GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
]] COMPONENT deb EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};tavik;Unspecified;/"
                                 "${PROJECT_BINARY_DIR};tavik;deb;/")

# Two builds of one commit give the same bytes: times from SOURCE_DATE_EPOCH
# and Built-Using from dpkg, both settled when cpack runs (cpack-options.cmake.in),
# and the archive members' modes fixed after it (ar-modes.cmake).
# The changelog entry's date, 13 Dec 2026 12:00 UTC, is the time used when
# the source tree is not a git checkout.
set(tavik_changelog_epoch 1797163200)
set(tavik_libc_archive "")
if(tavik_static)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.a OUTPUT_VARIABLE tavik_libc_archive
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${tavik_libc_archive}" AND EXISTS "${tavik_libc_archive}")
    file(REAL_PATH "${tavik_libc_archive}" tavik_libc_archive)
  else()
    message(WARNING "The compiler names no static C library (libc.a): the package will have no Built-Using")
    set(tavik_libc_archive "")
  endif()
endif()
set(CPACK_PACKAGE_NAME tavik)
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack-options.cmake.in ${PROJECT_BINARY_DIR}/packaging/cpack-options.cmake
               @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/cpack-options.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/ar-modes.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VENDOR "the Tavik authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print the header of a pixel-run image file")
# Lines kept short: the Debian control file shows them as written.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Tavik reads the header of one image file in the Single Pixel Run\n"
       "format (tag SPR) or the Packed Pixel Run format (tag PPR) and prints\n"
       "the format's name, the number of runs the file holds, and the image's\n"
       "width, height and number of colours. Only the header is read, so a\n"
       "run costs the same for a file of any size.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVIK_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A static program needs nothing; a dynamic one (-DTAVIK_STATIC=OFF) gets its
# library dependencies from dpkg-shlibdeps (package dpkg-dev).
if(NOT tavik_static)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Loaded only when a run meets a URL, so dpkg-shlibdeps cannot see it.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcurl4")
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
