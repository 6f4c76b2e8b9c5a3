"""PO reading through the native `PoReader` against polib, on one generated file.

Usage: .venv/bin/python benchmarks/po_read.py [--entries N] [--batch B] [--keep DIR]

Generates a PO file of N entries (default 1,000,000) that look like real catalogues: a header,
source references, flags, translator and extracted comments, msgctxt on some entries, one entry
in twenty plural, some escapes and non-ASCII text. Then, each in a fresh interpreter so that its
peak memory (`ru_maxrss`, which also sees native memory) is its own:

- "vemra": `PoReader` hands the units over in batches of B (default 2,048, as an import with a
  progress bar reads them); each batch is dropped before the next, as a streaming import does;
- "polib": `polib.pofile` parses the same file (polib holds every entry; that is how it reads).

Both run against the installed compiled package: the phases start with `-I`, so `src/` is never
on the path, and the vemra phase checks that the module it imported is the compiled one.
Prints entries per second, peak RSS and the ratios.
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HEADER = (
    'msgid ""\n'
    'msgstr ""\n'
    '"Project-Id-Version: bench 1.0\\n"\n'
    '"Language: de_DE\\n"\n'
    '"MIME-Version: 1.0\\n"\n'
    '"Content-Type: text/plain; charset=UTF-8\\n"\n'
    '"Content-Transfer-Encoding: 8bit\\n"\n'
    '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n'
    '"X-Generator: po_read benchmark\\n"\n'
    "\n"
)


def entry_text(i: int) -> str:
    lines: list[str] = []
    if i % 4 == 0:
        lines.append(f"# Translator note {i}: keep it short")
    lines.append(f"#. Shown in the dialog that lists item {i}")
    lines.append(
        f"#: src/module_{i % 97}/view.py:{i % 1000 + 1} src/templates/page_{i % 13}.html:{i % 300}"
    )
    if i % 3 == 0:
        lines.append("#, python-format" if i % 2 == 0 else "#, fuzzy, python-format")
    if i % 7 == 0:
        lines.append(f'msgctxt "menu {i % 11}"')
    if i % 20 == 0:
        lines.append(f'msgid "%(count)d file selected in folder {i}"')
        lines.append(f'msgid_plural "%(count)d files selected in folder {i}"')
        lines.append(f'msgstr[0] "%(count)d Datei im Ordner {i} ausgewählt"')
        lines.append(f'msgstr[1] "%(count)d Dateien im Ordner {i} ausgewählt"')
    else:
        lines.append(f'msgid "Open the \\"settings\\" page for item {i} – ünïcödé"')
        if i % 9 == 0:
            lines.append('msgstr ""')
            lines.append(f'"Öffne die Seite \\"Einstellungen\\" für Eintrag {i}\\n"')
            lines.append('"in einem neuen Fenster"')
        else:
            lines.append(f'msgstr "Öffne die Seite \\"Einstellungen\\" für Eintrag {i} – ✓"')
    return "\n".join(lines) + "\n\n"


def generate(path: Path, count: int) -> None:
    with path.open("w", encoding="utf-8", newline="\n") as out:
        out.write(HEADER)
        chunk: list[str] = []
        for i in range(count):
            chunk.append(entry_text(i))
            if len(chunk) == 4096:
                out.write("".join(chunk))
                chunk.clear()
        out.write("".join(chunk))


def peak_rss_mib() -> float:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def run_vemra(path: Path, batch: int) -> dict[str, float]:
    import vemra._api
    from vemra import _travex

    if not vemra._api.__file__ or vemra._api.__file__.endswith(".py"):
        raise SystemExit(f"not the compiled build: {vemra._api.__file__}")
    if "site-packages" not in (_travex.__file__ or ""):
        raise SystemExit(f"not the installed build: {_travex.__file__}")
    start = time.perf_counter()
    reader = _travex.PoReader(str(path))
    units = 0
    last_index = -1
    while True:
        items = reader.read_batch(batch)
        if not items:
            break
        units += len(items)
        # Every unit carries its entry's index; plural forms share one.
        index = int(items[-1][1].extensions["po_entry_index"])
        last_index = max(last_index, index)
        del items
    reader.close()
    seconds = time.perf_counter() - start
    entries = last_index + 1
    return {"entries": entries, "units": units, "seconds": seconds, "peak_rss_mib": peak_rss_mib()}


def run_polib(path: Path) -> dict[str, float]:
    import polib  # type: ignore[import-untyped]

    start = time.perf_counter()
    catalogue = polib.pofile(str(path), wrapwidth=0)
    entries = len(catalogue)
    seconds = time.perf_counter() - start
    return {
        "entries": entries,
        "units": entries,
        "seconds": seconds,
        "peak_rss_mib": peak_rss_mib(),
    }


def run_phase(phase: str, path: Path, batch: int) -> dict[str, float]:
    command = [
        sys.executable,
        "-I",
        str(Path(__file__).resolve()),
        "--phase",
        phase,
        "--file",
        str(path),
    ]
    command += ["--batch", str(batch)]
    # A neutral working directory, so nothing of the source tree is importable.
    result = subprocess.run(
        command, capture_output=True, text=True, cwd=tempfile.gettempdir(), check=False
    )
    if result.returncode != 0:
        raise SystemExit(f"phase {phase} failed:\n{result.stdout}{result.stderr}")
    figures: dict[str, float] = json.loads(result.stdout.strip().splitlines()[-1])
    return figures


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--entries", type=int, default=1_000_000)
    parser.add_argument("--batch", type=int, default=2048)
    parser.add_argument(
        "--keep", type=Path, default=None, help="directory for the generated file (kept)"
    )
    parser.add_argument("--phase", choices=("vemra", "polib"), help=argparse.SUPPRESS)
    parser.add_argument("--file", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.phase is not None:
        figures = (
            run_vemra(args.file, args.batch) if args.phase == "vemra" else run_polib(args.file)
        )
        print(json.dumps(figures))
        return

    directory = args.keep or Path(tempfile.mkdtemp(prefix="vemra-po-bench-"))
    directory.mkdir(parents=True, exist_ok=True)
    path = directory / "bench.po"
    start = time.perf_counter()
    generate(path, args.entries)
    size_mib = path.stat().st_size / (1024 * 1024)
    seconds = time.perf_counter() - start
    print(f"generated {args.entries:,} entries, {size_mib:.1f} MiB in {seconds:.1f} s")

    results = {phase: run_phase(phase, path, args.batch) for phase in ("vemra", "polib")}
    for phase, figures in results.items():
        rate = figures["entries"] / figures["seconds"]
        print(
            f"{phase:6} {figures['entries']:>10,.0f} entries {figures['units']:>10,.0f} units "
            f"{figures['seconds']:7.2f} s {rate:>12,.0f} entries/s  "
            f"peak RSS {figures['peak_rss_mib']:8.1f} MiB"
        )
    vemra, polib = results["vemra"], results["polib"]
    if vemra["entries"] != polib["entries"]:
        print(f"warning: entry counts differ (vemra {vemra['entries']}, polib {polib['entries']})")
    speed = (vemra["entries"] / vemra["seconds"]) / (polib["entries"] / polib["seconds"])
    memory = polib["peak_rss_mib"] / vemra["peak_rss_mib"]
    print(f"ratio: vemra reads {speed:.1f}x the entries per second of polib,")
    print(f"       with {memory:.1f}x less peak memory")
    if args.keep is None:
        path.unlink()
        os.rmdir(directory)


if __name__ == "__main__":
    main()
