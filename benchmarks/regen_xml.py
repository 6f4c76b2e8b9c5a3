"""TMX and XLIFF regeneration through the installed compiled `regen_tmx` and `regen_xliff`,
against an lxml copy (the floor) and translate-toolkit, on generated originals.

Usage: .venv/bin/python benchmarks/regen_xml.py [--units N] [--keep DIR]

Generates a TMX of N units in four languages, one unit in ten with inline codes (`unit_text`
and `coded_unit_text` of tmx_large.py, with French and Japanese variants added), and an XLIFF 1.2
of N/3 units (`generate_xliff` of interchange_read.py); default N = 1,000,000.

Each side runs in a fresh interpreter started from a neutral directory, so that its
peak memory (`ru_maxrss`) is its own and `src/` is never on the path; the vemra side refuses to
run unless the modules come from the installed compiled build (a build installed into a
directory of its own is measured through PYTHONPATH).

- vemra: `regen_tmx` / `regen_xliff` of a streaming document (`stream_tmx` / `stream_xliff` of
  the original, read without placeholder projection) that translates every target as it passes.
- lxml: `iterparse` to `xmlfile`, every element copied as met and cleared behind (the pattern of
  `walk_tmx_to_xliff` of convert.py): the floor of any streaming rewrite, translating nothing.
- translate-toolkit 3.20.4: loads the file, sets every target and serialises it, on a copy of at
  most 100,000 units (TMX) or 33,333 (XLIFF) of the same kind; its rate is per unit.

The last four lines are `regen_tmx: ratio R (vemra X units/s, lxml Y units/s, RSS A MiB / B MiB)`,
`regen_xliff: ...` in the same form, then `regen_tmx translate-toolkit: ...` and
`regen_xliff translate-toolkit: ...` against translate-toolkit.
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

from harness import peak_rss_mib, print_figures, ratio_line, require_installed_build, spawn  # noqa: E402
from interchange_read import generate_xliff  # noqa: E402
from tmx_large import unit_text  # noqa: E402

PEER_UNITS = 100_000
EXTRA_VARIANTS = (
    '<tuv xml:lang="fr-FR"><seg>Page {i} – français</seg></tuv>'
    '<tuv xml:lang="ja-JP"><seg>設定ページ {i}</seg></tuv></tu>\n'
)


def generate_tmx(path: Path, count: int) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4">\n')
        out.write(
            '<header creationtool="bench" creationtoolversion="1" srclang="en-US" '
            'datatype="plaintext" segtype="sentence" adminlang="en" o-tmf="bench"/>\n<body>\n'
        )
        for i in range(count):
            out.write(unit_text(i).replace("</tu>\n", EXTRA_VARIANTS.format(i=i)))
        out.write("</body>\n</tmx>\n")


def translated(items: Any) -> Iterator[Any]:
    for unit_id, unit in items:
        # The translation is plain text: the original target's inline codes would decide the
        # content otherwise.
        unit.tags = None
        if unit.target is not None:
            unit.target = "T: " + unit.source
        for locale, target in unit.targets.items():
            target.text = locale + ": " + unit.source
            target.tags = None
        yield unit_id, unit


def phase_vemra(kind: str, original: Path, output: Path) -> None:
    import vemra._api
    from vemra.exporters import regen
    from vemra.importers import stream_tmx, stream_xliff

    require_installed_build(vemra._api, regen)
    options: dict[str, Any] = {"runtime_placeholders": False, "inline_placeholders": False}
    if kind == "tmx":
        document = stream_tmx(str(original), **options)
        document.items = translated(document.items)
        regen.regen_tmx(document, original, output)
    else:
        document = stream_xliff(str(original), **options)
        document.items = translated(document.items)
        regen.regen_xliff(document, original, output)


def phase_lxml(original: Path, output: Path) -> None:
    from lxml import etree

    with output.open("wb") as stream, etree.xmlfile(stream, encoding="UTF-8") as out:
        out.write_declaration()
        contexts: list[Any] = []
        for event, element in etree.iterparse(
            str(original), events=("start", "end"), resolve_entities=False, no_network=True
        ):
            if event == "start":
                context = out.element(element.tag, dict(element.attrib))
                context.__enter__()
                contexts.append(context)
                if element.text:
                    out.write(element.text)
            else:
                contexts.pop().__exit__(None, None, None)
                if element.tail:
                    out.write(element.tail)
                element.clear()
                while element.getprevious() is not None:
                    del element.getparent()[0]


def phase_toolkit(kind: str, original: Path, output: Path) -> None:
    if kind == "tmx":
        from translate.storage import tmx  # type: ignore[import-untyped]

        with original.open("rb") as stream:
            store = tmx.tmxfile(stream, "en-US", "de-DE")
    else:
        from translate.storage import xliff  # type: ignore[import-untyped]

        store = xliff.xlifffile.parsefile(str(original))
    for unit in store.units:
        unit.target = "T: " + (unit.source or "")
    output.write_bytes(bytes(store))


def peer_copy(kind: str, directory: Path, units: int) -> tuple[Path, int]:
    count = min(units, PEER_UNITS if kind == "tmx" else PEER_UNITS // 3)
    path = directory / f"peer.{kind}"
    if kind == "tmx":
        generate_tmx(path, count)
    else:
        generate_xliff(path, count)
    return path, count


def measure(kind: str, phase: str, original: Path, output: Path) -> None:
    started = time.perf_counter()
    if phase == "vemra":
        phase_vemra(kind, original, output)
    elif phase == "lxml":
        phase_lxml(original, output)
    else:
        phase_toolkit(kind, original, output)
    seconds = time.perf_counter() - started
    print_figures({"seconds": seconds, "peak_mib": peak_rss_mib()})


def spawn_side(kind: str, phase: str, original: Path, output: Path) -> dict[str, Any]:
    arguments = ("--kind", kind, "--phase", phase, "--original", str(original))
    return spawn(__file__, *arguments, "--output", str(output), label=f"{kind} {phase}")


def check(kind: str, output: Path, expected: int) -> None:
    """Every unit of the regenerated file carries its translation."""
    from lxml import etree

    translated_units = 0
    record = "tu" if kind == "tmx" else "{urn:oasis:names:tc:xliff:document:1.2}trans-unit"
    for _, element in etree.iterparse(str(output), tag=record):
        texts = ["".join(node.itertext()) for node in element.iter()]
        if any(text.startswith(("T: ", "fr-FR: ", "de-DE: ")) for text in texts):
            translated_units += 1
        element.clear()
        # Bounded: this process starts the next phases, which inherit its peak memory.
        while element.getprevious() is not None:
            del element.getparent()[0]
    if translated_units != expected:
        raise SystemExit(f"regen_{kind}: {translated_units} of {expected} units translated")


def line(
    label: str, peer: str, units: int, ours: dict[str, Any], theirs: dict[str, Any], peer_units: int
) -> str:
    vemra_rate = units / ours["seconds"]
    peer_rate = peer_units / theirs["seconds"]
    rss = (ours["peak_mib"], theirs["peak_mib"])
    return ratio_line(label, vemra_rate, peer, peer_rate, rss, unit=" units/s", number=",.0f")


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--units", type=int, default=1_000_000)
    parser.add_argument("--keep", type=Path, help="directory for the generated files (kept)")
    parser.add_argument("--kind", choices=("tmx", "xliff"), help=argparse.SUPPRESS)
    parser.add_argument("--phase", choices=("vemra", "lxml", "toolkit"), help=argparse.SUPPRESS)
    parser.add_argument("--original", type=Path, help=argparse.SUPPRESS)
    parser.add_argument("--output", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase:
        measure(args.kind, args.phase, args.original, args.output)
        return
    if args.units < 3:
        raise SystemExit("--units must be at least 3")
    workdir = args.keep or Path(tempfile.mkdtemp(prefix="vemra-regen-xml-bench-"))
    workdir.mkdir(parents=True, exist_ok=True)
    try:
        counts = {"tmx": args.units, "xliff": args.units // 3}
        generate_tmx(workdir / "original.tmx", counts["tmx"])
        generate_xliff(workdir / "original.xliff", counts["xliff"])
        print(f"{counts['tmx']:,} TMX units, {counts['xliff']:,} XLIFF units; fresh interpreters")
        print(f"{'file':<6} {'side':<8} {'units':>10} {'seconds':>9} {'peak MiB':>9}")
        floor_lines = []
        toolkit_lines = []
        for kind, units in counts.items():
            original = workdir / f"original.{kind}"
            results = {}
            for phase in ("vemra", "lxml"):
                results[phase] = spawn_side(kind, phase, original, workdir / f"{phase}.out.{kind}")
            peer, peer_units = peer_copy(kind, workdir, units)
            results["toolkit"] = spawn_side(kind, "toolkit", peer, workdir / f"toolkit.out.{kind}")
            for phase, result in results.items():
                count = peer_units if phase == "toolkit" else units
                print(
                    f"{kind:<6} {phase:<8} {count:>10,} {result['seconds']:9.2f} "
                    f"{result['peak_mib']:9.1f}"
                )
            check(kind, workdir / f"vemra.out.{kind}", units)
            floor_lines.append(
                line(f"regen_{kind}", "lxml", units, results["vemra"], results["lxml"], units)
            )
            toolkit_lines.append(
                line(
                    f"regen_{kind} translate-toolkit",
                    "translate-toolkit",
                    units,
                    results["vemra"],
                    results["toolkit"],
                    peer_units,
                )
            )
        for text in floor_lines + toolkit_lines:
            print(text)
    finally:
        if args.keep is None:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
