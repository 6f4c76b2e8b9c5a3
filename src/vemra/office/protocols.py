"""The interface an Office backend offers, for annotations only: nothing calls through it."""

from __future__ import annotations

from collections.abc import AsyncIterator, Iterator
from typing import TYPE_CHECKING, Any, Protocol

from vemra.data.structure import BaseStructure, StreamingStructure
from vemra.parsers.projection import ExtractItem
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

if TYPE_CHECKING:
    from vemra.office.models import OfficeExportResult
    from vemra.office.options import OfficeExportOptions, OfficeImportOptions

__all__ = ["ExtractItem", "OfficeBackendProtocol"]


class OfficeBackendProtocol(Protocol):
    """Extraction as an iterator and as an asynchronous iterator, a streaming and a whole
    document import, and the reinsertion of translations into a package."""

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
        placeholder_syntaxes: Any = None,
    ) -> Iterator[ExtractItem]: ...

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
        placeholder_syntaxes: Any = None,
    ) -> StreamingStructure: ...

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
        placeholder_syntaxes: Any = None,
    ) -> AsyncIterator[ExtractItem]: ...

    def import_document(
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
        placeholder_syntaxes: Any = None,
    ) -> BaseStructure: ...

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
    ) -> OfficeExportResult: ...
