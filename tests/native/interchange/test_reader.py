"""The streaming TMX/XLIFF reader through the compiled module: batches, ids, header, units."""

from __future__ import annotations

import inspect
import re
from collections.abc import Callable
from pathlib import Path

import pytest

from vemra import _travex

from ..conftest import BATCH_SIZES
from .support import read_all, tmx, tu, xfile, xliff


def ids(records: list) -> list[str]:
    return [record[1] for record in records]


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
def test_records_come_in_document_order_at_every_batch_size(
    temp_file: Callable[..., Path], batch_size: int
) -> None:
    body = "".join(tu(f"u{i}", ("en", f"s{i} ✓"), ("de", f"z{i} ä")) for i in range(10))
    records = read_all(temp_file(tmx(body), "doc.xml"), "tmx", batch_size)
    assert records == [
        (
            False,
            f"u{i}",
            f"s{i} ✓",
            None,
            [("de", f"z{i} ä")],
            "unknown",
            {"unit_id": f"u{i}"},
            None,
        )
        for i in range(10)
    ]


def test_batches_of_one_then_the_end(temp_file: Callable[..., Path]) -> None:
    reader = _travex.Reader(
        str(temp_file(tmx(tu("a", ("en", "x")) + tu("b", ("en", "y"))), "doc.xml")), "tmx"
    )
    assert ids(reader.read_batch(1)) == ["a"]
    assert ids(reader.read_batch(1)) == ["b"]
    assert reader.closed is False
    assert reader.read_batch(1) == []
    assert reader.closed is True
    assert reader.read_batch(1) == []


@pytest.mark.parametrize("size", [0, 16385, -1, 2**70])
def test_batch_size_outside_its_range(temp_file: Callable[..., Path], size: int) -> None:
    reader = _travex.Reader(str(temp_file(tmx(tu("a", ("en", "x"))), "doc.xml")), "tmx")
    with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
        reader.read_batch(size)
    assert ids(reader.read_batch(16384)) == ["a"]


@pytest.mark.parametrize(
    ("arguments", "message"),
    [
        ({"format_name": "TMX"}, "format_name must be 'tmx' or 'xliff', got \"TMX\""),
        ({"format_name": "po"}, "format_name must be 'tmx' or 'xliff', got \"po\""),
        (
            {"format_name": "tmx", "mode": "Full"},
            "mode must be 'full', 'text', or 'text_status', got \"Full\"",
        ),
        (
            {"format_name": "tmx\n", "mode": "x"},
            "format_name must be 'tmx' or 'xliff', got \"tmx\\n\"",
        ),
    ],
)
@pytest.mark.parametrize("call", ["Reader", "materialize_interchange"])
def test_format_and_mode_words(
    temp_file: Callable[..., Path], arguments: dict, message: str, call: str
) -> None:
    path = str(temp_file(tmx(""), "doc.xml"))
    with pytest.raises(ValueError) as raised:
        getattr(_travex, call)(path, **arguments)
    assert str(raised.value) == message


@pytest.mark.parametrize("call", ["Reader", "materialize_interchange"])
def test_argument_types(temp_file: Callable[..., Path], call: str) -> None:
    path = str(temp_file(tmx(""), "doc.xml"))
    function = getattr(_travex, call)
    with pytest.raises(TypeError, match="argument 'mode': 'None' is not an instance of 'str'"):
        function(path, "tmx", mode=None)
    with pytest.raises(
        TypeError, match="argument 'source_language': 'int' object is not an instance of 'str'"
    ):
        function(path, "tmx", source_language=1)
    with pytest.raises(TypeError):
        function(path)


@pytest.mark.parametrize("batch_size", [1, 2, 256])
def test_an_error_after_some_units_is_deferred(
    temp_file: Callable[..., Path], batch_size: int
) -> None:
    body = tu("a", ("en", "x")) + tu("b", ("en", "y")) + tu("c", ("en", "&nbsp;"))
    reader = _travex.Reader(str(temp_file(tmx(body), "doc.xml")), "tmx")
    got: list = []
    with pytest.raises(ValueError, match="^unresolved XML entity reference: &nbsp;$"):
        while True:
            got.extend(reader.read_batch(batch_size))
    assert ids(got) == ["a", "b"]
    assert reader.closed
    with pytest.raises(RuntimeError, match="^native interchange reader is closed$"):
        reader.read_batch(batch_size)


def test_a_document_without_units_is_exhausted_at_once(temp_file: Callable[..., Path]) -> None:
    path = temp_file(
        tmx("", header='<header srclang="en-us" creationtool="Tool" creationtoolversion="2"/>'),
        "doc.xml",
    )
    reader = _travex.Reader(str(path), "tmx")
    assert reader.closed is True
    assert reader.read_batch() == []
    assert reader.source_locale == "en-US"
    assert reader.export_origin == "Tool 2"
    reader.close()
    reader.close()
    with pytest.raises(RuntimeError, match="^native interchange reader is closed$"):
        reader.read_batch()
    assert reader.source_language == "en"


@pytest.mark.parametrize("content", ["", "   \n", "<?xml version='1.0'?>", "<!-- only -->"])
def test_a_file_without_any_element(temp_file: Callable[..., Path], content: str) -> None:
    with pytest.raises(
        ValueError, match="^XML document does not contain the expected root element$"
    ):
        _travex.Reader(str(temp_file(content, "doc.xml")), "tmx")


def test_a_missing_file_is_an_os_error(tmp_path: Path) -> None:
    with pytest.raises(FileNotFoundError) as raised:
        _travex.Reader(str(tmp_path / "nope.tmx"), "tmx")
    assert raised.value.filename == str(tmp_path / "nope.tmx")


def test_an_empty_element_unit_first(temp_file: Callable[..., Path]) -> None:
    records = read_all(temp_file(tmx('<tu tuid="e"/>' + tu("b", ("en", "y"))), "doc.xml"), "tmx")
    assert records[0] == (False, "e", "", None, [], "unknown", {"unit_id": "e"}, None)
    assert ids(records) == ["e", "b"]


def test_both_languages_skip_the_tmx_header(temp_file: Callable[..., Path]) -> None:
    header = '<header srclang="fr" creationtool="T"><prop type="a">b</prop></header>'
    reader = _travex.Reader(str(temp_file(tmx("", header=header), "doc.xml")), "tmx", "en", "de")
    assert reader.extensions == {}
    assert reader.export_origin == ""
    assert (reader.source_locale, reader.target_locale, reader.target_locales) == (
        "en",
        "de",
        ["de"],
    )


def test_attributes_stay_readable_after_close(temp_file: Callable[..., Path]) -> None:
    reader = _travex.Reader(
        str(temp_file(tmx(tu("a", ("en", "x"), ("de", "y"))), "doc.xml")), "tmx"
    )
    assert reader.target_locales == []
    reader.read_batch()
    reader.close()
    assert reader.close() is None
    assert reader.closed is True
    assert (reader.version, reader.source_locale, reader.target_locales) == ("1.4", "en", ["de"])
    assert reader.target_locale == "de" and reader.target_language == "de"
    assert reader.extensions == {"input_format": "tmx", "tool_name": "unknown_origin"}
    assert reader.export_origin == "unknown_origin" and reader.export_timestamp == ""


@pytest.mark.parametrize(
    ("body", "expected"),
    [
        (tu(None, ("en", "a")) * 3, ["auto_0", "auto_1", "auto_2"]),
        (tu("a", ("en", "1")) * 3, ["a", "a#2", "a#3"]),
        (tu("a", ("en", "1")) + tu("a#2", ("en", "2")) + tu("a", ("en", "3")), ["a", "a#2", "a#3"]),
        (tu("", ("en", "1")) + tu("", ("en", "2")), ["auto_0", "auto_1"]),
    ],
)
def test_tmx_unit_ids(temp_file: Callable[..., Path], body: str, expected: list[str]) -> None:
    records = read_all(temp_file(tmx(body), "doc.xml"), "tmx")
    assert ids(records) == expected
    assert all("unit_id" in record[6] for record in records)


def test_tmx_ids_beyond_the_registry_memory(temp_file: Callable[..., Path]) -> None:
    # Past 16,384 ids the registry keeps them in its temporary files.
    body = "".join(tu(f"id{i % 17000}", ("en", "x")) for i in range(20000))
    got = ids(read_all(temp_file(tmx(body), "doc.xml"), "tmx", 4096))
    assert got[:17000] == [f"id{i}" for i in range(17000)]
    assert got[17000:] == [f"id{i}#2" for i in range(3000)]


@pytest.mark.parametrize(
    ("document", "expected"),
    [
        (
            xliff(
                xfile('<trans-unit id="1"><source>a</source></trans-unit>', original="f")
                + xfile('<trans-unit id="1"><source>b</source></trans-unit>', original="g")
            ),
            ["1", "1:1"],
        ),
        (xliff(xfile("<trans-unit><source>a</source></trans-unit>" * 3)), ["0", "0:0", "0:0#2"]),
        (
            '<xliff version="2.0"><file id="f"><unit id="u1"><segment id="s1"><source>a</source></segment>'
            "<segment><source>b</source></segment><segment><source>c</source></segment></unit></file></xliff>",
            ["u1:s1", "u1", "0:u1"],
        ),
    ],
)
def test_xliff_unit_ids(temp_file: Callable[..., Path], document: str, expected: list[str]) -> None:
    assert ids(read_all(temp_file(document, "doc.xml"), "xliff")) == expected


@pytest.mark.parametrize(
    ("mode", "complex_"),
    [("full", True), ("text", False), ("text_status", False)],
)
def test_other_unit_attributes_make_it_complex_only_when_full(
    temp_file: Callable[..., Path], mode: str, complex_: bool
) -> None:
    body = '<tu tuid="a" creationdate="20240101T000000Z"><tuv xml:lang="en"><seg>x</seg></tuv></tu>'
    body += '<tu tuid="b" xmlns:q="urn:q"><tuv xml:lang="en"><seg>y</seg></tuv></tu>'
    records = read_all(temp_file(tmx(body), "doc.xml"), "tmx", mode=mode)
    assert [record[0] for record in records] == [complex_, False]
    assert (records[0][7] is not None) is complex_


def test_fragment_wrapper_carries_the_namespace_declarations(
    temp_file: Callable[..., Path],
) -> None:
    unit = '<tu tuid="a" changeid="x"><tuv xml:lang="en"><seg>ü &amp; <ph>{0}</ph></seg></tuv></tu>'
    root = '<tmx version="1.4" xmlns=\'urn:default\' xmlns:p="urn:p">'
    records = read_all(temp_file(tmx(unit, root=root), "doc.xml"), "tmx")
    assert (
        records[0][7]
        == (
            '<vemra-fragment xmlns="urn:default" xmlns:p="urn:p">' + unit + "</vemra-fragment>"
        ).encode()
    )


def test_a_later_declaration_of_a_prefix_replaces_the_earlier(
    temp_file: Callable[..., Path],
) -> None:
    root = '<tmx version="1.4" xmlns:x="urn:one">'
    body = '<body xmlns:x="urn:two"><tu><note>n</note><tuv xml:lang="en"><seg>a</seg></tuv></tu></body>'
    document = f'{root}<header srclang="en"/>{body}</tmx>'
    [record] = read_all(temp_file(document, "doc.xml"), "tmx")
    assert record[7] is not None and record[7].startswith(b'<vemra-fragment xmlns:x="urn:two"><tu>')


def test_requested_target_takes_only_its_variant(temp_file: Callable[..., Path]) -> None:
    body = tu("a", ("en", "s"), ("fr", "f"), ("de", "d")) + tu("b", ("en", "s2"), ("fr", "f2"))
    records = read_all(temp_file(tmx(body), "doc.xml"), "tmx", target_language="de")
    assert [(r[3], r[4]) for r in records] == [("d", []), (None, [])]


def test_requested_target_compares_normalised_locales(temp_file: Callable[..., Path]) -> None:
    body = tu("a", ("en", "s"), ("fr_fr", "f"), ("de", "d"))
    reader = _travex.Reader(str(temp_file(tmx(body), "doc.xml")), "tmx", target_language="fr-FR")
    [record] = reader.read_batch()
    assert record[3] == "f"
    assert reader.target_locales == ["fr-FR"]


def test_a_variant_that_only_looks_like_the_source_is_a_target(
    temp_file: Callable[..., Path],
) -> None:
    [record] = read_all(temp_file(tmx(tu("a", ("en", "s"), ("EN_us", "t"))), "doc.xml"), "tmx")
    assert (record[2], record[4]) == ("s", [("en-US", "t")])


@pytest.mark.parametrize(
    ("prop", "mode", "status"),
    [
        ('<prop type="x-status">  Final \n</prop>', "full", "approved"),
        ('<prop type="x-status">  Final \n</prop>', "text_status", "approved"),
        ('<prop type="x-status">Final</prop>', "text", "unknown"),
        ('<prop type="X-Review-Status">needs review</prop>', "text_status", "unknown"),
        ('<prop type="Status">reviewed</prop>', "text_status", "reviewed"),
        ('<prop type="x-xstatus">reviewed</prop>', "text_status", "unknown"),
        ('<prop type="x-tm-status">not-approved</prop>', "text_status", "draft"),
    ],
)
def test_tmx_status_properties(
    temp_file: Callable[..., Path], prop: str, mode: str, status: str
) -> None:
    [record] = read_all(
        temp_file(tmx(tu("a", ("en", "s"), extra=prop)), "doc.xml"), "tmx", mode=mode
    )
    assert record[5] == status
    assert record[0] is (mode == "full")


@pytest.mark.parametrize(
    ("state", "mode", "status"),
    [
        ("needs-review-translation", "full", "translated"),
        ("needs-translation", "text_status", "new"),
        ("signed-off", "text_status", "approved"),
        ("final", "text", "unknown"),
        ("needs-l10n", "full", "unknown"),
    ],
)
def test_xliff_target_state(
    temp_file: Callable[..., Path], state: str, mode: str, status: str
) -> None:
    unit = f'<trans-unit id="1"><source>s</source><target state="{state}">t</target></trans-unit>'
    [record] = read_all(
        temp_file(xliff(xfile(unit, target_language="de")), "doc.xml"), "xliff", mode=mode
    )
    assert (record[5], record[4]) == (status, [("de", "t")])


def spelled_with_references(text: str) -> str:
    """Every letter of `text` as a character reference."""
    return "".join(f"&#{ord(c)};" if c.isalpha() else c for c in text)


# The attributes the reader looks into, in braces: read once as written, once with references.
REFERENCE_DOCUMENTS = {
    "tmx": tmx(
        '<tu tuid="{u1}"><prop type="{x-status}">translated</prop>'
        '<tuv xml:lang="{en}"><seg>s</seg></tuv><tuv xml:lang="{de}"><seg>t</seg></tuv></tu>'
        '<tu tuid="u2"><tuv xml:lang="{de}"><seg>w</seg></tuv></tu>'
    ),
    "xliff": xliff(
        xfile(
            '<trans-unit id="{u1}" xml:space="{preserve}"><source>s</source>'
            '<target state="{signed-off}">t</target></trans-unit>',
            target_language="de",
        )
    ),
    "xliff2": '<xliff xmlns="urn:oasis:names:tc:xliff:document:2.0" version="2.0" srcLang="en" trgLang="de">'
    '<file id="f"><unit id="{u}"><segment id="{s1}" state="{final}"><source>a</source></segment></unit>'
    "</file></xliff>",
}


@pytest.mark.parametrize("mode", ["full", "text_status"])
@pytest.mark.parametrize("document", sorted(REFERENCE_DOCUMENTS))
def test_attribute_values_with_references_read_as_written_plainly(
    temp_file: Callable[..., Path], document: str, mode: str
) -> None:
    template = REFERENCE_DOCUMENTS[document]
    fmt = "tmx" if document == "tmx" else "xliff"

    def spelled(render: Callable[[str], str]) -> str:
        return re.sub(r"\{([^}]*)\}", lambda found: render(found.group(1)), template)

    plain = read_all(temp_file(spelled(str), "plain.xml"), fmt, mode=mode)
    referenced = read_all(temp_file(spelled(spelled_with_references), "refs.xml"), fmt, mode=mode)
    # The raw XML of a complex unit keeps the references as written; all else is the same.
    assert [record[:7] for record in referenced] == [record[:7] for record in plain]
    unit_id, status, targets, (key, value) = {
        "tmx": ("u1", "translated", [("de", "t")], ("unit_id", "u1")),
        "xliff": ("u1", "approved", [("de", "t")], ("space", "preserve")),
        "xliff2": ("u:s1", "approved", [], ("segment_id", "s1")),
    }[document]
    assert (plain[0][1], plain[0][5], plain[0][4]) == (unit_id, status, targets)
    assert plain[0][6][key] == value


@pytest.mark.parametrize(
    ("unit", "modes_complex"),
    [
        (tu("a", ("en", "s"), extra="<note>n</note>"), {"full"}),
        (tu("a", ("en", "s <ph>x</ph>")), {"full", "text", "text_status"}),
        ('<tu tuid="a"><tuv><seg>s</seg></tuv></tu>', {"full", "text", "text_status"}),
        (tu("a", ("en", "s"), extra="<unknown/>"), {"full"}),
    ],
)
def test_tmx_complex_triggers(
    temp_file: Callable[..., Path], unit: str, modes_complex: set[str]
) -> None:
    path = temp_file(tmx(unit), "doc.xml")
    for mode in ("full", "text", "text_status"):
        [record] = read_all(path, "tmx", mode=mode)
        assert record[0] is (mode in modes_complex), mode


@pytest.mark.parametrize(
    ("unit", "modes_complex"),
    [
        (
            '<trans-unit id="1"><source>s</source><target>a <g id="1">b</g></target></trans-unit>',
            {"full", "text", "text_status"},
        ),
        ('<trans-unit id="1"><source>s</source><note>n</note></trans-unit>', {"full"}),
        ('<trans-unit id="1"><source>s</source><alt-trans/></trans-unit>', {"full"}),
    ],
)
def test_xliff_complex_triggers(
    temp_file: Callable[..., Path], unit: str, modes_complex: set[str]
) -> None:
    path = temp_file(xliff(xfile(unit)), "doc.xml")
    for mode in ("full", "text", "text_status"):
        [record] = read_all(path, "xliff", mode=mode)
        assert record[0] is (mode in modes_complex), mode


def test_document_locales_from_the_variants(temp_file: Callable[..., Path]) -> None:
    body = tu("a", ("fr", "s"), ("de", "d")) + tu("b", ("fr", "s"), ("it", "i"))
    reader = _travex.Reader(str(temp_file(tmx(body, header="<header/>"), "doc.xml")), "tmx")
    first = reader.read_batch(1)
    assert (reader.source_locale, reader.target_locales, reader.target_locale) == (
        "fr",
        ["de"],
        "de",
    )
    rest = reader.read_batch()
    assert (reader.target_locales, reader.target_locale, reader.target_languages) == (
        ["de", "it"],
        None,
        ["de", "it"],
    )
    assert [r[4] for r in first + rest] == [[("de", "d")], [("it", "i")]]


@pytest.mark.parametrize(
    ("header", "expected"),
    [
        (
            '<header srclang="*all*" creationtool="Tool" creationtoolversion="1.0" creationdate="20240102T030405Z" '
            'adminlang="en-us" datatype="xml" segtype="sentence" o-tmf="abc"><prop type="Client Name">ACME</prop>'
            '<prop type="client name">Other</prop><prop>loose</prop><prop type="e"/><note>ignored</note><note/></header>',
            {
                "source_locale": None,
                "export_origin": "Tool 1.0",
                "export_timestamp": "20240102T030405Z",
                "extensions": {
                    "input_format": "tmx",
                    "admin_locale": "en-us",
                    "data_type": "xml",
                    "segmentation": "sentence",
                    "translation_memory_format": "abc",
                    "tool_name": "Tool",
                    "tool_version": "1.0",
                    "property.client_name": "Other",
                    "property.unknown": "loose",
                    "property.e": "",
                    "property.note": "ignored",
                },
            },
        ),
        (
            '<header srclang="de_de" tgtlang="FR"/>',
            {
                "source_locale": "de-DE",
                "target_locale": "fr",
                "export_origin": "unknown_origin",
                "extensions": {"input_format": "tmx", "tool_name": "unknown_origin"},
            },
        ),
    ],
)
def test_tmx_header(temp_file: Callable[..., Path], header: str, expected: dict) -> None:
    reader = _travex.Reader(str(temp_file(tmx("", header=header), "doc.xml")), "tmx")
    for name, value in expected.items():
        assert getattr(reader, name) == value, name


def test_caller_source_wins_over_the_header(temp_file: Callable[..., Path]) -> None:
    reader = _travex.Reader(
        str(temp_file(tmx("", header='<header srclang="fr"/>'), "doc.xml")),
        "tmx",
        source_language="en_gb",
    )
    assert (reader.source_locale, reader.source_language) == ("en-GB", "en")


@pytest.mark.parametrize(
    ("root", "version", "xliff_version", "source", "target"),
    [
        ('<xliff version="2.1" srcLang="en" trgLang="de_at">', "2.1", "2.1", "en", "de-AT"),
        ("<xliff>", "1.2", "1.2", None, None),
        ('<x:xliff xmlns:x="urn:x" version="">', "", "", None, None),
    ],
)
def test_xliff_root(
    temp_file: Callable[..., Path], root: str, version: str, xliff_version: str, source, target
) -> None:
    close = "</x:xliff>" if root.startswith("<x:") else "</xliff>"
    reader = _travex.Reader(str(temp_file(root + close, "doc.xml")), "xliff")
    assert (reader.version, reader.extensions["xliff_version"]) == (version, xliff_version)
    assert (reader.source_locale, reader.target_locale) == (source, target)


def test_xliff_files_name_their_targets(temp_file: Callable[..., Path]) -> None:
    unit = '<trans-unit id="1"><source>s</source><target>t</target></trans-unit>'
    document = xliff(
        xfile(unit, original="a", source_language="en", target_language="fr", datatype="html")
        + xfile(unit, id="second", target_language="de")
        + xfile(unit)
    )
    reader = _travex.Reader(str(temp_file(document, "doc.xml")), "xliff")
    records = reader.read_batch()
    assert (reader.target_locales, reader.target_locale) == (["fr", "de"], None)
    assert [r[4] for r in records] == [[("fr", "t")], [("de", "t")], []]
    assert records[2][3] == "t"
    assert records[0][6] == {
        "resource": "a",
        "resource_index": "0",
        "unit_id": "1",
        "data_type": "html",
    }
    assert records[1][6] == {"resource": "second", "resource_index": "1", "unit_id": "1"}


def test_xliff_file_without_target_takes_the_callers(temp_file: Callable[..., Path]) -> None:
    unit = '<trans-unit id="1"><source>s</source><target>t</target></trans-unit>'
    [record] = read_all(
        temp_file(xliff(xfile(unit, source_language="en")), "doc.xml"),
        "xliff",
        target_language="es",
    )
    assert record[4] == [("es", "t")]


def test_xliff2_segments_and_unit_notes(temp_file: Callable[..., Path]) -> None:
    document = (
        '<xliff xmlns="urn:oasis:names:tc:xliff:document:2.0" version="2.0" srcLang="en" trgLang="de"><file id="f">'
        '<unit id="u"><notes><note> first </note><note></note><note>  </note></notes>'
        '<segment id="s" state="final" xml:space="preserve"><source>a</source><target>b</target></segment></unit>'
        '<unit id="v"><segment state="initial"><source>c</source></segment></unit></file></xliff>'
    )
    path = temp_file(document, "doc.xml")
    first, second = read_all(path, "xliff")
    assert first[:6] == (True, "u:s", "a", None, [("de", "b")], "approved")
    assert first[6] == {
        "resource": "f",
        "resource_index": "0",
        "unit_id": "u",
        "segment_id": "s",
        "xliff_version": "2.0",
        "__vemra_native_xliff_unit_note.0": "first",
        "__vemra_native_xliff_unit_note.1": "",
        "space": "preserve",
    }
    assert second[:6] == (False, "v", "c", None, [], "new")
    [text_first, _] = read_all(path, "xliff", mode="text")
    assert (text_first[0], text_first[5]) == (False, "unknown")


def test_class_surface() -> None:
    assert _travex.__all__.index("Reader") < _travex.__all__.index("VemraReader")
    assert _travex.__all__.index("VemraWriter") < _travex.__all__.index("materialize_interchange")
    assert _travex.Reader.__module__ == "vemra._travex"
    assert _travex.Reader.__doc__ is None
    assert (
        str(inspect.signature(_travex.Reader))
        == "(path, format_name, source_language=None, target_language=None, mode='full')"
    )
    assert str(inspect.signature(_travex.Reader.read_batch)) == "(self, /, batch_size=Ellipsis)"
    assert str(inspect.signature(_travex.materialize_interchange)) == (
        "(path, format_name, source_language=None, target_language=None, domain=None, mode='full')"
    )
    assert _travex.materialize_interchange.__module__ == "vemra._travex"
    with pytest.raises(TypeError):
        type("Sub", (_travex.Reader,), {})


WIDE_CHARACTERS = ["é", "ÿ", "Ā", "–", "\ufffd", "😀", "\U0010ffff"]


@pytest.mark.parametrize("character", WIDE_CHARACTERS)
def test_texts_of_every_width_at_every_position(
    temp_file: Callable[..., Path], character: str
) -> None:
    # The str is built in its final width: the widest character may stand
    # anywhere, after an ASCII run of any length, beside narrower ones.
    texts = [
        "a" * run + character + tail for run in range(18) for tail in ("", "b", "ü", "é–", "😀x")
    ] + [character, character * 2, "é" * 9 + character]
    body = "".join(tu(f"u{i}", ("en", text), ("de", text[::-1])) for i, text in enumerate(texts))
    records = read_all(temp_file(tmx(body), "doc.xml"), "tmx")
    assert [(record[2], record[4]) for record in records] == [
        (text, [("de", text[::-1])]) for text in texts
    ]
