"""Small files of every format, and fakes that count what the import pipeline does to its
sources and bars."""

from __future__ import annotations

import asyncio
import json
import os
import signal
import subprocess
import sys
import threading
import types
import zipfile
from collections.abc import Iterable, Iterator
from pathlib import Path
from typing import Any

import pytest
import xlsxwriter

from vemra import _travex
from vemra.data.structure import BaseStructure, Data, StreamingStructure
from vemra.parsers.async_bridge import AsyncExtractionBridge

ExtractItem = tuple[str, Data]

PO_TEXT = (
    'msgid ""\n'
    'msgstr ""\n'
    '"Language: de\\n"\n'
    '"Content-Type: text/plain; charset=UTF-8\\n"\n'
    "\n"
    'msgid "Hello %s"\n'
    'msgstr "Hallo %s"\n'
    "\n"
    'msgid "World"\n'
    'msgstr "Welt"\n'
)

TMX_TEXT = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<tmx version="1.4"><header srclang="en" datatype="plaintext" segtype="sentence"'
    ' adminlang="en" o-tmf="t" creationtool="vemra-tests" creationtoolversion="1"'
    ' creationdate="20260102T030405Z"/>\n'
    "<body>\n"
    '<tu tuid="t1"><tuv xml:lang="en"><seg>Hello</seg></tuv>'
    '<tuv xml:lang="de"><seg>Hallo</seg></tuv></tu>\n'
    '<tu tuid="t2"><tuv xml:lang="en"><seg>World</seg></tuv>'
    '<tuv xml:lang="de"><seg>Welt</seg></tuv></tu>\n'
    "</body></tmx>\n"
)

# A unit whose target segment is only an inline code: the native side leaves such a file to
# the reader, which keeps the code and no text.
CODE_ONLY_TMX = TMX_TEXT.replace(
    '<tu tuid="t2"><tuv xml:lang="en"><seg>World</seg></tuv><tuv xml:lang="de"><seg>Welt</seg>',
    '<tu tuid="t2"><tuv xml:lang="en"><seg>Hi <ph x="1">{0}</ph></seg></tuv>'
    '<tuv xml:lang="de"><seg><ph x="1">{0}</ph></seg>',
)


XLIFF_TEXT = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">\n'
    '<file original="app" source-language="en" target-language="de" datatype="plaintext">'
    "<body>\n"
    '<trans-unit id="x1"><source>Hello</source><target state="translated">Hallo</target>'
    "</trans-unit>\n"
    '<trans-unit id="x2"><source>World</source></trans-unit>\n'
    "</body></file>\n"
    "</xliff>\n"
)

CSV_TEXT = "id,en,de\nc1,Hello,Hallo\nc2,World,Welt\n"

JSON_I18N_SOURCE = {"greeting": "Hello", "menu": {"open": "Open"}}

HTML_TEXT = '<html lang="en"><body><p>Hello <b>bold</b></p><p>World</p></body></html>'

IDML_PACKAGE_NAMESPACE = "http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging"


def vemra_header(**changes: Any) -> dict[str, Any]:
    header: dict[str, Any] = {
        "source_locale": "en",
        "target_locale": None,
        "target_locales": ["de"],
        "format_version": "0.3",
        "export_origin": "vemra-tests",
        "export_timestamp": "2026-01-02T03:04:05Z",
        "source_language": "en",
        "target_language": None,
        "target_languages": ["de"],
        "extensions": {"project": "tests"},
    }
    header.update(changes)
    return header


def write_vemra(path: Path, units: Iterable[ExtractItem], **header: Any) -> Path:
    writer = _travex.VemraWriter(str(path), **vemra_header(**header))
    for unit_id, data in units:
        writer.write(unit_id, data)
    writer.close()
    return path


def write_vemra_json(path: Path, units: dict[str, Any], **header: Any) -> Path:
    document = dict(vemra_header(**header), data=units)
    path.write_text(json.dumps(document, ensure_ascii=False), encoding="utf-8")
    return path


def write_xlsx(path: Path, rows: list[list[Any]]) -> Path:
    book = xlsxwriter.Workbook(str(path))
    sheet = book.add_worksheet("Sheet1")
    for row_index, row in enumerate(rows):
        for column, value in enumerate(row):
            sheet.write(row_index, column, value)
    book.close()
    return path


class Files:
    """Writes one small valid file per format into a directory."""

    def __init__(self, directory: Path) -> None:
        self.directory = directory

    def text(self, name: str, text: str) -> str:
        path = self.directory / name
        path.write_text(text, encoding="utf-8", newline="")
        return str(path)

    def po(self, name: str = "a.po", text: str = PO_TEXT) -> str:
        return self.text(name, text)

    def tmx(self, name: str = "a.tmx", text: str = TMX_TEXT) -> str:
        return self.text(name, text)

    def xliff(self, name: str = "a.xliff", text: str = XLIFF_TEXT) -> str:
        return self.text(name, text)

    def csv(self, name: str = "a.csv", text: str = CSV_TEXT) -> str:
        return self.text(name, text)

    def xlsx(self, name: str = "a.xlsx", rows: list[list[Any]] | None = None) -> str:
        table = rows if rows is not None else [["id", "en", "de"], ["s1", "Hello", "Hallo"]]
        return str(write_xlsx(self.directory / name, table))

    def vemra(self, name: str = "a.vemra", units: Iterable[ExtractItem] | None = None) -> str:
        pairs = units if units is not None else [("v1", Data("Hello")), ("v2", Data("World"))]
        return str(write_vemra(self.directory / name, pairs))

    def vemra_json(self, name: str = "a.json", units: dict[str, Any] | None = None) -> str:
        data = units if units is not None else {"j1": {"source": "Hello"}}
        return str(write_vemra_json(self.directory / name, data))

    def json_i18n(self, name: str = "en.json", source: dict[str, Any] | None = None) -> str:
        return self.text(name, json.dumps(JSON_I18N_SOURCE if source is None else source))

    def html(self, name: str = "a.html", text: str = HTML_TEXT) -> str:
        return self.text(name, text)

    def idml(self, name: str = "a.idml", paragraphs: Iterable[str] = ("Hello", "World")) -> str:
        """A package with one story, laid out as InDesign writes it."""
        path = self.directory / name
        with zipfile.ZipFile(path, "w") as archive:
            archive.writestr("mimetype", b"application/vnd.adobe.indesign-idml-package")
            archive.writestr("Stories/Story_u1.xml", idml_story(paragraphs), zipfile.ZIP_DEFLATED)
        return str(path)


def idml_story(paragraphs: Iterable[str]) -> bytes:
    """A story member with one paragraph of plain text per entry."""
    body = "".join(
        "<ParagraphStyleRange><CharacterStyleRange><Content>"
        + text
        + "</Content></CharacterStyleRange></ParagraphStyleRange>"
        for text in paragraphs
    )
    return (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        f'<idPkg:Story xmlns:idPkg="{IDML_PACKAGE_NAMESPACE}" DOMVersion="8.0">'
        f'<Story Self="u1">{body}</Story></idPkg:Story>'
    ).encode()


def open_paths() -> set[str]:
    """Files this process holds open."""
    paths = set()
    for name in os.listdir("/proc/self/fd"):
        try:
            paths.add(os.readlink(f"/proc/self/fd/{name}"))
        except OSError:
            pass
    return paths


class CountingSource:
    """An item source that counts its reads and closes, can fail at a given read, and records
    what is sent or thrown into it."""

    def __init__(
        self,
        items: Iterable[Any],
        fail_at: int | None = None,
        error: BaseException | None = None,
    ) -> None:
        self.items = list(items)
        self.fail_at = fail_at
        self.error = error if error is not None else OSError("source failed")
        self.reads = 0
        self.closes = 0
        self.sent: list[Any] = []
        self.thrown: list[BaseException] = []

    def __iter__(self) -> CountingSource:
        return self

    def __next__(self) -> Any:
        if self.fail_at is not None and self.reads == self.fail_at:
            self.reads += 1
            raise self.error
        if self.reads >= len(self.items):
            raise StopIteration
        item = self.items[self.reads]
        self.reads += 1
        return item

    def send(self, value: Any) -> Any:
        self.sent.append(value)
        return next(self)

    def throw(self, error: BaseException) -> Any:
        self.thrown.append(error)
        raise error

    def close(self) -> None:
        self.closes += 1


class PlainSource:
    """An item iterator with neither send, throw nor close."""

    def __init__(self, items: Iterable[Any]) -> None:
        self._items = iter(items)

    def __iter__(self) -> PlainSource:
        return self

    def __next__(self) -> Any:
        return next(self._items)


class FakeBar:
    """Stands in for the progress bar: records its arguments, steps and closes."""

    made: list[FakeBar] = []

    def __init__(self, iterable: Iterable[Any] | None = None, **kwargs: Any) -> None:
        self.iterable = iterable
        self.kwargs = kwargs
        self.closes = 0
        self.steps: list[int] = []
        self.entered = False
        FakeBar.made.append(self)

    def __iter__(self) -> Iterator[Any]:
        assert self.iterable is not None
        for item in self.iterable:
            self.steps.append(1)
            yield item

    def __enter__(self) -> FakeBar:
        self.entered = True
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def update(self, count: int) -> None:
        self.steps.append(count)

    def close(self) -> None:
        self.closes += 1


def header_of(document: Any) -> dict[str, Any]:
    names = (
        "source_locale",
        "target_locale",
        "target_locales",
        "format_version",
        "export_origin",
        "export_timestamp",
        "source_language",
        "target_language",
        "target_languages",
        "extensions",
    )
    return {name: getattr(document, name) for name in names}


class CountingReader:
    """A native reader whose reads and closes are counted; everything else is the reader's."""

    def __init__(self, reader: Any) -> None:
        self._reader = reader
        self.batch_sizes: list[int] = []
        self.closes = 0

    def read_batch(self, batch_size: int = 256) -> Any:
        self.batch_sizes.append(batch_size)
        return self._reader.read_batch(batch_size)

    def close(self) -> None:
        self.closes += 1
        self._reader.close()

    def __getattr__(self, name: str) -> Any:
        return getattr(self._reader, name)


class NativeRecorder(types.ModuleType):
    """The native module, with every name the package takes from it recorded, and every
    reader it opens counted and kept with the arguments it was opened with."""

    OPENERS = (
        "Reader",
        "PoReader",
        "VemraReader",
        "materialize_po",
        "_materialize_po_projected",
        "materialize_interchange",
    )

    def __init__(self) -> None:
        super().__init__("vemra._travex")
        self.names: list[str] = []
        self.calls: list[tuple[str, tuple[Any, ...]]] = []
        self.readers: list[CountingReader] = []

    def __getattr__(self, name: str) -> Any:
        self.names.append(name)
        found = getattr(_travex, name)
        if name not in self.OPENERS:
            return found

        def opener(*args: Any) -> Any:
            self.calls.append((name, args))
            result = found(*args)
            if name.endswith("Reader"):
                result = CountingReader(result)
                self.readers.append(result)
            return result

        return opener


def collect(bridge: Any) -> list[tuple[str, Data]]:
    """Every item of an asynchronous stream."""

    async def run() -> list[tuple[str, Data]]:
        return [item async for item in bridge]

    return asyncio.run(run())


def office_result(name: str) -> Any:
    """A result of the kind the Office function `name` returns."""
    if name.endswith("_async"):
        return AsyncExtractionBridge(lambda: iter(()))
    if name.startswith("stream"):
        return StreamingStructure("en", None, iter(()))
    return BaseStructure("en", None, {})


# Ctrl-C tests: a child process imports from a FIFO that a feeder keeps full.

INTERRUPTED = 42
HANG_GUARD_SECONDS = 30


class Feeder(threading.Thread):
    """Writes `head` and then `chunk` over and over into the FIFO until its reader goes away
    or `limit` bytes are written (None: no end); `enough` is set once `signal_after` bytes
    are written."""

    def __init__(
        self,
        fifo: Path,
        chunk: bytes,
        signal_after: int,
        head: bytes = b"",
        limit: int | None = None,
    ) -> None:
        super().__init__(daemon=True)
        self.fifo = fifo
        self.chunk = chunk
        self.signal_after = signal_after
        self.head = head
        self.limit = limit
        self.written = 0
        self.enough = threading.Event()

    def run(self) -> None:
        try:
            descriptor = os.open(self.fifo, os.O_WRONLY)
        except OSError:
            return
        try:
            self.written += os.write(descriptor, self.head)
            while self.limit is None or self.written < self.limit:
                self.written += os.write(descriptor, self.chunk)
                if self.written >= self.signal_after:
                    self.enough.set()
        except OSError:
            pass
        finally:
            os.close(descriptor)
            self.enough.set()

    def release(self) -> None:
        """Lets a feeder still waiting for a reader go: a reader opens and leaves at once."""
        if self.is_alive():
            descriptor = os.open(self.fifo, os.O_RDONLY | os.O_NONBLOCK)
            os.close(descriptor)
        self.join(HANG_GUARD_SECONDS)


def interrupt_child_reading(feeder: Feeder, code: str, *arguments: str) -> None:
    """Runs `code` in a child process with the FIFO and `arguments` as its arguments, sends it
    SIGINT once the feeder has written enough, and fails unless the child ends with
    KeyboardInterrupt (its exit code `INTERRUPTED`)."""
    feeder.start()
    child = subprocess.Popen(
        [sys.executable, "-c", code, str(feeder.fifo), *arguments],
        env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)},
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        assert feeder.enough.wait(HANG_GUARD_SECONDS), "the child never read the FIFO"
        assert child.poll() is None, child.stderr.read() if child.stderr else ""
        child.send_signal(signal.SIGINT)
        try:
            _, errors = child.communicate(timeout=HANG_GUARD_SECONDS)
        except subprocess.TimeoutExpired:
            pytest.fail("Ctrl-C did not stop the import")
        assert child.returncode == INTERRUPTED, errors
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        feeder.release()
