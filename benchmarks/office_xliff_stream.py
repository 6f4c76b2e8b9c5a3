"""A streamed DOCX written as XLIFF: the native pass-through against the ordinary XLIFF writer and
translate-toolkit, on the installed compiled build.

Usage: .venv/bin/python benchmarks/office_xliff_stream.py [--paragraphs N] [--keep DIR]

Generates (office_docs.py) a DOCX of N body paragraphs (default 50,000) and, each side in an
interpreter of its own, reads it through `stream_docx` and writes XLIFF:

- vemra          the document's own `export.xliff`, which the native module writes in one pass
                 (the untouched stream's item source offers it);
- xliff-writer   the same stream with the pass-through declined (its items read once first by a
                 wrapper), so `export_xliff` writes it;
- translate-toolkit  the same units added to an XLIFF store and saved.

Rates are units per second, each including the extraction; the ratio is the pass-through's
over the peer's.
"""

from __future__ import annotations

import argparse
import shutil
import sys
import tempfile
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_mib, print_figures, require_installed_build, run_phase  # noqa: E402
from office_docs import comparison, write_docx  # noqa: E402

SCRIPT = str(Path(__file__).resolve())
PHASES = ("vemra", "xliff-writer", "translate-toolkit")


def _stream(path: Path) -> Any:
    import zipfile

    import vemra.importers
    from vemra.office.options import OfficeImportOptions

    require_installed_build(vemra.importers)
    # A limit that admits the generated body part.
    with zipfile.ZipFile(path) as zf:
        largest = max(info.file_size for info in zf.infolist())
    options = OfficeImportOptions(max_unit_bytes=largest)
    return vemra.importers.stream_docx(str(path), "en", "de", options=options, progress=False)


def _passed_on(items: Any) -> Iterator[Any]:
    # A plain generator over the items: the native source is read, so it is never offered.
    yield from items


def run(phase: str, path: Path) -> dict[str, float]:
    output = path.with_name(phase + ".xlf")
    start = time.perf_counter()
    document = _stream(path)
    if phase == "vemra":
        from vemra.parsers.interchange import try_native_interchange_export

        # The road a document's own `export.xliff` takes first.
        written = try_native_interchange_export(document, output, "xliff")
        if written is None:
            raise SystemExit("the native pass-through declined the untouched stream")
        units = int(written)
    elif phase == "xliff-writer":
        from vemra.exporters.xliff import export_xliff

        counted: list[int] = [0]

        def counting(items: Any) -> Iterator[Any]:
            for item in items:
                counted[0] += 1
                yield item

        document.items = _passed_on(counting(document.items))
        export_xliff(document, output)
        units = counted[0]
    else:
        from translate.storage import xliff  # type: ignore[import-untyped]

        store = xliff.xlifffile(sourcelanguage="en", targetlanguage="de")
        units = 0
        for unit_id, unit in document.items:
            added = store.addsourceunit(unit.source)
            added.setid(unit_id)
            units += 1
        store.savefile(str(output))
    return {
        "units": float(units),
        "seconds": time.perf_counter() - start,
        "peak_rss_mib": peak_rss_mib(),
    }


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--paragraphs", type=int, default=50_000)
    parser.add_argument("--keep", type=Path, default=None, help="directory for the packages")
    parser.add_argument("--phase", choices=PHASES, help=argparse.SUPPRESS)
    parser.add_argument("--file", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase is not None:
        print_figures(run(args.phase, args.file))
        return
    directory = args.keep or Path(tempfile.mkdtemp(prefix="vemra-office-xliff-"))
    directory.mkdir(parents=True, exist_ok=True)
    package = directory / "bench.docx"
    write_docx(package, args.paragraphs)
    results = {phase: run_phase(SCRIPT, phase, "--file", str(package)) for phase in PHASES}
    for phase, figures in results.items():
        print(
            f"  {phase:18} {figures['units']:>9,.0f} units {figures['seconds']:7.2f} s "
            f"peak RSS {figures['peak_rss_mib']:7.1f} MiB"
        )
    print(
        comparison(
            "office_xliff_stream-writer",
            results["vemra"],
            "xliff-writer",
            results["xliff-writer"],
            "units",
        )
    )
    print(
        comparison(
            "office_xliff_stream-translate-toolkit",
            results["vemra"],
            "translate-toolkit",
            results["translate-toolkit"],
            "units",
        )
    )
    if args.keep is None:
        shutil.rmtree(directory)


if __name__ == "__main__":
    main()
