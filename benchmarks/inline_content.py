"""Converts legacy inline tags into segments and renders them: compiled build against interpreted.

Usage: .venv/bin/python benchmarks/inline_content.py [--units N]

Each unit has a text with a bold pair and a projected placeholder, the shape the import
projection converts for every unit when tags are included. Each mode runs in its own
interpreter, so peak memory (ru_maxrss) is that mode's alone.
"""

from __future__ import annotations

import argparse
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from records import interpreted_tree, run_mode  # noqa: E402

WORKER = r"""
import json, resource, sys, time
import vemra.types.content as content
from vemra.data.structure import CodePart, TextPart
from vemra.data.tag_types import TieData, TieType
from vemra.types.content import (
    TagSyntax, UnsupportedTagPolicy, render_segment, segment_from_legacy,
)

n = int(sys.argv[1])
units = []
for i in range(n):
    tag_map = {
        "1": TieData("1", TieType.B_OPEN, {"x": "1"}, "", 6, 0, "p1", "bpt", "<b>"),
        "2": TieData("2", TieType.B_CLOSE, {}, "", 11, 1, "p1", "ept", "</b>"),
        "3": TieData("3", TieType.PLACEHOLDER_STANDALONE,
                     {"vemra.placeholder.token": "{VEMRA_P0}"}, "", 12, 2, None, None, "%s"),
    }
    parts = [TextPart("Hello "), CodePart("1"), TextPart("world"), CodePart("2"),
             TextPart(" & "), CodePart("3"), TextPart(f" <{i}>")]
    units.append((f"Hello world & {{VEMRA_P0}} <{i}>", parts, tag_map))
timings = {}
start = time.perf_counter()
segments = [segment_from_legacy(t, p, m, syntax=TagSyntax.TMX_14) for t, p, m in units]
timings["convert"] = time.perf_counter() - start
assert all(len(s.codes) == 3 for s in segments)
for name, syntax in (("html", TagSyntax.HTML), ("xliff2", TagSyntax.XLIFF_20)):
    start = time.perf_counter()
    size = 0
    for segment in segments:
        size += len(render_segment(segment, syntax, native_syntax=TagSyntax.TMX_14,
                                   unsupported_tags=UnsupportedTagPolicy.PLACEHOLDER))
    timings[name] = time.perf_counter() - start
    assert size > 0
peak_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"file": content.__file__, "timings": timings, "peak_kib": peak_kib}))
"""


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--units", type=int, default=500_000)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="vemra-bench-") as tmp:
        results = {
            "compiled": run_mode("", args.units, WORKER),  # the installed build
            "interpreted": run_mode(str(interpreted_tree(Path(tmp))), args.units, WORKER),
        }
    for mode, result in results.items():
        if str(result["file"]).endswith(".so") != (mode == "compiled"):
            raise SystemExit(f"{mode} run imported {result['file']}")
    print(f"{args.units:,} units (a tag pair and a projected placeholder each)")
    print(f"{'phase':<8} {'compiled/s':>14} {'interpreted/s':>14} {'ratio':>7}")
    compiled, interpreted = results["compiled"]["timings"], results["interpreted"]["timings"]
    for phase, seconds in compiled.items():  # type: ignore[attr-defined]
        peer = interpreted[phase]  # type: ignore[index]
        print(
            f"{phase:<8} {args.units / seconds:>14,.0f} {args.units / peer:>14,.0f}"
            f" {peer / seconds:>6.1f}x"
        )
    for mode, result in results.items():
        print(f"peak RSS {mode}: {int(result['peak_kib']) / 1024:,.0f} MiB")  # type: ignore[call-overload]


if __name__ == "__main__":
    main()
