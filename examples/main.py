"""The main job on bundled samples, through the public modules only: builds a small document
and round-trips it through asdict, pickle and the package's own line format; then converts the
sample TMX `glossary.tmx` beside this file to XLIFF (one call of `vemra.convert`) and to PO (read
with `vemra.parse`, written with `vemra.write`), reads both results back and prints a summary.
"""

from __future__ import annotations

import dataclasses
import json
import pickle
import sys
import tempfile
from pathlib import Path

import vemra.convert
import vemra.parse
import vemra.write
from vemra.types import (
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
    """Writes `document` as a .vemra file and reads it back, as it was written."""
    vemra.write.vemra(document, str(path))
    return vemra.parse.vemra(
        str(path), progress=False, runtime_placeholders=False, inline_placeholders=False
    )


SAMPLE_TMX = Path(__file__).resolve().parent / "glossary.tmx"


def target_text(unit: Data, locale: str) -> str | None:
    """The unit's translation into `locale`: its main target, else its target for `locale`."""
    if unit.target is not None:
        return unit.target
    target = unit.targets.get(locale)
    return None if target is None else target.text


def convert_sample(directory: Path) -> None:
    """Converts the sample TMX to XLIFF and PO, reads both results back and prints them side by
    side with the TMX's German targets."""
    tmx = vemra.parse.tmx(str(SAMPLE_TMX), progress=False)
    print(
        f"read {SAMPLE_TMX.name}: {len(tmx.data)} units ({tmx.source_locale} -> "
        f"{', '.join(tmx.target_locales)}), {tmx.export_origin}"
    )
    xliff_path = directory / "glossary.xlf"
    # TMX 1.4 headers name no target language: the conversions are told which one.
    stats = vemra.convert.tmx_to_xliff(str(SAMPLE_TMX), str(xliff_path), target_language="de")
    size = xliff_path.stat().st_size
    written = stats.units_written
    print(f"converted {SAMPLE_TMX.name} -> {xliff_path.name}: {written} units, {size} bytes")
    po_path = directory / "glossary.po"
    german = vemra.parse.tmx(str(SAMPLE_TMX), target_language="de", progress=False)
    vemra.write.po(german, str(po_path))
    size = po_path.stat().st_size
    print(f"converted {SAMPLE_TMX.name} -> {po_path.name}: {len(german.data)} units, {size} bytes")
    xliff = vemra.parse.xliff(str(xliff_path), progress=False)
    po = vemra.parse.po(str(po_path), progress=False)
    tmx_targets = {unit.source: target_text(unit, "de") for unit in tmx.data.values()}
    po_targets = {unit.source: target_text(unit, "de") for unit in po.data.values()}
    print(f"{'unit':<16} {'source':<52} {'XLIFF target':<42} PO target")
    agree = len(xliff.data) == len(po_targets) == len(tmx.data)
    for unit_id, unit in xliff.data.items():
        translation = target_text(unit, "de")
        po_translation = po_targets.get(unit.source)
        agree = agree and translation == po_translation == tmx_targets.get(unit.source)
        print(f"{unit_id:<16} {unit.source:<52} {translation or '':<42} {po_translation or ''}")
    print(
        f"conversion summary: {len(xliff.data)} XLIFF units ({xliff.source_locale} -> "
        f"{', '.join(xliff.target_locales)}), {len(po_targets)} PO entries, "
        f"targets agree: {agree}"
    )
    if not agree:
        raise SystemExit("the XLIFF and PO conversions disagree with the TMX")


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
    with tempfile.TemporaryDirectory(prefix="vemra-example-") as tmp:
        convert_sample(Path(tmp))


if __name__ == "__main__":
    main()
