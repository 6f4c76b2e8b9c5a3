"""The document a PO file describes: modes and their resolution, locales, the header entry
as extensions, and whole-file materialisation."""

from __future__ import annotations

import json
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from vemra import _travex
from vemra.data.structure import BaseStructure, Data

from .support import read_units

HEADER = (
    "# header translator\n"
    "#. header extracted\n"
    "#, fuzzy\n"
    '#| msgid "previous"\n'
    'msgid ""\n'
    'msgstr ""\n'
    '"Language: de_AT\\n"\n'
    '"language: fr\\n"\n'
    '"X-Generator: Poedit 3.4\\n"\n'
    '"Plural-Forms: nplurals=2; plural=(n != 1);\\r\\n"\n'
    '"A: 1\\n"\n'
    '"no colon line\\n"\n'
    '"A: 2\\n"\n'
    '"Quote\\"d: tab\\there\\n"\n'
    "\n"
    'msgid "a"\nmsgstr "b"\n'
)


def header_of(reader: Any) -> dict[str, Any]:
    return {
        name: getattr(reader, name)
        for name in (
            "source_locale",
            "target_locale",
            "target_locales",
            "source_language",
            "target_language",
            "target_languages",
            "export_origin",
            "export_timestamp",
        )
    }


def test_header_entry_becomes_document_metadata(temp_file: Callable[..., Path]) -> None:
    reader = _travex.PoReader(str(temp_file(HEADER, "messages.po")))
    assert header_of(reader) == {
        "source_locale": "",
        "target_locale": "de_AT",
        "target_locales": ["de_AT"],
        "source_language": None,
        "target_language": "de",
        "target_languages": ["de"],
        "export_origin": "Poedit 3.4",
        "export_timestamp": "",
    }
    extensions = reader.extensions
    metadata = extensions.pop("po_metadata_json")
    assert extensions == {
        "input_format": "po",
        "po_import_mode": "gettext",
        "po_header_translator_comments": "header translator",
        "po_header_extracted_comments": "header extracted",
        "po_header_flags": "fuzzy",
        "po_header_previous": 'msgid "previous"',
    }
    # Sorted by key, compact, the last of equal keys wins, both spellings of "Language" kept.
    assert metadata == (
        '{"A":"2","Language":"de_AT","Plural-Forms":"nplurals=2; plural=(n != 1);",'
        '"Quote\\"d":"tab\\there","X-Generator":"Poedit 3.4","language":"fr"}'
    )
    assert json.loads(metadata)['Quote"d'] == "tab\there"
    # The header is no unit, and the attributes outlive the input.
    assert [u for u, _ in reader.read_batch()] == ["a"]
    assert reader.closed
    reader.close()
    assert header_of(reader)["target_locale"] == "de_AT"
    assert reader.extensions["po_import_mode"] == "gettext"
    assert reader.extensions is not reader.extensions


def header_with(language: str | None) -> str:
    body = (
        f'"Language: {language}\\n"\n' if language is not None else '"Project-Id-Version: x\\n"\n'
    )
    return 'msgid ""\nmsgstr ""\n' + body + '\nmsgid "a"\nmsgstr "b"\n'


MODES = [
    # (file name, mode, source_locale, target_locale, header Language) ->
    # (po_import_mode, source_locale, source_language, target_locale, target_language)
    ("a.po", "auto", None, None, "de_AT", ("gettext", "", None, "de_AT", "de")),
    ("a.po", "auto", None, None, "", ("gettext", "", None, None, None)),
    ("a.po", "auto", None, None, None, ("gettext", "", None, None, None)),
    ("a.po", "gettext", "en_US", "pt-BR", "de", ("gettext", "en_US", "en", "pt-BR", "pt")),
    ("a.po", "gettext", "", "", "de", ("gettext", "", None, "", "")),
    ("messages.POT", "auto", None, None, "de", ("source", "", None, None, None)),
    ("messages.POT", "auto", "en", "de", "fr", ("source", "en", "en", None, None)),
    ("pot", "auto", None, None, "de", ("gettext", "", None, "de", "de")),
    (".pot", "auto", None, None, "de", ("gettext", "", None, "de", "de")),
    ("a.pot.bak", "auto", None, None, "de", ("gettext", "", None, "de", "de")),
    ("a.pot", "gettext", None, None, "de", ("gettext", "", None, "de", "de")),
    ("a.po", "source", "EN", "de", "fr", ("source", "EN", "en", None, None)),
    (
        "a.po",
        "target_as_source",
        None,
        "de",
        "fr_CA",
        ("target_as_source", "fr_CA", "fr", None, None),
    ),
    ("a.po", "target_as_source", "en", None, "fr", ("target_as_source", "en", "en", None, None)),
    ("a.po", "msgid_as_id", "", None, "fr", ("target_as_source", "", None, None, None)),
    ("a.po", "msgid_as_source", None, None, "it", ("gettext", "", None, "it", "it")),
]


@pytest.mark.parametrize(("name", "mode", "source", "target", "language", "expected"), MODES)
def test_modes_and_locales(
    temp_file: Callable[..., Path],
    name: str,
    mode: str,
    source: str | None,
    target: str | None,
    language: str | None,
    expected: tuple[str, str, str | None, str | None, str | None],
) -> None:
    path = temp_file(header_with(language), name)
    reader = _travex.PoReader(str(path), source, target, mode)
    import_mode, source_locale, source_language, target_locale, target_language = expected
    assert reader.extensions["po_import_mode"] == import_mode
    assert reader.source_locale == source_locale
    assert reader.source_language == source_language
    assert reader.target_locale == target_locale
    assert reader.target_language == target_language
    assert reader.target_locales == ([] if target_locale is None else [target_locale])
    assert reader.target_languages == ([] if target_language is None else [target_language])
    reader.close()
    document = _travex.materialize_po(
        str(path), source_locale=source, target_locale=target, mode=mode
    )
    assert document.extensions["po_import_mode"] == import_mode
    assert (document.source_locale, document.target_locale) == (source_locale, target_locale)


def test_file_without_header_has_only_the_import_extensions(temp_file: Callable[..., Path]) -> None:
    reader = _travex.PoReader(str(temp_file('#, fuzzy\nmsgid "a"\nmsgstr "b"\n', "messages.po")))
    assert reader.extensions == {"input_format": "po", "po_import_mode": "gettext"}
    assert reader.export_origin == ""
    assert [u for u, _ in reader.read_batch()] == ["a"]


@pytest.mark.parametrize("mode", ["Auto", "text", "", "gettext ", "auto\n\x01"])
def test_unknown_mode_is_refused_before_the_file_is_opened(tmp_path: Path, mode: str) -> None:
    missing = tmp_path / "missing.po"
    quoted = json.dumps(mode).replace("\\u0001", "\\u{1}")
    message = f"PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got {quoted}"
    with pytest.raises(ValueError) as caught:
        _travex.PoReader(str(missing), mode=mode)
    assert str(caught.value) == message
    with pytest.raises(ValueError) as again:
        _travex.materialize_po(str(missing), mode=mode)
    assert str(again.value) == message


def test_materialize_returns_the_whole_document(temp_file: Callable[..., Path]) -> None:
    content = (
        HEADER
        + '\nmsgid "a"\nmsgstr "again"\n\nmsgid "n"\nmsgid_plural "ns"\nmsgstr[0] "x"\nmsgstr[1] "y"\nmsgstr[2] "z"\n'
    )
    path = temp_file(content, "messages.po")
    document = _travex.materialize_po(str(path))
    assert isinstance(document, BaseStructure)
    assert list(document.data) == ["a", "a#2", "n", "n[1]", "n[2]"]
    assert all(isinstance(unit, Data) for unit in document.data.values())
    assert document.data["a#2"].target == "again"
    streamed = read_units(path)
    assert list(document.data.items()) == streamed
    assert document.format_version == "0.1"
    assert (document.target_locale, list(document.target_locales), document.export_origin) == (
        "de_AT",
        ["de_AT"],
        "Poedit 3.4",
    )
    reader = _travex.PoReader(str(path))
    assert document.extensions == reader.extensions


def test_materialize_of_a_header_only_file(temp_file: Callable[..., Path]) -> None:
    document = _travex.materialize_po(str(temp_file(HEADER.split('\nmsgid "a"')[0], "messages.po")))
    assert document.data == {}
    assert document.extensions["input_format"] == "po"


@pytest.mark.parametrize("units_first", [True, False])
def test_materialize_raises_and_returns_nothing_on_malformed_input(
    temp_file: Callable[..., Path], units_first: bool
) -> None:
    content = ('msgid "a"\n\n' * 300 if units_first else "") + "msgid bad\n"
    path = temp_file(content, "messages.po")
    line = 601 if units_first else 1
    with pytest.raises(ValueError, match=f'^{path}:{line}: invalid PO string literal: "bad"$'):
        _travex.materialize_po(str(path))


def test_materialize_missing_file_is_an_os_error(tmp_path: Path) -> None:
    with pytest.raises(FileNotFoundError):
        _travex.materialize_po(str(tmp_path / "missing.po"))
