"""PoReader as a Python object: batches, the end and failure states, deferred errors,
closing, argument checks and one call at a time."""

from __future__ import annotations

import threading
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from vemra import _travex

from ..glue.test_borrow import run_conflicts

HEADER = 'msgid ""\nmsgstr "Language: de\\n"\n'
THREE = 'msgid "a"\nmsgstr "1"\n\nmsgid "b"\nmsgstr "2"\n\nmsgid "c"\nmsgstr "3"\n'


def ids(batch: list[tuple[str, Any]]) -> list[str]:
    return [unit_id for unit_id, _ in batch]


@pytest.mark.parametrize("header", ["", HEADER + "\n"])
def test_three_entries_in_batches_of_two(temp_file: Callable[..., Path], header: str) -> None:
    reader = _travex.PoReader(str(temp_file(header + THREE, "messages.po")))
    assert reader.closed is False
    assert ids(reader.read_batch(2)) == ["a", "b"]
    assert reader.closed is False
    assert ids(reader.read_batch(2)) == ["c"]
    assert reader.closed is True
    assert reader.read_batch(2) == []
    assert reader.read_batch() == []
    assert reader.close() is None
    with pytest.raises(RuntimeError, match="^native PO reader is closed$"):
        reader.read_batch()


def test_items_are_pairs_of_str_and_data(temp_file: Callable[..., Path]) -> None:
    reader = _travex.PoReader(str(temp_file(THREE, "messages.po")))
    batch = reader.read_batch()
    assert type(batch) is list
    assert all(type(item) is tuple and len(item) == 2 and type(item[0]) is str for item in batch)
    assert type(batch[0][1]).__name__ == "Data"


def test_header_without_blank_line_is_exhausted_at_construction(
    temp_file: Callable[..., Path],
) -> None:
    reader = _travex.PoReader(str(temp_file(HEADER, "messages.po")))
    assert reader.closed is True
    assert reader.target_locale == "de"
    assert reader.read_batch() == []
    assert reader.read_batch() == []
    reader.close()
    with pytest.raises(RuntimeError, match="^native PO reader is closed$"):
        reader.read_batch()


def test_header_with_blank_line_closes_on_the_first_batch(temp_file: Callable[..., Path]) -> None:
    reader = _travex.PoReader(str(temp_file(HEADER + "\n", "messages.po")))
    assert reader.closed is False
    assert reader.read_batch() == []
    assert reader.closed is True


@pytest.mark.parametrize("content", ["", "# comments only\n\n"])
def test_empty_input_is_exhausted_at_construction(
    temp_file: Callable[..., Path], content: str
) -> None:
    reader = _travex.PoReader(str(temp_file(content, "messages.po")))
    assert reader.closed is True
    assert reader.read_batch() == []
    assert reader.extensions == {"input_format": "po", "po_import_mode": "gettext"}


@pytest.mark.parametrize("batch_size", [-1, 0, 16385, 2**40, 2**70, -(2**70)])
def test_batch_size_range(temp_file: Callable[..., Path], batch_size: int) -> None:
    reader = _travex.PoReader(str(temp_file(THREE, "messages.po")))
    with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
        reader.read_batch(batch_size)
    assert ids(reader.read_batch(16384)) == ["a", "b", "c"]
    reader.close()
    # The range is checked first, also on a closed reader.
    with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
        reader.read_batch(batch_size=0)


def test_error_after_units_is_deferred_to_the_next_call(temp_file: Callable[..., Path]) -> None:
    content = "".join(f'msgid "u{i}"\nmsgstr "x"\n\n' for i in range(9)) + "msgid bad\n"
    path = temp_file(content, "messages.po")
    reader = _travex.PoReader(str(path))
    assert ids(reader.read_batch(256)) == [f"u{i}" for i in range(9)]
    assert reader.closed is True
    with pytest.raises(ValueError, match=f'^{path}:28: invalid PO string literal: "bad"$'):
        reader.read_batch(256)
    with pytest.raises(RuntimeError, match="^native PO reader is closed$"):
        reader.read_batch(256)


def test_error_with_no_units_in_the_batch_is_raised_at_once(temp_file: Callable[..., Path]) -> None:
    path = temp_file(THREE + "\n\nmsgid bad\n", "messages.po")
    reader = _travex.PoReader(str(path))
    assert ids(reader.read_batch(3)) == ["a", "b", "c"]
    with pytest.raises(ValueError, match=f'^{path}:11: invalid PO string literal: "bad"$'):
        reader.read_batch(3)
    assert reader.closed is True
    with pytest.raises(RuntimeError, match="^native PO reader is closed$"):
        reader.read_batch(3)


def test_deferred_error_pending_at_close_is_dropped(temp_file: Callable[..., Path]) -> None:
    reader = _travex.PoReader(str(temp_file(THREE + "\nmsgid bad\n", "messages.po")))
    assert len(reader.read_batch()) == 3
    assert reader.close() is None
    assert reader.close() is None
    with pytest.raises(RuntimeError, match="^native PO reader is closed$"):
        reader.read_batch()


def test_malformed_first_entry_fails_the_constructor(temp_file: Callable[..., Path]) -> None:
    path = temp_file('msgid "a"\nmsgstr x\n', "messages.po")
    with pytest.raises(ValueError, match=f'^{path}:2: invalid PO string literal: "x"$'):
        _travex.PoReader(str(path))


def test_missing_file_and_directory_are_os_errors(tmp_path: Path) -> None:
    with pytest.raises(FileNotFoundError) as caught:
        _travex.PoReader(str(tmp_path / "missing.po"))
    assert caught.value.filename == str(tmp_path / "missing.po")
    with pytest.raises(IsADirectoryError):
        _travex.PoReader(str(tmp_path))


@pytest.mark.parametrize(
    ("args", "kwargs", "message"),
    [
        ((), {}, "missing 1 required positional argument: 'path'"),
        ((1,), {}, "argument 'path': 'int' object is not an instance of 'str'"),
        (
            ("a.po", b"en"),
            {},
            "argument 'source_locale': 'bytes' object is not an instance of 'str'",
        ),
        (
            ("a.po",),
            {"target_locale": 3},
            "argument 'target_locale': 'int' object is not an instance of 'str'",
        ),
        (("a.po",), {"mode": None}, "argument 'mode': 'None' is not an instance of 'str'"),
        (("a.po",), {"unknown": 1}, "unexpected keyword argument 'unknown'"),
        (
            ("a.po", None, None, "auto", 5),
            {},
            "takes from 1 to 4 positional arguments but 5 were given",
        ),
    ],
)
def test_argument_types(
    tmp_path: Path, args: tuple[Any, ...], kwargs: dict[str, Any], message: str
) -> None:
    for target in (_travex.PoReader, _travex.materialize_po):
        with pytest.raises(TypeError, match=message.replace("(", r"\(").replace(")", r"\)")):
            target(*args, **kwargs)


def test_embedded_null_in_path_is_refused(tmp_path: Path) -> None:
    with pytest.raises(ValueError, match="embedded null character"):
        _travex.PoReader(str(tmp_path / "a\0.po"))


@pytest.fixture(scope="module")
def large_po(tmp_path_factory: pytest.TempPathFactory) -> Path:
    path = tmp_path_factory.mktemp("po-borrow") / "messages.po"
    entries = "".join(f'#: f.c:{i}\nmsgid "{"ü" * 40} {i}"\nmsgstr "x"\n\n' for i in range(60_000))
    path.write_bytes(entries.encode("utf-8"))
    return path


def test_conflicting_calls_fail_at_once(large_po: Path) -> None:
    reader = _travex.PoReader(str(large_po))
    total: list[int] = []

    def read_everything() -> None:
        count = 0
        while True:
            try:
                batch = reader.read_batch(16384)
            except RuntimeError as error:
                assert str(error) == "Already borrowed"
                continue
            if not batch:
                total.append(count)
                return
            count += len(batch)

    outcomes = run_conflicts(
        read_everything,
        {
            "closed": lambda: reader.closed,
            "extensions": lambda: reader.extensions,
            "read_batch": lambda: reader.read_batch(1),
        },
    )
    assert "Already mutably borrowed" in outcomes["closed"]
    assert "Already mutably borrowed" in outcomes["extensions"]
    assert "Already borrowed" in outcomes["read_batch"]
    assert reader.closed is True


def test_successive_batches_from_different_threads(large_po: Path) -> None:
    reader = _travex.PoReader(str(large_po))
    seen: list[str] = []

    def one_batch() -> None:
        seen.extend(ids(reader.read_batch(10_000)))

    for _ in range(7):
        thread = threading.Thread(target=one_batch)
        thread.start()
        thread.join()
    assert len(seen) == 60_000 == len(set(seen))
    assert reader.closed is True


@pytest.mark.parametrize("enabled", [True, False])
def test_collector_state_is_kept_across_batches(
    temp_file: Callable[..., Path], enabled: bool
) -> None:
    import gc

    path = temp_file(THREE, "messages.po")
    was = gc.isenabled()
    try:
        if not enabled:
            gc.disable()
        reader = _travex.PoReader(str(path))
        assert len(reader.read_batch(2)) == 2
        assert gc.isenabled() is enabled
        assert len(_travex.materialize_po(str(path)).data) == 3
        assert gc.isenabled() is enabled
    finally:
        if was:
            gc.enable()
