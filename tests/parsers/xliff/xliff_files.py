"""XLIFF documents written by the reader's tests, and what a pass over them gives."""

from __future__ import annotations

import asyncio
import copy
from collections.abc import Iterator
from pathlib import Path
from typing import Any

from vemra.data.structure import Data
from vemra.parsers.async_bridge import AsyncExtractionBridge
from vemra.parsers.projection import project_items
from vemra.parsers.xliff.extraction import XliffExtractor
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

X12 = "urn:oasis:names:tc:xliff:document:1.2"
X20 = "urn:oasis:names:tc:xliff:document:2.0"

HEADER_PROP = '<prop prop-type="x-po-metadata-json">{"Language": "ja", "Team": "Über"}</prop>'


def xliff_12(
    units: str,
    *,
    header: str = f'<header><prop-group name="vemra-gettext-header">{HEADER_PROP}</prop-group></header>',
    encoding: str = "UTF-8",
    target_language: str = "de",
) -> str:
    return (
        f'<?xml version="1.0" encoding="{encoding}"?>\n'
        f'<xliff version="1.2" xmlns="{X12}">\n'
        f'<file original="app.txt" source-language="en" target-language="{target_language}" '
        f'datatype="plaintext">{header}<body>\n{units}\n</body></file>\n</xliff>\n'
    )


def mixed_unit(n: int) -> str:
    """Unit n of a test file: most are plain, every third carries a note (the reader hands it
    over as XML) and every seventh an inline code."""
    source = f"Source {n} – ✓"
    if n % 7 == 0:
        source += f' <g id="g{n}" ctype="bold">bold</g><x id="x{n}"/>'
    note = f"<note>Note {n}</note>" if n % 3 == 0 else ""
    state = ("translated", "final", "new")[n % 3]
    return (
        f'<trans-unit id="u{n}"><source>{source}</source>'
        f'<target state="{state}">Ziel {n} – ä</target>{note}</trans-unit>'
    )


def mixed_file(path: Path, count: int) -> Path:
    path.write_text(xliff_12("\n".join(mixed_unit(n) for n in range(count))), encoding="utf-8")
    return path


# The pass-through options: units as the reader built them, placeholders left in the text.
RAW: dict[str, Any] = {"runtime_placeholders": False, "inline_placeholders": False}


def projected_as(
    items: list[tuple[str, Data]], native_syntax: TagSyntax, **options: Any
) -> list[tuple[str, Data]]:
    """`items` projected with `native_syntax`, as the reader must project its own units."""
    copies = [(unit_id, copy.deepcopy(data)) for unit_id, data in items]
    return list(
        project_items(
            copies,
            include_tags=options.get("include_tags", False),
            tag_syntax=options.get("tag_syntax", TagSyntax.NATIVE),
            native_syntax=native_syntax,
            unsupported_tags=options.get("unsupported_tags", UnsupportedTagPolicy.ERROR),
            runtime_placeholders=options.get("runtime_placeholders", True),
            inline_placeholders=options.get("inline_placeholders", True),
        )
    )


def sync_items(extractor: XliffExtractor, **options: Any) -> list[tuple[str, Data]]:
    return list(extractor.extract(**options))


async def collect(bridge: AsyncExtractionBridge[tuple[str, Data]]) -> list[tuple[str, Data]]:
    return [item async for item in bridge]


def async_items(extractor: XliffExtractor, **options: Any) -> list[tuple[str, Data]]:
    return asyncio.run(collect(extractor.extract_async(**options)))


def unit_view(item: tuple[str, Data]) -> tuple[Any, ...]:
    """What the tests compare of a unit."""
    unit_id, data = item
    return (
        unit_id,
        data.source,
        data.target,
        {locale: (target.text, target.status.value) for locale, target in data.targets.items()},
        data.status.value,
        [(comment.context, comment.extensions) for comment in data.comments],
        None
        if data.tags is None
        else (list(data.tags.source_tag_map), list(data.tags.target_tag_map)),
        None if data.plural is None else (data.plural.variant, data.plural.extensions),
        data.extensions,
    )


def views(items: list[tuple[str, Data]] | Iterator[tuple[str, Data]]) -> list[tuple[Any, ...]]:
    return [unit_view(item) for item in items]
