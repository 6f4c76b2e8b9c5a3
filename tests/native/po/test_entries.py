"""The PO entry parser through PoReader: every field, the escapes and every malformed-input
message with its location, at several batch sizes."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path

import polib  # type: ignore[import-untyped]
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from vemra import _travex

from .support import BATCH_SIZES, read_units, read_until_error

GOOD = 'msgid "ok"\nmsgstr ""\n\n'
# Two lines of multi-byte text first, so that line numbers and byte indexes are not character counts.
WIDE = '# ünïcödé – ✓ 😀\nmsgid "中文"\nmsgstr "é"\n\n'

MALFORMED = [
    ("indented_keyword", GOOD + '  msgid "a"\n', 4, 'unsupported PO syntax: "  msgid \\"a\\""'),
    ("glued_keyword", GOOD + 'msgid"x"\n', 4, 'unsupported PO syntax: "msgid\\"x\\""'),
    ("bare_keyword", GOOD + "msgid\n", 4, 'unsupported PO syntax: "msgid"'),
    (
        "late_byte_order_mark",
        GOOD + '\ufeffmsgid "a"\n',
        4,
        'unsupported PO syntax: "\\u{feff}msgid \\"a\\""',
    ),
    (
        "negative_form",
        GOOD + 'msgid "a"\nmsgstr[-1] "x"\n',
        5,
        'unsupported PO syntax: "msgstr[-1] \\"x\\""',
    ),
    (
        "empty_form",
        GOOD + 'msgid "a"\nmsgstr[] "x"\n',
        5,
        'unsupported PO syntax: "msgstr[] \\"x\\""',
    ),
    (
        "form_beyond_32_bits",
        GOOD + 'msgid "a"\nmsgstr[4294967296] "x"\n',
        5,
        'unsupported PO syntax: "msgstr[4294967296] \\"x\\""',
    ),
    (
        "form_without_string",
        GOOD + 'msgid "a"\nmsgstr[0] x\n',
        5,
        'unsupported PO syntax: "msgstr[0] x"',
    ),
    (
        "control_character",
        WIDE + 'msgid\x01"ä"\n',
        5,
        'unsupported PO syntax: "msgid\\u{1}\\"ä\\""',
    ),
    ("combining_mark", WIDE + "\u0301x\n", 5, 'unsupported PO syntax: "\\u{301}x"'),
    ("space_after_quote", GOOD + 'msgid "a" \n', 4, 'invalid PO string literal: "\\"a\\" "'),
    ("unquoted", GOOD + "msgid a\n", 4, 'invalid PO string literal: "a"'),
    ("lone_quote", GOOD + 'msgid "a"\n"\n', 5, 'invalid PO string literal: "\\""'),
    # A double quote that no backslash escapes closes the literal.
    ("inner_quote", GOOD + 'msgid "a"b"\n', 4, 'invalid PO string literal: "\\"a\\"b\\""'),
    ("escape_prefix", WIDE + 'msgid "abc\\"\n', 5, "PO string ends with an escape prefix"),
    ("hex_without_digits", GOOD + 'msgid "\\xg"\n', 4, "PO hexadecimal escape has no digits"),
    (
        "hex_beyond_32_bits",
        GOOD + 'msgid "\\x100000000"\n',
        4,
        "invalid PO escape: number too large to fit in target type",
    ),
    (
        "beyond_unicode",
        GOOD + 'msgid "\\x110000"\n',
        4,
        "PO escape does not encode a Unicode scalar value: U+110000",
    ),
    (
        "surrogate",
        GOOD + 'msgid "a"\n"\\xd800"\n',
        5,
        "PO escape does not encode a Unicode scalar value: U+D800",
    ),
    ("obsolete_bad_escape", GOOD + '#~ msgid "\\x"\n', 4, "PO hexadecimal escape has no digits"),
]


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
@pytest.mark.parametrize(
    ("content", "line", "message"), [c[1:] for c in MALFORMED], ids=[c[0] for c in MALFORMED]
)
def test_malformed_entries_name_file_and_line(
    temp_file: Callable[..., Path], content: str, line: int, message: str, batch_size: int
) -> None:
    path = temp_file(content, "messages.po")
    ids, error = read_until_error(path, batch_size)
    assert error == f"{path}:{line}: {message}"
    assert ids == ["ok"] if content.startswith(GOOD) else ids == ["中文"]


@pytest.mark.parametrize(
    ("content", "message"),
    [
        # Line 2 holds é (2 bytes) then the 3-byte lead of 中 without its last byte.
        (
            b'msgid "a"\nmsgstr "\xc3\xa9\xe4\xb8"\n',
            "invalid utf-8 sequence of 2 bytes from index 10",
        ),
        (b'msgid "a"\nmsgstr "\xff"\n', "invalid utf-8 sequence of 1 bytes from index 8"),
        (
            b'msgid "a"\nmsgstr "\xf0\x9f\x98\xc3"\n',
            "invalid utf-8 sequence of 3 bytes from index 8",
        ),
        (b'msgid "a"\nmsgstr "\xed\xa0\x80"\n', "invalid utf-8 sequence of 1 bytes from index 8"),
        (b'msgid "a"\nmsgstr "\xf0\x9f\x98', "incomplete utf-8 byte sequence from index 8"),
        # The line ends inside the sequence once its CR LF is removed.
        (b'msgid "a"\r\nmsgstr "\xc3\r\n', "incomplete utf-8 byte sequence from index 8"),
    ],
)
def test_invalid_utf8_names_the_byte_index(
    temp_file: Callable[..., Path], content: bytes, message: str
) -> None:
    path = temp_file(content, "messages.po")
    with pytest.raises(ValueError) as caught:
        _travex.PoReader(str(path))
    assert str(caught.value) == f"{path}:2: PO input is not valid UTF-8: {message}"


def test_continuation_first_has_no_location(temp_file: Callable[..., Path]) -> None:
    path = temp_file(GOOD + '"abc"\nmsgid "x"\n', "messages.po")
    assert read_until_error(path) == (["ok"], "PO continuation appears before a field")


LIMIT = 1048576


@pytest.mark.parametrize("ending", ["\r\n", "\n", ""])
def test_line_of_exactly_the_content_limit_is_accepted(
    temp_file: Callable[..., Path], ending: str
) -> None:
    line = 'msgid "' + "a" * (LIMIT - 8) + '"'
    assert len(line) == LIMIT
    path = temp_file(line + ending, "messages.po")
    [(unit_id, data)] = read_units(path)
    assert data.source == "a" * (LIMIT - 8)
    assert unit_id == data.source


@pytest.mark.parametrize("tail", ["\n", "\r\n", ""])
def test_line_one_byte_over_the_content_limit_fails(
    temp_file: Callable[..., Path], tail: str
) -> None:
    path = temp_file(GOOD + "#" + "x" * LIMIT + tail, "messages.po")
    assert read_until_error(path) == (
        ["ok"],
        f"{path}:4: PO physical line exceeds the 1048576-byte content limit",
    )


def test_byte_order_mark_does_not_count_against_the_line_limit(
    temp_file: Callable[..., Path],
) -> None:
    line = "#" + "x" * (LIMIT - 1)
    path = temp_file("\ufeff" + line + '\r\nmsgid "a"\nmsgstr "b"\n', "messages.po")
    [(_, data)] = read_units(path)
    assert [c.context for c in data.comments] == ["x" * (LIMIT - 1)]


def test_entry_raw_input_limit(temp_file: Callable[..., Path]) -> None:
    limit = 16777216
    # 16 comment lines of LIMIT - 1 bytes plus a line feed each: exactly 16 MiB with the
    # msgid line taking what the comments leave.
    comment = "#" + "c" * (LIMIT - 2) + "\n"
    body = comment * 15
    msgid_line = 'msgid "' + "m" * (limit - len(body) - len('msgid ""\n')) + '"\n'
    exact = body + msgid_line
    assert len(exact) == limit
    path = temp_file("\n" + exact + "\n" + exact[:-1] + "x\n", "messages.po")
    ids, error = read_until_error(path)
    assert ids == ["m" * len(msgid_line[7:-2])]
    # The second entry starts on line 19 and passes the limit on its 16th line.
    assert (
        error
        == f"{path}:34: PO entry starting on line 19 exceeds the 16777216-byte cumulative raw-input limit"
    )


def test_long_line_fails_without_any_line_feed(temp_file: Callable[..., Path]) -> None:
    path = temp_file("x" * (3 * LIMIT), "messages.po")
    with pytest.raises(
        ValueError, match=r":1: PO physical line exceeds the 1048576-byte content limit\n"
    ):
        _travex.PoReader(str(path))


def unit_fields(
    path: Path, batch_size: int
) -> list[tuple[str, str, str | None, dict[str, str], list[str]]]:
    return [
        (unit_id, data.source, data.target, data.extensions, [c.context for c in data.comments])
        for unit_id, data in read_units(path, batch_size)
    ]


FULL = """\
# Translator one
#  Translator two
#
#. Extracted one
#: src/a.c:12 b.c  c:\\x
#: d.py:
#, fuzzy, , c-format
#,no-wrap
#| msgctxt "old context"
#|  msgid "old"
msgctxt "menu"
msgid ""
"Open"
# a comment between continuations keeps the field
"ed"
msgstr "Geöffnet"
    "\\tindented"

"""


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
def test_every_field_of_an_entry(temp_file: Callable[..., Path], batch_size: int) -> None:
    path = temp_file(FULL, "messages.po")
    [(unit_id, data)] = read_units(path, batch_size)
    assert unit_id == "po-0"
    assert data.source == "Opened"
    assert data.target == "Geöffnet\tindented"
    assert data.extensions == {
        "po_msgid": "Opened",
        "po_entry_index": "0",
        "po_msgctxt": "menu",
        "flags": "c-format, no-wrap",
        # "d.py:" keeps its colon (a line needs a digit); the extension adds one so that it
        # splits back to the path "d.py:" with no line.
        "references": "src/a.c:12, b.c, c:\\x, d.py::",
        "po_previous": 'msgctxt "old context"\nmsgid "old"',
    }
    assert [(c.context, c.context_key, c.extensions) for c in data.comments] == [
        ("Translator one", None, {"po_comment_kind": "translator"}),
        ("Translator two", None, {"po_comment_kind": "translator"}),
        ("", None, {"po_comment_kind": "translator"}),
        (
            "a comment between continuations keeps the field",
            None,
            {"po_comment_kind": "translator"},
        ),
        ("Extracted one", "menu", {"po_comment_kind": "extracted"}),
    ]


@pytest.mark.parametrize(
    ("content", "expected"),
    [
        ("", []),
        ("# only comments\n\n#. more\n", []),
        # No blank line and no line feed at the end.
        ('msgid "a"\nmsgstr "b"', [("a", "a", "b", [])]),
        # Two entries with no blank line between them are one entry with the later values.
        ('msgid "a"\nmsgstr "b"\nmsgid "c"\nmsgstr "d"\n', [("c", "c", "d", [])]),
        # A comment block that no msgid follows before a blank line belongs to nothing.
        ('#. note\n\nmsgid "a"\nmsgstr "b"\n', [("a", "a", "b", [])]),
        ('#. note\n \t\u3000\nmsgid "a"\n', [("a", "a", None, [])]),
        # LF, CR LF and a lone CR all end a line.
        (
            'msgid "a"\r\nmsgstr "b"\r\n\r\n#. x\r#. more\r\nmsgid "c"\r',
            [("a", "a", "b", []), ("c", "c", None, ["x", "more"])],
        ),
        ('\ufeffmsgid "a"\nmsgstr "b"\n', [("a", "a", "b", [])]),
        # Any White_Space after a keyword separates it from its string.
        ('msgid\u3000"a"\nmsgstr\u00a0"b"\n', [("a", "a", "b", [])]),
        (
            'msgid "a"\nmsgstr "b"\n"c"\n\n#~ msgid "old"\n#~ msgstr "x"\n\n#~\nmsgid "d"\n',
            [("a", "a", "bc", [])],
        ),
        # Any "#~" line, even one that adds nothing, makes its whole entry obsolete.
        ('#~ anything else\nmsgid "e"\n', []),
        ('#~ anything else\n\nmsgid "e"\n', [("e", "e", None, [])]),
        ('msgid "\\x41\\101\\q\\\'"\n', [("AAq'", "AAq'", None, [])]),
        # Literals that only white space separates are one text.
        ('msgid "a" "b"\u3000"c"\n', [("abc", "abc", None, [])]),
        # Numeric escapes 0x80-0xFF are bytes of the file's UTF-8 text.
        (
            'msgid "caf\\303\\251 \\xe4\\xb8\\xad"\nmsgstr "\\351t\\351"\n',
            [("café 中", "café 中", "été", [])],
        ),
        ('msgid "k"\nmsgstr "\\xC3\\xA9\\xFF \\303\\x41\\251"\n', [("k", "k", "éÿ ÃA©", [])]),
        # An empty msgid later in the file is no unit and takes no index.
        (
            'msgid "a"\n\nmsgid ""\nmsgstr "x"\n\nmsgid "b"\n',
            [("a", "a", None, []), ("b", "b", None, [])],
        ),
    ],
    ids=lambda value: repr(value)[:40] if isinstance(value, str) else None,
)
def test_entries_as_units(
    temp_file: Callable[..., Path],
    content: str,
    expected: list[tuple[str, str, str | None, list[str]]],
) -> None:
    path = temp_file(content, "messages.po")
    for batch_size in BATCH_SIZES:
        got = [(u, s, t, c) for u, s, t, _, c in unit_fields(path, batch_size)]
        assert got == expected


def test_obsolete_and_empty_entries_take_no_index(temp_file: Callable[..., Path]) -> None:
    path = temp_file(
        'msgid "a"\n\n#~ msgid "gone"\n\nmsgid ""\nmsgstr ""\n\nmsgid "b"\n', "messages.po"
    )
    assert [data.extensions["po_entry_index"] for _, data in read_units(path)] == ["0", "1"]


def test_agrees_with_polib_on_a_realistic_catalogue(temp_file: Callable[..., Path]) -> None:
    lines = ['msgid ""', 'msgstr "Language: de\\n"', ""]
    for i in range(300):
        lines.append(f"# note {i}")
        lines.append(f"#. extracted ü {i}")
        lines.append(f"#: src/f{i % 7}.py:{i} other.c")
        if i % 5 == 0:
            lines.append('msgctxt "menu"')
        lines.append(f'msgid "line\\n\\t\\"{i}\\" \\\\ – ✓"')
        lines.append('msgstr ""')
        lines.append(f'"Zeile {i}\\n"')
        lines.append('"weiter"')
        lines.append("")
    path = temp_file("\n".join(lines), "messages.po")
    ours = read_units(path, 7)
    theirs = [entry for entry in polib.pofile(str(path)) if entry.msgid]
    assert len(ours) == len(theirs) == 300
    for (_, data), entry in zip(ours, theirs, strict=True):
        assert (data.source, data.target) == (entry.msgid, entry.msgstr)
        assert data.extensions.get("po_msgctxt") == entry.msgctxt
        comments = [c.context for c in data.comments]
        assert comments == [entry.tcomment, entry.comment]
        expected_refs = ", ".join(f"{p}:{n}" if n else p for p, n in entry.occurrences)
        assert data.extensions["references"] == expected_refs


PIECES = [
    b'msgid "',
    b'msgstr "',
    b"msgstr[1] ",
    b'msgid_plural "',
    b"msgctxt ",
    b'"\n',
    b"\n",
    b"\r\n",
    b"\n\n",
    b"#~ ",
    b"#. vemra-unit-id-v1:61",
    b"#, fuzzy",
    b"#: a.c:1",
    b"\\x",
    b"\\303\\251",
    b"\\",
    b"\xc3\xa9",
    b"\xe4\xb8",
    b"\xef\xbb\xbf",
    b" ",
    b"a",
]


@settings(
    max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture]
)
@given(st.lists(st.sampled_from(PIECES), max_size=40) | st.binary(max_size=200))
def test_any_bytes_read_or_fail_with_a_located_message(
    temp_file: Callable[..., Path], parts: list[bytes] | bytes
) -> None:
    content = b"".join(parts) if isinstance(parts, list) else parts
    path = temp_file(content, "messages.po")
    try:
        units = read_units(path, 3)
    except ValueError as error:
        message = str(error)
        assert message.startswith(f"{path}:") or message == "PO continuation appears before a field"
    else:
        assert len({unit_id for unit_id, _ in units}) == len(units)
