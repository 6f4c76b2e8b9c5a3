"""VemraExtractor over the native line-format reader: header, iterations, faults, async."""

from __future__ import annotations

import asyncio
import subprocess
import sys
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

import vemra
from vemra import _travex
from vemra.data.structure import Data, TargetData, TranslationStatus
from vemra.parsers.async_bridge import AsyncExtractionBridge
from vemra.parsers.vemra import extraction
from vemra.parsers.vemra.extraction import NativeVemraReader, VemraExtractor

# Every read path runs at these batch sizes: batch boundaries are where streaming readers break.
BATCH_SIZES = (1, 2, 3, 7, 256)

FULL_HEADER: dict[str, Any] = {
    "source_locale": "en-GB",
    "target_locale": None,
    "target_locales": ["de", "fr-CA"],
    "format_version": "0.2",
    "export_origin": "vemra tests",
    "export_timestamp": "2026-02-03T04:05:06Z",
    "source_language": "en",
    "target_language": None,
    "target_languages": ["de", "fr"],
    "extensions": {"input_format": "po", "project": "Zürich"},
}

EMPTY_HEADER: dict[str, Any] = {
    "source_locale": "en",
    "target_locale": None,
    "target_locales": [],
    "format_version": "0.1",
    "export_origin": "",
    "export_timestamp": "",
    "source_language": None,
    "target_language": None,
    "target_languages": [],
    "extensions": {},
}

# The extractor's header before any reader has been opened.
INITIAL_HEADER: dict[str, Any] = {
    "source_locale": "",
    "target_locale": None,
    "target_locales": (),
    "format_version": "0.1",
    "export_origin": "",
    "export_timestamp": "",
    "source_language": None,
    "target_language": None,
    "target_languages": (),
    "extensions": {},
}


def unit(index: int) -> tuple[str, Data]:
    """Unit `index` of every generated document: multibyte text, a target on odd units."""
    targets = {"de": TargetData(f"Ziel {index} – ä", TranslationStatus.TRANSLATED)}
    return (f"ü-{index}", Data(f"Source {index} – ✓", targets=targets if index % 2 else {}))


def units(count: int) -> list[tuple[str, Data]]:
    return [unit(i) for i in range(count)]


def write_vemra(path: Path, count: int, **header: Any) -> Path:
    """A valid file of `count` generated units."""
    writer = _travex.VemraWriter(str(path), **dict(EMPTY_HEADER, **header))
    for unit_id, data in units(count):
        writer.write(unit_id, data)
    writer.close()
    return path


def write_faulty_vemra(path: Path, good: int) -> tuple[Path, str]:
    """`good` well-formed units, then one whose status is no status word; returns the path and
    the reader's message for the fault."""
    lines = ["@vemra 1", "document {", '  source_locale = "en"', "}"]
    for index in range(good):
        lines += [f'unit "ü-{index}" {{', f'  source = "Source {index} – ✓"', "}"]
    lines += ['unit "ö-bad" {', '  source = "ä"', "  status = fuzzy", "}"]
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    status_line = 4 + 3 * good + 3
    return path, f'VMR013 at line {status_line}, column 3: invalid status value "fuzzy"'


def header_of(extractor: VemraExtractor) -> dict[str, Any]:
    return {name: getattr(extractor, name) for name in INITIAL_HEADER}


def chunks(count: int, size: int) -> list[int]:
    return [min(size, count - start) for start in range(0, count, size)]


@pytest.fixture
def batch_size(request: pytest.FixtureRequest, monkeypatch: pytest.MonkeyPatch) -> int:
    """Sets both read sizes of the extractor module for one test."""
    size: int = request.param
    monkeypatch.setattr(extraction, "_NATIVE_BATCH_SIZE", size)
    monkeypatch.setattr(extraction, "_ASYNC_BATCH_SIZE", size)
    return size


class StandInReader:
    """A reader of the native reader's shape whose values a test chooses, to show what the
    extractor checks of them."""

    def __init__(self, batches: list[Any] | None = None, **values: Any) -> None:
        fields = dict(EMPTY_HEADER)
        fields.update(values)
        self.__dict__.update(fields)
        self.closed = values.get("closed", False)
        self.batches = list(batches or [])
        self.close_calls = 0
        self.close_result: Any = None

    def read_batch(self, batch_size: int = 256) -> Any:
        return self.batches.pop(0) if self.batches else []

    def close(self) -> Any:
        self.close_calls += 1
        return self.close_result


# ---------------------------------------------------------------------------------------------
# Construction and header


def test_module_constants_and_package_surface() -> None:
    assert extraction._NATIVE_BATCH_SIZE == 256
    assert extraction._ASYNC_BATCH_SIZE == 256
    package = vemra.parsers.vemra
    assert package.__all__ == ["VemraExtractor"]
    assert package.VemraExtractor is VemraExtractor
    assert VemraExtractor.__module__ == "vemra.parsers.vemra.extraction"
    with pytest.raises(TypeError):
        NativeVemraReader()  # type: ignore[misc]


def test_eager_construction_copies_the_header(tmp_path: Path) -> None:
    path = write_vemra(tmp_path / "full.vemra", 3, **FULL_HEADER)
    extractor = VemraExtractor(str(path))
    expected = dict(FULL_HEADER, target_locales=("de", "fr-CA"), target_languages=("de", "fr"))
    assert header_of(extractor) == expected
    assert extractor.filepath == str(path)
    reader = extractor._reader
    assert reader is not None and reader.closed is False
    # The extensions are a copy of the extractor's own.
    extractor.extensions["project"] = "changed"
    extractor.extensions["new"] = "1"
    assert reader.extensions == FULL_HEADER["extensions"]
    assert list(extractor.extract()) == units(3)


def test_lazy_construction_touches_no_file(tmp_path: Path) -> None:
    missing = tmp_path / "missing.vemra"
    extractor = VemraExtractor(str(missing), eager=False)
    assert header_of(extractor) == INITIAL_HEADER
    assert extractor._reader is None
    for make in (extractor.extract, extractor.extract_batches):
        iterator: Iterator[Any] = make()
        with pytest.raises(FileNotFoundError):
            next(iterator)
        assert header_of(extractor) == INITIAL_HEADER
    assert extractor._reader is None


def test_missing_file_fails_in_the_constructor(tmp_path: Path) -> None:
    with pytest.raises(FileNotFoundError) as info:
        VemraExtractor(str(tmp_path / "missing.vemra"))
    assert info.value.filename == str(tmp_path / "missing.vemra")


@pytest.mark.parametrize(
    ("content", "message"),
    [
        ("@vemra 2\n", "unsupported"),
        ('document {\n  source_locale = "en"\n}\n', "@vemra"),
    ],
)
@pytest.mark.parametrize("eager", [True, False])
def test_a_rejected_preamble_comes_from_the_open(
    tmp_path: Path, content: str, message: str, eager: bool
) -> None:
    path = tmp_path / "bad.vemra"
    path.write_text(content, encoding="utf-8")
    with pytest.raises(ValueError) as native:
        _travex.VemraReader(str(path))
    assert message in str(native.value)
    with pytest.raises(ValueError) as info:
        list(VemraExtractor(str(path), eager=eager).extract())
    assert info.value.args == native.value.args


@pytest.mark.parametrize("make", ["extract", "extract_batches"])
def test_a_lazy_header_is_filled_by_the_first_step(tmp_path: Path, make: str) -> None:
    path = write_vemra(tmp_path / "lazy.vemra", 2, **FULL_HEADER)
    extractor = VemraExtractor(str(path), eager=False)
    iterator: Iterator[Any] = getattr(extractor, make)()
    assert header_of(extractor) == INITIAL_HEADER
    next(iterator)
    assert extractor.source_locale == "en-GB"
    assert extractor.target_locales == ("de", "fr-CA")
    assert extractor.extensions == FULL_HEADER["extensions"]
    iterator.close()


def test_a_header_only_file(tmp_path: Path) -> None:
    path = write_vemra(tmp_path / "empty.vemra", 0, **FULL_HEADER)
    extractor = VemraExtractor(str(path))
    assert list(extractor.extract()) == []
    assert extractor._reader is not None and extractor._reader.closed is True
    assert extractor.target_languages == ("de", "fr")
    assert list(VemraExtractor(str(path)).extract_batches()) == []


# ---------------------------------------------------------------------------------------------
# Iteration


@pytest.mark.parametrize("batch_size", BATCH_SIZES, indirect=True)
@pytest.mark.parametrize("count", [1, 2, 5, 255, 256, 257, 600])
def test_every_unit_in_document_order(tmp_path: Path, batch_size: int, count: int) -> None:
    path = write_vemra(tmp_path / "units.vemra", count)
    extractor = VemraExtractor(str(path))
    assert list(extractor.extract()) == units(count)
    assert extractor._reader is not None and extractor._reader.closed is True
    batches = list(VemraExtractor(str(path)).extract_batches())
    assert [len(batch) for batch in batches] == chunks(count, batch_size)
    assert all(type(batch) is list for batch in batches)
    assert [item for batch in batches for item in batch] == units(count)


def test_exactly_one_and_a_bit_of_a_batch(tmp_path: Path) -> None:
    path = write_vemra(tmp_path / "256.vemra", 256)
    assert [len(b) for b in VemraExtractor(str(path)).extract_batches()] == [256]
    path = write_vemra(tmp_path / "257.vemra", 257)
    assert [len(b) for b in VemraExtractor(str(path)).extract_batches()] == [256, 1]


def test_successive_iterations_each_read_the_whole_file(tmp_path: Path) -> None:
    path = write_vemra(tmp_path / "twice.vemra", 5, **FULL_HEADER)
    extractor = VemraExtractor(str(path))
    first_reader = extractor._reader
    assert list(extractor.extract()) == units(5)
    extractor.source_locale = "changed"
    extractor.extensions = {}
    assert list(extractor.extract()) == units(5)
    # A new reader at the start of the file, and the header copied again.
    assert extractor._reader is not first_reader
    assert header_of(extractor)["source_locale"] == "en-GB"
    assert extractor.extensions == FULL_HEADER["extensions"]


@pytest.mark.parametrize("make", ["extract", "extract_batches"])
def test_closing_after_the_first_step_closes_the_reader(tmp_path: Path, make: str) -> None:
    path = write_vemra(tmp_path / "close.vemra", 600)
    extractor = VemraExtractor(str(path))
    iterator: Iterator[Any] = getattr(extractor, make)()
    next(iterator)
    iterator.close()
    assert extractor._reader is not None and extractor._reader.closed is True
    with pytest.raises(StopIteration):
        next(iterator)
    assert next(extractor.extract()) == unit(0)


def test_closing_an_idle_iterator_leaves_the_eager_reader_open(tmp_path: Path) -> None:
    path = write_vemra(tmp_path / "idle.vemra", 3)
    extractor = VemraExtractor(str(path))
    reader = extractor._reader
    idle = extractor.extract()
    idle.close()
    assert reader is not None and reader.closed is False
    assert list(extractor.extract()) == units(3)
    assert extractor._reader is reader


@pytest.mark.parametrize("batch_size", BATCH_SIZES, indirect=True)
def test_a_malformed_fifth_unit(tmp_path: Path, batch_size: int) -> None:
    path, message = write_faulty_vemra(tmp_path / "fifth.vemra", 4)
    extractor = VemraExtractor(str(path))
    seen: list[tuple[str, Data]] = []
    with pytest.raises(ValueError) as info:
        for item in extractor.extract():
            seen.append(item)
    assert info.value.args == (message,)
    assert [unit_id for unit_id, _ in seen] == ["ü-0", "ü-1", "ü-2", "ü-3"]
    assert extractor._reader is not None and extractor._reader.closed is True


@pytest.mark.parametrize("batch_size", BATCH_SIZES, indirect=True)
def test_a_malformed_300th_unit_in_lists(tmp_path: Path, batch_size: int) -> None:
    path, message = write_faulty_vemra(tmp_path / "300th.vemra", 299)
    iterator = VemraExtractor(str(path)).extract_batches()
    sizes = []
    with pytest.raises(ValueError) as info:
        for batch in iterator:
            sizes.append(len(batch))
    assert info.value.args == (message,)
    assert sizes == chunks(299, batch_size)
    with pytest.raises(StopIteration):
        next(iterator)


@pytest.mark.parametrize("batch_size", [1], indirect=True)
def test_interleaved_iterations_share_one_reader(tmp_path: Path, batch_size: int) -> None:
    path = write_vemra(tmp_path / "shared.vemra", 4)
    extractor = VemraExtractor(str(path))
    first, second = extractor.extract(), extractor.extract()
    assert [next(first), next(second), next(first), next(second)] == units(4)
    assert list(first) == []
    with pytest.raises(RuntimeError, match="^Vemra reader is closed$"):
        next(second)


def test_native_module_is_loaded_by_the_first_open_only() -> None:
    code = (
        "import sys\n"
        "import vemra.parsers.vemra.extraction as m\n"
        "m.VemraExtractor('missing.vemra', eager=False)\n"
        "assert 'vemra._travex' not in sys.modules, 'loaded too early'\n"
        "try:\n"
        "    m.VemraExtractor('missing.vemra')\n"
        "except FileNotFoundError:\n"
        "    pass\n"
        "assert 'vemra._travex' in sys.modules\n"
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


def test_a_missing_native_module_fails_the_open(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    path = write_vemra(tmp_path / "any.vemra", 1)
    lazy = VemraExtractor(str(path), eager=False)
    monkeypatch.setitem(sys.modules, "vemra._travex", None)
    with pytest.raises(ImportError):
        VemraExtractor(str(path))
    with pytest.raises(ImportError):
        next(lazy.extract())


# ---------------------------------------------------------------------------------------------
# What the extractor checks of its reader and its fields


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("field", "value", "message", "copied"),
    [
        ("source_locale", None, "str object expected; got None", 0),
        ("target_locale", 5, "str or None object expected; got int", 1),
        ("target_locales", ("de",), "list object expected; got tuple[str]", 2),
        ("format_version", b"0.1", "str object expected; got bytes", 3),
        ("target_languages", "de", "list object expected; got str", 8),
        ("extensions", [("k", "v")], "dict object expected; got list", 9),
    ],
)
def test_reader_values_of_the_wrong_type(field: str, value: Any, message: str, copied: int) -> None:
    extractor = VemraExtractor("unused.vemra", eager=False)
    values = dict(FULL_HEADER, **{field: value})
    with pytest.raises(TypeError) as info:
        extractor._sync_metadata(StandInReader(**values))
    assert str(info.value) == message
    # The fields before the bad one hold their new values, the rest their old ones.
    names = list(INITIAL_HEADER)
    for name in names[:copied]:
        expected = FULL_HEADER[name]
        assert getattr(extractor, name) == (
            tuple(expected) if isinstance(expected, list) else expected
        )
    for name in names[copied:]:
        assert getattr(extractor, name) == INITIAL_HEADER[name]


@pytest.mark.compiled
def test_closed_must_be_a_bool() -> None:
    extractor = VemraExtractor("unused.vemra", eager=False)
    extractor._reader = StandInReader(closed=0)
    with pytest.raises(TypeError, match="^bool object expected; got int$"):
        extractor._ensure_reader()


@pytest.mark.compiled
@pytest.mark.parametrize("make", ["extract", "extract_batches"])
def test_a_batch_that_is_no_list_still_closes_the_reader(make: str) -> None:
    extractor = VemraExtractor("unused.vemra", eager=False)
    reader = StandInReader([(unit(0),)])
    extractor._reader = reader
    with pytest.raises(TypeError, match=r"^list object expected; got tuple\[tuple"):
        next(getattr(extractor, make)())
    assert reader.close_calls == 1


@pytest.mark.compiled
@pytest.mark.parametrize("make", ["extract", "extract_batches"])
def test_close_must_return_none(make: str) -> None:
    extractor = VemraExtractor("unused.vemra", eager=False)
    reader = StandInReader([[unit(0)]])
    reader.close_result = True
    extractor._reader = reader
    iterator: Iterator[Any] = getattr(extractor, make)()
    next(iterator)
    with pytest.raises(TypeError, match="^None object expected; got bool$"):
        next(iterator)
    assert reader.close_calls == 1


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("field", "value", "message"),
    [
        ("filepath", Path("x"), "str object expected; got pathlib._local.PosixPath"),
        ("source_locale", None, "str object expected; got None"),
        ("target_locales", ["de"], "tuple object expected; got list"),
        ("extensions", ("k",), "dict object expected; got tuple[str]"),
        ("target_language", 1, "str or None object expected; got int"),
    ],
)
def test_fields_are_typed(field: str, value: Any, message: str) -> None:
    extractor = VemraExtractor("unused.vemra", eager=False)
    with pytest.raises(TypeError) as info:
        setattr(extractor, field, value)
    assert str(info.value) == message
    assert header_of(extractor) == INITIAL_HEADER and extractor.filepath == "unused.vemra"
    with pytest.raises(AttributeError):
        delattr(extractor, field)
    anything = object()
    extractor._reader = anything  # type: ignore[assignment]
    assert extractor._reader is anything


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("args", "kwargs", "message"),
    [
        ((Path("a.vemra"),), {}, "str object expected; got pathlib._local.PosixPath"),
        (("a.vemra",), {"eager": 1}, "bool object expected; got int"),
    ],
)
def test_constructor_arguments_are_typed(
    args: tuple[Any, ...], kwargs: dict[str, Any], message: str
) -> None:
    with pytest.raises(TypeError) as info:
        VemraExtractor(*args, **kwargs)
    assert str(info.value) == message


def test_eager_is_keyword_only() -> None:
    with pytest.raises(TypeError):
        VemraExtractor("a.vemra", False)  # type: ignore[misc]


# ---------------------------------------------------------------------------------------------
# Async


async def test_extract_async_delivers_every_unit(tmp_path: Path) -> None:
    path = write_vemra(tmp_path / "async.vemra", 600)
    extractor = VemraExtractor(str(path), eager=False)
    bridge = extractor.extract_async()
    assert isinstance(bridge, AsyncExtractionBridge)
    received = [item async for item in bridge]
    assert received == units(600)
    assert extractor._reader is not None and extractor._reader.closed is True
    assert extractor.source_locale == "en"


@pytest.mark.parametrize("batch_size", [1, 256], indirect=True)
async def test_leaving_the_bridge_early_closes_the_reader(tmp_path: Path, batch_size: int) -> None:
    path = write_vemra(tmp_path / "early.vemra", 600)
    extractor = VemraExtractor(str(path))
    async with extractor.extract_async() as bridge:
        assert await bridge.__anext__() == unit(0)
        assert await bridge.__anext__() == unit(1)
    assert extractor._reader is not None and extractor._reader.closed is True


async def test_the_async_fault_follows_the_units_before_it(tmp_path: Path) -> None:
    path, message = write_faulty_vemra(tmp_path / "async-bad.vemra", 299)
    extractor = VemraExtractor(str(path))
    seen: list[str] = []
    with pytest.raises(ValueError) as info:
        async for unit_id, _ in extractor.extract_async():
            seen.append(unit_id)
    assert info.value.args == (message,)
    assert seen == [unit_id for unit_id, _ in units(299)]


async def test_a_lazy_open_fails_in_the_consumer(tmp_path: Path) -> None:
    extractor = VemraExtractor(str(tmp_path / "missing.vemra"), eager=False)
    bridge = extractor.extract_async()
    with pytest.raises(FileNotFoundError):
        await asyncio.wait_for(bridge.__anext__(), 10)
