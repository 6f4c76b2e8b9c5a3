"""Collecting a reader's units into a document: repeated ids merged, XLIFF copies folded,
primed streams, and what every way out closes."""

from __future__ import annotations

import copy
import gc
import weakref
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from vemra.core.collector import CollectorPause
from vemra.data.structure import (
    AdjacentContext,
    BaseStructure,
    Comment,
    Data,
    Meta,
    Plural,
    StreamingStructure,
    Tags,
    TargetData,
    TranslationStatus,
)
from vemra.importers import (
    _can_merge_xliff_targets,
    _close_iterator,
    _collect_items,
    _collect_target_rows,
    _CountingItems,
    _merge_data,
    _merge_xliff_identities,
    _prepend_item,
    _prime_items,
    _streaming_structure,
    _xliff_merge_identity,
    import_po,
)

from .support import CountingSource, FakeBar, PlainSource

S = TranslationStatus


def xliff_unit(
    source: str = "Hello",
    *,
    unit_id: str = "u1",
    resource: str = "app",
    segment: str | None = None,
    index: str | None = "0",
    locales: tuple[str, ...] = (),
    target: str | None = None,
) -> Data:
    """A unit as the XLIFF reader makes it, with targets for `locales`."""
    extensions: dict[str, Any] = {"unit_id": unit_id, "resource": resource}
    if index is not None:
        extensions["resource_index"] = index
    if segment is not None:
        extensions["segment_id"] = segment
    targets = {locale: TargetData(f"{source}-{locale}") for locale in locales}
    return Data(source, target=target, targets=targets, extensions=extensions)


def summary(result: dict[str, Data]) -> list[tuple[str, str, list[str], str | None]]:
    return [(key, unit.source, list(unit.targets), unit.target) for key, unit in result.items()]


# --- _collect_items -------------------------------------------------------------------------


def same_object_twice() -> list[tuple[str, Data]]:
    unit = Data("a", targets={"de": TargetData("x")})
    return [("1", unit), ("1", unit)]


@pytest.mark.parametrize(
    ("make", "merge_xliff", "expected", "kept"),
    [
        pytest.param(same_object_twice, True, [("1", "a", ["de"], None)], [0], id="same-object"),
        pytest.param(
            lambda: [
                ("1", Data("", targets={"de": TargetData("x")}, extensions={"a": "1"})),
                ("2", Data("other")),
                ("1", Data("b", target="t", targets={"fr": TargetData("y")})),
            ],
            True,
            [("1", "b", ["de", "fr"], "t"), ("2", "other", [], None)],
            [0, 1],
            id="one-id-two-objects",
        ),
        pytest.param(
            lambda: [
                ("1", Data("a", targets={"de": TargetData("x")})),
                ("1", Data("b", targets={"de": TargetData("y")})),
            ],
            False,
            [("1", "a", ["de"], None)],
            [0],
            id="one-id-without-xliff-merge",
        ),
        pytest.param(
            lambda: [
                ("a", xliff_unit(locales=("de",))),
                ("b", xliff_unit(locales=("fr",))),
            ],
            True,
            [("a", "Hello", ["de", "fr"], None)],
            [0],
            id="identity-disjoint",
        ),
        pytest.param(
            lambda: [
                ("a", xliff_unit(locales=("de",))),
                ("b", xliff_unit(locales=("de", "fr"))),
            ],
            True,
            [("a", "Hello", ["de"], None), ("b", "Hello", ["de", "fr"], None)],
            [0, 1],
            id="identity-overlapping",
        ),
        pytest.param(
            lambda: [
                ("a", xliff_unit(locales=("de",))),
                ("b", xliff_unit(target="legacy")),
            ],
            True,
            [("a", "Hello", ["de"], None), ("b", "Hello", [], "legacy")],
            [0, 1],
            id="identity-legacy-target",
        ),
        pytest.param(
            lambda: [("a", xliff_unit()), ("b", xliff_unit())],
            True,
            [("a", "Hello", [], None), ("b", "Hello", [], None)],
            [0, 1],
            id="identity-no-targets",
        ),
        pytest.param(
            lambda: [
                ("a", xliff_unit(locales=("de",))),
                ("b", xliff_unit(locales=("fr",))),
            ],
            False,
            [("a", "Hello", ["de"], None), ("b", "Hello", ["fr"], None)],
            [0, 1],
            id="identity-merge-off",
        ),
        pytest.param(
            lambda: [
                ("a", xliff_unit(locales=("de",))),
                ("b", xliff_unit(locales=("de",))),
                ("c", xliff_unit(locales=("fr",))),
            ],
            True,
            [("a", "Hello", ["de", "fr"], None), ("b", "Hello", ["de"], None)],
            [0, 1],
            id="earliest-accepting-wins",
        ),
        pytest.param(
            lambda: [
                ("a", xliff_unit(locales=("de",))),
                ("x", Data("plain")),
                ("a", xliff_unit(locales=("de",))),
                ("c", xliff_unit(locales=("fr",))),
            ],
            True,
            [("a", "Hello", ["de", "fr"], None), ("x", "plain", [], None)],
            [0, 1],
            id="repeated-id-overlapping-then-fold",
        ),
        pytest.param(
            lambda: [
                ("a", xliff_unit(locales=("de",), segment="s1")),
                ("b", xliff_unit(locales=("fr",), segment="s2")),
                ("c", xliff_unit(locales=("fr",), segment="")),
                ("d", xliff_unit(locales=("it",), resource="other")),
                ("e", xliff_unit("Bye", locales=("it",))),
                ("f", xliff_unit(locales=("it",), index=None)),
            ],
            True,
            [
                ("a", "Hello", ["de"], None),
                ("b", "Hello", ["fr"], None),
                ("c", "Hello", ["fr"], None),
                ("d", "Hello", ["it"], None),
                ("e", "Bye", ["it"], None),
                ("f", "Hello", ["it"], None),
            ],
            [0, 1, 2, 3, 4, 5],
            id="different-identities",
        ),
    ],
)
def test_collection(
    make: Callable[[], list[tuple[str, Data]]],
    merge_xliff: bool,
    expected: list[Any],
    kept: list[int],
) -> None:
    pairs = make()
    source = CountingSource(pairs)
    result = _collect_items(source, "Parsing X", False, merge_xliff=merge_xliff)
    assert summary(result) == expected
    # The kept units are the first objects of their ids, merged into in place.
    assert [id(unit) for unit in result.values()] == [id(pairs[i][1]) for i in kept]
    assert source.closes == 1


def test_merged_unit_keeps_its_own_fields() -> None:
    first = Data("", meta=Meta(usage_count=1), status=S.UNKNOWN, extensions={"k": "1", "a": "x"})
    second = Data(
        "filled",
        target="t",
        targets={"de": TargetData("x")},
        plural=Plural("p"),
        meta=Meta(usage_count=9),
        status=S.TRANSLATED,
        comments=[Comment("note")],
        previous_context=AdjacentContext(unit_id="p"),
        extensions={"k": "2"},
    )
    result = _collect_items([("1", first), ("1", second)], "Parsing X", False)
    unit = result["1"]
    assert unit is first
    assert (unit.source, unit.target, unit.extensions) == ("filled", "t", {"k": "2", "a": "x"})
    assert unit.comments is second.comments
    assert unit.targets["de"] is second.targets["de"]
    assert (unit.plural, unit.meta.usage_count, unit.status) == (None, 1, S.UNKNOWN)
    assert unit.previous_context is None


@pytest.mark.parametrize("progress", [False, True])
def test_source_failing_after_some_items(progress: bool, bars: list[FakeBar]) -> None:
    source = CountingSource([("1", Data("a")), ("2", Data("b"))], fail_at=2)
    with pytest.raises(OSError, match="source failed"):
        _collect_items(source, "Parsing X", progress)
    assert (source.reads, source.closes) == (3, 1)
    assert [bar.closes for bar in bars] == ([1] if progress else [])


@pytest.mark.parametrize(
    ("item", "message"),
    [
        (["1", Data("a")], "tuple[str, vemra.data.structure.Data] object expected; got list"),
        (("1",), "tuple[str, vemra.data.structure.Data] object expected; got tuple"),
        ((1, Data("a")), "str object expected; got int"),
        (("1", "a"), "vemra.data.structure.Data object expected; got str"),
    ],
)
@pytest.mark.parametrize("progress", [False, True])
def test_malformed_item_closes_bar_and_source(
    item: Any, message: str, progress: bool, bars: list[FakeBar]
) -> None:
    source = CountingSource([("0", Data("ok")), item, ("2", Data("never"))])
    with pytest.raises(TypeError) as info:
        _collect_items(source, "Parsing X", progress)
    assert str(info.value) == message
    assert (source.reads, source.closes) == (2, 1)
    assert [bar.closes for bar in bars] == ([1] if progress else [])


def test_empty_source_with_a_bar(bars: list[FakeBar]) -> None:
    source = CountingSource([])
    assert _collect_items(source, "Parsing CSV", True) == {}
    [bar] = bars
    assert bar.iterable is source and bar.kwargs == {"desc": "Parsing CSV", "unit": "units"}
    assert (bar.closes, source.closes) == (1, 1)


def test_bar_counts_each_unit(bars: list[FakeBar]) -> None:
    _collect_items([("1", Data("a")), ("1", Data("b")), ("2", Data("c"))], "Parsing X", True)
    assert bars[0].steps == [1, 1, 1]


def test_non_string_identity_value_is_refused() -> None:
    source = CountingSource([("1", Data("a", extensions={"unit_id": 7, "resource_index": "0"}))])
    with pytest.raises(TypeError, match="^str object expected; got int$"):
        _collect_items(source, "Parsing X", False)
    assert source.closes == 1
    # Without the identity walk the extension is never read.
    assert list(_collect_items(CountingSource(source.items), "x", False, merge_xliff=False))


# --- The reference fold ---------------------------------------------------------------------


def reference_identity(unit: Data) -> tuple[str, str, str] | None:
    ext = unit.extensions
    if not ext.get("unit_id", "") or "resource_index" not in ext:
        return None
    segment = ext.get("segment_id", "")
    key = f"{ext['unit_id']}:{segment}" if segment else ext["unit_id"]
    return (ext.get("resource", ""), key, unit.source)


def reference_fold(pairs: list[tuple[str, Data]], merge_xliff: bool) -> dict[str, Data]:
    """Collection as a plain fold over (id, unit) pairs, written from the rules alone."""
    kept: list[tuple[str, Data]] = []
    listed: list[tuple[tuple[str, str, str], str]] = []

    def find(key: str) -> Data | None:
        return next((unit for kept_id, unit in kept if kept_id == key), None)

    def foldable(a: Data, b: Data) -> bool:
        if a.target is not None or b.target is not None:
            return False
        return bool(a.targets or b.targets) and not set(a.targets) & set(b.targets)

    def merge(a: Data, b: Data) -> None:
        a.source = a.source or b.source
        a.targets = {**a.targets, **b.targets}
        a.target = b.target if a.target is None else a.target
        a.tags = b.tags if a.tags is None else a.tags
        a.comments = a.comments or b.comments
        a.extensions = {**a.extensions, **b.extensions}

    for unit_id, unit in pairs:
        identity = reference_identity(unit) if merge_xliff else None
        if identity is not None:
            candidates = [find(key) for ident, key in listed if ident == identity]
            target = next((c for c in candidates if c is not None and foldable(c, unit)), None)
            if target is not None:
                merge(target, unit)
                continue
            listed.append((identity, unit_id))
        present = find(unit_id)
        if present is None:
            kept.append((unit_id, unit))
        elif present is not unit:
            merge(present, unit)
    return dict(kept)


unit_specs = st.tuples(
    st.sampled_from(["a", "b", "c", "d"]),  # unit id
    st.sampled_from(["", "Hello", "Bye"]),  # source
    st.frozensets(st.sampled_from(["de", "fr", "it"]), max_size=2),  # target locales
    st.sampled_from([None, "legacy"]),  # legacy target
    st.sampled_from([None, "", "u1", "u2"]),  # "unit_id"
    st.sampled_from([None, "", "s1"]),  # "segment_id"
    st.sampled_from([None, "app", "lib"]),  # "resource"
    st.booleans(),  # "resource_index" present
    st.booleans(),  # comments
)


def build(spec: tuple[Any, ...], serial: int) -> tuple[str, Data]:
    unit_id, source, locales, target, xliff_id, segment, resource, indexed, commented = spec
    extensions: dict[str, Any] = {"serial": str(serial)}
    for key, value in (("unit_id", xliff_id), ("segment_id", segment), ("resource", resource)):
        if value is not None:
            extensions[key] = value
    if indexed:
        extensions["resource_index"] = str(serial % 3)
    return unit_id, Data(
        source,
        target=target,
        targets={locale: TargetData(f"{serial}-{locale}") for locale in sorted(locales)},
        comments=[Comment(f"c{serial}")] if commented else [],
        extensions=extensions,
    )


@settings(max_examples=300, deadline=None)
@given(st.lists(unit_specs, max_size=12), st.booleans())
def test_collection_is_the_reference_fold(specs: list[tuple[Any, ...]], merge_xliff: bool) -> None:
    pairs = [build(spec, serial) for serial, spec in enumerate(specs)]
    # A repeat of one object under its id, as readers may hand out.
    if pairs:
        pairs.append(pairs[0])
    expected = reference_fold(copy.deepcopy(pairs), merge_xliff)
    result = _collect_items(iter(pairs), "Parsing X", False, merge_xliff=merge_xliff)
    assert list(result) == list(expected)
    assert result == expected


# --- XLIFF identity merge -------------------------------------------------------------------


@pytest.mark.parametrize(
    ("extensions", "source", "identity"),
    [
        ({"unit_id": "u", "resource": "r", "resource_index": "0"}, "s", ("r", "u", "s")),
        ({"unit_id": "u", "resource_index": "3"}, "s", ("", "u", "s")),
        ({"unit_id": "u", "segment_id": "g", "resource_index": ""}, "", ("", "u:g", "")),
        ({"unit_id": "u", "segment_id": "", "resource_index": "0"}, "s", ("", "u", "s")),
        ({"unit_id": "u", "resource": "r"}, "s", None),
        ({"unit_id": "", "resource_index": "0"}, "s", None),
        ({"resource": "r", "resource_index": "0"}, "s", None),
        ({}, "s", None),
    ],
)
def test_merge_identity(
    extensions: dict[str, Any], source: str, identity: tuple[str, str, str] | None
) -> None:
    assert _xliff_merge_identity(Data(source, extensions=extensions)) == identity


@pytest.mark.parametrize(
    "extensions",
    [
        {"unit_id": 1, "resource_index": "0"},
        {"unit_id": None},
        {"unit_id": "u", "resource_index": "0", "segment_id": 2},
        {"unit_id": "u", "resource_index": "0", "resource": b"r"},
    ],
)
def test_merge_identity_refuses_non_strings(extensions: dict[str, Any]) -> None:
    with pytest.raises(TypeError, match="^str object expected; got "):
        _xliff_merge_identity(Data("s", extensions=extensions))


@pytest.mark.parametrize(
    ("existing", "incoming", "answer"),
    [
        (Data("a", targets={"de": TargetData()}), Data("a", targets={"fr": TargetData()}), True),
        (Data("a"), Data("a", targets={"fr": TargetData()}), True),
        (Data("a", targets={"fr": TargetData()}), Data("a"), True),
        (Data("a"), Data("a"), False),
        (Data("a", targets={"de": TargetData()}), Data("a", targets={"de": TargetData()}), False),
        (Data("a", target="t"), Data("a", targets={"fr": TargetData()}), False),
        (Data("a", targets={"de": TargetData()}), Data("a", target=""), False),
    ],
)
def test_can_merge_targets(existing: Data, incoming: Data, answer: bool) -> None:
    assert _can_merge_xliff_targets(existing, incoming) is answer


@pytest.mark.parametrize(
    ("existing", "incoming", "expected"),
    [
        (Data(""), Data("b"), Data("b")),
        (Data("a"), Data("b"), Data("a")),
        (Data("a"), Data(""), Data("a")),
        (
            Data("a", targets={"de": TargetData("1"), "it": TargetData("2")}),
            Data("a", targets={"de": TargetData("3"), "fr": TargetData("4")}),
            Data(
                "a",
                targets={"de": TargetData("3"), "it": TargetData("2"), "fr": TargetData("4")},
            ),
        ),
        (Data("a"), Data("a", target="t"), Data("a", target="t")),
        (Data("a", target="mine"), Data("a", target="t"), Data("a", target="mine")),
        (Data("a", comments=[Comment("x")]), Data("a", comments=[Comment("y")]), None),
        (
            Data("a", extensions={"k": "1", "only": "e"}),
            Data("a", extensions={"k": "2", "new": "n"}),
            Data("a", extensions={"k": "2", "only": "e", "new": "n"}),
        ),
        (
            Data("a", status=S.UNKNOWN),
            Data("a", status=S.TRANSLATED, meta=Meta(usage_count=2), plural=Plural("p")),
            Data("a"),
        ),
    ],
)
def test_merge_data(existing: Data, incoming: Data, expected: Data | None) -> None:
    before = copy.deepcopy(incoming)
    kept_comments = existing.comments
    _merge_data(existing, incoming)
    assert incoming == before
    if expected is None:
        assert existing.comments is kept_comments and existing.comments == [Comment("x")]
    else:
        assert existing == expected


def test_merge_data_shares_what_it_takes() -> None:
    tags = Tags({}, {}, [], [])
    incoming = Data("a", tags=tags, comments=[Comment("y")])
    existing = Data("a")
    _merge_data(existing, incoming)
    assert existing.tags is tags and existing.comments is incoming.comments


def test_merge_identities_pass() -> None:
    assert _merge_xliff_identities({}) == {}
    first = xliff_unit(locales=("de",))
    given_units = {
        "a": first,
        "b": Data("plain"),
        "c": xliff_unit(locales=("fr",)),
        "d": xliff_unit(locales=("de",)),
        "e": xliff_unit(locales=("it",)),
    }
    snapshot = dict(given_units)
    result = _merge_xliff_identities(given_units)
    assert summary(result) == [
        ("a", "Hello", ["de", "fr", "it"], None),
        ("b", "plain", [], None),
        ("d", "Hello", ["de"], None),
    ]
    assert result["a"] is first and given_units == snapshot and result is not given_units


# --- Priming and closing --------------------------------------------------------------------


def three() -> list[tuple[str, Data]]:
    return [("1", Data("a")), ("2", Data("b")), ("3", Data("c"))]


@pytest.mark.parametrize(
    ("taken", "closes"),
    [
        (0, 1),  # closed before its first item: the source is released too
        (1, 1),
        (2, 2),  # the close reaches the source, then the stream's own clean-up
        (3, 2),
    ],
)
def test_closing_a_primed_stream(taken: int, closes: int) -> None:
    source = CountingSource(three())
    stream = _prime_items(source)
    assert source.reads == 1
    got = [next(stream) for _ in range(taken)]
    assert got == three()[:taken]
    stream.close()  # type: ignore[attr-defined]
    assert source.closes == closes
    stream.close()  # type: ignore[attr-defined]
    assert source.closes == closes
    assert list(stream) == []


def test_exhausted_primed_stream_closes_once() -> None:
    source = CountingSource(three())
    stream = _prime_items(source)
    assert list(stream) == three()
    assert source.closes == 1
    stream.close()  # type: ignore[attr-defined]
    assert source.closes == 1


def test_failing_first_read_raises_at_priming() -> None:
    source = CountingSource(three(), fail_at=0)
    with pytest.raises(OSError, match="source failed"):
        _prime_items(source)
    assert source.closes == 0


def test_failing_later_read_closes_the_source() -> None:
    source = CountingSource(three(), fail_at=1)
    stream = _prime_items(source)
    assert next(stream) == three()[0]
    with pytest.raises(OSError, match="source failed"):
        next(stream)
    assert source.closes == 1
    assert list(stream) == []


def test_empty_source_primes_to_nothing() -> None:
    source = CountingSource([])
    stream = _prime_items(source)
    assert list(stream) == [] and not hasattr(stream, "close")
    assert source.closes == 0
    _close_iterator(stream)


@pytest.mark.parametrize("taken", [0, 1, 2])
def test_dropped_primed_stream_releases_its_source(taken: int) -> None:
    source = CountingSource(three())
    stream = _prime_items(source)
    for _ in range(taken):
        next(stream)
    del stream
    gc.collect()
    assert source.closes == (2 if taken == 2 else 1)


def test_send_and_throw_reach_the_source() -> None:
    source = CountingSource(three())
    stream: Any = _prepend_item(("0", Data("z")), source)
    with pytest.raises(TypeError, match="just-started"):
        stream.send("early")
    assert stream.send(None) == ("0", Data("z"))
    # From the first item the stream goes on to the source with a plain step.
    assert stream.send("ignored") == three()[0]
    assert stream.send("value") == three()[1] and source.sent == ["value"]
    error = ValueError("thrown in")
    with pytest.raises(ValueError, match="thrown in"):
        stream.throw(error)
    assert source.thrown == [error] and source.closes == 1
    assert list(stream) == []


def test_throw_into_a_source_without_throw() -> None:
    source = PlainSource(three())
    stream: Any = _prepend_item(("0", Data("z")), source)
    next(stream)
    next(stream)
    with pytest.raises(KeyError):
        stream.throw(KeyError, "k")
    assert list(stream) == []


def test_throw_before_the_source_is_reached_closes_it() -> None:
    source = CountingSource(three())
    stream: Any = _prepend_item(("0", Data("z")), source)
    next(stream)
    with pytest.raises(RuntimeError, match="stop"):
        stream.throw(RuntimeError("stop"))
    assert source.thrown == [] and source.closes == 1


def test_close_without_close_on_the_source() -> None:
    stream: Any = _prepend_item(("0", Data("z")), PlainSource(three()))
    assert [next(stream), next(stream)] == [("0", Data("z")), three()[0]]
    stream.close()
    assert list(stream) == []


# --- Small helpers --------------------------------------------------------------------------


def test_close_iterator() -> None:
    source = CountingSource([])
    _close_iterator(source)
    _close_iterator(iter([1]))
    _close_iterator(iter(()))
    _close_iterator(object())
    assert source.closes == 1

    class Failing:
        def close(self) -> None:
            raise OSError("close failed")

    with pytest.raises(OSError, match="close failed"):
        _close_iterator(Failing())


def test_counting_items() -> None:
    source = CountingSource(three())
    counted = _CountingItems(source)
    assert list(counted) == three() and counted.count == 3

    source = CountingSource(three())
    counted = _CountingItems(source)
    iterator = iter(counted)
    next(iterator)
    del iterator
    assert counted.count == 1 and source.closes == 0


def test_streaming_structure_takes_the_header_objects() -> None:
    extensions = {"input_format": "csv"}
    header = BaseStructure(
        "en",
        "de",
        {"ignored": Data("x")},
        target_locales=("de",),
        format_version="0.9",
        export_origin="o",
        export_timestamp="t",
        source_language="en",
        target_language="de",
        target_languages=("de",),
        extensions=extensions,
    )
    items = iter(three())
    document = _streaming_structure(header, items)
    assert isinstance(document, StreamingStructure)
    assert document.items is items and document.extensions is extensions
    assert (document.source_locale, document.target_locale, document.format_version) == (
        "en",
        "de",
        "0.9",
    )
    assert (document.target_locales, document.export_origin, document.export_timestamp) == (
        ("de",),
        "o",
        "t",
    )
    assert (document.source_language, document.target_language, document.target_languages) == (
        "en",
        "de",
        ("de",),
    )


# --- Target rows ----------------------------------------------------------------------------


def test_target_rows_merge_repeated_ids(bars: list[FakeBar]) -> None:
    first_de = Data("a", target="x")
    rows = CountingSource(
        [
            {"de": ("1", first_de), "fr": ("1", Data("a", target="y"))},
            {"de": ("2", Data("b")), "fr": ("2", Data("b"))},
            {"de": ("1", Data("", target="z", extensions={"k": "v"}))},
        ]
    )
    collected = _collect_target_rows(rows, "Parsing CSV", True)
    assert list(collected) == ["de", "fr"]
    assert list(collected["de"]) == ["1", "2"] and collected["de"]["1"] is first_de
    assert (first_de.target, first_de.extensions) == ("x", {"k": "v"})
    [bar] = bars
    assert bar.kwargs == {"desc": "Parsing CSV", "unit": "units"} and bar.steps == [1, 1, 1]
    assert (bar.closes, rows.closes) == (1, 1)


@pytest.mark.parametrize("progress", [False, True])
def test_target_rows_failure_closes_bar_and_source(progress: bool, bars: list[FakeBar]) -> None:
    rows = CountingSource([{"de": ("1", Data("a"))}, {"de": ("2", "not a unit")}])
    with pytest.raises(TypeError, match="Data object expected; got str"):
        _collect_target_rows(rows, "Parsing XLSX", progress)
    assert rows.closes == 1
    assert [bar.closes for bar in bars] == ([1] if progress else [])


# --- The collector is held off while units pile up -------------------------------------------


class CollectorWatch(CountingSource):
    """A source that notes whether the cyclic collector runs while each item is taken."""

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        self.collector: list[bool] = []

    def __next__(self) -> Any:
        self.collector.append(gc.isenabled())
        return super().__next__()


@pytest.mark.parametrize("enabled", [True, False])
@pytest.mark.parametrize("fail_at", [None, 1])
def test_collector_is_paused_and_given_back(enabled: bool, fail_at: int | None) -> None:
    source = CollectorWatch([("1", Data("a")), ("2", Data("b"))], fail_at=fail_at)
    rows = CollectorWatch([{"de": ("1", Data("a"))}], fail_at=fail_at)
    if not enabled:
        gc.disable()
    try:
        for collect in (
            lambda: _collect_items(source, "x", False),
            lambda: _collect_target_rows(rows, "x", False),
        ):
            if fail_at is None:
                collect()
            else:
                with pytest.raises(OSError):
                    collect()
            assert gc.isenabled() is enabled
    finally:
        gc.enable()
    assert source.collector and not any(source.collector)
    assert rows.collector and not any(rows.collector)


class Node:
    """An object that can be watched through a weak reference."""


def in_oldest_generation(target: object) -> bool:
    return any(found is target for found in gc.get_objects(generation=2))


def test_units_made_under_a_pause_are_left_to_the_full_collections(
    temp_file: Callable[..., Path],
) -> None:
    # Enough entries that the units made under the pause outnumber what ages them at once.
    entries = "".join(
        f'#, c-format\nmsgid "Open %s in folder {i}"\nmsgstr "Öffne %s in {i}"\n\n'
        for i in range(9000)
    )
    path = temp_file('msgid ""\nmsgstr ""\n"Language: de\\n"\n\n' + entries, "many.po")
    gc.collect()
    document = import_po(str(path), progress=False)
    assert gc.isenabled() and gc.get_freeze_count() == 0
    # No young collection is left to walk them: they are in the oldest generation already,
    # still seen by the collector.
    unit = document.data["Open %s in folder 8999"]
    assert unit.tags is not None and unit.tags.source_tag_map
    assert in_oldest_generation(unit) and in_oldest_generation(unit.tags.source_parts)
    # A cycle made under a pause is garbage that a full collection finds.
    with CollectorPause():
        cycle: list[Any] = [[i] for i in range(120_000)]
        cycle.append(cycle)
        cycle.append(Node())
        watched = weakref.ref(cycle[-1])
    del cycle
    assert watched() is not None
    gc.collect()
    assert watched() is None


def test_a_short_pause_and_objects_someone_froze_are_left_alone() -> None:
    gc.collect()
    with CollectorPause():
        made = [[i] for i in range(1000)]
    assert not in_oldest_generation(made)
    kept = [Node()]
    gc.freeze()
    try:
        with CollectorPause():
            made = [[i] for i in range(120_000)]
        assert gc.get_freeze_count() > 0 and gc.isenabled()
        assert not in_oldest_generation(made) and not in_oldest_generation(kept)
    finally:
        gc.unfreeze()
