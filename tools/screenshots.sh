#!/usr/bin/env bash
# Makes the README's pictures of the main screens again: the program runs with the simulator
# on a virtual X display, walks each scenario, and each screen is taken when the program's
# log says it is shown. Usage: tools/screenshots.sh [dpi] [output folder]
#   dpi     screen dots per inch (default 96; 144 shows the window as on a high-density screen)
#   folder  where the PNG files go (default docs/screens)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dpi="${1:-96}"
out="${2:-$root/docs/screens}"
"$root/tools/setup.sh" >/dev/null

program="$root/build/vantoro-fw-upgrade"
simulator="$root/tools/simulator/dfu-util_simulator.sh"
mkdir -p "$out"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# One scenario on its own virtual display. Each step after the scenario name is either
# "wait:<text>" (until the log shows a status line holding the text), "click" (the Install
# button), "sleep:<seconds>" or "shot:<name>" (the window, as <name>.png).
walk() {
    local scenario=$1
    shift
    export DFU_SIM_STATE_DIR="$scratch/state-$scenario" DFU_SIM_SCENARIO="$scenario" DFU_SIM_ABSENT_MS=1500
    "$simulator" --dfu-util-command reset >/dev/null
    xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -dpi $dpi" \
        bash -s "$program" "$out" "$dpi" "$@" >"$scratch/$scenario.out" 2>&1 <<'EOF'
set -u
program=$1 out=$2 dpi=$3
shift 3
log=$(mktemp)
TMPDIR=$(dirname "$log") "$program" -s -l 2>"$log" &
pid=$!
window=""
for _ in $(seq 200); do
    window=$(xdotool search --name "Vantoro Firmware Upgrade Tool" 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
done
for step in "$@"; do
    case $step in
        wait:*)
            for _ in $(seq 600); do grep -q "^Info: Status: .*${step#wait:}" "$log" && break; sleep 0.1; done
            grep -q "^Info: Status: .*${step#wait:}" "$log" || echo "never shown: ${step#wait:}" >&2 ;;
        click)
            # The centre of the Install button, in design pixels scaled by the screen's dpi.
            xdotool mousemove --window "$window" $((332 * dpi / 96)) $((437 * dpi / 96)) click 1 ;;
        sleep:*) sleep "${step#sleep:}" ;;
        shot:*) sleep 0.3; import -window "$window" "$out/${step#shot:}.png" ;;
    esac
done
kill "$pid"
wait "$pid"
rm -f "$log"
EOF
}

walk default "wait:with firmware version 2.13.1" "shot:connected" click "sleep:6" "shot:upgrading" \
    "wait:The device is restarting" "shot:restarting" "wait:with firmware version 2.14.0" "shot:done"
walk readback-differs "wait:with firmware version 2.13.1" click "wait:Upgrade failed" "shot:verify-failed"
walk other-product "wait:This firmware is for" "shot:other-product"
walk two-devices "wait:More than one device" "shot:two-devices"
walk no-access "wait:may not open it" "shot:no-access"

if grep -h "never shown" "$scratch"/*.out >&2; then
    exit 1
fi
echo "Screens in $out"
