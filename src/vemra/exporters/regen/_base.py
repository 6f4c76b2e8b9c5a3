"""What the regeneration engines share: the document and path types, the namespaces, the
unit provider and the cancellation token of an engine call, the target parts and keys of the
XML interchange engines, the gathered text and line reading of the CSV and PO engines, and
the tabular layout of the CSV and XLSX engines."""

from __future__ import annotations

import codecs
import io
import os
import threading
from collections.abc import Callable, Iterable, Iterator, Mapping, Sequence
from pathlib import Path
from types import TracebackType
from typing import Any, Protocol, TypeAlias, cast

from vemra.core.checks import wrong_type as _wrong_type
from vemra.data.structure import BaseStructure, Data, StreamingStructure, TargetTags
from vemra.data.targets import target_text
from vemra.export_projection import _close_iterator, _prepare_export_unit, _unit_item
from vemra.parsers.tmx.base import _parsed_locale
from vemra.tabular import (
    ResolvedTabularLayout,
    TabularImportOptions,
    normalize_language_header,
    resolve_tabular_layout,
)

Structure: TypeAlias = BaseStructure | StreamingStructure
StrPath: TypeAlias = str | os.PathLike[str]
# A target plan: the columns to fill, each with the locale key it is filled from.
TargetPlan: TypeAlias = tuple[tuple[str | None, int], ...]

# Namespaces.
XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"
SHEET_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
PACKAGE_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
OFFICE_REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
XML_NS = "http://www.w3.org/XML/1998/namespace"

_STRUCTURE_TYPE = (
    "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure]"
)
# What the CSV and PO engines gather before each write to the output.
_GATHERED_CHARACTERS = 65536


def _as_path(value: object) -> Path:
    """A path argument as given: nothing resolved, expanded or tested."""
    return Path(cast(StrPath, value))


# ---------------------------------------------------------------------------------------------
# Unit provider


class _UnitProvider:
    """The translations of one engine call: direct lookups in an in-memory document, a forward
    scan of a one-pass document's items that holds one prepared unit at a time."""

    _document: Structure
    _resolve_placeholders: bool
    _items: Iterator[Any] | None
    _last_unit_id: str
    _last_unit: Data | None

    def __init__(self, document: Structure, *, resolve_placeholders: bool) -> None:
        self._document = document
        self._resolve_placeholders = resolve_placeholders
        self._items = None
        self._last_unit_id = ""
        self._last_unit = None
        if isinstance(document, StreamingStructure):
            self._items = iter(document.items)

    def __enter__(self) -> _UnitProvider:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.close()

    def close(self) -> None:
        items = self._items
        self._items = None
        if items is not None:
            _close_iterator(items)

    def get(self, unit_id: str, locale: str | None = None) -> Data | None:
        """The prepared unit `unit_id`, or None; `locale` takes no part in the lookup."""
        last = self._last_unit
        if last is not None and self._last_unit_id == unit_id:
            return last
        document = self._document
        if isinstance(document, BaseStructure):
            found: object = cast(dict[str, object], document.data).get(unit_id)
            if found is None:
                return None
            if not isinstance(found, Data):
                raise _wrong_type("vemra.data.structure.Data or None", found)
            prepared = _prepare_export_unit(
                unit_id, found, resolve_placeholders=self._resolve_placeholders
            )
            self._last_unit_id = unit_id
            self._last_unit = prepared
            return prepared
        items = self._items
        if items is None:
            return None
        resolve = self._resolve_placeholders
        try:
            for item in items:
                item_id, unit = _unit_item(item)
                self._last_unit_id = item_id
                self._last_unit = None
                prepared = _prepare_export_unit(item_id, unit, resolve_placeholders=resolve)
                self._last_unit = prepared
                if item_id == unit_id:
                    return prepared
        except BaseException:
            self.close()
            raise
        self.close()
        return None


def _replacement_for_unit(unit: Data | None, locale: str | None) -> str | None:
    """The text to write for a provided unit and locale; None for nothing to write."""
    if unit is None:
        return None
    return target_text(unit, locale)


def _token(cancellation: object) -> threading.Event | None:
    """The cancellation token of an engine call; `raise_if_cancelled` judges what it answers."""
    return cast(threading.Event | None, cancellation)


# ---------------------------------------------------------------------------------------------
# XLIFF and TMX targets


def _selected_target_tags(unit: Data | None, locale: str | None) -> TargetTags | None:
    if unit is None or locale is None:
        return None
    entry = unit.targets.get(locale)
    if entry is None:
        return None
    return entry.tags


def _target_parts(unit: Data | None, locale: str | None) -> Sequence[object]:
    selected = _selected_target_tags(unit, locale)
    if selected is not None:
        return cast(Sequence[object], selected.parts)
    if unit is None or unit.tags is None:
        return ()
    return cast(Sequence[object], unit.tags.target_parts)


def _target_tag_map(unit: Data | None, locale: str | None) -> Mapping[str, object]:
    selected = _selected_target_tags(unit, locale)
    if selected is not None:
        return cast(Mapping[str, object], selected.tag_map)
    if unit is not None and unit.tags is not None:
        return cast(Mapping[str, object], unit.tags.target_tag_map)
    return {}


def _target_key(unit: Data | None, locale: str | None) -> str | None:
    """The key of the unit's target for `locale`: the locale as given where the unit has a
    target under it, else as the readers key a variant's or a file's language (pt_BR and PT-BR
    both as pt-BR) where it has one under that."""
    if unit is None or not locale:
        return locale
    targets = unit.targets
    if locale in targets:
        return locale
    canonical = _parsed_locale(locale)[1]
    return canonical if canonical in targets else locale


# ---------------------------------------------------------------------------------------------
# CSV: gathered text and the tabular layout (also the PO and XLSX engines')


class _GatheredText:
    """Gathers the many small writes of a row or block writer and hands them on in pieces of
    at least `_GATHERED_CHARACTERS`: each write through a text stream costs a call and an
    encoding of its own. `flush` hands over the rest; what is not flushed is dropped."""

    _stream: TextWriter
    _pieces: list[str]
    _characters: int

    def __init__(self, stream: TextWriter) -> None:
        self._stream = stream
        self._pieces = []
        self._characters = 0

    def write(self, text: str) -> int:
        self._pieces.append(text)
        characters = self._characters + len(text)
        self._characters = characters
        if characters >= _GATHERED_CHARACTERS:
            self.flush()
        return len(text)

    def flush(self) -> None:
        pieces = self._pieces
        if pieces:
            self._stream.write("".join(pieces))
            pieces.clear()
            self._characters = 0


def _resolve_regen_layout(
    first: list[str],
    options: TabularImportOptions,
    document: Structure,
    source_locale: str,
    target_locale: str | None,
    format_label: str,
) -> ResolvedTabularLayout:
    """The layout of a table whose first row is `first`, for the locales the call names or
    else the document's."""
    document_target = document.target_locale
    layout = resolve_tabular_layout(
        first,
        len(first),
        options,
        source_locale if source_locale else document.source_locale,
        target_locale if target_locale else document_target,
        format_label,
    )
    if (
        target_locale is None
        and document_target is not None
        and _find_target_column(layout, document_target) < 0
    ):
        # The document's locale has no column: every target column is filled from its own
        # locale, under the layout that knows them all.
        layout = resolve_tabular_layout(
            first,
            len(first),
            options,
            source_locale if source_locale else document.source_locale,
            None,
            format_label,
        )
    return layout


def _target_columns_for_layout(
    document: Structure, layout: ResolvedTabularLayout, requested_locale: str | None
) -> TargetPlan:
    """The columns to fill and their locales: the requested locale's column alone (the empty
    string counts as requested), else the document's locale's column, else every target
    column of the layout from its own locale."""
    if requested_locale is not None:
        column = _find_target_column(layout, requested_locale)
        if column < 0:
            return ()
        return ((requested_locale, column),)
    document_locale = document.target_locale
    if document_locale is not None:
        column = _find_target_column(layout, document_locale)
        if column >= 0:
            return ((document_locale, column),)
    plan: list[tuple[str | None, int]] = []
    for key, column in layout.target_columns.items():
        plan.append((key if key else None, column))
    return tuple(plan)


def _find_target_column(layout: ResolvedTabularLayout, locale: str) -> int:
    """The column of `locale`: its own, else the only one of its base language, else the
    target column that names no locale; -1 for none."""
    key = normalize_language_header(locale)
    if not key:
        key = locale
    columns = layout.target_columns
    found = columns.get(key)
    if found is not None:
        return found
    base = _base_language(key)
    matches: list[int] = []
    for name, column in columns.items():
        if name and _base_language(name) == base:
            matches.append(column)
    if len(matches) == 1:
        return matches[0]
    generic = columns.get("")
    return -1 if generic is None else generic


def _base_language(locale: str) -> str:
    return locale.replace("_", "-").partition("-")[0].lower()


def _planned_replacements(
    provider: _UnitProvider,
    document: Structure,
    unit_id: str,
    columns: Iterable[tuple[str | None, int]],
) -> Iterator[tuple[int, str]]:
    """Each planned column with the translation to write there, in plan order; a column whose
    locale has nothing to write is left out. A pair without a locale reads the document's."""
    for locale, column in columns:
        lookup = locale if locale else document.target_locale
        text = _replacement_for_unit(provider.get(unit_id, lookup), lookup)
        if text is not None:
            yield column, text


# ---------------------------------------------------------------------------------------------
# PO: text lines (also the CSV engine's)


class TextWriter(Protocol):
    def write(self, text: str, /) -> int: ...


# What a text stream reads and decodes at a time: `_TextLines` reads the same chunks.
_TEXT_CHUNK_BYTES = 8192


class _TextLines:
    """The lines of a file in `codec` exactly as `readline(size)` of the file opened as text
    in that encoding with newline="" gives them: split after LF, CR LF and CR, terminators
    kept, at most `size` characters at a time. The bytes are read and decoded as that stream
    reads and decodes them, in the same chunks through the same decoders, and only when a
    line needs them, so a file that does not decode fails with the same error at the same
    line; but a line costs a slice of the decoded text and no call into the stream."""

    _read: Callable[[int], bytes]
    _decoder: Any
    _text: str
    _pos: int
    # The next LF and CR at or after `_pos` (the text's length for none), -1 when not known.
    _lf: int
    _cr: int
    _eof: bool

    def __init__(self, handle: io.BufferedReader, codec: str) -> None:
        self._read = handle.read1
        self._decoder = io.IncrementalNewlineDecoder(
            codecs.getincrementaldecoder(codec)("strict"), False
        )
        self._text = ""
        self._pos = 0
        self._lf = -1
        self._cr = -1
        self._eof = False

    def readline(self, size: int) -> str:
        """The next line, or its first `size` characters; "" at the end of the file."""
        while True:
            text = self._text
            pos = self._pos
            length = len(text)
            lf = _next_at(text, "\n", pos, self._lf)
            self._lf = lf
            cr = _next_at(text, "\r", pos, self._cr)
            self._cr = cr
            if cr < lf:
                # The decoder holds a CR back until it knows whether an LF follows.
                end = cr + 2 if text.startswith("\n", cr + 1) else cr + 1
            elif lf < length:
                end = lf + 1
            elif length - pos >= size or self._eof:
                end = length
            else:
                self._fill(size)
                continue
            if end - pos > size:
                end = pos + size
            self._pos = end
            return text[pos:end]

    def _fill(self, size: int) -> None:
        """Reads on until a line ends, `size` characters are there, or the file ends."""
        pieces = [self._text[self._pos :]]
        have = len(pieces[0])
        decoder = self._decoder
        while True:
            chunk = self._read(_TEXT_CHUNK_BYTES)
            decoded: str = decoder.decode(chunk, not chunk)
            pieces.append(decoded)
            have += len(decoded)
            if not chunk:
                self._eof = True
                break
            if "\n" in decoded or "\r" in decoded or have >= size:
                break
        self._text = "".join(pieces)
        self._pos = 0
        self._lf = -1
        self._cr = -1


def _next_at(text: str, character: str, pos: int, known: int) -> int:
    """The first `character` of `text` at or after `pos` (the text's length for none), taken
    from `known` while that is not behind `pos`."""
    if known >= pos:
        return known
    found = text.find(character, pos)
    return len(text) if found < 0 else found
