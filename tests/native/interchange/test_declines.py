"""Where the native conversion and the document exports decline (None) rather than write what
their plain records cannot carry: one table. A decline found before the output is opened
creates no file; a conversion that declines at a unit leaves the partial file, which the caller
discards, while a document export that declines at a unit leaves nothing behind."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from vemra import _travex
from vemra.data.structure import (
    AdjacentContext,
    BaseStructure,
    CodePart,
    Comment,
    Data,
    Meta,
    Plural,
    StreamingStructure,
    Tags,
    TargetData,
    TextPart,
)
from vemra.data.tag_types import TieData, TieType

TMX_UNIT = '<tu><tuv xml:lang="en"><seg>a</seg></tuv><tuv xml:lang="de"><seg>b</seg></tuv></tu>'


def tmx_file(header: str, body: str = TMX_UNIT) -> str:
    return f'<?xml version="1.0"?><tmx version="1.4"><header {header}/><body>{body}</body></tmx>'


def xliff_files(*targets: str) -> str:
    files = "".join(
        f'<file original="f{i}" source-language="en" target-language="{target}" datatype="x"><body>'
        f'<trans-unit id="{i}"><source>s</source></trans-unit></body></file>'
        for i, target in enumerate(targets)
    )
    return f'<?xml version="1.0"?><xliff version="1.2">{files}</xliff>'


def convert(
    text: str | None, input_format: str, output_format: str, **options: Any
) -> Callable[[Path], Any]:
    def run(tmp_path: Path) -> Any:
        source = tmp_path / "source"
        if text is not None:
            source.write_text(text, encoding="utf-8")
        return _travex.convert_interchange(
            str(source), str(tmp_path / "out"), input_format, output_format, **options
        )

    return run


def export(output_format: str, *units: Data, **header: Any) -> Callable[[Path], Any]:
    values: dict[str, Any] = {
        "source_locale": "en",
        "target_locale": "de",
        "target_locales": ("de",),
    }
    values.update(header)

    def run(tmp_path: Path) -> Any:
        data = {f"u{i}": unit for i, unit in enumerate(units)}
        document = BaseStructure(data=data, **values)
        return _travex.export_base_interchange(document, str(tmp_path / "out"), output_format)

    return run


def po_export(function: str, *arguments: str, **header: Any) -> Callable[[Path], Any]:
    values: dict[str, Any] = {
        "source_locale": "en",
        "target_locale": "de",
        "target_locales": ("de",),
    }
    values.update(header)

    def run(tmp_path: Path) -> Any:
        document = BaseStructure(data={"a": PLAIN}, **values)
        return getattr(_travex, function)(document, str(tmp_path / "out"), *arguments)

    return run


def unit_with_id(unit_id: str) -> Callable[[Path], Any]:
    def run(tmp_path: Path) -> Any:
        document = BaseStructure("en", "de", {unit_id: Data("a")}, ("de",))
        return _travex.export_base_interchange(document, str(tmp_path / "out"), "xliff")

    return run


class Untouchable:
    """Items that fail the test if anything iterates them."""

    def __iter__(self) -> Any:
        raise AssertionError("items were read")


def stream(output_format: str, items: Any = None, **header: Any) -> Callable[[Path], Any]:
    values: dict[str, Any] = {
        "source_locale": "en",
        "target_locale": "de",
        "target_locales": ("de",),
        "extensions": {"input_format": "pptx"},
    }
    values.update(header)

    def run(tmp_path: Path) -> Any:
        document = StreamingStructure(items=Untouchable() if items is None else items, **values)
        return _travex.export_stream_interchange(document, str(tmp_path / "out"), output_format)

    return run


PLAIN = Data("a", target="b")
TIE = TieData("1", TieType.B_OPEN)

DECLINES: list[tuple[str, Callable[[Path], Any], bool]] = [
    # (case, call, whether the declined call leaves a partial file)
    ("convert_po_to_po_without_a_file", convert(None, "po", "po", mode="anything"), False),
    (
        "convert_tmx_without_target_to_xliff",
        convert(tmx_file('srclang="en"'), "tmx", "xliff"),
        False,
    ),
    ("convert_tmx_without_source", convert(tmx_file('tgtlang="de"'), "tmx", "tmx"), False),
    ("convert_xliff_naming_two_targets", convert(xliff_files("de", "fr"), "xliff", "tmx"), True),
    (
        "convert_complex_unit",
        convert(
            tmx_file('srclang="en" tgtlang="de"', TMX_UNIT + '<tu usagecount="2">' + TMX_UNIT[4:]),
            "tmx",
            "xliff",
        ),
        True,
    ),
    ("export_empty_source_locale", export("xliff", PLAIN, source_locale=""), False),
    (
        "export_xliff_one_listed_target_but_none_selected",
        export("xliff", PLAIN, target_locale=None),
        False,
    ),
    (
        "export_two_target_locales",
        export("tmx", PLAIN, target_locale=None, target_locales=("de", "fr")),
        False,
    ),
    (
        "export_xliff_no_target_not_office",
        export("xliff", PLAIN, target_locale=None, target_locales=()),
        False,
    ),
    ("export_header_not_xml", export("tmx", PLAIN, export_origin="tool\x01"), False),
    ("export_extension_not_xml", export("tmx", PLAIN, extensions={"k": "\ufffe"}), False),
    (
        "export_datatype_not_xml",
        export("xliff", Data("a", extensions={"data_type": "\x02"})),
        False,
    ),
    ("export_comment", export("xliff", PLAIN, Data("a", comments=[Comment("note")])), False),
    ("export_plural", export("tmx", PLAIN, Data("a", plural=Plural(variant="as"))), False),
    ("export_meta", export("xliff", Data("a", meta=Meta(usage_count=1))), False),
    (
        "export_tmx_plain_tags",
        export("tmx", Data("a", tags=Tags(source_parts=[TextPart("a")]))),
        False,
    ),
    ("export_tag_map", export("xliff", Data("a", tags=Tags(source_tag_map={"1": TIE}))), False),
    (
        "export_code_part",
        export("xliff", Data("a", tags=Tags(source_parts=[CodePart("1")]))),
        False,
    ),
    (
        "export_parts_other_text",
        export("xliff", Data("a", tags=Tags(source_parts=[TextPart("b")]))),
        False,
    ),
    (
        "export_target_parts_no_target",
        export("xliff", Data("a", tags=Tags(target_parts=[TextPart("x")]))),
        False,
    ),
    (
        "export_property_extension",
        export("xliff", Data("a", extensions={"property.x": "1"})),
        False,
    ),
    ("export_bare_property_prefix", export("tmx", Data("a", extensions={"property.": "1"})), False),
    (
        "export_tmx_context",
        export("tmx", Data("a", next_context=AdjacentContext(source="n"))),
        False,
    ),
    (
        "export_xliff_targets_without_target_locale",
        export(
            "xliff",
            Data("a", targets={"de": TargetData("b")}),
            target_locale=None,
            target_locales=(),
            extensions={"input_format": "docx"},
        ),
        False,
    ),
    (
        "export_target_extensions",
        export("tmx", Data("a", targets={"de": TargetData("b", extensions={"k": "v"})})),
        False,
    ),
    (
        "export_target_comment",
        export("tmx", Data("a", targets={"de": TargetData("b", comments=[Comment("c")])})),
        False,
    ),
    ("export_unit_id_not_xml", unit_with_id("a\x07b"), False),
    ("export_text_not_xml", export("tmx", Data("a\x0bb")), False),
    (
        "po_export_two_target_locales_none_selected",
        po_export("export_base_po", target_locale=None, target_locales=("de", "fr")),
        False,
    ),
    (
        "po_interchange_export_not_read_from_po",
        po_export("export_base_po_interchange", "tmx", extensions={"input_format": "xliff"}),
        False,
    ),
    (
        "po_interchange_export_two_target_locales_none_selected",
        po_export(
            "export_base_po_interchange",
            "xliff",
            target_locale=None,
            target_locales=("de", "fr"),
            extensions={"input_format": "po"},
        ),
        False,
    ),
    ("stream_tmx_reads_no_items", stream("tmx"), False),
    ("stream_not_office", stream("xliff", extensions={"input_format": "html"}), False),
    ("stream_listed_target_none_selected", stream("xliff", target_locale=None), False),
    (
        "stream_two_target_locales",
        stream("xliff", target_locale=None, target_locales=("de", "fr")),
        False,
    ),
    ("stream_no_source_locale", stream("xliff", source_locale=""), False),
    ("stream_header_not_xml", stream("xliff", export_timestamp="\x1f"), False),
]


@pytest.mark.parametrize(
    ("call", "leaves_file"), [(c, f) for _, c, f in DECLINES], ids=[n for n, _, _ in DECLINES]
)
def test_declines(tmp_path: Path, call: Callable[[Path], Any], leaves_file: bool) -> None:
    assert call(tmp_path) is None
    assert (tmp_path / "out").exists() == leaves_file
    # Nothing else either: no temporary file of an output that was given up.
    left = {path.name for path in tmp_path.iterdir()} - {"source"}
    assert left == ({"out"} if leaves_file else set())


@pytest.mark.parametrize(
    "call",
    [
        export(
            "xliff",
            Data("a"),
            target_locale=None,
            target_locales=(),
            extensions={"input_format": "docx"},
        ),
        export("xliff", Data("same", tags=Tags(source_parts=[TextPart("sa"), TextPart("me")]))),
        export("tmx", Data("a", extensions={"property": "1", "property_x": "2", "propertyx": "3"})),
        export("xliff", Data("a", tags=Tags())),
        stream("xliff", iter([("u", Data("a"))]), target_locale=None, target_locales=()),
    ],
    ids=[
        "office_without_targets",
        "text_parts_of_the_source",
        "property_without_dot",
        "empty_tags",
        "stream",
    ],
)
def test_near_misses_are_written(tmp_path: Path, call: Callable[[Path], Any]) -> None:
    assert call(tmp_path) == 1
    written = (tmp_path / "out").read_text(encoding="utf-8")
    assert written.endswith(("</body></file></xliff>\n", "</body></tmx>\n"))
    assert ">a</" in written or ">same</" in written
