"""PO entries: limits and text helpers, rendering and output, and building one entry from a
unit."""

from __future__ import annotations

from typing import Any

import polib  # type: ignore[import-untyped]
import pytest

from vemra.data.structure import (
    Comment,
    Data,
    Plural,
    TargetData,
    TranslationStatus,
)
from vemra.exporters.po import (
    _append_line_block,
    _apply_previous,
    _build_entry,
    _decode_po_literal,
    _entry_optional_fields,
    _entry_optional_text,
    _explicit_gettext_index,
    _extension_alias,
    _extension_bool,
    _is_xml_1_0,
    _iter_delimited,
    _iter_lines,
    _parse_unit_id,
    _plural_suffix,
    _render_entry,
    _utf8_size,
    _validate_entry,
    _validate_field,
    _write_utf8,
)

MIB16 = 16777216
MARKER_LIMIT = 8388599


class Sink:
    """A byte stream that records every write call."""

    def __init__(self) -> None:
        self.calls: list[bytes] = []

    def write(self, data: bytes) -> int:
        self.calls.append(data)
        return len(data)


# Limits and helpers


@pytest.mark.parametrize(
    ("text", "size"),
    [("", 0), ("abc", 3), ("\u00e9", 2), ("\u20ac", 3), ("\U0001f600", 4), ("a\u00e9\u20ac", 6)],
)
def test_utf8_size_counts_bytes(text: str, size: int) -> None:
    assert _utf8_size(text) == size


def test_utf8_size_refuses_a_lone_surrogate() -> None:
    with pytest.raises(UnicodeEncodeError):
        _utf8_size("a\ud800")


@pytest.mark.parametrize(
    ("text", "expected"),
    [
        ("", True),
        ("\t\n\r", True),
        ("\u0020\ud7ff\ue000\ufffd\U00010000\U0010ffff", True),
        ("\u0000", False),
        ("\u0008", False),
        ("\u000b", False),
        ("\u000c", False),
        ("\u001f", False),
        ("ok\ud800", False),
        ("\ufffe", False),
        ("\uffff", False),
    ],
)
def test_is_xml_1_0(text: str, expected: bool) -> None:
    assert _is_xml_1_0(text) is expected


@pytest.mark.parametrize(
    ("existing", "value", "expected"),
    [("", "", ""), ("a", "", "a\n"), ("", "b", "b"), ("a", "b", "a\nb"), ("a\n", "b", "a\n\nb")],
)
def test_append_line_block(existing: str, value: str, expected: str) -> None:
    assert _append_line_block(existing, value) == expected


def test_validate_field_names_its_label_at_the_limit() -> None:
    _validate_field("a" * MIB16, "plural source")
    with pytest.raises(ValueError) as caught:
        _validate_field("a" * (MIB16 + 1), "plural source")
    assert str(caught.value) == "PO plural source exceeds the 16777216-byte rendering limit"


def entry_with(**fields: Any) -> Any:
    entry = polib.POEntry(msgid=fields.pop("msgid", "id"))
    for name, value in fields.items():
        setattr(entry, name, value)
    return entry


@pytest.mark.parametrize(
    ("field", "make"),
    [
        ("flags", lambda n: ["f"] * n),
        ("occurrences", lambda n: [("p", "")] * n),
    ],
)
def test_validate_entry_counts_flags_and_references(field: str, make: Any) -> None:
    _validate_entry(entry_with(**{field: make(65536)}))
    with pytest.raises(ValueError) as caught:
        _validate_entry(entry_with(**{field: make(65537)}))
    noun = "flag" if field == "flags" else "reference"
    assert str(caught.value) == f"PO entry exceeds the 65536-{noun} limit"


@pytest.mark.parametrize(
    "fill",
    [
        lambda n: {"msgstr": "a" * (n - 2)},
        lambda n: {"msgctxt": "a" * (n - 2)},
        lambda n: {"previous_msgid_plural": "a" * (n - 2)},
        lambda n: {"comment": "a" * (n - 2)},
        lambda n: {"tcomment": "a" * (n - 2)},
        lambda n: {"msgid_plural": "a" * (n - 2)},
        lambda n: {"msgstr_plural": {0: "a" * (n - 12), 1: "b" * 10}},
        lambda n: {"flags": ["a" * (n - 3), "b"]},
        lambda n: {"occurrences": [("p" * (n - 4), "12")]},
    ],
)
def test_validate_entry_sums_every_text(fill: Any) -> None:
    # msgid "id" takes two bytes of the total.
    _validate_entry(entry_with(**fill(MIB16)))
    with pytest.raises(ValueError) as caught:
        _validate_entry(entry_with(**fill(MIB16 + 1)))
    assert str(caught.value) == "PO entry exceeds the 16777216-byte rendering limit"


def test_validate_entry_counts_bytes_not_characters() -> None:
    with pytest.raises(ValueError, match="16777216-byte rendering limit"):
        _validate_entry(entry_with(msgid="", msgstr="\u4e2d" * 5592406))


def test_optional_fields_none_and_missing_count_as_empty() -> None:
    entry = entry_with(msgctxt=None)
    for name in ("previous_msgctxt", "previous_msgid", "previous_msgid_plural"):
        delattr(entry, name)
    assert _entry_optional_fields(entry) == (None, None, None, None)
    _validate_entry(entry)


def test_given_optional_fields_replace_the_entry_attributes() -> None:
    entry = entry_with(msgctxt=7)
    _validate_entry(entry, optional_fields=(None, None, None, None))
    with pytest.raises(TypeError) as caught:
        _validate_entry(entry)
    assert str(caught.value) == "PO entry field 'msgctxt' must be a string or None"
    with pytest.raises(TypeError, match="'previous_msgid' must be a string or None"):
        _entry_optional_text(entry_with(previous_msgid=b"x"), "previous_msgid")


@pytest.mark.parametrize(
    ("fields", "message"),
    [
        ({"msgid": None}, "str object expected; got NoneType"),
        ({"flags": "fuzzy"}, "list object expected; got str"),
        ({"flags": [1]}, "str object expected; got int"),
        ({"occurrences": [("a", "b", "c")]}, "tuple[str, str] object expected; got tuple"),
        ({"occurrences": [("a", 3)]}, "str object expected; got int"),
        ({"msgstr_plural": {0: None}}, "str object expected; got NoneType"),
        ({"msgstr_plural": [""]}, "dict object expected; got list"),
    ],
)
def test_validate_entry_refuses_fields_of_the_wrong_type(
    fields: dict[str, Any], message: str
) -> None:
    with pytest.raises(TypeError) as caught:
        _validate_entry(entry_with(**fields))
    assert str(caught.value) == message


# Rendering and output


def test_active_entry_renders_as_polib_does() -> None:
    entry = polib.POEntry(msgid="A long message " * 8, msgstr="x", tcomment="t", flags=["c-format"])
    assert _render_entry(entry) == str(entry)


def test_obsolete_entry_prefixes_only_the_keyword_lines() -> None:
    entry = polib.POEntry(
        msgctxt="menu",
        msgid="first\nsecond",
        msgstr="erste",
        tcomment="note",
        comment="extracted",
        occurrences=[("a.py", "3")],
        flags=["c-format"],
        previous_msgid="old",
        obsolete=True,
    )
    assert _render_entry(entry) == (
        "# note\n"
        "#. extracted\n"
        "#: a.py:3\n"
        "#, c-format\n"
        '#| msgid "old"\n'
        '#~ msgctxt "menu"\n'
        '#~ msgid ""\n'
        '#~ "first\\n"\n'
        '#~ "second"\n'
        '#~ msgstr "erste"\n'
    )
    assert entry.obsolete is True


class FailingEntry(polib.POEntry):  # type: ignore[misc]
    def __str__(self) -> str:
        raise RuntimeError("rendering failed")


def test_obsolete_flag_is_restored_when_rendering_fails() -> None:
    entry = FailingEntry(msgid="a", obsolete=True)
    with pytest.raises(RuntimeError, match="rendering failed"):
        _render_entry(entry)
    assert entry.obsolete is True


class CarriageEntry(polib.POEntry):  # type: ignore[misc]
    def __str__(self) -> str:
        return 'msgid "a"\r\nmsgstr "b"\n'


def test_obsolete_rendering_drops_a_carriage_return_before_a_line_break() -> None:
    assert _render_entry(CarriageEntry(msgid="a", obsolete=True)) == (
        '#~ msgid "a"\n#~ msgstr "b"\n'
    )


def test_render_entry_refuses_a_non_bool_obsolete_and_validates_first() -> None:
    with pytest.raises(TypeError, match="bool object expected; got int"):
        _render_entry(polib.POEntry(msgid="a", obsolete=1))
    with pytest.raises(ValueError, match="flag limit"):
        _render_entry(polib.POEntry(msgid="a", obsolete=1, flags=["f"] * 65537))


@pytest.mark.parametrize(
    ("text", "sizes"),
    [
        ("", []),
        ("a" * 65536, [65536]),
        ("a" * 65536 + "\u00e9", [65536, 2]),
        ("\u00e9" * 65536, [131072]),
        ("b" * 131073, [65536, 65536, 1]),
    ],
)
def test_write_utf8_writes_bounded_slices(text: str, sizes: list[int]) -> None:
    sink = Sink()
    _write_utf8(sink, text)
    assert [len(call) for call in sink.calls] == sizes
    assert b"".join(sink.calls) == text.encode("utf-8")


def test_write_utf8_fails_at_the_slice_with_a_lone_surrogate() -> None:
    sink = Sink()
    with pytest.raises(UnicodeEncodeError):
        _write_utf8(sink, "a" * 65536 + "\udc80")
    assert [len(call) for call in sink.calls] == [65536]


@pytest.mark.parametrize(
    ("text", "lines"),
    [
        ("", [""]),
        ("a\n", ["a", ""]),
        ("a\r\nb\r\n", ["a", "b", ""]),
        ("a\rb\r", ["a\rb"]),
        ("\n\n", ["", "", ""]),
    ],
)
def test_iter_lines(text: str, lines: list[str]) -> None:
    assert list(_iter_lines(text)) == lines


@pytest.mark.parametrize(
    ("text", "pieces"),
    [("", [""]), ("a,,b", ["a", "", "b"]), (" a , b ,", [" a ", " b ", ""])],
)
def test_iter_delimited(text: str, pieces: list[str]) -> None:
    assert list(_iter_delimited(text, ",")) == pieces


# Entry building


def fields_of(entry: Any) -> dict[str, Any]:
    return {
        "msgctxt": entry.msgctxt,
        "msgid": entry.msgid,
        "msgstr": entry.msgstr,
        "tcomment": entry.tcomment,
        "comment": entry.comment,
        "flags": entry.flags,
        "occurrences": entry.occurrences,
        "previous": (entry.previous_msgctxt, entry.previous_msgid, entry.previous_msgid_plural),
        "obsolete": entry.obsolete,
    }


def marker(identity: str) -> str:
    return "vemra-unit-id-v1:" + identity.encode("utf-8").hex()


@pytest.mark.parametrize(
    ("unit_id", "unit", "expected"),
    [
        pytest.param(
            "greeting",
            Data(source="Hello"),
            {"msgctxt": None, "msgid": "Hello", "comment": "vemra-unit-id-v1:6772656574696e67"},
            id="marker",
        ),
        pytest.param(
            "Hello", Data(source="Hello"), {"msgid": "Hello", "comment": ""}, id="natural"
        ),
        pytest.param(
            "ctx\x04Hello",
            Data(source="other"),
            {"msgctxt": "ctx", "msgid": "Hello", "comment": "vemra-unit-id-v1:6374780448656c6c6f"},
            id="context-in-id",
        ),
        pytest.param(
            "ctx\x04Hello",
            Data(source="other", extensions={"po_msgid": "Hello"}),
            {"msgctxt": "ctx", "msgid": "Hello", "comment": ""},
            id="po-msgid-suppresses-marker",
        ),
        pytest.param(
            "Hello",
            Data(source="Hello", comments=[Comment("note", context_key="")]),
            {"msgctxt": "", "comment": "note\n" + marker("Hello")},
            id="empty-context-key",
        ),
        pytest.param(
            "a\x04b\x04c",
            Data(source="s", extensions={"po_msgctxt": None}),
            {"msgctxt": None, "msgid": "b\x04c", "comment": marker("a\x04b\x04c")},
            id="po-msgctxt-none-wins",
        ),
        pytest.param(
            "Hello",
            Data(source="Hello", extensions={"vemra_unit_id": "Hello", "po_msgctxt": "m"}),
            {"msgctxt": "m", "comment": marker("Hello")},
            id="identity-with-context",
        ),
        pytest.param(
            "k",
            Data(source="Hello", extensions={"vemra_unit_id": "Hello", "po_msgid": "Hello"}),
            {"msgid": "Hello", "comment": ""},
            id="identity-equal-to-msgid",
        ),
        pytest.param(
            "x\x01",
            Data(source="x\x01"),
            {"msgid": "x\x01", "comment": marker("x\x01")},
            id="non-xml-msgid",
        ),
        pytest.param(
            "apple[1]",
            Data(source="One apple", plural=Plural("apples")),
            {"comment": marker("apple")},
            id="plural-base",
        ),
        pytest.param(
            "apple[1]",
            Data(source="One apple"),
            {"comment": marker("apple[1]")},
            id="singular-keeps-suffix",
        ),
        pytest.param(
            "é",
            Data(source="x"),
            {"comment": "vemra-unit-id-v1:c3a9"},
            id="utf8-marker",
        ),
        pytest.param(
            "",
            Data(source="s"),
            {"msgid": "s", "comment": "vemra-unit-id-v1:"},
            id="empty-id",
        ),
    ],
)
def test_build_entry_ids_and_markers(unit_id: str, unit: Data, expected: dict[str, Any]) -> None:
    fields = fields_of(_build_entry(unit_id, unit))
    assert {name: fields[name] for name in expected} == expected


def test_build_entry_every_field() -> None:
    unit = Data(
        source="Open",
        target="legacy",
        targets={"de": TargetData("Öffnen", TranslationStatus.DRAFT)},
        comments=[
            Comment("translator one", extensions={"po_comment_kind": "translator"}),
            Comment("extracted one", extensions={"po_comment_kind": "extracted"}),
            Comment(""),
            Comment("translator two", extensions={"po_comment_kind": "translator"}),
            Comment("odd kind", extensions={"po_comment_kind": "Translator"}),
        ],
        extensions={
            "flags": " c-format, fuzzy,, no-wrap, c-format ",
            "references": "src/a.py:10,  README , C:\\x\\y.c:7, :3,",
            "po_previous": 'msgctxt "m"\nmsgid "a"\n"b"\nmsgid_plural "c"',
            "po_obsolete": "false",
            "obsolete": "yes",
        },
    )
    fields = fields_of(_build_entry("Open", unit, target_locale="de"))
    assert fields == {
        "msgctxt": None,
        "msgid": "Open",
        "msgstr": "Öffnen",
        "tcomment": "translator one\ntranslator two",
        "comment": "extracted one\n\nodd kind",
        "flags": ["fuzzy", "c-format", "no-wrap", "c-format"],
        "occurrences": [("src/a.py", "10"), ("README", ""), ("C:\\x\\y.c", "7"), ("", "3")],
        "previous": ("m", "ab", "c"),
        "obsolete": False,
    }
    # The legacy target and status when the locale has no target.
    other = fields_of(_build_entry("Open", unit, target_locale="fr"))
    assert (other["msgstr"], other["flags"]) == ("legacy", ["c-format", "no-wrap", "c-format"])


@pytest.mark.parametrize(
    ("extensions", "status", "target", "flags"),
    [
        ({"flags": "Fuzzy, fuzzy"}, TranslationStatus.TRANSLATED, "t", ["Fuzzy"]),
        ({"flags": ""}, TranslationStatus.DRAFT, "t", ["fuzzy"]),
        ({"flags": None}, TranslationStatus.NEW, "t", ["fuzzy"]),
        ({}, TranslationStatus.DRAFT, "t", ["fuzzy"]),
        ({"flags": "c-format, fuzzy"}, TranslationStatus.REJECTED, "t", ["fuzzy", "c-format"]),
        ({"flags": "fuzzy"}, TranslationStatus.NEW, "", []),
        ({}, TranslationStatus.DRAFT, None, ["fuzzy"]),
        ({}, TranslationStatus.REJECTED, None, []),
        ({}, TranslationStatus.REVIEWED, "t", []),
        ({}, TranslationStatus.APPROVED, "t", []),
        ({}, TranslationStatus.UNKNOWN, "t", []),
    ],
)
def test_fuzzy_follows_the_status_of_the_text(
    extensions: dict[str, Any], status: TranslationStatus, target: str | None, flags: list[str]
) -> None:
    # A draft, and text that is new or rejected, is unconfirmed: written fuzzy, never live.
    unit = Data(source="s", target=target, status=status, extensions=extensions)
    assert _build_entry("s", unit).flags == flags


@pytest.mark.parametrize(
    ("extensions", "obsolete"),
    [
        ({"po_obsolete": "false", "obsolete": "yes"}, False),
        ({"obsolete": " TRUE "}, True),
        ({"po_obsolete": None, "obsolete": "on"}, True),
        ({"po_obsolete": "1"}, True),
        ({"po_obsolete": "y"}, False),
        ({}, False),
    ],
)
def test_obsolete_mark(extensions: dict[str, Any], obsolete: bool) -> None:
    assert _build_entry("s", Data(source="s", extensions=extensions)).obsolete is obsolete


def test_missing_target_gives_an_empty_msgstr() -> None:
    assert _build_entry("s", Data(source="s", target="")).msgstr == ""
    assert (
        _build_entry(
            "s", Data(source="s", targets={"de": TargetData(None)}), target_locale="de"
        ).msgstr
        == ""
    )


@pytest.mark.parametrize(
    ("field", "count", "message"),
    [
        ("comments", 65536, "PO entry exceeds the 65536-comment limit"),
        ("flags", 65536, "PO entry exceeds the 65536-flag limit"),
        ("references", 65536, "PO entry exceeds the 65536-reference limit"),
        ("previous", 65536, "PO entry exceeds the 65536-previous-line limit"),
    ],
)
def test_repeated_field_limits(field: str, count: int, message: str) -> None:
    def unit_with(n: int) -> Data:
        if field == "comments":
            return Data(source="s", comments=[Comment("c")] * n)
        if field == "flags":
            return Data(source="s", extensions={"flags": ",".join(["f"] * n)})
        if field == "references":
            return Data(source="s", extensions={"references": ", ".join(["r"] * n)})
        return Data(source="s", extensions={"po_previous": "\n" * (n - 1)})

    _build_entry("s", unit_with(count))
    with pytest.raises(ValueError) as caught:
        _build_entry("s", unit_with(count + 1))
    assert str(caught.value) == message


def test_draft_fuzzy_counts_toward_the_flag_limit() -> None:
    unit = Data(
        source="s",
        target="t",
        status=TranslationStatus.DRAFT,
        extensions={"flags": ",".join(["f"] * 65536)},
    )
    with pytest.raises(ValueError, match="65536-flag limit"):
        _build_entry("s", unit)


def test_previous_text_limit() -> None:
    entry = polib.POEntry(msgid="")
    _apply_previous(entry, 'msgid "' + "a" * (MIB16 - 8) + '"')
    assert len(entry.previous_msgid) == MIB16 - 8
    with pytest.raises(ValueError) as caught:
        _apply_previous(entry, 'msgid "' + "a" * (MIB16 - 7) + '"')
    assert str(caught.value) == "PO previous fields exceeds the 16777216-byte rendering limit"


@pytest.mark.parametrize(
    ("raw", "expected"),
    [
        ('msgid "a"\n"b"\nmsgid_plural "c"', (None, "ab", "c")),
        ('msgid "a"\nmsgid "z"', (None, "z", None)),
        ('"orphan"\nmsgstr "x"\nmsgid"nospace"\n\n  msgctxt   "k"  ', ("k", None, None)),
        ('msgctxt "k"\r\n"2"', ("k2", None, None)),
        ("", (None, None, None)),
    ],
)
def test_apply_previous(raw: str, expected: tuple[str | None, ...]) -> None:
    entry = polib.POEntry(msgid="")
    _apply_previous(entry, raw)
    assert (entry.previous_msgctxt, entry.previous_msgid, entry.previous_msgid_plural) == expected


@pytest.mark.parametrize(
    ("literal", "decoded"),
    [
        ('"x\\101\\x41\\u00e9\\q"', "xAAéq"),
        ('""', ""),
        ('"\\a\\b\\f\\n\\r\\t\\v\\\\\\""', '\a\b\f\n\r\t\v\\"'),
        ('"\\0\\1234\\777\\08"', "\x00S4\u01ff\x008"),
        ('"\\U0001F600\\?"', "\U0001f600?"),
        ('"a"b"', 'a"b'),
    ],
)
def test_decode_po_literal(literal: str, decoded: str) -> None:
    assert _decode_po_literal(literal) == decoded


@pytest.mark.parametrize(
    ("literal", "message"),
    [
        ('"\\x4"', "Invalid previous PO hexadecimal escape: \\x4"),
        ('"\\u12g4"', "Invalid previous PO hexadecimal escape: \\u12g4"),
        ('"\\U0000"', "Invalid previous PO hexadecimal escape: \\U0000"),
        ('"abc\\"', "Previous PO string ends with an escape prefix"),
        ("abc", "Invalid previous PO string literal: 'abc'"),
        ('"', "Invalid previous PO string literal: '\"'"),
        ('"abc', "Invalid previous PO string literal: '\"abc'"),
        ('"\\U00110000"', "chr() arg not in range(0x110000)"),
    ],
)
def test_decode_po_literal_failures(literal: str, message: str) -> None:
    with pytest.raises(ValueError) as caught:
        _decode_po_literal(literal)
    assert str(caught.value) == message


@pytest.mark.parametrize(
    ("unit_id", "expected"),
    [
        ("a[1][2]", ("a[1]", 2)),
        ("[3]", ("", 3)),
        ("a[01]", ("a", 1)),
        ("a[4294967295]", ("a", 4294967295)),
        ("a[\u0663]", ("a", 3)),
        ("a[1]\n", None),
        ("a\n[1]", None),
        ("a[]", None),
        ("a[1] ", None),
        ("a[-1]", None),
        ("a", None),
    ],
)
def test_plural_suffix(unit_id: str, expected: tuple[str, int] | None) -> None:
    assert _plural_suffix(unit_id) == expected


@pytest.mark.parametrize(
    ("unit_id", "shown"),
    [("a[4294967296]", "4294967296"), ("a[" + "9" * 5000 + "]", "9" * 5000)],
)
def test_plural_suffix_refuses_indexes_past_the_limit(unit_id: str, shown: str) -> None:
    with pytest.raises(ValueError) as caught:
        _plural_suffix(unit_id)
    assert str(caught.value) == "Gettext plural index must not exceed 4294967295, got " + shown


def test_marker_identity_limit() -> None:
    big = "k" * MARKER_LIMIT
    entry = _build_entry("x", Data(source="", extensions={"vemra_unit_id": big, "po_msgctxt": "c"}))
    assert entry.comment == marker(big)
    with pytest.raises(ValueError) as caught:
        _build_entry("x", Data(source="s", extensions={"vemra_unit_id": big + "k"}))
    assert str(caught.value) == "PO unit ID exceeds the 8388599-byte marker limit"


def test_marker_at_its_limit_still_meets_the_entry_limit() -> None:
    big = "k" * MARKER_LIMIT
    unit = Data(source="ab", extensions={"vemra_unit_id": big})
    with pytest.raises(ValueError, match="16777216-byte rendering limit"):
        _build_entry("x", unit)


@pytest.mark.parametrize(
    ("unit", "expected"),
    [
        (Data(source="s", extensions={"gettext_index": " 7 "}), 7),
        (Data(source="s", extensions={"gettext_index": "1_0"}), 10),
        (
            Data(
                source="s",
                plural=Plural("p", extensions={"gettext_index": "2"}),
                extensions={"gettext_index": "5"},
            ),
            2,
        ),
        (
            Data(
                source="s",
                plural=Plural("p", extensions={"gettext_index": None}),
                extensions={"gettext_index": "5"},
            ),
            5,
        ),
        (Data(source="s", extensions={"gettext_index": "4294967295"}), 4294967295),
        (Data(source="s"), None),
    ],
)
def test_explicit_gettext_index(unit: Data, expected: int | None) -> None:
    assert _explicit_gettext_index(unit) == expected


@pytest.mark.parametrize(
    ("raw", "message"),
    [
        ("-1", "Gettext plural index must be between 0 and 4294967295, got -1"),
        ("4294967296", "Gettext plural index must be between 0 and 4294967295, got 4294967296"),
        ("seven", "Invalid gettext plural index: 'seven'"),
        ("", "Invalid gettext plural index: ''"),
    ],
)
def test_explicit_gettext_index_failures(raw: str, message: str) -> None:
    with pytest.raises(ValueError) as caught:
        _explicit_gettext_index(Data(source="s", extensions={"gettext_index": raw}))
    assert str(caught.value) == message


@pytest.mark.parametrize(
    ("extensions", "expected"),
    [
        ({"a": "", "b": "x"}, ""),
        ({"a": None, "b": "x"}, "x"),
        ({}, None),
    ],
)
def test_extension_alias(extensions: dict[str, Any], expected: str | None) -> None:
    assert _extension_alias(extensions, ("a", "b")) == expected


def test_extension_bool_reads_the_alias() -> None:
    assert _extension_bool({"b": " Yes "}, "a", "b") is True
    with pytest.raises(TypeError, match="str object expected; got int"):
        _extension_bool({"a": 1}, "a", "b")


def test_parse_unit_id() -> None:
    assert _parse_unit_id("plain") == (None, "plain")
    assert _parse_unit_id("\x04m") == ("", "m")


@pytest.mark.parametrize(
    ("unit", "message"),
    [
        (Data(source="s", extensions={"po_msgid": None}), "str object expected; got NoneType"),
        (Data(source="s", extensions={"po_msgctxt": 3}), "str or None object expected; got int"),
        (Data(source="s", extensions={"flags": 3}), "str or None object expected; got int"),
        (
            Data(source="s", extensions={"references": ["a"]}),
            "str or None object expected; got list",
        ),
        (Data(source="s", extensions={"po_previous": None}), "str object expected; got NoneType"),
        (Data(source="s", extensions={"po_obsolete": True}), "str object expected; got bool"),
        (Data(source="s", extensions={"vemra_unit_id": 1}), "str object expected; got int"),
        (Data(source="s", extensions={"gettext_index": 1}), "str or None object expected; got int"),
        (
            Data(source="s", comments=[Comment("c", extensions={"po_comment_kind": 1})]),
            "str or None object expected; got int",
        ),
    ],
)
def test_extension_values_of_the_wrong_type(unit: Data, message: str) -> None:
    with pytest.raises(TypeError) as caught:
        _build_entry("s", unit)
        _explicit_gettext_index(unit)
    assert str(caught.value) == message
