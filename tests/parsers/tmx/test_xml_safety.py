"""Hostile XML through every XML path of detection and the shared parser: nothing is fetched,
no external file is read, no entity is expanded, and the parser's size limits stay in force."""

from __future__ import annotations

import io
import socket
import threading
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest
from lxml import etree

from vemra.format_detection import VemraInputFormat, detect_format, detect_format_from_bytes
from vemra.parsers.tmx.xml_utils import iterparse_safe

SECRET = "TOP-SECRET-CONTENT"


class LoopbackServer:
    """Counts the connections made to it; answers each with a small entity body."""

    def __init__(self) -> None:
        self._socket = socket.socket()
        self._socket.bind(("127.0.0.1", 0))
        self._socket.listen(8)
        self._socket.settimeout(0.05)
        self.port = self._socket.getsockname()[1]
        self.connections = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self) -> None:
        while not self._stop.is_set():
            try:
                connection, _ = self._socket.accept()
            except TimeoutError:
                continue
            self.connections += 1
            with connection:
                connection.sendall(b"HTTP/1.0 200 OK\r\n\r\n<tmx>" + SECRET.encode() + b"</tmx>")

    def close(self) -> None:
        self._stop.set()
        self._thread.join(5)
        self._socket.close()


@pytest.fixture
def server() -> Iterator[LoopbackServer]:
    running = LoopbackServer()
    yield running
    running.close()


def billion_laughs(root: str) -> str:
    levels = ['<!ENTITY l0 "lol">']
    for level in range(1, 10):
        levels.append(f'<!ENTITY l{level} "{f"&l{level - 1};" * 10}">')
    return f"<!DOCTYPE {root} [{''.join(levels)}]><{root}>&l9;</{root}>"


def documents(tmp_path: Path, port: int, root: str) -> dict[str, str]:
    secret_file = tmp_path / "secret.txt"
    secret_file.write_text(SECRET)
    markup_file = tmp_path / "inner.xml"
    markup_file.write_text("<tmx>" + SECRET + "</tmx>")
    url = f"http://127.0.0.1:{port}"
    return {
        "local file entity": (
            f'<!DOCTYPE {root} [<!ENTITY e SYSTEM "{secret_file.as_uri()}">]><{root}>&e;</{root}>'
        ),
        "local markup entity": (
            f'<!DOCTYPE {root} [<!ENTITY e SYSTEM "{markup_file.as_uri()}">]><{root}>&e;</{root}>'
        ),
        "external url entity": (
            f'<!DOCTYPE {root} [<!ENTITY e SYSTEM "{url}/entity">]><{root}>&e;</{root}>'
        ),
        "external url dtd": f'<!DOCTYPE {root} SYSTEM "{url}/doc.dtd"><{root}>&e;</{root}>',
        "parameter entity": (
            f'<!DOCTYPE {root} [<!ENTITY % p SYSTEM "{url}/p.dtd"> %p;]><{root}/>'
        ),
        "billion laughs": billion_laughs(root),
    }


HOSTILE = [
    "local file entity",
    "local markup entity",
    "external url entity",
    "external url dtd",
    "parameter entity",
    "billion laughs",
]


def run_with_guard(action: Callable[[], Any]) -> Any:
    """Runs `action` on a thread so that a parser stuck on a resource fails the test."""
    outcome: dict[str, Any] = {}

    def target() -> None:
        try:
            outcome["value"] = action()
        except BaseException as error:  # noqa: BLE001 - handed back to the test
            outcome["error"] = error

    thread = threading.Thread(target=target, daemon=True)
    thread.start()
    thread.join(30)
    assert not thread.is_alive(), "the parser did not come back"
    return outcome


@pytest.mark.parametrize("source_kind", ["path", "stream"])
@pytest.mark.parametrize("name", HOSTILE)
def test_iterparse_safe_resolves_nothing(
    tmp_path: Path, server: LoopbackServer, name: str, source_kind: str
) -> None:
    text = documents(tmp_path, server.port, "r")[name]
    file = tmp_path / "doc.xml"
    file.write_text(text)
    source: Any = str(file) if source_kind == "path" else io.BytesIO(text.encode())

    def parse() -> list[tuple[str, Any]]:
        return [(event, element) for event, element in iterparse_safe(source, ("start", "end"))]

    outcome = run_with_guard(parse)
    assert server.connections == 0
    if "error" in outcome:
        # A parser may refuse a document outright; it must never have expanded it first.
        assert isinstance(outcome["error"], etree.XMLSyntaxError)
        return
    events = outcome["value"]
    root = events[-1][1]
    serialized = etree.tostring(root, encoding="unicode")
    assert SECRET not in serialized and "lol" not in serialized
    assert [event for event, _ in events] == ["start", "end"]
    if "&" in text.split("]>")[-1] or "&e;" in text:
        assert [type(child).__name__ for child in root] == ["_Entity"]


@pytest.mark.parametrize("source_kind", ["path", "stream"])
def test_iterparse_safe_keeps_the_text_size_limit(tmp_path: Path, source_kind: str) -> None:
    text = b"<r>" + b"a" * 12_000_000 + b"</r>"
    file = tmp_path / "huge.xml"
    file.write_bytes(text)
    source: Any = str(file) if source_kind == "path" else io.BytesIO(text)
    with pytest.raises(etree.XMLSyntaxError, match="huge|too long|limit"):
        for _event, _element in iterparse_safe(source, ("end",)):
            pass


@pytest.mark.parametrize("name", HOSTILE)
def test_path_detection_reads_only_the_root(
    tmp_path: Path, server: LoopbackServer, name: str
) -> None:
    file = tmp_path / "doc.xml"
    file.write_text(documents(tmp_path, server.port, "tmx")[name])
    outcome = run_with_guard(lambda: detect_format(file))
    assert server.connections == 0
    assert outcome.get("value") is VemraInputFormat.TMX or (
        isinstance(outcome.get("error"), ValueError)
        # A document the parser refuses is named as not well-formed, with what refused it.
        and str(outcome["error"]).startswith(
            f"Could not detect input format for file: {file} (its XML is not well-formed: "
        )
    )


@pytest.mark.parametrize("name", HOSTILE)
def test_byte_detection_never_sees_what_an_entity_would_bring(
    tmp_path: Path, server: LoopbackServer, name: str
) -> None:
    # Resolved, the markup entity or the fetched URL would put a tmx element into the scan;
    # unresolved, no element names a format and only the semicolons of the entity references
    # are left for the delimiter heuristic.
    data = documents(tmp_path, server.port, "r")[name].encode()
    outcome = run_with_guard(lambda: detect_format_from_bytes(data))
    assert server.connections == 0
    assert outcome == {"value": VemraInputFormat.CSV}


def test_huge_text_node_ends_the_byte_scan(tmp_path: Path) -> None:
    # With the size limits off the scan would reach the p element after the text.
    data = b"<r>" + b"a" * 12_000_000 + b"</r>"
    data = data[:-4] + b"<p/></r>"
    with pytest.raises(ValueError, match="^Could not detect input format for byte input$"):
        detect_format_from_bytes(data)


def test_huge_text_node_after_the_root_does_not_stop_path_detection(tmp_path: Path) -> None:
    file = tmp_path / "huge.xml"
    file.write_bytes(b"<tmx><body>" + b"a" * 12_000_000 + b"</body></tmx>")
    assert detect_format(file) is VemraInputFormat.TMX
