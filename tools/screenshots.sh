#!/usr/bin/env bash
# Makes the README's pictures of the main screens again: the program runs in real-device
# mode (no simulator label on the screen) on a virtual X display, its dfu-util talking to the
# emulated DfuSe bootloader of tests/emudev; it walks each scenario, and each screen is taken
# when the program's log says it is shown. Usage: tools/screenshots.sh [dpi] [output folder]
#   dpi     screen dots per inch (default 96; 144 shows the window as on a high-density screen)
#   folder  where the PNG files go (default docs/screens)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dpi="${1:-96}"
out="${2:-$root/docs/screens}"
"$root/tools/setup.sh" >/dev/null

build="$root/build"
program="$build/vantoro-fw-upgrade"
emudfu="$build/tests/emudev/libemudfu.so"
make_firmware="$build/tools/make_firmware"
carried="$build/resources/files/firmware.bin"
for file in "$program" "$emudfu" "$make_firmware" "$carried"; do
    [ -e "$file" ] || { echo "missing $file: build everything first (tools/setup.sh)" >&2; exit 1; }
done
mkdir -p "$out"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# A device state folder: an R20 (or the product word given) with the flash given.
# Usage: device <folder> <flash file> [product word]
device() {
    local dev=$1 flash=$2 word=${3:-}
    mkdir -p "$dev"
    "$make_firmware" --otp-block ${word:+--product-word "$word"} "$dev/otp.bin" >/dev/null
    cp "$flash" "$dev/flash.bin"
    echo 1 >"$dev/timing" # the part's real erase and programming times
}
"$make_firmware" --revision 2.13.0 "$scratch/older.bin" >/dev/null
"$make_firmware" --revision 3.2.0 --product-word 0xFFFFFF2B "$scratch/q4.bin" >/dev/null

# One scenario on its own virtual display, its device in <folder>. Each step after the folder
# is either "wait:<text>" (until the log shows a status line holding the text), "click" (the
# Install button), "knob:<name>=<value>" (changes the device), "rm:<name>" (removes a knob),
# "sleep:<seconds>" or
# "shot:<name>" (the window, as <name>.png).
walk() {
    local dev=$1
    shift
    xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -dpi $dpi" \
        bash -s "$program" "$emudfu" "$dev" "$out" "$dpi" "$@" >"$dev.out" 2>&1 <<'EOF'
set -u
program=$1 emudfu=$2 dev=$3 out=$4 dpi=$5
shift 5
log=$(mktemp)
TMPDIR=$(dirname "$log") LD_PRELOAD="$emudfu" EMUDFU_STATE_DIR="$dev" VANTORO_FW_UPGRADE_LOCK_DIR="$dev/locks" \
    "$program" 2>"$log" &
pid=$!
window=""
for _ in $(seq 200); do
    window=$(xdotool search --name "Vantoro Firmware Upgrade Tool" 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "never shown: the program's window" >&2; kill "$pid"; exit 1; }
# No window manager here: the window gets the input focus as a desktop would give it on start,
# so that the focused button shows its ring.
for _ in $(seq 50); do
    xdotool windowfocus "$window" 2>/dev/null && break
    sleep 0.1
done
for step in "$@"; do
    case $step in
        wait:*)
            for _ in $(seq 900); do grep -q "Info: Status: .*${step#wait:}" "$log" && break; sleep 0.1; done
            grep -q "Info: Status: .*${step#wait:}" "$log" || echo "never shown: ${step#wait:}" >&2 ;;
        click)
            # The centre of the Install button, in design pixels scaled by the screen's dpi.
            xdotool mousemove --window "$window" $((332 * dpi / 96)) $((437 * dpi / 96)) click 1 ;;
        knob:*) knob=${step#knob:}; echo "${knob#*=}" >"$dev/${knob%%=*}" ;;
        rm:*) rm -f "$dev/${step#rm:}" ;;
        sleep:*) sleep "${step#sleep:}" ;;
        shot:*) sleep 0.3; import -window "$window" "$out/${step#shot:}.png" || echo "never shown: ${step#shot:}" >&2 ;;
    esac
done
kill "$pid"
wait "$pid"
rm -f "$log"
EOF
}

device "$scratch/first" "$scratch/older.bin"
echo 0 >"$scratch/first/attached"
walk "$scratch/first" "wait:Waiting for a device" "shot:waiting" "knob:attached=1" \
    "wait:Install upgrades it" "shot:connected" click "wait:writing, about" "shot:upgrading" \
    "wait:the device restarts" "shot:restarting" "wait:Upgraded the" "shot:done"
device "$scratch/current" "$carried"
walk "$scratch/current" "wait:Already up to date" "shot:up-to-date"
device "$scratch/corrupt" "$scratch/older.bin"
echo 0x12345 >"$scratch/corrupt/corrupt_write"
walk "$scratch/corrupt" "wait:Install upgrades it" click "wait:Upgrade failed" "shot:verify-failed"
device "$scratch/stall" "$scratch/older.bin"
echo 100 >"$scratch/stall/hang_dnload"
# The device answers again after the picture, so that the program ends without waiting for
# the write's silence limit.
walk "$scratch/stall" "wait:Install upgrades it" click "wait:is not answering" "shot:not-answering" \
    "rm:hang_dnload" "wait:Upgraded the"
device "$scratch/stalls" "$scratch/older.bin"
echo 100,once >"$scratch/stalls/stall_dnload"
# The failed write keeps its first line while the device is looked at again; Try again comes
# once it has been read.
walk "$scratch/stalls" "wait:Install upgrades it" click "wait:looks at the device again" "shot:write-failed-looking" \
    "wait:Click Try again" "shot:write-failed"
device "$scratch/pulled" "$scratch/older.bin"
echo 100 >"$scratch/pulled/vanish_after"
echo 600000 >"$scratch/pulled/vanish_ms"
# The cable pulled in the middle of the write: connect it again first.
walk "$scratch/pulled" "wait:Install upgrades it" click "wait:Connect the device again in upgrade mode" \
    "shot:cable-pulled"
device "$scratch/late" "$scratch/older.bin"
echo 600000 >"$scratch/late/absence_ms"
# Written, but the device does not come back: how long it is still waited for.
walk "$scratch/late" "wait:Install upgrades it" click "wait:not back yet, waiting" "shot:restart-late"
device "$scratch/q4" "$scratch/q4.bin" 0xFFFFFF2B
walk "$scratch/q4" "wait:This firmware is for" "shot:other-product"
device "$scratch/two" "$scratch/older.bin"
device "$scratch/two/second" "$scratch/older.bin"
echo 2 >"$scratch/two/devices"
walk "$scratch/two" "wait:More than one device" "shot:two-devices"
device "$scratch/locked" "$scratch/older.bin"
echo 1 >"$scratch/locked/no_access"
walk "$scratch/locked" "wait:may not open it" "shot:no-access"

if grep -h "never shown" "$scratch"/*.out >&2; then
    exit 1
fi
echo "Screens in $out"
