"""The reading side of the native bridge: readers, record iterators, materialisers, headers.

The iterators take any reader with `read_batch` and `close`: the native line-format reader has
the same batch contract as the TMX, XLIFF and PO readers, so it stands for them where those are
not built yet; readers written here show what the iterators do with values no native reader
returns.
"""

from __future__ import annotations

import subprocess
import sys
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest

import vemra
from vemra import _travex
from vemra.data.structure import BaseStructure, Data, StreamingStructure
from vemra.parsers import interchange
from vemra.parsers.interchange import (
    NativePoReader,
    NativeReader,
    iter_native_po_records,
    iter_native_records,
    native_backend_version,
    open_native_po_reader,
    open_native_reader,
    try_native_materialize,
    try_native_po_materialize,
)

from .conftest import BATCH_SIZES, SampleFiles, sample_units, tmx_text, xliff_text


class Boom(Exception):
    pass


class ScriptedReader:
    """A batch reader that hands out the lists it is given and records every call."""

    def __init__(self, batches: list[Any], *, fail: BaseException | None = None) -> None:
        self.batches = list(batches)
        self.fail = fail
        self.sizes: list[Any] = []
        self.close_calls = 0
        self.close_result: Any = None
        self.close_error: BaseException | None = None

    def read_batch(self, batch_size: int) -> Any:
        self.sizes.append(batch_size)
        if self.batches:
            return self.batches.pop(0)
        if self.fail is not None:
            raise self.fail
        return []

    def close(self) -> Any:
        self.close_calls += 1
        if self.close_error is not None:
            raise self.close_error
        return self.close_result


class CountingReader:
    """Wraps a real reader and records the batch size of every read."""

    def __init__(self, reader: Any) -> None:
        self.reader = reader
        self.sizes: list[int] = []
        self.lengths: list[int] = []
        self.close_calls = 0

    def read_batch(self, batch_size: int) -> Any:
        self.sizes.append(batch_size)
        batch = self.reader.read_batch(batch_size)
        self.lengths.append(len(batch))
        return batch

    def close(self) -> None:
        self.close_calls += 1
        self.reader.close()


def vemra_file(path: Path, count: int, *, fault: bool = False) -> Path:
    """A line-format file of `count` units, then a malformed one when `fault` is set."""
    lines = ["@vemra 1", "document {", '  source_locale = "en"', "}"]
    for index in range(count):
        lines += [f'unit "ü{index}" {{', f'  source = "Quelle {index} – ✓"', "}"]
    if fault:
        lines += ['unit "bad" {', '  source = "x"', "  status = fuzzy", "}"]
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return path


ITERATORS: list[Callable[..., Iterator[Any]]] = [iter_native_records, iter_native_po_records]


# ---------------------------------------------------------------------------------------------
# Surface


def test_surface() -> None:
    assert interchange._DEFAULT_BATCH_SIZE == 256
    assert vemra.parsers.interchange is interchange
    interfaces = [NativeReader, NativePoReader, interchange._ClosableIterator]
    interfaces += [interchange._NativeStreamingExporter, interchange._NamedBinaryStream]
    for interface in interfaces:
        with pytest.raises(TypeError):
            interface()
    iterator = iter_native_records(ScriptedReader([]))
    assert all(callable(getattr(iterator, name)) for name in ("send", "throw", "close"))


def test_loading_the_module_does_not_load_the_native_module() -> None:
    code = (
        "import sys\n"
        "import vemra.parsers.interchange as m\n"
        "m.iter_native_records(object())\n"
        "assert 'vemra._travex' not in sys.modules\n"
        "assert m.native_backend_version() == '0.5.3'\n"
        "assert 'vemra._travex' in sys.modules\n"
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


@pytest.mark.usefixtures("without_native")
@pytest.mark.parametrize(
    "call",
    [
        lambda: open_native_reader("a.tmx", "tmx"),
        lambda: open_native_po_reader("a.po"),
        lambda: try_native_materialize("a.tmx", "tmx"),
        lambda: try_native_po_materialize("a.po"),
        native_backend_version,
    ],
)
def test_every_native_operation_needs_the_native_module(call: Callable[[], Any]) -> None:
    with pytest.raises(ImportError):
        call()


def test_backend_version() -> None:
    assert native_backend_version() == "0.5.3"


@pytest.mark.compiled
def test_backend_version_must_be_text(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(_travex, "backend_version", lambda: 53)
    with pytest.raises(TypeError, match="^str object expected; got int$"):
        native_backend_version()


# ---------------------------------------------------------------------------------------------
# Record iterators


@pytest.mark.parametrize("iterate", ITERATORS)
@pytest.mark.parametrize("batch_size", [0, -1])
def test_a_batch_size_below_one_fails_at_the_first_step(
    iterate: Callable[..., Iterator[Any]], batch_size: int
) -> None:
    reader = ScriptedReader([[1]])
    iterator = iterate(reader, batch_size)
    assert reader.sizes == []
    with pytest.raises(ValueError) as info:
        next(iterator)
    assert str(info.value) == "batch_size must be at least 1"
    assert reader.sizes == [] and reader.close_calls == 0


@pytest.mark.parametrize("iterate", ITERATORS)
@pytest.mark.parametrize(("count", "lengths"), [(0, [0]), (600, [256, 256, 88, 0])])
def test_default_batches_then_one_close(
    iterate: Callable[..., Iterator[Any]], tmp_path: Path, count: int, lengths: list[int]
) -> None:
    reader = CountingReader(_travex.VemraReader(str(vemra_file(tmp_path / "a.vemra", count))))
    items = list(iterate(reader))
    assert [unit_id for unit_id, _ in items] == [f"ü{i}" for i in range(count)]
    assert reader.lengths == lengths and set(reader.sizes) == {256}
    assert reader.close_calls == 1 and reader.reader.closed is True


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
@pytest.mark.parametrize("count", [1, 6, 7, 20])
def test_every_batch_size(tmp_path: Path, batch_size: int, count: int) -> None:
    native = _travex.VemraReader(str(vemra_file(tmp_path / "a.vemra", count)))
    items = list(iter_native_po_records(native, batch_size))
    assert [unit_id for unit_id, _ in items] == [f"ü{i}" for i in range(count)]
    assert all(type(data) is Data for _, data in items)
    assert native.closed is True


def test_records_are_handed_out_as_they_are() -> None:
    first, second, third = object(), object(), object()
    reader = ScriptedReader([[first, second], [third]])
    assert [item for item in iter_native_records(reader, 2)] == [first, second, third]
    assert reader.sizes == [2, 2, 2]


def test_a_batch_size_past_the_native_limit_closes_the_reader(tmp_path: Path) -> None:
    native = _travex.VemraReader(str(vemra_file(tmp_path / "a.vemra", 3)))
    with pytest.raises(ValueError) as info:
        next(iter_native_po_records(native, 16385))
    assert str(info.value) == "batch_size must be between 1 and 16384"
    assert native.closed is True


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
def test_closing_part_way_closes_the_reader(tmp_path: Path, batch_size: int) -> None:
    native = _travex.VemraReader(str(vemra_file(tmp_path / "a.vemra", 30)))
    iterator = iter_native_po_records(native, batch_size)
    taken = [next(iterator) for _ in range(10)]
    assert [unit_id for unit_id, _ in taken] == [f"ü{i}" for i in range(10)]
    iterator.close()
    assert native.closed is True
    with pytest.raises(StopIteration):
        next(iterator)


def test_closing_before_the_first_step_leaves_the_reader_alone(tmp_path: Path) -> None:
    native = _travex.VemraReader(str(vemra_file(tmp_path / "a.vemra", 3)))
    iterator = iter_native_po_records(native)
    iterator.close()
    assert native.closed is False
    assert len(native.read_batch()) == 3


def test_a_reader_closed_before_the_iteration(tmp_path: Path) -> None:
    native = _travex.VemraReader(str(vemra_file(tmp_path / "a.vemra", 3)))
    native.close()
    with pytest.raises(RuntimeError, match="^Vemra reader is closed$"):
        next(iter_native_po_records(native))


def test_a_reader_exhausted_by_direct_reads(tmp_path: Path) -> None:
    native = _travex.VemraReader(str(vemra_file(tmp_path / "a.vemra", 3)))
    while native.read_batch(2):
        pass
    assert native.closed is False
    assert list(iter_native_po_records(native)) == []
    assert native.closed is True


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
def test_a_damaged_file_yields_the_units_before_the_damage(tmp_path: Path, batch_size: int) -> None:
    native = _travex.VemraReader(str(vemra_file(tmp_path / "a.vemra", 5, fault=True)))
    seen = []
    with pytest.raises(ValueError, match='invalid status value "fuzzy"\n'):
        for unit_id, _ in iter_native_po_records(native, batch_size):
            seen.append(unit_id)
    assert seen == [f"ü{i}" for i in range(5)]
    assert native.closed is True


def test_a_read_error_closes_then_propagates() -> None:
    error = Boom("read failed")
    reader = ScriptedReader([[1, 2]], fail=error)
    iterator = iter_native_records(reader, 2)
    assert [next(iterator), next(iterator)] == [1, 2]
    with pytest.raises(Boom) as info:
        next(iterator)
    assert info.value is error and reader.close_calls == 1
    with pytest.raises(StopIteration):
        next(iterator)
    assert reader.close_calls == 1


def test_an_error_of_close_replaces_the_first_one() -> None:
    reader = ScriptedReader([], fail=Boom("read failed"))
    reader.close_error = KeyError("close failed")
    with pytest.raises(KeyError):
        next(iter_native_records(reader))


def test_an_exception_thrown_into_the_iterator_closes_the_reader() -> None:
    reader = ScriptedReader([[1, 2, 3]])
    iterator = iter_native_records(reader)
    assert next(iterator) == 1
    with pytest.raises(Boom):
        iterator.throw(Boom("stop"))
    assert reader.close_calls == 1


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("batches", "close_result", "message", "closes"),
    [
        ([(1, 2)], None, "list object expected; got tuple[int, int]", 1),
        ([None], None, "list object expected; got None", 1),
        ([], 0, "None object expected; got int", 1),
        ([], "closed", "None object expected; got str", 1),
    ],
)
def test_what_the_reader_returns_is_checked(
    batches: list[Any], close_result: Any, message: str, closes: int
) -> None:
    reader = ScriptedReader(batches)
    reader.close_result = close_result
    with pytest.raises(TypeError) as info:
        list(iter_native_records(reader))
    assert str(info.value) == message
    assert reader.close_calls == closes


@pytest.mark.compiled
@pytest.mark.parametrize("iterate", ITERATORS)
def test_the_batch_size_is_checked_at_the_call(iterate: Callable[..., Any]) -> None:
    with pytest.raises(TypeError, match="^int object expected; got str$"):
        iterate(ScriptedReader([]), "256")


# ---------------------------------------------------------------------------------------------
# Opening readers and materialising: argument checks


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: open_native_reader(Path("a.tmx"), "tmx"),
            "str object expected; got pathlib._local.PosixPath",
        ),
        (lambda: open_native_reader("a.tmx", b"tmx"), "str object expected; got bytes"),
        (lambda: open_native_reader("a.tmx", "tmx", 1, 2), "str or None object expected; got int"),
        (
            lambda: open_native_reader("a.tmx", "tmx", None, 2),
            "str or None object expected; got int",
        ),
        (lambda: open_native_reader("a.tmx", "tmx", mode=None), "str object expected; got None"),
        (
            lambda: open_native_po_reader(Path("a.po")),
            "str object expected; got pathlib._local.PosixPath",
        ),
        (
            lambda: open_native_po_reader("a.po", target_locale=["de"]),
            "str or None object expected; got list",
        ),
        (lambda: open_native_po_reader("a.po", mode=1), "str object expected; got int"),
        (lambda: try_native_materialize("a.tmx", None), "str object expected; got None"),
        (
            lambda: try_native_materialize("a.tmx", "tmx", domain=1),
            "str or None object expected; got int",
        ),
        (
            lambda: try_native_po_materialize("a.po", source_locale=None),
            "str object expected; got None",
        ),
        (lambda: try_native_po_materialize("a.po", mode=None), "str object expected; got None"),
    ],
)
def test_argument_types(call: Callable[[], Any], message: str) -> None:
    # Checked before the native module is asked for anything.
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


# ---------------------------------------------------------------------------------------------
# The PO reader's header on a streamed document


class PoHeader:
    """The header properties of a PO reader, with values a test chooses."""

    def __init__(self, **overrides: Any) -> None:
        self.source_locale = "en"
        self.target_locale = "de"
        self.target_locales = ["de"]
        self.export_origin = "poedit 3"
        self.export_timestamp = "2026-01-02 03:04+0000"
        self.source_language = "en"
        self.target_language = "de"
        self.target_languages = ["de"]
        self.extensions = {"input_format": "po", "po_import_mode": "gettext"}
        self.__dict__.update(overrides)


# The fields a PO reader's header sets, in the order they are assigned.
PO_HEADER_FIELDS = [
    "source_locale",
    "target_locale",
    "target_locales",
    "export_origin",
    "export_timestamp",
    "source_language",
    "target_language",
    "target_languages",
]


def streamed() -> StreamingStructure:
    """A streamed document whose header differs from `PoHeader` in every field."""
    extensions = {"input_format": "po", "old": 1}
    return StreamingStructure(
        "xx", "yy", iter(()), ("yy", "zz"), "0.7", "o", "t", "xx", "yy", ("yy",), extensions
    )


def header_fields(document: StreamingStructure) -> dict[str, Any]:
    return {name: getattr(document, name) for name in PO_HEADER_FIELDS}


def test_a_po_reader_header_is_applied_in_place() -> None:
    document = streamed()
    extensions = document.extensions
    items = document.items
    interchange._apply_po_reader_metadata(document, PoHeader())
    assert (document.source_locale, document.target_locale) == ("en", "de")
    assert document.target_locales == ("de",) and document.target_languages == ("de",)
    assert (document.export_origin, document.export_timestamp) == (
        "poedit 3",
        "2026-01-02 03:04+0000",
    )
    assert (document.source_language, document.target_language) == ("en", "de")
    # The same dictionary, holding exactly the reader's entries; format and items untouched.
    assert document.extensions is extensions
    assert extensions == {"input_format": "po", "po_import_mode": "gettext"}
    assert document.format_version == "0.7" and document.items is items


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("field", "value", "message", "assigned"),
    [
        ("source_locale", None, "str object expected; got None", 0),
        ("target_locale", 1, "str or None object expected; got int", 1),
        ("target_locales", ("de",), "list object expected; got tuple[str]", 2),
        ("export_origin", None, "str object expected; got None", 3),
        ("target_languages", "de", "list object expected; got str", 7),
        ("extensions", [("a", "b")], "dict object expected; got list", 8),
    ],
)
def test_a_po_reader_header_of_the_wrong_type(
    field: str, value: Any, message: str, assigned: int
) -> None:
    document = streamed()
    before = header_fields(document)
    with pytest.raises(TypeError) as info:
        interchange._apply_po_reader_metadata(document, PoHeader(**{field: value}))
    assert str(info.value) == message
    after = header_fields(document)
    for name in PO_HEADER_FIELDS[:assigned]:
        expected = getattr(PoHeader(), name)
        assert after[name] == (tuple(expected) if isinstance(expected, list) else expected)
    for name in PO_HEADER_FIELDS[assigned:]:
        assert after[name] == before[name]
    if field == "extensions":
        # The failure comes after the document's own entries were cleared.
        assert document.extensions == {}


# ---------------------------------------------------------------------------------------------
# The native TMX, XLIFF and PO readers


@pytest.mark.native("Reader")
@pytest.mark.parametrize("batch_size", BATCH_SIZES)
@pytest.mark.parametrize("target_language", [None, "de"])
def test_tmx_records_at_every_batch_size(
    files: SampleFiles, batch_size: int, target_language: str | None
) -> None:
    path = files.tmx(count=20)
    reader = open_native_reader(str(path), "tmx", target_language=target_language)
    assert reader.source_locale == "en"
    records = list(iter_native_records(reader, batch_size))
    assert [record[1] for record in records] == [f"u{i}" for i in range(20)]
    complex_flag, unit_id, source, target, targets, status, extensions, fragment = records[3]
    assert (complex_flag, unit_id, source) == (False, "u3", "Hello 3 – ✓")
    # With a target language asked for, the unit's translation is its main target; without
    # one, every target is in the list.
    if target_language:
        assert (target, targets) == ("Hallo 3 – ä", [])
    else:
        assert (target, targets) == (None, [("de", "Hallo 3 – ä")])
    assert fragment is None
    assert type(status) is str and extensions["unit_id"] == "u3"
    assert reader.closed is True
    assert reader.target_locales == ["de"]


@pytest.mark.native("Reader")
def test_600_tmx_units_come_in_three_reads(files: SampleFiles) -> None:
    reader = CountingReader(open_native_reader(str(files.tmx(count=600)), "tmx"))
    assert len(list(iter_native_records(reader))) == 600
    assert reader.lengths == [256, 256, 88, 0] and reader.close_calls == 1


@pytest.mark.native("Reader")
@pytest.mark.parametrize("batch_size", BATCH_SIZES)
def test_a_tmx_with_a_malformed_third_unit(files: SampleFiles, batch_size: int) -> None:
    broken = '\n    <tu tuid="u2"><tuv xml:lang="en"><seg>broken</tuv></tu>'
    path = files.write("broken.tmx", tmx_text(sample_units(2), raw_units=broken))
    reader = open_native_reader(str(path), "tmx")
    seen = []
    with pytest.raises(ValueError):
        for record in iter_native_records(reader, batch_size):
            seen.append(record[1])
    assert seen == ["u0", "u1"] and reader.closed is True


@pytest.mark.native("Reader")
def test_a_closed_interchange_reader(files: SampleFiles) -> None:
    reader = open_native_reader(str(files.tmx()), "tmx")
    reader.close()
    with pytest.raises(RuntimeError, match="^native interchange reader is closed$"):
        next(iter_native_records(reader))


def open_and_close(path: str, format_name: str, mode: str) -> None:
    open_native_reader(path, format_name, mode=mode).close()


def materialize(path: str, format_name: str, mode: str) -> None:
    try_native_materialize(path, format_name, mode=mode)


@pytest.mark.native("Reader", "materialize_interchange")
@pytest.mark.parametrize("read", [open_and_close, materialize])
@pytest.mark.parametrize(
    ("format_name", "mode", "message"),
    [
        ("TMX", "full", "format_name must be 'tmx' or 'xliff', got \"TMX\""),
        ("po", "full", "format_name must be 'tmx' or 'xliff', got \"po\""),
        ("tmx", "Full", "mode must be 'full', 'text', or 'text_status', got \"Full\""),
        ("tmx", "auto", "mode must be 'full', 'text', or 'text_status', got \"auto\""),
    ],
)
def test_format_and_mode_are_validated_natively(
    files: SampleFiles,
    read: Callable[[str, str, str], None],
    format_name: str,
    mode: str,
    message: str,
) -> None:
    with pytest.raises(ValueError) as info:
        read(str(files.tmx()), format_name, mode)
    assert str(info.value) == message


@pytest.mark.native("PoReader")
@pytest.mark.parametrize("batch_size", BATCH_SIZES)
def test_po_units_at_every_batch_size(files: SampleFiles, batch_size: int) -> None:
    reader = open_native_po_reader(str(files.po(count=9)), "en-GB")
    items = list(iter_native_po_records(reader, batch_size))
    assert [data.source for _, data in items] == [f"Hello {i} – ✓" for i in range(9)]
    assert all(type(data) is Data for _, data in items)
    assert reader.closed is True
    assert (reader.source_locale, reader.target_locale) == ("en-GB", "de")


@pytest.mark.native("PoReader")
def test_a_closed_po_reader(files: SampleFiles) -> None:
    reader = open_native_po_reader(str(files.po()))
    reader.close()
    with pytest.raises(RuntimeError, match="^native PO reader is closed$"):
        next(iter_native_po_records(reader))


@pytest.mark.native("PoReader")
def test_the_po_reader_validates_its_mode(files: SampleFiles) -> None:
    with pytest.raises(ValueError) as info:
        open_native_po_reader(str(files.po()), mode="full")
    assert str(info.value) == (
        "PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got \"full\""
    )


@pytest.mark.native("PoReader")
def test_a_po_reader_header_on_a_document(files: SampleFiles) -> None:
    reader = open_native_po_reader(str(files.po()))
    list(iter_native_po_records(reader))
    document = streamed()
    extensions = document.extensions
    interchange._apply_po_reader_metadata(document, reader)
    assert document.extensions is extensions and extensions == reader.extensions
    assert document.target_locale == reader.target_locale == "de"
    assert "old" not in extensions


# ---------------------------------------------------------------------------------------------
# Materialising whole files


@pytest.mark.native("materialize_interchange")
@pytest.mark.parametrize("as_path", [False, True])
def test_a_simple_tmx_becomes_a_document(files: SampleFiles, as_path: bool) -> None:
    path = files.tmx(count=4)
    document = try_native_materialize(path if as_path else str(path), "tmx", domain="Shop")
    assert type(document) is BaseStructure
    assert list(document.data) == ["u0", "u1", "u2", "u3"]
    assert document.data["u2"].source == "Hello 2 – ✓"
    assert all(unit.extensions["domain"] == "Shop" for unit in document.data.values())


@pytest.mark.native("materialize_interchange")
def test_files_that_need_the_package_reader_give_none(files: SampleFiles) -> None:
    complex_unit = (
        '\n    <tu tuid="c"><note>n<b/></note><tuv xml:lang="en"><seg>a <ph x="1"/> b</seg></tuv></tu>'
    )
    tmx = files.write("complex.tmx", tmx_text(sample_units(2), raw_units=complex_unit))
    assert try_native_materialize(tmx, "tmx") is None
    two_targets = xliff_text([("fr", sample_units(1)), ("de", [("v", "x", "y")])])
    assert try_native_materialize(files.write("two.xlf", two_targets), "xliff") is None
    simple = try_native_materialize(files.xliff(), "xliff")
    assert type(simple) is BaseStructure and len(simple.data) == 3


@pytest.mark.native("materialize_po")
def test_a_po_file_becomes_a_document(files: SampleFiles) -> None:
    path = files.po(count=5)
    document = try_native_po_materialize(path)
    # The empty source locale reaches the native side as None.
    assert document == _travex.materialize_po(str(path), None, None, "auto")
    assert type(document) is BaseStructure and len(document.data) == 5
    given = try_native_po_materialize(str(path), source_locale="en-GB", target_locale="de")
    assert given.source_locale == "en-GB"
    with pytest.raises(ValueError, match="^PO mode must be 'auto'"):
        try_native_po_materialize(path, mode="text")


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("name", "result", "message"),
    [
        (
            "materialize_interchange",
            {},
            "vemra.data.structure.BaseStructure or None object expected; got dict",
        ),
        ("materialize_po", None, "vemra.data.structure.BaseStructure object expected; got None"),
    ],
)
def test_the_materialisers_result_is_checked(
    monkeypatch: pytest.MonkeyPatch, name: str, result: Any, message: str
) -> None:
    calls: list[tuple[Any, ...]] = []

    def stand_in(*args: Any) -> Any:
        calls.append(args)
        return result

    monkeypatch.setattr(_travex, name, stand_in, raising=False)
    call = (
        (lambda: try_native_materialize(Path("a.tmx"), "tmx", target_language="de"))
        if name == "materialize_interchange"
        else (lambda: try_native_po_materialize(Path("a.po")))
    )
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    expected = (
        ("a.tmx", "tmx", None, "de", None, "full")
        if name == "materialize_interchange"
        else ("a.po", None, None, "auto")
    )
    assert calls == [expected]
