#!/usr/bin/env bash
# libFuzzer runs of every fuzz target with ASan and UBSan, built by the same
# Makefile as everything else (in its own build folder, with clang).
# Usage: native/fuzz/run.sh [seconds per target]   (default 60)
set -euo pipefail
native="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$native"
seconds="${1:-60}"

if ! command -v clang++ >/dev/null 2>&1; then
    apt-get update
    apt-get install -y clang
fi

build=build/libfuzzer
make --no-print-directory CXX=clang++ BUILD="$build" FUZZ_ENGINE=libfuzzer OPT="-O1 -g -fno-omit-frame-pointer" \
    SANITIZE="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" fuzz-targets

for source in core/fuzz/*.cpp formats/*/fuzz/*.cpp placeholders/fuzz/*.cpp; do
    [[ -f "$source" ]] || continue
    name="$(basename "${source%.cpp}")"
    library="${source%/fuzz/*}"
    dictionary="${source%.cpp}.dict"
    options=()
    [[ -f "$dictionary" ]] && options+=("-dict=$dictionary")
    mkdir -p "$build/corpus/$name" "$build/artifacts/$name"
    # New inputs go to the build folder; the checked-in seeds are read only.
    ASAN_OPTIONS=detect_leaks=1 "./$build/fuzz/$name" "$build/corpus/$name" "$library/corpus" "${options[@]}" \
        -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/artifacts/$name/" -print_final_stats=1
done
