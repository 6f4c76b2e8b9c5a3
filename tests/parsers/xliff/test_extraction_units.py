"""The XLIFF reader's operations one by one, on records and elements built here."""

from __future__ import annotations

from typing import Any

import pytest
from lxml import etree

from vemra.data.structure import Comment, Plural, TranslationStatus
from vemra.parsers.xliff import extraction
from vemra.parsers.xliff.extraction import XliffExtractor, XliffFileContext
from vemra.types.content import TagSyntax

from ..inline_trees import parse_xml

X12 = "urn:oasis:names:tc:xliff:document:1.2"
X20 = "urn:oasis:names:tc:xliff:document:2.0"
NOTE = "__vemra_native_xliff_unit_note."

NEW = TranslationStatus.NEW
DRAFT = TranslationStatus.DRAFT
TRANSLATED = TranslationStatus.TRANSLATED
REVIEWED = TranslationStatus.REVIEWED
APPROVED = TranslationStatus.APPROVED
UNKNOWN = TranslationStatus.UNKNOWN


def extractor(version: str = "1.2") -> XliffExtractor:
    reader = XliffExtractor("never-opened.xlf")
    reader.version = version
    return reader


def context(
    index: int = 0,
    original: str = "app.txt",
    source_locale: str = "en",
    target_locale: str | None = "de",
    data_type: str = "",
) -> XliffFileContext:
    return XliffFileContext(index, original, source_locale, target_locale, data_type)


def trans_unit(body: str, attributes: str = 'id="u1"') -> Any:
    return parse_xml(f'<trans-unit xmlns="{X12}" {attributes}>{body}</trans-unit>')


def first_unit(xml: str) -> Any:
    """The first `trans-unit` of a document built here, in its tree."""
    root = parse_xml(xml)
    return next(root.iter(f"{{{X12}}}trans-unit"))


def comments_of(comments: list[Comment]) -> list[tuple[str, dict[str, Any]]]:
    return [(comment.context, comment.extensions) for comment in comments]


def translator(text: str) -> tuple[str, dict[str, str]]:
    return text, {"po_comment_kind": "translator"}


def extracted(text: str) -> tuple[str, dict[str, str]]:
    return text, {"po_comment_kind": "extracted"}


def record(
    complex_unit: bool = False,
    unit_id: str = "u1",
    source: str = "Hello",
    target: str | None = None,
    targets: list[tuple[str, str]] | None = None,
    status: str = "unknown",
    extensions: dict[str, str] | None = None,
    fragment: bytes | None = None,
) -> tuple[Any, ...]:
    return (
        complex_unit,
        unit_id,
        source,
        target,
        [] if targets is None else targets,
        status,
        {} if extensions is None else extensions,
        fragment,
    )


def fragment_12(unit: str) -> bytes:
    return f'<vemra-fragment xmlns="{X12}">{unit}</vemra-fragment>'.encode()


def fragment_20(segment: str) -> bytes:
    return f'<vemra-fragment xmlns="{X20}">{segment}</vemra-fragment>'.encode()


def kind(value: object) -> str:
    """How a type error names a value's type."""
    return "None" if value is None else type(value).__name__


# --- Module constants and the file context record ---------------------------------------------


def test_module_constants() -> None:
    assert extraction._ASYNC_BATCH_SIZE == 64
    assert extraction._NATIVE_UNIT_NOTE_PREFIX == NOTE
    assert extraction._NATIVE_STATUSES == {status.value: status for status in TranslationStatus}
    assert list(extraction._NATIVE_STATUSES) == [
        "new",
        "draft",
        "translated",
        "reviewed",
        "approved",
        "rejected",
        "unknown",
    ]


def test_package_names_the_extractor_alone() -> None:
    import vemra.parsers.xliff as package

    assert package.__all__ == ["XliffExtractor"]
    assert package.XliffExtractor is XliffExtractor


def test_header_copy_covers_the_document_header() -> None:
    from vemra.data.structure import HEADER_FIELDS

    copied = set(extraction._HEADER_COPY_ORDER) | {"format_version", "extensions"}
    assert copied == set(HEADER_FIELDS)


def test_file_context_fields_defaults_and_equality() -> None:
    by_position = XliffFileContext(2, "a.txt", "en", None, "html")
    by_keyword = XliffFileContext(
        data_type="html", target_locale=None, source_locale="en", original="a.txt", index=2
    )
    assert by_position == by_keyword
    assert (by_position.tool_name, by_position.tool_version) == (None, None)
    assert by_position != XliffFileContext(2, "a.txt", "en", None, "html", "tool")
    assert by_position != XliffFileContext(2, "a.txt", "en", None, "html", None, "1.0")
    assert by_position != XliffFileContext(3, "a.txt", "en", None, "html")
    assert by_position != XliffFileContext(2, "a.txt", "en", "de", "html")
    with pytest.raises(TypeError):
        XliffFileContext(2, "a.txt", "en", None)  # type: ignore[call-arg]


CONTEXT_FIELDS = [
    ("index", "0", "int"),
    ("original", None, "str"),
    ("source_locale", 1, "str"),
    ("target_locale", 1, "str or None"),
    ("data_type", None, "str"),
    ("tool_name", 2, "str or None"),
    ("tool_version", b"1", "str or None"),
]


@pytest.mark.compiled
@pytest.mark.parametrize(("name", "value", "expected"), CONTEXT_FIELDS)
def test_file_context_fields_are_typed(name: str, value: Any, expected: str) -> None:
    message = f"{expected} object expected; got {kind(value)}"
    built = context()
    with pytest.raises(TypeError) as info:
        setattr(built, name, value)
    assert str(info.value) == message
    arguments: dict[str, Any] = {
        "index": 0,
        "original": "",
        "source_locale": "",
        "target_locale": None,
        "data_type": "",
    }
    arguments[name] = value
    with pytest.raises(TypeError) as info:
        XliffFileContext(**arguments)
    assert str(info.value) == message
    with pytest.raises(AttributeError) as deleted:
        delattr(built, name)
    assert str(deleted.value) == f"'XliffFileContext' object attribute '{name}' cannot be deleted"


# --- Attributes of the extractor ---------------------------------------------------------------


def test_initial_attributes() -> None:
    reader = XliffExtractor("in.xlf")
    assert (
        reader.filepath,
        reader.version,
        reader.source_locale,
        reader.target_locale,
        reader.source_language,
        reader.target_language,
        reader.target_locales,
        reader.target_languages,
        reader.export_origin,
        reader.export_timestamp,
        reader.extensions,
        reader._initialized,
        reader._native_reader,
        reader._gettext_plural_roots,
    ) == (
        "in.xlf",
        "1.2",
        None,
        None,
        None,
        None,
        (),
        (),
        "",
        "",
        {"input_format": "xliff"},
        False,
        None,
        {},
    )
    other = XliffExtractor("in.xlf")
    assert other.extensions is not reader.extensions
    assert other.tag_parser is not reader.tag_parser
    assert type(reader.tag_parser).__name__ == "XliffTagParser"


ATTRIBUTES = [
    ("filepath", None, "str"),
    ("version", 1.2, "str"),
    ("source_locale", 1, "str or None"),
    ("target_locale", b"de", "str or None"),
    ("source_language", 1, "str or None"),
    ("target_language", 1, "str or None"),
    ("target_locales", ["de"], "tuple"),
    ("target_languages", "de", "tuple"),
    ("export_origin", None, "str"),
    ("export_timestamp", 0, "str"),
    ("extensions", [], "dict"),
    ("tag_parser", object(), "vemra.parsers.xliff.tags.XliffTagParser"),
    ("_initialized", 1, "bool"),
    ("_gettext_plural_roots", [], "dict"),
]


@pytest.mark.compiled
@pytest.mark.parametrize(("name", "value", "expected"), ATTRIBUTES)
def test_attributes_are_typed(name: str, value: Any, expected: str) -> None:
    reader = XliffExtractor("in.xlf")
    with pytest.raises(TypeError) as info:
        setattr(reader, name, value)
    assert str(info.value) == f"{expected} object expected; got {kind(value)}"
    with pytest.raises(AttributeError) as deleted:
        delattr(reader, name)
    assert str(deleted.value) == f"'XliffExtractor' object attribute '{name}' cannot be deleted"


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: XliffExtractor(b"in.xlf"), "str object expected; got bytes"),
        (lambda: extractor().extract(include_tags=1), "bool object expected; got int"),
        (
            lambda: extractor().extract(tag_syntax="native"),
            "vemra.types.content.TagSyntax object expected; got str",
        ),
        (
            lambda: extractor().extract_async(unsupported_tags="error"),
            "vemra.types.content.UnsupportedTagPolicy object expected; got str",
        ),
        (
            lambda: extractor().extract_async(runtime_placeholders=None),
            "bool object expected; got None",
        ),
        (lambda: extractor()._native_status(None), "str object expected; got None"),
        (lambda: extractor()._native_unit_comments([]), "dict object expected; got list"),
        (
            lambda: extractor()._file_context(parse_xml("<file/>"), "0"),
            "int object expected; got str",
        ),
        (
            lambda: extractor()._set_document_languages(None),
            "vemra.parsers.xliff.extraction.XliffFileContext object expected; got None",
        ),
        (
            lambda: extractor()._parse_unit(trans_unit(""), None),
            "vemra.parsers.xliff.extraction.XliffFileContext object expected; got None",
        ),
        (
            lambda: extractor()._parse_v2_segment(trans_unit(""), {}),
            "vemra.parsers.xliff.extraction.XliffFileContext object expected; got dict",
        ),
        (
            lambda: extractor()._extensions(trans_unit(""), context(), None),
            "str object expected; got None",
        ),
        (lambda: extractor()._has_fuzzy_flag(None), "dict object expected; got None"),
        (
            lambda: extractor()._gettext_plural(trans_unit(""), None),
            "dict object expected; got None",
        ),
        (lambda: extractor()._native_gettext_plural(1, "s", {}), "str object expected; got int"),
        (
            lambda: extractor()._native_gettext_plural("a[0]", None, {}),
            "str object expected; got None",
        ),
        (
            lambda: extractor()._native_gettext_plural("a[0]", "s", None),
            "dict object expected; got None",
        ),
        (lambda: extractor()._base_language(None), "str object expected; got None"),
        (lambda: extractor()._has_fuzzy_flag({"flags": 1}), "str object expected; got int"),
        (
            lambda: extractor()._native_record(["not", "a", "tuple"]),
            "tuple[bool, str, str, union[str, None], list, str, dict, union[bytes, None]] object expected; got list",
        ),
        (
            lambda: extractor()._native_record((False, "u", "s", None, [], "new", {})),
            "tuple[bool, str, str, union[str, None], list, str, dict, union[bytes, None]] object expected; got tuple[bool, str, str, None, list, str, dict]",
        ),
        (
            lambda: extractor()._native_record(record(status=None)),  # type: ignore[arg-type]
            "tuple[bool, str, str, union[str, None], list, str, dict, union[bytes, None]] object expected; got tuple[bool, str, str, None, list, None, dict, None]",
        ),
        (
            lambda: extractor()._native_record(record(targets=[("de", 5)])),
            "tuple[str, str] object expected; got tuple[str, int]",
        ),
        (
            lambda: extractor()._native_record(record(extensions={NOTE + "0": 5})),
            "str object expected; got int",
        ),
        (
            lambda: extractor("2.0")._native_record(
                record(True, extensions={"resource": 5}, fragment=fragment_20("<segment/>"))
            ),
            "str object expected; got int",
        ),
    ],
)
def test_argument_and_value_types(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("name", "arguments"),
    [
        ("close", ()),
        ("_native_status", ("new",)),
        ("_base_language", ("en",)),
        ("_native_syntax", ()),
    ],
)
def test_methods_refuse_other_receivers(name: str, arguments: tuple[str, ...]) -> None:
    with pytest.raises(TypeError, match=r"'XliffExtractor' object"):
        getattr(XliffExtractor, name)(5, *arguments)


def test_operations_answer_under_their_names_in_table_order() -> None:
    names = [
        "__init__",
        "extract",
        "_extract",
        "_initialize_from_file",
        "_ensure_native_reader",
        "close",
        "_sync_native_metadata",
        "_read_po_header_extensions",
        "_native_record",
        "_native_unit_comments",
        "_native_status",
        "extract_async",
        "_file_context",
        "_set_document_languages",
        "_parse_unit",
        "_parse_v2_segment",
        "_v2_status",
        "_parse_segment",
        "_status",
        "_comments",
        "_extensions",
        "_gettext_plural",
        "_native_gettext_plural",
        "_has_fuzzy_flag",
        "_base_language",
        "_set_root_languages",
        "_native_syntax",
    ]
    defined = [name for name in vars(XliffExtractor) if callable(getattr(XliffExtractor, name))]
    assert [name for name in defined if name in names] == names
    assert XliffExtractor.__bases__ == (object,)
    # Keywords reach them as well as positions.
    assert extractor()._native_status(value="new") is NEW
    assert extractor()._base_language(locale="pt_BR") == "pt"


# --- Header synchronisation ---------------------------------------------------------------------


class FakeHeader:
    """The header attributes of a native reader, each settable to a value of any kind."""

    def __init__(self, **changes: Any) -> None:
        self.version = "2.1"
        self.source_locale: Any = "en-US"
        self.target_locale: Any = "de-DE"
        self.source_language: Any = "en"
        self.target_language: Any = "de"
        self.target_locales: Any = ["de-DE"]
        self.target_languages: Any = ["de"]
        self.export_origin: Any = "tool 1"
        self.export_timestamp: Any = "2024"
        self.extensions: Any = {"input_format": "xliff", "xliff_version": "2.1", "k": "v"}
        for name, value in changes.items():
            setattr(self, name, value)


def test_sync_copies_the_header_and_merges_extensions_in_place() -> None:
    reader = extractor()
    extensions = reader.extensions
    extensions["mine"] = "kept"
    locales_before = reader.target_locales
    reader._sync_native_metadata(FakeHeader())
    assert (
        reader.version,
        reader.source_locale,
        reader.target_locale,
        reader.source_language,
        reader.target_language,
        reader.target_locales,
        reader.target_languages,
        reader.export_origin,
        reader.export_timestamp,
    ) == ("2.1", "en-US", "de-DE", "en", "de", ("de-DE",), ("de",), "tool 1", "2024")
    assert reader.extensions is extensions
    assert extensions == {"input_format": "xliff", "mine": "kept", "xliff_version": "2.1", "k": "v"}
    assert reader.target_locales is not locales_before
    header = FakeHeader(version="1.2", extensions={"k": "w"})
    reader._sync_native_metadata(header)
    assert extensions == {"input_format": "xliff", "mine": "kept", "xliff_version": "1.2", "k": "w"}
    assert reader.extensions is extensions
    assert reader.target_locales is not header.target_locales


# Each wrong value fails at its own attribute; the ones copied before it keep their new values.
@pytest.mark.compiled
@pytest.mark.parametrize(
    ("name", "value", "message", "copied"),
    [
        ("version", None, "str object expected; got None", []),
        ("source_locale", 1, "str or None object expected; got int", ["version"]),
        (
            "target_language",
            1,
            "str or None object expected; got int",
            ["version", "source_locale", "target_locale", "source_language"],
        ),
        (
            "target_locales",
            ("de",),
            "list object expected; got tuple[str]",
            ["version", "target_language"],
        ),
        ("target_languages", None, "list object expected; got None", ["target_locales"]),
        ("export_timestamp", None, "str object expected; got None", ["export_origin"]),
        ("extensions", [], "dict object expected; got list", ["export_timestamp"]),
    ],
)
def test_sync_fails_at_the_first_wrong_attribute(
    name: str, value: Any, message: str, copied: list[str]
) -> None:
    reader = extractor("1.0")
    with pytest.raises(TypeError) as info:
        reader._sync_native_metadata(FakeHeader(**{name: value}))
    assert str(info.value) == message
    expected = FakeHeader()
    for field in copied:
        wanted = getattr(expected, field)
        assert getattr(reader, field) == (tuple(wanted) if isinstance(wanted, list) else wanted)
    assert "k" not in reader.extensions
    assert getattr(reader, name) != value


# --- Native records -----------------------------------------------------------------------------


def test_simple_record_becomes_the_unit() -> None:
    extensions = {"resource": "r", NOTE + "10": "ten", "unit_id": "u1", NOTE + "2": "two"}
    unit_id, data = extractor()._native_record(
        record(
            unit_id="u1",
            source="Hello",
            target="legacy",
            targets=[("de", "Hallo"), ("fr", "Salut"), ("de", "Servus")],
            status="translated",
            extensions=extensions,
        )
    )
    assert unit_id == "u1"
    assert (data.source, data.target, data.status, data.plural, data.tags) == (
        "Hello",
        "legacy",
        TRANSLATED,
        None,
        None,
    )
    assert list(data.targets) == ["de", "fr"]
    assert [(t.text, t.status, t.tags) for t in data.targets.values()] == [
        ("Servus", TRANSLATED, None),
        ("Salut", TRANSLATED, None),
    ]
    assert [comment.context for comment in data.comments] == ["two", "ten"]
    assert all(comment.extensions == {} for comment in data.comments)
    assert data.extensions is extensions
    assert extensions == {"resource": "r", "unit_id": "u1"}
    assert (data.previous_context, data.next_context) == (None, None)
    assert data.meta.usage_count is None and data.meta.extensions == {}


def test_simple_record_without_targets() -> None:
    _, data = extractor()._native_record(record(target=None))
    assert (data.targets, data.target, data.comments, data.status) == ({}, None, [], UNKNOWN)


@pytest.mark.parametrize(
    ("value", "status"),
    [
        ("new", NEW),
        ("draft", DRAFT),
        ("translated", TRANSLATED),
        ("reviewed", REVIEWED),
        ("approved", APPROVED),
        ("rejected", TranslationStatus.REJECTED),
        ("unknown", UNKNOWN),
        ("Translated", UNKNOWN),
        ("", UNKNOWN),
        ("final", UNKNOWN),
        (" new", UNKNOWN),
    ],
)
def test_native_status(value: str, status: TranslationStatus) -> None:
    assert extractor()._native_status(value) is status


@pytest.mark.parametrize(
    ("extensions", "texts", "left"),
    [
        ({}, [], {}),
        ({"a": "1"}, [], {"a": "1"}),
        ({NOTE + "10": "ten", "a": "1", NOTE + "2": "two"}, ["two", "ten"], {"a": "1"}),
        # Equal numbers keep their dictionary order.
        (
            {NOTE + "01": "first", NOTE + "1": "second", NOTE + "0": "zero"},
            ["zero", "first", "second"],
            {},
        ),
        ({NOTE[:-1]: "no dot", NOTE + "3": "three"}, ["three"], {NOTE[:-1]: "no dot"}),
    ],
)
def test_native_unit_comments(
    extensions: dict[str, str], texts: list[str], left: dict[str, str]
) -> None:
    comments = extractor()._native_unit_comments(extensions)
    assert [comment.context for comment in comments] == texts
    assert all(
        (c.timestamp, c.origin, c.context_key, c.extensions) == (None, None, None, {})
        for c in comments
    )
    assert extensions == left


@pytest.mark.parametrize("suffix", ["a", "", "1.5", "x1"])
def test_note_key_suffix_must_be_a_number(suffix: str) -> None:
    extensions = {NOTE + "0": "zero", NOTE + suffix: "bad"}
    with pytest.raises(ValueError):
        extractor()._native_unit_comments(extensions)
    # Nothing was taken out before the failure.
    assert extensions == {NOTE + "0": "zero", NOTE + suffix: "bad"}


@pytest.mark.parametrize(
    ("version", "syntax"),
    [
        ("1.2", TagSyntax.XLIFF_12),
        ("1.0", TagSyntax.XLIFF_12),
        ("1", TagSyntax.XLIFF_12),
        ("2.0", TagSyntax.XLIFF_20),
        ("2.2", TagSyntax.XLIFF_20),
        ("2.1", TagSyntax.XLIFF_21),
        ("2.10", TagSyntax.XLIFF_21),
        # The native reader reads these as XLIFF 2, so their codes are XLIFF 2 codes.
        ("", TagSyntax.XLIFF_20),
        ("3.0", TagSyntax.XLIFF_20),
        ("v1", TagSyntax.XLIFF_20),
    ],
)
def test_native_syntax(version: str, syntax: TagSyntax) -> None:
    assert extractor(version)._native_syntax() is syntax


@pytest.mark.parametrize(
    ("version", "fragment", "message"),
    [
        ("1.2", None, "Native XLIFF parser returned a complex unit without XML"),
        ("2.0", None, "Native XLIFF parser returned a complex unit without XML"),
        (
            "1.2",
            fragment_12(
                '<group><group><trans-unit id="u1"><source>s</source></trans-unit></group></group>'
            ),
            "Native XLIFF parser returned an invalid unit fragment",
        ),
        (
            "1.2",
            fragment_12("<segment><source>s</source></segment>"),
            "Native XLIFF parser returned an invalid unit fragment",
        ),
        (
            "2.1",
            fragment_12('<trans-unit id="u1"><source>s</source></trans-unit>'),
            "Native XLIFF parser returned an invalid unit fragment",
        ),
        (
            "2.0",
            fragment_20("<unit><segment><source>s</source></segment></unit>"),
            "Native XLIFF parser returned an invalid unit fragment",
        ),
        ("2.0", b"<vemra-fragment/>", "Native XLIFF parser returned an invalid unit fragment"),
        ("1.2", fragment_12('<trans-unit id="u1"/>'), None),
    ],
)
def test_complex_record_fragments(
    version: str, fragment: bytes | None, message: str | None
) -> None:
    reader = extractor(version)
    if message is None:
        assert reader._native_record(record(True, fragment=fragment))[0] == "u1"
        return
    with pytest.raises(ValueError) as info:
        reader._native_record(record(True, fragment=fragment))
    assert str(info.value) == message


@pytest.mark.parametrize(
    ("fragment", "text"),
    [
        # The unit element at the root, in a namespace or none, or one level below it.
        (
            f'<t:trans-unit xmlns:t="{X12}" id="x"><t:source>root</t:source></t:trans-unit>'.encode(),
            "root",
        ),
        (b'<trans-unit id="x"><source>plain</source></trans-unit>', "plain"),
        (
            fragment_12('<trans-unit id="x"><source>in the wrapper</source></trans-unit>'),
            "in the wrapper",
        ),
        (
            f'<group xmlns="{X12}"><note>n</note><trans-unit id="a"><source>first</source></trans-unit><trans-unit id="b"><source>second</source></trans-unit></group>'.encode(),
            "first",
        ),
    ],
)
def test_complex_record_finds_its_unit(fragment: bytes, text: str) -> None:
    unit_id, data = extractor()._native_record(
        record(True, unit_id="from-record", fragment=fragment)
    )
    assert (unit_id, data.source) == ("from-record", text)


def test_complex_12_record_reads_the_fragment_alone() -> None:
    extensions = {
        "resource": "app.po",
        "resource_index": "7",
        "data_type": "po",
        NOTE + "0": "native note",
        "extra": "x",
    }
    fragment = fragment_12(
        '<trans-unit id="xml-id"><source>Hi</source><target state="final">Hallo</target>'
        '<note from="po-translator">mine</note></trans-unit>'
    )
    reader = extractor()
    reader.source_locale = "en"
    unit_id, data = reader._native_record(
        record(
            True,
            "record-id",
            "ignored",
            "ignored",
            [("fr-FR", "ignored")],
            "new",
            extensions,
            fragment,
        )
    )
    assert unit_id == "record-id"
    assert (data.source, data.target, data.status) == ("Hi", None, APPROVED)
    assert {locale: (t.text, t.status) for locale, t in data.targets.items()} == {
        "fr-FR": ("Hallo", APPROVED)
    }
    # The fragment's own notes and extensions; the record's note keys have left its dictionary.
    assert comments_of(data.comments) == [translator("mine")]
    assert data.extensions == {
        "resource": "app.po",
        "resource_index": "7",
        "unit_id": "xml-id",
        "data_type": "po",
    }
    assert extensions == {
        "resource": "app.po",
        "resource_index": "7",
        "data_type": "po",
        "extra": "x",
    }


@pytest.mark.parametrize(
    ("extensions", "index", "original", "data_type"),
    [
        ({}, "0", "", None),
        ({"resource_index": "7", "resource": "a.txt", "data_type": "html"}, "7", "a.txt", "html"),
        ({"resource_index": "0012"}, "12", "", None),
    ],
)
def test_complex_record_file_context(
    extensions: dict[str, str], index: str, original: str, data_type: str | None
) -> None:
    _, data = extractor()._native_record(
        record(True, extensions=dict(extensions), fragment=fragment_12("<trans-unit/>"))
    )
    assert data.extensions["resource_index"] == index
    assert data.extensions["resource"] == original
    assert data.extensions.get("data_type") == data_type


@pytest.mark.parametrize("value", ["x", "", "1.0", "0x7"])
def test_complex_record_resource_index_must_be_a_number(value: str) -> None:
    with pytest.raises(ValueError):
        extractor()._native_record(
            record(
                True, extensions={"resource_index": value}, fragment=fragment_12("<trans-unit/>")
            )
        )


@pytest.mark.parametrize(
    ("pairs", "document_target", "targets", "target"),
    [
        ([("fr", "x")], "de", ["fr"], None),
        ([], "de", ["de"], None),
        # No target locale anywhere: the target is the legacy one.
        ([], None, [], "T"),
    ],
)
def test_complex_record_target_locale(
    pairs: list[tuple[str, str]],
    document_target: str | None,
    targets: list[str],
    target: str | None,
) -> None:
    reader = extractor()
    reader.target_locale = document_target
    _, data = reader._native_record(
        record(
            True,
            targets=pairs,
            fragment=fragment_12("<trans-unit><source>S</source><target>T</target></trans-unit>"),
        )
    )
    assert (list(data.targets), data.target) == (targets, target)


def test_complex_20_record_merges_notes_and_extensions() -> None:
    extensions = {
        "unit_id": "from-record",
        "segment_id": "s1",
        "resource_index": "0",
        "only": "record",
        NOTE + "1": "second",
        NOTE + "0": "first",
    }
    fragment = fragment_20(
        '<segment id="s1" state="translated"><source>A</source><target>B</target><note>own</note></segment>'
    )
    reader = extractor("2.0")
    unit_id, data = reader._native_record(
        record(True, "u1:s1", "x", None, [("de", "x")], "new", extensions, fragment)
    )
    assert unit_id == "u1:s1"
    assert (data.source, data.status, data.plural) == ("A", TRANSLATED, None)
    assert {locale: (t.text, t.status) for locale, t in data.targets.items()} == {
        "de": ("B", TRANSLATED)
    }
    # The segment's own comments first, then the unit notes of the native reader.
    assert comments_of(data.comments) == [extracted("own"), ("first", {}), ("second", {})]
    assert data.extensions == {
        "resource": "",
        "resource_index": "0",
        "unit_id": "from-record",
        "segment_id": "s1",
        "xliff_version": "2.0",
        "only": "record",
    }


def test_complex_fragment_errors_come_from_lxml() -> None:
    with pytest.raises(etree.XMLSyntaxError):
        extractor()._native_record(
            record(True, fragment=b"<vemra-fragment><trans-unit></vemra-fragment>")
        )
    # Entities are neither expanded nor fetched.
    with pytest.raises(etree.XMLSyntaxError, match="Entity 'x' not defined"):
        extractor()._native_record(
            record(True, fragment=fragment_12("<trans-unit><source>&x;</source></trans-unit>"))
        )


def test_deep_fragment_fails_with_the_parser_depth_error() -> None:
    depth = 100_000
    body = '<g id="1">' * depth + "x" + "</g>" * depth
    fragment = fragment_12(f'<trans-unit id="deep"><source>{body}</source></trans-unit>')
    with pytest.raises(etree.XMLSyntaxError, match="[Ee]xcessive depth"):
        extractor()._native_record(record(True, fragment=fragment))


# --- File contexts and document languages -------------------------------------------------------


@pytest.mark.parametrize(
    ("attributes", "document", "expected"),
    [
        (
            'original="a.txt" id="f1" source-language="en" target-language="de" datatype="html"',
            (None, None),
            ("a.txt", "en", "de", "html"),
        ),
        ('original="" id="f1"', (None, None), ("f1", "", None, "")),
        ("", (None, None), ("", "", None, "")),
        ('datatype=""', ("fr", "it"), ("", "fr", "it", "")),
        ('source-language="" target-language=""', ("", "it"), ("", "", "it", "")),
        ('source-language="pt" target-language="es"', ("fr", "it"), ("", "pt", "es", "")),
    ],
)
def test_file_context(
    attributes: str, document: tuple[str | None, str | None], expected: tuple[Any, ...]
) -> None:
    reader = extractor()
    reader.source_locale, reader.target_locale = document
    element = parse_xml(f"<file {attributes}/>")
    result = reader._file_context(element, 4)
    assert result == XliffFileContext(4, *expected)


def fold(reader: XliffExtractor, *targets: str | None, source: str = "") -> None:
    for target in targets:
        reader._set_document_languages(XliffFileContext(0, "", source, target, ""))


def languages(reader: XliffExtractor) -> tuple[Any, ...]:
    return (
        reader.source_locale,
        reader.source_language,
        reader.target_locale,
        reader.target_language,
        reader.target_locales,
        reader.target_languages,
    )


@pytest.mark.parametrize(
    ("targets", "expected"),
    [
        (["de-DE"], ("de-DE", "de", ("de-DE",), ("de",))),
        (["de-DE", "de-DE"], ("de-DE", "de", ("de-DE",), ("de",))),
        (["de-DE", "fr-FR"], (None, None, ("de-DE", "fr-FR"), ("de", "fr"))),
        (["de-DE", "de-AT"], (None, None, ("de-DE", "de-AT"), ("de", "de"))),
        (["de-DE", "de-de"], (None, None, ("de-DE", "de-de"), ("de", "de"))),
        # Once cleared, the single target stays cleared.
        (
            ["de-DE", "fr-FR", "de-DE", "it"],
            (None, None, ("de-DE", "fr-FR", "it"), ("de", "fr", "it")),
        ),
        (["", None, "pt_BR"], ("pt_BR", "pt", ("pt_BR",), ("pt",))),
    ],
)
def test_document_target_languages(targets: list[str | None], expected: tuple[Any, ...]) -> None:
    reader = extractor()
    fold(reader, *targets)
    assert languages(reader)[2:] == expected


def test_document_source_language_is_set_once() -> None:
    reader = extractor()
    fold(reader, None, source="")
    assert languages(reader)[:2] == (None, None)
    fold(reader, None, source="en_GB")
    fold(reader, None, source="fr")
    assert languages(reader)[:2] == ("en_GB", "en")
    already_set = extractor()
    already_set.source_locale = ""
    fold(already_set, None, source="fr")
    assert languages(already_set)[:2] == ("", None)


@pytest.mark.parametrize(
    ("attributes", "expected"),
    [
        ('srcLang="en-US" trgLang="ja"', ("en-US", "en", "ja", "ja", ("ja",), ("ja",))),
        ('trgLang="ja"', ("it", "it", "ja", "ja", ("ja",), ("ja",))),
        ('srcLang="" trgLang=""', ("it", "it", None, None, ("de", "fr"), ("de", "fr"))),
        ("", ("it", "it", None, None, ("de", "fr"), ("de", "fr"))),
        ('srcLang="PT_br"', ("PT_br", "pt", None, None, ("de", "fr"), ("de", "fr"))),
    ],
)
def test_root_languages_replace_the_document_ones(
    attributes: str, expected: tuple[Any, ...]
) -> None:
    reader = extractor()
    fold(reader, "de", "fr", source="it")
    reader._set_root_languages(parse_xml(f'<xliff xmlns="{X20}" version="2.0" {attributes}/>'))
    assert languages(reader) == expected


@pytest.mark.parametrize(
    ("locale", "language"),
    [
        ("en_US", "en"),
        ("pt-BR", "pt"),
        ("ZH-Hant-TW", "zh"),
        ("", ""),
        ("DE", "de"),
        ("_x", ""),
        ("sr_Latn-RS", "sr"),
    ],
)
def test_base_language(locale: str, language: str) -> None:
    assert extractor()._base_language(locale) == language


# --- Units and segments -------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("target", "status"),
    [
        ('<target state="final">t</target>', APPROVED),
        ('<target state="FINAL">t</target>', APPROVED),
        ('<target state="signed-off">t</target>', APPROVED),
        ('<target state="translated">t</target>', TRANSLATED),
        ('<target state="needs-review-translation">t</target>', TRANSLATED),
        ('<target state="needs-review-adaptation">t</target>', REVIEWED),
        ('<target state="needs-review-l10n">t</target>', REVIEWED),
        ('<target state="new">t</target>', NEW),
        ('<target state="needs-translation">t</target>', NEW),
        ('<target state="needs-adaptation">t</target>', UNKNOWN),
        ('<target state="needs-l10n">t</target>', UNKNOWN),
        ('<target state="x-mine">t</target>', UNKNOWN),
        ('<target state="">t</target>', UNKNOWN),
        ("<target>t</target>", UNKNOWN),
        # As the native reader reads such a unit: its status does not depend on its markup.
        ("", UNKNOWN),
    ],
)
def test_xliff_12_status(target: str, status: TranslationStatus) -> None:
    unit = trans_unit(f"<source>s</source>{target}")
    reader = extractor()
    assert reader._status(unit.find(f"{{{X12}}}target")) is status
    _, data = reader._parse_unit(unit, context())
    assert data.status is status


@pytest.mark.parametrize(
    ("attributes", "status"),
    [
        ('state="initial"', NEW),
        ('state="translated"', TRANSLATED),
        ('state="reviewed"', REVIEWED),
        ('state="final"', APPROVED),
        ('state="Final"', APPROVED),
        ('state="signed-off"', UNKNOWN),
        ('state="initial "', UNKNOWN),
        ('state=""', UNKNOWN),
        # As the native reader reads such a segment (see above).
        ("", UNKNOWN),
    ],
)
def test_xliff_2_status(attributes: str, status: TranslationStatus) -> None:
    segment = parse_xml(
        f'<segment xmlns="{X20}" {attributes} subState="x:y"><source>s</source></segment>'
    )
    reader = extractor("2.0")
    assert reader._v2_status(segment) is status
    assert reader._parse_v2_segment(segment, context())[1].status is status


def test_parse_segment_of_none_is_fresh_and_empty() -> None:
    reader = extractor()
    first = reader._parse_segment(None)
    second = reader._parse_segment(None)
    assert first == ("", {}, []) == second
    assert first[1] is not second[1] and first[2] is not second[2]


UNIT_CASES = [
    (
        "target under the file's locale",
        '<source>Save</source><target state="translated">Sichern</target>',
        context(),
        ("u1", "Save", None, {"de": ("Sichern", TRANSLATED, False)}, TRANSLATED, False),
    ),
    (
        "no target locale: the legacy target",
        "<source>Save</source><target>Sichern</target>",
        context(target_locale=None),
        ("u1", "Save", "Sichern", {}, UNKNOWN, False),
    ),
    (
        "no target element",
        "<source>Save</source>",
        context(),
        ("u1", "Save", None, {}, UNKNOWN, False),
    ),
    (
        "no source element",
        "<target>T</target>",
        context(target_locale=None),
        ("u1", "", "T", {}, UNKNOWN, False),
    ),
    (
        "the first source and target count",
        "<source>one</source><source>two</source><target>A</target><target>B</target>",
        context(),
        ("u1", "one", None, {"de": ("A", UNKNOWN, False)}, UNKNOWN, False),
    ),
    (
        "codes in the source only",
        '<source>Press <g id="1">Save</g><x id="2"/></source><target>Drücken</target>',
        context(),
        ("u1", "Press Save", None, {"de": ("Drücken", UNKNOWN, False)}, UNKNOWN, True),
    ),
    (
        "codes in the target",
        '<source>Press</source><target>Drücke <x id="1"/></target>',
        context(),
        ("u1", "Press", None, {"de": ("Drücke ", UNKNOWN, True)}, UNKNOWN, True),
    ),
    (
        "fuzzy changes the unit status only",
        '<source>s</source><target state="translated">t</target>'
        '<context-group><context context-type="x-po-flags">c-format, fuzzy</context></context-group>',
        context(),
        ("u1", "s", None, {"de": ("t", TRANSLATED, False)}, DRAFT, False),
    ),
]


@pytest.mark.parametrize(
    ("body", "file_context", "expected"),
    [case[1:] for case in UNIT_CASES],
    ids=[case[0] for case in UNIT_CASES],
)
def test_parse_unit(body: str, file_context: XliffFileContext, expected: tuple[Any, ...]) -> None:
    unit_id, data = extractor()._parse_unit(trans_unit(body), file_context)
    targets = {
        locale: (target.text, target.status, target.tags is not None)
        for locale, target in data.targets.items()
    }
    assert (
        unit_id,
        data.source,
        data.target,
        targets,
        data.status,
        data.tags is not None,
    ) == expected
    assert (data.plural, data.previous_context, data.next_context) == (None, None, None)
    for target in data.targets.values():
        assert (target.plural, target.comments, target.extensions) == (None, [], {})


def test_parse_unit_tags() -> None:
    unit = trans_unit(
        '<source>A <g id="1">B</g></source><target>C <g id="1">D</g> <x id="2"/></target>'
    )
    _, data = extractor()._parse_unit(unit, context())
    assert data.tags is not None
    assert list(data.tags.source_tag_map) == ["c0", "c1"]
    assert list(data.tags.target_tag_map) == ["c0", "c1", "c2"]
    assert [getattr(p, "value", getattr(p, "ref", None)) for p in data.tags.source_parts] == [
        "A ",
        "c0",
        "B",
        "c1",
    ]
    target_tags = data.targets["de"].tags
    assert target_tags is not None
    assert target_tags.tag_map is data.tags.target_tag_map
    assert target_tags.parts is data.tags.target_parts


@pytest.mark.parametrize(
    ("attributes", "index", "unit_id", "unit_id_key"),
    [
        ('id="u1"', 3, "u1", "u1"),
        ("", 3, "3", ""),
        ('id=""', 0, "0", ""),
    ],
)
def test_parse_unit_ids(attributes: str, index: int, unit_id: str, unit_id_key: str) -> None:
    got, data = extractor()._parse_unit(
        trans_unit("<source>s</source>", attributes), context(index=index)
    )
    assert (got, data.extensions["unit_id"], data.extensions["resource_index"]) == (
        unit_id,
        unit_id_key,
        str(index),
    )


@pytest.mark.parametrize(
    ("unit_id", "segment_id", "expected"),
    [
        ("u1", "s2", "u1:s2"),
        ("u1", None, "u1"),
        ("u1", "", "u1"),
        (None, "s2", "s2"),
        ("", "s2", "s2"),
        (None, None, "5"),
        ("", "", "5"),
    ],
)
def test_v2_segment_ids(unit_id: str | None, segment_id: str | None, expected: str) -> None:
    unit_attribute = "" if unit_id is None else f' id="{unit_id}"'
    segment_attribute = "" if segment_id is None else f' id="{segment_id}"'
    root = parse_xml(
        f'<xliff xmlns="{X20}"><file><unit{unit_attribute}><group><segment{segment_attribute}>'
        "<source>s</source></segment></group></unit></file></xliff>"
    )
    segment = next(root.iter(f"{{{X20}}}segment"))
    reader = extractor("2.1")
    got, data = reader._parse_v2_segment(segment, context(index=5))
    assert got == expected
    assert data.extensions["unit_id"] == (unit_id or "")
    assert data.extensions.get("segment_id") == (segment_id or None)
    assert data.extensions["xliff_version"] == "2.1"
    assert list(data.extensions)[-1] == "xliff_version"


def test_v2_segment_reads_the_comments_of_its_unit() -> None:
    root = parse_xml(
        f'<unit xmlns="{X20}" id="u"><note>direct</note><notes><note>in notes</note></notes>'
        '<segment id="a"><source>A</source><note>own</note></segment>'
        '<segment id="b"><source>B</source></segment></unit>'
    )
    reader = extractor("2.0")
    for segment in root.iter(f"{{{X20}}}segment"):
        _, data = reader._parse_v2_segment(segment, context())
        assert comments_of(data.comments) == [extracted("direct")]
    alone = parse_xml(
        f'<segment xmlns="{X20}"><source>A</source><note from="po-translator">own</note></segment>'
    )
    _, data = reader._parse_v2_segment(alone, context())
    assert comments_of(data.comments) == [translator("own")]


def test_v2_segment_keeps_no_plural_and_no_fuzzy() -> None:
    segment = parse_xml(
        f'<segment xmlns="{X20}" id="x[1]" state="final"><source>s</source><target>t</target>'
        '<context context-type="x-po-flags">fuzzy</context></segment>'
    )
    _, data = extractor("2.0")._parse_v2_segment(segment, context())
    assert (data.plural, data.status, data.extensions["flags"]) == (None, APPROVED, "fuzzy")


# --- Notes, extensions and PO fields ------------------------------------------------------------


@pytest.mark.parametrize(
    ("notes", "expected"),
    [
        ('<note from="po-translator"> t </note>', [translator("t")]),
        ('<note from="PO Translator">t</note>', [translator("t")]),
        ('<note from="po_translator">t</note>', [translator("t")]),
        ('<note from="developer">d</note>', [extracted("d")]),
        ('<note from="po-translators">d</note>', [extracted("d")]),
        ("<note>\n  plain\n</note>", [extracted("plain")]),
        ('<note from="po-translator"/>', [translator("")]),
        ("<note></note><note>b</note>", [extracted(""), extracted("b")]),
        ("<source>s</source><alt-trans><note>nested</note></alt-trans>", []),
    ],
)
def test_comments(notes: str, expected: list[Any]) -> None:
    assert comments_of(extractor()._comments(trans_unit(notes))) == expected


PLURAL_GROUP = (
    f'<body xmlns="{X12}"><group id="g" restype="x-gettext-plurals">'
    "<note>group note</note>"
    '<context-group><context context-type="x-po-autocomment"> auto </context>'
    '<context context-type="x-po-msgid">not a comment</context><context context-type="x-po-autocomment"/></context-group>'
    '<trans-unit id="e[0]"><source>one</source><note>form note</note></trans-unit>'
    '<trans-unit id="e[1]"><source>many</source><note>second form note</note></trans-unit>'
    "<note/>"
    "</group></body>"
)


def test_first_plural_form_gets_the_group_comments() -> None:
    root = parse_xml(PLURAL_GROUP)
    first, second = root.iter(f"{{{X12}}}trans-unit")
    reader = extractor()
    assert comments_of(reader._comments(first)) == [
        extracted("form note"),
        extracted("group note"),
        extracted("auto"),
    ]
    assert comments_of(reader._comments(second)) == [extracted("second form note")]
    # Another kind of group shares nothing.
    other = parse_xml(PLURAL_GROUP.replace("x-gettext-plurals", "x-other"))
    assert comments_of(reader._comments(next(other.iter(f"{{{X12}}}trans-unit")))) == [
        extracted("form note")
    ]


@pytest.mark.parametrize(
    ("body", "attributes", "file_context", "expected"),
    [
        (
            "",
            'id="u"',
            context(original="a.po", index=2, data_type="po"),
            {"resource": "a.po", "resource_index": "2", "unit_id": "u", "data_type": "po"},
        ),
        (
            "",
            'xml:space="preserve" restype="x-gettext-domain-header"',
            context(),
            {
                "resource": "app.txt",
                "resource_index": "0",
                "unit_id": "u",
                "space": "preserve",
                "xliff_restype": "x-gettext-domain-header",
            },
        ),
        (
            "",
            'xml:space="" restype=""',
            context(),
            {"resource": "app.txt", "resource_index": "0", "unit_id": "u"},
        ),
        (
            '<context-group><context context-type="x-po-previous">msgid "a"</context>'
            '<context context-type="x-po-msgid">first</context></context-group>'
            '<context context-type="x-po-previous">msgid "b"</context>'
            '<context-group><context context-type="x-po-msgid">second</context></context-group>',
            "",
            context(),
            {
                "resource": "app.txt",
                "resource_index": "0",
                "unit_id": "u",
                "po_previous": 'msgid "a"\nmsgid "b"',
                "po_msgid": "second",
            },
        ),
        (
            '<context-group><context context-type="x-po-msgctxt"/><context context-type="x-po-references"></context>'
            '<context context-type="x-unknown">x</context><context>no type</context>'
            '<context context-type="x-po-msgctxt">menu</context></context-group>',
            "",
            context(),
            {"resource": "app.txt", "resource_index": "0", "unit_id": "u", "po_msgctxt": "menu"},
        ),
        (
            '<context-group><context context-type="x-po-msgctxt"/><context context-type="x-po-flags"/>'
            '<context context-type="x-po-previous"></context></context-group>',
            "",
            context(),
            {"resource": "app.txt", "resource_index": "0", "unit_id": "u", "po_msgctxt": ""},
        ),
        (
            '<context-group><context context-type="X-PO-MsgId">a</context><context context-type=" x po flags ">b</context>'
            '<context context-type="x-po-msgid-plural">c</context><context context-type="x-po-plural-index">1</context>'
            '<context context-type="x-po-entry-index">9</context><context context-type="x-po-references">r.c:1</context></context-group>'
            '<alt-trans><target>t</target><context-group><context context-type="x-po-msgctxt">deep</context></context-group></alt-trans>',
            "",
            context(),
            {
                "resource": "app.txt",
                "resource_index": "0",
                "unit_id": "u",
                "po_msgid": "a",
                "flags": "b",
                "po_msgid_plural": "c",
                "gettext_index": "1",
                "po_entry_index": "9",
                "references": "r.c:1",
                "po_msgctxt": "deep",
            },
        ),
        (
            '<context context-type="x-po-msgid">text<g>inner</g>tail</context><!-- c --><?pi x?>',
            "",
            context(),
            {"resource": "app.txt", "resource_index": "0", "unit_id": "u", "po_msgid": "text"},
        ),
    ],
)
def test_extensions(
    body: str, attributes: str, file_context: XliffFileContext, expected: dict[str, str]
) -> None:
    element = trans_unit(body, attributes)
    first = extractor()._extensions(element, file_context, "u")
    second = extractor()._extensions(element, file_context, "u")
    assert first == expected
    assert list(first) == list(expected)
    assert first is not second


def test_extensions_of_the_unit_element_itself() -> None:
    element = parse_xml('<context context-type="x-po-msgid">self</context>')
    assert extractor()._extensions(element, context(), "")["po_msgid"] == "self"


@pytest.mark.parametrize(
    ("flags", "fuzzy"),
    [
        (None, False),
        ("", False),
        ("fuzzy", True),
        ("c-format, fuzzy", True),
        (" fuzzy ,c-format", True),
        ("c-format,,fuzzy", True),
        ("fuzzy-ish", False),
        ("Fuzzy", False),
        ("no-fuzzy c-format", False),
        ("fuzzy c-format", False),
    ],
)
def test_fuzzy_flag(flags: str | None, fuzzy: bool) -> None:
    extensions = {} if flags is None else {"flags": flags}
    assert extractor()._has_fuzzy_flag(extensions) is fuzzy


# --- Gettext plural groups ----------------------------------------------------------------------


def plural_view(plural: Plural | None) -> tuple[str, dict[str, Any]] | None:
    return None if plural is None else (plural.variant, plural.extensions)


def test_indexed_units_outside_a_group_form_one_entry() -> None:
    reader = extractor()
    _, first = reader._parse_unit(trans_unit("<source>hello</source>", 'id="hello[0]"'), context())
    assert plural_view(first.plural) == ("", {"gettext_index": "0"})
    assert first.extensions["po_entry_index"] == "hello"
    assert "po_msgid_plural" not in first.extensions
    _, second = reader._parse_unit(
        trans_unit("<source>hellos</source>", 'id="hello[1]"'), context()
    )
    assert plural_view(second.plural) == ("hellos", {"gettext_index": "1"})
    # The first form is completed in place once the second names the plural.
    assert plural_view(first.plural) == ("hellos", {"gettext_index": "0"})
    assert first.extensions["po_msgid_plural"] == "hellos"
    assert (
        second.extensions["po_msgid"],
        second.extensions["po_msgid_plural"],
        second.extensions["po_entry_index"],
    ) == ("hello", "hellos", "hello")
    root_msgid, root_plural, root_extensions = reader._gettext_plural_roots["hello"]
    assert (root_msgid, root_plural, root_extensions) == ("hello", first.plural, first.extensions)
    assert root_plural is first.plural and root_extensions is first.extensions


@pytest.mark.parametrize(
    "unit_id", ["hello[x]", "hello[]", "hello", "hello[1", "hello]", "[a]", "hello[1] ", "h[-1]"]
)
def test_ids_without_a_form_index(unit_id: str) -> None:
    reader = extractor()
    element = trans_unit("<source>s</source>")
    extensions = {"keep": "me"}
    element.set("id", unit_id)
    assert reader._gettext_plural(element, extensions) is None
    assert extensions == {"keep": "me"}
    assert reader._native_gettext_plural(unit_id, "s", extensions) is None
    assert extensions == {"keep": "me"}
    assert reader._gettext_plural_roots == {}


@pytest.mark.parametrize(
    ("unit_id", "index", "root"),
    [("a[²]", "²", "a"), ("a[b][12]", "12", "a[b]"), ("[3]", "3", ""), ("x[٣]", "٣", "x")],
)
def test_form_index_is_any_unicode_digit_run(unit_id: str, index: str, root: str) -> None:
    reader = extractor()
    extensions: dict[str, Any] = {}
    plural = reader._native_gettext_plural(unit_id, "s", extensions)
    assert plural_view(plural) == ("s", {"gettext_index": index})
    assert (extensions["gettext_index"], extensions["po_entry_index"]) == (index, root)


def test_group_forms_without_index_each_restart_the_entry() -> None:
    root = parse_xml(
        f'<group xmlns="{X12}" id="g" restype="x-gettext-plurals">'
        '<trans-unit id="a"><source>one</source></trans-unit>'
        '<trans-unit id="b"><source>many</source>'
        '<context-group><context context-type="x-po-msgid-plural">many!</context></context-group></trans-unit>'
        "</group>"
    )
    reader = extractor()
    first, second = (reader._parse_unit(unit, context())[1] for unit in root)
    assert plural_view(first.plural) == ("", {"gettext_index": "0"})
    assert plural_view(second.plural) == ("many!", {"gettext_index": "0"})
    assert first.extensions["po_entry_index"] == second.extensions["po_entry_index"] == "g"
    assert second.extensions["po_msgid"] == "many"
    assert reader._gettext_plural_roots["g"][1] is second.plural


def test_group_without_id_uses_the_unit_id_as_root() -> None:
    root = parse_xml(
        f'<group xmlns="{X12}" restype="x-gettext-plurals"><trans-unit id="e[1]"><source>x</source></trans-unit></group>'
    )
    reader = extractor()
    _, data = reader._parse_unit(root[0], context())
    assert list(reader._gettext_plural_roots) == ["e[1]"]
    assert data.extensions["po_entry_index"] == "e[1]"


def test_second_form_first_starts_the_entry() -> None:
    reader = extractor()
    _, data = reader._parse_unit(
        trans_unit("<source>many <g>bold</g> tail</source>", 'id="e[1]"'), context()
    )
    assert plural_view(data.plural) == ("many bold tail", {"gettext_index": "1"})
    assert (data.extensions["po_msgid"], data.extensions["po_msgid_plural"]) == (
        "many bold tail",
        "many bold tail",
    )
    # On the XML path the unit's own plural msgid wins.
    body = '<source>many</source><context-group><context context-type="x-po-msgid-plural">given</context></context-group>'
    _, data = extractor()._parse_unit(trans_unit(body, 'id="f[1]"'), context())
    assert plural_view(data.plural) == ("given", {"gettext_index": "1"})


def test_unit_po_fields_win_over_the_derived_keys() -> None:
    reader = extractor()
    body = (
        "<source>one</source><context-group>"
        '<context context-type="x-po-msgid">One</context><context context-type="x-po-msgid-plural">Many</context>'
        '<context context-type="x-po-plural-index">7</context><context context-type="x-po-entry-index">42</context>'
        "</context-group>"
    )
    _, data = reader._parse_unit(trans_unit(body, 'id="po-3[0]"'), context())
    assert plural_view(data.plural) == ("Many", {"gettext_index": "0"})
    assert {
        key: data.extensions[key]
        for key in ("po_msgid", "po_msgid_plural", "gettext_index", "po_entry_index")
    } == {
        "po_msgid": "One",
        "po_msgid_plural": "Many",
        "gettext_index": "7",
        "po_entry_index": "42",
    }
    assert reader._gettext_plural_roots["po-3"][0] == "One"
    # A later form takes the msgid of the entry.
    _, later = reader._parse_unit(trans_unit("<source>many</source>", 'id="po-3[1]"'), context())
    assert (later.extensions["po_msgid"], later.plural.variant if later.plural else None) == (
        "One",
        "many",
    )


def test_native_plural_forms_take_their_source_texts() -> None:
    reader = extractor()
    first_extensions: dict[str, Any] = {"po_msgid": "kept", "po_msgid_plural": "kept too"}
    first = reader._native_gettext_plural("n[0]", "file", first_extensions)
    assert plural_view(first) == ("", {"gettext_index": "0"})
    assert reader._gettext_plural_roots["n"] == ("file", first, first_extensions)
    assert first_extensions == {
        "po_msgid": "kept",
        "po_msgid_plural": "kept too",
        "gettext_index": "0",
        "po_entry_index": "n",
    }
    second_extensions: dict[str, Any] = {}
    second = reader._native_gettext_plural("n[1]", "files", second_extensions)
    assert plural_view(second) == ("files", {"gettext_index": "1"})
    assert plural_view(first) == ("files", {"gettext_index": "0"})
    assert first_extensions["po_msgid_plural"] == "files"
    assert second_extensions == {
        "po_msgid": "file",
        "po_msgid_plural": "files",
        "gettext_index": "1",
        "po_entry_index": "n",
    }
    third_extensions: dict[str, Any] = {}
    reader._native_gettext_plural("n[2]", "many files", third_extensions)
    # The first form keeps the plural it was completed with.
    assert first is not None and first.variant == "files"
    assert third_extensions["po_msgid_plural"] == "many files"
    # A new first form restarts the entry.
    restarted = reader._native_gettext_plural("n[0]", "other", {})
    assert reader._gettext_plural_roots["n"][1] is restarted


def test_plural_roots_are_shared_by_both_paths_and_outlive_passes() -> None:
    reader = extractor()
    _, first = reader._native_record(record(unit_id="m[0]", source="mouse"))
    _, second = reader._native_record(
        record(
            True,
            unit_id="m[1]",
            fragment=fragment_12('<trans-unit id="m[1]"><source>mice</source></trans-unit>'),
        )
    )
    assert plural_view(first.plural) == ("mice", {"gettext_index": "0"})
    assert plural_view(second.plural) == ("mice", {"gettext_index": "1"})
    assert second.extensions["po_msgid"] == "mouse"
    assert list(reader._gettext_plural_roots) == ["m"]


def test_simple_record_plural_sees_extensions_without_note_keys() -> None:
    extensions = {NOTE + "0": "note", "po_entry_index": "given"}
    _, data = extractor()._native_record(record(unit_id="x[0]", source="s", extensions=extensions))
    assert data.extensions is extensions
    assert extensions == {"po_entry_index": "given", "po_msgid": "s", "gettext_index": "0"}
    assert [c.context for c in data.comments] == ["note"]
