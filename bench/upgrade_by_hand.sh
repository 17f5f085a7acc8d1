#!/usr/bin/env bash
# The upgrade benchmark's baseline: the dfu-util command lines the program runs for an
# upgrade, back to back, with nothing in between: list, identity block, header, the same two
# reads again right before the write, download,
# listing until the device is back, identity block and header again, read-back, byte
# comparison. The command lines are those of the program's "Start ..." log lines; each is
# logged here the same way, so that tools/bench.sh can check that both ran the same ones.
#
#   upgrade_by_hand.sh <tool> <work folder holding firmware.bin> <command log>
#
# EMUDFU_PRELOAD names the library each dfu-util run gets as LD_PRELOAD (only the tool
# runs get it, as in the program). With BENCH_SERIAL and BENCH_PORT set, the script upgrades
# that one device of several on the bus, naming it by serial and port as the station does
# (-S <serial> -p <port>); the station benchmark runs one such script per device at once,
# with BENCH_POLL_MS=100. Prints "script_ms <ms>" and "phase_ms <name> <ms>" lines
# (ms since the script's start) on standard output; the tool's output goes to <work>/tool.out.
set -euo pipefail

tool="$1"
work="$2"
log="$3"
preload="${EMUDFU_PRELOAD:-}"
image="$work/firmware.bin"
size=$(stat -c %s "$image")
toolout="$work/tool.out"

start=${EPOCHREALTIME/./}
names=()
times=()
mark() {
    names+=("$1")
    times+=("${EPOCHREALTIME/./}")
}

# Logs a command line as the program does (QDebug's quoting), then runs it.
run() {
    local quoted=() argument joined
    for argument in "${@:2}"; do
        quoted+=("\"$argument\"")
    done
    printf -v joined '%s, ' "${quoted[@]}"
    printf 'Start  "%s" (%s)\n' "$1" "${joined%, }" >>"$log"
    LD_PRELOAD="$preload" "$@" >>"$toolout" 2>&1
}

# The program's poll: the list command, not logged (it runs on every poll).
list() {
    listing=$(LD_PRELOAD="$preload" "$tool" -d 0483 -l 2>>"$toolout")
}

list
if [ -n "${BENCH_SERIAL:-}" ]; then
    serial="$BENCH_SERIAL"
elif [[ $listing =~ serial=\"([0-9A-Fa-f]+)\" ]]; then
    serial="${BASH_REMATCH[1]}"
else
    echo "upgrade_by_hand.sh: no device listed" >&2
    exit 1
fi
# The device's address, as the program adds it to every transfer.
address=(-S "$serial")
if [ -n "${BENCH_PORT:-}" ]; then
    address+=(-p "$BENCH_PORT")
fi
rm -f "$work/uploaded_OTP.bin" "$work/uploaded_FW_info.bin"
run "$tool" -d 0483 -a 2 -s 0x1FFF7800:512 -U "$work/uploaded_OTP.bin" "${address[@]}"
run "$tool" -d 0483 -a 0 -s 0x08000000:2048 -U "$work/uploaded_FW_info.bin" "${address[@]}"
mark identified

# Right before the write the identity is read again, as the program does.
rm -f "$work/uploaded_OTP.bin" "$work/uploaded_FW_info.bin"
run "$tool" -d 0483 -a 2 -s 0x1FFF7800:512 -U "$work/uploaded_OTP.bin" "${address[@]}"
run "$tool" -d 0483 -a 0 -s 0x08000000:2048 -U "$work/uploaded_FW_info.bin" "${address[@]}"
run "$tool" -d 0483 -a 0 -s 0x08000000:leave -D "$image" "${address[@]}"
mark download_ended

# The device restarts: listed again as soon as it is back on the bus.
back="serial=\"$serial\""
if [ -n "${BENCH_PORT:-}" ]; then
    back="path=\"$BENCH_PORT\", *$back"
fi
# BENCH_POLL_MS paces the listings (the station lists every 100 ms while devices restart);
# unset, the script lists as fast as the tool runs.
until list && [[ $listing == *$back* ]]; do
    if [ -n "${BENCH_POLL_MS:-}" ]; then
        sleep "$(printf '0.%03d' "$BENCH_POLL_MS")"
    fi
done
mark device_back

rm -f "$work/uploaded_OTP.bin" "$work/uploaded_FW_info.bin"
run "$tool" -d 0483 -a 2 -s 0x1FFF7800:512 -U "$work/uploaded_OTP.bin" "${address[@]}"
run "$tool" -d 0483 -a 0 -s 0x08000000:2048 -U "$work/uploaded_FW_info.bin" "${address[@]}"
mark device_read

rm -f "$work/uploaded_FW.bin"
run "$tool" -d 0483 -a 0 -s "0x08000000:$size" -U "$work/uploaded_FW.bin" "${address[@]}"
cmp -s "$image" "$work/uploaded_FW.bin"
mark readback_compared

us() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }
echo "script_ms $(us $((times[-1] - start)))"
for i in "${!names[@]}"; do
    echo "phase_ms ${names[$i]} $(us $((times[i] - start)))"
done
