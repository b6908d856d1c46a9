#!/bin/sh
# Runs a command on a terminal of its own, for a Windows program under Wine:
# Wine gives a program a console only when it runs on a terminal. What the
# command prints is shown without the console's cursor and colour
# sequences, and its status is the status.
# Usage: in_terminal.sh COMMAND [ARG...]
set -eu
command -v script >/dev/null || { echo "no script(1) to give Wine a terminal"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
quoted=
for word in "$@"; do quoted="$quoted '$(printf '%s' "$word" | sed "s/'/'\\\\''/g")'"; done
status=0
LANG=C.UTF-8 script -qec "$quoted" /dev/null </dev/null >"$dir/shown.raw" || status=$?
sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$dir/shown.raw" | tr -d '\r'
exit "$status"
