"""The facade's whole-document JSON file, written and read back, against the standard library on
the same tree, on the installed compiled build.

Usage: .venv/bin/python benchmarks/facade_document_json.py [--units N] [--keep DIR]

Generates a whole-document JSON file of N units (default 200,000) of realistic units (non-ASCII
text, two target locales, comments, metadata, extensions) with the generator of
benchmarks/json_read.py, then, each side in a fresh interpreter:

- write  `Vemra.output(".json")` of the parsed document, against `json.dump(tree, f, indent=2,
         ensure_ascii=False)` of the decoded tree; both are loaded before the clock starts, and
         the memory taken above the loaded document is the peak during the write (the kernel's
         high-water mark is reset first) less the resident size before it;
- read   `Vemra.parse` of the file, against `json.load`.
"""

from __future__ import annotations

import argparse
import json
import shutil
import sys
import tempfile
import time
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import print_figures, require_installed_build, run_phase, status_kib  # noqa: E402
from json_read import generate, phase_json_load  # noqa: E402

PHASES = ("vemra-write", "json-write", "vemra-read", "json-read")


def _reset_peak() -> None:
    # "5" resets the high-water mark of the resident set to its current size.
    Path("/proc/self/clear_refs").write_text("5")


def _timed_write(write: Any) -> dict[str, Any]:
    _reset_peak()
    resident = status_kib("VmRSS")
    started = time.perf_counter()
    write()
    seconds = time.perf_counter() - started
    return {"seconds": seconds, "above_kib": status_kib("VmHWM") - resident}


def _with_second_locale(path: Path) -> Path:
    """The generated file with a second target locale per unit, written next to it."""
    with open(path, encoding="utf-8") as handle:
        tree = json.load(handle)
    tree["target_locales"] = ["de", "fr"]
    for index, unit in enumerate(tree["data"].values()):
        french = dict(unit["targets"]["de"])
        french["text"] = f"Texte cible numéro {index} – é è à"
        unit["targets"]["fr"] = french
    richer = path.with_name("document-two-locales.json")
    with open(richer, "w", encoding="utf-8") as handle:
        json.dump(tree, handle, ensure_ascii=False)
    return richer


def measure(phase: str, path: Path, output: Path) -> None:
    import vemra.logic

    require_installed_build(vemra.logic)
    from vemra.logic import Vemra

    result: dict[str, Any]
    if phase == "vemra-write":
        facade = Vemra.parse(path)
        units = len(facade.document.data)
        result = _timed_write(lambda: facade.output(output))
    elif phase == "json-write":
        with open(path, encoding="utf-8") as handle:
            tree = json.load(handle)
        units = len(tree["data"])

        def dump() -> None:
            with open(output, "w", encoding="utf-8") as handle:
                json.dump(tree, handle, indent=2, ensure_ascii=False)

        result = _timed_write(dump)
    elif phase == "vemra-read":
        started = time.perf_counter()
        units = len(Vemra.parse(path).document.data)
        result = {"seconds": time.perf_counter() - started}
    else:
        started = time.perf_counter()
        units = phase_json_load(path)
        result = {"seconds": time.perf_counter() - started}
    result["units"] = units
    result["peak_kib"] = status_kib("VmHWM")
    print_figures(result)


def main() -> None:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("--units", type=int, default=200_000)
    parser.add_argument("--keep", type=Path, help="directory for the generated files (kept)")
    parser.add_argument("--phase", choices=PHASES, help=argparse.SUPPRESS)
    parser.add_argument("--path", type=Path, help=argparse.SUPPRESS)
    parser.add_argument("--output", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase:
        measure(args.phase, args.path, args.output)
        return
    import vemra.logic

    require_installed_build(vemra.logic)
    workdir = args.keep or Path(tempfile.mkdtemp(prefix="vemra-bench-"))
    workdir.mkdir(parents=True, exist_ok=True)
    try:
        generated = workdir / "document.json"
        generate(args.units, generated)
        source = _with_second_locale(generated)
        size_mb = source.stat().st_size / 1e6
        print(f"{args.units:,} units, {size_mb:.1f} MB; each side in a fresh interpreter")
        results = {
            phase: run_phase(
                __file__, phase, "--path", str(source), "--output", str(workdir / f"{phase}.json")
            )
            for phase in PHASES
        }
        for phase, result in results.items():
            if result["units"] != args.units:
                raise SystemExit(f"{phase}: {result['units']} units instead of {args.units}")
            rate = result["units"] / result["seconds"]
            print(
                f"{phase:<12} {rate:12,.0f} units/s {size_mb / result['seconds']:8.1f} MB/s "
                f"peak RSS {result['peak_kib'] / 1024:8.1f} MiB"
            )
        rate = {phase: result["units"] / result["seconds"] for phase, result in results.items()}
        above = results["vemra-write"]["above_kib"] / 1024
        print(
            f"facade_document_json write: ratio {rate['vemra-write'] / rate['json-write']:.2f} "
            f"(vemra {rate['vemra-write']:,.0f} units/s, json.dump {rate['json-write']:,.0f} "
            f"units/s; RSS above document {above:.1f} MiB)"
        )
        print(
            f"facade_document_json read: ratio {rate['vemra-read'] / rate['json-read']:.2f} "
            f"(vemra {rate['vemra-read']:,.0f} units/s, json.load {rate['json-read']:,.0f} "
            "units/s)"
        )
    finally:
        if args.keep is None:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
