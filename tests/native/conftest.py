"""Shared helpers of the native-module tests."""

from __future__ import annotations

import os
import stat
import types
from collections.abc import Iterable
from pathlib import Path
from typing import Any, ClassVar

import pytest

from vemra import _travex
from vemra.data.structure import Data
from vemra.data.tag_types import TieData, TieType

# Every streaming read is run at these batch sizes: batch boundaries are
# where a streaming reader breaks.
BATCH_SIZES = (1, 2, 3, 7, 256)

MAGIC = "@vemra 1\n"


def header_kwargs(**overrides: Any) -> dict[str, Any]:
    """Constructor arguments of a minimal writer (source locale "en")."""
    values: dict[str, Any] = {
        "source_locale": "en",
        "target_locale": None,
        "target_locales": (),
        "format_version": "0.1",
        "export_origin": "",
        "export_timestamp": "",
        "source_language": None,
        "target_language": None,
        "target_languages": (),
        "extensions": {},
    }
    values.update(overrides)
    return values


def write_document(path: Path, units: Iterable[tuple[str, Any]], **header: Any) -> Path:
    writer = _travex.VemraWriter(str(path), **header_kwargs(**header))
    for unit_id, data in units:
        writer.write(unit_id, data)
    writer.close()
    return path


def read_all(path: Path, batch_size: int) -> list[tuple[str, Data]]:
    reader = _travex.VemraReader(str(path))
    units: list[tuple[str, Data]] = []
    while True:
        batch = reader.read_batch(batch_size)
        assert len(batch) <= batch_size
        if not batch:
            break
        units.extend(batch)
    reader.close()
    return units


def read_all_targets(
    path: Path, batch_size: int, locale: str, **options: Any
) -> list[tuple[str, Data]]:
    reader = _travex.VemraReader(str(path))
    units: list[tuple[str, Data]] = []
    while True:
        batch = reader.read_target_batch(locale, batch_size=batch_size, **options)
        assert len(batch) <= batch_size
        if not batch:
            break
        units.extend(batch)
    reader.close()
    return units


def make_device_node(path: Path, minor: int) -> None:
    """A character device of the memory devices (minor 3: like /dev/null, 7: like /dev/full),
    or a skip where nodes cannot be made or opened (no root, a nodev file system)."""
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, minor))
        os.close(os.open(path, os.O_WRONLY))
    except OSError as error:
        pytest.skip(f"cannot create a device node here: {error}")


def document_text(body: str, header: str = 'document {\n  source_locale = "en"\n}\n') -> str:
    return MAGIC + header + body


# Duck-typed records: the conversion reads attributes by name, and these can
# hold values that the typed data-model classes refuse.
def ns(**fields: Any) -> types.SimpleNamespace:
    return types.SimpleNamespace(**fields)


def duck_unit(**overrides: Any) -> types.SimpleNamespace:
    """A unit that is no Data at all: reading is by attribute name only."""
    fields: dict[str, Any] = {
        "source": "a",
        "target": None,
        "targets": {},
        "plural": None,
        "tags": None,
        "meta": ns(
            usage_count=None,
            last_used=None,
            first_used=None,
            created=None,
            updated=None,
            max_length=None,
            min_length=None,
            extensions={},
        ),
        "status": "unknown",
        "comments": [],
        "previous_context": None,
        "next_context": None,
        "extensions": {},
    }
    fields.update(overrides)
    return ns(**fields)


def tie(**overrides: Any) -> Any:
    """A TieData, or a duck-typed one when a field holds what TieData refuses."""
    values: dict[str, Any] = {
        "id": "1",
        "type": TieType.B_OPEN,
        "attributes": {},
        "attribute_data": "",
        "position": 0,
        "order": 0,
        "pair_id": None,
        "original_name": None,
        "original_text": None,
    }
    values.update(overrides)
    return ns(**values) if overrides else TieData(**values)


def duck_meta(**overrides: Any) -> types.SimpleNamespace:
    values: dict[str, Any] = {
        "usage_count": None,
        "last_used": None,
        "first_used": None,
        "created": None,
        "updated": None,
        "max_length": None,
        "min_length": None,
        "extensions": {},
    }
    values.update(overrides)
    return ns(**values)


def duck_target(**overrides: Any) -> types.SimpleNamespace:
    values: dict[str, Any] = {
        "text": None,
        "status": "unknown",
        "tags": None,
        "plural": None,
        "meta": duck_meta(),
        "comments": [],
        "extensions": {},
    }
    values.update(overrides)
    return ns(**values)


def duck_plural(**overrides: Any) -> types.SimpleNamespace:
    values: dict[str, Any] = {"category": None, "variant": "v", "count": None, "extensions": {}}
    values.update(overrides)
    return ns(**values)


def duck_tags(**overrides: Any) -> types.SimpleNamespace:
    values: dict[str, Any] = {
        "source_tag_map": {},
        "target_tag_map": {},
        "source_parts": [],
        "target_parts": [],
    }
    values.update(overrides)
    return ns(**values)


def duck_comment(**overrides: Any) -> types.SimpleNamespace:
    values: dict[str, Any] = {
        "context": "c",
        "timestamp": None,
        "origin": None,
        "context_key": None,
        "extensions": {},
    }
    values.update(overrides)
    return ns(**values)


def duck_context(**overrides: Any) -> types.SimpleNamespace:
    values: dict[str, Any] = {"unit_id": None, "source": None, "target": None, "extensions": {}}
    values.update(overrides)
    return ns(**values)


def growing_targets_unit() -> Any:
    """A unit whose target, once its metadata is read, adds a target to the dict being read:
    an internal failure of the conversion (NativePanic)."""
    targets: dict[str, Any] = {}

    class GrowingTarget:
        text = None
        status = "unknown"
        tags = None
        plural = None
        comments: ClassVar[list[Any]] = []
        extensions: ClassVar[dict[str, str]] = {}

        @property
        def meta(self) -> Any:
            targets["zz"] = duck_target()
            return duck_meta()

    targets["de"] = GrowingTarget()
    return duck_unit(targets=targets)
