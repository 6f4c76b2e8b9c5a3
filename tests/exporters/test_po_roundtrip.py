"""Random documents written as PO and read back with the package's native PO reader give back
their ids, contexts, texts, flags, references, previous values and plural forms."""

from __future__ import annotations

import tempfile
from collections.abc import Callable
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import polib  # type: ignore[import-untyped]
from hypothesis import given, settings
from hypothesis import strategies as st

from vemra.data.structure import (
    BaseStructure,
    Comment,
    Data,
    Plural,
    StreamingStructure,
    TranslationStatus,
)
from vemra.exporters.po import _apply_previous, _is_xml_1_0, export_po
from vemra.parsers.interchange import try_native_po_materialize
from vemra.parsers.po import PoExtractor
from vemra.parsers.po.stream import _ESCAPES

# Id and word characters: no "_" (it ends every unit's numbered prefix), no brackets, commas,
# colons or U+0004, which the unit id rules give a meaning.
WORD = st.text(alphabet="abcXYZ019 .-!é中\U0001f600", max_size=40)
# Texts of msgids, translations and previous values: line breaks, quotes and backslashes too.
TEXT = st.text(alphabet='ab Z\n\r\t"\\é中\U0001f600', max_size=30)
FLAG = st.text(alphabet="abcdef-", min_size=1, max_size=8).filter(lambda flag: flag != "fuzzy")
PATH = st.text(alphabet="abz/.-", min_size=1, max_size=12)
LINE = st.sampled_from(["", "1", "42", "007"])


@dataclass
class Expected:
    """What the reader must give back for one entry."""

    identity: str
    msgctxt: str | None
    msgid: str
    obsolete: bool = False
    target: str = ""
    draft: bool = False
    flags: list[str] = field(default_factory=list)
    references: list[tuple[str, str]] = field(default_factory=list)
    previous: tuple[str | None, str | None, str | None] = (None, None, None)
    # Plural entries: the plural source and the text of every form index.
    msgid_plural: str | None = None
    forms: dict[int, str] = field(default_factory=dict)


@st.composite
def singular(draw: st.DrawFn, number: int) -> tuple[str, Data, Expected]:
    kind = draw(st.sampled_from(["plain", "natural", "context", "non-xml", "suffix", "msgid"]))
    tail = draw(WORD)
    text = draw(TEXT)
    source = f"s{number}_" + text
    msgctxt: str | None = None
    msgid = source
    extensions: dict[str, Any] = {}
    if kind == "plain":
        unit_id = f"u{number}_" + tail
    elif kind == "natural":
        unit_id = source = msgid = f"u{number}_" + text
    elif kind == "context":
        msgctxt = draw(WORD)
        msgid = f"m{number}_" + text
        unit_id = msgctxt + "\x04" + msgid
    elif kind == "non-xml":
        unit_id = f"u{number}_\x01" + tail
    elif kind == "msgid":
        unit_id = f"u{number}_" + tail
        extensions["vemra_unit_id"] = unit_id
        msgid = extensions["po_msgid"] = f"m{number}_" + text
    else:
        unit_id = f"u{number}_" + tail + f"[{draw(st.integers(0, 99))}]"
    target = draw(st.one_of(st.none(), TEXT))
    draft = draw(st.booleans())
    flags = draw(st.lists(FLAG, max_size=3))
    if flags or draw(st.booleans()):
        extensions["flags"] = ", ".join(flags)
    references = draw(st.lists(st.tuples(PATH, LINE), max_size=3))
    if references:
        extensions["references"] = ", ".join(
            path + ":" + line if line else path for path, line in references
        )
    previous = draw(st.tuples(*[st.one_of(st.none(), TEXT)] * 3))
    lines = [
        keyword + ' "' + polib.escape(value) + '"'
        for keyword, value in zip(("msgctxt", "msgid", "msgid_plural"), previous, strict=True)
        if value is not None
    ]
    if lines:
        extensions["po_previous"] = "\n".join(lines)
    obsolete = draw(st.integers(0, 9)) == 0
    if obsolete:
        extensions["obsolete"] = "yes"
    comments = [
        Comment(word, extensions={"po_comment_kind": kind})
        for word, kind in draw(
            st.lists(st.tuples(WORD, st.sampled_from(["translator", "extracted"])), max_size=2)
        )
    ]
    unit = Data(
        source=source,
        target=target,
        status=TranslationStatus.DRAFT if draft else TranslationStatus.TRANSLATED,
        comments=comments,
        extensions=extensions,
    )
    expected = Expected(
        identity=unit_id,
        msgctxt=msgctxt,
        msgid=msgid,
        obsolete=obsolete,
        target=target or "",
        draft=draft,
        flags=flags,
        references=references,
        previous=previous,
    )
    return (unit_id, unit, expected)


@st.composite
def plural_group(draw: st.DrawFn, number: int) -> tuple[list[tuple[str, Data]], Expected]:
    base = f"g{number}_" + draw(WORD)
    indexes = draw(st.lists(st.integers(0, 12), min_size=1, max_size=5, unique=True))
    plural_source = f"p{number}_" + draw(TEXT)
    units: list[tuple[str, Data]] = []
    for index in indexes:
        target = draw(st.one_of(st.none(), TEXT))
        extensions = {"gettext_index": str(index)} if draw(st.booleans()) else {}
        unit = Data(
            source=f"s{number}_one",
            target=target,
            plural=Plural(plural_source),
            extensions=extensions,
        )
        units.append((f"{base}[{index}]", unit))
    expected = Expected(
        identity=base, msgctxt=None, msgid=f"s{number}_one", msgid_plural=plural_source
    )
    return (units, expected)


@st.composite
def documents(draw: st.DrawFn) -> tuple[list[tuple[str, Data]], list[Expected]]:
    """Units in a random order in which each plural group keeps its first unit first, and the
    entries in output order."""
    count = draw(st.integers(0, 8))
    group_count = draw(st.integers(0, 3))
    singulars = [draw(singular(number)) for number in range(count)]
    groups = [draw(plural_group(count + number)) for number in range(group_count)]
    pieces: list[tuple[int, int]] = [(-1, number) for number in range(count)]
    for group, (units, _) in enumerate(groups):
        pieces.extend((group, index) for index in range(len(units)))
    order = draw(st.permutations(pieces))
    # A group's entry sits where its first unit comes, whose text stands at index 0 until a
    # form claims that index.
    seen: set[int] = set()
    items: list[tuple[str, Data]] = []
    expected: list[Expected] = []
    for group, number in order:
        if group < 0:
            unit_id, unit, entry = singulars[number]
            items.append((unit_id, unit))
            expected.append(entry)
            continue
        units, entry = groups[group]
        items.append(units[number])
        if group not in seen:
            seen.add(group)
            entry.forms = {0: units[number][1].target or ""}
            for unit_id, unit in units:
                entry.forms[int(unit_id.rpartition("[")[2][:-1])] = unit.target or ""
            expected.append(entry)
    return (items, expected)


def expected_id(entry: Expected, index: int) -> str:
    """The id the reader gives: the marker's or the msgid's when they decode, else po-N."""
    identity = entry.identity
    if identity and _is_xml_1_0(identity):
        return identity
    if entry.msgctxt is None and entry.msgid and _is_xml_1_0(entry.msgid):
        return entry.msgid
    return f"po-{index}"


def flag_list(unit: Data) -> list[str]:
    raw = unit.extensions.get("flags")
    return raw.split(", ") if raw else []


def reference_list(unit: Data) -> list[tuple[str, str]]:
    raw = unit.extensions.get("references")
    if not raw:
        return []
    pairs = []
    for piece in raw.split(", "):
        path, colon, line = piece.rpartition(":")
        pairs.append((path, line) if colon else (piece, ""))
    return pairs


def previous_of(unit: Data) -> tuple[str | None, str | None, str | None]:
    entry = polib.POEntry(msgid="")
    _apply_previous(entry, unit.extensions.get("po_previous", ""))
    return (entry.previous_msgctxt, entry.previous_msgid, entry.previous_msgid_plural)


@settings(max_examples=80, deadline=None)
@given(documents(), st.booleans())
def test_round_trip_through_the_native_reader(
    generated: tuple[list[tuple[str, Data]], list[Expected]], in_memory: bool
) -> None:
    items, expected = generated
    document: Any
    if in_memory:
        document = BaseStructure(source_locale="en", target_locale=None, data=dict(items))
    else:
        document = StreamingStructure(source_locale="en", target_locale=None, items=iter(items))
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "round.po"
        export_po(document, path)
        read = list(try_native_po_materialize(path).data.items())
    got: list[tuple[Any, ...]] = []
    want: list[tuple[Any, ...]] = []
    index = 0
    for entry in expected:
        if entry.obsolete:
            continue
        unit_id = expected_id(entry, index)
        index += 1
        if entry.msgid_plural is None:
            want.append(
                (
                    unit_id,
                    entry.msgctxt,
                    entry.msgid,
                    entry.target or None,
                    entry.draft,
                    entry.flags,
                    entry.references,
                    entry.previous,
                )
            )
            continue
        for form in sorted(entry.forms):
            want.append(
                (
                    unit_id if form == 0 else f"{unit_id}[{form}]",
                    entry.msgid if form == 0 else entry.msgid_plural,
                    entry.forms[form] or None,
                    str(form),
                )
            )
    for unit_id, unit in read:
        if unit.plural is None:
            got.append(
                (
                    unit_id,
                    unit.extensions.get("po_msgctxt"),
                    unit.extensions["po_msgid"],
                    unit.target,
                    unit.status is TranslationStatus.DRAFT,
                    flag_list(unit),
                    reference_list(unit),
                    previous_of(unit),
                )
            )
        else:
            got.append((unit_id, unit.source, unit.target, unit.plural.extensions["gettext_index"]))
    assert got == want


def test_every_escape_of_the_shared_table_reads_and_writes_back(
    temp_file: Callable[..., Path], tmp_path: Path
) -> None:
    # The PO reader's escape table is the writer's too (it decodes previous values with it):
    # each of its escapes, read in a msgid, a msgstr and a previous msgid, is written back as
    # the same text, which both readers (the package's own and the native one) give again.
    literal = '"' + "".join("\\" + letter for letter in _ESCAPES) + '"'
    text = "".join(_ESCAPES.values())
    source = temp_file(
        'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n'
        f"#| msgid {literal}\nmsgid {literal}\nmsgstr {literal}\n",
        "escapes.po",
    )
    read = dict(PoExtractor(str(source), "en", "de").extract())
    for units in (read, try_native_po_materialize(source).data):
        assert [(unit.source, unit.target, previous_of(unit)) for unit in units.values()] == [
            (text, text, (None, text, None))
        ]
    written = tmp_path / "written.po"
    export_po(BaseStructure(source_locale="en", target_locale="de", data=read), written)
    for units in (
        dict(PoExtractor(str(written), "en", "de").extract()),
        try_native_po_materialize(written).data,
    ):
        assert [(unit.source, unit.target, previous_of(unit)) for unit in units.values()] == [
            (text, text, (None, text, None))
        ]
