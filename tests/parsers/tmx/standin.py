"""A stand-in for the native TMX record reader, put where the package looks the reader up."""

from __future__ import annotations

from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from typing import Any

import pytest

HEADER_DEFAULTS: dict[str, Any] = {
    "source_locale": None,
    "source_language": None,
    "target_locale": None,
    "target_language": None,
    "target_locales": [],
    "target_languages": [],
    "export_origin": "",
    "export_timestamp": "",
    "extensions": {},
}


@dataclass
class Script:
    """What every stand-in reader of one test reads, and what they were asked."""

    records: Sequence[Any]
    header: dict[str, Any]
    # Header attributes the reader reports once its records have run out.
    learned: dict[str, Any] = field(default_factory=dict)
    # Most records one read returns, whatever the caller asks for.
    per_read: int = 256
    # A read failing with this error once this many records have been handed out.
    fail_after: int | None = None
    failure: Exception = field(default_factory=lambda: OSError("read failed"))
    opened: list[tuple[Any, ...]] = field(default_factory=list)
    readers: list[StandInReader] = field(default_factory=list)
    reads: list[int] = field(default_factory=list)


class StandInReader:
    def __init__(self, script: Script, *arguments: Any) -> None:
        script.opened.append(arguments)
        script.readers.append(self)
        self.script = script
        self.position = 0
        self.closed = False
        for name, value in {**HEADER_DEFAULTS, **script.header}.items():
            setattr(self, name, value)

    def read_batch(self, batch_size: int = 256) -> list[Any]:
        script = self.script
        if self.closed:
            raise RuntimeError("native interchange reader is closed")
        if script.fail_after is not None and self.position >= script.fail_after:
            self.closed = True
            raise script.failure
        count = min(batch_size, script.per_read)
        if script.fail_after is not None:
            count = min(count, script.fail_after - self.position) or 1
        batch = list(script.records[self.position : self.position + count])
        self.position += len(batch)
        script.reads.append(self.position)
        if not batch:
            self.closed = True
            for name, value in script.learned.items():
                setattr(self, name, value)
        return batch

    def close(self) -> None:
        self.closed = True


def install(monkeypatch: pytest.MonkeyPatch) -> Callable[..., Script]:
    """A function that puts a stand-in reader for the given records in place."""
    import vemra._travex as travex

    def put(records: Sequence[Any], **header: Any) -> Script:
        options = {key: header.pop(key) for key in list(header) if key in _SCRIPT_OPTIONS}
        script = Script(records, header, **options)

        def reader(*arguments: Any) -> StandInReader:
            return StandInReader(script, *arguments)

        monkeypatch.setattr(travex, "Reader", reader)
        return script

    return put


_SCRIPT_OPTIONS = frozenset({"learned", "per_read", "fail_after", "failure"})


def simple(
    unit_id: str,
    source: str = "s",
    target: str | None = None,
    pairs: Sequence[tuple[str, str]] = (),
    status: str = "unknown",
    extensions: dict[str, Any] | None = None,
) -> tuple[Any, ...]:
    return (False, unit_id, source, target, list(pairs), status, dict(extensions or {}), None)


def complex_unit(unit_id: str, xml: str, wrapper: str = "vemra-fragment") -> tuple[Any, ...]:
    fragment = f"<{wrapper}>{xml}</{wrapper}>".encode()
    return (True, unit_id, "", None, [], "unknown", {"unit_id": unit_id}, fragment)
