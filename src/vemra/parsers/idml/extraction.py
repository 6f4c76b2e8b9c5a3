"""Units of IDML packages: one per paragraph of text in the package's stories.

An IDML package is a ZIP archive; its text lives in the story members "Stories/Story_*.xml".
Before any member is read, the archive's directory is checked against fixed limits (entry
count, sizes, compression ratio, member names, duplicate, encrypted and symbolic-link
entries), and the stories are then read one at a time in the order of their names, each
through a reader that stops it once it yields more bytes than allowed, and parsed as a stream
of finished ParagraphStyleRange elements, each emptied after use.

A paragraph with text becomes one unit, its id the story name, ":p" and the number of the
paragraph among those of its story that yield a unit, in the order their ends are met. When a
paragraph has several character ranges, each range with a character style becomes a pair of
codes around its text.

Character ranges inside XMLElement children of a paragraph (XML-tagged text) are part of the
paragraph. A paragraph whose text lies only in such ranges is numbered apart, with ":x" and its
number among those of its story: the ":p" numbers stay those that the paragraphs outside
tagged text had before tagged text was read.
"""

from __future__ import annotations

import errno
import zipfile
import zlib
from collections.abc import Generator, Iterable, Iterator
from pathlib import Path
from typing import IO, Any, Final

from lxml import etree

from vemra.core.checks import note_reading as _note_reading
from vemra.data.structure import (
    CodePart,
    Data,
    Meta,
    SegmentPart,
    Tags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType, _code_id, _pair_id, _shared_text
from vemra.parsers.async_bridge import AsyncExtractionBridge, ClosingIterator, bridge_extraction
from vemra.parsers.projection import ExtractItem, project_items
from vemra.parsers.tmx.xml_utils import clear_element, is_tag, iterparse_safe
from vemra.placeholders import PlaceholderSyntax
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

__all__ = ["IdmlExtractor"]


IDML_NS: Final = "http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging"
IDML_NSMAP: Final = {"idPkg": IDML_NS}

_MAX_ZIP_ENTRIES: Final = 100000
_MAX_COMPRESSED_BYTES: Final = 2147483648
_MAX_UNCOMPRESSED_BYTES: Final = 8589934592
_MAX_MEMBER_BYTES: Final = 2147483648
_MAX_STORY_BYTES: Final = 536870912
_MAX_COMPRESSION_RATIO: Final = 1000.0
_MAX_MEMBER_NAME_BYTES: Final = 4096

_STORY_PREFIX: Final = "Stories/Story_"
_STORY_SUFFIX: Final = ".xml"
_STORIES_FOLDER: Final = "Stories/"
_ZIP_ENTRY_LABEL: Final = "IDML ZIP entry"
_ENCRYPTED_FLAG: Final = 0x1
_FILE_TYPE_MASK: Final = 0o170000
_SYMBOLIC_LINK_TYPE: Final = 0o120000
_PARAGRAPH_TAG: Final = "{*}ParagraphStyleRange"
_CHARACTER_RANGE: Final = "CharacterStyleRange"
_XML_ELEMENT: Final = "XMLElement"
# How a paragraph's unit is numbered, shared with the IDML writer: among the paragraphs whose
# text lies in their own character ranges, or apart among those whose text is all XML-tagged.
_NUMBERED: Final = ":p"
_TAGGED_ONLY: Final = ":x"
_DEFAULT_CHARACTER_STYLE: Final = "CharacterStyle/$ID/[No character style]"
_STYLE_ATTRIBUTE: Final = "AppliedCharacterStyle"
# Every this many paragraphs of a story, the emptied ones before the current are dropped too.
_PARAGRAPH_SWEEP: Final = 256


def _entry_name(info: zipfile.ZipInfo) -> str:
    return info.filename


def _preflight_package(path: Any, archive: Any) -> tuple[zipfile.ZipInfo, ...]:
    """Checks the package's directory against the limits and returns its stories, sorted by
    name. Reads no member."""
    stories = [info for info in _package_entries(path, archive) if _is_story(info.filename)]
    return tuple(sorted(stories, key=_entry_name))


def _package_entries(path: Any, archive: Any) -> tuple[zipfile.ZipInfo, ...]:
    """Every entry of the package in directory order, once the directory has passed the
    limits and the member-name rule; reads no member. The IDML writer checks with it too."""
    if path.stat().st_size > _MAX_COMPRESSED_BYTES:
        raise ValueError("IDML package exceeds its compressed size limit")
    infos: list[zipfile.ZipInfo] = archive.infolist()
    if len(infos) > _MAX_ZIP_ENTRIES:
        raise ValueError(_too_many_entries())
    seen: set[str] = set()
    compressed = 0
    uncompressed = 0
    for info in infos:
        name: str = info.filename
        _validate_member_name(name)
        if name in seen:
            raise ValueError("duplicate IDML ZIP entry: " + name)
        seen.add(name)
        flag_bits: int = info.flag_bits
        if flag_bits & _ENCRYPTED_FLAG:
            raise ValueError("encrypted IDML ZIP entries are not supported")
        external_attr: int = info.external_attr
        if (external_attr >> 16) & _FILE_TYPE_MASK == _SYMBOLIC_LINK_TYPE:
            raise ValueError("symbolic-link IDML ZIP entry is not supported: " + name)
        size: int = info.file_size
        packed: int = info.compress_size
        if size > _MAX_MEMBER_BYTES:
            raise ValueError("IDML ZIP entry exceeds its size limit: " + name)
        if size > _MAX_STORY_BYTES and _is_story(name):
            raise ValueError("IDML Story exceeds its decompression limit: " + name)
        compressed += packed
        uncompressed += size
        if compressed > _MAX_COMPRESSED_BYTES:
            raise ValueError("IDML package exceeds its compressed size limit")
        if uncompressed > _MAX_UNCOMPRESSED_BYTES:
            raise ValueError("IDML package exceeds its decompression limit")
        if size != 0 and (packed == 0 or size / packed > _MAX_COMPRESSION_RATIO):
            raise ValueError("suspicious compression ratio in IDML ZIP entry: " + name)
    return tuple(infos)


def _too_many_entries() -> str:
    return "IDML package has more than " + str(_MAX_ZIP_ENTRIES) + " ZIP entries"


def _check_entry_count(stream: IO[bytes]) -> None:
    """Refuses a package whose directory holds more entries than the limit, counted from the
    directory itself before the archive reader loads a record for each of them."""
    # At the call: detection is loaded only by what detects formats.
    from vemra.format_detection import _ZipDirectoryScanner

    if _ZipDirectoryScanner(stream).count(_MAX_ZIP_ENTRIES) > _MAX_ZIP_ENTRIES:
        raise ValueError(_too_many_entries())


def _validate_member_name(name: str, label: str = _ZIP_ENTRY_LABEL) -> None:
    """Refuses a member name that is empty, too long, absolute, drive-prefixed, holds a
    backslash or NUL, or has an empty, "." or ".." part (one trailing "/" is a folder). The
    message names `label` (the IDML writer also checks the story paths of units with it)."""
    trimmed = name[:-1] if name.endswith("/") else name
    unsafe = (
        not trimmed
        or len(name.encode("utf-8")) > _MAX_MEMBER_NAME_BYTES
        or name.startswith("/")
        or "\\" in name
        or "\x00" in name
        or (len(name) >= 2 and name[1] == ":")
    )
    if not unsafe:
        for segment in trimmed.split("/"):
            if segment == "" or segment == "." or segment == "..":
                unsafe = True
                break
    if unsafe:
        raise ValueError("unsafe " + label + ": " + repr(name))


def _is_story(name: str) -> bool:
    return name.startswith(_STORY_PREFIX) and name.endswith(_STORY_SUFFIX)


class _BoundedStoryReader:
    """A story member as the parser reads it, stopped with an error once it yields more than
    `_limit` bytes: at most one byte beyond the limit is ever read from the member."""

    _stream: Any
    _limit: int
    _label: str
    _bytes_read: int

    def __init__(self, stream: Any, limit: int, label: str) -> None:
        self._stream = stream
        self._limit = limit
        self._label = label
        self._bytes_read = 0

    def read(self, size: int = -1) -> bytes:
        chunk = _bounded_read(self._stream, size, self._limit, self._bytes_read)
        self._bytes_read += len(chunk)
        if self._bytes_read > self._limit:
            raise ValueError("IDML Story exceeds its decompression limit: " + self._label)
        return chunk


def _bounded_read(stream: Any, size: int, limit: int, bytes_read: int) -> bytes:
    """One read from a stream capped at `limit` bytes of which `bytes_read` are taken: it asks
    for at most one byte more than the cap leaves, so that an overrun shows. The IDML writer's
    story reader reads through it too."""
    remaining = limit - bytes_read + 1
    if size < 0 or size > remaining:
        size = remaining
    if size < 0:
        size = 0
    chunk: bytes = stream.read(size)
    return chunk


def _story_name(story_file: str) -> str:
    """The member name without its "Stories/" folder and ".xml" suffix, each when present."""
    name = story_file
    if name.startswith(_STORIES_FOLDER):
        name = name[len(_STORIES_FOLDER) :]
    if name.endswith(_STORY_SUFFIX):
        name = name[: len(name) - len(_STORY_SUFFIX)]
    return name


# What a damaged or cut archive raises from the ZIP reader and its decompressor.
_DAMAGE: Final = (zipfile.BadZipFile, zlib.error, EOFError, NotImplementedError)


def _note_damage(label: str, story_file: str, error: BaseException) -> None:
    """Names the package, and the story being read, in a note of the ZIP reader's own error,
    which goes on as it is."""
    _note_reading(error, label, ", story " + story_file if story_file else "")


def _malformed(
    label: str, story_file: str, paragraphs: object, error: etree.XMLSyntaxError
) -> ValueError:
    """The parser's own account of a story that is not well-formed: the first error of its
    log where there is one (the exception may only say that the parse ended)."""
    message: str = error.msg
    line: object = error.lineno
    log: Any = getattr(paragraphs, "error_log", None)
    if log is not None:
        for entry in log:
            if entry.level >= etree.ErrorLevels.ERROR:
                message = entry.message.strip()
                line = entry.line
                break
    return ValueError(label + ": " + story_file + ":" + str(line) + ": " + message)


class _EntityReference(ValueError):
    """A reference to an entity the story declares, met in a paragraph's text: entities are
    not expanded, so the text around it would be cut. XML's own entities and character
    references are text to the parser and never appear as nodes."""

    name: str
    line: object

    def __init__(self, node: Any) -> None:
        name: str = node.text
        super().__init__(
            "IDML story refers to the entity "
            + name
            + ", which is neither one of XML's own nor a character reference"
        )
        self.name = name
        self.line = node.sourceline


def _refuse_entity(node: Any) -> None:
    """Raises for a node without a string tag that is an entity reference; comments and
    processing instructions are passed over."""
    if node.tag is etree.Entity:
        raise _EntityReference(node)


def _is_named(tag: str, local: str, namespaced: str) -> bool:
    """Whether `tag` is `local` in no namespace or, with `namespaced` ("}" and `local`), in
    any one."""
    return tag == local or tag.endswith(namespaced)


def _collect_content_text(element: Any) -> str:
    """The leading texts of the Content elements under `element` and a line feed for each
    Br, in document order."""
    pieces: list[str] = []
    # One plain walk: lxml's tag filters cost more than testing the few nodes of a range.
    for node in element.iter():
        tag: object = node.tag
        if not isinstance(tag, str):
            _refuse_entity(node)
            continue
        if _is_named(tag, "Content", "}Content"):
            text: str | None = node.text
            if text:
                pieces.append(text)
        elif _is_named(tag, "Br", "}Br"):
            pieces.append("\n")
    return "".join(pieces)


def _own_character_ranges(psr: Any) -> list[Any]:
    """The CharacterStyleRange children of a paragraph, in order; other nodes (comments and
    processing instructions among them) are passed over."""
    ranges: list[Any] = []
    for child in psr:
        if isinstance(child.tag, str) and is_tag(child, _CHARACTER_RANGE):
            ranges.append(child)
    return ranges


def _character_ranges(psr: Any) -> list[Any]:
    """The character ranges of a paragraph in document order: its CharacterStyleRange
    children and those inside its XMLElement children, at any depth of XMLElements. Shared
    with the IDML writer, which places the translation over the same ranges."""
    ranges: list[Any] = []
    for child in psr:
        if not isinstance(child.tag, str):
            continue
        if is_tag(child, _CHARACTER_RANGE):
            ranges.append(child)
        elif is_tag(child, _XML_ELEMENT):
            # As deep as the parser lets elements nest, and no deeper.
            ranges.extend(_character_ranges(child))
    return ranges


def _ranges_hold_text(ranges: list[Any]) -> bool:
    """Whether some Content of `ranges` holds a character that is not white space."""
    for character_range in ranges:
        for node in character_range.iter():
            tag: object = node.tag
            if not isinstance(tag, str):
                _refuse_entity(node)
            elif _is_named(tag, "Content", "}Content"):
                text: str | None = node.text
                if text and not text.isspace():
                    return True
    return False


def _paragraph_yields_unit(psr: Any) -> bool:
    """Whether a paragraph seen at its end (its nested paragraphs already emptied) yields a
    unit numbered with ":p": some Content of its own character ranges holds a character that
    is not white space."""
    return _ranges_hold_text(_own_character_ranges(psr))


def _tagged_text_yields_unit(psr: Any) -> bool:
    """Whether a paragraph that yields no unit of its own ranges' text yields one of its
    XML-tagged ranges."""
    if next(psr.iterchildren("{*}" + _XML_ELEMENT), None) is None:
        return False
    return _ranges_hold_text(_character_ranges(psr))


def _paragraph_numbering(psr: Any) -> str:
    """How the unit of a paragraph seen at its end is numbered: `_NUMBERED`, `_TAGGED_ONLY`
    when its text lies only in XML-tagged ranges, or the empty text when it yields none."""
    if _paragraph_yields_unit(psr):
        return _NUMBERED
    return _TAGGED_ONLY if _tagged_text_yields_unit(psr) else ""


def _unit(source: str, tags: Tags | None, story_file: str) -> Data:
    return Data(
        source=source,
        tags=tags,
        meta=Meta(),
        status=TranslationStatus.UNKNOWN,
        extensions={"story": story_file, "input_format": "idml"},
    )


class IdmlExtractor:
    """The units of one IDML package, and the header fields the import builds from. The
    languages are filled from the locales once the first unit has been asked for."""

    filepath: str
    source_locale: str
    target_locale: str | None
    source_language: str | None
    target_language: str | None
    export_origin: str
    export_timestamp: str
    extensions: dict[str, Any]

    def __init__(
        self, filepath: str, source_locale: str = "", target_locale: str | None = None
    ) -> None:
        self.filepath = filepath
        self.source_locale = source_locale
        self.target_locale = target_locale
        self.source_language = None
        self.target_language = None
        self.export_origin = ""
        self.export_timestamp = ""
        self.extensions = {"input_format": "idml", "source_file": filepath, "source_idml": filepath}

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
        """The projected units, lazily: the package is opened when the first one is asked
        for. Closing or dropping the result closes the package."""
        return project_items(
            ClosingIterator(self._extract()),
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            native_syntax=TagSyntax.IDML,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )

    def _extract(self) -> Generator[ExtractItem]:
        """One pass over the package's stories, unprojected."""
        source_locale = self.source_locale
        if source_locale and self.source_language is None:
            self.source_language = self._base_language(source_locale)
        target_locale = self.target_locale
        if target_locale and self.target_language is None:
            self.target_language = self._base_language(target_locale)
        label = self.filepath
        path = Path(label)
        if path.stat().st_size > _MAX_COMPRESSED_BYTES:
            raise ValueError(label + ": IDML package exceeds its compressed size limit")
        with path.open("rb") as handle:
            try:
                _check_entry_count(handle)
                handle.seek(0)
                archive = zipfile.ZipFile(handle)
            except ValueError as error:
                raise ValueError(label + ": " + str(error)) from None
            except _DAMAGE as error:
                _note_damage(label, "", error)
                raise
            with archive:
                try:
                    stories = _preflight_package(path, archive)
                except ValueError as error:
                    raise ValueError(label + ": " + str(error)) from None
                for info in stories:
                    story_file = info.filename
                    story_name = _story_name(story_file)
                    limit = min(info.file_size, _MAX_STORY_BYTES)
                    try:
                        member = archive.open(info)
                    except _DAMAGE as error:
                        _note_damage(label, story_file, error)
                        raise
                    except OSError as error:
                        # A member offset that points outside the file.
                        if error.errno == errno.EINVAL:
                            _note_damage(label, story_file, error)
                        raise
                    with member:
                        reader = _BoundedStoryReader(member, limit, story_file)
                        paragraphs = iterparse_safe(reader, ("end",), tag=_PARAGRAPH_TAG)
                        paragraph_index = 0
                        tagged_index = 0
                        processed = 0
                        while True:
                            try:
                                _event, element = next(paragraphs)
                            except StopIteration:
                                break
                            except etree.XMLSyntaxError as error:
                                raise _malformed(label, story_file, paragraphs, error) from None
                            except ValueError as error:
                                raise ValueError(label + ": " + str(error)) from None
                            except _DAMAGE as error:
                                _note_damage(label, story_file, error)
                                raise
                            processed += 1
                            try:
                                item = self._extract_paragraph(
                                    element, story_name, story_file, paragraph_index
                                )
                                numbered = item is not None
                                if not numbered and _tagged_text_yields_unit(element):
                                    unit_id = story_name + _TAGGED_ONLY + str(tagged_index)
                                    item = _paragraph_item(
                                        _character_ranges(element), unit_id, story_file
                                    )
                            except _EntityReference as error:
                                where = label + ": " + story_file + ":" + str(error.line)
                                raise ValueError(where + ": " + str(error)) from None
                            if item is not None:
                                yield item
                                if numbered:
                                    paragraph_index += 1
                                else:
                                    tagged_index += 1
                            if processed % _PARAGRAPH_SWEEP == 0:
                                clear_element(element)
                            else:
                                element.clear()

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

    def _extract_paragraph(
        self, psr: Any, story_name: str, story_file: str, paragraph_index: int
    ) -> ExtractItem | None:
        """The unit of one finished paragraph, or None when it has no text."""
        if not _paragraph_yields_unit(psr):
            return None
        ranges = _character_ranges(psr)
        if len(ranges) >= 2:
            return self._extract_styled_paragraph(ranges, story_name, story_file, paragraph_index)
        return _paragraph_item(ranges, story_name + _NUMBERED + str(paragraph_index), story_file)

    def _extract_styled_paragraph(
        self, char_ranges: list[Any], story_name: str, story_file: str, paragraph_index: int
    ) -> ExtractItem | None:
        """The unit of a paragraph of several character ranges: a styled range becomes a pair
        of codes around its text; the parts keep the range texts as they are."""
        unit_id = story_name + _NUMBERED + str(paragraph_index)
        return _styled_paragraph_item(char_ranges, unit_id, story_file)

    def _base_language(self, locale: str) -> str:
        return locale.replace("_", "-").split("-", 1)[0].lower()


def _paragraph_item(ranges: list[Any], unit_id: str, story_file: str) -> ExtractItem | None:
    """The unit of a paragraph's character ranges under `unit_id`, or None without text."""
    if len(ranges) >= 2:
        return _styled_paragraph_item(ranges, unit_id, story_file)
    text = _collect_content_text(ranges[0]).strip()
    if not text:
        return None
    return (unit_id, _unit(text, None, story_file))


def _styled_paragraph_item(
    char_ranges: list[Any], unit_id: str, story_file: str
) -> ExtractItem | None:
    """The unit of several character ranges: a styled range becomes a pair of codes around
    its text; the parts keep the range texts as they are."""
    parts: list[SegmentPart] = []
    tag_map: dict[str, TieData] = {}
    pieces: list[str] = []
    code = 0
    pair = 0
    for character_range in char_ranges:
        style: str | None = character_range.get(_STYLE_ATTRIBUTE)
        text = _collect_content_text(character_range)
        if not text:
            continue
        if not style or style == _DEFAULT_CHARACTER_STYLE:
            parts.append(TextPart(text))
            pieces.append(text)
            continue
        pair_id = _pair_id(pair)
        pair += 1
        open_id = _code_id(code)
        tag_map[open_id] = TieData(
            id=open_id,
            type=TieType.CUSTOM_OPEN,
            attributes={"style": _shared_text(style)},
            position=code,
            order=code,
            pair_id=pair_id,
            original_name=_CHARACTER_RANGE,
        )
        parts.append(CodePart(open_id))
        code += 1
        parts.append(TextPart(text))
        pieces.append(text)
        close_id = _code_id(code)
        tag_map[close_id] = TieData(
            id=close_id,
            type=TieType.CUSTOM_CLOSE,
            position=code,
            order=code,
            pair_id=pair_id,
            original_name=_CHARACTER_RANGE,
        )
        parts.append(CodePart(close_id))
        code += 1
    joined = "".join(pieces)
    if not joined or joined.isspace():
        return None
    tags = Tags(source_tag_map=tag_map, source_parts=parts) if tag_map else None
    return (unit_id, _unit(joined.strip(), tags, story_file))
