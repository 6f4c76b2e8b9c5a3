"""The extraction driver: lazy, one part at a time, the size cap per part, failures met only
by a consumer that gets that far, and the package closed however the iteration ends."""

from __future__ import annotations

import os
import tempfile
from collections.abc import Callable
from pathlib import Path

import pytest

from vemra.office import backend
from vemra.office.errors import OfficePackageError
from vemra.office.options import OfficeExportOptions, OfficeImportOptions

from .conftest import FINGERPRINT
from .packages import (
    PPTX_TYPES,
    a_paragraph,
    a_run,
    document,
    docx,
    paragraph,
    pptx,
    run,
    shape,
    slide,
    word_part,
    zip_bytes,
)

Package = Callable[..., Path]


def open_handles(path: Path) -> int:
    """How many descriptors of this process are open on `path`."""
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}") == str(path):
                count += 1
        except OSError:
            continue
    return count


def units_of(path: Path, kind: str = "docx", options: OfficeImportOptions | None = None):
    return backend._iter_extract_units(path, kind, FINGERPRINT, options or OfficeImportOptions())


def three_parts(header: str = "Header") -> list:
    return docx(
        document(paragraph(run("One")), paragraph(run("Two"))),
        ("word/header1.xml", word_part("hdr", paragraph(run(header)))),
        ("word/footnotes.xml", word_part("footnotes", paragraph(run("Note")))),
    )


def test_units_in_part_order_then_extractor_order(package: Package) -> None:
    units = list(units_of(package(three_parts())))
    assert [(u.unit_id, u.part, u.paragraph_index) for u in units] == [
        ("docx:body:p/0", "word/document.xml", 0),
        ("docx:body:p/1", "word/document.xml", 1),
        ("docx:header/1:p/0", "word/header1.xml", 0),
        ("docx:footnotes:p/0", "word/footnotes.xml", 0),
    ]


@pytest.mark.parametrize("over", [0, 1])
def test_a_part_over_the_cap_fails_after_the_earlier_units(package: Package, over: int) -> None:
    header = "H" * 3000
    entries = three_parts(header)
    size = len(dict(entries)["word/header1.xml"].encode())
    path = package(entries)
    units = units_of(path, options=OfficeImportOptions(max_unit_bytes=size - over))
    assert [next(units).unit_id for _ in range(2)] == ["docx:body:p/0", "docx:body:p/1"]
    if over:
        with pytest.raises(OfficePackageError) as raised:
            next(units)
        assert str(raised.value) == "Office XML part exceeds max_unit_bytes: word/header1.xml"
        assert open_handles(path) == 0
        assert list(units) == []
    else:
        assert next(units).data.source == header


def test_a_late_malformed_part_is_met_only_by_a_consumer_that_gets_there(package: Package) -> None:
    entries = docx(
        document(paragraph(run("One"))),
        ("word/footnotes.xml", "<w:footnotes><w:p></w:footnotes>"),
    )
    path = package(entries)
    units = units_of(path)
    assert next(units).unit_id == "docx:body:p/0"
    units.close()
    assert open_handles(path) == 0
    with pytest.raises(
        OfficePackageError, match="^Malformed XML in Office part word/footnotes.xml$"
    ):
        list(units_of(path))


def test_nothing_is_opened_before_the_first_request(package: Package) -> None:
    path = package(three_parts())
    units = units_of(path)
    assert open_handles(path) == 0
    first = next(units)
    assert first.unit_id == "docx:body:p/0" and open_handles(path) == 1
    units.close()
    assert open_handles(path) == 0


def test_the_package_is_closed_after_the_last_unit_and_on_failure(package: Package) -> None:
    path = package(three_parts())
    assert len(list(units_of(path))) == 4
    assert open_handles(path) == 0
    with pytest.raises(OfficePackageError):
        list(units_of(path, "pptx"))
    assert open_handles(path) == 0


def test_an_empty_part_list_ends_without_units(package: Package) -> None:
    entries = [
        ("[Content_Types].xml", PPTX_TYPES),
        ("ppt/presentation.xml", "<p:presentation xmlns:p='p'/>"),
        ("ppt/slides/slide1.xml", slide(shape(a_paragraph(a_run("Text"))))),
    ]
    options = OfficeImportOptions(include_alt_text=False, include_slides=False)
    assert list(units_of(package(entries, ".pptx"), "pptx", options)) == []


def test_export_options_read_the_package_too(package: Package) -> None:
    path = package(
        pptx([("ppt/slides/slide1.xml", slide(shape(a_paragraph(a_run("Hi")))))]), ".pptx"
    )
    units = list(units_of(path, "pptx", OfficeExportOptions()))
    assert [u.unit_id for u in units] == ["pptx:slide/1:p/0"]


def test_intake_and_driver_leave_no_copy_behind(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    directory = tmp_path / "tmp"
    directory.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(directory))
    content = zip_bytes(three_parts())
    options = OfficeImportOptions()
    with backend._materialize_source(content, ".docx", options) as source:
        items = backend._with_adjacent_context(
            backend._iter_extract_units(source.path, "docx", source.fingerprint, options)
        )
        unit_id, data = next(items)
        assert data.extensions["office.source_fingerprint"] == source.fingerprint
        items.close()
        assert open_handles(source.path) == 0
    assert list(directory.iterdir()) == []


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("arguments", "message"),
    [
        (("docx", 1, OfficeImportOptions()), "str object expected; got int"),
        ((None, FINGERPRINT, OfficeImportOptions()), "str object expected; got None"),
        (
            ("docx", FINGERPRINT, {"max_unit_bytes": 1}),
            "vemra.office.options.OfficeImportOptions object expected; got dict",
        ),
    ],
)
def test_argument_types_are_checked_on_creation(
    tmp_path: Path, arguments: tuple, message: str
) -> None:
    with pytest.raises(TypeError) as raised:
        backend._iter_extract_units(tmp_path / "none.docx", *arguments)
    assert str(raised.value) == message
