# Removes what `cmake --install` of this build put in place: every file of
# its manifest, the compiled forms Python wrote of its modules, and then the
# folders the install made (install-record.cmake) where nothing else is left
# in them. A folder that was there before stays, as does anything else.
# Usage: cmake -DMANIFEST=install_manifest.txt -DFOLDERS=install_folders.txt -P uninstall.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/ld-cache.cmake)

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is not there (cmake --install writes it)")
endif()
file(STRINGS "${MANIFEST}" files)
set(folders "")
if(EXISTS "${FOLDERS}")
  file(STRINGS "${FOLDERS}" folders)
  # Its first line is the place installed to: a record of an install
  # elsewhere is not this manifest's.
  list(POP_FRONT folders root)
  foreach(file IN LISTS files)
    if(root)
      cmake_path(IS_PREFIX root "${file}" NORMALIZE under)
    endif()
    if(NOT root OR NOT under)
      set(folders "")
      break()
    endif()
  endforeach()
endif()

# The folders that hold a file of the manifest, and their folders: no other
# folder is removed, whatever the record says.
set(holding "")
set(libraries "")
foreach(file IN LISTS files)
  set(folder "${file}")
  while(TRUE)
    cmake_path(GET folder PARENT_PATH parent)
    if(parent STREQUAL folder OR parent IN_LIST holding)
      break()
    endif()
    list(APPEND holding "${parent}")
    set(folder "${parent}")
  endwhile()
  if(file MATCHES "/lib[^/]*\\.so(\\.[0-9]+)*$")
    list(APPEND libraries "${file}")
  endif()
endforeach()
# Asked before the library and its folder are gone.
tavik_ld_searches(refresh ${libraries})

set(failed "")
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      list(APPEND failed "${file}")
    endif()
  endif()
  # What importing the module wrote of it, for each interpreter and level.
  if(file MATCHES "^(.*)/([^/]*)\\.py$")
    file(GLOB compiled "${CMAKE_MATCH_1}/__pycache__/${CMAKE_MATCH_2}.*.pyc")
    foreach(pyc IN LISTS compiled)
      file(REMOVE "${pyc}")
      if(EXISTS "${pyc}")
        list(APPEND failed "${pyc}")
      endif()
    endforeach()
  endif()
endforeach()

foreach(folder IN LISTS folders)
  if(NOT folder IN_LIST holding)
    continue()
  endif()
  # A folder of Python's compiled files in a folder of the install's own is
  # the install's too.
  foreach(remove IN ITEMS "${folder}/__pycache__" "${folder}")
    if(IS_DIRECTORY "${remove}" AND NOT IS_SYMLINK "${remove}")
      # rmdir removes only an empty folder, checked and removed at once.
      execute_process(COMMAND rmdir -- "${remove}" RESULT_VARIABLE kept OUTPUT_QUIET ERROR_QUIET)
      if(NOT kept)
        message(STATUS "Removing: ${remove}/")
      endif()
    endif()
  endforeach()
endforeach()

if(refresh)
  tavik_ld_refresh()
endif()
if(failed)
  list(JOIN failed "\n  " failed)
  message(FATAL_ERROR "Could not remove (as root, with sudo?):\n  ${failed}")
endif()
