"""The public front ends of reading and conversion against the pipeline functions they forward
to, and the one-call TMX to JSON Lines conversion against lxml writing the same records.

Usage: .venv/bin/python benchmarks/front_ends.py [--units N] [--repeat R] [--keep DIR]

Generates a TMX file of N units (default 1,000,000) with the generator of tmx_large.py
(non-ASCII text, one unit in ten with inline codes). Then, each in a fresh interpreter started
from a neutral directory, so that its peak memory is its own and `src/` is never on the path
(a build installed into a directory of its own is measured through PYTHONPATH):

- "stream_tmx", "import_tmx_async", "import_tmx_batches_async": the pipeline functions of
  `vemra.importers`, every item or batch drained and dropped;
- "stream.tmx", "stream.async_.tmx", "stream.async_.tmx_batches": the same through the front
  ends `vemra.stream` and `vemra.stream.async_`;
- "convert.tmx_to_json": `vemra.convert.tmx_to_json` without placeholder projection;
- "lxml": lxml's `iterparse` over `tu` elements, each cleared behind, writing the same JSON
  Lines records with `json.dumps` (id, source text, target text, inline codes dropped).

The phases run in turn R times (default 4), each front end next to its pipeline function (after
it in the first round, before it in the second, and so on), and the best run of each phase
counts, so that a machine whose load changes between runs shifts both sides of a pair alike.
Four rounds, because one phase of a million units varies by more than a quarter from run to run on
an idle machine, which the best of two rounds does not always leave behind.
Every vemra phase checks that its modules are the installed compiled build. Also prints the
cumulative import time (`-X importtime`) of `vemra.stream`, `vemra.convert` and
`vemra.parse.write.regen`, then ends with two lines:
`front_ends overhead: ratio R (slowest front end over its direct call)` (units per second of
the slowest front end over those of its pipeline function; goal at least 0.97) and
`front_ends tmx_to_json: ratio R (vemra U units/s, lxml U units/s; peak RSS M MiB)` (goal at
least 1.5, and peak RSS at most 64 MiB).
"""

from __future__ import annotations

import argparse
import asyncio
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import print_figures, require_installed_build, run_phase  # noqa: E402
from import_pipeline import drain, figures, rate  # noqa: E402
from tmx_extract import generate  # noqa: E402
from tmx_large import run_batches, run_stream, unit_text  # noqa: E402

SOURCE_LANGUAGE = "en-US"
TARGET_LANGUAGE = "de-DE"
RSS_GOAL_MIB = 64.0
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"


def _checked(*names: str) -> None:
    import importlib

    require_installed_build(*(importlib.import_module(name) for name in names))


async def _drain_async(bridge: Any) -> int:
    units = 0
    async with bridge:
        async for _item in bridge:
            units += 1
    return units


async def _drain_batches(bridge: Any) -> int:
    units = 0
    async with bridge:
        async for batch in bridge:
            units += len(batch)
    return units


def run_direct_stream(path: Path, scratch: Path) -> dict[str, float]:
    _checked("vemra.importers")
    return run_stream(path, scratch)


def run_front_stream(path: Path, scratch: Path) -> dict[str, float]:
    import vemra.stream

    _checked("vemra.stream", "vemra.importers")
    start = time.perf_counter()
    return figures(drain(vemra.stream.tmx(str(path)).items), start)


def run_direct_async(path: Path, scratch: Path) -> dict[str, float]:
    import vemra.importers

    _checked("vemra.importers")
    start = time.perf_counter()
    return figures(asyncio.run(_drain_async(vemra.importers.import_tmx_async(str(path)))), start)


def run_front_async(path: Path, scratch: Path) -> dict[str, float]:
    import vemra.stream.async_

    _checked("vemra.stream.async_", "vemra.importers")
    start = time.perf_counter()
    return figures(asyncio.run(_drain_async(vemra.stream.async_.tmx(str(path)))), start)


def run_direct_batches(path: Path, scratch: Path) -> dict[str, float]:
    _checked("vemra.importers")
    return run_batches(path, scratch)


def run_front_batches(path: Path, scratch: Path) -> dict[str, float]:
    import vemra.stream.async_

    _checked("vemra.stream.async_", "vemra.importers")
    start = time.perf_counter()
    bridge = vemra.stream.async_.tmx_batches(str(path))
    return figures(asyncio.run(_drain_batches(bridge)), start)


def run_convert(path: Path, scratch: Path) -> dict[str, float]:
    import vemra.convert

    _checked("vemra.quick_parse", "vemra.io.stream_json", "vemra.importers")
    output = scratch / "vemra.jsonl"
    start = time.perf_counter()
    vemra.convert.tmx_to_json(
        str(path),
        str(output),
        source_language=SOURCE_LANGUAGE,
        target_language=TARGET_LANGUAGE,
        runtime_placeholders=False,
        inline_placeholders=False,
    )
    result = figures(_lines(output), start)
    result["first"] = _first_line(output)  # type: ignore[assignment]
    return result


def _segment_text(segment: Any) -> str:
    """The text of a segment without its inline codes: its own text and the tails of codes."""
    parts = [segment.text or ""]
    for child in segment:
        parts.append(child.tail or "")
    return "".join(parts)


def run_lxml(path: Path, scratch: Path) -> dict[str, float]:
    from lxml import etree

    output = scratch / "lxml.jsonl"
    start = time.perf_counter()
    with output.open("w", encoding="utf-8") as out:
        for _event, element in etree.iterparse(
            str(path), events=("end",), tag="tu", resolve_entities=False, no_network=True
        ):
            texts: dict[str | None, str] = {}
            for variant in element.iterchildren("tuv"):
                segment = variant.find("seg")
                if segment is not None:
                    texts[variant.get(XML_LANG)] = _segment_text(segment)
            record = {
                "id": element.get("tuid"),
                "source": texts.get(SOURCE_LANGUAGE),
                "target": texts.get(TARGET_LANGUAGE),
            }
            out.write(json.dumps(record, ensure_ascii=False, separators=(",", ":")) + "\n")
            element.clear()
            while element.getprevious() is not None:
                del element.getparent()[0]
    result = figures(_lines(output), start)
    result["first"] = _first_line(output)  # type: ignore[assignment]
    return result


def _lines(path: Path) -> int:
    with path.open("rb") as handle:
        return sum(1 for _ in handle)


def _first_line(path: Path) -> str:
    with path.open(encoding="utf-8") as handle:
        return handle.readline()


# Front end -> the pipeline function it forwards to.
PAIRS = {
    "stream.tmx": "stream_tmx",
    "stream.async_.tmx": "import_tmx_async",
    "stream.async_.tmx_batches": "import_tmx_batches_async",
}
PHASES: dict[str, Callable[[Path, Path], dict[str, float]]] = {
    "stream_tmx": run_direct_stream,
    "stream.tmx": run_front_stream,
    "import_tmx_async": run_direct_async,
    "stream.async_.tmx": run_front_async,
    "import_tmx_batches_async": run_direct_batches,
    "stream.async_.tmx_batches": run_front_batches,
    "convert.tmx_to_json": run_convert,
    "lxml": run_lxml,
}


def _round_order(round_index: int) -> list[str]:
    """The phases of one round: every other round runs each front end before its pipeline
    function, so that a load drifting through a round weighs on both sides of a pair alike."""
    order = list(PHASES)
    if round_index % 2:
        for front, direct in PAIRS.items():
            first, second = order.index(direct), order.index(front)
            order[first], order[second] = order[second], order[first]
    return order


def import_time_us(module: str) -> int:
    """The cumulative import time of `module` in a fresh interpreter, in microseconds."""
    paths = [entry for entry in os.environ.get("PYTHONPATH", "").split(os.pathsep) if entry]
    code = f"import sys; sys.path[:0] = {paths!r}; import {module}"
    done = subprocess.run(
        [sys.executable, "-I", "-X", "importtime", "-c", code],
        capture_output=True,
        text=True,
        cwd=tempfile.gettempdir(),
        check=True,
    )
    for line in done.stderr.splitlines():
        fields = [field.strip() for field in line.removeprefix("import time:").split("|")]
        if len(fields) == 3 and fields[2] == module:
            return int(fields[1])
    raise SystemExit(f"no import time reported for {module}")


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--units", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=4, help="runs of each phase (best counts)")
    parser.add_argument("--keep", type=Path, help="generate the file into DIR and keep it")
    parser.add_argument("--phase", choices=tuple(PHASES), help=argparse.SUPPRESS)
    parser.add_argument("--file", type=Path, help=argparse.SUPPRESS)
    parser.add_argument("--scratch", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase:
        print_figures(PHASES[args.phase](args.file, args.scratch))
        return
    directory = args.keep or Path(tempfile.mkdtemp(prefix="vemra-front-ends-"))
    directory.mkdir(parents=True, exist_ok=True)
    try:
        path = directory / "front_ends.tmx"
        start = time.perf_counter()
        generate(path, args.units, unit_text)
        size = path.stat().st_size / 2**20
        seconds = time.perf_counter() - start
        print(f"generated {args.units:,} units ({size:.1f} MiB) in {seconds:.1f} s")
        results: dict[str, dict[str, Any]] = {}
        for round_index in range(max(1, args.repeat)):
            for phase in _round_order(round_index):
                found = run_phase(__file__, phase, "--file", str(path), "--scratch", str(directory))
                print(
                    f"{phase}: {found['units']:,.0f} units in {found['seconds']:.2f} s, "
                    f"{rate(found):,.0f} units/s, peak RSS {found['peak_rss_mib']:.1f} MiB"
                )
                if found["units"] != args.units:
                    print(f"warning: {phase} handled {found['units']:,.0f} of {args.units:,} units")
                best = results.get(phase)
                if best is None or found["seconds"] < best["seconds"]:
                    results[phase] = found
        if results["convert.tmx_to_json"]["first"] != results["lxml"]["first"]:
            print("warning: the two JSON Lines files differ in their first record")
        for module in ("vemra.stream", "vemra.convert", "vemra.parse.write.regen"):
            print(f"import time {module}: {import_time_us(module) / 1000:.1f} ms")
        overheads = {
            front: rate(results[front]) / rate(results[direct]) for front, direct in PAIRS.items()
        }
        for front, value in overheads.items():
            print(f"overhead {front}: {value:.3f} of {PAIRS[front]}")
        slowest = min(overheads.values())
        print(f"front_ends overhead: ratio {slowest:.2f} (slowest front end over its direct call)")
        ours, peer = results["convert.tmx_to_json"], results["lxml"]
        print(
            f"front_ends tmx_to_json: ratio {rate(ours) / rate(peer):.2f} "
            f"(vemra {rate(ours):,.0f} units/s, lxml {rate(peer):,.0f} units/s; "
            f"peak RSS {ours['peak_rss_mib']:.1f} MiB)"
        )
    finally:
        if args.keep is None:
            shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
