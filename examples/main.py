"""The main job on bundled samples: builds a small document and round-trips it through asdict,
pickle and the package's own line format; then converts the sample TMX `glossary.tmx` beside
this file to XLIFF and to PO through the package, reads both results back and prints a summary.
"""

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


SAMPLE_TMX = Path(__file__).resolve().parent / "glossary.tmx"


def target_text(unit: Data) -> str | None:
    """The unit's translation: its main target, else its only per-locale target."""
    if unit.target is not None:
        return unit.target
    texts = [target.text for target in unit.targets.values() if target.text is not None]
    return texts[0] if len(texts) == 1 else None


def convert_sample(directory: Path) -> None:
    """Reads the sample TMX natively, converts it to XLIFF and PO, reads both results back and
    prints them side by side."""
    from vemra import _travex
    from vemra.parsers.interchange import (
        convert_native_path,
        try_native_materialize,
        try_native_po_materialize,
    )

    # TMX 1.4 headers name no target language: the reads and conversions are told which one.
    tmx = try_native_materialize(SAMPLE_TMX, "tmx", target_language="de")
    if tmx is None:
        raise SystemExit(f"{SAMPLE_TMX.name} could not be read natively")
    print(
        f"read {SAMPLE_TMX.name}: {len(tmx.data)} units ({tmx.source_locale} -> "
        f"{', '.join(tmx.target_locales)}), {tmx.export_origin}"
    )
    if not hasattr(_travex, "convert_interchange"):
        print(f"conversion of {SAMPLE_TMX.name}: skipped, this build has no native converter yet")
        return
    outputs = {"xliff": directory / "glossary.xlf", "po": directory / "glossary.po"}
    # The TMX-to-PO road comes with the native PO writers.
    with_po = hasattr(_travex, "export_base_po")
    if not with_po:
        del outputs["po"]
        print(f"conversion of {SAMPLE_TMX.name} to PO: skipped, no native PO writer yet")
    for output_format, target in outputs.items():
        written = convert_native_path(
            SAMPLE_TMX, target, "tmx", output_format, target_language="de"
        )
        if written is None:
            raise SystemExit(f"the native converter declined {SAMPLE_TMX.name} to {output_format}")
        size = target.stat().st_size
        print(f"converted {SAMPLE_TMX.name} -> {target.name}: {written} units, {size} bytes")
    xliff = try_native_materialize(outputs["xliff"], "xliff")
    if xliff is None:
        raise SystemExit(f"{outputs['xliff'].name} could not be read back natively")
    tmx_targets = {unit.source: target_text(unit) for unit in tmx.data.values()}
    if with_po:
        po = try_native_po_materialize(outputs["po"])
        po_targets = {unit.source: target_text(unit) for unit in po.data.values()}
    else:
        po_targets = tmx_targets
    third = "PO target" if with_po else "TMX target"
    print(f"{'unit':<16} {'source':<52} {'XLIFF target':<42} {third}")
    agree = len(xliff.data) == len(po_targets) == len(tmx.data)
    for unit_id, unit in xliff.data.items():
        translation = target_text(unit)
        po_translation = po_targets.get(unit.source)
        agree = agree and translation == po_translation == tmx_targets.get(unit.source)
        print(f"{unit_id:<16} {unit.source:<52} {translation or '':<42} {po_translation or ''}")
    print(
        f"conversion summary: {len(xliff.data)} XLIFF units ({xliff.source_locale} -> "
        f"{', '.join(xliff.target_locales)}), {len(po_targets) if with_po else 'no'} PO entries, "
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
