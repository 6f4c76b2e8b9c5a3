"""HTML and IDML imports over their readers: the header they are built with, the bar, the
projection options handed to the reader, and the stream's first unit read at the call."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

import pytest

from vemra import importers
from vemra.data.structure import BaseStructure, StreamingStructure
from vemra.types.content import TagSyntax

from .support import FakeBar, Files, collect, header_of

# Format, its file, the bar of the whole import, the first unit id and its source under the
# default projection.
HTML_TEXT = '<html lang="en"><body><p>Hello %s <b>bold</b></p><p>World</p></body></html>'
KINDS: dict[str, tuple[Callable[[Files], str], str, str, str]] = {
    "html": (
        lambda files: files.html(text=HTML_TEXT),
        "Parsing HTML",
        "html:p:0",
        "Hello {VEMRA_P1} {VEMRA_P2}bold{VEMRA_P3}",
    ),
    "idml": (
        lambda files: files.idml(paragraphs=["Hello %s", "World"]),
        "Parsing IDML",
        "Story_u1:p0",
        "Hello {VEMRA_P1}",
    ),
}
# The first unit with tags rendered as HTML and no placeholders.
RENDERED = {"html": "Hello %s <strong>bold</strong>", "idml": "Hello %s"}


def entry(kind: str, name: str) -> Callable[..., Any]:
    found: Callable[..., Any] = getattr(importers, name.format(kind))
    return found


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_whole_import_with_only_a_path(
    kind: str,
    files: Files,
    bars: list[FakeBar],
) -> None:
    write, bar, first, source = KINDS[kind]
    document = entry(kind, "import_{}")(write(files))
    assert isinstance(document, BaseStructure)
    assert list(document.data) == [first, first[:-1] + "1"]
    assert document.data[first].source == source
    assert document.target_locale is None
    assert document.extensions["input_format"] == kind
    [made] = bars
    assert made.kwargs == {"desc": bar, "unit": "units"} and made.closes == 1


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_header_keeps_no_target_lists(
    kind: str,
    files: Files,
    bars: list[FakeBar],
) -> None:
    write = KINDS[kind][0]
    document = entry(kind, "import_{}")(write(files), "en-US", "de-DE", progress=False)
    header = header_of(document)
    assert header == {
        "source_locale": "en-US",
        "target_locale": "de-DE",
        "target_locales": (),
        "format_version": "0.1",
        "export_origin": "",
        "export_timestamp": "",
        "source_language": header["source_language"],
        "target_language": header["target_language"],
        "target_languages": (),
        "extensions": document.extensions,
    }
    assert (header["source_language"], header["target_language"]) == ("en", "de")
    assert bars == []


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_projection_options_reach_the_reader(
    kind: str,
    files: Files,
) -> None:
    write, _, first, _ = KINDS[kind]
    path = write(files)
    options: dict[str, Any] = {
        "include_tags": True,
        "tag_syntax": TagSyntax.HTML,
        "runtime_placeholders": False,
        "inline_placeholders": False,
    }
    whole = entry(kind, "import_{}")(path, progress=False, **options)
    stream = entry(kind, "stream_{}")(path, **options)
    bridge = entry(kind, "import_{}_async")(path, **options)
    expected = RENDERED[kind]
    assert whole.data[first].source == expected
    assert [(key, unit.source) for key, unit in stream.items][0] == (first, expected)
    assert collect(bridge)[0][1].source == expected


def test_stream_has_its_languages_once_it_returns(files: Files) -> None:
    path = files.html(text='<html lang="fr"><body><p>Bonjour</p><p>Monde</p></body></html>')
    document = importers.stream_html(path)
    assert isinstance(document, StreamingStructure)
    # The reader settles the languages on its first unit, which the call has read already.
    assert (document.source_locale, document.source_language) == ("fr", "fr")
    assert [key for key, _ in document.items] == ["html:p:0", "html:p:1"]
