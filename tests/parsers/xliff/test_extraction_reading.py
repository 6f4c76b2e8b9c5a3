"""The XLIFF reader end to end: files written here, read through the native reader."""

from __future__ import annotations

import asyncio
import json
from pathlib import Path
from typing import Any

import pytest

from vemra.data.structure import TranslationStatus
from vemra.parsers.xliff.extraction import XliffExtractor
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

from ..inline_trees import bpt, ec, ept, sc
from .xliff_files import (
    HEADER_PROP,
    RAW,
    X20,
    async_items,
    collect,
    mixed_file,
    projected_as,
    sync_items,
    views,
    xliff_12,
)

NOTE = "__vemra_native_xliff_unit_note."


def expected_ids(count: int) -> list[str]:
    return [f"u{n}" for n in range(count)]


# The native reader hands records over 256 at a time.
@pytest.mark.parametrize("count", [255, 256, 257, 513])
def test_batch_edges_give_every_unit_once_in_order(tmp_path: Path, count: int) -> None:
    path = mixed_file(tmp_path / "units.xlf", count)
    reader = XliffExtractor(str(path))
    first = sync_items(reader)
    assert [unit_id for unit_id, _ in first] == expected_ids(count)
    assert [data.source.split(" –")[0] for _, data in first] == [
        f"Source {n}" for n in range(count)
    ]
    # Complex and simple units alike carry their target under the file's locale.
    assert all(list(data.targets) == ["de"] for _, data in first)
    assert [data.comments[0].context for _, data in first if data.comments] == [
        f"Note {n}" for n in range(0, count, 3)
    ]
    assert reader._native_reader is not None and reader._native_reader.closed
    again = sync_items(reader)
    assert views(again) == views(first)
    assert views(async_items(XliffExtractor(str(path)))) == views(first)


@pytest.mark.parametrize("count", [63, 64, 65])
def test_async_batch_edges(tmp_path: Path, count: int) -> None:
    path = mixed_file(tmp_path / "units.xlf", count)
    expected = views(sync_items(XliffExtractor(str(path))))
    assert [view[0] for view in expected] == expected_ids(count)
    reader = XliffExtractor(str(path))
    assert views(async_items(reader)) == expected
    assert views(async_items(reader)) == expected
    assert views(sync_items(reader)) == expected


def test_async_bridge_settings_and_late_opening(tmp_path: Path) -> None:
    path = mixed_file(tmp_path / "units.xlf", 3)
    reader = XliffExtractor(str(path))
    options: dict[str, Any] = {
        **RAW,
        "include_tags": True,
        "tag_syntax": TagSyntax.HTML,
        "unsupported_tags": UnsupportedTagPolicy.DROP,
    }
    bridge = reader.extract_async(**options)
    assert (bridge._batch_size, bridge._queue.maxsize) == (64, 4)
    # Nothing is opened before the bridge asks for the units.
    assert (reader._native_reader, reader._initialized) == (None, False)
    items = asyncio.run(collect(bridge))
    assert reader._initialized
    assert items[0][1].source == "Source 0 – ✓ <strong>bold</strong>"
    assert views(items) == views(sync_items(XliffExtractor(str(path)), **options))


def test_options_reach_the_projection(tmp_path: Path) -> None:
    path = mixed_file(tmp_path / "units.xlf", 8)
    raw = sync_items(XliffExtractor(str(path)), **RAW)
    assert (raw[0][1].source, raw[0][1].tags is not None) == ("Source 0 – ✓ bold", True)
    for options in (
        {},
        {"include_tags": True, "tag_syntax": TagSyntax.XLIFF_12},
        {"include_tags": True, "tag_syntax": TagSyntax.TMX_14, "inline_placeholders": False},
        {"runtime_placeholders": False},
    ):
        got = sync_items(XliffExtractor(str(path)), **options)
        assert views(got) == views(projected_as(raw, TagSyntax.XLIFF_12, **options))
    assert sync_items(XliffExtractor(str(path)))[0][1].source != raw[0][1].source


# --- Containers rendered in markup --------------------------------------------------------------


def xliff_2_unit(source: str, target: str) -> str:
    return (
        f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff xmlns="{X20}" version="2.0" '
        'srcLang="en" trgLang="de"><file id="f1"><unit id="u1"><segment>'
        f"<source>{source}</source><target>{target}</target></segment></unit></file></xliff>"
    )


def xliff_12_unit(source: str, target: str) -> str:
    return xliff_12(
        f'<trans-unit id="u1"><source>{source}</source><target>{target}</target></trans-unit>'
    )


# (name, document, requested syntax, source, target): a container's content is written once,
# between the two codes that stand for the container.
CONTAINERS = [
    (
        "g in its own syntax",
        xliff_12_unit('Hi <g id="1">xxx</g>', 'Hallo <g id="1">yyy</g>'),
        TagSyntax.NATIVE,
        f"Hi {bpt(0, 0)}xxx{ept(1, 0)}",
        f"Hallo {bpt(0, 0)}yyy{ept(1, 0)}",
    ),
    (
        "g named as the file's syntax",
        xliff_12_unit('Hi <g id="1">xxx</g>', '<g id="1">yyy</g>!'),
        TagSyntax.XLIFF_12,
        f"Hi {bpt(0, 0)}xxx{ept(1, 0)}",
        f"{bpt(0, 0)}yyy{ept(1, 0)}!",
    ),
    (
        "g in TMX",
        xliff_12_unit('Hi <g id="1" ctype="bold">xxx</g>', "Hallo"),
        TagSyntax.TMX_14,
        f"Hi {bpt(0, 0)}xxx{ept(1, 0)}",
        "Hallo",
    ),
    (
        "nested g",
        xliff_12_unit('a<g id="1">b<g id="2" ctype="bold">c</g>d</g>e', '<g id="1">&lt;</g>'),
        TagSyntax.NATIVE,
        f"a{bpt(0, 0)}b{bpt(1, 1)}c{ept(2, 1)}d{ept(3, 0)}e",
        f"{bpt(0, 0)}&lt;{ept(1, 0)}",
    ),
    (
        "g beside an atomic code, whose text is its markup",
        xliff_12_unit('<ph id="1">{0}</ph> <g id="2">x</g>', '<x id="1"/>'),
        TagSyntax.NATIVE,
        f"{{0}} {bpt(1, 1)}x{ept(2, 1)}",
        '<ph id="c0" rid="p0"></ph>',
    ),
    (
        "pc in its own syntax",
        xliff_2_unit('Hi <pc id="1">xxx</pc>', 'Hallo <pc id="1">yyy</pc>'),
        TagSyntax.NATIVE,
        f"Hi {sc(0, 0)}xxx{ec(1, 0)}",
        f"Hallo {sc(0, 0)}yyy{ec(1, 0)}",
    ),
    (
        "nested pc named as the file's syntax",
        xliff_2_unit('a<pc id="1">b<pc id="2">c</pc>d</pc>e', 'f<pc id="1"/>'),
        TagSyntax.XLIFF_20,
        f"a{sc(0, 0)}b{sc(1, 1)}c{ec(2, 1)}d{ec(3, 0)}e",
        f"f{sc(0, 0)}{ec(1, 0)}",
    ),
    (
        "pc in TMX",
        xliff_2_unit('Hi <pc id="1">xxx</pc>', "Hallo"),
        TagSyntax.TMX_14,
        f"Hi {bpt(0, 0)}xxx{ept(1, 0)}",
        "Hallo",
    ),
]


@pytest.mark.parametrize(
    ("document", "syntax", "source", "target"),
    [case[1:] for case in CONTAINERS],
    ids=[case[0] for case in CONTAINERS],
)
def test_container_content_is_rendered_once(
    tmp_path: Path, document: str, syntax: TagSyntax, source: str, target: str
) -> None:
    path = tmp_path / "containers.xlf"
    path.write_text(document, encoding="utf-8")
    options: dict[str, Any] = {**RAW, "include_tags": True, "tag_syntax": syntax}
    for items in (
        sync_items(XliffExtractor(str(path)), **options),
        async_items(XliffExtractor(str(path)), **options),
    ):
        [(_, data)] = items
        assert (data.source, data.targets["de"].text) == (source, target)


# --- The header ---------------------------------------------------------------------------------


def two_files(first_target: str, second_target: str, header: str = "") -> str:
    def file(name: str, target: str, units: str) -> str:
        return (
            f'<file original="{name}" source-language="en-US" target-language="{target}" '
            f'datatype="po">{header}<body>{units}</body></file>'
        )

    return (
        '<?xml version="1.0"?>\n<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
        + file(
            "one.txt",
            first_target,
            '<trans-unit id="a"><source>A</source><target>Ä</target></trans-unit>',
        )
        + file(
            "two.txt",
            second_target,
            '<trans-unit id="a"><source>B</source><target>Ö</target><note>n</note></trans-unit>',
        )
        + "</xliff>"
    )


def test_header_is_read_at_the_call_and_again_after_the_pass(tmp_path: Path) -> None:
    path = tmp_path / "two.xlf"
    path.write_text(
        two_files("de-DE", "fr-FR", f"<header>{HEADER_PROP}</header>"), encoding="utf-8"
    )
    reader = XliffExtractor(str(path))
    extensions = reader.extensions
    locales_at_start = reader.target_locales
    items = reader.extract()
    # Opened and read up to the first unit, before any unit was asked for.
    assert reader._initialized
    assert (reader.version, reader.source_locale, reader.source_language) == ("1.2", "en-US", "en")
    assert (reader.target_locale, reader.target_language, reader.target_locales) == (
        "de-DE",
        "de",
        ("de-DE",),
    )
    assert extensions == {
        "input_format": "xliff",
        "xliff_version": "1.2",
        "po_metadata_json": '{"Language": "ja", "Team": "Über"}',
    }
    assert locales_at_start == ()
    listed = list(items)
    assert [(unit_id, data.source, list(data.targets)) for unit_id, data in listed] == [
        ("a", "A", ["de-DE"]),
        ("1:a", "B", ["fr-FR"]),
    ]
    assert listed[1][1].extensions["resource"] == "two.txt"
    assert listed[1][1].extensions["resource_index"] == "1"
    # The second file's target locale was learnt during the pass.
    assert (reader.target_locale, reader.target_language) == (None, None)
    assert (reader.target_locales, reader.target_languages) == (("de-DE", "fr-FR"), ("de", "fr"))
    assert reader.extensions is extensions


def test_only_the_first_header_is_read(tmp_path: Path) -> None:
    path = tmp_path / "two.xlf"
    first = '<header><prop prop-type="x-po-header-flags">first</prop><prop prop-type="x-po-header-flags">later</prop></header>'
    path.write_text(two_files("de", "de", first), encoding="utf-8")
    reader = XliffExtractor(str(path))
    sync_items(reader)
    assert reader.extensions["po_header_flags"] == "later"
    assert (reader.target_locale, reader.target_locales) == ("de", ("de",))


HEADER_CASES = [
    (
        "every header property",
        '<header><skl/><prop-group name="vemra-gettext-header">'
        '<prop prop-type="x-po-metadata-json">{}</prop>'
        '<prop prop-type="x-po-header-translator-comments">t1\nt2</prop>'
        '<prop prop-type="x-po-header-extracted-comments">e</prop>'
        '<prop prop-type="x-po-header-flags">fuzzy\nc-format</prop>'
        '<prop prop-type="x-po-header-previous">p</prop>'
        '<prop prop-type="x-po-header-previous"/>'
        '<prop prop-type="X-PO-Header-Flags">not this</prop><prop>untyped</prop>'
        "</prop-group></header>",
        {
            "po_metadata_json": "{}",
            "po_header_translator_comments": "t1\nt2",
            "po_header_extracted_comments": "e",
            "po_header_flags": "fuzzy\nc-format",
            "po_header_previous": "",
        },
    ),
    ("no header", "", {}),
    ("an empty header", "<header/>", {}),
]


@pytest.mark.parametrize(
    ("header", "keys"), [case[1:] for case in HEADER_CASES], ids=[c[0] for c in HEADER_CASES]
)
def test_po_header_properties(tmp_path: Path, header: str, keys: dict[str, str]) -> None:
    path = tmp_path / "h.xlf"
    path.write_text(
        xliff_12('<trans-unit id="1"><source>s</source></trans-unit>', header=header),
        encoding="utf-8",
    )
    reader = XliffExtractor(str(path))
    reader._initialize_from_file()
    assert reader.extensions == {"input_format": "xliff", "xliff_version": "1.2", **keys}


@pytest.mark.parametrize(
    "text",
    [
        # A unit before any header: the header comes too late.
        xliff_12('<trans-unit id="1"><source>s</source></trans-unit>', header="").replace(
            "</body></file>",
            f"</body></file><file original='b'><header>{HEADER_PROP}</header><body/></file>",
        ),
        # XLIFF 2 has no file header: the scan ends with the first segment.
        f'<xliff version="2.0" xmlns="{X20}" srcLang="en"><file id="f"><unit id="u"><segment><source>s</source></segment>'
        f"</unit></file><header>{HEADER_PROP}</header></xliff>",
    ],
)
def test_a_header_after_the_first_unit_is_not_read(tmp_path: Path, text: str) -> None:
    path = tmp_path / "late.xlf"
    path.write_text(text, encoding="utf-8")
    reader = XliffExtractor(str(path))
    reader._initialize_from_file()
    assert "po_metadata_json" not in reader.extensions


def test_second_pass_opens_the_file_again_and_keeps_the_po_header(tmp_path: Path) -> None:
    path = tmp_path / "p.xlf"
    path.write_text(
        xliff_12('<trans-unit id="1"><source>one</source></trans-unit>'), encoding="utf-8"
    )
    reader = XliffExtractor(str(path))
    assert [unit_id for unit_id, _ in reader.extract()] == ["1"]
    first_reader = reader._native_reader
    path.write_text(
        xliff_12(
            '<trans-unit id="2"><source>two</source></trans-unit>',
            header='<header><prop prop-type="x-po-metadata-json">changed</prop></header>',
        ),
        encoding="utf-8",
    )
    assert [unit_id for unit_id, _ in reader.extract()] == ["2"]
    assert reader._native_reader is not first_reader
    assert reader.extensions["po_metadata_json"] == '{"Language": "ja", "Team": "Über"}'


def test_close_stops_a_pass_and_the_next_starts_again(tmp_path: Path) -> None:
    path = mixed_file(tmp_path / "units.xlf", 600)
    reader = XliffExtractor(str(path))
    reader.close()
    reader.close()
    items = reader.extract()
    assert next(items)[0] == "u0"
    native = reader._native_reader
    assert native is not None and not native.closed
    reader.close()
    assert native.closed
    assert (reader._native_reader, reader._initialized) == (native, True)
    reader.close()
    assert [unit_id for unit_id, _ in reader.extract()] == expected_ids(600)
    assert reader._native_reader is not native


def test_closing_the_items_early_copies_the_header_once_more(tmp_path: Path) -> None:
    path = tmp_path / "two.xlf"
    first = "".join(f'<trans-unit id="a{n}"><source>A</source></trans-unit>' for n in range(300))
    path.write_text(
        '<?xml version="1.0"?>\n<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
        f'<file original="one" target-language="de-DE"><body>{first}</body></file>'
        '<file original="two" target-language="fr-FR"><body><trans-unit id="b"><source>B</source>'
        "</trans-unit></body></file></xliff>",
        encoding="utf-8",
    )
    reader = XliffExtractor(str(path))
    items = reader.extract()
    assert next(items)[0] == "a0"
    # The first batch went past the first file's end and learnt the second target locale.
    for _ in range(256):
        next(items)
    assert reader.target_locales == ("de-DE",)
    items.close()
    assert reader.target_locales == ("de-DE", "fr-FR")
    # The records went with the items, and the reader with them; the next pass opens anew.
    native = reader._native_reader
    assert native is not None and native.closed
    reader.close()
    assert next(reader.extract())[0] == "a0"
    assert reader._native_reader is not native


# --- Failures while opening ---------------------------------------------------------------------


@pytest.mark.parametrize(
    ("text", "error", "message"),
    [
        (None, FileNotFoundError, None),
        (
            '<?xml version="1.0"?><tmx version="1.4"><body/></tmx>',
            ValueError,
            "expected XLIFF XML root, found tmx",
        ),
        ("", ValueError, "XML document does not contain the expected root element"),
    ],
)
def test_open_failures_leave_the_extractor_uninitialised(
    tmp_path: Path, text: str | None, error: type[Exception], message: str | None
) -> None:
    path = tmp_path / "bad.xlf"
    if text is not None:
        path.write_text(text, encoding="utf-8")
    reader = XliffExtractor(str(path))
    with pytest.raises(error) as info:
        reader.extract()
    if message is not None:
        assert str(info.value) == message
    assert reader._initialized is False
    with pytest.raises(error):
        asyncio.run(collect(reader.extract_async()))
    assert reader._native_reader is None
    # Once the file is sound, the same extractor reads it.
    path.write_text(
        xliff_12('<trans-unit id="1"><source>s</source></trans-unit>'), encoding="utf-8"
    )
    assert [unit_id for unit_id, _ in reader.extract()] == ["1"]
    assert reader._initialized is True


@pytest.mark.parametrize(
    "header",
    [
        # The native reader lets these pass; the header scan does not.
        "<!-- a -- b --><header/>",
        "<header><!-- a --- --></header>",
        "<header><x:skl/></header>",
    ],
)
def test_a_header_scan_failure_fails_the_call(tmp_path: Path, header: str) -> None:
    from xml.etree.ElementTree import ParseError

    path = tmp_path / "comment.xlf"
    path.write_text(
        xliff_12('<trans-unit id="1"><source>s</source></trans-unit>', header=header),
        encoding="utf-8",
    )
    reader = XliffExtractor(str(path))
    with pytest.raises(ParseError):
        reader.extract()
    assert reader._initialized is False
    # The reader opened for the header is closed again.
    native = reader._native_reader
    assert native is not None and native.closed
    reader.close()
    assert native.closed


# --- The reading loop over a stand-in reader ----------------------------------------------------


class StandInReader:
    """A native reader's surface: batches of records and a header that grows while read."""

    def __init__(self, batches: list[list[Any]], fail_after: int | None = None) -> None:
        self.batches = batches
        self.fail_after = fail_after
        self.sizes: list[int] = []
        self.closed = False
        self.version = "1.2"
        self.source_locale: Any = "en"
        self.target_locale: Any = None
        self.source_language: Any = "en"
        self.target_language: Any = None
        self.target_locales: Any = []
        self.target_languages: Any = []
        self.export_origin = ""
        self.export_timestamp = ""
        self.extensions: dict[str, Any] = {"input_format": "xliff"}

    def read_batch(self, batch_size: int = 256) -> list[Any]:
        self.sizes.append(batch_size)
        if self.fail_after is not None and len(self.sizes) > self.fail_after:
            raise ValueError("native failure")
        self.extensions[f"seen_{len(self.sizes)}"] = "yes"
        self.target_locales = ["de"] * min(len(self.sizes), 1)
        return self.batches.pop(0) if self.batches else []

    def close(self) -> None:
        self.closed = True


def simple(unit_id: str) -> tuple[Any, ...]:
    return (False, unit_id, "s", None, [], "new", {}, None)


def with_stand_in(reader: StandInReader) -> XliffExtractor:
    extractor = XliffExtractor("never-opened.xlf")
    extractor._native_reader = reader
    extractor._initialized = True
    return extractor


def test_loop_reads_batches_of_256_and_copies_the_header_at_both_ends() -> None:
    stand_in = StandInReader([[simple("a"), simple("b")], [simple("c")]])
    extractor = with_stand_in(stand_in)
    extensions = extractor.extensions
    items = extractor._extract()
    assert "seen_1" not in extensions
    assert [unit_id for unit_id, _ in items] == ["a", "b", "c"]
    assert stand_in.sizes == [256, 256, 256]
    assert stand_in.closed
    assert extensions == {
        "input_format": "xliff",
        "xliff_version": "1.2",
        "seen_1": "yes",
        "seen_2": "yes",
        "seen_3": "yes",
    }
    assert extractor.target_locales == ("de",)


def test_loop_closed_before_its_first_item_reads_and_copies_nothing() -> None:
    stand_in = StandInReader([[simple("a")]])
    extractor = with_stand_in(stand_in)
    extractor._extract().close()
    extractor.extract().close()
    assert (stand_in.sizes, extractor.version, extractor.source_locale) == ([], "1.2", None)


def test_reader_errors_arrive_after_the_units_before_them() -> None:
    stand_in = StandInReader([[simple("a")], [simple("b")]], fail_after=1)
    extractor = with_stand_in(stand_in)
    seen: list[str] = []
    with pytest.raises(ValueError, match="^native failure$"):
        for unit_id, _ in extractor.extract():
            seen.append(unit_id)
    assert seen == ["a"]
    assert stand_in.closed
    assert extractor.extensions["seen_1"] == "yes"


def test_record_errors_end_the_pass_after_the_last_header_copy() -> None:
    bad = (True, "x", "s", None, [], "new", {}, None)
    stand_in = StandInReader([[simple("a"), bad, simple("c")]])
    extractor = with_stand_in(stand_in)
    items = extractor.extract()
    assert next(items)[0] == "a"
    stand_in.extensions["late"] = "copied"
    with pytest.raises(
        ValueError, match="^Native XLIFF parser returned a complex unit without XML$"
    ):
        next(items)
    assert extractor.extensions["late"] == "copied"


def test_a_finished_stand_in_is_replaced_by_a_new_reader(tmp_path: Path) -> None:
    path = tmp_path / "real.xlf"
    path.write_text(
        xliff_12('<trans-unit id="real"><source>s</source></trans-unit>'), encoding="utf-8"
    )
    stand_in = StandInReader([])
    stand_in.closed = True
    extractor = XliffExtractor(str(path))
    extractor._native_reader = stand_in
    assert [unit_id for unit_id, _ in extractor.extract()] == ["real"]


@pytest.mark.compiled
def test_reader_closed_flag_must_be_a_bool() -> None:
    stand_in = StandInReader([])
    stand_in.closed = 0  # type: ignore[assignment]
    extractor = with_stand_in(stand_in)
    with pytest.raises(TypeError, match="^bool object expected; got int$"):
        extractor.close()
    with pytest.raises(TypeError, match="^bool object expected; got int$"):
        extractor._ensure_native_reader()


# --- Encodings ----------------------------------------------------------------------------------

ENCODINGS = [
    ("UTF-8", "utf-8", b""),
    ("UTF-16", "utf-16-le", b"\xff\xfe"),
    ("UTF-16", "utf-16-be", b"\xfe\xff"),
    ("windows-1252", "cp1252", b""),
    ("Shift_JIS", "shift_jis", b""),
    ("GBK", "gbk", b""),
    ("Big5", "big5", b""),
    ("EUC-JP", "euc_jp", b""),
]
NON_ASCII = {
    "utf-8": "日本語 – ✓",
    "utf-16-le": "日本語 – ✓",
    "utf-16-be": "Ölçü 日本",
    "cp1252": "Grüße – €",
    "shift_jis": "日本語テキスト",
    "gbk": "中文文本",
    "big5": "繁體中文",
    "euc_jp": "日本語",
}


@pytest.mark.parametrize(("label", "codec", "mark"), ENCODINGS, ids=[e[1] for e in ENCODINGS])
def test_encodings(tmp_path: Path, label: str, codec: str, mark: bytes) -> None:
    text = NON_ASCII[codec]
    header = (
        f'<header><prop-group><prop prop-type="x-po-metadata-json">{{"Team": "{text}"}}</prop>'
        "</prop-group></header>"
    )
    units = (
        f'<trans-unit id="plain"><source>{text}</source><target>{text}!</target></trans-unit>\n'
        f'<trans-unit id="coded"><source>{text} <g id="1">{text}</g></source>'
        f'<target state="final">{text}?</target><note from="po-translator">{text}</note></trans-unit>'
    )
    path = tmp_path / "encoded.xlf"
    path.write_bytes(mark + xliff_12(units, header=header, encoding=label).encode(codec))
    reader = XliffExtractor(str(path))
    items = sync_items(reader, **RAW)
    assert json.loads(reader.extensions["po_metadata_json"]) == {"Team": text}
    (plain_id, plain), (coded_id, coded) = items
    assert (plain_id, plain.source, plain.targets["de"].text) == ("plain", text, text + "!")
    assert (coded_id, coded.source, coded.targets["de"].text) == (
        "coded",
        f"{text} {text}",
        text + "?",
    )
    assert coded.targets["de"].status is TranslationStatus.APPROVED
    assert [(c.context, c.extensions["po_comment_kind"]) for c in coded.comments] == [
        (text, "translator")
    ]
    assert coded.tags is not None and list(coded.tags.source_tag_map) == ["c0", "c1"]


def test_an_undecodable_legacy_file_fails_cleanly(tmp_path: Path) -> None:
    path = tmp_path / "broken.xlf"
    # A lone lead byte of Shift_JIS inside the header.
    document = xliff_12('<trans-unit id="1"><source>s</source></trans-unit>', encoding="Shift_JIS")
    path.write_bytes(document.replace("Über", "\x00").encode("shift_jis").replace(b"\x00", b"\x81"))
    reader = XliffExtractor(str(path))
    with pytest.raises(ValueError):
        reader.extract()
    assert reader._initialized is False


# --- XLIFF 2 ------------------------------------------------------------------------------------

XLIFF_2 = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<xliff xmlns="urn:oasis:names:tc:xliff:document:2.0" version="{version}" srcLang="en-GB" trgLang="fr_CA">'
    '<file id="f1" original="ui.json"><unit id="u1"><notes><note>first note</note><note> second </note></notes>'
    '<segment id="s1" state="translated"><source>Press <pc id="1" type="fmt" subType="xlf:b">Save</pc>.</source>'
    '<target>Appuyez sur <pc id="1">Enregistrer</pc>.</target></segment>'
    "<ignorable><source> </source></ignorable>"
    '<segment id="s2" state="final"><source>Then <sc id="2"/>quit<ec startRef="2"/>.</source>'
    "<target>Puis quittez.</target></segment>"
    "<segment><source>Plain</source></segment></unit>"
    '<unit id="u2"><segment state="reviewed"><source>Alone</source><target>Seul</target></segment></unit>'
    "</file></xliff>"
)


@pytest.mark.parametrize(
    ("version", "syntax"), [("2.0", TagSyntax.XLIFF_20), ("2.1", TagSyntax.XLIFF_21)]
)
def test_xliff_2_units_notes_and_codes(tmp_path: Path, version: str, syntax: TagSyntax) -> None:
    path = tmp_path / "two.xlf"
    path.write_text(XLIFF_2.format(version=version), encoding="utf-8")
    reader = XliffExtractor(str(path))
    items = sync_items(reader, **RAW)
    assert reader._native_syntax() is syntax
    assert (reader.version, reader.source_locale, reader.target_locale) == (
        version,
        "en-GB",
        "fr-CA",
    )
    assert reader.extensions["xliff_version"] == version
    notes = [("first note", {}), ("second", {})]
    assert [
        (
            unit_id,
            data.source,
            data.targets["fr-CA"].text if data.targets else None,
            data.status.value,
            [(c.context, c.extensions) for c in data.comments],
        )
        for unit_id, data in items
    ] == [
        ("u1:s1", "Press Save.", "Appuyez sur Enregistrer.", "translated", notes),
        ("u1:s2", "Then quit.", "Puis quittez.", "approved", notes),
        ("u1", "Plain", None, "unknown", notes),
        ("u2", "Alone", "Seul", "reviewed", []),
    ]
    first, second, third, fourth = (data for _, data in items)
    assert first.tags is not None and list(first.tags.source_tag_map) == ["c0", "c1"]
    assert first.targets["fr-CA"].tags is not None
    assert second.tags is not None and [
        code.pair_id for code in second.tags.source_tag_map.values()
    ] == ["p0", "p0"]
    assert (third.tags, fourth.tags) == (None, None)
    assert first.extensions == {
        "resource": "ui.json",
        "resource_index": "0",
        "unit_id": "u1",
        "segment_id": "s1",
        "xliff_version": version,
    }
    assert not any(key.startswith(NOTE) for _, data in items for key in data.extensions)
    for options in ({}, {"include_tags": True, "tag_syntax": TagSyntax.XLIFF_12}):
        got = sync_items(XliffExtractor(str(path)), **options)
        assert views(got) == views(projected_as(items, syntax, **options))
    assert views(async_items(XliffExtractor(str(path)), **RAW)) == views(items)


def test_empty_version_reads_as_xliff_2(tmp_path: Path) -> None:
    path = tmp_path / "empty-version.xlf"
    path.write_text(XLIFF_2.format(version=""), encoding="utf-8")
    reader = XliffExtractor(str(path))
    raw = sync_items(reader, **RAW)
    assert reader._native_syntax() is TagSyntax.XLIFF_20
    assert [unit_id for unit_id, _ in raw] == ["u1:s1", "u1:s2", "u1", "u2"]
    options: dict[str, Any] = {"include_tags": True, "tag_syntax": TagSyntax.NATIVE}
    got = sync_items(XliffExtractor(str(path)), **options)
    assert views(got) == views(projected_as(raw, TagSyntax.XLIFF_20, **options))
    assert views(got) != views(projected_as(raw, TagSyntax.XLIFF_12, **options))
