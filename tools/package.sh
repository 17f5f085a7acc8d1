#!/usr/bin/env bash
# Builds the program if needed and makes its Debian package with CPack: build/<name>.deb,
# whose path is the last line printed. Install it with `sudo apt install ./build/<name>.deb`.
# Extra arguments go to the CMake configure step, as with tools/setup.sh.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/setup.sh" "$@"

cd "$root/build"
# Only the package made now stays, so that whoever looks for it finds exactly one.
rm -f vantoro-fw-upgrade_*.deb
cpack -G DEB

shopt -s nullglob
packages=(vantoro-fw-upgrade_*.deb)
if [ "${#packages[@]}" -ne 1 ]; then
    echo "Expected one vantoro-fw-upgrade_*.deb in $root/build, found ${#packages[@]}." >&2
    exit 1
fi
echo "Package made: $root/build/${packages[0]}"
