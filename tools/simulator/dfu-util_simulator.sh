#!/usr/bin/env bash
# Plays an R20-family device in its DfuSe bootloader (USB 0483:df11, release 2200) for the
# upgrade tool's simulator mode, answering like the dfu-util 0.11 the Linux build carries.
#
# Usage: dfu-util_simulator.sh --dfu-util-command WORD [--fast-progress] [dfu-util arguments]
#   WORD: version | list | upload_OTP | upload_FW | download_FW
#         reset  (forget the simulated device)   | state  (describe it)
#
# The device lives in a state folder so that successive runs see one device:
#   DFU_SIM_STATE_DIR  state folder (default: ${TMPDIR:-/tmp}/dfu-util-simulator-$USER);
#                      it must be a folder of the user's own (made with mode 0700)
#   DFU_SIM_SCENARIO   what the device is and does (see scenario_help below); switching
#                      to another scenario starts a fresh device
#   DFU_SIM_FIRMWARE   image the "up-to-date" device holds (default: the firmware.bin next
#                      to the file an upload writes, i.e. the tool's own carried image)
#   DFU_SIM_ABSENT_MS  how long the device stays away (first plug-in, after a download, after
#                      being pulled), in milliseconds; overrides the built-in durations
#   DFU_SIM_DEVICES    with the "station" scenario: how many bootloaders are attached (1 to 16,
#                      default 6), each with its own serial, port, identity block and flash
#
# Without --fast-progress transfers take seconds as on a real device and print their
# progress as dfu-util does (carriage-return updates, flushed as they happen); with it they
# are instant, print no progress, and the device's absences are short. -S SERIAL and -p PATH
# address one device as the real tool does.

set -u

readonly EX_USAGE=64
readonly EX_IOERR=74

BANNER=$'dfu-util 0.11\n\nCopyright 2005-2009 Weston Schmidt, Harald Welte and OpenMoko Inc.\nCopyright 2010-2021 Tormod Volden and Stefan Schmidt\nThis program is Free Software and has ABSOLUTELY NO WARRANTY\nPlease report bugs to http://sourceforge.net/p/dfu-util/tickets/\n\n'

SCENARIOS="default blank-otp other-product unlisted-product up-to-date readback-differs readback-no-room otp-read-fails two-devices pulled-during-download no-access station"

scenario_help() {
    cat <<'EOF'
Scenarios (environment variable DFU_SIM_SCENARIO):
  default                 first-time user: no device for a few seconds, then an R20 (product 140)
                          running revision 2.13.1; a download installs the given image
  blank-otp               the OTP block was never programmed (all 0xFF); flash as default
  other-product           a Q4 (product 43) running its own firmware 3.2.0
  unlisted-product        OTP and firmware name product code 7, which no catalogue lists
  up-to-date              an R20 that already runs the carried image (revision 2.14.0)
  readback-differs        as default, but every flash read-back has its last byte corrupted
  readback-no-room        as default, but every flash read-back beyond the header fails for
                          lack of room in the temporary folder (exit 74)
  otp-read-fails          as default, but reading the OTP block fails (exit 74)
  two-devices             two R20 bootloaders attached at once (8 list lines, 2 serials)
  pulled-during-download  as default, but the first download stops midway: the device is
                          gone for a while and comes back with a partly written flash
  no-access               an R20 is attached, but the user may not open it (no access
                          rights): dfu-util only warns about it
  station                 several bootloaders on a hub (DFU_SIM_DEVICES, default 6), on ports
                          1-1, 1-2, ...: R20 2.13.1, R20 2.13.1, R20 up to date, Q4, blank
                          OTP, R20 whose read-back differs, then the same kinds again
EOF
}

fail() { # code message: dfu-util reports errors on stderr
    printf 'dfu-util: %s\n' "$2" >&2
    exit "$1"
}

usage_error() {
    printf 'dfu-util_simulator.sh: %s\n' "$1" >&2
    exit "$EX_USAGE"
}

# ---------------------------------------------------------------- arguments

command_word=""
fast=0
alt=""
address=""
upload_file=""
download_file=""
serial_wanted=""
path_wanted=""

need_value() { [[ $# -ge 2 ]] || usage_error "option $1 needs a value"; }

while [[ $# -gt 0 ]]; do
    case $1 in
        --dfu-util-command) need_value "$@"; command_word=$2; shift 2 ;;
        --fast-progress) fast=1; shift ;;
        -d) need_value "$@"; shift 2 ;;
        -a) need_value "$@"; alt=$2; shift 2 ;;
        -s) need_value "$@"; address=$2; shift 2 ;;
        -U) need_value "$@"; upload_file=$2; shift 2 ;;
        -D) need_value "$@"; download_file=$2; shift 2 ;;
        -S) need_value "$@"; serial_wanted=$2; shift 2 ;;
        -p) need_value "$@"; path_wanted=$2; shift 2 ;;
        -l | -V) shift ;;
        *) usage_error "unexpected argument: $1" ;;
    esac
done

[[ -n $command_word ]] || usage_error "missing --dfu-util-command WORD"

user_name=${USER:-$(id -un 2>/dev/null || echo user)}
STATE_DIR=${DFU_SIM_STATE_DIR:-${TMPDIR:-/tmp}/dfu-util-simulator-$user_name}
SCENARIO=${DFU_SIM_SCENARIO:-default}

case " $SCENARIOS " in
    *" $SCENARIO "*) ;;
    *) scenario_help >&2; usage_error "unknown scenario: $SCENARIO" ;;
esac

# Files of the state folder (and of each station device's folder dev<k>); reset removes
# exactly these.
STATE_FILES="scenario serial serial2 otp.bin flash.bin flash_is_carried absent_until pulled readback_differs"
MAX_STATION_DEVICES=16

# The folder of the device a command is for: the state folder itself, or with the station
# scenario the chosen device's dev<k>.
DEV=$STATE_DIR

# ---------------------------------------------------------------- helpers

now_ms() { # sets NOW to the wall clock in milliseconds
    if [[ -n ${EPOCHREALTIME-} ]]; then
        local t=${EPOCHREALTIME/[.,]/}
        NOW=$((10#$t / 1000))
    else
        NOW=$(($(date +%s) * 1000))
    fi
}

pause() { # seconds; skipped with --fast-progress
    [[ $fast -eq 1 ]] || sleep "$1"
}

zeros() { [[ $1 -gt 0 ]] && head -c "$1" /dev/zero; return 0; }
erased() { [[ $1 -gt 0 ]] && head -c "$1" /dev/zero | tr '\0' '\377'; return 0; }

le32() { # value: four bytes, little-endian
    local v=$(($1)) fmt
    printf -v fmt '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) $(((v >> 8) & 255)) \
        $(((v >> 16) & 255)) $(((v >> 24) & 255))
    printf "$fmt"
}

text_field() { # text: 32 bytes, zero-terminated, zero-padded
    local t=${1:0:31}
    printf '%s' "$t"
    zeros $((32 - ${#t}))
}

# Cortex-M vector table up to the info block at 428: stack pointer, then handlers.
vector_table() {
    local i
    le32 0x20020000
    for ((i = 1; i < 98; i++)); do
        if ((i > 6 && i < 16 && i != 11 && i != 12 && i != 14 && i != 15)); then
            le32 0
        else
            le32 $((0x08000401 + 0x10 * (i % 29)))
        fi
    done
    zeros $((428 - 98 * 4))
}

# First 2048 bytes of an image: vector table, FW info block, zero fill.
# Arguments: product word, name, revision, then key/value pairs.
image_header() {
    local word=$1 name=$2 revision=$3
    shift 3
    local pairs=$(($# / 2))
    vector_table
    le32 0x01234712
    le32 "$word"
    text_field "$name"
    text_field "$revision"
    while [[ $# -ge 2 ]]; do
        text_field "$1"
        text_field "$2"
        shift 2
    done
    le32 0x01234713
    zeros $((2048 - 428 - 72 - 64 * pairs - 4))
}

r20_details() {
    printf '%s\n' "Build date" "2025-06-03 09:41" "Source revision" "r20fw-51d0e2b" \
        "Build number" "1102" "Compiler version" "arm-none-eabi-gcc 12.2.1"
}

# 512-byte OTP block with one identity record at 0 (or all erased without a word).
otp_block() {
    if [[ $# -eq 0 ]]; then
        erased 512
        return
    fi
    le32 0x01234711
    le32 "$1"
    printf '\x01\x00\x25\x06\x03\x00\x00\x00' # manufacturing data, not interpreted
    erased $((512 - 16))
}

write_state_file() { # name, then a command producing its content (in the device's folder)
    local name=$1
    shift
    "$@" >"$DEV/$name.tmp" && mv -f "$DEV/$name.tmp" "$DEV/$name"
}

set_absent_for() { # milliseconds normally, milliseconds with --fast-progress
    local ms=$1
    [[ $fast -eq 1 ]] && ms=$2
    [[ ${DFU_SIM_ABSENT_MS-} =~ ^[0-9]+$ ]] && ms=$DFU_SIM_ABSENT_MS
    now_ms
    echo $((NOW + ms)) >"$DEV/absent_until"
}

device_present() { # [device folder]
    local until=0 dir=${1:-$DEV}
    [[ -f $dir/absent_until ]] && until=$(<"$dir/absent_until")
    now_ms
    ((NOW >= until))
}

file_size() { # path; -1 when unreadable
    if [[ -r $1 ]]; then
        wc -c <"$1" | tr -d ' '
    else
        echo -1
    fi
}

progress() { # label, total bytes, seconds for the whole transfer[, percentage to stop at]
    # As dfu-util prints it: each update starts with a carriage return and is flushed (bash's
    # printf writes at once); a line feed follows the last one. Nothing with --fast-progress.
    [[ $fast -eq 1 ]] && return 0
    local label=$1 total=$2 stop=${4:-100} steps=25 step delay bar
    delay=$(awk -v s="$3" -v n=$steps 'BEGIN { printf "%.3f", s / n }')
    for ((step = 0; step <= steps && step * 100 / steps <= stop; step++)); do
        ((step > 0)) && sleep "$delay"
        printf -v bar '%*s' "$step" ''
        printf '\r%s\t[%-25s] %3d%% %12d bytes' "$label" "${bar// /=}" $((step * 100 / steps)) \
            $((total * step / steps))
    done
    printf '\n'
}

# ---------------------------------------------------------------- the device's state

reset_state() {
    local f k
    for ((k = 1; k <= MAX_STATION_DEVICES; k++)); do
        [[ -d $STATE_DIR/dev$k && ! -L $STATE_DIR/dev$k ]] || continue
        for f in $STATE_FILES; do
            rm -f "$STATE_DIR/dev$k/$f" "$STATE_DIR/dev$k/$f.tmp"
        done
        rmdir "$STATE_DIR/dev$k" 2>/dev/null
    done
    for f in $STATE_FILES; do
        rm -f "$STATE_DIR/$f" "$STATE_DIR/$f.tmp"
    done
    rmdir "$STATE_DIR" 2>/dev/null
    return 0
}

station_devices() { # how many bootloaders the station scenario shows
    local n=${DFU_SIM_DEVICES:-6}
    [[ $n =~ ^[0-9]+$ ]] && ((n >= 1 && n <= MAX_STATION_DEVICES)) || n=6
    echo "$n"
}

station_serial() { # k: 3574364C3034 for the first, counting up in hexadecimal
    printf '%012X' $((0x3574364C3033 + $1))
}

# One bootloader of the station scenario in dev<k>, of the k-th kind in turn.
init_station_device() { # k
    local k=$1 r20=0xFFFFFF8C details
    DEV=$STATE_DIR/dev$k
    mkdir -m 700 -p -- "$DEV"
    mapfile -t details < <(r20_details)
    station_serial "$k" >"$DEV/serial"
    echo 0 >"$DEV/absent_until"
    case $(((k - 1) % 6)) in
        2)
            write_state_file otp.bin otp_block $r20
            : >"$DEV/flash_is_carried" ;;
        3)
            write_state_file otp.bin otp_block 0xFFFFFF2B
            write_state_file flash.bin image_header 0xFFFFFF2B "Q4 main firmware" "3.2.0" \
                "Build date" "2024-11-18 16:20" "Build number" "877" ;;
        4)
            write_state_file otp.bin otp_block
            write_state_file flash.bin image_header $r20 "R20 main firmware" "2.13.1" "${details[@]}" ;;
        *)
            write_state_file otp.bin otp_block $r20
            write_state_file flash.bin image_header $r20 "R20 main firmware" "2.13.1" "${details[@]}"
            (((k - 1) % 6 == 5)) && : >"$DEV/readback_differs" ;;
    esac
    DEV=$STATE_DIR
}

# The state decides what this script writes to a program's files: it must be the user's
# own folder, never one that someone else prepared (or a link to one).
own_state_dir() {
    if [[ -e $STATE_DIR || -L $STATE_DIR ]]; then
        if [[ -L $STATE_DIR || ! -d $STATE_DIR || ! -O $STATE_DIR ]]; then
            printf 'dfu-util_simulator.sh: refusing state folder %s: not a folder of %s\n' \
                "$STATE_DIR" "$user_name" >&2
            exit "$EX_IOERR"
        fi
        chmod 700 -- "$STATE_DIR"
    else
        mkdir -m 700 -- "$STATE_DIR" || { echo "dfu-util_simulator.sh: cannot create $STATE_DIR" >&2; exit "$EX_IOERR"; }
    fi
}

init_state() {
    reset_state
    own_state_dir
    local r20=0xFFFFFF8C details
    mapfile -t details < <(r20_details)
    echo "3574364C3034" >"$STATE_DIR/serial"
    echo 0 >"$STATE_DIR/absent_until"
    if [[ $SCENARIO == station ]]; then
        local k n
        n=$(station_devices)
        for ((k = 1; k <= n; k++)); do
            init_station_device "$k"
        done
        echo "$n" >"$STATE_DIR/otp.bin" # marks the state as made (ensure_state)
        echo "$SCENARIO" >"$STATE_DIR/scenario"
        return
    fi
    case $SCENARIO in
        blank-otp)
            write_state_file otp.bin otp_block
            write_state_file flash.bin image_header $r20 "R20 main firmware" "2.13.1" "${details[@]}" ;;
        other-product)
            write_state_file otp.bin otp_block 0xFFFFFF2B
            write_state_file flash.bin image_header 0xFFFFFF2B "Q4 main firmware" "3.2.0" \
                "Build date" "2024-11-18 16:20" "Build number" "877" ;;
        unlisted-product)
            write_state_file otp.bin otp_block 0xFFFFFF07
            write_state_file flash.bin image_header 0xFFFFFF07 "Prototype firmware" "0.9.4" ;;
        up-to-date)
            # The flash content is taken from the carried image at the first read.
            write_state_file otp.bin otp_block $r20
            : >"$STATE_DIR/flash_is_carried" ;;
        *)
            write_state_file otp.bin otp_block $r20
            write_state_file flash.bin image_header $r20 "R20 main firmware" "2.13.1" "${details[@]}" ;;
    esac
    [[ $SCENARIO == two-devices ]] && echo "3574364C3512" >"$STATE_DIR/serial2"
    # A first-time user has not plugged the device in yet.
    [[ $SCENARIO == default ]] && set_absent_for 5000 1000
    echo "$SCENARIO" >"$STATE_DIR/scenario"
}

ensure_state() {
    own_state_dir
    local stored=""
    [[ -f $STATE_DIR/scenario ]] && stored=$(<"$STATE_DIR/scenario")
    [[ $stored == "$SCENARIO" && -f $STATE_DIR/otp.bin ]] || init_state
}

# The up-to-date device holds the carried image; it is found when the first read names
# the folder the image sits in.
resolve_carried_flash() {
    [[ -f $DEV/flash_is_carried ]] || return 0
    local image=${DFU_SIM_FIRMWARE:-$(dirname -- "$upload_file")/firmware.bin}
    # A station's worker reads into a folder of its own, beside the carried image.
    [[ -n ${DFU_SIM_FIRMWARE-} || -f $image ]] || image=$(dirname -- "$(dirname -- "$upload_file")")/firmware.bin
    if [[ -f $image ]]; then
        cp -f -- "$image" "$DEV/flash.bin.tmp" && mv -f "$DEV/flash.bin.tmp" "$DEV/flash.bin"
    else
        local details
        mapfile -t details < <(printf '%s\n' "Build date" "2026-11-24 14:02" "Source revision" \
            "r20fw-7f3c91a" "Build number" "1187" "Compiler version" "arm-none-eabi-gcc 12.2.1")
        write_state_file flash.bin image_header 0xFFFFFF8C "R20 main firmware" "2.14.0" "${details[@]}"
    fi
    rm -f "$DEV/flash_is_carried"
}

# ---------------------------------------------------------------- commands

list_device() { # devnum, path, serial
    local alt_name
    local -a names=("@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg"
        "@Option Bytes  /0x1FFFC000/01*016 e"
        "@OTP Memory /0x1FFF7800/01*512 e,01*016 e"
        "@Device Feature/0xFFFF0000/01*004 e")
    for alt_name in 3 2 1 0; do
        printf 'Found DFU: [0483:df11] ver=2200, devnum=%s, cfg=1, intf=0, path="%s", alt=%s, name="%s", serial="%s"\n' \
            "$1" "$2" "$alt_name" "${names[$alt_name]}" "$3"
    done
}

access_warning() {
    printf 'dfu-util: Cannot open DFU device 0483:df11 found on devnum 6 (LIBUSB_ERROR_ACCESS)\n' >&2
}

# With the station scenario: picks the one attached bootloader that -p and -S name, and
# sets DEV to its folder.
select_station_device() {
    local k n found=0 chosen=0
    n=$(station_devices)
    for ((k = 1; k <= n; k++)); do
        [[ -d $STATE_DIR/dev$k ]] && device_present "$STATE_DIR/dev$k" || continue
        [[ -z $path_wanted || $path_wanted == "1-$k" ]] || continue
        [[ -z $serial_wanted || $serial_wanted == "$(<"$STATE_DIR/dev$k/serial")" ]] || continue
        found=$((found + 1))
        chosen=$k
    done
    ((found > 0)) || fail "$EX_IOERR" "No DFU capable USB device available"
    ((found == 1)) || fail "$EX_IOERR" \
        "More than one DFU capable USB device found! Try \`--list' and specify the serial number or disconnect all but one device"
    DEV=$STATE_DIR/dev$chosen
}

open_device() { # the lines dfu-util prints before a transfer; fails without one device
    if [[ $SCENARIO == station ]]; then
        select_station_device
    else
        device_present || fail "$EX_IOERR" "No DFU capable USB device available"
    fi
    if [[ $SCENARIO == no-access ]]; then
        access_warning
        fail "$EX_IOERR" "No DFU capable USB device available"
    fi
    if [[ $SCENARIO == station ]]; then
        :
    elif [[ -n $serial_wanted ]]; then
        # -S picks the one device with that serial, whatever else is attached; -p its port.
        local port=""
        [[ $serial_wanted == "$(<"$STATE_DIR/serial")" ]] && port=1-1
        [[ -f $STATE_DIR/serial2 && $serial_wanted == "$(<"$STATE_DIR/serial2")" ]] && port=1-2
        [[ -n $port && ( -z $path_wanted || $path_wanted == "$port" ) ]] ||
            fail "$EX_IOERR" "No DFU capable USB device available"
    elif [[ -n $path_wanted ]]; then
        [[ $path_wanted == 1-1 || ( -f $STATE_DIR/serial2 && $path_wanted == 1-2 ) ]] ||
            fail "$EX_IOERR" "No DFU capable USB device available"
    elif [[ -f $STATE_DIR/serial2 ]]; then
        fail "$EX_IOERR" \
            "More than one DFU capable USB device found! Try \`--list' and specify the serial number or disconnect all but one device"
    fi
    printf 'Opening DFU capable USB device...\nID 0483:df11\nRun-time device DFU version 011a\n'
    printf 'Claiming USB DFU Interface...\nSetting Alternate Setting #%s ...\n' "${alt:-0}"
    printf 'Determining device status: state = dfuIDLE, status = 0\ndfuIDLE, continuing\n'
    printf 'DFU mode device DFU version 011a\nDevice returned transfer size 2048\n'
}

requested_count() { # segment size; sets COUNT from "-s address:count"
    local limit=$1 count=${address#*:}
    [[ $address == *:* && $count =~ ^[0-9]+$ ]] || count=$limit
    count=$((10#$count))
    ((count > limit)) && count=$limit
    COUNT=$count
}

read_memory() { # source file, count: count bytes, erased beyond the stored content
    local have
    have=$(file_size "$1")
    ((have < 0)) && have=0
    if ((have > 0)); then head -c "$2" -- "$1"; fi
    erased $(($2 - have))
}

do_upload() { # source file, segment size, interface name
    [[ -n $upload_file ]] || usage_error "upload needs -U FILE"
    open_device
    requested_count "$2"
    printf 'DfuSe interface name: "%s"\n' "$3"
    progress "Upload  " "$COUNT" "$(awk -v n="$COUNT" 'BEGIN { printf "%.2f", 0.3 + n / 160000 }')"
    read_memory "$1" "$COUNT" >"$upload_file" || fail "$EX_IOERR" "Cannot open file $upload_file for writing"
    printf 'Upload done.\n'
}

corrupt_last_byte() { # file
    local size last
    size=$(file_size "$1")
    ((size > 0)) || return 0
    last=$(tail -c 1 -- "$1" | od -An -tu1 | tr -d ' ')
    printf "\\x$(printf %02x $((last ^ 0x01)))" |
        dd of="$1" bs=1 seek=$((size - 1)) conv=notrunc status=none
}

do_download() {
    [[ -n $download_file ]] || usage_error "download needs -D FILE"
    local size
    size=$(file_size "$download_file")
    ((size >= 0)) || fail "$EX_IOERR" "Cannot open file $download_file for reading"
    open_device
    printf 'DfuSe interface name: "Internal Flash  "\n'
    ((size <= 1048576)) || fail "$EX_IOERR" "Last page at 0x$(printf %08x $((0x08000000 + size - 1))) is not writeable"
    printf 'Downloading element to address = 0x08000000, size = %d\n' "$size"
    # The sectors are erased first, then written: about half of the time each.
    local erase_seconds write_seconds
    erase_seconds=$(awk -v n="$size" 'BEGIN { printf "%.2f", 0.4 + n / 180000 }')
    write_seconds=$(awk -v n="$size" 'BEGIN { printf "%.2f", 0.6 + n / 140000 }')
    progress "Erase   " "$size" "$erase_seconds"
    [[ $fast -eq 1 ]] || printf 'Erase    done.\n'

    if [[ $SCENARIO == pulled-during-download && ! -f $DEV/pulled ]]; then
        # The cable comes out while the flash is being written: the erased sectors stay
        # erased, the written part holds the new image.
        local written=$((size * 2 / 5))
        progress Download "$size" "$write_seconds" 40
        write_state_file flash.bin head -c "$written" -- "$download_file"
        : >"$DEV/pulled"
        set_absent_for 4000 500
        fail "$EX_IOERR" "Error during download get_status"
    fi

    progress Download "$size" "$write_seconds"
    write_state_file flash.bin cat -- "$download_file"
    printf 'Download done.\nFile downloaded successfully\nSubmitting leave request...\nTransitioning to dfuMANIFEST state\n'
    # The device starts its new firmware and leaves DFU mode for a while.
    set_absent_for 3000 500
}

describe_state() {
    if [[ $SCENARIO == station ]]; then
        local k n
        n=$(station_devices)
        printf 'state folder: %s\nscenario:     %s\ndevices:      %s\n' "$STATE_DIR" "$SCENARIO" "$n"
        for ((k = 1; k <= n; k++)); do
            DEV=$STATE_DIR/dev$k
            printf 'port 1-%s: serial %s, %s, flash %s bytes%s\n' "$k" "$(<"$DEV/serial")" \
                "$(device_present && echo attached || echo away)" "$(file_size "$DEV/flash.bin")" \
                "$([[ -f $DEV/readback_differs ]] && echo ', read-backs differ')"
        done
        return
    fi
    local present=no
    device_present && present=yes
    printf 'state folder: %s\nscenario:     %s\nattached:     %s\nserial:       %s\n' \
        "$STATE_DIR" "$SCENARIO" "$present" "$(cat "$STATE_DIR/serial")"
    [[ -f $STATE_DIR/serial2 ]] && printf 'second serial: %s\n' "$(cat "$STATE_DIR/serial2")"
    if [[ -f $STATE_DIR/flash_is_carried ]]; then
        printf 'flash:        the carried image (taken at the first read)\n'
    else
        printf 'flash:        %s bytes stored\n' "$(file_size "$STATE_DIR/flash.bin")"
    fi
}

case $command_word in
    reset)
        reset_state
        printf 'Simulated device forgotten (%s)\n' "$STATE_DIR"
        exit 0 ;;
    help)
        scenario_help
        exit 0 ;;
esac

ensure_state
if [[ $command_word == state ]]; then
    describe_state
    exit 0
fi
printf '%s' "$BANNER"

case $command_word in
    version) ;;
    list)
        if [[ $SCENARIO == station ]]; then
            n=$(station_devices)
            for ((k = 1; k <= n; k++)); do
                [[ -d $STATE_DIR/dev$k ]] && device_present "$STATE_DIR/dev$k" &&
                    list_device $((5 + k)) "1-$k" "$(<"$STATE_DIR/dev$k/serial")"
            done
        elif [[ $SCENARIO == no-access ]]; then
            device_present && access_warning
        elif device_present; then
            list_device 6 "1-1" "$(<"$STATE_DIR/serial")"
            [[ -f $STATE_DIR/serial2 ]] && list_device 7 "1-2" "$(<"$STATE_DIR/serial2")"
        fi ;;
    upload_OTP)
        if [[ $SCENARIO == otp-read-fails ]]; then
            open_device
            printf 'DfuSe interface name: "OTP Memory "\n'
            pause 0.3
            fail "$EX_IOERR" "Error during upload (OTP area not readable)"
        fi
        open_device >/dev/null
        do_upload "$DEV/otp.bin" 528 "OTP Memory " ;;
    upload_FW)
        open_device >/dev/null
        resolve_carried_flash
        if [[ $SCENARIO == readback-no-room ]]; then
            requested_count 1048576
            ((COUNT <= 2048)) || fail "$EX_IOERR" "Cannot write to file $upload_file: No space left on device"
        fi
        do_upload "$DEV/flash.bin" 1048576 "Internal Flash  "
        [[ $SCENARIO == readback-differs || -f $DEV/readback_differs ]] && corrupt_last_byte "$upload_file" ;;
    download_FW)
        open_device >/dev/null
        resolve_carried_flash
        do_download ;;
    *) usage_error "unknown command word: $command_word" ;;
esac
exit 0
