"""Output that rebuilds a source file reads only a file the document may name: a regular file
of the output's format and, for a document read from a whole-document JSON file, one in that
file's folder or below."""

from __future__ import annotations

import os
import threading
from collections.abc import Iterator
from pathlib import Path

import docx
import pytest

from vemra.data.structure import BaseStructure
from vemra.logic import Vemra

PAGE = "<!DOCTYPE html><html><head><title>t</title></head><body><p>{}</p></body></html>"


def _document(extensions: dict[str, str]) -> BaseStructure:
    """A document as the HTML reader gives it, translated, with the given source paths."""
    page = Vemra.parse_bytes(PAGE.format("Hello world").encode())
    document = page.document
    for unit in document.data.values():
        unit.target = "Hallo Welt"
    document.extensions.pop("source_file", None)
    document.extensions.pop("source_html", None)
    document.extensions.update(extensions)
    return document


def _from_json(folder: Path, extensions: dict[str, str]) -> Vemra:
    """The document written as whole-document JSON in `folder` and read back from there."""
    saved = folder / "doc.json"
    Vemra(_document(extensions)).output(saved)
    return Vemra.parse(saved)


@pytest.fixture
def layout(tmp_path: Path) -> Iterator[Path]:
    """A JSON folder with a page of its own and one below it, a private page beside the folder,
    a symbolic link out of it, a link to a device and a FIFO that a writer end would unblock."""
    folder = tmp_path / "project"
    (folder / "sub").mkdir(parents=True)
    (folder / "page.html").write_text(PAGE.format("Hello world"), encoding="utf-8")
    (folder / "sub" / "page.html").write_text(PAGE.format("Hello world"), encoding="utf-8")
    (tmp_path / "private.html").write_text(PAGE.format("private letter"), encoding="utf-8")
    (tmp_path / "private.docx").write_bytes(b"PK\x05\x06" + b"\x00" * 18)
    (folder / "link.html").symlink_to(tmp_path / "private.html")
    (folder / "zero.html").symlink_to("/dev/zero")
    (folder / "zero.docx").symlink_to("/dev/zero")
    fifo = folder / "pipe.html"
    os.mkfifo(fifo)
    os.mkfifo(folder / "pipe.docx")
    # Should a reader open a FIFO, a writer that closes at once ends its read instead of
    # leaving the test hanging; released at the end when nothing opened it.
    writers = [
        threading.Thread(target=lambda path=path: open(path, "wb").close(), daemon=True)
        for path in (fifo, folder / "pipe.docx")
    ]
    for writer in writers:
        writer.start()
    yield folder
    for path in (fifo, folder / "pipe.docx"):
        os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
    for writer in writers:
        writer.join(5)


def _outside(layout: Path, name: str) -> str:
    return str(layout.parent / name)


@pytest.mark.parametrize(
    ("key", "value", "output", "message"),
    [
        ("source_file", "{outside}/private.html", "out.html", "which lies outside"),
        ("source_html", "{outside}/private.html", "out.html", "which lies outside"),
        ("source_html", "../private.html", "out.html", "which lies outside"),
        ("source_file", "sub/../../private.html", "out.html", "which lies outside"),
        ("source_file", "link.html", "out.html", "which lies outside"),
        ("source_file", "zero.html", "out.html", "which lies outside"),
        ("source_file", "pipe.html", "out.html", "which is not a regular file"),
        ("source_file", "sub", "out.html", "which is not a .html or .htm file"),
        ("source_file", "/dev/zero", "out.html", "which is not a .html or .htm file"),
        ("source_file", "/etc/passwd", "out.html", "which is not a .html or .htm file"),
        ("source_file", "page.html", "out.docx", "which is not a .docx file"),
        ("source_docx", "{outside}/private.docx", "out.docx", "which lies outside"),
        ("source_docx", "../private.docx", "out.docx", "which lies outside"),
        ("source_file", "zero.docx", "out.docx", "which lies outside"),
        ("source_docx", "pipe.docx", "out.docx", "which is not a regular file"),
        ("source_idml", "../private.idml", "out.idml", "which lies outside"),
        ("source_file", "page.html", "out.idml", "which is not a .idml file"),
        ("source_pptx", "{outside}/deck.pptx", "out.pptx", "which lies outside"),
    ],
)
def test_a_json_document_reads_no_file_outside_its_folder(
    layout: Path, key: str, value: str, output: str, message: str
) -> None:
    value = value.format(outside=layout.parent)
    facade = _from_json(layout, {key: value})
    target = layout / "out" / output
    with pytest.raises(ValueError, match=message) as caught:
        facade.output(target)
    assert repr(key) in str(caught.value) and repr(value) in str(caught.value)
    assert not target.exists()


@pytest.mark.parametrize("value", ["page.html", "sub/page.html", "./sub/../page.html"])
def test_a_json_document_rebuilds_a_page_of_its_folder(
    layout: Path, value: str, monkeypatch: pytest.MonkeyPatch
) -> None:
    facade = _from_json(layout, {"source_html": value})
    # Read against the JSON file's folder, not the working directory.
    monkeypatch.chdir(layout.parent)
    facade.output(layout.parent / "out.html")
    written = (layout.parent / "out.html").read_text(encoding="utf-8")
    assert "<p>Hallo Welt</p>" in written and "<title>Hallo Welt</title>" in written


def test_a_json_document_rebuilds_a_package_of_its_folder(
    layout: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    package = docx.Document()
    package.add_paragraph("Hello world")
    package.save(str(layout / "sub" / "letter.docx"))
    read = Vemra.parse(layout / "sub" / "letter.docx")
    for unit in read.document.data.values():
        unit.target = "Hallo Welt"
    read.document.extensions["source_file"] = "sub/letter.docx"
    read.output(layout / "doc.json")
    monkeypatch.chdir(layout.parent)
    Vemra.parse(layout / "doc.json").output(layout.parent / "out.docx")
    paragraphs = docx.Document(str(layout.parent / "out.docx")).paragraphs
    assert [paragraph.text for paragraph in paragraphs] == ["Hallo Welt"]


def test_an_absolute_path_inside_the_folder_is_read(layout: Path) -> None:
    facade = _from_json(layout, {"source_file": str(layout / "sub" / "page.html")})
    facade.output(layout / "out.html")
    assert "Hallo Welt" in (layout / "out.html").read_text(encoding="utf-8")


def test_a_missing_source_names_its_key(layout: Path) -> None:
    facade = _from_json(layout, {"source_html": "gone.html"})
    with pytest.raises(FileNotFoundError, match="'source_html' names 'gone.html'"):
        facade.output(layout / "out.html")


@pytest.mark.parametrize(
    ("value", "message"),
    [
        ("zero.html", "which is not a regular file"),
        ("pipe.html", "which is not a regular file"),
        ("/etc/passwd", "which is not a .html or .htm file"),
    ],
)
def test_a_document_of_no_known_file_reads_only_regular_files_of_its_format(
    layout: Path, value: str, message: str, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.chdir(layout)
    facade = Vemra(_document({"source_file": value}))
    with pytest.raises(ValueError, match=message):
        facade.output(layout / "out.html")


def test_a_document_of_no_known_file_reads_a_page_by_its_own_path(layout: Path) -> None:
    Vemra(_document({"source_file": str(layout / "link.html")})).output(layout / "out.html")
    assert "Hallo Welt" in (layout / "out.html").read_text(encoding="utf-8")


def test_a_replaced_document_is_not_read_against_the_old_folder(layout: Path) -> None:
    facade = _from_json(layout, {"source_html": "page.html"})
    facade.document = _document({"source_html": str(layout.parent / "private.html")})
    facade.output(layout / "out.html")
    assert "Hallo Welt" in (layout / "out.html").read_text(encoding="utf-8")


def test_a_path_the_caller_passes_is_the_callers_choice(layout: Path) -> None:
    document = _document({"source_file": "../private.html"})
    Vemra(document).regen.html(layout.parent / "private.html", layout / "out.html")
    assert "Hallo Welt" in (layout / "out.html").read_text(encoding="utf-8")


def test_a_json_read_from_bytes_has_no_folder_to_read(tmp_path: Path) -> None:
    (tmp_path / "doc.json").write_text("", encoding="utf-8")
    Vemra(_document({"source_html": str(tmp_path / "page.html")})).output(tmp_path / "doc.json")
    (tmp_path / "page.html").write_text(PAGE.format("Hello world"), encoding="utf-8")
    facade = Vemra.parse_bytes((tmp_path / "doc.json").read_bytes())
    with pytest.raises(ValueError, match="which lies outside"):
        facade.output(tmp_path / "out.html")


def test_writers_that_rebuild_nothing_ignore_the_source_paths(layout: Path) -> None:
    facade = _from_json(layout, {"source_file": "/dev/zero"})
    facade.output(layout / "out.po")
    assert "Hallo Welt" in (layout / "out.po").read_text(encoding="utf-8")
