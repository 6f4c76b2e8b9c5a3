"""Line format through the native module against whole-document JSON, on one generated document.

Usage: .venv/bin/python benchmarks/line_format.py [--units N] [--keep DIR]

Generates a document of N units (default 1,000,000), writes it with `VemraWriter` and reads it back
with `VemraReader` in batches of 256; then writes and reads the same document as one JSON document
with the standard `json` module (`dataclasses.asdict` per unit, units rebuilt as `Data` on reading)
as the reference, and ends with the ratios as vemra / peer (higher is better). Every phase runs in
a fresh interpreter, so its peak memory (`ru_maxrss`, which unlike tracemalloc also sees native
memory) is that phase's alone. The "generate" phase only builds the units, so its time is the part
of each write figure that is not writing. The installed compiled build is measured: src/ is never
on the path, and every phase checks the modules it imports before it starts.
"""

from __future__ import annotations

import argparse
import json
import shutil
import sys
import tempfile
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_kib, print_figures, require_installed_build, run_phase  # noqa: E402

READ_BATCH = 256
PHASES = ("generate", "vemra-write", "vemra-read", "json-write", "json-read")


def make_units(count: int) -> Iterator[tuple[str, Any]]:
    """The same deterministic document every time: mixed ASCII and non-ASCII text, one target,
    statuses, some metadata and inline tags."""
    from vemra.data.structure import (
        CodePart,
        Data,
        Meta,
        Tags,
        TargetData,
        TextPart,
        TranslationStatus,
    )
    from vemra.data.tag_types import TieData, TieType

    statuses = list(TranslationStatus)
    for i in range(count):
        tags = None
        if i % 10 == 0:
            tie = TieData(f"b{i}", TieType.B_OPEN, {"class": "em"}, "", i % 7, 0, None, "b", "<b>")
            tags = Tags({"1": tie}, {}, [TextPart("Bold "), CodePart("1")], [])
        yield (
            f"unit-{i:07d}",
            Data(
                f"Source text number {i} with ünïcödé – ✓",
                targets={
                    "de": TargetData(f"Zieltext Nummer {i} – ä ö ü", statuses[i % len(statuses)])
                },
                tags=tags,
                meta=Meta(usage_count=i % 5, extensions={"origin": "bench"} if i % 3 == 0 else {}),
                status=statuses[(i + 3) % len(statuses)],
                extensions={"row": str(i)},
            ),
        )


HEADER = {
    "source_locale": "en",
    "target_locale": "de",
    "target_locales": ["de"],
    "format_version": "0.1",
    "export_origin": "benchmark",
    "export_timestamp": "2024-01-01T00:00:00Z",
    "source_language": "en",
    "target_language": "de",
    "target_languages": ["de"],
    "extensions": {},
}


def phase_generate(count: int, _path: Path) -> int:
    return sum(1 for _ in make_units(count))


def phase_vemra_write(count: int, path: Path) -> int:
    from vemra import _travex

    writer = _travex.VemraWriter(str(path), **HEADER)
    written = 0
    for unit_id, data in make_units(count):
        writer.write(unit_id, data)
        written += 1
    writer.close()
    return written


def phase_vemra_read(_count: int, path: Path) -> int:
    from vemra import _travex

    reader = _travex.VemraReader(str(path))
    read = 0
    while batch := reader.read_batch(READ_BATCH):
        read += len(batch)
    reader.close()
    return read


def phase_json_write(count: int, path: Path) -> int:
    import dataclasses

    document = dict(
        HEADER, data={unit_id: dataclasses.asdict(data) for unit_id, data in make_units(count)}
    )
    with open(path, "w", encoding="utf-8") as handle:
        json.dump(document, handle, ensure_ascii=False)
    return len(document["data"])


def phase_json_read(_count: int, path: Path) -> int:
    from vemra.data.structure import (
        CodePart,
        Data,
        Meta,
        Tags,
        TargetData,
        TargetTags,
        TextPart,
        TranslationStatus,
    )
    from vemra.data.tag_types import TieData, TieType

    def tie_map(raw: dict[str, Any]) -> dict[str, Any]:
        return {k: TieData(**dict(v, type=TieType(v["type"]))) for k, v in raw.items()}

    def parts(raw: list[dict[str, Any]]) -> list[Any]:
        return [TextPart(p["value"]) if "value" in p else CodePart(p["ref"]) for p in raw]

    with open(path, encoding="utf-8") as handle:
        document = json.load(handle)
    units = {}
    for unit_id, raw in document["data"].items():
        targets = {}
        for locale, t in raw["targets"].items():
            tt = t["tags"]
            targets[locale] = TargetData(
                t["text"],
                TranslationStatus(t["status"]),
                TargetTags(tie_map(tt["tag_map"]), parts(tt["parts"])) if tt else None,
                None,
                Meta(**t["meta"]),
                [],
                t["extensions"],
            )
        tags = raw["tags"]
        units[unit_id] = Data(
            raw["source"],
            raw["target"],
            targets,
            None,
            Tags(
                tie_map(tags["source_tag_map"]),
                tie_map(tags["target_tag_map"]),
                parts(tags["source_parts"]),
                parts(tags["target_parts"]),
            )
            if tags
            else None,
            Meta(**raw["meta"]),
            TranslationStatus(raw["status"]),
            [],
            None,
            None,
            raw["extensions"],
        )
    return len(units)


RUNNERS = {
    "generate": phase_generate,
    "vemra-write": phase_vemra_write,
    "vemra-read": phase_vemra_read,
    "json-write": phase_json_write,
    "json-read": phase_json_read,
}


def measure(phase: str, count: int, path: Path) -> None:
    """Runs inside the child interpreter and prints one JSON line."""
    import vemra.data.structure
    from vemra import _travex

    require_installed_build(_travex, vemra.data.structure)
    started = time.perf_counter()
    units = RUNNERS[phase](count, path)
    seconds = time.perf_counter() - started
    print_figures({"units": units, "seconds": seconds, "peak_kib": peak_rss_kib()})


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--units", type=int, default=1_000_000)
    parser.add_argument("--keep", type=Path, help="directory for the generated files (kept)")
    parser.add_argument("--phase", choices=PHASES, help=argparse.SUPPRESS)
    parser.add_argument("--path", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase:
        measure(args.phase, args.units, args.path)
        return

    workdir = args.keep or Path(tempfile.mkdtemp(prefix="vemra-bench-"))
    workdir.mkdir(parents=True, exist_ok=True)
    files = {"vemra": workdir / "document.vemra", "json": workdir / "document.json"}
    try:
        print(f"{args.units:,} units; batches of {READ_BATCH}; each phase in a fresh interpreter")
        print(f"{'phase':<12} {'units/s':>12} {'seconds':>9} {'peak MiB':>9} {'file MiB':>9}")
        rates: dict[str, float] = {}
        for phase in PHASES:
            path = files["vemra" if phase.startswith("vemra") else "json"]
            result = run_phase(__file__, phase, "--units", str(args.units), "--path", str(path))
            if result["units"] != args.units:
                raise SystemExit(f"{phase}: {result['units']} units instead of {args.units}")
            rate = result["units"] / result["seconds"] if result["seconds"] > 0 else float("inf")
            rates[phase] = rate
            size = f"{path.stat().st_size / 2**20:9.1f}" if phase != "generate" else f"{'-':>9}"
            peak = result["peak_kib"] / 1024
            print(f"{phase:<12} {rate:12,.0f} {result['seconds']:9.2f} {peak:9.1f} {size}")
        for ours, peer in (("vemra-write", "json-write"), ("vemra-read", "json-read")):
            print(f"{ours} / {peer}: {rates[ours] / rates[peer]:.2f}x units per second")
    finally:
        if args.keep is None:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
