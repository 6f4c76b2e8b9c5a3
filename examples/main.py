"""Builds a small document, round-trips its units through asdict and pickle, and prints them."""

from __future__ import annotations

import dataclasses
import json
import pickle

from vemra import BaseStructure, CodePart, Comment, Data, Meta, TargetData, TargetTags, TextPart
from vemra import TieData, TieType, TranslationStatus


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
                    TargetTags({"1": bold, "2": close},
                               [TextPart("Hallo "), CodePart("1"), TextPart("Welt"), CodePart("2")]),
                ),
            },
            meta=Meta(usage_count=2, created="2026-01-01"),
            comments=[Comment("Shown on the start page")],
        ),
        "farewell": Data("Goodbye", targets={"de": TargetData("Auf Wiedersehen")}),
    }
    return BaseStructure("en", None, units, ("de",), extensions={"input_format": "example"})


def main() -> None:
    document = sample_document()
    restored = pickle.loads(pickle.dumps(document))
    assert restored == document, "pickle round trip changed the document"
    for unit_id, unit in document.data.items():
        as_dict = dataclasses.asdict(unit)
        print(unit_id, json.dumps(as_dict, ensure_ascii=False, default=str))
    print(f"{len(document.data)} units, pickle round trip equal: {restored == document}")


if __name__ == "__main__":
    main()
