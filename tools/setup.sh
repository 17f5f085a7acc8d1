#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those that are missing) and builds the
# program and its tests into build/. Extra arguments go to the CMake configure step,
# e.g. tools/setup.sh -DFW_DEBUG=ON. The sanitizer and fuzzing scripts reuse it with
# FW_EXTRA_PACKAGES (more packages, separated by blanks), FW_BUILD_DIR (build folder inside
# the source tree, default build) and FW_BUILD_TARGET (what to build, default everything).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
    qtbase5-dev qtbase5-dev-tools cmake g++ make
    dfu-util fonts-inter
    xvfb xauth xdotool imagemagick
    libusb-1.0-0-dev libudev-dev pkgconf python3
    librsvg2-bin dpkg-dev lintian desktop-file-utils appstream python3-xlib
    libqt5sql5-sqlite libqt5sql5-psql libpq-dev postgresql postgresql-common libsqlite3-dev
    umockdev libumockdev-dev
    at-spi2-core python3-pyatspi python3-gi dbus
    chromium
)
read -r -a extra_packages <<< "${FW_EXTRA_PACKAGES:-}"
packages+=("${extra_packages[@]}")

missing=()
for package in "${packages[@]}"; do
    status="$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
    if [ "$status" != "install ok installed" ]; then
        missing+=("$package")
    fi
done

if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing missing Debian packages: ${missing[*]}"
    if [ "$(id -u)" -eq 0 ]; then
        as_root=()
    elif command -v sudo >/dev/null 2>&1; then
        as_root=(sudo)
    else
        echo "Missing packages (${missing[*]}) need root: run this as root or install sudo." >&2
        exit 1
    fi
    "${as_root[@]}" apt-get update
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

build="$root/${FW_BUILD_DIR:-build}"
cmake -S "$root" -B "$build" "$@"
cmake --build "$build" -j"$(nproc)" ${FW_BUILD_TARGET:+--target "$FW_BUILD_TARGET"}
