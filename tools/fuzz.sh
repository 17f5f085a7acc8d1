#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with Clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ (optimised, with debug information so that
# reports name source lines) and runs each for the given number of seconds (default 30) on
# a copy of its seed corpus. Fails when any harness finds a crash, a leak,
# a hang or a broken invariant; the input that did it is kept in
# build-fuzz/fuzz-runs/<name>/artifacts/. Inputs found on the way stay in the build folder:
# nothing is written into the source tree.
#
# Usage: tools/fuzz.sh [--skip-if-absent] [seconds]
# Missing packages (Clang, its fuzzer runtime, LLVM's symbolizer) are installed like the
# rest of the build's; with --skip-if-absent a machine without Clang or its fuzzer runtime
# is told so and the script exits 0 instead.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
skip_if_absent=0
seconds=30
for argument in "$@"; do
    case "$argument" in
        --skip-if-absent) skip_if_absent=1 ;;
        *[!0-9]* | '') echo "Usage: tools/fuzz.sh [--skip-if-absent] [seconds]" >&2; exit 2 ;;
        *) seconds="$argument" ;;
    esac
done

if [ "$skip_if_absent" -eq 1 ]; then
    runtime="$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null || true)"
    if ! command -v clang++ >/dev/null 2>&1 || [ ! -e "$runtime" ]; then
        echo "Clang or its fuzzer runtime (packages clang, libclang-rt-14-dev) is not installed: fuzzing skipped."
        exit 0
    fi
fi

FW_BUILD_DIR=build-fuzz FW_BUILD_TARGET=fuzzers FW_EXTRA_PACKAGES="clang libclang-rt-14-dev llvm" \
    "$root/tools/setup.sh" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFW_FUZZ=ON

build="$root/build-fuzz"
failed=()
# One line per harness, written by fuzz/CMakeLists.txt: name|harness|corpus|dictionary|suppressions|flags
while IFS='|' read -r name harness corpus dictionary suppressions flags; do
    case "$name" in '#'* | '') continue ;; esac
    run="$build/fuzz-runs/$name"
    rm -rf "$run"
    mkdir -p "$run/corpus" "$run/artifacts"
    cp -R "$corpus/." "$run/corpus/"
    options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$run/artifacts/")
    [ -z "$dictionary" ] || options+=(-dict="$dictionary")
    read -r -a extra <<< "$flags"
    options+=("${extra[@]}")
    echo "Fuzzing $name for $seconds s: $harness ${options[*]} $run/corpus"
    status=0
    (
        cd "$run"
        export LSAN_OPTIONS="print_suppressions=0${suppressions:+:suppressions=$suppressions}"
        "$harness" "${options[@]}" "$run/corpus" > "$run/log" 2>&1
    ) || status=$?
    grep -E '^#[0-9]+[[:space:]]+DONE|^Done [0-9]+ runs' "$run/log" || true
    if [ "$status" -ne 0 ]; then
        echo "Fuzzing $name failed (exit status $status); last lines of $run/log:" >&2
        tail -n 60 "$run/log" >&2
        ls -l "$run/artifacts" >&2
        failed+=("$name")
    fi
done < "$build/fuzz/fuzzers.txt"

if [ "${#failed[@]}" -gt 0 ]; then
    echo "Fuzzing found problems in: ${failed[*]}" >&2
    exit 1
fi
echo "Fuzzing: no problem found in $seconds s per harness."
