#!/usr/bin/env bash
# Measures the program against the emulated DfuSe device (tests/emudev) and against plain
# baselines: the upgrade's duration, start-up to the window, CPU per idle poll, resident
# memory over several upgrades (README, "Performance"). Prints each ratio on its own line,
# writes bench/results.md and puts the same table into the README. Decides nothing: it
# always ends with 0 once the measurements ran.
#
#   tools/bench.sh           # the full run: about 6 minutes once the build is done
#   tools/bench.sh --quick   # fewer runs, to check that everything works
#
# BENCH_UPGRADE_RUNS (3, realistic timing), BENCH_INSTANT_RUNS (7, instant device: short
# runs, more of them against the noise), BENCH_STARTUP_RUNS (20) and BENCH_IDLE_SECONDS (60)
# override the run counts. Raw results and logs stay in build/bench-results/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
upgrade_runs=3 instant_runs=7 startup_runs=20 idle_seconds=60
if [ "${1:-}" = "--quick" ]; then
    upgrade_runs=1 instant_runs=1 startup_runs=3 idle_seconds=15
elif [ $# -gt 0 ]; then
    echo "usage: tools/bench.sh [--quick]" >&2
    exit 2
fi
upgrade_runs="${BENCH_UPGRADE_RUNS:-$upgrade_runs}"
instant_runs="${BENCH_INSTANT_RUNS:-$instant_runs}"
startup_runs="${BENCH_STARTUP_RUNS:-$startup_runs}"
idle_seconds="${BENCH_IDLE_SECONDS:-$idle_seconds}"

# Packages as for every command of the project; then only what the benchmark runs, in build/.
FW_BUILD_DIR=build FW_BUILD_TARGET=bench "$root/tools/setup.sh"

build="$root/build"
program="$build/vantoro-fw-upgrade"
harness="$build/bench/bench_upgrade"
baseline="$build/bench/bench_window"
make_firmware="$build/tools/make_firmware"
preload="$build/tests/emudev/libemudfu.so"
tool="$build/resources/files/dfu-util"
image="$build/resources/files/firmware.bin"
out="$build/bench-results"
rm -rf "$out"
mkdir -p "$out"
# What was measured, and how busy the machine was when it began.
{
    echo "commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)$(git -C "$root" diff --quiet HEAD -- . ':!bench/results.md' ':!README.md' 2>/dev/null || echo +changes)"
    echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "cpus $(nproc)"
} >"$out/run.info"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/vantoro-bench.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
# The program's working folders and everything else temporary land in the scratch folder.
export TMPDIR="$scratch"
unset QT_QPA_PLATFORM LD_PRELOAD
for name in $(compgen -e); do
    case "$name" in EMUDFU_*) unset "$name" ;; esac
done
xvfb=(xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -dpi 96")
log_pattern='%{time boot} %{message}' # the monotonic clock, as the Python scripts use

# A device in its bootloader with an older R20 firmware; knobs: timing, absence in ms.
seed_device() {
    mkdir -p "$1"
    "$make_firmware" --otp-block "$1/otp.bin"
    "$make_firmware" --revision 2.13.0 "$1/flash.bin"
    echo "$2" >"$1/timing"
    echo "$3" >"$1/absence_ms"
}

# A bus without the device.
empty_bus() {
    mkdir -p "$1"
    echo 1 >"$1/no_device"
}

# The program's upgrade: start-up in-process, Install clicked, timed until Done.
program_upgrade() { # mode timing absence run
    local device="$scratch/device-$1-program-$4"
    seed_device "$device" "$2" "$3"
    QT_QPA_PLATFORM=offscreen QT_MESSAGE_PATTERN="$log_pattern" \
        "$harness" --device "$device" >"$out/upgrade-$1-program-$4.out" 2>"$out/upgrade-$1-program-$4.log"
}

# The same dfu-util runs from a script, with its own copies of the tool and the image.
script_upgrade() { # mode timing absence run
    local device="$scratch/device-$1-script-$4" work
    seed_device "$device" "$2" "$3"
    work="$(mktemp -d "$scratch/upgrade_XXXXXX")"
    cp "$tool" "$work/dfu-util"
    cp "$image" "$work/firmware.bin"
    EMUDFU_PRELOAD="$preload" EMUDFU_STATE_DIR="$device" \
        "$root/bench/upgrade_by_hand.sh" "$work/dfu-util" "$work" "$out/upgrade-$1-script-$4.commands" \
        >"$out/upgrade-$1-script-$4.out"
}

# The tool command lines a run used, working folders replaced by <work>.
command_lines() {
    grep -o 'Start  ".*' "$1" | sed -E 's#"[^"]*/upgrade_[A-Za-z0-9]{6}/#"<work>/#g' | grep -v '("-V")' || true
}

echo "== Upgrade: the program (Install to Done) and the script, alternately, $upgrade_runs runs each (realistic), $instant_runs (instant)"
# Realistic: the part's erase and programming times, back on the bus 2 s after the
# download (the emulated device's default). Instant: no delays at all.
for mode in realistic instant; do
    if [ "$mode" = realistic ]; then
        timing=1 absence=2000 runs="$upgrade_runs"
    else
        timing=0 absence=0 runs="$instant_runs"
    fi
    for run in $(seq 1 "$runs"); do
        program_upgrade "$mode" "$timing" "$absence" "$run"
        script_upgrade "$mode" "$timing" "$absence" "$run"
        echo "   $mode run $run: program $(awk '$1 == "upgrade_ms" { print $3 }' "$out/upgrade-$mode-program-$run.out") ms," \
             "script $(awk '$1 == "script_ms" { print $2 }' "$out/upgrade-$mode-script-$run.out") ms"
    done
done
if diff <(command_lines "$out/upgrade-realistic-program-1.log") <(command_lines "$out/upgrade-realistic-script-1.commands") \
    >"$out/commands.diff"; then
    echo "Command lines: the script ran exactly the program's dfu-util command lines (besides the list)." >"$out/commands.check"
else
    echo "Command lines: the script's differ from the program's (see $out/commands.diff):" >"$out/commands.check"
    cat "$out/commands.diff" >>"$out/commands.check"
fi
cat "$out/commands.check"

echo "== Resident memory over 5 upgrades in one process"
device="$scratch/device-rss"
seed_device "$device" 0 0
QT_QPA_PLATFORM=offscreen QT_MESSAGE_PATTERN="$log_pattern" \
    "$harness" --device "$device" --upgrades 5 >"$out/rss.out" 2>"$out/rss.log"
grep '^rss_kb' "$out/rss.out" | sed 's/^/   /'

echo "== Start-up to the window mapped: the program and a plain window, alternately, $startup_runs runs each"
device="$scratch/device-startup"
empty_bus "$device"
mkdir -p "$scratch/tmp-startup"
"${xvfb[@]}" /usr/bin/python3 "$root/bench/startup.py" --runs "$startup_runs" \
    --env "LD_PRELOAD=$preload" --env "EMUDFU_STATE_DIR=$device" --env "TMPDIR=$scratch/tmp-startup" \
    --env "QT_MESSAGE_PATTERN=$log_pattern" --logs "$out" \
    -- "$program" -- "$baseline" >"$out/startup.out"

echo "== Idle polling without a device: the program, then a bash loop, ${idle_seconds} s each"
device="$scratch/device-idle-program"
empty_bus "$device"
"${xvfb[@]}" /usr/bin/python3 "$root/bench/idle_cpu.py" --name program --seconds "$idle_seconds" \
    --state-dir "$device" --env "LD_PRELOAD=$preload" --env "EMUDFU_STATE_DIR=$device" \
    -- "$program" >"$out/idle-program.out"
device="$scratch/device-idle-loop"
empty_bus "$device"
# Only the tool runs get the library, as the program's children do.
/usr/bin/python3 "$root/bench/idle_cpu.py" --name loop --seconds "$idle_seconds" \
    --state-dir "$device" --env "EMUDFU_STATE_DIR=$device" \
    -- bash -c 'while :; do LD_PRELOAD="$1" "$2" -d 0483 -l >/dev/null 2>&1; sleep 0.5; done' \
    loop "$preload" "$tool" >"$out/idle-loop.out"

/usr/bin/python3 "$root/bench/summarize.py" "$out" "$root/bench/results.md" "$root/README.md"
