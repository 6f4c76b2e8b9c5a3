"""Units of one worksheet of an XLSX workbook: the CSV reader's twin over worksheet rows.

Before a workbook is read, every pass checks the file as a ZIP package
from its central directory alone (nothing is decompressed), so that a huge or hostile package
fails with a message that names the limit; the rows are then streamed from the worksheet's
XML (`workbook`), so memory does not grow with the sheet.
"""

from __future__ import annotations

import errno
import struct
import zipfile
import zlib
from collections.abc import Generator, Iterator
from pathlib import Path
from typing import IO, Any, TypeAlias

from lxml import etree

from vemra.core.checks import note_reading as _note_reading
from vemra.data.structure import Data
from vemra.parsers.async_bridge import AsyncExtractionBridge, bridge_extraction
from vemra.parsers.csv.extraction import (
    ExtractItem,
    TargetExtractRow,
    _apply_layout,
    _collect_targets,
    _multi_target_pass,
    _projected,
    _single_target_pass,
    _start_reader,
)
from vemra.parsers.csv.extraction import _prepend as _prepend
from vemra.parsers.xlsx.workbook import WorkbookPackage
from vemra.tabular import ResolvedTabularLayout, TabularImportOptions
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

__all__ = ["CellValue", "ExtractItem", "TargetExtractRow", "XlsxExtractor"]

# A cell value of any kind, as the spreadsheet package delivers it.
CellValue: TypeAlias = object

# Limits of the package check: plain module attributes, read by every check when it runs.
_MAX_ZIP_ENTRIES = 100000
_MAX_COMPRESSED_BYTES = 2147483648
_MAX_UNCOMPRESSED_BYTES = 8589934592
_MAX_MEMBER_BYTES = 2147483648
_MAX_WORKSHEET_BYTES = 536870912
_MAX_SHARED_STRINGS_BYTES = 536870912
_MAX_COMPRESSION_RATIO = 1000.0
_MAX_MEMBER_NAME_BYTES = 4096

# Compared in lower case: part names of a package are case-insensitive, so a member spelt
# otherwise is still the worksheet or the shared-strings table a reader would open.
_WORKSHEET_PREFIX = "xl/worksheets/"
_SHARED_STRINGS_NAME = "xl/sharedstrings.xml"
# What a damaged package or member raises on its way through the decompressor and the XML
# readers; the archive reader's own `BadZipFile` goes on as it is.
_PACKAGE_ERRORS = (
    zlib.error,
    EOFError,
    KeyError,
    struct.error,
    NotImplementedError,
    etree.LxmlError,
)
_ENCRYPTED_FLAG = 0x1
_FILE_TYPE_MASK = 0o170000
_SYMBOLIC_LINK_TYPE = 0o120000


class XlsxExtractor:
    """The units of one worksheet of the workbook `filepath` (the options choose it by name,
    else by index), and the header of the document they make.

    Each pass checks the package, opens the workbook and closes it however the pass ends.
    Cells become their text form: numbers arrive as floats, so an id cell holding 1 reads
    1.0; booleans read True or False, dates 2024-01-02.
    """

    filepath: str
    options: TabularImportOptions
    _requested_target_locale: str | None
    source_locale: str
    target_locale: str | None
    source_language: str | None
    target_language: str | None
    target_locales: tuple[str, ...]
    target_languages: tuple[str, ...]
    export_origin: str
    export_timestamp: str
    extensions: dict[str, Any]
    layout: ResolvedTabularLayout | None

    def __init__(
        self,
        filepath: str,
        source_locale: str = "",
        target_locale: str | None = None,
        options: TabularImportOptions | None = None,
    ) -> None:
        _start_reader(self, filepath, source_locale, target_locale, options, "xlsx")

    def extract(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> Iterator[ExtractItem]:
        """The single-target pass, each unit projected from the HTML markup of table cells."""
        return _projected(
            self._extract(),
            include_tags,
            tag_syntax,
            unsupported_tags,
            runtime_placeholders,
            inline_placeholders,
            placeholder_syntaxes,
        )

    def _extract(self) -> Iterator[ExtractItem]:
        return _single_target_pass(self, self._rows(), "xlsx")

    def extract_targets(self) -> dict[str, dict[str, Data]]:
        return _collect_targets(self, self.extract_target_rows())

    def extract_target_rows(self) -> Iterator[TargetExtractRow]:
        return _multi_target_pass(self, self._rows(), "xlsx")

    def extract_async(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> AsyncExtractionBridge[ExtractItem]:
        """The projected pass for asyncio code; the bridge starts it on its worker thread."""
        return bridge_extraction(
            self.extract,
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )

    def _rows(self) -> Generator[list[str]]:
        """The chosen worksheet's rows as lists of cell texts, column A at index 0, streamed
        from the worksheet's XML; the table starts at the first row that holds a text. Every
        failure of the package or of its XML is a `ValueError` that names the file, but for
        a file that is no ZIP archive or a damaged one, which fails with the archive reader's
        own `zipfile.BadZipFile`, the file named in a note; the package is closed however the
        pass ends."""
        path = self.filepath
        try:
            _preflight_workbook(Path(path))
            with WorkbookPackage(path, _MAX_WORKSHEET_BYTES, _MAX_SHARED_STRINGS_BYTES) as book:
                names = book.sheet_names
                if not names:
                    return
                options = self.options
                if options.sheet_name:
                    part = book.sheet_part(options.sheet_name)
                else:
                    index = options.sheet_index
                    if index < 0 or index >= len(names):
                        raise ValueError("XLSX sheet index " + str(index) + " does not resolve")
                    part = book.sheet_part(names[index])
                yield from book.rows(part)
        except zipfile.BadZipFile as error:
            _note_reading(error, path)
            raise
        except ValueError as error:
            raise ValueError(path + ": " + str(error)) from error
        except _PACKAGE_ERRORS as error:
            raise ValueError(path + ": XLSX package cannot be read: " + _detail(error)) from error
        except OSError as error:
            # A damaged archive can send the archive reader to an offset that does not exist.
            if error.errno != errno.EINVAL:
                raise
            raise ValueError(path + ": XLSX package cannot be read: " + _detail(error)) from error

    def _update_layout(self, layout: ResolvedTabularLayout, target_locale: str | None) -> None:
        _apply_layout(self, layout, target_locale)


def _detail(error: BaseException) -> str:
    text = str(error)
    return text if text else type(error).__name__


def _cell_str(value: CellValue) -> str:
    """A cell's text: its standard text form, "" for an absent value."""
    if value is None:
        return ""
    return str(value)


# ---------------------------------------------------------------------------------------------
# Workbook preflight


def _preflight_workbook(path: Path) -> None:
    """Refuses a package whose central directory breaks a limit (entries, sizes, totals,
    ratio), names a member unsafely or twice, or holds an encrypted or symbolic-link member.
    Reads the file's size and its central directory only; the file is closed on every way
    out. A file that is no ZIP archive fails with `zipfile.BadZipFile`."""
    totals = [0, 0]
    with _package_file(path, _MAX_COMPRESSED_BYTES) as handle:
        _check_entries(handle, totals)


def _check_entries(handle: IO[bytes], totals: list[int]) -> None:
    """The checks of `_preflight_workbook` over the directory of `handle`. The file is opened
    by the caller: a record walk left suspended by a refusal keeps no file open."""
    for entry in _checked_directory_entries(handle, _MAX_ZIP_ENTRIES, _MAX_MEMBER_NAME_BYTES):
        name = entry.filename
        size = entry.file_size
        if size > _MAX_MEMBER_BYTES:
            raise ValueError("XLSX ZIP entry exceeds its size limit: " + name)
        folded = name.lower()
        if size > _MAX_WORKSHEET_BYTES and folded.startswith(_WORKSHEET_PREFIX):
            raise ValueError("XLSX worksheet exceeds its decompression limit: " + name)
        if size > _MAX_SHARED_STRINGS_BYTES and folded == _SHARED_STRINGS_NAME:
            raise ValueError("XLSX shared strings exceed their decompression limit")
        _add_entry_sizes(
            totals,
            name,
            size,
            entry.compress_size,
            (_MAX_COMPRESSED_BYTES, _MAX_UNCOMPRESSED_BYTES, _MAX_COMPRESSION_RATIO),
        )


# Shared with the XLSX regeneration's package check (exporters/regen.py), which passes its own
# limit.
def _package_file(path: Path, compressed_limit: int) -> IO[bytes]:
    """The package file open for reading, refused when it is larger than `compressed_limit`."""
    if path.stat().st_size > compressed_limit:
        raise ValueError("XLSX package exceeds its compressed size limit")
    return path.open("rb")


# Shared with the XLSX regeneration's package check (exporters/regen.py), which passes its own
# limits.
def _checked_directory_entries(
    handle: IO[bytes], entry_limit: int, name_limit: int
) -> Generator[Any, Any]:
    """The records (`_ZipDirectoryEntry`, of format detection, which loads only here) of the
    central directory of the package open in `handle`, in order, each past the checks that
    every package check makes first: the number of records (counted first, in a walk that
    builds nothing, so the names seen stay bounded), then each record's name, its
    uniqueness, encryption and symbolic links. Names are judged as recorded, NUL included."""
    # At the call: detection is loaded only by what detects formats.
    from vemra.format_detection import _ZipDirectoryScanner

    scanner = _ZipDirectoryScanner(handle)
    if scanner.count(entry_limit) > entry_limit:
        raise ValueError("XLSX package has more than " + str(entry_limit) + " ZIP entries")
    seen: set[str] = set()
    for entry in scanner.entries():
        name = entry.filename
        if _unsafe_member_name(name, name_limit):
            raise ValueError("unsafe XLSX ZIP entry: " + repr(name))
        if name in seen:
            raise ValueError("duplicate XLSX ZIP entry: " + name)
        seen.add(name)
        if entry.flag_bits & _ENCRYPTED_FLAG:
            raise ValueError("encrypted XLSX ZIP entries are not supported")
        if (entry.external_attr >> 16) & _FILE_TYPE_MASK == _SYMBOLIC_LINK_TYPE:
            raise ValueError("symbolic-link XLSX ZIP entry is not supported: " + name)
        yield entry


# Shared with the XLSX regeneration's package check (exporters/regen.py), which passes its own
# limits.
def _add_entry_sizes(
    totals: list[int],
    name: str,
    size: int,
    packed: int,
    limits: tuple[int, int, float],
) -> None:
    """Adds a record's sizes to the running totals, compressed then uncompressed, and refuses
    totals over their limits (`limits`: compressed, uncompressed, then the ratio) and a record
    that inflates too far (or from nothing)."""
    compressed_limit, uncompressed_limit, ratio_limit = limits
    totals[0] += packed
    totals[1] += size
    if totals[0] > compressed_limit:
        raise ValueError("XLSX package exceeds its compressed size limit")
    if totals[1] > uncompressed_limit:
        raise ValueError("XLSX package exceeds its decompression limit")
    if size != 0 and (packed == 0 or size / packed > ratio_limit):
        raise ValueError("suspicious compression ratio in XLSX ZIP entry: " + name)


def _validate_member_name(name: str) -> None:
    """Refuses a member name that is empty, too long, absolute, drive-prefixed, holds a
    backslash or NUL, or has an empty, "." or ".." part (one trailing "/" is a folder)."""
    if _unsafe_member_name(name, _MAX_MEMBER_NAME_BYTES):
        raise ValueError("unsafe XLSX ZIP entry: " + repr(name))


# Shared with the XLSX regeneration's package check (exporters/regen.py), which has its own limit.
def _unsafe_member_name(name: str, limit: int) -> bool:
    """Whether `name` breaks the member-name rule of `_validate_member_name`, its UTF-8 form
    allowed up to `limit` bytes."""
    trimmed = name[:-1] if name.endswith("/") else name
    if (
        not trimmed
        or len(name.encode("utf-8")) > limit
        or name.startswith("/")
        or "\\" in name
        or "\x00" in name
        or (len(name) >= 2 and name[1] == ":")
    ):
        return True
    for part in trimmed.split("/"):
        if part == "" or part == "." or part == "..":
            return True
    return False
