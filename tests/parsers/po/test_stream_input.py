"""How the PO reader takes its input: line ends as gettext's tools cut them, literals joined
on a line, the header's charset, every read size, located failures, a truncated file at every
byte, and memory that stays bounded."""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap
from collections.abc import Callable, Iterator
from pathlib import Path

import pytest

from vemra.importers import import_po
from vemra.parsers.po import PoExtractor, stream
from vemra.parsers.po.stream import PoEntryRecord, iter_po_entries

MakeFile = Callable[..., Path]

READ_SIZES = [1, 2, 3, 5, 64, 65536]
RAW = {"runtime_placeholders": False, "inline_placeholders": False}


@pytest.fixture(params=READ_SIZES, ids=[f"read{size}" for size in READ_SIZES])
def read_size(request: pytest.FixtureRequest, monkeypatch: pytest.MonkeyPatch) -> int:
    size: int = request.param
    monkeypatch.setattr(stream, "_READ_CHUNK_BYTES", size)
    return size


def texts(path: Path) -> list[tuple[str | None, str, str, dict[int, str]]]:
    return [
        (record.msgctxt, record.msgid, record.msgstr, record.msgstr_plural)
        for record in iter_po_entries(path)
    ]


def located_error(path: Path) -> tuple[int, str]:
    """The line and the message of the failure of reading `path`, which must name it: in the
    message, or for bytes that do not decode, in the one note of the runtime's error."""
    with pytest.raises(ValueError) as caught:
        list(iter_po_entries(path))
    if isinstance(caught.value, UnicodeDecodeError):
        (note,) = caught.value.__notes__
        prefix = f"while reading {path} at line "
        assert note.startswith(prefix), note
        return int(note[len(prefix) :]), str(caught.value)
    prefix = f"{path}:"
    message = str(caught.value)
    assert message.startswith(prefix), message
    line, _, text = message[len(prefix) :].partition(": ")
    return int(line), text


# --- Line ends and literals -----------------------------------------------------------------

LINE_ENDS = {"LF": "\n", "CR LF": "\r\n", "CR": "\r"}


@pytest.mark.parametrize("ending", list(LINE_ENDS))
def test_every_line_end_reads_alike(temp_file: MakeFile, read_size: int, ending: str) -> None:
    text = (
        '# comment\nmsgid "a"\nmsgstr ""\n"b"\n\n'
        'msgctxt "c"\nmsgid "x" "y"\nmsgid_plural "xs"\nmsgstr[0] "é"\nmsgstr[1] "és"\n'
    )
    path = temp_file(text.replace("\n", LINE_ENDS[ending]).encode("utf-8"))
    assert texts(path) == [
        (None, "a", "b", {}),
        ("c", "xy", "", {0: "é", 1: "és"}),
    ]


def test_a_file_of_cr_line_ends_is_many_entries(temp_file: MakeFile) -> None:
    entries = "".join(f'msgid "m{number}"\rmsgstr "t{number}"\r\r' for number in range(50))
    path = temp_file(entries.encode("ascii"), "messages.po")
    units = PoExtractor(str(path)).extract(**RAW)
    assert [(unit_id, data.target) for unit_id, data in units] == [
        (f"m{number}", f"t{number}") for number in range(50)
    ]


# (line as written, msgid read)
JOINED = [
    ('msgid "Hallo" "again"', "Halloagain"),
    ('msgid "Hallo""again"', "Halloagain"),
    ('msgid "a" \t "b"   "c"', "abc"),
    ('msgid "say \\"hi\\"" " now"', 'say "hi" now'),
    ('msgid "back\\\\" "slash"', "back\\slash"),
    ('msgid "" "x" ""', "x"),
]


@pytest.mark.parametrize(("line", "msgid"), JOINED)
def test_literals_on_one_line_are_joined(temp_file: MakeFile, line: str, msgid: str) -> None:
    path = temp_file(f'{line}\nmsgstr "t" "u"\n')
    assert texts(path) == [(None, msgid, "tu", {})]


# (file, line named, message)
REFUSED = [
    (
        'msgid "a"\nmsgid_plural "as"\nmsgstr "b"\n',
        3,
        "PO entry with msgid_plural has a plain msgstr; its forms need msgstr[N]",
    ),
    (
        '#, fuzzy\nmsgid "a"\nmsgid_plural "as"\nmsgstr ""\n"b"\n\nmsgid "c"\n',
        4,
        "PO entry with msgid_plural has a plain msgstr; its forms need msgstr[N]",
    ),
    ('msgid "a"\nmsgstr[0] "b"\n', 2, "PO msgstr[N] in an entry without msgid_plural"),
    (
        'msgid "a"\nmsgstr "\\xd800"\n',
        2,
        "PO escape does not encode a Unicode scalar value: U+D800",
    ),
    (
        'msgid "a"\nmsgstr ""\n"ok"\n"\\xdc00"\n',
        4,
        "PO escape does not encode a Unicode scalar value: U+DC00",
    ),
    (
        'msgctxt "\\x0000DBFF"\nmsgid "a"\n',
        1,
        "PO escape does not encode a Unicode scalar value: U+DBFF",
    ),
    ('msgid "a" "b\n', 1, 'Invalid PO string literal: \'"a" "b\''),
    ('msgid "a" b\n', 1, "Invalid PO string literal: '\"a\" b'"),
    ('msgid "a" "\n', 1, 'Invalid PO string literal: \'"a" "\''),
    ('msgid "a""\n', 1, 'Invalid PO string literal: \'"a""\''),
]


@pytest.mark.parametrize(("text", "line", "message"), REFUSED)
def test_refused_with_file_and_line(
    temp_file: MakeFile, text: str, line: int, message: str
) -> None:
    assert located_error(temp_file(text)) == (line, message)


def test_an_empty_plain_msgstr_in_a_plural_entry_loses_nothing(temp_file: MakeFile) -> None:
    path = temp_file('msgid "a"\nmsgid_plural "as"\nmsgstr ""\n')
    assert texts(path) == [(None, "a", "", {})]


# --- Charsets -----------------------------------------------------------------------------

HEADER = (
    'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset={charset}\\n"\n"Language: de\\n"\n\n'
)
BODY = '# {comment}\nmsgid "{source}"\nmsgstr ""\n"{target}"\n\nmsgid "end"\nmsgstr "{target}"\n'

# (charset as declared, Python codec, translator comment, source, translation)
CHARSETS = [
    ("ISO-8859-1", "latin-1", "Käse", "café", "Größe ÿ"),
    ("iso-8859-15", "iso8859-15", "€uro", "coût", "Œuvre €"),
    ("CP1252", "cp1252", "„quoted“", "naïve", "Straße — gut"),
    ("KOI8-R", "koi8-r", "Привет", "файл", "Открыть"),
    ("EUC-JP", "euc-jp", "日本語", "ファイル", "開く"),
    ("Shift_JIS", "shift_jis", "表示", "ソース", "表示する"),
    ("GB18030", "gb18030", "中文", "文件", "打开 😀"),
    ("BIG5", "big5", "中文", "檔案", "開啟"),
    ("ISO-2022-JP", "iso2022_jp", "日本", "ファイル", "開く"),
    ('\\"ISO-8859-2\\"', "iso8859-2", "Čeština", "soubor", "Otevřít"),
]


@pytest.mark.parametrize(
    ("charset", "codec", "comment", "source", "target"),
    CHARSETS,
    ids=[row[0] for row in CHARSETS],
)
def test_the_declared_charset_decodes_the_file(
    temp_file: MakeFile,
    read_size: int,
    charset: str,
    codec: str,
    comment: str,
    source: str,
    target: str,
) -> None:
    text = HEADER.format(charset=charset) + BODY.format(
        comment=comment, source=source, target=target
    )
    path = temp_file(text.encode(codec), "messages.po")
    records = list(iter_po_entries(path))
    assert [(record.msgid, record.msgstr) for record in records[1:]] == [
        (source, target),
        ("end", target),
    ]
    assert records[1].tcomment_lines == [comment]
    units = list(PoExtractor(str(path)).extract(**RAW))
    assert [(unit_id, data.target) for unit_id, data in units] == [
        (source, target),
        ("end", target),
    ]


@pytest.mark.parametrize("charset", ["UTF-8", "utf8", "CHARSET", "ASCII", "US-ASCII", ""])
def test_names_that_mean_utf8(temp_file: MakeFile, charset: str) -> None:
    text = HEADER.format(charset=charset) + BODY.format(comment="c", source="é", target="€")
    path = temp_file(text.encode("utf-8"))
    assert texts(path)[1:] == [(None, "é", "€", {}), (None, "end", "€", {})]


def test_a_byte_order_mark_means_utf8(temp_file: MakeFile) -> None:
    text = HEADER.format(charset="ISO-8859-1") + BODY.format(comment="c", source="é", target="x")
    path = temp_file(b"\xef\xbb\xbf" + text.encode("utf-8"))
    assert texts(path)[1] == (None, "é", "x", {})


def test_a_header_that_is_not_first_declares_nothing(temp_file: MakeFile) -> None:
    # Only the file's first entry is its header; a later one is read as UTF-8 like the rest.
    text = 'msgid "a"\nmsgstr "b"\n\n' + HEADER.format(charset="ISO-8859-1") + 'msgid "é"\n'
    path = temp_file(text.encode("latin-1"))
    assert located_error(path) == (
        9,
        "'utf-8' codec can't decode byte 0xe9 in position 7: invalid continuation byte",
    )


@pytest.mark.parametrize(
    "charset", ["KLINGON", "UTF-16", "utf-32", "UTF-7", "hex", "rot13", "unicode_escape"]
)
def test_unsupported_charsets_are_refused(temp_file: MakeFile, charset: str) -> None:
    text = "# c\n" + HEADER.format(charset=charset) + 'msgid "a"\n'
    path = temp_file(text.encode("ascii"))
    assert located_error(path) == (4, "unsupported charset in PO header: " + charset)


def test_bytes_the_charset_cannot_read_are_located(temp_file: MakeFile) -> None:
    text = HEADER.format(charset="EUC-JP").encode("ascii") + b'msgid "ok"\n\nmsgid "\xff\xfe"\n'
    path = temp_file(text)
    line, message = located_error(path)
    assert line == 8
    assert message.startswith("'euc_jp' codec can't decode byte 0xff in position 7: ")


# --- A truncated file ---------------------------------------------------------------------

REAL_SHAPED = """# German translation of Example.
# Copyright (C) 2024 The Example authors
#
#, fuzzy
msgid ""
msgstr ""
"Project-Id-Version: example 1.0\\n"
"Language: de\\n"
"Content-Type: text/plain; charset=UTF-8\\n"
"Content-Transfer-Encoding: 8bit\\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\\n"

#. Shown in the menu
#: src/menu.c:12 src/menu.c:40
#, c-format
msgid "Open %s"
msgstr "Öffne %s"

msgctxt "verb"
msgid "May"
msgstr "Darf"

#, fuzzy
#| msgid "One file"
msgid "One file"
msgid_plural "%d files"
msgstr[0] "Eine Datei"
msgstr[1] "%d Dateien"

msgid ""
"Tab\\there, quote \\" and \\\\ backslash, "
"octal \\303\\251 and hex \\xe2\\x82\\xac"
msgstr "Tab\\tda \\"x\\" \\\\ é €"

#~ msgid "Old"
#~ msgstr "Alt"
""".encode()


def prefixes() -> Iterator[int]:
    return iter(range(len(REAL_SHAPED) + 1))


def read_or_refuse(path: Path, read: Callable[[], object]) -> object | None:
    """What `read` gives, or None when it refuses the file with a ValueError naming it (in
    its message or a note); any other exception fails the test."""
    try:
        return read()
    except ValueError as error:
        said = "\n".join([str(error), *getattr(error, "__notes__", [])])
        assert str(path) in said, f"{type(error).__name__} names no file: {said}"
        return None


def test_every_prefix_reads_or_is_refused_with_the_file_named(tmp_path: Path) -> None:
    path = tmp_path / "messages.po"
    complete: dict[str, object] = {}
    for size in prefixes():
        path.write_bytes(REAL_SHAPED[:size])
        readers: dict[str, Callable[[], object]] = {
            "stream": lambda: list(iter_po_entries(path)),
            "extractor": lambda: [
                (unit_id, data.source, data.target)
                for unit_id, data in PoExtractor(str(path)).extract(**RAW)
            ],
            "import_po": lambda: {
                unit_id: (data.source, data.target)
                for unit_id, data in import_po(str(path), progress=False).data.items()
            },
        }
        for name, read in readers.items():
            result = read_or_refuse(path, read)
            if size == len(REAL_SHAPED):
                assert result is not None, name
                complete[name] = result
    stream_records = complete["stream"]
    assert isinstance(stream_records, list)
    assert all(isinstance(record, PoEntryRecord) for record in stream_records)
    assert [record.msgid for record in stream_records] == [
        "",
        "Open %s",
        "May",
        "One file",
        'Tab\there, quote " and \\ backslash, octal é and hex €',
        "Old",
    ]
    assert complete["extractor"] == [
        ("Open %s", "Open %s", "Öffne %s"),
        ("po-1", "May", "Darf"),
        ("One file", "One file", "Eine Datei"),
        ("One file[1]", "%d files", "%d Dateien"),
        (
            'Tab\there, quote " and \\ backslash, octal é and hex €',
            'Tab\there, quote " and \\ backslash, octal é and hex €',
            'Tab\tda "x" \\ é €',
        ),
    ]


def test_every_prefix_through_the_progress_road(tmp_path: Path) -> None:
    path = tmp_path / "messages.po"
    for size in prefixes():
        path.write_bytes(REAL_SHAPED[:size])
        read_or_refuse(path, lambda: import_po(str(path), progress=True))


# --- Memory ---------------------------------------------------------------------------------

MEMORY_CHILD = textwrap.dedent(
    """
    import resource, sys
    from vemra.parsers.po.stream import iter_po_entries

    def vm_bytes():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024
        raise SystemExit("no VmSize")

    limit = vm_bytes() + int(sys.argv[2])
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    count = 0
    for record in iter_po_entries(sys.argv[1]):
        count += 1
    print(count)
    """
)


def test_a_large_file_in_a_declared_charset_reads_in_bounded_memory(tmp_path: Path) -> None:
    path = tmp_path / "large.po"
    entry = 'msgid "Größe {0}"\nmsgstr "Taille {0} – {1}"\n\n'
    filler = "é" * 400
    with path.open("w", encoding="latin-1", errors="replace") as output:
        output.write(HEADER.format(charset="ISO-8859-1"))
        for number in range(120_000):
            output.write(entry.format(number, filler))
    size = path.stat().st_size
    # The file is several times the headroom the child is given.
    headroom = 16 * 1024 * 1024
    assert size > 2 * headroom
    result = subprocess.run(
        [sys.executable, "-c", MEMORY_CHILD, str(path), str(headroom)],
        capture_output=True,
        text=True,
        env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)},
        timeout=600,
        check=False,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(120_000 + 1)
