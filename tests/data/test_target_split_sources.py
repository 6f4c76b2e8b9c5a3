"""The item sources behind a streaming target split: lazy passes over spooled files, the native
per-locale reader, locale discovery while the source streams, and the narrowed headers."""

from __future__ import annotations

import threading
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

import vemra._travex
from vemra.data.structure import (
    BaseStructure,
    Data,
    StreamingStructure,
    TargetData,
    TranslationStatus,
)
from vemra.data.targets import (
    _close_iterator,
    _discovering_items,
    _LazyVemraItems,
    _narrow_unit,
    _NativeTargetItems,
    _SplitLifetime,
    _streaming_metadata,
)
from vemra.exporters.vemra import _export_vemra
from vemra.io.atomic import AsyncExportCancelled

S = TranslationStatus
REAL_READER = vemra._travex.VemraReader
LIMIT_MESSAGE = "target split supports at most 256 locales"
PAIR = "tuple[str, vemra.data.structure.Data] object expected; got "


def units(count: int, locales: tuple[str, ...] = ("de",)) -> list[tuple[str, Data]]:
    """Unit i carries a target for every locale of `locales` when i is even; every third unit
    has a legacy target."""
    made: list[tuple[str, Data]] = []
    for i in range(count):
        targets = {} if i % 2 else {loc: TargetData(f"{loc} {i}", S.REVIEWED) for loc in locales}
        legacy = f"legacy {i}" if i % 3 == 0 else None
        made.append((f"u{i}", Data(f"source {i}", target=legacy, targets=targets, status=S.NEW)))
    return made


def spool(path: Path, items: list[tuple[str, Data]]) -> Path:
    _export_vemra(StreamingStructure("en", None, items), path, None)
    return path


class RecordedReader:
    """The native line-format reader with its reads and closes written down."""

    def __init__(self, path: str) -> None:
        self.inner = REAL_READER(path)
        self.reads: list[tuple[Any, ...]] = []
        self.closes = 0

    def __getattr__(self, name: str) -> Any:
        return getattr(self.inner, name)

    def read_batch(self, batch_size: int) -> Any:
        self.reads.append((batch_size,))
        return self.inner.read_batch(batch_size)

    def read_target_batch(self, *arguments: Any) -> Any:
        self.reads.append(arguments)
        return self.inner.read_target_batch(*arguments)

    def close(self) -> None:
        self.closes += 1
        self.inner.close()


@pytest.fixture
def readers(monkeypatch: pytest.MonkeyPatch) -> list[RecordedReader]:
    """Every native reader opened during the test, in opening order."""
    opened: list[RecordedReader] = []

    def open_reader(path: str) -> RecordedReader:
        reader = RecordedReader(path)
        opened.append(reader)
        return reader

    monkeypatch.setattr(vemra._travex, "VemraReader", open_reader)
    return opened


class Token:
    """A cancellation token that turns set once it has been asked `polls_before_set` times."""

    def __init__(self, polls_before_set: int | None = None) -> None:
        self.polls_before_set = polls_before_set
        self.polls = 0

    def is_set(self) -> bool:
        self.polls += 1
        return self.polls_before_set is not None and self.polls > self.polls_before_set


def open_lifetime() -> _SplitLifetime:
    lifetime = _SplitLifetime()
    lifetime.active = True
    return lifetime


# Lazy passes over a spooled file


def test_lifetime_starts_inactive() -> None:
    assert _SplitLifetime().active is False


def test_every_pass_reads_the_whole_file_with_a_reader_of_its_own(
    tmp_path: Path, readers: list[RecordedReader]
) -> None:
    written = units(5)
    active: set[Any] = set()
    items = _LazyVemraItems(spool(tmp_path / "a.vemra", written), active, open_lifetime())
    assert list(items) == written
    assert list(items) == written
    assert [reader.closes for reader in readers] == [1, 1]
    assert active == set()


def test_a_pass_opens_its_file_at_its_first_step(
    tmp_path: Path, readers: list[RecordedReader]
) -> None:
    items = _LazyVemraItems(spool(tmp_path / "a.vemra", units(2)), set(), open_lifetime())
    passing = iter(items)
    assert readers == []
    assert next(passing)[0] == "u0"
    assert len(readers) == 1


def test_interleaved_passes_are_independent(tmp_path: Path, readers: list[RecordedReader]) -> None:
    written = units(3)
    active: set[Any] = set()
    items = _LazyVemraItems(spool(tmp_path / "a.vemra", written), active, open_lifetime())
    first, second = iter(items), iter(items)
    assert next(first) == written[0]
    assert next(second) == written[0]
    assert len(active) == 2
    assert list(first) == written[1:]
    assert len(active) == 1
    second.close()
    assert active == set()
    assert [reader.closes for reader in readers] == [1, 1]


def test_closing_a_suspended_pass_closes_its_reader(
    tmp_path: Path, readers: list[RecordedReader]
) -> None:
    active: set[Any] = set()
    items = _LazyVemraItems(spool(tmp_path / "a.vemra", units(3)), active, open_lifetime())
    passing = iter(items)
    next(passing)
    assert len(active) == 1
    passing.close()
    assert active == set()
    assert readers[0].closes == 1
    assert list(passing) == []


def test_a_pass_after_the_split_closed_fails_naming_the_file(
    tmp_path: Path, readers: list[RecordedReader]
) -> None:
    path = spool(tmp_path / "a.vemra", units(2))
    items = _LazyVemraItems(path, set(), _SplitLifetime())
    passing = iter(items)
    with pytest.raises(FileNotFoundError) as raised:
        next(passing)
    assert raised.value.args == (path,)
    assert str(raised.value) == str(path)
    assert readers == []


def test_a_pass_suspended_across_the_close_ends_quietly(
    tmp_path: Path, readers: list[RecordedReader]
) -> None:
    written = units(600)
    active: set[Any] = set()
    lifetime = open_lifetime()
    passing = iter(_LazyVemraItems(spool(tmp_path / "a.vemra", written), active, lifetime))
    assert next(passing) == written[0]
    lifetime.active = False
    assert list(passing) == []
    assert active == set()
    assert readers[0].closes == 1


def test_an_empty_spooled_file_yields_nothing(
    tmp_path: Path, readers: list[RecordedReader]
) -> None:
    active: set[Any] = set()
    items = _LazyVemraItems(spool(tmp_path / "a.vemra", []), active, open_lifetime())
    assert list(items) == []
    assert [reader.closes for reader in readers] == [1]
    assert active == set()


def test_a_missing_file_fails_at_the_first_step(tmp_path: Path) -> None:
    active: set[Any] = set()
    passing = iter(_LazyVemraItems(tmp_path / "gone.vemra", active, open_lifetime()))
    with pytest.raises(FileNotFoundError) as raised:
        next(passing)
    assert raised.value.filename == str(tmp_path / "gone.vemra")
    assert active == set()


# One locale of the spooled source, natively narrowed


@pytest.mark.parametrize("include_missing", [True, False])
@pytest.mark.parametrize(("locale", "legacy"), [("de", None), ("de", "de"), ("fr", "de")])
def test_native_items_narrow_like_the_python_rule(
    tmp_path: Path, locale: str, legacy: str | None, include_missing: bool
) -> None:
    written = units(9)
    items = _NativeTargetItems(
        spool(tmp_path / "a.vemra", written), locale, legacy, include_missing, None
    )
    expected = []
    for unit_id, unit in written:
        narrowed = _narrow_unit(unit, locale, legacy, include_missing)
        if narrowed is not None:
            expected.append((unit_id, narrowed))
    assert list(items) == expected
    assert list(items) == expected


@pytest.mark.parametrize(
    ("count", "include_missing", "reads"),
    [
        (0, True, 1),
        (1, True, 2),
        (256, True, 2),
        (257, True, 3),
        (513, True, 4),
        # Only the even units have a de target: 257 of 513 are kept.
        (513, False, 3),
        (512, False, 2),
    ],
)
def test_native_items_read_batches_of_256_after_one_poll_each(
    tmp_path: Path, readers: list[RecordedReader], count: int, include_missing: bool, reads: int
) -> None:
    token = Token()
    items = _NativeTargetItems(
        spool(tmp_path / "a.vemra", units(count)), "de", "fr", include_missing, token
    )
    list(items)
    assert readers[0].reads == [("de", "fr", include_missing, 256)] * reads
    assert token.polls == reads
    assert readers[0].closes == 1


def test_native_items_with_a_set_token_read_no_unit(
    tmp_path: Path, readers: list[RecordedReader]
) -> None:
    token = threading.Event()
    token.set()
    passing = iter(
        _NativeTargetItems(spool(tmp_path / "a.vemra", units(3)), "de", None, True, token)
    )
    with pytest.raises(AsyncExportCancelled):
        next(passing)
    assert len(readers) == 1
    assert readers[0].reads == []
    assert readers[0].closes == 1


def test_native_items_cancelled_between_batches(
    tmp_path: Path, readers: list[RecordedReader]
) -> None:
    written = units(300)
    passing = iter(
        _NativeTargetItems(spool(tmp_path / "a.vemra", written), "de", None, True, Token(1))
    )
    taken = [next(passing) for _ in range(256)]
    assert [unit_id for unit_id, _ in taken] == [unit_id for unit_id, _ in written[:256]]
    with pytest.raises(AsyncExportCancelled):
        next(passing)
    assert readers[0].closes == 1


def test_closing_a_suspended_native_pass_closes_its_reader(
    tmp_path: Path, readers: list[RecordedReader]
) -> None:
    passing = iter(
        _NativeTargetItems(spool(tmp_path / "a.vemra", units(3)), "de", None, True, None)
    )
    next(passing)
    passing.close()
    assert readers[0].closes == 1


def test_native_items_open_nothing_until_a_pass_starts(
    tmp_path: Path, readers: list[RecordedReader]
) -> None:
    items = _NativeTargetItems(tmp_path / "gone.vemra", "de", None, True, None)
    passing = iter(items)
    assert readers == []
    with pytest.raises(FileNotFoundError):
        next(passing)


@pytest.mark.compiled
def test_a_native_batch_must_be_a_list(monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    closes: list[str] = []

    class TupleReader:
        def __init__(self, path: str) -> None:
            self.path = path

        def read_target_batch(self, *arguments: Any) -> Any:
            return "batch"

        def close(self) -> None:
            closes.append(self.path)

    monkeypatch.setattr(vemra._travex, "VemraReader", TupleReader)
    passing = iter(_NativeTargetItems(tmp_path / "a.vemra", "de", None, True, None))
    with pytest.raises(TypeError, match=r"^list object expected; got str$"):
        next(passing)
    assert closes == [str(tmp_path / "a.vemra")]


# Locale discovery while the source streams


def unit_with(*locales: str) -> Data:
    return Data("source", targets={locale: TargetData(locale) for locale in locales})


@pytest.mark.parametrize(
    ("start", "unit_locales", "collected"),
    [
        ([], [], []),
        ([], [("de", "fr"), ("fr", "ja"), ("de",)], ["de", "fr", "ja"]),
        (["ja"], [("de", "ja"), ("nl",)], ["ja", "de", "nl"]),
        ([], [("",), ("de", "")], ["de"]),
        # Exact strings: neither case nor the separator are folded.
        ([], [("pt_BR", "pt-BR", "PT-br")], ["pt_BR", "pt-BR", "PT-br"]),
    ],
)
def test_discovery_passes_every_pair_and_collects_new_locales(
    start: list[str], unit_locales: list[tuple[str, ...]], collected: list[str]
) -> None:
    source = [(f"u{i}", unit_with(*locales)) for i, locales in enumerate(unit_locales)]
    locales = list(start)
    passed = list(_discovering_items(source, locales, None))
    assert len(passed) == len(source)
    assert all(got is sent for got, sent in zip(passed, source, strict=True))
    assert locales == collected


@pytest.mark.parametrize(
    ("start", "new_per_unit", "units_count", "passed"),
    [
        (0, 1, 256, 256),
        (0, 1, 257, 256),
        (0, 128, 2, 2),
        (0, 128, 3, 2),
        # Locales held before the pass count toward the limit.
        (250, 1, 6, 6),
        (250, 1, 7, 6),
        (256, 0, 3, 3),
        (257, 0, 3, 0),
    ],
)
def test_discovery_fails_before_the_unit_that_brings_the_257th_locale(
    counting_source: Any, start: int, new_per_unit: int, units_count: int, passed: int
) -> None:
    source = counting_source(
        [
            (f"u{i}", unit_with(*(f"l{i}-{j}" for j in range(new_per_unit))))
            for i in range(units_count)
        ]
    )
    locales = [f"start-{i}" for i in range(start)]
    yielded: list[str] = []
    generator = _discovering_items(source, locales, None)
    if passed == units_count:
        yielded = [unit_id for unit_id, _ in generator]
        assert len(locales) == start + new_per_unit * units_count
    else:
        with pytest.raises(ValueError, match=f"^{LIMIT_MESSAGE}$"):
            for unit_id, _ in generator:
                yielded.append(unit_id)
    assert yielded == [f"u{i}" for i in range(passed)]
    assert source.closes == 1


@pytest.mark.parametrize("polls_before_set", [0, 1, 2])
def test_discovery_polls_the_token_before_every_unit(
    counting_source: Any, polls_before_set: int
) -> None:
    source = counting_source([(f"u{i}", unit_with("de")) for i in range(5)])
    yielded: list[str] = []
    with pytest.raises(AsyncExportCancelled):
        for unit_id, _ in _discovering_items(source, [], Token(polls_before_set)):
            yielded.append(unit_id)
    assert yielded == [f"u{i}" for i in range(polls_before_set)]
    assert source.closes == 1


def consume_all(generator: Iterator[Any]) -> None:
    list(generator)


def close_after_one(generator: Iterator[Any]) -> None:
    next(generator)
    generator.close()


def throw_after_one(generator: Iterator[Any]) -> None:
    next(generator)
    generator.throw(KeyError("thrown"))  # type: ignore[attr-defined]


@pytest.mark.parametrize(
    ("drive", "fail_after", "raised"),
    [
        (consume_all, None, None),
        (consume_all, 1, "SourceFailure"),
        (close_after_one, None, None),
        (throw_after_one, None, "KeyError"),
    ],
)
def test_discovery_closes_its_source_however_it_ends(
    counting_source: Any, drive: Any, fail_after: int | None, raised: str | None
) -> None:
    source = counting_source([(f"u{i}", unit_with("de")) for i in range(3)], fail_after)
    generator = _discovering_items(source, [], None)
    if raised is None:
        drive(generator)
    else:
        with pytest.raises(Exception) as error:
            drive(generator)
        assert type(error.value).__name__ == raised
    assert source.closes == 1


def test_discovery_never_started_never_touches_its_source(counting_source: Any) -> None:
    source = counting_source([("u0", unit_with("de"))])
    generator = _discovering_items(source, [], None)
    generator.close()  # type: ignore[attr-defined]
    assert (source.iterated, source.reads, source.closes) == (0, 0, 0)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("items", "locales", "message"),
    [
        ([("u0", "text")], [], PAIR + "tuple[str, str]"),
        ([(0, Data("s"))], [], PAIR + "tuple[int, vemra.data.structure.Data]"),
        ([["u0", Data("s")]], [], PAIR + "list"),
        ([("u0", Data("s"), 1)], [], PAIR + "tuple[str, vemra.data.structure.Data, int]"),
        ([("u0", Data("s", targets={1: TargetData("x")}))], [], "str object expected; got int"),
        ([], ("de",), "list object expected; got tuple[str]"),
    ],
)
def test_discovery_type_errors(items: list[Any], locales: Any, message: str) -> None:
    with pytest.raises(TypeError) as raised:
        list(_discovering_items(items, locales, None))
    assert str(raised.value) == message


# Closing an item source


class Closable:
    def __init__(self, result: object = None, error: BaseException | None = None) -> None:
        self.result = result
        self.error = error
        self.closes = 0

    def close(self) -> object:
        self.closes += 1
        if self.error is not None:
            raise self.error
        return self.result


@pytest.mark.parametrize("result", [None, 5, "ignored"])
def test_close_iterator_calls_close_and_ignores_its_result(result: object) -> None:
    closable = Closable(result)
    assert _close_iterator(closable) is None  # type: ignore[func-returns-value]
    assert closable.closes == 1


@pytest.mark.parametrize("items", [iter([1, 2]), (1, 2), iter(()), object()])
def test_close_iterator_leaves_what_cannot_close(items: object) -> None:
    _close_iterator(items)


def test_close_iterator_runs_a_generators_clean_up() -> None:
    ended: list[str] = []

    def generate() -> Iterator[int]:
        try:
            yield 1
            yield 2
        finally:
            ended.append("closed")

    generator = generate()
    next(generator)
    _close_iterator(generator)
    assert ended == ["closed"]


def test_close_iterator_passes_an_error_of_close_on() -> None:
    with pytest.raises(OSError, match="^close failed$"):
        _close_iterator(Closable(error=OSError("close failed")))


# Narrowed streaming headers


def source_document(**header: Any) -> StreamingStructure:
    values: dict[str, Any] = {
        "source_locale": "en-US",
        "target_locale": "de",
        "items": object(),
        "target_locales": ("de", "fr"),
        "format_version": "0.2",
        "export_origin": "tests",
        "export_timestamp": "2024-01-02T03:04:05Z",
        "source_language": "en",
        "target_language": "xx",
        "target_languages": ("xx", "yy"),
        "extensions": {"project": "p", "nested": ["shared"]},
    }
    values.update(header)
    return StreamingStructure(**values)


@pytest.mark.parametrize(
    ("locale", "locales", "language", "languages"),
    [
        (None, ("de", "fr"), None, ()),
        ("pt_BR", ("pt_BR",), "pt", ("pt",)),
        ("zh-Hant-TW", ("zh-Hant-TW",), "zh", ("zh",)),
        ("", ("",), "", ("",)),
        ("EN", (), "en", ("en",)),
    ],
)
def test_streaming_metadata(
    locale: str | None, locales: tuple[str, ...], language: str | None, languages: tuple[str, ...]
) -> None:
    source = source_document()
    items = object()
    header = _streaming_metadata(source, locale, items, locales)
    assert header.items is items
    assert (header.target_locale, header.target_locales) == (locale, locales)
    assert (header.target_language, header.target_languages) == (language, languages)
    for name in ("source_locale", "format_version", "export_origin", "export_timestamp"):
        assert getattr(header, name) == getattr(source, name)
    assert header.source_language == "en"
    assert header.extensions == source.extensions
    header.extensions["added"] = "x"
    assert "added" not in source.extensions
    assert header.extensions["nested"] is source.extensions["nested"]


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("make", "message"),
    [
        (
            lambda: _streaming_metadata(BaseStructure("en", None, {}), None, (), ()),  # type: ignore[arg-type]
            "vemra.data.structure.StreamingStructure object expected; got "
            "vemra.data.structure.BaseStructure",
        ),
        (
            lambda: _streaming_metadata(source_document(), 1, (), ()),  # type: ignore[arg-type]
            "str or None object expected; got int",
        ),
        (
            lambda: _streaming_metadata(source_document(), None, (), ["de"]),  # type: ignore[arg-type]
            "tuple object expected; got list",
        ),
        (
            lambda: _LazyVemraItems(Path("a"), [], _SplitLifetime()),  # type: ignore[arg-type]
            "set object expected; got list",
        ),
        (
            lambda: _LazyVemraItems(Path("a"), set(), object()),  # type: ignore[arg-type]
            "vemra.data.targets._SplitLifetime object expected; got object",
        ),
        (
            lambda: _NativeTargetItems(Path("a"), 1, None, True, None),  # type: ignore[arg-type]
            "str object expected; got int",
        ),
        (
            lambda: _NativeTargetItems(Path("a"), "de", 1, True, None),  # type: ignore[arg-type]
            "str or None object expected; got int",
        ),
        (
            lambda: _NativeTargetItems(Path("a"), "de", None, 1, None),  # type: ignore[arg-type]
            "bool object expected; got int",
        ),
    ],
)
def test_item_source_type_errors(make: Any, message: str) -> None:
    with pytest.raises(TypeError) as raised:
        make()
    assert str(raised.value) == message
