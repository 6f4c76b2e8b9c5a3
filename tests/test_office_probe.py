from __future__ import annotations

import io
import os
import struct
import zipfile
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

import vemra.format_detection as detection
from vemra.format_detection import VemraInputFormat, detect_format, detect_format_from_bytes

F = VemraInputFormat
CONTENT_LIMIT = 2097152
DOCX_TYPES = (
    b'<Types><Override PartName="/word/document.xml" ContentType="application/'
    b'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>'
)
PPTX_TYPES = DOCX_TYPES.replace(b"wordprocessingml.document", b"presentationml.presentation")
XLSX_TYPES = DOCX_TYPES.replace(b"wordprocessingml.document", b"spreadsheetml.sheet")
MACRO_TYPES = b'<Types><Default ContentType="application/vnd.ms-word.document.macroEnabled.main+xml"/></Types>'


def archive(*entries: tuple[str, bytes], compression: int = zipfile.ZIP_DEFLATED) -> bytes:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as zf:
        for name, content in entries:
            # A fixed date, so the archive's bytes are the same on every run.
            member = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            zf.writestr(member, content, compress_type=compression)
    return buffer.getvalue()


def crafted_directory(count: int, name: bytes = b"word/document.xml", declared: int = 1) -> bytes:
    """An archive whose central directory lists `count` records of one empty stored member,
    while its end record declares `declared` entries: what a crafted file may do."""
    local = struct.pack("<4s5H3L2H", b"PK\x03\x04", 20, 0, 0, 0, 0, 0, 0, 0, len(name), 0) + name
    # Versions 2.0, stored, no sizes, the name, nothing else, local header at offset 0.
    fields = [20, 0, 20, 0] + [0] * 4 + [0, 0, 0] + [len(name)] + [0] * 4 + [0, 0]
    record = struct.pack("<4s4B4HL2L5H2L", b"PK\x01\x02", *fields) + name
    directory = record * count
    end = struct.pack(
        "<4s4H2LH", b"PK\x05\x06", 0, 0, declared, declared, len(directory), len(local), 0
    )
    return local + directory + end


# ---------------------------------------------------------------------------------------------
# Path check


@pytest.mark.parametrize(
    ("name", "make"),
    [
        ("a.docx", lambda d, f: f(b"just text", "a.docx")),
        ("a.docx", lambda d, f: d / "a.docx"),
        ("a.docx", lambda d, f: (d / "a.docx").mkdir() or d / "a.docx"),
        ("a.xlsx", lambda d, f: f(b"PK\x03\x04 truncated", "a.xlsx")),
        ("a.pptx", lambda d, f: f(b"", "a.pptx")),
    ],
)
def test_unreadable_packages_are_left_to_their_reader(
    tmp_path: Path, temp_file: Callable[..., Path], name: str, make: Any
) -> None:
    path = make(tmp_path, temp_file)
    expected = {"a.docx": F.DOCX, "a.xlsx": F.XLSX, "a.pptx": F.PPTX}[name]
    assert detect_format(path) is expected


@pytest.mark.parametrize(
    ("name", "entries", "expected"),
    [
        ("a.docx", [("[Content_Types].xml", DOCX_TYPES), ("word/document.xml", b"<w/>")], F.DOCX),
        ("a.docx", [("word/document.xml", b"<w/>")], F.DOCX),
        ("a.xlsx", [], F.XLSX),
        # The suffix decides: the content types can only refuse.
        ("a.pptx", [("[Content_Types].xml", XLSX_TYPES), ("xl/workbook.xml", b"<w/>")], F.PPTX),
        ("a.docx", [("sub/[Content_Types].xml", MACRO_TYPES)], F.DOCX),
        ("a.docx", [("xl/vbaProject.binx", b"")], F.DOCX),
    ],
)
def test_packages_pass_as_their_suffix(
    temp_file: Callable[..., Path], name: str, entries: list[tuple[str, bytes]], expected: F
) -> None:
    assert detect_format(temp_file(archive(*entries), name)) is expected


@pytest.mark.parametrize(
    "entries",
    [
        [("[Content_Types].xml", XLSX_TYPES), ("xl/vbaProject.bin", b"")],
        [("[Content_Types].xml", XLSX_TYPES), ("XL/VBAPROJECT.BIN", b"")],
        [("vbaProject.bin", b"")],
        [("[Content_Types].xml", MACRO_TYPES)],
        [("[content_types].XML", MACRO_TYPES.upper())],
    ],
)
def test_macro_enabled_packages_are_refused(
    temp_file: Callable[..., Path], entries: list[tuple[str, bytes]]
) -> None:
    path = temp_file(archive(*entries), "book.xlsx")
    with pytest.raises(ValueError) as info:
        detect_format(path)
    assert str(info.value) == f"Macro-enabled Office files are not supported: {path}"
    assert type(info.value) is ValueError


def test_duplicate_content_types_are_refused(temp_file: Callable[..., Path]) -> None:
    path = temp_file(
        archive(("[Content_Types].xml", DOCX_TYPES), ("[content_types].XML", DOCX_TYPES)), "a.docx"
    )
    with pytest.raises(
        ValueError, match=r"^Office ZIP contains duplicate \[Content_Types\]\.xml entries$"
    ):
        detect_format(path)


@pytest.mark.parametrize(("size", "refused"), [(CONTENT_LIMIT, False), (CONTENT_LIMIT + 1, True)])
def test_content_types_size_limit(temp_file: Callable[..., Path], size: int, refused: bool) -> None:
    path = temp_file(archive(("[Content_Types].xml", b" " * size)), "a.docx")
    if refused:
        with pytest.raises(
            ValueError,
            match=r"^Office \[Content_Types\]\.xml exceeds the format-detection size limit$",
        ):
            detect_format(path)
    else:
        assert detect_format(path) is F.DOCX


def test_oversized_content_types_are_refused_before_they_are_opened(
    temp_file: Callable[..., Path],
) -> None:
    data = bytearray(
        archive(("[Content_Types].xml", b" " * (CONTENT_LIMIT + 1)), compression=zipfile.ZIP_STORED)
    )
    # Opening the member would now fail on its local header, and the check would absorb that.
    data[0:4] = b"XXXX"
    path = temp_file(bytes(data), "a.docx")
    with pytest.raises(ValueError, match="size limit"):
        detect_format(path)


def test_content_types_limit_is_read_at_each_use(
    temp_file: Callable[..., Path], monkeypatch: pytest.MonkeyPatch
) -> None:
    path = temp_file(archive(("[Content_Types].xml", MACRO_TYPES)), "a.docx")
    monkeypatch.setattr(detection, "_ZIP_PROBE_MAX_CONTENT_TYPES_BYTES", 10)
    with pytest.raises(ValueError, match="size limit"):
        detect_format(path)


@pytest.mark.parametrize(
    ("route", "subject"), [("path", "Office ZIP"), ("bytes", "ZIP byte input")]
)
@pytest.mark.parametrize(("count", "refused"), [(100000, False), (100001, True)])
def test_entry_limit(
    temp_file: Callable[..., Path], route: str, subject: str, count: int, refused: bool
) -> None:
    data = crafted_directory(count)

    def detect() -> F:
        if route == "path":
            return detect_format(temp_file(data, "a.docx"))
        return detect_format_from_bytes(data)

    if refused:
        with pytest.raises(ValueError) as info:
            detect()
        assert str(info.value) == f"{subject} exceeds the 100000-entry format-detection limit"
        assert type(info.value) is ValueError
    else:
        assert detect() is F.DOCX


def test_entry_limit_ignores_the_declared_count(temp_file: Callable[..., Path]) -> None:
    # A million records behind an end record that claims one: refused without building them.
    path = temp_file(crafted_directory(1_000_000, b"a"), "a.xlsx")
    with pytest.raises(ValueError, match="^Office ZIP exceeds the 100000-entry"):
        detect_format(path)


def test_directory_size_limit(
    temp_file: Callable[..., Path], monkeypatch: pytest.MonkeyPatch
) -> None:
    data = crafted_directory(100)
    monkeypatch.setattr(detection, "_ZIP_PROBE_MAX_DIRECTORY_BYTES", 99 * 63)
    with pytest.raises(ValueError) as info:
        detect_format(temp_file(data, "a.docx"))
    assert str(info.value) == "Office ZIP directory exceeds the 6237-byte format-detection limit"
    with pytest.raises(ValueError) as info:
        detect_format_from_bytes(data)
    assert (
        str(info.value) == "ZIP byte input directory exceeds the 6237-byte format-detection limit"
    )
    monkeypatch.setattr(detection, "_ZIP_PROBE_MAX_DIRECTORY_BYTES", 100 * 63)
    assert detect_format_from_bytes(data) is F.DOCX


@pytest.mark.parametrize(
    "damage",
    [
        # The end record points the directory past the start of the file.
        lambda data: data[:-10] + struct.pack("<L", 0x7FFFFFFF) + data[-6:],
        # A directory record without its signature.
        lambda data: data.replace(b"PK\x01\x02", b"PK\x01\x03", 1),
        # The directory size reaches past the records.
        lambda data: data[:-10] + struct.pack("<L", len(data) - 22 - 30 + 40) + data[-6:],
    ],
)
def test_damaged_directories_count_as_unreadable(
    temp_file: Callable[..., Path], damage: Any
) -> None:
    data = damage(crafted_directory(3))
    assert detect_format(temp_file(data, "a.pptx")) is F.PPTX
    with pytest.raises(ValueError, match="^Could not detect input format for byte input$"):
        detect_format_from_bytes(data)


def test_path_check_closes_the_archive(temp_file: Callable[..., Path]) -> None:
    paths = [
        temp_file(archive(("[Content_Types].xml", DOCX_TYPES)), "a.docx"),
        temp_file(archive(("xl/vbaProject.bin", b"")), "b.docx"),
        temp_file(crafted_directory(100001), "c.docx"),
        temp_file(b"PK\x03\x04", "d.docx"),
    ]
    before = set(os.listdir("/proc/self/fd"))
    for path in paths:
        try:
            detect_format(path)
        except ValueError:
            pass
    assert set(os.listdir("/proc/self/fd")) == before


@pytest.mark.compiled
def test_office_path_format_wants_a_member() -> None:
    with pytest.raises(TypeError) as info:
        detection._office_path_format(Path("a.docx"), "docx")  # type: ignore[arg-type]
    assert str(info.value) == "vemra.format_detection.VemraInputFormat object expected; got str"


# ---------------------------------------------------------------------------------------------
# Byte input


@pytest.mark.parametrize(
    ("entries", "expected"),
    [
        ([("[Content_Types].xml", DOCX_TYPES), ("word/document.xml", b"<w/>")], F.DOCX),
        ([("Word/Document.xml", b"<w/>")], F.DOCX),
        ([("xl/workbook.xml", b""), ("word/document.xml", b"")], F.DOCX),
        ([("ppt/presentation.xml", b""), ("xl/workbook.xml", b"")], F.PPTX),
        ([("xl/workbook.xml", b"")], F.XLSX),
        ([("[Content_Types].xml", PPTX_TYPES)], F.PPTX),
        ([("[Content_Types].xml", XLSX_TYPES)], F.XLSX),
        ([("[Content_Types].xml", PPTX_TYPES + DOCX_TYPES)], F.DOCX),
        ([("[Content_Types].xml", XLSX_TYPES), ("ppt/presentation.xml", b"")], F.PPTX),
        (
            [
                ("mimetype", b"application/vnd.adobe.indesign-idml-package"),
                ("Stories/Story_u1.xml", b""),
            ],
            F.IDML,
        ),
        ([("[Content_Types].xml", b" " * (CONTENT_LIMIT + 1)), ("Stories/a.xml", b"")], F.IDML),
        ([("[Content_Types].xml", b"<Types/>"), ("Stories/a.xml", b"")], F.IDML),
    ],
)
def test_zip_buffers(entries: list[tuple[str, bytes]], expected: F) -> None:
    assert detect_format_from_bytes(archive(*entries)) is expected


@pytest.mark.parametrize(
    "entries",
    [
        [("xl/workbook.xml", b""), ("xl/vbaProject.bin", b"")],
        [("word/document.xml", b""), ("Word/VBAPROJECT.bin", b"")],
        [("[Content_Types].xml", MACRO_TYPES)],
        [("[Content_Types].xml", MACRO_TYPES), ("Stories/a.xml", b"")],
    ],
)
def test_macro_enabled_buffers_are_refused(entries: list[tuple[str, bytes]]) -> None:
    with pytest.raises(ValueError) as info:
        detect_format_from_bytes(archive(*entries))
    assert str(info.value) == "Macro-enabled Office byte input is not supported"
    assert type(info.value) is ValueError


@pytest.mark.parametrize(
    "entries",
    [
        [("stories/a.xml", b"")],
        [("readme.txt", b"hello, world")],
        [("[Content_Types].xml", b" " * (CONTENT_LIMIT + 1))],
        # Too large to read, so no macro test either.
        [("[Content_Types].xml", MACRO_TYPES + b" " * CONTENT_LIMIT)],
    ],
)
def test_zip_buffers_of_no_known_kind(entries: list[tuple[str, bytes]]) -> None:
    data = archive(*entries)
    with pytest.raises(ValueError) as info:
        detect_format_from_bytes(data)
    assert str(info.value) == "Could not detect input format for ZIP byte input"


@pytest.mark.parametrize(
    ("data", "expected"),
    [
        (b"PK\x03\x04 truncated, with a comma", F.CSV),
        (b"PK\x03\x04 msgid", F.PO),
        (archive(("word/document.xml", b"x" * 100))[:-30], None),
    ],
)
def test_unreadable_zip_buffers_fall_through(data: bytes, expected: F | None) -> None:
    if expected is None:
        with pytest.raises(ValueError, match="^Could not detect input format for byte input$"):
            detect_format_from_bytes(data)
    else:
        assert detect_format_from_bytes(data) is expected


def test_entry_limit_is_read_at_each_use(monkeypatch: pytest.MonkeyPatch) -> None:
    data = crafted_directory(6)
    monkeypatch.setattr(detection, "_ZIP_PROBE_MAX_ENTRIES", 5)
    with pytest.raises(
        ValueError, match="^ZIP byte input exceeds the 5-entry format-detection limit$"
    ):
        detect_format_from_bytes(data)


def test_classification_of_an_open_archive() -> None:
    with zipfile.ZipFile(io.BytesIO(archive(("XL/Workbook.xml", b"")))) as zf:
        assert detection._detect_zip_office_format(zf, {"XL/Workbook.xml"}) is F.XLSX
        assert detection._detect_zip_office_format(zf, set()) is None

        class Names(set[str]):
            pass

        assert detection._detect_zip_office_format(zf, Names({"ppt/presentation.xml"})) is F.PPTX
        with pytest.raises(detection._MacroEnabledOfficeError) as info:
            detection._detect_zip_office_format(zf, {"a/vbaproject.bin"})
        assert str(info.value) == "Macro-enabled Office byte input is not supported"
        # A content-types entry that cannot be read gives no verdict.
        assert (
            detection._detect_zip_office_format(zf, {"[Content_Types].xml", "xl/workbook.xml"})
            is None
        )


@pytest.mark.compiled
def test_classification_wants_a_set() -> None:
    with zipfile.ZipFile(io.BytesIO(archive())) as zf, pytest.raises(TypeError) as info:
        detection._detect_zip_office_format(zf, frozenset())  # type: ignore[arg-type]
    assert str(info.value) == "set object expected; got frozenset"


def test_private_errors_are_value_errors() -> None:
    for error in (detection._MacroEnabledOfficeError, detection._ZipProbeLimitError):
        assert error.__bases__ == (ValueError,)


def test_limits() -> None:
    assert detection._ZIP_PROBE_MAX_ENTRIES == 100000
    assert detection._ZIP_PROBE_MAX_CONTENT_TYPES_BYTES == 2097152
