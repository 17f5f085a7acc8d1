#!/usr/bin/env bash
# Builds the program, its tests and tools with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ and runs the whole suite there with ctest on Qt's offscreen platform.
# A finding ends the process that has it and fails the run; the program and the other
# children the tests start are sanitized too and inherit the settings below. Extra
# arguments go to ctest (e.g. -R tst_otpinfo). Exits with ctest's status, or 1 when a
# sanitizer report was written while ctest passed. The closing summary counts the findings
# apart from crashes of the sanitizer runtime itself.
#
# GCC, as for the normal build and Debian's Qt; its sanitizer runtimes come with g++. A
# debug build, so that Qt's inline range checks (QList::at and the like) are on as well.
# The emulated device library stays plain: it is preloaded into the system's dfu-util,
# which has no sanitizer runtime.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FW_BUILD_DIR=build-asan "$root/tools/setup.sh" \
    -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug -DFW_SANITIZE=address,undefined

cd "$root/build-asan"
# Reports go to files, one per process: a test checks its children's exit status only
# where it matters to it, and a finding in any process must fail the run.
reports="$root/build-asan/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export QT_QPA_PLATFORM=offscreen
# intercept_tls_get_addr=0: a library with thread-local storage can be unloaded before the
# leak check at exit; the runtime would still hold that library's dynamic-TLS range, and
# LeakSanitizer's tracer crashes scanning it (a fatal error of its own, no leak found).
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:intercept_tls_get_addr=0:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
export LSAN_OPTIONS="suppressions=$root/tools/lsan_qt.supp:print_suppressions=0"
status=0
ctest --output-on-failure "$@" || status=$?

found=("$reports"/*)
if [ -e "${found[0]}" ]; then
    for report in "${found[@]}"; do
        echo "==== $report"
        cat "$report"
    done
    # A crash of the sanitizer runtime itself says nothing about our code, so the summary
    # counts it apart from the findings; both fail the run. A report with a finding counts
    # as a finding even if the runtime crashed after it.
    findings=0
    runtime_failures=0
    others=0
    for report in "${found[@]}"; do
        if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$report"; then
            findings=$((findings + 1))
        elif grep -qE 'Sanitizer has encountered a fatal error|Tracer caught signal' "$report"; then
            runtime_failures=$((runtime_failures + 1))
        else
            others=$((others + 1))
        fi
    done
    if [ "$runtime_failures" -gt 0 ]; then
        echo "Sanitizer runtime failures (not findings in our code): $runtime_failures report(s) above, kept in $reports." >&2
    fi
    if [ "$findings" -gt 0 ]; then
        echo "Sanitizer findings: $findings report(s) above, kept in $reports." >&2
    fi
    if [ "$others" -gt 0 ]; then
        echo "Other sanitizer output: $others report(s) above, kept in $reports." >&2
    fi
    [ "$status" -ne 0 ] || status=1
fi
exit "$status"
