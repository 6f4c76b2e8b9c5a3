"""The exceptions of every DOCX and PPTX call, rooted at `OfficeError`.

None derives from `TimeoutError`, `OSError` or `ValueError`: catching those never catches an
Office failure.
"""

from __future__ import annotations

__all__ = [
    "OfficeCancelledError",
    "OfficeError",
    "OfficePackageError",
    "OfficeProtocolError",
    "OfficeProtocolVersionError",
    "OfficeReinsertionError",
    "OfficeRuntimeUnavailable",
    "OfficeTimeoutError",
    "OfficeUnsupportedPackageError",
    "OfficeValidationError",
    "OfficeWorkerError",
]


class OfficeError(Exception):
    """The common base of every Office failure; never raised itself."""


class OfficeRuntimeUnavailable(OfficeError):
    """The worker executable, its runtime package or its metadata cannot be used."""


class OfficeProtocolError(OfficeError):
    """A worker frame or payload that the client does not accept."""


class OfficeProtocolVersionError(OfficeProtocolError):
    """The worker runtime speaks another protocol major version than the client."""


class OfficeWorkerError(OfficeError):
    """The worker process cannot be spoken to, ended, or reported an error."""


class OfficeTimeoutError(OfficeError):
    """A worker time window ran out; the worker was ended first."""


class OfficeCancelledError(OfficeError):
    """Part of the tree for callers; cancelled operations raise `AsyncExportCancelled`."""


class OfficePackageError(OfficeError):
    """A source package or part that is unsafe, malformed or over a limit."""


class OfficeUnsupportedPackageError(OfficePackageError):
    """An encrypted or macro-enabled package, or one of another kind than expected."""


class OfficeValidationError(OfficeError):
    """A written package that fails its output check."""


class OfficeReinsertionError(OfficeError):
    """Translations that cannot be written back into a package."""
