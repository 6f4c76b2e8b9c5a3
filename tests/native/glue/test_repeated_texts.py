"""Texts that repeat within a batch (extension keys and values, a unit's own texts) are read
back exactly, whatever repeats, changes back or only looks alike."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path

import pytest

from vemra.data.structure import CodePart, Comment, Data, Meta, Plural, Tags, TargetData
from vemra.data.tag_types import TieData, TieType

from ..conftest import BATCH_SIZES, read_all, write_document
from ..interchange.support import read_all as read_records
from ..interchange.support import xfile, xliff

LONG = "é" * 100  # 200 bytes


def tie(attributes: dict[str, str]) -> TieData:
    return TieData("7", TieType.B_OPEN, attributes, "", 0, 0, None, None, None)


def repeating_units() -> list[tuple[str, Data]]:
    many = {f"key{i}": str(i % 7) for i in range(300)}
    return [
        ("a", Data("src one", "tgt", extensions={"kind": "x", "ref": "f.py:1", "same": "src one"})),
        # Same length as the value before, another value; a prefix of the source.
        ("b", Data("src two", extensions={"kind": "x", "ref": "f.py:2", "same": "src tw"})),
        # Other order; the first value back; equal to the id.
        ("c", Data("c", extensions={"ref": "f.py:1", "kind": "y", "id": "c"})),
        ("d", Data("d", "tgt", extensions={"kind": "x", "t": "tgt", "long": LONG, "same": "src"})),
        ("e", Data("e", extensions={"kind": "", "long": LONG[:-1] + "e", "k" * 80: "v"})),
        ("e2", Data("e", extensions={"kind": "", "long": LONG, "k" * 80: "w"})),
        (
            "f",
            Data(
                "f",
                plural=Plural("forms", None, None, {"n": "forms", "kind": "x"}),
                extensions={"kind": "x", "v": "forms", "w": "f"},
            ),
        ),
        (
            "g",
            Data(
                "g",
                targets={"de": TargetData("f", extensions={"kind": "z", "t": "f"})},
                meta=Meta(extensions={"kind": "x"}),
                comments=[
                    Comment("note", extensions={"kind": "x"}),
                    Comment("n2", extensions={"kind": "w"}),
                ],
                extensions={"kind": "x", "id": "g"},
            ),
        ),
        ("h", Data("h", extensions=many)),
        ("i", Data("i", extensions={**many, "key3": "changed", "kind": "x"})),
        ("j", Data("j", extensions={"kind": "x", "ref": "f.py:1"})),
        ("k", Data("s", tags=Tags({"7": tie({"a": "1", "kind": "x"})}, {}, [CodePart("7")], []))),
        ("l", Data("s", tags=Tags({"7": tie({"a": "2", "kind": "x"})}, {}, [CodePart("7")], []))),
    ]


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
def test_repeated_extension_texts_read_back_exactly(tmp_path: Path, batch_size: int) -> None:
    units = repeating_units()
    path = write_document(tmp_path / "r.vemra", units)
    back = read_all(path, batch_size)
    assert back == units
    for _, data in back:
        assert all(
            type(key) is str and type(value) is str for key, value in data.extensions.items()
        )


def test_texts_equal_to_the_units_own_share_their_str(tmp_path: Path) -> None:
    path = write_document(tmp_path / "s.vemra", repeating_units())
    back = dict(read_all(path, 256))
    # The cases above do take the shared paths.
    assert back["a"].extensions["same"] is back["a"].source
    assert back["b"].extensions["same"] == "src tw"
    assert back["d"].extensions["t"] is back["d"].target
    assert back["f"].extensions["v"] is back["f"].plural.variant  # type: ignore[union-attr]
    assert back["g"].extensions["id"] is back["g"].source
    assert back["j"].extensions["kind"] is back["a"].extensions["kind"]


def test_interchange_extension_values_follow_each_file(temp_file: Callable[..., Path]) -> None:
    def unit(unit_id: str, source: str, target: str = "") -> str:
        inner = f"<target>{target}</target>" if target else ""
        return f'<trans-unit id="{unit_id}"><source>{source}</source>{inner}</trans-unit>'

    languages = {"source_language": "en", "target_language": "de"}
    document = xliff(
        xfile(
            unit("u1", "one") + unit("u2", "two", "zwei"),
            original="a.txt",
            datatype="plaintext",
            **languages,
        )
        + xfile(
            unit("b.txt", "b.txt") + unit("u3", "u3"),
            original="b.txt",
            datatype="html",
            **languages,
        )
        + xfile(unit("u4", "four"), original="a.txt", datatype="plaintext", **languages)
    )
    path = temp_file('<?xml version="1.0" encoding="UTF-8"?>\n' + document, "doc.xlf")
    expected = [
        ("u1", "one", [], "a.txt", "0", "plaintext"),
        ("u2", "two", [("de", "zwei")], "a.txt", "0", "plaintext"),
        ("b.txt", "b.txt", [], "b.txt", "1", "html"),
        ("u3", "u3", [], "b.txt", "1", "html"),
        ("u4", "four", [], "a.txt", "2", "plaintext"),
    ]
    for batch_size in BATCH_SIZES:
        records = read_records(path, "xliff", batch_size)
        assert [(record[1], record[2], record[4], *record[6].values()) for record in records] == [
            (i, s, t, r, n, i, d) for i, s, t, r, n, d in expected
        ]
        assert [list(record[6]) for record in records] == [
            ["resource", "resource_index", "unit_id", "data_type"]
        ] * len(expected)
        assert all(record[6]["unit_id"] is record[1] for record in records)


def test_keys_and_code_ids_are_shared_across_batches(tmp_path: Path) -> None:
    # One unit per batch: each batch is a native call of its own.
    path = write_document(tmp_path / "k.vemra", repeating_units())
    back = dict(read_all(path, 1))
    first, later = back["a"], back["j"]
    assert [key for key in later.extensions] == ["kind", "ref"]
    assert all(key is next(k for k in first.extensions if k == key) for key in later.extensions)
    tags_k, tags_l = back["k"].tags, back["l"].tags
    assert tags_k is not None and tags_l is not None
    (key_k, tie_k), (key_l, tie_l) = *tags_k.source_tag_map.items(), *tags_l.source_tag_map.items()
    code = tags_l.source_parts[0]
    assert isinstance(code, CodePart)
    assert key_l is key_k and tie_l.id is key_l and code.ref is key_l and tie_k.id is key_k


def test_alternating_values_of_a_key_share_their_strs(tmp_path: Path) -> None:
    # Comment kinds and flags take turns: a value that comes back after another is the
    # earlier str (single characters would be the interpreter's own shared strs anyway).
    kinds = ["extracted", "translator", "extracted", "flag", "translator", "extracted"]
    units = [
        (f"u{i}", Data(f"s{i}", comments=[Comment("c", extensions={"kind": kind})]))
        for i, kind in enumerate(kinds)
    ]
    back = read_all(write_document(tmp_path / "v.vemra", units), 256)
    read = [data.comments[0].extensions["kind"] for _, data in back]
    assert read == kinds
    assert read[2] is read[0] and read[5] is read[0] and read[4] is read[1]


def test_keys_stay_shared_after_many_distinct_keys(tmp_path: Path) -> None:
    # The keys of units read before fill the shared keys; later ones are shared all the same.
    crowd = [
        (f"c{i}", Data("s", extensions={f"crowd{i}.{k}": "v" for k in range(50)}))
        for i in range(30)
    ]
    late = [(f"late{i}", Data("s", extensions={"late.key": "late value"})) for i in range(2)]
    back = read_all(write_document(tmp_path / "many.vemra", crowd + late), 1)
    (first_key, first_value), (second_key, second_value) = (
        next(iter(data.extensions.items())) for _, data in back[-2:]
    )
    assert first_key == second_key == "late.key" and first_value == "late value"
    assert second_key is first_key and second_value is first_value


def test_target_locales_are_shared_across_batches(tmp_path: Path) -> None:
    units = [(f"u{i}", Data(f"s{i}", targets={"de-CH": TargetData(f"t{i}")})) for i in range(3)]
    back = read_all(write_document(tmp_path / "t.vemra", units), 1)
    locales = [next(iter(data.targets)) for _, data in back]
    assert locales == ["de-CH"] * 3 and locales[1] is locales[0] and locales[2] is locales[0]
