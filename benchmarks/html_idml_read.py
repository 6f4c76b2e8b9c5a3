"""The HTML and IDML readers against translate-toolkit and bare lxml walks, on generated input.

Usage: .venv/bin/python benchmarks/html_idml_read.py [--paragraphs N] [--keep DIR]

Generates an HTML page of N block units (paragraphs with inline markup, nested lists, tables,
images with alternative text, a head with a description) and an IDML package of N paragraphs
over 100 stories (plain paragraphs, paragraphs of several character ranges with a character
style, line breaks). Then, each in a fresh interpreter so that its peak memory (`ru_maxrss`)
is its own, against the installed compiled package (a neutral working directory, and a check
that the modules imported are the compiled ones):

- "html-vemra": `HtmlExtractor.extract` with projection off, on the page; it also samples the
  size on disk of its spool database;
- "html-vemra-copy": the same on a copy of the page cut at 100,000 units;
- "html-ttk": translate-toolkit's HTML store on that copy (it builds the whole tree);
- "html-lxml": lxml's `iterparse(html=True)` over the page, taking the text of each block
  element and clearing every finished element;
- "html-lxml-xml": the same walk with the XML parser (the page is well-formed): the HTML
  push parser keeps all the input it has read, the XML one does not, so the difference of
  their peaks is the parser's own growth with the page's size;
- "idml-vemra": `IdmlExtractor.extract` with projection off, on the package;
- "idml-lxml": `zipfile` and lxml's `iterparse` over each story in name order, taking the text
  of each ParagraphStyleRange and clearing it.

Prints, for html-translate-toolkit (the copy), html-lxml and idml-lxml,
`<name>: ratio R (vemra X/s, <peer> Y/s, RSS A MiB / B MiB)` with the units per second of the
reader over those of the peer and both peak RSS, then the spool's peak disk use.
"""

from __future__ import annotations

import argparse
import os
import shutil
import sys
import tempfile
import threading
import time
import zipfile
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

COPY_UNITS = 100_000
STORIES = 100
PHASES = (
    "html-vemra",
    "html-vemra-copy",
    "html-ttk",
    "html-lxml",
    "html-lxml-xml",
    "idml-vemra",
    "idml-lxml",
)
BLOCK_TAGS = frozenset(
    "p h1 h2 h3 h4 h5 h6 li td th dt dd caption figcaption blockquote label option title".split()
)
PACKAGE_NAMESPACE = "http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging"


# ---------------------------------------------------------------------------------------------
# Inputs


def html_blocks(count: int) -> Any:
    """Markup of `count` block units, in groups of ten: six paragraphs (one holding an image),
    a list with a nested list, a table of two cells and a heading."""
    number = 0
    while number < count:
        group = number // 10
        left = count - number
        if left >= 10:
            yield (
                f"<h2>Section {group} – Überblick</h2>\n"
                f'<p>Paragraph {number} with <b>bold</b>, <a href="/page/{group}">a link</a> and '
                f"<em>emphasis</em> – ünïcödé ✓.</p>\n"
                f"<p>Second paragraph {group} holding an image "
                f'<img src="i{group}.png" alt="Picture {group}"/> and <code>code</code>.</p>\n'
                f"<p>Third {group}: plain text that runs on for a while, as body text does.</p>\n"
                f'<p>Fourth {group} <span class="x">span <i>nested</i></span> end.</p>\n'
                f"<ul><li>Item {group}<ul><li>Nested item {group}</li></ul></li></ul>\n"
                f"<table><tr><td>Cell {group} a</td><td>Cell <strong>{group}</strong> b</td>"
                f"</tr></table>\n"
            )
            number += 10
        else:
            for _ in range(left):
                yield f"<p>Tail paragraph {number}.</p>\n"
                number += 1


def write_html(path: Path, blocks: int) -> None:
    with path.open("w", encoding="utf-8", newline="\n") as out:
        out.write(
            '<html lang="de"><head><meta charset="utf-8"/><title>Benchmark page</title>'
            '<meta name="description" content="A generated page"/></head><body>\n'
        )
        # The title counts as one of the units.
        chunk: list[str] = []
        for piece in html_blocks(max(blocks - 1, 0)):
            chunk.append(piece)
            if len(chunk) == 1024:
                out.write("".join(chunk))
                chunk.clear()
        out.write("".join(chunk))
        out.write("</body></html>\n")


def idml_paragraph(number: int, styled_every: int = 4) -> str:
    """Paragraph `number`: the last of every `styled_every` (none for 0) has three character
    ranges, one of them with a character style; the others have one range."""
    if styled_every and number % styled_every == styled_every - 1:
        return (
            '<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/Body">'
            '<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/$ID/[No character style]">'
            f"<Content>Styled paragraph {number}, </Content></CharacterStyleRange>"
            '<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/Bold">'
            "<Content>bold words</Content></CharacterStyleRange>"
            "<CharacterStyleRange><Content> and the rest – ünïcödé.</Content><Br/>"
            "</CharacterStyleRange></ParagraphStyleRange>\n"
        )
    return (
        '<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/Body">'
        '<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/$ID/[No character style]">'
        f"<Content>Paragraph {number} of the story, with some body text – Überblick.</Content>"
        "</CharacterStyleRange></ParagraphStyleRange>\n"
    )


def idml_table_paragraph(story: int, number: int) -> str:
    """A paragraph around a table of two cells, each holding paragraph `number` and the next:
    the reader takes the cells' units first, then the outer paragraph's own text."""
    cells = "".join(
        f'<Cell Self="c{story}_{cell}">{idml_paragraph(number + cell, 0)}</Cell>'
        for cell in range(2)
    )
    return (
        '<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/Body">'
        f"<CharacterStyleRange><Content>Table {story}: </Content>"
        f'<Table Self="t{story}">{cells}</Table></CharacterStyleRange></ParagraphStyleRange>\n'
    )


def write_idml(
    path: Path,
    paragraphs: int,
    *,
    stories: int = STORIES,
    styled_every: int = 4,
    tables_every: int = 0,
) -> None:
    """`paragraphs` paragraphs spread over `stories` stories; with `tables_every`, every story
    whose number is a multiple of it ends with a paragraph around a table
    (`idml_table_paragraph`), beyond the count."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(
            "mimetype", "application/vnd.adobe.indesign-idml-package", zipfile.ZIP_STORED
        )
        archive.writestr("designmap.xml", '<?xml version="1.0"?><Document/>')
        per_story, extra = divmod(paragraphs, stories)
        number = 0
        for story in range(stories):
            count = per_story + (1 if story < extra else 0)
            with archive.open(f"Stories/Story_u{story:03d}.xml", "w") as member:
                member.write(
                    (
                        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                        f'<idPkg:Story xmlns:idPkg="{PACKAGE_NAMESPACE}" DOMVersion="8.0">'
                        f'<Story Self="u{story:03d}">\n'
                    ).encode()
                )
                chunk: list[str] = []
                for _ in range(count):
                    chunk.append(idml_paragraph(number, styled_every))
                    number += 1
                    if len(chunk) == 1024:
                        member.write("".join(chunk).encode())
                        chunk.clear()
                if tables_every and story % tables_every == 0:
                    chunk.append(idml_table_paragraph(story, number))
                member.write("".join(chunk).encode())
                member.write(b"</Story></idPkg:Story>\n")


# ---------------------------------------------------------------------------------------------
# Phases (each in its own interpreter)


class SpoolWatcher:
    """Samples the disk use of the spool databases in one directory until stopped: the files
    `filename` in its subdirectories named from `prefix`, every `interval` seconds (each
    sample takes the interpreter lock from the pass it measures)."""

    def __init__(
        self,
        directory: str,
        prefix: str = "vemra-html-import-",
        filename: str = "pending.sqlite3",
        interval: float = 0.02,
    ) -> None:
        self.directory = directory
        self.prefix = prefix
        self.filename = filename
        self.interval = interval
        self.peak = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self) -> SpoolWatcher:
        self._thread.start()
        return self

    def __exit__(self, *_exc: object) -> None:
        self._stop.set()
        self._thread.join()

    def _run(self) -> None:
        while not self._stop.wait(self.interval):
            used = 0
            for entry in os.scandir(self.directory):
                if entry.name.startswith(self.prefix):
                    try:
                        used += os.stat(os.path.join(entry.path, self.filename)).st_blocks * 512
                    except OSError:
                        continue
            self.peak = max(self.peak, used)


def run_html_vemra(path: Path) -> dict[str, float]:
    import vemra.parsers.html.extraction as extraction
    import vemra.parsers.projection as projection

    require_installed_build(extraction, projection)
    spool_directory = tempfile.mkdtemp(prefix="bench-spool-")
    tempfile.tempdir = spool_directory
    count = 0
    with SpoolWatcher(spool_directory) as watcher:
        for _unit_id, _data in extraction.HtmlExtractor(str(path)).extract(
            include_tags=False, runtime_placeholders=False, inline_placeholders=False
        ):
            count += 1
    shutil.rmtree(spool_directory)
    return {"units": count, "spool_peak_bytes": watcher.peak}


def run_html_ttk(path: Path) -> dict[str, float]:
    from translate.storage import html

    with path.open("rb") as stream:
        store = html.htmlfile(inputfile=stream)
    return {"units": sum(1 for unit in store.units if unit.source)}


def run_html_lxml(path: Path, html: bool) -> dict[str, float]:
    from lxml import etree

    count = 0
    for event, element in etree.iterparse(
        str(path), events=("start", "end"), html=html, recover=html, no_network=True
    ):
        if event != "end":
            continue
        tag = element.tag
        if isinstance(tag, str) and tag.lower() in BLOCK_TAGS:
            if "".join(element.itertext()).strip():
                count += 1
        elif tag == "img" and (element.get("alt") or "").strip():
            count += 1
        elif tag == "meta" and element.get("name") == "description":
            count += 1
        tail = element.tail
        element.clear()
        element.tail = tail
        parent = element.getparent()
        if parent is not None:
            while element.getprevious() is not None:
                del parent[0]
    return {"units": count}


def run_idml_vemra(path: Path) -> dict[str, float]:
    import vemra.parsers.idml.extraction as extraction

    require_installed_build(extraction)
    count = 0
    for _unit_id, _data in extraction.IdmlExtractor(str(path)).extract(
        include_tags=False, runtime_placeholders=False, inline_placeholders=False
    ):
        count += 1
    return {"units": count}


def run_idml_lxml(path: Path) -> dict[str, float]:
    from lxml import etree

    count = 0
    with zipfile.ZipFile(path) as archive:
        names = sorted(
            name
            for name in archive.namelist()
            if name.startswith("Stories/Story_") and name.endswith(".xml")
        )
        for name in names:
            with archive.open(name) as member:
                for _event, element in etree.iterparse(
                    member,
                    events=("end",),
                    tag="{*}ParagraphStyleRange",
                    no_network=True,
                    resolve_entities=False,
                ):
                    text = "".join(node.text or "" for node in element.iter("{*}Content"))
                    if text.strip():
                        count += 1
                    element.clear()
                    parent = element.getparent()
                    if parent is not None:
                        while element.getprevious() is not None:
                            del parent[0]
    return {"units": count}


def prepare(phase: str) -> None:
    """Imports what the phase uses, so that the timing leaves the imports out."""
    if phase.startswith("html-vemra"):
        import vemra.parsers.html.extraction  # noqa: F401
    elif phase == "idml-vemra":
        import vemra.parsers.idml.extraction  # noqa: F401
    elif phase == "html-ttk":
        from translate.storage import html  # noqa: F401
    else:
        from lxml import etree  # noqa: F401


def run(phase: str, path: Path) -> dict[str, float]:
    prepare(phase)
    start = time.perf_counter()
    if phase in ("html-vemra", "html-vemra-copy"):
        figures = run_html_vemra(path)
    elif phase == "html-ttk":
        figures = run_html_ttk(path)
    elif phase == "html-lxml":
        figures = run_html_lxml(path, html=True)
    elif phase == "html-lxml-xml":
        figures = run_html_lxml(path, html=False)
    elif phase == "idml-vemra":
        figures = run_idml_vemra(path)
    else:
        figures = run_idml_lxml(path)
    figures["seconds"] = time.perf_counter() - start
    figures["peak_rss_mib"] = peak_rss_mib()
    return figures


def rate(figures: dict[str, float]) -> float:
    return figures["units"] / figures["seconds"]


def comparison(name: str, ours: dict[str, float], peer_name: str, peer: dict[str, float]) -> str:
    rss = (ours["peak_rss_mib"], peer["peak_rss_mib"])
    return ratio_line(name, rate(ours), peer_name, rate(peer), rss)


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--paragraphs", type=int, default=1_000_000)
    parser.add_argument(
        "--keep", type=Path, default=None, help="directory for the generated files (kept)"
    )
    parser.add_argument("--phase", choices=PHASES, help=argparse.SUPPRESS)
    parser.add_argument("--file", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.phase is not None:
        print_figures(run(args.phase, args.file))
        return

    directory = args.keep or Path(tempfile.mkdtemp(prefix="vemra-html-idml-bench-"))
    directory.mkdir(parents=True, exist_ok=True)
    page = directory / "bench.html"
    copy = directory / "bench-copy.html"
    package = directory / "bench.idml"
    start = time.perf_counter()
    write_html(page, args.paragraphs)
    write_html(copy, min(args.paragraphs, COPY_UNITS))
    write_idml(package, args.paragraphs)
    page_mib = page.stat().st_size / (1 << 20)
    print(
        f"generated {args.paragraphs:,} units: HTML {page_mib:.1f} MiB, "
        f"IDML {package.stat().st_size / (1 << 20):.1f} MiB over {STORIES} stories, "
        f"in {time.perf_counter() - start:.1f} s"
    )

    inputs = {
        "html-vemra-copy": copy,
        "html-ttk": copy,
        "idml-vemra": package,
        "idml-lxml": package,
    }
    results: dict[str, dict[str, float]] = {}
    for phase in PHASES:
        figures = run_phase(__file__, phase, "--file", str(inputs.get(phase, page)))
        results[phase] = figures
        print(
            f"  {phase:16} {figures['units']:>10,.0f} units {figures['seconds']:8.2f} s "
            f"{rate(figures):>10,.0f} units/s  peak RSS {figures['peak_rss_mib']:7.1f} MiB"
        )
    growth = results["html-lxml"]["peak_rss_mib"] - results["html-lxml-xml"]["peak_rss_mib"]
    print(
        f"HTML parser growth: the bare HTML walk peaks {growth:.1f} MiB above the XML walk "
        f"of the same {page_mib:.1f} MiB page"
    )
    if args.keep is None:
        shutil.rmtree(directory)
    print(
        comparison(
            "html-translate-toolkit",
            results["html-vemra-copy"],
            "translate-toolkit",
            results["html-ttk"],
        )
    )
    print(comparison("html-lxml", results["html-vemra"], "lxml", results["html-lxml"]))
    print(comparison("idml-lxml", results["idml-vemra"], "lxml", results["idml-lxml"]))
    spool = max(
        results["html-vemra"]["spool_peak_bytes"], results["html-vemra-copy"]["spool_peak_bytes"]
    )
    print(f"spool peak disk use: {spool / 1024:.1f} KiB")


if __name__ == "__main__":
    main()
