"""The DOCX and PPTX API: options, results, warnings and the Office error tree."""

from __future__ import annotations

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
]
