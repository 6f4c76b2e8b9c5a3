"""The translation-memory unit row codec against `dataclasses.asdict` with the `json` module.

Usage: .venv/bin/python benchmarks/tm_codec.py [--units N] [--batch B] [--keys K]

Generates N realistic units (default 1,000,000) lazily: one in ten with inline tags and parts,
comments, metadata, neighbouring contexts and two target locales, one in ten with
placeholders, the rest plain units with one translation. Then, each phase in a fresh
interpreter so that its peak memory (`ru_maxrss`) is its own:

- "vemra": `iter_serialized_units` encodes the units from a streaming document (one row set
  per unit and target locale); every B row sets (default 1,000) are turned into the fetch rows
  that reading would get back and decoded with `deserialize_unit`, then dropped. Encoding and
  decoding are timed; building the units and the simulated fetch rows is not. The same phase
  runs again at N/10 units, so that the two peaks show whether memory grows with the number of
  units;
- "baseline": the same units, each converted with `dataclasses.asdict`, written with
  `json.dumps` and read back with `json.loads`;
- "keys": `canonical_match_text` against `" ".join(text.casefold().split())` over the source
  texts of the first K units (default 200,000).

Every phase runs against the installed compiled package: it starts in a neutral working
directory, so `src/` is never on the path, and checks that the codec module it imported is the
compiled one. Prints units per second, peak RSS and the ratios. The machine may be shared
with other jobs; figures vary with its load.
"""

from __future__ import annotations

import argparse
import json
import sys
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_mib, print_figures, require_installed_build, run_phase  # noqa: E402


def generate_units(count: int) -> Iterator[tuple[str, Any]]:
    from vemra.data.structure import (
        AdjacentContext,
        CodePart,
        Comment,
        Data,
        Meta,
        Origin,
        Plural,
        PluralCategory,
        Tags,
        TargetData,
        TargetTags,
        TextPart,
        TranslationStatus,
    )
    from vemra.data.tag_types import TieData, TieType

    for i in range(count):
        kind = i % 10
        if kind == 0:
            bold = TieData("1", TieType.B_OPEN, {"class": "em"}, "", 9, 0, "p1", "b", "<b>")
            close = TieData("2", TieType.B_CLOSE, {}, "", 17, 1, "p1", "b", "</b>")
            target_tags = TargetTags(
                {"1": bold, "2": close},
                [TextPart("Öffne die "), CodePart("1"), TextPart("Seite"), CodePart("2")],
            )
            source = f"Open the <b>settings</b> page for item {i} in a new window"
            data = Data(
                source,
                tags=Tags(
                    {"1": bold, "2": close},
                    {},
                    [TextPart("Open the "), CodePart("1"), TextPart("settings"), CodePart("2")],
                    [],
                ),
                meta=Meta(i % 50, "2024-05-01T10:00:00Z", None, "2023-01-01T00:00:00Z", None, 80),
                status=TranslationStatus.TRANSLATED,
                comments=[
                    Comment(
                        "Shown in the settings dialog", "2024-05-01", Origin("tmx", "web", "jdoe")
                    ),
                    Comment("Keep it short", None, None, "menu"),
                ],
                previous_context=AdjacentContext(f"u{i - 1}", "Settings", "Einstellungen"),
                next_context=AdjacentContext(f"u{i + 1}", "Close", "Schließen"),
                extensions={"x-domain-hint": "ui", "x-file": f"src/view_{i % 97}.html"},
                targets={
                    "de": TargetData(
                        f"Öffne die <b>Seite</b> für Eintrag {i}",
                        TranslationStatus.REVIEWED,
                        target_tags,
                        Plural("Seiten", 2, PluralCategory.OTHER),
                        Meta(usage_count=3),
                    ),
                    "fr": TargetData(
                        f"Ouvrez la page <b>paramètres</b> de l'élément {i}",
                        TranslationStatus.UNKNOWN,
                        comments=[Comment("Relu", origin=Origin(None, "web-fr", None))],
                    ),
                },
            )
        elif kind == 5:
            data = Data(
                f"You have {{count}} new messages in folder %s ({i})",
                target=f"Sie haben {{count}} neue Nachrichten im Ordner %s ({i})",
                status=TranslationStatus.APPROVED,
                extensions={"x-file": f"src/mail_{i % 31}.py"},
            )
        else:
            data = Data(
                f"Save the changes made to document number {i} before closing",
                target=f"Änderungen an Dokument Nummer {i} vor dem Schließen speichern",
                status=TranslationStatus.TRANSLATED,
                extensions={"x-file": f"src/editor_{i % 53}.py"},
            )
        yield f"unit-{i}", data


class TimedUnits:
    """The generated units in chunks, with the time spent building them, which is not the
    codec's and is taken off its figures."""

    def __init__(self, count: int) -> None:
        self.count = count
        self.seconds = 0.0

    def __iter__(self) -> Iterator[tuple[str, Any]]:
        from itertools import islice

        units = generate_units(self.count)
        while True:
            start = time.perf_counter()
            chunk = list(islice(units, 1000))
            self.seconds += time.perf_counter() - start
            if not chunk:
                return
            yield from chunk


def fetch_rows(serialized: Any) -> Any:
    """What reading would get back for one stored row set."""
    from vemra.db.models import (
        CommentFetchRow,
        PartFetchRow,
        TagFetchRow,
        UnitFetchRow,
        UnitWithChildren,
    )

    u = serialized.unit
    unit = UnitFetchRow(
        u.id,
        u.unit_key,
        u.source_text,
        u.target_text,
        u.source_locale,
        u.target_locale,
        u.status,
        u.previous_source,
        u.next_source,
        u.usage_count,
        u.plural_variant,
        u.plural_count,
        u.plural_category,
        u.extensions,
        u.project,
        u.domain,
    )
    tags = [
        TagFetchRow(
            u.id,
            t.source_locale,
            t.tag_id,
            t.tag_type,
            t.position,
            t.tag_order,
            t.attribute_data,
            t.pair_id,
            t.original_name,
            t.original_text,
            t.attributes,
            t.is_source,
        )
        for t in serialized.tags
    ]
    parts = [
        PartFetchRow(u.id, p.source_locale, p.is_source, p.position, p.part_type, p.value)
        for p in serialized.parts
    ]
    comments = [
        CommentFetchRow(
            u.id,
            c.source_locale,
            c.context,
            c.timestamp,
            c.context_key,
            c.system,
            c.project,
            c.creator_id,
            c.extensions,
        )
        for c in serialized.comments
    ]
    return UnitWithChildren(unit, tags, parts, comments)


def run_vemra(count: int, batch: int) -> dict[str, float]:
    from vemra.data.structure import StreamingStructure
    from vemra.db import serialization
    from vemra.db.serialization import deserialize_unit, iter_serialized_units

    require_installed_build(serialization)
    units = TimedUnits(count)
    document = StreamingStructure("en", None, iter(units))
    rows = iter_serialized_units(document)
    encode_seconds = decode_seconds = 0.0
    row_count = 0
    decoded_units = 0
    last_key = ""
    done = False
    clock = time.perf_counter
    while not done:
        pending = []
        start = clock()
        for serialized in rows:
            pending.append(serialized)
            if len(pending) == batch:
                break
        else:
            done = True
        encode_seconds += clock() - start
        fetched = [fetch_rows(serialized) for serialized in pending]
        start = clock()
        for children in fetched:
            key, _ = deserialize_unit(children)
            if key != last_key:
                decoded_units += 1
                last_key = key
        decode_seconds += clock() - start
        row_count += len(pending)
        del pending, fetched
    encode_seconds -= units.seconds
    return {
        "units": decoded_units,
        "rows": row_count,
        "encode_seconds": encode_seconds,
        "decode_seconds": decode_seconds,
        "seconds": encode_seconds + decode_seconds,
        "peak_rss_mib": peak_rss_mib(),
    }


def run_baseline(count: int) -> dict[str, float]:
    import dataclasses

    from vemra.db import serialization

    require_installed_build(serialization)
    asdict, dumps, loads = dataclasses.asdict, json.dumps, json.loads
    encode_seconds = decode_seconds = 0.0
    units = 0
    clock = time.perf_counter
    source = generate_units(count)
    while True:
        pending = []
        for item in source:
            pending.append(item)
            if len(pending) == 1000:
                break
        if not pending:
            break
        start = clock()
        texts = [dumps(asdict(data)) for _, data in pending]
        encode_seconds += clock() - start
        start = clock()
        for text in texts:
            loads(text)
        decode_seconds += clock() - start
        units += len(pending)
    return {
        "units": units,
        "rows": units,
        "encode_seconds": encode_seconds,
        "decode_seconds": decode_seconds,
        "seconds": encode_seconds + decode_seconds,
        "peak_rss_mib": peak_rss_mib(),
    }


def run_keys(count: int) -> dict[str, float]:
    from vemra.db import matching
    from vemra.db.matching import canonical_match_text

    require_installed_build(matching)
    sources = [data.source for _, data in generate_units(count)]
    start = time.perf_counter()
    for text in sources:
        canonical_match_text(text)
    key_seconds = time.perf_counter() - start
    start = time.perf_counter()
    for text in sources:
        " ".join(text.casefold().split())
    plain_seconds = time.perf_counter() - start
    return {"texts": len(sources), "key_seconds": key_seconds, "plain_seconds": plain_seconds}


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--units", type=int, default=1_000_000)
    parser.add_argument("--batch", type=int, default=1000)
    parser.add_argument("--keys", type=int, default=200_000)
    parser.add_argument("--phase", choices=("vemra", "baseline", "keys"), help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.phase == "vemra":
        print_figures(run_vemra(args.units, args.batch))
        return
    if args.phase == "baseline":
        print_figures(run_baseline(args.units))
        return
    if args.phase == "keys":
        print_figures(run_keys(args.units))
        return

    def phase_figures(phase: str, count: int) -> dict[str, Any]:
        return run_phase(__file__, phase, "--units", str(count), "--batch", str(args.batch))

    results = {
        "vemra": phase_figures("vemra", args.units),
        "baseline": phase_figures("baseline", args.units),
    }
    small = phase_figures("vemra", max(args.units // 10, 1))
    for phase, figures in results.items():
        rate = figures["units"] / figures["seconds"]
        print(
            f"{phase:8} {figures['units']:>10,.0f} units {figures['rows']:>10,.0f} rows "
            f"encode {figures['encode_seconds']:7.2f} s decode {figures['decode_seconds']:7.2f} s "
            f"{rate:>10,.0f} units/s  peak RSS {figures['peak_rss_mib']:7.1f} MiB"
        )
    vemra, baseline = results["vemra"], results["baseline"]
    speed = (vemra["units"] / vemra["seconds"]) / (baseline["units"] / baseline["seconds"])
    print(f"ratio: encoding plus decoding runs {speed:.2f}x the units per second of asdict + json")
    print(
        f"peak RSS: {small['peak_rss_mib']:.1f} MiB at {small['units']:,.0f} units, "
        f"{vemra['peak_rss_mib']:.1f} MiB at {vemra['units']:,.0f} units"
    )
    keys = phase_figures("keys", min(args.keys, args.units))
    key_rate = keys["texts"] / keys["key_seconds"]
    plain_rate = keys["texts"] / keys["plain_seconds"]
    print(
        f"match keys: canonical_match_text {key_rate:,.0f} texts/s, "
        f"casefold + split + join {plain_rate:,.0f} texts/s "
        f"(ratio {key_rate / plain_rate:.2f}x)"
    )


if __name__ == "__main__":
    main()
