# Sourced by the tests that install from the build tree. Installing rewrites
# the build's records of an install (the manifest and the folders it made),
# which the uninstall reads: the user's own are kept before and put back
# after, and none is left where there was none.
install_records="install_manifest.txt install_folders.txt"

# keep_install_records BUILD DIR: copies the build's records into DIR.
keep_install_records() {
  mkdir -p "$2"
  for record in $install_records; do
    [ ! -f "$1/$record" ] || cp -p "$1/$record" "$2/"
  done
}

# restore_install_records BUILD DIR: puts back what keep_install_records kept.
restore_install_records() {
  for record in $install_records; do
    if [ -f "$2/$record" ]; then cp -p "$2/$record" "$1/$record"; else rm -f "$1/$record"; fi
  done
}
