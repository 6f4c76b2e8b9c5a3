"""The regeneration entry points of `vemra.parse.write.regen`: the engine's result for the same
arguments, checks at the call for plain and coroutine functions alike, and the engine loaded only
when an entry point first runs."""

from __future__ import annotations

import asyncio
import inspect
import subprocess
import sys
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

import vemra.parse.write.regen as regen
from vemra.data.structure import BaseStructure, StreamingStructure
from vemra.importers import import_po

PO = """msgid ""
msgstr ""
"Language: de\\n"

# kept comment
msgid "Hello %s"
msgstr ""

msgid "File"
msgstr "Datei"
"""

_DOC = BaseStructure("en", None, {})

NAMES = [
    "csv", "csv_async", "docx", "docx_async", "html", "html_async", "idml", "idml_async", "json",
    "json_async", "json_i18n", "json_i18n_async", "po", "po_async", "pptx", "pptx_async", "tmx",
    "tmx_async", "xliff", "xliff_async", "xlsx", "xlsx_async",
]  # fmt: skip


def test_public_names_and_kinds() -> None:
    assert regen.__all__ == NAMES
    assert regen.Structure == BaseStructure | StreamingStructure
    for name in NAMES:
        assert inspect.iscoroutinefunction(getattr(regen, name)) is name.endswith("_async")


def test_importing_leaves_the_engine_out() -> None:
    script = (
        "import sys, vemra.parse.write.regen as r\n"
        "c = r.po_async(__import__('vemra.data.structure').data.structure.BaseStructure('en', None, {}),"
        " 'a.po', 'b.po')\n"
        "c.close()\n"
        "print('vemra.exporters.regen' in sys.modules)\n"
    )
    result = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, check=True
    )
    assert result.stdout.strip() == "False"


def _translated(original: Path) -> BaseStructure:
    document = import_po(str(original), progress=False)
    unit = document.data["Hello %s"]
    unit.target = "Hallo %s"
    return document


def test_po_regeneration_through_every_road(temp_file: Callable[..., Path], tmp_path: Path) -> None:
    from vemra.exporters.regen import regen_po

    original = temp_file(PO, "original.po")
    regen_po(_translated(original), original, tmp_path / "engine.po")
    expected = (tmp_path / "engine.po").read_bytes()
    assert regen.po(_translated(original), original, tmp_path / "plain.po") is None
    assert (
        asyncio.run(regen.po_async(_translated(original), original, tmp_path / "awaited.po"))
        is None
    )
    _translated(original).regen.po(original, tmp_path / "proxy.po")
    for name in ("plain.po", "awaited.po", "proxy.po"):
        assert (tmp_path / name).read_bytes() == expected
    assert b'msgstr "Hallo %s"' in expected and b"# kept comment" in expected


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("name", "arguments", "keywords", "message"),
    [
        (
            "csv",
            ({}, "a", "b"),
            {},
            "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure]"
            " object expected; got dict",
        ),
        (
            "csv",
            (_DOC, "a", "b"),
            {"include_header_as_data": 1},
            "bool object expected; got int",
        ),
        ("xlsx", (_DOC, "a", "b"), {"sheet_index": "1"}, "int object expected; got str"),
        (
            "po",
            (_DOC, "a", "b"),
            {"target_locale": 5},
            "str or None object expected; got int",
        ),
        (
            "xliff_async",
            (_DOC, "a", "b"),
            {"resolve_placeholders": "x"},
            "bool object expected; got str",
        ),
        ("json_i18n", (_DOC, "a", "b"), {"indent": "2"}, "int object expected; got str"),
        (
            "docx_async",
            (None, "a", "b"),
            {},
            "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure]"
            " object expected; got None",
        ),
    ],
)
def test_argument_checks_at_the_call(
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
    name: str,
    arguments: tuple[Any, ...],
    keywords: dict[str, Any],
    message: str,
) -> None:
    monkeypatch.chdir(tmp_path)
    with pytest.raises(TypeError) as raised:
        getattr(regen, name)(*arguments, **keywords)
    assert str(raised.value) == message
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    ("name", "keywords"),
    [
        ("html", {"target_locale": "de"}),
        ("idml", {"target_locale": "de"}),
        ("docx", {"options": None}),
    ],
)
def test_options_a_format_does_not_take_are_refused(name: str, keywords: dict[str, Any]) -> None:
    with pytest.raises(TypeError):
        getattr(regen, name)(_DOC, "a", "b", **keywords)


def test_options_are_keyword_only() -> None:
    with pytest.raises(TypeError):
        regen.po(_DOC, "a", "b", "de")  # type: ignore[misc]
