"""The option records of every DOCX and PPTX call, and the enumerations of their policies.

The records only check the types of their fields; each limit is enforced, with its own
message, by the code that reads it.
"""

from __future__ import annotations

from dataclasses import dataclass

from vemra.compat import StrEnum

__all__ = [
    "ExtraTranslationPolicy",
    "MissingTranslationPolicy",
    "OfficeExportOptions",
    "OfficeImportOptions",
    "OfficeValidationMode",
    "TagMismatchPolicy",
]


class OfficeValidationMode(StrEnum):
    """How a written package is checked before it is placed."""

    OFF = "off"
    BASIC = "basic"
    OPENXML = "openxml"


class MissingTranslationPolicy(StrEnum):
    """What becomes of a source unit for which no translation was supplied."""

    PRESERVE = "preserve"
    WARN = "warn"
    ERROR = "error"


class ExtraTranslationPolicy(StrEnum):
    """What becomes of supplied translations that matched no unit of the source."""

    WARN = "warn"
    ERROR = "error"


class TagMismatchPolicy(StrEnum):
    """Kept with the export options; no operation consults it yet."""

    PRESERVE = "preserve"
    WARN = "warn"
    ERROR = "error"


@dataclass(frozen=True, slots=True)
class OfficeImportOptions:
    """How a DOCX or PPTX package is read: worker windows, limits and the parts taken."""

    timeout_seconds: float = 120.0
    startup_timeout_seconds: float = 10.0
    idle_timeout_seconds: float = 30.0
    max_frame_bytes: int = 16777216
    max_unit_bytes: int = 8388608
    max_zip_entries: int = 10000
    max_compressed_bytes: int = 1073741824
    max_uncompressed_bytes: int = 4294967296
    max_compression_ratio: float = 100.0
    max_text_unit_chars: int = 1000000
    include_headers_footers: bool = True
    include_comments: bool = True
    include_slides: bool = True
    include_speaker_notes: bool = True
    include_notes: bool = True
    include_slide_masters: bool = True
    include_slide_layouts: bool = True
    include_notes_masters: bool = True
    include_handout_masters: bool = True
    include_master_layout_content: bool = True
    include_alt_text: bool = True
    include_charts: bool = True
    include_diagrams: bool = True
    include_document_metadata: bool = True
    include_hidden_slides: bool = True
    validation_mode: OfficeValidationMode = OfficeValidationMode.BASIC


@dataclass(frozen=True, slots=True)
class OfficeExportOptions(OfficeImportOptions):
    """The reading options of the source package, then how translations are written back."""

    missing_translation_policy: MissingTranslationPolicy = MissingTranslationPolicy.PRESERVE
    extra_translation_policy: ExtraTranslationPolicy = ExtraTranslationPolicy.WARN
    tag_mismatch_policy: TagMismatchPolicy = TagMismatchPolicy.ERROR
    max_translation_units: int = 1000000
    max_translation_bytes: int = 1073741824
