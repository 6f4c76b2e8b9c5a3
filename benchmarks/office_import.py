"""The public DOCX and PPTX imports of the installed build against the bare in-process reader
and against python-docx and python-pptx reading the same texts.

Usage: .venv/bin/python benchmarks/office_import.py [--paragraphs N] [--slides M] [--keep DIR]

Generates (office_docs.py) a DOCX of N body paragraphs (default 50,000; headers, footers,
footnotes, runs with properties) and a PPTX of M slides (default 2,000; two text boxes and
notes per slide, layouts and masters), and for the memory line a DOCX of N/10 paragraphs
spread over many header and footer parts. Each side runs in an interpreter of its own, so that
its peak memory (`ru_maxrss`) is its own: `import_docx` and `import_pptx` in-process (the
whole document), a consumed `stream_docx`, the bare reader (`_iter_extract_units`), and
python-docx / python-pptx reading the paragraph texts as benchmarks/office_read.py does.
Rates are units per second; the ratio is the package's over the peer's (higher is better). The
phases inherit PYTHONPATH (a private build may be measured that way) but start outside the
source tree and check that the backend is the installed compiled one.
"""

from __future__ import annotations

import argparse
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_mib, print_figures, require_installed_build, run_phase  # noqa: E402
from office_docs import (  # noqa: E402
    comparison,
    rate,
    write_docx,
    write_pptx,
)
from office_read import read_python_docx, read_python_pptx  # noqa: E402

SCRIPT = str(Path(__file__).resolve())
PHASES = (
    "docx-import",
    "docx-stream",
    "docx-reader",
    "docx-peer",
    "pptx-import",
    "pptx-peer",
    "docx-parts-stream",
    "docx-small-stream",
)
FINGERPRINT = "sha256:" + "0" * 64


def _options() -> object:
    from vemra.office.options import OfficeImportOptions

    return OfficeImportOptions(max_unit_bytes=1 << 30, max_uncompressed_bytes=1 << 34)


def read_vemra(path: Path, file_format: str, side: str) -> int:
    import vemra.office
    from vemra.office import backend

    require_installed_build(backend)
    os.environ["VEMRA_OFFICE_BACKEND"] = "python"
    options = _options()
    if side == "reader":
        count = 0
        for _ in backend._iter_extract_units(path, file_format, FINGERPRINT, options):  # type: ignore[arg-type]
            count += 1
        return count
    if side == "stream":
        streamed = vemra.office.stream_docx(path, "en", options=options)  # type: ignore[arg-type]
        return sum(1 for _ in streamed.items)
    function = vemra.office.import_docx if file_format == "docx" else vemra.office.import_pptx
    document = function(path, "en", options=options, progress=False)  # type: ignore[arg-type]
    return len(document.data)


def run(phase: str, path: Path) -> dict[str, float]:
    file_format, side = phase.split("-")[0], phase.split("-")[-1]
    start = time.perf_counter()
    if side == "peer":
        try:
            units = read_python_docx(path) if file_format == "docx" else read_python_pptx(path)
        except ModuleNotFoundError as error:
            message = f"{error.name} is not installed (pinned in requirements-dev.txt)"
            raise SystemExit(message) from None
    else:
        units = read_vemra(path, file_format, side)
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
    parser.add_argument("--slides", type=int, default=2_000)
    parser.add_argument("--keep", type=Path, default=None, help="directory for the packages")
    parser.add_argument("--phase", choices=PHASES, help=argparse.SUPPRESS)
    parser.add_argument("--file", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase is not None:
        print_figures(run(args.phase, args.file))
        return

    directory = args.keep or Path(tempfile.mkdtemp(prefix="vemra-office-import-"))
    directory.mkdir(parents=True, exist_ok=True)
    small = max(1, args.paragraphs // 10)
    packages = {
        "docx": directory / "bench.docx",
        "pptx": directory / "bench.pptx",
        "docx-parts": directory / "bench-parts.docx",
        "docx-small": directory / "bench-small.docx",
    }
    write_docx(packages["docx"], args.paragraphs)
    write_pptx(packages["pptx"], args.slides)
    write_docx(packages["docx-parts"], small, headers=200)
    write_docx(packages["docx-small"], small, headers=3)
    results = {}
    for phase in PHASES:
        key = phase.rsplit("-", 1)[0]
        figures = run_phase(
            SCRIPT, phase, "--file", str(packages[key if key in packages else phase[:4]])
        )
        results[phase] = figures
        print(
            f"  {phase:18} {figures['units']:>9,.0f} units {figures['seconds']:7.2f} s "
            f"{rate(figures, 'units'):>10,.0f}/s  peak RSS {figures['peak_rss_mib']:7.1f} MiB"
        )
    if args.keep is None:
        shutil.rmtree(directory)
    print(
        comparison(
            "office_import-docx-reader",
            results["docx-import"],
            "reader",
            results["docx-reader"],
            "units",
        )
    )
    print(
        comparison(
            "office_import-docx-python-docx",
            results["docx-import"],
            "python-docx",
            results["docx-peer"],
            "units",
        )
    )
    print(
        comparison(
            "office_import-pptx-python-pptx",
            results["pptx-import"],
            "python-pptx",
            results["pptx-peer"],
            "units",
        )
    )
    many = results["docx-parts-stream"]["peak_rss_mib"]
    few = results["docx-small-stream"]["peak_rss_mib"]
    print(f"office_import-docx-stream-rss: 403 parts {many:.1f} MiB, 7 parts {few:.1f} MiB")


if __name__ == "__main__":
    main()
