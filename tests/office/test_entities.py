"""Office parts that declare an entity are refused, naming the part and the entity: when
read and when written into, in process and through the worker, leaving no output."""

from __future__ import annotations

import sys
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

import vemra.office
from vemra.office.errors import OfficePackageError, OfficeWorkerError

from .packages import (
    DOCX_TYPES,
    Entry,
    a_paragraph,
    a_run,
    document,
    docx,
    paragraph,
    pptx,
    run,
    shape,
    slide,
)
from .test_standin import standin

__all__ = ["standin"]

Package = Callable[..., Path]


def _declaring(xml: str, root: str, declarations: str) -> str:
    """The part with a document type declaration right after its XML declaration."""
    head, end, body = xml.partition("?>\n")
    return head + end + f"<!DOCTYPE {root} [{declarations}]>\n" + body


def _docx(text: str, declarations: str | None = None, types: str | None = None) -> list[Entry]:
    body = document(paragraph(run(text, space=True)))
    if declarations is not None:
        body = _declaring(body, "w:document", declarations)
    if types is not None:
        return docx(body, types=_declaring(DOCX_TYPES, "Types", types))
    return docx(body)


def _pptx(text: str, declarations: str | None = None) -> list[Entry]:
    part = slide(shape(a_paragraph(a_run(text))))
    if declarations is not None:
        part = _declaring(part, "p:sld", declarations)
    return pptx([("ppt/slides/slide1.xml", part)])


# (format, the package with a declaration, the same without it, the part, the entity)
CASES: list[tuple[str, list[Entry], list[Entry], str, str]] = [
    ("docx", _docx("a &e; b", '<!ENTITY e "x">'), _docx("a x b"), "word/document.xml", "e"),
    # Declared, never referred to: refused all the same.
    ("docx", _docx("a b", '<!ENTITY % p "x">'), _docx("a b"), "word/document.xml", "p"),
    (
        "docx",
        _docx("a &e; b", '<!ENTITY e SYSTEM "file:///etc/passwd">'),
        _docx("a b"),
        "word/document.xml",
        "e",
    ),
    # Read by the package detection's event scan, not as a tree.
    ("docx", _docx("Hello", types='<!ENTITY k "x">'), _docx("Hello"), "[Content_Types].xml", "k"),
    (
        "pptx",
        _pptx("a &brand; b", '<!ENTITY brand "ACME">'),
        _pptx("a ACME b"),
        "ppt/slides/slide1.xml",
        "brand",
    ),
]


def _import(path: Path, file_format: str) -> Any:
    function = vemra.office.import_docx if file_format == "docx" else vemra.office.import_pptx
    return function(path, "en", progress=False)


def _export(document: Any, output: Path, file_format: str, source: Path) -> Any:
    if file_format == "docx":
        return vemra.office.export_docx(document, output, source_docx=source)
    return vemra.office.export_pptx(document, output, source_pptx=source)


def _check(
    package: Package,
    tmp_path: Path,
    case: tuple[str, list[Entry], list[Entry], str, str],
    error: type[Exception],
) -> None:
    file_format, declaring, clean, part, entity = case
    suffix = "." + file_format
    message = f"Office part {part} declares the entity {entity}, which is not supported"
    path = package(declaring, suffix)
    with pytest.raises(error) as caught:
        _import(path, file_format)
    assert str(caught.value) == message
    # Written into: the units of the same package without the declaration, translated.
    imported = _import(package(clean, suffix), file_format)
    assert imported.data
    for data in imported.data.values():
        data.target = "FR " + data.source
    before = sorted(tmp_path.iterdir())
    output = tmp_path / ("out" + suffix)
    with pytest.raises(error) as caught:
        _export(imported, output, file_format, path)
    assert str(caught.value) == message
    assert sorted(tmp_path.iterdir()) == before and not output.exists()


@pytest.fixture
def in_process(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setitem(sys.modules, "vemra_office_runtime", None)
    monkeypatch.delenv("VEMRA_OFFICE_WORKER", raising=False)


@pytest.mark.parametrize("case", CASES, ids=[case[3] + "/" + case[4] for case in CASES])
def test_declared_entities_are_refused_in_process(
    in_process: None, package: Package, tmp_path: Path, case: Any
) -> None:
    _check(package, tmp_path, case, OfficePackageError)


@pytest.mark.parametrize("case", CASES, ids=[case[3] + "/" + case[4] for case in CASES])
def test_declared_entities_are_refused_through_the_worker(
    standin: Path, package: Package, tmp_path: Path, case: Any
) -> None:
    _check(package, tmp_path, case, OfficeWorkerError)
