"""convert_interchange from PO to TMX or XLIFF: golden files, which entries become units and how
many, the checks that run before the output exists, and that the output reads back."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path

import pytest

from vemra import _travex

from ..interchange.support import read_all

GOLDEN = Path(__file__).resolve().parent / "golden" / "po_interchange"
SAMPLE = (GOLDEN / "sample.po").read_text(encoding="utf-8")
HEADER = 'msgid ""\nmsgstr ""\n"Language: de\\n"\n\n'


def convert(source: Path, target: Path, output_format: str, mode: str = "gettext") -> int | None:
    return _travex.convert_interchange(str(source), str(target), "po", output_format, mode=mode)


@pytest.mark.parametrize(
    ("output_format", "golden"), [("tmx", "from_po.tmx"), ("xliff", "from_po.xlf")]
)
def test_conversion_matches_the_golden_file(
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
    output_format: str,
    golden: str,
    temp_file: Callable[..., Path],
) -> None:
    # A relative source path is the XLIFF file's `original`, exactly as passed.
    monkeypatch.chdir(tmp_path)
    temp_file(SAMPLE, "sample.po")
    # The obsolete entry and the second empty msgid are skipped; the plural entry gives two units.
    assert convert(Path("sample.po"), Path(golden), output_format) == 5
    assert (tmp_path / golden).read_bytes() == (GOLDEN / golden).read_bytes()
    assert _travex.backend_version().encode() in (GOLDEN / "from_po.tmx").read_bytes()


@pytest.mark.parametrize("output_format", ["tmx", "xliff"])
def test_the_output_reads_back(
    tmp_path: Path, output_format: str, temp_file: Callable[..., Path]
) -> None:
    source = temp_file(SAMPLE, "messages.po")
    target = tmp_path / f"out.{output_format}"
    assert convert(source, target, output_format) == 5
    records = read_all(target, output_format)
    assert [record[1] for record in records] == ["po-0", "po-1", "po-2[0]", "po-2[1]", "po-3"]
    assert [record[2] for record in records] == [
        "Hello",
        "Empty context",
        "File & <Open>",
        "Files",
        "Keyed",
    ]
    assert [record[4] for record in records] == [
        [("de", "Hallo")],
        [("de", "Leerer Kontext")],
        [("de", "Datei")],
        [("de", "Dateien")],
        [],
    ]


@pytest.mark.parametrize(
    ("body", "count"),
    [
        ('#~ msgid "Old"\n#~ msgstr "Alt"\n', 0),
        ('msgid "a"\nmsgstr "b"\n\nmsgid ""\nmsgstr "x"\n', 1),
        ('msgid "f"\nmsgid_plural "fs"\nmsgstr[0] "F"\nmsgstr[1] "Fs"\n', 2),
        ('msgid "f"\nmsgid_plural "fs"\nmsgstr[2] "F2"\n', 2),
    ],
    ids=["only_obsolete", "empty_msgid_skipped", "plural_two_forms", "plural_gap"],
)
@pytest.mark.parametrize("output_format", ["tmx", "xliff"])
def test_units_are_counted_per_form(
    tmp_path: Path, body: str, count: int, output_format: str, temp_file: Callable[..., Path]
) -> None:
    source = temp_file(HEADER + body, "messages.po")
    target = tmp_path / "out"
    assert convert(source, target, output_format) == count
    assert len(read_all(target, output_format)) == count
    tail = b"</body></tmx>\n" if output_format == "tmx" else b"</body></file></xliff>\n"
    assert target.read_bytes().endswith(tail)


def test_entry_indexes_count_only_the_entries_used(
    tmp_path: Path, temp_file: Callable[..., Path]
) -> None:
    body = '#~ msgid "Old"\n#~ msgstr "Alt"\n\nmsgid "a"\nmsgstr ""\n\nmsgid "b"\nmsgstr ""\n'
    source = temp_file(HEADER + body, "messages.po")
    target = tmp_path / "out.tmx"
    assert convert(source, target, "tmx") == 2
    assert [record[1] for record in read_all(target, "tmx")] == ["po-0", "po-1"]


@pytest.mark.parametrize(
    ("mode", "source_text", "targets"),
    [
        ("gettext", "Hello", [("de", "Hallo")]),
        ("msgid_as_source", "Hello", [("de", "Hallo")]),
        ("source", "Hello", []),
        ("target_as_source", "Hallo", []),
        ("auto", "Hello", [("de", "Hallo")]),
    ],
)
def test_the_mode_decides_source_and_target(
    tmp_path: Path,
    mode: str,
    source_text: str,
    targets: list[tuple[str, str]],
    temp_file: Callable[..., Path],
) -> None:
    source = temp_file(HEADER + 'msgid "Hello"\nmsgstr "Hallo"\n', "messages.po")
    target = tmp_path / "out.tmx"
    assert convert(source, target, "tmx", mode) == 1
    [record] = read_all(target, "tmx")
    assert (record[2], record[4]) == (source_text, targets)


def test_a_pot_file_in_auto_mode_has_no_targets(
    tmp_path: Path, temp_file: Callable[..., Path]
) -> None:
    source = temp_file(HEADER + 'msgid "Hello"\nmsgstr "Hallo"\n', "messages.POT")
    target = tmp_path / "out.xlf"
    assert convert(source, target, "xliff", "auto") == 1
    [record] = read_all(target, "xliff")
    assert record[4] == []


@pytest.mark.parametrize(
    ("content", "message"),
    [
        ('msgid ""\nmsgstr ""\n"Project: a\\001b\\n"\n', "PO metadata value contains U+0001"),
        ('msgid ""\nmsgstr ""\n"K\\002: v\\n"\n', "PO metadata key contains U+0002"),
        (
            '# bad \x0b comment\nmsgid ""\nmsgstr ""\n"K: v\\n"\n',
            "PO header comment contains U+000B",
        ),
    ],
    ids=["metadata_value", "metadata_key", "header_comment"],
)
@pytest.mark.parametrize("existing", [None, b"old bytes"])
def test_a_head_check_fails_before_the_output_exists(
    tmp_path: Path,
    content: str,
    message: str,
    existing: bytes | None,
    temp_file: Callable[..., Path],
) -> None:
    source = temp_file(content + '\nmsgid "a"\nmsgstr "b"\n', "messages.po")
    target = tmp_path / "out.tmx"
    if existing is not None:
        target.write_bytes(existing)
    with pytest.raises(ValueError) as raised:
        convert(source, target, "tmx")
    assert str(raised.value) == message
    if existing is None:
        assert not target.exists()
    else:
        assert target.read_bytes() == existing


def test_a_locale_check_fails_before_the_output_exists(
    tmp_path: Path, temp_file: Callable[..., Path]
) -> None:
    source = temp_file('msgid "a"\nmsgstr "b"\n', "messages.po")
    target = tmp_path / "out.xlf"
    with pytest.raises(ValueError, match=r"^PO source locale contains U\+0001$"):
        _travex.convert_interchange(
            str(source), str(target), "po", "xliff", source_language="e\x01", mode="gettext"
        )
    assert not target.exists()


def test_an_entry_check_stops_the_conversion(
    tmp_path: Path, temp_file: Callable[..., Path]
) -> None:
    source = temp_file(
        HEADER + 'msgid "a"\nmsgstr "b"\n\nmsgid "c\\001"\nmsgstr ""\n', "messages.po"
    )
    target = tmp_path / "out.tmx"
    with pytest.raises(ValueError, match=r"^PO msgid contains U\+0001$"):
        convert(source, target, "tmx")
    # The writer never removes what it wrote: the first entry is in the partial file.
    assert b'tuid="po-0"' in target.read_bytes()


def test_a_syntax_error_is_raised(tmp_path: Path, temp_file: Callable[..., Path]) -> None:
    source = temp_file(HEADER + 'msgid "a\nmsgstr "b"\n', "messages.po")
    with pytest.raises(ValueError):
        convert(source, tmp_path / "out.tmx", "tmx")


def test_a_missing_source_is_an_os_error(tmp_path: Path) -> None:
    target = tmp_path / "out.tmx"
    with pytest.raises(OSError):
        convert(tmp_path / "missing.po", target, "tmx")
    assert not target.exists()
