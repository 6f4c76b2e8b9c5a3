"""The IDML writer against a plain `zipfile` copy and a whole-story lxml rewrite, on a generated
package.

Usage: .venv/bin/python benchmarks/idml_write.py [--stories N] [--paragraphs P] [--keep DIR]

Generates a package of N stories of P paragraphs each (`write_idml` of html_idml_read.py:
styled ranges in one paragraph in five, a paragraph around a table of two cells in every
fourth story) and measures, each in a fresh interpreter so that its peak memory (`ru_maxrss`)
is its own, against the installed compiled package (`-s`, a neutral working directory, and
`require_installed_build`):

- "vemra": `export_idml` of the fully translated document (its units generated lazily, styled
  paragraphs with tagged targets) into one package;
- "vemra-locales": the same document with four target locales, into four packages;
- "zipfile": a member-by-member copy with `zipfile` that decompresses and compresses every
  member again: the floor of any writer that keeps the members' methods;
- "lxml": the usual way, `zipfile` with a whole-story `lxml.etree` parse per story, the
  paragraphs' Content replaced, and the story serialised whole.

Ends with `idml_write: ratio R (vemra X paragraphs/s, zipfile Y paragraphs/s, RSS A MiB /
B MiB)`, R the one-output rate over the plain copy's.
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

from harness import print_figures, ratio_line, require_installed_build, run_phase  # noqa: E402
from html_idml_read import peak_rss_mib, write_idml  # noqa: E402

PHASES = ("vemra", "vemra-locales", "zipfile", "lxml")
STYLED_EVERY = 5
TABLES_EVERY = 4
LOCALES = ("de", "fr", "it", "es")
BOLD = "CharacterStyle/Bold"


def story_units(stories: int, paragraphs: int) -> Iterator[tuple[str, int, bool]]:
    """(unit id, story, styled) of every unit the reader takes from the package, in order."""
    number = 0
    for story in range(stories):
        name = f"Story_u{story:03d}"
        for index in range(paragraphs):
            yield f"{name}:p{index}", story, number % STYLED_EVERY == STYLED_EVERY - 1
            number += 1
        if story % TABLES_EVERY == 0:
            for index in range(paragraphs, paragraphs + 3):
                yield f"{name}:p{index}", story, False


def document(stories: int, paragraphs: int, locales: tuple[str, ...]) -> Any:
    """The package's units, translated, as a one-pass document."""
    from vemra.data.structure import CodePart, Data, StreamingStructure, Tags, TargetData, TextPart
    from vemra.data.tag_types import TieData, TieType

    tag_map = {
        "t0": TieData(
            id="t0",
            type=TieType.CUSTOM_OPEN,
            attributes={"style": BOLD},
            position=0,
            order=0,
            pair_id="pair0",
        ),
        "t1": TieData(id="t1", type=TieType.CUSTOM_CLOSE, position=1, order=1, pair_id="pair0"),
    }

    def items() -> Iterator[tuple[str, Any]]:
        for unit_id, story, styled in story_units(stories, paragraphs):
            extensions = {"story": f"Stories/Story_u{story:03d}.xml", "input_format": "idml"}
            if styled:
                parts = [
                    TextPart(f"Gestalteter Absatz {unit_id}, "),
                    CodePart("t0"),
                    TextPart("fette Wörter"),
                    CodePart("t1"),
                    TextPart(" und der Rest."),
                ]
                target = "".join(part.value for part in parts if isinstance(part, TextPart))
                tags: Tags | None = Tags(
                    source_tag_map=dict(tag_map), target_tag_map=dict(tag_map), target_parts=parts
                )
            else:
                target = f"Absatz {unit_id} der Geschichte, mit etwas Text – Überblick."
                tags = None
            targets = {locale: TargetData(text=locale + ": " + target) for locale in locales}
            yield (
                unit_id,
                Data(
                    source="source text",
                    target=None if locales else target,
                    targets=targets,
                    tags=None if locales else tags,
                    extensions=extensions,
                ),
            )

    return StreamingStructure(
        items=items(), source_locale="en", target_locale=None, target_locales=locales
    )


def run_vemra(path: Path, output: Path, stories: int, paragraphs: int, locales: Any) -> int:
    import vemra.exporters.idml as idml

    require_installed_build(idml)
    idml.export_idml(document(stories, paragraphs, locales), output, path)
    return sum(1 for _ in story_units(stories, paragraphs)) * max(len(locales), 1)


def copy_member(source: zipfile.ZipFile, target: zipfile.ZipFile, info: zipfile.ZipInfo) -> None:
    with source.open(info) as member, target.open(info, "w") as out:
        shutil.copyfileobj(member, out, 1 << 20)


def run_zipfile(path: Path, output: Path) -> None:
    with zipfile.ZipFile(path) as source, zipfile.ZipFile(output, "w") as target:
        for info in source.infolist():
            copy_member(source, target, info)


def run_lxml(path: Path, output: Path) -> None:
    from lxml import etree

    with zipfile.ZipFile(path) as source, zipfile.ZipFile(output, "w") as target:
        for info in source.infolist():
            name = info.filename
            if not (name.startswith("Stories/Story_") and name.endswith(".xml")):
                copy_member(source, target, info)
                continue
            with source.open(info) as member:
                tree = etree.parse(member, etree.XMLParser(resolve_entities=False, no_network=True))
            index = 0
            for paragraph in tree.iter("{*}ParagraphStyleRange"):
                contents = list(paragraph.iter("{*}Content"))
                if not any((content.text or "").strip() for content in contents):
                    continue
                for position, content in enumerate(contents):
                    content.text = f"Absatz {index} der Geschichte" if position == 0 else ""
                index += 1
            target.writestr(info, etree.tostring(tree, xml_declaration=True, encoding="UTF-8"))


def run(phase: str, arguments: argparse.Namespace) -> dict[str, float]:
    if phase.startswith("vemra"):
        import vemra.exporters.idml  # noqa: F401
    else:
        from lxml import etree  # noqa: F401
    output_directory = Path(tempfile.mkdtemp(prefix="vemra-idml-write-out-"))
    start = time.perf_counter()
    units = sum(1 for _ in story_units(arguments.stories, arguments.paragraphs))
    if phase == "vemra":
        units = run_vemra(
            arguments.file,
            output_directory / "out.idml",
            arguments.stories,
            arguments.paragraphs,
            (),
        )
    elif phase == "vemra-locales":
        units = run_vemra(
            arguments.file, output_directory, arguments.stories, arguments.paragraphs, LOCALES
        )
    elif phase == "zipfile":
        run_zipfile(arguments.file, output_directory / "out.idml")
    else:
        run_lxml(arguments.file, output_directory / "out.idml")
    seconds = time.perf_counter() - start
    shutil.rmtree(output_directory)
    return {"paragraphs": units, "seconds": seconds, "peak_rss_mib": peak_rss_mib()}


def rate(figures: dict[str, Any]) -> float:
    return figures["paragraphs"] / figures["seconds"]


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--stories", type=int, default=200)
    parser.add_argument("--paragraphs", type=int, default=5000, help="paragraphs per story")
    parser.add_argument(
        "--keep", type=Path, default=None, help="directory for the generated package (kept)"
    )
    parser.add_argument("--phase", choices=PHASES, help=argparse.SUPPRESS)
    parser.add_argument("--file", type=Path, help=argparse.SUPPRESS)
    arguments = parser.parse_args()

    if arguments.phase is not None:
        print_figures(run(arguments.phase, arguments))
        return

    directory = arguments.keep or Path(tempfile.mkdtemp(prefix="vemra-idml-write-bench-"))
    directory.mkdir(parents=True, exist_ok=True)
    package = directory / "bench.idml"
    start = time.perf_counter()
    write_idml(
        package,
        arguments.stories * arguments.paragraphs,
        stories=arguments.stories,
        styled_every=STYLED_EVERY,
        tables_every=TABLES_EVERY,
    )
    print(
        f"generated {arguments.stories} stories of {arguments.paragraphs:,} paragraphs: "
        f"{package.stat().st_size / (1 << 20):.1f} MiB in {time.perf_counter() - start:.1f} s"
    )
    results: dict[str, dict[str, Any]] = {}
    for phase in PHASES:
        figures = run_phase(
            __file__,
            phase,
            "--file",
            str(package),
            "--stories",
            str(arguments.stories),
            "--paragraphs",
            str(arguments.paragraphs),
        )
        results[phase] = figures
        print(
            f"  {phase:14} {figures['paragraphs']:>10,.0f} paragraphs {figures['seconds']:8.2f} s "
            f"{rate(figures):>10,.0f} paragraphs/s  peak RSS {figures['peak_rss_mib']:7.1f} MiB"
        )
    if arguments.keep is None:
        shutil.rmtree(directory)
    ours = results["vemra"]
    floor = results["zipfile"]
    rss = (ours["peak_rss_mib"], floor["peak_rss_mib"])
    print(ratio_line("idml_write", rate(ours), "zipfile", rate(floor), rss, unit=" paragraphs/s"))


if __name__ == "__main__":
    main()
