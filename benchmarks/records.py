"""Builds, pickles and converts a million units: compiled build against the same source interpreted.

Usage: .venv/bin/python benchmarks/records.py [--units N]

Each mode runs in its own interpreter, so peak memory (ru_maxrss) is that mode's alone. The
cyclic garbage collector stays on, as in a real reader, so its passes over the growing list of
units are part of the figures.
"""

from __future__ import annotations

import argparse
import shutil
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import run_command  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent

WORKER = r"""
import dataclasses, json, pickle, resource, sys, time
import vemra.data.structure as structure
from vemra.data.structure import CodePart, Comment, Data, Tags, TextPart
from vemra.data.tag_types import TieData, TieType

n = int(sys.argv[1])
timings = {}
start = time.perf_counter()
units = []
for i in range(n):
    tie = TieData("1", TieType.PLACEHOLDER_STANDALONE, original_text="{name}")
    units.append(Data(
        f"Hello {{name}} number {i}",
        target=f"Hallo {{name}} Nummer {i}",
        tags=Tags({"1": tie}, {}, [TextPart("Hello "), CodePart("1")], []),
        comments=[Comment("greeting")],
    ))
timings["build"] = time.perf_counter() - start
start = time.perf_counter()
blob = pickle.dumps(units, protocol=pickle.HIGHEST_PROTOCOL)
back = pickle.loads(blob)
timings["pickle"] = time.perf_counter() - start
assert len(back) == n and back[-1] == units[-1]
del back, blob
start = time.perf_counter()
keys = 0
for u in units:
    keys += len(dataclasses.asdict(u))
timings["asdict"] = time.perf_counter() - start
assert keys == 11 * n
peak_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"file": structure.__file__, "timings": timings, "peak_kib": peak_kib}))
"""


# Puts the tree a mode measures (its one argument after the unit count) ahead of the installed
# build, before the worker imports anything.
TREE_FIRST = "import sys\nsys.path[:0] = sys.argv[2:]\n"


def run_mode(python_path: str, units: int, worker: str = WORKER) -> dict[str, object]:
    """Runs `worker` for `units` units in a fresh interpreter, importing from `python_path`
    first when it is given, and returns the figures it prints."""
    command = [sys.executable, "-s", "-c", TREE_FIRST + worker, str(units)]
    return run_command(command + ([python_path] if python_path else []), label="mode")


def interpreted_tree(workdir: Path) -> Path:
    """A copy of the package sources without any compiled module."""
    target = workdir / "src"
    shutil.copytree(
        ROOT / "src" / "vemra",
        target / "vemra",
        ignore=shutil.ignore_patterns("*.so", "__pycache__"),
    )
    return target


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--units", type=int, default=1_000_000)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="vemra-bench-") as tmp:
        modes = {
            "compiled": "",  # the installed build
            "interpreted": str(interpreted_tree(Path(tmp))),
        }
        print(f"{args.units:,} units (target, two tag parts, one comment)")
        print(f"{'mode':<12} {'phase':<8} {'units/s':>14} {'seconds':>9}   peak RSS")
        for mode, path in modes.items():
            result = run_mode(path, args.units)
            origin = str(result["file"])
            compiled = origin.endswith(".so")
            if compiled != (mode == "compiled"):
                raise SystemExit(f"{mode} run imported {origin}")
            peak = int(result["peak_kib"]) / 1024  # type: ignore[call-overload]
            for phase, seconds in result["timings"].items():  # type: ignore[attr-defined]
                rate = args.units / seconds
                print(f"{mode:<12} {phase:<8} {rate:>14,.0f} {seconds:>9.2f}   {peak:,.0f} MiB")


if __name__ == "__main__":
    main()
