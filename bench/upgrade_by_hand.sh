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
# runs get it, as in the program). Prints "script_ms <ms>" and "phase_ms <name> <ms>" lines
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
if [[ ! $listing =~ serial=\"([0-9A-Fa-f]+)\" ]]; then
    echo "upgrade_by_hand.sh: no device listed" >&2
    exit 1
fi
serial="${BASH_REMATCH[1]}"
rm -f "$work/uploaded_OTP.bin" "$work/uploaded_FW_info.bin"
run "$tool" -d 0483 -a 2 -s 0x1FFF7800:512 -U "$work/uploaded_OTP.bin" -S "$serial"
run "$tool" -d 0483 -a 0 -s 0x08000000:2048 -U "$work/uploaded_FW_info.bin" -S "$serial"
mark identified

# Right before the write the identity is read again, as the program does.
rm -f "$work/uploaded_OTP.bin" "$work/uploaded_FW_info.bin"
run "$tool" -d 0483 -a 2 -s 0x1FFF7800:512 -U "$work/uploaded_OTP.bin" -S "$serial"
run "$tool" -d 0483 -a 0 -s 0x08000000:2048 -U "$work/uploaded_FW_info.bin" -S "$serial"
run "$tool" -d 0483 -a 0 -s 0x08000000:leave -D "$image" -S "$serial"
mark download_ended

# The device restarts: listed again as soon as it is back on the bus.
until list && [[ $listing == *"serial=\"$serial\""* ]]; do :; done
mark device_back

rm -f "$work/uploaded_OTP.bin" "$work/uploaded_FW_info.bin"
run "$tool" -d 0483 -a 2 -s 0x1FFF7800:512 -U "$work/uploaded_OTP.bin" -S "$serial"
run "$tool" -d 0483 -a 0 -s 0x08000000:2048 -U "$work/uploaded_FW_info.bin" -S "$serial"
mark device_read

rm -f "$work/uploaded_FW.bin"
run "$tool" -d 0483 -a 0 -s "0x08000000:$size" -U "$work/uploaded_FW.bin" -S "$serial"
cmp -s "$image" "$work/uploaded_FW.bin"
mark readback_compared

us() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }
echo "script_ms $(us $((times[-1] - start)))"
for i in "${!names[@]}"; do
    echo "phase_ms ${names[$i]} $(us $((times[i] - start)))"
done
