"""Units of XLIFF 1.2, 2.0 and 2.1 files, read through the native interchange reader.

The native `Reader` streams the file and hands over one record per translation unit (an XLIFF
1.2 `trans-unit`, an XLIFF 2 `segment`), a batch at a time. A simple record is the unit already
and becomes `Data` directly; a complex one carries the unit's own XML, which is parsed on its
own here, so that no tree of the whole document is ever built. PO catalogues converted to XLIFF
keep their entry fields in contexts, notes, plural groups and header properties: they are read
back into the extension keys and comments from which a PO file can be rebuilt.
"""

from __future__ import annotations

import codecs
import io
import re
import xml.etree.ElementTree as ElementTree
from collections.abc import Iterable, Iterator
from dataclasses import dataclass
from typing import IO, Any, Final
from xml.parsers.expat import ErrorString

from lxml import etree

from vemra.data.structure import (
    Comment,
    Data,
    Meta,
    Plural,
    SegmentPart,
    Tags,
    TargetData,
    TargetTags,
    TranslationStatus,
)
from vemra.data.tag_types import TieData
from vemra.data.targets import _base_language as base_language_of
from vemra.parsers.async_bridge import AsyncExtractionBridge, bridge_extraction
from vemra.parsers.interchange import (
    NATIVE_STATUSES,
    PO_FIELD_TYPES,
    PO_HEADER_TYPES,
    PROPERTY_CONTEXT_PREFIX,
    NativeReader,
    NativeRecord,
    _copy_header_fields,
    has_fuzzy_flag,
    iter_native_records,
    native_status,
    open_native_reader,
    try_native_interchange_batch_projected,
)
from vemra.parsers.projection import ExtractItem, project_items
from vemra.parsers.tmx.xml_utils import element_children, find_child, fragment_parser, local_name
from vemra.parsers.xliff.tags import XliffTagParser
from vemra.placeholders import PlaceholderSyntax
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

__all__ = ["ExtractItem", "XliffExtractor", "XliffFileContext"]

_ASYNC_BATCH_SIZE: Final = 64
_NATIVE_UNIT_NOTE_PREFIX: Final = "__vemra_native_xliff_unit_note."
# Not its own table: the one of the native records, also the TMX reader's.
_NATIVE_STATUSES: Final = NATIVE_STATUSES

# The reader's header fields that replace the extractor's, in the order they are copied; the
# version comes before them and the extensions, merged rather than replaced, after them.
_HEADER_COPY_ORDER: Final[tuple[str, ...]] = (
    "source_locale",
    "target_locale",
    "source_language",
    "target_language",
    "target_locales",
    "target_languages",
    "export_origin",
    "export_timestamp",
)

_XML_SPACE: Final = "{http://www.w3.org/XML/1998/namespace}space"

# XLIFF 1.2 `state` of a `target`, lower-cased. A unit without a target, or whose target has no
# state, is unknown, as the native reader reads it: its status must not depend on whether a
# note or an inline code made the reader hand it over as XML.
_XLIFF_12_STATES: Final[dict[str, TranslationStatus]] = {
    "final": TranslationStatus.APPROVED,
    "signed-off": TranslationStatus.APPROVED,
    "translated": TranslationStatus.TRANSLATED,
    "needs-review-translation": TranslationStatus.TRANSLATED,
    "needs-review-adaptation": TranslationStatus.REVIEWED,
    "needs-review-l10n": TranslationStatus.REVIEWED,
    "new": TranslationStatus.NEW,
    "needs-translation": TranslationStatus.NEW,
}
# XLIFF 2 `state` of a `segment`, lower-cased; without one the segment is unknown, as above.
_XLIFF_2_STATES: Final[dict[str, TranslationStatus]] = {
    "initial": TranslationStatus.NEW,
    "translated": TranslationStatus.TRANSLATED,
    "reviewed": TranslationStatus.REVIEWED,
    "final": TranslationStatus.APPROVED,
}

# PO field names are compared as the native PO and XLIFF codecs compare them: trimmed, ASCII
# capitals made small, "-" and blanks read as "_".
_FIELD_NAME_TABLE: Final = str.maketrans(
    {**{chr(code): chr(code + 32) for code in range(ord("A"), ord("Z") + 1)}, "-": "_", " ": "_"}
)

# `context-type` of a unit's PO field contexts -> extension key, under the names as the native
# writer spells them and as they read normalised.
_PO_CONTEXT_KEYS: Final[dict[str, str]] = {
    **PO_FIELD_TYPES,
    **{name.replace("-", "_"): key for name, key in PO_FIELD_TYPES.items()},
}
# A property context's type as it reads normalised, and the extension key prefix it gives.
_PROPERTY_CONTEXT_NAME: Final = PROPERTY_CONTEXT_PREFIX.replace("-", "_")
_PROPERTY_KEY_PREFIX: Final = "property."
_PO_TRANSLATOR: Final = "po_translator"
# What the native writer puts in the `from` of the two kinds of PO comment notes.
_TRANSLATOR_NOTE: Final = "po-translator"
_DEVELOPER_NOTE: Final = "developer"
_PO_AUTOCOMMENT: Final = "x_po_autocomment"
_GETTEXT_PLURALS: Final = "x-gettext-plurals"
_TRANSLATOR_KIND: Final = "translator"
_EXTRACTED_KIND: Final = "extracted"

# Elements whose end closes the header scan: the header, if any, lies before them.
_HEADER_SCAN_STOPS: Final = frozenset({"trans-unit", "unit", "segment"})

# What expat says of a declared encoding it cannot decode itself (Shift_JIS, GBK, Big5, ...).
_EXPAT_MULTIBYTE_REFUSAL: Final = "multi-byte encodings are not supported"
_BYTE_ORDER_MARKS: Final[tuple[tuple[bytes, str], ...]] = (
    (codecs.BOM_UTF8, "utf-8-sig"),
    (codecs.BOM_UTF16_LE, "utf-16"),
    (codecs.BOM_UTF16_BE, "utf-16"),
)
_DECLARED_ENCODING: Final = re.compile(rb"<\?xml[^>]*?\sencoding\s*=\s*[\"']([A-Za-z0-9._:\-]+)")
# Enough of the file's start to hold any XML declaration.
_DECLARATION_BYTES: Final = 1024


def _field_name(value: str) -> str:
    return value.strip().translate(_FIELD_NAME_TABLE)


def _context_key(kind: str | None) -> str | None:
    """The extension key of a PO field or property context's type; None for any other
    context."""
    if kind is None:
        return None
    key = _PO_CONTEXT_KEYS.get(kind)
    if key is not None:
        return key
    name = _field_name(kind)
    if name.startswith(_PROPERTY_CONTEXT_NAME):
        return _PROPERTY_KEY_PREFIX + name[len(_PROPERTY_CONTEXT_NAME) :]
    return _PO_CONTEXT_KEYS.get(name)


def _is_translator_note(author: str | None) -> bool:
    if author is None or author == _DEVELOPER_NOTE:
        return False
    return author == _TRANSLATOR_NOTE or _field_name(author) == _PO_TRANSLATOR


def _source_and_target(element: Any) -> tuple[Any, Any]:
    """The first `source` and the first `target` child of a unit or segment, in one pass."""
    source: Any = None
    target: Any = None
    for child in element:
        name = local_name(child.tag)
        if name == "source":
            if source is None:
                source = child
        elif name == "target" and target is None:
            target = child
    return source, target


def _all_digits(text: str) -> bool:
    # The Unicode digit property on purpose: superscript digits count too.
    return text != "" and text.isdigit()


@dataclass(slots=True)
class XliffFileContext:
    """The file a unit belongs to: its position, resource name, locales and data type."""

    index: int
    original: str
    source_locale: str
    target_locale: str | None
    data_type: str
    tool_name: str | None = None
    tool_version: str | None = None

    # Written out so that it compiles to native code and checks every field's type.
    def __init__(
        self,
        index: int,
        original: str,
        source_locale: str,
        target_locale: str | None,
        data_type: str,
        tool_name: str | None = None,
        tool_version: str | None = None,
    ) -> None:
        self.index = index
        self.original = original
        self.source_locale = source_locale
        self.target_locale = target_locale
        self.data_type = data_type
        self.tool_name = tool_name
        self.tool_version = tool_version


class XliffExtractor:
    """The units of the XLIFF file `filepath` and the document header read from it.

    `extract` opens the file and reads the header at once; each pass then reads the units
    lazily, one batch of native records and one unit fragment at a time.
    """

    filepath: str
    version: str
    source_locale: str | None
    target_locale: str | None
    source_language: str | None
    target_language: str | None
    target_locales: tuple[str, ...]
    target_languages: tuple[str, ...]
    export_origin: str
    export_timestamp: str
    extensions: dict[str, Any]
    tag_parser: XliffTagParser
    _initialized: bool
    _native_reader: NativeReader | None
    _gettext_plural_roots: dict[str, tuple[str, Plural, dict[str, Any]]]

    def __init__(self, filepath: str) -> None:
        self.filepath = filepath
        self.version = "1.2"
        self.source_locale = None
        self.target_locale = None
        self.source_language = None
        self.target_language = None
        self.target_locales = ()
        self.target_languages = ()
        self.export_origin = ""
        self.export_timestamp = ""
        self.extensions = {"input_format": "xliff"}
        self.tag_parser = XliffTagParser()
        self._initialized = False
        self._native_reader = None
        self._gettext_plural_roots = {}

    # --- The reading loop ---------------------------------------------------------------------

    def extract(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Iterable[PlaceholderSyntax | str] | None = None,
    ) -> Iterator[ExtractItem]:
        """The units of one pass, projected. The header is read now; the units only when the
        first is asked for."""
        self._initialize_from_file()
        items = self._extract()
        native_syntax = self._native_syntax()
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

    def _extract(self) -> Iterator[ExtractItem]:
        """One pass over the file's units, unprojected, one per native record in record order.
        The native reader makes the units whose inline codes and notes it read with them; the
        other records are made here."""
        reader = self._ensure_native_reader()
        self._sync_native_metadata(reader)
        try:
            for item in self._native_items(reader):
                if len(item) == 2:
                    yield item
                else:
                    yield self._native_record(item)
        finally:
            # The reader learns the header as it reads (later files add target locales), and
            # has closed itself when the records ran out: its header stays readable.
            self._sync_native_metadata(reader)

    def _native_items(self, reader: NativeReader) -> Iterator[Any]:
        """The reader's batches, item by item: a (unit id, unit) pair for each record the
        reader made a unit, the record itself for every other; the reader is closed on every
        way out. A stand-in reader's records come through its own batches."""
        try:
            while True:
                found = try_native_interchange_batch_projected(
                    reader,
                    domain=None,
                    runtime_placeholders=False,
                    inline_placeholders=False,
                    syntaxes=None,
                )
                if found is None:
                    yield from iter_native_records(reader)
                    return
                batch = found[0]
                if not batch:
                    return
                yield from batch
        finally:
            closed: bool = reader.closed
            if not closed:
                reader.close()

    def _initialize_from_file(self) -> None:
        if self._initialized:
            return
        reader = self._ensure_native_reader()
        try:
            self._sync_native_metadata(reader)
            self._read_po_header_extensions()
        except BaseException:
            # A start that fails leaves nothing open: an asynchronous import, whose worker
            # made this call, has no reader of its own to close.
            self.close()
            raise
        self._initialized = True

    def _ensure_native_reader(self) -> NativeReader:
        """The open reader, or a new one at the file's first unit after a finished pass."""
        reader = self._native_reader
        if reader is not None:
            closed: bool = reader.closed
            if not closed:
                return reader
        reader = open_native_reader(self.filepath, "xliff")
        self._native_reader = reader
        return reader

    def close(self) -> None:
        reader = self._native_reader
        if reader is not None:
            closed: bool = reader.closed
            if not closed:
                reader.close()

    def _sync_native_metadata(self, reader: Any) -> None:
        """Copies the reader's header, each field checked and set before the next is read; the
        extensions are merged into the extractor's own dictionary, which callers may hold."""
        version: str = reader.version
        self.version = version
        self.extensions["xliff_version"] = version
        _copy_header_fields(self, reader, _HEADER_COPY_ORDER)
        extensions: dict[str, Any] = reader.extensions
        self.extensions.update(extensions)

    def _read_po_header_extensions(self) -> None:
        """Copies the PO header properties of the file's first `header` into the extensions.
        XML that the scan refuses fails with the file and the position named."""
        with open(self.filepath, "rb") as handle:
            try:
                try:
                    found = _scan_po_header(handle)
                except ValueError as error:
                    if str(error) != _EXPAT_MULTIBYTE_REFUSAL:
                        raise
                    # Expat decodes no multi-byte legacy encoding itself: scan the decoded text.
                    codec = _declared_codec(handle, error)
                    handle.seek(0)
                    text = io.TextIOWrapper(handle, encoding=codec, newline="")
                    try:
                        found = _scan_po_header(text)
                    finally:
                        text.detach()
            except ElementTree.ParseError as error:
                raise _located_parse_error(self.filepath, error) from None
        self.extensions.update(found)

    def _native_record(self, record: NativeRecord) -> ExtractItem:
        unit_id = record[1]
        extensions = record[6]
        comments = self._native_unit_comments(extensions)
        if record[0]:
            fragment = record[7]
            if fragment is None:
                raise ValueError("Native XLIFF parser returned a complex unit without XML")
            root: Any = etree.fromstring(fragment, fragment_parser())
            v1 = self.version.startswith("1")
            expected = "trans-unit" if v1 else "segment"
            element: Any = root if local_name(root.tag) == expected else find_child(root, expected)
            if element is None:
                raise ValueError("Native XLIFF parser returned an invalid unit fragment")
            file_context = _record_file_context(self, record)
            if v1:
                data = self._parse_unit(element, file_context)[1]
                return unit_id, data
            data = self._parse_v2_segment(element, file_context)[1]
            data.comments.extend(comments)
            data.extensions.update(extensions)
            return unit_id, data
        status = self._native_status(record[5])
        targets: dict[str, TargetData] = {}
        for pair in record[4]:
            locale: str = pair[0]
            text: str = pair[1]
            targets[locale] = TargetData(text=text, status=status)
        source = record[2]
        plural = self._native_gettext_plural(unit_id, source, extensions)
        data = Data(
            source=source,
            target=record[3],
            targets=targets,
            plural=plural,
            meta=Meta(),
            status=status,
            comments=comments,
            extensions=extensions,
        )
        return unit_id, data

    def _native_unit_comments(self, extensions: dict[str, Any]) -> list[Comment]:
        """The unit notes that the native reader keeps under numbered keys, in number order;
        their keys leave the dictionary."""
        numbered: list[tuple[int, str]] = []
        for key in extensions:
            name: str = key
            if name.startswith(_NATIVE_UNIT_NOTE_PREFIX):
                numbered.append((int(name[len(_NATIVE_UNIT_NOTE_PREFIX) :], 10), name))
        if not numbered:
            return []
        numbered.sort(key=_note_number)
        comments: list[Comment] = []
        for _, name in numbered:
            text: str = extensions.pop(name)
            comments.append(Comment(context=text))
        return comments

    def _native_status(self, value: str) -> TranslationStatus:
        return native_status(value)

    def extract_async(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Iterable[PlaceholderSyntax | str] | None = None,
    ) -> AsyncExtractionBridge[ExtractItem]:
        """The same units for asyncio code; the file is opened on the bridge's worker thread."""

        return bridge_extraction(
            self.extract,
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
            batch_size=_ASYNC_BATCH_SIZE,
        )

    # --- File contexts and document languages ---------------------------------------------------

    def _file_context(self, element: etree._Element, index: int) -> XliffFileContext:
        """The context of an XLIFF 1.2 `file` element at position `index`."""
        original: str | None = element.get("original")
        if not original:
            original = element.get("id")
        source_locale: str | None = element.get("source-language")
        if not source_locale:
            source_locale = self.source_locale
        target_locale: str | None = element.get("target-language")
        if not target_locale:
            target_locale = self.target_locale
        data_type: str | None = element.get("datatype")
        return XliffFileContext(
            index,
            original if original else "",
            source_locale if source_locale else "",
            target_locale,
            data_type if data_type else "",
        )

    def _set_document_languages(self, context: XliffFileContext) -> None:
        """Folds one file's locales into the document's; a second distinct target locale
        leaves the document without a single target for good."""
        source_locale = context.source_locale
        if self.source_locale is None and source_locale:
            self.source_locale = source_locale
            self.source_language = self._base_language(source_locale)
        target_locale = context.target_locale
        if self.target_locale is None and target_locale:
            self.target_locale = target_locale
            self.target_language = self._base_language(target_locale)
        if target_locale and target_locale not in self.target_locales:
            self.target_locales = (*self.target_locales, target_locale)
            self.target_languages = (*self.target_languages, self._base_language(target_locale))
        if len(self.target_locales) > 1:
            self.target_locale = None
            self.target_language = None

    # --- Units and segments ---------------------------------------------------------------------

    def _parse_unit(
        self, element: etree._Element, file_context: XliffFileContext
    ) -> tuple[str, Data]:
        """One XLIFF 1.2 `trans-unit`."""
        source, target = _source_and_target(element)
        status = self._status(target)
        source_text, legacy_target, tags, targets = _segment_texts(
            self, source, target, file_context, status
        )
        raw_id: str | None = element.get("id")
        if raw_id is None:
            raw_id = ""
        unit_id = raw_id if raw_id else str(file_context.index)
        extensions = self._extensions(element, file_context, raw_id)
        if self._has_fuzzy_flag(extensions):
            status = TranslationStatus.DRAFT
        plural = self._gettext_plural(element, extensions)
        comments = self._comments(element)
        return unit_id, Data(
            source=source_text,
            target=legacy_target,
            targets=targets,
            plural=plural,
            tags=tags,
            meta=Meta(),
            status=status,
            comments=comments,
            extensions=extensions,
        )

    def _parse_v2_segment(
        self, element: etree._Element, file_context: XliffFileContext
    ) -> tuple[str, Data]:
        """One XLIFF 2 `segment`, in the context of its `unit` when the fragment holds it."""
        source, target = _source_and_target(element)
        status = self._v2_status(element)
        source_text, legacy_target, tags, targets = _segment_texts(
            self, source, target, file_context, status
        )
        unit: Any = element.getparent()
        while unit is not None and local_name(unit.tag) != "unit":
            unit = unit.getparent()
        unit_raw_id: str | None = unit.get("id") if unit is not None else None
        if unit_raw_id is None:
            unit_raw_id = ""
        segment_id: str | None = element.get("id")
        if segment_id is None:
            segment_id = ""
        if segment_id:
            unit_id = unit_raw_id + ":" + segment_id if unit_raw_id else segment_id
        else:
            unit_id = unit_raw_id
        if not unit_id:
            unit_id = str(file_context.index)
        extensions = self._extensions(element, file_context, unit_raw_id)
        if segment_id:
            extensions["segment_id"] = segment_id
        extensions["xliff_version"] = self.version
        comments = self._comments(unit if unit is not None else element)
        return unit_id, Data(
            source=source_text,
            target=legacy_target,
            targets=targets,
            tags=tags,
            meta=Meta(),
            status=status,
            comments=comments,
            extensions=extensions,
        )

    def _v2_status(self, element: etree._Element) -> TranslationStatus:
        state: str | None = element.get("state")
        if not state:
            return TranslationStatus.UNKNOWN
        return _XLIFF_2_STATES.get(state.lower(), TranslationStatus.UNKNOWN)

    def _parse_segment(
        self, element: etree._Element | None
    ) -> tuple[str, dict[str, TieData], list[SegmentPart]]:
        """Text, codes and parts of a `source` or `target`; empty ones for none."""
        if element is None:
            return "", {}, []
        return self.tag_parser.parse_fast(element)

    def _status(self, target: etree._Element | None) -> TranslationStatus:
        if target is None:
            return TranslationStatus.UNKNOWN
        state: str | None = target.get("state")
        if not state:
            return TranslationStatus.UNKNOWN
        return _XLIFF_12_STATES.get(state.lower(), TranslationStatus.UNKNOWN)

    # --- Notes, extensions, PO fields and gettext plural groups ---------------------------------

    def _comments(self, element: etree._Element) -> list[Comment]:
        """The unit's notes; the first form of a gettext plural group also gets the group's
        automatic comments and notes."""
        comments: list[Comment] = []
        for note in element:
            if local_name(note.tag) != "note":
                continue
            author: str | None = note.get("from")
            translator = _is_translator_note(author)
            comments.append(
                _comment(note.text, _TRANSLATOR_KIND if translator else _EXTRACTED_KIND)
            )
        group: Any = element.getparent()
        if group is None or not _is_plural_group(group):
            return comments
        unit_id: str | None = element.get("id")
        if unit_id is None or not unit_id.endswith("[0]"):
            return comments
        for child in element_children(group):
            name = local_name(child.tag)
            if name == "context-group":
                for context in element_children(child, "context"):
                    text: str | None = context.text
                    kind: str | None = context.get("context-type")
                    if text and kind is not None and _field_name(kind) == _PO_AUTOCOMMENT:
                        comments.append(_comment(text, _EXTRACTED_KIND))
            elif name == "note":
                note_text: str | None = child.text
                if note_text:
                    comments.append(_comment(note_text, _EXTRACTED_KIND))
        return comments

    def _extensions(
        self, element: etree._Element, file_context: XliffFileContext, unit_id: str
    ) -> dict[str, Any]:
        """The unit's file keys, its own attributes and the PO fields of its contexts, which
        count wherever they lie below the unit."""
        extensions: dict[str, Any] = {
            "resource": file_context.original,
            "resource_index": str(file_context.index),
            "unit_id": unit_id,
        }
        data_type = file_context.data_type
        if data_type:
            extensions["data_type"] = data_type
        space: str | None = element.get(_XML_SPACE)
        if space:
            extensions["space"] = space
        restype: str | None = element.get("restype")
        if restype:
            extensions["xliff_restype"] = restype
        for context in element.iter("{*}context"):
            kind: str | None = context.get("context-type")
            key = _context_key(kind)
            if key is None:
                continue
            text: str | None = context.text
            if text is None:
                # An empty msgctxt is a context of its own, unlike none: PO keeps the two apart.
                if key != "po_msgctxt":
                    continue
                text = ""
            if key == "po_previous" and "po_previous" in extensions:
                previous: str = extensions["po_previous"]
                extensions[key] = previous + "\n" + text
            else:
                extensions[key] = text
        return extensions

    def _gettext_plural(self, element: etree._Element, extensions: dict[str, Any]) -> Plural | None:
        """The plural form of a `trans-unit` in a gettext plural group or with an "[n]" id."""
        group: Any = element.getparent()
        in_group = group is not None and _is_plural_group(group)
        element_id: str | None = element.get("id")
        if element_id is None:
            element_id = ""
        head, bracket, suffix = element_id.rpartition("[")
        indexed = bracket != "" and suffix.endswith("]") and _all_digits(suffix[:-1])
        if not in_group and not indexed:
            return None
        form_index = suffix[:-1] if indexed else "0"
        if in_group:
            group_id: str | None = group.get("id")
            root_id = group_id if group_id else element_id
        else:
            root_id = head
        source: Any = find_child(element, "source")
        source_text = "".join(source.itertext()) if source is not None else ""
        entry = self._gettext_plural_roots.get(root_id)
        if entry is None or form_index == "0":
            msgid_value: str | None = extensions.get("po_msgid")
            msgid = msgid_value if msgid_value is not None else source_text
            plural_value: str | None = extensions.get("po_msgid_plural")
            if plural_value is not None:
                plural_msgid = plural_value
            else:
                plural_msgid = "" if form_index == "0" else source_text
            result = Plural(variant=plural_msgid, extensions={"gettext_index": form_index})
            self._gettext_plural_roots[root_id] = (msgid, result, extensions)
        else:
            msgid, root_plural, root_extensions = entry
            plural_value = extensions.get("po_msgid_plural")
            plural_msgid = plural_value if plural_value is not None else source_text
            _complete_root(root_plural, root_extensions, plural_msgid)
            result = Plural(variant=plural_msgid, extensions={"gettext_index": form_index})
        _set_plural_keys(extensions, msgid, plural_msgid, form_index, root_id)
        return result

    def _native_gettext_plural(
        self, unit_id: str, source: str, extensions: dict[str, Any]
    ) -> Plural | None:
        """The plural form of a unit the native reader handed over whole, from its "[n]" id."""
        if not unit_id.endswith("]"):
            return None
        root_id, bracket, suffix = unit_id.rpartition("[")
        form_index = suffix[:-1]
        if bracket == "" or not _all_digits(form_index):
            return None
        entry = self._gettext_plural_roots.get(root_id)
        if entry is None or form_index == "0":
            msgid = source
            plural_msgid = "" if form_index == "0" else source
            result = Plural(variant=plural_msgid, extensions={"gettext_index": form_index})
            self._gettext_plural_roots[root_id] = (source, result, extensions)
        else:
            msgid, root_plural, root_extensions = entry
            plural_msgid = source
            _complete_root(root_plural, root_extensions, source)
            result = Plural(variant=source, extensions={"gettext_index": form_index})
        _set_plural_keys(extensions, msgid, plural_msgid, form_index, root_id)
        return result

    def _has_fuzzy_flag(self, extensions: dict[str, Any]) -> bool:
        return has_fuzzy_flag(extensions)

    def _base_language(self, locale: str) -> str:
        return base_language_of(locale)

    def _set_root_languages(self, element: etree._Element) -> None:
        """The languages of an XLIFF 2 root element replace the document's."""
        source_locale: str | None = element.get("srcLang")
        if source_locale:
            self.source_locale = source_locale
            self.source_language = self._base_language(source_locale)
        target_locale: str | None = element.get("trgLang")
        if target_locale:
            target_language = self._base_language(target_locale)
            self.target_locale = target_locale
            self.target_language = target_language
            self.target_locales = (target_locale,)
            self.target_languages = (target_language,)

    def _native_syntax(self) -> TagSyntax:
        """The tag syntax of the file's inline codes. The native reader reads every version
        that does not start with "1" (the empty one included) as XLIFF 2."""
        version = self.version
        if version.startswith("1"):
            return TagSyntax.XLIFF_12
        if version.startswith("2.1"):
            return TagSyntax.XLIFF_21
        return TagSyntax.XLIFF_20


def _record_file_context(extractor: XliffExtractor, record: NativeRecord) -> XliffFileContext:
    """The file context of a complex record, from its file keys and the document locales."""
    extensions = record[6]
    index_text: str = extensions.get("resource_index", "0")
    original: str = extensions.get("resource", "")
    data_type: str = extensions.get("data_type", "")
    source_locale = extractor.source_locale
    pairs = record[4]
    target_locale: str | None = pairs[0][0] if pairs else extractor.target_locale
    return XliffFileContext(
        int(index_text, 10),
        original,
        source_locale if source_locale else "",
        target_locale,
        data_type,
    )


def _note_number(entry: tuple[int, str]) -> int:
    return entry[0]


def _comment(text: str | None, kind: str) -> Comment:
    return Comment(
        context="" if text is None else text.strip(), extensions={"po_comment_kind": kind}
    )


def _is_plural_group(element: Any) -> bool:
    return local_name(element.tag) == "group" and element.get("restype") == _GETTEXT_PLURALS


def _complete_root(root_plural: Plural, root_extensions: dict[str, Any], plural_msgid: str) -> None:
    """A later form names the plural msgid that a first form met alone could not know; the
    first form's own records are completed in place."""
    if not root_plural.variant:
        root_plural.variant = plural_msgid
        root_extensions["po_msgid_plural"] = plural_msgid


def _set_plural_keys(
    extensions: dict[str, Any], msgid: str, plural_msgid: str, form_index: str, root_id: str
) -> None:
    """The entry's keys, where the unit's own PO fields have not set them already."""
    if "po_msgid" not in extensions:
        extensions["po_msgid"] = msgid
    if plural_msgid and "po_msgid_plural" not in extensions:
        extensions["po_msgid_plural"] = plural_msgid
    if "gettext_index" not in extensions:
        extensions["gettext_index"] = form_index
    if "po_entry_index" not in extensions:
        extensions["po_entry_index"] = root_id


def _segment_texts(
    extractor: XliffExtractor,
    source: Any,
    target: Any,
    file_context: XliffFileContext,
    status: TranslationStatus,
) -> tuple[str, str | None, Tags | None, dict[str, TargetData]]:
    """The source text, the legacy target, the tags and the per-locale targets of a unit's
    `source` and `target` (either may be None), its target with `status`."""
    source_text, source_map, source_parts = extractor._parse_segment(source)
    target_text, target_map, target_parts = extractor._parse_segment(target)
    tags = _unit_tags(source_map, source_parts, target_map, target_parts)
    targets = _unit_targets(file_context, target, target_text, target_map, target_parts, status)
    # A target without a locale to file it under stays the unit's single target.
    legacy_target = target_text if not targets and target is not None else None
    return source_text, legacy_target, tags, targets


def _unit_tags(
    source_map: dict[str, TieData],
    source_parts: list[SegmentPart],
    target_map: dict[str, TieData],
    target_parts: list[SegmentPart],
) -> Tags | None:
    if not source_map and not target_map:
        return None
    return Tags(
        source_tag_map=source_map,
        target_tag_map=target_map,
        source_parts=source_parts,
        target_parts=target_parts,
    )


def _unit_targets(
    file_context: XliffFileContext,
    target: Any,
    text: str,
    tag_map: dict[str, TieData],
    parts: list[SegmentPart],
    status: TranslationStatus,
) -> dict[str, TargetData]:
    """The unit's one target under the file's target locale; none without either."""
    targets: dict[str, TargetData] = {}
    locale = file_context.target_locale
    if locale is None or target is None:
        return targets
    tags = TargetTags(tag_map=tag_map, parts=parts) if tag_map or parts else None
    targets[locale] = TargetData(text=text, status=status, tags=tags)
    return targets


def _scan_po_header(source: IO[bytes] | IO[str]) -> dict[str, str]:
    """The PO header properties of the first `header`, scanned until it ends or the first unit
    does. Elements that end outside a header are dropped as they end, so that a file whose
    header comes late, or never, is not held in memory."""
    found: dict[str, str] = {}
    open_elements: list[ElementTree.Element] = []
    in_header = False
    for event, element in ElementTree.iterparse(source, events=("start", "end")):
        name = element.tag.rpartition("}")[2]
        if event == "start":
            open_elements.append(element)
            if name == "header":
                in_header = True
            continue
        open_elements.pop()
        if name == "header":
            for prop in element.iter():
                if prop.tag.rpartition("}")[2] != "prop":
                    continue
                key = PO_HEADER_TYPES.get(prop.get("prop-type", ""))
                if key is not None:
                    text = prop.text
                    found[key] = "" if text is None else text
            return found
        if name in _HEADER_SCAN_STOPS:
            return found
        if not in_header:
            element.clear()
            if open_elements:
                open_elements[-1].remove(element)
    return found


def _located_parse_error(path: str, error: ElementTree.ParseError) -> ElementTree.ParseError:
    """The parser's error with the file and the position in front of its message, as the
    native readers place them ("path:line:column: message", the column counted from 1); its
    code and position stay."""
    line, column = error.position
    located = ElementTree.ParseError(
        path + ":" + str(line) + ":" + str(column + 1) + ": " + ErrorString(error.code)
    )
    located.code = error.code
    located.position = error.position
    return located


def _declared_codec(handle: IO[bytes], refusal: ValueError) -> str:
    """The codec of the file's byte-order mark, else of its declared encoding label."""
    handle.seek(0)
    start = handle.read(_DECLARATION_BYTES)
    for mark, codec in _BYTE_ORDER_MARKS:
        if start.startswith(mark):
            return codec
    declared = _DECLARED_ENCODING.match(start)
    if declared is None:
        raise refusal
    return codecs.lookup(declared.group(1).decode("ascii")).name
