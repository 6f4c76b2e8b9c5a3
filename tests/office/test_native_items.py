"""The native item source of a streamed Office document: unread and with its header unchanged it
is written as XLIFF by the native module in one pass; anything else declines, untouched, so that
the ordinary writer reads it from the first unit."""

from __future__ import annotations

from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

import vemra._travex
from vemra.data.structure import Data, StreamingStructure, TargetData
from vemra.exporters.xliff import export_xliff
from vemra.importers import import_xliff
from vemra.office.native import NativeOfficeItems, attach_native_office_items
from vemra.parsers.interchange import NativeDocumentSnapshot, try_native_interchange_export


class Source:
    """An item source that counts what is drawn and how often it is closed."""

    def __init__(self, items: list[Any]) -> None:
        self._items = iter(items)
        self.drawn = 0
        self.closed = 0

    def __iter__(self) -> Source:
        return self

    def __next__(self) -> Any:
        item = next(self._items)
        self.drawn += 1
        return item

    def close(self) -> None:
        self.closed += 1


def _units() -> list[tuple[str, Data]]:
    return [
        (
            "docx:document:p1",
            Data(source="Hello & <world>", targets={"de": TargetData(text="Hallo & <Welt>")}),
        ),
        ("docx:document:p2", Data(source="Second paragraph")),
        ("docx:header1:p1", Data(source="Page header", targets={"de": TargetData(text="Kopf")})),
    ]


def _document(source: Any) -> StreamingStructure:
    document = StreamingStructure(
        items=source,
        source_locale="en",
        target_locale="de",
        target_locales=("de",),
        extensions={"input_format": "docx", "source_file": "letter.docx"},
    )
    attach_native_office_items(document)
    return document


def test_an_untouched_stream_is_written_natively(tmp_path: Path) -> None:
    source = Source(_units())
    document = _document(source)
    target = tmp_path / "out.xlf"
    assert try_native_interchange_export(document, target, "xliff") == 3
    assert source.closed == 1
    # The same units as the ordinary writer gives for the same items.
    ordinary = tmp_path / "ordinary.xlf"
    export_xliff(_document(Source(_units())), ordinary)
    native, expected = (
        import_xliff(str(target), progress=False),
        import_xliff(str(ordinary), progress=False),
    )
    assert [(k, u.source, u.target) for k, u in native.data.items()] == [
        (k, u.source, u.target) for k, u in expected.data.items()
    ]
    assert {path.name for path in tmp_path.iterdir()} == {"out.xlf", "ordinary.xlf"}
    # Closed now: a second export declines and the stream is over.
    assert document.items.export(document, tmp_path / "again.xlf", "xliff") is None
    assert list(document.items) == []


def _change_target(document: StreamingStructure) -> None:
    document.target_locale = "fr"


def _add_extension(document: StreamingStructure) -> None:
    document.extensions["note"] = "x"


def _draw_one(document: StreamingStructure) -> None:
    next(document.items)


def _close(document: StreamingStructure) -> None:
    document.items.close()


@pytest.mark.parametrize(
    ("output_format", "change"),
    [
        ("tmx", None),
        ("XLIFF", None),
        ("xliff", _change_target),
        ("xliff", _add_extension),
        ("xliff", _draw_one),
        ("xliff", _close),
    ],
)
def test_every_decline_writes_and_reads_nothing(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, output_format: str, change: Any
) -> None:
    calls: list[object] = []
    monkeypatch.setattr(vemra._travex, "export_stream_interchange", lambda *a: calls.append(a))
    source = Source(_units())
    document = _document(source)
    if change is not None:
        change(document)
    drawn = source.drawn
    assert document.items.export(document, tmp_path / "out.xlf", output_format) is None
    assert calls == [] and source.drawn == drawn
    assert list(tmp_path.iterdir()) == []


def test_a_declining_exporter_leaves_the_stream_for_the_ordinary_writer(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setattr(vemra._travex, "export_stream_interchange", lambda *a: None)
    target = tmp_path / "out.xlf"
    target.write_bytes(b"kept")
    source = Source(_units())
    document = _document(source)
    assert document.items.export(document, target, "xliff") is None
    assert target.read_bytes() == b"kept"
    assert [path.name for path in tmp_path.iterdir()] == ["out.xlf"]
    assert source.drawn == 0 and source.closed == 0
    assert [unit_id for unit_id, _ in document.items] == [unit_id for unit_id, _ in _units()]


@pytest.mark.parametrize(
    ("result", "error"),
    [(RuntimeError("native failure"), RuntimeError), ("3", TypeError), (2.0, TypeError)],
)
def test_a_failing_exporter_closes_the_source_and_leaves_the_target(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, result: object, error: type[Exception]
) -> None:
    def exporter(document: StreamingStructure, path: str, output_format: str) -> object:
        assert output_format == "xliff" and Path(path).parent == tmp_path
        Path(path).write_bytes(b"partial")
        next(document.items)
        if isinstance(result, Exception):
            raise result
        return result

    monkeypatch.setattr(vemra._travex, "export_stream_interchange", exporter)
    target = tmp_path / "out.xlf"
    target.write_bytes(b"kept")
    source = Source(_units())
    document = _document(source)
    with pytest.raises(error):
        document.items.export(document, target, "xliff")
    assert target.read_bytes() == b"kept"
    assert [path.name for path in tmp_path.iterdir()] == ["out.xlf"]
    assert source.closed == 1
    assert document.items._exporting is False


def test_a_nested_export_declines(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    nested: list[object] = []

    def exporter(document: StreamingStructure, path: str, output_format: str) -> int:
        nested.append(document.items.export(document, tmp_path / "inner.xlf", "xliff"))
        return 0

    monkeypatch.setattr(vemra._travex, "export_stream_interchange", exporter)
    document = _document(Source(_units()))
    assert document.items.export(document, tmp_path / "out.xlf", "xliff") == 0
    assert nested == [None]


@pytest.mark.parametrize(
    "bad",
    [
        ("id", "not data"),
        ["id", Data(source="x")],
        ("id", Data(source="x"), 3),
        (1, Data(source="x")),
    ],
)
def test_a_wrongly_shaped_item_closes_the_source(bad: object) -> None:
    source = Source([bad])
    items = NativeOfficeItems(source, NativeDocumentSnapshot.from_document(_document(Source([]))))
    with pytest.raises(
        TypeError, match=r"^tuple\[str, vemra.data.structure.Data\] object expected; got "
    ):
        next(items)
    assert source.closed == 1
    assert list(items) == []


def test_exhaustion_closes_once_and_a_plain_source_is_marked_closed() -> None:
    source = Source(_units())
    items = NativeOfficeItems(source, NativeDocumentSnapshot.from_document(_document(Source([]))))
    assert [unit_id for unit_id, _ in items] == [unit_id for unit_id, _ in _units()]
    items.close()
    assert source.closed == 1
    plain: Iterator[Any] = iter(_units())
    other = NativeOfficeItems(plain, NativeDocumentSnapshot.from_document(_document(Source([]))))
    other.close()
    assert other._closed is True and list(other) == []


def test_attaching_wraps_an_iterator_over_the_items() -> None:
    document = StreamingStructure(items=_units(), source_locale="en", target_locale=None)
    attach_native_office_items(document)
    assert type(document.items) is NativeOfficeItems
    assert [unit_id for unit_id, _ in document.items] == [unit_id for unit_id, _ in _units()]


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("field", "value", "message"),
    [
        ("_started", 1, "bool object expected; got int"),
        (
            "_snapshot",
            None,
            "vemra.parsers.interchange.NativeDocumentSnapshot object expected; got None",
        ),
    ],
)
def test_typed_fields(field: str, value: object, message: str) -> None:
    items = NativeOfficeItems(iter([]), NativeDocumentSnapshot.from_document(_document(Source([]))))
    with pytest.raises(TypeError, match="^" + message.replace(".", r"\.") + "$"):
        setattr(items, field, value)
    with pytest.raises(AttributeError, match="cannot be deleted"):
        delattr(items, "_items")
