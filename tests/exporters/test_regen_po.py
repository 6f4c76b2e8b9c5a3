"""PO regeneration: the original comes back line for line, only the msgstr lines of entries
with a translation rewritten, every entry looked up under the id the importers gave it."""

from __future__ import annotations

import subprocess
import sys
import textwrap
import threading
from pathlib import Path
from typing import Any

import pytest

from tests.gettext_check import msgfmt_check
from vemra.data.structure import (
    BaseStructure,
    Data,
    StreamingStructure,
    TargetData,
    TextPart,
    TranslationStatus,
)
from vemra.exporters import regen
from vemra.exporters.regen import regen_po
from vemra.exporters.regen._base import _TextLines, _UnitProvider
from vemra.exporters.regen._po import (
    _is_obsolete_po_block,
    _po_field_value,
    _po_plural_indexes,
    _po_quote,
    _po_string_value,
    _regen_po,
    _replace_po_directive,
    _updated_po_block,
)
from vemra.importers import import_po, stream_po
from vemra.io.atomic import AsyncExportCancelled

HEADER = (
    "# Translation of the demo.\n"
    "# Copyright holder.\n"
    "#, fuzzy\n"
    'msgid ""\n'
    'msgstr ""\n'
    '"Project-Id-Version: demo\\n"\n'
    '"Content-Type: text/plain; charset=UTF-8\\n"\n'
    '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n'
    '"Language: fr\\n"\n'
)

ORIGINAL = (
    HEADER + "\n" + "#. Greeting\n"
    "#: app.c:1\n"
    "#, fuzzy, c-format\n"
    '#| msgid "Hi %s"\n'
    'msgid "Hello %s"\n'
    'msgstr ""\n'
    '"old "\n'
    '"text"\n'
    "\n"
    'msgctxt "menu"\n'
    'msgid "Open"\n'
    'msgstr ""\n'
    "  \t\n"
    "\n"
    'msgid ""\n'
    '"Hello "\n'
    '"world"\n'
    'msgstr ""\n'
    "\n"
    'msgid "file"\n'
    'msgid_plural "files"\n'
    'msgstr[0] ""\n'
    'msgstr[1] ""\n'
    "\n"
    'msgid "bell\\a"\n'
    'msgstr ""\n'
    "\n"
    'msgid "no translation"\n'
    'msgstr "kept"\n'
    "\n"
    '#~ msgid "old"\n'
    '#~ msgstr "vieux"\n'
)


def translated(document: Any, texts: dict[str, str]) -> Any:
    for unit_id, text in texts.items():
        document.data[unit_id].target = text
    return document


def test_untouched_regeneration_is_byte_for_byte(temp_file: Any, tmp_path: Path) -> None:
    content = ("\ufeff" + ORIGINAL.replace("\n", "\r\n")).encode("utf-8") + b'msgid "cr"\rmsgstr ""'
    original = temp_file(content, "in.po")
    output = tmp_path / "out.po"
    document = import_po(str(original), "en", "fr", progress=False)
    for unit in document.data.values():
        unit.target = None
    regen_po(document, original, output)
    assert output.read_bytes() == content
    regen_po(BaseStructure("en", "fr", {}), original, output)
    assert output.read_bytes() == content


def test_translations_in_place(temp_file: Any, tmp_path: Path) -> None:
    original = temp_file(ORIGINAL, "in.po")
    document = import_po(str(original), "en", "fr", progress=False)
    assert list(document.data) == [
        "Hello %s",
        "po-1",
        "Hello world",
        "file",
        "file[1]",
        "po-4",
        "no translation",
    ]
    translated(
        document,
        {
            "Hello %s": "Bonjour %s",
            "po-1": "Ouvrir",
            "Hello world": 'Bonjour\tle \u00e9monde \\ "q"',
            "file": "fichier",
            "file[1]": "fichiers",
            "po-4": "sonnerie\x1b",
        },
    )
    output = tmp_path / "out.po"
    regen_po(document, original, output)
    expected = (
        ORIGINAL.replace('msgstr ""\n"old "\n"text"\n', 'msgstr "Bonjour %s"\n')
        .replace('msgid "Open"\nmsgstr ""\n', 'msgid "Open"\nmsgstr "Ouvrir"\n')
        .replace(
            '"world"\nmsgstr ""\n', '"world"\nmsgstr "Bonjour\\tle \u00e9monde \\\\ \\"q\\""\n'
        )
        .replace('msgstr[0] ""\nmsgstr[1] ""\n', 'msgstr[0] "fichier"\nmsgstr[1] "fichiers"\n')
        .replace('"bell\\a"\nmsgstr ""\n', '"bell\\a"\nmsgstr "sonnerie\\033"\n')
    )
    assert output.read_text(encoding="utf-8") == expected
    msgfmt_check(output, header=False)
    again = import_po(str(output), "en", "fr", progress=False)
    assert again.data["po-4"].target == "sonnerie\x1b"
    assert again.data["Hello world"].target == 'Bonjour\tle \u00e9monde \\ "q"'
    assert again.data["file[1]"].target == "fichiers"
    assert again.data["no translation"].target == "kept"


# Entries in every state, msgstr lines wrapped, escaped in more than one way, and previous
# lines; each entry's msgid says how it was read.
STATES = (
    HEADER + "\n"
    "#. extracted\n"
    "#: app.c:1\n"
    "#, fuzzy, c-format\n"
    '#| msgid "Old %s"\n'
    '#| "wrapped"\n'
    'msgid "fuzzy %s"\n'
    'msgstr "flou %s"\n'
    "\n"
    "# translator\n"
    "#, c-format\n"
    'msgid "wrapped %d"\n'
    'msgstr ""\n'
    '"un texte %d sur "\n'
    '"deux lignes\\n"\n'
    "\n"
    "#, fuzzy\n"
    'msgid "only fuzzy"\n'
    'msgstr "seul"\n'
    "\n"
    'msgid "escaped"\n'
    'msgstr "\\x41\\101\\u00e9"\n'
    "\n"
    'msgid "new"\n'
    'msgstr ""\n'
    "\n"
    "#,fuzzy,no-wrap\n"
    'msgid "file"\n'
    'msgid_plural "files"\n'
    'msgstr[0] "fichier"\n'
    'msgstr[1] ""\n'
    '"fichiers"\n'
    "\n"
    'msgctxt "menu"\n'
    'msgid "Open"\n'
    'msgstr "Ouvrir"\n'
    "\n"
    '#~ msgid "old"\n'
    '#~ msgstr "vieux"\n'
)


@pytest.mark.parametrize("kind", ["import", "stream"])
@pytest.mark.parametrize("ends", ["\n", "\r\n"])
def test_regenerated_as_read_is_the_original_byte_for_byte(
    kind: str, ends: str, temp_file: Any, tmp_path: Path
) -> None:
    content = STATES.replace("\n", ends).encode("utf-8")
    original = temp_file(content, "in.po")
    document: Any = (
        import_po(str(original), "en", "fr", progress=False)
        if kind == "import"
        else stream_po(str(original), "en", "fr")
    )
    output = tmp_path / "out.po"
    regen_po(document, original, output)
    assert output.read_bytes() == content


def test_fuzzy_flag_follows_the_status(temp_file: Any, tmp_path: Path) -> None:
    original = temp_file(STATES, "in.po")
    document = import_po(str(original), "en", "fr", progress=False)
    statuses = {unit_id: unit.status for unit_id, unit in document.data.items()}
    assert statuses == {
        "fuzzy %s": TranslationStatus.DRAFT,
        "wrapped %d": TranslationStatus.TRANSLATED,
        "only fuzzy": TranslationStatus.DRAFT,
        "escaped": TranslationStatus.TRANSLATED,
        "new": TranslationStatus.NEW,
        "file": TranslationStatus.DRAFT,
        "file[1]": TranslationStatus.DRAFT,
        "po-6": TranslationStatus.TRANSLATED,
    }
    data = document.data
    # Reviewed: the fuzzy flag and the previous lines go, the other flags stay.
    data["fuzzy %s"].status = TranslationStatus.TRANSLATED
    reviewed = data["fuzzy %s"]
    assert reviewed.target == "flou {VEMRA_P1}" and reviewed.tags is not None
    reviewed.target = "nouveau {VEMRA_P1}"
    reviewed.tags.target_parts[0] = TextPart("nouveau ")
    data["only fuzzy"].status = TranslationStatus.APPROVED
    # A reviewed text that is not changed: only its flag changes.
    data["file"].status = TranslationStatus.REVIEWED
    data["file[1]"].status = TranslationStatus.REVIEWED
    # Back to draft: the flag is added, to the flag line or on a line of its own.
    data["wrapped %d"].status = TranslationStatus.DRAFT
    data["po-6"].status = TranslationStatus.DRAFT
    # Filled in with the status unknown or new: the flags stay as they stand.
    data["new"].target = "nouveau"
    data["escaped"].status = TranslationStatus.UNKNOWN
    data["escaped"].target = "échappé"
    output = tmp_path / "out.po"
    regen_po(document, original, output)
    expected = (
        STATES.replace(
            '#, fuzzy, c-format\n#| msgid "Old %s"\n#| "wrapped"\nmsgid "fuzzy %s"\n'
            'msgstr "flou %s"\n',
            '#, c-format\nmsgid "fuzzy %s"\nmsgstr "nouveau %s"\n',
        )
        .replace('#, fuzzy\nmsgid "only fuzzy"\n', 'msgid "only fuzzy"\n')
        .replace("#,fuzzy,no-wrap\n", "#, no-wrap\n")
        .replace('#, c-format\nmsgid "wrapped', '#, fuzzy, c-format\nmsgid "wrapped')
        .replace('msgctxt "menu"\n', '#, fuzzy\nmsgctxt "menu"\n')
        .replace('msgid "new"\nmsgstr ""\n', 'msgid "new"\nmsgstr "nouveau"\n')
        .replace('msgstr "\\x41\\101\\u00e9"\n', 'msgstr "échappé"\n')
    )
    assert output.read_text(encoding="utf-8") == expected
    msgfmt_check(output)
    import polib

    entries = {entry.msgid: entry for entry in polib.pofile(str(output))}
    assert entries["fuzzy %s"].flags == ["c-format"]
    assert entries["fuzzy %s"].previous_msgid is None
    assert entries["only fuzzy"].flags == []
    assert entries["file"].flags == ["no-wrap"]
    assert entries["file"].msgstr_plural == {0: "fichier", 1: "fichiers"}
    assert entries["wrapped %d"].flags == ["fuzzy", "c-format"]
    assert entries["Open"].flags == ["fuzzy"]
    assert entries["new"].flags == [] and entries["escaped"].flags == []
    again = import_po(str(output), "en", "fr", progress=False)
    assert {unit_id: unit.status for unit_id, unit in again.data.items()} == {
        **statuses,
        "fuzzy %s": TranslationStatus.TRANSLATED,
        "only fuzzy": TranslationStatus.TRANSLATED,
        "file": TranslationStatus.TRANSLATED,
        "file[1]": TranslationStatus.TRANSLATED,
        "wrapped %d": TranslationStatus.DRAFT,
        "new": TranslationStatus.TRANSLATED,
        "po-6": TranslationStatus.DRAFT,
    }


def test_byte_order_mark_before_the_first_entry(temp_file: Any, tmp_path: Path) -> None:
    content = '\ufeffmsgid "a\\001"\nmsgstr ""\n\nmsgctxt "c"\nmsgid "b"\nmsgstr ""\n'
    original = temp_file(content, "in.po")
    document = import_po(str(original), "en", "fr", progress=False)
    assert list(document.data) == ["po-0", "po-1"]
    translated(document, {"po-0": "A", "po-1": "B"})
    output = tmp_path / "out.po"
    regen_po(document, original, output)
    assert output.read_text(encoding="utf-8") == content.replace(
        'msgid "a\\001"\nmsgstr ""', 'msgid "a\\001"\nmsgstr "A"'
    ).replace('msgid "b"\nmsgstr ""', 'msgid "b"\nmsgstr "B"')
    assert output.read_bytes().startswith(b"\xef\xbb\xbfmsgid")


def test_crlf_lines_kept_and_replaced_line_ends_in_lf(temp_file: Any, tmp_path: Path) -> None:
    original = temp_file(b'msgid "a"\r\nmsgstr ""\r\n\r\nmsgid "b"\r\nmsgstr ""\r\n', "in.po")
    document = BaseStructure("en", "fr", {"a": Data("a", target="A")})
    output = tmp_path / "out.po"
    regen_po(document, original, output)
    assert output.read_bytes() == b'msgid "a"\r\nmsgstr "A"\n\r\nmsgid "b"\r\nmsgstr ""\r\n'


@pytest.mark.parametrize(
    ("original", "expected"),
    [
        ('msgid "a"\n', 'msgid "a"\nmsgstr "A"\n'),
        # An unterminated last line is ended before the new line.
        ('msgid "a"', 'msgid "a"\nmsgstr "A"\n'),
        ('msgid "a"\nmsgid_plural "as"\n', 'msgid "a"\nmsgid_plural "as"\nmsgstr[0] "A"\n'),
    ],
)
def test_missing_directive_is_appended(
    original: str, expected: str, temp_file: Any, tmp_path: Path
) -> None:
    source = temp_file(original, "in.po")
    output = tmp_path / "out.po"
    regen_po(BaseStructure("en", "fr", {"a": Data("a", target="A")}), source, output)
    assert output.read_text(encoding="utf-8") == expected


def test_plural_form_without_unit_keeps_its_line(temp_file: Any, tmp_path: Path) -> None:
    source = temp_file('msgid "a"\nmsgid_plural "as"\nmsgstr[0] "x"\nmsgstr[1] "y"\n', "in.po")
    output = tmp_path / "out.po"
    regen_po(BaseStructure("en", "fr", {"a[1]": Data("a", target="B")}), source, output)
    assert output.read_text(encoding="utf-8") == (
        'msgid "a"\nmsgid_plural "as"\nmsgstr[0] "x"\nmsgstr[1] "B"\n'
    )


def test_gettext_keys_for_documents_from_elsewhere(temp_file: Any, tmp_path: Path) -> None:
    # Hand-built units keyed as gettext keys them: the context joined with U+0004.
    source = temp_file(
        'msgctxt "menu"\nmsgid "Open"\nmsgstr ""\n\nmsgctxt ""\nmsgid "E"\nmsgstr ""\n', "in.po"
    )
    document = BaseStructure(
        "en", "fr", {"menu\x04Open": Data("Open", target="O"), "E": Data("E", target="e")}
    )
    output = tmp_path / "out.po"
    regen_po(document, source, output)
    assert output.read_text(encoding="utf-8") == (
        'msgctxt "menu"\nmsgid "Open"\nmsgstr "O"\n\nmsgctxt ""\nmsgid "E"\nmsgstr "e"\n'
    )


def test_locale_chooses_the_target(temp_file: Any, tmp_path: Path) -> None:
    source = temp_file('msgid "a"\nmsgstr ""\n', "in.po")
    unit = Data("a", target="legacy", targets={"fr": TargetData("fr"), "de": TargetData("de")})
    document = BaseStructure("en", "fr", {"a": unit})
    output = tmp_path / "out.po"
    regen_po(document, source, output)
    assert 'msgstr "fr"' in output.read_text(encoding="utf-8")
    regen_po(document, source, output, target_locale="de")
    assert 'msgstr "de"' in output.read_text(encoding="utf-8")
    regen_po(document, source, output, target_locale="ja")
    assert 'msgstr "legacy"' in output.read_text(encoding="utf-8")


ID_FILE = (
    'msgid ""\nmsgstr "Language: fr\\n"\n\n'
    "#. vemra-unit-id-v1:" + b"my".hex() + "\n"
    'msgid "Hello"\nmsgstr ""\n\n'
    'msgctxt "menu"\nmsgid "Hello"\nmsgstr ""\n\n'
    'msgid "Hello"\nmsgstr ""\n\n'
    'msgctxt ""\nmsgid "Edit"\nmsgstr ""\n\n'
    'msgid "ctl\\001"\nmsgstr ""\n\n'
    'msgid "Hello"\nmsgid_plural "Hellos"\nmsgstr[0] ""\nmsgstr[1] ""\n\n'
    'msgid "Hello[1]"\nmsgstr ""\n'
)


@pytest.mark.parametrize("kind", ["import", "stream"])
def test_every_importer_id_gets_its_translation(kind: str, temp_file: Any, tmp_path: Path) -> None:
    original = temp_file(ID_FILE, "in.po")
    imported = import_po(str(original), "en", "fr", progress=False)
    ids = list(imported.data)
    assert ids == ["my", "po-1", "Hello", "po-3", "po-4", "Hello#2", "Hello#2[1]", "Hello[1]"]
    output = tmp_path / "out.po"
    if kind == "import":
        document: Any = translated(imported, {unit_id: "T " + unit_id for unit_id in ids})
    else:
        document = stream_po(str(original), "en", "fr")

        def with_targets(items: Any) -> Any:
            for unit_id, unit in items:
                unit.target = "T " + unit_id
                yield unit_id, unit

        document.items = with_targets(document.items)
    regen_po(document, original, output)
    again = import_po(str(output), "en", "fr", progress=False)
    assert {unit_id: unit.target for unit_id, unit in again.data.items()} == {
        unit_id: "T " + unit_id for unit_id in ids
    }


def test_streaming_document_stops_at_a_miss(temp_file: Any, tmp_path: Path) -> None:
    original = temp_file("".join(f'msgid "m{i}"\nmsgstr ""\n\n' for i in range(5)), "in.po")
    pairs = [(f"m{i}", Data("s", target=f"T{i}")) for i in (0, 1, 3, 4)]
    regen_po(StreamingStructure("en", "fr", iter(pairs)), original, tmp_path / "out.po")
    text = (tmp_path / "out.po").read_text(encoding="utf-8")
    # m2 is missing: the scan reads to the end, and only the last unit stays at hand.
    assert [line for line in text.splitlines() if line.startswith("msgstr")] == [
        'msgstr "T0"',
        'msgstr "T1"',
        'msgstr ""',
        'msgstr ""',
        'msgstr "T4"',
    ]


def test_obsolete_and_header_blocks_are_never_rewritten(temp_file: Any, tmp_path: Path) -> None:
    original = temp_file(
        'msgid ""\nmsgstr "Language: de\\n"\n\n#~ msgid "old"\n#~ msgstr "x"\n', "in.po"
    )
    document = BaseStructure("en", "fr", {"": Data("", target="h"), "old": Data("o", target="y")})
    regen_po(document, original, tmp_path / "out.po")
    assert (tmp_path / "out.po").read_bytes() == original.read_bytes()


@pytest.mark.parametrize(
    ("value", "quoted"),
    [
        ("plain", '"plain"'),
        ('a"b\\c', '"a\\"b\\\\c"'),
        ("\b\t\n\f\r", '"\\b\\t\\n\\f\\r"'),
        ("\x1b\x00\x07\x0b\x1f", '"\\033\\000\\007\\013\\037"'),
        ("/\x7f\u00e9\U0001f600", '"/\x7f\u00e9\U0001f600"'),
        # Not printable, yet no control: quotes and backslashes escaped all the same.
        ('\u00a0"\u2028\\', '"\u00a0\\"\u2028\\\\"'),
        ("\u00a0\u2028", '"\u00a0\u2028"'),
        ('\x1b"', '"\\033\\""'),
    ],
)
def test_po_quote(value: str, quoted: str) -> None:
    assert _po_quote(value) == quoted


@pytest.mark.parametrize(
    ("token", "value"),
    [
        ('"a\\d"', "ad"),
        ('"\\x41"', "A"),
        ('"\\u0041"', "u0041"),
        ('"\\N{X}"', "N{X}"),
        ('"\\?"', "?"),
        ('"\\033"', "\x1b"),
        ('"a" "b"', "ab"),
        ('"\\n\\t\\"\\\\"', '\n\t"\\'),
        # Quotes alone, and quotes beside other escapes.
        ('"say \\"hi\\""', 'say "hi"'),
        ('"a\\\\\\"b"', 'a\\"b'),
        ('"\\"\\303\\251\\""', '"\u00e9"'),
        ('"\\"x\\\\"', '"x\\'),
    ],
)
def test_po_string_value_decodes_as_the_importers(token: str, value: str) -> None:
    assert _po_string_value(token) == value


def test_bad_token_names_the_file_and_line(temp_file: Any, tmp_path: Path) -> None:
    original = temp_file('msgid "a"\nmsgstr ""\n\nmsgid "unterminated\nmsgstr ""\n', "in.po")
    output = temp_file(b"old", "out.po")
    with pytest.raises(ValueError) as raised:
        regen_po(BaseStructure("en", "fr", {}), original, output)
    assert str(raised.value).startswith(str(original) + ":4: Invalid PO string literal")
    assert output.read_bytes() == b"old"


def test_block_functions() -> None:
    block = ['msgid ""\n', '  "Hello "\n', '"world"\n', 'msgstr "x"\n', '"y"\n', "#. c\n"]
    assert _po_field_value(block, "msgid") == "Hello world"
    assert _po_field_value(block, "msgctxt") == ""
    assert not _is_obsolete_po_block(block) and _is_obsolete_po_block(['#~ msgid "a"\n'])
    assert _replace_po_directive(block, "msgstr", "z") == [*block[:3], 'msgstr "z"\n', "#. c\n"]
    assert _po_plural_indexes(
        ["msgstr[1] x\n", "  msgstr[ +2 ]\n", "msgstr[x]\n", "msgstr[0\n", "msgstr[1]\n"]
    ) == (
        1,
        2,
        1,
    )
    provider = _UnitProvider(
        BaseStructure("en", "fr", {"Hello world": Data("s", target="T")}), resolve_placeholders=True
    )
    assert _updated_po_block(provider, block, "fr") == [*block[:3], 'msgstr "T"\n', "#. c\n"]


@pytest.mark.parametrize("extra", [0, 1])
def test_block_limit_at_its_value_and_one_more(
    extra: int, temp_file: Any, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setattr(regen, "_MAX_PO_BLOCK_CHARACTERS", 40)
    # 10 + 10 + 20 characters, terminators included.
    block = 'msgid "a"\nmsgstr ""\n#. ' + "x" * (16 + extra) + "\n"
    original = temp_file(block + "\n   \n", "in.po")
    output = temp_file(b"old", "out.po")
    if extra:
        with pytest.raises(ValueError) as raised:
            regen_po(BaseStructure("en", "fr", {}), original, output)
        assert str(raised.value) == "PO entry exceeds its regeneration size limit"
        assert output.read_bytes() == b"old"
    else:
        regen_po(BaseStructure("en", "fr", {}), original, output)
        assert output.read_bytes() == original.read_bytes()
    assert sorted(path.name for path in tmp_path.iterdir()) == ["in.po", "out.po"]


def test_long_blank_line_is_copied(
    temp_file: Any, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setattr(regen, "_MAX_PO_BLOCK_CHARACTERS", 24)
    content = 'msgid "a"\nmsgstr ""\n' + " " * 100000 + "\n" + 'msgid "b"\nmsgstr ""\n'
    original = temp_file(content, "in.po")
    regen_po(BaseStructure("en", "fr", {"b": Data("b", target="B")}), original, tmp_path / "out.po")
    assert (tmp_path / "out.po").read_text(encoding="utf-8") == content.replace(
        'msgstr ""\n', 'msgstr "B"\n'
    ).replace('msgid "a"\nmsgstr "B"', 'msgid "a"\nmsgstr ""')


@pytest.mark.parametrize(
    ("content", "error"),
    [(b'msgid "a\xff"\nmsgstr ""\n', UnicodeDecodeError), (None, FileNotFoundError)],
)
def test_unreadable_originals(
    content: bytes | None, error: type[Exception], temp_file: Any, tmp_path: Path
) -> None:
    original = tmp_path / "in.po" if content is None else temp_file(content, "in.po")
    output = temp_file(b"old", "out.po")
    with pytest.raises(error):
        regen_po(BaseStructure("en", "fr", {}), original, output)
    assert output.read_bytes() == b"old"
    assert not [path for path in tmp_path.iterdir() if path.name.startswith(".")]


def read_lines(readline: Any, sizes: list[int]) -> list[object]:
    """The pieces of `readline(size)` for each size in turn until the end, then the error
    met, as (type, message)."""
    found: list[object] = []
    try:
        while line := readline(sizes[len(found) % len(sizes)]):
            found.append(line)
    except UnicodeDecodeError as error:
        found.append((type(error), str(error)))
    return found


# Where the text stream's chunks of 8,192 bytes end: a CR LF, a CR and a character cut by a
# boundary, breaks that are no line terminators, and bytes that are no UTF-8 at and after one.
LINE_CASES = {
    "crlf-across-a-chunk": b"a" * 8191 + b"\r\nb\n",
    "cr-at-a-chunk-end": b"a" * 8191 + b"\rb\r\r\n\n",
    "character-cut": "\u00e9".encode() * 4095 + b"x" + "\u00e9\u2713\n".encode() * 3000,
    "other-breaks": "a\vb\fc\x1cd\x85e\u2028f\u2029g\n\rh".encode(),
    "no-utf-8-later": b'msgid "a"\r\n' * 900 + b"\xff\n",
    "no-utf-8-first": b"\xc3(\n",
    "cut-at-the-end": b"abc\n\xe2\x9c",
    "cr-then-bad": b"a" * 8191 + b"\r\xff",
    "long-line": b"x" * 70000 + b"\ny",
    "empty": b"",
    "byte-order-mark": b"\xef\xbb\xbfid,en\r\n\xef\xbb\xbf\n",
    "cut-mark": b"\xef\xbb",
    "mark-then-bad": b"\xef\xbb\xbf\xff",
}


@pytest.mark.parametrize("content", list(LINE_CASES.values()), ids=list(LINE_CASES))
@pytest.mark.parametrize("sizes", [[1 << 30], [1, 2, 3], [8191, 8193], [5, 70000]])
@pytest.mark.parametrize("codec", ["utf-8", "utf-8-sig"])
def test_lines_as_the_text_stream_reads_them(
    content: bytes, sizes: list[int], codec: str, temp_file: Any
) -> None:
    original = temp_file(content, "in.po")
    with original.open(encoding=codec, newline="") as stream:
        expected = read_lines(stream.readline, sizes)
    with original.open("rb") as handle:
        assert read_lines(_TextLines(handle, codec).readline, sizes) == expected


def test_an_error_before_bytes_that_are_no_utf_8_comes_first(
    temp_file: Any, tmp_path: Path
) -> None:
    # The entry that does not decode ends within the chunk before the undecodable byte.
    original = temp_file(b'msgid "a\n\n' + b"#. x\n" * 2000 + b"\xff\n", "in.po")
    with pytest.raises(ValueError) as raised:
        regen_po(BaseStructure("en", "fr", {}), original, tmp_path / "out.po")
    assert str(raised.value).startswith(f"{original}:1: ")
    assert not isinstance(raised.value, UnicodeDecodeError)


def test_bytes_that_are_no_utf_8_fail_as_the_text_stream_fails(
    temp_file: Any, tmp_path: Path
) -> None:
    original = temp_file(b'msgid "a"\nmsgstr ""\n\n' * 1000 + b'msgid "\xe2\x9c"\n', "in.po")
    with pytest.raises(UnicodeDecodeError) as expected:
        with original.open(encoding="utf-8", newline="") as stream:
            while stream.readline():
                pass
    with pytest.raises(UnicodeDecodeError) as raised:
        regen_po(BaseStructure("en", "fr", {}), original, tmp_path / "out.po")
    # The position is the text stream's, within the chunk of 8,192 bytes that holds it.
    assert str(raised.value) == str(expected.value)
    assert "position 4623-4624" in str(raised.value)
    assert not (tmp_path / "out.po").exists()


def test_empty_original(temp_file: Any, tmp_path: Path) -> None:
    regen_po(BaseStructure("en", "fr", {}), temp_file(b"", "in.po"), tmp_path / "out.po")
    assert (tmp_path / "out.po").read_bytes() == b""


def test_same_file_as_original_and_output(temp_file: Any) -> None:
    original = temp_file('msgid "a"\nmsgstr ""\n', "in.po")
    regen_po(BaseStructure("en", "fr", {"a": Data("a", target="A")}), original, original)
    assert original.read_text(encoding="utf-8") == 'msgid "a"\nmsgstr "A"\n'
    assert [path.name for path in original.parent.iterdir()] == ["in.po"]


def test_cancellation_at_the_next_line(temp_file: Any, tmp_path: Path) -> None:
    original = temp_file("".join(f'msgid "m{i}"\nmsgstr ""\n\n' for i in range(3)), "in.po")
    output = temp_file(b"old", "out.po")
    token = threading.Event()

    def items() -> Any:
        yield "m0", Data("s", target="T")
        token.set()
        yield "m1", Data("s", target="T")

    with pytest.raises(AsyncExportCancelled):
        _regen_po(
            StreamingStructure("en", "fr", items()),
            original,
            output,
            target_locale=None,
            resolve_placeholders=True,
            cancellation=token,
        )
    assert output.read_bytes() == b"old"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["in.po", "out.po"]


# A child interpreter regenerates with its address space capped a little above what it uses once
# everything is imported: whatever grows with the input runs out of room.
CAPPED_CHILD = textwrap.dedent(
    """
    import resource, sys
    import vemra._travex  # the id registry's module, loaded by the first regeneration
    from vemra.data.structure import Data, StreamingStructure
    from vemra.exporters import regen

    mode, original, output, room = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    if mode == "hostile":
        regen._MAX_PO_BLOCK_CHARACTERS = 1048576

    def items():
        for index in range(1000000):
            yield "m%d" % index, Data("s", target="t%d" % index)

    document = StreamingStructure("en", "fr", items())
    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))
    limit = size + room * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    try:
        regen.regen_po(document, original, output)
    except ValueError as error:
        print("refused:", error)
    else:
        print("written")
    """
)


def run_capped(mode: str, original: Path, output: Path, room_mib: int) -> str:
    result = subprocess.run(
        [sys.executable, "-c", CAPPED_CHILD, mode, str(original), str(output), str(room_mib)],
        capture_output=True,
        text=True,
        check=False,
    )
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


def test_million_entries_from_a_streaming_document_in_bounded_memory(tmp_path: Path) -> None:
    original = tmp_path / "big.po"
    with original.open("w", encoding="utf-8") as handle:
        for index in range(1000000):
            handle.write(f'#: src/file.c:{index}\nmsgid "m{index}"\nmsgstr ""\n\n')
    output = tmp_path / "out.po"
    # The file is some 40 MB; the run may take a few MiB beyond the imported modules.
    assert run_capped("stream", original, output, 48) == "written"
    with output.open(encoding="utf-8") as handle:
        for line in handle:
            if line.startswith("msgstr"):
                assert line == 'msgstr "t0"\n'
                break
    assert output.stat().st_size > original.stat().st_size


def test_hostile_token_refused_without_growing(tmp_path: Path) -> None:
    original = tmp_path / "hostile.po"
    with original.open("w", encoding="utf-8") as handle:
        handle.write('msgid "')
        for _ in range(64):
            handle.write("x" * 1048576)
        handle.write('"\nmsgstr ""\n')
    output = tmp_path / "out.po"
    # The line is 64 Mi characters: held whole it would not fit.
    assert run_capped("hostile", original, output, 32) == (
        "refused: PO entry exceeds its regeneration size limit"
    )
    assert not output.exists()
