"""DOCX and PPTX packages read in-process by the installed build against python-docx and
python-pptx over the same packages.

Usage: .venv/bin/python benchmarks/office_read.py [--paragraphs N] [--slides M] [--keep DIR]

Generates (office_docs.py) a DOCX of N paragraphs (default 50,000; headers, footers,
footnotes, non-ASCII text, paragraphs split into several runs) and a PPTX of M slides (default
2,000; two text boxes and a notes page per slide, layouts and masters), and a PPTX of M/10
slides for the memory line. Each reader runs in an interpreter of its own, so that its peak
memory (`ru_maxrss`) is its own: vemra reads every unit with `_iter_extract_units` (with a
`max_unit_bytes` that admits the generated body), python-docx the paragraph texts of the body
and the headers, python-pptx the paragraph texts of every shape and notes page. Rates are
units (paragraphs) per second; the ratio is vemra's over the peer's (higher is better). The
phases inherit PYTHONPATH (a private build may be measured that way) but start outside the
source tree and check that the backend is the installed compiled one. python-docx and
python-pptx are pinned in requirements-dev.txt.
"""

from __future__ import annotations

import argparse
import shutil
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_mib, print_figures, require_installed_build, run_phase  # noqa: E402
from office_docs import (  # noqa: E402
    comparison,
    largest_member,
    rate,
    write_docx,
    write_pptx,
)

SCRIPT = str(Path(__file__).resolve())
PHASES = ("docx-vemra", "docx-peer", "pptx-vemra", "pptx-peer", "pptx-small-vemra")
FINGERPRINT = "sha256:" + "0" * 64


def read_vemra(path: Path, file_format: str) -> int:
    from vemra.office import backend
    from vemra.office.options import OfficeImportOptions

    require_installed_build(backend)
    # A limit that admits the generated body part, taken by a function of its own so that
    # this side's copy of the ZIP directory is gone before the reader's peak is measured.
    options = OfficeImportOptions(max_unit_bytes=largest_member(path))
    count = 0
    for _ in backend._iter_extract_units(path, file_format, FINGERPRINT, options):
        count += 1
    return count


def read_python_docx(path: Path) -> int:
    import docx

    document = docx.Document(str(path))
    texts = [paragraph.text for paragraph in document.paragraphs]
    for section in document.sections:
        texts += [paragraph.text for paragraph in section.header.paragraphs]
        texts += [paragraph.text for paragraph in section.footer.paragraphs]
    return sum(1 for text in texts if text.strip())


def read_python_pptx(path: Path) -> int:
    import pptx

    presentation = pptx.Presentation(str(path))
    texts = []
    for slide in presentation.slides:
        shapes = list(slide.shapes)
        if slide.has_notes_slide:
            shapes += list(slide.notes_slide.shapes)
        for shape in shapes:
            if shape.has_text_frame:
                texts += [paragraph.text for paragraph in shape.text_frame.paragraphs]
    return sum(1 for text in texts if text.strip())


def run(phase: str, path: Path) -> dict[str, float]:
    file_format, *_, side = phase.split("-")
    start = time.perf_counter()
    if side == "vemra":
        units = read_vemra(path, file_format)
    else:
        try:
            units = read_python_docx(path) if file_format == "docx" else read_python_pptx(path)
        except ModuleNotFoundError as error:
            message = f"{error.name} is not installed (pinned in requirements-dev.txt)"
            raise SystemExit(message) from None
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

    directory = args.keep or Path(tempfile.mkdtemp(prefix="vemra-office-read-"))
    directory.mkdir(parents=True, exist_ok=True)
    packages = {
        "docx": directory / "bench.docx",
        "pptx": directory / "bench.pptx",
        "pptx-small": directory / "bench-small.pptx",
    }
    write_docx(packages["docx"], args.paragraphs)
    write_pptx(packages["pptx"], args.slides)
    write_pptx(packages["pptx-small"], max(1, args.slides // 10))
    results = {}
    for phase in PHASES:
        figures = run_phase(SCRIPT, phase, "--file", str(packages[phase.rsplit("-", 1)[0]]))
        results[phase] = figures
        print(
            f"  {phase:16} {figures['units']:>9,.0f} units {figures['seconds']:7.2f} s "
            f"{rate(figures, 'units'):>10,.0f}/s  peak RSS {figures['peak_rss_mib']:7.1f} MiB"
        )
    if args.keep is None:
        shutil.rmtree(directory)
    for file_format, peer_name in (("docx", "python-docx"), ("pptx", "python-pptx")):
        ours, peer = results[f"{file_format}-vemra"], results[f"{file_format}-peer"]
        name = f"office_read-{file_format}-{peer_name}"
        print(comparison(name, ours, peer_name, peer, "units"))
    large = results["pptx-vemra"]["peak_rss_mib"]
    small = results["pptx-small-vemra"]["peak_rss_mib"]
    print(
        f"office_read-pptx-rss: {args.slides} slides {large:.1f} MiB, "
        f"{max(1, args.slides // 10)} slides {small:.1f} MiB"
    )


if __name__ == "__main__":
    main()
