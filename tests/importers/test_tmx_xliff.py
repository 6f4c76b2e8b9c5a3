"""TMX and XLIFF imports: the root check, both roads of the whole imports, streams with their
native item source, asynchronous imports and the single-target folding of XLIFF."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from vemra.data.structure import (
    BaseStructure,
    Comment,
    Data,
    Meta,
    Plural,
    StreamingStructure,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.importers import (
    _collapse_single_target,
    _peek_xml_root,
    _resolved_target_locale,
    import_tmx,
    import_tmx_async,
    import_xliff,
    import_xliff_async,
    stream_tmx,
    stream_xliff,
)
from vemra.parsers.interchange import NativeInterchangeItems
from vemra.parsers.tmx.models import TmxParseMode
from vemra.parsers.xliff.extraction import XliffExtractor
from vemra.types.content import TagSyntax

from .support import CODE_ONLY_TMX, TMX_TEXT, FakeBar, Files, NativeRecorder, collect, header_of

S = TranslationStatus


def units_of(document: BaseStructure) -> dict[str, Any]:
    return {
        key: (unit.source, unit.target, {k: t.text for k, t in unit.targets.items()})
        for key, unit in document.data.items()
    }


# --- The root check -------------------------------------------------------------------------

CUT = b" " * 4093


@pytest.mark.parametrize(
    ("data", "root"),
    [
        (b"<tmx version='1.4'>", "tmx"),
        (b"\xef\xbb\xbf<tmx>", "tmx"),
        (b'<?xml version="1.0" encoding="UTF-8"?>\n<tmx>', "tmx"),
        (b"<!-- a comment --><tmx>", "tmx"),
        (b'<!DOCTYPE tmx SYSTEM "tmx14.dtd">\n<tmx>', "tmx"),
        (b'\xef\xbb\xbf<?xml version="1.0"?><!-- c --><!DOCTYPE tmx><tmx/>', "tmx"),
        (b"<t:tmx xmlns:t='urn:x'>", "tmx"),
        (b"<a:b:TMX>", "tmx"),
        (b"<TMX>", "tmx"),
        (b"<Xliff\tversion='1.2'>", "xliff"),
        (b"<xliff\r\n>", "xliff"),
        (b"<{urn}tmx>", "tmx"),
        (b"<{urn:x}tmx>", "x}tmx"),  # the part after the last ":" comes first
        (b"<tm\xffx>", "tmx"),  # undecodable bytes are dropped from the name
        ("<tmx>".encode("utf-16"), "\x00t\x00m\x00x\x00"),
        (b"</x><tmx>", ""),  # a closing tag first: no name, and no later element
        (b"< tmx>", ""),
        (b"<", ""),
        (b"text <", ""),
        (b"<!-- no end", ""),
        (b"<!-- a > <b> --><tmx>", "b"),  # the skip of a comment ends at its first ">"
        (b"no markup at all", ""),
        (b"", ""),
        (CUT + b"<tmx>", "tm"),
    ],
)
def test_peek_root(data: bytes, root: str) -> None:
    assert _peek_xml_root(data[:4096]) == root


TMX_ENTRY_POINTS: list[Callable[[str], Any]] = [
    lambda path: import_tmx(path),
    lambda path: import_tmx(path, progress=False),
    lambda path: import_tmx_async(path),
    lambda path: stream_tmx(path),
]
XLIFF_ENTRY_POINTS: list[Callable[[str], Any]] = [
    lambda path: import_xliff(path),
    lambda path: import_xliff(path, progress=False),
    lambda path: import_xliff_async(path),
    lambda path: stream_xliff(path),
]


@pytest.mark.parametrize(
    ("content", "found"),
    [
        (b'<?xml version="1.0"?><xliff version="1.2"/>', "xliff"),
        (b"<tmx>", "tmx"),
        (b"", "unknown"),
        ("<tmx>".encode("utf-16"), "\x00t\x00m\x00x\x00"),
        (b"</tmx><tmx>", "unknown"),
        (b"< tmx>", "unknown"),
        (b" " * 4095 + b"<tmx>", "unknown"),  # "<" is the last byte read
        (CUT + b"<tmx>", "tm"),
        (b"<!--" + b"x" * 5000 + b"--><tmx>", "unknown"),
        (b"<html><body/></html>", "html"),
    ],
)
@pytest.mark.parametrize("expected", ["tmx", "xliff"])
@pytest.mark.parametrize("entry", range(4))
def test_wrong_root_is_refused_before_any_reader(
    content: bytes, found: str, expected: str, entry: int, tmp_path: Path, native: NativeRecorder
) -> None:
    if found == expected:
        return  # the matching roots are read below, by the readers
    path = tmp_path / "a.xml"
    path.write_bytes(content)
    call = (TMX_ENTRY_POINTS if expected == "tmx" else XLIFF_ENTRY_POINTS)[entry]
    with pytest.raises(ValueError) as info:
        call(str(path))
    assert str(info.value) == (
        f"Expected {expected.upper()} XML root in {str(path)!r}, found {found!r}"
    )
    assert native.names == []


def test_xliff_file_named_a_xliff(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    Files(tmp_path).xliff("a.xliff")
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError) as info:
        import_tmx("a.xliff")
    assert str(info.value) == "Expected TMX XML root in 'a.xliff', found 'xliff'"


@pytest.mark.parametrize("entry", range(4))
@pytest.mark.parametrize("kind", ["tmx", "xliff"])
def test_missing_file_fails_in_the_root_check(
    entry: int, kind: str, tmp_path: Path, native: NativeRecorder
) -> None:
    call = (TMX_ENTRY_POINTS if kind == "tmx" else XLIFF_ENTRY_POINTS)[entry]
    missing = tmp_path / f"missing.{kind}"
    with pytest.raises(FileNotFoundError) as info:
        call(str(missing))
    assert info.value.filename == str(missing) and native.names == []


# --- TMX ------------------------------------------------------------------------------------

TMX_HEADER: dict[str, Any] = {
    "source_locale": "en",
    "target_locale": "de",
    "target_locales": ("de",),
    "format_version": "0.1",
    "export_origin": "vemra-tests 1",
    "export_timestamp": "20260102T030405Z",
    "source_language": "en",
    "target_language": "de",
    "target_languages": ("de",),
}
TMX_UNITS = {"t1": ("Hello", None, {"de": "Hallo"}), "t2": ("World", None, {"de": "Welt"})}


def test_import_tmx_reader_road(files: Files, bars: list[FakeBar], native: NativeRecorder) -> None:
    document = import_tmx(files.tmx())
    header = header_of(document)
    assert header.pop("extensions")["input_format"] == "tmx"
    assert header == TMX_HEADER and units_of(document) == TMX_UNITS
    [bar] = bars
    assert bar.kwargs == {"desc": "Parsing TMX", "unit": "units"} and bar.closes == 1
    assert not {"materialize_interchange", "_materialize_interchange_projected"} & set(native.names)
    assert [reader.closed for reader in native.readers] == [True]


@pytest.mark.parametrize(
    ("options", "name"),
    [
        # Placeholders are projected as the file is read, in the same one native call.
        ({}, "_materialize_interchange_projected"),
        ({"runtime_placeholders": False, "inline_placeholders": False}, "materialize_interchange"),
    ],
)
def test_import_tmx_native_road(
    options: dict[str, Any], name: str, files: Files, bars: list[FakeBar], native: NativeRecorder
) -> None:
    document = import_tmx(files.tmx(), progress=False, **options)
    header = header_of(document)
    assert header.pop("extensions")["input_format"] == "tmx"
    assert header == TMX_HEADER and units_of(document) == TMX_UNITS
    assert name in native.names and native.readers == [] and bars == []


@pytest.mark.parametrize(
    ("options", "source", "target"),
    [
        ({}, "Hi {VEMRA_P1}", "{VEMRA_P1}"),
        ({"include_tags": True}, "Hi {0}", "{0}"),
        # In its own syntax a code is written back as it was read.
        ({"include_tags": True, "tag_syntax": TagSyntax.TMX_14}, "Hi {0}", "{0}"),
        ({"runtime_placeholders": False, "inline_placeholders": False}, "Hi ", None),
    ],
)
@pytest.mark.parametrize("progress", [True, False])
def test_code_only_target_imports(
    options: dict[str, Any], source: str, target: str | None, progress: bool, files: Files
) -> None:
    document = import_tmx(files.tmx(text=CODE_ONLY_TMX), progress=progress, **options)
    unit = document.data["t2"]
    assert (unit.source, unit.targets["de"].text) == (source, target)
    assert unit.targets["de"].tags is not None
    assert units_of(document)["t1"] == ("Hello", None, {"de": "Hallo"})


def test_import_tmx_passes_languages_domain_and_mode(files: Files, native: NativeRecorder) -> None:
    path = files.tmx()
    document = import_tmx(path, "en", "de", "legal", TmxParseMode.TEXT, progress=False)
    assert all(unit.extensions.get("domain") == "legal" for unit in document.data.values())
    document = import_tmx(path, "en", "de", "legal", TmxParseMode.TEXT)
    assert [unit.extensions.get("domain") for unit in document.data.values()] == ["legal"] * 2
    assert document.target_locale == "de"


@pytest.mark.parametrize(
    ("target_locale", "target_locales", "native_target", "resolved"),
    [
        ("de", ("de", "fr"), "de", None),
        (None, ("fr",), "de", "fr"),
        (None, (), "", None),
        (None, (), "de", "de"),
        ("it", ("fr",), "de", "it"),
        ("", (), "de", ""),
        (None, ("de", "fr"), "", None),
    ],
)
def test_resolved_target_locale(
    target_locale: str | None,
    target_locales: tuple[str, ...],
    native_target: str,
    resolved: str | None,
) -> None:
    assert _resolved_target_locale(target_locale, target_locales, native_target) == resolved


def test_stream_tmx_header_and_native_source(files: Files, native: NativeRecorder) -> None:
    path = files.tmx()
    document = stream_tmx(path, None, "de", mode=TmxParseMode.TEXT)
    assert isinstance(document, StreamingStructure)
    header = header_of(document)
    extensions = header.pop("extensions")
    assert extensions["input_format"] == "tmx"
    # The stream has no export origin or timestamp, whatever the file says.
    assert (header["export_origin"], header["export_timestamp"]) == ("", "")
    assert (header["source_locale"], header["target_locale"]) == ("en", "de")
    items = document.items
    assert isinstance(items, NativeInterchangeItems)
    assert (items._source_path, items._input_format, items._mode) == (path, "tmx", "text")
    assert (items._source_language, items._target_language) == (None, "de")
    [reader] = native.readers
    assert not reader.closed
    assert [unit_id for unit_id, _ in items] == ["t1", "t2"]
    assert reader.closed


@pytest.mark.parametrize(
    ("options", "mode", "copy"),
    [
        ({"include_tags": True}, TmxParseMode.FULL, True),
        ({}, TmxParseMode.FULL, False),
        ({"include_tags": True, "tag_syntax": TagSyntax.TMX_14}, TmxParseMode.FULL, False),
        ({"include_tags": True}, TmxParseMode.TEXT, False),
    ],
)
def test_stream_tmx_copies_only_untouched_full_units(
    options: dict[str, Any], mode: TmxParseMode, copy: bool, files: Files
) -> None:
    document = stream_tmx(files.tmx(), mode=mode, **options)
    items = document.items
    assert items._copy_if_same is copy
    items.close()


@pytest.mark.parametrize("taken", [0, 1])
def test_closing_a_tmx_stream_early_closes_its_reader(
    taken: int, files: Files, native: NativeRecorder
) -> None:
    document = stream_tmx(files.tmx())
    for _ in range(taken):
        next(document.items)
    document.items.close()
    assert [reader.closed for reader in native.readers] == [True]


def test_import_tmx_async(files: Files, native: NativeRecorder) -> None:
    bridge = import_tmx_async(files.tmx(), None, None, "d")
    assert native.names == []
    units = collect(bridge)
    assert [(key, unit.source, unit.extensions["domain"]) for key, unit in units] == [
        ("t1", "Hello", "d"),
        ("t2", "World", "d"),
    ]
    assert [reader.closed for reader in native.readers] == [True]


def test_tmx_reader_error_reaches_the_caller(files: Files, native: NativeRecorder) -> None:
    broken = files.tmx(text=TMX_TEXT.replace("</tu>\n</body>", "</tu>\n<tu><tuv></body>"))
    with pytest.raises(ValueError):
        import_tmx(broken)
    assert [reader.closed for reader in native.readers] == [True]
    stream = stream_tmx(broken)
    with pytest.raises(ValueError):
        list(stream.items)
    assert [reader.closed for reader in native.readers] == [True, True]


# --- XLIFF ----------------------------------------------------------------------------------


def xliff_file(*files: tuple[str, str, list[tuple[str, str, str | None]]]) -> str:
    """An XLIFF 1.2 document of (original, target language, units of (id, source, target))."""
    parts = [
        '<?xml version="1.0"?>\n<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
    ]
    for original, language, units in files:
        parts.append(
            f'<file original="{original}" source-language="en" target-language="{language}"'
            ' datatype="plaintext"><body>'
        )
        for unit_id, source, target in units:
            target_xml = "" if target is None else f"<target>{target}</target>"
            parts.append(
                f'<trans-unit id="{unit_id}"><source>{source}</source>{target_xml}</trans-unit>'
            )
        parts.append("</body></file>")
    parts.append("</xliff>\n")
    return "\n".join(parts)


TWO_TARGETS = xliff_file(
    ("app", "de", [("1", "Hello", "Hallo"), ("2", "World", None)]),
    ("app", "fr", [("1", "Hello", "Bonjour"), ("3", "Bye", "Salut")]),
)


@pytest.mark.parametrize("progress", [True, False])
def test_xliff_copies_fold_with_two_target_locales(
    progress: bool, files: Files, bars: list[FakeBar]
) -> None:
    document = import_xliff(files.xliff(text=TWO_TARGETS), progress=progress)
    assert document.target_locales == ("de", "fr") and document.target_locale is None
    assert units_of(document) == {
        "1": ("Hello", None, {"de": "Hallo", "fr": "Bonjour"}),
        "2": ("World", None, {}),
        "3": ("Bye", None, {"fr": "Salut"}),
    }
    assert [bar.kwargs["desc"] for bar in bars] == (["Parsing XLIFF"] if progress else [])


def test_async_and_streamed_xliff_units_are_not_folded(files: Files) -> None:
    path = files.xliff(text=TWO_TARGETS)
    expected = ["1", "2", "1:1", "3"]
    assert [key for key, _ in collect(import_xliff_async(path))] == expected
    document = stream_xliff(path)
    assert [key for key, _ in document.items] == expected


def test_single_target_xliff_carries_the_target_in_the_unit(files: Files) -> None:
    document = import_xliff(files.xliff())
    assert (document.target_locale, document.target_locales) == ("de", ("de",))
    assert units_of(document) == {"x1": ("Hello", "Hallo", {}), "x2": ("World", None, {})}
    assert document.data["x1"].status is S.TRANSLATED
    assert document.extensions == {"input_format": "xliff", "xliff_version": "1.2"}


def test_stream_xliff_header_is_the_readers(files: Files, native: NativeRecorder) -> None:
    path = files.xliff()
    reader = XliffExtractor(path)
    reader._initialize_from_file()
    reader.close()
    reader.export_origin = "never read"
    document = stream_xliff(path, include_tags=True)
    fields = ("target_locale", "target_locales", "source_language", "target_language")
    assert [getattr(document, name) for name in fields] == [
        "de",
        ("de",),
        "en",
        "de",
    ]
    assert document.source_locale == "en" and document.export_origin == ""
    items = document.items
    assert isinstance(items, NativeInterchangeItems)
    assert (items._input_format, items._mode, items._copy_if_same) == ("xliff", "full", True)
    assert (items._source_language, items._target_language) == (None, None)
    opened = native.readers[-1]
    assert not opened.closed
    next(items)
    items.close()
    assert opened.closed


@pytest.mark.parametrize(
    ("options", "copy"),
    [({}, False), ({"include_tags": True, "tag_syntax": TagSyntax.XLIFF_12}, False)],
)
def test_stream_xliff_copy_only_with_native_tags(
    options: dict[str, Any], copy: bool, files: Files
) -> None:
    items = stream_xliff(files.xliff(), **options).items
    assert items._copy_if_same is copy
    items.close()


# --- Single-target folding ------------------------------------------------------------------


def test_collapse_single_target_moves_every_field() -> None:
    target_tags = TargetTags({}, [TextPart("Hallo")])
    target = TargetData(
        "Hallo",
        S.REVIEWED,
        target_tags,
        Plural("p"),
        Meta(usage_count=4),
        [Comment("target note")],
        {"t": "1", "shared": "target"},
    )
    tagged = Data(
        "Hello",
        targets={"de": target, "fr": TargetData("Bonjour")},
        tags=Tags({}, {"x": None}, [], [TextPart("stale")]),  # type: ignore[dict-item]
        comments=[Comment("own")],
        extensions={"shared": "unit", "u": "2"},
    )
    untagged_meta = Meta(usage_count=1)
    plain = Data(
        "World", targets={"de": TargetData("Welt")}, plural=Plural("keep"), meta=untagged_meta
    )
    empty_target = Data(
        "Bye", targets={"de": TargetData(None, tags=None)}, tags=Tags({}, {}, [], [TextPart("x")])
    )
    missing = Data("Other", target="legacy", targets={"fr": TargetData("x")}, status=S.NEW)
    data = {"a": tagged, "b": plain, "c": empty_target, "d": missing}
    _collapse_single_target(data, "de")
    assert all(unit.targets == {} for unit in data.values())
    assert (tagged.target, tagged.status, tagged.plural) == ("Hallo", S.REVIEWED, Plural("p"))
    assert tagged.meta is target.meta
    assert tagged.comments == [Comment("target note")] and tagged.comments is not target.comments
    assert tagged.extensions == {"shared": "target", "u": "2", "t": "1"}
    assert tagged.tags is not None
    assert tagged.tags.target_tag_map is target_tags.tag_map
    assert tagged.tags.target_parts is target_tags.parts
    assert (plain.target, plain.plural, plain.meta, plain.tags) == (
        "Welt",
        Plural("keep"),
        Meta(),
        None,
    )
    assert plain.status is S.UNKNOWN
    assert empty_target.target is None and empty_target.tags is not None
    assert (empty_target.tags.target_tag_map, empty_target.tags.target_parts) == ({}, [])
    # A unit without a target in the locale keeps everything but its other targets.
    assert (missing.target, missing.status) == ("legacy", S.NEW)
