from __future__ import annotations

import os
from pathlib import Path
from typing import Any

import pytest

import vemra.format_detection as detection
from vemra.compat import StrEnum
from vemra.format_detection import VemraInputFormat, detect_format, detect_format_from_bytes

F = VemraInputFormat
LIMIT = 1048576


def test_members_in_order() -> None:
    assert [(member.name, member.value) for member in F] == [
        ("VEMRA", "vemra"),
        ("TMX", "tmx"),
        ("XLIFF", "xliff"),
        ("VEMRA_JSON", "vemra_json"),
        ("CSV", "csv"),
        ("XLSX", "xlsx"),
        ("DOCX", "docx"),
        ("PPTX", "pptx"),
        ("HTML", "html"),
        ("PO", "po"),
        ("JSON_I18N", "json_i18n"),
        ("IDML", "idml"),
    ]
    assert issubclass(F, StrEnum) and issubclass(F, str)
    assert str(F.JSON_I18N) == "json_i18n" and F.PO == "po" and F("tmx") is F.TMX


# ---------------------------------------------------------------------------------------------
# Paths


@pytest.mark.parametrize(
    ("name", "expected"),
    [
        ("a.vemra", F.VEMRA),
        ("a.VEMRA", F.VEMRA),
        ("a.csv", F.CSV),
        ("a.html", F.HTML),
        ("a.HTM", F.HTML),
        ("a.po", F.PO),
        ("a.PO", F.PO),
        ("a.Pot", F.PO),
        ("a.idml", F.IDML),
        ("a.json", F.JSON_I18N),
        ("a.JSON", F.JSON_I18N),
        ("a.xlsx", F.XLSX),
        ("a.DOCX", F.DOCX),
        ("a.pptx", F.PPTX),
        ("archive.tar.po", F.PO),
    ],
)
def test_suffix_rules_on_missing_files(tmp_path: Path, name: str, expected: F) -> None:
    found = detect_format(tmp_path / name)
    assert found is expected
    assert detect_format(str(tmp_path / name)) is expected


def test_suffix_rules_ignore_content(tmp_path: Path) -> None:
    for name in ("a.vemra", "a.po", "a.csv", "a.html"):
        (tmp_path / name).write_text("<tmx/>")
    assert detect_format(tmp_path / "a.vemra") is F.VEMRA
    assert detect_format(tmp_path / "a.po") is F.PO
    assert detect_format(tmp_path / "a.csv") is F.CSV
    assert detect_format(tmp_path / "a.html") is F.HTML


@pytest.mark.parametrize("suffix", sorted(detection._MACRO_ENABLED_OFFICE_SUFFIXES))
def test_macro_enabled_suffixes_are_refused_without_opening(tmp_path: Path, suffix: str) -> None:
    path = tmp_path / ("book" + suffix.upper())
    with pytest.raises(ValueError) as info:
        detect_format(path)
    assert str(info.value) == f"Macro-enabled Office files are not supported: {path}"
    assert not path.exists()


def test_macro_enabled_suffix_set() -> None:
    assert detection._MACRO_ENABLED_OFFICE_SUFFIXES == frozenset(
        {".docm", ".dotm", ".pptm", ".potm", ".ppsm", ".sldm", ".xlsm", ".xltm", ".xlam"}
    )


XLIFF_12 = (
    '<?xml version="1.0"?>\n<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2"/>'
)


@pytest.mark.parametrize(
    ("name", "content", "expected"),
    [
        ("a.txt", b"\n  \r\n# comment\n\t# indented comment\n@vemra 1\nrest", F.VEMRA),
        ("a", b"@vemra 1", F.VEMRA),
        ("a.txt", b"@vemra", F.VEMRA),
        ("a.txt", b" \r \r\n@vemra 1\n", F.VEMRA),
        ("a.xml", XLIFF_12.encode(), F.XLIFF),
        ("a.xlf", b"<xliff version='2.0' xmlns='urn:oasis:names:tc:xliff:document:2.0'/>", F.XLIFF),
        ("a.tmx", b"<TMX version='1.4'><body/></TMX>", F.TMX),
        ("a.xml", b"<!-- c --><?pi?><t:tmx xmlns:t='urn:t'/>", F.TMX),
        ("a.xhtml", b"<html xmlns='http://www.w3.org/1999/xhtml'><body/></html>", F.HTML),
        ("a.dotx", b"<tmx/>", F.TMX),
        ("a.xml", "<?xml version='1.0' encoding='UTF-16'?><tmx/>".encode("utf-16"), F.TMX),
        ("a.xml", b"\xef\xbb\xbf<xliff/>", F.XLIFF),
        ("a.json", b'{"source_locale": "en", "data": {}}', F.VEMRA_JSON),
        (
            "a.json",
            b'\xef\xbb\xbf{"source_locale": "en", "data": {"u": {"source": "x"}}}',
            F.VEMRA_JSON,
        ),
        ("a.json", b'{"en": {"greeting": "Hello"}}', F.JSON_I18N),
        ("a.json", b"# a line-format file\n@vemra 1\n", F.VEMRA),
        ("a.json", b'{"source_locale": "\xff", "data": {}}', F.JSON_I18N),
        ("a.json", b"", F.JSON_I18N),
    ],
)
def test_content_rules(tmp_path: Path, name: str, content: bytes, expected: F) -> None:
    path = tmp_path / name
    path.write_bytes(content)
    assert detect_format(path) is expected


DAMAGED_XLIFF = b"""<?xml version="1.0" encoding="UTF-8"?>
<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">
  <file original="a" datatype="plaintext" source-language="en" target-language="de">
    <body>
      <trans-unit id="a">
        <source>Hello</sourc>
      </trans-unit>
    </body>
  </file>
</xliff>
"""


@pytest.mark.parametrize(
    ("name", "content", "seen"),
    [
        ("a.txt", b"  @vemra 1\n", ""),
        ("a.txt", b"\t\n@vemra 1\n", ""),
        ("a.txt", b" \t \n@vemra 1\n", ""),
        ("a.txt", b"@VEMRA 1\n", ""),
        ("a.txt", b"\xef\xbb\xbf@vemra 1\n", ""),
        ("a.xml", b"plain text", ""),
        ("a.xml", b"", ""),
        ("a.dotx", b"PK\x03\x04not really", ""),
        ("a.xltx", b"a,b,c", ""),
        # Markup: what detection saw follows the path.
        ("a.xml", b"<root/>", " (its root element <root> is none of tmx, xliff, html)"),
        (
            "a.xml",
            b"\xef\xbb\xbf \n<xliff",
            " (its XML is not well-formed: Couldn't find end of Start Tag xliff, line 2, column 7)",
        ),
        (
            "a.xlf",
            DAMAGED_XLIFF,
            " (its XML is not well-formed: Opening and ending tag mismatch:"
            " source line 6 and sourc, line 6, column 30)",
        ),
    ],
)
def test_undetectable_files(tmp_path: Path, name: str, content: bytes, seen: str) -> None:
    path = tmp_path / name
    path.write_bytes(content)
    with pytest.raises(ValueError) as info:
        detect_format(path)
    assert str(info.value) == f"Could not detect input format for file: {path}{seen}"
    assert info.value.__context__ is None


def test_file_import_of_damaged_xliff_names_the_damage(tmp_path: Path) -> None:
    import vemra.parse

    path = tmp_path / "damaged.xlf"
    path.write_bytes(DAMAGED_XLIFF)
    with pytest.raises(ValueError, match="^Could not detect input format for file: ") as info:
        vemra.parse.file(str(path))
    assert str(info.value).endswith("line 6, column 30)")
    assert not [p for p in tmp_path.iterdir() if p != path]


@pytest.mark.parametrize(
    "make", [lambda p: p / "missing", lambda p: p / "missing.xml", lambda p: p]
)
def test_unreadable_paths_without_a_suffix_rule(tmp_path: Path, make: Any) -> None:
    path = make(tmp_path)
    with pytest.raises(ValueError, match="^Could not detect input format for file: "):
        detect_format(path)


def test_message_quotes_the_path_as_given(tmp_path: Path) -> None:
    with pytest.raises(ValueError) as info:
        detect_format("relative/dir/../file.bin")
    assert str(info.value) == "Could not detect input format for file: relative/dir/../file.bin"


@pytest.mark.parametrize(
    ("lines", "expected"),
    [
        # The first significant line at the limit is tested; one byte over it fails.
        ([b"@vemra" + b"x" * (LIMIT - 6)], F.VEMRA),
        ([b"@vemra" + b"x" * (LIMIT - 5)], None),
        # A trailing CR counts towards the length.
        ([b"@vemra" + b"x" * (LIMIT - 7) + b"\r"], F.VEMRA),
        ([b"@vemra" + b"x" * (LIMIT - 6) + b"\r"], None),
        # So does a skipped line before it.
        ([b"#" + b"x" * (LIMIT - 1), b"@vemra 1"], F.VEMRA),
        ([b"#" + b"x" * LIMIT, b"@vemra 1"], None),
        ([b" " * LIMIT, b"@vemra 1"], F.VEMRA),
        ([b" " * (LIMIT + 1), b"@vemra 1"], None),
    ],
)
def test_magic_line_length_limit(tmp_path: Path, lines: list[bytes], expected: F | None) -> None:
    path = tmp_path / "long.txt"
    path.write_bytes(b"\n".join(lines) + b"\n")
    if expected is None:
        with pytest.raises(ValueError, match="^Could not detect input format for file: "):
            detect_format(path)
    else:
        assert detect_format(path) is expected


def test_magic_line_limit_is_read_at_each_use(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    path = tmp_path / "a.txt"
    path.write_bytes(b"# twelve byte\n@vemra 1\n")
    assert detection._path_has_vemra_magic(path) is True
    monkeypatch.setattr(detection, "_VEMRA_MAX_LINE_BYTES", 10)
    assert detection._path_has_vemra_magic(path) is False


def test_magic_test_reads_no_further_than_the_first_significant_line(tmp_path: Path) -> None:
    class Recording:
        def __init__(self, path: Path) -> None:
            self._path = path
            self.read = 0

        def open(self, mode: str) -> Any:
            recorder = self
            handle = self._path.open(mode)

            class Handle:
                def __enter__(self) -> Handle:
                    return self

                def __exit__(self, *exc: object) -> None:
                    handle.close()

                def readline(self, size: int) -> bytes:
                    line = handle.readline(size)
                    recorder.read += len(line)
                    return line

            return Handle()

    path = tmp_path / "a.txt"
    path.write_bytes(b"\n# c\nfirst\n" + b"x" * 100000)
    recording = Recording(path)
    assert detection._path_has_vemra_magic(recording) is False  # type: ignore[arg-type]
    assert recording.read == len(b"\n# c\nfirst\n")


@pytest.mark.parametrize(
    ("data", "expected"),
    [
        (b"", b""),
        (b"\n\n", b""),
        (b" \r \r\n# c\n  #x\n\tab  \r\nnext", b"\tab"),
        (b"@vemra 1", b"@vemra 1"),
        (b" \t\n@vemra", b" \t"),
        (b"#\n\r\n \n", b""),
        (b"\r#not a comment", b"\r#not a comment"),
        ("\n\nÜber\u00a0 \n".encode(), "Über\u00a0".encode()),
    ],
)
def test_first_significant_line(data: bytes, expected: bytes) -> None:
    assert detection._first_significant_line(data) == expected


@pytest.mark.parametrize(
    ("name", "expected"),
    [("tmx", F.TMX), ("TMX", F.TMX), ("Xliff", F.XLIFF), ("html", F.HTML), ("HTML", F.HTML)],
)
def test_format_from_root(name: str, expected: F) -> None:
    assert detection._format_from_root(name) is expected


@pytest.mark.parametrize("name", ["Foo", "", "xlf", "{urn:x}tmx", "body"])
def test_format_from_root_refuses_other_names(name: str) -> None:
    with pytest.raises(ValueError) as info:
        detection._format_from_root(name)
    assert str(info.value) == "Unsupported localization format root: " + name


@pytest.mark.parametrize("value", [5, b"a.po", None])
def test_path_argument_must_be_a_path(value: object) -> None:
    with pytest.raises(TypeError):
        detect_format(value)  # type: ignore[arg-type]


def _open_descriptors() -> set[str]:
    return set(os.listdir("/proc/self/fd"))


def test_detection_leaves_no_file_open(tmp_path: Path) -> None:
    inputs = {
        "a.txt": b"@vemra 1\n",
        "b.txt": b"\n# c\n<tmx><body/></tmx>",
        "c.xml": b"<root/>",
        "d.xml": b"<r><unclosed>",
        "e.json": b'{"source_locale": "en", "data": {"u": {"source": "x"}}}',
        "f.json": b'{"data": {"u": {"source": "x"}}, broken',
        "g.docx": b"PK\x03\x04 truncated",
        "h.bin": b"\x00\x01\x02",
    }
    for name, content in inputs.items():
        (tmp_path / name).write_bytes(content)
    before = _open_descriptors()
    for name in inputs:
        try:
            detect_format(tmp_path / name)
        except ValueError:
            pass
    assert _open_descriptors() == before


# ---------------------------------------------------------------------------------------------
# Byte buffers


@pytest.mark.parametrize(
    ("data", "expected"),
    [
        (b"\n# comment\n@vemra 1\n", F.VEMRA),
        # The magic line is looked for in the whole buffer, with no line limit.
        (b"\n" * 5000 + b"@vemra 1\n", F.VEMRA),
        (b"#" * (3 * LIMIT) + b"\n@vemra 1\n", F.VEMRA),
        (b'{"source_locale": "en", "data": {}}', F.VEMRA_JSON),
        (b' \n\t{"data": {"k": {"source": "s"}}, "source_locale": "de"}', F.VEMRA_JSON),
        (b'{"en": {"a": "b"}}', F.JSON_I18N),
        (b"{not json at all", F.JSON_I18N),
        (b'{"source_locale": "\xff"}', F.JSON_I18N),
        (b"[1, 2]", F.CSV),
        (b"<root><x><p>hi</p></x></root>", F.HTML),
        (b"<root><body/><tmx/></root>", F.HTML),
        (b"<?xml version='1.0'?><tmx version='1.4'><body/></tmx>", F.TMX),
        (b"<!-- c --><DIV/>", F.HTML),
        (XLIFF_12.encode(), F.XLIFF),
        (b"<!doctype html><html><body>x</body></html>", F.HTML),
        (b"<!DOCTYPE html><title>x</title><br>", F.HTML),
        (b"<HTML><br></HTML>", F.HTML),
        (b"<root a='1,2'/>", F.CSV),
        # Not well formed, but the element is seen before the fault.
        (b"<x>" + b"y" * 2000 + b"<p>", F.HTML),
        (b'msgid "a"\nmsgstr "b"\n', F.PO),
        (b'# translator comment\nmsgid ""\nmsgstr ""\n', F.PO),
        (b"a,b\n1,2", F.CSV),
        (b"a;b", F.CSV),
        (b"a\tb", F.CSV),
        ("Größe;Preis\n".encode(), F.CSV),
    ],
)
def test_byte_rules(data: bytes, expected: F) -> None:
    assert detect_format_from_bytes(data) is expected


@pytest.mark.parametrize(
    "data",
    [
        b"plain text",
        b"[1 2]",
        b"<root/>",
        b"<x>" + b"y" * 2000 + b" msgid , ;",
        "Übersetzung".encode(),
        b"\x00\x01\x02",
    ],
)
def test_undetectable_buffers(data: bytes) -> None:
    with pytest.raises(ValueError) as info:
        detect_format_from_bytes(data)
    assert str(info.value) == "Could not detect input format for byte input"
    assert type(info.value) is ValueError


@pytest.mark.parametrize(
    "data", [b"", b" \t\r\n\x0b\x0c", b" " * 1000 + b"<tmx/>", b"\n" * 1000 + b"a,b"]
)
def test_empty_head(data: bytes) -> None:
    with pytest.raises(ValueError) as info:
        detect_format_from_bytes(data)
    assert str(info.value) == "Could not detect input format for empty byte input"


def test_bytes_subclass_is_accepted() -> None:
    class Payload(bytes):
        pass

    assert detect_format_from_bytes(Payload(b"a,b")) is F.CSV


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("value", "message"),
    [
        (bytearray(b"a,b"), "bytes object expected; got bytearray"),
        (memoryview(b"a,b"), "bytes object expected; got memoryview"),
        ("a,b", "bytes object expected; got str"),
        (None, "bytes object expected; got None"),
    ],
)
def test_byte_argument_type(value: object, message: str) -> None:
    with pytest.raises(TypeError) as info:
        detect_format_from_bytes(value)  # type: ignore[arg-type]
    assert str(info.value) == message


# A byte-order mark is no content: the buffer is judged by the text after it, as readers of a
# file with the mark see it.
BOM_CASES = [
    ("<?xml version='1.0'?><tmx version='1.4'/>", F.TMX),
    ("<xliff version='1.2'/>", F.XLIFF),
    ("<!doctype html><p>Grüße</p>", F.HTML),
    ('{"source_locale": "en", "data": {"u": {"source": "Grüße"}}}', F.VEMRA_JSON),
    ('{"de": {"a": "ä"}}', F.JSON_I18N),
    ("\n# comment\n@vemra 1\n", F.VEMRA),
    ('msgid "ä"\nmsgstr "b"\n', F.PO),
    ("Größe;Preis\n", F.CSV),
]
ENCODINGS = {
    "utf-8": lambda text: b"\xef\xbb\xbf" + text.encode("utf-8"),
    "utf-16-le": lambda text: b"\xff\xfe" + text.encode("utf-16-le"),
    "utf-16-be": lambda text: b"\xfe\xff" + text.encode("utf-16-be"),
}


@pytest.mark.parametrize("encoding", sorted(ENCODINGS))
@pytest.mark.parametrize(("text", "expected"), BOM_CASES)
def test_byte_order_mark_is_skipped(encoding: str, text: str, expected: F) -> None:
    assert detect_format_from_bytes(ENCODINGS[encoding](text)) is expected


def test_utf16_xml_with_its_own_declaration() -> None:
    data = "<?xml version='1.0' encoding='UTF-16'?><tmx version='1.4'/>".encode("utf-16")
    assert detect_format_from_bytes(data) is F.TMX


@pytest.mark.parametrize("encoding", sorted(ENCODINGS))
@pytest.mark.parametrize(
    ("text", "message"),
    [("", "empty byte input"), (" \n\t", "empty byte input"), ("just words", "byte input")],
)
def test_byte_order_mark_with_nothing_telling_after_it(
    encoding: str, text: str, message: str
) -> None:
    with pytest.raises(ValueError) as info:
        detect_format_from_bytes(ENCODINGS[encoding](text))
    assert str(info.value) == "Could not detect input format for " + message


@pytest.mark.parametrize(
    ("data", "expected"),
    [
        (b"\xff\xfea", None),
        (b"\xff\xfe\x00\xd8,\x00", F.CSV),
        (b"\xef\xbb\xbf\xff\xfe,", F.CSV),
        (b"\xfe\xff\xd8\x00\x00,", F.CSV),
    ],
)
def test_byte_order_mark_before_undecodable_bytes(data: bytes, expected: F | None) -> None:
    # Undecodable text is no error of its own: what can be read of it is judged as usual.
    if expected is None:
        with pytest.raises(ValueError, match="^Could not detect input format for byte input$"):
            detect_format_from_bytes(data)
    else:
        assert detect_format_from_bytes(data) is expected


MAGIC_TEXTS = [
    ("@vemra 1", True),
    ("\n\n@vemra", True),
    (" \r \r\n# c\n\t#c\n@vemra 1\r\n", True),
    ("  @vemra 1", False),
    ("\t\n@vemra 1", False),
    (" \t \r\n@vemra 1", False),
    ("\r#x\n@vemra 1", False),
    ("#" + "x" * 200 + "\n" + " " * 300 + "\n@vemra 1", True),
    ("@vemr\na", False),
    ("Übersetzung\n@vemra 1", False),
    ("\n\n\n", False),
    ("", False),
]


@pytest.mark.parametrize("chunk", [1, 2, 3, 7, 65536])
@pytest.mark.parametrize(("text", "magic"), MAGIC_TEXTS)
def test_magic_line_after_a_byte_order_mark_at_any_chunk_size(
    monkeypatch: pytest.MonkeyPatch, chunk: int, text: str, magic: bool
) -> None:
    monkeypatch.setattr(detection, "_TEXT_SCAN_CHARS", chunk)
    plain = detection._first_significant_line(text.encode()).startswith(b"@vemra")
    assert plain is magic
    for encode in ENCODINGS.values():
        data = encode(text)
        encoding = detection._byte_order_mark_encoding(data)
        assert encoding is not None
        with detection._text_stream(data, encoding, "replace") as stream:
            assert detection._text_has_vemra_magic(stream) is magic


def test_markup_scan_examines_every_element_of_a_long_document() -> None:
    filler = b"".join(b"<item n='%d'>text</item>" % i for i in range(20000))
    assert detect_format_from_bytes(b"<root>" + filler + b"<xliff/></root>") is F.XLIFF


def test_returned_members_are_the_enumeration_members(tmp_path: Path) -> None:
    assert detect_format_from_bytes(b"a,b") is F.CSV
    path = tmp_path / "a.tmx"
    path.write_bytes(b"<tmx/>")
    assert detect_format(path) is F.TMX
