"""The backend's shared helpers: XML parsing of hostile parts, names, fingerprints, the
worker choice, document extensions and the byte estimators."""

from __future__ import annotations

import hashlib
import threading
from pathlib import Path

import pytest
from lxml import etree

from vemra.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from vemra.io.atomic import AsyncExportCancelled
from vemra.office import backend
from vemra.office.errors import OfficePackageError


def test_constants() -> None:
    assert backend._COPY_BUFFER_BYTES == 1048576
    assert backend.CONTENT_TYPES == "[Content_Types].xml"
    assert backend.DOCX_MAIN_TYPES == {
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"
    }
    assert backend.PPTX_MAIN_TYPES == {
        "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"
    }
    assert backend.WORD_PART_PREFIXES[0] == "word/document.xml"
    assert backend.XML_SPACE == "{http://www.w3.org/XML/1998/namespace}space"
    assert len(backend.PPTX_METADATA_PROPERTIES) == 15
    assert "lastModifiedBy" not in backend.PPTX_METADATA_PROPERTIES


@pytest.mark.parametrize(
    ("tag", "name"),
    [("{ns}t", "t"), ("t", "t"), (b"{ns}rPr", "rPr"), ("a}b}c", "b}c")],
)
def test_local_name(tag: str | bytes, name: str) -> None:
    assert backend._local_name(tag) == name


@pytest.mark.parametrize(
    ("locale", "language"),
    [("pt_BR", "pt"), ("EN-us", "en"), ("", None), (None, None), ("_x", "")],
)
def test_base_language(locale: str | None, language: str | None) -> None:
    assert backend._base_language(locale) == language


def test_parse_xml_keeps_comments_and_instructions() -> None:
    root = backend._parse_xml(b"<r><!-- c --><?pi data?><a>  </a></r>", "word/document.xml")
    kinds = [node.tag for node in root]
    assert kinds[0] is etree.Comment and kinds[1] is etree.PI and kinds[2] == "a"
    assert root[2].text == "  "


@pytest.mark.parametrize(
    "data",
    [
        b"<a/><b/>",
        b"<a><b></a>",
        b"",
        b"<a>&undefined;</a>",
        # Nesting beyond the parser's built-in depth limit.
        b"<a>" * 300 + b"</a>" * 300,
    ],
)
def test_parse_xml_refuses_malformed_parts(data: bytes) -> None:
    with pytest.raises(OfficePackageError) as raised:
        backend._parse_xml(data, "ppt/slides/slide1.xml")
    assert str(raised.value) == "Malformed XML in Office part ppt/slides/slide1.xml"
    assert isinstance(raised.value.__cause__, etree.XMLSyntaxError)


@pytest.mark.parametrize("first", ["inner", "outer"])
def test_parse_xml_refuses_declared_entities_and_reads_no_file(tmp_path: Path, first: str) -> None:
    secret = tmp_path / "secret.txt"
    secret.write_text("SECRET")
    declarations = {
        "inner": '<!ENTITY inner "EXPANDED">',
        "outer": f'<!ENTITY outer SYSTEM "{secret.as_uri()}">',
    }
    ordered = declarations[first] + "".join(v for k, v in declarations.items() if k != first)
    data = f"<!DOCTYPE r [{ordered}]><r><t>a&inner;b</t><t>&outer;</t></r>".encode()
    with pytest.raises(OfficePackageError) as raised:
        backend._parse_xml(data, "word/document.xml")
    # The first declaration is named; the file is never read.
    message = f"Office part word/document.xml declares the entity {first}, which is not supported"
    assert str(raised.value) == message


def fresh_parse(data: bytes) -> object:
    """What a parser made for this one part gives: the tree's text, or the syntax error."""
    parser = etree.XMLParser(
        resolve_entities=False, no_network=True, huge_tree=False, recover=False
    )
    try:
        return etree.tostring(etree.fromstring(data, parser))
    except etree.XMLSyntaxError as error:
        return str(error)


def backend_parse(data: bytes) -> object:
    try:
        return etree.tostring(backend._parse_xml(data, "ppt/slides/slide1.xml"))
    except OfficePackageError as error:
        if error.__cause__ is None:
            # Refused once parsed: a declared entity.
            return str(error)
        assert isinstance(error.__cause__, etree.XMLSyntaxError)
        return str(error.__cause__)


# The first part declares an entity, which the backend refuses where a plain parser reads it.
DECLARING = "Office part ppt/slides/slide1.xml declares the entity x, which is not supported"


PARTS = [
    b'<!DOCTYPE r [<!ENTITY x "E"><!ATTLIST r a CDATA "d">]><r>&x;</r>',
    b"<r>&x;</r>",
    b"<a><b></a>",
    b'<r xmlns="urn:n"><t>one</t><!-- c --></r>',
    b"<r/><s/>",
    b"<r a='1'/>",
    b"",
]


def test_parse_xml_starts_every_part_afresh() -> None:
    # Nothing one part declares or breaks reaches a later part, and earlier trees stay whole.
    expected = [DECLARING] + [fresh_parse(data) for data in PARTS[1:]]
    assert [backend_parse(data) for data in PARTS * 3] == expected * 3
    roots = [backend._parse_xml(data, "a.xml") for data in (PARTS[3], PARTS[5])]
    assert [etree.tostring(root) for root in roots] == [expected[3], expected[5]]


def test_parse_xml_on_many_threads() -> None:
    documents = [
        f'<r n="{number}">'.encode() + b"<t>x</t>" * (number % 7) + b"</r>" for number in range(300)
    ] + PARTS
    expected = [DECLARING if data is PARTS[0] else fresh_parse(data) for data in documents]
    results: dict[int, list[object]] = {}

    def work(index: int) -> None:
        # Each thread starts at another document, so that different parts overlap.
        start = index * len(documents) // 8
        order = list(range(start, len(documents))) + list(range(start))
        parsed = {number: backend_parse(documents[number]) for number in order}
        results[index] = [parsed[number] for number in range(len(documents))]

    threads = [threading.Thread(target=work, args=(index,)) for index in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == {index: expected for index in range(8)}


def test_sha256_file_limits_and_cancellation(tmp_path: Path) -> None:
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    assert backend._sha256_file(empty, 0, None) == "sha256:" + hashlib.sha256(b"").hexdigest()
    sized = tmp_path / "sized"
    sized.write_bytes(b"x" * 10)
    expected = "sha256:" + hashlib.sha256(b"x" * 10).hexdigest()
    assert backend._sha256_file(sized, 10, None) == expected
    with pytest.raises(OfficePackageError) as raised:
        backend._sha256_file(sized, 9, None)
    assert str(raised.value) == "Office source exceeds max_compressed_bytes"
    token = threading.Event()
    token.set()
    with pytest.raises(AsyncExportCancelled):
        backend._sha256_file(sized, 10, token)


@pytest.mark.parametrize(
    ("value", "asks_worker"),
    [("python", False), ("PYTHON", False), ("PyThOn", False), (" python", True), ("", True)],
)
@pytest.mark.usefixtures("no_runtime")
def test_use_worker_reads_the_environment_each_call(
    monkeypatch: pytest.MonkeyPatch, value: str, asks_worker: bool
) -> None:
    monkeypatch.setenv("VEMRA_OFFICE_BACKEND", value)
    # No worker can be located without a runtime package, so asking it answers False as well.
    assert backend._use_worker() is False
    monkeypatch.delenv("VEMRA_OFFICE_BACKEND")
    assert backend._use_worker() is False


@pytest.mark.usefixtures("no_runtime")
def test_document_extensions() -> None:
    assert backend._document_extensions("docx", "", "") == {
        "input_format": "docx",
        "office.worker_version": "python-fallback",
        "office.protocol_version": "1.0",
    }
    extensions = backend._document_extensions("pptx", "sha256:ab", "deck.pptx")
    assert list(extensions.items()) == [
        ("input_format", "pptx"),
        ("office.worker_version", "python-fallback"),
        ("office.protocol_version", "1.0"),
        ("office.source_fingerprint", "sha256:ab"),
        ("source_file", "deck.pptx"),
    ]


def _document(**extensions: object) -> BaseStructure:
    data = Data(source="Hello", targets={"de": TargetData(text="Hallo")})
    return BaseStructure("en", None, {"u1": data}, ("de", "fr"), extensions=dict(extensions))


def test_selected_document() -> None:
    document = _document()
    assert backend._selected_document(document, None) is document
    assert backend._selected_document(document, "") is document
    assert backend._selected_document(document, "it") is document
    selected = backend._selected_document(document, "de")
    assert selected is not document and selected.target_locale == "de"
    streaming = StreamingStructure("en", None, iter(()), target_locales=("de",))
    assert backend._selected_document(streaming, "de") is streaming


def test_source_document_from_extensions() -> None:
    assert backend._source_document_from_extensions(_document()) is None
    assert backend._source_document_from_extensions(_document(source_file="a.docx")) == "a.docx"
    with pytest.raises(TypeError) as raised:
        backend._source_document_from_extensions(_document(source_file=3))
    assert str(raised.value) == "str or None object expected; got int"


def test_byte_estimators() -> None:
    assert backend._xml_escaped_upper_bytes('a&"') == 7
    assert backend._xml_escaped_upper_bytes('a&"', attribute=True) == 12
    assert backend._xml_escaped_upper_bytes("<>\r'\t\n") == 4 + 4 + 5 + 1 + 1 + 1
    assert backend._xml_escaped_upper_bytes("\t\n", attribute=True) == 10
    assert backend._utf8_text_bytes("é€😀") == 9
    assert backend._utf8_text_bytes("\ud800") == 3
    assert backend._utf8_text_bytes("") == 0


def test_records() -> None:
    unit = backend._OfficeUnit("docx:body:p/0", Data(source="x"), "word/document.xml", 0)
    assert unit.paragraph_index == 0
    source = backend._SourceFile(Path("a.docx"), "sha256:00")
    assert source.cleanup is None
    progress = backend._RewriteProgress()
    progress.units_consumed += 1
    assert progress.units_consumed == 1
    with pytest.raises(AttributeError):
        unit.part = "other"  # type: ignore[misc]
