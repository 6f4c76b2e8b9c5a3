"""The streaming split of a one-pass document into one single-target document per locale:
both ways of spooling, the documents handed out, the lifecycle, every way it can fail, and the
agreement of the three narrowings (in memory, direct, native) field for field."""

from __future__ import annotations

import copy
import dataclasses
import os
import tempfile
import threading
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import vemra._travex
from vemra.data import targets
from vemra.data.structure import (
    HEADER_FIELDS,
    AdjacentContext,
    BaseStructure,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    PluralCategory,
    StreamingStructure,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType
from vemra.data.targets import StreamingTargetSplit, _narrow_unit, split_targets
from vemra.io.atomic import AsyncExportCancelled

S = TranslationStatus
EMPTY_LOCALE = "target locales cannot contain an empty value"
LIMIT_MESSAGE = "target split supports at most 256 locales"
PAIR = "tuple[str, vemra.data.structure.Data] object expected; got "
HEADER: dict[str, Any] = {
    "format_version": "0.1",
    "export_origin": "tests",
    "export_timestamp": "2024-05-01T10:00:00Z",
    "source_language": "en",
    "target_language": "xx",
    "target_languages": ("xx",),
    "extensions": {"input_format": "po", "project": "Ünïcode"},
}


@pytest.fixture
def spool_root(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Iterator[Path]:
    """The directory every split of the test creates its spool directory in; it must be empty
    again when the test ends."""
    root = tmp_path / "spool"
    root.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(root))
    yield root
    assert sorted(os.listdir(root)) == []


def spool_directory(split: StreamingTargetSplit) -> Path:
    directory = split._temporary_directory
    assert directory is not None
    return Path(directory.name)


def streaming(
    items: Any,
    target_locale: str | None = None,
    target_locales: tuple[str, ...] = (),
    **header: Any,
) -> StreamingStructure:
    return StreamingStructure("en-US", target_locale, items, target_locales, **{**HEADER, **header})


def in_memory(
    items: list[tuple[str, Data]],
    target_locale: str | None = None,
    target_locales: tuple[str, ...] = (),
    **header: Any,
) -> BaseStructure:
    return BaseStructure(
        "en-US", target_locale, dict(items), target_locales, **{**HEADER, **header}
    )


def ordered(value: Any) -> Any:
    """`value` as nested tuples that keep the order of every dictionary, so that two units
    compare equal only when their keys also come in the same order."""
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        return (
            type(value).__name__,
            tuple(ordered(getattr(value, spec.name)) for spec in dataclasses.fields(value)),
        )
    if isinstance(value, dict):
        return ("dict", tuple((key, ordered(item)) for key, item in value.items()))
    if isinstance(value, (list, tuple)):
        return ("list", tuple(ordered(item) for item in value))
    return value


def assert_same_units(found: list[tuple[str, Data]], expected: list[tuple[str, Data]]) -> None:
    assert [unit_id for unit_id, _ in found] == [unit_id for unit_id, _ in expected]
    for (unit_id, got), (_, wanted) in zip(found, expected, strict=True):
        assert ordered(got) == ordered(wanted), unit_id


def assert_documents_match(
    documents: dict[str, StreamingStructure], expected: dict[str, BaseStructure]
) -> None:
    """Same locales in the same order, same headers, and, read twice, the same units field for
    field, dictionaries in the same order."""
    assert list(documents) == list(expected)
    for locale, document in documents.items():
        for name in HEADER_FIELDS:
            wanted = getattr(expected[locale], name)
            assert ordered(getattr(document, name)) == ordered(wanted), (locale, name)
        units = list(expected[locale].data.items())
        assert_same_units(list(document.items), units)
        assert_same_units(list(document.items), units)


def unit(
    target: str | None = None, status: TranslationStatus = S.NEW, **by_locale: TargetData
) -> Data:
    return Data("source", target=target, targets=dict(by_locale), status=status)


def grid_units(count: int, locales: tuple[str, ...]) -> list[tuple[str, Data]]:
    """Unit i carries targets for two of the locales, chosen to spread over all of them; every
    fifth has a legacy target, every seventh no target at all."""
    made: list[tuple[str, Data]] = []
    size = len(locales)
    for i in range(count):
        chosen = {} if i % 7 == 6 else {locales[i % size]: None, locales[(i * 5 + 3) % size]: None}
        by_locale = {
            locale: TargetData(f"{locale} {i}", S.TRANSLATED if i % 2 else S.UNKNOWN)
            for locale in chosen
        }
        legacy = f"legacy {i}" if i % 5 == 0 else None
        made.append((f"unit-{i}", Data(f"source {i}", legacy, by_locale, status=S.DRAFT)))
    return made


def direct_files(count: int) -> list[str]:
    return sorted(f"target-{n}.vemra" for n in range(count))


# The documents of a split


@pytest.mark.parametrize("way", ["requested", "discovered"])
@pytest.mark.parametrize("locale_count", [1, 2, 32, 33, 256])
@pytest.mark.parametrize("unit_count", [0, 1, 255, 256, 257, 513])
def test_split_of_every_size_matches_the_in_memory_split(
    spool_root: Path, unit_count: int, locale_count: int, way: str
) -> None:
    locales = tuple(f"l{n}_X" for n in range(locale_count))
    items = grid_units(unit_count, locales)
    # The first locale is the legacy target locale of the source.
    header: dict[str, Any] = {"target_locale": locales[0], "target_locales": locales}
    requested = locales if way == "requested" else ()
    expected = split_targets(in_memory(items, **header), requested)
    split = StreamingTargetSplit(streaming(iter(items), **header), requested)
    with split as documents:
        files = direct_files(locale_count)
        if way == "discovered" or locale_count > 32:
            files = sorted([*files, "source.vemra"])
        assert sorted(os.listdir(spool_directory(split))) == files
        assert_documents_match(documents, expected)


def test_discovered_locales_are_written_in_one_pass_per_group_of_32(
    spool_root: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    # Each reader kept, so that no two passes can share an id.
    passes: list[tuple[Any, int]] = []
    read = vemra._travex._read_vemra_target_batches

    def counting(reader: Any, locales: list[str], *arguments: Any) -> Any:
        if not any(seen is reader for seen, _ in passes):
            passes.append((reader, len(locales)))
        return read(reader, locales, *arguments)

    monkeypatch.setattr(vemra._travex, "_read_vemra_target_batches", counting)
    locales = tuple(f"l{n}_X" for n in range(40))
    items = grid_units(300, locales)
    split = StreamingTargetSplit(streaming(iter(items)), ())
    with split as documents:
        assert [count for _, count in passes] == [32, 8]
        assert_documents_match(documents, split_targets(in_memory(items), ()))


def test_discovery_keys_follow_the_header_then_the_units(spool_root: Path) -> None:
    items = [("a", unit(ja=TargetData("ja"))), ("b", unit(de=TargetData("de"), ko=TargetData()))]
    split = StreamingTargetSplit(streaming(iter(items), None, ("de", "fr")))
    with split as documents:
        assert list(documents) == ["de", "fr", "ja", "ko"]
        assert sorted(os.listdir(spool_directory(split))) == [
            "source.vemra",
            "target-0.vemra",
            "target-1.vemra",
            "target-2.vemra",
            "target-3.vemra",
        ]


def test_discovery_takes_the_header_target_locale_after_the_header_list(
    spool_root: Path,
) -> None:
    items = [("a", unit(target="legacy", nl=TargetData("nl")))]
    with StreamingTargetSplit(streaming(iter(items), "fr", ("de", "", "de"))) as documents:
        assert list(documents) == ["de", "fr", "nl"]
        assert [document.target for _, document in documents["fr"].items] == ["legacy"]


@pytest.mark.parametrize(
    ("requested", "keys"),
    [
        (("de", "de", "fr"), ["de", "fr"]),
        (("fr", "de", "fr"), ["fr", "de"]),
        (("ja",), ["ja"]),
    ],
)
def test_requested_locales_without_repeats(
    spool_root: Path, requested: tuple[str, ...], keys: list[str]
) -> None:
    items = [("a", unit(de=TargetData("de"), fr=TargetData("fr")))]
    split = StreamingTargetSplit(streaming(iter(items), None, ("de", "fr", "nl")), requested)
    with split as documents:
        assert list(documents) == keys
        assert sorted(os.listdir(spool_directory(split))) == direct_files(len(keys))
        assert_documents_match(
            documents, split_targets(in_memory(items, None, ("de", "fr", "nl")), requested)
        )


@pytest.mark.parametrize(("count", "source_file"), [(32, False), (33, True)])
def test_more_than_32_requested_locales_take_the_discovery_way(
    spool_root: Path, count: int, source_file: bool
) -> None:
    requested = tuple(f"r{n}" for n in range(count))
    # The unit's own locale is not requested: only the requested ones are split.
    items = [("a", unit(r0=TargetData("r0"), other=TargetData("other")))]
    split = StreamingTargetSplit(streaming(iter(items)), requested)
    with split as documents:
        assert list(documents) == list(requested)
        assert ("source.vemra" in os.listdir(spool_directory(split))) is source_file
        assert_documents_match(documents, split_targets(in_memory(items), requested))


@pytest.mark.parametrize("limit", [0, 1])
def test_the_direct_way_limit_is_read_at_each_use(
    spool_root: Path, monkeypatch: pytest.MonkeyPatch, limit: int
) -> None:
    monkeypatch.setattr(targets, "_MAX_DIRECT_SPLIT_TARGET_LOCALES", limit)
    items = [("a", unit(de=TargetData("de")))]
    split = StreamingTargetSplit(streaming(iter(items)), ("de", "fr"))
    with split as documents:
        assert "source.vemra" in os.listdir(spool_directory(split))
        assert_documents_match(documents, split_targets(in_memory(items), ("de", "fr")))


LEGACY_CASES = [
    # (source target_locale, target_locales, include_missing, ids kept for de)
    ("de", (), True, ["translated", "legacy", "nothing"]),
    ("de", (), False, ["translated", "legacy"]),
    (None, ("de",), False, ["translated", "legacy"]),
    (None, ("de", "fr"), False, ["translated"]),
    ("fr", ("de",), True, ["translated", "legacy", "nothing"]),
    ("fr", ("de",), False, ["translated"]),
]


@pytest.mark.parametrize("requested", [("de",), ()])
@pytest.mark.parametrize(
    ("target_locale", "target_locales", "include_missing", "kept"), LEGACY_CASES
)
def test_missing_units_and_legacy_targets(
    spool_root: Path,
    requested: tuple[str, ...],
    target_locale: str | None,
    target_locales: tuple[str, ...],
    include_missing: bool,
    kept: list[str],
) -> None:
    items = [
        ("translated", unit(target="old", de=TargetData("Hallo", S.REVIEWED))),
        ("legacy", unit(target="Alt", status=S.APPROVED)),
        ("nothing", unit(fr=TargetData("Bonjour"))),
    ]
    header: dict[str, Any] = {"target_locale": target_locale, "target_locales": target_locales}
    expected = split_targets(in_memory(items, **header), requested, include_missing=include_missing)
    split = StreamingTargetSplit(
        streaming(iter(items), **header), requested, include_missing=include_missing
    )
    with split as documents:
        assert [unit_id for unit_id, _ in documents["de"].items] == kept
        assert_documents_match(documents, expected)


def test_an_empty_source_without_locales(spool_root: Path) -> None:
    split = StreamingTargetSplit(streaming(iter([])))
    with split as documents:
        assert documents == {}
        assert os.listdir(spool_directory(split)) == ["source.vemra"]
        source = split._source_stream()
        assert list(source.items) == []


def test_the_spooled_source_holds_every_unit_with_all_its_targets(spool_root: Path) -> None:
    items = [
        ("a", unit(target="legacy", de=TargetData("de"), fr=TargetData("fr"))),
        ("b", unit()),
    ]
    split = StreamingTargetSplit(streaming(iter(items), "de", ("de", "fr"), target_language="zz"))
    with split as documents:
        assert list(documents) == ["de", "fr"]
        source = split._source_stream()
        assert list(source.items) == items
        assert list(source.items) == items
        assert (source.target_locale, source.target_locales) == ("de", ("de", "fr"))
        assert (source.target_language, source.target_languages) == ("de", ("de",))
        assert source.extensions == HEADER["extensions"]


def test_the_direct_way_has_no_spooled_source(spool_root: Path) -> None:
    split = StreamingTargetSplit(streaming(iter([("a", unit())])), ("de",))
    with split, pytest.raises(RuntimeError, match="^streaming target split has no spooled source$"):
        split._source_stream()


@pytest.mark.parametrize("requested", [("pt_BR", "zh-Hant-TW"), ()])
def test_headers_of_the_documents(spool_root: Path, requested: tuple[str, ...]) -> None:
    source = streaming(iter([]), None, ("pt_BR", "zh-Hant-TW"), extensions={"project": "x"})
    with StreamingTargetSplit(source, requested) as documents:
        for locale, language in (("pt_BR", "pt"), ("zh-Hant-TW", "zh")):
            document = documents[locale]
            assert (document.target_locale, document.target_locales) == (locale, (locale,))
            assert (document.target_language, document.target_languages) == (language, (language,))
            assert document.source_locale == "en-US"
            assert document.source_language == "en"
            assert document.extensions == {"project": "x"}
            assert document.extensions is not source.extensions


def test_documents_can_be_read_interleaved(spool_root: Path) -> None:
    items = grid_units(600, ("de", "fr"))
    with StreamingTargetSplit(streaming(iter(items)), ("de", "fr")) as documents:
        first, second, other = (
            iter(documents["de"].items),
            iter(documents["de"].items),
            iter(documents["fr"].items),
        )
        read = [(next(first), next(second), next(other)) for _ in range(300)]
        assert [a for a, _, _ in read] == [b for _, b, _ in read]
        assert len(list(first)) == len(list(second)) == 300


def test_the_source_units_are_left_unchanged(spool_root: Path) -> None:
    items = grid_units(40, ("de", "fr", "ja"))
    snapshot = copy.deepcopy(items)
    for requested in (("de", "fr", "ja"), ()):
        with StreamingTargetSplit(streaming(iter(items)), requested):
            pass
    assert items == snapshot


def test_the_document_method_returns_an_unentered_split(spool_root: Path) -> None:
    items = [("a", unit(target="legacy", de=TargetData("Hallo")))]
    source = streaming(iter(items), "de")
    split = source.split_targets(("de", "fr"), include_missing=False)
    assert isinstance(split, StreamingTargetSplit)
    assert os.listdir(spool_root) == []
    with split as documents:
        expected = split_targets(in_memory(items, "de"), ("de", "fr"), include_missing=False)
        assert_documents_match(documents, expected)


# Construction


def test_construction_reads_and_creates_nothing(spool_root: Path, counting_source: Any) -> None:
    source = counting_source([("a", unit())])
    StreamingTargetSplit(streaming(source), ("de",))
    StreamingTargetSplit(streaming(source))
    assert (source.iterated, source.reads, source.closes) == (0, 0, 0)
    assert os.listdir(spool_root) == []


@pytest.mark.parametrize(
    "requested",
    [("de", ""), ("de", "   "), ("\t\n",), tuple(f"l{n}" for n in range(300)) + ("",)],
)
def test_blank_requested_locales_are_refused(requested: tuple[str, ...]) -> None:
    with pytest.raises(ValueError, match=f"^{EMPTY_LOCALE}$"):
        StreamingTargetSplit(streaming(iter([])), requested)


@pytest.mark.parametrize(("count", "passes"), [(256, True), (257, False)])
def test_requested_locale_limit(count: int, passes: bool) -> None:
    requested = tuple(f"l{n}" for n in range(count)) + ("l0",)
    if passes:
        assert (
            StreamingTargetSplit(streaming(iter([])), requested)._requested_locales
            == requested[:-1]
        )
    else:
        with pytest.raises(ValueError, match=f"^{LIMIT_MESSAGE}$"):
            StreamingTargetSplit(streaming(iter([])), requested)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("arguments", "keywords", "message"),
    [
        (
            (BaseStructure("en", None, {}),),
            {},
            "vemra.data.structure.StreamingStructure object expected; got "
            "vemra.data.structure.BaseStructure",
        ),
        ((streaming(()), ["de"]), {}, "tuple object expected; got list"),
        ((streaming(()), ("de", 1)), {}, "str object expected; got int"),
        ((streaming(()),), {"include_missing": 1}, "bool object expected; got int"),
    ],
)
def test_construction_type_errors(
    arguments: tuple[Any, ...], keywords: dict[str, Any], message: str
) -> None:
    with pytest.raises(TypeError) as raised:
        StreamingTargetSplit(*arguments, **keywords)
    assert str(raised.value) == message


# Lifecycle


def test_entering_an_open_split_fails(spool_root: Path) -> None:
    items = [("a", unit(de=TargetData("de")))]
    split = StreamingTargetSplit(streaming(iter(items)), ("de",))
    with split as documents:
        with pytest.raises(RuntimeError, match="^streaming target split is already open$"):
            split.__enter__()
        assert [unit_id for unit_id, _ in documents["de"].items] == ["a"]


def test_a_split_cannot_be_reused_after_leaving(spool_root: Path) -> None:
    split = StreamingTargetSplit(streaming(iter([])), ("de",))
    with split:
        pass
    with pytest.raises(RuntimeError, match="^streaming target split cannot be reused$"):
        split.__enter__()
    split.close()
    split.close()
    assert split._temporary_directory is None


def test_closing_a_fresh_split_keeps_it_enterable(spool_root: Path) -> None:
    split = StreamingTargetSplit(streaming(iter([("a", unit(de=TargetData("de")))])), ("de",))
    split.close()
    split.close()
    with split as documents:
        assert [unit_id for unit_id, _ in documents["de"].items] == ["a"]


@pytest.mark.parametrize("requested", [("de", "fr"), ()])
def test_after_leaving_the_documents_fail_naming_their_file(
    spool_root: Path, requested: tuple[str, ...]
) -> None:
    items = [("a", unit(de=TargetData("de"), fr=TargetData("fr")))]
    split = StreamingTargetSplit(streaming(iter(items)), requested)
    with split as documents:
        directory = spool_directory(split)
        source = split._source_stream() if not requested else None
    assert not directory.exists()
    assert split._documents == {}
    assert list(documents) == ["de", "fr"]
    for position, document in enumerate(documents.values()):
        with pytest.raises(FileNotFoundError) as raised:
            list(document.items)
        assert str(raised.value) == str(directory / f"target-{position}.vemra")
    if source is not None:
        with pytest.raises(FileNotFoundError, match="source.vemra"):
            list(source.items)
    with pytest.raises(RuntimeError, match="^streaming target split has no spooled source$"):
        split._source_stream()


def test_a_read_suspended_across_the_close_ends_quietly(spool_root: Path) -> None:
    items = grid_units(700, ("de",))
    split = StreamingTargetSplit(streaming(iter(items)), ("de",))
    with split as documents:
        reading = iter(documents["de"].items)
        assert next(reading)[0] == "unit-0"
        assert len(split._active_iterators) == 1
    assert split._active_iterators == set()
    assert list(reading) == []


def test_documents_never_poll_the_token(spool_root: Path) -> None:
    token = threading.Event()
    items = [("a", unit(de=TargetData("de")))]
    for requested in (("de",), ()):
        with StreamingTargetSplit(
            streaming(iter(items)), requested, _cancellation=token
        ) as documents:
            token.set()
            assert [unit_id for unit_id, _ in documents["de"].items] == ["a"]
            token.clear()


def test_leaving_by_an_exception_passes_it_on(spool_root: Path) -> None:
    split = StreamingTargetSplit(streaming(iter([])), ("de",))
    with pytest.raises(KeyError, match="inside"), split:
        raise KeyError("inside")
    assert split._temporary_directory is None


class FailingClose:
    """An open reader whose close fails."""

    def __init__(self, error: BaseException) -> None:
        self.error = error
        self.closes = 0

    def __iter__(self) -> FailingClose:
        return self

    def __next__(self) -> Any:
        raise StopIteration

    def close(self) -> None:
        self.closes += 1
        raise self.error


@pytest.mark.parametrize("error", [OSError("reader close failed"), KeyboardInterrupt()])
def test_close_runs_every_step_and_raises_the_first_error(
    spool_root: Path, error: BaseException
) -> None:
    split = StreamingTargetSplit(streaming(iter([("a", unit(de=TargetData("de")))])))
    with split as documents:
        directory = spool_directory(split)
        reading = iter(documents["de"].items)
        next(reading)
        failing = FailingClose(error)
        split._active_iterators.add(failing)
        with pytest.raises(type(error)) as raised:
            split.close()
    assert raised.value is error
    assert failing.closes == 1
    assert not directory.exists()
    assert split._active_iterators == set()
    assert split._documents == {}
    assert split._source_document is None
    assert split._temporary_directory is None
    assert split._lifetime.active is False
    # The other reader was closed too: its pass is over.
    assert list(reading) == []


class FailingCleanup:
    """The spool directory, removed, with its removal then reported as failed."""

    def __init__(self, inner: tempfile.TemporaryDirectory[str]) -> None:
        self.inner = inner
        self.name = inner.name

    def cleanup(self) -> None:
        self.inner.cleanup()
        raise PermissionError("cannot remove")


def test_a_failed_removal_is_raised_after_every_other_step(spool_root: Path) -> None:
    split = StreamingTargetSplit(streaming(iter([("a", unit())])), ("de",))
    split.__enter__()
    directory = split._temporary_directory
    assert directory is not None
    split._temporary_directory = FailingCleanup(directory)  # type: ignore[assignment]
    with pytest.raises(PermissionError, match="^cannot remove$"):
        split.close()
    assert split._temporary_directory is None
    assert split._documents == {}
    assert split._lifetime.active is False


def test_a_reader_error_does_not_keep_the_directory(spool_root: Path) -> None:
    split = StreamingTargetSplit(streaming(iter([("a", unit())])), ("de",))
    split.__enter__()
    directory = split._temporary_directory
    assert directory is not None
    split._active_iterators.add(FailingClose(OSError("first")))
    split._temporary_directory = FailingCleanup(directory)  # type: ignore[assignment]
    with pytest.raises(OSError, match="^first$"):
        split.close()
    assert not Path(directory.name).exists()


# Failures while entering


def malformed(value: Any) -> list[Any]:
    return [("ok", unit(de=TargetData("de"))), value]


class Interrupting:
    """A source that is interrupted after its first unit."""

    def __init__(self) -> None:
        self.closes = 0
        self.iterated = 0

    def __iter__(self) -> Iterator[Any]:
        self.iterated += 1
        return self._generate()

    def _generate(self) -> Iterator[Any]:
        try:
            yield ("a", unit(de=TargetData("de")))
            raise KeyboardInterrupt
        finally:
            self.closes += 1


FAILURES: list[tuple[str, Any, Any, dict[str, Any], type[BaseException], str | None]] = [
    # (case, items, requested, header, error, message)
    ("source fails", "fail", ("de",), {}, Exception, "source failed after 1 items"),
    ("source fails", "fail", (), {}, Exception, "source failed after 1 items"),
    (
        "unit extension not a string",
        [("a", unit(de=TargetData("de"))), ("b", Data("s", extensions={"n": 1}))],
        ("de",),
        {},
        TypeError,
        "'int' object is not an instance of 'str'",
    ),
    (
        "unit extension not a string",
        [("a", unit(de=TargetData("de"))), ("b", Data("s", extensions={"n": 1}))],
        (),
        {"target_locales": ("de",)},
        TypeError,
        "'int' object is not an instance of 'str'",
    ),
    (
        "target extension not a string",
        [("a", unit(de=TargetData("de", extensions={"n": 1})))],
        (),
        {},
        TypeError,
        "'int' object is not an instance of 'str'",
    ),
    (
        "header extension not a string",
        [("a", unit())],
        ("de",),
        {"extensions": {"n": 1}},
        TypeError,
        None,
    ),
    (
        "header extension not a string",
        [("a", unit())],
        (),
        {"extensions": {"n": 1}},
        TypeError,
        None,
    ),
    (
        "duplicate unit id",
        [("a", unit(de=TargetData("x"))), ("a", unit(de=TargetData("y")))],
        ("de",),
        {},
        ValueError,
        'duplicate key "a" in document.units',
    ),
    (
        "duplicate unit id",
        [("a", unit(de=TargetData("x"))), ("a", unit(de=TargetData("y")))],
        (),
        {},
        ValueError,
        'duplicate key "a" in document.units',
    ),
    (
        "257 locales discovered",
        [(f"u{n}", unit(**{f"l{n}": TargetData()})) for n in range(257)],
        (),
        {},
        ValueError,
        LIMIT_MESSAGE,
    ),
    (
        "requested and header locales pass 256 in the units",
        [("a", unit(extra=TargetData()))],
        tuple(f"r{n}" for n in range(33)),
        {"target_locales": tuple(f"h{n}" for n in range(223))},
        ValueError,
        LIMIT_MESSAGE,
    ),
    ("interrupted", "interrupt", ("de",), {}, KeyboardInterrupt, None),
    ("interrupted", "interrupt", (), {}, KeyboardInterrupt, None),
]


def failure_id(case: tuple[Any, ...]) -> str:
    return case[0] + (" direct" if case[2] and len(case[2]) <= 32 else " discovery")


@pytest.mark.parametrize(
    ("case", "items", "requested", "header", "error", "message"),
    FAILURES,
    ids=[failure_id(case) for case in FAILURES],
)
def test_a_failed_entry_leaves_nothing_and_closes_the_source(
    spool_root: Path,
    counting_source: Any,
    source_failure: type[Exception],
    case: str,
    items: Any,
    requested: tuple[str, ...],
    header: dict[str, Any],
    error: type[BaseException],
    message: str | None,
) -> None:
    if items == "fail":
        source: Any = counting_source([("a", unit(de=TargetData("de")))] * 3, fail_after=1)
        error = source_failure
    elif items == "interrupt":
        source = Interrupting()
    else:
        source = counting_source(items)
    split = StreamingTargetSplit(streaming(source, **header), requested)
    with pytest.raises(error) as raised:
        split.__enter__()
    if message is not None:
        assert str(raised.value) == message
    # A header the writer refuses stops the discovery way before the source is started.
    started = not (case == "header extension not a string" and not requested)
    assert (source.iterated > 0, source.closes) == ((True, 1) if started else (False, 0))
    assert os.listdir(spool_root) == []
    assert split._lifetime.active is False
    with pytest.raises(RuntimeError, match="^streaming target split cannot be reused$"):
        split.__enter__()


def test_the_in_memory_split_takes_extension_values_of_any_kind() -> None:
    items = [("a", Data("s", targets={"de": TargetData("de", extensions={"n": 1})}))]
    split = split_targets(in_memory(items))
    assert split["de"].data["a"].extensions == {"n": 1}


@pytest.mark.compiled
@pytest.mark.parametrize("requested", [("de",), ()])
@pytest.mark.parametrize(
    ("value", "got"),
    [
        (("b", "text"), "tuple[str, str]"),
        ((2, Data("s")), "tuple[int, vemra.data.structure.Data]"),
        (["b", Data("s")], "list"),
        (("b",), "tuple[str]"),
        (None, "None"),
    ],
)
def test_a_malformed_pair_fails_cleanly(
    spool_root: Path, counting_source: Any, requested: tuple[str, ...], value: Any, got: str
) -> None:
    source = counting_source(malformed(value))
    split = StreamingTargetSplit(streaming(source), requested)
    with pytest.raises(TypeError) as raised:
        split.__enter__()
    assert str(raised.value) == PAIR + got
    assert source.closes == 1
    assert os.listdir(spool_root) == []


def test_a_directory_that_cannot_be_created(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, counting_source: Any
) -> None:
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path / "missing"))
    source = counting_source([("a", unit())])
    split = StreamingTargetSplit(streaming(source), ("de",))
    with pytest.raises(FileNotFoundError):
        split.__enter__()
    assert (source.iterated, source.closes) == (0, 0)
    assert split._temporary_directory is None
    with pytest.raises(RuntimeError, match="^streaming target split cannot be reused$"):
        split.__enter__()
    assert os.listdir(tmp_path) == []


class CountdownToken(threading.Event):
    """A token that turns set at its poll number `set_at` (never when None)."""

    def __init__(self, set_at: int | None) -> None:
        super().__init__()
        self.set_at = set_at
        self.polls = 0

    def is_set(self) -> bool:
        self.polls += 1
        return self.set_at is not None and self.polls >= self.set_at


@pytest.mark.parametrize(
    ("requested", "header"),
    [(("de", "fr"), {}), ((), {"target_locales": ("de", "fr")})],
    ids=["direct", "discovery"],
)
def test_a_token_set_at_any_poll_cancels_cleanly(
    spool_root: Path,
    counting_source: Any,
    requested: tuple[str, ...],
    header: dict[str, Any],
) -> None:
    items = grid_units(3, ("de", "fr"))
    finished = CountdownToken(None)
    with StreamingTargetSplit(streaming(iter(items), **header), requested, _cancellation=finished):
        pass
    polls = finished.polls
    if requested:
        # Once per unit, before closing each writer, and once after the last.
        assert polls == len(items) + len(requested) + 1
    for set_at in range(1, polls + 1):
        source = counting_source(items)
        token = CountdownToken(set_at)
        split = StreamingTargetSplit(streaming(source, **header), requested, _cancellation=token)
        with pytest.raises(AsyncExportCancelled):
            split.__enter__()
        assert os.listdir(spool_root) == [], set_at
        assert source.closes == (1 if source.iterated else 0), set_at
        with pytest.raises(RuntimeError, match="cannot be reused"):
            split.__enter__()


@pytest.mark.parametrize("requested", [("de",), ()], ids=["direct", "discovery"])
def test_a_token_set_before_entering(
    spool_root: Path, counting_source: Any, requested: tuple[str, ...]
) -> None:
    token = threading.Event()
    token.set()
    source = counting_source([("a", unit(de=TargetData("de")))])
    split = StreamingTargetSplit(streaming(source), requested, _cancellation=token)
    with pytest.raises(AsyncExportCancelled):
        split.__enter__()
    assert os.listdir(spool_root) == []
    # The direct way polls once it holds the first unit, and closes the source's iterator; the
    # discovery way polls before it starts the pass that would take that iterator.
    if requested:
        assert (source.reads, source.closes) == (1, 1)
    else:
        assert (source.iterated, source.reads, source.closes) == (0, 0, 0)


def test_a_failed_direct_pass_removes_its_partial_files(
    tmp_path: Path, counting_source: Any, source_failure: type[Exception]
) -> None:
    source = counting_source([("a", unit(de=TargetData("de")))] * 2, fail_after=1)
    split = StreamingTargetSplit(streaming(source), ("de", "fr", "ja"))
    with pytest.raises(source_failure) as raised:
        split._spool_requested(tmp_path)
    # Checked while the error, and whatever it still references, is alive.
    assert raised.value is not None
    assert os.listdir(tmp_path) == []
    assert source.closes == 1


# One narrowing rule, three ways: the in-memory split, the direct way (Python clones written per
# locale) and the discovery way (the native reader narrows the spooled source).


# The native narrowing against the Python one, case by case


def tie(code_id: str, **attributes: str) -> TieData:
    return TieData(code_id, TieType.B_OPEN, attributes, "", 1, 2, None, "b", "<b>")


UNIT_TAGS = Tags(
    {"s": tie("s", z="1", a="2")},
    {"t": tie("t")},
    [TextPart("source "), CodePart("s")],
    [CodePart("t"), TextPart(" legacy")],
)
TARGET_TAGS = TargetTags(
    {"x2": tie("x2", k="v"), "x1": tie("x1")}, [CodePart("x2"), CodePart("x1")]
)


def case_unit(**fields: Any) -> Data:
    values: dict[str, Any] = {
        "source": "Hello",
        "target": "legacy",
        "targets": {},
        "plural": Plural("Hellos", 2, PluralCategory.OTHER, {"p": "1"}),
        "tags": UNIT_TAGS,
        "meta": Meta(usage_count=5, created="2020", max_length=9, extensions={"m": "u", "n": "u"}),
        "status": S.DRAFT,
        "comments": [Comment("unit note", "t", Origin("sys", None, "me", {"o": "1"}), "k", {})],
        "previous_context": AdjacentContext("p", "before", None, {"c": "1"}),
        "next_context": None,
        "extensions": {"k": "1", "j": "2"},
    }
    values.update(fields)
    return Data(**values)


NARROWING_CASES = {
    "status unknown keeps the unit's": (case_unit(targets={"de": TargetData("Hallo")}), "de", None),
    "status new replaces it": (case_unit(targets={"de": TargetData("Hallo", S.NEW)}), "de", None),
    "target without text": (case_unit(targets={"de": TargetData(None, S.REVIEWED)}), "de", "de"),
    "target plural wins": (
        case_unit(targets={"de": TargetData("x", plural=Plural("y", None, None, {}))}),
        "de",
        None,
    ),
    "metadata merged, 0 and empty set": (
        case_unit(
            targets={
                "de": TargetData(
                    "x", meta=Meta(usage_count=0, updated="", extensions={"n": "t", "a": "t"})
                )
            }
        ),
        "de",
        None,
    ),
    "target comments replace the unit's": (
        case_unit(targets={"de": TargetData("x", comments=[Comment("a"), Comment("b")])}),
        "de",
        None,
    ),
    "no target comments keep the unit's": (case_unit(targets={"de": TargetData("x")}), "de", None),
    "extensions merged, new keys last": (
        case_unit(targets={"de": TargetData("x", extensions={"m": "4", "k": "3"})}),
        "de",
        None,
    ),
    "target tags replace the target side": (
        case_unit(targets={"de": TargetData("x", tags=TARGET_TAGS)}),
        "de",
        None,
    ),
    "no target tags empty the target side": (
        case_unit(targets={"de": TargetData("x")}),
        "de",
        None,
    ),
    "target tags on a unit without tags": (
        case_unit(tags=None, targets={"de": TargetData("x", tags=TARGET_TAGS)}),
        "de",
        None,
    ),
    "no tags anywhere": (case_unit(tags=None, targets={"de": TargetData("x")}), "de", None),
    "empty target tags on a unit without tags": (
        case_unit(tags=None, targets={"de": TargetData("x", tags=TargetTags({}, []))}),
        "de",
        None,
    ),
    "other locales dropped": (
        case_unit(targets={"fr": TargetData("fr"), "de": TargetData("de"), "it": TargetData("it")}),
        "de",
        None,
    ),
    "legacy kept for its locale": (case_unit(targets={"fr": TargetData("fr")}), "de", "de"),
    "legacy dropped for another locale": (case_unit(targets={"fr": TargetData("fr")}), "de", "fr"),
    "legacy dropped without a legacy locale": (case_unit(), "de", None),
    "no legacy text to keep": (case_unit(target=None), "de", "de"),
    "exact locale only": (case_unit(targets={"de-DE": TargetData("x")}), "de_DE", None),
    "empty legacy locale": (case_unit(), "", ""),
}


@pytest.mark.parametrize("include_missing", [True, False])
@pytest.mark.parametrize("case", list(NARROWING_CASES))
def test_native_narrowing_agrees_with_the_python_rule(
    tmp_path: Path, case: str, include_missing: bool
) -> None:
    unit, locale, legacy = NARROWING_CASES[case]
    path = str(tmp_path / "unit.vemra")
    writer = vemra._travex.VemraWriter(path, "en", None, (), "0.1", "", "", None, None, (), {})
    writer.write("u", unit)
    writer.close()
    reader = vemra._travex.VemraReader(path)
    native = reader.read_target_batch(locale, legacy, include_missing, 256)
    reader.close()
    narrowed = _narrow_unit(unit, locale, legacy, include_missing)
    assert_same_units(native, [] if narrowed is None else [("u", narrowed)])


# The three ways over random documents

LOCALES = ("de", "de-DE", "de_DE", "fr", "")
texts = st.text(st.characters(exclude_categories=("Cs",)), max_size=6)
optional_texts = st.none() | texts
optional_ints = st.none() | st.integers(min_value=-3, max_value=3)
string_maps = st.dictionaries(st.sampled_from("abcd"), texts, max_size=3)
statuses = st.sampled_from(list(TranslationStatus))
metas = st.builds(
    Meta,
    optional_ints,
    optional_texts,
    optional_texts,
    optional_texts,
    optional_texts,
    optional_ints,
    optional_ints,
    string_maps,
)
plurals = st.builds(
    Plural, texts, optional_ints, st.none() | st.sampled_from(list(PluralCategory)), string_maps
)
comments = st.lists(
    st.builds(
        Comment,
        texts,
        optional_texts,
        st.none() | st.builds(Origin, optional_texts, optional_texts, optional_texts, string_maps),
        optional_texts,
        string_maps,
    ),
    max_size=2,
)
ties = st.builds(
    TieData,
    st.sampled_from("123"),
    st.sampled_from(list(TieType)),
    string_maps,
    texts,
    st.integers(0, 9),
    st.integers(0, 9),
    optional_texts,
    optional_texts,
    optional_texts,
)
tag_maps = st.dictionaries(st.sampled_from("123"), ties, max_size=2)
parts = st.lists(
    st.builds(TextPart, texts) | st.builds(CodePart, st.sampled_from("123")), max_size=3
)
target_records = st.builds(
    TargetData,
    optional_texts,
    statuses,
    st.none() | st.builds(TargetTags, tag_maps, parts),
    st.none() | plurals,
    metas,
    comments,
    string_maps,
)
units = st.builds(
    Data,
    texts,
    optional_texts,
    st.dictionaries(st.sampled_from(LOCALES), target_records, max_size=3),
    st.none() | plurals,
    st.none() | st.builds(Tags, tag_maps, tag_maps, parts, parts),
    metas,
    statuses,
    comments,
    st.none() | st.builds(AdjacentContext, optional_texts, optional_texts, optional_texts),
    st.none(),
    string_maps,
)
documents = st.dictionaries(texts, units, max_size=6)
headers = st.fixed_dictionaries(
    {
        "target_locale": st.none() | st.sampled_from(LOCALES),
        "target_locales": st.lists(st.sampled_from(LOCALES), max_size=3).map(tuple),
        "source_language": st.none() | texts,
        "target_language": st.none() | texts,
        "extensions": string_maps,
    }
)


@settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(documents, headers, st.booleans())
def test_the_three_ways_give_the_same_documents(
    data: dict[str, Data], header: dict[str, Any], include_missing: bool
) -> None:
    snapshot = copy.deepcopy(data)
    source = BaseStructure("en", data=data, **header)

    def stream() -> StreamingStructure:
        return StreamingStructure("en", items=iter(list(data.items())), **header)

    memory = split_targets(source, include_missing=include_missing)
    with StreamingTargetSplit(stream(), include_missing=include_missing) as discovered:
        assert_documents_match(discovered, memory)
    locales = tuple(memory)
    if locales:
        # Requested, up to 32 take the direct way; padded to 33, the discovery way.
        with StreamingTargetSplit(stream(), locales, include_missing=include_missing) as direct:
            assert_documents_match(direct, memory)
        padded = locales + tuple(f"pad-{n}" for n in range(33 - len(locales)))
        expected = split_targets(source, padded, include_missing=include_missing)
        with StreamingTargetSplit(stream(), padded, include_missing=include_missing) as spooled:
            assert_documents_match(spooled, expected)
    assert ordered(data) == ordered(snapshot)
