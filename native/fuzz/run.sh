#!/usr/bin/env bash
# libFuzzer run of the line-format reader target with ASan and UBSan.
# Usage: native/fuzz/run.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
seconds="${1:-60}"

if ! command -v clang++ >/dev/null 2>&1; then
    apt-get update
    apt-get install -y clang
fi

build=build
mkdir -p "$build" "$build/corpus" "$build/artifacts"
sources=(../vemra-format/src/*.cpp)
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -I../vemra-format/include \
    fuzz_line_reader.cpp "${sources[@]}" -o "$build/fuzz-line-reader"

# New inputs go to build/corpus; the checked-in seeds are read only.
ASAN_OPTIONS=detect_leaks=1 "./$build/fuzz-line-reader" "$build/corpus" corpus \
    -dict=line_format.dict -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/" -print_final_stats=1
