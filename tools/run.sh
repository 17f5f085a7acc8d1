#!/usr/bin/env bash
# Builds the program if needed and starts it with the simulator. With a display: the window
# and the log window (Ctrl-L shows it). Without one (DISPLAY unset): the service station,
# `--station -s`, upgrading several simulated devices in this terminal. Extra arguments go
# to the program.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/setup.sh"

program="$root/build/vantoro-fw-upgrade"
simulator="$root/tools/simulator/dfu-util_simulator.sh"

if [ -z "${DISPLAY:-}" ]; then
    # Several devices on a hub, unless another scenario is chosen.
    export DFU_SIM_SCENARIO="${DFU_SIM_SCENARIO:-station}"
fi
# Every run starts with fresh simulated devices, so the chosen scenario is walked from its start.
if [ "${DFU_SIM_KEEP_STATE:-0}" != "1" ]; then
    "$simulator" --dfu-util-command reset >/dev/null 2>&1 || true
fi
if [ -z "${DISPLAY:-}" ]; then
    cat >&2 <<'TEXT'
No display (DISPLAY is not set): running the service station against simulated devices,
  build/vantoro-fw-upgrade --station -s
To see the window instead, run tools/run.sh in a desktop session (or over ssh -X);
tools/screenshots.sh takes pictures of the window on a virtual display.
TEXT
    exec "$program" --station -s "$@"
fi
exec "$program" -s -l "$@"
