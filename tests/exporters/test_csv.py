"""Writing documents as CSV files, blocking and awaited: the exact bytes, the arguments, the
failures that change nothing, and cancellation."""

from __future__ import annotations

import asyncio
import csv
import inspect
import io
import os
import threading
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from vemra.data.structure import (
    BaseStructure,
    Comment,
    Data,
    StreamingStructure,
    TargetData,
    TranslationStatus,
)
from vemra.exporters import csv as csv_module
from vemra.exporters.csv import _close_iterator, _export_csv, export_csv, export_csv_async
from vemra.io.atomic import AsyncExportCancelled
from vemra.tabular import (
    build_export_options,
    export_fieldnames,
    export_record,
    plan_target_columns,
)

STRUCTURES = "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure]"
WAIT = 10.0
ONLY_SOURCE = {"include_id": False, "include_status": False, "include_comment": False}
SIZES = [0, 1, 255, 256, 257, 100_000]
# Every keyword of the writers' shared bodies but the token, at the public defaults.
DRIVER_OPTIONS: dict[str, Any] = {
    "header_style": "generic",
    "write_header": True,
    "source_column_name": "",
    "target_column_name": "",
    "include_id": True,
    "include_status": True,
    "include_comment": True,
    "include_target": True,
    "column_order": (),
    "resolve_placeholders": True,
}


# Helpers shared with the workbook tests.


def files(directory: Path) -> list[str]:
    return sorted(path.name for path in directory.iterdir())


def assert_untouched(target: Path, existing: bytes | None) -> None:
    """No temporary file is left and the target is as it was (or still absent)."""
    assert [name for name in files(target.parent) if name.endswith(".tmp")] == []
    if existing is None:
        assert not target.exists()
    else:
        assert target.read_bytes() == existing


def make_unit(index: int) -> Data:
    """A deterministic unit: non-ASCII texts, a target for fr on most, now and then a comma, a
    quote or a line break."""
    extra = ("", ", with a comma", ' "quoted"', "\r\nand a break")[index % 4]
    targets = {}
    if index % 5:
        targets["fr"] = TargetData(f"Cible {index} – ça{extra}", TranslationStatus.TRANSLATED)
    return Data(
        f"Quelle {index} ✓ grüße{extra}",
        targets=targets,
        status=TranslationStatus.DRAFT if index % 3 else TranslationStatus.UNKNOWN,
        comments=[Comment(f"note {index}")] if index % 7 == 0 else [],
    )


def expected_rows(document: Any, units: list[tuple[str, Data]], columns: Any = None, **options: Any) -> list[list[str]]:
    """The column names and each unit's record values, as the table layout gives them."""
    layout = build_export_options(**options)
    names = export_fieldnames(document, layout, columns)
    return [names] + [list(export_record(document, key, unit, names, layout, columns).values()) for key, unit in units]


def one_pass_expected_rows(target_locale: str | None, units: list[tuple[str, Data]], **options: Any) -> list[list[str]] | None:
    """The rows of a one-pass document with these units whose header names `target_locale`:
    its target columns come from the header, or, where it names none, from its first unit;
    None where a later unit needs a column that these do not give (the export fails)."""
    document = BaseStructure("en", target_locale, {})
    layout = build_export_options(**options)
    seen = [unit for _, unit in units[:1]] if target_locale is None else []
    columns = plan_target_columns(document, layout, seen, target_locale is None and not units)
    try:
        return expected_rows(document, units, columns, **options)
    except ValueError as error:
        assert "which has no column" in str(error)
        return None


class TokenProbe:
    """Records the token of each awaited export as the worker thread is started."""

    def __init__(self, monkeypatch: pytest.MonkeyPatch) -> None:
        self.tokens: list[threading.Event] = []
        real = asyncio.to_thread

        def to_thread(function: Any, /, *args: Any, **kwargs: Any) -> Any:
            self.tokens.append(args[0])
            return real(function, *args, **kwargs)

        monkeypatch.setattr(asyncio, "to_thread", to_thread)

    def token(self) -> threading.Event:
        [token] = self.tokens
        return token

    def wait_for_token(self) -> None:
        assert self.token().wait(WAIT)


class HeldSource:
    """Items that, on the worker thread, stop at one read until `release()` returns."""

    def __init__(self, items: list[Any], hold_at: int, release: Callable[[], None]) -> None:
        self.items = items
        self.hold_at = hold_at
        self.release = release
        self.reads = 0
        self.closes = 0
        self.held = threading.Event()
        self.threads: set[threading.Thread] = set()

    def __iter__(self) -> HeldSource:
        return self

    def __next__(self) -> Any:
        self.threads.add(threading.current_thread())
        if self.reads == self.hold_at:
            self.held.set()
            self.release()
        if self.reads >= len(self.items):
            raise StopIteration
        self.reads += 1
        return self.items[self.reads - 1]

    def close(self) -> None:
        self.closes += 1


async def in_thread(function: Callable[[], Any]) -> Any:
    # Not through asyncio.to_thread, which the probe watches.
    return await asyncio.get_running_loop().run_in_executor(None, function)


@pytest.fixture
def target(tmp_path: Path) -> Path:
    return tmp_path / "out.csv"


@pytest.fixture
def probe(monkeypatch: pytest.MonkeyPatch) -> TokenProbe:
    return TokenProbe(monkeypatch)


# The bytes.


def base(*units: Data, source_locale: str = "en", **header: Any) -> BaseStructure:
    header.setdefault("target_locale", None)
    return BaseStructure(source_locale=source_locale, data={f"u{i}": u for i, u in enumerate(units)}, **header)


BYTES_CASES: list[tuple[str, BaseStructure, dict[str, Any], bytes]] = [
    ("header-only", base(), {}, b"id,source,status,comment\r\n"),
    ("empty-file", base(), {"write_header": False}, b""),
    ("empty-single-field", base(Data("")), ONLY_SOURCE, b'source\r\n""\r\n'),
    ("empty-single-field-no-header", base(Data(""), Data("x")), {**ONLY_SOURCE, "write_header": False}, b'""\r\nx\r\n'),
    ("all-empty", base(Data(""), target_locale=""), {"include_id": False}, b"source,target,status,comment\r\n,,,\r\n"),
    (
        "quoting",
        base(Data("a,b"), Data('say "hi"'), Data("line\nbreak"), Data("cr\ronly"), Data("crlf\r\nx"), Data("plain")),
        ONLY_SOURCE,
        b'source\r\n"a,b"\r\n"say ""hi"""\r\n"line\nbreak"\r\n"cr\ronly"\r\n"crlf\r\nx"\r\nplain\r\n',
    ),
    ("spaces-and-tabs", base(Data("  padded  "), Data("\ttab"), Data("semi;colon|pipe'apos")), ONLY_SOURCE, b"source\r\n  padded  \r\n\ttab\r\nsemi;colon|pipe'apos\r\n"),
    (
        "non-ascii",
        base(Data("Grüße – 東京 😀", target="Salut ça", status=TranslationStatus.REVIEWED), target_locale="fr"),
        {},
        "id,source,target,status,comment\r\nu0,Grüße – 東京 😀,Salut ça,reviewed,\r\n".encode(),
    ),
    (
        "comments-and-status",
        base(Data("s", comments=[Comment("a"), Comment(""), Comment("b, c")], status=TranslationStatus.UNKNOWN)),
        {},
        b'id,source,status,comment\r\nu0,s,,"a; b, c"\r\n',
    ),
    (
        "column-order",
        base(Data("s", comments=[Comment("n")])),
        {"column_order": ("comment", "id", "nothing"), "include_id": False, "include_comment": False},
        b"comment,id,nothing\r\nn,u0,\r\n",
    ),
    (
        "quoted-header-names",
        base(Data("s", target="t"), target_locale="fr"),
        {"source_column_name": 'Source, "EN"', "target_column_name": "Ziel\r\nFR", "include_id": False, "include_status": False, "include_comment": False},
        b'"Source, ""EN""","Ziel\r\nFR"\r\ns,t\r\n',
    ),
    ("generic-source-name", base(Data("s"), source_locale="de"), ONLY_SOURCE, b"source\r\ns\r\n"),
    ("locale-source-name", base(Data("s"), source_locale="de"), {**ONLY_SOURCE, "header_style": "locale"}, b"de\r\ns\r\n"),
    (
        "several-targets-generic",
        base(
            Data("s", targets={"fr": TargetData("f", TranslationStatus.UNKNOWN), "de": TargetData("d", TranslationStatus.APPROVED)}),
            Data("t", target="legacy"),
            target_locales=("fr", "de"),
        ),
        {},
        b"id,source,target_fr,target_de,status,comment\r\nu0,s,f,d,approved,\r\nu1,t,legacy,legacy,,\r\n",
    ),
    (
        "several-targets-locale",
        base(Data("s", targets={"fr": TargetData("f")}), source_locale="en-US", target_locales=("fr", "de")),
        {"header_style": "locale"},
        b"id,en-US,fr,de,status,comment\r\nu0,s,f,,,\r\n",
    ),
    (
        "several-targets-one-column",
        base(Data("s", target="one", targets={"fr": TargetData("f")}), target_locales=("fr", "de")),
        {"target_column_name": "Translation", **ONLY_SOURCE},
        b"source,Translation\r\ns,one\r\n",
    ),
    (
        "no-target-column",
        base(Data("s", target="t")),
        {"include_target": True},
        # A target under no locale keeps a column of its own.
        b"id,source,target,status,comment\r\nu0,s,t,,\r\n",
    ),
]


@pytest.mark.parametrize(("document", "options", "expected"), [case[1:] for case in BYTES_CASES], ids=[case[0] for case in BYTES_CASES])
@pytest.mark.parametrize("kind", ["base", "streaming"])
def test_bytes(kind: str, document: BaseStructure, options: dict[str, Any], expected: bytes, target: Path) -> None:
    if kind == "streaming":
        header = {name: getattr(document, name) for name in ("source_locale", "target_locale", "target_locales")}
        export_csv(StreamingStructure(items=iter(list(document.data.items())), **header), target, **options)
    else:
        export_csv(document, target, **options)
    assert target.read_bytes() == expected
    assert files(target.parent) == ["out.csv"]


def test_the_file_starts_with_the_first_character(target: Path) -> None:
    export_csv(base(Data("\ufeffBOM in the text")), target, **ONLY_SOURCE, write_header=False)
    assert target.read_bytes() == "\ufeffBOM in the text\r\n".encode()
    export_csv(base(Data("x")), target)
    assert target.read_bytes().startswith(b"id,")


@pytest.mark.parametrize("count", SIZES)
@pytest.mark.parametrize("kind", ["base", "streaming"])
def test_documents_of_every_size(count: int, kind: str, target: Path) -> None:
    units = [(f"unit-{index:06d}", make_unit(index)) for index in range(count)]
    if kind == "base":
        document: Any = BaseStructure("de", None, dict(units), ("fr",))
    else:
        document = StreamingStructure("de", None, iter(units), ("fr",))
    export_csv(document, target)
    with open(target, encoding="utf-8", newline="") as stream:
        read = list(csv.reader(stream))
    assert read == expected_rows(BaseStructure("de", None, {}, ("fr",)), units)


TEXT = st.text(st.characters(exclude_categories=("Cs",)), max_size=20)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    units=st.lists(
        st.tuples(
            TEXT,
            st.builds(
                Data,
                TEXT,
                target=st.none() | TEXT,
                status=st.sampled_from(list(TranslationStatus)),
                comments=st.lists(st.builds(Comment, TEXT), max_size=3),
            ),
        ),
        max_size=8,
    ),
    target_locale=st.none() | st.sampled_from(["", "fr"]),
    header_style=st.sampled_from(["generic", "locale"]),
    include=st.tuples(st.booleans(), st.booleans(), st.booleans(), st.booleans()),
)
def test_generated_units_read_back(
    units: list[tuple[str, Data]],
    target_locale: str | None,
    header_style: str,
    include: tuple[bool, bool, bool, bool],
    tmp_path: Path,
) -> None:
    target = tmp_path / "generated.csv"
    # Hypothesis runs every example in the same directory.
    target.unlink(missing_ok=True)
    options = dict(zip(("include_id", "include_status", "include_comment", "include_target"), include, strict=True))
    document = StreamingStructure("en", target_locale, iter(units))
    expected = one_pass_expected_rows(target_locale, units, header_style=header_style, **options)
    if expected is None:
        with pytest.raises(ValueError, match="which has no column"):
            export_csv(document, target, header_style=header_style, **options)
        assert not target.exists()
        return
    export_csv(document, target, header_style=header_style, **options)
    with open(target, encoding="utf-8", newline="") as stream:
        read = list(csv.reader(stream))
    # A row of one empty field reads back as [""]; a row of no fields cannot exist.
    assert read == expected


def test_placeholders_resolved_or_literal(target: Path) -> None:
    from vemra.placeholders import project_data

    document = BaseStructure("en", None, {"a": project_data(Data("Hello %s"))})
    export_csv(document, target, **ONLY_SOURCE, write_header=False)
    assert target.read_bytes() == b"Hello %s\r\n"
    export_csv(document, target, **ONLY_SOURCE, write_header=False, resolve_placeholders=False)
    assert target.read_bytes() == b"Hello {VEMRA_P1}\r\n"


def test_parents_created_and_target_replaced(tmp_path: Path) -> None:
    target = tmp_path / "a" / "b" / "out.csv"
    export_csv(base(Data("new")), target, **ONLY_SOURCE)
    assert target.read_bytes() == b"source\r\nnew\r\n"
    target.write_bytes(b"old content that is longer")
    export_csv(base(), str(target), **ONLY_SOURCE)
    assert target.read_bytes() == b"source\r\n" and files(target.parent) == ["out.csv"]


@pytest.mark.parametrize("count", [0, 1, 3])
def test_streaming_source_consumed_and_closed_once(count: int, target: Path, counting_source: Any) -> None:
    source = counting_source([(f"u{index}", Data(str(index))) for index in range(count)])
    document = StreamingStructure("en", None, source)
    assert export_csv(document, target, **ONLY_SOURCE) is None
    assert (source.reads, source.closes) == (count, 1)
    export_csv(document, target, **ONLY_SOURCE)
    assert target.read_bytes() == b"source\r\n"


def test_helpers() -> None:
    closed: list[str] = []

    class Source:
        def close(self) -> str:
            closed.append("closed")
            return "ignored"

    assert _close_iterator(Source()) is None and closed == ["closed"]
    assert _close_iterator(iter([])) is None and _close_iterator(5) is None
    assert csv_module.__all__ == ["export_csv", "export_csv_async"]
    assert inspect.iscoroutinefunction(export_csv_async)
    assert not inspect.iscoroutinefunction(export_csv)


# Arguments.

BAD_ARGUMENTS: list[tuple[Any, dict[str, Any], str]] = [
    ({}, {}, STRUCTURES + " object expected; got dict"),
    (None, {}, STRUCTURES + " object expected; got None"),
    (..., {"header_style": None}, "str object expected; got None"),
    (..., {"write_header": 1}, "bool object expected; got int"),
    (..., {"source_column_name": 5}, "str object expected; got int"),
    (..., {"target_column_name": b"t"}, "str object expected; got bytes"),
    (..., {"include_id": 0}, "bool object expected; got int"),
    (..., {"include_status": None}, "bool object expected; got None"),
    (..., {"include_comment": "yes"}, "bool object expected; got str"),
    (..., {"include_target": 1.0}, "bool object expected; got float"),
    (..., {"column_order": ["id"]}, "tuple object expected; got list"),
    (..., {"resolve_placeholders": 1}, "bool object expected; got int"),
]


@pytest.mark.compiled
@pytest.mark.parametrize(("document", "options", "message"), BAD_ARGUMENTS)
@pytest.mark.parametrize("function", [export_csv, export_csv_async])
def test_arguments_checked_at_the_call(
    function: Any, document: Any, options: dict[str, Any], message: str, target: Path, counting_source: Any
) -> None:
    source = counting_source([("a", Data("x"))])
    if document is ...:
        document = StreamingStructure("en", None, source)
    with pytest.raises(TypeError) as info:
        function(document, target, **options)
    assert str(info.value) == message
    assert files(target.parent) == [] and (source.iterated, source.closes) == (0, 0)


@pytest.mark.compiled
def test_driver_checks_its_arguments(target: Path) -> None:
    options = DRIVER_OPTIONS
    with pytest.raises(TypeError) as info:
        _export_csv(base(), target, **{**options, "include_id": None}, cancellation=None)
    assert str(info.value) == "bool object expected; got None"
    with pytest.raises(TypeError) as info:
        _export_csv(base(), target, **options)  # type: ignore[call-arg]
    assert "cancellation" in str(info.value)


@pytest.mark.parametrize("style", ["Locale", "fancy", ""])
def test_bad_header_style_before_any_file(style: str, target: Path, counting_source: Any) -> None:
    source = counting_source([("a", Data("x"))])
    with pytest.raises(ValueError) as info:
        export_csv(StreamingStructure("en", None, source), target, header_style=style)
    assert str(info.value) == repr(style) + " is not a valid ExportHeaderStyle"
    assert files(target.parent) == [] and source.iterated == 0


async def test_bad_header_style_awaited(target: Path) -> None:
    coroutine = export_csv_async(base(Data("x")), target, header_style="fancy")
    with pytest.raises(ValueError, match="^'fancy' is not a valid ExportHeaderStyle$"):
        await coroutine
    assert files(target.parent) == []


def test_calling_the_twin_does_nothing_else(target: Path, counting_source: Any) -> None:
    source = counting_source([("a", Data("x"))])
    coroutine = export_csv_async(StreamingStructure("en", None, source), target)
    assert asyncio.iscoroutine(coroutine)
    coroutine.close()
    assert (source.iterated, source.closes) == (0, 0) and files(target.parent) == []


# Failures change nothing.


class FailingClose:
    def __init__(self, items: list[tuple[str, Data]]) -> None:
        self.items = iter(items)

    def __iter__(self) -> FailingClose:
        return self

    def __next__(self) -> tuple[str, Data]:
        return next(self.items)

    def close(self) -> None:
        raise RuntimeError("close failed")


@pytest.mark.parametrize("existing", [None, b"old,content\r\n"])
def test_failing_source(existing: bytes | None, target: Path, counting_source: Any, source_failure: type[Exception]) -> None:
    if existing is not None:
        target.write_bytes(existing)
    source = counting_source([("a", Data("1")), ("b", Data("2")), ("c", Data("3"))], fail_after=2)
    with pytest.raises(source_failure, match="^source failed after 2 items$"):
        export_csv(StreamingStructure("en", None, source), target)
    assert source.closes == 1
    assert_untouched(target, existing)


@pytest.mark.parametrize("existing", [None, b"old"])
@pytest.mark.parametrize("where", ["source", "target", "comment", "column-name"])
def test_text_utf8_cannot_encode(existing: bytes | None, where: str, target: Path, counting_source: Any) -> None:
    if existing is not None:
        target.write_bytes(existing)
    lone = "bad \udc80 surrogate"
    unit = {
        "source": Data(lone),
        "target": Data("s", target=lone),
        "comment": Data("s", comments=[Comment(lone)]),
        "column-name": Data("s"),
    }[where]
    options: dict[str, Any] = {"source_column_name": lone} if where == "column-name" else {}
    source = counting_source([("ok", Data("fine")), ("bad", unit)])
    with pytest.raises(UnicodeEncodeError):
        export_csv(StreamingStructure("en", "fr", source), target, **options)
    # A header that fails is written before any unit is read: the source was never touched.
    assert (source.reads, source.closes) == ((0, 0) if where == "column-name" else (2, 1))
    assert_untouched(target, existing)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("item", "got"),
    [
        (["b", Data("2")], "list"),
        (("b",), "tuple[str]"),
        ((2, Data("2")), "tuple[int, vemra.data.structure.Data]"),
        (("b", "2"), "tuple[str, str]"),
    ],
)
def test_malformed_item(item: object, got: str, target: Path, counting_source: Any) -> None:
    target.write_bytes(b"old")
    source = counting_source([("a", Data("1")), item, ("c", Data("3"))])
    with pytest.raises(TypeError) as info:
        export_csv(StreamingStructure("en", None, source), target)
    assert str(info.value) == "tuple[str, vemra.data.structure.Data] object expected; got " + got
    assert (source.reads, source.closes) == (2, 1)
    assert_untouched(target, b"old")


@pytest.mark.compiled
def test_row_projection_failure(target: Path, counting_source: Any) -> None:
    source = counting_source([("a", Data("1", comments=["not a comment"]))])  # type: ignore[list-item]
    with pytest.raises(TypeError, match="^vemra.data.structure.Comment object expected; got str$"):
        export_csv(StreamingStructure("en", None, source), target)
    assert source.closes == 1
    assert_untouched(target, None)


def test_interrupt_from_the_source(target: Path) -> None:
    def source() -> Iterator[tuple[str, Data]]:
        yield ("a", Data("1"))
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        export_csv(StreamingStructure("en", None, source()), target)
    assert_untouched(target, None)


def test_target_that_cannot_be_replaced(tmp_path: Path, counting_source: Any) -> None:
    target = tmp_path / "out.csv"
    target.mkdir()
    source = counting_source([("a", Data("1"))])
    with pytest.raises(OSError):
        export_csv(StreamingStructure("en", None, source), target)
    assert source.closes == 1 and files(tmp_path) == ["out.csv"] and files(target) == []


@pytest.mark.parametrize("units", [[("a", Data("1"))], [("a", Data("1")), ("b", Data("\udc80"))]], ids=["after-the-last-unit", "after-a-failure"])
def test_source_that_fails_to_close(units: list[tuple[str, Data]], target: Path) -> None:
    # The prepared units close their source as they end, before the file is committed.
    with pytest.raises(RuntimeError, match="^close failed$"):
        export_csv(StreamingStructure("en", None, FailingClose(units)), target, **ONLY_SOURCE)
    assert_untouched(target, None)


def test_blocking_driver_with_a_set_token(target: Path, counting_source: Any) -> None:
    token = threading.Event()
    token.set()
    source = counting_source([("a", Data("1")), ("b", Data("2"))])
    with pytest.raises(AsyncExportCancelled):
        _export_csv(StreamingStructure("en", None, source), target, **DRIVER_OPTIONS, cancellation=token)
    assert (source.reads, source.closes) == (1, 1)
    assert_untouched(target, None)


# Awaited.

PAIRS = [("a", Data("1")), ("b", Data("2")), ("c", Data("3"))]


async def test_awaited_export_runs_on_a_worker_thread(target: Path, probe: TokenProbe) -> None:
    source = HeldSource(PAIRS, hold_at=-1, release=lambda: None)
    result = await export_csv_async(StreamingStructure("en", None, source), target, **ONLY_SOURCE)
    assert result is None
    assert target.read_bytes() == b"source\r\n1\r\n2\r\n3\r\n"
    assert threading.main_thread() not in source.threads and source.closes == 1
    assert not probe.token().is_set()


async def test_awaited_failure_without_cancellation(target: Path, probe: TokenProbe) -> None:
    source = HeldSource([("a", Data("1")), ("b", Data("\udc80"))], hold_at=-1, release=lambda: None)
    with pytest.raises(UnicodeEncodeError):
        await export_csv_async(StreamingStructure("en", None, source), target)
    assert source.closes == 1 and not probe.token().is_set()
    assert_untouched(target, None)


@pytest.mark.parametrize("hold_at", [0, 1, 3])
@pytest.mark.parametrize("existing", [None, b"old"])
async def test_cancelled_while_writing(hold_at: int, existing: bytes | None, target: Path, probe: TokenProbe) -> None:
    """Held at the read of unit `hold_at` (3: the end of the items, so the commit's first
    check finds the token) until the token is set."""
    if existing is not None:
        target.write_bytes(existing)
    source = HeldSource(PAIRS, hold_at=hold_at, release=probe.wait_for_token)
    task = asyncio.create_task(export_csv_async(StreamingStructure("en", None, source), target))
    assert await in_thread(lambda: source.held.wait(WAIT))
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    # The worker has finished its clean-up by the time the cancellation arrives.
    assert source.closes == 1 and source.reads == min(hold_at + 1, len(PAIRS))
    assert_untouched(target, existing)


async def test_cancelled_after_the_file_is_closed(target: Path, probe: TokenProbe, monkeypatch: pytest.MonkeyPatch) -> None:
    """The commit checks the token once more after closing the file, before the rename."""
    target.write_bytes(b"old")
    closing = threading.Event()
    real_fsync = os.fsync

    def fsync(descriptor: int) -> None:
        real_fsync(descriptor)
        closing.set()
        probe.wait_for_token()

    monkeypatch.setattr(os, "fsync", fsync)
    task = asyncio.create_task(export_csv_async(base(Data("new")), target))
    assert await in_thread(lambda: closing.wait(WAIT))
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert_untouched(target, b"old")


async def test_cancelled_after_the_rename(target: Path, probe: TokenProbe, monkeypatch: pytest.MonkeyPatch) -> None:
    target.write_bytes(b"old")
    renaming = threading.Event()
    real_replace = os.replace

    def replace(source: Any, destination: Any) -> None:
        real_replace(source, destination)
        renaming.set()
        probe.wait_for_token()

    monkeypatch.setattr(os, "replace", replace)
    task = asyncio.create_task(export_csv_async(base(Data("new")), target, **ONLY_SOURCE))
    assert await in_thread(lambda: renaming.wait(WAIT))
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert target.read_bytes() == b"source\r\nnew\r\n" and files(target.parent) == ["out.csv"]


def test_csv_module_reads_what_was_written(target: Path) -> None:
    texts = ["a,b", '"', "\r", "\n", "\r\n", "", " ", "x\x00y", "é"]
    export_csv(base(*(Data(text) for text in texts)), target, **ONLY_SOURCE)
    read = list(csv.reader(io.StringIO(target.read_bytes().decode("utf-8"), newline="")))
    assert read == [["source"]] + [[text] for text in texts]
