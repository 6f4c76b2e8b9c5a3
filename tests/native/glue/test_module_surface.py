"""The Python-visible frame of vemra._travex: names, signatures, class flags."""

from __future__ import annotations

import copy
import gc
import inspect
import pickle
import types
import weakref
from pathlib import Path

import pytest

from vemra import _travex
from vemra.data.structure import HEADER_FIELDS

from ..conftest import growing_targets_unit, header_kwargs, write_document

TPFLAGS_BASETYPE = 1 << 10
TPFLAGS_HAVE_GC = 1 << 14
TPFLAGS_HEAPTYPE = 1 << 9


def test_all_lists_registered_names_in_order() -> None:
    assert _travex.__all__ == [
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
    for name in _travex.__all__:
        assert hasattr(_travex, name)


def test_a_second_execution_reuses_the_classes() -> None:
    import importlib.util

    spec = importlib.util.find_spec("vemra._travex")
    assert spec is not None and spec.loader is not None
    again = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(again)
    assert again is not _travex
    assert again.__all__ == _travex.__all__
    assert again.VemraReader is _travex.VemraReader
    assert again.VemraWriter is _travex.VemraWriter
    assert again.backend_version is not _travex.backend_version
    assert again.backend_version.__self__ is again


def test_module_documentation_is_empty() -> None:
    assert _travex.__doc__ == ""


def test_backend_version() -> None:
    assert _travex.backend_version() == "0.5.3"
    assert isinstance(_travex.backend_version, types.BuiltinFunctionType)
    assert _travex.backend_version.__module__ == "vemra._travex"
    assert _travex.backend_version.__self__ is _travex
    with pytest.raises(TypeError):
        _travex.backend_version(1)  # type: ignore[call-arg]


@pytest.mark.parametrize(
    ("obj", "signature"),
    [
        (_travex.backend_version, "()"),
        (_travex.VemraReader, "(path)"),
        (
            _travex.VemraWriter,
            (
                "(path, source_locale, target_locale, target_locales, format_version, export_origin,"
                " export_timestamp, source_language, target_language, target_languages, extensions)"
            ),
        ),
        (_travex.VemraReader.read_batch, "($self, batch_size=...)"),
        (
            _travex.VemraReader.read_target_batch,
            "($self, locale, legacy_locale=None, include_missing=True, batch_size=...)",
        ),
        (_travex.VemraReader.close, "($self)"),
        (_travex.PoReader, '(path, source_locale=None, target_locale=None, mode="auto")'),
        (_travex.PoReader.read_batch, "($self, batch_size=...)"),
        (_travex.PoReader.close, "($self)"),
        (_travex.materialize_po, '(path, source_locale=None, target_locale=None, mode="auto")'),
        (_travex.export_base_po, '(document, target_path, mode="auto")'),
        (_travex.VemraWriter.write, "($self, unit_id, data)"),
        (_travex.VemraWriter.close, "($self)"),
        (_travex.VemraWriter.abort, "($self)"),
    ],
)
def test_text_signatures_and_no_documentation(obj: object, signature: str) -> None:
    assert obj.__text_signature__ == signature  # type: ignore[attr-defined]
    assert obj.__doc__ is None


def test_signatures_are_introspectable() -> None:
    params = dict(inspect.signature(_travex.VemraReader.read_target_batch).parameters)
    assert list(params) == ["self", "locale", "legacy_locale", "include_missing", "batch_size"]
    del params["self"]
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in params.values())
    assert params["locale"].default is inspect.Parameter.empty
    assert params["include_missing"].default is True
    writer_params = inspect.signature(_travex.VemraWriter).parameters
    assert len(writer_params) == 11
    assert all(p.default is inspect.Parameter.empty for p in writer_params.values())


@pytest.mark.parametrize(
    ("cls", "methods", "properties"),
    [
        (
            _travex.VemraReader,
            ["read_batch", "read_target_batch", "close"],
            ["closed", *HEADER_FIELDS],
        ),
        (_travex.VemraWriter, ["write", "close", "abort"], ["closed"]),
        (
            _travex.PoReader,
            ["read_batch", "close"],
            [
                "closed",
                "source_locale",
                "target_locale",
                "source_language",
                "target_language",
                "target_locales",
                "target_languages",
                "export_origin",
                "export_timestamp",
                "extensions",
            ],
        ),
    ],
)
def test_class_frame(cls: type, methods: list[str], properties: list[str]) -> None:
    assert cls.__module__ == "vemra._travex"
    assert cls.__qualname__ == cls.__name__
    assert cls.__bases__ == (object,)
    flags = cls.__flags__
    assert flags & TPFLAGS_HEAPTYPE
    assert not flags & TPFLAGS_BASETYPE
    assert not flags & TPFLAGS_HAVE_GC
    assert cls.__dictoffset__ == 0
    assert cls.__weakrefoffset__ == 0
    own = [name for name in vars(cls) if not name.startswith("__")]
    assert own == methods + properties
    for name in properties:
        assert isinstance(vars(cls)[name], types.GetSetDescriptorType)
        assert vars(cls)[name].__doc__ is None
    assert not hasattr(cls, "__iter__")
    assert not hasattr(cls, "__enter__")


@pytest.mark.parametrize(
    ("cls", "own", "absent"),
    [
        (_travex.VemraReader, {"closed"}, set()),
        (_travex.Reader, {"closed", "version"}, {"format_version"}),
        (_travex.PoReader, {"closed"}, {"format_version"}),
    ],
)
def test_every_reader_exposes_the_document_header(
    cls: type, own: set[str], absent: set[str]
) -> None:
    # The TMX, XLIFF and PO readers have no format version of the package's own.
    properties = [
        name for name, value in vars(cls).items() if isinstance(value, types.GetSetDescriptorType)
    ]
    header = [name for name in properties if name not in own]
    assert set(header) == set(HEADER_FIELDS) - absent
    assert len(header) == len(set(header))


@pytest.mark.parametrize("cls", [_travex.VemraReader, _travex.VemraWriter, _travex.PoReader])
def test_subclassing_is_refused(cls: type) -> None:
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Sub", (cls,), {})


@pytest.fixture
def instances(tmp_path: Path):
    path = write_document(tmp_path / "a.vemra", [])
    reader = _travex.VemraReader(str(path))
    writer = _travex.VemraWriter(str(tmp_path / "b.vemra"), **header_kwargs())
    po_path = tmp_path / "c.po"
    po_path.write_text('msgid "a"\nmsgstr "b"\n', encoding="utf-8")
    po_reader = _travex.PoReader(str(po_path))
    yield [reader, writer, po_reader]
    reader.close()
    writer.abort()
    po_reader.close()


def test_instance_object_model(instances: list[object]) -> None:
    for obj in instances:
        with pytest.raises(AttributeError):
            obj.anything = 1  # type: ignore[attr-defined]
        with pytest.raises(AttributeError):
            obj.closed = True  # type: ignore[misc]
        with pytest.raises(AttributeError):
            del obj.closed  # type: ignore[misc]
        assert not hasattr(obj, "__dict__")
        with pytest.raises(TypeError, match="cannot create weak reference"):
            weakref.ref(obj)
        assert not gc.is_tracked(obj)
        with pytest.raises(TypeError, match="cannot pickle"):
            pickle.dumps(obj)
        with pytest.raises(TypeError):
            copy.copy(obj)
        same = obj
        assert obj == same
        assert obj != object()
        assert hash(obj) == object.__hash__(obj)


def test_reader_attribute_is_read_only_for_every_header_field(instances: list[object]) -> None:
    reader = instances[0]
    for name in ("source_locale", "target_locales", "extensions", "format_version"):
        with pytest.raises(AttributeError):
            setattr(reader, name, "x")


def test_native_panic_is_a_base_exception_not_an_exception(tmp_path: Path) -> None:
    # A targets dict that changes size while it is read is a broken invariant
    # of the conversion: the only failure that must not be swallowed.
    from vemra.data.structure import Data

    unit = growing_targets_unit()
    writer = _travex.VemraWriter(str(tmp_path / "p.vemra"), **header_kwargs())
    caught: BaseException | None = None
    try:
        try:
            writer.write("u1", unit)
        except Exception:  # noqa: BLE001 - the point: this must not catch it
            pytest.fail("NativePanic was caught by 'except Exception'")
    except BaseException as error:  # noqa: BLE001
        caught = error
    assert caught is not None
    assert type(caught).__name__ == "NativePanic"
    assert type(caught).__bases__ == (BaseException,)
    assert "changed size" in str(caught)
    # The use counter was given back while the panic travelled out, and the
    # failure ended the writer as every failure of write does: its file is gone.
    assert writer.closed is True
    assert not (tmp_path / "p.vemra").exists()
    with pytest.raises(RuntimeError, match="^Vemra writer is aborted$"):
        writer.write("u2", Data("b"))
