#!/usr/bin/env bash
# libFuzzer runs of every fuzz target with ASan and UBSan, built by the same
# Makefile as everything else (in its own build folder, with clang).
# Usage: native/fuzz/run.sh [seconds per target] [target ...]   (default 60, every target)
#        native/fuzz/run.sh --smoke [target ...]    build, then every seed and a short fixed
#                                                   run of each target named, or of every
#                                                   target (what the test suite runs)
#        native/fuzz/run.sh --build                 build the targets, run none
# --no-build before a smoke run's targets skips the build (the suite builds once, then runs
# the targets side by side).
set -euo pipefail
native="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$native"
smoke=0
build_only=0
build=1
case "${1:-}" in
    --smoke) smoke=1; shift ;;
    --build) build_only=1; shift ;;
esac
if ((smoke)) && [[ "${1:-}" == "--no-build" ]]; then
    build=0
    shift
fi
seconds=60
if ((!smoke && !build_only)); then
    seconds="${1:-60}"
    (($#)) && shift
fi
# The targets named run alone; none named: every target.
wanted=("$@")

# clang with the fuzzer and sanitizer runtimes, which Debian ships in a package of their own.
runtimes_link() {
    local probe
    probe="$(mktemp -d)"
    printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
        > "$probe/probe.cpp"
    clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1
    local status=$?
    rm -rf "$probe"
    return $status
}
if ((build)) && { ! command -v clang++ >/dev/null 2>&1 || ! runtimes_link; }; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q clang
    if ! runtimes_link; then
        major="$(clang++ -dumpversion | cut -d. -f1)"
        apt-get install -y -q "libclang-rt-$major-dev"
    fi
fi

folder=build/libfuzzer
if ((build)); then
    make --no-print-directory CXX=clang++ BUILD="$folder" FUZZ_ENGINE=libfuzzer OPT="-O1 -g -fno-omit-frame-pointer" \
        SANITIZE="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" fuzz-targets
fi
((build_only)) && exit 0

for source in core/fuzz/*.cpp formats/*/fuzz/*.cpp placeholders/fuzz/*.cpp; do
    [[ -f "$source" ]] || continue
    name="$(basename "${source%.cpp}")"
    if ((${#wanted[@]})) && [[ " ${wanted[*]} " != *" $name "* ]]; then
        continue
    fi
    library="${source%/fuzz/*}"
    dictionary="${source%.cpp}.dict"
    options=()
    [[ -f "$dictionary" ]] && options+=("-dict=$dictionary")
    corpus="$folder/corpus/$name"
    if ((smoke)); then
        # A fixed seed, a fixed number of runs and only the checked-in seeds: the same work
        # every time, a few seconds; a target whose inputs are costly under the sanitizers
        # stops at the time bound instead, so the suite's time stays bounded.
        corpus="$folder/smoke-corpus/$name"
        rm -rf "$corpus"
        options+=(-seed=1 -runs=20000 -max_total_time=20)
    else
        options+=("-max_total_time=$seconds")
    fi
    mkdir -p "$corpus" "$folder/artifacts/$name"
    # New inputs go to the build folder; the checked-in seeds are read only.
    ASAN_OPTIONS=detect_leaks=1 "./$folder/fuzz/$name" "$corpus" "$library/corpus" "${options[@]}" \
        -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$folder/artifacts/$name/" -print_final_stats=1
done
