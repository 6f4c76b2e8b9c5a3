"""The rows of one worksheet of an XLSX package, streamed from the worksheet's XML.

Nothing here builds the sheet: the worksheet member is inflated a chunk at a time and read by
the native row reader, which hands over rows in small batches (each row its cell texts, or the
raw parts of the cells whose text depends on number formats, escapes or a shared string it
could not find, which are finished here). The shared-strings table, which can be far larger
than the rows that use it, is read natively only as far as the rows need it, and moves to an
unnamed file on disk once it outgrows a small budget; a table in use is read to its end once
the rows end, so that a fault anywhere in it shows. Every member is read
through a byte count that refuses more than its cap, whatever the member's name, so the package
check's caps bound what is inflated here too.

Cell texts are those of the spreadsheet package the reader used before: numbers in their
floating-point text form (1 reads 1.0), booleans True or False, cells formatted as dates or
times their date, date-time, time or duration text, error cells and formula-only cells empty,
the cached value of a formula otherwise, and the runs of a rich text joined (phonetic runs
left out). Errors are raised as `ValueError` without the file's name; the reader adds it.
"""

from __future__ import annotations

import datetime
import posixpath
import re
import zipfile
from collections.abc import Iterator
from types import TracebackType
from typing import IO, Any, Final

from lxml import etree

from vemra._api import native_attribute

__all__ = ["WorkbookPackage"]

# Parts that are parsed whole (workbook, relationships, styles) may hold at most this much XML.
_MAX_PART_BYTES: Final = 16777216
# What one worksheet can hold: its rows, the columns A to XFD, and a cell's text.
_MAX_WORKSHEET_ROWS: Final = 1048576
_MAX_ROW_COLUMNS: Final = 16384
_MAX_CELL_CHARACTERS: Final = 32767
# Empty rows between two rows of the table: each is a unit, and a run this long is no table
# but a cell placed far below it.
_MAX_BLANK_ROWS: Final = 65536
# No table holds this many strings: a larger index is looked up as this one, which fails.
_MAX_SHARED_STRING_INDEX: Final = 2**63 - 1
# Rows per call of the native row reader once the table's width is known.
_ROW_BATCH: Final = 256
# How the native row reader gives a cell it could not finish (the form), and the fault it met
# in a row.
_TEXT_FORM: Final = 0
_ESCAPED_FORM: Final = 1
_TOO_MANY_CELLS: Final = 1
_COLUMN_BEYOND_LIMIT: Final = 2

_RELATIONSHIPS_SUFFIX: Final = ".rels"
_OFFICE_DOCUMENT_TYPE: Final = "/officeDocument"
_SHARED_STRINGS_TYPE: Final = "/sharedStrings"
_STYLES_TYPE: Final = "/styles"
_DEFAULT_WORKBOOK: Final = "xl/workbook.xml"
_DEFAULT_SHARED_STRINGS: Final = "xl/sharedStrings.xml"
_DEFAULT_STYLES: Final = "xl/styles.xml"

# Number format kinds of a cell style.
_PLAIN: Final = 0
_DATE: Final = 1
_DURATION: Final = 2
# The built-in number formats that show dates and times, and the one that shows a duration.
_BUILTIN_DATE_FORMATS: Final = frozenset([*range(14, 23), *range(27, 37), 45, 47, *range(50, 59)])
_BUILTIN_DURATION_FORMAT: Final = 46
_DATE_LETTERS: Final = frozenset("dmyhsDMYHS")
_ELAPSED_SECTIONS: Final = frozenset(["h", "m", "s"])

_DAY_MILLISECONDS: Final = 86400000
_EPOCH_1900: Final = datetime.datetime(1899, 12, 30)
# Serial numbers below 60 count from a day later: the 1900 system has a 29 February 1900.
_EPOCH_1900_EARLY: Final = datetime.datetime(1899, 12, 31)
_EPOCH_1904: Final = datetime.datetime(1904, 1, 1)

_ESCAPE_RE: Final = re.compile("_x([0-9A-Fa-f]{4})_")
_SURROGATE_ESCAPE_RE: Final = re.compile("_x[Dd][89A-Fa-f][0-9A-Fa-f]{2}_")
# Element names in the usual namespace, compared before the slower local-name test.
_MAIN: Final = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
_TEXT_TAG: Final = _MAIN + "t"


class _BoundedStream:
    """A member's inflated bytes, refused past `limit` with `message`."""

    def __init__(self, stream: IO[bytes], limit: int, message: str) -> None:
        self._stream = stream
        self._limit = limit
        self._message = message
        self.count = 0

    def read(self, size: int) -> bytes:
        data = self._stream.read(min(size, self._limit - self.count + 1))
        self.count += len(data)
        if self.count > self._limit:
            raise ValueError(self._message)
        return data


def _safe_parser() -> etree.XMLParser:
    """A parser that loads no DTD, expands no entity and reaches no network, with lxml's size
    safeguards in force."""
    return etree.XMLParser(resolve_entities=False, no_network=True, load_dtd=False, huge_tree=False)


def _refuse_document_type(data: bytes, part: str) -> None:
    """No part of the format has a document type declaration; one could declare entities,
    which are not expanded here and would cut texts short."""
    if b"<!DOCTYPE" in data:
        raise ValueError(
            f"XLSX part {part} has a document type declaration, which XLSX does not allow"
        )


def _local(tag: object) -> str:
    if not isinstance(tag, str):
        return ""
    brace = tag.rfind("}")
    return tag[brace + 1 :] if brace >= 0 else tag


def _unescape(text: str) -> str:
    """The text with its `_xHHHH_` escapes (characters XML cannot carry) replaced; a lone
    surrogate becomes U+FFFD."""
    if "_x" not in text:
        return text
    result = _ESCAPE_RE.sub(lambda match: chr(int(match.group(1), 16)), text)
    if _SURROGATE_ESCAPE_RE.search(text) is not None:
        result = result.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "replace")
    return result


def _checked_text(text: str, label: str) -> str:
    if len(text) > _MAX_CELL_CHARACTERS:
        raise ValueError(f"{label} exceeds Excel's {_MAX_CELL_CHARACTERS}-character limit")
    return text


# Shared with the XLSX regeneration (exporters/regen.py): one rule for a string item's text.
def _runs_text(element: Any) -> str:
    """The text of a string item: its own `t`, or the `t` of each rich-text run, joined;
    phonetic runs are left out."""
    children = len(element)
    if children == 1:
        only = element[0]
        tag = only.tag
        if tag == _TEXT_TAG or _local(tag) == "t":
            return _unescape(only.text or "")
    parts: list[str] = []
    for child in element:
        name = _local(child.tag)
        if name == "t":
            parts.append(child.text or "")
        elif name == "r":
            for run_part in child:
                if _local(run_part.tag) == "t":
                    parts.append(run_part.text or "")
    return _unescape("".join(parts))


class _SharedStrings:
    """The shared-strings table, read by the native table, which the row reader is given: it
    finishes the cells whose string it has, and `get` gives the others (or the failure the
    table met). The member is opened at the table's first read; closing drops the table and
    its file on disk."""

    def __init__(self, archive: zipfile.ZipFile, name: str | None, limit: int) -> None:
        self._member = _TableMember(archive, name, limit) if name is not None else None
        self._table: Any = None

    def table(self) -> Any:
        """The native table, made at the first call; None without a shared-strings member."""
        member = self._member
        if self._table is None and member is not None:
            # Through the one place that imports the native module.
            self._table = native_attribute("_XlsxSharedStrings")(member.read)
        return self._table

    def close(self) -> None:
        table = self._table
        member = self._member
        self._table = None
        self._member = None
        try:
            if table is not None:
                table.close()
        finally:
            if member is not None:
                member.close()

    def get(self, index: int) -> str:
        table = self.table()
        text = table.get(min(index, _MAX_SHARED_STRING_INDEX)) if table is not None else None
        if text is None:
            raise ValueError(f"XLSX shared string index {index} does not resolve")
        result: str = text
        return result

    def finish(self) -> None:
        """Reads the rest of a table in use, raising the fault it meets."""
        table = self._table
        if table is not None:
            table.finish()


class _TableMember:
    """The shared-strings member's inflated bytes under their cap, opened at the first read,
    the first chunk checked for a document type declaration."""

    def __init__(self, archive: zipfile.ZipFile, name: str, limit: int) -> None:
        self._archive = archive
        self._name = name
        self._limit = limit
        self._member: IO[bytes] | None = None
        self._chunks: _CheckedChunks | None = None

    def read(self, size: int) -> bytes:
        chunks = self._chunks
        if chunks is None:
            member = self._archive.open(self._name)
            self._member = member
            message = "XLSX shared strings exceed their decompression limit"
            chunks = _CheckedChunks(_BoundedStream(member, self._limit, message), self._name)
            self._chunks = chunks
        return chunks.read(size)

    def close(self) -> None:
        member = self._member
        self._member = None
        self._chunks = None
        if member is not None:
            member.close()


# Shared with the XLSX regeneration (exporters/regen.py).
class _Styles:
    """Which cell styles show numbers as dates or durations."""

    def __init__(self, root: Any) -> None:
        formats: dict[int, str] = {}
        kinds: list[int] = []
        for element in root:
            name = _local(element.tag)
            if name == "numFmts":
                for number_format in element:
                    if _local(number_format.tag) == "numFmt":
                        identifier = _integer(number_format.get("numFmtId"))
                        if identifier is not None:
                            formats[identifier] = number_format.get("formatCode") or ""
            elif name == "cellXfs":
                for style in element:
                    if _local(style.tag) == "xf":
                        identifier = _integer(style.get("numFmtId"))
                        kinds.append(_format_kind(identifier or 0, formats))
        self.kinds = kinds


def _integer(text: str | None) -> int | None:
    if text is None:
        return None
    text = text.strip()
    return int(text) if text.isascii() and text.isdigit() else None


def _format_kind(identifier: int, formats: dict[int, str]) -> int:
    code = formats.get(identifier)
    if code is None:
        if identifier in _BUILTIN_DATE_FORMATS:
            return _DATE
        return _DURATION if identifier == _BUILTIN_DURATION_FORMAT else _PLAIN
    return _code_kind(code)


def _code_kind(code: str) -> int:
    """A format code's kind: quoted text, escaped and padding characters and bracketed
    sections (colours, conditions, locales) say nothing; an elapsed-time section such as [h]
    makes a duration, a date or time letter a date."""
    index = 0
    length = len(code)
    dated = False
    while index < length:
        character = code[index]
        if character == '"':
            closing = code.find('"', index + 1)
            index = length if closing < 0 else closing + 1
        elif character in "\\_*":
            index += 2
        elif character == "[":
            closing = code.find("]", index + 1)
            section = code[index + 1 : length if closing < 0 else closing].lower()
            if section and frozenset(section) <= _ELAPSED_SECTIONS and len(set(section)) == 1:
                return _DURATION
            index = length if closing < 0 else closing + 1
        else:
            if character in _DATE_LETTERS:
                dated = True
            index += 1
    return _DATE if dated else _PLAIN


def _number_text(text: str) -> str | None:
    """The floating-point text of a number cell; None when the text is no number."""
    if "_" in text or text != text.strip():
        return None
    try:
        return str(float(text))
    except ValueError:
        return None


def _date_text(serial: float, kind: int, date1904: bool) -> str:
    """The text of a serial date or duration, to the millisecond; a serial out of range keeps
    its number text."""
    if serial != serial or serial in (float("inf"), float("-inf")):
        return str(serial)
    try:
        milliseconds = int(serial * _DAY_MILLISECONDS + (0.5 if serial >= 0 else -0.5))
        if kind == _DURATION:
            return str(datetime.timedelta(milliseconds=milliseconds))
        if serial < 1:
            day = milliseconds % _DAY_MILLISECONDS
            return str((datetime.datetime.min + datetime.timedelta(milliseconds=day)).time())
        if date1904:
            epoch = _EPOCH_1904
        else:
            epoch = _EPOCH_1900_EARLY if serial < 60 else _EPOCH_1900
        moment = epoch + datetime.timedelta(milliseconds=milliseconds)
    except OverflowError:
        return str(serial)
    if milliseconds % _DAY_MILLISECONDS == 0:
        return str(moment.date())
    return str(moment)


def _column_index(reference: str) -> int:
    """The zero-based column of a cell reference such as AB12; -1 when it starts with no
    letter."""
    column = 0
    for character in reference:
        code = ord(character)
        if 65 <= code <= 90:
            column = column * 26 + code - 64
        elif 97 <= code <= 122:
            column = column * 26 + code - 96
        else:
            break
        if column > _MAX_ROW_COLUMNS:
            break
    return column - 1


def _resolve_target(base_directory: str, target: str) -> str | None:
    """The member name a relationship target names, or None when it leaves the package."""
    if target.startswith("/"):
        name = target.lstrip("/")
    else:
        name = posixpath.join(base_directory, target) if base_directory else target
    name = posixpath.normpath(name)
    if name.startswith("../") or name in ("..", "."):
        return None
    return name


class WorkbookPackage:
    """An open XLSX package: its worksheets by name, and the rows of one of them.

    Part names are looked up whatever their letter case, as the packaging format wants.
    Closing it closes the archive and removes the shared strings' spool.
    """

    def __init__(self, path: str, worksheet_limit: int, shared_strings_limit: int) -> None:
        self._archive = zipfile.ZipFile(path)
        self._shared: _SharedStrings | None = None
        self._worksheet_limit = worksheet_limit
        self._workbook_targets: dict[str, tuple[str, str]] = {}
        # Relationship id to target, for the workbook's relationships that leave the package.
        self._workbook_outside: dict[str, str] = {}
        self.sheet_names: list[str] = []
        self._sheet_parts: list[str | None] = []
        # Why a sheet has no part to read, for each sheet (None where it has one).
        self._sheet_faults: list[str | None] = []
        self.date1904 = False
        self._style_kinds: list[int] = []
        self._names: dict[str, str] = {}
        try:
            self._names = {name.lower(): name for name in self._archive.namelist()}
            office_document = self._office_document()
            workbook = self._member(office_document)
            if workbook is None:
                raise ValueError("XLSX package is missing required member: " + office_document)
            relations = self._relationships(workbook)
            self._read_workbook(self._parse(workbook), relations)
            shared_name = self._member(
                relations.get(_SHARED_STRINGS_TYPE) or _DEFAULT_SHARED_STRINGS
            )
            self._shared = _SharedStrings(self._archive, shared_name, shared_strings_limit)
            styles_name = self._member(relations.get(_STYLES_TYPE) or _DEFAULT_STYLES)
            styles = self._parse(styles_name) if styles_name is not None else None
            if styles is not None:
                self._style_kinds = _Styles(styles).kinds
        except BaseException:
            self.close()
            raise

    def __enter__(self) -> WorkbookPackage:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.close()

    def close(self) -> None:
        shared = self._shared
        self._shared = None
        try:
            if shared is not None:
                shared.close()
        finally:
            self._archive.close()

    def _member(self, name: str | None) -> str | None:
        if name is None:
            return None
        return self._names.get(name.lower())

    def _parse(self, name: str) -> Any:
        info = self._archive.getinfo(name)
        message = f"XLSX part exceeds its {_MAX_PART_BYTES}-byte limit: {name}"
        if info.file_size > _MAX_PART_BYTES:
            raise ValueError(message)
        with self._archive.open(info) as member:
            data = _BoundedStream(member, _MAX_PART_BYTES, message).read(_MAX_PART_BYTES + 1)
        _refuse_document_type(data, name)
        return etree.fromstring(data, _safe_parser())

    def _relationship_targets(
        self, source: str | None, outside: dict[str, str] | None = None
    ) -> dict[str, tuple[str, str]]:
        """Relationship id to (type, member name) for the part `source` (None: the package);
        the targets that leave the package are left out, and listed in `outside` by id."""
        directory = posixpath.dirname(source) if source is not None else ""
        base = posixpath.basename(source) if source is not None else ""
        rels = posixpath.join(directory, "_rels", base + _RELATIONSHIPS_SUFFIX)
        name = self._member(rels)
        targets: dict[str, tuple[str, str]] = {}
        if name is None:
            return targets
        for element in self._parse(name):
            if _local(element.tag) != "Relationship":
                continue
            target = element.get("Target")
            identifier = element.get("Id")
            if not target or identifier is None:
                continue
            external = (element.get("TargetMode") or "").lower() == "external"
            resolved = None if external else _resolve_target(directory, target)
            if resolved is not None:
                targets[identifier] = (element.get("Type") or "", resolved)
            elif outside is not None:
                outside[identifier] = target
        return targets

    def _office_document(self) -> str:
        for kind, name in self._relationship_targets(None).values():
            if kind.endswith(_OFFICE_DOCUMENT_TYPE):
                return name
        return _DEFAULT_WORKBOOK

    def _relationships(self, workbook: str) -> dict[str, str]:
        """The workbook's relationships by id, and the first target of each type ending."""
        self._workbook_targets = self._relationship_targets(workbook, self._workbook_outside)
        found: dict[str, str] = {}
        for kind, name in self._workbook_targets.values():
            for suffix in (_SHARED_STRINGS_TYPE, _STYLES_TYPE):
                if kind.endswith(suffix) and suffix not in found:
                    found[suffix] = name
        return found

    def _read_workbook(self, root: Any, relations: dict[str, str]) -> None:
        for element in root:
            name = _local(element.tag)
            if name == "workbookPr":
                self.date1904 = (element.get("date1904") or "").lower() in ("1", "true")
            elif name == "sheets":
                for sheet in element:
                    if _local(sheet.tag) != "sheet":
                        continue
                    sheet_name = sheet.get("name") or ""
                    part: str | None = None
                    fault: str | None = f"XLSX worksheet {sheet_name!r} names no part"
                    for attribute, value in sheet.attrib.items():
                        if _local(attribute) == "id" and str(attribute).startswith("{"):
                            part, fault = self._sheet_member(sheet_name, str(value))
                    self.sheet_names.append(sheet_name)
                    self._sheet_parts.append(part)
                    self._sheet_faults.append(fault)

    def _sheet_member(self, sheet_name: str, identifier: str) -> tuple[str | None, str | None]:
        """The member of the worksheet the workbook relationship `identifier` names, or why
        there is none: the relationship leaves the package, names a missing part, or is not
        there at all."""
        target = self._workbook_targets.get(identifier)
        if target is not None:
            member = self._member(target[1])
            if member is not None:
                return member, None
            return None, f"XLSX worksheet {sheet_name!r} part is missing: {target[1]}"
        outside = self._workbook_outside.get(identifier)
        if outside is not None:
            return None, (
                f"XLSX worksheet {sheet_name!r} relationship points outside the package: {outside}"
            )
        return None, f"XLSX worksheet {sheet_name!r} relationship {identifier!r} does not resolve"

    def sheet_part(self, name: str) -> str | None:
        """The member of the worksheet `name`; a `ValueError` when no sheet has that name, or
        when the sheet's part is missing or lies outside the package."""
        for index, sheet_name in enumerate(self.sheet_names):
            if sheet_name == name:
                fault = self._sheet_faults[index]
                if fault is not None:
                    raise ValueError(fault)
                return self._sheet_parts[index]
        raise ValueError(f"XLSX sheet {name!r} does not resolve")

    def rows(self, part: str | None) -> Iterator[list[str]]:
        """The worksheet's rows as cell texts, column A at index 0, from its first row that
        holds a text; empty rows between rows are empty lists and rows after the last text are
        not given. The first row is as wide as the worksheet declares its cells to reach (its
        dimension), or as its own cells reach when that is further; the rows after it are cut
        to that width: no column of the table lies beyond it, so a cell far to the right
        costs nothing."""
        if part is None:
            return
        # Through the one place that imports the native module.
        sheet_rows = native_attribute("_XlsxSheetRows")
        shared = self._shared
        assert shared is not None
        table = shared.table()
        message = f"XLSX worksheet exceeds its decompression limit: {part}"
        kinds = self._style_kinds
        date1904 = self.date1904
        with self._archive.open(part) as member:
            stream = _BoundedStream(member, self._worksheet_limit, message)
            reader = sheet_rows(_CheckedChunks(stream, part).read, table)
            width = -1
            previous = 0
            blank = 0
            while True:
                # One row at a time until the table's width is known: it cuts the rows after.
                if width < 0:
                    batch = reader.read_rows(_MAX_ROW_COLUMNS, 1)
                else:
                    batch = reader.read_rows(width, _ROW_BATCH)
                if not batch:
                    shared.finish()
                    return
                for number_text, found, fault in batch:
                    number = _row_number(number_text, previous)
                    if isinstance(found, list):
                        cells = found
                    else:
                        cells = _finished_cells(found, fault, shared, kinds, date1904)
                    if width < 0:
                        if not any(cells):
                            previous = number
                            continue
                        width = max(len(cells), _declared_width(reader.dimension))
                        cells.extend([""] * (width - len(cells)))
                    else:
                        blank += number - previous - 1
                    previous = number
                    if not any(cells):
                        blank += 1
                        continue
                    if blank > _MAX_BLANK_ROWS:
                        raise ValueError(
                            f"XLSX worksheet has more than {_MAX_BLANK_ROWS} empty rows in a row"
                            f" before row {number}"
                        )
                    while blank:
                        blank -= 1
                        yield []
                    yield cells


class _CheckedChunks:
    """The worksheet's inflated bytes as the native row reader asks for them, the first chunk
    checked for a document type declaration."""

    def __init__(self, stream: _BoundedStream, part: str) -> None:
        self._stream = stream
        self._part = part
        self._first = True

    def read(self, size: int) -> bytes:
        data = self._stream.read(size)
        if self._first and data:
            self._first = False
            _refuse_document_type(data, self._part)
        return data


# Shared with the XLSX regeneration (exporters/regen.py), which numbers rows as read here.
def _row_number(text: str | None, previous: int) -> int:
    if text is None:
        number = previous + 1
    else:
        parsed = _integer(text)
        if parsed is None:
            raise ValueError(f"XLSX row number {text!r} is not a number")
        number = parsed
    if number > _MAX_WORKSHEET_ROWS:
        raise ValueError(f"XLSX row number exceeds the {_MAX_WORKSHEET_ROWS}-row worksheet limit")
    if number <= previous:
        raise ValueError(f"XLSX worksheet rows are out of order at row {number}")
    return number


def _declared_width(reference: str | None) -> int:
    """The column count the worksheet's dimension (its `ref`) declares, 0 without one."""
    column = _column_index((reference or "").rsplit(":", 1)[-1])
    return column + 1 if 0 <= column < _MAX_ROW_COLUMNS else 0


def _finished_cells(
    cells: tuple[tuple[int, int, str, str | None, str | None], ...],
    fault: int,
    shared: _SharedStrings,
    kinds: list[int],
    date1904: bool,
) -> list[str]:
    """The texts of a row the native reader could not finish, each at its column, up to the
    last cell that has a value; then the fault the reader met after them, if any."""
    values: list[str] = []
    for column, form, raw, kind, style in cells:
        if form == _TEXT_FORM:
            text = raw
        elif form == _ESCAPED_FORM:
            text = _checked_text(_unescape(raw), "XLSX cell")
        else:
            text = _value_text(kind, raw, style, shared, kinds, date1904)
        length = len(values)
        if column == length:
            values.append(text)
        elif column > length:
            values.extend([""] * (column - length))
            values.append(text)
        else:
            values[column] = text
    if fault == _TOO_MANY_CELLS:
        raise ValueError(f"XLSX row has more than {_MAX_ROW_COLUMNS} cells")
    if fault == _COLUMN_BEYOND_LIMIT:
        raise ValueError(f"XLSX cell column exceeds the {_MAX_ROW_COLUMNS}-column worksheet limit")
    return values


def _value_text(
    kind: str | None,
    value: str,
    style: str | None,
    shared: _SharedStrings,
    kinds: list[int],
    date1904: bool,
) -> str:
    """The text of a cell with a value: by its kind, its number format and the shared
    strings."""
    if kind == "s":
        index = _integer(value)
        if index is None:
            raise ValueError(f"XLSX shared string index {value!r} is not a number")
        return shared.get(index)
    return _plain_value_text(kind, value, style, kinds, date1904)


# Shared with the XLSX regeneration (exporters/regen.py), which renders id cells as read here.
def _plain_value_text(
    kind: str | None, value: str, style: str | None, kinds: list[int], date1904: bool
) -> str:
    """The text of a cell with a value of any kind but a shared string."""
    if kind is None or kind == "n":
        number = _number_text(value)
        if number is None:
            return _checked_text(value, "XLSX cell")
        style_index = _integer(style)
        if style_index is not None and style_index < len(kinds) and kinds[style_index] != _PLAIN:
            return _date_text(float(value), kinds[style_index], date1904)
        return number
    if kind == "b":
        return "True" if value.strip() == "1" else "False" if value.strip() == "0" else value
    if kind == "e":
        return ""
    if kind == "d":
        try:
            return str(datetime.datetime.fromisoformat(value.strip()))
        except ValueError:
            return _checked_text(value, "XLSX cell")
    return _checked_text(_unescape(value), "XLSX cell")
