# Renders the manual page as plain text (no overstrike, no escapes) and copies
# the README, both with CR LF line ends. Run with cmake -P; takes MANUAL,
# MANUAL_TEXT, README and README_TEXT.
find_program(GROFF groff REQUIRED)
execute_process(
  COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-o -P-u ${MANUAL}
  OUTPUT_VARIABLE manual
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "groff could not render ${MANUAL}")
endif()
file(READ ${README} readme)
foreach(pair "manual;${MANUAL_TEXT}" "readme;${README_TEXT}")
  list(GET pair 0 name)
  list(GET pair 1 path)
  string(REPLACE "\r\n" "\n" text "${${name}}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${path} "${text}")
endforeach()
