#!/usr/bin/env bash
# Checks the Debian package as a user gets it. Makes it with tools/package.sh, then:
#   lintian reports no error and no warning (info tags are shown; packaging/CMakeLists.txt
#   says why the one left stays);
#   desktop-file-validate and appstreamcli validate accept the desktop entry and metadata;
#   it depends on Qt's SQLite driver and recommends its PostgreSQL driver;
#   unpacked into a scratch root (dpkg -x, nothing is installed), the program starts in
#   simulator mode on a virtual X display, shows its window, finds the simulated device,
#   ends with status 0 when its window is closed and leaves no working folder behind.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/package.sh"

shopt -s nullglob
packages=("$root"/build/vantoro-fw-upgrade_*.deb)
[ "${#packages[@]}" -eq 1 ] || { echo "Expected one package in $root/build." >&2; exit 1; }
deb="${packages[0]}"

app_id=com.vantoro.fw_upgrade
title="Vantoro Firmware Upgrade Tool"
# Generous bounds: the machine may be busy; none of them decides more than "it never came".
window_timeout_s=60
device_timeout_s=90
exit_timeout_s=60

scratch="$(mktemp -d "${TMPDIR:-/tmp}/check-package.XXXXXX")"
xvfb_pid=""
program_pid=""
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() { printf '\n== %s\n' "$*"; }

step "lintian $(basename "$deb")"
lintian --display-level '>=info' --fail-on error,warning "$deb"

step "dpkg -x into a scratch root"
unpacked="$scratch/root"
dpkg -x "$deb" "$unpacked"
program="$unpacked/usr/bin/vantoro-fw-upgrade"
script="$unpacked/usr/share/vantoro-fw-upgrade/dfu-util_simulator.sh"
[ -x "$program" ] || fail "no executable $program in the package"
[ -x "$script" ] || fail "no executable $script in the package"
dpkg-deb --field "$deb"
# Qt loads its SQL drivers at run time: the package names them itself.
depends="$(dpkg-deb --field "$deb" Depends)"
[[ "$depends" == *libqt5sql5-sqlite* ]] || fail "the package does not depend on Qt's SQLite driver: $depends"
[[ "$(dpkg-deb --field "$deb" Recommends)" == *libqt5sql5-psql* ]] || fail "the package does not recommend Qt's PostgreSQL driver"

step "desktop-file-validate"
desktop="$unpacked/usr/share/applications/$app_id.desktop"
# It exits 0 after mere warnings: any message at all fails the check.
messages="$(desktop-file-validate "$desktop" 2>&1)" || fail "desktop-file-validate: $messages"
[ -z "$messages" ] || fail "desktop-file-validate: $messages"
echo "ok"

step "appstreamcli validate --no-net"
appstreamcli validate --no-net --explain "$unpacked/usr/share/metainfo/$app_id.metainfo.xml"

step "the unpacked program in simulator mode on a virtual X display"
tmp="$scratch/tmp"
state="$scratch/simulator-state"
log="$scratch/program.log"
mkdir -p "$tmp"
export DFU_SIM_STATE_DIR="$state"
unset DFU_SIM_SCENARIO DFU_SIM_ABSENT_MS DFU_SIM_FIRMWARE QT_QPA_PLATFORM
# A fresh simulated device: its default scenario appears a few seconds after the first look.
"$script" --dfu-util-command reset

# Xvfb picks a free display itself and writes its number to the given descriptor.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
    [ -s "$scratch/display" ] && break
    sleep 0.1
done
[ -s "$scratch/display" ] || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
export DISPLAY=":$(head -n1 "$scratch/display")"
echo "Xvfb on $DISPLAY"

TMPDIR="$tmp" VANTORO_FW_UPGRADE_LOCK_DIR="$scratch/locks" "$program" -s -l >"$scratch/program.out" 2>"$log" &
program_pid=$!

window=""
for _ in $(seq 1 $((window_timeout_s * 2))); do
    window="$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n1 || true)"
    [ -n "$window" ] && break
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended before its window appeared: $(cat "$log")"
    sleep 0.5
done
[ -n "$window" ] || fail "no window titled \"$title\" within ${window_timeout_s} s"
echo "window $window: $(xdotool getwindowname "$window")"

grep -qF "Simulator script: $script" "$log" || fail "the program did not use the package's script: $(grep 'Simulator script' "$log" || true)"
[ -n "$(find "$tmp" -maxdepth 1 -name 'upgrade_*')" ] || fail "no working folder upgrade_* in $tmp"

# The default scenario's device runs an older revision: found, then offered the upgrade,
# which needs the carried firmware extracted and compared.
device_found=0
for _ in $(seq 1 $((device_timeout_s * 2))); do
    if grep -q 'Device: identified' "$log" && grep -q 'the upgrade is offered (B2)' "$log"; then
        device_found=1
        break
    fi
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended before it found the device: $(tail -n 30 "$log")"
    sleep 0.5
done
[ "$device_found" -eq 1 ] || fail "the simulated device was not found within ${device_timeout_s} s: $(tail -n 30 "$log")"
echo "simulated device found, upgrade offered"

# Close the window as a window manager does: a WM_DELETE_WINDOW message to the window.
# Xvfb runs no window manager and this xdotool's windowclose destroys the window instead.
# Debian's own python3 is named: python3-xlib is installed for it, not for another in PATH.
/usr/bin/python3 - "$window" <<'EOF'
import sys
from Xlib import X, display
from Xlib.protocol import event

d = display.Display()
window = d.create_resource_object("window", int(sys.argv[1]))
protocols = d.intern_atom("WM_PROTOCOLS")
delete = d.intern_atom("WM_DELETE_WINDOW")
window.send_event(event.ClientMessage(window=window, client_type=protocols,
                                      data=(32, [delete, X.CurrentTime, 0, 0, 0])),
                  event_mask=X.NoEventMask)
d.flush()
EOF

# The program waits about 2 s after its window closes before it exits.
for _ in $(seq 1 $((exit_timeout_s * 2))); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.5
done
kill -0 "$program_pid" 2>/dev/null && fail "the program still runs ${exit_timeout_s} s after its window was closed"
status=0
wait "$program_pid" || status=$?
program_pid=""
[ "$status" -eq 0 ] || fail "the program ended with status $status: $(tail -n 30 "$log")"
echo "ended with status 0"

leftovers="$(find "$tmp" -maxdepth 1 -name 'upgrade_*')"
[ -z "$leftovers" ] || fail "working folder left behind: $leftovers"
echo "working folder removed"

step "package checks passed: $deb"
