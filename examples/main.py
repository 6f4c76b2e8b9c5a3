"""Builds a small document, round-trips it through asdict, pickle and the package's own line
format, and prints it."""

from __future__ import annotations

import dataclasses
import json
import pickle
import sys
import tempfile
from pathlib import Path

from vemra import (
    BaseStructure,
    CodePart,
    Comment,
    Data,
    Meta,
    TargetData,
    TargetTags,
    TextPart,
    TieData,
    TieType,
    TranslationStatus,
)


def sample_document() -> BaseStructure:
    bold = TieData("1", TieType.B_OPEN, pair_id="p1", original_name="b", original_text="<b>")
    close = TieData("2", TieType.B_CLOSE, pair_id="p1", original_name="b", original_text="</b>")
    units = {
        "greeting": Data(
            "Hello <b>world</b>",
            targets={
                "de": TargetData(
                    "Hallo <b>Welt</b>",
                    TranslationStatus.TRANSLATED,
                    TargetTags(
                        {"1": bold, "2": close},
                        [TextPart("Hallo "), CodePart("1"), TextPart("Welt"), CodePart("2")],
                    ),
                ),
            },
            meta=Meta(usage_count=2, created="2026-01-01"),
            comments=[Comment("Shown on the start page")],
        ),
        "farewell": Data("Goodbye", targets={"de": TargetData("Auf Wiedersehen")}),
    }
    return BaseStructure("en", None, units, ("de",), extensions={"input_format": "example"})


def line_format_round_trip(document: BaseStructure, path: Path) -> BaseStructure:
    """Writes `document` as a .vemra file and reads it back."""
    from vemra import _travex

    writer = _travex.VemraWriter(
        str(path),
        document.source_locale,
        document.target_locale,
        list(document.target_locales),
        document.format_version,
        document.export_origin,
        document.export_timestamp,
        document.source_language,
        document.target_language,
        list(document.target_languages),
        {k: str(v) for k, v in document.extensions.items()},
    )
    try:
        for unit_id, unit in document.data.items():
            writer.write(unit_id, unit)
    except BaseException:
        writer.abort()
        raise
    writer.close()
    reader = _travex.VemraReader(str(path))
    try:
        units = {}
        while batch := reader.read_batch(256):
            units.update(batch)
        return BaseStructure(
            reader.source_locale,
            reader.target_locale,
            units,
            tuple(reader.target_locales),
            extensions=reader.extensions,
        )
    finally:
        reader.close()


def main() -> None:
    document = sample_document()
    restored = pickle.loads(pickle.dumps(document))
    assert restored == document, "pickle round trip changed the document"
    for unit_id, unit in document.data.items():
        as_dict = dataclasses.asdict(unit)
        print(unit_id, json.dumps(as_dict, ensure_ascii=False, default=str))
    print(f"{len(document.data)} units, pickle round trip equal: {restored == document}")
    with tempfile.TemporaryDirectory(prefix="vemra-example-") as tmp:
        path = Path(tmp) / "sample.vemra"
        read_back = line_format_round_trip(document, path)
        sys.stdout.write(path.read_text(encoding="utf-8"))
    same = read_back.data == document.data
    print(f"line format round trip: {len(read_back.data)} units, equal: {same}")
    if not same:
        raise SystemExit("the line format changed the units")


if __name__ == "__main__":
    main()
