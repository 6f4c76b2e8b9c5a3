"""PO extraction through the pure-code `PoExtractor` against polib and translate-toolkit.

Usage: .venv/bin/python benchmarks/po_extract.py [--entries N] [--keep DIR]

Generates a PO file of N entries (default 1,000,000) with the generator of `po_read.py`: a
header, references, flags (some fuzzy), translator and extracted comments, msgctxt on some
entries, one entry in twenty plural. Then, each in a fresh interpreter so that its peak memory
(`ru_maxrss`) is its own:

- "vemra-raw": `PoExtractor.extract` with projection off (`include_tags`, `runtime_placeholders`
  and `inline_placeholders` false); every unit is dropped once counted, as a streaming import does;
- "vemra": the same with the default projection;
- "polib": `polib.pofile` parses the same file (it holds every entry);
- "translate-toolkit": translate-toolkit's PO store parses it (it holds every unit too).

The vemra phases run against the installed compiled package: every phase starts from a neutral
directory, so `src/` is never on the path, and checks that the extractor it imported is
the compiled one. Prints entries per second, MB per second and peak RSS of each, and as its last
line "ratio R rss M": R the entries per second of vemra-raw divided by polib's, M the peak RSS of
vemra-raw in MiB.
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

# The generator and the polib phase are those of the sibling benchmark.
sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import peak_rss_mib, print_figures, require_installed_build, run_phase  # noqa: E402
from po_read import generate, run_polib  # noqa: E402

PHASES = ("vemra-raw", "vemra", "polib", "translate-toolkit")


def run_vemra(path: Path, projected: bool) -> dict[str, float]:
    from vemra.parsers.po import extraction

    require_installed_build(extraction)
    options = (
        {}
        if projected
        else {
            "include_tags": False,
            "runtime_placeholders": False,
            "inline_placeholders": False,
        }
    )
    start = time.perf_counter()
    reader = extraction.PoExtractor(str(path))
    units = 0
    last_index = "-1"
    for _, data in reader.extract(**options):
        units += 1
        last_index = data.extensions["po_entry_index"]
    seconds = time.perf_counter() - start
    # Entry indexes count the entries that became units; plural forms share one.
    entries = int(last_index) + 1
    return {"entries": entries, "units": units, "seconds": seconds, "peak_rss_mib": peak_rss_mib()}


def run_translate_toolkit(path: Path) -> dict[str, float]:
    from translate.storage import pypo  # type: ignore[import-untyped]

    start = time.perf_counter()
    store = pypo.pofile.parsefile(str(path))
    # The header is a unit of the store; the other tools do not count it.
    entries = sum(1 for unit in store.units if not unit.isheader())
    seconds = time.perf_counter() - start
    return {
        "entries": entries,
        "units": entries,
        "seconds": seconds,
        "peak_rss_mib": peak_rss_mib(),
    }


def run_in_process(phase: str, path: Path) -> dict[str, float]:
    if phase == "vemra-raw":
        return run_vemra(path, projected=False)
    if phase == "vemra":
        return run_vemra(path, projected=True)
    if phase == "polib":
        return run_polib(path)
    return run_translate_toolkit(path)


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--entries", type=int, default=1_000_000)
    parser.add_argument(
        "--keep", type=Path, default=None, help="directory for the generated file (kept)"
    )
    parser.add_argument("--phase", choices=PHASES, help=argparse.SUPPRESS)
    parser.add_argument("--file", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.phase is not None:
        print_figures(run_in_process(args.phase, args.file))
        return

    directory = args.keep or Path(tempfile.mkdtemp(prefix="vemra-po-extract-bench-"))
    directory.mkdir(parents=True, exist_ok=True)
    path = directory / "bench.po"
    start = time.perf_counter()
    generate(path, args.entries)
    size_mb = path.stat().st_size / 1_000_000
    seconds = time.perf_counter() - start
    print(f"generated {args.entries:,} entries, {size_mb:.1f} MB in {seconds:.1f} s")

    results = {phase: run_phase(__file__, phase, "--file", str(path)) for phase in PHASES}
    for phase, figures in results.items():
        rate = figures["entries"] / figures["seconds"]
        print(
            f"{phase:17} {figures['entries']:>10,.0f} entries {figures['units']:>10,.0f} units "
            f"{figures['seconds']:7.2f} s {rate:>10,.0f} entries/s "
            f"{size_mb / figures['seconds']:6.1f} MB/s  peak RSS {figures['peak_rss_mib']:7.1f} MiB"
        )
    raw, polib = results["vemra-raw"], results["polib"]
    counts = {phase: figures["entries"] for phase, figures in results.items()}
    if len(set(counts.values())) != 1:
        print(f"warning: entry counts differ: {counts}")
    ratio = (raw["entries"] / raw["seconds"]) / (polib["entries"] / polib["seconds"])
    if args.keep is None:
        path.unlink()
        os.rmdir(directory)
    print(f"ratio {ratio:.2f} rss {raw['peak_rss_mib']:.1f}")


if __name__ == "__main__":
    main()
