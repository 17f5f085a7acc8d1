#!/usr/bin/env bash
# Builds the program if needed and starts it with the simulator and the log window
# (Ctrl-L shows it). Extra arguments go to the program. Without a display the program runs
# on a virtual X display; its messages stay in this terminal either way.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/setup.sh"

program="$root/build/vantoro-fw-upgrade"

# Every run starts with a fresh simulated device, so the chosen scenario is walked from its start.
if [ "${DFU_SIM_KEEP_STATE:-0}" != "1" ]; then
    "$root/tools/simulator/dfu-util_simulator.sh" --dfu-util-command reset >/dev/null 2>&1 || true
fi
if [ -z "${DISPLAY:-}" ]; then
    echo "No display (DISPLAY is not set): starting the program on a virtual X display (xvfb-run)." >&2
    exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" "$program" -s -l "$@"
fi
exec "$program" -s -l "$@"
