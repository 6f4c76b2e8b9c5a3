"""PO catalogues converted to XLIFF by the native converter, then read back by the XLIFF reader:
every PO field that a catalogue can be rebuilt from comes back."""

from __future__ import annotations

import json
import tempfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import polib  # type: ignore[import-untyped]
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from vemra.data.structure import Data, TranslationStatus
from vemra.parsers.interchange import convert_native_path
from vemra.parsers.xliff.extraction import XliffExtractor

from .xliff_files import RAW

# Text that PO and XML 1.0 can both carry; "\r" is left out, as XML reads it as a line feed.
TEXT = st.text(
    st.characters(codec="utf-8", exclude_categories=("Cs", "Cc", "Cn"), include_characters="\t\n"),
    min_size=1,
    max_size=12,
)
# One comment line: no line break, nothing to strip.
LINE = st.text(
    st.characters(codec="utf-8", exclude_categories=("Cs", "Cc", "Cn", "Zs", "Zl", "Zp")),
    min_size=1,
    max_size=10,
).filter(lambda text: text == text.strip())
# polib writes a header comment line that starts with "," or ":" as a flag or reference line.
HEADER_LINE = LINE.filter(lambda text: text[0] not in ",:")
FLAGS = st.lists(
    st.sampled_from(["fuzzy", "c-format", "no-c-format", "python-format", "range: 0..5"]),
    unique=True,
    max_size=3,
)
PATH = st.from_regex(r"[a-z][a-z0-9_./-]{0,10}", fullmatch=True)
REFERENCES = st.lists(
    st.tuples(PATH, st.one_of(st.just(""), st.integers(1, 9999).map(str))), max_size=3
)


@dataclass
class Entry:
    msgid: str
    msgstr: str
    msgctxt: str | None = None
    msgid_plural: str = ""
    plural_forms: list[str] = field(default_factory=list)
    flags: list[str] = field(default_factory=list)
    references: list[tuple[str, str]] = field(default_factory=list)
    previous: str | None = None
    translator_comments: list[str] = field(default_factory=list)
    extracted_comments: list[str] = field(default_factory=list)


@st.composite
def entries(draw: Any) -> Entry:
    plural = draw(st.booleans())
    return Entry(
        msgid=draw(TEXT),
        msgstr="" if plural else draw(st.one_of(st.just(""), TEXT)),
        msgctxt=draw(st.one_of(st.none(), st.just(""), TEXT)),
        msgid_plural=draw(TEXT) if plural else "",
        plural_forms=draw(st.lists(TEXT, min_size=2, max_size=2)) if plural else [],
        flags=draw(FLAGS),
        references=draw(REFERENCES),
        previous=draw(st.one_of(st.none(), TEXT)),
        translator_comments=draw(st.lists(LINE, unique=True, max_size=2)),
        extracted_comments=draw(st.lists(LINE, unique=True, max_size=2)),
    )


@dataclass
class Catalogue:
    entries: list[Entry]
    metadata: dict[str, str]
    header_comments: list[str]
    header_fuzzy: bool


METADATA_VALUE = st.text(
    st.characters(codec="utf-8", exclude_categories=("Cs", "Cc", "Cn"), exclude_characters='\\"'),
    max_size=10,
).map(str.strip)


@st.composite
def catalogues(draw: Any) -> Catalogue:
    found = draw(st.lists(entries(), min_size=1, max_size=6))
    seen: set[tuple[str | None, str]] = set()
    unique = []
    for entry in found:
        if (entry.msgctxt, entry.msgid) not in seen:
            seen.add((entry.msgctxt, entry.msgid))
            unique.append(entry)
    return Catalogue(
        entries=unique,
        metadata={
            "Project-Id-Version": draw(METADATA_VALUE),
            "Language": "de",
            "Content-Type": "text/plain; charset=UTF-8",
            "Plural-Forms": "nplurals=2; plural=(n != 1);",
        },
        header_comments=draw(st.lists(HEADER_LINE, unique=True, max_size=2)),
        header_fuzzy=draw(st.booleans()),
    )


def write_po(catalogue: Catalogue, path: Path) -> None:
    po = polib.POFile(wrapwidth=0)
    po.metadata = dict(catalogue.metadata)
    po.header = "\n".join(catalogue.header_comments)
    po.metadata_is_fuzzy = catalogue.header_fuzzy
    for entry in catalogue.entries:
        fields: dict[str, Any] = {
            "msgid": entry.msgid,
            "flags": list(entry.flags),
            "occurrences": list(entry.references),
            "tcomment": "\n".join(entry.translator_comments),
            "comment": "\n".join(entry.extracted_comments),
        }
        if entry.msgctxt is not None:
            fields["msgctxt"] = entry.msgctxt
        if entry.previous is not None:
            fields["previous_msgid"] = entry.previous
        if entry.msgid_plural:
            fields["msgid_plural"] = entry.msgid_plural
            fields["msgstr_plural"] = dict(enumerate(entry.plural_forms))
        else:
            fields["msgstr"] = entry.msgstr
        po.append(polib.POEntry(**fields))
    po.save(str(path))


def read_back(catalogue: Catalogue) -> tuple[XliffExtractor, list[tuple[str, Data]]]:
    with tempfile.TemporaryDirectory(prefix="vemra-xliff-po-") as directory:
        po_path = Path(directory) / "catalogue.po"
        xliff_path = Path(directory) / "catalogue.xlf"
        write_po(catalogue, po_path)
        written = convert_native_path(po_path, xliff_path, "po", "xliff", mode="auto")
        assert written == sum(len(e.plural_forms) or 1 for e in catalogue.entries)
        reader = XliffExtractor(str(xliff_path))
        return reader, list(reader.extract(**RAW))


def previous_lines(previous: str | None) -> str | None:
    """The previous msgid's lines as polib writes them (a text with a line break spans several
    lines), without their "#| " prefix: the form the reader keeps."""
    if previous is None:
        return None
    rendered = polib.POEntry(msgid="x", previous_msgid=previous).__unicode__(wrapwidth=0)
    return "\n".join(line[3:] for line in rendered.splitlines() if line.startswith("#| "))


def check_entry(entry: Entry, number: int, units: list[tuple[str, Data]]) -> None:
    plural = bool(entry.msgid_plural)
    expected_ids = [f"po-{number}[{index}]" for index in range(2)] if plural else [f"po-{number}"]
    assert [unit_id for unit_id, _ in units] == expected_ids
    fuzzy = "fuzzy" in entry.flags
    for index, (_, data) in enumerate(units):
        extensions = data.extensions
        assert extensions["po_msgid"] == entry.msgid
        assert extensions.get("po_msgctxt") == entry.msgctxt
        assert extensions.get("flags") == (", ".join(entry.flags) or None)
        references = " ".join(f"{path}:{line}" if line else path for path, line in entry.references)
        assert extensions.get("references") == (references or None)
        assert extensions.get("po_previous") == previous_lines(entry.previous)
        assert data.source == (entry.msgid if index == 0 else entry.msgid_plural)
        translation = entry.plural_forms[index] if plural else entry.msgstr
        if translation:
            assert (data.targets["de"].text, data.target) == (translation, None)
            state = TranslationStatus.NEW if fuzzy else TranslationStatus.TRANSLATED
            assert data.targets["de"].status is state
        else:
            assert (data.targets, data.target) == ({}, None)
        if fuzzy:
            assert data.status is TranslationStatus.DRAFT
        if plural:
            assert data.plural is not None
            assert (data.plural.variant, data.plural.extensions) == (
                entry.msgid_plural,
                {"gettext_index": str(index)},
            )
            assert (extensions["po_msgid_plural"], extensions["gettext_index"]) == (
                entry.msgid_plural,
                str(index),
            )
            assert extensions["po_entry_index"] == str(number)
        else:
            assert data.plural is None
            assert "po_msgid_plural" not in extensions
    comments = [(c.context, c.extensions["po_comment_kind"]) for c in units[0][1].comments]
    assert comments == [(text, "translator") for text in entry.translator_comments] + [
        (text, "extracted") for text in entry.extracted_comments
    ]
    for _, data in units[1:]:
        assert data.comments == []


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(catalogues())
def test_po_fields_survive_the_way_through_xliff(catalogue: Catalogue) -> None:
    reader, items = read_back(catalogue)
    position = 0
    for number, entry in enumerate(catalogue.entries):
        count = 2 if entry.msgid_plural else 1
        check_entry(entry, number, items[position : position + count])
        position += count
    assert position == len(items)
    extensions = reader.extensions
    assert json.loads(extensions["po_metadata_json"]) == catalogue.metadata
    # polib writes an empty header as one empty comment line, which is read back as such.
    assert extensions["po_header_translator_comments"] == "\n".join(catalogue.header_comments)
    assert extensions.get("po_header_flags") == ("fuzzy" if catalogue.header_fuzzy else None)
    assert (reader.source_locale, reader.target_locale) == ("und", "de")


def test_a_known_catalogue_reads_back_whole(tmp_path: Path) -> None:
    catalogue = Catalogue(
        entries=[
            Entry(
                "Save",
                "Sichern",
                msgctxt="menu",
                flags=["c-format", "fuzzy"],
                references=[("src/a.c", "10"), ("src/b.c", "")],
                previous="Store",
                translator_comments=["Checked"],
                extracted_comments=["Button label"],
            ),
            Entry(
                "One file", "", msgid_plural="%d files", plural_forms=["Eine Datei", "%d Dateien"]
            ),
            Entry("Empty context", "", msgctxt=""),
        ],
        metadata={"Language": "de", "Plural-Forms": "nplurals=2; plural=(n != 1);"},
        header_comments=["Team"],
        header_fuzzy=True,
    )
    reader, items = read_back(catalogue)
    assert [unit_id for unit_id, _ in items] == ["po-0", "po-1[0]", "po-1[1]", "po-2"]
    check_entry(catalogue.entries[0], 0, items[:1])
    check_entry(catalogue.entries[1], 1, items[1:3])
    check_entry(catalogue.entries[2], 2, items[3:])
    assert items[3][1].extensions["po_msgctxt"] == ""
    assert reader.extensions["po_header_flags"] == "fuzzy"
