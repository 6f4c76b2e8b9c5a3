"""The import pipeline on a PO file and a CSV table, against the raw reader passes it is built
on and against polib and translate-toolkit reading the same files.

Usage: .venv/bin/python benchmarks/import_pipeline.py [--units N] [--keep DIR]

Generates a PO file of N entries (as `po_read.py` makes them: comments, flags, contexts, one
plural entry in twenty, escapes, non-ASCII text; placeholders in a third of them), a PO file of
N entries each with a placeholder, the shape of many application catalogues (a third
`python-brace-format` with `{name}`, a third `c-format` with `%s` inside `<b>` markup, a third
`python-format` plurals with `%(count)d`), and a CSV table of N rows (as `tabular_read.py`
makes it: id, source, three target locales, status, comment). Then, each in a fresh interpreter
so that its peak memory (the kernel's high-water mark, which also sees native memory) is its own:

- "import_po": `import_po` with its progress bar (batches of 2,048 records) and the default
  projection; "import_po_quiet": the same without progress (one native call, then projection);
  "import_po_raw": without progress and with projection off; "stream_po": every unit of
  `stream_po` with the default projection, each dropped as it comes;
- "po_reader": a `PoReader.read_batch(2048)` loop, each batch dropped: the raw pass;
  "po_reader_kept": the same loop keeping the units in a dictionary, as any whole import must;
- "polib": `polib.pofile`; "po_translate_toolkit": translate-toolkit's PO store;
- "placeholders_import_po", "placeholders_import_po_quiet", "placeholders_stream_po" and
  "placeholders_polib": the same on the catalogue where every entry has a placeholder;
- "import_csv", "import_csv_raw", "stream_csv": the same for the table (source locale en);
- "csv_reader": `CsvExtractor._extract`, the unprojected pass, each unit dropped;
  "csv_reader_kept": the same pass kept in a dictionary;
- "csv_translate_toolkit": translate-toolkit's CSV store.

Every phase runs against the installed compiled package: it starts with `-s` in a neutral
directory, so `src/` is never on the path, and checks that the module it imported is the
compiled one. Prints units per second and peak RSS per run, the peak of the streams against
their 64 MiB bound, then one line per goal, `ratio <name> <value>` (higher is better):
`po_vs_raw_reader` and `csv_vs_raw_reader` (the import without progress and with projection
off over the raw pass), `po_vs_polib` (`import_po(progress=False)` with the default projection
over polib), `stream_vs_import_po` (`stream_po` over the faster of the two `import_po` runs),
`stream_po_vs_polib`, and the same three on the catalogue of placeholders,
`placeholders_po_vs_polib` (there the default `import_po`, with its progress bar),
`placeholders_stream_vs_import_po` and `placeholders_stream_po_vs_polib`. Before them, a note
line per format compares the import with the kept raw pass.
Last, the memory of the whole document against polib's whole file, each in a fresh interpreter
again: the resident set the process gains from just before `import_po(progress=False)` (default
projection) or `polib.pofile` to just after it, with the result still held and the garbage
collected, as `document_memory: ratio R (vemra X MiB, polib Y MiB)`, R being polib's over ours
(higher is better); then the same for the catalogue of placeholders, with the bytes that the
projection adds per placeholder record (each tie of a source or target tag map): the document
with the default projection less the document read with projection off, over their number.

A build installed into a directory of its own (`pip install --target DIR`) is measured with
`PYTHONPATH=DIR`: the phases inherit that path.
"""

from __future__ import annotations

import argparse
import gc
import os
import shutil
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import print_figures, require_installed_build, status_kib  # noqa: E402
from harness import run_phase as phase_figures  # noqa: E402

# The bound of the streaming imports' peak resident set, at any size.
STREAM_RSS_LIMIT_MIB = 64.0
RAW: dict[str, bool] = {"runtime_placeholders": False, "inline_placeholders": False}


def current_rss_mib() -> float:
    """This process's resident set now."""
    return status_kib("VmRSS") / 1024.0


def peak_rss_mib() -> float:
    """This process's peak resident set; the kernel's high-water mark starts afresh at exec."""
    return status_kib("VmHWM") / 1024.0


def importers() -> Any:
    """The installed compiled import pipeline."""
    import vemra.importers
    from vemra import _travex

    require_installed_build(vemra.importers, _travex)
    return vemra.importers


def figures(units: int, start: float) -> dict[str, float]:
    return {"units": units, "seconds": time.perf_counter() - start, "peak_rss_mib": peak_rss_mib()}


def drain(items: Any) -> int:
    count = 0
    for _ in items:
        count += 1
    return count


def run_import_po(path: Path) -> dict[str, float]:
    pipeline = importers()
    start = time.perf_counter()
    return figures(len(pipeline.import_po(str(path)).data), start)


def run_import_po_quiet(path: Path) -> dict[str, float]:
    pipeline = importers()
    start = time.perf_counter()
    return figures(len(pipeline.import_po(str(path), progress=False).data), start)


def run_import_po_raw(path: Path) -> dict[str, float]:
    pipeline = importers()
    start = time.perf_counter()
    return figures(len(pipeline.import_po(str(path), progress=False, **RAW).data), start)


def run_stream_po(path: Path) -> dict[str, float]:
    pipeline = importers()
    start = time.perf_counter()
    return figures(drain(pipeline.stream_po(str(path)).items), start)


def run_po_reader(path: Path) -> dict[str, float]:
    importers()
    from vemra import _travex

    start = time.perf_counter()
    reader = _travex.PoReader(str(path))
    units = 0
    while True:
        batch = reader.read_batch(2048)
        if not batch:
            break
        units += len(batch)
        del batch
    reader.close()
    return figures(units, start)


def run_po_reader_kept(path: Path) -> dict[str, float]:
    importers()
    from vemra import _travex

    start = time.perf_counter()
    reader = _travex.PoReader(str(path))
    units: dict[str, Any] = {}
    while True:
        batch = reader.read_batch(2048)
        if not batch:
            break
        units.update(batch)
    reader.close()
    return figures(len(units), start)


def run_document_po_raw(path: Path) -> dict[str, float]:
    pipeline = importers()
    found = held_by(
        lambda: pipeline.import_po(str(path), progress=False, **RAW), lambda d: len(d.data)
    )
    return found


def run_document_po_ties(path: Path) -> dict[str, float]:
    """The document with the default projection, and how many placeholder records it holds."""
    pipeline = importers()
    document: list[Any] = []

    def make() -> Any:
        document.append(pipeline.import_po(str(path), progress=False))
        return document[0]

    found = held_by(make, lambda d: len(d.data))
    ties = 0
    for unit in document[0].data.values():
        if unit.tags is not None:
            ties += len(unit.tags.source_tag_map) + len(unit.tags.target_tag_map)
        for target in unit.targets.values():
            if target.tags is not None:
                ties += len(target.tags.tag_map)
    found["ties"] = ties
    return found


def run_polib(path: Path) -> dict[str, float]:
    import polib  # type: ignore[import-untyped]

    start = time.perf_counter()
    return figures(len(polib.pofile(str(path), wrapwidth=0)), start)


def run_po_translate_toolkit(path: Path) -> dict[str, float]:
    from translate.storage import pypo  # type: ignore[import-untyped]

    start = time.perf_counter()
    with path.open("rb") as handle:
        store = pypo.pofile(handle)
    # The header is a unit of its own there.
    return figures(sum(1 for unit in store.units if not unit.isheader()), start)


def run_import_csv(path: Path) -> dict[str, float]:
    pipeline = importers()
    start = time.perf_counter()
    return figures(len(pipeline.import_csv(str(path), "en").data), start)


def run_import_csv_raw(path: Path) -> dict[str, float]:
    pipeline = importers()
    start = time.perf_counter()
    return figures(len(pipeline.import_csv(str(path), "en", progress=False, **RAW).data), start)


def run_stream_csv(path: Path) -> dict[str, float]:
    pipeline = importers()
    start = time.perf_counter()
    return figures(drain(pipeline.stream_csv(str(path), "en").items), start)


def run_csv_reader(path: Path) -> dict[str, float]:
    importers()
    from vemra.parsers.csv.extraction import CsvExtractor

    start = time.perf_counter()
    return figures(drain(CsvExtractor(str(path), "en")._extract()), start)


def run_csv_reader_kept(path: Path) -> dict[str, float]:
    importers()
    from vemra.parsers.csv.extraction import CsvExtractor

    start = time.perf_counter()
    return figures(len(dict(CsvExtractor(str(path), "en")._extract())), start)


def run_csv_translate_toolkit(path: Path) -> dict[str, float]:
    from translate.storage import csvl10n  # type: ignore[import-untyped]

    start = time.perf_counter()
    with path.open("rb") as handle:
        store = csvl10n.csvfile(handle, encoding="utf-8")
    return figures(len(store.units), start)


def held_by(make: Callable[[], Any], units: Callable[[Any], int]) -> dict[str, float]:
    """What the process holds for the result of `make()`: its resident set just after the
    call, the result kept and the garbage collected, less that of just before."""
    gc.collect()
    before = current_rss_mib()
    start = time.perf_counter()
    result = make()
    gc.collect()
    found = figures(units(result), start)
    found["document_mib"] = current_rss_mib() - before
    return found


def run_document_po(path: Path) -> dict[str, float]:
    pipeline = importers()
    return held_by(lambda: pipeline.import_po(str(path), progress=False), lambda d: len(d.data))


def run_document_polib(path: Path) -> dict[str, float]:
    import polib  # type: ignore[import-untyped]

    return held_by(lambda: polib.pofile(str(path), wrapwidth=0), len)


# Phase: what it runs and which of the two files it reads.
PHASES: dict[str, tuple[Callable[[Path], dict[str, float]], str]] = {
    "import_po": (run_import_po, "po"),
    "import_po_quiet": (run_import_po_quiet, "po"),
    "import_po_raw": (run_import_po_raw, "po"),
    "stream_po": (run_stream_po, "po"),
    "po_reader": (run_po_reader, "po"),
    "po_reader_kept": (run_po_reader_kept, "po"),
    "polib": (run_polib, "po"),
    "po_translate_toolkit": (run_po_translate_toolkit, "po"),
    "import_csv": (run_import_csv, "csv"),
    "import_csv_raw": (run_import_csv_raw, "csv"),
    "stream_csv": (run_stream_csv, "csv"),
    "csv_reader": (run_csv_reader, "csv"),
    "csv_reader_kept": (run_csv_reader_kept, "csv"),
    "csv_translate_toolkit": (run_csv_translate_toolkit, "csv"),
    "placeholders_import_po": (run_import_po, "placeholders"),
    "placeholders_import_po_quiet": (run_import_po_quiet, "placeholders"),
    "placeholders_stream_po": (run_stream_po, "placeholders"),
    "placeholders_polib": (run_polib, "placeholders"),
}
# Run after the others, for the memory line alone.
MEMORY_PHASES: dict[str, Callable[[Path], dict[str, float]]] = {
    "document_po": run_document_po,
    "document_polib": run_document_polib,
    "document_po_ties": run_document_po_ties,
    "document_po_raw": run_document_po_raw,
}


def run_phase(phase: str, path: Path) -> dict[str, Any]:
    return phase_figures(__file__, phase, "--file", str(path))


def rate(found: dict[str, float]) -> float:
    return found["units"] / found["seconds"]


def speedup(results: dict[str, dict[str, float]], ours: str, peer: str) -> float:
    """How many times faster `ours` read its file than `peer` read the same one."""
    return results[peer]["seconds"] / results[ours]["seconds"]


def placeholder_entry_text(i: int) -> str:
    """An entry of the catalogue of placeholders: each has one in its every text."""
    reference = f"#: src/app/module_{i % 97}.py:{i % 1000 + 1}\n"
    if i % 3 == 0:
        return (
            f"{reference}#, python-brace-format\n"
            f'msgid "Welcome back, {{name}}! You have item {i} waiting."\n'
            f'msgstr "Willkommen zurück, {{name}}! Eintrag {i} wartet."\n\n'
        )
    if i % 3 == 1:
        return (
            f"{reference}#, c-format\n"
            f'msgid "Open <b>%s</b> in folder {i}"\n'
            f'msgstr "Öffne <b>%s</b> im Ordner {i}"\n\n'
        )
    return (
        f"{reference}#, python-format\n"
        f'msgid "%(count)d message in inbox {i}"\n'
        f'msgid_plural "%(count)d messages in inbox {i}"\n'
        f'msgstr[0] "%(count)d Nachricht im Eingang {i}"\n'
        f'msgstr[1] "%(count)d Nachrichten im Eingang {i}"\n\n'
    )


def generate_placeholders(path: Path, count: int) -> None:
    """The catalogue of placeholders, under the header of `po_read.py`'s catalogue."""
    from po_read import generate as generate_po

    generate_po(path, count, placeholder_entry_text)


def generate(directory: Path, units: int) -> dict[str, Path]:
    """The PO files and the CSV table, the first and the last written by the generators of the
    reader benchmarks."""
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    from po_read import generate as generate_po
    from tabular_read import generate_csv

    paths = {
        "po": directory / "bench.po",
        "placeholders": directory / "placeholders.po",
        "csv": directory / "bench.csv",
    }
    generate_po(paths["po"], units)
    generate_placeholders(paths["placeholders"], units)
    generate_csv(paths["csv"], units)
    return paths


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--units", type=int, default=1_000_000)
    parser.add_argument(
        "--keep", type=Path, default=None, help="directory for the generated files (kept)"
    )
    parser.add_argument("--phase", choices=(*PHASES, *MEMORY_PHASES), help=argparse.SUPPRESS)
    parser.add_argument("--file", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.phase is not None:
        run = PHASES[args.phase][0] if args.phase in PHASES else MEMORY_PHASES[args.phase]
        print_figures(run(args.file))
        return

    directory = args.keep or Path(tempfile.mkdtemp(prefix="vemra-import-bench-"))
    directory.mkdir(parents=True, exist_ok=True)
    start = time.perf_counter()
    paths = generate(directory, args.units)
    sizes = ", ".join(
        f"{kind} {path.stat().st_size / 1048576:.1f} MiB" for kind, path in paths.items()
    )
    print(f"generated {args.units:,} units ({sizes}) in {time.perf_counter() - start:.1f} s")

    results: dict[str, dict[str, float]] = {}
    for phase, (_, kind) in PHASES.items():
        found = run_phase(phase, paths[kind])
        results[phase] = found
        print(
            f"{phase:22} {found['units']:>10,.0f} units {found['seconds']:8.2f} s "
            f"{rate(found):>12,.0f} units/s  peak RSS {found['peak_rss_mib']:8.1f} MiB",
            flush=True,
        )
    for reference, others in (
        (
            "po_reader",
            ("import_po", "import_po_quiet", "import_po_raw", "stream_po", "po_reader_kept"),
        ),
        ("csv_reader", ("import_csv", "import_csv_raw", "stream_csv", "csv_reader_kept")),
        ("csv_reader", ("csv_translate_toolkit",)),
        ("polib", ("po_translate_toolkit",)),
        (
            "placeholders_import_po_quiet",
            ("placeholders_import_po", "placeholders_stream_po"),
        ),
    ):
        for other in others:
            if results[other]["units"] != results[reference]["units"]:
                print(
                    f"warning: unit counts differ ({other} {results[other]['units']:.0f}, "
                    f"{reference} {results[reference]['units']:.0f})"
                )
    for phase in ("stream_po", "placeholders_stream_po", "stream_csv"):
        peak = results[phase]["peak_rss_mib"]
        verdict = "within" if peak <= STREAM_RSS_LIMIT_MIB else "OVER"
        print(f"memory {phase} {peak:.1f} MiB, {verdict} the {STREAM_RSS_LIMIT_MIB:.0f} MiB bound")
    # Each pair reads the same file, so the ratio of their times is that of their speeds
    # (polib counts a plural entry once, the pipeline one unit per form).
    ratios = {
        "po_vs_raw_reader": speedup(results, "import_po_raw", "po_reader"),
        "csv_vs_raw_reader": speedup(results, "import_csv_raw", "csv_reader"),
        "po_vs_polib": speedup(results, "import_po_quiet", "polib"),
        "stream_vs_import_po": min(
            speedup(results, "stream_po", "import_po"),
            speedup(results, "stream_po", "import_po_quiet"),
        ),
        "stream_po_vs_polib": speedup(results, "stream_po", "polib"),
        "placeholders_po_vs_polib": speedup(
            results, "placeholders_import_po", "placeholders_polib"
        ),
        "placeholders_stream_vs_import_po": min(
            speedup(results, "placeholders_stream_po", "placeholders_import_po"),
            speedup(results, "placeholders_stream_po", "placeholders_import_po_quiet"),
        ),
        "placeholders_stream_po_vs_polib": speedup(
            results, "placeholders_stream_po", "placeholders_polib"
        ),
    }
    # What holding the units costs by itself: the raw pass keeping them in a dictionary.
    for ours, kept in (("import_po_raw", "po_reader_kept"), ("import_csv_raw", "csv_reader_kept")):
        print(f"note {ours} over {kept}: {speedup(results, ours, kept):.2f}")
    for name, value in ratios.items():
        print(f"ratio {name} {value:.2f}")
    held = {
        phase: run_phase(phase, paths["po"])["document_mib"]
        for phase in ("document_po", "document_polib")
    }
    ours, polib_held = held["document_po"], held["document_polib"]
    print(
        f"document_memory: ratio {polib_held / ours:.2f} "
        f"(vemra {ours:.1f} MiB, polib {polib_held:.1f} MiB)"
    )
    rich = {
        phase: run_phase(phase, paths["placeholders"])
        for phase in ("document_po_ties", "document_po_raw", "document_polib")
    }
    projected_mib = rich["document_po_ties"]["document_mib"]
    raw_mib = rich["document_po_raw"]["document_mib"]
    polib_mib = rich["document_polib"]["document_mib"]
    ties = rich["document_po_ties"]["ties"]
    print(
        f"placeholders_document_memory: ratio {polib_mib / projected_mib:.2f} "
        f"(vemra {projected_mib:.1f} MiB, projection off {raw_mib:.1f} MiB, "
        f"polib {polib_mib:.1f} MiB); "
        f"{(projected_mib - raw_mib) * 1048576 / max(ties, 1):.0f} bytes per placeholder record "
        f"({ties:,.0f} records)"
    )
    if args.keep is None:
        shutil.rmtree(directory)
    elif not os.listdir(directory):
        directory.rmdir()


if __name__ == "__main__":
    main()
