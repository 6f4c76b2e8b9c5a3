"""TMX units read into the data model, over the native TMX record reader.

The native reader reduces most units to finished records; `TmxExtractor` builds their `Data`
directly. A complex unit that the reader read whole (its inline codes, props, notes and usage
attributes) the reader makes itself. Any other unit that it does not reduce comes as a complex
record with the XML of its `tu`, which is parsed here, variant by variant, with its inline
codes, its properties and notes, and the fields of a PO entry that our TMX writers keep in
`prop` children.

Every pass opens the reader with the caller's languages, so that each pass reads the file as
the first one did, and closes it however the pass ends; a reader opened only to learn the
header before the first unit is kept for the pass that follows, and so is the first unit when
it was read ahead to learn a target that neither the caller nor the header names.
"""

from __future__ import annotations

from collections.abc import Generator, Iterable, Iterator
from typing import Any, Final, cast

from lxml import etree

from vemra.core.checks import optional_text as _optional_text
from vemra.core.checks import text as _text
from vemra.core.checks import type_error as _type_error
from vemra.data.structure import (
    Comment,
    Data,
    Plural,
    SegmentPart,
    Tags,
    TargetData,
    TargetTags,
    TranslationStatus,
)
from vemra.data.tag_types import TieData
from vemra.parsers.async_bridge import AsyncExtractionBridge, ClosingIterator, bridge_extraction
from vemra.parsers.interchange import (
    NATIVE_STATUSES,
    PO_FIELD_TYPES,
    PO_HEADER_TYPES,
    has_fuzzy_flag,
    iter_native_records,
    native_status,
    open_native_reader,
    try_native_interchange_batch_made,
    try_native_interchange_batch_projected,
)
from vemra.parsers.projection import (
    ExtractItem,
    _finish_read_unit,
    _project_unit,
    _projects_while_reading,
    _UnfinishedItem,
    project_items,
)
from vemra.parsers.tmx.base import XML_NAMESPACE, TmxParser
from vemra.parsers.tmx.models import TmxParseMode
from vemra.parsers.tmx.props import ParsedTmxProps, TmxProps, _prop_type
from vemra.parsers.tmx.props import _text as _element_text
from vemra.parsers.tmx.tags import TmxTagParser
from vemra.parsers.tmx.xml_utils import find_child, fragment_parser, local_name
from vemra.placeholders import PlaceholderSyntax, _syntax_values
from vemra.types.content import TagSyntax, UnsupportedTagPolicy, _ProjectionOptions

__all__ = ["ExtractItem", "TmxExtractor"]

# Items per hand-over of the asynchronous bridge. Not final: it is looked up at every call.
_ASYNC_BATCH_SIZE = 512

# Not its own table: the one of the native records, also the XLIFF reader's.
_NATIVE_STATUSES: Final = NATIVE_STATUSES

_METADATA_ATTRIBUTES: Final = (
    "changedate",
    "creationid",
    "creationdate",
    "lastusagedate",
    "changeid",
    "usagecount",
)

# PO comments that the TMX writers keep as `prop` children, by prop type -> comment kind.
_PO_COMMENT_KINDS: Final[dict[str, str]] = {
    "x-po-translator-comment": "translator",
    "x-po-extracted-comment": "extracted",
}

# The header properties under which the native reader reports a PO header (each prop type with
# "-" read as "_", after "property."), and the keys the rest of the package reads them under.
_PO_HEADER_KEYS: Final[tuple[tuple[str, str], ...]] = tuple(
    ("property." + prop_type.replace("-", "_"), key) for prop_type, key in PO_HEADER_TYPES.items()
)

_RECORD_TYPE: Final = (
    "tuple[bool, str, str, str | None, list[tuple[str, str]], str, dict, bytes | None]"
)


def _texts(value: object) -> tuple[str, ...]:
    """The strings of a list of the reader's, as a tuple."""
    if not isinstance(value, list):
        raise _type_error("list", value)
    texts: list[str] = []
    for item in value:
        texts.append(_text(item))
    return tuple(texts)


class TmxExtractor(TmxParser):
    """The units of one TMX file, in document order, and the file's header on its fields."""

    tag_parser: TmxTagParser
    prop_parser: TmxProps
    namespace: str
    mode: TmxParseMode
    _generated_id: int
    _native_reader: Any
    _gettext_plural_roots: dict[str, Any]
    # The languages as the caller gave them: every reader is opened with these, not with the
    # raw languages, which hold the file's locales after the first synchronisation.
    _reader_source: str | None
    _reader_target: str | None
    # Records read ahead of a pass, and the reader they were read from: a pass over that very
    # reader hands them out first.
    _held_records: list[Any]
    _held_reader: Any

    def __init__(
        self,
        filepath: str,
        source_language: str | None = None,
        target_language: str | None = None,
        domain: str | None = None,
        parse_header: bool = True,
        mode: TmxParseMode = TmxParseMode.FULL,
    ) -> None:
        super().__init__(filepath, source_language, target_language, domain, parse_header)
        self.tag_parser = TmxTagParser()
        self.prop_parser = TmxProps()
        self.namespace = "{" + XML_NAMESPACE + "}"
        self.mode = mode
        self._generated_id = 0
        self._native_reader = None
        self._gettext_plural_roots = {}
        # An empty target still asks for a target, one that no variant has: none is read.
        self._reader_source = source_language or None
        self._reader_target = target_language
        self._held_records = []
        self._held_reader = None

    def _initialize_from_file(self) -> None:
        """Opens the reader, which reads the header, and takes the header over."""
        self._sync_native_metadata(self._ensure_native_reader())

    def _initialize_target_from_first_unit(self) -> None:
        """After `_initialize_from_file`: when neither the caller nor the header names a target,
        the open reader reads the first unit now, which tells the target locales that the
        whole pass finds first, and the unit is kept for the pass. The raw target is then the
        first of them (the first variant that is not the source's), as a whole pass leaves
        it; a file whose units name no other language keeps none."""
        if self._requested_target_language or self.native_target:
            return
        reader: Any = self._ensure_native_reader()
        records: list[Any] = reader.read_batch(1)
        self._held_records = records
        self._held_reader = reader
        self._sync_native_metadata(reader)
        if not self.native_target and self.target_locales:
            self.native_target = self.target_locales[0]
            self.native_target_base = self._base_lang(self.native_target)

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
        """The projected units, lazily; closing or dropping the result ends the pass inside it
        and closes its reader."""
        projection = _ProjectionOptions(
            include_tags,
            tag_syntax,
            unsupported_tags,
            runtime_placeholders,
            inline_placeholders,
            placeholder_syntaxes,
        )
        if _projects_while_reading(projection):
            return ClosingIterator(self._extract_projected(projection))
        items = project_items(
            self._extract(),
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            native_syntax=TagSyntax.TMX_14,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )
        return ClosingIterator(items)

    def _extract(self) -> Iterator[ExtractItem]:
        """One pass over the units, unprojected. The reader is closed however the pass ends,
        and the header fields then hold all it learned while reading."""
        reader = self._ensure_native_reader()
        self._sync_native_metadata(reader)
        held = self._take_held_records(reader)
        batches = self._made_batches(reader)
        try:
            for record in held:
                yield self._native_record(record)
            for batch in batches:
                for item in batch:
                    # A complex unit the native reader read whole comes made.
                    yield item if len(item) == 2 else self._native_record(item)
        finally:
            try:
                batches.close()
                # A pass stopped before its first read leaves the reader to be closed here.
                self._close_reader(reader)
            finally:
                self._sync_native_metadata(reader)

    def _extract_projected(self, projection: _ProjectionOptions) -> Iterator[ExtractItem]:
        """One pass over the units, projected: the native reader makes the plain units of each
        batch (and those whose only markup is inline codes, which it reads with their text)
        and projects their placeholders as it reads them, and what is left of their
        projection (the units whose projection failed there, the tags) is done here as each
        is handed out; the records read ahead and the complex units are made and projected
        here, one by one. Ends like `_extract`."""
        return cast(Iterator[ExtractItem], self._projected_pass(projection, False))

    def _projected_pass(
        self, projection: _ProjectionOptions, defer: bool
    ) -> Iterator[ExtractItem | _UnfinishedItem]:
        """The pass of `_extract_projected`; with `defer`, a unit with projection left to do
        comes as an `_UnfinishedItem` for another thread to finish, in its place among the
        finished items. The complex units are made here either way: their generated ids
        follow the order of the file."""
        reader = self._ensure_native_reader()
        self._sync_native_metadata(reader)
        held = self._take_held_records(reader)
        include_tags = projection.include_tags
        batches = self._projected_batches(reader, projection)
        try:
            for record in held:
                yield self._record_item(record, projection, defer)
            for batch, pending in batches:
                for item in batch:
                    if len(item) != 2:
                        yield self._record_item(item, projection, defer)
                        continue
                    unit_id: str = item[0]
                    unit: Data = item[1]
                    if not defer:
                        unit = _finish_read_unit(
                            unit_id, unit, pending, projection, TagSyntax.TMX_14
                        )
                        yield (unit_id, unit)
                    elif pending is not None and unit_id in pending:
                        yield _UnfinishedItem(unit_id, unit, False)
                    elif include_tags:
                        yield _UnfinishedItem(unit_id, unit, True)
                    else:
                        yield (unit_id, unit)
        finally:
            try:
                try:
                    # Its own reading first: a stand-in reader's records.
                    batches.close()
                finally:
                    self._close_reader(reader)
            finally:
                self._sync_native_metadata(reader)

    def _projected_batches(
        self, reader: Any, projection: _ProjectionOptions
    ) -> Generator[tuple[list[Any], set[str] | None]]:
        """The batches of `reader`: a (unit id, unit) pair for each plain record, its
        placeholders projected as it was read, and the record itself for each complex one, with
        the ids whose unit is still as read (None when there are none). A stand-in reader's
        records come one to a batch, each as a record."""
        syntaxes = _syntax_values(projection.placeholder_syntaxes)
        while True:
            found = try_native_interchange_batch_projected(
                reader,
                domain=self.domain,
                runtime_placeholders=projection.runtime_placeholders,
                inline_placeholders=projection.inline_placeholders,
                syntaxes=syntaxes,
            )
            if found is None:
                # Not the native reader: read through its own batches.
                records: Any = iter_native_records(reader)
                try:
                    for record in records:
                        yield [record], None
                finally:
                    records.close()
                return
            batch, pending = found
            if not batch:
                return
            yield batch, pending

    def _made_batches(self, reader: Any) -> Generator[list[Any]]:
        """The batches of `reader` as it reads them, but for the complex units it read whole,
        each a (unit id, unit) pair; a stand-in reader's records come one to a batch."""
        while True:
            batch = try_native_interchange_batch_made(reader, domain=self.domain)
            if batch is None:
                records: Any = iter_native_records(reader)
                try:
                    for record in records:
                        yield [record]
                finally:
                    records.close()
                return
            if not batch:
                return
            yield batch

    def _record_item(
        self, record: object, projection: _ProjectionOptions, defer: bool
    ) -> ExtractItem | _UnfinishedItem:
        if defer:
            unit_id, data = self._native_record(record)
            return _UnfinishedItem(unit_id, data, False)
        return self._projected_record(record, projection)

    def _projected_record(self, record: object, projection: _ProjectionOptions) -> ExtractItem:
        """The item of one native record, projected as `project_items` projects it."""
        unit_id, data = self._native_record(record)
        return unit_id, _project_unit(data, native_syntax=TagSyntax.TMX_14, **projection.keywords())

    def _ensure_native_reader(self) -> Any:
        """The open reader, or a new one at the start of the file."""
        current: Any = self._native_reader
        if current is not None and not self._reader_closed(current):
            return current
        reader: Any = open_native_reader(
            self.filepath, "tmx", self._reader_source, self._reader_target, self.mode.value
        )
        self._native_reader = reader
        return reader

    def _take_held_records(self, reader: Any) -> list[Any]:
        """The records read ahead from `reader`, taken once; none for any other reader."""
        held = self._held_records if self._held_reader is reader else []
        self._held_records = []
        self._held_reader = None
        return held

    def close(self) -> None:
        """Closes the reader, if one is open; safe to call any number of times."""
        self._held_records = []
        self._held_reader = None
        reader: Any = self._native_reader
        if reader is not None:
            self._close_reader(reader)

    def _reader_closed(self, reader: Any) -> bool:
        closed: object = reader.closed
        if not isinstance(closed, bool):
            raise _type_error("bool", closed)
        return closed

    def _close_reader(self, reader: Any) -> None:
        if self._reader_closed(reader):
            return
        result: object = reader.close()
        if result is not None:
            raise _type_error("None", result)

    def _sync_native_metadata(self, reader: Any) -> None:
        """Takes the reader's header over; the reader's locales replace the caller's
        languages whenever it reports them."""
        source_locale = _optional_text(reader.source_locale)
        if source_locale is not None:
            self.source_locale = source_locale
            self.native_source = source_locale
        source_language = _optional_text(reader.source_language)
        if source_language is not None:
            self.source_language = source_language
        target_locale = _optional_text(reader.target_locale)
        if target_locale is not None:
            self.target_locale = target_locale
            self.native_target = target_locale
        target_language = _optional_text(reader.target_language)
        if target_language is not None:
            self.target_language = target_language
        self.target_locales = _texts(reader.target_locales)
        self.target_languages = _texts(reader.target_languages)
        if (
            target_locale is None
            and not self._requested_target_language
            and self.target_locale is not None
            and self.target_locales != (self.target_locale,)
        ):
            # A locale that a unit made the single target stands only while the reader
            # lists no other: a header names a target locale only when it has exactly one.
            self.target_locale = None
            self.target_language = None
        if self._parse_header:
            self.export_origin = _text(reader.export_origin)
            self.export_timestamp = _text(reader.export_timestamp)
            extensions: object = reader.extensions
            if not isinstance(extensions, dict):
                raise _type_error("dict", extensions)
            self.extensions.update(extensions)
            self._normalize_po_header_extensions()
        self.native_source_base = self._base_lang(self.native_source)
        self.native_target_base = self._base_lang(self.native_target)
        self._header_initialized = True

    def _native_record(self, record: object) -> ExtractItem:
        """The item of one native record."""
        if not isinstance(record, tuple):
            raise _type_error(_RECORD_TYPE, record)
        if len(record) != 8:
            raise TypeError(
                _RECORD_TYPE + " object expected; got a tuple of " + str(len(record)) + " items"
            )
        complex_flag: object = record[0]
        if not isinstance(complex_flag, bool):
            raise _type_error("bool", complex_flag)
        unit_id = _text(record[1])
        source = _text(record[2])
        target = _optional_text(record[3])
        pairs: object = record[4]
        if not isinstance(pairs, list):
            raise _type_error("list", pairs)
        status_word = _text(record[5])
        extensions: object = record[6]
        if not isinstance(extensions, dict):
            raise _type_error("dict", extensions)
        fragment: object = record[7]
        if fragment is not None and not isinstance(fragment, bytes):
            raise _type_error("bytes or None", fragment)
        if complex_flag:
            if fragment is None:
                raise ValueError("Native TMX parser returned a complex unit without XML")
            return unit_id, self._complex_unit(fragment)[1]
        unit_extensions: dict[str, Any] = extensions
        if "unit_id" in unit_extensions:
            _text(unit_extensions["unit_id"])
        else:
            unit_extensions["unit_id"] = unit_id
        targets: dict[str, TargetData] = {}
        for pair in pairs:
            if not isinstance(pair, tuple) or len(pair) != 2:
                raise _type_error("tuple[str, str]", pair)
            text = _text(pair[1])
            targets[_text(pair[0])] = TargetData(text if text else None)
        if self.domain:
            unit_extensions["domain"] = self.domain
        return unit_id, Data(
            source,
            target,
            targets,
            status=self._native_status(status_word),
            extensions=unit_extensions,
        )

    def _complex_unit(self, fragment: bytes) -> ExtractItem:
        """The walk of the `tu` inside a complex record's XML, parsed with entities and the
        network off; the fragment declares its own encoding when it has one."""
        root = etree.fromstring(fragment, fragment_parser())
        unit: Any = root if local_name(root.tag) == "tu" else find_child(root, "tu")
        if unit is None:
            raise ValueError("Native TMX parser returned an invalid unit fragment")
        return self.extract_element(unit)

    def _native_status(self, value: str) -> TranslationStatus:
        return native_status(value)

    def extract_element(self, elem: etree._Element) -> ExtractItem:
        """The unit's own id (its tuid, else a generated one) and its `Data`."""
        tuid: str | None = elem.get("tuid")
        if tuid is None:
            tuid = ""
        own_id = tuid if tuid else self._next_generated_unit_id()
        mode = self.mode
        full = mode == TmxParseMode.FULL
        metadata = full and self._has_metadata_attrs(elem)
        status_values: list[str] | None = [] if mode == TmxParseMode.TEXT_WITH_STATUS else None
        requested = self._requested_target_language
        source_text = ""
        target_text = ""
        source_map: dict[str, TieData] | None = None
        target_map: dict[str, TieData] | None = None
        source_parts: list[SegmentPart] | None = None
        target_parts: list[SegmentPart] | None = None
        targets: dict[str, TargetData] = {}
        # Only a unit with `prop` children can carry PO fields: the others skip that walk.
        has_props = False
        # A later variant of the very locale of the unit's source is that locale's target.
        source_seen: str | None = None
        for child in elem:
            tag: object = child.tag
            if not isinstance(tag, str):
                continue
            name = local_name(tag)
            if name == "prop":
                has_props = True
                if full:
                    metadata = True
                elif status_values is not None:
                    if self.prop_parser.is_status_prop(_prop_type(child)):
                        status_values.append(_element_text(child).strip().lower())
            elif name == "note":
                if full:
                    metadata = True
            elif name == "tuv":
                language = self._get_xml_lang(child)
                locale = self._canonical_locale(language) if language else ""
                is_source = locale != source_seen and self._is_source_locale(locale)
                if is_source:
                    source_seen = locale
                if requested and not is_source and not self._is_requested_target_locale(locale):
                    continue
                segment: Any = find_child(child, "seg")
                if segment is None:
                    continue
                text, tag_map, parts = self.tag_parser.parse_fast(segment)
                if is_source:
                    source_text, source_map, source_parts = text, tag_map, parts
                elif requested:
                    target_text, target_map, target_parts = text, tag_map, parts
                elif locale:
                    self._register_target_locale(locale)
                    target_tags: TargetTags | None = None
                    if tag_map or parts:
                        target_tags = TargetTags(tag_map or {}, parts or [])
                    targets[locale] = TargetData(
                        text if text else None, TranslationStatus.UNKNOWN, target_tags
                    )
        status = TranslationStatus.UNKNOWN
        props: ParsedTmxProps | None = None
        if full and metadata:
            props = self.prop_parser.parse_all(elem)
            status = props.status
        elif status_values is not None:
            status = self.prop_parser.status_from_values(status_values)
        tags: Tags | None = None
        if source_map is not None or target_map is not None:
            tags = Tags(source_map or {}, target_map or {}, source_parts or [], target_parts or [])
        extensions: dict[str, Any] = {} if props is None else dict(props.extensions)
        extensions["unit_id"] = tuid
        plural: Plural | None = None
        structured: list[Comment] = []
        if has_props:
            plural, structured = self._gettext_fields(elem, own_id, extensions)
        if self._has_fuzzy_flag(extensions):
            status = TranslationStatus.DRAFT
        comments: list[Comment] = [] if props is None else list(props.comments)
        self._merge_po_comments(comments, structured)
        if self.domain:
            extensions["domain"] = self.domain
        if props is None:
            return own_id, Data(
                source_text,
                target_text if target_text else None,
                targets,
                plural,
                tags,
                status=status,
                comments=comments,
                extensions=extensions,
            )
        return own_id, Data(
            source_text,
            target_text if target_text else None,
            targets,
            plural,
            tags,
            props.meta,
            status,
            comments,
            props.previous_context,
            props.next_context,
            extensions,
        )

    def _normalize_po_header_extensions(self) -> None:
        """Gives the header's PO properties the keys the PO side reads them under."""
        extensions = self.extensions
        for header_key, key in _PO_HEADER_KEYS:
            value = _optional_text(extensions.get(header_key))
            if value is not None:
                extensions[key] = value

    def _gettext_fields(
        self, element: etree._Element, unit_id: str, extensions: dict[str, Any]
    ) -> tuple[Plural | None, list[Comment]]:
        """Restores the PO fields of a unit written from a PO entry: its extension keys, its
        plural form (grouped with the other forms of its entry) and its PO comments."""
        structured: list[Comment] = []
        for child in element:
            tag: object = child.tag
            if not isinstance(tag, str) or local_name(tag) != "prop":
                continue
            prop_type = _prop_type(child)
            value = _element_text(child)
            key = PO_FIELD_TYPES.get(prop_type)
            if key is not None:
                present = _optional_text(extensions.get(key)) if key == "po_previous" else None
                extensions[key] = value if present is None else present + "\n" + value
                continue
            kind = _PO_COMMENT_KINDS.get(prop_type)
            if kind is not None:
                structured.append(Comment(value, extensions={"po_comment_kind": kind}))
        index = _optional_text(extensions.get("gettext_index"))
        msgid_plural = _optional_text(extensions.get("po_msgid_plural"))
        if index is None and msgid_plural is None:
            return None, structured
        if not index:
            index = "0"
        entry_index = _optional_text(extensions.get("po_entry_index"))
        if entry_index:
            root = entry_index
        else:
            bracket = unit_id.rfind("[")
            root = unit_id if bracket < 0 else unit_id[:bracket]
        msgid = _optional_text(extensions.get("po_msgid"))
        if msgid is None:
            msgid = ""
        if msgid_plural is None:
            msgid_plural = ""
        roots = self._gettext_plural_roots
        known: object = roots.get(root)
        if index != "0" and known is not None:
            root_msgid, root_plural, root_extensions = _plural_root(known)
            if not msgid:
                msgid = root_msgid
            if not root_plural.variant and msgid_plural:
                root_plural.variant = msgid_plural
                root_extensions["po_msgid_plural"] = msgid_plural
            plural = Plural(msgid_plural, extensions={"gettext_index": index})
        else:
            plural = Plural(msgid_plural, extensions={"gettext_index": index})
            roots[root] = (msgid, plural, extensions)
        if "po_msgid" not in extensions:
            extensions["po_msgid"] = msgid
        if msgid_plural and "po_msgid_plural" not in extensions:
            extensions["po_msgid_plural"] = msgid_plural
        if "gettext_index" not in extensions:
            extensions["gettext_index"] = index
        if "po_entry_index" not in extensions:
            extensions["po_entry_index"] = root
        context = _optional_text(extensions.get("po_msgctxt"))
        for comment in structured:
            if comment.extensions.get("po_comment_kind") == "extracted":
                comment.context_key = context
        return plural, structured

    def _merge_po_comments(self, comments: list[Comment], structured: list[Comment]) -> None:
        """Structured PO comments replace the plain comments of the same text, after the rest."""
        if not structured:
            return
        texts = {comment.context for comment in structured}
        comments[:] = [comment for comment in comments if comment.context not in texts]
        comments.extend(structured)

    def _has_fuzzy_flag(self, extensions: dict[str, Any]) -> bool:
        return has_fuzzy_flag(extensions)

    def _is_source_locale(self, locale: str) -> bool:
        return self._is_locale(locale, self.source_locale, self.native_source_base)

    def _is_requested_target_locale(self, locale: str) -> bool:
        return self._is_locale(locale, self.target_locale, self.native_target_base)

    def _is_locale(self, locale: str, wanted: str | None, wanted_base: str) -> bool:
        """Whether a variant's locale is the one wanted: that very locale when one is known,
        else any locale of its base language; a variant without a locale never is."""
        if not locale:
            return False
        if wanted:
            return locale == wanted
        return self._cached_base_lang(locale) == wanted_base

    def _register_target_locale(self, locale: str) -> None:
        if locale in self.target_locales:
            return
        base = self._base_lang(locale)
        self.target_locales = self.target_locales + (locale,)
        self.target_languages = self.target_languages + (base,)
        if len(self.target_locales) == 1:
            self.target_locale = locale
            self.target_language = base
        else:
            self.target_locale = None
            self.target_language = None

    def _has_metadata_attrs(self, elem: etree._Element) -> bool:
        attributes = elem.attrib
        for name in _METADATA_ATTRIBUTES:
            if name in attributes:
                return True
        return False

    def _next_generated_unit_id(self) -> str:
        unit_id = "auto_" + str(self._generated_id)
        self._generated_id += 1
        return unit_id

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
        """`extract` with the same keywords, for asyncio code."""

        batch_size: int = _ASYNC_BATCH_SIZE
        return bridge_extraction(
            self.extract,
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
            batch_size=batch_size,
        )


def _plural_root(entry: object) -> tuple[str, Plural, dict[str, Any]]:
    """A plural-root entry, checked: (msgid, the first form's plural, its extensions)."""
    if (
        not isinstance(entry, tuple)
        or len(entry) != 3
        or not isinstance(entry[0], str)
        or not isinstance(entry[1], Plural)
        or not isinstance(entry[2], dict)
    ):
        raise _type_error("tuple[str, vemra.data.structure.Plural, dict]", entry)
    msgid: str = entry[0]
    plural: Plural = entry[1]
    extensions: dict[str, Any] = entry[2]
    return msgid, plural, extensions
