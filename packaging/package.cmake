# The Debian packages: `cpack -G DEB` in the build directory writes one
# <package>_<version>_<architecture>.deb for each install component, the
# version being project()'s:
#   tavik          the program, its manual page, completion and MIME types
#   libtavik1      the shared library libtavik.so.1
#   libtavik-dev   what programs are built with: tavik.h, libtavik.so,
#                  libtavik.a, and the pkg-config and CMake files
#   python3-tavik  the Python module over libtavik.so.1
set(tavik_packages tavik libtavik1 libtavik-dev python3-tavik)

# Files only the packages carry, so that `cmake --install` to /usr/local
# leaves no Debian bookkeeping behind: they are excluded from a plain
# install, and CPack, which installs one component at a time, asks for them.
# Every package has the source's changelog and a copyright file in its own
# documents' directory; the library's packages hold no code but Tavik's.
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
                   COMMAND ${GZIP_PROGRAM} -9 -n -c changelog > changelog.gz
                   DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
                   WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/packaging
                   COMMENT "Compressing the package's changelog")
add_custom_target(package_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
foreach(package IN LISTS tavik_packages)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${package} EXCLUDE_FROM_ALL)
  if(NOT package STREQUAL "tavik")
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright-library DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
            RENAME copyright COMPONENT ${package} EXCLUDE_FROM_ALL)
  endif()
endforeach()
if(tavik_static)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME tavik COMPONENT tavik EXCLUDE_FROM_ALL)
endif()
# Each package's directories get their modes here, as the last step of its
# staging: CPack creates them through the umask, so a builder's umask of 002
# or 077 would otherwise reach the package.
foreach(package IN LISTS tavik_packages)
  install(CODE [[
    file(GLOB_RECURSE tavik_staged LIST_DIRECTORIES true "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/*")
    foreach(tavik_path IN LISTS tavik_staged ITEMS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
      if(IS_DIRECTORY "${tavik_path}")
        file(CHMOD "${tavik_path}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                   GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
      endif()
    endforeach()
  ]] COMPONENT ${package} EXCLUDE_FROM_ALL)
endforeach()
# A build directory configured before libraries went to the multiarch
# directory, or told another libdir, makes packages Debian would not.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT CMAKE_INSTALL_LIBDIR STREQUAL "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
  message(WARNING "CMAKE_INSTALL_LIBDIR is ${CMAKE_INSTALL_LIBDIR}: the package libtavik1 will put the library in "
                  "/usr/${CMAKE_INSTALL_LIBDIR}, not Debian's /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}")
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${tavik_packages})
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};tavik;ALL;/")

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
# After cpack: the library's ldconfig calls give way to the trigger
# (ldconfig-trigger.cmake), then the members' modes are fixed.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/ldconfig-trigger.cmake
                             ${CMAKE_CURRENT_LIST_DIR}/ar-modes.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VENDOR "the Tavik authors")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVIK_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# All four are built from one source, named in each (the program's Source
# also carries its Built-Using: cpack-options.cmake.in).
set(CPACK_DEBIAN_PACKAGE_SOURCE tavik)
# Each package's description begins with its own summary line; CPack would
# put one summary, CPACK_PACKAGE_DESCRIPTION_SUMMARY, above them all, so that
# stays unset. Lines kept short: the Debian control file shows them as written.
string(CONCAT tavik_library_description
       "libtavik works out what the header of one image file in the Single\n"
       "Pixel Run format (tag SPR) or the Packed Pixel Run format (tag PPR)\n"
       "says: the format's name, the number of runs the file holds, and the\n"
       "image's width, height and number of colours, as the tavik program\n"
       "reports them, and writes the program's JSON and CSV records of it. Its\n"
       "calls may be made from any number of threads at once.\n")

set(CPACK_DEBIAN_TAVIK_PACKAGE_NAME tavik)
set(CPACK_DEBIAN_TAVIK_PACKAGE_SECTION graphics)
string(CONCAT CPACK_DEBIAN_TAVIK_DESCRIPTION
       "print the header of a pixel-run image file\n"
       "Tavik reads the header of one image file in the Single Pixel Run\n"
       "format (tag SPR) or the Packed Pixel Run format (tag PPR) and prints\n"
       "the format's name, the number of runs the file holds, and the image's\n"
       "width, height and number of colours. Only the header is read, so a\n"
       "run costs the same for a file of any size.")
# The program depends on the shared libraries it links (the C library, the
# C++ runtime), as dpkg-shlibdeps (package dpkg-dev) finds them; a static one
# (-DTAVIK_STATIC=ON) needs nothing.
if(NOT tavik_static)
  set(CPACK_DEBIAN_TAVIK_PACKAGE_SHLIBDEPS ON)
  # Loaded only when a run meets a URL, so dpkg-shlibdeps cannot see it, and
  # a run on local files does without it.
  set(CPACK_DEBIAN_TAVIK_PACKAGE_RECOMMENDS "libcurl4")
endif()

set(CPACK_DEBIAN_LIBTAVIK1_PACKAGE_NAME libtavik1)
set(CPACK_DEBIAN_LIBTAVIK1_PACKAGE_SECTION libs)
string(CONCAT CPACK_DEBIAN_LIBTAVIK1_DESCRIPTION
       "library reading the header of a pixel-run image file\n"
       "${tavik_library_description}"
       "\n"
       "This package holds the shared library.")
set(CPACK_DEBIAN_LIBTAVIK1_PACKAGE_SHLIBDEPS ON)
# The shlibs file, by which dpkg-shlibdeps makes the packages of programs
# linked with libtavik.so.1 depend on libtavik1. The version script exports
# the same interface from every 1.x, so any later version will do.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# ld.so's cache is rebuilt by libc's ldconfig trigger, which the package
# activates; ldconfig-trigger.cmake takes out the postinst and postrm with
# which CPack would run ldconfig itself.
set(CPACK_DEBIAN_LIBTAVIK1_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/libtavik1/triggers)
set(CPACK_DEBIAN_LIBTAVIK1_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_LIBTAVIK-DEV_PACKAGE_NAME libtavik-dev)
set(CPACK_DEBIAN_LIBTAVIK-DEV_PACKAGE_SECTION libdevel)
string(CONCAT CPACK_DEBIAN_LIBTAVIK-DEV_DESCRIPTION
       "library reading the header of a pixel-run image file - development files\n"
       "${tavik_library_description}"
       "\n"
       "This package holds what programs are built with: the header tavik.h,\n"
       "the static library libtavik.a, and the files by which pkg-config\n"
       "(tavik) and CMake (find_package(Tavik)) find the library.")
# libtavik.so names the shared library of this very version.
set(CPACK_DEBIAN_LIBTAVIK-DEV_PACKAGE_DEPENDS "libtavik1 (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_PYTHON3-TAVIK_PACKAGE_NAME python3-tavik)
set(CPACK_DEBIAN_PYTHON3-TAVIK_PACKAGE_SECTION python)
string(CONCAT CPACK_DEBIAN_PYTHON3-TAVIK_DESCRIPTION
       "Python 3 module reading the header of a pixel-run image file\n"
       "${tavik_library_description}"
       "\n"
       "This package holds the Python 3 module tavik, which calls libtavik\n"
       "through ctypes: tavik.examine(path) and tavik.examine_bytes(head,\n"
       "length) return a file's record as a dict.")
# Python only, loading libtavik.so.1 by its soname: one package for every
# architecture.
set(CPACK_DEBIAN_PYTHON3-TAVIK_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON3-TAVIK_PACKAGE_DEPENDS "libtavik1 (>= ${PROJECT_VERSION}), python3")

set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
