"""The COPY size estimate of load records, their batching, and the de-duplication of a batch."""

from __future__ import annotations

from collections.abc import Iterator
from typing import Any

import pytest

import vemra.db.operations as operations
from tests.db.row_builders import unit_insert_row
from vemra.db.models import CommentInsertRow, PartInsertRow, SerializedUnit, TagInsertRow
from vemra.db.operations import (
    _comment_row,
    _comment_row_bytes,
    _deduplicate_batch,
    _integer_bytes,
    _iter_load_batches,
    _json_bytes,
    _part_row,
    _part_row_bytes,
    _serialized_unit_bytes,
    _tag_row,
    _tag_row_bytes,
    _text_bytes,
    _unit_row,
    _unit_row_bytes,
)


def empty_unit(**changes: Any) -> Any:
    """A unit row whose texts are all empty."""
    values: dict[str, Any] = dict(
        load_id="", id="", unit_key="", source_text="", source_locale="", target_locale="",
        status="", extensions={}, placeholder_index_version=0,
    )  # fmt: skip
    values.update(changes)
    return unit_insert_row(**values)


def tag_row(**changes: Any) -> TagInsertRow:
    values: dict[str, Any] = dict(
        load_id="", source_locale="", tag_id="", tag_type="", position=0, tag_order=0,
        attribute_data="", pair_id="", original_name="", original_text="", attributes={},
        is_source=True,
    )  # fmt: skip
    values.update(changes)
    return TagInsertRow(**values)


def part_row(**changes: Any) -> PartInsertRow:
    values: dict[str, Any] = dict(
        load_id="", source_locale="", is_source=True, position=0, part_type="", value=""
    )
    values.update(changes)
    return PartInsertRow(**values)


def _column_names(copy_statement: str) -> list[str]:
    inside = copy_statement.split("(", 1)[1].rsplit(")", 1)[0]
    return [name.strip() for name in inside.split(",")]


@pytest.mark.parametrize(
    ("statement", "staging", "row"),
    [
        ("_COPY_UNITS", "CREATE_TEMP_UNITS", lambda: _unit_row(empty_unit())),
        ("_COPY_TAGS", "CREATE_TEMP_TAGS", lambda: _tag_row(tag_row())),
        ("_COPY_PARTS", "CREATE_TEMP_PARTS", lambda: _part_row(part_row())),
        ("_COPY_COMMENTS", "CREATE_TEMP_COMMENTS", lambda: _comment_row(comment_row())),
    ],
)
def test_every_row_has_its_statements_columns(statement: str, staging: str, row: Any) -> None:
    columns = _column_names(getattr(operations, statement))
    values = row()
    assert type(values) is tuple
    assert len(values) == len(columns)
    # The staging table declares the same columns in the same order.
    declared = [line.split()[0] for line in _column_names(getattr(operations, staging))]
    assert declared == columns


def comment_row(**changes: Any) -> CommentInsertRow:
    values: dict[str, Any] = dict(
        load_id="", source_locale="", context="", timestamp="", context_key="", system="",
        project="", creator_id="", extensions={},
    )  # fmt: skip
    values.update(changes)
    return CommentInsertRow(**values)


# ---------------------------------------------------------------------------------------------
# Estimates

GRUSSE_UNIT = dict(source_text="Grüße", placeholder_index_version=1, usage_count=12)
EXAMPLE_TAG = dict(tag_order=10, attributes={"a": "b"})
EXAMPLE_PART = dict(source_locale="en", position=3, part_type="text", value="Hi")


@pytest.mark.parametrize(
    ("estimate", "row", "expected"),
    [
        # 20 + 7 + 2 (no target) + 1 + 2 + 2 (no plural count) + 2
        (_unit_row_bytes, empty_unit(**GRUSSE_UNIT), 36),
        (_unit_row_bytes, empty_unit(), 20 + 2 + 1 + 1 + 2 + 2),
        (_unit_row_bytes, empty_unit(target_text="", plural_count=0), 20 + 0 + 1 + 1 + 1 + 2),
        (_unit_row_bytes, empty_unit(load_id="é", extensions={"k": "é"}), 20 + 2 + 2 + 1 + 1 + 2 + 10),
        # Every text column counts, in any position.
        (
            _unit_row_bytes,
            empty_unit(
                load_id="a", id="bb", unit_key="ccc", source_match_text="dddd",
                placeholder_signature="e", target_text="ff", source_locale="g",
                target_locale="h", status="i", previous_source="j", next_source="k",
                project="l", domain="m", plural_variant="n", plural_count=-5,
                plural_category="o", usage_count=100, placeholder_index_version=1,
            ),
            20 + 1 + 2 + 3 + 0 + 4 + 1 + 1 + 2 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 3 + 1 + 2 + 1 + 2,
        ),
        # 12 + 1 + 2 + 9 + 1
        (_tag_row_bytes, tag_row(**EXAMPLE_TAG), 25),
        (_tag_row_bytes, tag_row(is_source=False, position=-12, tag_id="ü"), 12 + 3 + 1 + 2 + 2 + 1),
        # 6 + 2 + 1 + 1 + 4 + 2
        (_part_row_bytes, part_row(**EXAMPLE_PART), 16),
        (_part_row_bytes, part_row(is_source=False), 6 + 1 + 1),
        (_comment_row_bytes, comment_row(), 11),
        (_comment_row_bytes, comment_row(context="ab", system="\U0001f600", extensions={"x": 1}), 9 + 2 + 4 + 7),
    ],
)
def test_row_estimates(estimate: Any, row: Any, expected: int) -> None:
    assert estimate(row) == expected


@pytest.mark.parametrize(
    ("record", "expected"),
    [
        (SerializedUnit(empty_unit(**GRUSSE_UNIT), [tag_row(**EXAMPLE_TAG)], [part_row(**EXAMPLE_PART)], []), 77),
        (SerializedUnit(empty_unit(**GRUSSE_UNIT), [], [], []), 36),
        (
            SerializedUnit(
                empty_unit(**GRUSSE_UNIT),
                [tag_row(**EXAMPLE_TAG), tag_row()],
                [part_row(**EXAMPLE_PART)] * 3,
                [comment_row(), comment_row()],
            ),
            # The empty tag row: 12 + 1 + 1 + 2 + 1.
            36 + 25 + 17 + 3 * 16 + 2 * 11,
        ),
    ],
)
def test_record_estimate_adds_its_rows(record: SerializedUnit, expected: int) -> None:
    assert _serialized_unit_bytes(record) == expected


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        (None, 2),
        ("", 0),
        ("abc", 3),
        ("é", 2),
        ("\U0001f600", 4),
        ("€", 3),
        # COPY writes these as two-character escapes; the estimate counts them as they are.
        ("\t", 1),
        ("\n", 1),
        ("\\", 1),
        ("a\tb\nc\\d", 7),
    ],
)
def test_text_bytes(value: str | None, expected: int) -> None:
    assert _text_bytes(value) == expected


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        (None, 2), (0, 1), (7, 1), (12, 2), (-5, 2), (-100, 4), (2**31 - 1, 10),
        (-(2**31), 11),
    ],
)
def test_integer_bytes(value: int | None, expected: int) -> None:
    assert _integer_bytes(value) == expected


@pytest.mark.parametrize("value", [2**31, -(2**31) - 1, 2**40, -(2**70)])
def test_integers_beyond_the_columns_are_refused(value: int) -> None:
    with pytest.raises(ValueError, match="beyond the 32 bits of an INTEGER column"):
        _integer_bytes(value)


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ({}, 2),
        ({"a": "b"}, 9),
        ({"k": "é"}, 10),
        ({"n": [1, 2.5, None, True]}, 23),
        ({"a": {"b": []}}, 14),
        ({"e": "\U0001f600"}, 6 + 4 + 2),
        # Escapes are counted as the encoder writes them.
        ({"t": "\t\n\\\""}, 8 + 8),
        ({"c": "\x01"}, 8 + 6),
        ({"f": 1e100, "i": -3}, len('{"f":1e+100,"i":-3}')),
        ({"s": "x" * 10_000}, 10_008),
    ],
)
def test_json_bytes(value: dict[str, Any], expected: int) -> None:
    assert _json_bytes(value) == expected


@pytest.mark.parametrize(
    ("measure", "error"),
    [
        (lambda: _text_bytes("a\ud800b"), UnicodeEncodeError),
        (lambda: _json_bytes({"k": "\udfff"}), UnicodeEncodeError),
        (lambda: _json_bytes({"k": {1, 2}}), TypeError),
        (lambda: _json_bytes({"k": b"bytes"}), TypeError),
        (lambda: _json_bytes({("a", "b"): 1}), TypeError),  # type: ignore[dict-item]
        (lambda: _unit_row_bytes(empty_unit(next_source="\ud800")), UnicodeEncodeError),
        (lambda: _tag_row_bytes(tag_row(attributes={"x": object()})), TypeError),
    ],
)
def test_values_the_estimate_cannot_measure(measure: Any, error: type[Exception]) -> None:
    with pytest.raises(error):
        measure()


def test_a_circular_dictionary_is_refused() -> None:
    looped: dict[str, Any] = {}
    looped["self"] = looped
    with pytest.raises(ValueError, match="Circular reference"):
        _json_bytes(looped)


# ---------------------------------------------------------------------------------------------
# Batching


def sized(size: int, key: str = "k") -> SerializedUnit:
    """A record whose estimate is `size`: an empty unit row (28 bytes) and a source filling the
    rest."""
    record = SerializedUnit(empty_unit(unit_key=key, source_text="x" * (size - 28 - len(key.encode()))), [], [], [])
    assert _serialized_unit_bytes(record) == size
    return record


def keyed(sizes: list[int]) -> list[SerializedUnit]:
    return [sized(size, f"k{index}") for index, size in enumerate(sizes)]


def shape(batches: Iterator[list[SerializedUnit]]) -> list[list[str]]:
    return [[item.unit.unit_key for item in batch] for batch in batches]


@pytest.mark.parametrize(
    ("sizes", "batch_size", "limit", "expected"),
    [
        ([], 10, 100, []),
        ([40, 40, 30], 5000, 100, [[0, 1], [2]]),
        # 110 is not over the limit.
        ([40, 40, 30], 5000, 110, [[0, 1, 2]]),
        ([100, 40], 5000, 100, [[0], [1]]),
        ([40, 100], 5000, 100, [[0], [1]]),
        ([40, 100, 40], 5000, 100, [[0], [1], [2]]),
        ([50, 50, 50], 5000, 100, [[0, 1], [2]]),
        ([30] * 5, 1, 1000, [[0], [1], [2], [3], [4]]),
        ([30] * 5, 2, 1000, [[0, 1], [2, 3], [4]]),
        ([30] * 7, 5000, 1000, [[0, 1, 2, 3, 4, 5, 6]]),
        ([30] * 6, 3, 1000, [[0, 1, 2], [3, 4, 5]]),
        # Both bounds: count first here, bytes there.
        ([30, 30, 30, 90, 30], 3, 100, [[0, 1, 2], [3], [4]]),
        # The generator does not check its bounds: 0 and below give one record a batch.
        ([30, 30, 30], 0, 1000, [[0], [1], [2]]),
        ([30, 30], -4, 1000, [[0], [1]]),
    ],
)
def test_batches(sizes: list[int], batch_size: int, limit: int, expected: list[list[int]]) -> None:
    batches = _iter_load_batches(keyed(sizes), batch_size=batch_size, max_batch_bytes=limit)
    assert shape(batches) == [[f"k{index}" for index in batch] for batch in expected]


def test_a_record_over_the_limit_fails_after_the_batches_before_it() -> None:
    records = keyed([30, 30, 30, 30, 120])
    batches = _iter_load_batches(records, batch_size=2, max_batch_bytes=100)
    assert shape(iter([next(batches)])) == [["k0", "k1"]]
    with pytest.raises(ValueError) as raised:
        next(batches)
    assert str(raised.value) == (
        "translation-memory unit 'k4' requires 120 serialized bytes; max_batch_bytes is 100"
    )


@pytest.mark.parametrize(
    ("key", "shown"),
    [("greeting", "'greeting'"), ("it's", '"it\'s"'), ("tab\there", "'tab\\there'"), ("é", "'é'")],
)
def test_the_oversize_message_shows_the_key_as_repr_does(key: str, shown: str) -> None:
    record = sized(120, key)
    with pytest.raises(ValueError) as raised:
        list(_iter_load_batches([record], batch_size=10, max_batch_bytes=100))
    assert str(raised.value) == (
        f"translation-memory unit {shown} requires 120 serialized bytes; max_batch_bytes is 100"
    )


def test_the_oversize_test_comes_before_the_cut() -> None:
    # The batch of two is full, and the third record is over the limit: the full batch is not
    # handed out first.
    batches = _iter_load_batches(keyed([30, 30, 200]), batch_size=2, max_batch_bytes=100)
    with pytest.raises(ValueError, match="'k2' requires 200"):
        next(batches)


class Source:
    """Records handed out one by one, each read noted; optionally failing after `fail_after`."""

    def __init__(self, records: list[SerializedUnit], fail_after: int | None = None) -> None:
        self.records = records
        self.fail_after = fail_after
        self.read: list[str] = []

    def __iter__(self) -> Iterator[SerializedUnit]:
        for index, record in enumerate(self.records):
            if index == self.fail_after:
                raise LookupError("source broke")
            self.read.append(record.unit.unit_key)
            yield record


def test_batching_is_lazy_and_reads_one_record_ahead() -> None:
    source = Source(keyed([30] * 5))
    batches = _iter_load_batches(source, batch_size=2, max_batch_bytes=1000)
    assert source.read == []
    first = next(batches)
    # The record that closed the batch has been read; it opens the next one.
    assert source.read == ["k0", "k1", "k2"]
    first.clear()
    assert shape(batches) == [["k2", "k3"], ["k4"]]
    assert source.read == ["k0", "k1", "k2", "k3", "k4"]


@pytest.mark.parametrize(("batch_size", "handed"), [(5, []), (1, [["k0"]]), (2, [])])
def test_a_failing_source_passes_its_error_through(batch_size: int, handed: list[list[str]]) -> None:
    source = Source(keyed([30] * 4), fail_after=2)
    batches = _iter_load_batches(source, batch_size=batch_size, max_batch_bytes=1000)
    got: list[list[str]] = []
    with pytest.raises(LookupError, match="source broke"):
        for batch in batches:
            got.append([item.unit.unit_key for item in batch])
            if len(got) == len(handed):
                break
        else:
            pytest.fail("no error")
        for batch in batches:
            got.append([item.unit.unit_key for item in batch])
    assert got == handed


def test_an_uniterable_source_fails_at_the_first_request() -> None:
    batches = _iter_load_batches(5, batch_size=1, max_batch_bytes=10)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        next(batches)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("units", "message"),
    [
        ([sized(30), "not a record"], "vemra.db.models.SerializedUnit object expected; got str"),
        (
            [SerializedUnit(empty_unit(), [part_row()], [], [])],  # type: ignore[list-item]
            "vemra.db.models.TagInsertRow object expected; got vemra.db.models.PartInsertRow",
        ),
        (
            [SerializedUnit(empty_unit(), [], [comment_row()], [])],  # type: ignore[list-item]
            "vemra.db.models.PartInsertRow object expected; got vemra.db.models.CommentInsertRow",
        ),
        (
            [SerializedUnit(empty_unit(), [], [], [tag_row()])],  # type: ignore[list-item]
            "vemra.db.models.CommentInsertRow object expected; got vemra.db.models.TagInsertRow",
        ),
    ],
)
def test_records_of_another_kind_are_refused(units: list[Any], message: str) -> None:
    with pytest.raises(TypeError, match=f"^{message}$"):
        list(_iter_load_batches(units, batch_size=10, max_batch_bytes=10_000))


@pytest.mark.compiled
@pytest.mark.parametrize("arguments", [{"batch_size": "1"}, {"max_batch_bytes": 1.0}, {}])
def test_batching_checks_its_arguments_at_the_call(arguments: dict[str, Any]) -> None:
    given: dict[str, Any] = {"batch_size": 1, "max_batch_bytes": 10}
    given.update(arguments)
    if not arguments:
        del given["max_batch_bytes"]
    with pytest.raises(TypeError):
        _iter_load_batches([], **given)


# ---------------------------------------------------------------------------------------------
# De-duplication


def record(**changes: Any) -> SerializedUnit:
    values: dict[str, Any] = dict(
        source_text="Hello", target_text="Hallo", source_locale="en", target_locale="de",
        previous_source="", next_source="",
    )  # fmt: skip
    values.update(changes)
    return SerializedUnit(unit_insert_row(**values), [], [], [])


@pytest.mark.parametrize(
    ("first", "second", "duplicates"),
    [
        ({}, {}, True),
        ({}, {"source_text": "HELLO"}, True),
        ({}, {"source_text": "hello", "previous_source": "", "next_source": ""}, True),
        ({"previous_source": "Before"}, {"previous_source": "BEFORE"}, True),
        ({"next_source": "After"}, {"next_source": "aFTER"}, True),
        ({}, {"unit_key": "other"}, True),
        # Lower-casing, not case folding: a sharp s is not a double s.
        ({"source_text": "Straße"}, {"source_text": "STRASSE"}, False),
        ({"source_text": "straße"}, {"source_text": "STRAßE"}, True),
        # Python's lower-casing knows the final sigma.
        ({"source_text": "ΟΔΟΣ"}, {"source_text": "οδος"}, True),
        ({"source_text": "ΟΔΟΣ"}, {"source_text": "οδοσ"}, False),
        ({"source_text": "İstanbul"}, {"source_text": "i\u0307stanbul"}, True),
        ({"source_text": "İstanbul"}, {"source_text": "istanbul"}, False),
        # Targets and locales compare exactly.
        ({}, {"target_text": "hallo"}, False),
        ({}, {"target_text": "Hallo "}, False),
        ({}, {"source_locale": "EN"}, False),
        ({}, {"target_locale": "de-DE"}, False),
        ({}, {"previous_source": "x"}, False),
        ({}, {"next_source": "x"}, False),
        ({"target_text": None}, {"target_text": "Hallo"}, False),
        ({"target_text": ""}, {"target_text": None}, False),
        # Untranslated records: None equals None, and the unit key tells them apart.
        ({"target_text": None}, {"target_text": None}, True),
        ({"target_text": None}, {"target_text": None, "source_text": "HELLO"}, True),
        ({"target_text": None, "unit_key": "a"}, {"target_text": None, "unit_key": "b"}, False),
        ({"target_text": "Hallo", "unit_key": "a"}, {"target_text": "Hallo", "unit_key": "b"}, True),
    ],
)
def test_deduplication_keys(first: dict[str, Any], second: dict[str, Any], duplicates: bool) -> None:
    one, two = record(**first), record(**second)
    assert _deduplicate_batch([one, two]) == ([one] if duplicates else [one, two])
    assert _deduplicate_batch([two, one]) == ([two] if duplicates else [two, one])


def test_deduplication_keeps_the_first_of_each_key_in_order() -> None:
    batch = [
        record(unit_key="a"),
        record(unit_key="b", target_text="other"),
        record(unit_key="c", source_text="HELLO"),
        record(unit_key="d", target_text=None),
        record(unit_key="e", target_text="OTHER"),
        record(unit_key="f", target_text="other", source_text="hello"),
        record(unit_key="d", target_text=None, source_text="hello"),
    ]
    given = list(batch)
    kept = _deduplicate_batch(batch)
    assert [item.unit.unit_key for item in kept] == ["a", "b", "d", "e"]
    assert all(item is original for item, original in zip(kept, [batch[0], batch[1], batch[3], batch[4]], strict=True))
    assert kept is not batch and batch == given
    assert _deduplicate_batch([]) == []


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("batch", "message"),
    [
        ((record(),), r"list object expected; got tuple\b.*"),
        ([record(), 3], "vemra.db.models.SerializedUnit object expected; got int"),
    ],
)
def test_deduplication_takes_a_list_of_records(batch: Any, message: str) -> None:
    with pytest.raises(TypeError, match=f"^{message}$"):
        _deduplicate_batch(batch)
