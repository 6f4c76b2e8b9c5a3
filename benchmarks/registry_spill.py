"""The unit-id registry far past its memory bounds, against an in-memory set of the same ids.

Usage: .venv/bin/python benchmarks/registry_spill.py [--ids N] [--rounds R] [--open K]

Builds the native core library (native/Makefile, the objects the module links) and a small
driver linked against it. For each size (default 1,000,000, 5,000,000 and 10,000,000 distinct
ids, shaped like TMX tuids; `--ids N` runs that size alone), plus one run of the largest size in
which one id in a hundred repeats an id registered before, anywhere since the start, the driver
registers the ids in a `UnitIdRegistry` (which keeps the first 16,384 in memory and spills the
rest into its temporary files) and, in a process of its own, inserts the same ids into a
`std::unordered_set<std::string>`; both check that exactly the repeated ids were found again.
Prints per run the nanoseconds per id of both and their ratio as vemra / peer (higher is
better), the peak RSS of each process, the peak bytes of the registry's temporary files (watched
from outside, see temp_files.py) against the bytes of the ids, and the share of new ids that the
registry's filter let through to a look at its files. Times are the best of R rounds (default
3; the machine may be shared), peaks the highest. Then the goals, and the peak RSS of K
registries (default 32, the writers a per-locale split keeps open) held open at once at a few
sizes.
"""

from __future__ import annotations

import argparse
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import run_command  # noqa: E402

NATIVE = Path(__file__).resolve().parent.parent / "native"
SIZES = (1_000_000, 5_000_000, 10_000_000)
OPEN_SIZES = (1_000, 20_000, 200_000, 1_000_000)

DRIVER = r"""
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>
#include "vemra/core/unit_id_registry.hpp"

using vemra::core::UnitIdRegistry;

static long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// The k-th distinct id: the numbers 0..n-1 in a scattered order, as tuids of a merged file are.
struct Ids {
    std::size_t n;
    std::string prefix;
    void make(std::size_t k, std::string& out) const {
        const std::size_t shown = n % 7919 == 0 ? k : k * 7919 % n;
        out = prefix;
        out += std::to_string(shown);
    }
};

// Step i of a run: a new id, or (one step in a hundred, when repeating) an id made before,
// chosen anywhere since the start.
struct Run {
    Ids ids;
    bool repeats;
    std::size_t made = 0;
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    bool next(std::size_t i, std::string& out) {  // true: the id is new
        if (repeats && i % 100 == 99) {
            state ^= state >> 12; state ^= state << 25; state ^= state >> 27;
            ids.make((state * 0x2545F4914F6CDD1Dull) % made, out);
            return false;
        }
        ids.make(made++, out);
        return true;
    }
};

int time_run(const char* side, std::size_t n, bool repeats) {
    Run run{Ids{n, "unit-"}, repeats};
    vemra::core::detail::RegistryCounters counters;
    vemra::core::detail::RegistryHooks hooks;
    hooks.counters = &counters;
    std::string id;
    std::size_t id_bytes = 0, inserted = 0;
    auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    bool on_disk = false;
    if (std::strcmp(side, "registry") == 0) {
        UnitIdRegistry registry(hooks);
        for (std::size_t i = 0; i < n; ++i) {
            const bool fresh = run.next(i, id);
            id_bytes += id.size();
            auto r = registry.register_id(id, 2);
            if (!r) { std::fprintf(stderr, "%s\n", r.error().message.c_str()); return 1; }
            if (r.value().inserted != fresh) {
                std::fprintf(stderr, "wrong answer at %zu\n", i);
                return 1;
            }
            inserted += r.value().inserted;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        on_disk = registry.on_disk();
    } else {
        std::unordered_set<std::string> table;
        for (std::size_t i = 0; i < n; ++i) {
            const bool fresh = run.next(i, id);
            id_bytes += id.size();
            const bool placed = table.insert(id).second;
            if (placed != fresh) { std::fprintf(stderr, "wrong answer at %zu\n", i); return 1; }
            inserted += placed;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    using u64 = unsigned long long;
    std::printf("{\"seconds\": %.6f, \"inserted\": %zu, \"id_bytes\": %zu, "
                "\"peak_rss_kib\": %ld, \"on_disk\": %s, \"filter_rejections\": %llu, "
                "\"false_positives\": %llu, \"block_reads\": %llu, \"runs_written\": %llu, "
                "\"merges\": %llu}\n",
                seconds, inserted, id_bytes, peak_rss_kib(), on_disk ? "true" : "false",
                (u64)counters.filter_rejections, (u64)counters.false_positives,
                (u64)counters.block_reads, (u64)counters.runs_written, (u64)counters.merges);
    return 0;
}

// `open` registries holding `n` distinct ids each, all alive at once.
int open_run(std::size_t open, std::size_t n) {
    std::vector<std::unique_ptr<UnitIdRegistry>> registries;
    std::string id;
    for (std::size_t r = 0; r < open; ++r) {
        registries.push_back(std::make_unique<UnitIdRegistry>());
        Ids ids{n, "unit-" + std::to_string(r) + "-"};
        for (std::size_t k = 0; k < n; ++k) {
            ids.make(k, id);
            auto result = registries.back()->register_id(id, 2);
            if (!result || !result.value().inserted) return 1;
        }
    }
    std::printf("{\"peak_rss_kib\": %ld}\n", peak_rss_kib());
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "open") == 0) {
        return open_run(std::stoul(argv[2]), std::stoul(argv[3]));
    }
    if (argc != 4) return 2;
    return time_run(argv[1], std::stoul(argv[2]), std::strcmp(argv[3], "1") == 0);
}
"""


def build_driver(folder: Path) -> Path:
    subprocess.run(["make", "-C", str(NATIVE), "--no-print-directory", "-s", "libs"], check=True)
    source = folder / "driver.cpp"
    binary = folder / "driver"
    source.write_text(DRIVER)
    subprocess.run(
        [
            "g++",
            "-std=c++20",
            "-O2",
            f"-I{NATIVE / 'core/include'}",
            str(source),
            str(NATIVE / "build/lib/libvemra_core.a"),
            "-licuuc",
            "-licudata",
            "-o",
            str(binary),
        ],
        check=True,
    )
    return binary


def measure(binary: Path, args: list[str]) -> dict[str, Any]:
    return run_command([str(binary), *args], label=f"driver {' '.join(args)}", watch_temp=True)


def best_of(binary: Path, args: list[str], rounds: int) -> dict[str, Any]:
    results = [measure(binary, args) for _ in range(rounds)]
    best = min(results, key=lambda result: float(result["seconds"]))
    best["peak_rss_kib"] = max(result["peak_rss_kib"] for result in results)
    best["temp_peak"] = max(result["temp_peak"] for result in results)
    return best


def mib(kib_or_bytes: float, unit: int) -> str:
    return f"{kib_or_bytes * unit / 2**20:,.1f} MiB"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ids", type=int, help="one size instead of 1M, 5M and 10M")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--open", type=int, default=32, help="registries held open at once")
    args = parser.parse_args()
    sizes = (args.ids,) if args.ids else SIZES
    runs = [(size, False) for size in sizes] + [(max(sizes), True)]
    with tempfile.TemporaryDirectory(prefix="vemra-bench-") as folder:
        binary = build_driver(Path(folder))
        print(
            "UnitIdRegistry against std::unordered_set<std::string>, "
            f"best of {args.rounds} rounds (the machine may be shared)"
        )
        print(
            f"{'ids':>11} {'repeats':>8} {'registry':>12} {'set':>12} {'vemra / peer':>13}"
            f" {'registry RSS':>13} {'set RSS':>10} {'temp peak':>11} {'of id bytes':>12}"
            f" {'filter lets through':>20}"
        )
        figures: dict[tuple[int, bool], float] = {}
        for size, repeats in runs:
            flag = "1" if repeats else "0"
            ours = best_of(binary, ["registry", str(size), flag], args.rounds)
            peer = best_of(binary, ["set", str(size), flag], args.rounds)
            if ours["inserted"] != peer["inserted"] or not ours["on_disk"]:
                raise SystemExit(f"the runs disagree: {ours} {peer}")
            ours_ns = ours["seconds"] * 1e9 / size
            peer_ns = peer["seconds"] * 1e9 / size
            figures[(size, repeats)] = ours_ns
            looked = ours["false_positives"] + ours["filter_rejections"]
            let_through = ours["false_positives"] / looked if looked else 0.0
            print(
                f"{size:>11,} {'1 %' if repeats else 'none':>8} {ours_ns:>7,.0f} ns/id"
                f" {peer_ns:>6,.0f} ns/id {peer_ns / ours_ns:>12.2f}x"
                f" {mib(ours['peak_rss_kib'], 1024):>13} {mib(peer['peak_rss_kib'], 1024):>10}"
                f" {mib(ours['temp_peak'], 1):>11} {ours['temp_peak'] / ours['id_bytes']:>11.2f}x"
                f" {let_through:>19.3%}"
            )
        largest, smallest = max(sizes), min(sizes)
        if largest != smallest:
            flat = figures[(largest, False)] / figures[(smallest, False)]
            print(
                f"{largest:,} ids take {flat:.2f}x the ns per id of {smallest:,}"
                " (goal: at most 1.3x)"
            )
        print("vemra / peer at the largest size: goal at least 0.67x (1.5 times the set's time)")
        print(f"\n{args.open} registries open at once, each holding:")
        for size in OPEN_SIZES:
            result = measure(binary, ["open", str(args.open), str(size)])
            total = result["peak_rss_kib"] / 1024
            print(
                f"  {size:>9,} ids: peak RSS {total:8,.1f} MiB"
                f" ({total / args.open:6.2f} MiB a registry)"
            )


if __name__ == "__main__":
    main()
