from __future__ import annotations

import dataclasses
import gc
import threading
from collections.abc import Callable
from typing import Any

import pytest

from vemra.data.structure import (
    AdjacentContext,
    CodePart,
    Comment,
    Data,
    Plural,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
)
from vemra.data.tag_types import TieData, TieType
from vemra.parsers.projection import _UnfinishedItem
from vemra.parsers.tmx import parallel
from vemra.parsers.tmx.models import TmxParseMode
from vemra.parsers.tmx.parallel import (
    TmxParallelOptions,
    _estimated_item_bytes,
    _iter_batches,
    _projection_work,
    _sample_items,
    _sample_warrants_parallelism,
    extract_tmx_parallel,
)
from vemra.types.content import (
    TagIntegrityError,
    TagSyntax,
    UnsupportedTagPolicy,
    _ProjectionOptions,
)

from .standin import Script, complex_unit, install, simple

OFF = {"runtime_placeholders": False, "inline_placeholders": False}


@pytest.fixture
def native(monkeypatch: pytest.MonkeyPatch) -> Callable[..., Script]:
    return install(monkeypatch)


@pytest.fixture
def cpus(monkeypatch: pytest.MonkeyPatch) -> Callable[[int | None], None]:
    def set_count(count: int | None) -> None:
        monkeypatch.setattr(parallel.os, "cpu_count", lambda: count)

    return set_count


def pool_threads() -> list[threading.Thread]:
    return [t for t in threading.enumerate() if t.name.startswith("vemra-tmx-project")]


def projection(
    include_tags: bool = False, runtime: bool = True, inline: bool = True
) -> _ProjectionOptions:
    return _ProjectionOptions(
        include_tags, TagSyntax.NATIVE, UnsupportedTagPolicy.ERROR, runtime, inline, None
    )


def item(unit_id: str, source: str = "s", **fields: Any) -> tuple[str, Data]:
    return unit_id, Data(source, **fields)


# --- Options ---------------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("options", "message"),
    [
        (TmxParallelOptions(workers=-1), "^workers must be zero \\(automatic\\) or positive$"),
        (TmxParallelOptions(workers=65), "^workers must not exceed 64$"),
        (TmxParallelOptions(batch_units=0), "^batch_units must be at least 1$"),
        (TmxParallelOptions(batch_bytes=1023), "^batch_bytes must be at least 1024$"),
        (TmxParallelOptions(max_pending_batches=0), "^max_pending_batches must be at least 1$"),
        (TmxParallelOptions(workers=-1, batch_units=0), "^workers must be zero"),
        (TmxParallelOptions(batch_units=0, batch_bytes=0), "^batch_units must"),
    ],
)
def test_invalid_options(options: TmxParallelOptions, message: str) -> None:
    with pytest.raises(ValueError, match=message):
        options.validate()


@pytest.mark.parametrize(
    "options",
    [
        TmxParallelOptions(),
        TmxParallelOptions(64, 1, 1024, 1),
        TmxParallelOptions(0, 5000, 16777216, 2),
    ],
)
def test_valid_options(options: TmxParallelOptions) -> None:
    options.validate()


def test_option_record() -> None:
    options = TmxParallelOptions()
    assert dataclasses.astuple(options) == (0, 5000, 16777216, 2)
    assert [f.name for f in dataclasses.fields(options)] == [
        "workers",
        "batch_units",
        "batch_bytes",
        "max_pending_batches",
    ]
    assert TmxParallelOptions(3, batch_units=2) == TmxParallelOptions(workers=3, batch_units=2)
    assert hash(TmxParallelOptions(3)) == hash(TmxParallelOptions(3))
    with pytest.raises(dataclasses.FrozenInstanceError):
        options.workers = 2  # type: ignore[misc]
    assert not hasattr(options, "__dict__")
    projection_options = projection()
    with pytest.raises(dataclasses.FrozenInstanceError):
        projection_options.include_tags = True  # type: ignore[misc]


@pytest.mark.parametrize(
    ("workers", "cpu_count", "resolved"),
    [(0, None, 1), (0, 0, 1), (0, 1, 1), (0, 2, 2), (0, 16, 4), (-3, 8, 4), (7, 1, 7), (64, 2, 64)],
)
def test_resolved_workers(
    cpus: Callable[[int | None], None], workers: int, cpu_count: int | None, resolved: int
) -> None:
    cpus(cpu_count)
    assert TmxParallelOptions(workers).resolved_workers() == resolved


def test_invalid_options_open_nothing(native: Callable[..., Script]) -> None:
    script = native([simple("a")])
    items = extract_tmx_parallel("file.tmx", options=TmxParallelOptions(workers=-1))
    assert script.opened == []
    with pytest.raises(ValueError, match="workers must be zero"):
        next(items)
    assert script.opened == []
    assert next(items, None) is None


# --- Size estimate ---------------------------------------------------------------------------


def size(*objects: object) -> int:
    return sum(value.__sizeof__() for value in objects)


def test_estimate_of_a_bare_unit() -> None:
    data = Data("source")
    expected = size(data, "id", "source", data.extensions, data.targets, data.comments)
    assert _estimated_item_bytes(("id", data)) == expected


def test_estimate_walks_the_named_fields() -> None:
    tie = TieData(
        "c0",
        TieType.CUSTOM_STANDALONE,
        {"x": "1"},
        "d",
        pair_id=None,
        original_name="ph",
        original_text="t",
    )
    parts = [TextPart("a"), CodePart("c0")]
    target_tags = TargetTags({"c0": tie}, parts)
    tags = Tags({"c0": tie}, {}, parts, [])
    target = TargetData(None, tags=target_tags, extensions={"k": "v"})
    plural = Plural("ps", extensions={"gettext_index": "0"})
    comment = Comment("c", "ts", context_key="key", extensions={"a": "b"})
    previous = AdjacentContext("p", "ps", None, {"e": "f"})
    data = Data(
        "src",
        "tgt",
        {"de": target},
        plural,
        tags,
        comments=[comment],
        previous_context=previous,
        extensions={"unit_id": "u"},
    )

    def tie_map(tag_map: dict[str, TieData]) -> int:
        total = size(tag_map)
        for key, value in tag_map.items():
            total += size(
                value, key, value.id, value.attribute_data, value.original_name, value.original_text
            )
            total += size(value.attributes, *value.attributes, *value.attributes.values())
        return total

    def part_list(values: list[Any]) -> int:
        return size(values, *values, "a", "c0")

    expected = (
        size(data, "u1", "src", "tgt", data.extensions, "unit_id", "u", data.targets)
        + size(target, "de", target.extensions, "k", "v", target_tags)
        + tie_map(target_tags.tag_map)
        + part_list(parts)
        + size(tags)
        + tie_map(tags.source_tag_map)
        + tie_map(tags.target_tag_map)
        + part_list(parts)
        + size(tags.target_parts)
        + size(plural, "ps", plural.extensions, "gettext_index", "0")
        + size(data.comments, comment, "c", "ts", "key", comment.extensions, "a", "b")
        + size(previous, "p", "ps", previous.extensions, "e", "f")
    )
    assert _estimated_item_bytes(("u1", data)) == expected


def test_estimate_ignores_meta_and_status() -> None:
    data = Data("s")
    before = _estimated_item_bytes(("u", data))
    data.meta.extensions.update({str(n): "x" * 100 for n in range(50)})
    data.meta.updated = "2024"
    data.status = data.status.__class__("approved")
    assert _estimated_item_bytes(("u", data)) == before
    data.extensions["key"] = "value"
    grown = _estimated_item_bytes(("u", data))
    assert grown - before >= size("key", "value")


@pytest.mark.parametrize(
    "data",
    [
        Data("s", extensions={"k": 1}),
        Data("s", targets={"de": TargetData("t", extensions={"k": None})}),
        Data("s", tags=Tags({}, {}, ["text"], [])),  # type: ignore[list-item]
    ],
    ids=["extension value", "target extension value", "part"],
)
def test_estimate_refuses_values_of_other_types(data: Data) -> None:
    with pytest.raises(TypeError, match="object expected; got"):
        _estimated_item_bytes(("u", data))


# --- Sample, work and batches ----------------------------------------------------------------


@pytest.mark.parametrize(
    ("count", "options", "sampled"),
    [
        (40, TmxParallelOptions(), 16),
        (5, TmxParallelOptions(), 5),
        (40, TmxParallelOptions(batch_units=1), 1),
        (40, TmxParallelOptions(batch_units=3), 3),
        (0, TmxParallelOptions(), 0),
    ],
)
def test_sample_size(count: int, options: TmxParallelOptions, sampled: int) -> None:
    items = iter([item(str(n)) for n in range(count)])
    sample = _sample_items(items, options)
    assert [unit_id for unit_id, _ in sample] == [str(n) for n in range(sampled)]
    assert [unit_id for unit_id, _ in items] == [str(n) for n in range(sampled, count)]


def test_sample_stops_at_the_byte_budget() -> None:
    big = item("big", "x" * 2000)
    items = iter([item("a"), big, item("c")])
    sample = _sample_items(items, TmxParallelOptions(batch_bytes=1024))
    assert [unit_id for unit_id, _ in sample] == ["a", "big"]


CODED = Data(
    "ab",
    tags=Tags(
        {"c0": TieData("c0", TieType.CUSTOM_STANDALONE)}, {}, [CodePart("c0")], [TextPart("t")]
    ),
)


@pytest.mark.parametrize(
    ("data", "options", "work"),
    [
        (Data("abcd", "ef", {"de": TargetData("ghi"), "fr": TargetData(None)}), projection(), 9),
        (Data("abcd"), projection(False, False, False), 0),
        (
            CODED,
            projection(False, True, False),
            2,
        ),
        (
            CODED,
            projection(True, False, False),
            2 + 3 * 32,
        ),
        (
            Data(
                "",
                targets={
                    "de": TargetData("x", tags=TargetTags({}, [TextPart("x"), TextPart("y")]))
                },
            ),
            projection(False, False, True),
            1 + 2 * 32,
        ),
        (Data("é漢😀"), projection(), 3),
    ],
    ids=["texts", "nothing asked", "runtime only", "tags", "target tags", "code points"],
)
def test_projection_work(data: Data, options: _ProjectionOptions, work: int) -> None:
    assert _projection_work(("u", data), options) == work


@pytest.mark.parametrize(
    ("sources", "warrants"),
    [
        (["x" * 1024] * 3, True),
        (["x" * 1023] * 3, False),
        (["x" * 2048, ""], True),
        (["x" * 2047, ""], False),
        ([], False),
    ],
)
def test_sample_warrants_parallelism(sources: list[str], warrants: bool) -> None:
    sample: list[Any] = [
        _UnfinishedItem(*item(str(n), source), False) for n, source in enumerate(sources)
    ]
    assert _sample_warrants_parallelism(sample, projection()) is warrants


def test_finished_units_leave_the_pool_no_work() -> None:
    # Units the reader has projected already weigh nothing, however long their texts; they
    # still count in the average.
    sample: list[Any] = [item("0", "x" * 4096), _UnfinishedItem(*item("1", "x" * 2048), False)]
    assert _sample_warrants_parallelism(sample, projection()) is True
    sample.append(item("2", "x" * 4096))
    assert _sample_warrants_parallelism(sample, projection()) is False


def batch_ids(batches: list[list[tuple[str, Data]]]) -> list[list[str]]:
    return [[unit_id for unit_id, _ in batch] for batch in batches]


def test_batches_by_units() -> None:
    items = [item(str(n)) for n in range(20)]
    batches = list(_iter_batches(items, TmxParallelOptions(batch_units=8)))
    assert [len(batch) for batch in batches] == [8, 8, 4]
    assert [unit_id for batch in batches for unit_id, _ in batch] == [str(n) for n in range(20)]


def test_oversized_unit_travels_alone() -> None:
    items = [item("a"), item("b"), item("big", "x" * 2000), item("c"), item("d")]
    batches = list(_iter_batches(items, TmxParallelOptions(batch_bytes=1024)))
    assert batch_ids(batches) == [["a", "b"], ["big"], ["c", "d"]]


def test_batches_stay_within_the_byte_budget() -> None:
    items = [item(str(n), "x" * (n * 37 % 400)) for n in range(60)]
    budget = 2048
    batches = list(_iter_batches(items, TmxParallelOptions(batch_units=7, batch_bytes=budget)))
    assert [unit_id for batch in batches for unit_id, _ in batch] == [str(n) for n in range(60)]
    for batch in batches:
        assert 1 <= len(batch) <= 7
        if len(batch) > 1:
            assert sum(_estimated_item_bytes(entry) for entry in batch) <= budget


def test_no_batch_for_no_items() -> None:
    assert list(_iter_batches([], TmxParallelOptions())) == []


# --- The reader ------------------------------------------------------------------------------


def records(count: int, text: str = "s") -> list[Any]:
    return [simple(str(n), f"{text} {n}") for n in range(count)]


@pytest.mark.parametrize(
    ("options", "cpu_count"),
    [
        (TmxParallelOptions(workers=1), 8),
        (TmxParallelOptions(workers=4, max_pending_batches=1), 8),
        (TmxParallelOptions(), 1),
    ],
    ids=["one worker", "one pending batch", "one processor"],
)
def test_sequential_paths_read_lazily(
    native: Callable[..., Script],
    cpus: Callable[[int | None], None],
    options: TmxParallelOptions,
    cpu_count: int,
) -> None:
    cpus(cpu_count)
    script = native(records(30), per_read=1)
    items = extract_tmx_parallel("file.tmx", options=options)
    assert next(items)[0] == "0"
    # No sample read ahead: one record for the one item.
    assert script.reads == [1]
    assert pool_threads() == []
    assert [unit_id for unit_id, _ in items] == [str(n) for n in range(1, 30)]


def test_automatic_mode_without_projection_stays_sequential(
    native: Callable[..., Script], cpus: Callable[[int | None], None]
) -> None:
    cpus(4)
    script = native(records(30, "x" * 5000), per_read=1)
    items = extract_tmx_parallel("file.tmx", **OFF)
    assert next(items)[0] == "0"
    # The sample was read, and found no work.
    assert script.reads[-1] == 16
    assert pool_threads() == []
    assert len(list(items)) == 29


@pytest.mark.parametrize(("length", "pooled"), [(1024, True), (1023, False)])
def test_automatic_mode_by_the_sample(
    native: Callable[..., Script], cpus: Callable[[int | None], None], length: int, pooled: bool
) -> None:
    cpus(4)
    native([simple(str(n), "x" * length) for n in range(40)])
    items = extract_tmx_parallel(
        "file.tmx", inline_placeholders=False, options=TmxParallelOptions(batch_units=4)
    )
    next(items)
    assert bool(pool_threads()) is pooled
    assert len(list(items)) == 39
    assert pool_threads() == []


def test_explicit_workers_pool_even_empty_units(native: Callable[..., Script]) -> None:
    native([simple(str(n), "") for n in range(10)])
    items = extract_tmx_parallel(
        "file.tmx", options=TmxParallelOptions(workers=2, batch_units=2), **OFF
    )
    next(items)
    assert pool_threads()
    assert len(list(items)) == 9
    assert pool_threads() == []


@pytest.mark.parametrize("workers", [0, 2])
def test_file_without_units(
    native: Callable[..., Script], cpus: Callable[[int | None], None], workers: int
) -> None:
    cpus(4)
    script = native([])
    assert list(extract_tmx_parallel("file.tmx", options=TmxParallelOptions(workers=workers))) == []
    assert script.readers[0].closed and pool_threads() == []


def test_third_batch_read_after_the_first_is_yielded(native: Callable[..., Script]) -> None:
    script = native(records(20), per_read=1)
    options = TmxParallelOptions(workers=2, batch_units=8, max_pending_batches=2)
    items = extract_tmx_parallel("file.tmx", options=options, **OFF)
    positions = []
    for _ in range(9):
        next(items)
        positions.append(script.readers[0].position)
    # Two batches out before the first item; the third read only once the first batch is
    # through and the ninth item is asked for.
    assert positions == [16] * 8 + [20]
    assert len(list(items)) == 11


def test_pending_limit_bounds_the_batches_out(native: Callable[..., Script]) -> None:
    submitted: list[int] = []
    taken: list[int] = []
    script = native(records(50), per_read=1)
    options = TmxParallelOptions(workers=3, batch_units=5, max_pending_batches=3)
    for unit_id, _ in extract_tmx_parallel("file.tmx", options=options, **OFF):
        taken.append(int(unit_id))
        submitted.append(script.readers[0].position)
    # Reading never runs more than three batches ahead of the item being yielded.
    for position, unit in zip(submitted, taken, strict=True):
        assert position - (unit // 5) * 5 <= 15
    assert taken == list(range(50))


TAGGED = '<bpt i="1">&lt;b&gt;</bpt>bold<ept i="1">&lt;/b&gt;</ept>'
# A container, which no HTML element stands for.
BROKEN = "<hi>open</hi>"


def tagged_record(number: int, segment: str = TAGGED) -> tuple[Any, ...]:
    xml = f'<tu tuid="t{number}"><tuv xml:lang="en"><seg>{number} {segment}</seg></tuv></tu>'
    return complex_unit(f"t{number}", xml)


def test_projection_error_in_the_third_batch(native: Callable[..., Script]) -> None:
    units = [tagged_record(n) for n in range(12)]
    units[9] = tagged_record(9, BROKEN)
    script = native(units, source_locale="en")
    options = TmxParallelOptions(workers=2, batch_units=4)
    items = extract_tmx_parallel(
        "file.tmx", options=options, include_tags=True, tag_syntax=TagSyntax.HTML
    )
    produced: list[str] = []
    with pytest.raises(TagIntegrityError, match="cannot be represented as html"):
        for unit_id, _ in items:
            produced.append(unit_id)
    assert produced == [f"t{n}" for n in range(8)]
    assert next(items, None) is None
    assert script.readers[0].closed and pool_threads() == []


def test_reading_error_ends_the_pooled_path(native: Callable[..., Script]) -> None:
    script = native(records(30), fail_after=20, failure=OSError("disk"), per_read=1)
    items = extract_tmx_parallel(
        "file.tmx", options=TmxParallelOptions(workers=2, batch_units=4), **OFF
    )
    produced: list[str] = []
    with pytest.raises(OSError, match="disk"):
        for unit_id, _ in items:
            produced.append(unit_id)
    # Reading fails at the twenty-first unit, while two batches are out: the items of the
    # batches taken back before it stay, in order.
    assert produced == [str(n) for n in range(16)]
    assert script.readers[0].closed and pool_threads() == []


@pytest.mark.parametrize("how", ["close", "drop"])
def test_early_exit_leaves_no_pool_thread(native: Callable[..., Script], how: str) -> None:
    script = native([tagged_record(n) for n in range(200)], source_locale="en")
    options = TmxParallelOptions(workers=4, batch_units=3, max_pending_batches=4)
    items = extract_tmx_parallel("file.tmx", options=options, include_tags=True)
    assert next(items)[0] == "t0"
    assert pool_threads()
    if how == "close":
        items.close()  # type: ignore[attr-defined]
    else:
        del items
        gc.collect()
    assert pool_threads() == []
    assert script.readers[0].closed is True


def test_dropping_the_extractor_stream_closes_the_reader(native: Callable[..., Script]) -> None:
    from vemra.parsers.tmx.extraction import TmxExtractor

    script = native(records(10))
    extractor = TmxExtractor("file.tmx")
    items = extractor.extract()
    next(items)
    del items
    gc.collect()
    assert script.readers[0].closed is True


def test_extractor_arguments(native: Callable[..., Script]) -> None:
    script = native(records(1))
    for arguments, opened in [
        (("en", "de"), ("en", "de")),
        (("en", None), ("en", None)),
        ((None, "de"), (None, "de")),
    ]:
        list(
            extract_tmx_parallel(
                "file.tmx", *arguments, "dom", TmxParseMode.TEXT, TmxParallelOptions(workers=1)
            )
        )
        assert script.opened[-1] == ("file.tmx", "tmx", *opened, "text")
    # Not selected: every target locale is read.
    list(
        extract_tmx_parallel(
            "file.tmx", "en", "de", options=TmxParallelOptions(workers=1), selected_target=False
        )
    )
    assert script.opened[-1] == ("file.tmx", "tmx", "en", None, "full")


def test_placeholder_syntaxes_copied(native: Callable[..., Script]) -> None:
    native([simple("a", "Hello %s and {0}"), simple("b", "Bye %s and {0}")], per_read=1)
    syntaxes = ["printf"]
    items = extract_tmx_parallel(
        "file.tmx", options=TmxParallelOptions(workers=1), placeholder_syntaxes=syntaxes
    )
    assert next(items)[1].source == "Hello {VEMRA_P1} and {0}"
    # A change to the caller's list after the start has no effect.
    syntaxes.append("icu")
    assert next(items)[1].source == "Bye {VEMRA_P1} and {0}"


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("arguments", "keywords"),
    [
        ((1,), {}),
        (("f", 1), {}),
        (("f", None, None, None, "full"), {}),
        (("f",), {"options": {}}),
        (("f",), {"include_tags": 1}),
        (("f",), {"selected_target": None}),
    ],
)
def test_argument_types_at_the_call(arguments: tuple[Any, ...], keywords: dict[str, Any]) -> None:
    with pytest.raises(TypeError):
        extract_tmx_parallel(*arguments, **keywords)


@pytest.mark.compiled
def test_option_field_types() -> None:
    with pytest.raises(TypeError):
        TmxParallelOptions("2")  # type: ignore[arg-type]
