"""The ZIP preflight and package detection, met through the extraction driver: every check
in its order, the first failing entry deciding, before any part is read."""

from __future__ import annotations

import tracemalloc
import warnings
import zipfile
from collections.abc import Callable
from pathlib import Path

import pytest

from vemra.office import backend
from vemra.office.errors import OfficePackageError, OfficeUnsupportedPackageError
from vemra.office.options import OfficeImportOptions

from .conftest import FINGERPRINT, extract
from .packages import (
    CT_NS,
    DOCX_MAIN,
    DOCX_TYPES,
    PPTX_MAIN,
    PPTX_TYPES,
    content_types,
    crafted_directory,
    document,
    docx,
    paragraph,
    patch_directory,
    run,
    zip_bytes,
)

Package = Callable[..., Path]
BODY = document(paragraph(run("Hello")))
PACKAGE = docx(BODY)  # content types, package relationships, the main part


def first_unit(
    path: Path, options: OfficeImportOptions | None = None, kind: str = "docx"
) -> object:
    units = backend._iter_extract_units(path, kind, FINGERPRINT, options or OfficeImportOptions())
    try:
        return next(units)
    finally:
        units.close()


def refused(
    path: Path, options: OfficeImportOptions | None = None, kind: str = "docx"
) -> Exception:
    with pytest.raises(OfficePackageError) as raised:
        first_unit(path, options, kind)
    return raised.value


def test_a_sound_package_passes(package: Package) -> None:
    assert [unit_id for unit_id, _ in extract(package(PACKAGE), "docx")] == ["docx:body:p/0"]


@pytest.mark.parametrize("extra", [0, 1])
def test_entry_count(package: Package, extra: int) -> None:
    path = package(PACKAGE)
    options = OfficeImportOptions(max_zip_entries=len(PACKAGE) - extra)
    if extra:
        assert str(refused(path, options)) == "Office package has too many ZIP entries"
    else:
        assert first_unit(path, options) is not None


def test_zero_entries_allowed_refuses_every_package(package: Package) -> None:
    message = str(refused(package(PACKAGE), OfficeImportOptions(max_zip_entries=0)))
    assert message == "Office package has too many ZIP entries"


def test_a_directory_of_tiny_records_is_counted_in_bounded_memory(tmp_path: Path) -> None:
    path = tmp_path / "many.docx"
    path.write_bytes(crafted_directory(60000))
    tracemalloc.start()
    try:
        error = refused(path)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert str(error) == "Office package has too many ZIP entries"
    # The archive reader would build an object per record: tens of megabytes here.
    assert peak < 2 * 1024 * 1024


@pytest.mark.parametrize(
    "name",
    [
        "/word/document2.xml",
        "word\\document2.xml",
        "word//document2.xml",
        "word/./document2.xml",
        "word/x/../document2.xml",
        "../document2.xml",
        "word/",
        # Quoted as the host prints a string: double quotes around a single quote.
        "../it's.xml",
        '../say "x".xml',
        "../both'\".xml",
        "../tab\t.xml",
    ],
)
def test_unsafe_names(package: Package, name: str) -> None:
    path = package(PACKAGE + [(name, b"")])
    assert str(refused(path)) == "Unsafe Office ZIP entry name: " + repr(name)


@pytest.mark.parametrize(
    ("name", "normalized"),
    [
        ("word/document.xml", "word/document.xml"),
        ("a\x00b", ""),
        (".", ""),
        ("..", ""),
        ("", ""),
        ("a/../..", ""),
        ("word/../x.xml", "x.xml"),
    ],
)
def test_normalize_part_name(name: str, normalized: str) -> None:
    assert backend._normalize_part_name(name) == normalized


def test_duplicate_entries(package: Package) -> None:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        path = package(PACKAGE + [("word/document.xml", BODY)])
    assert str(refused(path)) == "Duplicate Office ZIP entry: word/document.xml"


def _sizes(data: bytes) -> tuple[int, int]:
    with zipfile.ZipFile(__import__("io").BytesIO(data)) as zf:
        infos = zf.infolist()
        return sum(i.compress_size for i in infos), sum(i.file_size for i in infos)


@pytest.mark.parametrize("over", [0, 1])
@pytest.mark.parametrize("total", ["compressed", "uncompressed"])
def test_size_totals(package: Package, over: int, total: str) -> None:
    compressed, uncompressed = _sizes(zip_bytes(PACKAGE))
    if total == "compressed":
        options = OfficeImportOptions(max_compressed_bytes=compressed - over)
    else:
        options = OfficeImportOptions(max_uncompressed_bytes=uncompressed - over)
    path = package(PACKAGE)
    if over:
        assert str(refused(path, options)) == f"Office package exceeds max_{total}_bytes"
    else:
        assert first_unit(path, options) is not None


@pytest.mark.parametrize(
    ("sizes", "message"),
    [
        ((10, 1000), None),
        ((10, 1001), "Suspicious compression ratio in Office ZIP entry: media/blob.bin"),
        ((0, 10**9), None),
        # Both the uncompressed total and the ratio are broken: the total is reported.
        ((1, 2 * 10**9), "Office package exceeds max_uncompressed_bytes"),
    ],
)
def test_compression_ratio(
    package: Package, tmp_path: Path, sizes: tuple[int, int], message: str | None
) -> None:
    data = patch_directory(
        zip_bytes(PACKAGE + [("media/blob.bin", b"")]), "media/blob.bin", sizes=sizes
    )
    path = tmp_path / "ratio.docx"
    path.write_bytes(data)
    options = OfficeImportOptions(max_uncompressed_bytes=10**9 + 10**6)
    if message is None:
        assert first_unit(path, options) is not None
    else:
        assert str(refused(path, options)) == message


def test_encrypted_entries(tmp_path: Path) -> None:
    path = tmp_path / "locked.docx"
    path.write_bytes(
        patch_directory(zip_bytes(PACKAGE + [("media/a.png", b"x")]), "media/a.png", flags=1)
    )
    error = refused(path)
    assert isinstance(error, OfficeUnsupportedPackageError)
    assert str(error) == "Encrypted Office packages are not supported"
    # An unsafe name earlier in the archive decides.
    earlier = zip_bytes([("../x", b"")] + PACKAGE + [("media/a.png", b"x")])
    path.write_bytes(patch_directory(earlier, "media/a.png", flags=1))
    assert str(refused(path)) == "Unsafe Office ZIP entry name: '../x'"


@pytest.mark.parametrize(
    ("name", "macro"),
    [
        ("word/vbaProject.bin", True),
        ("VBAPROJECT.BIN", True),
        ("ppt/deep/VbaProject.Bin", True),
        ("word/_rels/vbaProject.bin.rels", False),
        ("word/vbaProject.binx", False),
    ],
)
def test_vba_project_parts(package: Package, name: str, macro: bool) -> None:
    path = package(PACKAGE + [(name, b"x")])
    if macro:
        error = refused(path)
        assert isinstance(error, OfficeUnsupportedPackageError)
        assert str(error) == "Macro-enabled Office packages are not supported"
    else:
        assert first_unit(path) is not None


def test_content_types_part_name_is_exact(package: Package) -> None:
    entries = [("[content_types].xml", DOCX_TYPES), ("word/document.xml", BODY)]
    assert str(refused(package(entries))) == "Office package is missing [Content_Types].xml"


MACRO = "application/vnd.ms-word.document.MacroEnabled.main+xml"


@pytest.mark.parametrize(
    ("types", "names", "detected"),
    [
        (content_types(("/word/document.xml", PPTX_MAIN)), ["word/document.xml"], "docx"),
        (content_types(("/anything.xml", DOCX_MAIN)), [], "docx"),
        (content_types(), ["ppt/presentation.xml"], "pptx"),
        (content_types(("/x.xml", PPTX_MAIN)), [], "pptx"),
        (content_types(), ["xl/workbook.xml"], "xlsx"),
        (content_types(), ["Stories/Story_u1.xml"], "idml"),
        # Defaults take no part in the main-type tests.
        (content_types(defaults=[("xml", DOCX_MAIN)]), ["ppt/presentation.xml"], "pptx"),
        # Content types are compared exactly.
        (content_types(("/x.xml", DOCX_MAIN.upper())), ["ppt/presentation.xml"], "pptx"),
        # The last override of a part name decides its type, whatever came before it.
        (
            content_types(("/x.xml", DOCX_MAIN), ("/x.xml", "application/xml")),
            ["ppt/presentation.xml"],
            "pptx",
        ),
        (
            content_types(("/x.xml", "application/xml"), ("/x.xml", PPTX_MAIN)),
            ["Stories/Story_u1.xml"],
            "pptx",
        ),
        (
            content_types(("/x.xml", DOCX_MAIN), ("/y.xml", "application/xml")),
            ["ppt/presentation.xml"],
            "docx",
        ),
        (
            content_types(("/x.xml", DOCX_MAIN), ("x.xml", PPTX_MAIN)),
            [],
            "pptx",
        ),
    ],
)
def test_detection(package: Package, types: str, names: list[str], detected: str) -> None:
    entries = [("[Content_Types].xml", types)] + [(name, "<x/>") for name in names]
    with zipfile.ZipFile(package(entries)) as zf:
        found = backend._preflight_zip(zf, OfficeImportOptions())
        assert found == {"[Content_Types].xml", *names}
        assert backend._detect_ooxml_format(zf, found, OfficeImportOptions()) == detected


@pytest.mark.parametrize(
    "types",
    [
        content_types(defaults=[("bin", "application/vnd.ms-office.vbaProject")]),
        content_types(("/word/document.xml", MACRO)),
        content_types(("/nowhere.xml", "application/x-MACROENABLED")),
    ],
)
def test_macro_content_types(package: Package, types: str) -> None:
    error = refused(package(docx(BODY, types=types)))
    assert isinstance(error, OfficeUnsupportedPackageError)
    assert str(error) == "Macro-enabled Office packages are not supported"


def test_unsupported_package_type(package: Package) -> None:
    error = refused(package([("[Content_Types].xml", content_types()), ("other.xml", "<x/>")]))
    assert isinstance(error, OfficeUnsupportedPackageError)
    assert str(error) == "Unsupported OOXML package type"


@pytest.mark.parametrize(
    ("entries", "kind", "message"),
    [
        ([("[Content_Types].xml", PPTX_TYPES)], "docx", "Expected docx package, detected pptx"),
        (PACKAGE, "pptx", "Expected pptx package, detected docx"),
        (
            [("[Content_Types].xml", content_types()), ("xl/workbook.xml", "<w/>")],
            "docx",
            "Expected docx package, detected xlsx",
        ),
    ],
)
def test_kind_mismatch(package: Package, entries: list, kind: str, message: str) -> None:
    error = refused(package(entries), kind=kind)
    assert isinstance(error, OfficeUnsupportedPackageError)
    assert str(error) == message


@pytest.mark.parametrize("over", [0, 1])
def test_content_types_size_limit(package: Package, over: int) -> None:
    options = OfficeImportOptions(max_unit_bytes=len(DOCX_TYPES.encode()) - over)
    # The main part is bigger than the content types: only detection is looked at here.
    with zipfile.ZipFile(package(PACKAGE)) as zf:
        names = backend._preflight_zip(zf, options)
        if over:
            with pytest.raises(OfficePackageError) as raised:
                backend._detect_ooxml_format(zf, names, options)
            assert (
                str(raised.value) == "Office XML part exceeds max_unit_bytes: [Content_Types].xml"
            )
        else:
            assert backend._detect_ooxml_format(zf, names, options) == "docx"


def _declared(doctype: str, *declarations: str) -> str:
    return (
        doctype
        + f'<Types xmlns="{CT_NS}"><Default Extension="xml" ContentType="application/xml"/>'
        + "".join(declarations)
        + "</Types>"
    )


@pytest.mark.parametrize(
    ("types", "detected"),
    [
        # Values are read as the parsed tree gives them: references stand for their text.
        (
            _declared(
                "",
                f'<Override PartName="/a&amp;b.xml" ContentType="{DOCX_MAIN}"/>',
                '<Override PartName="/a&#38;b.xml" ContentType="application/xml"/>',
            ),
            "pptx",
        ),
        (_declared("", f'<Override PartName="/x&amp;.xml" ContentType="{DOCX_MAIN}"/>'), "docx"),
        # Only the root's own children declare types.
        (
            _declared(
                "", f'<Group><Override PartName="/x.xml" ContentType="{DOCX_MAIN}"/></Group>'
            ),
            "pptx",
        ),
        (
            _declared("", f'<!-- <Override PartName="/x.xml" ContentType="{DOCX_MAIN}"/> -->'),
            "pptx",
        ),
    ],
)
def test_detection_reads_declared_values(package: Package, types: str, detected: str) -> None:
    entries = [("[Content_Types].xml", types), ("ppt/presentation.xml", "<p/>")]
    with zipfile.ZipFile(package(entries)) as zf:
        names = backend._preflight_zip(zf, OfficeImportOptions())
        assert backend._detect_ooxml_format(zf, names, OfficeImportOptions()) == detected


@pytest.mark.parametrize(
    ("types", "entity"),
    [
        (
            _declared(
                f'<!DOCTYPE Types [<!ENTITY main "{DOCX_MAIN}">]>',
                '<Override PartName="/x.xml" ContentType="&main;"/>',
            ),
            "main",
        ),
        (
            _declared(
                '<!DOCTYPE Types [<!ENTITY name "/a.xml">]>',
                f'<Override PartName="&name;" ContentType="{DOCX_MAIN}"/>',
                '<Override PartName="/a.xml" ContentType="application/xml"/>',
            ),
            "name",
        ),
        (_declared('<!DOCTYPE Types [<!ENTITY unused "u">]>'), "unused"),
    ],
)
def test_detection_refuses_declared_entities(package: Package, types: str, entity: str) -> None:
    entries = [("[Content_Types].xml", types), ("ppt/presentation.xml", "<p/>")]
    with zipfile.ZipFile(package(entries)) as zf:
        names = backend._preflight_zip(zf, OfficeImportOptions())
        with pytest.raises(OfficePackageError) as raised:
            backend._detect_ooxml_format(zf, names, OfficeImportOptions())
    assert str(raised.value) == (
        f"Office part [Content_Types].xml declares the entity {entity}, which is not supported"
    )


def test_malformed_content_types_after_a_macro_type(package: Package) -> None:
    # The whole part is parsed before any declaration is judged.
    types = content_types(("/word/document.xml", MACRO)).replace("</Types>", "<x></Types>")
    error = refused(package(docx(BODY, types=types)))
    assert not isinstance(error, OfficeUnsupportedPackageError)
    assert str(error) == "Malformed XML in Office part [Content_Types].xml"


def test_malformed_content_types(package: Package) -> None:
    error = refused(package(docx(BODY, types="<Types><Override></Types>")))
    assert str(error) == "Malformed XML in Office part [Content_Types].xml"


def test_comments_and_instructions_in_content_types(package: Package) -> None:
    types = DOCX_TYPES.replace("<Default", "<!-- generated --><?producer x?><Default", 1)
    assert [unit_id for unit_id, _ in extract(package(docx(BODY, types=types)), "docx")] == [
        "docx:body:p/0"
    ]


def test_not_a_zip_archive_and_a_missing_file(tmp_path: Path) -> None:
    path = tmp_path / "plain.docx"
    path.write_bytes(b"just text, no archive")
    with pytest.raises(zipfile.BadZipFile):
        first_unit(path)
    units = backend._iter_extract_units(
        tmp_path / "none.docx", "docx", FINGERPRINT, OfficeImportOptions()
    )
    with pytest.raises(FileNotFoundError):
        next(units)
