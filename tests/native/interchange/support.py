"""Helpers of the TMX/XLIFF reader tests: files from text, whole reads at a batch size."""

from __future__ import annotations

from pathlib import Path
from typing import Any

from vemra import _travex

Record = tuple[bool, str, str, str | None, list[tuple[str, str]], str, dict[str, str], bytes | None]


def read_all(path: Path, format_name: str, batch_size: int = 256, **options: Any) -> list[Record]:
    reader = _travex.Reader(str(path), format_name, **options)
    records: list[Record] = []
    while True:
        batch = reader.read_batch(batch_size)
        assert len(batch) <= batch_size
        if not batch:
            break
        records.extend(batch)
    assert reader.closed
    reader.close()
    return records


def tmx(
    body: str, header: str = '<header srclang="en"/>', root: str = '<tmx version="1.4">'
) -> str:
    return f'<?xml version="1.0" encoding="UTF-8"?>\n{root}{header}<body>{body}</body></tmx>\n'


def tu(tuid: str | None, *variants: tuple[str, str], extra: str = "") -> str:
    attribute = "" if tuid is None else f' tuid="{tuid}"'
    inner = "".join(f'<tuv xml:lang="{lang}"><seg>{text}</seg></tuv>' for lang, text in variants)
    return f"<tu{attribute}>{extra}{inner}</tu>"


def xliff(files: str, version: str = ' version="1.2"') -> str:
    return f'<xliff{version} xmlns="urn:oasis:names:tc:xliff:document:1.2">{files}</xliff>'


def xfile(units: str, **attributes: str) -> str:
    rendered = "".join(f' {key.replace("_", "-")}="{value}"' for key, value in attributes.items())
    return f"<file{rendered}><body>{units}</body></file>"
