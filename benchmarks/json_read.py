"""Whole-document JSON read three ways from one generated file, on the installed compiled build.

Usage: .venv/bin/python benchmarks/json_read.py [--units N] [--keep DIR]

Generates a whole-document JSON file of N units (default 1,000,000), each unit in the shape the
package writes (every field of the record, one target locale, inline tags on every tenth unit),
then reads it with:

- json.load      the standard library alone: the decoded value, no records (the reference);
- whole          `vemra.io.load_vemra_json`: the whole document as records;
- stream         `vemra.io.legacy_json_stream.stream_vemra_json`: both passes, every unit
                 built and dropped, as a streaming consumer does.

Each reader runs in a fresh interpreter, so its peak memory (`ru_maxrss`, which also sees
native memory) is its own. The streaming reader also runs on a file a tenth of the size, to
show that its peak does not grow with the file. The script refuses to run unless `vemra` is
imported from the installed compiled build (never `src/`).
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

from harness import peak_rss_kib, print_figures, require_installed_build, run_phase  # noqa: E402

PHASES = ("json.load", "whole", "stream")
STATUSES = ("new", "draft", "translated", "reviewed", "approved", "rejected", "unknown")


def _meta(i: int) -> dict[str, Any]:
    return {
        "usage_count": i % 5,
        "last_used": None,
        "first_used": None,
        "created": "2024-01-01T00:00:00Z" if i % 4 == 0 else None,
        "updated": None,
        "max_length": None,
        "min_length": None,
        "extensions": {"origin": "bench"} if i % 3 == 0 else {},
    }


def _tags(i: int) -> dict[str, Any] | None:
    if i % 10:
        return None
    tie = {
        "id": "1",
        "type": "b.open",
        "attributes": {"class": "em"},
        "attribute_data": "",
        "position": i % 7,
        "order": 0,
        "pair_id": None,
        "original_name": "b",
        "original_text": "<b>",
    }
    return {
        "source_tag_map": {"1": tie},
        "target_tag_map": {},
        "source_parts": [{"value": "Bold "}, {"ref": "1"}],
        "target_parts": [],
    }


def _unit(i: int) -> dict[str, Any]:
    return {
        "source": f"Source text number {i} with ünïcödé – ✓",
        "target": None,
        "targets": {
            "de": {
                "text": f"Zieltext Nummer {i} – ä ö ü",
                "status": STATUSES[i % 7],
                "tags": None,
                "plural": None,
                "meta": _meta(i + 1),
                "comments": [],
                "extensions": {},
            }
        },
        "plural": None,
        "tags": _tags(i),
        "meta": _meta(i),
        "status": STATUSES[(i + 3) % 7],
        "comments": [
            {
                "context": "note",
                "timestamp": None,
                "origin": None,
                "context_key": None,
                "extensions": {},
            }
        ]
        if i % 5 == 0
        else [],
        "previous_context": None,
        "next_context": None,
        "extensions": {"row": str(i)},
    }


HEADER = {
    "source_locale": "en",
    "target_locale": None,
    "target_locales": ["de"],
    "format_version": "0.1",
    "export_origin": "benchmark",
    "export_timestamp": "2024-01-01T00:00:00Z",
    "source_language": "en",
    "target_language": None,
    "target_languages": ["de"],
    "extensions": {},
}


def generate(count: int, path: Path) -> None:
    """Writes the file unit by unit, so generating it needs no whole document in memory."""
    encode = json.JSONEncoder(ensure_ascii=False).encode
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(encode(HEADER)[:-1] + ', "data": {')
        for i in range(count):
            handle.write(("" if i == 0 else ", ") + f'"unit-{i:07d}": ' + encode(_unit(i)))
        handle.write("}}\n")


def phase_json_load(path: Path) -> int:
    with open(path, encoding="utf-8") as handle:
        document = json.load(handle)
    return len(document["data"])


def phase_whole(path: Path) -> int:
    from vemra.io import load_vemra_json

    return len(load_vemra_json(path).data)


def phase_stream(path: Path) -> int:
    from vemra.io.legacy_json_stream import stream_vemra_json

    read = 0
    for _unit_id, _data in stream_vemra_json(path).items:
        read += 1
    return read


RUNNERS = {"json.load": phase_json_load, "whole": phase_whole, "stream": phase_stream}


def _require_compiled_build() -> None:
    import vemra.io.json
    import vemra.io.legacy_json_stream

    require_installed_build(vemra.io.json, vemra.io.legacy_json_stream)


def measure(phase: str, path: Path) -> None:
    """Runs inside the child interpreter and prints one JSON line."""
    _require_compiled_build()
    started = time.perf_counter()
    units = RUNNERS[phase](path)
    seconds = time.perf_counter() - started
    print_figures({"units": units, "seconds": seconds, "peak_kib": peak_rss_kib()})


def main() -> None:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("--units", type=int, default=1_000_000)
    parser.add_argument("--keep", type=Path, help="directory for the generated files (kept)")
    parser.add_argument("--phase", choices=PHASES, help=argparse.SUPPRESS)
    parser.add_argument("--path", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase:
        measure(args.phase, args.path)
        return
    _require_compiled_build()

    workdir = args.keep or Path(tempfile.mkdtemp(prefix="vemra-bench-"))
    workdir.mkdir(parents=True, exist_ok=True)
    small_units = max(1, args.units // 10)
    big, small = workdir / "document.json", workdir / "document-small.json"
    try:
        generate(args.units, big)
        generate(small_units, small)
        print(
            f"{args.units:,} units, {big.stat().st_size / 2**20:.1f} MiB; "
            "each reader in a fresh interpreter"
        )
        print(f"{'reader':<10} {'units/s':>12} {'seconds':>9} {'peak MiB':>9} {'vs json.load':>13}")
        reference = 0.0
        for phase in PHASES:
            result = run_phase(__file__, phase, "--path", str(big))
            if result["units"] != args.units:
                raise SystemExit(f"{phase}: {result['units']} units instead of {args.units}")
            rate = result["units"] / result["seconds"]
            reference = reference or rate
            print(
                f"{phase:<10} {rate:12,.0f} {result['seconds']:9.2f} "
                f"{result['peak_kib'] / 1024:9.1f} {rate / reference:12.2f}x"
            )
        result = run_phase(__file__, "stream", "--path", str(small))
        print(
            f"stream on {small_units:,} units ({small.stat().st_size / 2**20:.1f} MiB): "
            f"peak {result['peak_kib'] / 1024:.1f} MiB"
        )
    finally:
        if args.keep is None:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
