"""Dictionary rows of real files of every detected format, against the units the import
pipeline reads from the same files."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from tests.importers.support import CODE_ONLY_TMX, Files, open_paths
from vemra.data.dict_projection import iter_file_rows, iter_structure_rows
from vemra.data.interchange_types import DictField, StringMode
from vemra.format_detection import detect_format
from vemra.importers import _streaming_structure, import_file

ALL_FIELDS = tuple(DictField)
TEXTS = (DictField.SOURCE, DictField.TARGET)

XLIFF_12 = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
    '<file original="app" source-language="en" target-language="de" datatype="plaintext"><body>'
    '<trans-unit id="x1"><source>Hello <g id="1">bold</g></source>'
    '<target state="translated">Hallo <g id="1">fett</g></target></trans-unit>'
    '<trans-unit id="x2"><source>World</source></trans-unit>'
    "</body></file></xliff>\n"
)
XLIFF_20 = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<xliff xmlns="urn:oasis:names:tc:xliff:document:2.0" version="2.0" srcLang="en" trgLang="de">'
    '<file id="f1"><unit id="u1"><segment><source>Hello <pc id="1">bold</pc></source>'
    '<target>Hallo <pc id="1">fett</pc></target></segment></unit>'
    '<unit id="u2"><segment><source>World</source></segment></unit></file></xliff>\n'
)
PO_TEXT = 'msgid "Hello"\nmsgstr "Hallo"\n\nmsgid "World"\nmsgstr ""\n'


# Each file, the format detection names it, and the (source, target) of its rows in the raw
# string mode: the texts as the file writes them.
FORMATS: list[tuple[str, Callable[[Files], str], str, list[tuple[str, str]]]] = [
    ("po", lambda files: files.po(text=PO_TEXT), "po", [("Hello", "Hallo"), ("World", "")]),
    (
        "xliff-1.2",
        lambda files: files.xliff(text=XLIFF_12),
        "xliff",
        [('Hello <g id="1">bold</g>', 'Hallo <g id="1">fett</g>'), ("World", "")],
    ),
    (
        "xliff-2.0",
        lambda files: files.xliff("a.xlf", XLIFF_20),
        "xliff",
        [('Hello <pc id="1">bold</pc>', 'Hallo <pc id="1">fett</pc>'), ("World", "")],
    ),
    (
        "tmx",
        lambda files: files.tmx(text=CODE_ONLY_TMX),
        "tmx",
        [("Hello", "Hallo"), ('Hi <ph x="1">{0}</ph>', '<ph x="1">{0}</ph>')],
    ),
    ("json-i18n", lambda files: files.json_i18n(), "json_i18n", [("Hello", ""), ("Open", "")]),
    ("csv", lambda files: files.csv(), "csv", [("Hello", "Hallo"), ("World", "Welt")]),
    (
        "xlsx",
        lambda files: files.xlsx(
            rows=[["id", "en", "de"], ["s1", "Hello", "Hallo"], ["s2", "World", ""]]
        ),
        "xlsx",
        [("Hello", "Hallo"), ("World", "")],
    ),
    ("vemra", lambda files: files.vemra(), "vemra", [("Hello", ""), ("World", "")]),
    ("vemra-json", lambda files: files.vemra_json(), "vemra_json", [("Hello", "")]),
    ("html", lambda files: files.html(), "html", [("Hello <b>bold</b>", ""), ("World", "")]),
    ("idml", lambda files: files.idml(), "idml", [("Hello", ""), ("World", "")]),
]


@pytest.fixture
def files(tmp_path: Path) -> Files:
    return Files(tmp_path)


def importer_rows(path: str, strings: StringMode, **options: Any) -> list[dict[str, str]]:
    """The rows of the units the pipeline's whole-file import reads from `path`."""
    document = import_file(path, **options)
    return list(
        iter_structure_rows(
            _streaming_structure(document, iter(document.data.items())),
            fields=ALL_FIELDS,
            strings=strings,
        )
    )


@pytest.mark.parametrize(
    ("build", "detected", "raw_texts"),
    [case[1:] for case in FORMATS],
    ids=[case[0] for case in FORMATS],
)
def test_rows_of_a_real_file_of_every_detected_format(
    build: Callable[[Files], str],
    detected: str,
    raw_texts: list[tuple[str, str]],
    files: Files,
) -> None:
    path = build(files)
    assert detect_format(path) == detected
    for strings in StringMode:
        found = list(iter_file_rows(Path(path), "", "", "", ALL_FIELDS, strings))
        assert found == importer_rows(path, strings)
    raw = iter_file_rows(path, "", "", "", TEXTS, StringMode.RAW)
    assert [(row["source"], row["target"]) for row in raw] == raw_texts
    # Leaving after the first row releases the file.
    rows: Any = iter_file_rows(path, "", "", "", TEXTS, StringMode.SANITIZED)
    next(rows)
    rows.close()
    assert path not in open_paths()


@pytest.mark.parametrize(
    "options",
    [
        {},
        {"runtime_placeholders": False},
        {"inline_placeholders": False},
        {"runtime_placeholders": False, "inline_placeholders": False},
    ],
)
def test_placeholder_options_reach_the_reader(options: dict[str, bool], files: Files) -> None:
    path = files.xliff(text=XLIFF_12.replace("Hello <g", "Hello %s <g"))
    found = list(iter_file_rows(path, "", "", "", ALL_FIELDS, StringMode.SANITIZED, **options))
    assert found == importer_rows(path, StringMode.SANITIZED, **options)
    assert ("%s" in found[0]["source"]) is not options.get("runtime_placeholders", True)


def test_requested_languages_and_domain_of_a_real_file(files: Files) -> None:
    path = files.tmx(
        "l.tmx",
        '<?xml version="1.0"?><tmx version="1.4"><header srclang="en-GB" datatype="plaintext"'
        ' segtype="sentence" adminlang="en" o-tmf="t" creationtool="t" creationtoolversion="1"/>'
        '<body><tu tuid="t1"><tuv xml:lang="en-GB"><seg>Hello</seg></tuv>'
        '<tuv xml:lang="pt-BR"><seg>Olá</seg></tuv><tuv xml:lang="de"><seg>Hallo</seg></tuv></tu>'
        "</body></tmx>",
    )
    found = list(iter_file_rows(path, "EN_gb", "pt", "legal", ALL_FIELDS, StringMode.SANITIZED))
    assert [
        (
            row["source_language"],
            row["target_locale"],
            row["target_language"],
            row["domain"],
            row["target"],
        )
        for row in found
    ] == [("en", "pt-BR", "pt", "legal", "Olá")]
