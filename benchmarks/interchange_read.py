"""TMX and XLIFF 1.2 through the native `Reader` and through lxml's `iterparse`, side by side.

Usage: .venv/bin/python benchmarks/interchange_read.py [--units N] [--keep DIR]

Generates a TMX and an XLIFF 1.2 file of N units each (default 1,000,000): non-ASCII text, a
few properties and notes per unit, one unit in ten with inline codes. Each file is read by
`vemra._travex.Reader` in batches of 256 (in the modes "full", where units with properties,
notes or inline codes come with their raw XML, and "text") and, as the reference, walked with
lxml's `iterparse`, collecting every unit's source and target texts and clearing each element
behind it. Every phase runs in a fresh interpreter, so its peak memory (`ru_maxrss`, which also
sees native memory) is its own. The installed compiled build is measured: src/ is never on the
path.
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Any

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


def run_phase(phase: str, fmt: str, path: Path) -> None:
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
    peak_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"units": units, "seconds": seconds, "peak_kib": peak_kib}))


def spawn(phase: str, fmt: str, path: Path) -> dict[str, Any]:
    # The installed compiled build is measured: src/ must never be on the path.
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    done = subprocess.run(
        [sys.executable, __file__, "--phase", phase, "--format", fmt, "--path", str(path)],
        check=True,
        capture_output=True,
        text=True,
        env=env,
        cwd=tempfile.gettempdir(),
    )
    result: dict[str, Any] = json.loads(done.stdout.strip().splitlines()[-1])
    return result


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--units", type=int, default=1_000_000)
    parser.add_argument("--keep", type=Path, help="directory for the generated files (kept)")
    parser.add_argument("--phase", choices=READERS, help=argparse.SUPPRESS)
    parser.add_argument("--format", choices=FORMATS, help=argparse.SUPPRESS)
    parser.add_argument("--path", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase:
        run_phase(args.phase, args.format, args.path)
        return

    folder = args.keep or Path(tempfile.mkdtemp(prefix="vemra-bench-"))
    folder.mkdir(parents=True, exist_ok=True)
    try:
        print(f"{args.units:,} units per file")
        for fmt, generate in (("tmx", generate_tmx), ("xliff", generate_xliff)):
            path = folder / f"bench.{'tmx' if fmt == 'tmx' else 'xlf'}"
            generate(path, args.units)
            print(f"\n{fmt}: {path.stat().st_size / 1e6:,.0f} MB")
            results = {phase: spawn(phase, fmt, path) for phase in READERS}
            for phase, result in results.items():
                assert result["units"] == args.units, (phase, result)
                rate = result["units"] / result["seconds"]
                print(
                    f"  {phase:<11} {rate:>11,.0f} units/s"
                    f"   peak RSS {result['peak_kib'] / 1024:>7.1f} MiB"
                )
            reference = results["lxml"]["units"] / results["lxml"]["seconds"]
            for phase in ("vemra-full", "vemra-text"):
                rate = results[phase]["units"] / results[phase]["seconds"]
                print(f"  {phase} / lxml: {rate / reference:.2f}x units per second")
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
