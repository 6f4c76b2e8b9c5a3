"""DOCX import through the stand-in Office worker against the in-process reader, and the
worker's frame layer against a floor of length-prefixed JSON texts, on the installed build.

Usage: .venv/bin/python benchmarks/office_worker.py [--paragraphs N] [--keep DIR]

Generates (office_docs.py) a DOCX of N paragraphs (default 50,000). Each side runs in an
interpreter of its own, so that its peak memory (`ru_maxrss`) is its own:
- worker: the eager import of every unit through the stand-in worker, warm (the worker is
  started and has shaken hands before the clock runs); the client's memory is taken from a
  separate run of the lazy form, which holds one unit at a time;
- in-process: every unit of `_iter_extract_units`;
- frames: the unit payloads of the same document, encoded as worker frames, written through
  a pipe to a child (`cat`) and read back and decoded by the client's own frame functions;
- json-pipe: the same payloads as 4-byte length-prefixed texts of the standard library's
  `json`, through the same kind of pipe, read back and parsed.
The cold start is the first request's launch, digest and handshake. Rates are units per
second; each ratio is vemra's over its peer's (higher is better). The phases inherit
PYTHONPATH (a private build may be measured that way) but start outside the source tree and
check that the client is the installed compiled build.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_mib, print_figures, require_installed_build, run_phase  # noqa: E402
from office_docs import comparison, write_docx  # noqa: E402

SCRIPT = str(Path(__file__).resolve())
PHASES = ("worker", "worker-lazy", "in-process", "frames", "json-pipe")
_LENGTH = struct.Struct(">I")


def _options(path: Path) -> Any:
    from vemra.office.options import OfficeImportOptions

    # A unit limit that admits the generated body part, a frame limit that admits its units.
    with zipfile.ZipFile(path) as zf:
        largest = max(info.file_size for info in zf.infolist())
    return OfficeImportOptions(max_unit_bytes=largest, timeout_seconds=3600.0)


def _start_standin(directory: Path) -> None:
    from vemra_office_runtime.worker import launcher_text

    program = directory / "vemra-office"
    program.write_text(launcher_text(sys.executable), encoding="utf-8")
    program.chmod(0o755)
    os.environ["VEMRA_OFFICE_WORKER"] = str(program)


def _payloads(path: Path) -> list[dict[str, Any]]:
    """The UNIT payloads the stand-in sends for the document."""
    from vemra.office import backend

    options = _options(path)
    payloads = []
    for unit in backend._iter_extract_units(path, "docx", "sha256:" + "0" * 64, options):
        data = unit.data
        payloads.append(
            {
                "required": {
                    "unit_id": unit.unit_id,
                    "source": data.source,
                    "target": data.target,
                    "status": data.status.value,
                },
                "optional": {"extensions": data.extensions},
            }
        )
    return payloads


def _echo() -> subprocess.Popen[bytes]:
    return subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)


def phase_worker(path: Path, lazy: bool) -> dict[str, float]:
    from vemra.office import process

    require_installed_build(process)
    options = _options(path)
    with tempfile.TemporaryDirectory() as directory:
        _start_standin(Path(directory))
        begin = time.perf_counter()
        with process._worker_request(options):
            pass
        cold = time.perf_counter() - begin
        begin = time.perf_counter()
        if lazy:
            units = sum(
                1 for _ in process.extract_with_worker_iter(path, "docx", "en", None, options)
            )
        else:
            units = len(process.extract_with_worker(path, "docx", "en", None, options)[1])
        seconds = time.perf_counter() - begin
        process._shutdown_worker()
    return {"units": units, "seconds": seconds, "cold_start": cold, "peak_rss_mib": peak_rss_mib()}


def phase_in_process(path: Path) -> dict[str, float]:
    from vemra.office import backend

    require_installed_build(backend)
    options = _options(path)
    begin = time.perf_counter()
    units = len(list(backend._iter_extract_units(path, "docx", "sha256:" + "0" * 64, options)))
    seconds = time.perf_counter() - begin
    return {"units": units, "seconds": seconds, "peak_rss_mib": peak_rss_mib()}


def phase_frames(path: Path) -> dict[str, float]:
    import uuid

    from vemra.office import process, protocol

    require_installed_build(process, protocol)
    payloads = _payloads(path)
    child = _echo()
    assert child.stderr is None
    read_end, write_end = os.pipe()
    os.close(write_end)
    drainer = process._StderrDrainer(os.fdopen(read_end, "rb", buffering=0))
    request_id = uuid.uuid4()
    limit = 16777216

    def send() -> None:
        for payload in payloads:
            process._write_frame(child, protocol.ProtocolFrame(17, request_id, payload), limit)
        assert child.stdin is not None
        child.stdin.close()

    begin = time.perf_counter()
    writer = threading.Thread(target=send)
    writer.start()
    units = 0
    for _ in payloads:
        process._read_frame(child, drainer, limit)
        units += 1
    writer.join()
    seconds = time.perf_counter() - begin
    child.wait()
    drainer.finish()
    return {"units": units, "seconds": seconds, "peak_rss_mib": peak_rss_mib()}


def phase_json_pipe(path: Path) -> dict[str, float]:
    payloads = _payloads(path)
    child = _echo()
    assert child.stdin is not None and child.stdout is not None
    stdin, stdout = child.stdin, child.stdout

    def send() -> None:
        for payload in payloads:
            data = json.dumps(payload, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
            stdin.write(_LENGTH.pack(len(data)) + data)
        stdin.close()

    def read_exact(length: int) -> bytes:
        data = stdout.read(length)
        while len(data) < length:
            data += stdout.read(length - len(data))
        return data

    begin = time.perf_counter()
    writer = threading.Thread(target=send)
    writer.start()
    units = 0
    for _ in payloads:
        (length,) = _LENGTH.unpack(read_exact(4))
        json.loads(read_exact(length).decode("utf-8"))
        units += 1
    writer.join()
    seconds = time.perf_counter() - begin
    child.wait()
    return {"units": units, "seconds": seconds, "peak_rss_mib": peak_rss_mib()}


def run(phase: str, path: Path) -> dict[str, float]:
    if phase == "worker":
        return phase_worker(path, lazy=False)
    if phase == "worker-lazy":
        return phase_worker(path, lazy=True)
    if phase == "in-process":
        return phase_in_process(path)
    if phase == "frames":
        return phase_frames(path)
    return phase_json_pipe(path)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--paragraphs", type=int, default=50_000)
    parser.add_argument("--keep", type=Path, help="write the package into this directory")
    parser.add_argument("--phase", choices=PHASES, help=argparse.SUPPRESS)
    parser.add_argument("--file", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase:
        print_figures(run(args.phase, args.file))
        return
    directory = Path(tempfile.mkdtemp(prefix="vemra-office-worker-"))
    try:
        path = directory / "report.docx"
        write_docx(path, args.paragraphs)
        figures = {phase: run_phase(SCRIPT, phase, "--file", str(path)) for phase in PHASES}
        worker = {**figures["worker"], "peak_rss_mib": figures["worker-lazy"]["peak_rss_mib"]}
        print(
            comparison(
                "office_worker-in-process", worker, "in-process", figures["in-process"], "units"
            )
        )
        print(
            comparison(
                "office_worker-frames-json",
                figures["frames"],
                "json-pipe",
                figures["json-pipe"],
                "units",
            )
        )
        print(f"office_worker-cold-start: {figures['worker']['cold_start']:.2f} s")
        if args.keep:
            args.keep.mkdir(parents=True, exist_ok=True)
            shutil.copy(path, args.keep / path.name)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
