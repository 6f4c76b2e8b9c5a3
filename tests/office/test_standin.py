"""The project's stand-in worker, a real subprocess, against the client and on its own
pipes: it gives the units of the in-process reader."""

from __future__ import annotations

import subprocess
import sys
import time
import uuid
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest

from vemra.office import backend, process
from vemra.office.errors import OfficePackageError, OfficeWorkerError
from vemra.office.options import OfficeExportOptions, OfficeImportOptions
from vemra.office.protocol import HEADER, FrameType, ProtocolFrame, decode_frame, encode_frame
from vemra_office_runtime.worker import install, launcher_text

from .packages import document, docx, paragraph, run, word_part
from .test_pptx_extraction import _deck
from .worker_fixtures import client_threads

Package = Callable[..., Path]


@pytest.fixture
def standin(tmp_path: Path, monkeypatch: pytest.MonkeyPatch, no_runtime: None) -> Iterator[Path]:
    program = tmp_path / "vemra-office"
    program.write_text(launcher_text(sys.executable), encoding="utf-8")
    program.chmod(0o755)
    monkeypatch.setenv("VEMRA_OFFICE_WORKER", str(program))
    yield program
    process._shutdown_worker()
    deadline = time.monotonic() + 5
    while client_threads() and time.monotonic() < deadline:
        time.sleep(0.02)
    assert not client_threads()


def in_process(path: Path, file_format: str, options: OfficeImportOptions) -> list[Any]:
    fingerprint = backend._sha256_file(path, options.max_compressed_bytes, None)
    units = backend._iter_extract_units(path, file_format, fingerprint, options)
    return [_view(item) for item in backend._with_adjacent_context(units)]


def through_worker(path: Path, file_format: str, options: OfficeImportOptions) -> list[Any]:
    fingerprint, items = process.extract_with_worker(path, file_format, "en", None, options)
    assert fingerprint == backend._sha256_file(path, options.max_compressed_bytes, None)
    lazy = list(process.extract_with_worker_iter(path, file_format, "en", None, options))
    assert [unit_id for unit_id, _ in lazy] == [unit_id for unit_id, _ in items]
    return [_view(item) for item in backend._with_adjacent_context_items(iter(items), fingerprint)]


def _view(item: tuple[str, Any]) -> tuple[Any, ...]:
    unit_id, data = item
    return (
        unit_id,
        data.source,
        data.target,
        data.status,
        data.extensions,
        data.previous_context,
        data.next_context,
    )


def _report() -> list[tuple[str, str]]:
    header = word_part("hdr", paragraph(run("Page header")))
    comments = word_part(
        "comments", '<w:comment w:id="0">' + paragraph(run("A remark")) + "</w:comment>"
    )
    body = document(
        paragraph(run("First "), run("paragraph", bold=True)),
        paragraph(run("   ")),
        paragraph(run("Zweiter Absatz: ü, é, 日本")),
        paragraph(run("Tab\tand\nbreak", space=True)),
        paragraph(run("long " * 400)),
    )
    return docx(body, ("word/header1.xml", header), ("word/comments.xml", comments))


@pytest.mark.parametrize(
    "options",
    [
        OfficeImportOptions(),
        OfficeImportOptions(include_headers_footers=False, include_comments=False),
    ],
)
def test_docx_units_match_the_in_process_reader(
    standin: Path, package: Package, options: OfficeImportOptions
) -> None:
    path = package(_report())
    expected = in_process(path, "docx", options)
    assert len(expected) >= 3
    assert through_worker(path, "docx", options) == expected


@pytest.mark.parametrize(
    "options",
    [
        OfficeImportOptions(),
        OfficeImportOptions(include_alt_text=False, include_document_metadata=False),
    ],
)
def test_pptx_units_match_the_in_process_reader(
    standin: Path, package: Package, options: OfficeImportOptions
) -> None:
    path = package(_deck(), ".pptx")
    expected = in_process(path, "pptx", options)
    assert len(expected) >= 5
    assert through_worker(path, "pptx", options) == expected


def test_one_worker_serves_many_requests(standin: Path, package: Package) -> None:
    path = package(_report())
    through_worker(path, "docx", OfficeImportOptions())
    pid = process._persistent_worker_pid()
    through_worker(path, "docx", OfficeImportOptions())
    assert pid is not None and process._persistent_worker_pid() == pid


@pytest.mark.parametrize(
    ("file_format", "suffix", "options", "message"),
    [
        ("xlsx", ".docx", OfficeImportOptions(), "Unsupported Office format: xlsx"),
        ("pptx", ".docx", OfficeImportOptions(), "Expected pptx package, detected docx"),
        (
            "docx",
            ".docx",
            OfficeImportOptions(max_compressed_bytes=10),
            "Office source exceeds max_compressed_bytes",
        ),
        # The fingerprint fits, a unit's frame does not: the worker refuses to send it.
        (
            "docx",
            ".docx",
            OfficeImportOptions(max_frame_bytes=1200),
            "Office protocol frame exceeds max_frame_bytes",
        ),
    ],
)
def test_failures_are_the_in_process_messages(
    standin: Path,
    package: Package,
    file_format: str,
    suffix: str,
    options: OfficeImportOptions,
    message: str,
) -> None:
    path = package(_report(), suffix)
    with pytest.raises(OfficeWorkerError) as caught:
        process.extract_with_worker(path, file_format, "en", None, options)
    assert str(caught.value) == message


def test_missing_source(standin: Path, tmp_path: Path) -> None:
    with pytest.raises(OfficeWorkerError, match="No such file or directory"):
        process.extract_with_worker(
            tmp_path / "none.docx", "docx", "en", None, OfficeImportOptions()
        )


class Pipe:
    """The stand-in on its own pipes, spoken to frame by frame."""

    def __init__(self, program: Path) -> None:
        self.child = subprocess.Popen(
            [str(program)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE
        )

    def send(self, kind: int, request_id: uuid.UUID, payload: dict[str, Any]) -> None:
        assert self.child.stdin is not None
        self.child.stdin.write(encode_frame(ProtocolFrame(kind, request_id, payload)))
        self.child.stdin.flush()

    def receive(self) -> ProtocolFrame:
        assert self.child.stdout is not None
        header = self.child.stdout.read(HEADER.size)
        length = HEADER.unpack(header)[6]
        return decode_frame(header + self.child.stdout.read(length))

    def end(self) -> tuple[int, bytes]:
        assert self.child.stdin is not None and self.child.stdout is not None
        self.child.stdin.close()
        begin = time.monotonic()
        code = self.child.wait(5)
        assert time.monotonic() - begin < 1.0
        rest = self.child.stdout.read()
        self.child.stdout.close()
        assert self.child.stderr is not None
        self.child.stderr.close()
        return code, rest


def test_handshake_and_exit_at_the_end_of_input(standin: Path) -> None:
    pipe = Pipe(standin)
    hello = process._hello_frame(uuid.uuid4())
    pipe.send(FrameType.HELLO, hello.request_id, hello.payload)
    ready = pipe.receive()
    assert (ready.frame_type, ready.request_id) == (FrameType.READY, hello.request_id)
    # Nothing is written outside a request, and the end of the input ends it cleanly.
    assert pipe.end() == (0, b"")


def test_reinsertion_reads_every_translation_before_it_answers(
    standin: Path, tmp_path: Path
) -> None:
    pipe = Pipe(standin)
    hello = process._hello_frame(uuid.uuid4())
    pipe.send(FrameType.HELLO, hello.request_id, hello.payload)
    pipe.receive()
    request_id = uuid.uuid4()
    options = process._options_payload(OfficeExportOptions())
    required = {
        "format": "odt",
        "source_path": str(tmp_path / "in.odt"),
        "output_path": str(tmp_path / "out.odt"),
        "target_locale": "de",
        "options": options,
    }
    pipe.send(FrameType.REINSERT_REQUEST, request_id, {"required": required})
    for number in range(50):
        unit = {"required": {"unit_id": f"u{number}", "source": "s", "target": ""}, "optional": {}}
        pipe.send(FrameType.TRANSLATION_UNIT, request_id, unit)
    pipe.send(FrameType.TRANSLATION_END, request_id, {"required": {}})
    error = pipe.receive()
    assert (error.frame_type, error.request_id) == (FrameType.ERROR, request_id)
    assert error.payload["required"]["message"] == "Unsupported Office format: odt"
    assert pipe.end() == (0, b"")
    assert not (tmp_path / "out.odt").exists()


def test_install_writes_the_launcher_and_its_digest(tmp_path: Path) -> None:
    import hashlib
    import json

    executable = install(tmp_path, "/usr/bin/python3.13")
    assert executable == tmp_path / "bin" / "vemra-office"
    assert executable.read_text().startswith("#!/usr/bin/python3.13\n")
    assert executable.stat().st_mode & 0o111
    metadata = json.loads((tmp_path / "runtime.json").read_text())
    assert metadata["sha256"] == hashlib.sha256(executable.read_bytes()).hexdigest()
    assert metadata["worker_version"].startswith("vemra-standin-")
    assert (
        metadata["protocol_major"],
        metadata["protocol_minor"],
        metadata["openxml_sdk_version"],
    ) == (1, 0, "")


@pytest.mark.parametrize(("file_format", "suffix"), [("docx", ".docx"), ("pptx", ".pptx")])
def test_public_export_through_the_worker_writes_the_in_process_package(
    standin: Path,
    package: Package,
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
    file_format: str,
    suffix: str,
) -> None:
    import vemra.office

    source = package(_report() if file_format == "docx" else _deck(), suffix)
    reader = getattr(vemra.office, f"import_{file_format}")
    writer = getattr(vemra.office, f"export_{file_format}")
    # Read in-process, so that only the export can start the worker.
    monkeypatch.setenv("VEMRA_OFFICE_BACKEND", "python")
    imported = reader(source, "en", "fr", progress=False)
    for data in imported.data.values():
        data.target = "FR " + data.source
    assert process._persistent_worker_pid() is None
    monkeypatch.delenv("VEMRA_OFFICE_BACKEND")
    through_worker = tmp_path / f"worker{suffix}"
    result = writer(imported, through_worker, **{f"source_{file_format}": source})
    # The request went to the stand-in, not through the in-process rewrite.
    assert process._persistent_worker_pid() is not None
    monkeypatch.setenv("VEMRA_OFFICE_BACKEND", "python")
    local = tmp_path / f"local{suffix}"
    expected = writer(imported, local, **{f"source_{file_format}": source})
    assert through_worker.read_bytes() == local.read_bytes()
    assert result.units_written == expected.units_written == len(imported.data)
    assert result.source_fingerprint == expected.source_fingerprint
    again = reader(through_worker, progress=False)
    assert {unit_id: data.source for unit_id, data in again.data.items()} == {
        unit_id: data.target for unit_id, data in imported.data.items()
    }


def test_public_export_refused_by_the_worker_leaves_no_output(
    standin: Path, package: Package, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    import vemra.office

    monkeypatch.setenv("VEMRA_OFFICE_BACKEND", "python")
    imported = vemra.office.import_docx(package(_report()), "en", "fr", progress=False)
    for data in imported.data.values():
        data.target = "FR " + data.source
    monkeypatch.delenv("VEMRA_OFFICE_BACKEND")
    # The package passes the client's checks; its body is found broken only when rewritten.
    broken = package(docx("<w:document xmlns:w='urn:x'><w:body><w:p>"))
    output = tmp_path / "out.docx"
    with pytest.raises(OfficeWorkerError) as caught:
        vemra.office.export_docx(imported, output, source_docx=broken)
    monkeypatch.setenv("VEMRA_OFFICE_BACKEND", "python")
    # In-process the same failure is the package error itself.
    with pytest.raises(OfficePackageError) as local:
        vemra.office.export_docx(imported, output, source_docx=broken)
    assert str(caught.value) == str(local.value)
    assert [path.name for path in tmp_path.iterdir() if path.name.startswith("out")] == []
