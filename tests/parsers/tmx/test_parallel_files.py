"""The parallel TMX reader against the sequential one, on real files read by the native reader."""

from __future__ import annotations

import gc
import tempfile
import threading
from collections.abc import Iterator
from pathlib import Path
from typing import Any
from xml.sax.saxutils import escape

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import vemra.parse
import vemra.stream
from tests.conftest import COMPILED
from vemra.data.structure import Data, TargetData
from vemra.parsers.projection import _UnfinishedItem
from vemra.parsers.tmx import parallel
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


# A unit with too many placeholders for any projection: it fails the default one.
CROWDED = plain_unit("crowded", "%s" * 4097, "x")
# Units of every shape the reader hands on: plain, with placeholders, with inline codes (read
# with the text), with properties and notes (read whole), and with markup in a note (made from
# their XML), in up to three target languages.
SHAPES = [
    *(unit for unit in HANDED_ON if unit != CROWDED),
    plain_unit("placeholders", "%(user)s sent {count} files to %s", "%(user)s: {count} an %s"),
    '<tu tuid="props" changedate="20240101T000000Z"><prop type="x-status">translated</prop>'
    '<prop type="x-po-msgid">Open</prop><note>Button</note><tuv xml:lang="en"><seg>Open '
    '<bpt i="1">&lt;b&gt;</bpt>file<ept i="1">&lt;/b&gt;</ept> %s</seg></tuv>'
    '<tuv xml:lang="de"><seg>Öffne <bpt i="1">&lt;b&gt;</bpt>Datei<ept i="1">&lt;/b&gt;</ept>'
    ' %s</seg></tuv><tuv xml:lang="fr"><seg>Ouvrir <ph x="2">&lt;br/&gt;</ph></seg></tuv></tu>',
    '<tu><tuv xml:lang="en"><seg><hi>high</hi><x id="2"/> {0}</seg></tuv>'
    '<tuv xml:lang="ja"><seg>高い {0}</seg></tuv></tu>',
]


@pytest.mark.parametrize(
    "projection",
    [{}, {"include_tags": True}, {"runtime_placeholders": False, "inline_placeholders": False}],
    ids=["default", "tags", "off"],
)
def test_the_native_size_walk_counts_as_the_package_walk(projection: dict[str, bool]) -> None:
    with tempfile.TemporaryDirectory() as directory:
        items = list(TmxExtractor(tmx_file(directory, SHAPES)).extract(**projection))
    sizer = parallel._native_sizer()
    assert sizer is not None and len(items) == len(SHAPES)
    for unit_id, data in items:
        walked = parallel._estimated_unit_bytes(unit_id, data, None)
        if COMPILED:
            # The compiled records are read natively; interpreted ones are left to the walk.
            assert sizer(unit_id, data) == walked
        assert parallel._estimated_unit_bytes(unit_id, data, sizer) == walked


def _with_utf8(text: str) -> str:
    """`text` with its UTF-8 form kept beside it, which its size then counts."""
    import ctypes

    as_utf8 = ctypes.pythonapi.PyUnicode_AsUTF8
    as_utf8.restype = ctypes.c_char_p
    as_utf8.argtypes = [ctypes.py_object]
    as_utf8(text)
    return text


@pytest.mark.parametrize(
    "text", ["", "a", "plain ascii", "ée", "漢字", "😀 and more", "ü" * 300], ids=repr
)
@pytest.mark.parametrize("utf8", [False, True], ids=["bare", "utf8 kept"])
def test_the_native_size_walk_counts_every_kind_of_str(text: str, utf8: bool) -> None:
    # Made anew (none is a shared one-character str), so that only this test decides whether
    # a UTF-8 form is kept.
    text = "".join(list(text))
    if utf8:
        before = text.__sizeof__()
        text = _with_utf8(text)
        assert text.isascii() or text.__sizeof__() > before
    unit = Data(text, text, {"de": TargetData(text)}, extensions={text: text})
    sizer = parallel._native_sizer()
    assert sizer is not None
    walked = parallel._estimated_unit_bytes("u" + text, unit, None)
    if COMPILED:
        assert sizer("u" + text, unit) == walked
    assert parallel._estimated_item_bytes(("u" + text, unit)) == walked


class _Text(str):
    def __sizeof__(self) -> int:
        return 1000


def test_the_native_size_walk_leaves_what_it_does_not_know_to_the_package() -> None:
    sizer = parallel._native_sizer()
    assert sizer is not None
    unit = Data("source", extensions={"note": _Text("x")})
    # A str of another class counts what its own method says.
    assert sizer("u", unit) is None
    assert parallel._estimated_item_bytes(("u", unit)) == parallel._estimated_unit_bytes(
        "u", unit, None
    )
    assert (
        parallel._estimated_item_bytes(("u", unit))
        - parallel._estimated_item_bytes(("u", Data("source", extensions={"note": "x"})))
        == 1000 - "x".__sizeof__()
    )
    refused = Data("source", extensions={"count": 1})  # type: ignore[dict-item]
    assert sizer("u", refused) is None
    with pytest.raises(TypeError, match="str object expected; got int"):
        parallel._estimated_item_bytes(("u", refused))


@pytest.mark.parametrize("enabled", [True, False])
def test_the_pool_leaves_the_collector_as_the_caller_has_it(enabled: bool) -> None:
    units = [plain_unit(f"u{n}", f"Item {n} {{0}}", f"Eintrag {n} {{0}}") for n in range(40)]
    was_enabled = gc.isenabled()
    try:
        if not enabled:
            gc.disable()
        with tempfile.TemporaryDirectory() as directory:
            path = tmx_file(directory, units)
            options = TmxParallelOptions(workers=2, batch_units=6)
            # The caller's own code between two items runs with the collector as it set it.
            states = [gc.isenabled() for _ in extract_tmx_parallel(path, options=options)]
        assert states == [enabled] * len(units)
        assert gc.isenabled() is enabled
    finally:
        if was_enabled:
            gc.enable()


@pytest.mark.parametrize("workers", [2, 4])
@pytest.mark.parametrize("batch_units", [1, 7, 5000])
@pytest.mark.parametrize("failing", [False, True])
def test_the_pool_reads_as_one_worker(workers: int, batch_units: int, failing: bool) -> None:
    units = [SHAPES[n % len(SHAPES)].replace('tuid="', f'tuid="{n}-') for n in range(60)]
    if failing:
        units.insert(23, CROWDED)
    one = TmxParallelOptions(workers=1)
    pooled = TmxParallelOptions(workers=workers, batch_units=batch_units)
    with tempfile.TemporaryDirectory() as directory:
        path = tmx_file(directory, units)
        expected = outcome(iter(vemra.stream.tmx_parallel(path, options=one).items))
        found = outcome(iter(vemra.stream.tmx_parallel(path, options=pooled).items))
        if not failing:
            document = vemra.parse.tmx_parallel(path, options=pooled, progress=False)
            assert list(document.data.items()) == expected[0]
    assert found[1] == expected[1]
    if failing:
        # The units of the batches before the failing unit's, then its error.
        assert expected[1] is not None
        failed_at = len(expected[0])
        assert found[0] == expected[0][: failed_at - failed_at % batch_units]
    else:
        assert expected[1] is None and found[0] == expected[0] and len(found[0]) == len(units)
