"""Line-format export and extraction projection against plain-Python peers.

Usage: .venv/bin/python benchmarks/line_format_export.py [--units N] [--keep DIR]

Two comparisons, every phase in a fresh interpreter started in a neutral directory (so `src/`
is never on the path; the vemra phases check that the package is the installed compiled build),
so that each peak memory (`ru_maxrss`, which also sees native memory) is that phase's alone:

- `export_vemra` writes a one-pass document of N lazily generated units (default 1,000,000;
  deterministic, non-ASCII texts, one unit in ten with inline codes, a few string extensions
  and comments) to a ".vemra" file; the peer writes one `json.dumps(dataclasses.asdict(unit))`
  line per unit of the same generator into a file. Generating the units alone is a phase of
  its own, and its time is subtracted from both sides.
- `project_items` with all three switches off (pass-through) over a list of 10,000 prebuilt
  pairs, iterated 100 times, against a plain generator over the same list; the tag step
  (include_tags, placeholders off, HTML) is printed beside it, on fresh units for every pass.

Ends with the two ratio lines: the package's rate over the peer's.
"""

from __future__ import annotations

import argparse
import dataclasses
import json
import shutil
import sys
import tempfile
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import (  # noqa: E402
    peak_rss_mib,
    print_figures,
    ratio_line,
    require_installed_build,
    run_phase,
)

PROJECTION_PAIRS = 10_000
PROJECTION_PASSES = 100
PHASES = ("generate", "vemra", "json", "pass-through", "generator", "tag-step")


def make_units(count: int) -> Iterator[tuple[str, Any]]:
    """The same units every time, built one by one as they are asked for."""
    from vemra.data.structure import (
        CodePart,
        Comment,
        Data,
        Tags,
        TargetData,
        TextPart,
        TranslationStatus,
    )
    from vemra.data.tag_types import TieData, TieType

    statuses = list(TranslationStatus)
    for index in range(count):
        tags = None
        source = f"Quelltext Nummer {index}: grüße aus Zürich – ✓"
        if index % 10 == 0:
            ties = {
                "1": TieData("1", TieType.B_OPEN, {"class": "em"}, "", 0, 0, "p", "b", "<b>"),
                "2": TieData("2", TieType.B_CLOSE, {}, "", 4, 1, "p", "b", "</b>"),
            }
            parts = [CodePart("1"), TextPart("Fett"), CodePart("2"), TextPart(f" Nummer {index}")]
            tags = Tags(ties, {}, parts, [])
            source = f"Fett Nummer {index}"
        yield (
            f"unit-{index:07d}",
            Data(
                source,
                targets={
                    "fr": TargetData(
                        f"Texte numéro {index} – ça «marche»", statuses[index % len(statuses)]
                    )
                },
                tags=tags,
                comments=[Comment(f"Kommentar {index}")] if index % 5 == 0 else [],
                status=statuses[(index + 3) % len(statuses)],
                extensions={"row": str(index), "file": "messages.po"} if index % 4 == 0 else {},
            ),
        )


def check_installed_build() -> None:
    import vemra._api
    import vemra.exporters.vemra
    from vemra import _travex

    require_installed_build(vemra._api, vemra.exporters.vemra, _travex)


def phase_generate(count: int, _path: Path) -> tuple[int, float]:
    started = time.perf_counter()
    units = sum(1 for _ in make_units(count))
    return units, time.perf_counter() - started


def phase_vemra(count: int, path: Path) -> tuple[int, float]:
    from vemra.data.structure import StreamingStructure
    from vemra.exporters.vemra import export_vemra

    document = StreamingStructure("de", None, make_units(count), ("fr",), extensions={"a": "b"})
    started = time.perf_counter()
    export_vemra(document, path)
    return count, time.perf_counter() - started


def phase_json(count: int, path: Path) -> tuple[int, float]:
    written = 0
    started = time.perf_counter()
    with open(path, "w", encoding="utf-8") as stream:
        for _unit_id, unit in make_units(count):
            stream.write(json.dumps(dataclasses.asdict(unit)) + "\n")
            written += 1
    return written, time.perf_counter() - started


def plain_generator(items: list[tuple[str, Any]]) -> Iterator[tuple[str, Any]]:
    yield from items


def projection_options(include_tags: bool) -> dict[str, Any]:
    from vemra.types.content import TagSyntax, UnsupportedTagPolicy

    return {
        "include_tags": include_tags,
        "tag_syntax": TagSyntax.HTML,
        "native_syntax": TagSyntax.HTML,
        "unsupported_tags": UnsupportedTagPolicy.ERROR,
        "runtime_placeholders": False,
        "inline_placeholders": False,
    }


def phase_projection(kind: str) -> tuple[int, float]:
    from vemra.parsers.projection import project_items

    pairs = list(make_units(PROJECTION_PAIRS))
    delivered = 0
    seconds = 0.0
    for _ in range(PROJECTION_PASSES):
        if kind == "tag-step":
            # The tag step rewrites texts in place: every pass starts from fresh units.
            pairs = list(make_units(PROJECTION_PAIRS))
            stream: Iterator[Any] = project_items(pairs, **projection_options(True))
        elif kind == "pass-through":
            stream = project_items(pairs, **projection_options(False))
        else:
            stream = plain_generator(pairs)
        started = time.perf_counter()
        for _ in stream:
            delivered += 1
        seconds += time.perf_counter() - started
    return delivered, seconds


def measure(phase: str, count: int, path: Path) -> None:
    """Runs inside the child interpreter and prints one JSON line."""
    check_installed_build()
    if phase == "generate":
        units, seconds = phase_generate(count, path)
    elif phase == "vemra":
        units, seconds = phase_vemra(count, path)
    elif phase == "json":
        units, seconds = phase_json(count, path)
    else:
        units, seconds = phase_projection(phase)
    print_figures({"units": units, "seconds": seconds, "peak_mib": peak_rss_mib()})


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--units", type=int, default=1_000_000)
    parser.add_argument("--keep", type=Path, help="directory for the written files (kept)")
    parser.add_argument("--phase", choices=PHASES, help=argparse.SUPPRESS)
    parser.add_argument("--path", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase:
        measure(args.phase, args.units, args.path)
        return

    workdir = args.keep or Path(tempfile.mkdtemp(prefix="vemra-export-bench-"))
    workdir.mkdir(parents=True, exist_ok=True)
    paths = {"vemra": workdir / "document.vemra", "json": workdir / "document.jsonl"}
    try:
        projected = PROJECTION_PAIRS * PROJECTION_PASSES
        print(
            f"export: {args.units:,} units; projection: {PROJECTION_PAIRS:,} pairs x "
            f"{PROJECTION_PASSES}; each phase in a fresh interpreter"
        )
        print(f"{'phase':<13} {'units':>11} {'seconds':>9} {'net units/s':>13} {'peak MiB':>9}")
        results: dict[str, dict[str, Any]] = {}
        for phase in PHASES:
            path = paths.get(phase, workdir / "unused")
            result = run_phase(__file__, phase, "--units", str(args.units), "--path", str(path))
            expected = args.units if phase in ("generate", "vemra", "json") else projected
            if result["units"] != expected:
                raise SystemExit(f"{phase}: {result['units']} units instead of {expected}")
            seconds = result["seconds"]
            if phase in ("vemra", "json"):
                # Building the units is not writing them.
                seconds -= results["generate"]["seconds"]
            result["net"] = result["units"] / seconds if seconds > 0 else float("inf")
            results[phase] = result
            print(
                f"{phase:<13} {result['units']:>11,} {result['seconds']:>9.2f} "
                f"{result['net']:>13,.0f} {result['peak_mib']:>9.1f}"
            )
        for phase in ("vemra", "json"):
            size = paths[phase].stat().st_size / 2**20
            print(f"{phase} file: {size:.1f} MiB")
        for name, ours, peer in (
            ("export_vemra", "vemra", "json"),
            ("project_items", "pass-through", "generator"),
        ):
            vemra, theirs = results[ours], results[peer]
            rss = (vemra["peak_mib"], theirs["peak_mib"])
            print(ratio_line(name, vemra["net"], peer, theirs["net"], rss, number=",.0f"))
    finally:
        if args.keep is None:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
