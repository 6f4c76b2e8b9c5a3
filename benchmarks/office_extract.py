"""The DOCX and PPTX part walks of the installed build against lxml collecting the same
paragraph texts from the same parsed trees.

Usage: .venv/bin/python benchmarks/office_extract.py [--paragraphs N] [--slides M] [--keep DIR]

Generates (office_docs.py) a DOCX of N body paragraphs (default 50,000; runs with properties,
hyperlinks, tables, headers, a described picture every fifty paragraphs) and a PPTX of M slides
(default 2,000; two text boxes and notes per slide, layouts, masters, a chart every 50 slides).
Each side runs in an interpreter of its own, so that its peak memory (`ru_maxrss`) is its own:
it selects the package's parts with the backend's preflight and part selection, parses every
selected part once with `_parse_xml`, and then times only the walk over the parsed trees:
`_extract_docx_part` or `_extract_pptx_part` for vemra, and for lxml an `iter` over the
paragraphs of each tree joining the texts of their text elements. Rates are paragraphs per
second; the ratio is vemra's over lxml's (higher is better). The phases inherit PYTHONPATH (a
private build may be measured that way) but start outside the source tree and check that the
backend is the installed compiled one.
"""

from __future__ import annotations

import argparse
import shutil
import sys
import tempfile
import time
import zipfile
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_mib, print_figures, require_installed_build, run_phase  # noqa: E402
from office_docs import (  # noqa: E402
    A_NS,
    W_NS,
    comparison,
    rate,
    write_docx,
    write_pptx,
)

SCRIPT = str(Path(__file__).resolve())
PHASES = ("docx-vemra", "docx-lxml", "pptx-vemra", "pptx-lxml")
FINGERPRINT = "sha256:" + "0" * 64


def parsed_parts(path: Path, file_format: str) -> tuple[Any, list[tuple[str, Any]]]:
    from vemra.office import backend
    from vemra.office.options import OfficeImportOptions

    options = OfficeImportOptions(max_unit_bytes=1 << 30)
    with zipfile.ZipFile(path) as zf:
        names = backend._preflight_zip(zf, options)
        if file_format == "docx":
            parts = backend._docx_parts(names, options)
        else:
            parts = backend._pptx_parts(zf, names, options)
        trees = [
            (part, backend._read_office_xml(zf, part, options)) for part in parts if part in names
        ]
    return options, trees


def run(phase: str, path: Path) -> dict[str, float]:
    from vemra.office import backend

    require_installed_build(backend)
    file_format, side = phase.split("-")
    options, trees = parsed_parts(path, file_format)
    paragraph_tag = f"{{{W_NS if file_format == 'docx' else A_NS}}}p"
    text_tag = f"{{{W_NS if file_format == 'docx' else A_NS}}}t"
    paragraphs = sum(sum(1 for _ in root.iter(paragraph_tag)) for _, root in trees)
    kept: list[Any] = []
    start = time.perf_counter()
    if side == "vemra":
        walk = backend._extract_docx_part if file_format == "docx" else backend._extract_pptx_part
        for part, root in trees:
            kept.append(walk(root, part, FINGERPRINT, options))
    else:
        for _, root in trees:
            kept.append(
                [
                    "".join(t.text or "" for t in paragraph.iter(text_tag))
                    for paragraph in root.iter(paragraph_tag)
                ]
            )
    seconds = time.perf_counter() - start
    return {
        "paragraphs": float(paragraphs),
        "seconds": seconds,
        "items": float(sum(len(k) for k in kept)),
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

    directory = args.keep or Path(tempfile.mkdtemp(prefix="vemra-office-extract-"))
    directory.mkdir(parents=True, exist_ok=True)
    packages = {"docx": directory / "bench.docx", "pptx": directory / "bench.pptx"}
    write_docx(packages["docx"], args.paragraphs, hyperlinks=True, tables=True, pictures=True)
    write_pptx(packages["pptx"], args.slides, charts=True)
    results = {}
    for phase in PHASES:
        figures = run_phase(SCRIPT, phase, "--file", str(packages[phase.split("-")[0]]))
        results[phase] = figures
        print(
            f"  {phase:11} {figures['paragraphs']:>9,.0f} paragraphs {figures['seconds']:7.3f} s "
            f"{rate(figures, 'paragraphs'):>11,.0f}/s  peak RSS {figures['peak_rss_mib']:7.1f} MiB"
        )
    if args.keep is None:
        shutil.rmtree(directory)
    for file_format in ("docx", "pptx"):
        ours, peer = results[f"{file_format}-vemra"], results[f"{file_format}-lxml"]
        name = f"office_extract-{file_format}-lxml"
        print(comparison(name, ours, "lxml", peer, "paragraphs"))


if __name__ == "__main__":
    main()
