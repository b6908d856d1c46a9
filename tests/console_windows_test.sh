#!/bin/sh
# The Windows build in a console, under Wine: Wine's console on a Linux
# terminal shows what the program hands it, converted to the terminal's
# UTF-8, so a name that arrives as bytes through the console's code page
# (437 here) shows as mojibake, and one that arrives as UTF-16 shows right.
# One name is long enough (over 4096 bytes) that its line is written in
# pieces, cut inside a character. Then a list typed into the console
# (--from -): what is typed reaches the program as characters too.
# Usage: console_windows_test.sh WINE_RUN PREFIX TAVIK_EXE
set -eu
wine_run=$1
prefix=$2
tavik=$3
command -v script >/dev/null || { echo "no script(1) to give Wine a terminal"; exit 77; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
short='кириллица.spr'
# A Single header: 160 by 100, 16 colours, 16 bytes long.
printf 'S\0P\0R\0\0\0\240\0\0\0\144\0\4\0' >"$short"
# Longer than a path may be on Linux, so not a file: its line is shown all
# the same. An odd byte first: every even offset of the line falls inside a
# character.
part=$(printf 'ж%.0s' $(seq 120))
long="a$part"
for level in $(seq 17); do long="$long/$part"; done
long="$long/x.spr"

# The lines --each prints for the short name's file.
short_report() {
  printf '%s: %s\n' "$short" 'Single Pixel Run Format' "$short" 'Run Count = 8' "$short" 'Width     = 160' \
    "$short" 'Height    = 100' "$short" 'Colors    = 16'
}
# shown_as_expected RAW WHAT: what the console showed in RAW, its cursor and
# colour sequences and the CR of each line left out, is $expected.
shown_as_expected() {
  shown=$(sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$1" | tr -d '\r')
  if [ "$shown" != "$expected" ]; then
    echo "$2, the console showed:"
    echo "$shown"
    echo "instead of:"
    echo "$expected"
    exit 1
  fi
}
expected=$(
  short_report
  printf '%s: %s\n' "$long" 'File does not exist!'
)
# A terminal wide enough that the console never wraps a line.
# script gives back the program's status: 1, as one name is not a file.
status=0
LANG=C.UTF-8 script -qec "stty cols 9999 rows 50; '$wine_run' '$prefix' '$tavik' --each '$short' '$long'" \
  /dev/null >shown.raw </dev/null || status=$?
[ "$status" -eq 1 ] || { echo "status $status instead of 1"; exit 1; }
shown_as_expected shown.raw "naming the files"
echo "both names shown right"

# A name typed into the console, its report awaited, then Ctrl-C (Wine's
# console drops a typed Ctrl-Z, which would end the list on Windows). The
# console shows the typed line, then the report. Ctrl-C reaches every
# process on the terminal, the shell script(1) starts included: the shell
# keeps going on it, as bash does by itself and dash and others only with a
# trap, to write the run's status.
expected=$(
  printf '%s\n' "$short"
  short_report
)
status=0
{
  # Typed once Wine's console has taken the terminal over (turned its line
  # editing off): before that the terminal itself would take the keys.
  for wait in $(seq 150); do
    [ -s tty.name ] && stty -F "$(cat tty.name)" -a 2>/dev/null | grep -q -- -icanon && break
    sleep 0.2
  done
  sleep 0.3
  printf '%s\r' "$short"
  for wait in $(seq 150); do
    grep -q 'Colors\|exist' typed.raw 2>/dev/null && break
    sleep 0.2
  done
  printf '\003'
  # The terminal stays open until the run has ended: script ends its child
  # when its input does.
  for wait in $(seq 150); do
    [ -s status.txt ] && break
    sleep 0.2
  done
} | LANG=C.UTF-8 script -qc "trap : INT; tty >tty.name; stty cols 500 rows 50; '$wine_run' '$prefix' '$tavik' --each --from -;
  echo \$? >status.txt" /dev/null >typed.raw
status=$(cat status.txt 2>/dev/null || echo none)
[ "$status" = 255 ] || { echo "status $status instead of 255 after Ctrl-C"; exit 1; }
shown_as_expected typed.raw "typing the list"
echo "the typed name reached the program"
