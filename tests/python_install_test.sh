#!/bin/sh
# The install from source into the system's /usr/local, for Debian's
# python3, as root: the module imports with nothing set and loads the
# library installed with it; ld.so's cache names the library; pip installs
# the module alone (pyproject.toml, offline) into a virtual environment,
# where it loads the installed library by its soname; and the uninstall
# leaves /usr/local as it was. It runs in a mount namespace of its own where
# /usr/local and /etc (ld.so's cache) are overlays whose changes go to a
# folder of the test's: the system's own are never touched, and whatever an
# install leaves behind, or an uninstall takes that was there before, is
# in that folder to see.
# Usage: python_install_test.sh BUILD_DIR SOURCE_DIR VERSION TAVIK
# Exits 77, which ctest reports as skipped, where it cannot: not root, no
# mount namespace or overlay, or no Debian python3 with venv and setuptools.
set -eu
skip() {
  echo "Python install test skipped: $*"
  exit 77
}
if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || skip "it needs root, to mount over /usr/local in a namespace of its own"
  [ -x /usr/bin/python3 ] || skip "no /usr/bin/python3 (Debian's python3)"
  /usr/bin/python3 -c 'import ensurepip, setuptools, venv' 2>/dev/null ||
    skip "Debian's python3 lacks venv or setuptools (Debian packages python3-venv and python3-setuptools)"
  command -v unshare >/dev/null && unshare --mount --propagation private true 2>/dev/null ||
    skip "no mount namespace (unshare --mount failed)"
  exec unshare --mount --propagation private sh "$0" --inside "$@"
fi
shift
build=$(realpath "$1")
source=$(realpath "$2")
version=$3
tavik=$(realpath "$4")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
case $libdir in
  /*) ;;
  *) libdir="/usr/local/$libdir" ;;
esac
fail() { echo "Python install test: $*"; exit 1; }

work=$(mktemp -d)
. "$source/tests/support/install_records.sh"
keep_install_records "$build" "$work/records"
restore() {
  cd /
  restore_install_records "$build" "$work/records"
  umount /usr/local 2>/dev/null || true
  umount /etc 2>/dev/null || true
  umount -R "$work/layers" 2>/dev/null || true
  # (Never into a file system mounted below: the views of the system's own.)
  rm -rf --one-file-system "$work"
}
trap restore EXIT

# Each overlay's upper layer takes its changes, over a read-only view of
# the place as it was; the tmpfs under them keeps what overlays need of the
# file system they write to.
mkdir "$work/layers"
mount -t tmpfs tmpfs "$work/layers"
for place in /usr/local /etc; do
  layer="$work/layers/$(basename "$place")"
  mkdir "$layer" "$layer/lower" "$layer/upper" "$layer/work"
  mount --bind "$place" "$layer/lower" && mount -o remount,bind,ro "$layer/lower" &&
    mount -t overlay overlay -o "lowerdir=$layer/lower,upperdir=$layer/upper,workdir=$layer/work" "$place" \
      2>"$work/log" || skip "no overlay over $place: $(cat "$work/log")"
done

# probe PYTHON: what the module imported there says: its file, the record of
# single.spr, the library mapped and the distribution's version (or none).
probe() {
  (cd "$source/examples" && env -i "$1" -c 'import importlib.metadata, json, os, tavik
print(tavik.__file__)
print(json.dumps(tavik.examine("single.spr"), separators=(",", ":")))
print(sorted({os.path.realpath(line.split()[-1]) for line in open("/proc/self/maps") if "libtavik" in line}))
try:
    print(importlib.metadata.version("tavik"), tavik.version())
except importlib.metadata.PackageNotFoundError:
    print("none", tavik.version())' 2>&1)
}
record=$(cd "$source/examples" && "$tavik" --jsonl single.spr | tr -d '\r')
purelib=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
# An install of the user's own would be taken for one this test made.
for mine in "$libdir/libtavik.so.1" "$purelib/tavik"; do
  [ ! -e "$mine" ] || skip "$mine is installed already"
done
cached=$(ldconfig -p | grep 'libtavik\.so' || true)

# As the README has it, but for the interpreter: Debian's, whichever the
# build found.
cmake -DPython3_EXECUTABLE=/usr/bin/python3 -DCMAKE_INSTALL_PREFIX=/usr/local -P "$build/cmake_install.cmake" \
  >"$work/log" 2>&1 || fail "the install failed: $(cat "$work/log")"
library=$(realpath "$libdir/libtavik.so.1")
out=$(probe /usr/bin/python3) || fail "Debian's python3 imports no module: $out"
expected=$(printf '%s\n%s\n%s\n%s' "$purelib/tavik/__init__.py" "$record" "['$library']" "none $version")
[ "$out" = "$expected" ] || fail "Debian's python3 reports:
$out
not:
$expected"
ldconfig -p | grep -q " => $libdir/libtavik\.so\.1$" || fail "ld.so's cache does not name $libdir/libtavik.so.1"

# pip's install of the module alone, from a copy (building it writes beside
# its sources), offline, with Debian's setuptools.
cp -R "$source/python" "$work/python"
/usr/bin/python3 -m venv --system-site-packages "$work/venv" >"$work/log" 2>&1 ||
  skip "python3 -m venv: $(cat "$work/log") (Debian package python3-venv)"
"$work/venv/bin/python" -m pip install --no-index --no-build-isolation --no-cache-dir --disable-pip-version-check \
  "$work/python" >"$work/log" 2>&1 || fail "pip install: $(cat "$work/log")"
venv_purelib=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
out=$(probe "$work/venv/bin/python") || fail "pip's module does not import: $out"
expected=$(printf '%s\n%s\n%s\n%s' "$venv_purelib/tavik/__init__.py" "$record" "['$library']" "$version $version")
[ "$out" = "$expected" ] || fail "pip's module reports:
$out
not:
$expected"

cmake --build "$build" --target uninstall >"$work/log" 2>&1 || fail "the uninstall failed: $(cat "$work/log")"
[ "$(ldconfig -p | grep 'libtavik\.so' || true)" = "$cached" ] ||
  fail "ld.so's cache still names the library: $(ldconfig -p | grep libtavik)"
# Left behind: a file, or a folder /usr/local did not have. Taken: a
# whiteout, which is a character device.
cd "$work/layers/local/upper"
left=$(find . -mindepth 1 ! -type d)
for folder in $(find . -mindepth 1 -type d); do
  [ -d "../lower/$folder" ] || left="$left $folder"
done
[ -z "$left" ] || fail "after the uninstall, /usr/local has or lacks: $left"
cd /
echo "installed for Debian's python3, imported, installed with pip, uninstalled"
