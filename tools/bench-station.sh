#!/usr/bin/env bash
# The service station's benchmark (README, "Performance"): 1, 8, 16, 32 and 64 emulated
# devices with the part's timing, all at once, the wall time to the last verdict against one
# device, dfu-util runs (transfers and listings) and CPU per device, peak memory, and a sweep
# of --jobs with eight devices. Writes bench/station-results.md and puts the same table into
# the README. Decides nothing: it always ends with 0 once the measurements ran.
#
#   tools/bench-station.sh           # three runs of each device count and the sweep: about 12 minutes
#   tools/bench-station.sh --quick   # one run of each, no sweep
#   tools/bench-station.sh --history # eight devices with the history off, on, and shipped to a
#                                    # PostgreSQL of pg_virtualenv's: three runs each, about 3 minutes
#   tools/bench-station.sh --against-script  # 1, 8 and 64 devices, the station against the same
#                                    # dfu-util command lines run by a script per device, all at
#                                    # once, alternately: three runs each, about 8 minutes
#
# BENCH_STATION_RUNS overrides the run count.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs=3 sweep=(--jobs-sweep) history="" floor=""
if [ "${1:-}" = "--quick" ]; then
    runs=1 sweep=()
elif [ "${1:-}" = "--history" ]; then
    history=yes
elif [ "${1:-}" = "--against-script" ]; then
    floor=yes
elif [ $# -gt 0 ]; then
    echo "usage: tools/bench-station.sh [--quick | --history | --against-script]" >&2
    exit 2
fi
runs="${BENCH_STATION_RUNS:-$runs}"

FW_BUILD_DIR=build FW_BUILD_TARGET=bench "$root/tools/setup.sh"
build="$root/build"
out="$build/bench-results"
mkdir -p "$out"
table="$out/station-table.md"

load="$(cut -d' ' -f1-3 /proc/loadavg)"
commit="$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
markers=station-bench results="$root/bench/station-results.md"
if [ -n "$floor" ]; then
    echo "== The station against a script per device (the raw tool's floor): 1, 8, 64 devices, $runs run(s) each"
    /usr/bin/python3 "$root/bench/station_bench.py" --runs "$runs" --counts 1,8,64 --against-script \
        --table "$table" --program "$build/vantoro-fw-upgrade" --preload "$build/tests/emudev/libemudfu.so" \
        --make-firmware "$build/tools/make_firmware" --image "$build/resources/files/firmware.bin"
    markers=station-floor-bench results="$root/bench/station-floor-results.md"
elif [ -n "$history" ]; then
    echo "== The station's history: off, on, shipped to PostgreSQL; $runs run(s) each"
    pg_virtualenv -t /usr/bin/python3 "$root/bench/station_bench.py" --runs "$runs" --history-modes off,on,ship \
        --table "$table" --program "$build/vantoro-fw-upgrade" --preload "$build/tests/emudev/libemudfu.so" \
        --make-firmware "$build/tools/make_firmware" --image "$build/resources/files/firmware.bin"
    markers=station-history-bench results="$root/bench/station-history-results.md"
else
    echo "== The station: 1, 8, 16, 32, 64 devices at once with the part's timing, $runs run(s) each"
    /usr/bin/python3 "$root/bench/station_bench.py" --runs "$runs" --counts 1,8,16,32,64 --jobs 64 "${sweep[@]}" \
        --table "$table" \
        --program "$build/vantoro-fw-upgrade" --preload "$build/tests/emudev/libemudfu.so" \
        --make-firmware "$build/tools/make_firmware" --image "$build/resources/files/firmware.bin"
fi

{
    echo "Run of $(date -u +%Y-%m-%d), commit $commit, $(nproc) CPUs, load average $load at its start."
    echo
    cat "$table"
} >"$results"
# The README's copy, between its markers.
/usr/bin/python3 - "$root/README.md" "$results" "$markers" <<'PY'
import sys
readme, results, markers = sys.argv[1], open(sys.argv[2]).read().strip(), sys.argv[3]
text = open(readme).read()
start, end = "<!-- %s:start -->" % markers, "<!-- %s:end -->" % markers
if start in text and end in text:
    head, rest = text.split(start, 1)
    text = head + start + "\n" + results + "\n" + end + rest.split(end, 1)[1]
    open(readme, "w").write(text)
PY
echo "Written: ${results#"$root/"} and the README's table"
