"""Streamed documents: the header snapshot, the native item source and the export entry point."""

from __future__ import annotations

import copy
import dataclasses
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

import vemra
from vemra.data.structure import Data, StreamingStructure
from vemra.parsers import interchange
from vemra.parsers.interchange import (
    NativeDocumentSnapshot,
    NativeInterchangeItems,
    attach_native_items,
    open_native_po_reader,
    open_native_reader,
    try_native_interchange_export,
    try_native_materialize,
)

from .conftest import SampleFiles, leftovers, sample_units, streamed_document, xliff_text


class Boom(Exception):
    pass


def header_document(items: Any = None) -> StreamingStructure:
    return StreamingStructure(
        "en",
        "de",
        iter(()) if items is None else items,
        ("de",),
        "0.1",
        "vemra tests",
        "2026-01-01T00:00:00Z",
        "en",
        "de",
        ("de",),
        {"input_format": "tmx", "property.client": {"name": "ACME", "tags": ["a", "b"]}},
    )


class Source:
    """An item iterator with a close() that records its use."""

    def __init__(self, items: list[Any], *, error: BaseException | None = None) -> None:
        self._items = iter(items)
        self.error = error
        self.closes = 0
        self.close_error: BaseException | None = None

    def __iter__(self) -> Source:
        return self

    def __next__(self) -> Any:
        try:
            return next(self._items)
        except StopIteration:
            if self.error is not None:
                raise self.error from None
            raise

    def close(self) -> None:
        self.closes += 1
        if self.close_error is not None:
            raise self.close_error


class Callback:
    def __init__(self, error: BaseException | None = None) -> None:
        self.calls = 0
        self.error = error

    def __call__(self) -> None:
        self.calls += 1
        if self.error is not None:
            raise self.error


# What a streaming importer knows of the source it attaches; `close_source` is added fresh.
SOURCE: dict[str, Any] = {
    "source_path": "in.tmx",
    "input_format": "tmx",
    "source_language": None,
    "target_language": None,
    "mode": "full",
    "copy_if_same": False,
}


def make_items(
    items: Any, document: StreamingStructure | None = None, **overrides: Any
) -> NativeInterchangeItems:
    snapshot = NativeDocumentSnapshot.from_document(document or header_document())
    values: dict[str, Any] = dict(SOURCE, items=items, snapshot=snapshot, close_source=Callback())
    values.update(overrides)
    return NativeInterchangeItems(**values)


def attach(document: StreamingStructure, **overrides: Any) -> Any:
    """Attaches a native item source as a streaming importer would; returns it."""
    keywords: dict[str, Any] = dict(SOURCE, close_source=Callback())
    keywords.update(overrides)
    attach_native_items(document, **keywords)
    return document.items


UNITS = [("a", Data("one")), ("b", Data("two")), ("c", Data("three"))]


# ---------------------------------------------------------------------------------------------
# Snapshot


def test_a_snapshot_holds_the_header() -> None:
    document = header_document()
    snapshot = NativeDocumentSnapshot.from_document(document)
    # The header fields of the document, in the document's order.
    header = [f.name for f in dataclasses.fields(StreamingStructure) if f.name != "items"]
    assert [f.name for f in dataclasses.fields(snapshot)] == header
    assert len(header) == 10
    assert snapshot.extensions == (
        ("input_format", "tmx"),
        ("property.client", {"name": "ACME", "tags": ["a", "b"]}),
    )
    # References to the document's own values, not copies.
    assert snapshot.extensions[1][1] is document.extensions["property.client"]
    assert snapshot.matches(document)
    assert snapshot == NativeDocumentSnapshot.from_document(document)
    with pytest.raises(dataclasses.FrozenInstanceError):
        snapshot.source_locale = "fr"  # type: ignore[misc]


def _change_extension_value(document: StreamingStructure) -> None:
    document.extensions["property.client"] = {"name": "ACME", "tags": ["a"]}


def _add_extension(document: StreamingStructure) -> None:
    document.extensions["new"] = ""


def _replace_by_an_equal_copy(document: StreamingStructure) -> None:
    document.extensions["property.client"] = copy.deepcopy(document.extensions["property.client"])


def _reorder(document: StreamingStructure) -> None:
    document.extensions = dict(reversed(list(document.extensions.items())))


def _set(name: str, value: Any) -> Any:
    return lambda document: setattr(document, name, value)


@pytest.mark.parametrize(
    ("change", "still_matches"),
    [
        (_set("source_locale", "en-US"), False),
        (_set("target_locale", None), False),
        (_set("target_locales", ("de", "fr")), False),
        (_set("format_version", "0.2"), False),
        (_set("export_origin", ""), False),
        (_set("export_timestamp", "later"), False),
        (_set("source_language", None), False),
        (_set("target_language", "fr"), False),
        (_set("target_languages", ()), False),
        (_add_extension, False),
        (_change_extension_value, False),
        (_replace_by_an_equal_copy, True),
        (_reorder, True),
        (_set("items", iter([1])), True),
    ],
)
def test_matching_follows_every_header_change(change: Any, still_matches: bool) -> None:
    document = header_document()
    snapshot = NativeDocumentSnapshot.from_document(document)
    change(document)
    assert snapshot.matches(document) is still_matches


def test_extension_values_are_never_compared_for_sorting() -> None:
    document = header_document()
    document.extensions = {"b": object(), "a": {1, 2}}
    snapshot = NativeDocumentSnapshot.from_document(document)
    assert [key for key, _ in snapshot.extensions] == ["a", "b"]


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("field", "value", "message"),
    [
        ("source_locale", None, "str object expected; got None"),
        ("target_locale", 1, "str or None object expected; got int"),
        ("target_locales", ["de"], "tuple object expected; got list"),
        ("extensions", {}, "tuple object expected; got dict"),
    ],
)
def test_snapshot_fields_are_typed(field: str, value: Any, message: str) -> None:
    values = {
        f.name: getattr(NativeDocumentSnapshot.from_document(header_document()), f.name)
        for f in dataclasses.fields(NativeDocumentSnapshot)
    }
    values[field] = value
    with pytest.raises(TypeError) as info:
        NativeDocumentSnapshot(**values)
    assert str(info.value) == message


@pytest.mark.compiled
def test_snapshots_are_taken_of_streamed_documents_only() -> None:
    message = "^vemra.data.structure.StreamingStructure object expected; got dict$"
    with pytest.raises(TypeError, match=message):
        NativeDocumentSnapshot.from_document({})  # type: ignore[arg-type]
    snapshot = NativeDocumentSnapshot.from_document(header_document())
    with pytest.raises(TypeError, match=message):
        snapshot.matches({})  # type: ignore[arg-type]


# ---------------------------------------------------------------------------------------------
# Item source


def test_units_come_out_unchanged_as_new_pairs() -> None:
    pairs = list(UNITS)
    callback = Callback()
    items = make_items(Source(pairs), close_source=callback)
    assert iter(items) is items
    first = next(items)
    assert first == pairs[0] and first[1] is pairs[0][1]
    assert list(items) == pairs[1:]
    # The end of the items closes the wrapped iterator and the source, once.
    assert callback.calls == 1
    with pytest.raises(StopIteration):
        next(items)
    assert callback.calls == 1


def test_an_iterator_without_close_is_accepted() -> None:
    callback = Callback()
    items = make_items(iter(UNITS), close_source=callback)
    assert list(items) == UNITS and callback.calls == 1


def test_an_error_of_the_items_closes_the_source_first() -> None:
    error = Boom("malformed unit")
    source, callback = Source(UNITS[:1], error=error), Callback()
    items = make_items(source, close_source=callback)
    assert next(items) == UNITS[0]
    with pytest.raises(Boom) as info:
        next(items)
    assert info.value is error
    assert (source.closes, callback.calls) == (1, 1)
    with pytest.raises(StopIteration):
        next(items)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("item", "got"),
    [
        (("a", "text"), "tuple[str, str]"),
        ((1, Data("x")), "tuple[int, vemra.data.structure.Data]"),
        (["a", Data("x")], "list"),
        (("a", Data("x"), 3), "tuple[str, vemra.data.structure.Data, int]"),
    ],
)
def test_an_item_of_the_wrong_shape_closes_the_source(item: Any, got: str) -> None:
    source, callback = Source([item]), Callback()
    items = make_items(source, close_source=callback)
    with pytest.raises(TypeError) as info:
        next(items)
    assert str(info.value) == "tuple[str, vemra.data.structure.Data] object expected; got " + got
    assert (source.closes, callback.calls) == (1, 1)


def test_close_runs_once() -> None:
    source, callback = Source(UNITS), Callback()
    items = make_items(source, close_source=callback)
    items.close()
    items.close()
    assert (source.closes, callback.calls) == (1, 1)
    with pytest.raises(StopIteration):
        next(items)


def test_a_failing_wrapped_close_skips_the_source_callback() -> None:
    source, callback = Source(UNITS), Callback()
    source.close_error = Boom("close failed")
    items = make_items(source, close_source=callback)
    with pytest.raises(Boom):
        items.close()
    items.close()
    assert (source.closes, callback.calls) == (1, 0)


def test_a_failing_source_callback_propagates_once() -> None:
    callback = Callback(Boom("release failed"))
    items = make_items(Source(UNITS), close_source=callback)
    with pytest.raises(Boom):
        items.close()
    items.close()
    assert callback.calls == 1


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("field", "value", "message"),
    [
        ("source_path", Path("in.tmx"), "str object expected; got pathlib._local.PosixPath"),
        ("input_format", None, "str object expected; got None"),
        ("source_language", 1, "str or None object expected; got int"),
        ("mode", b"full", "str object expected; got bytes"),
        ("copy_if_same", 0, "bool object expected; got int"),
        (
            "snapshot",
            (),
            "vemra.parsers.interchange.NativeDocumentSnapshot object expected; got tuple[]",
        ),
    ],
)
def test_item_source_fields_are_typed(field: str, value: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        make_items(iter(()), **{field: value})
    assert str(info.value) == message


def test_items_and_the_callback_take_any_object() -> None:
    items = make_items(None, close_source=None)
    assert items._items is None and items._close_source is None


# ---------------------------------------------------------------------------------------------
# Export of the item source: the checks that come before the native converter


@pytest.mark.usefixtures("without_native")
@pytest.mark.parametrize("state", ["started", "closed", "exporting", "header changed"])
def test_export_declines_without_asking_the_native_side(tmp_path: Path, state: str) -> None:
    document = header_document(Source(UNITS))
    items = attach(document)
    assert isinstance(items, NativeInterchangeItems)
    if state == "started":
        next(items)
    elif state == "closed":
        items.close()
    elif state == "exporting":
        items._exporting = True
    else:
        document.export_origin = "edited"
    target = tmp_path / "out.xlf"
    assert items.export(document, target, "xliff") is None
    assert not target.exists()
    if state == "started":
        assert list(items) == UNITS[1:]


@pytest.mark.usefixtures("without_native")
def test_a_failing_export_closes_the_item_source(tmp_path: Path) -> None:
    callback = Callback()
    document = header_document()
    items = make_items(Source(UNITS), document, close_source=callback)
    with pytest.raises(ImportError):
        items.export(document, tmp_path / "out.xlf", "xliff")
    assert callback.calls == 1 and items._closed and not items._exporting
    assert items.export(document, tmp_path / "out.xlf", "xliff") is None


# ---------------------------------------------------------------------------------------------
# Attaching


def test_attaching_wraps_the_items_and_snapshots_the_header() -> None:
    document = header_document(list(UNITS))
    callback = Callback()
    items = attach(
        document,
        source_path="in.xlf",
        input_format="xliff",
        source_language="en",
        target_language="de",
        mode="text",
        copy_if_same=True,
        close_source=callback,
    )
    assert isinstance(items, NativeInterchangeItems)
    assert items._snapshot == NativeDocumentSnapshot.from_document(document)
    fields = (items._source_path, items._input_format, items._source_language)
    assert fields == ("in.xlf", "xliff", "en")
    assert (items._target_language, items._mode, items._copy_if_same) == ("de", "text", True)
    assert (items._started, items._closed, items._exporting) == (False, False, False)
    assert items._close_source is callback
    assert list(document.items) == UNITS and callback.calls == 1


def test_attaching_needs_every_keyword() -> None:
    document = header_document()
    with pytest.raises(TypeError):
        attach_native_items(document, source_path="in.tmx")  # type: ignore[call-arg]
    with pytest.raises(TypeError):
        attach_native_items(document, "in.tmx", "tmx", None, None, "full", False, Callback())  # type: ignore[misc]


@pytest.mark.compiled
def test_attaching_checks_its_arguments_before_changing_anything() -> None:
    document = header_document(list(UNITS))
    before = document.items
    with pytest.raises(TypeError, match="^bool object expected; got str$"):
        attach(document, copy_if_same="yes")
    assert document.items is before


# ---------------------------------------------------------------------------------------------
# The export entry point


class OfficeItems:
    """An item source that declares itself the Office backend's."""

    def __init__(self, flag: Any, result: Any = 12) -> None:
        if flag is not None:
            self._vemra_native_office = flag
        self.result = result
        self.calls: list[tuple[Any, ...]] = []

    def __iter__(self) -> Iterator[Any]:
        return iter(())

    def export(self, document: Any, target_path: Any, output_format: str) -> Any:
        self.calls.append((document, target_path, output_format))
        return self.result


@pytest.mark.parametrize("result", [12, None])
def test_the_office_source_exports_itself(result: int | None) -> None:
    office = OfficeItems(True, result)
    document = header_document(office)
    assert try_native_interchange_export(document, "out.xlf", "xliff") == result
    assert office.calls == [(document, "out.xlf", "xliff")]


@pytest.mark.parametrize("flag", [1, "yes", None, False])
def test_only_the_object_true_marks_an_office_source(flag: Any) -> None:
    office = OfficeItems(flag)
    assert try_native_interchange_export(header_document(office), "out.xlf", "xliff") is None
    assert office.calls == []


@pytest.mark.compiled
def test_the_office_result_is_checked() -> None:
    document = header_document(OfficeItems(True, "12"))
    with pytest.raises(TypeError, match="^int or None object expected; got str$"):
        try_native_interchange_export(document, "out.xlf", "xliff")


@pytest.mark.usefixtures("without_native")
def test_grouping_by_resource_and_foreign_items_decline() -> None:
    office = OfficeItems(True)
    assert (
        try_native_interchange_export(
            header_document(office), "out.xlf", "xliff", group_by_resource=True
        )
        is None
    )
    assert office.calls == []
    native = header_document(list(UNITS))
    attach(native)
    assert try_native_interchange_export(native, "out.xlf", "xliff", group_by_resource=True) is None
    assert try_native_interchange_export(header_document(iter(UNITS)), "o.xlf", "xliff") is None


@pytest.mark.parametrize("method", ["tmx", "xliff"])
def test_a_streamed_document_written_through_its_export_methods(method: str) -> None:
    office = OfficeItems(True, 3)
    document = vemra.StreamingStructure("en", "de", office, ("de",))
    assert getattr(document.export, method)("out.file") is None
    assert office.calls == [(document, "out.file", method)]


# ---------------------------------------------------------------------------------------------
# The native converter behind the item source


def attached_tmx(files: SampleFiles, *, copy_if_same: bool = False, **header: Any) -> Any:
    path = files.tmx(count=5, **header)
    reader = open_native_reader(str(path), "tmx")
    document = streamed_document(reader)
    attach(document, source_path=str(path), copy_if_same=copy_if_same, close_source=reader.close)
    return document, reader, path


@pytest.mark.native("Reader", "convert_interchange", "materialize_interchange")
def test_an_untouched_tmx_is_converted_natively(files: SampleFiles, tmp_path: Path) -> None:
    document, reader, _ = attached_tmx(files)
    target = tmp_path / "out.xlf"
    assert try_native_interchange_export(document, target, "xliff") == 5
    assert reader.closed is True
    with pytest.raises(StopIteration):
        next(document.items)
    written = try_native_materialize(target, "xliff")
    assert written is not None and list(written.data) == [f"u{i}" for i in range(5)]
    assert leftovers(tmp_path) == []


@pytest.mark.native("Reader", "convert_interchange")
def test_after_one_unit_the_caller_writes(files: SampleFiles, tmp_path: Path) -> None:
    document, _, _ = attached_tmx(files)
    assert next(document.items)[0] == "u0"
    assert try_native_interchange_export(document, tmp_path / "out.xlf", "xliff") is None
    assert [unit_id for unit_id, _ in document.items] == ["u1", "u2", "u3", "u4"]


@pytest.mark.native("Reader", "convert_interchange")
@pytest.mark.parametrize(
    ("copy_if_same", "output_format", "identical"),
    [(True, "tmx", True), (False, "tmx", False), (True, "xliff", False)],
)
def test_a_copy_only_when_asked_and_the_format_is_the_same(
    files: SampleFiles, tmp_path: Path, copy_if_same: bool, output_format: str, identical: bool
) -> None:
    document, _, source = attached_tmx(files, copy_if_same=copy_if_same)
    target = tmp_path / f"out.{output_format}"
    assert try_native_interchange_export(document, target, output_format) == 5
    assert (target.read_bytes() == source.read_bytes()) is identical


# ---------------------------------------------------------------------------------------------
# Refreshing the header from a second reader of the source


@pytest.mark.native("Reader")
def test_an_xliff_refresh_takes_the_whole_files_header(files: SampleFiles) -> None:
    text = xliff_text([("fr", sample_units(2)), ("de", [("v", "x", "y")])])
    path = files.write("two.xlf", text)
    reader = open_native_reader(str(path), "xliff")
    document = streamed_document(reader)
    # Before any unit is read, the reader knows the first file's target only.
    assert document.target_locales == ("fr",)
    document.format_version = "0.9"
    extensions = document.extensions
    items = attach(document, source_path=str(path), input_format="xliff", close_source=reader.close)
    items._refresh_document_metadata(document)
    assert document.target_locales == ("fr", "de") and document.target_locale is None
    assert document.source_locale == "en" and document.target_languages == ("fr", "de")
    assert document.extensions is extensions
    assert extensions["xliff_version"] == "1.2" and extensions["input_format"] == "xliff"
    assert document.format_version == "0.9"
    # The item source itself was not touched.
    assert not items._started and not items._closed and reader.closed is False
    assert [unit_id for unit_id, _ in items] == ["u0", "u1", "v"]


@pytest.mark.native("Reader")
def test_a_tmx_refresh_without_a_source_language(files: SampleFiles) -> None:
    # "*all*" names no language, and there is no unit to name one.
    path = files.tmx("nolang.tmx", count=0, srclang="*all*")
    document = header_document()
    items = attach(document, source_path=str(path))
    items._refresh_document_metadata(document)
    assert document.source_locale == ""
    assert "xliff_version" not in document.extensions
    assert document.export_origin == "vemra-tests 1.0"


@pytest.mark.native("PoReader")
def test_a_po_refresh_takes_the_po_readers_header(files: SampleFiles) -> None:
    document = StreamingStructure("xx", None, iter(()), extensions={"stale": True})
    extensions = document.extensions
    items = attach(document, source_path=str(files.po()), input_format="po", mode="auto")
    items._refresh_document_metadata(document)
    assert document.extensions is extensions and "stale" not in extensions
    assert extensions["input_format"] == "po"
    assert (document.source_locale, document.target_locale) == ("", "de")


@pytest.mark.native("Reader")
def test_the_refresh_reads_the_batch_size_at_every_batch(
    files: SampleFiles, monkeypatch: pytest.MonkeyPatch
) -> None:
    document = header_document()
    items = attach(document, source_path=str(files.tmx(count=3)))
    monkeypatch.setattr(interchange, "_DEFAULT_BATCH_SIZE", 0)
    with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
        items._refresh_document_metadata(document)
    monkeypatch.setattr(interchange, "_DEFAULT_BATCH_SIZE", 1)
    items._refresh_document_metadata(document)
    assert document.target_locales == ("de",)


@pytest.mark.native("Reader", "convert_interchange")
def test_a_declined_conversion_refreshes_the_header(files: SampleFiles, tmp_path: Path) -> None:
    text = xliff_text([("fr", sample_units(2)), ("de", [("v", "x", "y")])])
    path = files.write("two.xlf", text)
    reader = open_native_reader(str(path), "xliff")
    document = streamed_document(reader)
    document.format_version = "0.9"
    extensions = document.extensions
    attach(document, source_path=str(path), input_format="xliff", close_source=reader.close)
    target = tmp_path / "out.tmx"
    assert try_native_interchange_export(document, target, "tmx") is None
    assert not target.exists() and leftovers(tmp_path) == []
    # The whole source was read by a second reader: every target locale is known now.
    assert document.target_locales == ("fr", "de") and document.target_locale is None
    assert document.extensions is extensions and extensions["xliff_version"] == "1.2"
    assert document.format_version == "0.9"
    items = document.items
    assert not items._started and not items._closed
    assert [unit_id for unit_id, _ in items] == ["u0", "u1", "v"]
    assert reader.closed is True


@pytest.mark.native("Reader", "convert_interchange")
def test_a_refresh_without_source_locale(files: SampleFiles, tmp_path: Path) -> None:
    # "*all*" names no language, and no unit names one either.
    path = files.tmx("nolang.tmx", count=0, srclang="*all*")
    reader = open_native_reader(str(path), "tmx")
    document = streamed_document(reader)
    attach(document, source_path=str(path), close_source=reader.close)
    document.source_locale = "en"
    document.items._snapshot = NativeDocumentSnapshot.from_document(document)
    assert try_native_interchange_export(document, tmp_path / "out.xlf", "xliff") is None
    assert document.source_locale == ""


@pytest.mark.native("PoReader", "convert_interchange")
def test_a_po_source_is_refreshed_by_the_po_reader(files: SampleFiles, tmp_path: Path) -> None:
    path = files.po()
    reader = open_native_po_reader(str(path))
    document = StreamingStructure("xx", None, iter(()), extensions={"stale": True})
    extensions = document.extensions
    attach(
        document, source_path=str(path), input_format="po", mode="auto", close_source=reader.close
    )
    # PO to PO is always declined, so the header is taken from a second reader.
    assert document.items.export(document, tmp_path / "out.po", "po") is None
    assert document.source_locale == reader.source_locale
    assert document.extensions is extensions and "stale" not in extensions
    assert extensions["input_format"] == "po"
