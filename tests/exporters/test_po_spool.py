"""The PO export spool: entries in input order, plural groups by key, plural assembly on the
way out, and the spool's life on disk."""

from __future__ import annotations

import os
import sqlite3
import tempfile
import threading
from pathlib import Path
from typing import Any

import polib  # type: ignore[import-untyped]
import pytest

from vemra.data.structure import Comment, Data, Plural, PluralCategory, TargetData
from vemra.exporters.po import _MAX_SPOOL_BATCH_ROWS, _PoExportSpool
from vemra.io.atomic import AsyncExportCancelled

MIB16 = 16777216


@pytest.fixture
def spool_root(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    """A private temporary location, so that leftovers of this test alone are seen."""
    root = tmp_path / "tmp"
    root.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(root))
    return root


def form(
    text: str,
    *,
    variant: str = "",
    category: PluralCategory | None = None,
    index: str | None = None,
    source: str = "apple",
    **extensions: Any,
) -> Data:
    plural_extensions = {} if index is None else {"gettext_index": index}
    return Data(
        source=source,
        target=text,
        plural=Plural(variant, category=category, extensions=plural_extensions),
        extensions=extensions,
    )


def read(
    spool: _PoExportSpool,
    target_locale: str | None = None,
    *,
    preserve: bool = False,
    nplurals: int | None = None,
    cancellation: threading.Event | None = None,
) -> list[Any]:
    spool.finish()
    return list(
        spool.entries(
            target_locale,
            preserve_gettext_indexes=preserve,
            nplurals=nplurals,
            cancellation=cancellation,
        )
    )


def plural_of(units: list[tuple[str, Data]], **options: Any) -> dict[int, str]:
    target_locale = options.pop("target_locale", None)
    with _PoExportSpool(target_locale) as spool:
        for unit_id, unit in units:
            spool.add_plural("group", unit_id, unit)
        (entry,) = read(spool, target_locale, **options)
    translations: dict[int, str] = entry.msgstr_plural
    return translations


def test_plural_groups_keep_the_place_of_their_first_unit(spool_root: Path) -> None:
    with _PoExportSpool(None) as spool:
        spool.add_singular("A", Data(source="A"))
        spool.add_plural("G", "G[1]", form("many", variant="apples"))
        spool.add_singular("B", Data(source="B"))
        spool.add_plural("G", "G[0]", form("one"))
        entries = read(spool)
    assert [entry.msgid for entry in entries] == ["A", "apple", "B"]
    assert entries[1].msgid_plural == "apples"
    assert entries[1].msgstr_plural == {0: "one", 1: "many"}
    assert entries[1].msgstr == ""
    assert entries[0].msgstr_plural == {}


def test_equal_sources_in_new_groups_make_new_entries(spool_root: Path) -> None:
    with _PoExportSpool(None) as spool:
        spool.add_plural("G", "G[0]", form("a"))
        spool.add_plural("G", "G[1]", form("b"))
        spool.add_plural("H", "H[0]", form("c"))
        spool.add_singular("s", Data(source="s"))
        spool.add_singular("s", Data(source="s"))
        entries = read(spool)
        rows = spool._connection.execute("SELECT COUNT(*) FROM plural_forms").fetchone()
    assert rows == (3,)
    assert [entry.msgid for entry in entries] == ["apple", "apple", "s", "s"]


def test_plural_source_first_non_empty_wins(spool_root: Path) -> None:
    with _PoExportSpool(None) as spool:
        spool.add_plural("G", "G[0]", form("a", variant=""))
        spool.add_plural("G", "G[1]", form("b", variant="apples"))
        spool.add_plural("G", "G[2]", form("c", variant="pears"))
        spool.add_plural("H", "H[0]", form("d", variant="x", po_msgid_plural="from extension"))
        spool.add_plural("I", "I[0]", form("e", variant="", source="pear"))
        entries = read(spool)
    assert [entry.msgid_plural for entry in entries] == ["apples", "from extension", "pear"]


def test_the_group_entry_comes_from_its_first_unit(spool_root: Path) -> None:
    first = Data(
        source="first",
        target="t0",
        plural=Plural("p"),
        comments=[Comment("note")],
        extensions={"flags": "c-format", "references": "a.c:1", "po_obsolete": "yes"},
    )
    later = Data(
        source="later",
        target="t1",
        plural=Plural("p"),
        comments=[Comment("other")],
        extensions={"flags": "x", "gettext_index": "1"},
    )
    with _PoExportSpool(None) as spool:
        spool.add_plural("po-entry-4", "word[3]", first)
        spool.add_plural("po-entry-4", "zzz", later)
        (entry,) = read(spool)
    assert (entry.msgid, entry.comment, entry.flags, entry.occurrences, entry.obsolete) == (
        "first",
        "note\nvemra-unit-id-v1:" + b"word".hex(),
        ["c-format"],
        [("a.c", "1")],
        True,
    )
    assert entry.msgstr_plural == {0: "t0", 3: "t0", 1: "t1"}


def test_fields_come_back_as_spooled(spool_root: Path) -> None:
    unit = Data(
        source="s",
        target="t",
        comments=[Comment("tc", extensions={"po_comment_kind": "translator"})],
        extensions={
            "po_msgctxt": "",
            "flags": "b, a, b",
            "references": "z:1, y, x:",
            "po_previous": 'msgctxt ""\nmsgid "p"',
        },
    )
    with _PoExportSpool(None) as spool:
        spool.add_singular("s", unit)
        spool.add_singular("n", Data(source="n", extensions={"po_msgid": "n"}))
        first, second = read(spool)
    assert (first.msgctxt, first.tcomment, first.flags, first.occurrences) == (
        "",
        "tc",
        ["b", "a", "b"],
        [("z", "1"), ("y", ""), ("x", "")],
    )
    assert (first.previous_msgctxt, first.previous_msgid, first.previous_msgid_plural) == (
        "",
        "p",
        None,
    )
    assert (second.msgctxt, second.flags, second.occurrences, second.comment) == (None, [], [], "")
    assert (second.previous_msgctxt, second.previous_msgid, second.obsolete) == (None, None, False)


def test_group_without_plural_source_repeats_its_msgid(spool_root: Path) -> None:
    assert plural_of([("g", form("x", variant=""))]) == {0: "x"}
    with _PoExportSpool(None) as spool:
        spool.add_plural("g", "g", form("x", variant=""))
        (entry,) = read(spool)
    assert entry.msgid_plural == entry.msgid == "apple"


@pytest.mark.parametrize(
    ("units", "options", "expected"),
    [
        pytest.param([("g[1]", form("x"))], {"nplurals": 0}, {}, id="no-forms"),
        pytest.param(
            [
                ("a", form("i0", index="0")),
                ("b", form("i1", index="1")),
                ("c", form("i2", index="2")),
            ],
            {"nplurals": 2},
            {0: "i0", 1: "i1"},
            id="nplurals-cuts",
        ),
        pytest.param(
            [("a", form("one", category=PluralCategory.ONE))],
            {"target_locale": "de"},
            {0: "one", 1: ""},
            id="category-index",
        ),
        pytest.param(
            [("a", form("one", category=PluralCategory.ONE))],
            {"target_locale": "de", "preserve": True},
            {0: "one"},
            id="preserved-no-suffix",
        ),
        pytest.param(
            [("a[1]", form("one", category=PluralCategory.ONE))],
            {"target_locale": "de", "preserve": True},
            {0: "one", 1: "one"},
            id="preserved-suffix",
        ),
        pytest.param(
            [("a[5]", form("x", category=PluralCategory.OTHER, index="2"))],
            {"target_locale": "de"},
            {0: "x", 1: "", 2: "x"},
            id="explicit-first",
        ),
        pytest.param(
            [("a[4]", form("x", category=PluralCategory.FEW))],
            {"target_locale": "de"},
            {0: "x", 1: "", 4: "x"},
            id="unknown-category-falls-to-suffix",
        ),
        pytest.param(
            [("a[1]", form("first")), ("b[1]", form("second"))],
            {},
            {0: "first", 1: "second"},
            id="later-wins",
        ),
        pytest.param(
            [("a[1]", form("base")), ("b[0]", form("zero"))],
            {},
            {0: "zero", 1: "base"},
            id="index-zero-replaces-base",
        ),
        pytest.param(
            [("a", form("other", category=PluralCategory.OTHER))],
            {"target_locale": "ar", "nplurals": 3},
            {0: "other", 1: "", 2: ""},
            id="locale-forms-under-nplurals",
        ),
        pytest.param(
            [("a", form("x"))],
            {"target_locale": "de"},
            {0: "x", 1: ""},
            id="no-index-dropped",
        ),
    ],
)
def test_plural_assembly(
    spool_root: Path,
    units: list[tuple[str, Data]],
    options: dict[str, Any],
    expected: dict[int, str],
) -> None:
    assert plural_of(units, **options) == expected


def test_form_limit(spool_root: Path) -> None:
    units = [(f"a[{index}]", form(str(index))) for index in range(256)]
    assert len(plural_of(units)) == 256
    assert len(plural_of([*units, ("b[7]", form("again"))])) == 256
    with pytest.raises(ValueError) as caught:
        plural_of([*units, ("a[256]", form("x"))])
    assert str(caught.value) == "PO plural entry exceeds the 256-form in-memory rendering limit"


def test_form_limit_counts_the_locale_forms(spool_root: Path) -> None:
    # Arabic has six forms; 250 more distinct indexes reach 256 exactly.
    units = [(f"a[{index}]", form("x")) for index in range(6, 256)]
    assert len(plural_of(units, target_locale="ar")) == 256
    with pytest.raises(ValueError, match="256-form"):
        plural_of([*units, ("a[256]", form("x"))], target_locale="ar")


def test_plural_byte_limit(spool_root: Path) -> None:
    half = MIB16 // 2
    # The first unit's text is also the base target at index 0, which its own form replaces.
    exact = [("a[0]", form("a" * half)), ("a[1]", form("b" * half))]
    assert plural_of(exact) == {0: "a" * half, 1: "b" * half}
    with pytest.raises(ValueError) as caught:
        plural_of([*exact, ("a[2]", form("c"))])
    assert str(caught.value) == "PO plural translations exceed the 16777216-byte rendering limit"
    # A replaced text no longer counts.
    assert plural_of([*exact, ("b[1]", form("")), ("a[2]", form("c" * 10))])[2] == "c" * 10


def test_entry_and_field_limits_write_no_row(spool_root: Path) -> None:
    with _PoExportSpool(None) as spool:
        with pytest.raises(ValueError, match="PO plural group ID exceeds the 16777216-byte"):
            spool.add_plural("g" * (MIB16 + 1), "x", form("t"))
        with pytest.raises(ValueError, match="PO plural source exceeds the 16777216-byte"):
            spool.add_plural("g", "x", form("t", variant="v" * (MIB16 + 1)))
        with pytest.raises(ValueError, match="PO plural target exceeds the 16777216-byte"):
            spool._insert_entry(
                polib.POEntry(msgid="x"), group_key="g", kind=1, base_target="t" * (MIB16 + 1)
            )
        with pytest.raises(ValueError, match="PO entry exceeds the 16777216-byte"):
            spool.add_singular("x", Data(source="s" * MIB16, target="t"))
        spool.add_singular("ok", Data(source="ok"))
        spool.finish()
        connection = spool._connection
        assert connection.execute("SELECT sequence FROM entries").fetchall() == [(1,)]
        assert connection.execute("SELECT COUNT(*) FROM plural_forms").fetchone() == (0,)


def test_bad_indexes_fail_after_the_entry_row(spool_root: Path) -> None:
    with _PoExportSpool(None) as spool:
        with pytest.raises(ValueError, match="Invalid gettext plural index: 'x'"):
            spool.add_plural("g", "g", form("t", index="x"))
        with pytest.raises(ValueError, match="must not exceed 4294967295, got 4294967296"):
            spool.add_plural("g", "g[4294967296]", Data(source="s", target="t"))
        spool.finish()
        connection = spool._connection
        assert connection.execute("SELECT COUNT(*) FROM entries").fetchone() == (1,)
        assert connection.execute("SELECT COUNT(*) FROM plural_forms").fetchone() == (0,)


def test_wrong_plural_source_type(spool_root: Path) -> None:
    with _PoExportSpool(None) as spool:
        with pytest.raises(TypeError, match="str object expected; got NoneType"):
            spool.add_plural("g", "g", form("t", po_msgid_plural=None))


def test_target_locale_selects_the_spooled_texts(spool_root: Path) -> None:
    unit = Data(
        source="s",
        target="legacy",
        targets={"de": TargetData("de text")},
        plural=Plural("p", category=PluralCategory.OTHER),
    )
    with _PoExportSpool("de") as spool:
        spool.add_plural("g", "g", unit)
        spool.add_singular("s", Data(source="s", targets={"de": TargetData("single")}))
        plural_entry, singular = read(spool, "de")
    assert plural_entry.msgstr_plural == {0: "de text", 1: "de text"}
    assert singular.msgstr == "single"


def test_cancellation_before_the_first_entry(spool_root: Path) -> None:
    token = threading.Event()
    with _PoExportSpool(None) as spool:
        spool.add_singular("a", Data(source="a"))
        spool.finish()
        entries = spool.entries(
            None, preserve_gettext_indexes=False, nplurals=None, cancellation=token
        )
        token.set()
        with pytest.raises(AsyncExportCancelled):
            next(entries)


def test_cancellation_between_plural_forms(spool_root: Path) -> None:
    class Flip:
        """A token that turns set when it is asked for the third time."""

        calls = 0

        def is_set(self) -> bool:
            self.calls += 1
            return self.calls >= 3

    with _PoExportSpool(None) as spool:
        spool.add_plural("g", "g[0]", form("a"))
        spool.add_plural("g", "g[1]", form("b"))
        spool.finish()
        flip: Any = Flip()
        entries = spool.entries(
            None, preserve_gettext_indexes=False, nplurals=None, cancellation=flip
        )
        with pytest.raises(AsyncExportCancelled):
            next(entries)
        assert flip.calls == 3


def test_settings_tables_and_one_transaction(spool_root: Path) -> None:
    with _PoExportSpool(None) as spool:
        connection = spool._connection
        (directory,) = os.listdir(spool_root)
        assert directory.startswith("vemra-po-export-")
        assert os.listdir(spool_root / directory) == ["entries.sqlite3"]
        assert connection.execute("PRAGMA journal_mode").fetchone() == ("off",)
        assert connection.execute("PRAGMA synchronous").fetchone() == (0,)
        assert connection.execute("PRAGMA temp_store").fetchone() == (1,)
        assert connection.execute("PRAGMA cache_size").fetchone() == (-2048,)
        assert connection.execute("PRAGMA locking_mode").fetchone() == ("exclusive",)
        tables = connection.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"
        ).fetchall()
        assert tables == [("entries",), ("flags",), ("occurrences",), ("plural_forms",)]
        # Rows wait for a full batch; the first batch written opens the one transaction.
        spool.add_singular("a", Data(source="a", extensions={"flags": "x"}))
        assert not connection.in_transaction
        for number in range(_MAX_SPOOL_BATCH_ROWS):
            spool.add_singular("a" + str(number), Data(source="a"))
        assert connection.in_transaction
        spool.finish()
        assert not connection.in_transaction
        assert connection.execute("SELECT COUNT(*) FROM entries").fetchone() == (
            _MAX_SPOOL_BATCH_ROWS + 1,
        )
    assert os.listdir(spool_root) == []


def test_exit_removes_the_directory_and_passes_the_error_on(spool_root: Path) -> None:
    with pytest.raises(KeyError, match="boom"):
        with _PoExportSpool(None) as spool:
            spool.add_singular("a", Data(source="a"))
            raise KeyError("boom")
    assert os.listdir(spool_root) == []


def test_a_failed_open_removes_the_directory(
    spool_root: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    real_connect = sqlite3.connect

    def failing_connect(*args: Any, **kwargs: Any) -> Any:
        connection = real_connect(*args, **kwargs)
        connection.close()
        return connection

    monkeypatch.setattr(sqlite3, "connect", failing_connect)
    with pytest.raises(sqlite3.ProgrammingError):
        _PoExportSpool(None)
    assert os.listdir(spool_root) == []


def test_spool_is_bound_to_its_thread(spool_root: Path) -> None:
    errors: list[BaseException] = []
    with _PoExportSpool(None) as spool:

        def use() -> None:
            try:
                spool.add_singular("a", Data(source="a"))
            except BaseException as error:
                errors.append(error)

        thread = threading.Thread(target=use)
        thread.start()
        thread.join()
    assert [type(error) for error in errors] == [sqlite3.ProgrammingError]


def _spooled_unit(number: int, pattern: str) -> tuple[str, Data]:
    """Unit `number` of a mix: singular units with flags and references where `pattern` (one
    letter per unit, repeated) says "f", "r" or "b" (both), "-" for neither, "p" for a plural
    group of its own with two forms."""
    letter = pattern[number % len(pattern)]
    if letter == "p":
        return ("p" + str(number), form("one " + str(number), variant="many " + str(number)))
    extensions: dict[str, str] = {}
    if letter in "fb":
        extensions["flags"] = "f" + str(number) + ", g" + str(number)
    if letter in "rb":
        extensions["references"] = "path" + str(number) + ":" + str(number)
    return ("s" + str(number), Data(source="s" + str(number), extensions=extensions))


@pytest.mark.parametrize(
    ("pattern", "count"),
    [
        ("b", 5),
        ("-", 5),
        ("f-r", 7),
        ("-p-bp", 11),
        ("pp", 4),
        ("--f", 3),
        ("r--", 4),
        # Over more than one batch of rows, with groups whose second form comes much later.
        ("fr-pb", _MAX_SPOOL_BATCH_ROWS + 7),
    ],
)
def test_each_entry_gets_back_its_own_flags_references_and_forms(
    spool_root: Path, pattern: str, count: int
) -> None:
    units = [_spooled_unit(number, pattern) for number in range(count)]
    with _PoExportSpool(None) as spool:
        for unit_id, unit in units:
            if unit.plural is None:
                spool.add_singular(unit_id, unit)
            else:
                spool.add_plural("group " + unit_id, unit_id + "[0]", unit)
        # The second forms in reverse order, after every entry.
        for unit_id, unit in reversed(units):
            if unit.plural is not None:
                spool.add_plural("group " + unit_id, unit_id + "[1]", form("other " + unit_id))
        entries = read(spool)
    assert len(entries) == count
    for (unit_id, _unit), entry in zip(units, entries, strict=True):
        number = unit_id[1:]
        letter = pattern[int(number) % len(pattern)]
        assert entry.msgid == ("apple" if letter == "p" else unit_id)
        if letter == "p":
            assert (entry.flags, entry.occurrences) == ([], [])
            assert entry.msgid_plural == "many " + number
            assert entry.msgstr_plural == {0: "one " + number, 1: "other " + unit_id}
            continue
        expected_flags = ["f" + number, "g" + number] if letter in "fb" else []
        expected_references = [("path" + number, number)] if letter in "rb" else []
        assert (entry.flags, entry.occurrences, entry.msgstr_plural) == (
            expected_flags,
            expected_references,
            {},
        )
