"""VemraReader: batches, header attributes, life cycle and malformed input."""

from __future__ import annotations

import errno
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from vemra import _travex
from vemra.data.structure import (
    Data,
    Meta,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)

from ..conftest import (
    BATCH_SIZES,
    document_text,
    header_kwargs,
    read_all,
    read_all_targets,
    write_document,
)

HEADER = 'document {\n  source_locale = "en"\n}\n'


def unit_block(unit_id: str, source: str = "s", extra: str = "") -> str:
    return f'unit "{unit_id}" {{\n  source = "{source}"\n{extra}}}\n'


# A line past the limit in the document block: too large for the shared fault corpus.
def test_over_long_preamble_line_is_refused_by_the_constructor(
    temp_file: Callable[..., Path],
) -> None:
    path = temp_file(
        '@vemra 1\ndocument {\n  source_locale = "' + "a" * 1048576 + '"\n}\n', suffix=".vemra"
    )
    with pytest.raises(ValueError) as info:
        _travex.VemraReader(str(path))
    assert type(info.value) is ValueError
    assert info.value.args == ("VMR003 at line 3, column 1048577: line exceeds 1048576 bytes",)


# Faults after the preamble: the file opens and the first read raises.
READ_FAULTS = [
    ('title = "x"\n', 'VMR014 at line 5, column 1: expected a top-level `unit "id" {` block'),
    ("document {\n}\n", 'VMR014 at line 5, column 1: expected a top-level `unit "id" {` block'),
    ("unit {\n}\n", "VMR014 at line 5, column 1: unit must be a named block"),
    ('  unit "a" {\n', "VMR004 at line 5, column 3: expected 0 spaces of indentation, found 2"),
    ('unit "é" {\n  source = "x"\n', "VMR015 at line 7, column 1: unclosed unit block"),
    (
        'unit "é" {\n  source = "x"\n  status = fuzzy\n}\n',
        'VMR013 at line 7, column 3: invalid status value "fuzzy"',
    ),
    (
        'unit "é" {\n  source = "ab\\u12"\n}\n',
        "VMR011 at line 6, column 15: Unicode escape requires four hexadecimal digits",
    ),
    (
        'unit "a" {\n  source = "x"\n  meta {\n    usage_count = 99999999999999999999\n  }\n}\n',
        "VMR012 at line 8, column 19: integer is outside the signed 64-bit range",
    ),
]


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
@pytest.mark.parametrize(("body", "message"), READ_FAULTS)
def test_unit_faults_raise_at_first_read(
    temp_file: Callable[..., Path], body: str, message: str, batch_size: int
) -> None:
    reader = _travex.VemraReader(str(temp_file(document_text(body), suffix=".vemra")))
    assert reader.closed is False
    with pytest.raises(ValueError) as info:
        reader.read_batch(batch_size)
    assert info.value.args == (message,)
    assert reader.closed is True
    with pytest.raises(RuntimeError, match="^Vemra reader is closed$"):
        reader.read_batch(batch_size)
    assert reader.source_locale == "en"


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
@pytest.mark.parametrize("method", ["read_batch", "read_target_batch"])
def test_fault_after_units_is_deferred_to_the_next_read(
    temp_file: Callable[..., Path], batch_size: int, method: str
) -> None:
    body = "".join(unit_block(f"u{i}") for i in range(3)) + 'title = "x"\n'
    reader = _travex.VemraReader(str(temp_file(document_text(body), suffix=".vemra")))
    call = (
        (lambda: reader.read_batch(batch_size))
        if method == "read_batch"
        else (lambda: reader.read_target_batch("de", batch_size=batch_size))
    )
    seen: list[str] = []
    while True:
        try:
            batch = call()
        except ValueError as error:
            assert (
                str(error)
                == 'VMR014 at line 14, column 1: expected a top-level `unit "id" {` block'
            )
            break
        assert batch, "the fault must be raised before any empty batch"
        assert len(batch) <= batch_size
        seen.extend(uid for uid, _ in batch)
        assert reader.closed is False
    assert seen == ["u0", "u1", "u2"]
    assert reader.closed is True
    with pytest.raises(RuntimeError, match="^Vemra reader is closed$"):
        call()


def test_close_discards_a_deferred_fault(temp_file: Callable[..., Path]) -> None:
    body = "".join(unit_block(f"u{i}") for i in range(3)) + 'title = "x"\n'
    reader = _travex.VemraReader(str(temp_file(document_text(body), suffix=".vemra")))
    assert len(reader.read_batch(10)) == 3
    assert reader.close() is None
    assert reader.close() is None
    with pytest.raises(RuntimeError, match="^Vemra reader is closed$"):
        reader.read_batch()


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
def test_duplicate_unit_id(temp_file: Callable[..., Path], batch_size: int) -> None:
    body = unit_block("x") + unit_block("a") + unit_block("a")
    reader = _travex.VemraReader(str(temp_file(document_text(body), suffix=".vemra")))
    seen: list[str] = []
    with pytest.raises(ValueError) as info:
        while True:
            batch = reader.read_batch(batch_size)
            assert batch
            seen.extend(uid for uid, _ in batch)
    assert str(info.value) == 'VMR009 at line 11, column 1: duplicate unit id "a"'
    assert seen == ["x", "a"]


def test_duplicate_among_units_left_out_still_raises(tmp_path: Path) -> None:
    path = tmp_path / "d.vemra"
    path.write_text(document_text(unit_block("a") + unit_block("a")))
    reader = _travex.VemraReader(str(path))
    with pytest.raises(ValueError, match='duplicate unit id "a"'):
        reader.read_target_batch("de", include_missing=False)


def test_missing_file(tmp_path: Path) -> None:
    path = tmp_path / "nope.vemra"
    with pytest.raises(FileNotFoundError) as info:
        _travex.VemraReader(str(path))
    assert info.value.filename == str(path)
    assert info.value.errno == 2
    assert info.value.strerror


def test_read_failure_is_vmr001_os_error(tmp_path: Path) -> None:
    # Opening a directory succeeds on Linux; the first read fails (EISDIR). The error is
    # the one for its errno, with the coded text as its message and the file it read.
    with pytest.raises(IsADirectoryError) as info:
        _travex.VemraReader(str(tmp_path))
    assert info.value.errno == errno.EISDIR
    assert info.value.strerror == "VMR001 at line 1, column 1: Is a directory"
    assert info.value.filename == str(tmp_path)


def test_registry_failure_names_the_temporary_directory_in_reader_and_writer(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    # One unit past the registry's in-memory bound moves it into temporary files,
    # which cannot be made in a missing temporary directory.
    count = 16_385
    path = tmp_path / "many.vemra"
    path.write_text(document_text("".join(unit_block(str(i)) for i in range(count))))
    missing = str(tmp_path / "missing")
    monkeypatch.setenv("TMPDIR", missing)
    reader = _travex.VemraReader(str(path))
    assert len(reader.read_batch(16_384)) == 16_384
    with pytest.raises(FileNotFoundError) as read_info:
        reader.read_batch(16_384)
    line = 4 + 3 * 16_384 + 1
    assert read_info.value.errno == errno.ENOENT
    assert read_info.value.strerror == f"VMR001 at line {line}, column 1: No such file or directory"
    assert read_info.value.filename == missing  # the temporary directory, not the input
    assert reader.closed is True

    writer = _travex.VemraWriter(str(tmp_path / "out.vemra"), **header_kwargs())
    with pytest.raises(FileNotFoundError) as write_info:
        writer.write("x" * 2_097_153, Data("s"))
    assert write_info.value.args == (errno.ENOENT, "No such file or directory")
    assert write_info.value.filename == missing
    assert not (tmp_path / "out.vemra").exists()


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
def test_header_only_document(tmp_path: Path, batch_size: int) -> None:
    path = write_document(tmp_path / "h.vemra", [])
    reader = _travex.VemraReader(str(path))
    assert reader.read_batch(batch_size) == []
    assert reader.read_batch(batch_size) == []
    assert reader.closed is False
    reader.close()
    assert reader.closed is True


def test_header_attributes_in_every_state(tmp_path: Path) -> None:
    path = write_document(
        tmp_path / "h.vemra",
        [("u", Data("s"))],
        source_locale="en-GB",
        target_locale="de",
        target_locales=["de"],
        format_version="",
        export_origin="tool",
        export_timestamp="t",
        source_language="en",
        target_language="de",
        target_languages=["de"],
        extensions={"k": "1", "j": "2"},
    )
    reader = _travex.VemraReader(str(path))
    expected = {
        "source_locale": "en-GB",
        "target_locale": "de",
        "target_locales": ["de"],
        "format_version": "",
        "export_origin": "tool",
        "export_timestamp": "t",
        "source_language": "en",
        "target_language": "de",
        "target_languages": ["de"],
        "extensions": {"k": "1", "j": "2"},
    }
    for _ in range(2):
        for name, value in expected.items():
            assert getattr(reader, name) == value
        locales = reader.target_locales
        locales.append("zz")
        reader.extensions["zz"] = "1"
        assert reader.target_locales == ["de"]
        assert reader.extensions == {"k": "1", "j": "2"}
        assert reader.target_locales is not reader.target_locales
        reader.close()


def test_defaults_of_an_empty_header(tmp_path: Path) -> None:
    reader = _travex.VemraReader(str(write_document(tmp_path / "e.vemra", [])))
    assert (reader.target_locale, reader.source_language, reader.target_language) == (
        None,
        None,
        None,
    )
    assert (reader.format_version, reader.export_origin, reader.export_timestamp) == ("0.1", "", "")
    assert (reader.target_locales, reader.target_languages, reader.extensions) == ([], [], {})


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
def test_read_batch_at_every_size(tmp_path: Path, batch_size: int) -> None:
    units = [
        (f"ü{i}", Data(f"source {i} – ✓", targets={"de": TargetData(f"t{i}")})) for i in range(23)
    ]
    path = write_document(tmp_path / "b.vemra", units)
    assert read_all(path, batch_size) == units


def test_units_are_data_model_objects(tmp_path: Path) -> None:
    path = write_document(
        tmp_path / "o.vemra", [("u", Data("s", status=TranslationStatus.UNKNOWN))]
    )
    reader = _travex.VemraReader(str(path))
    ((uid, data),) = reader.read_batch()
    assert type(uid) is str and type(data) is Data
    assert data.status is TranslationStatus.UNKNOWN
    assert data.targets == {} and data.comments == [] and data.extensions == {}
    assert data.tags is None and data.plural is None and data.previous_context is None
    assert data.meta == Meta()


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
def test_read_target_batch_projects_one_locale(tmp_path: Path, batch_size: int) -> None:
    tags = Tags({}, {}, [TextPart("src")], [TextPart("old")])
    unit = Data(
        "s",
        status=TranslationStatus.DRAFT,
        tags=tags,
        extensions={"k": "1", "j": "2"},
        targets={
            "fr": TargetData("fr text", TranslationStatus.APPROVED),
            "de": TargetData(
                "de text",
                TranslationStatus.UNKNOWN,
                TargetTags({}, [TextPart("neu")]),
                extensions={"k": "3", "m": "4"},
            ),
        },
    )
    legacy = Data("l", target="legacy text", tags=Tags({}, {}, [], [TextPart("x")]))
    path = write_document(tmp_path / "t.vemra", [("a", unit), ("b", legacy)])
    got = dict(read_all_targets(path, batch_size, "de"))
    assert got["a"].target == "de text"
    assert got["a"].targets == {}
    assert got["a"].status is TranslationStatus.DRAFT  # the target's status is unknown
    assert got["a"].tags.source_parts == [TextPart("src")]
    assert got["a"].tags.target_parts == [TextPart("neu")]
    assert list(got["a"].extensions.items()) == [("k", "3"), ("j", "2"), ("m", "4")]
    assert got["b"].target is None
    assert got["b"].tags.target_parts == []

    kept = dict(read_all_targets(path, batch_size, "de", legacy_locale="de"))
    assert kept["b"].target == "legacy text"
    assert kept["b"].tags.target_parts == [TextPart("x")]
    assert dict(read_all_targets(path, batch_size, "fr"))["a"].status is TranslationStatus.APPROVED
    assert [uid for uid, _ in read_all_targets(path, batch_size, "de", include_missing=False)] == [
        "a"
    ]


@pytest.mark.parametrize("locale", ["de_DE", "de-de", "de"])
def test_locale_matching_is_exact(tmp_path: Path, locale: str) -> None:
    path = write_document(
        tmp_path / "x.vemra", [("a", Data("s", targets={"de-DE": TargetData("t")}))]
    )
    assert read_all_targets(path, 256, locale, include_missing=False) == []


def test_units_left_out_do_not_count_towards_the_batch(tmp_path: Path) -> None:
    units = [
        (f"u{i}", Data("s", targets={"de": TargetData("t")} if i in (4, 8) else {}))
        for i in range(10)
    ]
    path = write_document(tmp_path / "s.vemra", units)
    reader = _travex.VemraReader(str(path))
    first = reader.read_target_batch("de", include_missing=False, batch_size=2)
    assert [uid for uid, _ in first] == ["u4", "u8"]
    assert reader.read_target_batch("de", include_missing=False, batch_size=2) == []


def test_comments_and_blank_lines_and_crlf_are_accepted(temp_file: Callable[..., Path]) -> None:
    text = '# c\r\n@vemra 1\r\n\r\ndocument {\r\n  source_locale = "en"\r\n}\r\n\r\n  # x\r\nunit "a" {\r\n  source = "é"\r\n}\r\n'
    reader = _travex.VemraReader(str(temp_file(text, suffix=".vemra")))
    assert reader.read_batch() == [("a", Data("é"))]


def test_data_model_import_failure_propagates_and_closes_the_reader(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    import sys

    path = write_document(tmp_path / "i.vemra", [(f"u{i}", Data("s")) for i in range(4)])
    reader = _travex.VemraReader(str(path))
    monkeypatch.setitem(sys.modules, "vemra.data.structure", None)
    with pytest.raises(ImportError):
        reader.read_batch(2)
    monkeypatch.undo()
    # The batch is lost: going on would hand out the later units as if the read were whole.
    assert reader.closed is True
    with pytest.raises(RuntimeError, match="^Vemra reader is closed$"):
        reader.read_batch(10)


def test_duplicate_past_the_in_memory_id_limit(tmp_path: Path) -> None:
    units = [(f"id-{i}", Data("x")) for i in range(20_000)]
    path = write_document(tmp_path / "many.vemra", units)
    with path.open("a", encoding="utf-8") as handle:
        handle.write('\nunit "id-3" {\n  source = "again"\n}\n')
    reader = _travex.VemraReader(str(path))
    count = 0
    with pytest.raises(ValueError, match='duplicate unit id "id-3"$'):
        while batch := reader.read_batch(4096):
            count += len(batch)
    assert count == 20_000


def test_close_and_release_free_the_file(tmp_path: Path) -> None:
    import gc
    import os

    path = write_document(tmp_path / "f.vemra", [(f"u{i}", Data("x")) for i in range(20_000)])
    before = len(os.listdir("/proc/self/fd"))
    closed = _travex.VemraReader(str(path))
    while closed.read_batch(16384):
        pass
    closed.close()
    released = _travex.VemraReader(str(path))
    released.read_batch(16384)
    del released
    gc.collect()
    assert len(os.listdir("/proc/self/fd")) == before


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
@pytest.mark.parametrize("method", ["read_batch", "read_target_batch"])
def test_a_data_model_class_that_raises_closes_the_reader(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, batch_size: int, method: str
) -> None:
    import sys
    import types

    from vemra.data import structure

    path = write_document(tmp_path / "r.vemra", [(f"u{i}", Data("s")) for i in range(10)])
    reader = _travex.VemraReader(str(path))
    read = getattr(reader, method)
    args = ("de",) if method == "read_target_batch" else ()
    built = 0

    def data_that_gives_out(*fields: Any) -> Data:
        nonlocal built
        built += 1
        if built == 5:
            raise MemoryError("no room for the fifth unit")
        return Data(*fields)

    model = types.ModuleType(structure.__name__)
    model.__dict__.update(vars(structure))
    model.Data = data_that_gives_out  # type: ignore[attr-defined]
    monkeypatch.setitem(sys.modules, structure.__name__, model)
    seen: list[str] = []
    with pytest.raises(MemoryError, match="^no room for the fifth unit$"):
        while batch := read(*args, batch_size=batch_size):
            seen.extend(uid for uid, _ in batch)
    # Only whole batches before the failure were handed over; nothing after it can be read.
    assert seen == [f"u{i}" for i in range(4 // batch_size * batch_size)]
    assert reader.closed is True
    with pytest.raises(RuntimeError, match="^Vemra reader is closed$"):
        read(*args, batch_size=batch_size)


MEMORY_CHILD = """
import resource, sys
from vemra import _travex

reader = _travex.VemraReader(sys.argv[1])
count = len(reader.read_batch(1))  # the data model is imported before the limit is set
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))
limit = size + int(sys.argv[2]) * 2**20
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
outcome = "complete"
while True:
    try:
        batch = reader.read_batch(1)
    except BaseException as error:
        outcome = type(error).__name__
        break
    if not batch:
        break
    count += len(batch)
    del batch
try:
    reader.read_batch(1)
    after = "read"
except RuntimeError as error:
    after = str(error)
print(outcome, count, reader.closed, after)
"""


# With little room the parsing itself fails (without the interpreter lock); with more, the
# building of the unit's Python objects does.
@pytest.mark.parametrize("room_mib", [30, 90])
def test_running_out_of_memory_mid_read_closes_the_reader(tmp_path: Path, room_mib: int) -> None:
    import subprocess
    import sys

    # The 11th of 20 units holds 54 MB of text, more than the room left.
    units = [
        (f"u{i}", Data("s", extensions={f"k{j}": "v" * 900_000 for j in range(60)}))
        if i == 10
        else (f"u{i}", Data("s"))
        for i in range(20)
    ]
    path = write_document(tmp_path / "big.vemra", units)
    result = subprocess.run(
        [sys.executable, "-c", MEMORY_CHILD, str(path), str(room_mib)],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr[-2000:]
    outcome, count, closed, after = result.stdout.split(maxsplit=3)
    # An allocation failure of the native code or the interpreter is the module's internal
    # failure; one inside a data-model class is its own MemoryError. Either way the read that
    # lost the unit ends there instead of going on with the units after it.
    assert outcome in {"NativePanic", "MemoryError"}
    assert (count, closed, after.strip()) == ("10", "True", "Vemra reader is closed")
