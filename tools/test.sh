#!/usr/bin/env bash
# Builds the program and its tests if needed and runs the whole suite with ctest; widget
# tests run on Qt's offscreen platform. Extra arguments go to ctest (e.g. -LE slow).
# Exits with ctest's status.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/setup.sh"

cd "$root/build"
export QT_QPA_PLATFORM=offscreen
exec ctest --output-on-failure "$@"
