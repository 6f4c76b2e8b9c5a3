"""The parallel TMX reader against the sequential one, on real files read by the native reader."""

from __future__ import annotations

import tempfile
import threading
from collections.abc import Iterator
from pathlib import Path
from typing import Any
from xml.sax.saxutils import escape

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from vemra.data.structure import Data
from vemra.parsers.projection import _UnfinishedItem
from vemra.parsers.tmx.extraction import TmxExtractor
from vemra.parsers.tmx.parallel import TmxParallelOptions, extract_tmx_parallel
from vemra.types.content import _ProjectionOptions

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


def tmx_file(directory: str, unit_elements: list[str]) -> str:
    path = Path(directory) / "units.tmx"
    path.write_text(
        '<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4"><header srclang="en"/>'
        "<body>" + "".join(unit_elements) + "</body></tmx>",
        encoding="utf-8",
    )
    return str(path)


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.lists(units(), max_size=30), OPTIONS, PROJECTIONS)
def test_parallel_equals_sequential(
    unit_list: list[str], options: TmxParallelOptions, projection: dict[str, bool]
) -> None:
    with tempfile.TemporaryDirectory() as directory:
        path = tmx_file(directory, unit_list)
        sequential = outcome(TmxExtractor(path).extract(**projection))
        pooled = outcome(extract_tmx_parallel(path, options=options, **projection))
    assert pooled[1] == sequential[1]
    if sequential[1] is None:
        assert pooled[0] == sequential[0]
        assert len(pooled[0]) == len(unit_list)
    else:
        # A failing batch yields none of its items: the pool stops at a batch boundary.
        assert pooled[0] == sequential[0][: len(pooled[0])]
    assert not [t for t in threading.enumerate() if t.name.startswith("vemra-tmx-project")]


def plain_unit(unit_id: str, source: str, target: str) -> str:
    return (
        f'<tu tuid="{unit_id}"><tuv xml:lang="en"><seg>{source}</seg></tuv>'
        f'<tuv xml:lang="de"><seg>{target}</seg></tuv></tu>'
    )


HANDED_ON = [
    plain_unit("plain", "Open {0}", "Öffne {0}"),
    # Too many placeholders for the reader's projection: left as read, to be projected whole.
    plain_unit("crowded", "%s" * 4097, "x"),
    # Inline codes, which the reader reads with the text: projected there like a plain unit.
    '<tu tuid="coded"><tuv xml:lang="en"><seg>Bold <ph x="1">{0}</ph> %s</seg></tuv></tu>',
    # A note besides, which the reader reads whole: projected there like a plain unit.
    '<tu tuid="annotated"><note>n</note><tuv xml:lang="en"><seg>Bold <ph x="1">{0}</ph></seg>'
    "</tuv></tu>",
    # Markup in a note: the unit is made from its XML here and projected whole by a worker.
    '<tu tuid="noted"><note>n<b/></note><tuv xml:lang="en"><seg>Bold <ph x="1">{0}</ph></seg></tuv>'
    "</tu>",
]


@pytest.mark.parametrize(
    ("include_tags", "expected"),
    [
        (False, {"plain": None, "crowded": False, "coded": None, "annotated": None, "noted": False}),
        (True, {"plain": True, "crowded": False, "coded": True, "annotated": True, "noted": False}),
    ],
)
def test_the_reading_thread_hands_on_only_what_is_left(
    include_tags: bool, expected: dict[str, bool | None]
) -> None:
    # None: finished as read; otherwise an unfinished unit, whose `as_read` says whether only
    # its tags are left.
    with tempfile.TemporaryDirectory() as directory:
        extractor = TmxExtractor(tmx_file(directory, HANDED_ON))
        options = _ProjectionOptions(include_tags=include_tags)
        handed = list(extractor._projected_pass(options, True))
    found: dict[str, bool | None] = {}
    for slot in handed:
        if isinstance(slot, _UnfinishedItem):
            found[slot.unit_id] = slot.as_read
        else:
            assert isinstance(slot, tuple) and len(slot) == 2
            found[slot[0]] = None
    assert found == expected


def test_a_unit_left_as_read_meets_its_error_in_its_batch() -> None:
    units = [plain_unit(f"u{n}", f"Item {n} {{0}}", f"Eintrag {n} {{0}}") for n in range(10)]
    units.insert(7, plain_unit("crowded", "%s" * 4097, "x"))
    with tempfile.TemporaryDirectory() as directory:
        path = tmx_file(directory, units)
        sequential = outcome(TmxExtractor(path).extract())
        pooled = outcome(
            extract_tmx_parallel(path, options=TmxParallelOptions(workers=2, batch_units=3))
        )
    assert sequential[1] is not None and pooled[1] == sequential[1]
    # The batches before the failing one (units 0 to 5) come out whole, projected alike.
    assert [unit_id for unit_id, _ in pooled[0]] == [f"u{n}" for n in range(6)]
    assert pooled[0] == sequential[0][:6]
    assert pooled[0][0][1].tags is not None
