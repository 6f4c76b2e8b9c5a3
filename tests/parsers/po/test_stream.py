"""The PO entry stream: line kinds, literals, limits, failures and the life of the open file."""

from __future__ import annotations

import gc
import re
from pathlib import Path
from typing import Any, NamedTuple

import pytest

from vemra import _travex
from vemra.parsers.po import stream
from vemra.parsers.po.stream import PoEntryRecord, iter_po_entries, metadata_from_header

from .conftest import open_paths, write_po


def read(directory: Path, content: str | bytes) -> list[PoEntryRecord]:
    return list(iter_po_entries(write_po(directory, content)))


class Failure(NamedTuple):
    """A failure of the stream: its type, its message after the location, the line named."""

    kind: type[BaseException]
    message: str
    line: int


def read_error(directory: Path, content: str | bytes) -> tuple[list[PoEntryRecord], Failure]:
    """The records handed over before the failure, and the failure, whose message must begin
    with the file and a line number (a decoding error: whose one note names them); the
    iterator is then done."""
    records: list[PoEntryRecord] = []
    path = write_po(directory, content)
    entries = iter_po_entries(path)
    try:
        for record in entries:
            records.append(record)
    except Exception as error:
        assert next(entries, None) is None
        if isinstance(error, UnicodeDecodeError):
            (note,) = error.__notes__
            noted = re.fullmatch("while reading " + re.escape(str(path)) + r" at line (\d+)", note)
            assert noted is not None, f"the note names no file and line: {note}"
            return records, Failure(type(error), str(error), int(noted.group(1)))
        located = re.fullmatch(re.escape(str(path)) + r":(\d+): (.*)", str(error), re.DOTALL)
        assert located is not None, f"the failure names no file and line: {error}"
        return records, Failure(type(error), located.group(2), int(located.group(1)))
    raise AssertionError("no error was raised")


def record(**fields: Any) -> PoEntryRecord:
    return PoEntryRecord(**fields)


# (PO text, the records it gives)
WELL_FORMED: list[tuple[str, str, list[PoEntryRecord]]] = [
    ("empty file", "", []),
    ("blank lines only", "\n \n\t\n\u3000\n", []),
    ("one entry, no final newline", 'msgid "a"\nmsgstr "b"', [record(msgid="a", msgstr="b")]),
    (
        "every comment kind",
        '# tc one\n#  tc two  \n#. ex\n#: a.py:1 b.py\n#, fuzzy, c-format\n#| msgid "old"\n'
        'msgid "a"\nmsgstr ""\n',
        [
            record(
                msgid="a",
                flags=["fuzzy", "c-format"],
                comment="ex",
                tcomment="tc one\ntc two",
                comment_lines=["ex"],
                tcomment_lines=["tc one", "tc two"],
                occurrences=[("a.py", "1"), ("b.py", "")],
                previous=['msgid "old"'],
            )
        ],
    ),
    (
        "continuations of every field",
        'msgctxt ""\n"ctx"\nmsgid "a"\n"b"\nmsgid_plural ""\n"p"\nmsgstr[0] "x"\n"y"\n'
        'msgstr[1] "z"\n',
        [record(msgctxt="ctx", msgid="ab", msgid_plural="p", msgstr_plural={0: "xy", 1: "z"})],
    ),
    (
        "empty context and no context",
        'msgctxt ""\nmsgid "a"\n\nmsgid "b"\n',
        [record(msgctxt="", msgid="a"), record(msgid="b")],
    ),
    (
        "comments cut off by a blank line are dropped",
        '# lost\n#, fuzzy\n\nmsgid "a"\n\n# trailing\n',
        [record(msgid="a")],
    ),
    (
        "entries not separated by a blank line are one block",
        '# one\nmsgid "a"\nmsgstr "x"\n# two\n#, f\nmsgid "b"\nmsgstr "y"\n',
        [
            record(
                msgid="b",
                msgstr="y",
                flags=["f"],
                tcomment="one\ntwo",
                tcomment_lines=["one", "two"],
            )
        ],
    ),
    (
        "a repeated plural index keeps its first place",
        'msgid "a"\nmsgid_plural "b"\nmsgstr[1] "one"\nmsgstr[0] "zero"\nmsgstr[1] "again"\n',
        [record(msgid="a", msgid_plural="b", msgstr_plural={1: "again", 0: "zero"})],
    ),
    (
        "plural index in other decimal digits",
        'msgid "a"\nmsgid_plural "b"\nmsgstr[\u0661\u0662] "x"\n',
        [record(msgid="a", msgid_plural="b", msgstr_plural={12: "x"})],
    ),
    (
        "whitespace after the keyword and the index",
        'msgid   "a"  \nmsgid_plural  "as"\nmsgstr[0]\u3000\t"b"\n',
        [record(msgid="a", msgid_plural="as", msgstr_plural={0: "b"})],
    ),
    (
        "obsolete entry",
        '#~ msgctxt "c"\n#~ msgid "a"\n#~ "b"\n#~ msgstr "x"\n#~ # note\n#~ #| msgid "p"\n',
        [
            record(
                obsolete=1,
                msgctxt="c",
                msgid="ab",
                msgstr="x",
                tcomment="note",
                tcomment_lines=["note"],
                previous=['msgid "p"'],
            )
        ],
    ),
    (
        "a bare obsolete marker only marks the entry",
        '#~\nmsgid "a"\n',
        [record(obsolete=1, msgid="a")],
    ),
    (
        "the rest of an obsolete line is not tested for the marker again",
        '#~ #~ x\nmsgid "a"\n',
        [record(obsolete=1, msgid="a", tcomment="~ x", tcomment_lines=["~ x"])],
    ),
    (
        "flags: empty pieces vanish, duplicates stay, lines accumulate",
        '#, a , ,b,,\n#,a\n#,\nmsgid "x"\n',
        [record(msgid="x", flags=["a", "b", "a"])],
    ),
    (
        "references: line numbers, missing ones and drive letters",
        '#: C:\\src\\a.c:12 b.c: d:e x:1y plain  two\u00b2:\u00b3 n:\u0663\nmsgid "x"\n',
        [
            record(
                msgid="x",
                occurrences=[
                    ("C:\\src\\a.c", "12"),
                    ("b.c:", ""),
                    ("d:e", ""),
                    ("x:1y", ""),
                    ("plain", ""),
                    ("two\u00b2", "\u00b3"),
                    ("n", "\u0663"),
                ],
            )
        ],
    ),
    (
        "literals on one line are joined",
        'msgid "Hallo" "again"\nmsgstr "a" \t"\\"b\\"" ""\n"c""d"\n',
        [record(msgid="Halloagain", msgstr='a"b"cd')],
    ),
    (
        "CR alone ends a line",
        'msgid "a"\rmsgstr "b"\r\r# c\rmsgid "c"\rmsgstr "d"\r',
        [
            record(msgid="a", msgstr="b"),
            record(msgid="c", msgstr="d", tcomment="c", tcomment_lines=["c"]),
        ],
    ),
]


@pytest.mark.parametrize(
    ("text", "expected"), [row[1:] for row in WELL_FORMED], ids=[row[0] for row in WELL_FORMED]
)
def test_well_formed_files(tmp_path: Path, text: str, expected: list[PoEntryRecord]) -> None:
    assert read(tmp_path, text) == expected


@pytest.mark.parametrize(
    "text", [row[1] for row in WELL_FORMED], ids=[row[0] for row in WELL_FORMED]
)
def test_crlf_lines_read_like_lf_lines(tmp_path: Path, text: str) -> None:
    lf = read(tmp_path, text)
    assert read(tmp_path, text.replace("\n", "\r\n")) == lf


def test_carriage_return_alone_ends_a_line(tmp_path: Path) -> None:
    # As gettext's tools read it: a CR before CR LF ends a line, and the CR LF another, blank.
    assert read(tmp_path, 'msgid "a"\r\r\nmsgstr "b"\r\n') == [
        record(msgid="a"),
        record(msgstr="b"),
    ]
    assert read(tmp_path, 'msgid "a"\rmsgstr "b"\n') == [record(msgid="a", msgstr="b")]
    records, error = read_error(tmp_path, 'msgid "a"\rx\n')
    assert (records, error.message, error.line) == ([], "Unsupported PO syntax: 'x'", 2)


def test_byte_order_mark_only_on_the_first_line(tmp_path: Path) -> None:
    assert read(tmp_path, b'\xef\xbb\xbfmsgid "a"\n') == [record(msgid="a")]
    records, error = read_error(tmp_path, b'msgid "a"\n\xef\xbb\xbfmsgstr "b"\n')
    assert records == []
    assert error.message == "Unsupported PO syntax: '\\ufeffmsgstr \"b\"'"


# (literal body as written in the file, decoded text)
ESCAPES = [
    ("plain", "plain"),
    ('\\t\\n\\r\\a\\b\\f\\v\\\\\\"', '\t\n\r\a\b\f\v\\"'),
    ("\\101", "A"),
    ("\\1012", "A2"),
    ("\\0", "\x00"),
    ("\\777", "\u01ff"),
    ("\\x41", "A"),
    ("\\x4142", "\u4142"),
    ("\\x0041z", "Az"),
    ("\\X41", "X41"),
    ("\\q\\'\\?\\u00e9", "q'?u00e9"),
    ("\\x10FFFF", "\U0010ffff"),
    # Runs of escaped bytes 0x80-0xFF read as UTF-8 where they form it.
    ("\\303\\251", "é"),
    ("\\xc3\\xa9", "é"),
    ("\\xC3\\xA9", "é"),
    ("\\303\\xa9", "é"),
    ("\\xe2\\202\\xac", "€"),
    ("\\360\\237\\230\\200", "😀"),
    ("\\303\\303\\251", "Ãé"),
    ("\\303", "Ã"),
    ("\\377\\376", "ÿþ"),
    ("\\342\\202", "â\x82"),
    ("\\355\\240\\200", "í\xa0\x80"),
    ("\\200\\303\\251\\377", "\x80éÿ"),
    # Broken by a literal character, a value below 0x80 or above 0xFF, or another escape.
    ("\\303x\\251", "Ãx©"),
    ("\\303\\101\\251", "ÃA©"),
    ("\\303\\x100\\251", "Ã\u0100©"),
    ("\\303\\n\\251", "Ã\n©"),
    ("\\303\\q\\251", "Ãq©"),
    ("é\\303\\251é", "ééé"),
]


@pytest.mark.parametrize(("body", "expected"), ESCAPES)
def test_escapes(tmp_path: Path, body: str, expected: str) -> None:
    assert read(tmp_path, f'msgid "{body}"\n') == [record(msgid=expected)]


def test_numeric_escapes_agree_with_the_native_reader(tmp_path: Path) -> None:
    # One entry per escape case; the native reader's gettext source is the msgid.
    lines = [f'msgid "{index}:{body}"\nmsgstr ""\n\n' for index, (body, _) in enumerate(ESCAPES)]
    path = write_po(tmp_path, "".join(lines))
    reader = _travex.PoReader(str(path))
    try:
        native = [data.source for _, data in reader.read_batch(len(lines))]
    finally:
        reader.close()
    assert native == [entry.msgid for entry in iter_po_entries(path)]


# (file content, exception type, message)
FAILURES: list[tuple[str, bytes, type[BaseException], str]] = [
    ("indented keyword", b' msgid "a"\n', ValueError, "Unsupported PO syntax: ' msgid \"a\"'"),
    ("indented comment", b'\t# c\nmsgid "a"\n', ValueError, "Unsupported PO syntax: '\\t# c'"),
    (
        "indented continuation",
        b'msgid "a"\n  "b"\n',
        ValueError,
        "Unsupported PO syntax: '  \"b\"'",
    ),
    ("tab after keyword", b'msgid\t"a"\n', ValueError, "Unsupported PO syntax: 'msgid\\t\"a\"'"),
    ("quote right after keyword", b'msgid"a"\n', ValueError, "Unsupported PO syntax: 'msgid\"a\"'"),
    (
        "plural index right before the quote",
        b'msgid "a"\nmsgstr[0]"b"\n',
        ValueError,
        "Unsupported PO syntax: 'msgstr[0]\"b\"'",
    ),
    (
        "plural index not a number",
        b'msgid "a"\nmsgstr[x] "b"\n',
        ValueError,
        "Unsupported PO syntax: 'msgstr[x] \"b\"'",
    ),
    ("unknown keyword", b'msgfoo "a"\n', ValueError, "Unsupported PO syntax: 'msgfoo \"a\"'"),
    ("bare text", b"hello\n", ValueError, "Unsupported PO syntax: 'hello'"),
    (
        "obsolete line with a bare bar",
        b'#~| msgid "a"\n',
        ValueError,
        "Unsupported PO syntax: '| msgid \"a\"'",
    ),
    (
        "single quote in the repr",
        b"x'y\n",
        ValueError,
        'Unsupported PO syntax: "x\'y"',
    ),
    ("continuation first", b'"a"\n', ValueError, "PO continuation appears before a field"),
    (
        "continuation after comments only",
        b'# c\n#, fuzzy\n"b"\n',
        ValueError,
        "PO continuation appears before a field",
    ),
    (
        "trailing comment after the literal",
        b'msgid "a" # c\n',
        ValueError,
        "Invalid PO string literal: '\"a\" # c'",
    ),
    ("literal without quotes", b"msgid a\n", ValueError, "Invalid PO string literal: 'a'"),
    ("single quote character", b'msgid "\n', ValueError, "Invalid PO string literal: '\"'"),
    ("empty literal", b"msgid  \n", ValueError, "Invalid PO string literal: ''"),
    (
        "plural literal",
        b'msgid "a"\nmsgid_plural "as"\nmsgstr[0] b\n',
        ValueError,
        "Invalid PO string literal: 'b'",
    ),
    (
        "escape prefix at the end",
        b'msgid "a\\"\n',
        ValueError,
        "PO string ends with an escape prefix",
    ),
    (
        "hexadecimal escape without digits",
        b'msgid "\\xg"\n',
        ValueError,
        "PO hexadecimal escape has no digits",
    ),
    (
        "hexadecimal escape at the end",
        b'msgid "\\x"\n',
        ValueError,
        "PO hexadecimal escape has no digits",
    ),
    (
        "code point beyond Unicode",
        b'msgid "\\x110000"\n',
        ValueError,
        "PO escape does not encode a Unicode scalar value: U+110000",
    ),
    (
        "code point beyond a machine integer",
        b'msgid "\\x' + b"f" * 40 + b'"\n',
        ValueError,
        "invalid PO escape: number too large to fit in target type",
    ),
    (
        "lone surrogate escape",
        b'msgid "a"\nmsgstr "x\\xd800y"\n',
        ValueError,
        "PO escape does not encode a Unicode scalar value: U+D800",
    ),
    (
        "low surrogate escape in a continuation",
        b'msgid "a"\nmsgstr ""\n"\\xDFFF"\n',
        ValueError,
        "PO escape does not encode a Unicode scalar value: U+DFFF",
    ),
    (
        "double quote inside a literal",
        b'msgid "say "hi" now"\n',
        ValueError,
        'Invalid PO string literal: \'"say "hi" now"\'',
    ),
    (
        "text between literals",
        b'msgid "a" x "b"\n',
        ValueError,
        'Invalid PO string literal: \'"a" x "b"\'',
    ),
    (
        "escaped quote ends the line",
        b'msgid "a" "b\\"\n',
        ValueError,
        "PO string ends with an escape prefix",
    ),
    (
        "plain msgstr in a plural entry",
        b'msgid "a"\nmsgid_plural "as"\nmsgstr "b"\n',
        ValueError,
        "PO entry with msgid_plural has a plain msgstr; its forms need msgstr[N]",
    ),
    (
        "msgid_plural after a plain msgstr",
        b'msgid "a"\nmsgstr ""\n"b"\nmsgid_plural "as"\n',
        ValueError,
        "PO entry with msgid_plural has a plain msgstr; its forms need msgstr[N]",
    ),
    (
        "plural form without msgid_plural",
        b'msgid "a"\nmsgstr[0] ""\nmsgstr[1] "b"\n',
        ValueError,
        "PO msgstr[N] in an entry without msgid_plural",
    ),
    # The runtime's own decoding error, its position within the line.
    (
        "invalid UTF-8",
        b'msgid "a"\nmsgstr "\xff"\n',
        UnicodeDecodeError,
        "'utf-8' codec can't decode byte 0xff in position 8: invalid start byte",
    ),
    (
        "truncated UTF-8",
        b'msgid "\xc3',
        UnicodeDecodeError,
        "'utf-8' codec can't decode byte 0xc3 in position 7: unexpected end of data",
    ),
    (
        "encoded surrogate",
        b'msgid "\xed\xa0\x80"\n',
        UnicodeDecodeError,
        "'utf-8' codec can't decode byte 0xed in position 7: invalid continuation byte",
    ),
]


@pytest.mark.parametrize(
    ("content", "kind", "message"), [row[1:] for row in FAILURES], ids=[row[0] for row in FAILURES]
)
def test_failures(tmp_path: Path, content: bytes, kind: type[BaseException], message: str) -> None:
    records, error = read_error(tmp_path, b'msgid "before"\n\n' + content)
    assert records == [record(msgid="before")]
    assert error.kind is kind
    if message:
        assert error.message == message


def test_a_blank_line_ends_the_field_of_continuations(tmp_path: Path) -> None:
    records, error = read_error(tmp_path, 'msgid "a"\n\n"b"\n')
    assert (records, error.message) == (
        [record(msgid="a")],
        "PO continuation appears before a field",
    )


@pytest.mark.parametrize(
    ("digits", "message"),
    [
        ("110000", "PO escape does not encode a Unicode scalar value: U+110000"),
        ("ffffffff", "PO escape does not encode a Unicode scalar value: U+FFFFFFFF"),
        ("0" * 40 + "d800", "PO escape does not encode a Unicode scalar value: U+D800"),
        ("1" + "0" * 8, "invalid PO escape: number too large to fit in target type"),
        ("f" * 17, "invalid PO escape: number too large to fit in target type"),
        ("1" + "0" * 5000, "invalid PO escape: number too large to fit in target type"),
    ],
)
def test_hex_escape_beyond_unicode_never_overflows(digits: str, message: str) -> None:
    with pytest.raises(ValueError) as caught:
        stream._decode_po_string(f'"\\x{digits}"')
    assert str(caught.value) == message


LINE = stream._MAX_PO_LINE_BYTES


@pytest.mark.parametrize("terminator", [b"", b"\n", b"\r\n"])
def test_line_content_limit(tmp_path: Path, terminator: bytes) -> None:
    fits = b'msgid "' + b"a" * (LINE - 8) + b'"'
    assert len(fits) == LINE
    [entry] = read(tmp_path, fits + terminator)
    assert entry.msgid == "a" * (LINE - 8)
    records, error = read_error(tmp_path, b'msgid "x"\n\n' + fits + b" " + terminator)
    assert [entry.msgid for entry in records] == ["x"]
    assert error.message == "PO physical line exceeds the 1048576-byte content limit"


def test_line_content_limit_counts_the_byte_order_mark(tmp_path: Path) -> None:
    fits = b'\xef\xbb\xbfmsgid "' + b"a" * (LINE - 11) + b'"'
    assert len(fits) == LINE
    assert [entry.msgid for entry in read(tmp_path, fits + b"\n")] == ["a" * (LINE - 11)]
    _, error = read_error(tmp_path, fits + b" \n")
    assert error.message == "PO physical line exceeds the 1048576-byte content limit"


def test_line_limit_comes_before_decoding(tmp_path: Path) -> None:
    # Cut inside a multibyte character: the length fails, not the UTF-8.
    _, error = read_error(tmp_path, b'msgid "' + "é".encode() * LINE + b'"\n')
    assert error.message == "PO physical line exceeds the 1048576-byte content limit"


def entry_of_bytes(total: int) -> bytes:
    """One entry of exactly `total` raw bytes in lines of at most the content limit."""
    first = b'msgid ""\n'
    body: list[bytes] = [first]
    left = total - len(first)
    while left > 0:
        size = min(left, LINE)
        body.append(b'"' + b"a" * (size - 3) + b'"\n')
        left -= size
    data = b"".join(body)
    assert len(data) == total
    return data


def test_entry_byte_limit(tmp_path: Path) -> None:
    limit = stream._MAX_PO_ENTRY_BYTES
    [entry] = read(tmp_path, entry_of_bytes(limit) + b"\n")
    assert len(entry.msgid) == limit - 9 - 3 * 16
    records, error = read_error(tmp_path, b'msgid "x"\n\n' + entry_of_bytes(limit + 1))
    assert [entry.msgid for entry in records] == ["x"]
    assert error.message == "PO entry exceeds the 16777216-byte raw-input limit"


def test_entry_line_limit(tmp_path: Path) -> None:
    lines = stream._MAX_PO_ENTRY_LINES
    fits = b'msgid "a"\n' + b'"b"\n' * (lines - 1)
    [entry] = read(tmp_path, fits)
    assert entry.msgid == "a" + "b" * (lines - 1)
    records, error = read_error(tmp_path, b'msgid "x"\n\n' + fits + b'"c"\n')
    assert [entry.msgid for entry in records] == ["x"]
    assert error.message == "PO entry exceeds the 65536-line limit"


def test_blank_lines_reset_the_entry_counts(tmp_path: Path) -> None:
    block = b'msgid "a"\n' + b'"b"\n' * (stream._MAX_PO_ENTRY_LINES - 1)
    assert len(read(tmp_path, block + b"\n" + block + b" \n" + block)) == 3


def test_entry_byte_limit_is_tested_before_the_line_limit(tmp_path: Path) -> None:
    # 65536 lines of 256 bytes are exactly at both limits; one more line breaks both.
    width = stream._MAX_PO_ENTRY_BYTES // stream._MAX_PO_ENTRY_LINES
    first = b'msgid "' + b"a" * (width - 9) + b'"\n'
    rest = b'"' + b"b" * (width - 3) + b'"\n'
    block = first + rest * (stream._MAX_PO_ENTRY_LINES - 1)
    assert len(read(tmp_path, block)) == 1
    _, error = read_error(tmp_path, block + b'""\n')
    assert error.message == "PO entry exceeds the 16777216-byte raw-input limit"


@pytest.mark.parametrize(
    ("line", "separator", "name"),
    [("#, ", ",", "flag"), ("#: ", " ", "reference")],
)
def test_repeated_fields_in_one_entry(tmp_path: Path, line: str, separator: str, name: str) -> None:
    limit = stream._MAX_REPEATED_FIELDS
    items = separator.join(["x"] * (limit - 1))
    fits = f'{line}{items}\n{line}x\nmsgid "a"\n'
    [entry] = read(tmp_path, fits)
    assert len(entry.flags if name == "flag" else entry.occurrences) == limit
    records, error = read_error(tmp_path, f"{line}x\n{fits}")
    assert records == []
    assert error.message == f"PO entry exceeds the 65536-{name} limit"


@pytest.mark.parametrize(
    "name", ["flag", "reference", "previous-line", "extracted-comment", "translator-comment"]
)
def test_bounded_append(name: str) -> None:
    # A comment line is a line of its entry, so for the line-based lists the line limit is
    # met first; the bound itself is the same for every list.
    target = list(range(stream._MAX_REPEATED_FIELDS - 1))
    stream._append_bounded(target, "last", name)
    assert target[-1] == "last"
    with pytest.raises(ValueError) as caught:
        stream._append_bounded(target, "more", name)
    assert str(caught.value) == f"PO entry exceeds the 65536-{name} limit"
    assert len(target) == stream._MAX_REPEATED_FIELDS


def test_comment_lines_up_to_the_line_limit(tmp_path: Path) -> None:
    count = stream._MAX_PO_ENTRY_LINES - 1
    for prefix, attribute in [("#|", "previous"), ("#.", "comment_lines"), ("#", "tcomment_lines")]:
        [entry] = read(tmp_path, f"{prefix} c\n" * count + 'msgid "a"\n')
        assert getattr(entry, attribute) == ["c"] * count


def test_the_file_opens_at_the_first_request(tmp_path: Path) -> None:
    missing = tmp_path / "missing.po"
    entries = iter_po_entries(missing)
    with pytest.raises(FileNotFoundError):
        next(entries)
    entries = iter_po_entries(12)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        next(entries)


def test_text_and_path_objects(tmp_path: Path) -> None:
    path = write_po(tmp_path, 'msgid "a"\n')
    assert list(iter_po_entries(str(path))) == list(iter_po_entries(path)) == [record(msgid="a")]


def test_the_file_is_closed_on_every_way_out(tmp_path: Path) -> None:
    path = write_po(tmp_path, 'msgid "a"\n\nmsgid "b"\n\nmsgid "c" x\n')
    target = str(path)

    entries = iter_po_entries(path)
    assert next(entries).msgid == "a"
    assert target in open_paths()
    entries.close()
    assert target not in open_paths()

    entries = iter_po_entries(path)
    next(entries)
    del entries
    gc.collect()
    assert target not in open_paths()

    entries = iter_po_entries(path)
    first = next(entries)
    second = next(entries)
    with pytest.raises(ValueError, match="Invalid PO string literal"):
        next(entries)
    assert target not in open_paths()
    assert (first.msgid, second.msgid) == ("a", "b")

    good = write_po(tmp_path, 'msgid "a"\n', "good.po")
    assert [entry.msgid for entry in iter_po_entries(good)] == ["a"]
    assert str(good) not in open_paths()


def test_records_own_their_lists(tmp_path: Path) -> None:
    entries = iter_po_entries(write_po(tmp_path, '#, a\nmsgid "x"\n\n#, b\nmsgid "y"\n'))
    first = next(entries)
    second = next(entries)
    assert (first.flags, second.flags) == (["a"], ["b"])
    first.flags.append("changed")
    assert second.flags == ["b"]


def test_record_defaults_are_fresh() -> None:
    one, two = PoEntryRecord(), PoEntryRecord()
    one.flags.append("x")
    one.msgstr_plural[0] = "y"
    assert two == PoEntryRecord(obsolete=0, msgctxt=None, msgid="", flags=[])
    assert two.msgstr_plural == {}
    assert not hasattr(one, "__dict__")


# (header msgstr, fields)
HEADERS = [
    ("", {}),
    ("Language: de\nX-Generator: tool 1.0\n", {"Language": "de", "X-Generator": "tool 1.0"}),
    ("no colon\n  Key  :  value  \n", {"Key": "value"}),
    ("Time: 12:30:00\n", {"Time": "12:30:00"}),
    ("A: 1\nB: 2\nA: 3\n", {"A": "3", "B": "2"}),
    (":empty key\nlanguage: de\n", {"": "empty key", "language": "de"}),
    (
        "A: 1\r\nB: 2\rC: 3\x0bD: 4\x1cE: 5\u2028F: 6\x85G: 7",
        {k: str(v) for v, k in enumerate("ABCDEFG", 1)},
    ),
]


@pytest.mark.parametrize(("msgstr", "expected"), HEADERS)
def test_metadata_from_header(msgstr: str, expected: dict[str, str]) -> None:
    metadata = metadata_from_header(PoEntryRecord(msgstr=msgstr))
    assert metadata == expected
    assert list(metadata) == list(expected)


def test_metadata_from_header_wants_a_record() -> None:
    with pytest.raises(TypeError):
        metadata_from_header({"msgstr": "A: b"})  # type: ignore[arg-type]


def test_module_names() -> None:
    assert stream.__all__ == ["PoEntryRecord", "iter_po_entries", "metadata_from_header"]
    assert [
        stream._Field.MSGCTXT,
        stream._Field.MSGID,
        stream._Field.MSGID_PLURAL,
        stream._Field.MSGSTR,
        stream._Field.MSGSTR_PLURAL,
    ] == [1, 2, 3, 4, 5]
