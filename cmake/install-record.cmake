# `cmake --build build --target uninstall` removes what `cmake --install`
# made: the files of its manifest, and the folders it made that are left
# empty. CMake's manifest lists files only, and whether a folder was there
# before can be told only before the install, so the install records it:
# tavik_install_record_begin() must come before any other install rule and
# tavik_install_record_end() after the last (CMake runs them in the order
# they are declared, subdirectories' included). Only an install of
# everything is recorded, as only it writes install_manifest.txt.

set(tavik_install_record ${PROJECT_BINARY_DIR}/install_folders.txt)

# tavik_install_record_begin(DIR...): DIRs are the install's destinations
# below the prefix; one worked out while installing is named by calling
# tavik_install_destination(ABSOLUTE_DIR) in that install code first.
function(tavik_install_record_begin)
  install(CODE "set(tavik_install_record \"${tavik_install_record}\")
    set(tavik_install_destinations \"${ARGN}\")")
  install(CODE [[
    if(NOT CMAKE_INSTALL_COMPONENT)
      set(tavik_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
      set_property(GLOBAL PROPERTY tavik_install_root "${tavik_root}")
      # The folders an earlier install of this build to the same place made
      # are still its own, though this one finds them there.
      if(EXISTS "${tavik_install_record}")
        file(STRINGS "${tavik_install_record}" tavik_recorded)
        list(POP_FRONT tavik_recorded tavik_recorded_root)
        if(tavik_recorded_root STREQUAL tavik_root)
          foreach(tavik_folder IN LISTS tavik_recorded)
            if(IS_DIRECTORY "${tavik_folder}" AND NOT IS_SYMLINK "${tavik_folder}")
              set_property(GLOBAL APPEND PROPERTY tavik_install_new_folders "${tavik_folder}")
            endif()
          endforeach()
        endif()
      endif()
      function(tavik_install_destination destination)
        set(folder "$ENV{DESTDIR}${destination}")
        cmake_path(NORMAL_PATH folder)
        string(REGEX REPLACE "(.)/$" "\\1" folder "${folder}")
        set_property(GLOBAL APPEND PROPERTY tavik_install_checked_folders "${folder}")
        while(NOT EXISTS "${folder}" AND NOT IS_SYMLINK "${folder}")
          set_property(GLOBAL APPEND PROPERTY tavik_install_new_folders "${folder}")
          cmake_path(GET folder PARENT_PATH parent)
          if(parent STREQUAL folder)
            break()
          endif()
          set(folder "${parent}")
        endwhile()
      endfunction()
      foreach(tavik_destination IN LISTS tavik_install_destinations)
        if(NOT IS_ABSOLUTE "${tavik_destination}")
          set(tavik_destination "${CMAKE_INSTALL_PREFIX}/${tavik_destination}")
        endif()
        tavik_install_destination("${tavik_destination}")
      endforeach()
    endif()
  ]])
endfunction()

function(tavik_install_record_end)
  install(CODE [[
    if(NOT CMAKE_INSTALL_COMPONENT)
      get_property(tavik_root GLOBAL PROPERTY tavik_install_root)
      get_property(tavik_new GLOBAL PROPERTY tavik_install_new_folders)
      get_property(tavik_checked GLOBAL PROPERTY tavik_install_checked_folders)
      # A file put in a folder no destination named: whether its folders
      # were there before is not known, so the uninstall leaves them.
      foreach(tavik_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
        cmake_path(GET tavik_file PARENT_PATH tavik_folder)
        # (No IN_LIST: the install scripts' policies leave it out.)
        list(FIND tavik_checked "${tavik_folder}" tavik_at_checked)
        list(FIND tavik_new "${tavik_folder}" tavik_at_new)
        if(tavik_at_checked EQUAL -1 AND tavik_at_new EQUAL -1)
          message(WARNING "${tavik_file}: its folder is no install destination named to tavik_install_record_begin(), "
                          "so the uninstall leaves it")
        endif()
      endforeach()
      set(tavik_made "")
      foreach(tavik_folder IN LISTS tavik_new)
        if(IS_DIRECTORY "${tavik_folder}" AND NOT IS_SYMLINK "${tavik_folder}")
          list(APPEND tavik_made "${tavik_folder}")
        endif()
      endforeach()
      # Deepest first: a folder sorts after the folders it is in.
      list(REMOVE_DUPLICATES tavik_made)
      list(SORT tavik_made ORDER DESCENDING)
      list(PREPEND tavik_made "${tavik_root}")
      list(JOIN tavik_made "\n" tavik_made)
      file(WRITE "${tavik_install_record}" "${tavik_made}\n")
    endif()
  ]])
endfunction()

if(NOT WIN32)
  add_custom_target(uninstall
                    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
                            -DFOLDERS=${tavik_install_record} -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
                    COMMENT "Removing what cmake --install put in place" VERBATIM)
endif()
