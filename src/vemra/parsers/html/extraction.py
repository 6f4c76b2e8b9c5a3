"""Units of HTML documents: one per block element, head description and image text.

A document is read in one streaming pass of lxml's HTML parser (recovery on, network off) and
every element is released at its end, so that memory holds little more than the chain of open
elements, whatever the size of the page. The bytes reach the parser through a scan that refuses
what the parser would spend quadratic time on or cut without a word, and that makes it read
CDATA sections and raw text inside svg and math as a browser does (see `markup_scan`).

A block with inline markup becomes a unit with paired codes; the text of a block that sits
inside another block is that inner block's own unit and is removed from the outer one.

Units come out in a fixed order that the HTML writer rebuilds on its own parse of the source:
the head first (description and keywords before the title), then each top-level block with
the units nested in it by their start tags, images outside blocks at once. Units that have to
wait for that order wait on disk, in a capped SQLite spool that lives for one pass.

The writer runs `_tag_name`, `_has_inline_children`, `_block_stem` (which decides as
`_extract_block` does, without building the unit), `_extract_meta_element`, `_extract_image`
and `_release_element` on its own tree, so one segmentation serves both sides.
"""

from __future__ import annotations

import os
import tempfile
from collections.abc import Callable, Generator, Iterable, Iterator
from contextlib import AbstractContextManager
from typing import TYPE_CHECKING, Any, Final, Protocol, TypeAlias

from lxml import etree

from vemra.data.structure import (
    CodePart,
    Data,
    Meta,
    SegmentPart,
    Tags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType, _code_id, _pair_id
from vemra.parsers.async_bridge import AsyncExtractionBridge, ClosingIterator, bridge_extraction
from vemra.parsers.html.markup_scan import MAX_PARSER_TEXT_BYTES, HtmlSource
from vemra.parsers.projection import ExtractItem, project_items
from vemra.placeholders import PlaceholderSyntax
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

# The spool database is opened by the first call that needs one.
if TYPE_CHECKING:
    import sqlite3

__all__ = ["HtmlExtractor"]


class _ReadableHtml(Protocol):
    """What the reader asks of a stream given in place of a path."""

    def read(self, size: int = -1, /) -> bytes: ...


# The unit's id prefix and its data; the running number is added when it is handed out.
RawExtractItem: TypeAlias = tuple[str, Data]

_BODY_ITEM: Final = 0
_HEAD_METADATA: Final = 1
_HEAD_ITEM: Final = 2
_MAX_SPOOL_BYTES: Final = 4294967296

_BLOCK_TAGS: Final = frozenset(
    {
        "p",
        "h1",
        "h2",
        "h3",
        "h4",
        "h5",
        "h6",
        "li",
        "td",
        "th",
        "dt",
        "dd",
        "caption",
        "figcaption",
        "blockquote",
        "label",
        "option",
        "title",
    }
)
_INLINE_TAGS: Final = frozenset(
    {
        "b",
        "i",
        "em",
        "strong",
        "a",
        "span",
        "u",
        "s",
        "small",
        "mark",
        "code",
        "sub",
        "sup",
        "abbr",
        "q",
        "cite",
        "dfn",
        "kbd",
        "samp",
        "var",
        "br",
        "img",
        "wbr",
    }
)
_STANDALONE_TAGS: Final = frozenset({"br", "img", "wbr"})
# One str per inline element name, which the codes of every unit share: the parser's name of
# each element is a new one.
_INLINE_NAMES: Final = {name: name for name in _INLINE_TAGS}

_TAG_TYPE_MAP: Final[dict[str, tuple[TieType, TieType | None]]] = {
    "a": (TieType.A_OPEN, TieType.A_CLOSE),
    "abbr": (TieType.ABBR_OPEN, TieType.ABBR_CLOSE),
    "b": (TieType.B_OPEN, TieType.B_CLOSE),
    "cite": (TieType.CITE_OPEN, TieType.CITE_CLOSE),
    "code": (TieType.CODE_OPEN, TieType.CODE_CLOSE),
    "dfn": (TieType.DFN_OPEN, TieType.DFN_CLOSE),
    "em": (TieType.EM_OPEN, TieType.EM_CLOSE),
    "i": (TieType.I_OPEN, TieType.I_CLOSE),
    "kbd": (TieType.KBD_OPEN, TieType.KBD_CLOSE),
    "mark": (TieType.MARK_OPEN, TieType.MARK_CLOSE),
    "q": (TieType.Q_OPEN, TieType.Q_CLOSE),
    "s": (TieType.S_OPEN, TieType.S_CLOSE),
    "samp": (TieType.SAMP_OPEN, TieType.SAMP_CLOSE),
    "small": (TieType.SMALL_OPEN, TieType.SMALL_CLOSE),
    "span": (TieType.SPAN_OPEN, TieType.SPAN_CLOSE),
    "strong": (TieType.STRONG_OPEN, TieType.STRONG_CLOSE),
    "sub": (TieType.SUB_OPEN, TieType.SUB_CLOSE),
    "sup": (TieType.SUP_OPEN, TieType.SUP_CLOSE),
    "u": (TieType.U_OPEN, TieType.U_CLOSE),
    "var": (TieType.VAR_OPEN, TieType.VAR_CLOSE),
    "br": (TieType.BR, None),
    "img": (TieType.IMG, None),
    "wbr": (TieType.WBR, None),
}

_META_PREFIX: Final = "html:meta."
_IMAGE_PREFIX: Final = "html:img.alt"
_META_NAMES: Final = frozenset({"description", "keywords"})

_SPOOL_PREFIX: Final = "vemra-html-import-"
_SPOOL_FILE: Final = "pending.sqlite3"
_SPOOL_PRAGMAS: Final = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=FILE",
    "PRAGMA cache_size=-2048",
)
_CREATE_TABLE: Final = (
    "CREATE TABLE items (ordinal INTEGER PRIMARY KEY, category INTEGER NOT NULL, "
    "payload BLOB NOT NULL)"
)
_CREATE_INDEX: Final = "CREATE INDEX items_category_ordinal ON items(category, ordinal)"
_INSERT_ITEM: Final = "INSERT INTO items (ordinal, category, payload) VALUES (?, ?, ?)"
_SELECT_BODY: Final = (
    "SELECT payload FROM items WHERE category = ? AND ordinal >= ? AND ordinal < ? ORDER BY ordinal"
)
_DELETE_BODY: Final = "DELETE FROM items WHERE category = ? AND ordinal >= ? AND ordinal < ?"
_SELECT_HEAD: Final = (
    "SELECT payload FROM items WHERE category IN (?, ?) ORDER BY category, ordinal"
)
_DELETE_HEAD: Final = "DELETE FROM items WHERE category IN (?, ?)"

# libxml2's HTML parser, in recovery mode, stops at these limits of its own and reports the
# pass as done; the rest of the document is gone. Its log keeps a fatal resource-limit entry.
_PARSER_DEPTH_LIMIT: Final = 256
_PARSER_TEXT_LIMIT: Final = MAX_PARSER_TEXT_BYTES


class _HtmlPendingSpool(AbstractContextManager["_HtmlPendingSpool"]):
    """The units of one pass that must wait for their turn, on disk.

    Rows are keyed by the pass's ordinal and tagged with a category; a drain hands its
    selection out in order and deletes all of it when it ends, however it ends. The file is
    capped at `_MAX_SPOOL_BYTES` through SQLite's page count. The connection is opened without
    the same-thread check: the async bridge resumes a pass on whichever worker thread is free,
    one at a time."""

    _directory: tempfile.TemporaryDirectory[str]
    _connection: sqlite3.Connection

    def __init__(self) -> None:
        import sqlite3

        directory = tempfile.TemporaryDirectory(prefix=_SPOOL_PREFIX)
        connection: sqlite3.Connection | None = None
        try:
            connection = sqlite3.connect(
                os.path.join(directory.name, _SPOOL_FILE), check_same_thread=False
            )
            for pragma in _SPOOL_PRAGMAS:
                connection.execute(pragma)
            row = connection.execute("PRAGMA page_size").fetchone()
            if row is None:
                raise RuntimeError("could not determine SQLite page size")
            page_size = int(row[0])
            connection.execute("PRAGMA max_page_count=" + str(_spool_page_cap(page_size)))
            connection.execute(_CREATE_TABLE)
            connection.execute(_CREATE_INDEX)
        except BaseException:
            try:
                if connection is not None:
                    connection.close()
            finally:
                directory.cleanup()
            raise
        self._directory = directory
        self._connection = connection

    def __enter__(self) -> _HtmlPendingSpool:
        return self

    def __exit__(self, exc_type: object, exc_value: object, traceback: object) -> None:
        try:
            self._connection.close()
        finally:
            self._directory.cleanup()

    def add(self, ordinal: int, category: int, item: RawExtractItem) -> None:
        import pickle

        payload: bytes = pickle.dumps(item, protocol=5)
        self._connection.execute(_INSERT_ITEM, (ordinal, category, payload))

    def pop_body(self, start: int, stop: int) -> Generator[RawExtractItem]:
        """The body units with `start` <= ordinal < `stop`, by ordinal."""
        return self._pop(
            _SELECT_BODY, (_BODY_ITEM, start, stop), _DELETE_BODY, (_BODY_ITEM, start, stop)
        )

    def pop_head(self) -> Generator[RawExtractItem]:
        """The head's metadata units by ordinal, then its other units by ordinal."""
        categories = (_HEAD_METADATA, _HEAD_ITEM)
        return self._pop(_SELECT_HEAD, categories, _DELETE_HEAD, categories)

    def _pop(
        self,
        select_sql: str,
        select_parameters: tuple[Any, ...],
        delete_sql: str,
        delete_parameters: tuple[Any, ...],
    ) -> Generator[RawExtractItem]:
        import sqlite3

        connection = self._connection
        cursor = connection.execute(select_sql, select_parameters)
        try:
            for row in cursor:
                if not isinstance(row, tuple) or len(row) != 1:
                    raise RuntimeError("HTML pending spool returned an invalid row")
                yield _HtmlPendingSpool._deserialize(row[0])
        finally:
            # A drain closed after its spool was is harmless: the closed connection's error
            # is the only one let pass.
            try:
                cursor.close()
            except sqlite3.ProgrammingError:
                pass
            try:
                connection.execute(delete_sql, delete_parameters)
            except sqlite3.ProgrammingError:
                pass

    @staticmethod
    def _deserialize(payload: object) -> RawExtractItem:
        import pickle

        if isinstance(payload, memoryview):
            data = payload.tobytes()
        elif isinstance(payload, bytes):
            data = payload
        else:
            raise RuntimeError("HTML pending spool returned an invalid payload")
        # Only ever this pass's own rows, in a private directory of this process.
        value: object = pickle.loads(data)
        if (
            not isinstance(value, tuple)
            or len(value) != 2
            or not isinstance(value[0], str)
            or not isinstance(value[1], Data)
        ):
            raise RuntimeError("HTML pending spool returned an invalid item")
        prefix: str = value[0]
        unit: Data = value[1]
        return (prefix, unit)


def _spool_page_cap(page_size: int) -> int:
    """The most pages that keep the spool file within `_MAX_SPOOL_BYTES`."""
    return max(1, _MAX_SPOOL_BYTES // page_size)


def _unit(source: str, tags: Tags | None = None) -> Data:
    return Data(source=source, tags=tags, meta=Meta(), status=TranslationStatus.UNKNOWN)


class HtmlExtractor:
    """The units of one HTML document, and the header fields the import builds from.

    `filepath` is a path string or a stream with `read`; the languages come from the caller's
    locales and the root's `lang`, once the first unit has been asked for."""

    filepath: Any
    source_locale: str
    target_locale: str | None
    source_language: str | None
    target_language: str | None
    export_origin: str
    export_timestamp: str
    extensions: dict[str, Any]

    def __init__(
        self,
        filepath: str | _ReadableHtml | Any,
        source_locale: str = "",
        target_locale: str | None = None,
    ) -> None:
        self.filepath = filepath
        self.source_locale = source_locale
        self.target_locale = target_locale
        self.source_language = None
        self.target_language = None
        self.export_origin = ""
        self.export_timestamp = ""
        source = filepath if isinstance(filepath, str) else "<stream>"
        self.extensions = {"input_format": "html", "source_file": source, "source_html": source}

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
        """The projected units, lazily: nothing is opened before the first one is asked for.
        Closing or dropping the result ends the pass and removes its spool."""
        return project_items(
            ClosingIterator(self._extract()),
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            native_syntax=TagSyntax.HTML,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )

    def _extract(self) -> Iterator[ExtractItem]:
        """One pass over the document, unprojected; its spool is removed however it ends."""
        with _HtmlPendingSpool() as spool:
            # The page reaches the parser through a source that scans it against the limits
            # first, and that settles the encoding of a page that declares none.
            label = _source_label(self.filepath)
            with HtmlSource(self.filepath, label) as source:
                index = 0
                event_ordinal = 0
                in_head = False
                head_emitted = False
                open_blocks: list[Any] = []
                block_ordinals: dict[Any, int] = {}
                item_ordinals: dict[Any, int] = {}
                # Body units waiting in the spool: all of them lie in the top-level block that is
                # open, so one that ends with none waiting hands its own unit out without the spool.
                body_waiting = 0
                events_seen = False
                parse: Callable[..., Any] = etree.iterparse
                context: Any = parse(
                    source,
                    events=("start", "end"),
                    html=True,
                    recover=True,
                    no_network=True,
                    encoding=source.encoding,
                )
                source.stop_when(lambda: _stopped_at_a_limit(context.error_log))
                events: Iterator[tuple[str, Any]] = iter(context)
                while True:
                    try:
                        event, element = next(events)
                    except StopIteration:
                        break
                    except etree.XMLSyntaxError as error:
                        # lxml's answer to zero bytes, recovery or not: an empty document.
                        if events_seen:
                            raise ValueError(label + ": " + str(error)) from error
                        break
                    events_seen = True
                    tag = self._tag_name(element)
                    if event == "start":
                        if tag == "html":
                            self._initialize_languages(element)
                        elif tag == "head":
                            in_head = True
                        elif tag == "body" and not head_emitted:
                            head_emitted = True
                            index = yield from _hand_out(spool.pop_head(), index)
                        if tag in _BLOCK_TAGS:
                            block_ordinals[element] = event_ordinal
                            open_blocks.append(element)
                            event_ordinal += 1
                        elif tag == "img" or (tag == "meta" and in_head):
                            item_ordinals[element] = event_ordinal
                            event_ordinal += 1
                        continue

                    ready: Generator[RawExtractItem] | None = None
                    direct_item: RawExtractItem | None = None
                    is_block = tag in _BLOCK_TAGS
                    on_top = is_block and bool(open_blocks) and open_blocks[-1] is element
                    block_ancestor: Any = None
                    if on_top:
                        if len(open_blocks) > 1:
                            block_ancestor = open_blocks[-2]
                    elif open_blocks:
                        block_ancestor = open_blocks[-1]
                    if tag == "meta" and in_head:
                        ordinal = item_ordinals.pop(element)
                        item = self._extract_meta_element(element)
                        if item is not None:
                            spool.add(ordinal, _HEAD_METADATA, item)
                    elif is_block:
                        ordinal = block_ordinals.pop(element)
                        item = self._extract_block(element)
                        if in_head:
                            if item is not None:
                                spool.add(ordinal, _HEAD_ITEM, item)
                        elif block_ancestor is not None:
                            if item is not None:
                                spool.add(ordinal, _BODY_ITEM, item)
                                body_waiting += 1
                        else:
                            # A top-level block started before everything nested in it: its own
                            # unit comes first, then the waiting ones by their ordinals.
                            direct_item = item
                            if body_waiting:
                                body_waiting = 0
                                ready = spool.pop_body(ordinal, event_ordinal)
                    elif tag == "img":
                        ordinal = item_ordinals.pop(element)
                        item = self._extract_image(element)
                        if item is not None:
                            if in_head:
                                spool.add(ordinal, _HEAD_ITEM, item)
                            elif block_ancestor is not None:
                                spool.add(ordinal, _BODY_ITEM, item)
                                body_waiting += 1
                            else:
                                direct_item = item
                    if tag == "head":
                        in_head = False
                        if not head_emitted:
                            ready = spool.pop_head()
                            head_emitted = True
                    self._release_element(element, tag, block_ancestor)
                    if on_top:
                        open_blocks.pop()
                    if direct_item is not None:
                        yield (direct_item[0] + ":" + str(index), direct_item[1])
                        index += 1
                    if ready is not None:
                        index = yield from _hand_out(ready, index)
                _raise_for_parser_limit(context, label)
                if not head_emitted:
                    yield from _hand_out(spool.pop_head(), index)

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
        """The projected units for asyncio code; the pass runs on the bridge's worker thread."""
        return bridge_extraction(
            self.extract,
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )

    def _extract_block(self, element: Any) -> tuple[str, Data] | None:
        """The unit of a block element, or None when it holds no text."""
        tag = self._tag_name(element)
        if self._has_inline_children(element):
            return self._extract_with_tags(element, tag)
        text = self._get_direct_text(element)
        if not text:
            return None
        return ("html:" + tag, _unit(text))

    def _has_inline_children(self, element: Any) -> bool:
        for child in element:
            if self._tag_name(child) in _INLINE_TAGS:
                return True
        return False

    def _extract_with_tags(self, element: Any, tag: str) -> tuple[str, Data] | None:
        parts: list[SegmentPart] = []
        tag_map: dict[str, TieData] = {}
        self._build_parts(element, parts, tag_map, 0, 0)
        self._trim_parts(parts)
        pieces: list[str] = []
        for part in parts:
            if isinstance(part, TextPart):
                pieces.append(part.value)
        text = "".join(pieces)
        if not text or text.isspace():
            return None
        tags = Tags(source_tag_map=tag_map, source_parts=parts)
        return ("html:" + tag, _unit(text, tags))

    def _build_parts(
        self,
        element: Any,
        parts: list[SegmentPart],
        tag_map: dict[str, TieData],
        tag_order: int,
        pair_counter: int,
    ) -> tuple[int, int]:
        """Appends the element's content to `parts`, its codes to `tag_map`; returns the next
        free code and pair numbers."""
        text: str | None = element.text
        if text:
            parts.append(TextPart(text))
        for child in element:
            tail: str | None = child.tail
            name = self._tag_name(child)
            if name not in _INLINE_TAGS:
                # A comment or processing instruction is no code, but the text after it is
                # the block's own; every other element was released or is not ours.
                if tail and not name:
                    parts.append(TextPart(tail))
                continue
            open_kind, close_kind = _TAG_TYPE_MAP[name]
            pair_id: str | None = None
            if close_kind is not None:
                pair_id = _pair_id(pair_counter)
                pair_counter += 1
            code_id = _code_id(tag_order)
            tag_map[code_id] = TieData(
                id=code_id,
                type=open_kind,
                attributes=_attributes(child),
                position=tag_order,
                order=tag_order,
                pair_id=pair_id,
                original_name=_INLINE_NAMES[name],
            )
            parts.append(CodePart(code_id))
            # A paired element's content lies between its codes. libxml2 does not know wbr as
            # an empty element and gives it the rest of the block as content: that text
            # follows the standalone code instead of being lost.
            tag_order, pair_counter = self._build_parts(
                child, parts, tag_map, tag_order + 1, pair_counter
            )
            if close_kind is not None:
                code_id = _code_id(tag_order)
                tag_map[code_id] = TieData(
                    id=code_id,
                    type=close_kind,
                    position=tag_order,
                    order=tag_order,
                    pair_id=pair_id,
                    original_name=_INLINE_NAMES[name],
                )
                parts.append(CodePart(code_id))
                tag_order += 1
            if tail:
                parts.append(TextPart(tail))
        return tag_order, pair_counter

    def _trim_parts(self, parts: list[SegmentPart]) -> None:
        """Strips the leading white space of the first text part and the trailing white space
        of the last one, dropping either when it ends up empty."""
        count = len(parts)
        for position in range(count):
            part: SegmentPart = parts[position]
            if isinstance(part, TextPart):
                part.value = part.value.lstrip()
                if not part.value:
                    del parts[position]
                break
        for position in range(len(parts) - 1, -1, -1):
            last: SegmentPart = parts[position]
            if isinstance(last, TextPart):
                last.value = last.value.rstrip()
                if not last.value:
                    del parts[position]
                break

    def _get_direct_text(self, element: Any) -> str:
        """The element's own text and the tails of its children, stripped."""
        text: str | None = element.text
        pieces: list[str] = [text] if text else []
        for child in element:
            tail: str | None = child.tail
            if tail:
                pieces.append(tail)
        return "".join(pieces).strip()

    def _block_stem(self, element: Any, has_inline_children: bool) -> str | None:
        """The unit-id stem `_extract_block` gives the element, or None when it gives no unit:
        the same decision, without building the unit. `has_inline_children` is what
        `_has_inline_children` says of the element, which the caller knows already."""
        if has_inline_children:
            if not self._has_coded_text(element):
                return None
        elif not self._get_direct_text(element):
            return None
        return "html:" + self._tag_name(element)

    def _has_coded_text(self, element: Any) -> bool:
        """Whether the text `_build_parts` collects from the element holds more than white
        space; it walks the same texts and tails."""
        text: str | None = element.text
        if text and not text.isspace():
            return True
        for child in element:
            name = self._tag_name(child)
            if name in _INLINE_TAGS:
                if self._has_coded_text(child):
                    return True
            elif name:
                continue
            tail: str | None = child.tail
            if tail and not tail.isspace():
                return True
        return False

    def _tag_name(self, element: Any) -> str:
        """The lower-case tag; "" for a comment or processing instruction, which have none."""
        tag: object = element.tag
        if isinstance(tag, str):
            return tag.lower()
        return ""

    def _initialize_languages(self, root: Any) -> None:
        lang: str | None = root.get("lang")
        if lang and not self.source_locale:
            self.source_locale = lang
            self.source_language = self._base_language(lang)
        if self.source_locale and self.source_language is None:
            self.source_language = self._base_language(self.source_locale)
        target = self.target_locale
        if target and self.target_language is None:
            self.target_language = self._base_language(target)

    def _extract_meta_element(self, element: Any) -> tuple[str, Data] | None:
        """The description or keywords of a head `meta`, or None."""
        name: str | None = element.get("name")
        lowered = "" if name is None else name.lower()
        content: str | None = element.get("content")
        if lowered not in _META_NAMES or not content:
            return None
        text = content.strip()
        if not text:
            return None
        return (
            _META_PREFIX + lowered,
            Data(
                source=text,
                meta=Meta(),
                status=TranslationStatus.UNKNOWN,
                extensions={"meta_name": lowered},
            ),
        )

    def _extract_image(self, element: Any) -> tuple[str, Data] | None:
        """The alternative text of an `img`, or None."""
        alt: str | None = element.get("alt")
        if not alt:
            return None
        text = alt.strip()
        if not text:
            return None
        return (_IMAGE_PREFIX, _unit(text))

    def _release_element(self, element: Any, tag: str, block_ancestor: object) -> None:
        """Frees a finished element: inside a block only its tail stays, joined to the text
        before it (inline elements stay whole for the block); outside blocks it is emptied,
        keeps its tail, and the siblings before it are dropped."""
        if block_ancestor is not None and tag in _INLINE_TAGS:
            return
        tail: str | None = element.tail
        parent: Any = element.getparent()
        if block_ancestor is not None:
            if parent is None:
                return
            if tail:
                previous: Any = element.getprevious()
                if previous is not None:
                    before: str | None = previous.tail
                    previous.tail = tail if before is None else before + tail
                else:
                    text: str | None = parent.text
                    parent.text = tail if text is None else text + tail
            element.clear()
            parent.remove(element)
            return
        element.clear()
        element.tail = tail
        if parent is not None:
            while element.getprevious() is not None:
                del parent[0]

    def _base_language(self, locale: str) -> str:
        return locale.replace("_", "-").split("-", 1)[0].lower()


def _hand_out(drain: Generator[RawExtractItem], index: int) -> Generator[ExtractItem, None, int]:
    """Hands out a drain's units numbered from `index` on, and closes the drain however this
    ends; returns the next number."""
    try:
        for prefix, data in drain:
            yield (prefix + ":" + str(index), data)
            index += 1
    finally:
        drain.close()
    return index


def _attributes(element: Any) -> dict[str, Any]:
    """Every attribute of an element as strings, in document order."""
    attributes: dict[str, Any] = {}
    for name, value in element.items():
        attributes[str(name)] = str(value)
    return attributes


def _source_label(source: object) -> str:
    """How errors name the page: its path, or "<stream>" for a stream."""
    if isinstance(source, str):
        return source
    if isinstance(source, (bytes, os.PathLike)):
        return os.fsdecode(source)
    return "<stream>"


# Shared with the HTML writer's first pass (exporters/html.py), as is the next one.
def _stopped_at_a_limit(log: Any) -> bool:
    """Whether the parser whose error log this is has stopped at one of its own limits: its
    last entry is then the fatal resource-limit one, after which it logs nothing more."""
    last: Any = log.last_error
    return (
        last is not None
        and last.type == etree.ErrorTypes.ERR_RESOURCE_LIMIT
        and last.level == etree.ErrorLevels.FATAL
    )


def _raise_for_parser_limit(context: Any, label: str) -> None:
    """Refuses a pass that the parser cut short at one of its own limits: in recovery mode
    it stops silently and leaves only a fatal resource-limit entry in its log. A value or
    comment over its limit is cut and the pass goes on, with an error entry in the log."""
    for entry in context.error_log:
        if entry.type != etree.ErrorTypes.ERR_RESOURCE_LIMIT:
            continue
        message: str = entry.message
        if entry.level != etree.ErrorLevels.FATAL:
            if "too long" not in message:
                continue
            raise ValueError(
                label
                + ":"
                + str(entry.line)
                + ": HTML document has an attribute value or comment longer than the parser's"
                + " limit of "
                + str(_PARSER_TEXT_LIMIT)
                + " bytes"
            )
        if "depth" in message:
            raise ValueError(
                label
                + ": HTML document nests elements deeper than the parser's limit of "
                + str(_PARSER_DEPTH_LIMIT)
                + " levels"
            )
        if "Text node" in message:
            raise ValueError(
                label
                + ": HTML document has a text node longer than the parser's limit of "
                + str(_PARSER_TEXT_LIMIT)
                + " bytes"
            )
        raise ValueError(label + ": HTML document exceeds a parser limit: " + message.strip())
