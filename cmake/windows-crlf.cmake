# Copies a text file with CR LF line ends, as every Windows editor expects.
# Run with cmake -P; takes IN and OUT.
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
