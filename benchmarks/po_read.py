"""PO reading through the native `PoReader` against polib, on one generated file per size.

Usage: .venv/bin/python benchmarks/po_read.py [--units N [N ...]] [--batch B] [--peer-max N]
       [--keep DIR]

For each size N (default 1,000,000 entries; up to 10,000,000 and more, such as `--units 1000000
5000000 10000000`; `--entries` is the same option), generates a PO file of N entries that look
like real catalogues: a header, source references, flags, translator and extracted comments,
msgctxt on some entries, one entry in twenty plural, some escapes and non-ASCII text; the file
is removed after its phases. Then, each in a fresh interpreter so that its peak memory
(`ru_maxrss`, which also sees native memory) is its own, and with a temporary folder of its own
watched from outside for the peak size of the unit-id registry's temporary files
(temp_files.py):

- "vemra": `PoReader` hands the units over in batches of B (default 2,048, as an import with a
  progress bar reads them); each batch is dropped before the next, as a streaming import does;
- "polib": `polib.pofile` parses the same file (polib holds every entry; that is how it reads),
  up to `--peer-max` entries (default 1,000,000: it needs gigabytes beyond).

Both run against the installed compiled package: the phases start in a neutral directory, so `src/`
is never on the path, and the vemra phase checks that the modules it imported are the compiled ones.
Prints entries and units per second, peak RSS, the temporary files' peak and the ratios as
vemra / polib (higher is better); over several sizes, vemra's units per second against those
at the smallest size with the goals (within 15 %, peak RSS at most 64 MiB).
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_mib, print_figures, require_installed_build, run_phase  # noqa: E402
from scale_runs import against_smallest  # noqa: E402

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


def generate(path: Path, count: int, entry: Callable[[int], str] = entry_text) -> None:
    """The catalogue of `count` entries, each written by `entry`, under the one header."""
    with path.open("w", encoding="utf-8", newline="\n") as out:
        out.write(HEADER)
        chunk: list[str] = []
        for i in range(count):
            chunk.append(entry(i))
            if len(chunk) == 4096:
                out.write("".join(chunk))
                chunk.clear()
        out.write("".join(chunk))


def run_vemra(path: Path, batch: int) -> dict[str, float]:
    import vemra._api
    from vemra import _travex

    require_installed_build(vemra._api, _travex)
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


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--units", "--entries", type=int, nargs="+", default=[1_000_000])
    parser.add_argument("--batch", type=int, default=2048)
    parser.add_argument("--peer-max", type=int, default=1_000_000, help="largest size polib reads")
    parser.add_argument(
        "--keep", type=Path, default=None, help="directory for the generated files (kept)"
    )
    parser.add_argument("--phase", choices=("vemra", "polib"), help=argparse.SUPPRESS)
    parser.add_argument("--file", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.phase is not None:
        figures = (
            run_vemra(args.file, args.batch) if args.phase == "vemra" else run_polib(args.file)
        )
        print_figures(figures)
        return

    directory = args.keep or Path(tempfile.mkdtemp(prefix="vemra-po-bench-"))
    directory.mkdir(parents=True, exist_ok=True)
    rates: dict[int, float] = {}
    peak_rss = 0.0
    for entries in args.units:
        path = directory / f"bench-{entries}.po"
        start = time.perf_counter()
        generate(path, entries)
        size_mib = path.stat().st_size / (1024 * 1024)
        seconds = time.perf_counter() - start
        print(f"\ngenerated {entries:,} entries, {size_mib:.1f} MiB in {seconds:.1f} s")
        phases = ("vemra", "polib") if entries <= args.peer_max else ("vemra",)
        options = ("--file", str(path), "--batch", str(args.batch))
        results = {phase: run_phase(__file__, phase, *options, watch_temp=True) for phase in phases}
        if args.keep is None:
            path.unlink()
        for phase, figures in results.items():
            rate = figures["entries"] / figures["seconds"]
            print(
                f"{phase:6} {figures['entries']:>10,.0f} entries {figures['units']:>10,.0f} units "
                f"{figures['seconds']:7.2f} s {rate:>12,.0f} entries/s  "
                f"{figures['units'] / figures['seconds']:>12,.0f} units/s  "
                f"peak RSS {figures['peak_rss_mib']:8.1f} MiB  "
                f"temporary files {figures['temp_peak'] / 2**20:6.1f} MiB at most"
            )
        vemra = results["vemra"]
        rates[entries] = vemra["units"] / vemra["seconds"]
        peak_rss = max(peak_rss, vemra["peak_rss_mib"])
        if "polib" not in results:
            print(f"polib: not run above {args.peer_max:,} entries (--peer-max)")
            continue
        polib = results["polib"]
        if vemra["entries"] != polib["entries"]:
            print(
                f"warning: entry counts differ (vemra {vemra['entries']}, polib {polib['entries']})"
            )
        speed = (vemra["entries"] / vemra["seconds"]) / (polib["entries"] / polib["seconds"])
        memory = polib["peak_rss_mib"] / vemra["peak_rss_mib"]
        print(f"vemra / polib: {speed:.2f}x the entries per second,")
        print(f"               {memory:.2f}x for peak memory (polib's peak over vemra's)")
    if len(args.units) > 1:
        smallest = min(args.units)
        print(
            f"\nvemra units per second against {smallest:,} entries (goal: within 15 %): "
            f"{against_smallest(rates)}"
        )
        print(f"vemra peak RSS at most {peak_rss:.1f} MiB (goal: at most 64 MiB)")
    if args.keep is None:
        os.rmdir(directory)


if __name__ == "__main__":
    main()
