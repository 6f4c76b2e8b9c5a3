"""The IDML writer against hostile packages, members that lie about their size, broken stories,
unit limits and cancellation: a named refusal, every output as it was, nothing left behind."""

from __future__ import annotations

import asyncio
import json
import re
import struct
import threading
import zipfile
import zlib
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest
from lxml import etree

from tests.exporters.idml.conftest import (
    leftovers,
    package,
    read_units,
    simple,
    snapshot,
    story,
    translated,
)
from tests.parsers.idml.conftest import (
    RawEntry,
    declared_directory_zip,
    many_entries_zip,
    sparse_file,
    write_raw_zip,
)
from vemra.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from vemra.exporters.idml import (
    _decode_range_texts,
    _export_idml,
    _paragraph_index,
    _PlanCursor,
    _preflight_package,
    _ReplacementPlan,
    _ReplacementStore,
    _tagged_replacement_texts,
    export_idml,
    export_idml_async,
)
from vemra.io.atomic import AsyncExportCancelled

STORY = "Stories/Story_a.xml"


def one_unit(story_file: str = STORY, unit_id: str = "Story_a:p0", **header: Any) -> BaseStructure:
    unit = Data(source="s", target="translated", extensions={"story": story_file})
    return BaseStructure("en", None, data={unit_id: unit}, **header)


def bomb(path: Path) -> str:
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr(STORY, story(simple("x")), zipfile.ZIP_DEFLATED)
        archive.writestr("Resources/bomb.xml", b"\0" * 20_000_000, zipfile.ZIP_DEFLATED)
    return str(path)


HOSTILE: list[tuple[str, Callable[[Path], str], str]] = [
    (
        "over 2 GiB on disk",
        lambda d: sparse_file(d / "p.idml", (2 << 30) + 1),
        "IDML package exceeds its compressed size limit",
    ),
    (
        "100,001 entries",
        lambda d: many_entries_zip(d / "p.idml", 100001),
        "IDML package has more than 100000 ZIP entries",
    ),
    (
        "a directory declaring 40 million entries",
        lambda d: declared_directory_zip(d / "p.idml", 40000000, 100001),
        "IDML package has more than 100000 ZIP entries",
    ),
    (
        "a parent folder",
        lambda d: write_raw_zip(
            d / "p.idml", [RawEntry(b"../Stories/Story_a.xml", story(simple("x")))]
        ),
        "unsafe IDML ZIP entry: '../Stories/Story_a.xml'",
    ),
    (
        "an absolute name",
        lambda d: write_raw_zip(d / "p.idml", [RawEntry(b"/etc/passwd")]),
        "unsafe IDML ZIP entry: '/etc/passwd'",
    ),
    (
        "a backslash",
        lambda d: write_raw_zip(d / "p.idml", [RawEntry(b"Stories\\..\\x")]),
        "unsafe IDML ZIP entry: 'Stories\\\\..\\\\x'",
    ),
    (
        "a duplicate name",
        lambda d: write_raw_zip(
            d / "p.idml",
            [
                RawEntry(STORY.encode(), story(simple("x"))),
                RawEntry(STORY.encode(), story(simple("y"))),
            ],
        ),
        "duplicate IDML ZIP entry: Stories/Story_a.xml",
    ),
    (
        "an encrypted entry",
        lambda d: write_raw_zip(d / "p.idml", [RawEntry(b"a.xml", b"x", flag_bits=0x801)]),
        "encrypted IDML ZIP entries are not supported",
    ),
    (
        "a symbolic link",
        lambda d: write_raw_zip(
            d / "p.idml", [RawEntry(b"link", b"/etc", external_attr=0o120777 << 16)]
        ),
        "symbolic-link IDML ZIP entry is not supported: link",
    ),
    (
        "a member over 2 GiB",
        lambda d: write_raw_zip(d / "p.idml", [RawEntry(b"big", b"x", file_size=(2 << 30) + 1)]),
        "IDML ZIP entry exceeds its size limit: big",
    ),
    (
        "a story over 512 MiB",
        lambda d: write_raw_zip(
            d / "p.idml", [RawEntry(STORY.encode(), b"x", file_size=(512 << 20) + 1)]
        ),
        "IDML Story exceeds its decompression limit: Stories/Story_a.xml",
    ),
    (
        "a declared ratio past 1000",
        lambda d: write_raw_zip(d / "p.idml", [RawEntry(b"r", b"xx", file_size=2001)]),
        "suspicious compression ratio in IDML ZIP entry: r",
    ),
    (
        "a decompression bomb",
        lambda d: bomb(d / "p.idml"),
        "suspicious compression ratio in IDML ZIP entry: Resources/bomb.xml",
    ),
]


@pytest.fixture
def outputs(tmp_path: Path) -> Path:
    """An output directory whose packages exist already: they must stay as they were."""
    directory = tmp_path / "out"
    directory.mkdir()
    for name in ("single.idml", "de.idml", "fr.idml"):
        (directory / name).write_bytes(b"old " + name.encode())
    return directory


@pytest.mark.parametrize(
    ("make", "message"), [case[1:] for case in HOSTILE], ids=[case[0] for case in HOSTILE]
)
@pytest.mark.parametrize("per_locale", [False, True])
def test_hostile_packages_are_refused(
    tmp_path: Path,
    private_tempdir: Path,
    outputs: Path,
    make: Callable[[Path], str],
    message: str,
    per_locale: bool,
) -> None:
    source = make(tmp_path)
    before = snapshot(outputs)
    document = one_unit(target_locales=("de", "fr")) if per_locale else one_unit()
    target = outputs if per_locale else outputs / "single.idml"
    with pytest.raises(ValueError) as caught:
        export_idml(document, target, source)
    assert str(caught.value) == message
    assert snapshot(outputs) == before
    assert leftovers(outputs) == [] and leftovers(private_tempdir) == []


def test_limits_are_reached_not_passed(tmp_path: Path) -> None:
    """At each limit the package passes and is written."""
    source = write_raw_zip(
        tmp_path / "p.idml",
        [
            RawEntry(STORY.encode(), story(simple("x"))),
            RawEntry(b"ratio", b"xx", file_size=2000),
            RawEntry(b"empty", b"", compress_size=0),
        ],
    )
    entries = _preflight_package(Path(source), zipfile.ZipFile(source))
    assert [entry.filename for entry in entries] == [STORY, "ratio", "empty"]


def test_100000_entries_pass(tmp_path: Path) -> None:
    source = Path(many_entries_zip(tmp_path / "p.idml", 100000))
    export_idml(one_unit(), tmp_path / "out.idml", source)
    with zipfile.ZipFile(tmp_path / "out.idml") as written:
        assert len(written.infolist()) == 100000
    assert read_units(tmp_path / "out.idml") == {"Story_a:p0": "translated"}


def test_entries_come_back_in_directory_order_with_stories_and_others(tmp_path: Path) -> None:
    source = write_raw_zip(
        tmp_path / "p.idml",
        [
            RawEntry(b"z"),
            RawEntry(b"Stories/Story_b.xml"),
            RawEntry(b"a/"),
            RawEntry(STORY.encode()),
        ],
    )
    entries = _preflight_package(Path(source), zipfile.ZipFile(source))
    assert [entry.filename for entry in entries] == ["z", "Stories/Story_b.xml", "a/", STORY]


def lying_member(name: bytes, data: bytes, declared: int) -> Callable[[Path], str]:
    def make(directory: Path) -> str:
        return write_raw_zip(directory / "p.idml", [RawEntry(name, data, file_size=declared)])

    return make


STORY_DATA = story(simple("x"))


# The archive reader stops a member at its declared size, so data longer than its record
# shows as a checksum error of the reader; shorter data is the writer's own refusal.
@pytest.mark.parametrize(
    ("make", "error", "message"),
    [
        (
            lying_member(b"Resources/r.xml", b"x" * 100, 50),
            zipfile.BadZipFile,
            "Bad CRC-32 for file 'Resources/r.xml'",
        ),
        (
            lying_member(b"Resources/r.xml", b"x" * 100, 150),
            ValueError,
            "IDML ZIP entry size does not match its directory record: Resources/r.xml",
        ),
        (
            lying_member(STORY.encode(), STORY_DATA, len(STORY_DATA) - 1),
            zipfile.BadZipFile,
            "Bad CRC-32 for file 'Stories/Story_a.xml'",
        ),
        (
            lying_member(STORY.encode(), STORY_DATA, len(STORY_DATA) + 1),
            ValueError,
            "IDML Story size does not match its directory record: Stories/Story_a.xml",
        ),
        (
            lying_member(b"Stories/Story_b.xml", STORY_DATA, len(STORY_DATA) + 1),
            ValueError,
            "IDML ZIP entry size does not match its directory record: Stories/Story_b.xml",
        ),
    ],
)
def test_members_that_lie_about_their_size(
    tmp_path: Path,
    private_tempdir: Path,
    outputs: Path,
    make: Callable[[Path], str],
    error: type[Exception],
    message: str,
) -> None:
    source = make(tmp_path)
    before = snapshot(outputs)
    with pytest.raises(error) as caught:
        export_idml(one_unit(), outputs / "single.idml", source)
    assert str(caught.value) == message
    assert snapshot(outputs) == before
    assert leftovers(outputs) == [] and leftovers(private_tempdir) == []


# The parser refuses these before the rewrite could tell that the root never closed.
@pytest.mark.parametrize(
    ("member", "message"),
    [
        (b"", "no element found (line 0)"),
        (b"<!-- only a comment -->", "Start tag expected, '<' not found, line 1, column 24"),
        (b'<?xml version="1.0"?>', "Start tag expected, '<' not found, line 1, column 22"),
        (
            b"<Root><Story><ParagraphStyleRange>",
            "Premature end of data in tag ParagraphStyleRange line 1, line 1, column 35",
        ),
        (b"<Root></Story></Root>", "Opening and ending tag mismatch: Root line 1 and Story"),
        (b"<Root/>trailing", "Extra content at the end of the document, line 1, column 8"),
    ],
)
def test_broken_stories_fail_before_any_output(
    tmp_path: Path, private_tempdir: Path, outputs: Path, member: bytes, message: str
) -> None:
    source = package(tmp_path / "p.idml", {STORY: member})
    before = snapshot(outputs)
    with pytest.raises(etree.XMLSyntaxError) as caught:
        export_idml(one_unit(), outputs / "single.idml", source)
    assert str(caught.value).startswith(message)
    # The parser's error is the parser's; its notes name the package and the story.
    assert caught.value.__notes__ == ["IDML story: " + STORY, "IDML package: " + str(source)]
    assert snapshot(outputs) == before
    assert leftovers(outputs) == [] and leftovers(private_tempdir) == []


def _stored_package(path: Path, members: dict[str, bytes]) -> Path:
    with zipfile.ZipFile(path, "w") as archive:
        for name, data in members.items():
            archive.writestr(name, data, zipfile.ZIP_STORED)
    return path


def _damaged(path: Path, old: bytes, new: bytes) -> Path:
    """The package with the first stored `old` (a member's data) changed to `new`."""
    data = path.read_bytes()
    assert data.count(old) == 1
    path.write_bytes(data.replace(old, new))
    return path


# The ZIP library's own errors pass on as they are, with notes naming the package and the
# member that they name no more than the parser's do.
@pytest.mark.parametrize(
    ("make", "error", "message", "member"),
    [
        (
            lambda path: path.write_bytes(b"not a package") and path,
            zipfile.BadZipFile,
            "File is not a zip file",
            None,
        ),
        (
            lambda path: _damaged(
                _stored_package(path, {"mimetype": b"application/idml", STORY: STORY_DATA}),
                b"application/idml",
                b"applicatiom/idml",
            ),
            zipfile.BadZipFile,
            "Bad CRC-32 for file 'mimetype'",
            "IDML member: mimetype",
        ),
        (
            lambda path: _damaged(
                _stored_package(path, {STORY: STORY_DATA}), b"<Content>x<", b"<Content>y<"
            ),
            zipfile.BadZipFile,
            "Bad CRC-32 for file 'Stories/Story_a.xml'",
            "IDML story: " + STORY,
        ),
    ],
    ids=["not-a-zip", "member-checksum", "story-checksum"],
)
def test_zip_damage_names_the_package_and_the_member(
    tmp_path: Path,
    private_tempdir: Path,
    outputs: Path,
    make: Callable[[Path], Path],
    error: type[Exception],
    message: str,
    member: str | None,
) -> None:
    source = tmp_path / "p.idml"
    make(source)
    before = snapshot(outputs)
    with pytest.raises(error, match="^" + re.escape(message)) as caught:
        export_idml(one_unit(), outputs / "single.idml", source)
    notes = [] if member is None else [member]
    assert caught.value.__notes__ == [*notes, "IDML package: " + str(source)]
    assert snapshot(outputs) == before
    assert leftovers(outputs) == [] and leftovers(private_tempdir) == []


def test_entity_references_are_refused(
    tmp_path: Path, private_tempdir: Path, outputs: Path
) -> None:
    """The declarations are not written, so a reference kept unexpanded would break the story."""
    member = (
        b'<!DOCTYPE r [<!ENTITY e SYSTEM "file:///etc/passwd">]>'
        b"<Root><Story><ParagraphStyleRange><CharacterStyleRange><Content>a&e;b</Content>"
        b"</CharacterStyleRange></ParagraphStyleRange></Story></Root>"
    )
    source = package(
        tmp_path / "p.idml", {STORY: member, "Stories/Story_b.xml": story(simple("x"))}
    )
    before = snapshot(outputs)
    with pytest.raises(ValueError) as caught:
        export_idml(one_unit(), outputs / "single.idml", source)
    assert str(caught.value) == (
        "IDML story refers to the entity &e;, which is neither one of XML's own nor a character "
        "reference"
    )
    assert snapshot(outputs) == before
    assert leftovers(outputs) == [] and leftovers(private_tempdir) == []


@pytest.mark.parametrize(
    ("document", "error", "message"),
    [
        (one_unit(unit_id="Story_a:p" + "0" * 4087), None, None),
        (
            one_unit(unit_id="Story_a:p" + "0" * 4088),
            ValueError,
            "IDML translation unit ID exceeds its size limit",
        ),
        (
            one_unit("../Story_a.xml"),
            ValueError,
            "unsafe IDML translation story path: '../Story_a.xml'",
        ),
        (
            one_unit("Stories//Story_a.xml"),
            ValueError,
            "unsafe IDML translation story path: 'Stories//Story_a.xml'",
        ),
        (
            one_unit("C:Story_a.xml"),
            ValueError,
            "unsafe IDML translation story path: 'C:Story_a.xml'",
        ),
    ],
)
def test_unit_limits(
    tmp_path: Path, private_tempdir: Path, document: BaseStructure, error: Any, message: str | None
) -> None:
    source = package(tmp_path / "p.idml", {STORY: story(simple("x"))})
    if error is None:
        export_idml(document, tmp_path / "out.idml", source)
        assert read_units(tmp_path / "out.idml") == {"Story_a:p0": "translated"}
        return
    with pytest.raises(error) as caught:
        export_idml(document, tmp_path / "out.idml", source)
    assert str(caught.value) == message
    assert not (tmp_path / "out.idml").exists()
    assert leftovers(tmp_path) == [] and leftovers(private_tempdir) == []


def test_a_story_extension_that_is_not_text(tmp_path: Path) -> None:
    source = package(tmp_path / "p.idml", {STORY: story(simple("x"))})
    document = one_unit()
    document.data["Story_a:p0"].extensions["story"] = 7
    with pytest.raises(TypeError, match="^str object expected; got int$"):
        export_idml(document, tmp_path / "out.idml", source)


@pytest.mark.parametrize(
    ("unit_id", "expected"),
    [
        ("Story_a:p7", 7),
        ("Story_a:p007", 7),
        ("Story_a:p9999999", 9999999),
        ("Story_a:p10000000", None),
        ("Story_a:p" + "0" * 4000 + "5", 5),
        ("Story_a:p" + "9" * 4000, None),
        ("Story_a:p", None),
        ("Story_a:p+7", None),
        ("Story_a:p-7", None),
        ("Story_a:p 7", None),
        ("Story_a:p7 ", None),
        ("Story_a:p\u0667", None),
        ("Story_b:p7", None),
        ("Story_a:q7", None),
    ],
)
def test_paragraph_suffixes(unit_id: str, expected: int | None) -> None:
    assert _paragraph_index(unit_id, STORY) == expected


def test_units_without_a_plan_leave_their_paragraphs(tmp_path: Path) -> None:
    source = package(
        tmp_path / "p.idml", {STORY: story(simple("one") + simple("two") + simple("three"))}
    )
    data = {
        "Story_a:p0": Data(source="s", target="x", extensions={}),
        "Story_b:p1": Data(source="s", target="x", extensions={"story": STORY}),
        "Story_a:p1": Data(source="s", target="", extensions={"story": STORY}),
        "Story_a:p2": Data(source="s", target="first", extensions={"story": STORY}),
        "Story_a:p02": Data(source="s", target="last wins", extensions={"story": STORY}),
    }
    export_idml(BaseStructure("en", None, data=data), tmp_path / "out.idml", source)
    assert read_units(tmp_path / "out.idml") == {
        "Story_a:p0": "one",
        "Story_a:p1": "two",
        "Story_a:p2": "last wins",
    }


def test_spool_round_trip(private_tempdir: Path) -> None:
    store = _ReplacementStore()
    try:
        plans = [
            _ReplacementPlan(5, "fünf", {"CharacterStyle/Bold": "fétt", "": "ß"}, "ünd"),
            _ReplacementPlan(2, "zwei", None, None),
            _ReplacementPlan(3, "drei", {}, None),
        ]
        for plan in plans:
            store.put("de", STORY, plan)
        store.put("fr", STORY, _ReplacementPlan(2, "deux", None, None))
        store.finish()
        assert store.has_story("de", STORY) and not store.has_story("de", "Stories/Story_b.xml")
        assert not store.has_story("", STORY)
        assert list(store.iter_story("de", STORY)) == sorted(
            plans, key=lambda plan: plan.paragraph_index
        )
        assert list(store.iter_story("fr", STORY)) == [_ReplacementPlan(2, "deux", None, None)]
        stored = (
            private_tempdir / next(iter(leftovers(private_tempdir))) / "replacements.sqlite3"
        ).read_bytes()
        assert (
            json.dumps(
                {"CharacterStyle/Bold": "fétt", "": "ß"}, ensure_ascii=False, separators=(",", ":")
            ).encode()
            in stored
        )
    finally:
        store.close()
        store.remove(quiet=False)
    assert leftovers(private_tempdir) == []


def test_plan_cursor() -> None:
    cursor = _PlanCursor(
        iter([_ReplacementPlan(2, "a", None, None), _ReplacementPlan(5, "b", None, None)])
    )
    assert [cursor.take(index) for index in (0, 1)] == [None, None]
    assert cursor.take(2) == _ReplacementPlan(2, "a", None, None)
    assert cursor.take(3) is None
    assert cursor.take(5) == _ReplacementPlan(5, "b", None, None)
    assert cursor.take(6) is None
    fresh = _PlanCursor(
        iter([_ReplacementPlan(2, "a", None, None), _ReplacementPlan(5, "b", None, None)])
    )
    assert fresh.take(6) is None
    assert fresh.take(5) is None


def test_plan_cursor_closes_its_plans() -> None:
    closed = []

    def plans() -> Iterator[_ReplacementPlan]:
        try:
            yield _ReplacementPlan(0, "a", None, None)
            yield _ReplacementPlan(1, "b", None, None)
        finally:
            closed.append(True)

    cursor = _PlanCursor(plans())
    cursor.close()
    assert closed == [True]


@pytest.mark.parametrize(
    ("value", "expected"),
    [(None, None), ("{}", {}), ('{"b":"1","a":"é"}', {"b": "1", "a": "é"})],
)
def test_decode_range_texts(value: str | None, expected: Any) -> None:
    decoded = _decode_range_texts(value)
    assert decoded == expected
    assert decoded is None or list(decoded) == list(expected)


@pytest.mark.parametrize("value", ["[]", '{"a":1}', '{"a":null}', '"text"', "3"])
def test_bad_spool_data(value: str) -> None:
    with pytest.raises(ValueError, match="^invalid IDML replacement spool data$"):
        _decode_range_texts(value)


def test_spool_data_that_is_not_json() -> None:
    with pytest.raises(json.JSONDecodeError):
        _decode_range_texts("{")


def test_tagged_replacement_texts() -> None:
    from vemra.data.structure import CodePart, Tags, TextPart
    from vemra.data.tag_types import TieData, TieType

    def tie(code_id: str, kind: TieType, style: str | None = None) -> TieData:
        return TieData(id=code_id, type=kind, attributes={} if style is None else {"style": style})

    tag_map = {
        "o1": tie("o1", TieType.CUSTOM_OPEN, "B"),
        "c1": tie("c1", TieType.CUSTOM_CLOSE),
        "o2": tie("o2", TieType.CUSTOM_OPEN),
        "s": tie("s", TieType.BR_STANDALONE)
        if hasattr(TieType, "BR_STANDALONE")
        else tie("s", TieType.CUSTOM_CLOSE),
        "o3": tie("o3", TieType.CUSTOM_OPEN, "B"),
    }
    parts = [
        TextPart("a"),
        CodePart("o1"),
        TextPart("b"),
        CodePart("missing"),
        CodePart("o2"),
        TextPart("c"),
        CodePart("c1"),
        TextPart("d"),
        CodePart("o3"),
        TextPart("e"),
    ]
    unit = Data(source="s", target="abcde", tags=Tags(target_tag_map=tag_map, target_parts=parts))
    # The opening code inside the open range closes it; "B" met twice keeps its last text.
    assert _tagged_replacement_texts(unit) == ({"B": "e", "": "c"}, "ad")
    assert _tagged_replacement_texts(Data(source="s")) == ({}, None)
    only_plain = Data(source="s", tags=Tags(target_parts=[TextPart("x"), TextPart("y")]))
    assert _tagged_replacement_texts(only_plain) == ({}, "xy")


class CountingToken(threading.Event):
    """A token that answers set from its `after`-th poll on."""

    def __init__(self, after: int) -> None:
        super().__init__()
        self.after = after
        self.polls = 0

    def is_set(self) -> bool:
        self.polls += 1
        return self.polls > self.after


def test_cancellation_at_every_check_leaves_every_output(
    tmp_path: Path, private_tempdir: Path
) -> None:
    """Over its own source and into a second package, cancelled at each poll in turn: staging,
    spooling and writing all stop with both outputs as they were."""
    directory = tmp_path / "out"
    directory.mkdir()
    source = package(directory / "de.idml", {STORY: story(simple("one") + simple("two"))})
    (directory / "fr.idml").write_bytes(b"old")
    document = translated(source)
    for unit in document.data.values():
        unit.targets = {"de": TargetData(text="de"), "fr": TargetData(text="fr")}
    document.target_locales = ("de", "fr")
    before = snapshot(directory)
    after = 0
    while True:
        token = CountingToken(after)
        try:
            _export_idml(document, directory, source, resolve_placeholders=True, cancellation=token)
        except AsyncExportCancelled:
            # The first package may be complete when the second one is cancelled.
            now = snapshot(directory)
            assert now["fr.idml"] == b"old"
            assert now.keys() == before.keys()
            if now["de.idml"] != before["de.idml"]:
                assert read_units(directory / "de.idml") == {"Story_a:p0": "de", "Story_a:p1": "de"}
                source.write_bytes(before["de.idml"])
            assert leftovers(directory) == [] and leftovers(private_tempdir) == []
            after += 1
            continue
        break
    assert after > 20
    assert read_units(directory / "fr.idml") == {"Story_a:p0": "fr", "Story_a:p1": "fr"}


def test_the_failure_of_a_middle_package_keeps_the_ones_around_it(
    tmp_path: Path, private_tempdir: Path
) -> None:
    source = package(tmp_path / "p.idml", {STORY: story(simple("one"))})
    directory = tmp_path / "out"
    (directory / "fr.idml" / "blocked").mkdir(parents=True)
    (directory / "it.idml").write_bytes(b"old")
    document = translated(source, target_locales=("de", "fr", "it"))
    for unit in document.data.values():
        unit.targets = {locale: TargetData(text=locale) for locale in ("de", "fr", "it")}
    with pytest.raises(OSError):
        export_idml(document, directory, source)
    assert read_units(directory / "de.idml") == {"Story_a:p0": "de"}
    assert (directory / "it.idml").read_bytes() == b"old"
    assert leftovers(directory) == [] and leftovers(private_tempdir) == []


def test_cancelling_the_twin_while_it_spools(tmp_path: Path, private_tempdir: Path) -> None:
    source = package(tmp_path / "p.idml", {STORY: story(simple("one") + simple("two"))})
    (tmp_path / "out.idml").write_bytes(b"old")
    reached = threading.Event()
    release = threading.Event()

    def items() -> Iterator[tuple[str, Data]]:
        yield "Story_a:p0", Data(source="s", target="x", extensions={"story": STORY})
        reached.set()
        release.wait(10)
        yield "Story_a:p1", Data(source="s", target="y", extensions={"story": STORY})

    async def run() -> None:
        document = StreamingStructure(items=items(), source_locale="en", target_locale=None)
        task = asyncio.create_task(export_idml_async(document, tmp_path / "out.idml", source))
        await asyncio.to_thread(reached.wait, 10)
        task.cancel()
        release.set()
        with pytest.raises(asyncio.CancelledError):
            await task

    asyncio.run(run())
    assert (tmp_path / "out.idml").read_bytes() == b"old"
    assert leftovers(tmp_path) == [] and leftovers(private_tempdir) == []


def local_extras(path: Path) -> dict[str, bytes]:
    """The extra field of each member's local header."""
    found = {}
    with zipfile.ZipFile(path) as archive, open(path, "rb") as raw:
        for info in archive.infolist():
            raw.seek(info.header_offset)
            header = raw.read(30)
            name_length, extra_length = struct.unpack("<HH", header[26:30])
            raw.seek(name_length, 1)
            found[info.filename] = raw.read(extra_length)
    return found


def extra_ids(extra: bytes) -> list[int]:
    ids = []
    position = 0
    while position + 4 <= len(extra):
        block_id, length = struct.unpack_from("<HH", extra, position)
        ids.append(block_id)
        position += 4 + length
    return ids


def test_a_copied_record_loses_its_stale_zip64_block(tmp_path: Path) -> None:
    data = b"<Styles/>" * 10
    info = zipfile.ZipInfo("Resources/Styles.xml")
    info.compress_type = zipfile.ZIP_DEFLATED
    # What a streaming writer leaves: a ZIP64 block with sizes of its own, then a time block.
    info.extra = struct.pack("<HHQQ", 1, 16, 0, 0) + struct.pack("<HHB4s", 0x5455, 5, 1, b"abcd")
    source = tmp_path / "p.idml"
    with zipfile.ZipFile(source, "w") as archive:
        archive.writestr(STORY, story(simple("one")), zipfile.ZIP_DEFLATED)
        archive.writestr(info, data)
    assert 1 in extra_ids(local_extras(source)["Resources/Styles.xml"])
    export_idml(one_unit(), tmp_path / "out.idml", source)
    extras = local_extras(tmp_path / "out.idml")
    assert extra_ids(extras["Resources/Styles.xml"]) == [0x5455]
    assert extras["Resources/Styles.xml"] == struct.pack("<HHB4s", 0x5455, 5, 1, b"abcd")
    with zipfile.ZipFile(tmp_path / "out.idml") as written:
        assert written.read("Resources/Styles.xml") == data
        assert zlib.crc32(data) == written.getinfo("Resources/Styles.xml").CRC


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: export_idml(object(), "out.idml", "in.idml"),  # type: ignore[arg-type]
            "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure] "
            "object expected; got object",
        ),
        (
            lambda: export_idml(one_unit(), "out.idml", "in.idml", resolve_placeholders=1),  # type: ignore[arg-type]
            "bool object expected; got int",
        ),
        (lambda: _ReplacementPlan("0", "t", None, None), "int object expected; got str"),  # type: ignore[arg-type]
        (lambda: _ReplacementPlan(0, "t", [], None), "dict or None object expected; got list"),  # type: ignore[arg-type]
        (lambda: _ReplacementPlan(0, "t", None, 3), "str or None object expected; got int"),  # type: ignore[arg-type]
        (lambda: _paragraph_index(None, STORY), "str object expected; got None"),  # type: ignore[arg-type]
        (
            lambda: _PlanCursor(iter(["plan"])),
            "vemra.exporters.idml._ReplacementPlan or None object expected; got str",
        ),
    ],
)
def test_wrong_types_are_refused(call: Callable[[], object], message: str) -> None:
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message


@pytest.mark.compiled
def test_the_twin_is_a_coroutine_function_and_plans_are_frozen() -> None:
    import inspect

    assert inspect.iscoroutinefunction(export_idml_async)
    plan = _ReplacementPlan(0, "t", None, None)
    with pytest.raises(AttributeError):
        plan.target_text = "u"  # type: ignore[misc]
