"""The line-format extractor and the native conversion bridge against their peers, on generated
input.

Usage: .venv/bin/python benchmarks/native_bridge.py [--units N] [--keep DIR]

Line format (N units, default 1,000,000, written once with `VemraWriter`):
- `reader`: the native `VemraReader` read in batches of 256 by hand, the floor the extractor
  stands on (the peer);
- `extract`, `extract-batches`: `VemraExtractor.extract()` and `.extract_batches()`;
- `extract-async`: `VemraExtractor.extract_async()` consumed on an asyncio loop.

TMX conversion (the same N units as a generated TMX file), when the built native module has the
converter: `convert-xliff` and `convert-po` through `convert_native_path` (atomic output), each
against a peer that writes the same format from the same TMX: `lxml-xliff`, lxml's `iterparse`
writing the same XLIFF 1.2 units with `lxml.etree.xmlfile`, and `polib-po`, the same
`iterparse` building a polib catalogue of the same entries (msgid and msgstr, the same header
fields) and saving it. Without the converter these rows say so and are skipped.

Every phase runs in a fresh interpreter on the installed build (never `src/`; the phase checks
the modules it imports), so its peak memory (`ru_maxrss`) is its own. The last column is
vemra / peer: the peer's time over the phase's, higher is better.
"""

from __future__ import annotations

import argparse
import shutil
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_kib, print_figures, require_installed_build, run_phase, spawn  # noqa: E402

LINE_PHASES = ("reader", "extract", "extract-batches", "extract-async")
TMX_PHASES = ("lxml-xliff", "convert-xliff", "polib-po", "convert-po")
PEERS = {"extract": "reader", "extract-batches": "reader", "extract-async": "reader"}
PEERS.update({"convert-xliff": "lxml-xliff", "convert-po": "polib-po"})
CONVERTER_NAMES = ("convert_interchange",)


def write_vemra(count: int, path: Path) -> None:
    from vemra import _travex
    from vemra.data.structure import Data, TargetData, TranslationStatus

    writer = _travex.VemraWriter(
        str(path), "en", "de", ["de"], "0.1", "benchmark", "", "en", "de", ["de"], {}
    )
    for i in range(count):
        target = TargetData(f"Zieltext Nummer {i} – ä ö ü", TranslationStatus.TRANSLATED)
        writer.write(f"unit-{i:07d}", Data(f"Source text {i} – ✓", targets={"de": target}))
    writer.close()


def write_tmx(count: int, path: Path) -> None:
    with open(path, "w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4">\n')
        out.write('<header creationtool="benchmark" srclang="en" datatype="plaintext"/>\n<body>\n')
        for i in range(count):
            out.write(
                f'<tu tuid="unit-{i:07d}"><tuv xml:lang="en"><seg>Source text {i} – ✓</seg></tuv>'
                f'<tuv xml:lang="de"><seg>Zieltext Nummer {i} – ä ö ü</seg></tuv></tu>\n'
            )
        out.write("</body>\n</tmx>\n")


def phase_reader(path: Path, _out: Path) -> int:
    from vemra import _travex

    reader = _travex.VemraReader(str(path))
    read = 0
    while batch := reader.read_batch(256):
        read += len(batch)
    reader.close()
    return read


def phase_extract(path: Path, _out: Path) -> int:
    from vemra.parsers.vemra import VemraExtractor

    return sum(1 for _ in VemraExtractor(str(path)).extract())


def phase_extract_batches(path: Path, _out: Path) -> int:
    from vemra.parsers.vemra import VemraExtractor

    return sum(len(batch) for batch in VemraExtractor(str(path)).extract_batches())


def phase_extract_async(path: Path, _out: Path) -> int:
    import asyncio

    from vemra.parsers.vemra import VemraExtractor

    async def consume() -> int:
        seen = 0
        async for _ in VemraExtractor(str(path)).extract_async():
            seen += 1
        return seen

    return asyncio.run(consume())


def phase_lxml_xliff(path: Path, out: Path) -> int:
    from lxml import etree

    xml_lang = "{http://www.w3.org/XML/1998/namespace}lang"
    written = 0
    with etree.xmlfile(str(out), encoding="utf-8") as xf:
        xf.write_declaration()
        with xf.element("xliff", version="1.2"):
            attributes = {"source-language": "en", "target-language": "de"}
            with xf.element("file", original=path.name, datatype="plaintext", **attributes):
                with xf.element("body"):
                    for _, tu in etree.iterparse(str(path), tag="tu", resolve_entities=False):
                        texts = {tuv.get(xml_lang): tuv.findtext("seg") for tuv in tu}
                        unit = etree.Element("trans-unit", id=tu.get("tuid"))
                        etree.SubElement(unit, "source").text = texts.get("en")
                        etree.SubElement(unit, "target").text = texts.get("de")
                        xf.write(unit)
                        written += 1
                        tu.clear()
                        while tu.getprevious() is not None:
                            del tu.getparent()[0]
    return written


def phase_polib_po(path: Path, out: Path) -> int:
    import polib  # type: ignore[import-untyped]
    from lxml import etree

    xml_lang = "{http://www.w3.org/XML/1998/namespace}lang"
    catalogue = polib.POFile(wrapwidth=0)
    catalogue.metadata = {
        "Content-Type": "text/plain; charset=UTF-8",
        "Content-Transfer-Encoding": "8bit",
        "Language": "de",
    }
    for _, tu in etree.iterparse(str(path), tag="tu", resolve_entities=False):
        texts = {tuv.get(xml_lang): tuv.findtext("seg") for tuv in tu}
        catalogue.append(polib.POEntry(msgid=texts.get("en") or "", msgstr=texts.get("de") or ""))
        tu.clear()
        while tu.getprevious() is not None:
            del tu.getparent()[0]
    catalogue.save(str(out))
    return len(catalogue)


def _convert(output_format: str) -> Callable[[Path, Path], int]:
    def run(path: Path, out: Path) -> int:
        from vemra.parsers.interchange import convert_native_path

        written = convert_native_path(path, out, "tmx", output_format, target_language="de")
        if written is None:
            raise SystemExit(f"the native converter declined tmx to {output_format}")
        return written

    return run


RUNNERS: dict[str, Callable[[Path, Path], int]] = {
    "reader": phase_reader,
    "extract": phase_extract,
    "extract-batches": phase_extract_batches,
    "extract-async": phase_extract_async,
    "lxml-xliff": phase_lxml_xliff,
    "polib-po": phase_polib_po,
    "convert-xliff": _convert("xliff"),
    "convert-po": _convert("po"),
}


def measure(phase: str, path: Path, out: Path) -> None:
    """Runs inside the child interpreter and prints one JSON line."""
    import vemra.parsers.interchange as interchange
    from vemra import _travex

    require_installed_build(interchange, _travex)
    started = time.perf_counter()
    units = RUNNERS[phase](path, out)
    seconds = time.perf_counter() - started
    print_figures({"units": units, "seconds": seconds, "peak_kib": peak_rss_kib()})


def has_converter() -> bool:
    code = "from vemra import _travex; print(all(hasattr(_travex, n) for n in %r))"
    # Asked where the phases run, so that it sees the module they import.
    done = subprocess.run(
        [sys.executable, "-s", "-c", code % (CONVERTER_NAMES,)],
        check=True,
        capture_output=True,
        text=True,
        cwd=tempfile.gettempdir(),
    )
    return done.stdout.strip() == "True"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--units", type=int, default=1_000_000)
    parser.add_argument("--keep", type=Path, help="directory for the generated files (kept)")
    parser.add_argument("--phase", choices=sorted(RUNNERS), help=argparse.SUPPRESS)
    parser.add_argument("--write", choices=("vemra", "tmx"), help=argparse.SUPPRESS)
    parser.add_argument("--path", type=Path, help=argparse.SUPPRESS)
    parser.add_argument("--out", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.write:
        (write_vemra if args.write == "vemra" else write_tmx)(args.units, args.path)
        print_figures({})
        return
    if args.phase:
        measure(args.phase, args.path, args.out)
        return

    workdir = args.keep or Path(tempfile.mkdtemp(prefix="vemra-bench-"))
    workdir.mkdir(parents=True, exist_ok=True)
    vemra_path, tmx_path = workdir / "document.vemra", workdir / "document.tmx"
    try:
        count = str(args.units)
        for kind, path in (("vemra", vemra_path), ("tmx", tmx_path)):
            spawn(__file__, "--write", kind, "--units", count, "--path", str(path), label=kind)
        print(f"{args.units:,} units; each phase in a fresh interpreter")
        print(f"{'phase':<16} {'units/s':>12} {'seconds':>9} {'peak MiB':>9} {'vemra / peer':>20}")
        seconds: dict[str, float] = {}
        converter = has_converter()
        for phase in LINE_PHASES + TMX_PHASES:
            if phase.startswith("convert") and not converter:
                print(f"{phase:<16} skipped: the built native module has no converter yet")
                continue
            source = vemra_path if phase in LINE_PHASES else tmx_path
            out = workdir / f"{phase}.out"
            result = run_phase(__file__, phase, "--path", str(source), "--out", str(out))
            if result["units"] != args.units:
                raise SystemExit(f"{phase}: {result['units']} units instead of {args.units}")
            seconds[phase] = result["seconds"]
            rate = result["units"] / result["seconds"] if result["seconds"] > 0 else float("inf")
            peer = PEERS.get(phase)
            ratio = f"{seconds[peer] / result['seconds']:.2f}x {peer}" if peer else "peer"
            peak = result["peak_kib"] / 1024
            print(f"{phase:<16} {rate:12,.0f} {result['seconds']:9.2f} {peak:9.1f} {ratio:>20}")
    finally:
        if args.keep is None:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
