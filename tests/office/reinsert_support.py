"""What the reinsertion tests share: documents built from extracted units, the export
driver called the way the backend calls it, and a token that fires at the n-th poll."""

from __future__ import annotations

import threading
import zipfile
from collections.abc import Iterable
from pathlib import Path

from vemra.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from vemra.office import backend
from vemra.office.models import OfficeExportResult
from vemra.office.options import OfficeExportOptions, OfficeImportOptions

from .conftest import FINGERPRINT

Units = list[tuple[str, Data]]


def extract(path: Path, kind: str, options: OfficeImportOptions | None = None) -> Units:
    units = backend._iter_extract_units(path, kind, FINGERPRINT, options or OfficeImportOptions())
    return list(backend._with_adjacent_context(units))


def sources(path: Path, kind: str, options: OfficeImportOptions | None = None) -> dict[str, str]:
    return {unit_id: data.source for unit_id, data in extract(path, kind, options)}


def translated(units: Units, texts: dict[str, str]) -> Units:
    """The units with `target` set for the ids of `texts`."""
    for unit_id, data in units:
        if unit_id in texts:
            data.target = texts[unit_id]
    return units


def multi_target(units: Units, locales: Iterable[str]) -> Units:
    """Every unit given one target per locale: the locale, a colon and the source."""
    for _, data in units:
        for locale in locales:
            data.targets[locale] = TargetData(locale + ":" + data.source)
    return units


def streaming(units: Units, target_locales: tuple[str, ...] = ()) -> StreamingStructure:
    return StreamingStructure(
        items=iter(units), source_locale="en", target_locale=None, target_locales=target_locales
    )


def in_memory(units: Units, target_locales: tuple[str, ...] = ()) -> BaseStructure:
    return BaseStructure("en", None, dict(units), target_locales=target_locales)


def write(
    document: BaseStructure | StreamingStructure,
    source: Path,
    output: object,
    kind: str = "docx",
    options: OfficeExportOptions | None = None,
    target_locale: str | None = None,
    cancellation: threading.Event | None = None,
) -> OfficeExportResult:
    source_file = backend._SourceFile(source, FINGERPRINT)
    return backend._write_output(
        document,
        output,
        kind,
        source_file,
        options or OfficeExportOptions(),
        target_locale,
        cancellation,
        False,
    )


class FiresAt(threading.Event):
    """A cancellation token that reads as set from its n-th poll on."""

    def __init__(self, n: int) -> None:
        super().__init__()
        self.n = n
        self.polls = 0

    def is_set(self) -> bool:
        self.polls += 1
        return self.polls >= self.n


def members(path: Path) -> dict[str, tuple[object, ...]]:
    """Each entry's content and the header fields a copy keeps."""
    with zipfile.ZipFile(path) as zf:
        return {
            info.filename: (
                zf.read(info),
                info.date_time,
                info.comment,
                info.extra,
                info.internal_attr,
                info.external_attr,
                info.create_system,
                info.compress_type,
            )
            for info in zf.infolist()
        }


def listing(directory: Path) -> list[str]:
    return sorted(str(path.relative_to(directory)) for path in directory.rglob("*"))
