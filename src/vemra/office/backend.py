"""The in-process DOCX and PPTX backend: source intake, package checks, part selection and
the walks that turn WordprocessingML and PresentationML parts into units.

Unit ids are the only link between an extracted unit and its place in the package: they
are computed from the part name and the position of a node, so every walk here numbers the
nodes of a part the same way the rewriters do. Comments and processing instructions stay
nodes of a parsed part; they have no element name, so the walks pass over them, but they
still take their place in every numbering of all nodes. (A part that declares an entity is
refused as it is parsed, so no entity reference is ever a node.)
"""

from __future__ import annotations

import copy
import inspect
import io
import os
import posixpath
import shutil
import tempfile
import threading
import zipfile
import zlib
from collections.abc import Generator, Iterable, Iterator, Mapping
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any, Final, Protocol, TypeAlias, cast, final

from lxml import etree

from vemra.core.checks import wrong_type as _wrong_type
from vemra.core.collector import CollectorPause
from vemra.core.logger import logger
from vemra.data.structure import (
    AdjacentContext,
    BaseStructure,
    Data,
    Meta,
    StreamingStructure,
    TranslationStatus,
)
from vemra.data.targets import StreamingTargetSplit, select_target
from vemra.export_projection import _close_iterator, prepare_export_document
from vemra.format_detection import _without_zip64_extra, _ZipDirectoryScanner
from vemra.io.atomic import (
    _close_spool_database,
    _open_spool_database,
    raise_if_cancelled,
    run_cancellable_export,
)
from vemra.io.filenames import (
    FILENAME_COLLISION,
    FILENAME_TOO_LONG,
    RESERVED_LOCALE,
    TOO_MANY_OUTPUTS,
    LocaleFilenameError,
    locale_output_names,
)
from vemra.office.errors import (
    OfficePackageError,
    OfficeReinsertionError,
    OfficeUnsupportedPackageError,
    OfficeValidationError,
)
from vemra.office.models import OfficeExportResult, OfficeWarning
from vemra.office.options import (
    ExtraTranslationPolicy,
    MissingTranslationPolicy,
    OfficeExportOptions,
    OfficeImportOptions,
    OfficeValidationMode,
)
from vemra.parsers.async_bridge import AsyncExtractionBridge
from vemra.parsers.projection import ExtractItem, project_items
from vemra.placeholders import PlaceholderSyntax
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

# The spool database is opened by the first call that needs one.
if TYPE_CHECKING:
    import sqlite3

# Chunk size of every streamed copy or hash of the module.
_COPY_BUFFER_BYTES: Final = 1048576
CONTENT_TYPES: Final = "[Content_Types].xml"
_MACRO_PACKAGE_ERROR: Final = "Macro-enabled Office packages are not supported"
DOCX_MAIN_TYPES: Final = {
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"
}
PPTX_MAIN_TYPES: Final = {
    "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"
}
WORD_PART_PREFIXES: Final = (
    "word/document.xml",
    "word/header",
    "word/footer",
    "word/footnotes.xml",
    "word/endnotes.xml",
    "word/comments.xml",
)
PRESENTATION_NS: Final = "http://schemas.openxmlformats.org/presentationml/2006/main"
DRAWING_NS: Final = "http://schemas.openxmlformats.org/drawingml/2006/main"
WORD_NS: Final = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
REL_NS: Final = "http://schemas.openxmlformats.org/package/2006/relationships"
XML_SPACE: Final = "{http://www.w3.org/XML/1998/namespace}space"
PPTX_METADATA_PROPERTIES: Final = frozenset(
    {
        "category",
        "contentStatus",
        "coverage",
        "creator",
        "description",
        "identifier",
        "keywords",
        "language",
        "publisher",
        "relation",
        "rights",
        "source",
        "subject",
        "title",
        "type",
    }
)

# The namespace Office documents bind to the prefix "r": the presentation's slide list
# names its slides by relationship ids in it.
_OFFICE_RELATIONSHIPS_NS: Final = (
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
)
_WORD_PARAGRAPH: Final = "{" + WORD_NS + "}p"
_DRAWING_PARAGRAPH: Final = "{" + DRAWING_NS + "}p"
_SLIDE_ID: Final = "{" + PRESENTATION_NS + "}sldId"
_SLIDE_RELATIONSHIP_ID: Final = "{" + _OFFICE_RELATIONSHIPS_NS + "}id"
_RELATIONSHIP: Final = "{" + REL_NS + "}Relationship"
_HIDDEN_SHOW_VALUES: Final = frozenset({"0", "false", "no", "off"})
_PRESENTATION_PART: Final = "ppt/presentation.xml"
_PRESENTATION_RELATIONSHIPS: Final = "ppt/_rels/presentation.xml.rels"
_SLIDE_PREFIX: Final = "ppt/slides/slide"
_NOTES_SLIDE_PREFIX: Final = "ppt/notesSlides/notesSlide"


@dataclass(frozen=True, slots=True)
class _SourceFile:
    """A source package as one local file with its fingerprint; `cleanup` is the temporary
    copy the intake removes when the caller is done, None for the caller's own file."""

    path: Path
    fingerprint: str
    cleanup: Path | None = None


@final
class _OfficeUnit:
    """One extracted unit on its way to the adjacent-context pass: a frozen record of four
    fields. A compiled class of read-only properties, since a frozen dataclass is made by an
    interpreted constructor that costs as much as the unit's data."""

    _unit_id: str
    _data: Data
    _part: str
    _paragraph_index: int

    def __init__(self, unit_id: str, data: Data, part: str, paragraph_index: int) -> None:
        self._unit_id = unit_id
        self._data = data
        self._part = part
        self._paragraph_index = paragraph_index

    @property
    def unit_id(self) -> str:
        return self._unit_id

    @property
    def data(self) -> Data:
        return self._data

    @property
    def part(self) -> str:
        return self._part

    @property
    def paragraph_index(self) -> int:
        return self._paragraph_index

    def _fields(self) -> tuple[str, Data, str, int]:
        return (self._unit_id, self._data, self._part, self._paragraph_index)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, _OfficeUnit):
            return NotImplemented
        return self._fields() == other._fields()

    def __repr__(self) -> str:
        return (
            f"_OfficeUnit(unit_id={self._unit_id!r}, data={self._data!r}, "
            f"part={self._part!r}, paragraph_index={self._paragraph_index!r})"
        )


@dataclass(slots=True)
class _RewriteProgress:
    """How many translations the part rewriters of one package have written so far."""

    units_consumed: int = 0


class _ClosableIterator(Protocol):
    def __iter__(self) -> Iterator[Any]: ...
    def __next__(self) -> Any: ...
    def close(self) -> None: ...


# --- Shared helpers -----------------------------------------------------------------------


def _parse_xml(data: bytes, part: str) -> etree._Element:
    """The root element of one Office XML part, parsed by a parser that expands no entity,
    fetches nothing and keeps the library's size and depth limits."""
    root: etree._Element = _parse_xml_with(data, part, None)
    return root


# The tree parser of each thread. Making a parser and its context costs about as much as
# parsing a small part, and a package has thousands; the library starts every parse from a
# reset context and keeps nothing of a parsed document in the parser, and a thread runs one
# parse at a time (a tree parser calls no code of ours).
_TREE_PARSERS: Final = threading.local()


def _xml_parser(target: object) -> Any:
    return etree.XMLParser(
        resolve_entities=False,
        no_network=True,
        huge_tree=False,
        recover=False,
        target=cast(Any, target),
    )


def _parse_xml_with(data: bytes, part: str, target: object) -> Any:
    """What parsing one part gives: its tree without a target, else what the target's
    `close` returns; the target sees the events of the same parse, so a part is refused or
    accepted alike either way."""
    if target is None:
        parser: etree.XMLParser | None = getattr(_TREE_PARSERS, "parser", None)
        if parser is None:
            parser = _xml_parser(None)
            _TREE_PARSERS.parser = parser
    else:
        parser = _xml_parser(target)
    try:
        parsed = etree.fromstring(data, parser)
    except etree.XMLSyntaxError as error:
        if target is not None:
            # A target parser takes an entity declaration for malformed XML: the tree parser
            # tells the two apart, and names the entity.
            _parse_xml_with(data, part, None)
        malformed = OfficePackageError("Malformed XML in Office part " + part)
        # Set by hand: the compiled build loses a cause given by "raise ... from" here.
        malformed.__cause__ = error
        raise malformed  # noqa: B904 - the cause is set just above
    if target is None:
        _refuse_declared_entities(parsed, part)
    return parsed


def _refuse_declared_entities(root: etree._Element, part: str) -> None:
    """Refuses a part that declares an entity. Entities are not expanded, so a reference to
    one would cut the text around it as it is read and survive as a reference that nothing
    declares once the part is written again; Office never writes a declaration."""
    dtd = root.getroottree().docinfo.internalDTD
    if dtd is None:
        return
    for entity in dtd.entities():
        name = str(entity.name)
        raise OfficePackageError(
            f"Office part {part} declares the entity {name}, which is not supported"
        )


def _local_name(tag: str | bytes) -> str:
    """The tag without its namespace: what follows the first closing brace."""
    text = tag.decode("utf-8") if isinstance(tag, bytes) else tag
    _, brace, rest = text.partition("}")
    return rest if brace else text


def _tag(node: etree._Element) -> object:
    # Read untyped: the tag of a comment, an instruction or an entity is a function, which a
    # typed read would refuse.
    return cast(Any, node).tag


def _node_name(node: etree._Element) -> str | None:
    """The local name of an element; None for a comment, a processing instruction or an
    entity reference, whose tag is not a name. Walks skip those nodes but count them."""
    tag = _tag(node)
    if isinstance(tag, str):
        return _local_name(tag)
    return None


def _numbered_elements(root: etree._Element) -> Generator[tuple[int, etree._Element]]:
    """The elements of a tree in document order, each with its number among all nodes of
    the tree (the root being 0): comments, instructions and entities are counted, not given."""
    for number, node in enumerate(root.iter()):
        if isinstance(_tag(node), str):
            yield (number, node)


def _base_language(locale: str | None) -> str | None:
    if not locale:
        return None
    return locale.replace("_", "-").split("-", 1)[0].lower()


def _sha256_file(path: Path, limit: int, cancellation: threading.Event | None) -> str:
    """The fingerprint of a file read in bounded chunks; a file longer than `limit` bytes is
    refused as soon as the running count passes it."""
    import hashlib

    digest = hashlib.sha256()
    total = 0
    with open(path, "rb") as handle:
        while True:
            raise_if_cancelled(cancellation)
            chunk = handle.read(_COPY_BUFFER_BYTES)
            if not chunk:
                break
            total += len(chunk)
            if total > limit:
                raise OfficePackageError("Office source exceeds max_compressed_bytes")
            digest.update(chunk)
    return "sha256:" + digest.hexdigest()


def _use_worker() -> bool:
    """Whether this request goes to the Office worker; read afresh at every call."""
    if os.environ.get("VEMRA_OFFICE_BACKEND", "").lower() == "python":
        return False
    from vemra.office.process import worker_available

    return worker_available()


def _document_extensions(file_format: str, fingerprint: str, source_file: str) -> dict[str, str]:
    """The document-level extension keys of an imported Office document."""
    from vemra.office.runtime import load_runtime_info

    runtime = load_runtime_info()
    extensions = {
        "input_format": file_format,
        "office.worker_version": runtime.worker_version,
        "office.protocol_version": f"{runtime.protocol_major}.{runtime.protocol_minor}",
    }
    if fingerprint:
        extensions["office.source_fingerprint"] = fingerprint
    if source_file:
        extensions["source_file"] = source_file
    if runtime.openxml_sdk_version:
        extensions["office.openxml_sdk_version"] = runtime.openxml_sdk_version
    return extensions


def _selected_document(
    document: BaseStructure | StreamingStructure, target_locale: str | None
) -> BaseStructure | StreamingStructure:
    """The document narrowed to `target_locale` when it is an in-memory document that has
    that target; otherwise the document itself."""
    if not isinstance(document, BaseStructure) or not target_locale:
        return document
    if target_locale not in document.target_locales:
        return document
    return select_target(document, target_locale)


def _source_document_from_extensions(document: BaseStructure | StreamingStructure) -> str | None:
    value = document.extensions.get("source_file")
    if value is None or isinstance(value, str):
        return value
    raise _wrong_type("str or None", value)


def _utf8_text_bytes(text: str) -> int:
    """The UTF-8 size of `text`, a lone surrogate counting 3, without encoding it."""
    total = 0
    for character in text:
        code = ord(character)
        if code <= 0x7F:
            total += 1
        elif code <= 0x7FF:
            total += 2
        elif code <= 0xFFFF:
            total += 3
        else:
            total += 4
    return total


def _xml_escaped_upper_bytes(text: str, *, attribute: bool = False) -> int:
    """An upper bound on the bytes `text` takes once the XML writer has escaped it."""
    total = 0
    for character in text:
        if character == "&":
            total += 5
        elif character == "<" or character == ">":
            total += 4
        elif character == "\r":
            total += 5
        elif attribute and character == '"':
            total += 6
        elif attribute and (character == "\t" or character == "\n"):
            total += 5
        else:
            total += _utf8_text_bytes(character)
    return total


def _part_stem(part: str) -> str:
    """The part name's last component without its final extension, as `posixpath.splitext`
    takes it off (leading dots are not an extension), without its interpreted frame."""
    name = part[part.rfind("/") + 1 :]
    dot = name.rfind(".")
    if dot > 0 and name[:dot].lstrip("."):
        return name[:dot]
    return name


# --- Unit records and adjacent context ----------------------------------------------------


def _office_data(text: str, file_format: str, part: str, container: str, fingerprint: str) -> Data:
    """The data of one extracted unit, with the extension keys every Office unit carries."""
    return Data(
        source=text,
        meta=Meta(),
        status=TranslationStatus.UNKNOWN,
        extensions={
            "input_format": file_format,
            "office.format": file_format,
            "office.part": part,
            "office.container": container,
            "office.source_fingerprint": fingerprint,
        },
    )


def _office_part(data: Data) -> str:
    value = data.extensions.get("office.part", "")
    if not isinstance(value, str):
        raise _wrong_type("str", value)
    return value


_END: Final = object()


def _next_office_unit(units: Iterator[object]) -> _OfficeUnit | None:
    unit = next(units, _END)
    if unit is _END:
        return None
    if not isinstance(unit, _OfficeUnit):
        raise _wrong_type("vemra.office.backend._OfficeUnit", unit)
    return unit


def _with_adjacent_context(units: Iterable[object]) -> Generator[ExtractItem]:
    """The units as (id, data) pairs, each linked to its neighbours in the same part; one
    record of look-ahead, and the source closed however the pass ends."""
    iterator = iter(units)
    try:
        previous: _OfficeUnit | None = None
        current = _next_office_unit(iterator)
        while current is not None:
            following = _next_office_unit(iterator)
            data = current.data
            if previous is not None and previous.part == current.part:
                data.previous_context = AdjacentContext(previous.unit_id, previous.data.source)
            if following is not None and following.part == current.part:
                data.next_context = AdjacentContext(following.unit_id, following.data.source)
            yield (current.unit_id, data)
            previous = current
            current = following
    finally:
        _close_iterator(iterator)


def _next_office_item(items: Iterator[object]) -> ExtractItem | None:
    item = next(items, _END)
    if item is _END:
        return None
    if (
        isinstance(item, tuple)
        and len(item) == 2
        and isinstance(item[0], str)
        and type(item[1]) is Data
    ):
        unit_id: str = item[0]
        data: Data = item[1]
        return (unit_id, data)
    raise _wrong_type("tuple[str, vemra.data.structure.Data]", item)


def _with_adjacent_context_items(
    items: Iterator[object], fingerprint: str
) -> Generator[ExtractItem]:
    """The same pass over (id, data) pairs of the worker, each given the source fingerprint
    where it has none; pairs without a part count as one part."""
    try:
        previous: ExtractItem | None = None
        current = _next_office_item(items)
        while current is not None:
            following = _next_office_item(items)
            unit_id, data = current
            extensions = data.extensions
            if "office.source_fingerprint" not in extensions:
                extensions["office.source_fingerprint"] = fingerprint
            elif not isinstance(extensions["office.source_fingerprint"], str):
                raise _wrong_type("str", extensions["office.source_fingerprint"])
            part = _office_part(data)
            if previous is not None and _office_part(previous[1]) == part:
                data.previous_context = AdjacentContext(previous[0], previous[1].source)
            if following is not None and _office_part(following[1]) == part:
                data.next_context = AdjacentContext(following[0], following[1].source)
            yield (unit_id, data)
            previous = current
            current = following
    finally:
        _close_iterator(items)


# --- DOCX walks ---------------------------------------------------------------------------


def _docx_container(part: str) -> str:
    if part == "word/document.xml":
        return "body"
    if part.startswith("word/header"):
        return "header/" + (_part_stem(part).removeprefix("header") or "default")
    if part.startswith("word/footer"):
        return "footer/" + (_part_stem(part).removeprefix("footer") or "default")
    if part == "word/comments.xml":
        return "comment"
    return _part_stem(part)


# The elements a paragraph's text is made of, in any namespace or none.
_DOCX_TEXT_ELEMENTS: Final = ("{*}t", "{*}tab", "{*}br", "{*}cr")


def _docx_paragraph_text(paragraph: etree._Element) -> str:
    """The plain text of a paragraph at any depth, nested paragraphs included: text elements,
    a TAB for each tab of a run and a LINE FEED for each break."""
    pieces: list[str] = []
    for node in paragraph.iter(*_DOCX_TEXT_ELEMENTS):
        name = _node_name(node)
        if name == "t":
            text = node.text
            if text:
                pieces.append(text)
        elif name == "tab":
            if not _is_tab_stop(node):
                pieces.append("\t")
        else:
            pieces.append("\n")
    return "".join(pieces)


def _is_tab_stop(tab: etree._Element) -> bool:
    """Whether a tab element is the definition of a tab stop (in a paragraph's properties),
    which is no text, rather than a tab of a run."""
    parent = tab.getparent()
    return parent is not None and _node_name(parent) == "tabs"


# The paragraphs and the elements of their text, walked in one pass over a part.
_DOCX_WALK_ELEMENTS: Final = (_WORD_PARAGRAPH, *_DOCX_TEXT_ELEMENTS)


def _open_paragraph_depth(
    node: etree._Element,
    open_paragraphs: list[etree._Element],
    outer_parent: etree._Element | None,
) -> int:
    """The place in `open_paragraphs` (each inside the one before) of the innermost one that
    holds `node`, found by walking up its ancestors; -1 when none does. `outer_parent` is the
    outermost open paragraph's parent: a walk that reaches it is outside them all."""
    top = len(open_paragraphs) - 1
    if top < 0:
        return -1
    innermost = open_paragraphs[top]
    parent = node.getparent()
    while parent is not None and parent is not outer_parent:
        if parent is innermost:
            return top
        if top and parent in open_paragraphs:
            return open_paragraphs.index(parent)
        parent = parent.getparent()
    return -1


def _paragraph_texts(root: etree._Element, walk: tuple[str, ...]) -> list[str] | None:
    """The text of every paragraph of a part in the order of `root.iter` over paragraphs,
    from one walk of the part instead of one per paragraph; a text element goes to every
    open paragraph that holds it. `walk` is the paragraph tag, then the text elements: some
    of t, tab, br and cr in any namespace or none, then optionally fld, on meeting which the
    walk gives up and answers None (a field's content is not paragraph text)."""
    paragraph_tag = walk[0]
    paragraphs: list[list[str]] = []
    open_paragraphs: list[etree._Element] = []
    open_pieces: list[list[str]] = []
    outer_parent: etree._Element | None = None
    for node in root.iter(*walk):
        tag = _tag(node)
        if not isinstance(tag, str):
            continue
        depth = _open_paragraph_depth(node, open_paragraphs, outer_parent)
        if len(open_paragraphs) > depth + 1:
            # Paragraphs past the innermost holder have ended: the walk is in document order.
            del open_paragraphs[depth + 1 :]
            del open_pieces[depth + 1 :]
        if tag == paragraph_tag:
            if not open_paragraphs:
                outer_parent = node.getparent()
            pieces: list[str] = []
            paragraphs.append(pieces)
            open_paragraphs.append(node)
            open_pieces.append(pieces)
            continue
        # The last letter tells the names apart without splitting the namespace off.
        last = tag[-1]
        if last == "d":
            return None
        if depth < 0:
            continue
        if last == "t":
            text = node.text
            if not text:
                continue
            piece = text
        elif last == "b":
            if _is_tab_stop(node):
                continue
            piece = "\t"
        else:
            piece = "\n"
        for pieces in open_pieces:
            pieces.append(piece)
    return ["".join(pieces) for pieces in paragraphs]


def _docx_paragraph_texts(root: etree._Element) -> list[str]:
    """What `_docx_paragraph_text` gives for each paragraph of a part, in order."""
    # Never None: the word-processing walk has no field element to give up on.
    return _paragraph_texts(root, _DOCX_WALK_ELEMENTS) or []


def _extract_docx_part(
    root: etree._Element, part: str, fingerprint: str, options: OfficeImportOptions
) -> list[_OfficeUnit]:
    """The units of one WordprocessingML part: its paragraphs, then its alternative text."""
    container = _docx_container(part)
    units: list[_OfficeUnit] = []
    limit = options.max_text_unit_chars
    for number, text in enumerate(_docx_paragraph_texts(root)):
        if not text.strip():
            continue
        if len(text) > limit:
            raise OfficePackageError("DOCX text unit exceeds max_text_unit_chars")
        unit_id = "docx:" + container + ":p/" + str(number)
        data = _office_data(text, "docx", part, container, fingerprint)
        units.append(_OfficeUnit(unit_id, data, part, number))
    if options.include_alt_text:
        units.extend(_extract_alt_text(root, "docx", part, container, fingerprint, len(units)))
    return units


# The description and title attributes of a tree, in document order. One compiled path per
# thread: an evaluator holds its context while it runs, so the walks share none.
_ALT_TEXT_PATHS: Final = threading.local()


def _alt_text_attributes(root: etree._Element) -> list[Any]:
    path: etree.XPath | None = getattr(_ALT_TEXT_PATHS, "path", None)
    if path is None:
        path = etree.XPath(".//@descr|.//@title")
        _ALT_TEXT_PATHS.path = path
    return cast(list[Any], path(root))


def _alt_text_elements(root: etree._Element) -> list[tuple[int, etree._Element]]:
    """The elements with a description or a title, each with its number among all nodes of
    the tree (the root being 0): comments, instructions and entities are counted."""
    # The attributes are found without visiting the nodes (a processing instruction's
    # pseudo-attributes are not attributes there); only a tree that has some is numbered.
    wanted: list[etree._Element] = []
    for value in _alt_text_attributes(root):
        element = value.getparent()
        if not wanted or wanted[-1] is not element:
            wanted.append(element)
    found: list[tuple[int, etree._Element]] = []
    if not wanted:
        return found
    target = wanted[0]
    for number, node in enumerate(root.iter()):
        if node is target:
            found.append((number, node))
            if len(found) == len(wanted):
                break
            target = wanted[len(found)]
    return found


def _extract_alt_text(
    root: etree._Element,
    file_format: str,
    part: str,
    container: str,
    fingerprint: str,
    offset: int,
) -> list[_OfficeUnit]:
    """One unit per node with a description, else a title; ids count every node."""
    units: list[_OfficeUnit] = []
    for number, node in _alt_text_elements(root):
        text = node.get("descr") or node.get("title")
        if not text or not text.strip():
            continue
        unit_id = file_format + ":" + container + ":alt/" + str(offset + number)
        data = _office_data(text, file_format, part, container, fingerprint)
        data.extensions["office.alt_text"] = "true"
        units.append(_OfficeUnit(unit_id, data, part, -1))
    return units


# --- PPTX walks ---------------------------------------------------------------------------

# Areas by part-name prefix, first match wins.
_PPTX_AREAS: Final = (
    ("ppt/slides/slide", "slides"),
    ("ppt/notesSlides/notesSlide", "speaker_notes"),
    ("ppt/slideMasters/slideMaster", "slide_masters"),
    ("ppt/slideLayouts/slideLayout", "slide_layouts"),
    ("ppt/notesMasters/notesMaster", "notes_masters"),
    ("ppt/handoutMasters/handoutMaster", "handout_masters"),
    ("ppt/comments/comment", "comments"),
    ("ppt/charts/chart", "charts"),
    ("ppt/diagrams/data", "diagrams"),
    ("docProps/core", "document_metadata"),
    ("docProps/custom", "document_metadata"),
)

# Container labels by part-name prefix (the two slide kinds are numbered apart).
_PPTX_CONTAINERS: Final = (
    ("ppt/slideLayouts/", "layout/"),
    ("ppt/slideMasters/", "master/"),
    ("ppt/notesMasters/", "notes-master/"),
    ("ppt/handoutMasters/", "handout-master/"),
    ("ppt/comments/", "comment/"),
    ("ppt/charts/", "chart/"),
    ("ppt/diagrams/", "diagram/"),
    ("docProps/", "metadata/"),
)


def _pptx_area(part: str) -> str:
    for prefix, area in _PPTX_AREAS:
        if part.startswith(prefix):
            return area
    return ""


def _pptx_area_enabled(part: str, options: OfficeImportOptions) -> bool:
    area = _pptx_area(part)
    if area == "slides":
        return options.include_slides
    if area == "speaker_notes":
        return options.include_speaker_notes and options.include_notes
    if area == "slide_masters":
        return options.include_slide_masters and options.include_master_layout_content
    if area == "slide_layouts":
        return options.include_slide_layouts and options.include_master_layout_content
    if area == "notes_masters":
        return options.include_notes_masters
    if area == "handout_masters":
        return options.include_handout_masters
    if area == "comments":
        return options.include_comments
    if area == "charts":
        return options.include_charts
    if area == "diagrams":
        return options.include_diagrams
    if area == "document_metadata":
        return options.include_document_metadata
    return False


def _is_pptx_comment_part(part: str) -> bool:
    return part.startswith("ppt/comments/comment")


def _is_pptx_metadata_part(part: str) -> bool:
    return part.startswith("docProps/core") or part.startswith("docProps/custom")


def _slide_number(part: str) -> str:
    """The digits of the part name's stem, in order; empty when there are none."""
    stem = _part_stem(part)
    # The usual stem is letters then ASCII digits ("slide12"); letters are never digits.
    head = stem.rstrip("0123456789")
    if head.isalpha():
        return stem[len(head) :]
    return "".join(character for character in stem if character.isdigit())


def _pptx_container(part: str) -> str:
    if part.startswith(_SLIDE_PREFIX):
        return "slide/" + _slide_number(part)
    if part.startswith(_NOTES_SLIDE_PREFIX):
        return "slide/" + _slide_number(part) + ":notes"
    for prefix, label in _PPTX_CONTAINERS:
        if part.startswith(prefix):
            return label + _part_stem(part)
    return _part_stem(part)


def _is_hidden_slide(root: etree._Element, part: str) -> bool:
    if not part.startswith(_SLIDE_PREFIX):
        return False
    show = root.get("show")
    if show is None:
        return False
    return show.strip().lower() in _HIDDEN_SHOW_VALUES


def _validate_pptx_text(text: str, options: OfficeImportOptions) -> None:
    if len(text) > options.max_text_unit_chars:
        raise OfficePackageError("PPTX text unit exceeds max_text_unit_chars")


def _inside_field(paragraph: etree._Element) -> bool:
    return next(paragraph.iterancestors("{*}fld"), None) is not None


_PPTX_TEXT_ELEMENTS: Final = ("{*}t", "{*}br")
# The one-pass walk of a part's paragraphs; a field anywhere sends it back to
# `_pptx_paragraph_text`.
_PPTX_WALK_ELEMENTS: Final = (_DRAWING_PARAGRAPH, *_PPTX_TEXT_ELEMENTS, "{*}fld")


def _pptx_paragraph_text(paragraph: etree._Element) -> str:
    """The text of a DrawingML paragraph: its text elements and a LINE FEED per break, both
    only outside text fields, whose content (slide numbers, dates) is never unit text."""
    if _inside_field(paragraph):
        return ""
    pieces: list[str] = []
    if next(paragraph.iter("{*}fld"), None) is None:
        for node in paragraph.iter(*_PPTX_TEXT_ELEMENTS):
            if _node_name(node) == "t":
                text = node.text
                if text:
                    pieces.append(text)
            else:
                pieces.append("\n")
        return "".join(pieces)
    # Nodes in document order, each with whether an ancestor is a field.
    stack: list[tuple[etree._Element, bool]] = [(paragraph, False)]
    while stack:
        node, in_field = stack.pop()
        name = _node_name(node)
        if not in_field:
            if name == "t":
                text = node.text
                if text:
                    pieces.append(text)
            elif name == "br":
                pieces.append("\n")
        if len(node):
            below = in_field or name == "fld"
            for child in reversed(node):
                stack.append((child, below))
    return "".join(pieces)


def _pptx_metadata_property(element: etree._Element, part: str) -> str | None:
    """The property a metadata element holds the value of, or None."""
    name = _node_name(element)
    if name is None:
        return None
    if part.startswith("docProps/core"):
        return name if name in PPTX_METADATA_PROPERTIES else None
    parent = element.getparent()
    if parent is not None and _node_name(parent) == "property" and len(element) == 0:
        return parent.get("name") or name
    return None


def _pptx_unit(
    unit_id: str,
    text: str,
    part: str,
    container: str,
    fingerprint: str,
    number: int,
    keys: tuple[tuple[str, str], ...],
) -> _OfficeUnit:
    data = _office_data(text, "pptx", part, container, fingerprint)
    extensions = data.extensions
    for key, value in keys:
        extensions[key] = value
    return _OfficeUnit(unit_id, data, part, number)


def _extract_pptx_paragraphs(
    root: etree._Element,
    part: str,
    container: str,
    fingerprint: str,
    options: OfficeImportOptions,
) -> list[_OfficeUnit]:
    area = _pptx_area(part)
    keys: tuple[tuple[str, str], ...] = (("office.area", area),)
    if part.startswith(_SLIDE_PREFIX) or part.startswith(_NOTES_SLIDE_PREFIX):
        slide_number = _slide_number(part)
        if slide_number:
            keys = (("office.area", area), ("office.slide_number", slide_number))
    units: list[_OfficeUnit] = []
    # A field above the part's root could hold its paragraphs: only a whole tree is walked
    # in one pass.
    texts = _paragraph_texts(root, _PPTX_WALK_ELEMENTS) if root.getparent() is None else None
    if texts is None:
        texts = [_pptx_paragraph_text(paragraph) for paragraph in root.iter(_DRAWING_PARAGRAPH)]
    for number, text in enumerate(texts):
        if not text:
            continue
        # In diagram data a paragraph of white space is a unit of its own.
        if not text.strip() and area != "diagrams":
            continue
        _validate_pptx_text(text, options)
        unit_id = "pptx:" + container + ":p/" + str(number)
        units.append(_pptx_unit(unit_id, text, part, container, fingerprint, number, keys))
    return units


_COMMENT_KEYS: Final = (("office.area", "comments"), ("office.node_kind", "comment"))


def _extract_pptx_comments(
    root: etree._Element,
    part: str,
    container: str,
    fingerprint: str,
    options: OfficeImportOptions,
) -> list[_OfficeUnit]:
    units: list[_OfficeUnit] = []
    for number, node in _numbered_elements(root):
        if _node_name(node) != "text":
            continue
        text = node.text or ""
        if not text.strip():
            continue
        _validate_pptx_text(text, options)
        unit_id = "pptx:" + container + ":comment/" + str(number)
        units.append(_pptx_unit(unit_id, text, part, container, fingerprint, number, _COMMENT_KEYS))
    return units


def _extract_pptx_metadata(
    root: etree._Element,
    part: str,
    container: str,
    fingerprint: str,
    options: OfficeImportOptions,
) -> list[_OfficeUnit]:
    units: list[_OfficeUnit] = []
    for number, node in _numbered_elements(root):
        name = _pptx_metadata_property(node, part)
        if name is None:
            continue
        text = node.text or ""
        if not text.strip():
            continue
        _validate_pptx_text(text, options)
        unit_id = "pptx:" + container + ":property/" + name + "/" + str(number)
        keys = (
            ("office.area", "document_metadata"),
            ("office.node_kind", "metadata"),
            ("office.property", name),
        )
        units.append(_pptx_unit(unit_id, text, part, container, fingerprint, number, keys))
    return units


_ALT_TEXT_ATTRIBUTES: Final = ("title", "descr")


def _extract_pptx_alt_text(
    root: etree._Element,
    part: str,
    container: str,
    fingerprint: str,
    options: OfficeImportOptions,
) -> list[_OfficeUnit]:
    units: list[_OfficeUnit] = []
    for number, node in _alt_text_elements(root):
        for attribute in _ALT_TEXT_ATTRIBUTES:
            text = node.get(attribute) or ""
            if not text.strip():
                continue
            _validate_pptx_text(text, options)
            unit_id = "pptx:" + container + ":alt/" + str(number) + "/" + attribute
            keys = (
                ("office.area", "alt_text"),
                ("office.alt_text", "true"),
                ("office.attribute", attribute),
            )
            units.append(_pptx_unit(unit_id, text, part, container, fingerprint, number, keys))
    return units


def _extract_pptx_part(
    root: etree._Element, part: str, fingerprint: str, options: OfficeImportOptions
) -> list[_OfficeUnit]:
    """The units of one PresentationML part: those of its area's text walk when the area is
    wanted, then its alternative text; nothing at all for an unwanted hidden slide."""
    if not options.include_hidden_slides and _is_hidden_slide(root, part):
        return []
    container = _pptx_container(part)
    units: list[_OfficeUnit] = []
    if _pptx_area_enabled(part, options):
        if _is_pptx_metadata_part(part):
            units.extend(_extract_pptx_metadata(root, part, container, fingerprint, options))
        elif _is_pptx_comment_part(part):
            units.extend(_extract_pptx_comments(root, part, container, fingerprint, options))
        else:
            units.extend(_extract_pptx_paragraphs(root, part, container, fingerprint, options))
    if options.include_alt_text:
        units.extend(_extract_pptx_alt_text(root, part, container, fingerprint, options))
    return units


# --- Source intake ------------------------------------------------------------------------


def _copy_stream(
    source: object,
    handle: Any,
    digest: Any,
    limit: int,
    cancellation: threading.Event | None,
) -> None:
    """Copies a binary stream from its current position, testing the running count before a
    chunk is hashed or written; the stream is neither rewound nor closed."""
    read = source.read  # type: ignore[attr-defined]
    written = 0
    while True:
        raise_if_cancelled(cancellation)
        chunk = read(_COPY_BUFFER_BYTES)
        if not isinstance(chunk, bytes):
            raise _wrong_type("bytes", chunk)
        if not chunk:
            return
        written += len(chunk)
        if written > limit:
            raise OfficePackageError("Office source exceeds max_compressed_bytes")
        digest.update(chunk)
        handle.write(chunk)


def _source_file_steps(
    source: object,
    suffix: str,
    options: OfficeImportOptions,
    cancellation: threading.Event | None = None,
) -> Generator[_SourceFile]:
    """A path source hashed in place; bytes and streams copied into a temporary file that is
    removed on every way out."""
    raise_if_cancelled(cancellation)
    limit = options.max_compressed_bytes
    if isinstance(source, (str, Path)):
        path = Path(source)
        yield _SourceFile(path, _sha256_file(path, limit, cancellation))
        return
    temporary: Path | None = None
    try:
        with tempfile.NamedTemporaryFile(suffix=suffix, delete=False) as handle:
            temporary = Path(handle.name)
            import hashlib

            digest = hashlib.sha256()
            if isinstance(source, bytes):
                if len(source) > limit:
                    raise OfficePackageError("Office source exceeds max_compressed_bytes")
                digest.update(source)
                handle.write(source)
            else:
                _copy_stream(source, handle, digest, limit, cancellation)
        raise_if_cancelled(cancellation)
        yield _SourceFile(temporary, "sha256:" + digest.hexdigest(), temporary)
    finally:
        if temporary is not None:
            try:
                temporary.unlink()
            except FileNotFoundError:
                pass


# --- ZIP preflight and package detection --------------------------------------------------


def _open_office_zip(path: str | Path, options: OfficeImportOptions) -> zipfile.ZipFile:
    """The package opened for reading, once its directory records have been counted without
    building them: the runtime's reader makes an object of every record before anything can
    be counted, so a directory of tiny records would cost memory in proportion to them."""
    limit = options.max_zip_entries
    with open(path, "rb") as handle:
        if _ZipDirectoryScanner(handle).count(limit) > limit:
            raise OfficePackageError("Office package has too many ZIP entries")
    return zipfile.ZipFile(path, "r")


def _normalize_part_name(name: str) -> str:
    """The name with forward-slash path rules applied; empty when it is unsafe."""
    if name.startswith("/") or "\\" in name or "\x00" in name:
        return ""
    normalized = posixpath.normpath(name)
    if normalized in ("", ".", "..") or normalized.startswith("../"):
        return ""
    # The name itself when the rules leave it as it is: the package keeps one string per
    # entry, not two.
    return name if normalized == name else normalized


def _is_vba_project_part(name: str) -> bool:
    return name.rsplit("/", 1)[-1].casefold() == "vbaproject.bin"


def _is_macro_content_type(content_type: str) -> bool:
    folded = content_type.casefold()
    return "macroenabled" in folded or "vbaproject" in folded


def _preflight_zip(zf: zipfile.ZipFile, options: OfficeImportOptions) -> set[str]:
    """The package's entry names, once its directory has passed every check; no entry is
    opened. The first failing entry decides."""
    entries: list[zipfile.ZipInfo] = zf.infolist()
    if len(entries) > options.max_zip_entries:
        raise OfficePackageError("Office package has too many ZIP entries")
    names: set[str] = set()
    compressed = 0
    uncompressed = 0
    for entry in entries:
        filename = entry.filename
        name = _normalize_part_name(filename)
        if not name or name != filename:
            raise OfficePackageError("Unsafe Office ZIP entry name: " + repr(filename))
        if name in names:
            raise OfficePackageError("Duplicate Office ZIP entry: " + name)
        names.add(name)
        compressed += entry.compress_size
        uncompressed += entry.file_size
        if compressed > options.max_compressed_bytes:
            raise OfficePackageError("Office package exceeds max_compressed_bytes")
        if uncompressed > options.max_uncompressed_bytes:
            raise OfficePackageError("Office package exceeds max_uncompressed_bytes")
        if (
            entry.compress_size != 0
            and entry.file_size / entry.compress_size > options.max_compression_ratio
        ):
            raise OfficePackageError("Suspicious compression ratio in Office ZIP entry: " + name)
        if entry.flag_bits & 0x1:
            raise OfficeUnsupportedPackageError("Encrypted Office packages are not supported")
        if _is_vba_project_part(name):
            raise OfficeUnsupportedPackageError(_MACRO_PACKAGE_ERROR)
    if CONTENT_TYPES not in names:
        raise OfficePackageError("Office package is missing [Content_Types].xml")
    return names


_LOCAL_HEADER_SIGNATURE: Final = b"PK\x03\x04"
_LOCAL_HEADER_BYTES: Final = 30
# Encryption, patched data and strong encryption: the runtime's reader asks for a password
# or refuses the entry.
_UNREAD_FLAG_BITS: Final = 0x1 | 0x20 | 0x40


def _entry_bytes(zf: zipfile.ZipFile, part: str, limit: int) -> bytes | None:
    """One entry's bytes read from the archive file with the runtime's directory record and
    the checks its entry reader makes (local header signature, the same name in the local
    header, no overlap with the next entry, the declared sizes, the CRC), at a fraction of
    the cost of its interpreted reader; None wherever that reader is left to decide: any check
    failing, a method other than stored or deflated, an entry flag it acts on, more than
    `limit` bytes declared or `limit` + 1 compressed, a non-ASCII name. Nothing is returned
    that its own read would not return."""
    info = zf.NameToInfo.get(part)
    handle = zf.fp
    if info is None or handle is None or zf.mode != "r":
        return None
    if getattr(zf, "metadata_encoding", None) is not None:
        return None
    size = info.file_size
    compressed = info.compress_size
    method = info.compress_type
    # The runtime's reader reads no more than `limit` + 1 compressed bytes at once.
    if size > limit or compressed > limit + 1 or info.flag_bits & _UNREAD_FLAG_BITS:
        return None
    if method == zipfile.ZIP_STORED:
        if compressed != size:
            return None
    elif method != zipfile.ZIP_DEFLATED:
        return None
    # An ASCII name reads the same under the UTF-8 flag and without it.
    name = info.orig_filename.encode("utf-8")
    if not name.isascii():
        return None
    start = info.header_offset
    header_end = _LOCAL_HEADER_BYTES + len(name)
    # One read for header, name and data while the local extra field is no longer than
    # the directory's (the usual case); a longer one costs a second read.
    with cast(Any, zf)._lock:
        handle.seek(start)
        record = handle.read(header_end + len(info.extra) + compressed)
        if (
            len(record) < header_end
            or not record.startswith(_LOCAL_HEADER_SIGNATURE)
            or record[26] | record[27] << 8 != len(name)
            or record[_LOCAL_HEADER_BYTES:header_end] != name
        ):
            return None
        data_start = header_end + (record[28] | record[29] << 8)
        end_offset = getattr(info, "_end_offset", None)
        if end_offset is not None and start + data_start + compressed > end_offset:
            return None
        if len(record) >= data_start + compressed:
            payload = record[data_start : data_start + compressed]
        else:
            handle.seek(start + data_start)
            payload = handle.read(compressed)
            if len(payload) != compressed:
                return None
    if method == zipfile.ZIP_DEFLATED:
        # Never more than one byte past the declared size is inflated: a stream that says
        # little and inflates to much is the runtime reader's to cut at the part limit.
        try:
            data = zlib.decompressobj(-15).decompress(payload, size + 1)
        except zlib.error:
            return None
        if len(data) != size:
            return None
    else:
        data = payload
    if zlib.crc32(data) != info.CRC:
        return None
    return data


def _read_office_bytes(zf: zipfile.ZipFile, part: str, limit: int) -> bytes:
    """One entry's bytes, never more than `limit` + 1 of them inflated."""
    direct = _entry_bytes(zf, part, limit)
    if direct is not None:
        return direct
    with zf.open(part) as entry:
        data = entry.read(max(limit + 1, 0))
    if len(data) > limit:
        raise OfficePackageError("Office XML part exceeds max_unit_bytes: " + part)
    return data


def _read_office_xml(
    zf: zipfile.ZipFile, part: str, options: OfficeImportOptions
) -> etree._Element:
    return _parse_xml(_read_office_bytes(zf, part, options.max_unit_bytes), part)


class _ContentTypesScan:
    """The declarations of the content types part, met as parse events: a package of many
    parts builds no tree of its declarations. Only the root's own children are
    declarations; comments and instructions are not elements and never reach `start`."""

    def __init__(self) -> None:
        self.depth = 0
        self.macro = False
        # Parse events give an ampersand in an attribute value as a reference, where the
        # tree gives what it stands for: such a part is read again as a tree.
        self.referenced = False
        # The last override of each part name decides its type; only the part names whose
        # type is a main one are kept.
        self.main_overrides: dict[str, str] = {}

    def start(self, tag: str, attrib: Mapping[str, str]) -> None:
        # Not a dict: an element without attributes gets the parser's shared empty mapping.
        self.depth += 1
        if self.depth != 2:
            return
        content_type = attrib.get("ContentType")
        part_name = attrib.get("PartName")
        if (content_type is not None and "&" in content_type) or (
            part_name is not None and "&" in part_name
        ):
            self.referenced = True
        self.declare(_local_name(tag), content_type, part_name)

    def end(self, tag: str) -> None:
        self.depth -= 1

    def doctype(self, name: str | None, public_id: str | None, system_url: str | None) -> None:
        # A document type may declare entities: the tree reading refuses those.
        self.referenced = True

    def close(self) -> None:
        return None

    def declare(self, kind: str, content_type: str | None, part_name: str | None) -> None:
        if kind != "Default" and kind != "Override":
            return
        declared = content_type or ""
        if _is_macro_content_type(declared):
            # Told once the whole part has parsed: a malformed part is refused as such.
            self.macro = True
        if kind == "Override":
            name = (part_name or "").lstrip("/")
            if declared in DOCX_MAIN_TYPES or declared in PPTX_MAIN_TYPES:
                self.main_overrides[name] = declared
            else:
                self.main_overrides.pop(name, None)


def _scan_content_types(data: bytes) -> _ContentTypesScan:
    scan = _ContentTypesScan()
    _parse_xml_with(data, CONTENT_TYPES, scan)
    if scan.referenced:
        scan = _ContentTypesScan()
        for child in _parse_xml(data, CONTENT_TYPES):
            kind = _node_name(child)
            if kind is not None:
                scan.declare(kind, child.get("ContentType"), child.get("PartName"))
    return scan


def _detect_ooxml_format(zf: zipfile.ZipFile, names: set[str], options: OfficeImportOptions) -> str:
    """The package kind by its content types and entry names: "docx", "pptx", "xlsx" or
    "idml". Only overrides take part in the main-type tests; defaults only in the macro test."""
    scan = _scan_content_types(_read_office_bytes(zf, CONTENT_TYPES, options.max_unit_bytes))
    if scan.macro:
        raise OfficeUnsupportedPackageError(_MACRO_PACKAGE_ERROR)
    declared = set(scan.main_overrides.values())
    if not declared.isdisjoint(DOCX_MAIN_TYPES) or "word/document.xml" in names:
        return "docx"
    if not declared.isdisjoint(PPTX_MAIN_TYPES) or _PRESENTATION_PART in names:
        return "pptx"
    if "xl/workbook.xml" in names:
        return "xlsx"
    if any(name.startswith("Stories/") for name in names):
        return "idml"
    raise OfficeUnsupportedPackageError("Unsupported OOXML package type")


# --- Part selection -----------------------------------------------------------------------


def _docx_parts(names: set[str], options: OfficeImportOptions) -> list[str]:
    """The word-processing parts whose text is read, in reading order; the main part is
    listed whether or not the package has it."""
    parts = ["word/document.xml"]
    if options.include_headers_footers:
        parts.extend(
            sorted(
                name
                for name in names
                if (name.startswith("word/header") or name.startswith("word/footer"))
                and name.endswith(".xml")
            )
        )
    if options.include_comments and "word/comments.xml" in names:
        parts.append("word/comments.xml")
    for name in ("word/footnotes.xml", "word/endnotes.xml"):
        if name in names:
            parts.append(name)
    return parts


def _extend_distinct(parts: list[str], candidates: Iterable[str]) -> None:
    """Appends each candidate that `parts` does not hold yet, in the candidates' order."""
    seen = set(parts)
    for candidate in candidates:
        if candidate not in seen:
            seen.add(candidate)
            parts.append(candidate)


def _pptx_numeric_part_key(part: str) -> tuple[int, str]:
    """The number formed by the digits of the stem (0 without any), then the name."""
    digits = _slide_number(part)
    try:
        number = int(digits) if digits else 0
    except ValueError:
        # Digit characters that are not decimal digits (a superscript two) read as none.
        number = 0
    return (number, part)


def _matching_pptx_parts(names: set[str], prefix: str, *, numeric: bool = False) -> list[str]:
    matched = [
        name
        for name in names
        if name.startswith(prefix) and name.endswith(".xml") and "/_rels/" not in name
    ]
    if numeric:
        return sorted(matched, key=_pptx_numeric_part_key)
    return sorted(matched)


def _relationship_part(source_part: str) -> str:
    """The name `posixpath.split` and `posixpath.join` make, without their interpreted
    frames: one is taken for every slide and notes slide."""
    cut = source_part.rfind("/") + 1
    directory = source_part[:cut]
    # A folder keeps no trailing slash unless it is nothing but slashes.
    if directory.strip("/"):
        directory = directory.rstrip("/") + "/"
    return directory + "_rels/" + source_part[cut:] + ".rels"


def _resolve_relationship_target(source_part: str, target: str) -> str:
    """The part name a relationship target designates; a target that climbs out of the
    package is refused."""
    if target.startswith("/"):
        return target.lstrip("/")
    resolved = posixpath.normpath(posixpath.join(posixpath.dirname(source_part), target))
    if resolved == ".." or resolved.startswith("../"):
        raise OfficePackageError("Relationship target escapes package: " + target)
    return resolved


class _AttributeScan:
    """Some attributes of every element of one tag, in document order, met as parse events:
    a part of many such elements builds no tree of them."""

    def __init__(self, tag: str, names: tuple[str, ...]) -> None:
        self.tag = tag
        self.names = names
        self.rows: list[tuple[str | None, ...]] = []
        # Parse events give an ampersand in an attribute value as a reference, where the
        # tree gives what it stands for: such a part is read again as a tree.
        self.referenced = False

    def start(self, tag: str, attrib: Mapping[str, str]) -> None:
        # Not a dict: an element without attributes gets the parser's shared empty mapping.
        if tag != self.tag:
            return
        row = tuple([attrib.get(name) for name in self.names])
        for value in row:
            if value is not None and "&" in value:
                self.referenced = True
        self.rows.append(row)

    def end(self, tag: str) -> None:
        pass

    def doctype(self, name: str | None, public_id: str | None, system_url: str | None) -> None:
        # A document type may declare entities: the tree reading refuses those.
        self.referenced = True

    def close(self) -> None:
        return None


def _element_attributes(
    zf: zipfile.ZipFile, part: str, options: OfficeImportOptions, tag: str, names: tuple[str, ...]
) -> list[tuple[str | None, ...]]:
    """The values of `names` on every element `tag` of one part, in document order, as the
    parsed tree gives them."""
    data = _read_office_bytes(zf, part, options.max_unit_bytes)
    scan = _AttributeScan(tag, names)
    _parse_xml_with(data, part, scan)
    if not scan.referenced:
        return scan.rows
    root = _parse_xml(data, part)
    return [tuple([element.get(name) for name in names]) for element in root.iter(tag)]


def _read_relationships(
    zf: zipfile.ZipFile, part: str, options: OfficeImportOptions
) -> dict[str, str]:
    """Relationship id to target as written, for the internal relationships of one part."""
    relationships: dict[str, str] = {}
    for identifier, target, mode in _element_attributes(
        zf, part, options, _RELATIONSHIP, ("Id", "Target", "TargetMode")
    ):
        if identifier and target and mode != "External":
            relationships[identifier] = target
    return relationships


def _related_pptx_parts(
    zf: zipfile.ZipFile,
    names: set[str],
    source_parts: list[str],
    relationship_suffix: str,
    options: OfficeImportOptions,
) -> list[str]:
    """The parts the source parts point to by relationships of one type, in source order,
    then relationship order."""
    related: list[str] = []
    seen: set[str] = set()
    # Sources in one folder resolve a target alike: slides share their layouts' targets.
    resolved_targets: dict[tuple[str, str], str] = {}
    for source in source_parts:
        relationships_part = _relationship_part(source)
        if relationships_part not in names:
            continue
        root = _read_office_xml(zf, relationships_part, options)
        folder = source[: source.rfind("/") + 1]
        for relationship in root.iter(_RELATIONSHIP):
            target = relationship.get("Target")
            if not target or relationship.get("TargetMode") == "External":
                continue
            if not (relationship.get("Type") or "").endswith(relationship_suffix):
                continue
            key = (folder, target)
            resolved = resolved_targets.get(key)
            if resolved is None:
                resolved = _resolve_relationship_target(source, target)
                resolved_targets[key] = resolved
            if resolved in names and resolved not in seen:
                seen.add(resolved)
                related.append(resolved)
    return related


def _presentation_slide_parts(
    zf: zipfile.ZipFile, names: set[str], options: OfficeImportOptions
) -> list[str]:
    """The slides in the order of the presentation's slide list."""
    if _PRESENTATION_PART not in names or _PRESENTATION_RELATIONSHIPS not in names:
        return []
    relationships = _read_relationships(zf, _PRESENTATION_RELATIONSHIPS, options)
    slide_ids = _element_attributes(
        zf, _PRESENTATION_PART, options, _SLIDE_ID, (_SLIDE_RELATIONSHIP_ID,)
    )
    slides: list[str] = []
    seen: set[str] = set()
    for (identifier,) in slide_ids:
        if identifier is None:
            continue
        target = relationships.get(identifier, "")
        resolved = _resolve_relationship_target(_PRESENTATION_PART, target)
        if resolved in names and resolved not in seen:
            seen.add(resolved)
            slides.append(resolved)
    return slides


def _visible_pptx_slides(
    zf: zipfile.ZipFile, slides: list[str], options: OfficeImportOptions
) -> list[str]:
    return [
        slide
        for slide in slides
        if not _is_hidden_slide(_read_office_xml(zf, slide, options), slide)
    ]


def _pptx_parts(zf: zipfile.ZipFile, names: set[str], options: OfficeImportOptions) -> list[str]:
    """The presentation parts whose text is read: slides in presentation order, then what
    hangs off them, then masters, comments, charts, diagrams and document properties."""
    every_slide = options.include_hidden_slides
    slides = _presentation_slide_parts(zf, names, options)
    if not slides:
        slides = _matching_pptx_parts(names, _SLIDE_PREFIX, numeric=True)
    if not every_slide:
        slides = _visible_pptx_slides(zf, slides, options)
    if every_slide:
        notes = _matching_pptx_parts(names, _NOTES_SLIDE_PREFIX, numeric=True)
    else:
        notes = _related_pptx_parts(zf, names, slides, "/notesSlide", options)
    layouts = _related_pptx_parts(zf, names, slides, "/slideLayout", options)
    if not layouts and every_slide:
        layouts = _matching_pptx_parts(names, "ppt/slideLayouts/slideLayout")
    masters = _related_pptx_parts(zf, names, layouts, "/slideMaster", options)
    if not masters and every_slide:
        masters = _matching_pptx_parts(names, "ppt/slideMasters/slideMaster")
    notes_masters = _related_pptx_parts(zf, names, notes, "/notesMaster", options)
    if not notes_masters and every_slide:
        notes_masters = _matching_pptx_parts(names, "ppt/notesMasters/notesMaster")

    alt_text = options.include_alt_text
    layout_content = options.include_master_layout_content
    parts: list[str] = []
    if options.include_slides or alt_text:
        _extend_distinct(parts, slides)
    if (options.include_speaker_notes and options.include_notes) or alt_text:
        _extend_distinct(parts, notes)
    if (options.include_slide_layouts and layout_content) or alt_text:
        _extend_distinct(parts, layouts)
    if (options.include_slide_masters and layout_content) or alt_text:
        _extend_distinct(parts, masters)
    if options.include_notes_masters or alt_text:
        _extend_distinct(parts, notes_masters)
    if options.include_handout_masters or alt_text:
        _extend_distinct(parts, _matching_pptx_parts(names, "ppt/handoutMasters/handoutMaster"))
    if options.include_comments:
        if every_slide:
            comments = _matching_pptx_parts(names, "ppt/comments/comment")
        else:
            comments = _related_pptx_parts(zf, names, slides, "/comments", options)
        _extend_distinct(parts, comments)
    if options.include_charts:
        if every_slide:
            charts = _matching_pptx_parts(names, "ppt/charts/chart", numeric=True)
        else:
            charts = _related_pptx_parts(zf, names, slides, "/chart", options)
        _extend_distinct(parts, charts)
    if options.include_diagrams:
        if every_slide:
            diagrams = _matching_pptx_parts(names, "ppt/diagrams/data", numeric=True)
        else:
            diagrams = _related_pptx_parts(zf, names, slides, "/diagramData", options)
        _extend_distinct(parts, diagrams)
    if options.include_document_metadata:
        _extend_distinct(parts, _matching_pptx_parts(names, "docProps/core"))
        _extend_distinct(parts, _matching_pptx_parts(names, "docProps/custom"))
    return parts


# --- Extraction driver --------------------------------------------------------------------


def _part_units(
    zf: zipfile.ZipFile, part: str, docx: bool, fingerprint: str, options: OfficeImportOptions
) -> list[_OfficeUnit]:
    """The units of one part; its tree is gone before the first of them is handed out."""
    root = _read_office_xml(zf, part, options)
    if docx:
        return _extract_docx_part(root, part, fingerprint, options)
    return _extract_pptx_part(root, part, fingerprint, options)


def _iter_extract_units(
    path: str | Path, file_format: str, fingerprint: str, options: OfficeImportOptions
) -> Generator[_OfficeUnit]:
    """The units of one package, one part at a time, in part-list order; nothing is opened
    before the first request, and the package is closed however the iteration ends."""
    zf = _open_office_zip(path, options)
    try:
        names = _preflight_zip(zf, options)
        detected = _detect_ooxml_format(zf, names, options)
        if detected != file_format:
            raise OfficeUnsupportedPackageError(
                "Expected " + file_format + " package, detected " + detected
            )
        docx = file_format == "docx"
        parts = _docx_parts(names, options) if docx else _pptx_parts(zf, names, options)
        for part in parts:
            if part in names:
                yield from _part_units(zf, part, docx, fingerprint, options)
    finally:
        zf.close()


# --- Translation items and limits ---------------------------------------------------------


def _translation_text(data: Data, target_locale: str | None) -> str | None:
    """The text written back for one unit: the locale's own target when the unit has an
    entry for it (even one without text), else the legacy single target."""
    if target_locale:
        target = data.targets.get(target_locale)
        if target is not None:
            return target.text
    return data.target


def _translation_items_for(
    document: BaseStructure | StreamingStructure,
    target_locale: str | None,
    cancellation: threading.Event | None,
) -> Generator[ExtractItem]:
    """The document's pairs that have a text to write, lazily; the source is closed however
    the stream ends, so a streaming reader is released as soon as the export stops."""
    source: Iterable[object]
    if isinstance(document, BaseStructure):
        source = document.data.items()
    else:
        source = document.items
    iterator = iter(source)
    try:
        while True:
            item = _next_office_item(iterator)
            if item is None:
                return
            raise_if_cancelled(cancellation)
            if _translation_text(item[1], target_locale) is None:
                continue
            yield item
    finally:
        _close_iterator(iterator)


def _validate_translation_limits(options: OfficeExportOptions) -> None:
    # The worker client checks the same limits before its conversation: one rule.
    from vemra.office.process import _validate_translation_limits as validate

    validate(options)


# --- Translation spool --------------------------------------------------------------------

_SPOOL_PREFIX: Final = "vemra-office-translations-"
_SPOOL_FILENAME: Final = "translations.sqlite3"
_SPOOL_SETUP: Final = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=FILE",
    "PRAGMA cache_size=-2048",
    "CREATE TABLE translations (unit_id TEXT PRIMARY KEY, target TEXT NOT NULL, "
    "consumed INTEGER NOT NULL DEFAULT 0)",
)
_SPOOL_INSERT: Final = (
    "INSERT INTO translations (unit_id, target, consumed) VALUES (?, ?, 0) "
    "ON CONFLICT(unit_id) DO UPDATE SET target = excluded.target, consumed = 0"
)
_SPOOL_LOOKUP: Final = "SELECT target FROM translations WHERE unit_id = ?"
_SPOOL_CONSUME: Final = "UPDATE translations SET consumed = 1 WHERE unit_id = ?"
_SPOOL_EXTRA: Final = "SELECT COUNT(*) FROM translations WHERE consumed = 0"


class _TranslationSpool:
    """The translations of one export keyed by unit id in a private SQLite file, so that the
    rewriters can ask for them in package order whatever the size of the document; it also
    remembers which ones were taken."""

    _temporary_directory: tempfile.TemporaryDirectory[str] | None
    _connection: sqlite3.Connection | None

    def __init__(
        self,
        translations: Iterable[object],
        target_locale: str | None,
        options: OfficeExportOptions,
        cancellation: threading.Event | None,
    ) -> None:
        # Set first, so that closing after a failure half-way finds what exists.
        self._temporary_directory = None
        self._connection = None
        iterator = iter(translations)
        try:
            _validate_translation_limits(options)
            directory, connection = _open_spool_database(
                _SPOOL_PREFIX, _SPOOL_FILENAME, _SPOOL_SETUP
            )
            self._temporary_directory = directory
            self._connection = connection
            self._load(iterator, target_locale, options, cancellation)
        except BaseException:
            try:
                self.close()
            finally:
                _close_iterator(iterator)
            raise
        _close_iterator(iterator)

    def consume(self, unit_id: str) -> str | None:
        text = self.lookup(unit_id)
        if text is None:
            return None
        self._database().execute(_SPOOL_CONSUME, (unit_id,))
        return text

    def lookup(self, unit_id: str) -> str | None:
        row: object = self._database().execute(_SPOOL_LOOKUP, (unit_id,)).fetchone()
        if row is None:
            return None
        if not isinstance(row, tuple) or not row or not isinstance(row[0], str):
            raise OfficeReinsertionError("Office translation spool returned an invalid row")
        text: str = row[0]
        return text

    def extra_count(self) -> int:
        row: object = self._database().execute(_SPOOL_EXTRA).fetchone()
        if not isinstance(row, tuple) or not row or not isinstance(row[0], int):
            raise OfficeReinsertionError("Office translation spool returned an invalid count")
        count: int = row[0]
        return count

    def close(self) -> None:
        connection = self._connection
        directory = self._temporary_directory
        if connection is not None and directory is not None:
            _close_spool_database(connection, directory)
        elif connection is not None:
            connection.close()
        elif directory is not None:
            directory.cleanup()

    def _database(self) -> sqlite3.Connection:
        connection = self._connection
        if connection is None:
            import sqlite3

            raise sqlite3.ProgrammingError("Cannot operate on a closed database.")
        return connection

    def _load(
        self,
        items: Iterator[object],
        target_locale: str | None,
        options: OfficeExportOptions,
        cancellation: threading.Event | None,
    ) -> None:
        connection = self._database()
        units = 0
        total_bytes = 0
        max_chars = options.max_text_unit_chars
        max_units = options.max_translation_units
        max_bytes = options.max_translation_bytes
        connection.execute("BEGIN")
        try:
            while True:
                item = _next_office_item(items)
                if item is None:
                    break
                raise_if_cancelled(cancellation)
                unit_id, data = item
                text = _translation_text(data, target_locale)
                if text is None:
                    continue
                if len(text) > max_chars:
                    raise OfficeReinsertionError("Office translation exceeds max_text_unit_chars")
                units += 1
                if units > max_units:
                    raise OfficeReinsertionError(
                        f"Office translations exceed max_translation_units ({max_units})"
                    )
                total_bytes += len(unit_id.encode("utf-8")) + len(text.encode("utf-8"))
                if total_bytes > max_bytes:
                    raise OfficeReinsertionError(
                        f"Office translations exceed max_translation_bytes ({max_bytes})"
                    )
                connection.execute(_SPOOL_INSERT, (unit_id, text))
            raise_if_cancelled(cancellation)
            connection.commit()
        except BaseException:
            connection.rollback()
            raise


# --- Paragraph replacement ----------------------------------------------------------------

_WORD_RUN: Final = "{" + WORD_NS + "}r"
_WORD_TEXT: Final = "{" + WORD_NS + "}t"
_WORD_TAB: Final = "{" + WORD_NS + "}tab"
_DRAWING_RUN: Final = "{" + DRAWING_NS + "}r"
_DRAWING_BREAK: Final = "{" + DRAWING_NS + "}br"
_DRAWING_RUN_PROPERTIES: Final = "{" + DRAWING_NS + "}rPr"
_DRAWING_TEXT: Final = "{" + DRAWING_NS + "}t"
_DRAWING_END_PROPERTIES: Final = "{" + DRAWING_NS + "}endParaRPr"


def _own_docx_content(
    paragraph: etree._Element,
) -> tuple[list[etree._Element], list[etree._Element]]:
    """The text elements and the tabs of runs whose nearest paragraph is `paragraph` itself,
    each in document order: the text of a paragraph nested in a text box belongs to that
    paragraph alone, which writes its own translation there."""
    texts: list[etree._Element] = []
    tabs: list[etree._Element] = []
    stack = list(reversed(paragraph))
    while stack:
        node = stack.pop()
        tag = _tag(node)
        if tag == _WORD_PARAGRAPH:
            continue
        if tag == _WORD_TEXT:
            texts.append(node)
        elif tag == _WORD_TAB and not _is_tab_stop(node):
            tabs.append(node)
        if len(node):
            stack.extend(reversed(node))
    return (texts, tabs)


def _text_element(text: str) -> etree._Element:
    element = etree.Element(_WORD_TEXT)
    element.text = text
    element.set(XML_SPACE, "preserve")
    return element


def _replace_docx_paragraph(paragraph: etree._Element, text: str) -> None:
    """The translation into the paragraph's first own text element, its other own text
    elements emptied; runs, properties, breaks, fields and drawings stay. The tabs of the
    paragraph's runs give way to those of the translation, each written as a tab element
    where it stands in the text, in the run of the first text element; a line feed of the
    translation is written as a character."""
    texts, tabs = _own_docx_content(paragraph)
    for tab in tabs:
        parent = tab.getparent()
        if parent is not None:
            parent.remove(tab)
    pieces = text.split("\t")
    if texts:
        first = texts[0]
        first.text = pieces[0]
        first.set(XML_SPACE, "preserve")
        for other in texts[1:]:
            other.text = ""
    else:
        first = _text_element(pieces[0])
        etree.SubElement(paragraph, _WORD_RUN).append(first)
    run = first.getparent()
    if run is None:
        return
    position = run.index(first)
    for piece in pieces[1:]:
        position += 1
        run.insert(position, etree.Element(_WORD_TAB))
        if piece:
            position += 1
            run.insert(position, _text_element(piece))


def _pptx_paragraph_content(paragraph: etree._Element) -> list[etree._Element]:
    """The runs and breaks directly under a DrawingML paragraph, in order."""
    return [child for child in paragraph if _tag(child) in (_DRAWING_RUN, _DRAWING_BREAK)]


def _replace_pptx_paragraph(paragraph: etree._Element, text: str) -> None:
    """The paragraph's runs and breaks rebuilt as one run per line of the translation, the
    lines separated by breaks, each run with a copy of the first old run's properties."""
    content = _pptx_paragraph_content(paragraph)
    first_run = next((node for node in content if _tag(node) == _DRAWING_RUN), None)
    if content:
        position = paragraph.index(content[0])
    else:
        position = len(paragraph)
        end = paragraph.find(_DRAWING_END_PROPERTIES)
        if end is not None:
            position = paragraph.index(end)
    for node in content:
        paragraph.remove(node)
    template = first_run.find(_DRAWING_RUN_PROPERTIES) if first_run is not None else None
    created: list[etree._Element] = []
    for number, line in enumerate(text.split("\n")):
        if number:
            created.append(etree.Element(_DRAWING_BREAK))
        run = etree.Element(_DRAWING_RUN)
        if template is not None:
            run.append(copy.deepcopy(template))
        element = etree.SubElement(run, _DRAWING_TEXT)
        element.text = line
        element.set(XML_SPACE, "preserve")
        created.append(run)
    for offset, node in enumerate(created):
        paragraph.insert(position + offset, node)


# --- Bounded serialisation and the preflight ----------------------------------------------


class _BoundedXmlWriter:
    """A byte sink for the XML serialiser that refuses the first chunk beyond its limit
    before keeping or counting it."""

    _limit: int
    _part: str
    _buffer: io.BytesIO | None
    bytes_written: int

    def __init__(self, limit: int, part: str, *, retain: bool) -> None:
        self._limit = limit
        self._part = part
        self._buffer = io.BytesIO() if retain else None
        self.bytes_written = 0

    def write(self, data: bytes) -> int:
        size = len(data)
        if size > self._limit - self.bytes_written:
            raise OfficeReinsertionError(
                "Office rewritten XML part exceeds max_unit_bytes: " + self._part
            )
        buffer = self._buffer
        if buffer is not None:
            buffer.write(data)
        self.bytes_written += size
        return size

    def flush(self) -> None:
        return None

    def value(self) -> bytes:
        buffer = self._buffer
        if buffer is None:
            raise OfficeReinsertionError("Office XML writer was not configured to retain output")
        return buffer.getvalue()


def _write_xml(root: etree._Element, writer: _BoundedXmlWriter, part: str) -> None:
    try:
        etree.ElementTree(root).write(cast(Any, writer), xml_declaration=True, encoding="UTF-8")
    except OfficeReinsertionError:
        raise
    except (etree.SerialisationError, TypeError, ValueError):
        # Raised while the serialiser's error is handled, which becomes its context.
        raise OfficeReinsertionError("Unable to serialize Office XML part: " + part)  # noqa: B904


def _serialized_xml_size(root: etree._Element, limit: int, part: str) -> int:
    writer = _BoundedXmlWriter(limit, part, retain=False)
    _write_xml(root, writer, part)
    return writer.bytes_written


def _serialize_xml_bounded(root: etree._Element, limit: int, part: str) -> bytes:
    writer = _BoundedXmlWriter(limit, part, retain=True)
    _write_xml(root, writer, part)
    return writer.value()


def _preflight_xml_rewrite(
    root: etree._Element,
    part: str,
    file_format: str,
    translations: _TranslationSpool,
    options: OfficeExportOptions,
    cancellation: threading.Event | None,
) -> None:
    """Refuses a part whose rewrite could grow past `max_unit_bytes`, before it changes; a
    part without any translation is not even measured."""
    if file_format == "docx":
        growth = _docx_rewrite_growth(root, part, translations, options, cancellation)
    else:
        growth = _pptx_rewrite_growth(root, part, translations, options, cancellation)
    first = next(growth, None)
    if first is None:
        return
    limit = options.max_unit_bytes
    estimated = _serialized_xml_size(root, limit, part) + first
    if estimated > limit:
        raise OfficeReinsertionError("Office rewritten XML part exceeds max_unit_bytes: " + part)
    for value in growth:
        estimated += value
        if estimated > limit:
            raise OfficeReinsertionError(
                "Office rewritten XML part exceeds max_unit_bytes: " + part
            )


# --- Growth estimation --------------------------------------------------------------------

_DOCX_TEXT_ALLOWANCE: Final = 64
_DOCX_NEW_RUN_ALLOWANCE: Final = 256
_DOCX_TAB_ALLOWANCE: Final = 64
_PPTX_LINE_ALLOWANCE: Final = 192
_PPTX_BREAK_ALLOWANCE: Final = 64


def _node_text_bytes(node: etree._Element) -> int:
    return _utf8_text_bytes(node.text or "")


def _docx_alt_text_nodes(
    root: etree._Element, part: str, options: OfficeExportOptions
) -> list[tuple[str, etree._Element]]:
    """The described nodes of a word-processing part with the ids the extraction gave them:
    the node's number among all nodes offset by the part's paragraph-unit count, both taken
    on the tree as it is before any paragraph is replaced."""
    if not options.include_alt_text:
        return []
    offset = sum(1 for paragraph_text in _docx_paragraph_texts(root) if paragraph_text.strip())
    prefix = "docx:" + _docx_container(part) + ":alt/"
    nodes: list[tuple[str, etree._Element]] = []
    for number, node in _alt_text_elements(root):
        text = node.get("descr") or node.get("title")
        if text and text.strip():
            nodes.append((prefix + str(offset + number), node))
    return nodes


def _docx_alt_attribute(node: etree._Element) -> str:
    """The attribute the extraction read: the description when it has one, else the title."""
    return "descr" if node.get("descr") else "title"


def _docx_rewrite_growth(
    root: etree._Element,
    part: str,
    translations: _TranslationSpool,
    options: OfficeExportOptions,
    cancellation: threading.Event | None,
) -> Generator[int]:
    container = _docx_container(part)
    for number, paragraph in enumerate(root.iter(_WORD_PARAGRAPH)):
        raise_if_cancelled(cancellation)
        text = translations.lookup("docx:" + container + ":p/" + str(number))
        if text is None:
            continue
        texts = _own_docx_content(paragraph)[0]
        removed = sum(_node_text_bytes(node) for node in texts)
        allowance = _DOCX_TEXT_ALLOWANCE if texts else _DOCX_NEW_RUN_ALLOWANCE
        # Each tab of the translation becomes a tab element and a text element.
        allowance += text.count("\t") * _DOCX_TAB_ALLOWANCE
        yield max(0, _xml_escaped_upper_bytes(text) + allowance - removed)
    for unit_id, node in _docx_alt_text_nodes(root, part, options):
        raise_if_cancelled(cancellation)
        text = translations.lookup(unit_id)
        if text is None:
            continue
        source = node.get(_docx_alt_attribute(node)) or ""
        yield max(0, _xml_escaped_upper_bytes(text, attribute=True) - _utf8_text_bytes(source))


def _pptx_rewrite_growth(
    root: etree._Element,
    part: str,
    translations: _TranslationSpool,
    options: OfficeExportOptions,
    cancellation: threading.Event | None,
) -> Generator[int]:
    raise_if_cancelled(cancellation)
    if not options.include_hidden_slides and _is_hidden_slide(root, part):
        return
    container = _pptx_container(part)
    if _pptx_area_enabled(part, options):
        if _is_pptx_metadata_part(part):
            for number, node in _numbered_elements(root):
                raise_if_cancelled(cancellation)
                name = _pptx_metadata_property(node, part)
                if name is None:
                    continue
                unit_id = "pptx:" + container + ":property/" + name + "/" + str(number)
                text = translations.lookup(unit_id)
                if text is not None:
                    yield max(0, _xml_escaped_upper_bytes(text) - _node_text_bytes(node))
        elif _is_pptx_comment_part(part):
            for number, node in _numbered_elements(root):
                raise_if_cancelled(cancellation)
                if _node_name(node) != "text":
                    continue
                text = translations.lookup("pptx:" + container + ":comment/" + str(number))
                if text is not None:
                    yield max(0, _xml_escaped_upper_bytes(text) - _node_text_bytes(node))
        else:
            for number, paragraph in enumerate(root.iter(_DRAWING_PARAGRAPH)):
                raise_if_cancelled(cancellation)
                text = translations.lookup("pptx:" + container + ":p/" + str(number))
                if text is None:
                    continue
                content = _pptx_paragraph_content(paragraph)
                first_run = next((node for node in content if _tag(node) == _DRAWING_RUN), None)
                properties = (
                    first_run.find(_DRAWING_RUN_PROPERTIES) if first_run is not None else None
                )
                properties_bytes = 0
                if properties is not None:
                    properties_bytes = _serialized_xml_size(
                        properties, options.max_unit_bytes, part
                    )
                lines = text.count("\n") + 1
                structure = (
                    lines * (_PPTX_LINE_ALLOWANCE + properties_bytes)
                    + (lines - 1) * _PPTX_BREAK_ALLOWANCE
                )
                removed = 0
                for member in content:
                    for node in member.iter(_DRAWING_TEXT):
                        removed += _node_text_bytes(node)
                yield max(0, _xml_escaped_upper_bytes(text) + structure - removed)
    if options.include_alt_text:
        for number, node in _numbered_elements(root):
            raise_if_cancelled(cancellation)
            for attribute in _ALT_TEXT_ATTRIBUTES:
                source = node.get(attribute) or ""
                if not source.strip():
                    continue
                unit_id = "pptx:" + container + ":alt/" + str(number) + "/" + attribute
                text = translations.lookup(unit_id)
                if text is not None:
                    yield max(
                        0,
                        _xml_escaped_upper_bytes(text, attribute=True) - _utf8_text_bytes(source),
                    )


# --- Part rewriters -----------------------------------------------------------------------


def _handle_missing_office_translation(
    unit_id: str,
    source: str,
    part: str,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    *,
    preserve_whitespace: bool = False,
) -> None:
    """The missing-translation policy for a node that the extraction made a unit of; empty
    nodes, and blank ones unless their white space is text, were never units."""
    if not source:
        return
    if not preserve_whitespace and not source.strip():
        return
    policy = options.missing_translation_policy
    if policy == MissingTranslationPolicy.ERROR:
        raise OfficeReinsertionError("Missing translation for " + unit_id)
    if policy == MissingTranslationPolicy.WARN:
        warnings.append(
            OfficeWarning(
                "office.missing_translation", "Missing translation for " + unit_id, unit_id, part
            )
        )


def _rewrite_docx_part(
    root: etree._Element,
    part: str,
    translations: _TranslationSpool,
    progress: _RewriteProgress,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    cancellation: threading.Event | None,
) -> None:
    """The translations of one word-processing part: its paragraphs, then the alternative
    text of its described pictures, numbered as the extraction numbered them."""
    container = _docx_container(part)
    # Taken first: a paragraph given a new run would shift the numbers of later nodes.
    alt_nodes = _docx_alt_text_nodes(root, part, options)
    for number, paragraph in enumerate(root.iter(_WORD_PARAGRAPH)):
        raise_if_cancelled(cancellation)
        unit_id = "docx:" + container + ":p/" + str(number)
        translation = translations.consume(unit_id)
        if translation is not None:
            _replace_docx_paragraph(paragraph, translation)
            progress.units_consumed += 1
        else:
            _handle_missing_office_translation(
                unit_id, _docx_paragraph_text(paragraph), part, options, warnings
            )
    for unit_id, node in alt_nodes:
        raise_if_cancelled(cancellation)
        attribute = _docx_alt_attribute(node)
        translation = translations.consume(unit_id)
        if translation is not None:
            node.set(attribute, translation)
            progress.units_consumed += 1
        else:
            _handle_missing_office_translation(
                unit_id, node.get(attribute) or "", part, options, warnings
            )


def _rewrite_pptx_part(
    root: etree._Element,
    part: str,
    translations: _TranslationSpool,
    progress: _RewriteProgress,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    cancellation: threading.Event | None,
) -> None:
    raise_if_cancelled(cancellation)
    if not options.include_hidden_slides and _is_hidden_slide(root, part):
        return
    container = _pptx_container(part)
    if _pptx_area_enabled(part, options):
        if _is_pptx_metadata_part(part):
            _rewrite_pptx_metadata(
                root, part, container, translations, progress, options, warnings, cancellation
            )
        elif _is_pptx_comment_part(part):
            _rewrite_pptx_comments(
                root, part, container, translations, progress, options, warnings, cancellation
            )
        else:
            diagrams = _pptx_area(part) == "diagrams"
            for number, paragraph in enumerate(root.iter(_DRAWING_PARAGRAPH)):
                raise_if_cancelled(cancellation)
                unit_id = "pptx:" + container + ":p/" + str(number)
                translation = translations.consume(unit_id)
                if translation is not None:
                    _replace_pptx_paragraph(paragraph, translation)
                    progress.units_consumed += 1
                else:
                    _handle_missing_office_translation(
                        unit_id,
                        _pptx_paragraph_text(paragraph),
                        part,
                        options,
                        warnings,
                        preserve_whitespace=diagrams,
                    )
    if options.include_alt_text:
        _rewrite_pptx_alt_text(
            root, part, container, translations, progress, options, warnings, cancellation
        )


def _rewrite_node_text(
    node: etree._Element,
    unit_id: str,
    part: str,
    translations: _TranslationSpool,
    progress: _RewriteProgress,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
) -> None:
    translation = translations.consume(unit_id)
    if translation is not None:
        node.text = translation
        progress.units_consumed += 1
    else:
        _handle_missing_office_translation(unit_id, node.text or "", part, options, warnings)


def _rewrite_pptx_comments(
    root: etree._Element,
    part: str,
    container: str,
    translations: _TranslationSpool,
    progress: _RewriteProgress,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    cancellation: threading.Event | None,
) -> None:
    for number, node in _numbered_elements(root):
        raise_if_cancelled(cancellation)
        if _node_name(node) != "text":
            continue
        unit_id = "pptx:" + container + ":comment/" + str(number)
        _rewrite_node_text(node, unit_id, part, translations, progress, options, warnings)


def _rewrite_pptx_metadata(
    root: etree._Element,
    part: str,
    container: str,
    translations: _TranslationSpool,
    progress: _RewriteProgress,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    cancellation: threading.Event | None,
) -> None:
    for number, node in _numbered_elements(root):
        raise_if_cancelled(cancellation)
        name = _pptx_metadata_property(node, part)
        if name is None:
            continue
        unit_id = "pptx:" + container + ":property/" + name + "/" + str(number)
        _rewrite_node_text(node, unit_id, part, translations, progress, options, warnings)


def _rewrite_pptx_alt_text(
    root: etree._Element,
    part: str,
    container: str,
    translations: _TranslationSpool,
    progress: _RewriteProgress,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    cancellation: threading.Event | None,
) -> None:
    for number, node in _numbered_elements(root):
        raise_if_cancelled(cancellation)
        for attribute in _ALT_TEXT_ATTRIBUTES:
            raise_if_cancelled(cancellation)
            source = node.get(attribute) or ""
            if not source.strip():
                continue
            unit_id = "pptx:" + container + ":alt/" + str(number) + "/" + attribute
            translation = translations.consume(unit_id)
            if translation is not None:
                node.set(attribute, translation)
                progress.units_consumed += 1
            else:
                _handle_missing_office_translation(unit_id, source, part, options, warnings)


# --- Package rewrite ----------------------------------------------------------------------

# A streamed entry declared this large is written with ZIP64 records from the start.
_FORCE_ZIP64_BYTES: Final = 2000000000


def _rewrite_xml_part(
    xml: bytes,
    part: str,
    file_format: str,
    translations: _TranslationSpool,
    progress: _RewriteProgress,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    cancellation: threading.Event | None,
) -> bytes:
    """The bytes to store for one selected part: the source's own when none of its units got
    a translation, else the rewritten tree serialised within `max_unit_bytes`."""
    raise_if_cancelled(cancellation)
    root = _parse_xml(xml, part)
    _preflight_xml_rewrite(root, part, file_format, translations, options, cancellation)
    before = progress.units_consumed
    if file_format == "docx":
        _rewrite_docx_part(root, part, translations, progress, options, warnings, cancellation)
    else:
        _rewrite_pptx_part(root, part, translations, progress, options, warnings, cancellation)
    if progress.units_consumed == before:
        return xml
    raise_if_cancelled(cancellation)
    return _serialize_xml_bounded(root, options.max_unit_bytes, part)


def _copy_zip_info(info: zipfile.ZipInfo) -> zipfile.ZipInfo:
    """The header of an output entry: what the source entry says of itself, while sizes, CRC
    and offsets are the writer's. A ZIP64 block of the extra field is left out: the writer
    adds its own, and a second one makes strict readers refuse the entry."""
    copied = zipfile.ZipInfo(info.filename, info.date_time)
    copied.comment = info.comment
    copied.extra = _without_zip64_extra(info.extra)
    copied.internal_attr = info.internal_attr
    copied.external_attr = info.external_attr
    copied.create_system = info.create_system
    copied.compress_type = info.compress_type
    return copied


def _copy_zip_member(
    source: zipfile.ZipFile,
    target: zipfile.ZipFile,
    info: zipfile.ZipInfo,
    cancellation: threading.Event | None,
) -> None:
    """One entry streamed across in bounded chunks, never more than it declares."""
    copied = _copy_zip_info(info)
    name = info.filename
    if name.endswith("/"):
        target.writestr(copied, b"")
        return
    declared = info.file_size
    count = 0
    with (
        source.open(info) as reader,
        target.open(copied, "w", force_zip64=declared >= _FORCE_ZIP64_BYTES) as writer,
    ):
        while True:
            raise_if_cancelled(cancellation)
            chunk = reader.read(_COPY_BUFFER_BYTES)
            if not chunk:
                break
            count += len(chunk)
            if count > declared:
                raise OfficePackageError("Office ZIP entry exceeds its declared size: " + name)
            writer.write(chunk)
    if count != declared:
        raise OfficePackageError(
            "Office ZIP entry size does not match its directory record: " + name
        )


def _rewrite_package(
    source_path: str | Path,
    output_path: str | Path,
    file_format: str,
    translations: _TranslationSpool,
    options: OfficeExportOptions,
    cancellation: threading.Event | None,
) -> tuple[list[OfficeWarning], int]:
    """A copy of the source package with its selected parts rewritten, every other entry
    copied as it is, in the source's order; the output exists only once the source passed
    its checks. Returns the warnings and the number of units written."""
    warnings: list[OfficeWarning] = []
    progress = _RewriteProgress()
    source = _open_office_zip(source_path, options)
    try:
        names = _preflight_zip(source, options)
        raise_if_cancelled(cancellation)
        detected = _detect_ooxml_format(source, names, options)
        if detected != file_format:
            raise OfficeUnsupportedPackageError(
                "Expected " + file_format.upper() + " package, detected " + detected.upper()
            )
        if file_format == "docx":
            selected = set(_docx_parts(names, options))
        else:
            selected = set(_pptx_parts(source, names, options))
        limit = options.max_unit_bytes
        with zipfile.ZipFile(output_path, "w", zipfile.ZIP_DEFLATED) as target:
            for info in source.infolist():
                raise_if_cancelled(cancellation)
                name = info.filename
                if name in selected:
                    data = _read_office_bytes(source, name, limit)
                    rewritten = _rewrite_xml_part(
                        data,
                        name,
                        file_format,
                        translations,
                        progress,
                        options,
                        warnings,
                        cancellation,
                    )
                    target.writestr(_copy_zip_info(info), rewritten)
                else:
                    _copy_zip_member(source, target, info, cancellation)
    finally:
        source.close()
    raise_if_cancelled(cancellation)
    extra = translations.extra_count()
    if extra:
        message = str(extra) + " supplied translation unit(s) did not match source document"
        if options.extra_translation_policy == ExtraTranslationPolicy.ERROR:
            raise OfficeReinsertionError(message)
        warnings.append(OfficeWarning("office.extra_translation", message))
    return (warnings, progress.units_consumed)


# --- Written-package validation -----------------------------------------------------------


def _validate_written_package(
    path: str | Path,
    file_format: str,
    options: OfficeExportOptions,
    cancellation: threading.Event | None,
) -> None:
    """The checks a source package gets, applied to a written one before it is delivered."""
    raise_if_cancelled(cancellation)
    if options.validation_mode == OfficeValidationMode.OFF:
        return
    try:
        with zipfile.ZipFile(path, "r") as archive:
            names = _preflight_zip(archive, options)
            raise_if_cancelled(cancellation)
            detected = _detect_ooxml_format(archive, names, options)
    except zipfile.BadZipFile:
        raise OfficeValidationError("Output Office package is not a valid ZIP archive")  # noqa: B904
    if detected != file_format:
        raise OfficeValidationError("Output package is not " + file_format.upper())


# --- Export driver ------------------------------------------------------------------------


def _temporary_output_path(output_path: Path | None, suffix: str) -> Path:
    """A new empty file beside the output (in the system temporary location for a stream),
    hidden and named after it, for the package to be built in."""
    directory: Path | None = None
    stem = "office-output"
    if output_path is not None:
        directory = output_path.parent
        stem = output_path.name
        directory.mkdir(parents=True, exist_ok=True)
    with tempfile.NamedTemporaryFile(
        dir=directory, prefix="." + stem + ".", suffix=suffix + ".tmp", delete=False
    ) as handle:
        return Path(handle.name)


def _remove_file(path: Path) -> None:
    try:
        path.unlink()
    except FileNotFoundError:
        pass


def _copy_into_sink(path: Path, sink: object, cancellation: threading.Event | None) -> None:
    """The written package copied into a caller's stream in bounded reads, each chunk
    written until the stream has taken all of it; the stream is neither flushed nor closed."""
    write = cast(Any, sink).write
    with open(path, "rb") as handle:
        while True:
            raise_if_cancelled(cancellation)
            chunk = handle.read(_COPY_BUFFER_BYTES)
            if not chunk:
                return
            offset = 0
            size = len(chunk)
            while offset < size:
                raise_if_cancelled(cancellation)
                accepted: object = write(chunk[offset:])
                if accepted is None:
                    raise OfficeReinsertionError("Office output sink stopped accepting data")
                if not isinstance(accepted, int):
                    raise _wrong_type("int", accepted)
                if accepted <= 0:
                    raise OfficeReinsertionError("Office output sink stopped accepting data")
                offset += accepted


def _has_extension(name: str) -> bool:
    dot = name.rfind(".")
    return 0 < dot < len(name) - 1


def _write_output(
    document: BaseStructure | StreamingStructure,
    output: object,
    file_format: str,
    source_file: _SourceFile,
    options: OfficeExportOptions,
    target_locale: str | None,
    cancellation: threading.Event | None,
    allow_worker_reinsertion: bool,
) -> OfficeExportResult:
    """One finished package: built in a temporary file, validated, then moved over the output
    path by one rename or copied into the output stream. A document of several targets and
    none selected, written to a path without an extension, becomes one package per locale."""
    raise_if_cancelled(cancellation)
    output_path = Path(output) if isinstance(output, (str, Path)) else None
    if (
        output_path is not None
        and target_locale is None
        and document.target_locale is None
        and document.target_locales
    ):
        if _has_extension(output_path.name):
            raise OfficeReinsertionError(
                file_format.upper()
                + " export needs a selected target locale for a single output path"
            )
        targets = _target_output_names(tuple(document.target_locales), file_format)
        return _write_target_outputs(
            document,
            output_path,
            targets,
            file_format,
            source_file,
            options,
            cancellation,
            allow_worker_reinsertion,
        )
    temporary = _temporary_output_path(output_path, "." + file_format)
    try:
        items = _translation_items_for(document, target_locale, cancellation)
        worker_result: OfficeExportResult | None = None
        if allow_worker_reinsertion and _use_worker():
            worker_result = _reinsert_with_worker(
                source_file, temporary, file_format, items, target_locale, options, cancellation
            )
            warnings = list(worker_result.warnings)
            units_written = worker_result.units_written
        else:
            spool = _TranslationSpool(items, target_locale, options, cancellation)
            try:
                warnings, units_written = _rewrite_package(
                    source_file.path, temporary, file_format, spool, options, cancellation
                )
            finally:
                spool.close()
        raise_if_cancelled(cancellation)
        _validate_written_package(temporary, file_format, options, cancellation)
        raise_if_cancelled(cancellation)
        if output_path is not None:
            output_path.parent.mkdir(parents=True, exist_ok=True)
            raise_if_cancelled(cancellation)
            os.replace(temporary, output_path)
            output_bytes = output_path.stat().st_size
        else:
            if not hasattr(output, "write"):
                # Explicit, so that it also holds under "python -O".
                raise AssertionError
            _copy_into_sink(temporary, output, cancellation)
            raise_if_cancelled(cancellation)
            output_bytes = temporary.stat().st_size
    except BaseException:
        _remove_file(temporary)
        raise
    if output_path is None:
        _remove_file(temporary)
    fingerprint = source_file.fingerprint
    if worker_result is not None and worker_result.source_fingerprint:
        fingerprint = worker_result.source_fingerprint
    return OfficeExportResult(
        output_path, units_written, tuple(warnings), fingerprint, output_bytes
    )


def _reinsert_with_worker(
    source_file: _SourceFile,
    temporary: Path,
    file_format: str,
    items: Iterator[ExtractItem],
    target_locale: str | None,
    options: OfficeExportOptions,
    cancellation: threading.Event | None,
) -> OfficeExportResult:
    """The package written by the Office worker. The worker keeps the working directory it
    was started in, so it is given absolute paths: a relative one would name another file
    once the caller has changed directory."""
    import vemra.office.process as process

    # Looked up at run time: the worker's reinsertion conversation lives in the client.
    reinsert = cast(Any, process).reinsert_with_worker
    result: object = reinsert(
        source_file.path.absolute(),
        temporary.absolute(),
        file_format,
        items,
        target_locale,
        options,
        cancellation,
    )
    if not isinstance(result, OfficeExportResult):
        raise _wrong_type("vemra.office.models.OfficeExportResult", result)
    return result


# --- Multi-target outputs -----------------------------------------------------------------


def _target_output_names(
    target_locales: tuple[str, ...], file_format: str
) -> tuple[tuple[str, str], ...]:
    try:
        return locale_output_names(target_locales, suffix="." + file_format)
    except LocaleFilenameError as error:
        reason = error.reason
        if reason == TOO_MANY_OUTPUTS:
            message = "Office export supports at most 256 target locales"
        elif reason == FILENAME_COLLISION:
            message = "Office target locales produce colliding Unicode/case-insensitive filenames"
        elif reason == RESERVED_LOCALE:
            message = "Reserved Office target locale filename: " + repr(error.locale)
        elif reason == FILENAME_TOO_LONG:
            message = "Office target locale filename exceeds portable platform limits"
        else:
            message = "Unsafe Office target locale filename: " + repr(error.locale)
        raise OfficeReinsertionError(message)  # noqa: B904


def _write_target_outputs(
    document: BaseStructure | StreamingStructure,
    output_path: Path,
    targets: tuple[tuple[str, str], ...],
    file_format: str,
    source_file: _SourceFile,
    options: OfficeExportOptions,
    cancellation: threading.Event | None,
    allow_worker_reinsertion: bool,
) -> OfficeExportResult:
    """One package per target locale, built in a hidden staging directory beside the output
    directory and committed all or nothing."""
    if output_path.exists() and not output_path.is_dir():
        raise OfficeReinsertionError("Multi-target Office output path must be a directory")
    parent = output_path.parent
    parent.mkdir(parents=True, exist_ok=True)
    units_written = 0
    output_bytes = 0
    warnings: list[OfficeWarning] = []
    staging = Path(tempfile.mkdtemp(prefix="." + output_path.name + ".office-targets-", dir=parent))
    failed: _RollbackFailed | None = None
    try:
        results: list[OfficeExportResult] = []
        if isinstance(document, BaseStructure):
            for locale, filename in targets:
                raise_if_cancelled(cancellation)
                results.append(
                    _write_output(
                        select_target(document, locale),
                        staging / filename,
                        file_format,
                        source_file,
                        options,
                        locale,
                        cancellation,
                        allow_worker_reinsertion,
                    )
                )
        else:
            with StreamingTargetSplit(document, _cancellation=cancellation) as split:
                for locale, filename in targets:
                    raise_if_cancelled(cancellation)
                    selected = split.get(locale)
                    if selected is None:
                        raise OfficeReinsertionError(
                            "Office target locale was not found: " + locale
                        )
                    results.append(
                        _write_output(
                            selected,
                            staging / filename,
                            file_format,
                            source_file,
                            options,
                            locale,
                            cancellation,
                            allow_worker_reinsertion,
                        )
                    )
        for result in results:
            units_written += result.units_written
            output_bytes += result.output_bytes
            warnings.extend(result.warnings)
        raise_if_cancelled(cancellation)
        try:
            _commit_target_outputs(staging, output_path, targets, cancellation)
        except _RollbackFailed as failure:
            failed = failure
    finally:
        # Kept when a rollback failed: its backups are the user's replaced files.
        if failed is None:
            shutil.rmtree(staging, ignore_errors=True)
    if failed is not None:
        logger.warning(
            "Office target outputs could not be restored; replaced files are kept in %s",
            staging / ".backups",
        )
        # Raised outside the handler, so that its context stays the rollback's error.
        raise failed.original
    return OfficeExportResult(
        output_path, units_written, tuple(warnings), source_file.fingerprint, output_bytes
    )


class _RollbackFailed(Exception):
    """A commit failure whose rollback failed too: the backups must outlive the staging."""

    original: BaseException

    def __init__(self, original: BaseException) -> None:
        super().__init__(str(original))
        self.original = original


def _commit_target_outputs(
    staging_directory: Path,
    output_path: Path,
    targets: tuple[tuple[str, str], ...],
    cancellation: threading.Event | None,
) -> None:
    """The staged packages moved into the output directory: the whole staging directory by
    one rename when there is none yet, else file by file with backups and a rollback."""
    if not output_path.exists():
        raise_if_cancelled(cancellation)
        os.replace(staging_directory, output_path)
        try:
            raise_if_cancelled(cancellation)
        except BaseException:
            shutil.rmtree(output_path, ignore_errors=True)
            raise
        return
    for _, filename in targets:
        destination = output_path / filename
        if destination.is_symlink() or (destination.exists() and not destination.is_file()):
            raise OfficeReinsertionError("Office target output is not a regular file: " + filename)
    backups = staging_directory / ".backups"
    backups.mkdir()
    committed: list[tuple[Path, Path | None]] = []
    try:
        for position, (_, filename) in enumerate(targets):
            raise_if_cancelled(cancellation)
            staged = staging_directory / filename
            destination = output_path / filename
            backup: Path | None = None
            if destination.exists():
                backup = backups / str(position)
                os.replace(destination, backup)
            try:
                os.replace(staged, destination)
            except BaseException as failure:
                if backup is not None:
                    try:
                        os.replace(backup, destination)
                    except BaseException as rollback_error:
                        raise _rollback_failed(failure, rollback_error) from None
                raise
            committed.append((destination, backup))
        raise_if_cancelled(cancellation)
    except BaseException as failure:
        original = failure.original if isinstance(failure, _RollbackFailed) else failure
        try:
            for destination, backup in reversed(committed):
                _remove_file(destination)
                if backup is not None:
                    os.replace(backup, destination)
        except BaseException as rollback_error:
            raise _rollback_failed(original, rollback_error) from None
        raise


def _rollback_failed(failure: BaseException, rollback_error: BaseException) -> _RollbackFailed:
    """The original failure, with the rollback's error as its context, wrapped so that the
    staging directory and its backups are kept."""
    # Cut the rollback error's own link back to the failure: the chain stays acyclic.
    rollback_error.__context__ = None
    failure.__context__ = rollback_error
    return _RollbackFailed(failure)


# --- The backend object ---------------------------------------------------------------------

PlaceholderSyntaxes: TypeAlias = Iterable[PlaceholderSyntax | str] | None


def _project_office_items(
    items: Iterable[ExtractItem],
    *,
    file_format: str,
    include_tags: bool,
    tag_syntax: TagSyntax,
    unsupported_tags: UnsupportedTagPolicy,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    placeholder_syntaxes: PlaceholderSyntaxes,
) -> Iterator[ExtractItem]:
    """The tag and placeholder projection of Office units, with the format's own syntax."""
    if file_format == "docx":
        native_syntax = TagSyntax.DOCX
    elif file_format == "pptx":
        native_syntax = TagSyntax.PPTX
    else:
        raise OfficeUnsupportedPackageError("Unsupported Office format: " + file_format)
    return project_items(
        items,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        native_syntax=native_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def _worker_client(name: str) -> Any:
    """A function of the worker client, looked up when the worker path runs."""
    import vemra.office.process as process

    return getattr(process, name)


def _source_path_text(source: object, source_file: _SourceFile | None = None) -> str:
    """The source path a header records: only for a source given as a path, never a
    temporary copy."""
    if not isinstance(source, (str, Path)):
        return ""
    return str(source_file.path) if source_file is not None else str(source)


def _progress_description(file_format: str) -> str:
    return "Parsing " + file_format.upper()


def _progress_bar(items: Iterable[ExtractItem], file_format: str) -> Iterable[ExtractItem]:
    """The items behind a progress display; the display's library is loaded only when a
    display is asked for."""
    from tqdm import tqdm

    return tqdm(items, desc=_progress_description(file_format), unit="units")


class OfficeBackend:
    """The one entry of every DOCX and PPTX request: it reads through the Office worker or
    in-process, as asked afresh at each request, projects every unit, and writes
    translations back through the export driver. It holds nothing."""

    def extract(
        self,
        source: Any,
        file_format: str,
        source_locale: str,
        target_locale: str | None,
        options: OfficeImportOptions | None = None,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: PlaceholderSyntaxes = None,
    ) -> Generator[ExtractItem]:
        """The projected units, lazily: nothing is opened before the first is asked for, and
        the source copy is removed however the iteration ends."""
        resolved = options if options is not None else OfficeImportOptions()
        with _materialize_source(source, "." + file_format, resolved) as source_file:
            items: Iterator[ExtractItem]
            if _use_worker():
                # Absolute: the worker keeps the working directory it was started in.
                worker_items = _worker_client("extract_with_worker_iter")(
                    source_file.path.absolute(), file_format, source_locale, target_locale, resolved
                )
                items = _with_adjacent_context_items(worker_items, source_file.fingerprint)
            else:
                units = _iter_extract_units(
                    source_file.path, file_format, source_file.fingerprint, resolved
                )
                items = _with_adjacent_context(units)
            yield from _project_office_items(
                items,
                file_format=file_format,
                include_tags=include_tags,
                tag_syntax=tag_syntax,
                unsupported_tags=unsupported_tags,
                runtime_placeholders=runtime_placeholders,
                inline_placeholders=inline_placeholders,
                placeholder_syntaxes=placeholder_syntaxes,
            )

    def stream(
        self,
        source: Any,
        file_format: str,
        source_locale: str,
        target_locale: str | None,
        options: OfficeImportOptions | None = None,
        progress: bool = False,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: PlaceholderSyntaxes = None,
    ) -> StreamingStructure:
        """A one-pass document over `extract`; its header has no fingerprint, which is known
        only once the units are read."""
        resolved = options if options is not None else OfficeImportOptions()
        items: Iterable[ExtractItem] = self.extract(
            source,
            file_format,
            source_locale,
            target_locale,
            resolved,
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )
        if progress:
            items = _progress_bar(items, file_format)
        document = StreamingStructure(
            source_locale=source_locale,
            target_locale=target_locale,
            items=items,
            source_language=_base_language(source_locale),
            target_language=_base_language(target_locale),
            extensions=_document_extensions(file_format, "", _source_path_text(source)),
        )
        if not progress:
            from vemra.office.native import attach_native_office_items

            attach_native_office_items(document)
        return document

    def extract_async(
        self,
        source: Any,
        file_format: str,
        source_locale: str,
        target_locale: str | None,
        options: OfficeImportOptions | None = None,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: PlaceholderSyntaxes = None,
    ) -> AsyncExtractionBridge[ExtractItem]:
        """`extract` for asyncio code: made and advanced on the bridge's worker threads."""

        def factory() -> Iterator[ExtractItem]:
            return self.extract(
                source,
                file_format,
                source_locale,
                target_locale,
                options,
                include_tags=include_tags,
                tag_syntax=tag_syntax,
                unsupported_tags=unsupported_tags,
                runtime_placeholders=runtime_placeholders,
                inline_placeholders=inline_placeholders,
                placeholder_syntaxes=placeholder_syntaxes,
            )

        return AsyncExtractionBridge(factory)

    def import_document(
        self,
        source: Any,
        file_format: str,
        source_locale: str,
        target_locale: str | None,
        options: OfficeImportOptions | None = None,
        progress: bool = True,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: PlaceholderSyntaxes = None,
    ) -> BaseStructure:
        """The whole document: on the worker path the worker's units as sent, in-process
        with their adjacent context; a repeated id keeps its first place, the later unit."""
        resolved = options if options is not None else OfficeImportOptions()
        with (
            _materialize_source(source, "." + file_format, resolved) as source_file,
            CollectorPause(),
        ):
            items: Iterator[ExtractItem]
            if _use_worker():
                answer: object = _worker_client("extract_with_worker")(
                    source_file.path.absolute(), file_format, source_locale, target_locale, resolved
                )
                if not (
                    isinstance(answer, tuple)
                    and len(answer) == 2
                    and isinstance(answer[0], str)
                    and isinstance(answer[1], list)
                ):
                    raise _wrong_type("tuple[str, list]", answer)
                fingerprint: str = answer[0]
                received: list[ExtractItem] = answer[1]
                items = iter(received)
            else:
                fingerprint = source_file.fingerprint
                units = _iter_extract_units(source_file.path, file_format, fingerprint, resolved)
                items = _with_adjacent_context(units)
            projected = _project_office_items(
                items,
                file_format=file_format,
                include_tags=include_tags,
                tag_syntax=tag_syntax,
                unsupported_tags=unsupported_tags,
                runtime_placeholders=runtime_placeholders,
                inline_placeholders=inline_placeholders,
                placeholder_syntaxes=placeholder_syntaxes,
            )
            data: dict[str, Data] = {}
            pairs: Iterable[ExtractItem] = projected
            if progress:
                pairs = _progress_bar(projected, file_format)
            for unit_id, unit in pairs:
                data[unit_id] = unit
            source_path = _source_path_text(source, source_file)
        return BaseStructure(
            source_locale=source_locale,
            target_locale=target_locale,
            data=data,
            source_language=_base_language(source_locale),
            target_language=_base_language(target_locale),
            extensions=_document_extensions(file_format, fingerprint, source_path),
        )

    def reinsert(
        self,
        document: BaseStructure | StreamingStructure,
        output: Any,
        file_format: str,
        source_document: Any = None,
        target_locale: str | None = None,
        options: OfficeExportOptions | None = None,
        *,
        resolve_placeholders: bool = True,
        _cancellation: threading.Event | None = None,
    ) -> OfficeExportResult:
        """The document's translations written into a copy of its source package. Only an
        in-memory document may go to the worker: a streaming one is always written here."""
        allow_worker_reinsertion = isinstance(document, BaseStructure)
        raise_if_cancelled(_cancellation)
        resolved = options if options is not None else OfficeExportOptions()
        source = source_document if source_document else None
        if source is None:
            source = _source_document_from_extensions(document)
        if source is None:
            raise OfficeReinsertionError(
                file_format.upper()
                + " export requires source_"
                + file_format
                + " or document.extensions['source_file']"
            )
        selected = _selected_document(document, target_locale)
        prepared = prepare_export_document(selected, resolve_placeholders=resolve_placeholders)
        with _materialize_source(source, "." + file_format, resolved, _cancellation) as source_file:
            return _write_output(
                prepared,
                output,
                file_format,
                source_file,
                resolved,
                target_locale,
                _cancellation,
                allow_worker_reinsertion,
            )


_BACKEND: OfficeBackend = OfficeBackend()


def _backend() -> OfficeBackend:
    """The module's backend, read at every call so that a replacement takes effect."""
    backend: object = _BACKEND
    if not isinstance(backend, OfficeBackend):
        raise _wrong_type("vemra.office.backend.OfficeBackend", backend)
    return backend


# --- Import functions -----------------------------------------------------------------------


def import_docx(
    source: Any,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: OfficeImportOptions | None = None,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    return _backend().import_document(
        source,
        "docx",
        source_locale,
        target_locale,
        options,
        progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def stream_docx(
    source: Any,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: OfficeImportOptions | None = None,
    progress: bool = False,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    return _backend().stream(
        source,
        "docx",
        source_locale,
        target_locale,
        options,
        progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def import_docx_async(
    source: Any,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: OfficeImportOptions | None = None,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    return _backend().extract_async(
        source,
        "docx",
        source_locale,
        target_locale,
        options,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def import_pptx(
    source: Any,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: OfficeImportOptions | None = None,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    return _backend().import_document(
        source,
        "pptx",
        source_locale,
        target_locale,
        options,
        progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def stream_pptx(
    source: Any,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: OfficeImportOptions | None = None,
    progress: bool = False,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    return _backend().stream(
        source,
        "pptx",
        source_locale,
        target_locale,
        options,
        progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def import_pptx_async(
    source: Any,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: OfficeImportOptions | None = None,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    return _backend().extract_async(
        source,
        "pptx",
        source_locale,
        target_locale,
        options,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


# --- Export functions -----------------------------------------------------------------------


# Also the exporter modules' check of what an export coroutine gave back.
def _checked_export_result(result: object) -> OfficeExportResult:
    if not isinstance(result, OfficeExportResult):
        raise _wrong_type("vemra.office.models.OfficeExportResult", result)
    return result


def export_docx(
    document: BaseStructure | StreamingStructure,
    output: Any,
    *,
    source_docx: Any = None,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    return _backend().reinsert(
        document,
        output,
        "docx",
        source_docx,
        target_locale,
        options,
        resolve_placeholders=resolve_placeholders,
    )


async def export_docx_async(
    document: BaseStructure | StreamingStructure,
    output: Any,
    *,
    source_docx: Any = None,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    def work(cancellation: threading.Event) -> OfficeExportResult:
        return _backend().reinsert(
            document,
            output,
            "docx",
            source_docx,
            target_locale,
            options,
            resolve_placeholders=resolve_placeholders,
            _cancellation=cancellation,
        )

    return _checked_export_result(await run_cancellable_export(work))


def export_pptx(
    document: BaseStructure | StreamingStructure,
    output: Any,
    *,
    source_pptx: Any = None,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    return _backend().reinsert(
        document,
        output,
        "pptx",
        source_pptx,
        target_locale,
        options,
        resolve_placeholders=resolve_placeholders,
    )


async def export_pptx_async(
    document: BaseStructure | StreamingStructure,
    output: Any,
    *,
    source_pptx: Any = None,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    def work(cancellation: threading.Event) -> OfficeExportResult:
        return _backend().reinsert(
            document,
            output,
            "pptx",
            source_pptx,
            target_locale,
            options,
            resolve_placeholders=resolve_placeholders,
            _cancellation=cancellation,
        )

    return _checked_export_result(await run_cancellable_export(work))


def _export_signature(
    output_name: str, source_name: str, *, positional_source: bool
) -> inspect.Signature:
    """The signature an export coroutine function reports; the exporter modules use it too."""
    keyword = inspect.Parameter.KEYWORD_ONLY
    positional = inspect.Parameter.POSITIONAL_OR_KEYWORD
    return inspect.Signature(
        [
            inspect.Parameter("document", positional),
            inspect.Parameter(output_name, positional),
            inspect.Parameter(
                source_name, positional if positional_source else keyword, default=None
            ),
            inspect.Parameter("target_locale", keyword, default=None),
            inspect.Parameter("options", keyword, default=None),
            inspect.Parameter("resolve_placeholders", keyword, default=True),
        ]
    )


# A compiled coroutine function reports no parameters of its own; introspection reads these.
_DOCX_SIGNATURE: Final = _export_signature("output", "source_docx", positional_source=False)
_PPTX_SIGNATURE: Final = _export_signature("output", "source_pptx", positional_source=False)
setattr(export_docx_async, "__signature__", _DOCX_SIGNATURE)  # noqa: B010
setattr(export_pptx_async, "__signature__", _PPTX_SIGNATURE)  # noqa: B010


# The intake as a context manager: entering it hands out one `_SourceFile`, leaving it
# removes the temporary copy.
_materialize_source: Final = contextmanager(_source_file_steps)
