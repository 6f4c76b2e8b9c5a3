"""TMX inline codes under `include_tags`, through the TMX import of a real file: a code whose
partner lies in another segment stands alone, and a file's own pair names never join a pair
that the reader numbered itself."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path

import pytest

from vemra.importers import import_tmx
from vemra.types.content import TagSyntax

HEADER = '<tmx version="1.4"><header srclang="en"/><body>'

CASES: list[tuple[str, str, str]] = [
    ("bpt alone", 'a <bpt i="1">&lt;b&gt;</bpt>b', 'a <bpt id="c0">&lt;b&gt;</bpt>b'),
    ("ept alone", 'a<ept i="1">&lt;/b&gt;</ept> b', 'a<ept id="c0">&lt;/b&gt;</ept> b'),
    (
        "it that names a pair",
        'x <it pos="begin" i="2">&lt;i&gt;</it>y',
        'x <bpt id="c0">&lt;i&gt;</bpt>y',
    ),
    (
        "own i against a generated pair",
        '<hi>a</hi><bpt i="__generated_0">[</bpt>b<ept i="__generated_0">]</ept>',
        '<bpt id="c0" rid="p0"></bpt>a<ept id="c1" rid="p0"></ept>'
        '<bpt id="c2" rid="p1">[</bpt>b<ept id="c3" rid="p1">]</ept>',
    ),
]


@pytest.mark.parametrize("progress", [True, False])
@pytest.mark.parametrize(("segment", "rendered"), [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_inline_codes_of_a_tmx_file(
    segment: str, rendered: str, progress: bool, temp_file: Callable[..., Path]
) -> None:
    unit = (
        f'<tu tuid="u"><tuv xml:lang="en"><seg>{segment}</seg></tuv>'
        f'<tuv xml:lang="de"><seg>{segment}</seg></tuv></tu>'
    )
    path = temp_file(f"{HEADER}{unit}</body></tmx>", "codes.tmx")
    document = import_tmx(
        str(path),
        progress=progress,
        include_tags=True,
        tag_syntax=TagSyntax.XLIFF_12,
        runtime_placeholders=False,
        inline_placeholders=False,
    )
    unit_data = document.data["u"]
    assert unit_data.source == rendered
    assert document.target_locale == "de"
    assert unit_data.targets["de"].text == rendered
