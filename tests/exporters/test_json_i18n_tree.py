"""The JSON i18n spool, its key tree and the two byte writers: exact bytes of every tree rule
(and the refusal of units that would make one member a text and an object),
rows given to the writers directly, and the spool's life from creation to removal."""

from __future__ import annotations

import json
import sqlite3
import threading
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

from tests.exporters.test_json_i18n_support import (  # noqa: F401
    OLD_BYTES,
    out_fixture,
    spool_root_fixture,
)
from vemra.data.structure import Data, StreamingStructure, TargetData
from vemra.exporters.json_i18n import (
    _BRANCH_NODE,
    _ROOT_NODE_ID,
    _VALUE_NODE,
    _JsonExportSpool,
    _write_flat_rows,
    _write_nested_rows,
    export_json_i18n,
)
from vemra.io.atomic import AsyncExportCancelled

ORDERING = "Invalid JSON i18n path ordering in export spool"
VALUE_NODE = "Invalid value node in JSON i18n export spool"


def names(directory: Path) -> list[str]:
    return sorted(entry.name for entry in directory.iterdir())


def items_of(units: list[tuple[str, ...]]) -> list[tuple[str, Data]]:
    """(key, text) or (key, text, json_path) entries as items whose source is the text."""
    items = []
    for entry in units:
        extensions = {"json_path": entry[2]} if len(entry) == 3 else {}
        items.append((entry[0], Data(entry[1], extensions=extensions)))
    return items


def exported(units: list[tuple[str, ...]], directory: Path, *, nested: bool) -> bytes:
    target = directory / ("nested.json" if nested else "flat.json")
    export_json_i18n(StreamingStructure("en", None, iter(items_of(units))), target, nested)
    return target.read_bytes()


WORKED = [("a.b", "1"), ("a.c", "2"), ("d", "3")]

NESTED_GOLDEN = [
    pytest.param(
        WORKED,
        '{\n  "a": {\n    "b": "1",\n    "c": "2"\n  },\n  "d": "3"\n}\n',
        id="worked-example",
    ),
    pytest.param([], "{}\n", id="no-units"),
    pytest.param([("k", "1"), ("k", "2")], '{\n  "k": "2"\n}\n', id="repeated-key-last-wins"),
    pytest.param(
        [("k", "1"), ("j", "2"), ("k", "3")],
        '{\n  "k": "3",\n  "j": "2"\n}\n',
        id="repeated-key-keeps-first-place",
    ),
    pytest.param(
        [("a.x.c", "1"), ("b.x.d", "2"), ("b.x.e", "3")],
        '{\n  "a": {\n    "x": {\n      "c": "1"\n    }\n  },\n  "b": {\n    "x": {\n'
        '      "d": "2",\n      "e": "3"\n    }\n  }\n}\n',
        id="same-name-under-another-parent",
    ),
    pytest.param(
        [("z", "1"), ("a", "2"), ("m", "3")],
        '{\n  "z": "1",\n  "a": "2",\n  "m": "3"\n}\n',
        id="creation-order-not-alphabetical",
    ),
    pytest.param(
        [("a.b", "1"), ("c", "2"), ("a.d", "3")],
        '{\n  "a": {\n    "b": "1",\n    "d": "3"\n  },\n  "c": "2"\n}\n',
        id="members-grouped-under-their-parent",
    ),
    pytest.param(
        [("Key", "1"), ("key", "2"), ("KEY", "3"), ("Key", "4")],
        '{\n  "Key": "4",\n  "key": "2",\n  "KEY": "3"\n}\n',
        id="case-sensitive-names",
    ),
    pytest.param(
        [("", "1"), ("a..b", "2"), ("t.", "3")],
        '{\n  "": "1",\n  "a": {\n    "": {\n      "b": "2"\n    }\n  },\n  "t": {\n    "": "3"\n  }\n}\n',
        id="empty-names",
    ),
    pytest.param(
        [(".x", "1")],
        '{\n  "": {\n    "x": "1"\n  }\n}\n',
        id="leading-dot-gives-empty-object-name",
    ),
    pytest.param(
        [("a.b", "1", '["a.b"]'), ("ignored", "2", '["a", "b"]'), ("a.b", "3")],
        '{\n  "a.b": "1",\n  "a": {\n    "b": "3"\n  }\n}\n',
        id="recorded-paths-over-ids",
    ),
    pytest.param(
        [('q"\\', 'line\nnext\t"x"'), ("ü.ß", "😀\u2028")],
        '{\n  "q\\"\\\\": "line\\nnext\\t\\"x\\"",\n  "ü": {\n    "ß": "😀\u2028"\n  }\n}\n',
        id="escaped-names-and-texts",
    ),
]


@pytest.mark.parametrize(("units", "expected"), NESTED_GOLDEN)
def test_nested_golden_bytes(
    units: list[tuple[str, ...]], expected: str, out: Path, spool_root: Path
) -> None:
    assert exported(units, out, nested=True) == expected.encode("utf-8")
    assert names(spool_root) == []


# A member that one unit makes a text and another an object: (units, the two ids named, the
# member named). The first id is the unit that made the member what it is.
NESTED_CONFLICTS = [
    pytest.param([("a", "1"), ("b", "2"), ("a.x", "3")], ("a", "a.x"), "a", id="text-then-object"),
    pytest.param([("a.b", "1"), ("c", "2"), ("a", "3")], ("a.b", "a"), "a", id="object-then-text"),
    pytest.param(
        [("a.b.c", "1"), ("a.b", "2"), ("a.b.c.d", "3")], ("a.b.c", "a.b"), "a.b", id="deep"
    ),
    pytest.param(
        [("m.k.one", "1"), ("m.k.two", "2"), ("m.k", "3")],
        ("m.k.one", "m.k"),
        "m.k",
        id="first-unit-below-is-named",
    ),
    pytest.param(
        [("p.q", "1"), ("p.q.x.y", "2")], ("p.q", "p.q.x.y"), "p.q", id="longer-path-through-text"
    ),
    pytest.param(
        [("one", "1", '["a", "b"]'), ("two", "2", '["a"]')],
        ("one", "two"),
        "a",
        id="recorded-paths-name-the-ids",
    ),
    pytest.param([("", "1"), (".x", "2")], ("", ".x"), "", id="empty-names"),
]


@pytest.mark.parametrize(("units", "named", "member"), NESTED_CONFLICTS)
def test_a_member_cannot_be_text_and_object(
    units: list[tuple[str, ...]],
    named: tuple[str, str],
    member: str,
    out: Path,
    spool_root: Path,
) -> None:
    target = out / "nested.json"
    target.write_bytes(OLD_BYTES)
    message = (
        f"Nested JSON i18n output cannot hold both {named[0]!r} and {named[1]!r}: "
        f"the member {member!r} would be a text and an object"
    )
    with pytest.raises(ValueError) as raised:
        export_json_i18n(StreamingStructure("en", None, iter(items_of(units))), target)
    assert str(raised.value) == message
    assert target.read_bytes() == OLD_BYTES
    assert names(out) == ["nested.json"]
    assert names(spool_root) == []
    # Flat output has no members to share, so the same units are written.
    flat = out / "flat.json"
    export_json_i18n(StreamingStructure("en", None, iter(items_of(units))), flat, False)
    assert [key for key, _ in json.loads(flat.read_bytes(), object_pairs_hook=list)] == [
        unit[0] for unit in units
    ]


def test_a_conflict_leaves_every_locale_file_unwritten(out: Path, spool_root: Path) -> None:
    units = {
        "a": Data("1", targets={"fr": TargetData("un"), "de": TargetData("eins")}),
        "a.b": Data("2", targets={"fr": TargetData("deux"), "de": TargetData("zwei")}),
    }
    document = StreamingStructure("en", None, iter(units.items()), target_locales=("fr", "de"))
    with pytest.raises(ValueError, match="^Nested JSON i18n output cannot hold both 'a' and"):
        export_json_i18n(document, out / "split")
    assert names(out) == []
    assert names(spool_root) == []


@pytest.mark.parametrize(
    ("units", "expected"),
    [
        (WORKED, '{\n  "a.b": "1",\n  "a.c": "2",\n  "d": "3"\n}\n'),
        ([], "{}\n"),
        ([("k", "1"), ("k", "2")], '{\n  "k": "1",\n  "k": "2"\n}\n'),
        ([("a.b", "1", '["x", "y"]'), ("a", "2")], '{\n  "a.b": "1",\n  "a": "2"\n}\n'),
        ([("", "")], '{\n  "": ""\n}\n'),
    ],
    ids=["worked-example", "no-units", "repeated-key-twice", "ids-kept-whole", "empty"],
)
def test_flat_golden_bytes(
    units: list[tuple[str, ...]], expected: str, out: Path, spool_root: Path
) -> None:
    assert exported(units, out, nested=False) == expected.encode("utf-8")


def test_deepest_path_is_indented_by_512_spaces(out: Path) -> None:
    components = [f"n{level}" for level in range(256)]
    data = exported([(".".join(components), "deep")], out, nested=True)
    lines = data.decode("utf-8").split("\n")
    opening = [f'{"  " * (level + 1)}"n{level}": {{' for level in range(255)]
    closing = [f"{'  ' * level}}}" for level in range(255, 0, -1)]
    assert lines == ["{", *opening, " " * 512 + '"n255": "deep"', *closing, "}", ""]


def test_too_deep_path_is_refused_and_leaves_nothing(out: Path, spool_root: Path) -> None:
    target = out / "nested.json"
    target.write_bytes(OLD_BYTES)
    units = [("ok", "1"), (".".join(["n"] * 257), "deep")]
    with pytest.raises(ValueError) as info:
        export_json_i18n(StreamingStructure("en", None, iter(items_of(units))), target)
    assert str(info.value) == "JSON path exceeds the 256-level safety limit"
    assert target.read_bytes() == OLD_BYTES
    assert names(out) == ["nested.json"]
    assert names(spool_root) == []


# The writers, fed rows directly.


def pulled(rows: list[Any], log: list[int]) -> Iterator[Any]:
    for index, row in enumerate(rows):
        log.append(index)
        yield row


@pytest.mark.parametrize(
    ("rows", "expected"),
    [
        ([], "{}\n"),
        ([("b", "1"), ("a", "2"), ("b", "3")], '{\n  "b": "1",\n  "a": "2",\n  "b": "3"\n}\n'),
        ([("a.b", "")], '{\n  "a.b": ""\n}\n'),
    ],
)
def test_flat_writer_keeps_row_order(rows: list[Any], expected: str, out: Path) -> None:
    log: list[int] = []
    _write_flat_rows(out / "f.json", pulled(rows, log), None)
    assert (out / "f.json").read_bytes() == expected.encode("utf-8")
    assert log == list(range(len(rows)))


@pytest.mark.parametrize(
    ("rows", "expected"),
    [
        ([], "{}\n"),
        ([(1, "a", _BRANCH_NODE, None)], '{\n  "a": {}\n}\n'),
        (
            [(1, "a", _BRANCH_NODE, None), (2, "b", _BRANCH_NODE, None), (1, "c", _VALUE_NODE, "")],
            '{\n  "a": {\n    "b": {}\n  },\n  "c": ""\n}\n',
        ),
        (
            [
                (1, "a", _BRANCH_NODE, None),
                (2, "b", _BRANCH_NODE, None),
                (3, "c", _VALUE_NODE, "v"),
                (1, "d", _VALUE_NODE, "w"),
            ],
            '{\n  "a": {\n    "b": {\n      "c": "v"\n    }\n  },\n  "d": "w"\n}\n',
        ),
        (
            [
                (1, "a", _BRANCH_NODE, None),
                (2, "b", _BRANCH_NODE, None),
                (3, "c", _VALUE_NODE, "v"),
            ],
            '{\n  "a": {\n    "b": {\n      "c": "v"\n    }\n  }\n}\n',
        ),
        # A branch row's value is not looked at.
        ([(1, "a", _BRANCH_NODE, "ignored")], '{\n  "a": {}\n}\n'),
        # Names are not merged: the writer writes what it is given.
        (
            [(1, "k", _VALUE_NODE, "1"), (1, "k", _VALUE_NODE, "2")],
            '{\n  "k": "1",\n  "k": "2"\n}\n',
        ),
    ],
    ids=[
        "nothing",
        "empty-object",
        "empty-inner-object",
        "closing-two-levels",
        "closed-at-the-end",
        "branch-value-unread",
        "repeated-names",
    ],
)
def test_nested_writer_layout(rows: list[Any], expected: str, out: Path) -> None:
    _write_nested_rows(out / "n.json", iter(rows), None)
    assert (out / "n.json").read_bytes() == expected.encode("utf-8")


@pytest.mark.parametrize(
    ("rows", "message"),
    [
        ([(1, "a", _BRANCH_NODE, None), (3, "b", _VALUE_NODE, "x")], ORDERING),
        ([(2, "a", _VALUE_NODE, "x")], ORDERING),
        ([(1, "a", _VALUE_NODE, "x"), (2, "b", _VALUE_NODE, "x")], ORDERING),
        ([(0, "a", _VALUE_NODE, "x")], ORDERING),
        ([(1, "a", _BRANCH_NODE, None), (0, "b", _VALUE_NODE, "x")], ORDERING),
        ([(-1, "a", _VALUE_NODE, "x")], ORDERING),
        ([(1, "a", _VALUE_NODE, None)], VALUE_NODE),
        ([(1, "a", 2, "x")], VALUE_NODE),
        ([(1, "a", -1, "x")], VALUE_NODE),
        ([(1, "a", _BRANCH_NODE, None), (2, "b", 7, None)], VALUE_NODE),
    ],
    ids=[
        "level-skipped",
        "first-row-too-deep",
        "below-a-string",
        "depth-zero",
        "back-to-depth-zero",
        "negative-depth",
        "value-without-text",
        "unknown-kind",
        "negative-kind",
        "unknown-kind-inside",
    ],
)
def test_nested_writer_refuses_bad_rows(
    rows: list[Any], message: str, out: Path, tmp_path: Path
) -> None:
    target = out / "n.json"
    target.write_bytes(OLD_BYTES)
    with pytest.raises(ValueError) as info:
        _write_nested_rows(target, iter(rows), None)
    assert str(info.value) == message
    assert target.read_bytes() == OLD_BYTES
    assert names(out) == ["n.json"]


@pytest.mark.parametrize(
    ("row", "message"),
    [
        (["k", "v"], "JSON i18n flat rows must be (str, str) pairs; got list"),
        (("k",), "JSON i18n flat rows must be (str, str) pairs; got tuple of (str)"),
        (
            ("k", "v", "w"),
            "JSON i18n flat rows must be (str, str) pairs; got tuple of (str, str, str)",
        ),
        (("k", None), "JSON i18n flat rows must be (str, str) pairs; got tuple of (str, NoneType)"),
        ((1, "v"), "JSON i18n flat rows must be (str, str) pairs; got tuple of (int, str)"),
        (("k", b"v"), "JSON i18n flat rows must be (str, str) pairs; got tuple of (str, bytes)"),
        (None, "JSON i18n flat rows must be (str, str) pairs; got NoneType"),
    ],
)
def test_flat_writer_refuses_bad_row_shapes(row: Any, message: str, out: Path) -> None:
    target = out / "f.json"
    target.write_bytes(OLD_BYTES)
    with pytest.raises(TypeError) as info:
        _write_flat_rows(target, iter([("fine", "row"), row]), None)
    assert str(info.value) == message
    assert target.read_bytes() == OLD_BYTES
    assert names(out) == ["f.json"]


NESTED_SHAPE = "JSON i18n nested rows must be (int, str, int, str or None) tuples; got "


@pytest.mark.parametrize(
    ("row", "shape"),
    [
        ([1, "a", 1, "x"], "list"),
        ((1, "a", 1), "tuple of (int, str, int)"),
        ((1, "a", 1, "x", "y"), "tuple of (int, str, int, str, str)"),
        (("1", "a", 1, "x"), "tuple of (str, str, int, str)"),
        ((1, None, 1, "x"), "tuple of (int, NoneType, int, str)"),
        ((1, "a", 1.0, "x"), "tuple of (int, str, float, str)"),
        ((1, "a", 1, 5), "tuple of (int, str, int, int)"),
        ("row", "str"),
    ],
)
def test_nested_writer_refuses_bad_row_shapes(row: Any, shape: str, out: Path) -> None:
    target = out / "n.json"
    target.write_bytes(OLD_BYTES)
    with pytest.raises(TypeError) as info:
        _write_nested_rows(target, iter([(1, "fine", _VALUE_NODE, "x"), row]), None)
    assert str(info.value) == NESTED_SHAPE + shape
    assert target.read_bytes() == OLD_BYTES
    assert names(out) == ["n.json"]


FLAT_ROWS = [("a", "1"), ("b", "2"), ("c", "3")]
NESTED_ROWS = [(1, "a", _VALUE_NODE, "1"), (1, "b", _VALUE_NODE, "2"), (1, "c", _VALUE_NODE, "3")]


@pytest.mark.parametrize(
    ("writer", "rows"),
    [(_write_flat_rows, FLAT_ROWS), (_write_nested_rows, NESTED_ROWS)],
    ids=["flat", "nested"],
)
@pytest.mark.parametrize("set_at", [0, 1, 2, 3], ids=["before", "second", "third", "after-last"])
def test_writers_poll_the_token_before_every_row(
    writer: Any, rows: list[Any], set_at: int, out: Path
) -> None:
    target = out / "t.json"
    target.write_bytes(OLD_BYTES)
    token = threading.Event()
    log: list[int] = []

    def rows_setting_the_token() -> Iterator[Any]:
        for index, row in enumerate(rows):
            if index == set_at:
                token.set()
            log.append(index)
            yield row
        if set_at == len(rows):
            token.set()

    with pytest.raises(AsyncExportCancelled):
        writer(target, rows_setting_the_token(), token)
    # The row pulled after the token was set is never written; the commit sees the token too.
    assert log == list(range(min(set_at + 1, len(rows))))
    assert target.read_bytes() == OLD_BYTES
    assert names(out) == ["t.json"]


# The spool.


def test_spool_database_and_lifecycle(spool_root: Path) -> None:
    with _JsonExportSpool(nested=True, target_locales=("fr",)) as spool:
        [directory] = spool_root.iterdir()
        assert directory.name.startswith("vemra-json-i18n-export-")
        assert names(directory) == ["export.sqlite3"]
        connection: sqlite3.Connection = spool._connection
        settings = [
            connection.execute("PRAGMA " + name).fetchone()[0]
            for name in ("journal_mode", "synchronous", "temp_store", "cache_size")
        ]
        assert settings == ["off", 0, 1, -2048]
        tables = connection.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"
        ).fetchall()
        assert tables == [("nodes",), ("targets",), ("units",)]
        assert connection.execute("SELECT * FROM nodes").fetchall() == [
            (_ROOT_NODE_ID, None, "", _BRANCH_NODE, 0, None)
        ]
        # One transaction, from the root node to the commit of `finish`.
        assert connection.in_transaction
        spool.add("a.b", Data("x", targets={"fr": TargetData("y"), "de": TargetData("z")}))
        assert connection.in_transaction
        spool.finish()
        assert not connection.in_transaction
        assert connection.execute("SELECT * FROM units").fetchall() == [(1, "a.b", "x", None, None)]
        assert connection.execute("SELECT * FROM targets").fetchall() == [(1, "fr", "y")]
    assert names(spool_root) == []


class Boom(Exception):
    pass


def test_spool_is_removed_when_an_error_passes(spool_root: Path) -> None:
    with pytest.raises(Boom), _JsonExportSpool(nested=False, target_locales=()) as spool:
        spool.add("a", Data("x"))
        raise Boom()
    assert names(spool_root) == []


def test_spool_construction_failure_removes_the_directory(
    spool_root: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    def refuse(*args: Any, **kwargs: Any) -> Any:
        raise sqlite3.OperationalError("unable to open database file")

    monkeypatch.setattr(sqlite3, "connect", refuse)
    with pytest.raises(sqlite3.OperationalError):
        _JsonExportSpool(nested=True, target_locales=())
    assert names(spool_root) == []


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("options", "message"),
    [
        ({"nested": 1, "target_locales": ()}, "bool object expected; got int"),
        ({"nested": True, "target_locales": ["fr"]}, "tuple object expected; got list"),
    ],
)
def test_spool_checks_its_arguments(
    options: dict[str, Any], message: str, spool_root: Path
) -> None:
    with pytest.raises(TypeError) as info:
        _JsonExportSpool(**options)
    assert str(info.value) == message
    assert names(spool_root) == []


def test_spool_sequences_and_rows(spool_root: Path) -> None:
    with _JsonExportSpool(nested=True, target_locales=()) as spool:
        for key, text in [("a.b", "1"), ("d", "2"), ("a.b", "3"), ("c", "4")]:
            spool.add(key, Data(text))
        spool.finish()
        # a, b, d; b again takes its node over; c.
        assert (spool._unit_sequence, spool._node_sequence) == (4, 4)
        assert list(spool.nested_rows(None)) == [
            (1, "a", _BRANCH_NODE, None),
            (2, "b", _VALUE_NODE, "3"),
            (1, "d", _VALUE_NODE, "2"),
            (1, "c", _VALUE_NODE, "4"),
        ]
        assert list(spool.flat_rows(None)) == [("a.b", "1"), ("d", "2"), ("a.b", "3"), ("c", "4")]


def test_flat_spool_builds_no_tree(spool_root: Path) -> None:
    with _JsonExportSpool(nested=False, target_locales=()) as spool:
        spool.add("a.b", Data("1"))
        spool.finish()
        assert spool._connection.execute("SELECT count(*) FROM nodes").fetchone() == (1,)
        assert spool._node_sequence == 0


def test_spool_rows_can_be_read_again_and_per_locale(spool_root: Path) -> None:
    with _JsonExportSpool(nested=True, target_locales=("fr", "de")) as spool:
        spool.add("x.one", Data("s1", targets={"fr": TargetData("f1"), "de": TargetData("d1")}))
        spool.add("x.two", Data("s2", target="legacy", targets={"fr": TargetData("")}))
        spool.add("three", Data("s3"))
        spool.finish()
        french = list(spool.nested_rows("fr"))
        german = list(spool.nested_rows("de"))
        assert french == [
            (1, "x", _BRANCH_NODE, None),
            (2, "one", _VALUE_NODE, "f1"),
            (2, "two", _VALUE_NODE, "s2"),
            (1, "three", _VALUE_NODE, "s3"),
        ]
        assert german == [
            (1, "x", _BRANCH_NODE, None),
            (2, "one", _VALUE_NODE, "d1"),
            (2, "two", _VALUE_NODE, "legacy"),
            (1, "three", _VALUE_NODE, "s3"),
        ]
        assert list(spool.nested_rows("fr")) == french
        assert list(spool.flat_rows("de")) == [
            ("x.one", "d1"),
            ("x.two", "legacy"),
            ("three", "s3"),
        ]


def test_spool_rows_query_only_when_first_asked(spool_root: Path) -> None:
    with _JsonExportSpool(nested=True, target_locales=()) as spool:
        spool.add("a", Data("1"))
        spool.finish()
        statements: list[str] = []
        spool._connection.set_trace_callback(statements.append)
        flat = spool.flat_rows(None)
        nested = spool.nested_rows("fr")
        assert statements == []
        assert next(flat) == ("a", "1")
        assert next(nested) == (1, "a", _VALUE_NODE, "1")
        assert [statement.split(" ", 1)[0] for statement in statements] == ["SELECT", "WITH"]
        flat.close()
        nested.close()


def test_refused_path_comes_after_the_unit_rows(spool_root: Path) -> None:
    with _JsonExportSpool(nested=True, target_locales=("fr",)) as spool:
        with pytest.raises(ValueError) as info:
            spool.add(
                "ignored",
                Data("x", targets={"fr": TargetData("y")}, extensions={"json_path": "[]"}),
            )
        assert str(info.value) == "JSON i18n export paths must contain at least one component"
        connection = spool._connection
        assert connection.execute("SELECT count(*) FROM units").fetchone() == (1,)
        assert connection.execute("SELECT count(*) FROM targets").fetchone() == (1,)
    assert names(spool_root) == []
