from __future__ import annotations

import asyncio
import inspect
import json
import sys
import tempfile
import threading
import types
from pathlib import Path
from typing import Any

import pytest

from vemra.compat import StrEnum
from vemra.data.structure import (
    AdjacentContext,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    PluralCategory,
    Tags,
    TargetData,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType
from vemra.io import stream_json
from vemra.io.stream_json import (
    DEFAULT_JSON_CONTEXT,
    VemraJsonContext,
    _encode_record,
    _normalize_context,
    _resolve_output_path,
    _to_jsonable,
    write_vemra_json_stream,
)
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

C = VemraJsonContext
WAIT = 10.0


# ---------------------------------------------------------------------------------------------
# Records


def test_context_members_and_constants() -> None:
    assert [(m.name, m.value) for m in C] == [
        ("SOURCE", "source"),
        ("TARGET", "target"),
        ("PLURAL", "plural"),
        ("TAGS", "tags"),
        ("META", "meta"),
        ("STATUS", "status"),
        ("COMMENTS", "comments"),
        ("PREVIOUS_CONTEXT", "previous_context"),
        ("NEXT_CONTEXT", "next_context"),
        ("EXTENSIONS", "extensions"),
    ]
    assert issubclass(C, StrEnum) and C.SOURCE == "source" and str(C.TAGS) == "tags"
    assert DEFAULT_JSON_CONTEXT == (C.SOURCE, C.TARGET)
    assert stream_json._WRITE_BATCH_SIZE == 256


@pytest.mark.parametrize(
    ("context", "expected"),
    [
        (None, (C.SOURCE, C.TARGET)),
        ([], ()),
        (["source", C.STATUS, "source"], (C.SOURCE, C.STATUS, C.SOURCE)),
        (iter(["extensions"]), (C.EXTENSIONS,)),
        ((C.META,), (C.META,)),
    ],
)
def test_normalize_context(context: Any, expected: tuple[C, ...]) -> None:
    result = _normalize_context(context)
    assert result == expected and all(type(member) is C for member in result)


class OtherEnum(StrEnum):
    SOURCE = "source"


@pytest.mark.parametrize(
    ("context", "error", "message"),
    [
        (["SOURCE"], ValueError, "'SOURCE' is not a valid VemraJsonContext"),
        (["Source"], ValueError, "'Source' is not a valid VemraJsonContext"),
        (["targets"], ValueError, "'targets' is not a valid VemraJsonContext"),
        ("source", ValueError, "'s' is not a valid VemraJsonContext"),
        (C.SOURCE, ValueError, "'s' is not a valid VemraJsonContext"),
        (
            [5],
            TypeError,
            "union[vemra.io.stream_json.VemraJsonContext, str] object expected; got int",
        ),
        (
            ["source", None],
            TypeError,
            "union[vemra.io.stream_json.VemraJsonContext, str] object expected; got None",
        ),
        (5, TypeError, "'int' object is not iterable"),
    ],
)
def test_normalize_context_refusals(context: Any, error: type[Exception], message: str) -> None:
    with pytest.raises(error) as info:
        _normalize_context(context)
    assert str(info.value) == message


def test_members_of_other_string_enumerations_are_looked_up_by_value() -> None:
    assert _normalize_context([OtherEnum.SOURCE]) == (C.SOURCE,)


def test_default_record() -> None:
    line = _encode_record("u1", Data("Hello"), DEFAULT_JSON_CONTEXT)
    assert line == '{"id":"u1","source":"Hello","target":null}\n'
    assert _encode_record("u1", Data("Hello"), _normalize_context(["source", "target"])) == line
    assert _encode_record("u1", Data("Hello"), (C.TARGET, C.SOURCE)) == (
        '{"id":"u1","target":null,"source":"Hello"}\n'
    )
    assert _encode_record("u1", Data("Hello"), ()) == '{"id":"u1"}\n'
    assert _encode_record("u", Data("s"), (C.SOURCE, C.STATUS, C.SOURCE)) == (
        '{"id":"u","source":"s","status":"unknown"}\n'
    )


@pytest.mark.parametrize("selected", [DEFAULT_JSON_CONTEXT, (C.TARGET, C.SOURCE, C.TARGET)])
def test_escapes_and_non_ascii(selected: tuple[C, ...]) -> None:
    unit_id = 'a"b\\c\nd\te\x01'
    data = Data("ünï – ✓ 😀 \r\b\f\x1f", target="\u2028")
    line = _encode_record(unit_id, data, selected)
    assert line.endswith("}\n") and line.count("\n") == 1
    assert '"a\\"b\\\\c\\nd\\te\\u0001"' in line
    assert '"ünï – ✓ 😀 \\r\\b\\f\\u001f"' in line and "\u2028" in line
    assert json.loads(line) == {"id": unit_id, "source": data.source, "target": data.target}


def test_both_default_paths_write_the_same_text() -> None:
    data = Data('ä"\\', target="t\n")
    fast = _encode_record("i", data, DEFAULT_JSON_CONTEXT)
    general = json.dumps(
        {"id": "i", "source": data.source, "target": data.target},
        ensure_ascii=False,
        separators=(",", ":"),
    )
    assert fast == general + "\n"


FULL_UNIT = Data(
    "s",
    target="t",
    targets={"de": TargetData("never written")},
    plural=Plural("v", 2, PluralCategory.ONE, {"k": "x"}),
    tags=Tags(
        {"1": TieData("1", TieType.B_OPEN, {"class": "c"}, "", 3, 1, "2", "b", "<b>")},
        {},
        [TextPart("Hi "), CodePart("1")],
        [],
    ),
    meta=Meta(usage_count=4),
    status=TranslationStatus.TRANSLATED,
    comments=[Comment("note", origin=Origin(system="sys"))],
    previous_context=AdjacentContext("u0", "prev"),
    next_context=None,
    extensions={
        1: (1, 2),
        "set": {3},
        "nan": float("nan"),
        "inf": float("inf"),
        1.5: None,
        None: True,
    },
)


def test_every_field() -> None:
    line = _encode_record("u", FULL_UNIT, tuple(C))
    assert line.endswith("}\n")
    record = json.loads(line)
    assert list(record) == ["id", *[member.value for member in C]]
    assert "targets" not in record
    assert record["plural"] == {
        "variant": "v",
        "count": 2,
        "category": "one",
        "extensions": {"k": "x"},
    }
    assert record["tags"] == {
        "source_tag_map": {
            "1": {
                "id": "1",
                "type": "b.open",
                "attributes": {"class": "c"},
                "attribute_data": "",
                "position": 3,
                "order": 1,
                "pair_id": "2",
                "original_name": "b",
                "original_text": "<b>",
            }
        },
        "target_tag_map": {},
        "source_parts": [{"value": "Hi "}, {"ref": "1"}],
        "target_parts": [],
    }
    assert record["meta"] == {
        "usage_count": 4,
        "last_used": None,
        "first_used": None,
        "created": None,
        "updated": None,
        "max_length": None,
        "min_length": None,
        "extensions": {},
    }
    assert record["status"] == "translated"
    assert record["comments"] == [
        {
            "context": "note",
            "timestamp": None,
            "origin": {"system": "sys", "project": None, "creator_id": None, "extensions": {}},
            "context_key": None,
            "extensions": {},
        }
    ]
    assert record["previous_context"] == {
        "unit_id": "u0",
        "source": "prev",
        "target": None,
        "extensions": {},
    }
    assert record["next_context"] is None
    # Unit extension keys take their text form; tuples are arrays, sets their text form.
    assert (
        '"extensions":{"1":[1,2],"set":"{3}","nan":NaN,"inf":Infinity,"1.5":null,"None":true}}'
        in line
    )


def test_no_plural_or_tags_is_null() -> None:
    record = json.loads(
        _encode_record("u", Data("s"), (C.PLURAL, C.TAGS, C.COMMENTS, C.EXTENSIONS))
    )
    assert record == {"id": "u", "plural": None, "tags": None, "comments": [], "extensions": {}}


def test_encoder_refusals_give_no_line() -> None:
    looping: list[Any] = []
    looping.append(looping)
    with pytest.raises(ValueError, match="Circular reference detected"):
        _encode_record("u", Data("s", extensions={"x": (looping,)}), (C.EXTENSIONS,))
    with pytest.raises(TypeError, match="keys must be str, int, float, bool or None, not tuple"):
        _encode_record("u", Data("s", extensions={"x": ({(1, 2): 1},)}), (C.EXTENSIONS,))


def test_to_jsonable() -> None:
    assert _to_jsonable(None) is None
    value = (Meta(),)
    assert _to_jsonable(value) is value
    assert _to_jsonable({1: "a", "1": "b"}) == {"1": "b"}
    assert _to_jsonable([Origin(system="s")]) == [
        {"system": "s", "project": None, "creator_id": None, "extensions": {}}
    ]
    assert _to_jsonable(Meta) is Meta


# ---------------------------------------------------------------------------------------------
# Writer


@pytest.mark.parametrize(
    ("input_name", "output", "expected"),
    [
        ("dir/messages.po", "out", "out/messages.jsonl"),
        ("messages.po", "result.txt", "result.txt"),
        ("messages.po", ".cache", ".cache/messages.jsonl"),
        ("data.tar.gz", "out", "out/data.tar.jsonl"),
        ("README", "out", "out/README.jsonl"),
        (".hidden", "out", "out/.hidden.jsonl"),
        ("a.", "out.", "out./a..jsonl"),
        ("a.po", "x/y.z/out", "x/y.z/out/a.jsonl"),
    ],
)
def test_output_path(input_name: str, output: str, expected: str) -> None:
    assert _resolve_output_path(Path(input_name), Path(output)) == Path(expected)


class FakeSource:
    """An asynchronous unit source as the import pipeline returns it."""

    def __init__(
        self, items: list[Any], *, fail_after: int | None = None, block_after: int | None = None
    ) -> None:
        self.items = list(items)
        self.fail_after = fail_after
        self.block_after = block_after
        self.read = 0
        self.closed = 0
        self.blocked = asyncio.Event() if block_after is not None else None
        self.close_error: BaseException | None = None

    def __aiter__(self) -> FakeSource:
        return self

    async def __anext__(self) -> Any:
        if self.fail_after is not None and self.read == self.fail_after:
            raise RuntimeError("reader failed")
        if self.block_after is not None and self.read == self.block_after:
            assert self.blocked is not None
            self.blocked.set()
            await asyncio.Event().wait()
        if self.read >= len(self.items):
            raise StopAsyncIteration
        self.read += 1
        return self.items[self.read - 1]

    async def aclose(self) -> None:
        self.closed += 1
        if self.close_error is not None:
            raise self.close_error


def units(count: int) -> list[tuple[str, Data]]:
    return [(f"u{i}", Data(f"source {i}", target=f"t{i}" if i % 2 else None)) for i in range(count)]


class Pipeline:
    """Stand-ins for format detection, the import pipeline and the TMX reader, installed where
    the writer looks them up; the projection enumerations are the package's own once they
    exist."""

    def __init__(self, monkeypatch: pytest.MonkeyPatch) -> None:
        self.formats: dict[str, str] = {}
        self.calls: list[tuple[str, tuple[Any, ...], dict[str, Any]]] = []
        self.source = FakeSource([])
        self.detect_threads: list[threading.Thread] = []

        class VemraInputFormat(StrEnum):
            TMX = "tmx"
            PO = "po"

        class TmxParseMode(StrEnum):
            FULL = "full"
            TEXT = "text"
            TEXT_WITH_STATUS = "text_status"

        self.VemraInputFormat = VemraInputFormat
        self.TmxParseMode = TmxParseMode
        pipeline = self

        def detect_format(path: Any) -> VemraInputFormat:
            pipeline.calls.append(("detect", (path,), {}))
            pipeline.detect_threads.append(threading.current_thread())
            if str(path) not in pipeline.formats:
                raise ValueError("Could not detect input format for file: " + str(path))
            return VemraInputFormat(pipeline.formats[str(path)])

        def import_file_async(*args: Any, **kwargs: Any) -> FakeSource:
            pipeline.calls.append(("import", args, kwargs))
            return pipeline.source

        class TmxExtractor:
            def __init__(self, *args: Any, **kwargs: Any) -> None:
                pipeline.calls.append(("tmx", args, kwargs))

            def extract_async(self, **kwargs: Any) -> FakeSource:
                pipeline.calls.append(("extract", (), kwargs))
                return pipeline.source

        def install(name: str, **attributes: Any) -> None:
            module = types.ModuleType(name)
            for key, value in attributes.items():
                setattr(module, key, value)
            monkeypatch.setitem(sys.modules, name, module)

        install(
            "vemra.format_detection", detect_format=detect_format, VemraInputFormat=VemraInputFormat
        )
        install("vemra.importers", import_file_async=import_file_async)
        install("vemra.parsers.tmx.extraction", TmxExtractor=TmxExtractor)
        install("vemra.parsers.tmx.models", TmxParseMode=TmxParseMode)
        self.TagSyntax, self.Policy = TagSyntax, UnsupportedTagPolicy

    def input(self, directory: Path, name: str, kind: str) -> Path:
        path = directory / name
        path.write_text("input")
        self.formats[str(path)] = kind
        return path


@pytest.fixture
def pipeline(monkeypatch: pytest.MonkeyPatch) -> Pipeline:
    return Pipeline(monkeypatch)


class RecordingFile:
    """The temporary file of the atomic output, with every batch write recorded."""

    def __init__(self, wrapped: Any, log: list[int], gate: threading.Event | None) -> None:
        self._wrapped = wrapped
        self._log = log
        self._gate = gate
        self.started = threading.Event()

    def writelines(self, lines: list[str]) -> None:
        self.started.set()
        if self._gate is not None:
            assert self._gate.wait(WAIT)
        self._wrapped.writelines(lines)
        self._log.append(len(lines))

    def __getattr__(self, name: str) -> Any:
        return getattr(self._wrapped, name)


@pytest.fixture
def writes(monkeypatch: pytest.MonkeyPatch) -> Any:
    log: list[int] = []
    real = tempfile.NamedTemporaryFile
    state: dict[str, Any] = {"gate": None, "files": []}

    def named_temporary_file(*args: Any, **kwargs: Any) -> RecordingFile:
        recording = RecordingFile(real(*args, **kwargs), log, state["gate"])
        state["files"].append(recording)
        return recording

    monkeypatch.setattr(tempfile, "NamedTemporaryFile", named_temporary_file)
    return types.SimpleNamespace(log=log, state=state)


def run(coroutine: Any) -> Any:
    return asyncio.run(coroutine)


def test_is_a_coroutine_function() -> None:
    assert inspect.iscoroutinefunction(write_vemra_json_stream)


@pytest.mark.parametrize(
    ("count", "batches"),
    [
        (0, []),
        (1, [1]),
        (255, [255]),
        (256, [256]),
        (257, [256, 1]),
        (512, [256, 256]),
        (600, [256, 256, 88]),
    ],
)
def test_lines_and_batches(
    pipeline: Pipeline, writes: Any, tmp_path: Path, leftovers: Any, count: int, batches: list[int]
) -> None:
    source = pipeline.input(tmp_path, "messages.po", "po")
    target = tmp_path / "messages.jsonl"
    target.write_text("old")
    pipeline.source = FakeSource(units(count))
    assert run(write_vemra_json_stream(source, tmp_path)) == target
    assert writes.log == batches
    expected = "".join(
        _encode_record(unit_id, data, DEFAULT_JSON_CONTEXT) for unit_id, data in units(count)
    )
    assert target.read_bytes() == expected.encode()
    assert pipeline.source.closed == 1 and leftovers(tmp_path, "messages.jsonl") == []
    # Detection ran on a worker thread.
    assert pipeline.detect_threads and pipeline.detect_threads[0] is not threading.main_thread()


def test_output_directory_is_created(pipeline: Pipeline, tmp_path: Path) -> None:
    source = pipeline.input(tmp_path, "messages.po", "po")
    pipeline.source = FakeSource(units(3))
    result = run(write_vemra_json_stream(str(source), str(tmp_path / "out" / "deeper")))
    assert result == tmp_path / "out" / "deeper" / "messages.jsonl" and isinstance(result, Path)
    assert result.read_text().count("\n") == 3


def test_selected_fields(pipeline: Pipeline, tmp_path: Path) -> None:
    source = pipeline.input(tmp_path, "a.po", "po")
    pipeline.source = FakeSource([("u", FULL_UNIT)])
    result = run(write_vemra_json_stream(source, tmp_path / "a.jsonl", ["status", C.META]))
    assert result.read_text() == _encode_record("u", FULL_UNIT, (C.STATUS, C.META))


def test_other_formats_go_through_the_import_pipeline(pipeline: Pipeline, tmp_path: Path) -> None:
    source = pipeline.input(tmp_path, "a.po", "po")
    run(
        write_vemra_json_stream(
            source,
            tmp_path / "a.jsonl",
            source_language="en",
            target_language="de",
            include_tags=True,
            tag_syntax=pipeline.TagSyntax.HTML,
            runtime_placeholders=False,
            placeholder_syntaxes=("printf",),
        )
    )
    kinds = [call[0] for call in pipeline.calls]
    assert kinds == ["detect", "import"]
    _, args, kwargs = pipeline.calls[1]
    # The languages are for the TMX reader only.
    assert args == (str(source),)
    assert kwargs == {
        "include_tags": True,
        "tag_syntax": pipeline.TagSyntax.HTML,
        "unsupported_tags": pipeline.Policy.ERROR,
        "runtime_placeholders": False,
        "inline_placeholders": True,
        "placeholder_syntaxes": ("printf",),
    }


@pytest.mark.parametrize(
    ("context", "mode"),
    [
        (None, "text"),
        (["source", "target"], "text"),
        ([], "text"),
        (["status"], "text_status"),
        (["target", "status", "source"], "text_status"),
        (["status", "meta"], "full"),
        (["extensions"], "full"),
        (["next_context", "source"], "full"),
    ],
)
def test_tmx_goes_to_the_tmx_reader(
    pipeline: Pipeline, tmp_path: Path, context: Any, mode: str
) -> None:
    source = pipeline.input(tmp_path, "memory.tmx", "tmx")
    pipeline.source = FakeSource(units(2))
    run(
        write_vemra_json_stream(
            source, tmp_path / "out.jsonl", context, source_language="en", target_language="de"
        )
    )
    assert [call[0] for call in pipeline.calls] == ["detect", "tmx", "extract"]
    _, args, kwargs = pipeline.calls[1]
    assert args == (str(source),)
    assert kwargs == {
        "source_language": "en",
        "target_language": "de",
        "mode": pipeline.TmxParseMode(mode),
    }
    assert pipeline.calls[2][2] == {
        "include_tags": False,
        "tag_syntax": pipeline.TagSyntax.NATIVE,
        "unsupported_tags": pipeline.Policy.ERROR,
        "runtime_placeholders": True,
        "inline_placeholders": True,
        "placeholder_syntaxes": None,
    }
    assert pipeline.source.closed == 1


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("keywords", "message"),
    [
        ({"source_language": 1}, "str or None object expected; got int"),
        ({"target_language": b"de"}, "str or None object expected; got bytes"),
        ({"include_tags": 1}, "bool object expected; got int"),
        ({"runtime_placeholders": None}, "bool object expected; got None"),
        ({"inline_placeholders": "yes"}, "bool object expected; got str"),
        ({"tag_syntax": "native"}, "got str"),
        ({"unsupported_tags": "error"}, "got str"),
        ({"unsupported_tags": None}, "got None"),
        (
            {"unsupported_tags": TagSyntax.HTML},
            "UnsupportedTagPolicy object expected; got vemra.types.content.TagSyntax",
        ),
    ],
)
def test_argument_types_are_checked_at_the_call(keywords: dict[str, Any], message: str) -> None:
    with pytest.raises(TypeError, match=message + "$"):
        write_vemra_json_stream("in.po", "out", **keywords)


@pytest.mark.parametrize(
    ("arguments", "error", "message"),
    [
        ((1, "out"), TypeError, None),
        (("in.po", None), TypeError, None),
        (("in.po", "out", ["SOURCE"]), ValueError, "'SOURCE' is not a valid VemraJsonContext"),
        (("in.po", "out", [7]), TypeError, "got int"),
        (
            ("unknown.bin", "out/x.jsonl"),
            ValueError,
            "Could not detect input format for file: unknown.bin",
        ),
    ],
)
def test_refusals_before_anything_is_created(
    pipeline: Pipeline,
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
    arguments: tuple[Any, ...],
    error: type[Exception],
    message: str | None,
) -> None:
    monkeypatch.chdir(tmp_path)
    pipeline.formats["in.po"] = "po"
    with pytest.raises(error) as info:
        run(write_vemra_json_stream(*arguments))
    if message is not None:
        assert str(info.value).endswith(message)
    assert list(tmp_path.iterdir()) == []
    assert [call[0] for call in pipeline.calls] in ([], ["detect"])


def test_reader_failure_after_full_batches(
    pipeline: Pipeline, writes: Any, tmp_path: Path, leftovers: Any
) -> None:
    source = pipeline.input(tmp_path, "a.po", "po")
    target = tmp_path / "a.jsonl"
    target.write_text("old")
    pipeline.source = FakeSource(units(1000), fail_after=600)
    with pytest.raises(RuntimeError, match="reader failed"):
        run(write_vemra_json_stream(source, target))
    assert writes.log == [256, 256]
    assert target.read_text() == "old" and leftovers(tmp_path, "a.jsonl") == []
    assert pipeline.source.closed == 1


@pytest.mark.parametrize(
    ("item", "error"),
    [
        (("u1",), ValueError),
        (5, TypeError),
        (("u1", Data("s"), 3), ValueError),
        ((1, Data("s")), TypeError),
        pytest.param(("u1", {"source": "s"}), TypeError, marks=pytest.mark.compiled),
    ],
)
def test_item_that_is_no_unit(
    pipeline: Pipeline, tmp_path: Path, leftovers: Any, item: Any, error: type[Exception]
) -> None:
    source = pipeline.input(tmp_path, "a.po", "po")
    pipeline.source = FakeSource([("u0", Data("ok")), item])
    with pytest.raises(error):
        run(write_vemra_json_stream(source, tmp_path / "a.jsonl"))
    assert not (tmp_path / "a.jsonl").exists() and leftovers(tmp_path, "a.jsonl") == []
    assert pipeline.source.closed == 1


def test_close_error_replaces_the_error_in_flight(
    pipeline: Pipeline, tmp_path: Path, leftovers: Any
) -> None:
    source = pipeline.input(tmp_path, "a.po", "po")
    pipeline.source = FakeSource(units(10), fail_after=5)
    pipeline.source.close_error = OSError("close failed")
    with pytest.raises(OSError, match="close failed") as info:
        run(write_vemra_json_stream(source, tmp_path / "a.jsonl"))
    assert isinstance(info.value.__context__, RuntimeError)
    pipeline.source = FakeSource(units(10))
    pipeline.source.close_error = OSError("close failed")
    with pytest.raises(OSError, match="close failed"):
        run(write_vemra_json_stream(source, tmp_path / "a.jsonl"))
    assert not (tmp_path / "a.jsonl").exists() and leftovers(tmp_path, "a.jsonl") == []


def test_failure_creating_the_source_discards_the_output(
    pipeline: Pipeline, tmp_path: Path, leftovers: Any, monkeypatch: pytest.MonkeyPatch
) -> None:
    source = pipeline.input(tmp_path, "a.po", "po")

    def refuse(*args: Any, **kwargs: Any) -> Any:
        raise ValueError("Unsupported input format: po")

    monkeypatch.setattr(sys.modules["vemra.importers"], "import_file_async", refuse)
    with pytest.raises(ValueError, match="Unsupported input format: po"):
        run(write_vemra_json_stream(source, tmp_path / "out" / "a.jsonl"))
    # The directory came with the output; the file did not.
    assert list((tmp_path / "out").iterdir()) == []


def test_cancellation_during_a_batch_write(
    pipeline: Pipeline, writes: Any, tmp_path: Path, leftovers: Any
) -> None:
    source = pipeline.input(tmp_path, "a.po", "po")
    target = tmp_path / "a.jsonl"
    target.write_text("old")
    pipeline.source = FakeSource(units(700))
    gate = threading.Event()
    writes.state["gate"] = gate
    seen: dict[str, Any] = {}

    async def main() -> None:
        task = asyncio.create_task(write_vemra_json_stream(source, target))
        while not writes.state["files"]:
            await asyncio.sleep(0.001)
        started = writes.state["files"][0].started
        assert await asyncio.to_thread(started.wait, WAIT)
        task.cancel()
        await asyncio.sleep(0.05)
        seen["done_while_writing"] = task.done()
        gate.set()
        with pytest.raises(asyncio.CancelledError):
            await task

    run(main())
    # The write in progress ran to completion, then the cancellation reached the caller.
    assert seen == {"done_while_writing": False} and writes.log == [256]
    assert target.read_text() == "old" and leftovers(tmp_path, "a.jsonl") == []
    assert pipeline.source.closed == 1 and pipeline.source.read == 256


def cancel_while_a_unit_is_awaited(pipeline: Pipeline, source: Path, target: Path) -> None:
    async def main() -> None:
        task = asyncio.create_task(write_vemra_json_stream(source, target))
        blocked = pipeline.source.blocked
        assert blocked is not None
        await asyncio.wait_for(blocked.wait(), WAIT)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task

    run(main())


def test_cancellation_while_a_unit_is_awaited(
    pipeline: Pipeline, tmp_path: Path, leftovers: Any
) -> None:
    source = pipeline.input(tmp_path, "a.po", "po")
    pipeline.source = FakeSource(units(300), block_after=280)
    cancel_while_a_unit_is_awaited(pipeline, source, tmp_path / "a.jsonl")
    assert not (tmp_path / "a.jsonl").exists() and leftovers(tmp_path, "a.jsonl") == []
    assert pipeline.source.closed == 1


def test_cancellation_during_detection(
    pipeline: Pipeline, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    source = pipeline.input(tmp_path, "a.po", "po")
    inside, release = threading.Event(), threading.Event()

    def slow_detect(path: Any) -> Any:
        inside.set()
        release.wait(WAIT)
        return pipeline.VemraInputFormat.PO

    monkeypatch.setattr(sys.modules["vemra.format_detection"], "detect_format", slow_detect)

    async def main() -> None:
        task = asyncio.create_task(write_vemra_json_stream(source, tmp_path / "out" / "a.jsonl"))
        assert await asyncio.to_thread(inside.wait, WAIT)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        release.set()

    run(main())
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.po"]
    assert pipeline.calls == []


def test_existing_directory_named_like_the_output_file(
    pipeline: Pipeline, tmp_path: Path, leftovers: Any
) -> None:
    source = pipeline.input(tmp_path, "a.po", "po")
    (tmp_path / "a.jsonl").mkdir()
    pipeline.source = FakeSource(units(2))
    with pytest.raises(IsADirectoryError):
        run(write_vemra_json_stream(source, tmp_path / "a.jsonl"))
    assert leftovers(tmp_path, "a.jsonl") == [] and pipeline.source.closed == 1


def test_a_cancelled_write_leaves_no_exception_behind(pipeline: Pipeline, tmp_path: Path) -> None:
    """A later failure is reported as itself, not as an exception left over from an earlier
    cancelled write."""
    source = pipeline.input(tmp_path, "a.po", "po")
    pipeline.source = FakeSource(units(10), block_after=5)
    cancel_while_a_unit_is_awaited(pipeline, source, tmp_path / "a.jsonl")
    assert sys.exc_info() == (None, None, None)
    (tmp_path / "b.jsonl").mkdir()
    pipeline.source = FakeSource(units(2))
    with pytest.raises(IsADirectoryError):
        run(write_vemra_json_stream(source, tmp_path / "b.jsonl"))
    pipeline.source = FakeSource(units(3), fail_after=1)
    with pytest.raises(RuntimeError, match="reader failed") as info:
        run(write_vemra_json_stream(source, tmp_path / "c.jsonl"))
    assert info.value.__context__ is None
