"""What the placeholder projection costs a whole import: `import_po` with the default projection
against the same import with projection off, over the same file.

Usage: .venv/bin/python benchmarks/projection.py [--units N] [--keep DIR]

Generates a PO file of N entries (default 200,000) as `po_read.py` makes them (comments, flags,
contexts, plural entries, non-ASCII text), a third of them carrying a placeholder, and imports
it twice, each time in a fresh interpreter so that its peak memory (the kernel's high-water
mark) is its own: "vemra" with the default projection, "no_projection" with
`runtime_placeholders=False, inline_placeholders=False`; both without progress.

Every phase runs against the installed compiled package: it starts with `-s` in a neutral
directory, so `src/` is never on the path, and checks that the module it imported is the
compiled one. Prints one line,
`projection: ratio R (vemra X/s, no-projection Y/s, RSS A MiB / B MiB)`, where R is the
projected import's units per second over the unprojected one's (higher is better; goal at
least 0.67).
"""

from __future__ import annotations

import argparse
import shutil
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import print_figures, ratio_line, run_phase  # noqa: E402
from import_pipeline import RAW, figures, importers, rate  # noqa: E402
from po_read import HEADER, entry_text  # noqa: E402

# Placeholders that the default auto-detection finds, one of them in each entry that has one.
PLACEHOLDERS = (" {name}", " %s", " ${total}")


def projected_entry_text(i: int) -> str:
    """`po_read`'s entry, with a placeholder at the end of both texts of every third entry."""
    text = entry_text(i)
    if i % 3 != 1:
        return text
    placeholder = PLACEHOLDERS[i // 3 % len(PLACEHOLDERS)]
    lines = text.split("\n")
    for index, line in enumerate(lines):
        for keyword in ("msgid ", "msgstr "):
            if line.startswith(keyword) and line != keyword + '""':
                lines[index] = line[:-1] + placeholder + '"'
    return "\n".join(lines)


def generate(path: Path, count: int) -> None:
    with path.open("w", encoding="utf-8", newline="\n") as out:
        out.write(HEADER)
        for start in range(0, count, 4096):
            stop = min(count, start + 4096)
            out.write("".join(projected_entry_text(i) for i in range(start, stop)))


def run_vemra(path: Path) -> dict[str, float]:
    pipeline = importers()
    start = time.perf_counter()
    return figures(len(pipeline.import_po(str(path), progress=False).data), start)


def run_no_projection(path: Path) -> dict[str, float]:
    pipeline = importers()
    start = time.perf_counter()
    return figures(len(pipeline.import_po(str(path), progress=False, **RAW).data), start)


PHASES = {"vemra": run_vemra, "no_projection": run_no_projection}


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--units", type=int, default=200_000)
    parser.add_argument(
        "--keep", type=Path, default=None, help="directory for the generated file (kept)"
    )
    parser.add_argument("--phase", choices=tuple(PHASES), help=argparse.SUPPRESS)
    parser.add_argument("--file", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.phase is not None:
        print_figures(PHASES[args.phase](args.file))
        return

    directory = args.keep or Path(tempfile.mkdtemp(prefix="vemra-projection-bench-"))
    directory.mkdir(parents=True, exist_ok=True)
    path = directory / "bench.po"
    generate(path, args.units)
    projected = run_phase(__file__, "vemra", "--file", str(path))
    plain = run_phase(__file__, "no_projection", "--file", str(path))
    if projected["units"] != plain["units"]:
        print(f"warning: unit counts differ ({projected['units']:.0f}, {plain['units']:.0f})")
    rss = (projected["peak_rss_mib"], plain["peak_rss_mib"])
    print(ratio_line("projection", rate(projected), "no-projection", rate(plain), rss))
    if args.keep is None:
        shutil.rmtree(directory)


if __name__ == "__main__":
    main()
