# What a Windows user gets: tavik.exe, its README, the licence, the copyright
# notes of the Windows build and the manual page's Windows edition as plain
# text, side by side in tavik-<version>-windows-x86_64.zip, made by cpack.

# tavik.exe as shipped: stripped, with a version resource from project(), and
# linked without the time of linking, so that two builds of one commit give
# the same bytes.
set(tavik_version_parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR})
foreach(part PATCH TWEAK)
  if(PROJECT_VERSION_${part} STREQUAL "")
    list(APPEND tavik_version_parts 0)
  else()
    list(APPEND tavik_version_parts ${PROJECT_VERSION_${part}})
  endif()
endforeach()
string(REPLACE ";" "," tavik_version_commas "${tavik_version_parts}")
enable_language(RC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows-version.rc.in ${PROJECT_BINARY_DIR}/tavik-version.rc @ONLY)
target_sources(tavik PRIVATE ${PROJECT_BINARY_DIR}/tavik-version.rc)
target_link_options(tavik PRIVATE -s LINKER:--no-insert-timestamp)
# The link map names every library member the linker took, so that the
# licences copyright.txt gives can be checked against what tavik.exe holds.
target_link_options(tavik PRIVATE LINKER:-Map=${PROJECT_BINARY_DIR}/tavik.map)

# Text files get CR LF line ends, as every Windows editor expects.
set(tavik_manual_text ${PROJECT_BINARY_DIR}/tavik.txt)
set(tavik_readme_text ${PROJECT_BINARY_DIR}/README.txt)
set(tavik_license_text ${PROJECT_BINARY_DIR}/LICENSE.txt)
set(tavik_copyright_text ${PROJECT_BINARY_DIR}/copyright.txt)
add_custom_command(
  OUTPUT ${tavik_manual_text} ${tavik_readme_text} ${tavik_license_text}
  COMMAND ${CMAKE_COMMAND} -DMANUAL=${PROJECT_BINARY_DIR}/man/tavik.1 -DMANUAL_TEXT=${tavik_manual_text}
          -DREADME=${PROJECT_SOURCE_DIR}/packaging/windows-readme.txt -DREADME_TEXT=${tavik_readme_text}
          -DVERSION=${PROJECT_VERSION}
          -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE -DLICENSE_TEXT=${tavik_license_text} -P
          ${CMAKE_CURRENT_LIST_DIR}/windows-text.cmake
  DEPENDS ${PROJECT_BINARY_DIR}/man/tavik.1 ${PROJECT_SOURCE_DIR}/packaging/windows-readme.txt ${PROJECT_SOURCE_DIR}/LICENSE
          ${CMAKE_CURRENT_LIST_DIR}/windows-text.cmake
  COMMENT "Rendering the manual page and the Windows README as Windows text")
# The static Debian package's copyright file speaks of the GNU C Library that
# the static Linux build holds; the Windows build holds MinGW-w64's runtime instead.
add_custom_command(
  OUTPUT ${tavik_copyright_text}
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/packaging/copyright-windows -DOUT=${tavik_copyright_text} -P
          ${CMAKE_CURRENT_LIST_DIR}/windows-crlf.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/copyright-windows ${CMAKE_CURRENT_LIST_DIR}/windows-crlf.cmake
  COMMENT "Copying the Windows build's copyright notes as Windows text")
add_custom_target(windows_text ALL DEPENDS ${tavik_manual_text} ${tavik_readme_text} ${tavik_license_text}
                                           ${tavik_copyright_text})

install(TARGETS tavik RUNTIME DESTINATION .)
install(FILES ${tavik_readme_text} ${tavik_license_text} ${tavik_copyright_text} ${tavik_manual_text} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
string(TOLOWER "${CPACK_PACKAGE_FILE_NAME}" CPACK_PACKAGE_FILE_NAME)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_TAVIK_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/windows-cpack.cmake)
include(CPack)
