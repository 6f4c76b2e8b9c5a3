"""The native parse of TMX, XLIFF 1.2 and PO alone, and their reads through Python beside peers.

Usage: .venv/bin/python benchmarks/native_parse.py [--units N] [--dir DIR]

Uses the files of the read benchmarks (`interchange_read.py` for TMX and XLIFF, `po_read.py` for
PO) with N units each (default 1,000,000), generated into DIR only when they are not there yet
(default: a folder per N under the temporary directory, kept for the next run). Then, each in a
process of its own so that its peak memory (`ru_maxrss`, native memory included) is its own:

- "native": the C++ driver `native/build/bench/native_parse` (built here with `make -C native
  bench`) reads the file into unit records batch by batch and drops them: no Python object is
  made. In MB/s of the file.
- "expat": `pyexpat` with no handlers at all tokenizes the same file (TMX, XLIFF): the speed of a
  bare C tokenizer. PO has no XML form of its own, so its line takes expat's figure on the TMX file.
- "vemra": `Reader.read_batch` (batches of 256) and `PoReader.read_batch` (batches of 2,048, as
  the PO benchmark reads), against the installed compiled build: src/ is never on the path, and
  the phase checks the modules it imported.
- "lxml" / "polib": lxml's `iterparse`, clearing every unit behind it, and `polib.pofile`.

Prints, per format:
    <format>-parse: ratio R (vemra X MB/s, expat Y MB/s)
    <format>-read: ratio R (vemra X/s, <peer> Y/s, RSS A MiB / B MiB)
"""

from __future__ import annotations

import argparse
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

BENCHMARKS = Path(__file__).resolve().parent
NATIVE = BENCHMARKS.parent / "native"
DRIVER = NATIVE / "build" / "bench" / "native_parse"
# The generators and lxml's walk live with the read benchmarks; appended, so that
# nothing in this folder shadows an installed module.
sys.path.append(str(BENCHMARKS))

import interchange_read  # noqa: E402
import po_read  # noqa: E402
from harness import (  # noqa: E402
    peak_rss_kib,
    print_figures,
    ratio_line,
    require_installed_build,
    run_command,
    spawn,
)

FORMATS = ("tmx", "xliff", "po")
PHASES = ("expat", "vemra", "peer")
SUFFIX = {"tmx": "tmx", "xliff": "xlf", "po": "po"}
PEER = {"tmx": "lxml", "xliff": "lxml", "po": "polib"}
BATCH = {"tmx": 256, "xliff": 256, "po": 2048}
EXPAT_CHUNK = 1 << 20
GENERATORS: dict[str, Callable[[Path, int], None]] = {
    "tmx": interchange_read.generate_tmx,
    "xliff": interchange_read.generate_xliff,
    "po": po_read.generate,
}


def parse_expat(path: Path) -> int:
    import xml.parsers.expat

    parser = xml.parsers.expat.ParserCreate()
    with path.open("rb") as data:
        while chunk := data.read(EXPAT_CHUNK):
            parser.Parse(chunk, False)
    parser.Parse(b"", True)
    return 0


def read_vemra(path: Path, fmt: str) -> int:
    import vemra._api
    from vemra import _travex

    require_installed_build(vemra._api, _travex)
    reader: Any = _travex.PoReader(str(path)) if fmt == "po" else _travex.Reader(str(path), fmt)
    units = 0
    while batch := reader.read_batch(BATCH[fmt]):
        units += len(batch)
    reader.close()
    return units


def read_peer(path: Path, fmt: str) -> int:
    if fmt != "po":
        return interchange_read.read_lxml(path, fmt)
    import polib  # type: ignore[import-untyped]

    catalogue = polib.pofile(str(path), wrapwidth=0)
    # polib's entries are PO entries; a plural entry is one unit per form in vemra.
    return sum(len(entry.msgstr_plural) or 1 for entry in catalogue)


def measure(phase: str, fmt: str, path: Path) -> None:
    """Runs inside the child interpreter and prints one JSON line."""
    if phase == "peer":
        import lxml.etree  # noqa: F401 - imports are not part of the time
        import polib  # noqa: F401
    elif phase == "vemra":
        import vemra._travex  # noqa: F401
    started = time.perf_counter()
    if phase == "expat":
        units = parse_expat(path)
    elif phase == "vemra":
        units = read_vemra(path, fmt)
    else:
        units = read_peer(path, fmt)
    seconds = time.perf_counter() - started
    print_figures({"units": units, "seconds": seconds, "peak_kib": peak_rss_kib()})


def spawn_phase(phase: str, fmt: str, path: Path) -> dict[str, Any]:
    arguments = ("--phase", phase, "--format", fmt, "--path", str(path))
    return spawn(__file__, *arguments, label=f"{phase} {fmt}")


def build_driver() -> None:
    subprocess.run(["make", "-C", str(NATIVE), "--no-print-directory", "-s", "bench"], check=True)


def ensure_file(folder: Path, fmt: str, units: int) -> Path:
    path = folder / f"bench.{SUFFIX[fmt]}"
    if not path.exists():
        # Written aside and renamed, so that a cut-off run leaves no half file to reuse.
        partial = path.with_name(path.name + ".partial")
        GENERATORS[fmt](partial, units)
        partial.replace(path)
    return path


def mib(kib: float) -> float:
    return kib / 1024


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--units", type=int, default=1_000_000)
    parser.add_argument("--dir", type=Path, help="folder of the generated files (kept)")
    parser.add_argument("--phase", choices=PHASES, help=argparse.SUPPRESS)
    parser.add_argument("--format", choices=FORMATS, help=argparse.SUPPRESS)
    parser.add_argument("--path", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase:
        measure(args.phase, args.format, args.path)
        return

    folder = args.dir or Path(tempfile.gettempdir()) / f"vemra-native-parse-{args.units}"
    folder.mkdir(parents=True, exist_ok=True)
    build_driver()
    print(f"{args.units:,} units per file, in {folder}")
    expat_tmx = 0.0
    for fmt in FORMATS:
        path = ensure_file(folder, fmt, args.units)
        megabytes = path.stat().st_size / 1e6
        command = [str(DRIVER), fmt, str(path), str(BATCH[fmt])]
        native = run_command(command, label=f"{DRIVER.name} {fmt}")
        phases = [phase for phase in PHASES if phase != "expat" or fmt != "po"]
        results = {phase: spawn_phase(phase, fmt, path) for phase in phases}
        vemra, peer = results["vemra"], results["peer"]
        if not native["units"] == vemra["units"] == peer["units"]:
            raise SystemExit(f"{fmt}: the units differ: native {native['units']}, {results}")
        native_mbs = megabytes / native["seconds"]
        expat_mbs = megabytes / results["expat"]["seconds"] if "expat" in results else expat_tmx
        if fmt == "tmx":
            expat_tmx = expat_mbs
        print(f"\n{fmt}: {megabytes:,.0f} MB, {native['units']:,} units")
        for name, figures, rate in (
            ("native", native, f"{native_mbs:9.1f} MB/s"),
            ("expat", results.get("expat"), f"{expat_mbs:9.1f} MB/s"),
            ("vemra", vemra, f"{vemra['units'] / vemra['seconds']:9,.0f} units/s"),
            (PEER[fmt], peer, f"{peer['units'] / peer['seconds']:9,.0f} units/s"),
        ):
            if figures is not None:
                print(f"  {name:<7}{rate:>17}   peak RSS {mib(figures['peak_kib']):7.1f} MiB")
        vemra_rate = vemra["units"] / vemra["seconds"]
        peer_rate = peer["units"] / peer["seconds"]
        print(
            f"{fmt}-parse: ratio {native_mbs / expat_mbs:.2f} "
            f"(vemra {native_mbs:,.1f} MB/s, expat {expat_mbs:,.1f} MB/s)"
        )
        rss = (mib(vemra["peak_kib"]), mib(peer["peak_kib"]))
        print(ratio_line(f"{fmt}-read", vemra_rate, PEER[fmt], peer_rate, rss, number=",.0f"))


if __name__ == "__main__":
    main()
