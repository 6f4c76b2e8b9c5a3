"""Format detection on large generated inputs, against reading the same input whole.

Usage: .venv/bin/python benchmarks/detection.py [--units N] [--entries N]

Generates a whole-document JSON of N units (default 1,000,000) twice, once with `source_locale`
before `data` (the usual order: the probe stops inside the first unit) and once after it (the
probe reads and checks all of `data`), and a ZIP package of `--entries` members (default
100,000, the most detection accepts). Each phase runs in a fresh interpreter so that its peak
memory (`ru_maxrss`, which also sees native memory) is its own:

- `detect-*`: `vemra.format_detection.detect_format` on the file;
- `raw-decode-locale-first`: the peer of the locale-first probe, which stops at the same point:
  the standard `json.JSONDecoder.raw_decode` over the first chunk the probe reads (8,192
  characters), member by member through the header up to the first unit of `data`;
- `json-load-locale-last`: the standard `json.load` of the locale-last file, the peer of a probe
  that reads and checks all of `data`;
- `detect-zip`: the Office path check of the package (directory walk, listing, content types);
- `zipfile-list`: the standard `zipfile.ZipFile(...).infolist()` of the same package.

Each pair ends with its ratios as vemra / peer (the peer's time and peak over the probe's;
higher is better). The benchmark imports the installed package (run it with the project's
.venv); it refuses to run on an interpreted copy.
"""

from __future__ import annotations

import argparse
import json
import sys
import tempfile
import time
import zipfile
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_kib, print_figures, require_installed_build, run_phase  # noqa: E402

HEADER = '"source_locale": "en", "target_locales": ["de"], "format_version": "0.1"'
# What the probe reads at a time: its peer reads one such chunk.
PROBE_CHUNK_CHARS = 8192


def write_document(path: Path, count: int, locale_first: bool) -> None:
    with path.open("w", encoding="utf-8") as handle:
        handle.write("{" + HEADER + ", " if locale_first else '{"format_version": "0.1", ')
        handle.write('"data": {')
        for i in range(count):
            if i:
                handle.write(", ")
            handle.write(
                f'"unit-{i:07d}": {{"source": "Source text number {i} – ünïcödé", '
                f'"targets": {{"de": {{"text": "Zieltext {i}", "status": "translated"}}}}}}'
            )
        handle.write("}")
        handle.write("}" if locale_first else ', "source_locale": "en"}')


def write_package(path: Path, entries: int) -> None:
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as package:
        package.writestr(
            "[Content_Types].xml",
            '<Types><Override PartName="/word/document.xml" ContentType="application/vnd.'
            'openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
        )
        package.writestr("word/document.xml", "<w:document/>")
        for i in range(entries - 2):
            package.writestr(f"word/media/image{i:06d}.png", b"")


def decode_to_first_unit(path: Path) -> str:
    """The header members before `data` and the first unit's id, decoded from the first chunk."""
    with path.open(encoding="utf-8") as handle:
        text = handle.read(PROBE_CHUNK_CHARS)
    decoder = json.JSONDecoder()

    def after(position: int, mark: str) -> int:
        while text[position].isspace():
            position += 1
        if text[position] != mark:
            raise ValueError(f"expected {mark!r} at {position}")
        return position + 1

    def skip_space(position: int) -> int:
        while text[position].isspace():
            position += 1
        return position

    header: dict[str, Any] = {}
    position = after(0, "{")
    while True:
        key, position = decoder.raw_decode(text, skip_space(position))
        position = after(position, ":")
        if key == "data":
            position = after(position, "{")
            unit_id, position = decoder.raw_decode(text, skip_space(position))
            decoder.raw_decode(text, skip_space(after(position, ":")))
            return f"{sorted(header)} then unit {unit_id}"
        header[key], position = decoder.raw_decode(text, skip_space(position))
        position = after(position, ",")


def measure(phase: str, path: Path) -> None:
    import vemra.format_detection as detection

    require_installed_build(detection)
    started = time.perf_counter()
    if phase.startswith("detect"):
        result: Any = str(detection.detect_format(path))
    elif phase.startswith("raw-decode"):
        result = decode_to_first_unit(path)
    elif phase.startswith("json-load"):
        with path.open(encoding="utf-8") as handle:
            result = len(json.load(handle)["data"])
    else:
        with zipfile.ZipFile(path) as package:
            result = len(package.infolist())
    seconds = time.perf_counter() - started
    print_figures({"result": result, "seconds": seconds, "peak_kib": peak_rss_kib()})


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--units", type=int, default=1_000_000)
    parser.add_argument("--entries", type=int, default=100_000)
    parser.add_argument("--phase")
    parser.add_argument("--path", type=Path)
    args = parser.parse_args()
    if args.phase:
        measure(args.phase, args.path)
        return
    with tempfile.TemporaryDirectory(prefix="vemra-bench-") as tmp:
        folder = Path(tmp)
        first = folder / "locale-first.json"
        last = folder / "locale-last.json"
        package = folder / "package.docx"
        write_document(first, args.units, True)
        write_document(last, args.units, False)
        write_package(package, args.entries)
        print(
            f"{args.units} units: {first.stat().st_size / 2**20:.1f} MiB of JSON; "
            f"package of {args.entries} entries: {package.stat().st_size / 2**20:.1f} MiB"
        )
        pairs = [
            ("detect-locale-first", "raw-decode-locale-first", first),
            ("detect-locale-last", "json-load-locale-last", last),
            ("detect-zip", "zipfile-list", package),
        ]
        for ours, peer, path in pairs:
            mine = run_phase(__file__, ours, "--path", str(path))
            theirs = run_phase(__file__, peer, "--path", str(path))
            print(
                f"{ours:24} {mine['seconds']:9.4f} s  peak {mine['peak_kib'] / 1024:8.1f} MiB"
                f"  -> {mine['result']}"
            )
            print(
                f"{peer:24} {theirs['seconds']:9.4f} s  peak {theirs['peak_kib'] / 1024:8.1f} MiB"
                f"  -> {theirs['result']}"
            )
            print(
                f"{'':24} vemra / peer: {theirs['seconds'] / mine['seconds']:.2f}x for time, "
                f"{theirs['peak_kib'] / mine['peak_kib']:.2f}x for peak memory"
            )


if __name__ == "__main__":
    main()
