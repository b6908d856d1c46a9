#!/bin/sh
# The README's first command, run as a new user runs it on a fresh clone of
# this commit, once with GoogleTest installed and once as if it were not:
# it builds the program alone, with no warning, prints the run the README
# shows, and leaves nothing behind but build/; the program it built reads S3
# buckets (tests/reads_s3_test.py). How long it takes is bench/run's figure,
# not a check here: on a busy machine the same command takes over a minute.
# Usage: quick_start_test.sh SOURCE_DIR   (GoogleTest must be installed)
set -eu
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "quick start test: $*"; exit 1; }

command=$(awk '/^```sh$/ { getline; print; exit }' "$source/README.md")
case $command in
  "cmake -S . -B build "*) ;;
  *) fail "the README's first command does not begin by configuring build/: $command" ;;
esac
awk '$0 == "```" { on = 0 } on { print } $0 == "$ build/tavik examples/single.spr" { on = 1 }' \
  "$source/README.md" >"$work/expected"
[ -s "$work/expected" ] || fail "the README shows no run of build/tavik examples/single.spr"

#   variant   configure option hiding GoogleTest
while read -r variant hide; do
  clone="$work/$variant"
  git clone -q "$source" "$clone"
  run=$command
  if [ "$hide" != - ]; then
    run=$(echo "$command" | sed "s|^cmake -S \. -B build |cmake -S . -B build $hide |")
  fi
  (cd "$clone" && sh -c "$run") >"$work/out" 2>"$work/err" || fail "$variant GoogleTest: $(cat "$work/out" "$work/err")"
  # Nothing to worry a new user: no warning from CMake, the compiler or the
  # linker.
  if grep -i 'warning' "$work/out" "$work/err" >"$work/warnings"; then
    fail "$variant GoogleTest: the command warns: $(cat "$work/warnings")"
  fi

  case $variant in
    with) ! grep -q 'Tests off' "$work/out" || fail "GoogleTest is not installed, so the quick start cannot be run with it" ;;
    *) grep -q 'Tests off' "$work/out" || fail "$variant GoogleTest: the configure found it anyway" ;;
  esac
  tail -n "$(wc -l <"$work/expected")" "$work/out" | tr -d '\r' >"$work/shown"
  diff "$work/expected" "$work/shown" >"$work/diff" || fail "$variant GoogleTest: not the README's run: $(cat "$work/diff")"
  if find "$clone/build" -name '*_test' -type f | grep -q .; then
    fail "$variant GoogleTest: tests were built: $(find "$clone/build" -name '*_test' -type f)"
  fi
  # The program it builds reads S3 buckets, the project's test store and
  # moto (each skipped, saying why, where what it needs is missing).
  if [ "$variant" = with ]; then
    python3 "$source/tests/reads_s3_test.py" "$clone/build/tavik" >"$work/reads" 2>&1 ||
      fail "the program built does not read S3 buckets: $(cat "$work/reads")"
    grep -E '(skipped|^OK)' "$work/reads" | sed 's/^/quick start, S3: /'
  fi
  left=$(cd "$clone" && git status --porcelain --ignored)
  [ "$left" = "!! build/" ] || fail "$variant GoogleTest: left behind: $left"
  echo "quick start, $variant GoogleTest: the README's run"
done <<'VARIANTS'
with      -
without   -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
VARIANTS
