"""The unit-id registry past its memory bounds against an in-memory table of the same ids.

Usage: .venv/bin/python benchmarks/registry_spill.py [--ids N]

Builds the native core library (native/Makefile) and a small driver linked against it, then, in
one run, registers N distinct unit ids (default 1,000,000; shaped like TMX tuids) in a
`UnitIdRegistry`, which keeps the first 16,384 in memory and spills the rest into its temporary
files, and inserts the same ids into a `std::unordered_set<std::string>`. Prints nanoseconds per
id of both and their ratio.
"""

from __future__ import annotations

import argparse
import subprocess
import tempfile
from pathlib import Path

NATIVE = Path(__file__).resolve().parent.parent / "native"

DRIVER = r"""
#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>
#include "vemra/core/unit_id_registry.hpp"

int main(int argc, char** argv) {
    const std::size_t n = std::stoul(argv[1]);
    std::vector<std::string> ids;
    ids.reserve(n);
    for (std::size_t i = 0; i < n; ++i) ids.push_back("unit-" + std::to_string(i * 7919 % n));
    auto t0 = std::chrono::steady_clock::now();
    vemra::core::UnitIdRegistry registry;
    for (const std::string& id : ids) {
        auto r = registry.register_id(id, 2);
        if (!r || !r.value().inserted) return 1;
    }
    auto t1 = std::chrono::steady_clock::now();
    std::unordered_set<std::string> table;
    for (const std::string& id : ids) table.insert(id);
    auto t2 = std::chrono::steady_clock::now();
    auto ns = [&](auto a, auto b) {
        return std::chrono::duration<double, std::nano>(b - a).count() / n;
    };
    std::printf("registry (spilled: %s, %llu slots) %.0f ns/id\n",
                registry.on_disk() ? "yes" : "no",
                static_cast<unsigned long long>(registry.disk_slots()), ns(t0, t1));
    std::printf("in-memory table %.0f ns/id\n", ns(t1, t2));
    std::printf("registry / in-memory: %.2fx the time per id\n", ns(t0, t1) / ns(t1, t2));
    return 0;
}
"""


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ids", type=int, default=1_000_000)
    args = parser.parse_args()
    subprocess.run(["make", "-C", str(NATIVE), "--no-print-directory", "-s", "libs"], check=True)
    with tempfile.TemporaryDirectory(prefix="vemra-bench-") as folder:
        source = Path(folder) / "driver.cpp"
        binary = Path(folder) / "driver"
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
        print(f"{args.ids:,} distinct ids")
        subprocess.run([str(binary), str(args.ids)], check=True)


if __name__ == "__main__":
    main()
