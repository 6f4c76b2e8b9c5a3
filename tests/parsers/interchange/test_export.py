"""Native exports and conversions through atomic output.

What the wrappers do with each answer of a native writer (a count, a decline, an exception, a
result of the wrong type) is shown with stand-ins for the native function that write into the
temporary file as the real ones do; the tests marked `native` run the real writers.
"""

from __future__ import annotations

import os
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

import vemra
from vemra import _travex
from vemra.data.structure import BaseStructure, Data, TargetData
from vemra.parsers.interchange import (
    convert_native_path,
    try_native_base_export,
    try_native_base_po_export,
    try_native_base_po_interchange_export,
    try_native_materialize,
    try_native_po_materialize,
)

from .conftest import SampleFiles, leftovers

OLD = b"old content that must survive"


class Boom(Exception):
    pass


class StandIn:
    """Takes the place of one native writer: writes `content` into the path it is given, then
    answers `result` or raises `error`."""

    def __init__(
        self, result: Any = 1, *, error: BaseException | None = None, content: bytes = b"new"
    ) -> None:
        self.result = result
        self.error = error
        self.content = content
        self.calls: list[tuple[Any, ...]] = []

    def __call__(self, *args: Any) -> Any:
        self.calls.append(args)
        target = next(arg for arg in args if isinstance(arg, str) and arg.endswith(".tmp"))
        with open(target, "wb") as output:
            output.write(self.content)
        if self.error is not None:
            raise self.error
        return self.result


def document(**extensions: Any) -> BaseStructure:
    units = {"a": Data("Hello", targets={"de": TargetData("Hallo")})}
    return BaseStructure("en", "de", units, ("de",), extensions=extensions)


# Each wrapper with the native function it calls and how the temporary path reaches it.
WRAPPERS: list[tuple[str, Callable[[Path], Any]]] = [
    ("convert_interchange", lambda target: convert_native_path("in.tmx", target, "tmx", "xliff")),
    ("export_base_interchange", lambda target: try_native_base_export(document(), target, "tmx")),
    (
        "export_base_po_interchange",
        lambda target: try_native_base_po_interchange_export(document(), target, "xliff"),
    ),
    ("export_base_po", lambda target: try_native_base_po_export(document(), target)),
]


@pytest.fixture
def old_target(tmp_path: Path) -> Path:
    target = tmp_path / "out" / "target.file"
    target.parent.mkdir()
    target.write_bytes(OLD)
    os.utime(target, (1_000_000_000, 1_000_000_000))
    return target


def assert_untouched(target: Path) -> None:
    assert target.read_bytes() == OLD
    assert target.stat().st_mtime == 1_000_000_000
    assert leftovers(target.parent) == []


# ---------------------------------------------------------------------------------------------
# The answers of a native writer


@pytest.mark.parametrize(("name", "call"), WRAPPERS)
def test_a_count_replaces_the_target(
    monkeypatch: pytest.MonkeyPatch, old_target: Path, name: str, call: Callable[[Path], Any]
) -> None:
    stand_in = StandIn(7, content="neu – ✓".encode())
    monkeypatch.setattr(_travex, name, stand_in, raising=False)
    assert call(old_target) == 7
    assert old_target.read_bytes() == "neu – ✓".encode()
    assert leftovers(old_target.parent) == []
    # The native side was given the temporary file beside the target, by its path.
    temporary = next(a for a in stand_in.calls[0] if isinstance(a, str) and a.endswith(".tmp"))
    assert Path(temporary).parent == old_target.parent
    assert Path(temporary).name.startswith(".target.file.")


@pytest.mark.parametrize(("name", "call"), WRAPPERS)
def test_a_decline_leaves_the_target_untouched(
    monkeypatch: pytest.MonkeyPatch, old_target: Path, name: str, call: Callable[[Path], Any]
) -> None:
    stand_in = StandIn(None, content=b"half a file")
    monkeypatch.setattr(_travex, name, stand_in, raising=False)
    assert call(old_target) is None
    assert len(stand_in.calls) == 1
    assert_untouched(old_target)


@pytest.mark.parametrize(
    "error", [Boom("native failure"), OSError(5, "I/O error"), KeyboardInterrupt()]
)
@pytest.mark.parametrize(("name", "call"), WRAPPERS)
def test_a_native_failure_propagates_and_leaves_the_target_untouched(
    monkeypatch: pytest.MonkeyPatch,
    old_target: Path,
    name: str,
    call: Callable[[Path], Any],
    error: BaseException,
) -> None:
    monkeypatch.setattr(_travex, name, StandIn(error=error, content=b"half"), raising=False)
    with pytest.raises(type(error)) as info:
        call(old_target)
    assert info.value is error
    assert_untouched(old_target)


@pytest.mark.compiled
@pytest.mark.parametrize(("name", "call"), WRAPPERS)
def test_a_result_that_is_no_count_is_refused(
    monkeypatch: pytest.MonkeyPatch, old_target: Path, name: str, call: Callable[[Path], Any]
) -> None:
    monkeypatch.setattr(_travex, name, StandIn("3"), raising=False)
    with pytest.raises(TypeError, match="^int or None object expected; got str$"):
        call(old_target)
    assert_untouched(old_target)


@pytest.mark.parametrize(("name", "call"), WRAPPERS)
def test_missing_directories_are_created(
    monkeypatch: pytest.MonkeyPatch, tmp_path: Path, name: str, call: Callable[[Path], Any]
) -> None:
    monkeypatch.setattr(_travex, name, StandIn(2), raising=False)
    target = tmp_path / "new" / "deeper" / "out.file"
    assert call(target) == 2
    assert target.read_bytes() == b"new"


@pytest.mark.usefixtures("without_native")
@pytest.mark.parametrize(("name", "call"), WRAPPERS)
def test_without_the_native_module_nothing_is_touched(
    tmp_path: Path, name: str, call: Callable[[Path], Any]
) -> None:
    target = tmp_path / "never" / "out.file"
    with pytest.raises(ImportError):
        call(target)
    assert not target.parent.exists()


@pytest.mark.parametrize(("name", "call"), WRAPPERS)
def test_a_target_path_of_another_type_is_refused(
    monkeypatch: pytest.MonkeyPatch, name: str, call: Callable[[Any], Any]
) -> None:
    stand_in = StandIn(1)
    monkeypatch.setattr(_travex, name, stand_in, raising=False)
    with pytest.raises(TypeError):
        call(5)
    assert stand_in.calls == []


# ---------------------------------------------------------------------------------------------
# What each wrapper passes on


def test_conversion_arguments(monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    stand_in = StandIn(4)
    monkeypatch.setattr(_travex, "convert_interchange", stand_in, raising=False)
    source = tmp_path / "in.xlf"
    written = convert_native_path(
        source,
        tmp_path / "out.tmx",
        "xliff",
        "tmx",
        source_language="en",
        target_language=None,
        mode="text",
        copy_if_same=True,
    )
    assert written == 4
    ((source_text, temporary, *rest),) = stand_in.calls
    assert source_text == str(source) and temporary.endswith(".tmp")
    assert rest == ["xliff", "tmx", "en", None, "text", True]
    convert_native_path(str(source), tmp_path / "out.tmx", "po", "tmx")
    assert list(stand_in.calls[1][2:]) == ["po", "tmx", None, None, "full", False]


def test_po_export_arguments(monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    stand_in = StandIn(1)
    monkeypatch.setattr(_travex, "export_base_po", stand_in, raising=False)
    doc = document()
    try_native_base_po_export(doc, tmp_path / "out.po", mode="source")
    ((passed, temporary, mode),) = stand_in.calls
    assert passed is doc and temporary.endswith(".tmp") and mode == "source"


@pytest.mark.parametrize(
    ("po_result", "general_calls", "expected"),
    [(5, 0, 5), (None, 1, 9)],
)
def test_a_po_document_tries_the_po_writer_first(
    monkeypatch: pytest.MonkeyPatch,
    tmp_path: Path,
    po_result: int | None,
    general_calls: int,
    expected: int,
) -> None:
    po_writer, general = StandIn(po_result, content=b"po"), StandIn(9, content=b"general")
    monkeypatch.setattr(_travex, "export_base_po_interchange", po_writer, raising=False)
    monkeypatch.setattr(_travex, "export_base_interchange", general, raising=False)
    doc = document(input_format="po")
    target = tmp_path / "out.xlf"
    assert try_native_base_export(doc, target, "xliff") == expected
    assert [call[0] for call in po_writer.calls] == [doc]
    assert po_writer.calls[0][2] == "xliff"
    assert len(general.calls) == general_calls
    assert target.read_bytes() == (b"po" if po_result else b"general")
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("input_format", [None, "tmx", "docx", "PO"])
def test_other_documents_go_to_the_general_writer(
    monkeypatch: pytest.MonkeyPatch, tmp_path: Path, input_format: str | None
) -> None:
    po_writer, general = StandIn(5), StandIn(9)
    monkeypatch.setattr(_travex, "export_base_po_interchange", po_writer, raising=False)
    monkeypatch.setattr(_travex, "export_base_interchange", general, raising=False)
    extensions = {} if input_format is None else {"input_format": input_format}
    doc = document(**extensions)
    assert try_native_base_export(doc, tmp_path / "out.tmx", "tmx") == 9
    assert po_writer.calls == []
    ((passed, _temporary, output_format),) = general.calls
    assert passed is doc and output_format == "tmx"


@pytest.mark.usefixtures("without_native")
def test_grouping_by_resource_declines_without_the_native_module(tmp_path: Path) -> None:
    target = tmp_path / "out.xlf"
    assert try_native_base_export(document(), target, "xliff", group_by_resource=True) is None
    assert not target.exists()


@pytest.mark.compiled
@pytest.mark.usefixtures("without_native")
@pytest.mark.parametrize(
    ("value", "message"),
    [
        (5, "str or None object expected; got int"),
        (["po"], "str or None object expected; got list"),
    ],
)
def test_an_input_format_that_is_no_text_is_refused_first(
    tmp_path: Path, value: Any, message: str
) -> None:
    with pytest.raises(TypeError) as info:
        try_native_base_export(document(input_format=value), tmp_path / "out.tmx", "tmx")
    assert str(info.value) == message
    assert leftovers(tmp_path) == []


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: convert_native_path("a", "b", 1, "tmx"), "str object expected; got int"),
        (
            lambda: convert_native_path("a", "b", "tmx", "po", mode=None),
            "str object expected; got None",
        ),
        (
            lambda: convert_native_path("a", "b", "tmx", "po", copy_if_same=1),
            "bool object expected; got int",
        ),
        (
            lambda: convert_native_path("a", "b", "tmx", "po", source_language=1),
            "str or None object expected; got int",
        ),
        (
            lambda: try_native_base_export({}, "b", "tmx"),
            "vemra.data.structure.BaseStructure object expected; got dict",
        ),
        (
            lambda: try_native_base_export(document(), "b", "tmx", group_by_resource=None),
            "bool object expected; got None",
        ),
        (
            lambda: try_native_base_po_export(document(), "b", mode=None),
            "str object expected; got None",
        ),
        (
            lambda: try_native_base_po_interchange_export(document(), "b", 1),
            "str object expected; got int",
        ),
    ],
)
def test_argument_types(call: Callable[[], Any], message: str) -> None:
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize("method", ["tmx", "xliff"])
def test_an_in_memory_document_through_its_export_methods(
    monkeypatch: pytest.MonkeyPatch, old_target: Path, method: str
) -> None:
    general = StandIn(1, content=b"written natively")
    monkeypatch.setattr(_travex, "export_base_interchange", general, raising=False)
    doc = vemra.BaseStructure("en", "de", {"a": vemra.Data("Hello")}, ("de",))
    assert getattr(doc.export, method)(old_target) is None
    assert old_target.read_bytes() == b"written natively"
    ((passed, _temporary, output_format),) = general.calls
    assert passed is doc and output_format == method


# ---------------------------------------------------------------------------------------------
# The real native writers and converter


@pytest.mark.native("convert_interchange")
def test_po_to_po_is_declined(files: SampleFiles, old_target: Path) -> None:
    assert convert_native_path(files.po(), old_target, "po", "po", mode="auto") is None
    assert_untouched(old_target)


@pytest.mark.native("convert_interchange")
@pytest.mark.parametrize("output_format", ["csv", "TMX"])
def test_an_unknown_output_format_propagates(
    files: SampleFiles, old_target: Path, output_format: str
) -> None:
    with pytest.raises(ValueError) as info:
        convert_native_path(files.tmx(), old_target, "tmx", output_format)
    assert str(info.value) == f"format_name must be 'tmx' or 'xliff', got \"{output_format}\""
    assert_untouched(old_target)


@pytest.mark.native("convert_interchange")
def test_a_po_source_needs_a_po_mode(files: SampleFiles, old_target: Path) -> None:
    with pytest.raises(ValueError, match="^PO mode must be 'auto'.*got \"full\"$"):
        convert_native_path(files.po(), old_target, "po", "tmx")
    assert_untouched(old_target)


@pytest.mark.native("convert_interchange", "materialize_interchange")
def test_a_tmx_converted_to_xliff_in_a_new_directory(files: SampleFiles, tmp_path: Path) -> None:
    target = tmp_path / "made" / "out.xlf"
    assert convert_native_path(files.tmx(count=4), target, "tmx", "xliff") == 4
    converted = try_native_materialize(target, "xliff")
    assert converted is not None
    assert [unit.source for unit in converted.data.values()] == [f"Hello {i} – ✓" for i in range(4)]
    assert leftovers(target.parent) == []


@pytest.mark.native("convert_interchange")
def test_a_same_format_copy_is_byte_for_byte(files: SampleFiles, tmp_path: Path) -> None:
    source = files.tmx(count=3)
    target = tmp_path / "copy.tmx"
    assert convert_native_path(source, target, "tmx", "tmx", copy_if_same=True) == 3
    assert target.read_bytes() == source.read_bytes()


@pytest.mark.native("convert_interchange")
def test_a_malformed_source_leaves_no_half_written_target(
    files: SampleFiles, old_target: Path
) -> None:
    broken = files.write("broken.tmx", files.tmx().read_text(encoding="utf-8")[:-40])
    with pytest.raises(ValueError):
        convert_native_path(broken, old_target, "tmx", "xliff")
    assert_untouched(old_target)


@pytest.mark.native(
    "export_base_interchange", "export_base_po_interchange", "materialize_interchange"
)
@pytest.mark.parametrize("output_format", ["tmx", "xliff"])
def test_an_in_memory_document_written_natively(tmp_path: Path, output_format: str) -> None:
    target = tmp_path / f"out.{output_format}"
    assert try_native_base_export(document(), target, output_format) == 1
    read_back = try_native_materialize(target, output_format)
    assert read_back is not None and read_back.data["a"].source == "Hello"


@pytest.mark.native("export_base_interchange", "export_base_po_interchange")
def test_a_document_without_source_locale_is_declined(old_target: Path) -> None:
    doc = document()
    doc.source_locale = ""
    assert try_native_base_export(doc, old_target, "tmx") is None
    assert_untouched(old_target)


@pytest.mark.native("export_base_interchange", "export_base_po_interchange", "materialize_po")
def test_a_po_document_keeps_its_po_fields(files: SampleFiles, tmp_path: Path) -> None:
    doc = try_native_po_materialize(files.po())
    assert doc.extensions["input_format"] == "po"
    target = tmp_path / "out.xlf"
    assert try_native_base_export(doc, target, "xliff") is not None
    assert "x-po-" in target.read_text(encoding="utf-8")


@pytest.mark.native("export_base_po", "materialize_po")
def test_a_document_written_as_po(files: SampleFiles, tmp_path: Path) -> None:
    doc = try_native_po_materialize(files.po(count=4))
    target = tmp_path / "out.po"
    assert try_native_base_po_export(doc, target) == 4
    assert try_native_po_materialize(target).data.keys() == doc.data.keys()


@pytest.mark.native(
    "export_base_interchange", "export_base_po_interchange", "materialize_interchange"
)
def test_the_export_methods_write_natively(tmp_path: Path) -> None:
    target = tmp_path / "out.tmx"
    doc = vemra.BaseStructure("en", "de", {"a": vemra.Data("Hello")}, ("de",))
    assert doc.export.tmx(target) is None
    read_back = try_native_materialize(target, "tmx")
    assert read_back is not None and list(read_back.data) == ["a"]
