# Renders the manual page's Windows edition as plain text (no overstrike, no
# escapes), and copies the Windows README, its version filled in, and the
# licence, all with CR LF line ends.
# The Windows edition is man/tavik.1 rendered with the number register
# "windows" set to 1, which selects its Windows blocks (see the comment at the
# top of man/tavik.1). Run with cmake -P; takes MANUAL, MANUAL_TEXT, README,
# README_TEXT, VERSION, LICENSE and LICENSE_TEXT.
find_program(GROFF groff REQUIRED)
execute_process(
  COMMAND ${GROFF} -man -Tascii -rwindows=1 -P-c -P-b -P-o -P-u ${MANUAL}
  OUTPUT_VARIABLE manual
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "groff could not render ${MANUAL}")
endif()
file(READ ${README} readme)
set(TAVIK_VERSION ${VERSION})
string(CONFIGURE "${readme}" readme @ONLY)
file(READ ${LICENSE} license)
foreach(pair "manual;${MANUAL_TEXT}" "readme;${README_TEXT}" "license;${LICENSE_TEXT}")
  list(GET pair 0 name)
  list(GET pair 1 path)
  string(REPLACE "\r\n" "\n" text "${${name}}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${path} "${text}")
endforeach()
