"""The parallel TMX reader against the sequential one, on real files read by the native reader."""

from __future__ import annotations

import tempfile
import threading
from collections.abc import Iterator
from pathlib import Path
from typing import Any
from xml.sax.saxutils import escape

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from vemra.data.structure import Data
from vemra.parsers.tmx.extraction import TmxExtractor
from vemra.parsers.tmx.parallel import TmxParallelOptions, extract_tmx_parallel

TEXTS = st.text(alphabet="abc xyzé漢😀{}%s0<&", min_size=0, max_size=30)
CODES = st.sampled_from(
    [
        "",
        '<ph x="1">{0}</ph>',
        '<bpt i="1">&lt;b&gt;</bpt>bold<ept i="1">&lt;/b&gt;</ept>',
        '<hi>high</hi><x id="2"/>',
    ]
)


@st.composite
def units(draw: Any) -> str:
    source = escape(draw(TEXTS)) + draw(CODES)
    variants = [f'<tuv xml:lang="en"><seg>{source}</seg></tuv>']
    for locale in draw(st.lists(st.sampled_from(["de", "fr-FR", "ja"]), max_size=3, unique=True)):
        variants.append(
            f'<tuv xml:lang="{locale}"><seg>{escape(draw(TEXTS))}{draw(CODES)}</seg></tuv>'
        )
    status = draw(st.sampled_from(["", '<prop type="x-status">approved</prop>', "<note>n</note>"]))
    return "<tu>" + status + "".join(variants) + "</tu>"


OPTIONS = st.builds(
    TmxParallelOptions,
    workers=st.sampled_from([0, 1, 2, 3, 8]),
    batch_units=st.integers(1, 9),
    batch_bytes=st.sampled_from([1024, 1500, 4096, 16777216]),
    max_pending_batches=st.integers(1, 3),
)
PROJECTIONS = st.fixed_dictionaries(
    {
        "include_tags": st.booleans(),
        "runtime_placeholders": st.booleans(),
        "inline_placeholders": st.booleans(),
    }
)


def outcome(items: Iterator[tuple[str, Data]]) -> tuple[list[tuple[str, Data]], str | None]:
    """The items, and the error that ended them, if any (a unit whose target is nothing but an
    inline code is refused by the placeholder projection, whichever way it runs)."""
    produced: list[tuple[str, Data]] = []
    try:
        for item in items:
            produced.append(item)
    except ValueError as error:
        return produced, repr(error)
    return produced, None


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.lists(units(), max_size=30), OPTIONS, PROJECTIONS)
def test_parallel_equals_sequential(
    unit_list: list[str], options: TmxParallelOptions, projection: dict[str, bool]
) -> None:
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "units.tmx"
        path.write_text(
            '<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4"><header srclang="en"/>'
            "<body>" + "".join(unit_list) + "</body></tmx>",
            encoding="utf-8",
        )
        sequential = outcome(TmxExtractor(str(path)).extract(**projection))
        pooled = outcome(extract_tmx_parallel(str(path), options=options, **projection))
    assert pooled[1] == sequential[1]
    if sequential[1] is None:
        assert pooled[0] == sequential[0]
        assert len(pooled[0]) == len(unit_list)
    else:
        # A failing batch yields none of its items: the pool stops at a batch boundary.
        assert pooled[0] == sequential[0][: len(pooled[0])]
    assert not [t for t in threading.enumerate() if t.name.startswith("vemra-tmx-project")]
