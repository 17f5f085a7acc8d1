#!/usr/bin/env bash
# The window with nothing attached, where the device manager tells of plugged devices and
# where it does not (README, "Performance"): tool runs and the program's own CPU per minute
# of idling, and the time from plugging a device in to the first listing that shows it.
# Writes bench/idle-results.md and puts the same table into the README. Decides nothing: it
# always ends with 0 once the measurements ran.
#
#   tools/bench-idle.sh           # 60 s of idling each way, 20 plugs each way: about 5 minutes
#   tools/bench-idle.sh --quick   # 15 s and 5 plugs each way
#
# BENCH_IDLE_SECONDS and BENCH_PLUGS override the two. The device manager is udev's event
# monitor in both cases where it works; no udev daemon needs to run: the idle program makes
# its monitor on the system's event socket (VANTORO_FW_UPGRADE_HOTPLUG=udev), where nothing
# is plugged, and the plug benchmark runs under umockdev's fake device manager, which sends
# the device's events. Where it does not work, VANTORO_FW_UPGRADE_HOTPLUG=off.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
idle_seconds=60 plugs=20
if [ "${1:-}" = "--quick" ]; then
    idle_seconds=15 plugs=5
elif [ $# -gt 0 ]; then
    echo "usage: tools/bench-idle.sh [--quick]" >&2
    exit 2
fi
idle_seconds="${BENCH_IDLE_SECONDS:-$idle_seconds}"
plugs="${BENCH_PLUGS:-$plugs}"

FW_BUILD_DIR=build FW_BUILD_TARGET=bench "$root/tools/setup.sh"

build="$root/build"
program="$build/vantoro-fw-upgrade"
harness="$build/bench/bench_hotplug"
make_firmware="$build/tools/make_firmware"
preload="$build/tests/emudev/libemudfu.so"
out="$build/bench-results/idle"
rm -rf "$out"
mkdir -p "$out"
load="$(cut -d' ' -f1-3 /proc/loadavg)"
commit="$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/vantoro-bench-idle.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
unset QT_QPA_PLATFORM LD_PRELOAD VANTORO_FW_UPGRADE_HOTPLUG
for name in $(compgen -e); do
    case "$name" in EMUDFU_*) unset "$name" ;; esac
done
xvfb=(xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -dpi 96")

for choice in udev off; do
    echo "== The window idling ${idle_seconds} s with nothing attached, VANTORO_FW_UPGRADE_HOTPLUG=$choice"
    device="$scratch/device-idle-$choice"
    mkdir -p "$device"
    echo 1 >"$device/no_device"
    "${xvfb[@]}" /usr/bin/python3 "$root/bench/idle_cpu.py" --name "$choice" --seconds "$idle_seconds" \
        --state-dir "$device" --env "LD_PRELOAD=$preload" --env "EMUDFU_STATE_DIR=$device" \
        --env "VANTORO_FW_UPGRADE_HOTPLUG=$choice" --log "$out/idle-$choice.log" \
        -- "$program" | tee "$out/idle-$choice.out"
done

for mode in events periodic; do
    echo "== Plug to the first listing, $plugs plugs, $mode"
    device="$scratch/device-plug-$mode"
    mkdir -p "$device"
    "$make_firmware" --otp-block "$device/otp.bin"
    "$make_firmware" --revision 2.13.0 "$device/flash.bin"
    wrapper=()
    [ "$mode" = events ] && wrapper=(umockdev-wrapper)
    QT_QPA_PLATFORM=offscreen "${wrapper[@]}" "$harness" --device "$device" --mode "$mode" --plugs "$plugs" \
        >"$out/plug-$mode.out" 2>"$out/plug-$mode.log"
    grep "^plug_ms" "$out/plug-$mode.out" | tail -n 1
done

/usr/bin/python3 - "$out" "$root/bench/idle-results.md" "$root/README.md" "$commit" "$load" "$(nproc)" "$(date -u +%Y-%m-%d)" <<'PY'
import statistics
import sys

out, results, readme, commit, load, cpus, day = sys.argv[1:8]


def fields(path, key):
    rows = []
    for line in open(path):
        words = line.split()
        if words and words[0] == key:
            rows.append(words)
    return rows


idle = {}
for choice in ("udev", "off"):
    words = fields("%s/idle-%s.out" % (out, choice), "idle")[0]
    values = dict(zip(words[2::2], words[3::2]))
    minutes = float(values["seconds"]) / 60.0
    log = open("%s/idle-%s.log" % (out, choice), errors="replace").read()
    if "Plugged devices are announced by udev" in log:
        told = "udev's monitor; the bus listed every 5 s"
    elif "Plugged devices are found by listing" in log:
        told = "no monitor; the bus listed every 0.5 s"
    else:
        told = "**neither line**"
    idle[choice] = (int(values["polls"]) / minutes, float(values["cpu_ms"]) / minutes, float(values["seconds"]), told)
plug = {}
for mode in ("events", "periodic"):
    times = [float(w[2]) for w in fields("%s/plug-%s.out" % (out, mode), "plug_ms")]
    period = fields("%s/plug-%s.out" % (out, mode), "period_ms")[0][1]
    plug[mode] = (statistics.median(times), min(times), max(times), len(times), int(period))

lines = [
    "Run of %s, commit %s, %s CPUs, load average %s at its start." % (day, commit, cpus, load),
    "",
    "| The window, nothing attached | udev's monitor works | No device manager |",
    "|---|---|---|",
    "| How the program learns of plugged devices (its log) | %s | %s |" % (idle["udev"][3], idle["off"][3]),
    "| Tool runs per minute of idling (%.0f s each) | %.1f | %.1f |" % (idle["udev"][2], idle["udev"][0],
                                                                      idle["off"][0]),
    "| The program's own CPU per minute of idling | %.0f ms | %.0f ms |" % (idle["udev"][1], idle["off"][1]),
    "| Plug to the first listing that shows the device: median (min to max, %d plugs) | %.0f ms (%.0f to %.0f) "
    "| %.0f ms (%.0f to %.0f) |" % ((plug["events"][3],) + plug["events"][:3] + plug["periodic"][:3]),
    "| The listing period after start-up | %d ms | %d ms |" % (plug["events"][4], plug["periodic"][4]),
]
table = "\n".join(lines)
print(table)
open(results, "w").write(table + "\n")
text = open(readme).read()
start, end = "<!-- idle-bench:start -->", "<!-- idle-bench:end -->"
if start in text and end in text:
    head, rest = text.split(start, 1)
    open(readme, "w").write(head + start + "\n" + table + "\n" + end + rest.split(end, 1)[1])
PY
echo "Written: bench/idle-results.md and the README's table"
