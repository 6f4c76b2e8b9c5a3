"""The XLIFF reader (`XliffExtractor.extract`) against lxml's `iterparse` and translate-toolkit.

Usage: .venv/bin/python benchmarks/xliff_read.py [--units N] [--keep DIR]

Generates two XLIFF 1.2 files of N units each (default 1,000,000):
- simple-heavy: non-ASCII texts, nine units in ten plain, one in ten with `g` and `x` codes and
  a note (the native reader hands those over as XML, which the extractor parses unit by unit);
- PO-derived: a PO catalogue with one plural entry in five, converted by the native converter,
  so that every unit carries its PO fields in contexts and the plural forms sit in groups.

Every reader runs in its own fresh interpreter (in a neutral directory, so `src/` is never
importable and the installed compiled build is what runs; the vemra phases check that), so each
peak RSS (`ru_maxrss`, native memory included) is its own:
- vemra: `XliffExtractor(path).extract(...)` with the pass-through options (no tag or
  placeholder projection), then with the default options, touching every unit's texts;
- lxml: `iterparse(path, tag="{*}trans-unit")`, collecting the source and target texts of every
  unit and clearing each element behind it (the reference);
- translate-toolkit: its XLIFF store over a copy of at most 100,000 units of the same kind,
  reading the source, target and notes of every unit.

On the simple-heavy file it prints, for each peer,
`<name>: ratio R (vemra X/s, <peer> Y/s, RSS A MiB / B MiB)`: R is the extractor's units per
second with the pass-through options over the peer's, A its peak RSS and B the peer's. Then the
same figures for the PO-derived file, and the number of gettext plural roots the extractor kept.
"""

from __future__ import annotations

import argparse
import shutil
import sys
import tempfile
import time
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import (  # noqa: E402
    peak_rss_mib,
    print_figures,
    ratio_line,
    require_installed_build,
    run_phase,
)

PEER_UNITS = 100_000
PHASES = ("vemra-raw", "vemra-default", "lxml", "translate-toolkit", "convert-po")

SOURCES = [
    "Grüße aus Köln – Übersicht {n}",
    "Die Datei «{n}» wurde gespeichert.",
    "Straße Nr. {n}: ✓ erledigt",
]
TARGETS = [
    "Salutations de Cologne – aperçu {n}",
    "Le fichier « {n} » a été enregistré.",
    "Rue nº {n} : ✓ terminé",
]


def generate_simple_heavy(path: Path, count: int) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n')
        out.write('<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">\n')
        out.write(
            '<file original="bench.txt" source-language="de-DE" target-language="fr-FR" '
            'datatype="plaintext"><body>\n'
        )
        chunk: list[str] = []
        for n in range(count):
            source = SOURCES[n % 3].format(n=n)
            target = TARGETS[n % 3].format(n=n)
            extra = ""
            if n % 10 == 9:
                source = f'{source} <g id="1" ctype="bold">fett</g><x id="2"/>'
                target = f'{target} <g id="1" ctype="bold">gras</g><x id="2"/>'
                extra = f"<note>Kontext für Einheit {n}</note>"
            chunk.append(
                f'<trans-unit id="unit-{n:07d}"><source>{source}</source>'
                f'<target state="translated">{target}</target>{extra}</trans-unit>\n'
            )
            if len(chunk) == 10_000:
                out.write("".join(chunk))
                chunk.clear()
        out.write("".join(chunk))
        out.write("</body></file>\n</xliff>\n")


def po_string(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def generate_po(path: Path, units: int) -> None:
    """A catalogue whose entries give `units` XLIFF units or a few more: one entry in five has
    two plural forms."""
    with path.open("w", encoding="utf-8") as out:
        out.write(
            '# Benchmark catalogue\nmsgid ""\nmsgstr ""\n"Project-Id-Version: bench\\n"\n'
            '"Language: fr\\n"\n"Content-Type: text/plain; charset=UTF-8\\n"\n'
            '"Plural-Forms: nplurals=2; plural=(n > 1);\\n"\n\n'
        )
        written = 0
        n = 0
        chunk: list[str] = []
        while written < units:
            source = SOURCES[n % 3].format(n=n)
            target = TARGETS[n % 3].format(n=n)
            lines = [
                f"#. Extrahiert {n}",
                f"#: src/module_{n % 97}.c:{n % 1000 + 1}",
                "#, c-format" if n % 2 else "#, fuzzy, c-format",
            ]
            if n % 3 == 0:
                lines.append(f"msgctxt {po_string(f'ctx {n % 50}')}")
            lines.append(f"msgid {po_string(source)}")
            if n % 5 == 4:
                lines.append(f"msgid_plural {po_string(source + ' (viele)')}")
                lines.append(f"msgstr[0] {po_string(target)}")
                lines.append(f"msgstr[1] {po_string(target + ' (plusieurs)')}")
                written += 2
            else:
                lines.append(f"msgstr {po_string(target)}")
                written += 1
            chunk.append("\n".join(lines) + "\n\n")
            n += 1
            if len(chunk) == 10_000:
                out.write("".join(chunk))
                chunk.clear()
        out.write("".join(chunk))


def check_compiled() -> None:
    import vemra._travex as native
    import vemra.parsers.xliff.extraction as extraction

    require_installed_build(extraction, native)


def read_vemra(path: Path, raw: bool) -> dict[str, Any]:
    from vemra.parsers.xliff import XliffExtractor

    options: dict[str, Any] = (
        {"runtime_placeholders": False, "inline_placeholders": False} if raw else {}
    )
    started = time.perf_counter()
    extractor = XliffExtractor(str(path))
    units = 0
    texts = 0
    for _, data in extractor.extract(**options):
        units += 1
        texts += len(data.source)
        for target in data.targets.values():
            texts += len(target.text or "")
    seconds = time.perf_counter() - started
    assert texts > 0
    return {"units": units, "seconds": seconds, "roots": len(extractor._gettext_plural_roots)}


def read_lxml(path: Path) -> dict[str, Any]:
    from lxml import etree

    started = time.perf_counter()
    units = 0
    texts = 0
    for _, element in etree.iterparse(
        str(path), events=("end",), tag="{*}trans-unit", resolve_entities=False, no_network=True
    ):
        for child in element:
            tag = child.tag
            if isinstance(tag, str) and tag.endswith(("}source", "}target")):
                texts += len("".join(child.itertext()))
        units += 1
        element.clear()
        while element.getprevious() is not None:
            del element.getparent()[0]
    seconds = time.perf_counter() - started
    assert texts > 0
    return {"units": units, "seconds": seconds}


def read_translate_toolkit(path: Path) -> dict[str, Any]:
    from translate.storage import xliff

    started = time.perf_counter()
    store = xliff.xlifffile.parsefile(str(path))
    units = 0
    texts = 0
    for unit in store.units:
        units += 1
        texts += len(unit.source or "") + len(unit.target or "") + len(unit.getnotes() or "")
    seconds = time.perf_counter() - started
    assert texts > 0
    return {"units": units, "seconds": seconds}


def run(phase: str, path: Path, output: Path | None) -> dict[str, Any]:
    if phase.startswith("vemra") or phase == "convert-po":
        check_compiled()
    if phase == "convert-po":
        from vemra.parsers.interchange import convert_native_path

        assert output is not None
        written = convert_native_path(path, output, "po", "xliff", mode="auto")
        return {"units": written}
    if phase == "lxml":
        import lxml.etree  # noqa: F401 - imports are not part of the reading time

        figures = read_lxml(path)
    elif phase == "translate-toolkit":
        import translate.storage.xliff  # noqa: F401

        figures = read_translate_toolkit(path)
    else:
        import vemra.parsers.xliff  # noqa: F401

        figures = read_vemra(path, raw=phase == "vemra-raw")
    figures["peak_rss_mib"] = peak_rss_mib()
    return figures


def rate(figures: dict[str, Any]) -> float:
    return float(figures["units"]) / float(figures["seconds"])


def comparison(name: str, peer: str, ours: dict[str, Any], theirs: dict[str, Any]) -> str:
    rss = (ours["peak_rss_mib"], theirs["peak_rss_mib"])
    return ratio_line(name, rate(ours), peer, rate(theirs), rss, number=",.0f")


def measure(path: Path, units: int) -> dict[str, dict[str, Any]]:
    phases = ("vemra-raw", "vemra-default", "lxml")
    results = {phase: run_phase(__file__, phase, "--path", str(path)) for phase in phases}
    for phase, figures in results.items():
        if figures["units"] != units:
            raise SystemExit(f"{phase} read {figures['units']:,} units of {units:,}")
    return results


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--units", type=int, default=1_000_000)
    parser.add_argument("--keep", type=Path, help="directory for the generated files (kept)")
    parser.add_argument("--phase", choices=PHASES, help=argparse.SUPPRESS)
    parser.add_argument("--path", type=Path, help=argparse.SUPPRESS)
    parser.add_argument("--output", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase:
        print_figures(run(args.phase, args.path, args.output))
        return
    if args.units < 1:
        raise SystemExit("--units must be at least 1")

    folder = args.keep or Path(tempfile.mkdtemp(prefix="vemra-xliff-bench-"))
    folder.mkdir(parents=True, exist_ok=True)
    try:
        simple = folder / "simple-heavy.xlf"
        generate_simple_heavy(simple, args.units)
        peer_copy = folder / "simple-heavy-copy.xlf"
        peer_units = min(args.units, PEER_UNITS)
        generate_simple_heavy(peer_copy, peer_units)
        po = folder / "catalogue.po"
        generate_po(po, args.units)
        derived = folder / "po-derived.xlf"
        converted = run_phase(__file__, "convert-po", "--path", str(po), "--output", str(derived))
        derived_units = int(converted["units"])
        print(
            f"simple-heavy: {args.units:,} units, {simple.stat().st_size / 2**20:,.1f} MiB; "
            f"PO-derived: {derived_units:,} units, {derived.stat().st_size / 2**20:,.1f} MiB"
        )

        simple_results = measure(simple, args.units)
        toolkit = run_phase(__file__, "translate-toolkit", "--path", str(peer_copy))
        if toolkit["units"] != peer_units:
            raise SystemExit(f"translate-toolkit read {toolkit['units']:,} of {peer_units:,}")
        raw = simple_results["vemra-raw"]
        print(comparison("xliff-lxml", "lxml", raw, simple_results["lxml"]))
        print(comparison("xliff-translate-toolkit", "translate-toolkit", raw, toolkit))
        default = simple_results["vemra-default"]
        print(
            f"xliff-defaults: vemra {rate(default):,.0f}/s with the default projection, "
            f"RSS {default['peak_rss_mib']:.1f} MiB"
        )

        derived_results = measure(derived, derived_units)
        po_raw = derived_results["vemra-raw"]
        print(comparison("xliff-po-lxml", "lxml", po_raw, derived_results["lxml"]))
        po_default = derived_results["vemra-default"]
        print(
            f"xliff-po-defaults: vemra {rate(po_default):,.0f}/s with the default projection, "
            f"RSS {po_default['peak_rss_mib']:.1f} MiB"
        )
        print(f"xliff-po: gettext plural roots kept {po_raw['roots']:,}")
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
