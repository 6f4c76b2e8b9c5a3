"""VemraWriter: canonical output, life cycle, and no file left on any failure."""

from __future__ import annotations

import errno
import gc
import os
import re
import stat
from pathlib import Path
from typing import Any, ClassVar

import pytest

from vemra import _travex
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
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType

from ..conftest import duck_unit, growing_targets_unit, header_kwargs, make_device_node

HEADER = '@vemra 1\ndocument {\n  source_locale = "en"\n}\n'


def make_writer(path: Path, **overrides: Any) -> Any:
    return _travex.VemraWriter(str(path), **header_kwargs(**overrides))


@pytest.mark.parametrize(
    ("overrides", "expected"),
    [
        ({}, HEADER),
        (
            {"format_version": "0.2"},
            '@vemra 1\ndocument {\n  source_locale = "en"\n  format_version = "0.2"\n}\n',
        ),
        (
            {"format_version": ""},
            '@vemra 1\ndocument {\n  source_locale = "en"\n  format_version = ""\n}\n',
        ),
        (
            {"target_locales": ("de", "fr")},
            '@vemra 1\ndocument {\n  source_locale = "en"\n  target_locales = ["de", "fr"]\n}\n',
        ),
        (
            {
                "source_locale": "",
                "target_locale": "de",
                "target_locales": ["de"],
                "export_origin": "tool",
                "export_timestamp": "2024",
                "source_language": "en",
                "target_language": "de",
                "target_languages": ["de"],
                "extensions": {"k": "v", "é": '"q"'},
            },
            (
                '@vemra 1\ndocument {\n  source_locale = ""\n  target_locale = "de"\n'
                '  target_locales = ["de"]\n  export_origin = "tool"\n  export_timestamp = "2024"\n'
                '  source_language = "en"\n  target_language = "de"\n  target_languages = ["de"]\n'
                '  extension "k" = "v"\n  extension "é" = "\\"q\\""\n}\n'
            ),
        ),
    ],
)
def test_document_block_canonical_form(
    tmp_path: Path, overrides: dict[str, Any], expected: str
) -> None:
    path = tmp_path / "d.vemra"
    writer = make_writer(path, **overrides)
    assert writer.closed is False
    writer.close()
    assert writer.closed is True
    assert path.read_bytes() == expected.encode("utf-8")


def test_simple_unit_and_escapes(tmp_path: Path) -> None:
    path = tmp_path / "u.vemra"
    writer = make_writer(path)
    writer.write("u1", Data("a"))
    writer.write("u2", Data('a\tb"\x01\x7fé/', status=TranslationStatus.TRANSLATED))
    writer.close()
    assert path.read_bytes() == (
        HEADER + '\nunit "u1" {\n  source = "a"\n}\n'
        '\nunit "u2" {\n  source = "a\\tb\\"\\u0001\x7fé/"\n  status = translated\n}\n'
    ).encode("utf-8")


def test_full_unit_canonical_form(tmp_path: Path) -> None:
    tie = TieData("1", TieType.B_OPEN, {"class": "x"}, "", -3, 0, "2", None, "<b>")
    data = Data(
        "src",
        target="legacy",
        targets={
            "de": TargetData(
                "text-de",
                TranslationStatus.APPROVED,
                TargetTags({"t": tie}, [TextPart("x"), CodePart("t")]),
                None,
                Meta(usage_count=0),
                [],
                {"te": "1"},
            ),
            "fr": TargetData(),
        },
        plural=Plural("one", 1, PluralCategory.ONE, {}),
        tags=Tags({}, {}, [], []),
        meta=Meta(created="c", extensions={"m": "n"}),
        status=TranslationStatus.NEW,
        comments=[Comment("note", None, Origin("sys", None, None, {"o": "p"}), "ck", {})],
        previous_context=AdjacentContext("u0", None, None, {}),
        extensions={"e": "f"},
    )
    path = tmp_path / "f.vemra"
    writer = make_writer(path)
    writer.write("u1", data)
    writer.close()
    expected = HEADER + (
        '\nunit "u1" {\n'
        '  source = "src"\n'
        '  target = "legacy"\n'
        '  target "de" {\n'
        '    text = "text-de"\n'
        "    status = approved\n"
        "    tags {\n"
        '      tag "t" {\n'
        '        id = "1"\n'
        "        type = b.open\n"
        '        attribute "class" = "x"\n'
        "        position = -3\n"
        '        pair_id = "2"\n'
        '        original_text = "<b>"\n'
        "      }\n"
        "      parts {\n"
        '        text = "x"\n'
        '        code = "t"\n'
        "      }\n"
        "    }\n"
        "    meta {\n"
        "      usage_count = 0\n"
        "    }\n"
        '    extension "te" = "1"\n'
        "  }\n"
        '  target "fr" {\n'
        "  }\n"
        "  plural {\n"
        '    variant = "one"\n'
        "    count = 1\n"
        "    category = one\n"
        "  }\n"
        "  tags {\n"
        "  }\n"
        "  meta {\n"
        '    created = "c"\n'
        '    extension "m" = "n"\n'
        "  }\n"
        "  status = new\n"
        "  comment {\n"
        '    context = "note"\n'
        "    origin {\n"
        '      system = "sys"\n'
        '      extension "o" = "p"\n'
        "    }\n"
        '    context_key = "ck"\n'
        "  }\n"
        "  previous_context {\n"
        '    unit_id = "u0"\n'
        "  }\n"
        '  extension "e" = "f"\n'
        "}\n"
    )
    assert path.read_text(encoding="utf-8") == expected


def test_close_and_abort_are_idempotent(tmp_path: Path) -> None:
    path = tmp_path / "c.vemra"
    writer = make_writer(path)
    writer.write("u1", Data("a"))
    assert writer.close() is None
    assert writer.close() is None
    assert writer.abort() is None  # after close the file stays
    assert path.exists()
    with pytest.raises(RuntimeError, match="^Vemra writer is closed$"):
        writer.write("u2", Data("b"))


def test_abort_removes_the_file(tmp_path: Path) -> None:
    path = tmp_path / "a.vemra"
    writer = make_writer(path)
    writer.write("u1", Data("a"))
    assert writer.abort() is None
    assert not path.exists()
    assert writer.closed is True
    assert writer.close() is None
    assert writer.abort() is None
    assert not path.exists()
    with pytest.raises(RuntimeError, match="^Vemra writer is aborted$"):
        writer.write("u2", Data("b"))


def test_abort_tolerates_a_file_already_gone(tmp_path: Path) -> None:
    path = tmp_path / "g.vemra"
    writer = make_writer(path)
    os.unlink(path)
    assert writer.abort() is None


def test_release_without_close_leaves_no_file(tmp_path: Path) -> None:
    path = tmp_path / "r.vemra"
    writer = make_writer(path)
    for i in range(5000):  # more than one write buffer
        writer.write(f"u{i}", Data("x" * 40))
    assert path.exists()
    del writer
    gc.collect()
    assert not path.exists()


def test_release_after_close_keeps_the_file(tmp_path: Path) -> None:
    path = tmp_path / "k.vemra"
    writer = make_writer(path)
    writer.close()
    del writer
    assert path.read_text() == HEADER


class NoMeta:
    source = "a"
    target = None
    targets: ClassVar[dict[str, Any]] = {}
    plural = None
    tags = None


@pytest.mark.parametrize(
    ("unit", "error", "message"),
    [
        (growing_targets_unit(), BaseException, "dictionary changed size during iteration"),
        (Data("a", extensions={"k": 1}), TypeError, "'int' object is not an instance of 'str'"),
        (duck_unit(status="Translated"), ValueError, "invalid translation status: Translated"),
        (NoMeta(), AttributeError, None),
        (duck_unit(targets=[]), ValueError, "targets must be a dict"),
        (duck_unit(source="\ud800"), UnicodeEncodeError, None),
    ],
)
def test_conversion_failure_aborts_and_removes(
    tmp_path: Path, unit: Any, error: type, message: str | None
) -> None:
    path = tmp_path / "x.vemra"
    writer = make_writer(path)
    writer.write("u0", Data("ok"))
    with pytest.raises(error) as info:
        writer.write("u1", unit)
    if message is not None:
        assert str(info.value) == message
    assert not path.exists()
    assert writer.closed is True
    with pytest.raises(RuntimeError, match="^Vemra writer is aborted$"):
        writer.write("u2", Data("b"))


@pytest.mark.parametrize(
    ("units", "message"),
    [
        ([("u1", Data("a")), ("u1", Data("b"))], 'duplicate key "u1" in document.units'),
        (
            [('q"1', Data("a")), ("x", Data("b")), ('q"1', Data("c"))],
            'duplicate key "q\\"1" in document.units',
        ),
    ],
)
def test_duplicate_unit_id_aborts(
    tmp_path: Path, units: list[tuple[str, Data]], message: str
) -> None:
    path = tmp_path / "dup.vemra"
    writer = make_writer(path)
    with pytest.raises(ValueError) as info:
        for unit_id, data in units:
            writer.write(unit_id, data)
    assert str(info.value) == message
    assert not path.exists()
    assert writer.closed is True
    with pytest.raises(RuntimeError, match="^Vemra writer is aborted$"):
        writer.write("u9", Data("b"))


def test_overlong_line_is_refused_and_the_file_removed(tmp_path: Path) -> None:
    ok = tmp_path / "ok.vemra"
    writer = make_writer(ok)
    writer.write("u1", Data("a" * 1048563))  # exactly 1,048,576 bytes with indentation and quotes
    writer.close()
    assert max(len(line) for line in ok.read_bytes().split(b"\n")) == 1048576

    bad = tmp_path / "bad.vemra"
    writer = make_writer(bad)
    with pytest.raises(
        ValueError, match=re.escape("canonical line is 1048577 bytes; maximum is 1048576 bytes")
    ):
        writer.write("u1", Data("a" * 1048564))
    assert not bad.exists()


def test_overlong_header_line_creates_no_writer(tmp_path: Path) -> None:
    path = tmp_path / "h.vemra"
    with pytest.raises(ValueError, match="^canonical line is "):
        make_writer(path, export_origin="o" * 1048576)
    assert not path.exists()


@pytest.mark.parametrize(
    ("where", "error"),
    [("missing/dir/out.vemra", FileNotFoundError), ("", IsADirectoryError)],
)
def test_output_that_cannot_be_created(tmp_path: Path, where: str, error: type) -> None:
    target = tmp_path / where if where else tmp_path
    with pytest.raises(error) as info:
        make_writer(target)
    assert info.value.errno is not None
    assert info.value.strerror
    assert info.value.filename == str(target)
    if where:
        assert not (tmp_path / "missing").exists()


def test_a_full_device_fails_with_its_errno_and_name_and_stays(tmp_path: Path) -> None:
    device = tmp_path / "full"
    make_device_node(device, 7)  # like /dev/full: every write fails with ENOSPC
    writer = make_writer(device)
    with pytest.raises(OSError) as info:
        for i in range(2000):  # more than the buffer holds, so one of them writes out
            writer.write(f"u{i}", Data("x" * 60))
    assert info.value.errno == errno.ENOSPC
    assert info.value.strerror == os.strerror(errno.ENOSPC)
    assert info.value.filename == str(device)
    assert writer.closed is True
    assert stat.S_ISCHR(os.lstat(device).st_mode)  # a failed writer removes no device node


def test_writer_replaces_an_existing_file(tmp_path: Path) -> None:
    path = tmp_path / "old.vemra"
    path.write_text("old contents that are longer than the header " * 10)
    writer = make_writer(path)
    writer.close()
    assert path.read_text() == HEADER


def test_duplicates_are_found_past_the_in_memory_id_limit(tmp_path: Path) -> None:
    # Beyond 16,384 ids the registry continues in temporary files.
    path = tmp_path / "many.vemra"
    writer = make_writer(path)
    for i in range(20_000):
        writer.write(f"id-{i}", Data("x"))
    with pytest.raises(ValueError, match='^duplicate key "id-17" in document.units$'):
        writer.write("id-17", Data("y"))
    assert not path.exists()


def open_descriptors() -> int:
    return len(os.listdir("/proc/self/fd"))


def test_ended_writers_release_their_files(tmp_path: Path) -> None:
    before = open_descriptors()
    for end in ("close", "abort", "release"):
        writer = make_writer(tmp_path / f"{end}.vemra")
        for i in range(20_000):  # registry spilled to temporary files
            writer.write(f"u{i}", Data("x"))
        if end == "release":
            del writer
        else:
            getattr(writer, end)()
            del writer
        gc.collect()
        assert open_descriptors() == before, end
    assert sorted(p.name for p in tmp_path.iterdir()) == ["close.vemra"]
