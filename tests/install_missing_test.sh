#!/bin/sh
# scripts/install-missing waits while another install holds the package
# manager's lock, and fails at once for any other failure. apt-get, dpkg-query,
# sudo and sleep are stand-ins on PATH, so nothing is installed and no time
# passes. Usage: install_missing_test.sh SOURCE_DIR
set -eu
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install-missing test: $*"; exit 1; }

mkdir "$work/bin"
# Nothing is installed.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
printf '#!/bin/sh\necho "$*" >>"$WORK/sleeps"\n' >"$work/bin/sleep"
# apt-get: logs its arguments; LOCKED_UPDATE and LOCKED_INSTALL say how many
# of its first update and install runs find the lock held (-1: always), and
# INSTALL_ERROR makes an install fail otherwise.
cat >"$work/bin/apt-get" <<'FAKE'
#!/bin/sh
echo "$*" >>"$WORK/calls"
for word in "$@"; do case $word in update | install) action=$word ;; esac; done
count=$(grep -c -w "$action" "$WORK/calls")
[ "$action" = update ] && locked=$LOCKED_UPDATE || locked=$LOCKED_INSTALL
if [ "$locked" -lt 0 ] || [ "$count" -le "$locked" ]; then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" >&2
  exit 100
fi
if [ "$action" = install ] && [ -n "$INSTALL_ERROR" ]; then
  echo "E: $INSTALL_ERROR" >&2
  exit 100
fi
FAKE
chmod +x "$work/bin/"*

# case NAME LOCKED_UPDATE LOCKED_INSTALL INSTALL_ERROR STATUS UPDATES INSTALLS SLEEPS
case_() {
  rm -f "$work/calls" "$work/sleeps"
  touch "$work/calls" "$work/sleeps"
  status=0
  WORK=$work LOCKED_UPDATE=$2 LOCKED_INSTALL=$3 INSTALL_ERROR=$4 PATH="$work/bin:$PATH" \
    sh "$source/scripts/install-missing" pkg-one pkg-two >"$work/out" 2>&1 || status=$?
  [ "$status" -eq "$5" ] || fail "$1: status $status, not $5: $(cat "$work/out")"
  updates=$(grep -c -w update "$work/calls") || true
  installs=$(grep -c -w install "$work/calls") || true
  sleeps=$(wc -l <"$work/sleeps")
  [ "$updates $installs $sleeps" = "$6 $7 $8" ] ||
    fail "$1: $updates updates, $installs installs, $sleeps waits; expected $6, $7, $8"
  if grep -v -- '-o DPkg::Lock::Timeout=600 ' "$work/calls" >"$work/unbounded"; then
    fail "$1: apt-get run without waiting for dpkg's lock: $(cat "$work/unbounded")"
  fi
  grep -q -- 'install .*pkg-one pkg-two$' "$work/calls" || [ "$7" -eq 0 ] || fail "$1: packages not installed: $(cat "$work/calls")"
}
#     name                         upd inst error            status upd inst waits
case_ "free locks"                 0   0    ""               0      1   1    0
case_ "update waits for the lists" 2   0    ""               0      3   1    2
case_ "install waits for dpkg"     0   1    ""               0      1   2    1
case_ "another failure is final"   0   0    "Broken package" 100    1   1    0
# Ten minutes of 5-second waits, then the lock's message and apt's status.
case_ "a lock never freed"         -1  0    ""               100    121 0    120
grep -q 'Could not get lock' "$work/out" || fail "the lock's message is not shown: $(cat "$work/out")"
echo "install-missing waits for the package manager's lock"
