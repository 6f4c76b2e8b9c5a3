"""TMX and XLIFF 1.2 through the native `Reader` and through lxml's `iterparse`, side by side.

Usage: .venv/bin/python benchmarks/interchange_read.py [--units N [N ...]] [--peer-max N]
       [--keep DIR]

For each size N (default 1,000,000; up to 10,000,000 and more, such as `--units 1000000 5000000
10000000`), generates a TMX and an XLIFF 1.2 file of N units each, one at a time and removed
after its phases: non-ASCII text, a few properties and notes per unit, one unit in ten with
inline codes. Each file is read by `vemra._travex.Reader` in batches of 256 (in the modes
"full", where units with properties, notes or inline codes come with their raw XML, and "text")
and, as the reference up to `--peer-max` units (default 1,000,000), walked with lxml's
`iterparse`, collecting every unit's source and target texts and clearing each element behind
it. Every phase runs in a fresh interpreter, so its peak memory (`ru_maxrss`, which also sees
native memory) is its own, and with a temporary folder of its own, watched from outside for the
peak size of the unit-id registry's temporary files (temp_files.py). Prints units per second,
peak RSS and that peak per phase, the ratios as vemra / peer (higher is better), and, over
several sizes, each vemra phase's units per second against those at the smallest size with the
goals (within 15 %, peak RSS at most 64 MiB). The installed compiled build is measured: src/ is
never on the path, and the vemra phases check the modules they import.
"""

from __future__ import annotations

import argparse
import shutil
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_kib, print_figures, require_installed_build, run_phase  # noqa: E402
from scale_runs import against_smallest  # noqa: E402

READ_BATCH = 256
FORMATS = ("tmx", "xliff")
READERS = ("vemra-full", "vemra-text", "lxml")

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


def inline(text: str, n: int, fmt: str) -> str:
    if n % 10:
        return text
    code = '<ph x="1">&lt;br/&gt;</ph>' if fmt == "tmx" else '<g id="1">*</g>'
    return f"{text} {code}"


def generate_tmx(path: Path, count: int) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4">\n')
        out.write(
            '<header creationtool="bench" creationtoolversion="1" srclang="de-DE" '
            'datatype="plaintext" segtype="sentence" adminlang="en" o-tmf="bench">'
            '<prop type="x-project">Benchmark</prop></header>\n<body>\n'
        )
        for n in range(count):
            source = inline(SOURCES[n % 3].format(n=n), n, "tmx")
            target = inline(TARGETS[n % 3].format(n=n), n, "tmx")
            out.write(
                f'<tu tuid="unit-{n:07d}" creationdate="20240101T000000Z">'
                f'<prop type="x-status">translated</prop><prop type="x-domain">UI</prop>'
                f"<note>Kontext für Einheit {n}</note>"
                f'<tuv xml:lang="de-DE"><seg>{source}</seg></tuv>'
                f'<tuv xml:lang="fr-FR"><seg>{target}</seg></tuv></tu>\n'
            )
        out.write("</body>\n</tmx>\n")


def generate_xliff(path: Path, count: int) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n')
        out.write('<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">\n')
        out.write(
            '<file original="bench.txt" source-language="de-DE" target-language="fr-FR" '
            'datatype="plaintext"><body>\n'
        )
        for n in range(count):
            source = inline(SOURCES[n % 3].format(n=n), n, "xliff")
            target = inline(TARGETS[n % 3].format(n=n), n, "xliff")
            note = f"<note>Kontext für Einheit {n}</note>" if n % 4 == 0 else ""
            out.write(
                f'<trans-unit id="unit-{n:07d}" xml:space="preserve"><source>{source}</source>'
                f'<target state="translated">{target}</target>{note}</trans-unit>\n'
            )
        out.write("</body></file>\n</xliff>\n")


def read_vemra(path: Path, fmt: str, mode: str) -> int:
    from vemra import _travex

    require_installed_build(_travex)
    reader = _travex.Reader(str(path), fmt, mode=mode)
    units = 0
    texts = 0
    while batch := reader.read_batch(READ_BATCH):
        units += len(batch)
        for record in batch:
            texts += len(record[2]) + sum(len(text) for _, text in record[4])
    reader.close()
    assert texts > 0
    return units


def read_lxml(path: Path, fmt: str) -> int:
    from lxml import etree

    if fmt == "tmx":
        unit_tag, text_tags = "tu", ("seg",)
    else:
        ns = "{urn:oasis:names:tc:xliff:document:1.2}"
        unit_tag, text_tags = f"{ns}trans-unit", (f"{ns}source", f"{ns}target")
    units = 0
    texts = 0
    for _, element in etree.iterparse(
        str(path), events=("end",), tag=unit_tag, resolve_entities=False, no_network=True
    ):
        for child in element.iter(*text_tags):
            texts += len("".join(child.itertext()))
        units += 1
        element.clear()
        while element.getprevious() is not None:
            del element.getparent()[0]
    assert texts > 0
    return units


def measure(phase: str, fmt: str, path: Path) -> None:
    """Runs inside the child interpreter and prints one JSON line."""
    if phase == "lxml":
        import lxml.etree  # noqa: F401 - imports are not part of the reading time
    else:
        import vemra._travex  # noqa: F401
    started = time.perf_counter()
    if phase == "lxml":
        units = read_lxml(path, fmt)
    else:
        units = read_vemra(path, fmt, phase.removeprefix("vemra-"))
    seconds = time.perf_counter() - started
    print_figures({"units": units, "seconds": seconds, "peak_kib": peak_rss_kib()})


GENERATORS = {"tmx": (generate_tmx, "tmx"), "xliff": (generate_xliff, "xlf")}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--units", type=int, nargs="+", default=[1_000_000])
    parser.add_argument("--peer-max", type=int, default=1_000_000, help="largest size lxml reads")
    parser.add_argument("--keep", type=Path, help="directory for the generated files (kept)")
    parser.add_argument("--phase", choices=READERS, help=argparse.SUPPRESS)
    parser.add_argument("--format", choices=FORMATS, help=argparse.SUPPRESS)
    parser.add_argument("--path", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase:
        measure(args.phase, args.format, args.path)
        return

    folder = args.keep or Path(tempfile.mkdtemp(prefix="vemra-bench-"))
    folder.mkdir(parents=True, exist_ok=True)
    rates: dict[tuple[str, str, int], float] = {}
    peaks: dict[tuple[str, str], float] = {}
    try:
        for units in args.units:
            print(f"\n{units:,} units per file")
            for fmt, (generate, suffix) in GENERATORS.items():
                path = folder / f"bench-{units}.{suffix}"
                generate(path, units)
                print(f"{fmt}: {path.stat().st_size / 1e6:,.0f} MB")
                phases = [p for p in READERS if p != "lxml" or units <= args.peer_max]
                results = {
                    phase: run_phase(
                        __file__, phase, "--format", fmt, "--path", str(path), watch_temp=True
                    )
                    for phase in phases
                }
                if not args.keep:
                    path.unlink()
                for phase, result in results.items():
                    assert result["units"] == units, (phase, result)
                    rate = result["units"] / result["seconds"]
                    rates[(fmt, phase, units)] = rate
                    peak = result["peak_kib"] / 1024
                    peaks[(fmt, phase)] = max(peaks.get((fmt, phase), 0.0), peak)
                    print(
                        f"  {phase:<11} {rate:>11,.0f} units/s   peak RSS {peak:>7.1f} MiB"
                        f"   temporary files {result['temp_peak'] / 2**20:>7.1f} MiB at most"
                    )
                if "lxml" not in results:
                    print(f"  lxml: not run above {args.peer_max:,} units (--peer-max)")
                    continue
                reference = rates[(fmt, "lxml", units)]
                for phase in ("vemra-full", "vemra-text"):
                    ratio = rates[(fmt, phase, units)] / reference
                    print(f"  {phase} / lxml: {ratio:.2f}x units per second")
        if len(args.units) > 1:
            smallest = min(args.units)
            print(f"\nunits per second against {smallest:,} units (goal: within 15 %):")
            for fmt in FORMATS:
                for phase in ("vemra-full", "vemra-text"):
                    shares = against_smallest({u: rates[(fmt, phase, u)] for u in args.units})
                    print(
                        f"  {fmt} {phase:<11} {shares}"
                        f"   peak RSS {peaks[(fmt, phase)]:.1f} MiB (goal: at most 64 MiB)"
                    )
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
