# What a Windows user gets: tavik.exe, the README, the licence and the manual
# page's Windows edition as plain text, side by side in
# tavik-<version>-windows-x86_64.zip, made by cpack.
# Text files get CR LF line ends, as every Windows editor expects.
set(tavik_manual_text ${PROJECT_BINARY_DIR}/tavik.txt)
set(tavik_readme_text ${PROJECT_BINARY_DIR}/README.txt)
set(tavik_license_text ${PROJECT_BINARY_DIR}/LICENSE.txt)
add_custom_command(
  OUTPUT ${tavik_manual_text} ${tavik_readme_text} ${tavik_license_text}
  COMMAND ${CMAKE_COMMAND} -DMANUAL=${PROJECT_BINARY_DIR}/man/tavik.1 -DMANUAL_TEXT=${tavik_manual_text}
          -DREADME=${PROJECT_SOURCE_DIR}/README.md -DREADME_TEXT=${tavik_readme_text}
          -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE -DLICENSE_TEXT=${tavik_license_text} -P
          ${CMAKE_CURRENT_LIST_DIR}/windows-text.cmake
  DEPENDS ${PROJECT_BINARY_DIR}/man/tavik.1 ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
          ${CMAKE_CURRENT_LIST_DIR}/windows-text.cmake
  COMMENT "Rendering the manual page and the README as Windows text")
add_custom_target(windows_text ALL DEPENDS ${tavik_manual_text} ${tavik_readme_text} ${tavik_license_text})

install(TARGETS tavik RUNTIME DESTINATION .)
install(FILES ${tavik_readme_text} ${tavik_license_text} ${tavik_manual_text} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
string(TOLOWER "${CPACK_PACKAGE_FILE_NAME}" CPACK_PACKAGE_FILE_NAME)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
