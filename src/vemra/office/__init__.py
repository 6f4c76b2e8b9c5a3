"""The DOCX and PPTX API: the import and export functions, their options, results and
warnings, and the Office error tree."""

from __future__ import annotations

from vemra.office.backend import (
    export_docx,
    export_docx_async,
    export_pptx,
    export_pptx_async,
    import_docx,
    import_docx_async,
    import_pptx,
    import_pptx_async,
    stream_docx,
    stream_pptx,
)
from vemra.office.errors import (
    OfficeCancelledError,
    OfficeError,
    OfficePackageError,
    OfficeProtocolError,
    OfficeProtocolVersionError,
    OfficeReinsertionError,
    OfficeRuntimeUnavailable,
    OfficeTimeoutError,
    OfficeUnsupportedPackageError,
    OfficeValidationError,
    OfficeWorkerError,
)
from vemra.office.models import (
    DocumentSink,
    DocumentSource,
    OfficeExportResult,
    OfficeRuntimeInfo,
    OfficeWarning,
)
from vemra.office.options import (
    ExtraTranslationPolicy,
    MissingTranslationPolicy,
    OfficeExportOptions,
    OfficeImportOptions,
    OfficeValidationMode,
    TagMismatchPolicy,
)

__all__ = [
    "DocumentSink",
    "DocumentSource",
    "ExtraTranslationPolicy",
    "MissingTranslationPolicy",
    "OfficeCancelledError",
    "OfficeError",
    "OfficeExportOptions",
    "OfficeExportResult",
    "OfficeImportOptions",
    "OfficePackageError",
    "OfficeProtocolError",
    "OfficeProtocolVersionError",
    "OfficeReinsertionError",
    "OfficeRuntimeInfo",
    "OfficeRuntimeUnavailable",
    "OfficeTimeoutError",
    "OfficeUnsupportedPackageError",
    "OfficeValidationError",
    "OfficeValidationMode",
    "OfficeWarning",
    "OfficeWorkerError",
    "TagMismatchPolicy",
    "export_docx",
    "export_docx_async",
    "export_pptx",
    "export_pptx_async",
    "import_docx",
    "import_docx_async",
    "import_pptx",
    "import_pptx_async",
    "stream_docx",
    "stream_pptx",
]
