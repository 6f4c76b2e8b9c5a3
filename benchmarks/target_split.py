"""Streaming per-locale target split against the same split done with the standard json module.

Usage: .venv/bin/python benchmarks/target_split.py [--units N] [--locales L]

Generates N deterministic units (default 200,000), each carrying L per-locale targets (default
8, at most 32 so that the direct way can take them all), and splits them into one single-target
document per locale, every document then read to its end:

- "discovery": `StreamingTargetSplit` without requested locales: the source is spooled once in
  the line format while its locales are collected, then each locale's file is written from that
  spool by the native target reader;
- "direct": `StreamingTargetSplit` with all L locales requested: one pass over the source, one
  writer per locale, every unit narrowed in Python;
- "json" (the peer): every unit spooled as one `json.dumps(dataclasses.asdict(unit))` line, then
  for each locale the spool read line by line, each unit narrowed to that locale as a
  dictionary, written as JSON lines to that locale's file and read back.

Each side runs in a child interpreter of its own (in a neutral directory, so `src/` is never on
the path, and the vemra sides check that they imported the installed compiled build), so that
its peak RSS (`ru_maxrss`, which also sees native memory) is its own. Every side builds its units
while it runs. Rates are unit-locale pairs per second.
"""

from __future__ import annotations

import argparse
import dataclasses
import json
import sys
import tempfile
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_mib, print_figures, ratio_line, require_installed_build, spawn  # noqa: E402

SIDES = ("discovery", "direct", "json")
MAX_LOCALES = 32


def locales_of(count: int) -> tuple[str, ...]:
    pool = ("de", "fr", "es", "it", "pt_BR", "ja", "zh-Hans", "ko", "nl", "sv", "pl", "tr")
    return tuple(pool[n] if n < len(pool) else f"x{n}-XX" for n in range(count))


def make_units(count: int, locales: tuple[str, ...]) -> Iterator[tuple[str, Any]]:
    """The same document every time: mixed ASCII and non-ASCII text, one target per locale with
    varying statuses, some comments, metadata and inline codes."""
    from vemra.data.structure import (
        CodePart,
        Comment,
        Data,
        Meta,
        Tags,
        TargetData,
        TargetTags,
        TextPart,
        TranslationStatus,
    )
    from vemra.data.tag_types import TieData, TieType

    statuses = list(TranslationStatus)
    for i in range(count):
        tags = None
        if i % 10 == 0:
            tie = TieData("1", TieType.B_OPEN, {"class": "em"}, "", 0, 0, None, "b", "<b>")
            tags = Tags({"1": tie}, {}, [TextPart("Bold "), CodePart("1")], [])
        targets = {}
        for n, locale in enumerate(locales):
            target_tags = None
            if tags is not None:
                tie = TieData("1", TieType.B_OPEN, {"class": "em"}, "", 0, 0, None, "b", "<b>")
                target_tags = TargetTags({"1": tie}, [TextPart(f"{locale} "), CodePart("1")])
            targets[locale] = TargetData(
                f"Zieltext {i} für {locale} – ä ö ü",
                statuses[(i + n) % len(statuses)],
                target_tags,
                None,
                Meta(usage_count=i % 4) if i % 3 == 0 else Meta(),
                [Comment(f"reviewed {locale}")] if (i + n) % 5 == 0 else [],
                {"reviewer": f"r{n}"} if i % 2 == 0 else {},
            )
        yield (
            f"unit-{i:07d}",
            Data(
                f"Source text number {i} with ünïcödé – ✓",
                target=None,
                targets=targets,
                tags=tags,
                meta=Meta(created="2024-01-01", extensions={"origin": "bench"}),
                status=TranslationStatus.NEW,
                comments=[Comment(f"context of unit {i}")] if i % 4 == 0 else [],
                extensions={"row": str(i)},
            ),
        )


def check_installed_build() -> None:
    import vemra._travex
    import vemra.data.targets

    require_installed_build(vemra.data.targets, vemra._travex)


def directory_bytes(directory: Path) -> int:
    return sum(entry.stat().st_size for entry in directory.iterdir())


def run_vemra(count: int, locales: tuple[str, ...], direct: bool) -> dict[str, float]:
    check_installed_build()
    from vemra.data.structure import StreamingStructure
    from vemra.data.targets import StreamingTargetSplit

    source = StreamingStructure(
        "en", None, make_units(count, locales), locales, extensions={"input_format": "bench"}
    )
    started = time.perf_counter()
    split = StreamingTargetSplit(source, locales if direct else ())
    pairs = 0
    with split as documents:
        for document in documents.values():
            for _ in document.items:
                pairs += 1
        directory = split._temporary_directory
        assert directory is not None
        spool_bytes = directory_bytes(Path(directory.name))
    seconds = time.perf_counter() - started
    return {"pairs": pairs, "seconds": seconds, "spool_bytes": spool_bytes}


def narrow(unit: dict[str, Any], locale: str) -> dict[str, Any]:
    """The unit as a dictionary narrowed to `locale`, by the rule the split applies."""
    narrowed = dict(unit, targets={}, target=None)
    target = unit["targets"].get(locale)
    tags = unit["tags"]
    if tags is not None:
        tags = dict(tags, target_tag_map={}, target_parts=[])
    if target is not None:
        narrowed["target"] = target["text"]
        if target["status"] != "unknown":
            narrowed["status"] = target["status"]
        if target["plural"] is not None:
            narrowed["plural"] = target["plural"]
        meta = dict(unit["meta"])
        for name, value in target["meta"].items():
            if name == "extensions":
                meta["extensions"] = {**meta["extensions"], **value}
            elif value is not None:
                meta[name] = value
        narrowed["meta"] = meta
        if target["comments"]:
            narrowed["comments"] = target["comments"]
        narrowed["extensions"] = {**unit["extensions"], **target["extensions"]}
        side = target["tags"]
        if side is not None:
            tags = dict(
                tags or {"source_tag_map": {}, "source_parts": []},
                target_tag_map=side["tag_map"],
                target_parts=side["parts"],
            )
    narrowed["tags"] = tags
    return narrowed


def run_json(count: int, locales: tuple[str, ...]) -> dict[str, float]:
    with tempfile.TemporaryDirectory(prefix="json-target-split-") as name:
        directory = Path(name)
        started = time.perf_counter()
        spool = directory / "source.jsonl"
        with spool.open("w", encoding="utf-8") as out:
            for unit_id, unit in make_units(count, locales):
                out.write(json.dumps({"id": unit_id, "unit": dataclasses.asdict(unit)}) + "\n")
        pairs = 0
        for position, locale in enumerate(locales):
            path = directory / f"target-{position}.jsonl"
            with spool.open(encoding="utf-8") as lines, path.open("w", encoding="utf-8") as out:
                for line in lines:
                    record = json.loads(line)
                    narrowed = {"id": record["id"], "unit": narrow(record["unit"], locale)}
                    out.write(json.dumps(narrowed) + "\n")
            with path.open(encoding="utf-8") as lines:
                for line in lines:
                    json.loads(line)
                    pairs += 1
        spool_bytes = directory_bytes(directory)
        seconds = time.perf_counter() - started
    return {"pairs": pairs, "seconds": seconds, "spool_bytes": spool_bytes}


def run_side(side: str, count: int, locales: tuple[str, ...]) -> None:
    """Runs inside the child interpreter and prints one JSON line."""
    if side == "json":
        figures = run_json(count, locales)
    else:
        figures = run_vemra(count, locales, direct=side == "direct")
    figures["peak_mib"] = peak_rss_mib()
    print_figures(figures)


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--units", type=int, default=200_000)
    parser.add_argument("--locales", type=int, default=8)
    parser.add_argument("--side", choices=SIDES, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not 1 <= args.locales <= MAX_LOCALES:
        parser.error(f"--locales must be between 1 and {MAX_LOCALES}")
    locales = locales_of(args.locales)
    if args.side is not None:
        run_side(args.side, args.units, locales)
        return

    sizes = ("--units", str(args.units), "--locales", str(args.locales))
    results = {
        side: spawn(__file__, "--side", side, *sizes, label=f"side {side}") for side in SIDES
    }
    expected = args.units * args.locales
    for side, figures in results.items():
        if figures["pairs"] != expected:
            raise SystemExit(f"{side} read {figures['pairs']} pairs, expected {expected}")
        rate = figures["pairs"] / figures["seconds"]
        print(
            f"{side:9} {figures['pairs']:>12,.0f} pairs {figures['seconds']:8.2f} s "
            f"{rate:>12,.0f} pairs/s  spool {figures['spool_bytes'] / 2**20:9.1f} MiB  "
            f"peak RSS {figures['peak_mib']:7.1f} MiB"
        )
    peer = results["json"]
    peer_rate = peer["pairs"] / peer["seconds"]
    for side in ("discovery", "direct"):
        figures = results[side]
        rate = figures["pairs"] / figures["seconds"]
        rss = (figures["peak_mib"], peer["peak_mib"])
        print(ratio_line(f"split_{side}", rate, "json", peer_rate, rss, number=",.0f"))


if __name__ == "__main__":
    main()
