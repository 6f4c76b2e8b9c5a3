"""Types of the native extension module `vemra._travex`.

Kept in the module's registration order; tests/native/test_stub.py checks it against the built
module and says what to add when the module registers a name this file lacks."""

from collections.abc import Callable, Sequence
from typing import Any, SupportsIndex, TypeAlias, final

from vemra.data.structure import BaseStructure, Data, SegmentPart, StreamingStructure
from vemra.data.tag_types import TieData

__all__ = [
    "Reader",
    "convert_interchange",
    "export_base_interchange",
    "export_stream_interchange",
    "VemraReader",
    "VemraWriter",
    "materialize_interchange",
    "detect_placeholders",
    "project_placeholders",
    "project_data_placeholders",
    "resolve_data_placeholders",
    "literalize_data_placeholders",
    "canonicalize_placeholders",
    "reform_placeholders",
    "PoReader",
    "materialize_po",
    "export_base_po",
    "export_base_po_interchange",
    "backend_version",
]

# (complex, unit_id, source, target, targets, status, extensions, fragment)
_InterchangeRecord = tuple[
    bool, str, str, str | None, list[tuple[str, str]], str, dict[str, str], bytes | None
]

@final
class Reader:
    """TMX or XLIFF units in batches; complex units carry their wrapped raw XML."""

    def __init__(
        self,
        path: str,
        format_name: str,
        source_language: str | None = None,
        target_language: str | None = None,
        mode: str = "full",
    ) -> None: ...
    def read_batch(self, batch_size: int = 256) -> list[_InterchangeRecord]: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    @property
    def version(self) -> str: ...
    @property
    def source_locale(self) -> str | None: ...
    @property
    def target_locale(self) -> str | None: ...
    @property
    def source_language(self) -> str | None: ...
    @property
    def target_language(self) -> str | None: ...
    @property
    def target_locales(self) -> list[str]: ...
    @property
    def target_languages(self) -> list[str]: ...
    @property
    def export_origin(self) -> str: ...
    @property
    def export_timestamp(self) -> str: ...
    @property
    def extensions(self) -> dict[str, str]: ...

def convert_interchange(
    source_path: str,
    target_path: str,
    input_format: str,
    output_format: str,
    source_language: str | None = None,
    target_language: str | None = None,
    mode: str = "full",
    copy_if_same: bool = False,
) -> int | None: ...
def export_base_interchange(
    document: BaseStructure, target_path: str, output_format: str
) -> int | None: ...
def export_stream_interchange(
    document: StreamingStructure, target_path: str, output_format: str
) -> int | None: ...
@final
class VemraReader:
    """Streaming reader of the `.vemra` line format."""

    def __init__(self, path: str) -> None: ...
    def read_batch(self, batch_size: int = 256) -> list[tuple[str, Data]]: ...
    def read_target_batch(
        self,
        locale: str,
        legacy_locale: str | None = None,
        include_missing: bool = True,
        batch_size: int = 256,
    ) -> list[tuple[str, Data]]: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    @property
    def source_locale(self) -> str: ...
    @property
    def target_locale(self) -> str | None: ...
    @property
    def target_locales(self) -> list[str]: ...
    @property
    def format_version(self) -> str: ...
    @property
    def export_origin(self) -> str: ...
    @property
    def export_timestamp(self) -> str: ...
    @property
    def source_language(self) -> str | None: ...
    @property
    def target_language(self) -> str | None: ...
    @property
    def target_languages(self) -> list[str]: ...
    @property
    def extensions(self) -> dict[str, str]: ...

@final
class VemraWriter:
    """Writer of the canonical `.vemra` line format; only a successful close() leaves a file."""

    def __init__(
        self,
        path: str,
        source_locale: str,
        target_locale: str | None,
        target_locales: Sequence[str],
        format_version: str,
        export_origin: str,
        export_timestamp: str,
        source_language: str | None,
        target_language: str | None,
        target_languages: Sequence[str],
        extensions: dict[str, str],
    ) -> None: ...
    def write(self, unit_id: str, data: Data) -> None: ...
    def close(self) -> None: ...
    def abort(self) -> None: ...
    @property
    def closed(self) -> bool: ...

def materialize_interchange(
    path: str,
    format_name: str,
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    mode: str = "full",
) -> BaseStructure | None: ...

# (syntax, role, value type, key, start byte, end byte, key start byte, key end byte, original text)
_PlaceholderTuple: TypeAlias = tuple[str, str, str, str, int, int, int | None, int | None, str]

def detect_placeholders(
    text: str,
    syntaxes: Sequence[str] | None = None,
    gettext_flags: Sequence[str] | None = None,
    auto_detect: bool = True,
    max_input_bytes: SupportsIndex | None = None,
    max_occurrences: SupportsIndex | None = None,
    max_placeholder_bytes: SupportsIndex | None = None,
    max_nesting: SupportsIndex | None = None,
) -> list[_PlaceholderTuple]: ...
def project_placeholders(
    text: str,
    syntaxes: Sequence[str] | None = None,
    gettext_flags: Sequence[str] | None = None,
    auto_detect: bool = True,
    max_input_bytes: SupportsIndex | None = None,
    max_occurrences: SupportsIndex | None = None,
    max_placeholder_bytes: SupportsIndex | None = None,
    max_nesting: SupportsIndex | None = None,
) -> tuple[str, dict[str, TieData], list[SegmentPart], str]: ...
def project_data_placeholders(
    data: Data,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    project_targets: bool = True,
    syntaxes: Sequence[str] | None = None,
    gettext_flags: Sequence[str] | None = None,
    auto_detect: bool = True,
    max_input_bytes: SupportsIndex | None = None,
    max_occurrences: SupportsIndex | None = None,
    max_placeholder_bytes: SupportsIndex | None = None,
    max_nesting: SupportsIndex | None = None,
) -> Data: ...
def resolve_data_placeholders(data: Data) -> Data: ...
def literalize_data_placeholders(data: Data) -> Data: ...
def canonicalize_placeholders(
    text: str,
    syntaxes: Sequence[str] | None = None,
    gettext_flags: Sequence[str] | None = None,
    auto_detect: bool = True,
    max_input_bytes: SupportsIndex | None = None,
    max_occurrences: SupportsIndex | None = None,
    max_placeholder_bytes: SupportsIndex | None = None,
    max_nesting: SupportsIndex | None = None,
) -> tuple[str, str]: ...
def reform_placeholders(
    candidate_source: str,
    candidate_target: str,
    query_source: str,
    syntaxes: Sequence[str] | None = None,
    gettext_flags: Sequence[str] | None = None,
    auto_detect: bool = True,
    max_input_bytes: SupportsIndex | None = None,
    max_occurrences: SupportsIndex | None = None,
    max_placeholder_bytes: SupportsIndex | None = None,
    max_nesting: SupportsIndex | None = None,
) -> tuple[str, bool, str]: ...

@final
class PoReader:
    """Streaming reader of PO and POT files; units in batches, the header as attributes."""

    def __init__(
        self,
        path: str,
        source_locale: str | None = None,
        target_locale: str | None = None,
        mode: str = "auto",
    ) -> None: ...
    def read_batch(self, batch_size: int = 256) -> list[tuple[str, Data]]: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    @property
    def source_locale(self) -> str: ...
    @property
    def target_locale(self) -> str | None: ...
    @property
    def source_language(self) -> str | None: ...
    @property
    def target_language(self) -> str | None: ...
    @property
    def target_locales(self) -> list[str]: ...
    @property
    def target_languages(self) -> list[str]: ...
    @property
    def export_origin(self) -> str: ...
    @property
    def export_timestamp(self) -> str: ...
    @property
    def extensions(self) -> dict[str, str]: ...

def materialize_po(
    path: str,
    source_locale: str | None = None,
    target_locale: str | None = None,
    mode: str = "auto",
) -> BaseStructure: ...
def export_base_po(document: BaseStructure, target_path: str, mode: str = "auto") -> int | None: ...
def export_base_po_interchange(
    document: BaseStructure, target_path: str, output_format: str, original: str | None = None
) -> int | None: ...
def backend_version() -> str: ...

# The package's own (outside __all__): the rows of a worksheet's XML for the XLSX reader.
# A row: its number attribute, its cell texts or its cells to finish
# (column, form, text, type, style), and the fault met after them.
_SheetCell: TypeAlias = tuple[int, int, str, str | None, str | None]
_SheetRow: TypeAlias = tuple[str | None, list[str] | tuple[_SheetCell, ...], int]

@final
class _XlsxSharedStrings:
    def __init__(self, read: Callable[[int], bytes]) -> None: ...
    def get(self, index: int) -> str | None: ...
    def finish(self) -> None: ...
    def close(self) -> None: ...

@final
class _XlsxSheetRows:
    def __init__(
        self, read: Callable[[int], bytes], shared_strings: _XlsxSharedStrings | None = None
    ) -> None: ...
    def read_rows(self, width: int, count: int) -> list[_SheetRow]: ...
    @property
    def dimension(self) -> str | None: ...

@final
class _UnitIds:
    def __init__(self) -> None: ...
    def unique(self, preferred: str, /) -> str: ...

# The package's own (outside __all__): whole-file reads with the import's placeholder
# projection done on the native units; (document, ids of the units left as read because
# their projection failed, or None), or None where materialize_interchange declines.
def _materialize_po_projected(
    path: str,
    source_locale: str | None = None,
    target_locale: str | None = None,
    mode: str = "auto",
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    syntaxes: Sequence[str] | None = None,
) -> tuple[BaseStructure, set[str] | None]: ...
def _materialize_interchange_projected(
    path: str,
    format_name: str,
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    mode: str = "full",
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    syntaxes: Sequence[str] | None = None,
) -> tuple[BaseStructure, set[str] | None] | None: ...
def _read_po_batch_projected(
    reader: object,
    batch_size: int,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    syntaxes: Sequence[str] | None = None,
) -> tuple[list[tuple[str, Data]], set[str] | None] | None: ...
def _read_interchange_batch_projected(
    reader: object,
    batch_size: int,
    domain: str | None = None,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    syntaxes: Sequence[str] | None = None,
) -> tuple[list[tuple[str, Data] | _InterchangeRecord], set[str] | None] | None: ...

# The package's own: one IDML story member rewritten natively between byte streams; False
# where the native pass leaves the story to the package's lxml pass.
def _rewrite_idml_story(
    read: Callable[[int], bytes],
    write: Callable[[bytes], int],
    frame: Callable[[bytes], tuple[bytes, bytes] | None],
    plans: Callable[[], list[Any]],
    tagged_plans: Callable[[], list[Any]],
) -> bool: ...
