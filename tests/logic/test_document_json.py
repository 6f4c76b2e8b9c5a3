"""The whole-document JSON file of the facade: the standard pretty-printed JSON of the document,
written one prepared unit at a time through atomic output, read back by the package's readers;
what those readers would refuse is refused before the target is replaced."""

from __future__ import annotations

import dataclasses
import json
import math
from pathlib import Path
from typing import Any

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from vemra.data.structure import (
    HEADER_FIELDS,
    AdjacentContext,
    BaseStructure,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    PluralCategory,
    TargetData,
    TranslationStatus,
)
from vemra.importers import import_po
from vemra.io.json import load_vemra_json
from vemra.logic import Vemra


def _reference(document: BaseStructure) -> str:
    """The file as the standard library prints the same tree."""
    tree: dict[str, Any] = {name: getattr(document, name) for name in HEADER_FIELDS}
    tree["data"] = {unit_id: dataclasses.asdict(unit) for unit_id, unit in document.data.items()}
    return json.dumps(tree, indent=2, ensure_ascii=False, default=str) + "\n"


def _rich_document() -> BaseStructure:
    units = {
        "greeting": Data(
            source='Grüße, 世界\n"quoted" \\ tab\t',
            target="Grüße",
            targets={
                "de": TargetData(text="Hallo", status=TranslationStatus.TRANSLATED),
                "ja": TargetData(text=None, comments=[Comment(context="later")]),
            },
            plural=Plural(variant="one", count=1, category=PluralCategory.ONE),
            meta=Meta(usage_count=3, max_length=40, created="2026-01-01"),
            status=TranslationStatus.DRAFT,
            comments=[Comment(context="c", origin=Origin(system="s"), extensions={"a": "b"})],
            previous_context=AdjacentContext("prev", "Before"),
            extensions={"number": 3, "flag": True, "none": None, "nested": {"x": [1, 2.5]}},
        ),
        "control\x01": Data(source="\x00\x1f\x7f"),
    }
    return BaseStructure(
        "en",
        "de",
        units,
        target_locales=("de", "ja"),
        export_origin="tests",
        extensions={"source_file": "a.po", "path": Path("/tmp/x"), "list": [1, [2, {"k": None}]]},
    )


def test_a_document_is_the_standard_pretty_printed_json(tmp_path: Path) -> None:
    document = _rich_document()
    target = tmp_path / "doc.json"
    Vemra(document)._write_document_json(target, resolve_placeholders=True)
    assert target.read_text(encoding="utf-8") == _reference(document)
    assert b"\r" not in target.read_bytes() and not target.read_bytes().startswith(b"\xef\xbb\xbf")


def test_an_empty_document_closes_data_on_its_own_line(tmp_path: Path) -> None:
    target = tmp_path / "empty.json"
    Vemra(BaseStructure("en", None, {}))._write_document_json(target, resolve_placeholders=True)
    text = target.read_text(encoding="utf-8")
    assert text.endswith('  "data": {\n  }\n}\n')
    assert json.loads(text)["data"] == {}
    assert list(Vemra.parse(target).document.data) == []


_TEXT = st.text(alphabet=st.characters(exclude_categories=("Cs",)), max_size=20)
_PLAIN = st.recursive(
    st.none()
    | st.booleans()
    | st.integers()
    | st.floats(allow_nan=False, allow_infinity=False)
    | _TEXT,
    lambda inner: st.lists(inner, max_size=3) | st.dictionaries(_TEXT, inner, max_size=3),
    max_leaves=8,
)


@settings(max_examples=60, deadline=None)
@given(
    sources=st.lists(_TEXT, min_size=1, max_size=4),
    header_extensions=st.dictionaries(_TEXT, _PLAIN, max_size=3),
    unit_extensions=st.dictionaries(_TEXT, _PLAIN, max_size=3),
)
def test_plain_documents_match_the_reference(
    tmp_path_factory: pytest.TempPathFactory,
    sources: list[str],
    header_extensions: dict[str, Any],
    unit_extensions: dict[str, Any],
) -> None:
    units = {
        f"u{n}": Data(source=source, extensions=dict(unit_extensions))
        for n, source in enumerate(sources)
    }
    document = BaseStructure("en", None, units, extensions=header_extensions)
    target = tmp_path_factory.mktemp("plain") / "doc.json"
    Vemra(document)._write_document_json(target, resolve_placeholders=True)
    assert target.read_text(encoding="utf-8") == _reference(document)


def test_a_written_file_reads_back(tmp_path: Path) -> None:
    document = _rich_document()
    target = tmp_path / "doc.json"
    Vemra(document).output(target)
    for read in (Vemra.parse(target).document, load_vemra_json(target)):
        assert list(read.data) == list(document.data)
        unit = read.data["greeting"]
        assert unit.source == document.data["greeting"].source
        assert unit.targets["de"].text == "Hallo"
        assert unit.plural is not None and unit.plural.category is PluralCategory.ONE
        assert unit.extensions["number"] == "3"
        assert read.extensions["path"] == "/tmp/x"


def test_placeholders_come_back_resolved_or_literal(temp_file: Any, tmp_path: Path) -> None:
    path = temp_file(
        'msgid ""\nmsgstr ""\n"Language: de\\n"\n\nmsgid "Hi %s"\nmsgstr "Hallo %s"\n', "a.po"
    )
    document = import_po(str(path), progress=False)
    resolved, literal = tmp_path / "resolved.json", tmp_path / "literal.json"
    Vemra(document)._write_document_json(resolved, resolve_placeholders=True)
    Vemra(document)._write_document_json(literal, resolve_placeholders=False)
    assert json.loads(resolved.read_text())["data"]["Hi %s"]["source"] == "Hi %s"
    assert resolved.read_bytes() != literal.read_bytes()
    # The document itself is not changed by the preparation.
    assert document.data["Hi %s"].tags is not None


def _nested(depth: int) -> object:
    value: object = "x"
    for _ in range(depth):
        value = [value]
    return value


@pytest.mark.parametrize(
    ("document", "error", "message"),
    [
        (
            BaseStructure("en", None, {"u": Data(source="s", extensions={"n": math.nan})}),
            ValueError,
            "Out of range float values are not JSON compliant: nan",
        ),
        (
            BaseStructure("en", None, {}, extensions={"n": -math.inf}),
            ValueError,
            "Out of range float values are not JSON compliant: -inf",
        ),
        (
            BaseStructure("en", None, {"u": Data(source="s")}, extensions={"deep": _nested(127)}),
            ValueError,
            "value nested too deeply for whole-document JSON",
        ),
        (
            BaseStructure("en", None, {"u": Data(source="s", extensions={"deep": _nested(254)})}),
            ValueError,
            "value nested too deeply for whole-document JSON",
        ),
        (
            BaseStructure("en", None, {"u": Data(source="s", extensions={(1, 2): "t"})}),
            TypeError,
            None,
        ),
        (
            BaseStructure("en", None, {1: Data(source="s")}),
            TypeError,
            "str object expected; got int",
        ),
        (
            BaseStructure("en", None, {"u": "not data"}),
            TypeError,
            "vemra.data.structure.Data object expected; got str",
        ),
    ],
)
def test_refusals_leave_the_target_as_it_was(
    tmp_path: Path, document: BaseStructure, error: type[Exception], message: str | None
) -> None:
    target = tmp_path / "doc.json"
    target.write_bytes(b"old")
    with pytest.raises(error) as raised:
        Vemra(document).output(target)
    if message is not None:
        assert str(raised.value) == message
    assert target.read_bytes() == b"old"
    assert [path.name for path in tmp_path.iterdir()] == ["doc.json"]


@pytest.mark.parametrize(
    ("header_depth", "unit_depth"),
    [(126, 0), (0, 253)],
)
def test_the_deepest_accepted_values_read_back(
    tmp_path: Path, header_depth: int, unit_depth: int
) -> None:
    document = BaseStructure(
        "en",
        None,
        {"u": Data(source="s", extensions={"deep": _nested(unit_depth)})},
        extensions={"deep": _nested(header_depth)},
    )
    target = tmp_path / "deep.json"
    Vemra(document).output(target)
    assert list(Vemra.parse(target).document.data) == ["u"]
