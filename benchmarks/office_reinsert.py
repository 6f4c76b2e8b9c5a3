"""DOCX and PPTX translations written back into copies of their packages by the installed
build, against python-docx and python-pptx setting the same texts and saving.

Usage: .venv/bin/python benchmarks/office_reinsert.py [--paragraphs N] [--slides M] [--keep DIR]

Generates (office_docs.py) a DOCX of N body paragraphs (default 50,000; headers, footers,
footnotes, runs with properties) and a PPTX of M slides (default 2,000; two text boxes and
notes per slide, layouts and masters). Each side runs in an interpreter of its own, so that
its peak memory (`ru_maxrss`) is its own. vemra first collects the unit ids with the reader
(not timed), then times `export_docx` / `export_pptx` of a one-pass document that translates
every unit on the fly, so the translations live in the spool on disk and never in memory
together; the same export is also timed into a writable stream and, for DOCX, into 8 target
locales (printed without a goal). python-docx opens the package, sets the text of every
paragraph of the body, the headers and the footers, and saves; python-pptx does the same for
every text frame of the slides and notes. Rates are units per second; the ratio is vemra's over
the peer's (higher is better). The phases inherit PYTHONPATH (a private build may be measured
that way) but start outside the source tree and check that the backend is the installed
compiled one. python-docx and python-pptx are pinned in requirements-dev.txt.
"""

from __future__ import annotations

import argparse
import shutil
import sys
import tempfile
import time
import zipfile
from collections.abc import Iterator
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_mib, print_figures, require_installed_build, run_phase  # noqa: E402
from office_docs import (  # noqa: E402
    comparison,
    rate,
    write_docx,
    write_pptx,
)

SCRIPT = str(Path(__file__).resolve())
PHASES = (
    "docx-vemra",
    "docx-peer",
    "pptx-vemra",
    "pptx-peer",
    "docx-stream-vemra",
    "pptx-stream-vemra",
    "docx-locales-vemra",
)
LOCALES = ("de", "fr", "es", "it", "pt-BR", "ja", "zh-Hans", "ar")
FINGERPRINT = "sha256:" + "0" * 64


def _limit(path: Path) -> int:
    """A part limit that admits the generated body and its translated growth."""
    with zipfile.ZipFile(path) as zf:
        return 4 * max(info.file_size for info in zf.infolist())


def export_vemra(path: Path, file_format: str, mode: str) -> int:
    import vemra.office
    from vemra.data.structure import Data, StreamingStructure, TargetData
    from vemra.office import backend
    from vemra.office.options import OfficeExportOptions, OfficeImportOptions

    require_installed_build(backend)
    limit = _limit(path)
    reading = OfficeImportOptions(max_unit_bytes=limit)
    ids = [
        unit.unit_id
        for unit in backend._iter_extract_units(path, file_format, FINGERPRINT, reading)
    ]
    locales = LOCALES if mode == "locales" else ()

    def items() -> Iterator[tuple[str, Data]]:
        for unit_id in ids:
            data = Data(source="", target="Übersetzt " + unit_id)
            for locale in locales:
                data.targets[locale] = TargetData(locale + " " + unit_id)
            yield (unit_id, data)

    document = StreamingStructure(
        source_locale="en", target_locale=None, items=items(), target_locales=locales
    )
    options = OfficeExportOptions(max_unit_bytes=limit)
    out = path.with_name(f"out-{mode}.{file_format}")
    export: Any = vemra.office.export_docx if file_format == "docx" else vemra.office.export_pptx
    source_keyword = "source_" + file_format
    if mode == "stream":
        with open(out, "wb") as sink:
            result = export(document, sink, options=options, **{source_keyword: path})
    elif mode == "locales":
        result = export(document, out.with_suffix(""), options=options, **{source_keyword: path})
    else:
        result = export(document, out, options=options, **{source_keyword: path})
    return int(result.units_written)


def export_python_docx(path: Path) -> int:
    import docx

    document = docx.Document(str(path))
    paragraphs = list(document.paragraphs)
    for section in document.sections:
        paragraphs += list(section.header.paragraphs) + list(section.footer.paragraphs)
    count = 0
    for number, paragraph in enumerate(paragraphs):
        if paragraph.text.strip():
            paragraph.text = f"Übersetzt {number}"
            count += 1
    document.save(str(path.with_name("out-peer.docx")))
    return count


def export_python_pptx(path: Path) -> int:
    import pptx

    presentation = pptx.Presentation(str(path))
    count = 0
    for slide in presentation.slides:
        shapes = list(slide.shapes)
        if slide.has_notes_slide:
            shapes += list(slide.notes_slide.shapes)
        for shape in shapes:
            if shape.has_text_frame:
                for number, paragraph in enumerate(shape.text_frame.paragraphs):
                    if paragraph.text.strip():
                        paragraph.text = f"Übersetzt {number}"
                        count += 1
    presentation.save(str(path.with_name("out-peer.pptx")))
    return count


def run(phase: str, path: Path) -> dict[str, float]:
    parts = phase.split("-")
    file_format, side = parts[0], parts[-1]
    mode = parts[1] if len(parts) == 3 else "path"
    start = time.perf_counter()
    if side == "vemra":
        # The reader's pass that collects the ids is not part of the export's time.
        units = export_vemra(path, file_format, mode)
        seconds = _EXPORT_SECONDS[0]
    else:
        try:
            units = export_python_docx(path) if file_format == "docx" else export_python_pptx(path)
        except ModuleNotFoundError as error:
            message = f"{error.name} is not installed (pinned in requirements-dev.txt)"
            raise SystemExit(message) from None
        seconds = time.perf_counter() - start
    return {"units": float(units), "seconds": seconds, "peak_rss_mib": peak_rss_mib()}


# The export's own time, set by the timer around the export call.
_EXPORT_SECONDS = [0.0]


def _timed_exports() -> None:
    """Wraps the two export functions so that only the export call is timed."""
    import vemra.office

    for name in ("export_docx", "export_pptx"):
        function = getattr(vemra.office, name)

        def timed(*args: Any, _function: Any = function, **kwargs: Any) -> Any:
            start = time.perf_counter()
            try:
                return _function(*args, **kwargs)
            finally:
                _EXPORT_SECONDS[0] = time.perf_counter() - start

        setattr(vemra.office, name, timed)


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
        if args.phase.endswith("-vemra"):
            _timed_exports()
        print_figures(run(args.phase, args.file))
        return

    directory = args.keep or Path(tempfile.mkdtemp(prefix="vemra-office-reinsert-"))
    directory.mkdir(parents=True, exist_ok=True)
    packages = {"docx": directory / "bench.docx", "pptx": directory / "bench.pptx"}
    write_docx(packages["docx"], args.paragraphs)
    write_pptx(packages["pptx"], args.slides)
    results = {}
    for phase in PHASES:
        figures = run_phase(SCRIPT, phase, "--file", str(packages[phase.split("-", 1)[0]]))
        results[phase] = figures
        print(
            f"  {phase:20} {figures['units']:>9,.0f} units {figures['seconds']:7.2f} s "
            f"{rate(figures, 'units'):>10,.0f}/s  peak RSS {figures['peak_rss_mib']:7.1f} MiB"
        )
    if args.keep is None:
        shutil.rmtree(directory)
    for file_format, peer_name in (("docx", "python-docx"), ("pptx", "python-pptx")):
        ours, peer = results[f"{file_format}-vemra"], results[f"{file_format}-peer"]
        print(
            comparison(f"office_reinsert-{file_format}-{peer_name}", ours, peer_name, peer, "units")
        )


if __name__ == "__main__":
    main()
