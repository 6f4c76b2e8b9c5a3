"""Regeneration's frame: the unit provider's order rules, the entry points' argument checks and
signatures, and the asynchronous twins' cancellation."""

from __future__ import annotations

import asyncio
import inspect
import threading
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

from vemra.data.structure import BaseStructure, Data, StreamingStructure, Tags, TargetData
from vemra.exporters import regen
from vemra.exporters.regen import (
    _limits,
    regen_csv,
    regen_csv_async,
    regen_po,
    regen_po_async,
    regen_tmx,
    regen_xliff,
    regen_xlsx,
)
from vemra.exporters.regen._base import (
    _base_language,
    _find_target_column,
    _replacement_for_unit,
    _UnitProvider,
)
from vemra.exporters.regen._csv import _prepend_row, _replace_row_targets

STRUCTURE = "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure]"


class Items:
    """A one-pass item source that records what was read and whether it was cleaned up."""

    def __init__(self, pairs: list[tuple[str, Any]], *, fail_at: int = -1) -> None:
        self.pairs = pairs
        self.fail_at = fail_at
        self.read: list[str] = []
        self.closed = False
        self.started = False

    def __iter__(self) -> Iterator[Any]:
        return self._generate()

    def _generate(self) -> Iterator[Any]:
        self.started = True
        try:
            for position, pair in enumerate(self.pairs):
                if position == self.fail_at:
                    raise OSError("source broke")
                self.read.append(pair[0] if isinstance(pair, tuple) else "?")
                yield pair
        finally:
            self.closed = True


def tagged(text: str) -> Data:
    # A unit with inline structure is prepared into a new object each time.
    return Data(text, target=text.upper(), tags=Tags())


def streaming(items: Items, target_locale: str | None = "fr") -> StreamingStructure:
    return StreamingStructure("en", target_locale, iter(items))


# ---------------------------------------------------------------------------------------------
# Provider


def test_streaming_scan_is_forward_only() -> None:
    items = Items([("A", tagged("a")), ("B", tagged("b")), ("C", tagged("c"))])
    provider = _UnitProvider(streaming(items), resolve_placeholders=True)
    assert items.read == []
    b = provider.get("B", "fr")
    assert b is not None and b.source == "b" and items.read == ["A", "B"]
    assert provider.get("A") is None
    assert items.read == ["A", "B", "C"] and items.closed
    c = provider.get("C")
    assert c is not None and c.source == "c"
    assert provider.get("B") is None and provider.get("Z") is None
    assert items.read == ["A", "B", "C"]


def test_streaming_repeated_question_is_prepared_once() -> None:
    items = Items([("A", tagged("a")), ("B", tagged("b"))])
    with _UnitProvider(streaming(items), resolve_placeholders=False) as provider:
        first = provider.get("A", "fr")
        assert first is not None
        assert provider.get("A", None) is first
        assert provider.get("A", "de") is first
    assert items.closed and items.read == ["A"]


def test_in_memory_any_order_and_cache() -> None:
    units = {"A": tagged("a"), "C": tagged("c"), "plain": Data("p", target="P")}
    document = BaseStructure("en", "fr", units)
    provider = _UnitProvider(document, resolve_placeholders=True)
    c1 = provider.get("C")
    assert c1 is not None and c1.source == "c"
    assert provider.get("missing") is None
    assert provider.get("C") is c1
    a = provider.get("A")
    assert a is not None and a.source == "a"
    c2 = provider.get("C")
    assert c2 is not None and c2 is not c1 and c2.source == "c"
    # A unit without inline structure is the document's own object.
    assert provider.get("plain") is units["plain"]
    provider.close()
    provider.close()
    assert provider.get("A") is not None


def test_close_releases_the_source_twice_safely() -> None:
    items = Items([("A", Data("a")), ("B", Data("b"))])
    provider = _UnitProvider(streaming(items), resolve_placeholders=True)
    assert provider.get("A") is not None
    provider.close()
    assert items.closed
    provider.close()
    assert provider.get("B") is None and items.read == ["A"]


@pytest.mark.parametrize(
    ("item", "message"),
    [
        (["A", Data("a")], "tuple[str, vemra.data.structure.Data] object expected; got list"),
        (("A", "a"), "tuple[str, vemra.data.structure.Data] object expected; got tuple"),
        ((1, Data("a")), "tuple[str, vemra.data.structure.Data] object expected; got tuple"),
    ],
)
def test_malformed_item_closes_first(item: Any, message: str) -> None:
    items = Items([("A", Data("a")), item, ("C", Data("c"))])
    provider = _UnitProvider(streaming(items), resolve_placeholders=True)
    with pytest.raises(TypeError) as raised:
        provider.get("C")
    assert str(raised.value) == message
    assert items.closed
    assert provider.get("C") is None


def test_source_error_propagates_after_closing() -> None:
    items = Items([("A", Data("a")), ("B", Data("b"))], fail_at=1)
    provider = _UnitProvider(streaming(items), resolve_placeholders=True)
    with pytest.raises(OSError, match="^source broke$"):
        provider.get("B")
    assert items.closed


def test_in_memory_value_of_another_type() -> None:
    document = BaseStructure("en", "fr", {"A": Data("a")})
    document.data["B"] = "text"  # type: ignore[assignment]
    provider = _UnitProvider(document, resolve_placeholders=True)
    with pytest.raises(TypeError) as raised:
        provider.get("B")
    assert str(raised.value) == "vemra.data.structure.Data or None object expected; got str"


@pytest.mark.parametrize(
    ("unit", "locale", "expected"),
    [
        (None, "fr", None),
        (None, None, None),
        (Data("s", target="legacy", targets={"fr": TargetData("fr text")}), "fr", "fr text"),
        (Data("s", target="legacy", targets={"fr": TargetData("fr text")}), "de", "legacy"),
        (Data("s", targets={"fr": TargetData("fr text")}), "de", None),
        (Data("s", target="legacy", targets={"fr": TargetData("only")}), None, "only"),
        (Data("s", target="", targets={}), "fr", ""),
    ],
)
def test_replacement_for_unit(unit: Data | None, locale: str | None, expected: str | None) -> None:
    assert _replacement_for_unit(unit, locale) == expected


# ---------------------------------------------------------------------------------------------
# Entry points and their twins


def test_limits_are_plain_values() -> None:
    expected: dict[str, object] = {
        "_COPY_BUFFER_BYTES": 1048576,
        "_MAX_ZIP_ENTRIES": 100000,
        "_MAX_COMPRESSED_BYTES": 2147483648,
        "_MAX_UNCOMPRESSED_BYTES": 8589934592,
        "_MAX_MEMBER_BYTES": 2147483648,
        "_MAX_WORKBOOK_XML_BYTES": 16777216,
        "_MAX_RELATIONSHIPS_XML_BYTES": 16777216,
        "_MAX_SHARED_STRINGS_XML_BYTES": 536870912,
        "_MAX_WORKSHEET_XML_BYTES": 536870912,
        "_MAX_OUTPUT_WORKSHEET_BYTES": 4294967296,
        "_MAX_MEMBER_NAME_BYTES": 4096,
        "_MAX_SHARED_STRINGS": 10000000,
        "_MAX_CELL_CHARACTERS": 32767,
        "_MAX_ROW_COLUMNS": 16384,
        "_SHARED_STRING_CACHE_ENTRIES": 256,
        "_MAX_PO_BLOCK_CHARACTERS": 67108864,
        "_MAX_XML_EPILOG_BYTES": 16777216,
        "_MAX_XML_RECORD_ELEMENTS": 250000,
        "_MAX_XML_RECORD_CHARACTERS": 67108864,
    }
    for name, value in expected.items():
        found = getattr(regen, name)
        assert type(found) is int and found == value, name
    assert type(regen._MAX_COMPRESSION_RATIO) is float and regen._MAX_COMPRESSION_RATIO == 1000.0
    assert regen.XLIFF_NS == "urn:oasis:names:tc:xliff:document:1.2"
    assert regen.XML_NS == "http://www.w3.org/XML/1998/namespace"
    assert regen.SHEET_NS == "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


@pytest.mark.parametrize("name", sorted(name for name in vars(_limits) if name.isupper()))
def test_a_limit_on_the_package_is_the_one_the_engines_read(name: str) -> None:
    original = getattr(_limits, name)
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(regen, name, 7)
        assert (getattr(_limits, name), getattr(regen, name)) == (7, 7)
        assert name not in vars(regen)
        setattr(regen, name, 8)
        assert getattr(_limits, name) == 8
    assert (getattr(_limits, name), getattr(regen, name)) == (original, original)


TABULAR = (
    "target_locale=None, source_locale='', header_mode='auto', include_header_as_data=False, "
    "source_column='auto', target_column='auto', target_columns=None, id_column='auto', "
    "status_column='auto', comment_column='auto', "
)
SIGNATURES = {
    "regen_csv": "(document, original_filepath, output_path, *, "
    + TABULAR
    + "preserve_extra_columns=True, strict_language_headers=True, resolve_placeholders=True)",
    "regen_xlsx": "(document, original_filepath, output_path, *, "
    + TABULAR
    + "sheet_name='', sheet_index=0, preserve_extra_columns=True, "
    "strict_language_headers=True, resolve_placeholders=True)",
    "regen_xliff": "(document, original_filepath, output_path, *, target_locale=None, "
    "resolve_placeholders=True)",
    "regen_tmx": "(document, original_filepath, output_path, *, target_locale=None, "
    "resolve_placeholders=True)",
    "regen_po": "(document, original_filepath, output_path, *, target_locale=None, "
    "resolve_placeholders=True)",
}


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_twins_are_coroutine_functions_with_their_signatures(name: str) -> None:
    twin = getattr(regen, name + "_async")
    assert inspect.iscoroutinefunction(twin)
    assert str(inspect.signature(twin)) == SIGNATURES[name]


@pytest.mark.compiled
@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_entry_point_signatures(name: str) -> None:
    signature = str(inspect.signature(getattr(regen, name)))
    assert signature.replace(" -> None", "") == SIGNATURES[name]


DOCUMENT = BaseStructure("en", "fr", {})


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("function", "args", "keywords", "message"),
    [
        (regen_po, ({},), {}, STRUCTURE + " object expected; got dict"),
        (regen_po, (None,), {}, STRUCTURE + " object expected; got None"),
        (regen_po, (DOCUMENT,), {"target_locale": 5}, "str or None object expected; got int"),
        (regen_po, (DOCUMENT,), {"resolve_placeholders": 1}, "bool object expected; got int"),
        (
            regen_xliff,
            (DOCUMENT,),
            {"resolve_placeholders": None},
            "bool object expected; got None",
        ),
        (
            regen_tmx,
            (DOCUMENT,),
            {"target_locale": b"fr"},
            "str or None object expected; got bytes",
        ),
        (regen_csv, (DOCUMENT,), {"header_mode": 5}, "str object expected; got int"),
        (regen_csv, (DOCUMENT,), {"include_header_as_data": 1}, "bool object expected; got int"),
        (regen_csv, (DOCUMENT,), {"source_locale": None}, "str object expected; got None"),
        (regen_csv, (DOCUMENT,), {"comment_column": []}, "str object expected; got list"),
        (
            regen_csv,
            (DOCUMENT,),
            {"strict_language_headers": "yes"},
            "bool object expected; got str",
        ),
        (regen_xlsx, (DOCUMENT,), {"sheet_index": "0"}, "int object expected; got str"),
        (regen_xlsx, (DOCUMENT,), {"sheet_name": 0}, "str object expected; got int"),
        # The first failure in parameter order wins.
        (
            regen_csv,
            (DOCUMENT,),
            {"header_mode": 5, "target_locale": 1},
            "str or None object expected; got int",
        ),
    ],
)
def test_argument_checks(
    function: Any, args: tuple[Any, ...], keywords: dict[str, Any], message: str, tmp_path: Path
) -> None:
    original = tmp_path / "in.po"
    output = tmp_path / "sub" / "out.po"
    with pytest.raises(TypeError) as raised:
        function(*args, original, output, **keywords)
    assert str(raised.value) == message
    assert list(tmp_path.iterdir()) == []


@pytest.mark.compiled
def test_twin_checks_at_the_call(tmp_path: Path) -> None:
    with pytest.raises(TypeError) as raised:
        regen_csv_async(DOCUMENT, tmp_path / "a.csv", tmp_path / "b.csv", header_mode=5)  # type: ignore[arg-type]
    assert str(raised.value) == "str object expected; got int"
    with pytest.raises(TypeError) as raised:
        regen_csv_async(DOCUMENT, "a", "b", include_header_as_data=1)  # type: ignore[arg-type]
    assert str(raised.value) == "bool object expected; got int"
    assert list(tmp_path.iterdir()) == []


def test_bad_calls_are_the_interpreters(tmp_path: Path) -> None:
    with pytest.raises(TypeError):
        regen_po(DOCUMENT, "a")  # type: ignore[call-arg]
    with pytest.raises(TypeError):
        regen_po(DOCUMENT, "a", "b", "c")  # type: ignore[misc]
    with pytest.raises(TypeError):
        regen_po(DOCUMENT, "a", "b", locale="fr")  # type: ignore[call-arg]


@pytest.mark.parametrize("function", [regen_xlsx])
def test_a_missing_workbook_touches_nothing(function: Any, tmp_path: Path) -> None:
    with pytest.raises(FileNotFoundError):
        function(DOCUMENT, tmp_path / "in", tmp_path / "out.xlsx")
    assert list(tmp_path.iterdir()) == []


# ---------------------------------------------------------------------------------------------
# Asynchronous runs

PO = 'msgid "a"\nmsgstr ""\n\nmsgid "b"\nmsgstr ""\n\nmsgid "c"\nmsgstr ""\n'


class HeldItems(Items):
    """Items whose source stops after the first unit until the test releases it, and that
    record the thread they were read on."""

    def __init__(self, pairs: list[tuple[str, Any]]) -> None:
        super().__init__(pairs)
        self.reached = threading.Event()
        self.release = threading.Event()
        self.threads: set[int] = set()

    def _generate(self) -> Iterator[Any]:
        self.started = True
        try:
            for position, pair in enumerate(self.pairs):
                self.threads.add(threading.get_ident())
                if position == 1:
                    self.reached.set()
                    self.release.wait(10)
                self.read.append(pair[0])
                yield pair
        finally:
            self.closed = True


def po_units() -> list[tuple[str, Any]]:
    return [(key, Data(key, target=key.upper())) for key in ("a", "b", "c")]


def leftovers(directory: Path) -> list[str]:
    return sorted(path.name for path in directory.iterdir() if path.name.startswith("."))


async def test_awaited_twin_writes_what_the_sync_one_writes(temp_file: Any, tmp_path: Path) -> None:
    original = temp_file(PO, "in.po")
    document = BaseStructure("en", "fr", dict(po_units()))
    regen_po(document, original, tmp_path / "sync.po")
    assert await regen_po_async(document, str(original), tmp_path / "async.po") is None
    assert (tmp_path / "async.po").read_bytes() == (tmp_path / "sync.po").read_bytes()
    assert b'msgstr "B"' in (tmp_path / "async.po").read_bytes()


async def test_engine_runs_on_a_worker_thread(temp_file: Any, tmp_path: Path) -> None:
    original = temp_file(PO, "in.po")
    items = HeldItems(po_units())
    items.release.set()
    await regen_po_async(streaming(items), original, tmp_path / "out.po")
    assert items.threads and threading.get_ident() not in items.threads
    assert items.closed


async def test_engine_error_comes_out_of_the_await(tmp_path: Path) -> None:
    pending = regen_po_async(DOCUMENT, tmp_path / "missing.po", tmp_path / "out.po")
    with pytest.raises(FileNotFoundError):
        await pending
    assert list(tmp_path.iterdir()) == []
    pending = regen_csv_async(
        DOCUMENT, tmp_path / "missing.csv", tmp_path / "o.csv", header_mode="x"
    )
    with pytest.raises(ValueError):
        await pending
    assert list(tmp_path.iterdir()) == []


async def test_cancelled_before_it_starts(temp_file: Any, tmp_path: Path) -> None:
    original = temp_file(PO, "in.po")
    items = Items(po_units())
    task = asyncio.ensure_future(regen_po_async(streaming(items), original, tmp_path / "out.po"))
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert not items.started
    assert sorted(path.name for path in tmp_path.iterdir()) == ["in.po"]


@pytest.mark.parametrize("cancels", [1, 3])
async def test_cancelled_while_running(cancels: int, temp_file: Any, tmp_path: Path) -> None:
    original = temp_file(PO, "in.po")
    output = temp_file(b"old", "out.po")
    items = HeldItems(po_units())
    task = asyncio.ensure_future(regen_po_async(streaming(items), original, output))
    await asyncio.to_thread(items.reached.wait, 10)
    for _ in range(cancels):
        task.cancel()
        for _ in range(5):
            await asyncio.sleep(0)
    items.release.set()
    with pytest.raises(asyncio.CancelledError):
        await task
    # The worker had returned by then: its source was released, the target left alone.
    assert items.closed
    assert items.read == ["a", "b"]
    assert output.read_bytes() == b"old"
    assert leftovers(tmp_path) == []


async def test_two_runs_at_once(temp_file: Any, tmp_path: Path) -> None:
    original = temp_file(PO, "in.po")
    document = BaseStructure("en", "fr", dict(po_units()))
    await asyncio.gather(
        regen_po_async(document, original, tmp_path / "one.po"),
        regen_po_async(document, original, tmp_path / "two.po"),
    )
    assert (tmp_path / "one.po").read_bytes() == (tmp_path / "two.po").read_bytes()


def test_twin_does_nothing_until_awaited(temp_file: Any, tmp_path: Path) -> None:
    original = temp_file(PO, "in.po")
    items = Items(po_units())
    pending = regen_po_async(streaming(items), original, tmp_path / "out.po")
    pending.close()
    assert not items.started
    assert sorted(path.name for path in tmp_path.iterdir()) == ["in.po"]


@pytest.mark.compiled
def test_provider_and_row_function_checks() -> None:
    provider = _UnitProvider(DOCUMENT, resolve_placeholders=True)
    calls: list[tuple[Any, str]] = [
        (
            lambda: _UnitProvider({}, resolve_placeholders=True),
            STRUCTURE + " object expected; got dict",
        ),
        (lambda: _UnitProvider(DOCUMENT, resolve_placeholders=1), "bool object expected; got int"),
        (lambda: provider.get(1), "str object expected; got int"),
        (lambda: provider.get("a", 1), "str or None object expected; got int"),
        (
            lambda: _replacement_for_unit("x", None),
            "vemra.data.structure.Data or None object expected; got str",
        ),
        (lambda: _replacement_for_unit(None, 2), "str or None object expected; got int"),
        (
            lambda: _find_target_column({}, "fr"),
            "vemra.tabular.ResolvedTabularLayout object expected; got dict",
        ),
        (lambda: _base_language(1), "str object expected; got int"),
        (lambda: next(_prepend_row(None, [])), "list object expected; got None"),
        (
            lambda: _replace_row_targets("row", provider, DOCUMENT, "a", []),
            "list object expected; got str",
        ),
        (
            lambda: _replace_row_targets([], provider, DOCUMENT, "a", [["fr", 1]]),
            "tuple[union[str, None], int] object expected; got list",
        ),
    ]
    for call, message in calls:
        with pytest.raises(TypeError) as raised:
            call()
        assert str(raised.value) == message
