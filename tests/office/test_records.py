"""The Office option records, results, warnings, runtime record and error tree."""

from __future__ import annotations

import dataclasses
import sys
import typing
from pathlib import Path

import pytest

import vemra.office as office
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
from vemra.office.protocols import ExtractItem, OfficeBackendProtocol
from vemra.office.runtime import PYTHON_FALLBACK_RUNTIME, load_runtime_info

IMPORT_DEFAULTS = [
    ("timeout_seconds", 120.0),
    ("startup_timeout_seconds", 10.0),
    ("idle_timeout_seconds", 30.0),
    ("max_frame_bytes", 16777216),
    ("max_unit_bytes", 8388608),
    ("max_zip_entries", 10000),
    ("max_compressed_bytes", 1073741824),
    ("max_uncompressed_bytes", 4294967296),
    ("max_compression_ratio", 100.0),
    ("max_text_unit_chars", 1000000),
    ("include_headers_footers", True),
    ("include_comments", True),
    ("include_slides", True),
    ("include_speaker_notes", True),
    ("include_notes", True),
    ("include_slide_masters", True),
    ("include_slide_layouts", True),
    ("include_notes_masters", True),
    ("include_handout_masters", True),
    ("include_master_layout_content", True),
    ("include_alt_text", True),
    ("include_charts", True),
    ("include_diagrams", True),
    ("include_document_metadata", True),
    ("include_hidden_slides", True),
    ("validation_mode", OfficeValidationMode.BASIC),
]
EXPORT_DEFAULTS = IMPORT_DEFAULTS + [
    ("missing_translation_policy", MissingTranslationPolicy.PRESERVE),
    ("extra_translation_policy", ExtraTranslationPolicy.WARN),
    ("tag_mismatch_policy", TagMismatchPolicy.ERROR),
    ("max_translation_units", 1000000),
    ("max_translation_bytes", 1073741824),
]


@pytest.mark.parametrize(
    ("record", "defaults"),
    [(OfficeImportOptions, IMPORT_DEFAULTS), (OfficeExportOptions, EXPORT_DEFAULTS)],
)
def test_option_fields_in_order_with_defaults(record: type, defaults: list) -> None:
    options = record()
    assert [field.name for field in dataclasses.fields(options)] == [n for n, _ in defaults]
    assert [getattr(options, name) for name, _ in defaults] == [v for _, v in defaults]
    assert len(defaults) == (26 if record is OfficeImportOptions else 31)
    assert options == record() and hash(options) == hash(record())
    fields = ", ".join(f"{name}={value!r}" for name, value in defaults)
    assert repr(options) == f"{record.__name__}({fields})"
    assert not hasattr(options, "__dict__")


def test_enumerations() -> None:
    assert [(m.name, m.value) for m in OfficeValidationMode] == [
        ("OFF", "off"),
        ("BASIC", "basic"),
        ("OPENXML", "openxml"),
    ]
    assert [m.value for m in MissingTranslationPolicy] == ["preserve", "warn", "error"]
    assert [m.value for m in ExtraTranslationPolicy] == ["warn", "error"]
    assert [m.value for m in TagMismatchPolicy] == ["preserve", "warn", "error"]
    assert str(MissingTranslationPolicy.WARN) == "warn" and f"{OfficeValidationMode.OFF}" == "off"


def test_options_equality_is_per_class_and_replace_copies() -> None:
    assert OfficeImportOptions() != OfficeExportOptions()
    assert isinstance(OfficeExportOptions(), OfficeImportOptions)
    options = OfficeImportOptions()
    changed = dataclasses.replace(options, timeout_seconds=5)
    assert changed.timeout_seconds == 5.0 and options.timeout_seconds == 120.0
    assert {options: 1}[OfficeImportOptions()] == 1
    positional = OfficeImportOptions(1.0, 2.0, 3.0, 4)
    assert positional.max_frame_bytes == 4 and positional.idle_timeout_seconds == 3.0


@pytest.mark.parametrize("action", ["assign", "delete"])
def test_options_are_frozen(action: str) -> None:
    options = OfficeExportOptions()
    with pytest.raises(dataclasses.FrozenInstanceError) as raised:
        if action == "assign":
            options.timeout_seconds = 1.0  # type: ignore[misc]
        else:
            del options.timeout_seconds  # type: ignore[misc]
    verb = "assign to" if action == "assign" else "delete"
    assert str(raised.value) == f"cannot {verb} field 'timeout_seconds'"
    with pytest.raises((AttributeError, TypeError)):
        options.unknown = 1  # type: ignore[attr-defined]


def test_limits_are_not_checked_by_the_records() -> None:
    options = OfficeExportOptions(max_zip_entries=0, max_translation_units=0, max_unit_bytes=-1)
    assert options.max_translation_units == 0 and options.max_unit_bytes == -1


@pytest.mark.compiled
def test_float_fields_store_floats_and_ints_take_bools() -> None:
    options = OfficeImportOptions(timeout_seconds=5, max_compression_ratio=50)
    assert options.timeout_seconds == 5.0 and type(options.timeout_seconds) is float
    assert type(options.max_compression_ratio) is float
    assert OfficeImportOptions(max_zip_entries=True).max_zip_entries == 1
    assert OfficeImportOptions(max_zip_entries=2**80).max_zip_entries == 2**80


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("record", "field", "value", "message"),
    [
        (OfficeImportOptions, "include_comments", 1, "bool object expected; got int"),
        (OfficeImportOptions, "timeout_seconds", "5", "float object expected; got str"),
        (OfficeImportOptions, "max_unit_bytes", 1.5, "int object expected; got float"),
        (OfficeImportOptions, "max_zip_entries", None, "int object expected; got None"),
        (
            OfficeImportOptions,
            "validation_mode",
            "basic",
            "vemra.office.options.OfficeValidationMode object expected; got str",
        ),
        (
            OfficeExportOptions,
            "missing_translation_policy",
            "warn",
            "vemra.office.options.MissingTranslationPolicy object expected; got str",
        ),
        (
            OfficeExportOptions,
            "extra_translation_policy",
            MissingTranslationPolicy.WARN,
            "vemra.office.options.ExtraTranslationPolicy object expected; "
            "got vemra.office.options.MissingTranslationPolicy",
        ),
        (
            OfficeExportOptions,
            "tag_mismatch_policy",
            ("error",),
            "vemra.office.options.TagMismatchPolicy object expected; got tuple[str]",
        ),
        (OfficeExportOptions, "max_translation_bytes", "1", "int object expected; got str"),
    ],
)
def test_option_fields_are_type_tested(
    record: type, field: str, value: object, message: str
) -> None:
    with pytest.raises(TypeError) as raised:
        record(**{field: value})
    assert str(raised.value) == message
    with pytest.raises(TypeError) as replaced:
        dataclasses.replace(record(), **{field: value})
    assert str(replaced.value) == message


def test_policy_members_are_accepted() -> None:
    options = OfficeExportOptions(missing_translation_policy=MissingTranslationPolicy.WARN)
    assert options.missing_translation_policy is MissingTranslationPolicy.WARN


def test_warning_defaults_and_fresh_extensions() -> None:
    first = OfficeWarning("office.x", "message")
    second = OfficeWarning(code="office.x", message="message")
    assert (first.unit_id, first.part, first.extensions) == (None, None, {})
    assert first.extensions is not second.extensions
    assert first == second
    assert repr(first) == (
        "OfficeWarning(code='office.x', message='message', unit_id=None, part=None, extensions={})"
    )
    with pytest.raises(TypeError):
        hash(first)
    with pytest.raises(dataclasses.FrozenInstanceError):
        first.code = "y"  # type: ignore[misc]


def test_results_and_runtime_records() -> None:
    result = OfficeExportResult(output_path="kept as given", units_written=3)
    assert result.output_path == "kept as given"
    assert (result.warnings, result.source_fingerprint, result.output_bytes) == ((), "", 0)
    assert hash(result) == hash(OfficeExportResult("kept as given", 3))
    warned = OfficeExportResult(Path("out.docx"), 1, (OfficeWarning("c", "m"),))
    with pytest.raises(TypeError):
        hash(warned)
    assert [f.name for f in dataclasses.fields(OfficeRuntimeInfo)] == [
        "worker_version",
        "protocol_major",
        "protocol_minor",
        "rid",
        "build_commit",
        "openxml_sdk_version",
        "sha256",
    ]
    assert PYTHON_FALLBACK_RUNTIME == OfficeRuntimeInfo("python-fallback", 1, 0)
    assert hash(PYTHON_FALLBACK_RUNTIME) == hash(OfficeRuntimeInfo("python-fallback", 1, 0))
    # Without the runtime package the fall-back record itself is the answer.
    with pytest.MonkeyPatch.context() as patch:
        patch.setitem(sys.modules, "vemra_office_runtime", None)
        assert load_runtime_info() is PYTHON_FALLBACK_RUNTIME


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("build", "message"),
    [
        (lambda: OfficeWarning(None, "m"), "str object expected; got None"),
        (lambda: OfficeWarning("c", "m", unit_id=3), "str or None object expected; got int"),
        (lambda: OfficeWarning("c", "m", extensions=[]), "dict object expected; got list"),
        (lambda: OfficeExportResult(None, 1, warnings=[]), "tuple object expected; got list"),
        (lambda: OfficeExportResult(None, "1"), "int object expected; got str"),
        (lambda: OfficeRuntimeInfo("v", 1, "0"), "int object expected; got str"),
        (lambda: OfficeRuntimeInfo("v", 1, 0, sha256=None), "str object expected; got None"),
    ],
)
def test_result_fields_are_type_tested(build: typing.Callable[[], object], message: str) -> None:
    with pytest.raises(TypeError) as raised:
        build()
    assert str(raised.value) == message


def test_warning_accepts_none_unit_and_result_any_output() -> None:
    assert OfficeWarning("c", "m", unit_id=None).unit_id is None
    assert OfficeExportResult(None, 0, warnings=(1, 2)).warnings == (1, 2)


def test_source_and_sink_aliases() -> None:
    assert typing.get_args(DocumentSource) == (str, Path, bytes, typing.BinaryIO)
    assert typing.get_args(DocumentSink) == (str, Path, typing.BinaryIO)


ERRORS = [
    (OfficeError, Exception),
    (OfficeRuntimeUnavailable, OfficeError),
    (OfficeProtocolError, OfficeError),
    (OfficeProtocolVersionError, OfficeProtocolError),
    (OfficeWorkerError, OfficeError),
    (OfficeTimeoutError, OfficeError),
    (OfficeCancelledError, OfficeError),
    (OfficePackageError, OfficeError),
    (OfficeUnsupportedPackageError, OfficePackageError),
    (OfficeValidationError, OfficeError),
    (OfficeReinsertionError, OfficeError),
]


@pytest.mark.parametrize(("error", "base"), ERRORS)
def test_error_tree(error: type[Exception], base: type[Exception]) -> None:
    assert error.__bases__ == (base,)
    assert not issubclass(error, (TimeoutError, OSError, ValueError))
    instance = error("what went wrong")
    assert str(instance) == "what went wrong"
    instance.note = 1  # type: ignore[attr-defined]
    assert instance.note == 1  # type: ignore[attr-defined]
    with pytest.raises(OfficeError):
        raise instance
    assert error.__module__ == "vemra.office.errors"


def test_catching_foreign_bases_misses_office_errors() -> None:
    with pytest.raises(OfficeTimeoutError):
        try:
            raise OfficeTimeoutError("Office worker total timeout")
        except TimeoutError:  # pragma: no cover - must not catch
            pytest.fail("TimeoutError caught an Office error")


def test_package_reexports_every_record_error_and_function_in_order() -> None:
    errors = sorted(error.__name__ for error, _ in ERRORS)
    records = [
        "DocumentSink",
        "DocumentSource",
        "OfficeExportResult",
        "OfficeRuntimeInfo",
        "OfficeWarning",
        "ExtraTranslationPolicy",
        "MissingTranslationPolicy",
        "OfficeExportOptions",
        "OfficeImportOptions",
        "OfficeValidationMode",
        "TagMismatchPolicy",
    ]
    functions = [
        f"{verb}_{kind}{suffix}"
        for verb, suffixes in (("export", ("", "_async")), ("import", ("", "_async")))
        for kind in ("docx", "pptx")
        for suffix in suffixes
    ] + ["stream_docx", "stream_pptx"]
    assert len(office.__all__) == 32
    assert office.__all__ == sorted(errors + records) + sorted(functions)
    assert all(getattr(office, name) is not None for name in office.__all__)
    assert "OfficeBackend" not in office.__all__
    assert office.import_docx is office.backend.import_docx


def test_protocol_cannot_be_instantiated() -> None:
    with pytest.raises(TypeError):
        OfficeBackendProtocol()
    assert ExtractItem is not None and typing.get_args(ExtractItem)[0] is str
    for name in ("extract", "stream", "extract_async", "import_document", "reinsert"):
        assert callable(getattr(OfficeBackendProtocol, name))
