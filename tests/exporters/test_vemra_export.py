"""Writing documents in the line format, blocking and awaited, and reading them back."""

from __future__ import annotations

import asyncio
import gc
import inspect
import os
import sys
import threading
import types
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import vemra._travex
import vemra.exporters
import vemra.io.atomic
from vemra.data.structure import (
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
from vemra.exporters.vemra import (
    _close_iterator,
    _export_vemra,
    _iter_items,
    _quiesce_cancelled_worker,
    export_vemra,
    export_vemra_async,
)

STRUCTURES = "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure]"
BATCH_SIZES = (1, 7, 256, 16384)
WAIT = 10.0

HEADER: dict[str, Any] = {
    "source_locale": "en-US",
    "target_locale": "de-DE",
    "target_locales": ("de-DE", "fr"),
    "format_version": "0.1",
    "export_origin": "tests",
    "export_timestamp": "2024-05-01T10:00:00Z",
    "source_language": "en",
    "target_language": "de",
    "target_languages": ("de", "fr"),
    "extensions": {"input_format": "po", "project": "Ünïcode"},
}
HEADER_NAMES = tuple(HEADER)


def make_unit(index: int) -> Data:
    """A deterministic unit; every third has a target, every tenth inline codes."""
    tags = None
    if index % 10 == 0:
        ties = {
            "1": TieData("1", TieType.B_OPEN, {"class": "em"}, "", 0, 0, "p", "b", "<b>"),
            "2": TieData("2", TieType.B_CLOSE, {}, "", 4, 1, "p", "b", "</b>"),
        }
        tags = Tags(ties, {}, [CodePart("1"), TextPart("Fett"), CodePart("2"), TextPart("!")], [])
    targets = {}
    if index % 3 == 0:
        targets["de-DE"] = TargetData(f"Einheit {index} – ä", TranslationStatus.TRANSLATED)
    return Data(
        "Fett!" if tags is not None else f"Unit {index} ✓ “quoted”",
        targets=targets,
        tags=tags,
        comments=[Comment(f"note {index}")] if index % 7 == 0 else [],
        extensions={"row": str(index)},
    )


def read_back(path: Path, batch_size: int = 256) -> tuple[dict[str, Any], list[tuple[str, Data]]]:
    reader = vemra._travex.VemraReader(str(path))
    try:
        header = {name: getattr(reader, name) for name in HEADER_NAMES}
        units: list[tuple[str, Data]] = []
        while batch := reader.read_batch(batch_size):
            assert len(batch) <= batch_size
            units.extend(batch)
    finally:
        reader.close()
    header["target_locales"] = tuple(header["target_locales"])
    header["target_languages"] = tuple(header["target_languages"])
    return header, units


def files(directory: Path) -> list[str]:
    return sorted(path.name for path in directory.iterdir())


class Writers:
    """Stands in for the native writer class, recording each use of real writers."""

    def __init__(self, abort_error: BaseException | None = None) -> None:
        self.events: list[tuple[Any, ...]] = []
        self.abort_error = abort_error

    def __call__(self, *args: Any) -> Any:
        self.events.append(("construct", args))
        writers = self
        real = vemra._travex.VemraWriter(*args)

        class Recording:
            def write(self, unit_id: str, data: Data) -> None:
                writers.events.append(("write", unit_id))
                real.write(unit_id, data)

            def close(self) -> None:
                writers.events.append(("close",))
                real.close()

            def abort(self) -> None:
                writers.events.append(("abort",))
                real.abort()
                if writers.abort_error is not None:
                    raise writers.abort_error

        return Recording()

    def kinds(self) -> list[str]:
        return [event[0] if event[0] != "write" else "write " + event[1] for event in self.events]


@pytest.fixture
def writers(monkeypatch: pytest.MonkeyPatch) -> Callable[..., Writers]:
    def install(abort_error: BaseException | None = None) -> Writers:
        recording = Writers(abort_error)
        fake = types.ModuleType("vemra._travex")
        fake.__dict__.update(vemra._travex.__dict__)
        fake.VemraWriter = recording  # type: ignore[attr-defined]
        monkeypatch.setitem(sys.modules, "vemra._travex", fake)
        return recording

    return install


@pytest.fixture
def target(tmp_path: Path) -> Path:
    return tmp_path / "out.vemra"


# Arguments.


def test_package_binds_the_writers_own_objects() -> None:
    assert vemra.exporters.vemra is sys.modules["vemra.exporters.vemra"]
    assert vemra.exporters.export_vemra is export_vemra
    assert vemra.exporters.export_vemra_async is export_vemra_async
    assert vemra.exporters.vemra.__all__ == ["export_vemra", "export_vemra_async"]


def test_coroutine_functions() -> None:
    assert inspect.iscoroutinefunction(export_vemra_async)
    assert inspect.iscoroutinefunction(_quiesce_cancelled_worker)
    assert _quiesce_cancelled_worker is vemra.io.atomic._quiesce_cancelled_worker
    assert not inspect.iscoroutinefunction(export_vemra)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("arguments", "options", "message"),
    [
        (({},), {}, STRUCTURES + " object expected; got dict"),
        ((None,), {}, STRUCTURES + " object expected; got None"),
        (
            (BaseStructure("en", None, {}),),
            {"resolve_placeholders": 1},
            "bool object expected; got int",
        ),
        (
            (BaseStructure("en", None, {}),),
            {"resolve_placeholders": None},
            "bool object expected; got None",
        ),
    ],
)
@pytest.mark.parametrize("function", [export_vemra, export_vemra_async])
def test_arguments_checked_at_the_call(
    function: Any, arguments: tuple[Any, ...], options: dict[str, Any], message: str, target: Path
) -> None:
    with pytest.raises(TypeError) as info:
        function(*arguments, target, **options)
    assert str(info.value) == message
    assert files(target.parent) == []


@pytest.mark.compiled
def test_driver_checks_its_document(target: Path) -> None:
    with pytest.raises(TypeError) as info:
        _export_vemra([], target, None)  # type: ignore[arg-type]
    assert str(info.value) == STRUCTURES + " object expected; got list"


def test_calling_the_coroutine_function_does_nothing_else(
    target: Path, counting_source: Any
) -> None:
    source = counting_source([("a", Data("x"))])
    coroutine = export_vemra_async(StreamingStructure("en", None, source), target)
    assert asyncio.iscoroutine(coroutine)
    coroutine.close()
    assert (source.iterated, source.closes) == (0, 0) and files(target.parent) == []


@pytest.mark.parametrize(
    ("document", "filepath"),
    [
        (BaseStructure("en", None, {"a": Data("x")}), 5),
        (StreamingStructure("en", None, 5), "out.vemra"),
        (StreamingStructure("en", None, None), "out.vemra"),
    ],
    ids=["path", "items-int", "items-none"],
)
def test_refused_before_any_file_exists(
    document: Any, filepath: Any, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.chdir(tmp_path)
    with pytest.raises(TypeError):
        _export_vemra(document, filepath, None)
    assert files(tmp_path) == []


def test_helpers() -> None:
    data = {"a": Data("x")}
    assert list(_iter_items(BaseStructure("en", None, data))) == list(data.items())
    items = iter([("a", Data("x"))])
    assert _iter_items(StreamingStructure("en", None, items)) is items
    closed: list[str] = []

    class Source:
        def close(self) -> str:
            closed.append("closed")
            return "ignored"

    assert _close_iterator(Source()) is None and closed == ["closed"]
    assert _close_iterator(iter([])) is None and _close_iterator(5) is None


# What is written.


@pytest.mark.parametrize("kind", ["base", "streaming"])
def test_writer_gets_the_header_values_themselves(
    kind: str, target: Path, writers: Callable[..., Writers]
) -> None:
    recording = writers()
    units = [("b", make_unit(1)), ("a", make_unit(2))]
    if kind == "base":
        document: Any = BaseStructure(data=dict(units), **HEADER)
    else:
        document = StreamingStructure(items=iter(units), **HEADER)
    _export_vemra(document, str(target), None)
    construct = recording.events[0]
    assert construct[0] == "construct" and len(construct[1]) == 11
    path, *header = construct[1]
    assert type(path) is str and Path(path).parent == target.parent and path != str(target)
    for name, value in zip(HEADER_NAMES, header, strict=True):
        assert value is getattr(document, name), name
    assert recording.kinds()[1:] == ["write b", "write a", "close"]
    read_header, read_units = read_back(target)
    assert read_header == HEADER and read_units == units


def test_absent_header_values_stay_none(target: Path, writers: Callable[..., Writers]) -> None:
    recording = writers()
    document = BaseStructure("en", None, {}, source_language=None, target_language=None)
    export_vemra(document, target)
    assert recording.events[0][1][1:4] == ("en", None, ())
    assert recording.events[0][1][7:9] == (None, None)
    header, units = read_back(target)
    assert (header["target_locale"], header["source_language"], header["target_language"]) == (
        None,
        None,
        None,
    )
    assert units == []


def test_public_export_prepares_the_document(target: Path, writers: Callable[..., Writers]) -> None:
    recording = writers()
    document = BaseStructure(data={}, **HEADER)
    export_vemra(document, target)
    header = recording.events[0][1][1:]
    # A prepared document shares the header, but for a copy of the extensions.
    assert header[-1] == document.extensions and header[-1] is not document.extensions
    assert all(
        value is getattr(document, name)
        for name, value in zip(HEADER_NAMES[:-1], header[:-1], strict=True)
    )


def test_empty_document_holds_the_header_alone(target: Path) -> None:
    export_vemra(BaseStructure(data={}, **HEADER), target)
    text = target.read_text(encoding="utf-8")
    assert text.startswith("@vemra 1\n") and "\nunit " not in text
    assert read_back(target) == (HEADER, [])
    assert files(target.parent) == ["out.vemra"]


@pytest.mark.parametrize("count", [0, 1, 255, 256, 257, 10_000])
@pytest.mark.parametrize("kind", ["base", "streaming"])
def test_documents_read_back_at_every_batch_size(count: int, kind: str, target: Path) -> None:
    units = [(f"unit-{index:05d}", make_unit(index)) for index in range(count)]
    if kind == "base":
        document: Any = BaseStructure(data=dict(units), **HEADER)
    else:
        document = StreamingStructure(items=(pair for pair in units), **HEADER)
    export_vemra(document, target)
    for batch_size in BATCH_SIZES:
        header, read = read_back(target, batch_size)
        assert header == HEADER
        assert read == units, batch_size


def test_existing_target_replaced(target: Path) -> None:
    target.write_text("old content", encoding="utf-8")
    export_vemra(BaseStructure("en", None, {"a": Data("new")}), target)
    assert read_back(target)[1] == [("a", Data("new"))]
    assert files(target.parent) == ["out.vemra"]


def test_placeholders_resolved_or_literal(target: Path) -> None:
    from vemra.placeholders import project_data

    extracted = {"a": project_data(Data("Hello %s"))}
    export_vemra(BaseStructure("en", None, extracted), target)
    assert read_back(target)[1][0][1].source == "Hello %s"
    export_vemra(BaseStructure("en", None, extracted), target, resolve_placeholders=False)
    assert read_back(target)[1][0][1].source == "Hello {VEMRA_P1}"


@pytest.mark.parametrize("count", [0, 1, 3])
def test_source_closed_once_after_success(count: int, target: Path, counting_source: Any) -> None:
    pairs = [(f"u{index}", Data(str(index))) for index in range(count)]
    source = counting_source(pairs)
    assert _export_vemra(StreamingStructure("en", None, source), target, None) is None
    assert (source.reads, source.closes) == (count, 1)
    assert read_back(target)[1] == pairs


# Failures: nothing changes, nothing is left, the source is closed.


def assert_untouched(target: Path, existing: bytes | None) -> None:
    assert [name for name in files(target.parent) if name.endswith(".tmp")] == []
    if existing is None:
        assert not target.exists()
    else:
        assert target.read_bytes() == existing


@pytest.mark.parametrize("existing", [None, b"old"])
def test_failing_source(
    existing: bytes | None,
    target: Path,
    counting_source: Any,
    source_failure: type[Exception],
    writers: Callable[..., Writers],
) -> None:
    if existing is not None:
        target.write_bytes(existing)
    recording = writers()
    source = counting_source([("a", Data("1")), ("b", Data("2")), ("c", Data("3"))], fail_after=2)
    with pytest.raises(source_failure):
        export_vemra(StreamingStructure("en", None, source), target)
    assert recording.kinds()[1:] == ["write a", "write b", "abort"]
    assert source.closes == 1
    assert_untouched(target, existing)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("item", "got"),
    [
        (["b", Data("2")], "list"),
        (("b",), "tuple[str]"),
        (("b", Data("2"), "x"), "tuple[str, vemra.data.structure.Data, str]"),
        ((2, Data("2")), "tuple[int, vemra.data.structure.Data]"),
    ],
)
def test_malformed_item(
    item: object, got: str, target: Path, counting_source: Any, writers: Callable[..., Writers]
) -> None:
    recording = writers()
    source = counting_source([("a", Data("1")), item, ("c", Data("3"))])
    with pytest.raises(TypeError) as info:
        _export_vemra(StreamingStructure("en", None, source), target, None)
    assert str(info.value) == "tuple[str, vemra.data.structure.Data] object expected; got " + got
    assert recording.kinds()[1:] == ["write a", "abort"]
    assert (source.reads, source.closes) == (2, 1)
    assert_untouched(target, None)


@pytest.mark.parametrize(
    ("unit", "error", "message"),
    [
        (Data("x", extensions={"n": 1}), TypeError, "'int' object is not an instance of 'str'"),
        (
            Data("x" * (1 << 20)),
            ValueError,
            "canonical line is 1048589 bytes; maximum is 1048576 bytes",
        ),
    ],
    ids=["int-extension", "line-too-long"],
)
@pytest.mark.parametrize("existing", [None, b"old"])
def test_units_the_writer_refuses(
    unit: Data,
    error: type[Exception],
    message: str,
    existing: bytes | None,
    target: Path,
    counting_source: Any,
) -> None:
    if existing is not None:
        target.write_bytes(existing)
    source = counting_source([("ok", Data("fine")), ("bad", unit), ("never", Data("x"))])
    with pytest.raises(error) as info:
        export_vemra(StreamingStructure("en", None, source), target)
    assert str(info.value) == message
    assert (source.reads, source.closes) == (2, 1)
    assert_untouched(target, existing)


def test_header_the_writer_refuses(target: Path, counting_source: Any) -> None:
    source = counting_source([("a", Data("1"))])
    document = StreamingStructure("en", None, source, extensions={"n": 2})
    with pytest.raises(TypeError, match="^'int' object is not an instance of 'str'$"):
        _export_vemra(document, target, None)
    assert (source.reads, source.closes) == (0, 1)
    assert_untouched(target, None)


def test_native_module_missing(
    target: Path, monkeypatch: pytest.MonkeyPatch, counting_source: Any
) -> None:
    target.write_bytes(b"old")
    monkeypatch.setitem(sys.modules, "vemra._travex", None)
    source = counting_source([("a", Data("1"))])
    with pytest.raises(ImportError):
        _export_vemra(StreamingStructure("en", None, source), target, None)
    assert (source.reads, source.closes) == (0, 1)
    assert_untouched(target, b"old")


def test_abort_errors_are_ignored(
    target: Path,
    counting_source: Any,
    source_failure: type[Exception],
    writers: Callable[..., Writers],
) -> None:
    recording = writers(abort_error=OSError("abort failed"))
    source = counting_source([("a", Data("1"))], fail_after=1)
    with pytest.raises(source_failure):
        export_vemra(StreamingStructure("en", None, source), target)
    assert recording.kinds()[-1] == "abort"
    assert_untouched(target, None)


def test_interrupt_from_the_source(target: Path, writers: Callable[..., Writers]) -> None:
    recording = writers()

    def source() -> Iterator[tuple[str, Data]]:
        yield ("a", Data("1"))
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        export_vemra(StreamingStructure("en", None, source()), target)
    assert recording.kinds()[1:] == ["write a", "abort"]
    assert_untouched(target, None)


def test_atomic_output_errors_come_after_the_source_is_closed(
    tmp_path: Path, counting_source: Any
) -> None:
    target = tmp_path / "out.vemra"
    target.mkdir()
    source = counting_source([("a", Data("1"))])
    with pytest.raises(OSError):
        _export_vemra(StreamingStructure("en", None, source), target, None)
    assert source.closes == 1 and files(tmp_path) == ["out.vemra"] and files(target) == []


class FailingClose:
    def __init__(self, items: list[tuple[str, Data]]) -> None:
        self.items = iter(items)

    def __iter__(self) -> FailingClose:
        return self

    def __next__(self) -> tuple[str, Data]:
        return next(self.items)

    def close(self) -> None:
        raise RuntimeError("close failed")


def test_closing_error_after_success(target: Path) -> None:
    with pytest.raises(RuntimeError, match="^close failed$"):
        _export_vemra(
            StreamingStructure("en", None, FailingClose([("a", Data("1"))])), target, None
        )
    # The export itself had finished: the file is in place.
    assert read_back(target)[1] == [("a", Data("1"))]


def test_closing_error_replaces_the_failure(target: Path) -> None:
    source = FailingClose([("a", Data("1")), ("b", Data("x", extensions={"n": 1}))])
    with pytest.raises(RuntimeError, match="^close failed$") as info:
        _export_vemra(StreamingStructure("en", None, source), target, None)
    assert isinstance(info.value.__context__, TypeError)
    assert_untouched(target, None)


# Cancellation of the blocking driver: quiet, target untouched.


@pytest.mark.parametrize("existing", [None, b"old"])
def test_token_already_set(
    existing: bytes | None, target: Path, counting_source: Any, writers: Callable[..., Writers]
) -> None:
    if existing is not None:
        target.write_bytes(existing)
    recording = writers()
    token = threading.Event()
    token.set()
    source = counting_source([("a", Data("1")), ("b", Data("2"))])
    assert _export_vemra(StreamingStructure("en", None, source), target, token) is None
    assert recording.kinds() == ["construct", "abort"]
    assert (source.reads, source.closes) == (1, 1)
    assert_untouched(target, existing)


@pytest.mark.parametrize("after", [0, 1, 3])
def test_token_set_while_writing(after: int, target: Path, writers: Callable[..., Writers]) -> None:
    recording = writers()
    token = threading.Event()

    def source() -> Iterator[tuple[str, Data]]:
        for index in range(3):
            if index == after:
                token.set()
            yield (f"u{index}", Data(str(index)))
        if after == 3:
            token.set()

    assert _export_vemra(StreamingStructure("en", None, source()), target, token) is None
    written = [f"write u{index}" for index in range(after)]
    assert recording.kinds() == ["construct", *written, "abort"]
    assert_untouched(target, None)


@pytest.mark.compiled
def test_token_answering_a_non_bool(target: Path, counting_source: Any) -> None:
    class Token:
        def is_set(self) -> int:
            return 0

    source = counting_source([("a", Data("1"))])
    with pytest.raises(TypeError, match="^bool object expected; got int$"):
        _export_vemra(StreamingStructure("en", None, source), target, Token())
    assert source.closes == 1
    assert_untouched(target, None)


# Generated units through the whole export.

TEXT = st.text(st.characters(exclude_categories=("Cs",)), max_size=12)
OPTIONAL_TEXT = st.none() | TEXT
STRING_EXTENSIONS = st.dictionaries(TEXT, TEXT, max_size=3)
STATUS = st.sampled_from(list(TranslationStatus))
PLURALS = st.none() | st.builds(
    Plural,
    variant=TEXT,
    count=st.none() | st.integers(-(2**40), 2**40),
    category=st.none() | st.sampled_from(list(PluralCategory)),
    extensions=STRING_EXTENSIONS,
)
METAS = st.builds(
    Meta,
    usage_count=st.none() | st.integers(0, 2**31),
    last_used=OPTIONAL_TEXT,
    created=OPTIONAL_TEXT,
    max_length=st.none() | st.integers(0, 10_000),
    extensions=STRING_EXTENSIONS,
)
COMMENTS = st.lists(
    st.builds(
        Comment,
        context=TEXT,
        timestamp=OPTIONAL_TEXT,
        origin=st.none() | st.builds(Origin, system=OPTIONAL_TEXT, project=OPTIONAL_TEXT),
        context_key=OPTIONAL_TEXT,
        extensions=STRING_EXTENSIONS,
    ),
    max_size=2,
)
CONTEXTS = st.none() | st.builds(
    AdjacentContext, unit_id=OPTIONAL_TEXT, source=OPTIONAL_TEXT, target=OPTIONAL_TEXT
)
TIE_TYPES = st.sampled_from([TieType.BR, TieType.IMG, TieType.CUSTOM_STANDALONE])


@st.composite
def tagged(draw: st.DrawFn) -> tuple[str, dict[str, TieData], list[TextPart | CodePart]]:
    """A text with standalone codes between its runs, parts and map in agreement."""
    runs = draw(st.lists(TEXT, min_size=1, max_size=4))
    parts: list[TextPart | CodePart] = []
    tie_map: dict[str, TieData] = {}
    for index, run in enumerate(runs):
        if run:
            parts.append(TextPart(run))
        if index < len(runs) - 1:
            code_id = str(index + 1)
            parts.append(CodePart(code_id))
            tie_map[code_id] = TieData(
                code_id,
                draw(TIE_TYPES),
                draw(st.dictionaries(st.sampled_from(["class", "src", "title"]), TEXT, max_size=2)),
                draw(TEXT),
                draw(st.integers(0, 1000)),
                index,
                None,
                draw(OPTIONAL_TEXT),
                draw(OPTIONAL_TEXT),
            )
    return "".join(runs), tie_map, parts


@st.composite
def units(draw: st.DrawFn) -> Data:
    source, source_map, source_parts = draw(tagged())
    target = draw(OPTIONAL_TEXT)
    with_tags = draw(st.booleans())
    targets: dict[str, TargetData] = {}
    for locale in draw(st.lists(st.sampled_from(["de", "fr", "pt-BR"]), unique=True, max_size=3)):
        text, tie_map, parts = draw(tagged())
        target_tags = TargetTags(tie_map, parts) if draw(st.booleans()) else None
        if draw(st.booleans()):
            # Without a text, tags can only be empty.
            text, target_tags = None, None if target_tags is None else TargetTags()
        targets[locale] = TargetData(
            text,
            draw(STATUS),
            target_tags,
            draw(PLURALS),
            draw(METAS),
            draw(COMMENTS),
            draw(STRING_EXTENSIONS),
        )
    return Data(
        source,
        target=target,
        targets=targets,
        plural=draw(PLURALS),
        tags=Tags(source_map, {}, source_parts, []) if with_tags else None,
        meta=draw(METAS),
        status=draw(STATUS),
        comments=draw(COMMENTS),
        previous_context=draw(CONTEXTS),
        next_context=draw(CONTEXTS),
        extensions=draw(STRING_EXTENSIONS),
    )


@settings(
    max_examples=80, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture]
)
@given(
    document=st.dictionaries(TEXT, units(), max_size=6),
    streaming=st.booleans(),
    batch_size=st.sampled_from([1, 2, 256]),
)
def test_generated_units_read_back(
    document: dict[str, Data], streaming: bool, batch_size: int, tmp_path: Path
) -> None:
    target = tmp_path / "generated.vemra"
    if streaming:
        structure: Any = StreamingStructure("en", None, iter(list(document.items())), ("de",))
    else:
        structure = BaseStructure("en", None, document, ("de",))
    export_vemra(structure, target)
    assert read_back(target, batch_size)[1] == list(document.items())


# Awaited: the worker thread, its token and the waits.


class AsyncProbe:
    """Records the token each awaited export hands its worker, and what the loop reports."""

    def __init__(self, monkeypatch: pytest.MonkeyPatch) -> None:
        self.tokens: list[threading.Event] = []
        self.reported: list[dict[str, Any]] = []
        real = asyncio.to_thread

        def to_thread(function: Any, /, *args: Any, **kwargs: Any) -> Any:
            self.tokens.append(args[2])
            return real(function, *args, **kwargs)

        monkeypatch.setattr(asyncio, "to_thread", to_thread)

    def watch(self) -> None:
        asyncio.get_running_loop().set_exception_handler(
            lambda _loop, context: self.reported.append(context)
        )

    def token(self) -> threading.Event:
        [token] = self.tokens
        return token

    def wait_for_token(self) -> None:
        """Holds the calling thread until the export's token is set."""
        assert self.token().wait(WAIT)


async def in_thread(function: Callable[[], Any]) -> Any:
    # Not through asyncio.to_thread, which the probe watches.
    return await asyncio.get_running_loop().run_in_executor(None, function)


@pytest.fixture
def probe(monkeypatch: pytest.MonkeyPatch) -> AsyncProbe:
    return AsyncProbe(monkeypatch)


class HeldSource:
    """Items that stop, on the worker thread, at a chosen read until released."""

    def __init__(self, items: list[Any], hold_at: int, release: Callable[[], None]) -> None:
        self.items = items
        self.hold_at = hold_at
        self.release = release
        self.reads = 0
        self.closes = 0
        self.held = threading.Event()
        self.threads: set[threading.Thread] = set()
        self.fail: BaseException | None = None

    def __iter__(self) -> HeldSource:
        return self

    def __next__(self) -> Any:
        self.threads.add(threading.current_thread())
        if self.reads == self.hold_at:
            self.held.set()
            self.release()
            if self.fail is not None:
                raise self.fail
        if self.reads >= len(self.items):
            raise StopIteration
        self.reads += 1
        return self.items[self.reads - 1]

    def close(self) -> None:
        self.closes += 1


PAIRS = [("a", Data("1")), ("b", Data("2"))]


async def test_awaited_export_writes_on_a_worker_thread(target: Path, probe: AsyncProbe) -> None:
    source = HeldSource(PAIRS, hold_at=-1, release=lambda: None)
    assert await export_vemra_async(StreamingStructure(items=source, **HEADER), target) is None
    assert read_back(target) == (HEADER, PAIRS)
    assert threading.main_thread() not in source.threads and source.closes == 1
    assert not probe.token().is_set()


async def test_awaited_failure_without_cancellation(
    target: Path, probe: AsyncProbe, source_failure: type[Exception]
) -> None:
    source = HeldSource(PAIRS, hold_at=1, release=lambda: None)
    source.fail = source_failure("unit b")
    with pytest.raises(source_failure, match="^unit b$"):
        await export_vemra_async(StreamingStructure("en", None, source), target)
    assert source.closes == 1 and not probe.token().is_set()
    assert_untouched(target, None)


async def hold_until_held(source: HeldSource) -> None:
    assert await in_thread(lambda: source.held.wait(WAIT))


@pytest.mark.parametrize("cancels", [1, 2, 3])
@pytest.mark.parametrize("existing", [None, b"old"])
async def test_cancelled_before_the_first_unit(
    cancels: int, existing: bytes | None, target: Path, probe: AsyncProbe
) -> None:
    if existing is not None:
        target.write_bytes(existing)
    resume = threading.Event()

    def release() -> None:
        probe.wait_for_token()
        assert resume.wait(WAIT)

    source = HeldSource(PAIRS, hold_at=0, release=release)
    task = asyncio.create_task(export_vemra_async(StreamingStructure("en", None, source), target))
    await hold_until_held(source)
    task.cancel("first")
    await in_thread(probe.wait_for_token)
    # The task now waits for the worker, which is still held: further cancels are absorbed.
    for _ in range(cancels - 1):
        assert task.cancel()
        await asyncio.sleep(0)
    assert not task.done()
    resume.set()
    with pytest.raises(asyncio.CancelledError) as info:
        await task
    # By the time the cancellation arrives the worker has finished its clean-up.
    assert info.value.args == () and source.closes == 1 and source.reads == 1
    assert_untouched(target, existing)


async def test_cancelled_after_the_last_check(
    target: Path, probe: AsyncProbe, monkeypatch: pytest.MonkeyPatch
) -> None:
    target.write_bytes(b"old")
    renaming = threading.Event()
    real_replace = os.replace

    def replace(source: Any, destination: Any) -> None:
        renaming.set()
        probe.wait_for_token()
        real_replace(source, destination)

    monkeypatch.setattr(os, "replace", replace)
    task = asyncio.create_task(export_vemra_async(BaseStructure("en", None, dict(PAIRS)), target))
    assert await in_thread(lambda: renaming.wait(WAIT))
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert read_back(target)[1] == PAIRS and files(target.parent) == ["out.vemra"]


async def test_failure_after_cancellation_is_dropped(target: Path, probe: AsyncProbe) -> None:
    probe.watch()
    source = HeldSource(PAIRS, hold_at=1, release=probe.wait_for_token)
    source.fail = ValueError("late")
    task = asyncio.create_task(export_vemra_async(StreamingStructure("en", None, source), target))
    await hold_until_held(source)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    gc.collect()
    await asyncio.sleep(0)
    assert probe.reported == [] and source.closes == 1
    assert_untouched(target, None)
