"""Sample TMX, XLIFF and PO files, and the gate for tests whose native function is not built.

A test marked `native("Reader", ...)` runs against the real functions of `vemra._travex` and is
skipped, saying which names are missing, while the built module lacks any of them.
"""

from __future__ import annotations

import os
import sys
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest

from vemra import _travex
from vemra.data.structure import Data, StreamingStructure, TargetData

# Every streaming read runs at these batch sizes: batch boundaries are where readers break.
BATCH_SIZES = (1, 2, 3, 7, 256)


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers", "native(*names): needs these names of vemra._travex; skipped without them"
    )


def pytest_runtest_setup(item: pytest.Item) -> None:
    for mark in item.iter_markers("native"):
        missing = [name for name in mark.args if not hasattr(_travex, name)]
        if missing:
            pytest.skip(f"vemra._travex has no {', '.join(missing)} yet")


def tmx_text(
    units: list[tuple[str, str, str | None]],
    *,
    srclang: str = "en",
    target: str = "de",
    header_extra: str = 'tgtlang="de"',
    raw_units: str = "",
) -> str:
    """A TMX 1.4 document of (tuid, source, target or None) units, then `raw_units` as written."""
    body = []
    for tuid, source, translation in units:
        variants = f'<tuv xml:lang="{srclang}"><seg>{source}</seg></tuv>'
        if translation is not None:
            variants += f'<tuv xml:lang="{target}"><seg>{translation}</seg></tuv>'
        body.append(f'    <tu tuid="{tuid}">{variants}</tu>')
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<tmx version="1.4">\n'
        f'  <header creationtool="vemra-tests" creationtoolversion="1.0" srclang="{srclang}" '
        f'datatype="plaintext" segtype="sentence" adminlang="en" o-tmf="tests" {header_extra}/>\n'
        "  <body>\n" + "\n".join(body) + raw_units + "\n  </body>\n</tmx>\n"
    )


def xliff_text(files: list[tuple[str | None, list[tuple[str, str, str | None]]]]) -> str:
    """An XLIFF 1.2 document: one `file` per (target language or None, units) entry."""
    parts = []
    for index, (target_language, units) in enumerate(files):
        target_attribute = f' target-language="{target_language}"' if target_language else ""
        body = []
        for unit_id, source, translation in units:
            target = f"<target>{translation}</target>" if translation is not None else ""
            body.append(
                f'      <trans-unit id="{unit_id}"><source>{source}</source>{target}</trans-unit>'
            )
        parts.append(
            f'  <file original="file{index}.txt" source-language="en"{target_attribute} '
            'datatype="plaintext">\n    <body>\n' + "\n".join(body) + "\n    </body>\n  </file>"
        )
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">\n'
        + "\n".join(parts)
        + "\n</xliff>\n"
    )


def po_text(entries: list[tuple[str, str]], *, language: str = "de") -> str:
    """A PO file with a header naming `language` and (msgid, msgstr) entries."""
    lines = [
        'msgid ""',
        'msgstr ""',
        f'"Language: {language}\\n"',
        '"Content-Type: text/plain; charset=UTF-8\\n"',
        "",
    ]
    for msgid, msgstr in entries:
        lines += [f'msgid "{msgid}"', f'msgstr "{msgstr}"', ""]
    return "\n".join(lines)


def sample_units(count: int) -> list[tuple[str, str, str | None]]:
    """`count` simple units with multibyte text."""
    return [(f"u{i}", f"Hello {i} – ✓", f"Hallo {i} – ä") for i in range(count)]


class SampleFiles:
    """Writes sample files into one test's temporary directory."""

    def __init__(self, temp_file: Callable[..., Path]) -> None:
        self._temp_file = temp_file

    def write(self, name: str, text: str) -> Path:
        path: Path = self._temp_file(text, name)
        return path

    def tmx(self, name: str = "sample.tmx", count: int = 3, **options: Any) -> Path:
        return self.write(name, tmx_text(sample_units(count), **options))

    def xliff(self, name: str = "sample.xlf", **options: Any) -> Path:
        files = options.get("files", [("de", sample_units(3))])
        return self.write(name, xliff_text(files))

    def po(self, name: str = "sample.po", count: int = 3) -> Path:
        entries = [(f"Hello {i} – ✓", f"Hallo {i} – ä") for i in range(count)]
        return self.write(name, po_text(entries))


@pytest.fixture
def files(temp_file: Callable[..., Path]) -> SampleFiles:
    return SampleFiles(temp_file)


@pytest.fixture
def without_native(monkeypatch: pytest.MonkeyPatch) -> None:
    """Makes `vemra._travex` unimportable for one test, as on a build without it."""
    monkeypatch.setitem(sys.modules, "vemra._travex", None)
    monkeypatch.delattr(sys.modules["vemra"], "_travex", raising=False)


def leftovers(directory: Path) -> list[str]:
    """Temporary files of atomic outputs left in `directory`."""
    return sorted(name for name in os.listdir(directory) if name.endswith(".tmp"))


def streamed_document(reader: Any) -> StreamingStructure:
    """A streamed document over a native TMX or XLIFF reader, as a streaming importer builds it:
    the reader's header, and simple records turned into units."""

    def items() -> Iterator[tuple[str, Data]]:
        for record in _records(reader):
            complex_unit, unit_id, source, _target, targets, _status, _ext, _fragment = record
            assert not complex_unit
            yield unit_id, Data(source, targets={loc: TargetData(text) for loc, text in targets})

    return StreamingStructure(
        reader.source_locale or "",
        reader.target_locale,
        items(),
        tuple(reader.target_locales),
        "0.1",
        reader.export_origin,
        reader.export_timestamp,
        reader.source_language,
        reader.target_language,
        tuple(reader.target_languages),
        dict(reader.extensions),
    )


def _records(reader: Any) -> Iterator[Any]:
    while batch := reader.read_batch(256):
        yield from batch
