#!/bin/sh
# Writes the two example files next to this script: a Single Pixel Run file
# (160 x 100, 16 colours, 400 bytes) and a Packed Pixel Run file (320 x 200,
# 256 colours, 600 bytes). Header records carry their value in the first byte;
# the rest, and the runs after the header, are an arbitrary pattern.
set -eu
cd "$(dirname "$0")"

# record VALUE FILLER...: one header record, as octal escapes for printf.
record() { for byte in "$@"; do printf '\\%03o' "$byte"; done; }

# runs COUNT: COUNT bytes of run data.
runs() { i=0; while [ "$i" -lt "$1" ]; do printf '\\%03o' $((i % 251)); i=$((i + 1)); done; }

{
  printf "$(record 83 0)$(record 80 0)$(record 82 0)"       # S P R
  printf "$(record 0 0)$(record 160 0)"                     # width 160
  printf "$(record 0 0)$(record 100 0)"                     # height 100
  printf "$(record 4 0)"                                    # 2^4 colours
  printf "$(runs 384)"
} > single.spr

{
  printf "$(record 80 0 0)$(record 80 0 0)$(record 82 0 0)" # P P R
  printf "$(record 1 0 0)$(record 64 0 0)"                  # width 320
  printf "$(record 0 0 0)$(record 200 0 0)"                 # height 200
  printf "$(record 8 0 0)"                                  # 2^8 colours
  printf "$(runs 576)"
} > packed.ppr
