"""convert_interchange: the argument checks in their order, the TMX <-> XLIFF roads against golden
files, the byte copy of a same-format conversion, and where it declines or fails."""

from __future__ import annotations

import inspect
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from vemra import _travex

GOLDEN = Path(__file__).resolve().parent / "golden"


def tmx(body: str, header: str = 'srclang="en" tgtlang="de"') -> str:
    return f'<?xml version="1.0"?><tmx version="1.4"><header {header}/><body>{body}</body></tmx>'


def tu(source: str, target: str | None = None, tuid: str = "") -> str:
    attribute = f' tuid="{tuid}"' if tuid else ""
    tuvs = f'<tuv xml:lang="en"><seg>{source}</seg></tuv>'
    if target is not None:
        tuvs += f'<tuv xml:lang="de"><seg>{target}</seg></tuv>'
    return f"<tu{attribute}>{tuvs}</tu>"


def xliff_file(target: str, units: str, original: str = "f") -> str:
    return (
        f'<file original="{original}" source-language="en" target-language="{target}" '
        f'datatype="plaintext"><body>{units}</body></file>'
    )


def xliff(*files: str) -> str:
    return (
        '<?xml version="1.0"?><xliff version="1.2" '
        'xmlns="urn:oasis:names:tc:xliff:document:1.2">' + "".join(files) + "</xliff>"
    )


def trans_unit(unit_id: str, source: str, target: str | None = None) -> str:
    inner = f"<source>{source}</source>"
    if target is not None:
        inner += f"<target>{target}</target>"
    return f'<trans-unit id="{unit_id}">{inner}</trans-unit>'


def test_signature() -> None:
    assert str(inspect.signature(_travex.convert_interchange)) == (
        "(source_path, target_path, input_format, output_format, source_language=None, "
        "target_language=None, mode='full', copy_if_same=False)"
    )


@pytest.mark.parametrize(
    ("source", "input_format", "output_format", "options", "golden", "count"),
    [
        ("plain.tmx", "tmx", "xliff", {"target_language": "de-DE"}, "from_tmx.xlf", 3),
        ("plain.tmx", "tmx", "tmx", {}, "from_tmx.tmx", 3),
        ("plain.xlf", "xliff", "tmx", {}, "from_xliff.tmx", 4),
        ("plain.xlf", "xliff", "xliff", {}, "from_xliff.xlf", 4),
    ],
)
def test_conversion_matches_the_golden_file(
    tmp_path: Path,
    source: str,
    input_format: str,
    output_format: str,
    options: dict[str, Any],
    golden: str,
    count: int,
) -> None:
    target = tmp_path / golden
    result = _travex.convert_interchange(
        str(GOLDEN / source), str(target), input_format, output_format, **options
    )
    assert result == count
    assert target.read_bytes() == (GOLDEN / golden).read_bytes()


@pytest.mark.parametrize(("input_format", "output_format"), [("tmx", "xliff"), ("xliff", "tmx")])
def test_round_trip_keeps_texts_and_escaped_markup(
    tmp_path: Path, temp_file: Callable[..., Path], input_format: str, output_format: str
) -> None:
    texts = ["<b>bold</b> &amp; \"quoted\" 'single'", "tab\there\nline", "😀 ünïcödé", ""]
    if input_format == "tmx":
        source = temp_file(
            tmx(
                "".join(
                    tu(_escape(t), _escape(t.upper()), tuid=f"u{i}") for i, t in enumerate(texts)
                )
            ),
            "in.tmx",
        )
    else:
        units = "".join(
            trans_unit(f"u{i}", _escape(t), _escape(t.upper())) for i, t in enumerate(texts)
        )
        source = temp_file(xliff(xliff_file("de", units)), "in.xlf")
    there = tmp_path / f"there.{output_format}"
    back = tmp_path / f"back.{input_format}"
    assert _travex.convert_interchange(str(source), str(there), input_format, output_format) == 4
    # TMX heads name no target, so the way back to XLIFF names it.
    back_options = {"target_language": "de"} if input_format == "xliff" else {}
    assert (
        _travex.convert_interchange(
            str(there), str(back), output_format, input_format, **back_options
        )
        == 4
    )
    reader = _travex.Reader(str(back), input_format)
    records = reader.read_batch()
    reader.close()
    assert [(r[2], r[4][0][1]) for r in records] == [(t, t.upper()) for t in texts]


def _escape(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


@pytest.mark.parametrize(
    ("input_format", "output_format", "body"),
    [
        (
            "tmx",
            "xliff",
            tmx(tu("a", "b") + '<tu><tuv xml:lang="en"><seg>flat <ph x="1"/></seg></tuv></tu>'),
        ),
        (
            "tmx",
            "tmx",
            tmx(
                tu("a", "b") + '<tu><tuv xml:lang="en"><seg><bpt i="1">&lt;b&gt;</bpt>'
                'flat<ept i="1">&lt;/b&gt;</ept></seg></tuv></tu>'
            ),
        ),
        ("xliff", "tmx", xliff(xliff_file("de", trans_unit("1", 'a <g id="1">flat</g>', "c")))),
        ("xliff", "xliff", xliff(xliff_file("de", trans_unit("1", 'flat <x id="1"/>', "c")))),
    ],
)
def test_inline_codes_are_never_flattened(
    tmp_path: Path, temp_file: Callable[..., Path], input_format: str, output_format: str, body: str
) -> None:
    source = temp_file(body, f"in.{input_format}")
    target = tmp_path / "out"
    assert (
        _travex.convert_interchange(str(source), str(target), input_format, output_format) is None
    )
    # Whatever the declined call left is a head and plain units only, never a unit without its codes.
    assert "flat" not in target.read_text(encoding="utf-8")


@pytest.mark.parametrize(
    ("arguments", "message"),
    [
        (("po", "docx", "auto"), "format_name must be 'tmx' or 'xliff', got \"docx\""),
        (
            ("po", "tmx", "full"),
            "PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got \"full\"",
        ),
        (
            ("po", "xliff", "Auto"),
            "PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got \"Auto\"",
        ),
        (("TMX", "po", "bad"), "format_name must be 'tmx' or 'xliff', got \"TMX\""),
        (("xliff", "po", "auto"), "mode must be 'full', 'text', or 'text_status', got \"auto\""),
        (("TMX", "xliff", "bad"), "format_name must be 'tmx' or 'xliff', got \"TMX\""),
        (("tmx", "docx", "bad"), "format_name must be 'tmx' or 'xliff', got \"docx\""),
        (("xliff", "tmx", "auto"), "mode must be 'full', 'text', or 'text_status', got \"auto\""),
        (("xliff", "tmx", "Full"), "mode must be 'full', 'text', or 'text_status', got \"Full\""),
        (("tmx\n", "xliff", "full"), "format_name must be 'tmx' or 'xliff', got \"tmx\\n\""),
    ],
)
def test_argument_errors_touch_no_file(
    tmp_path: Path, arguments: tuple[str, str, str], message: str
) -> None:
    input_format, output_format, mode = arguments
    target = tmp_path / "out"
    with pytest.raises(ValueError) as caught:
        _travex.convert_interchange(
            str(tmp_path / "missing"), str(target), input_format, output_format, mode=mode
        )
    assert str(caught.value) == message
    assert not target.exists()


def test_po_to_po_returns_none_without_looking_at_the_file(tmp_path: Path) -> None:
    target = tmp_path / "out.po"
    assert (
        _travex.convert_interchange(
            str(tmp_path / "missing.po"), str(target), "po", "po", mode="bad"
        )
        is None
    )
    assert not target.exists()


@pytest.mark.parametrize(
    ("arguments", "name", "expected"),
    [
        ((1, "b", "tmx", "xliff"), "source_path", "str"),
        (("a", None, "tmx", "xliff"), "target_path", "str"),
        (("a", "b", b"tmx", "xliff"), "input_format", "str"),
        (("a", "b", "tmx", "xliff", 5), "source_language", "str"),
        (("a", "b", "tmx", "xliff", None, None, None), "mode", "str"),
        (("a", "b", "tmx", "xliff", None, None, "full", 1), "copy_if_same", "bool"),
    ],
)
def test_wrong_types_fail_before_anything_else(
    arguments: tuple[Any, ...], name: str, expected: str
) -> None:
    with pytest.raises(TypeError, match=f"argument '{name}'.*'{expected}'"):
        _travex.convert_interchange(*arguments)


def test_copy_is_byte_identical_and_counts_complex_units(
    tmp_path: Path, temp_file: Callable[..., Path]
) -> None:
    text = tmx(
        "\n  <!-- kept as it is -->\n  " + tu("a", "b", tuid="1") + '<tu tuid="2" usagecount="3">'
        '<tuv xml:lang="en"><seg>c</seg></tuv></tu>\n',
        header='srclang="en" tgtlang="de" creationtool="Other"',
    )
    source = temp_file(text, "in.tmx")
    target = tmp_path / "out.tmx"
    target.write_text("old contents that are replaced")
    assert (
        _travex.convert_interchange(str(source), str(target), "tmx", "tmx", copy_if_same=True) == 2
    )
    assert target.read_bytes() == source.read_bytes()
    # Languages that match once normalised still copy; a conversion would decline at the complex unit.
    other = tmp_path / "other.tmx"
    result = _travex.convert_interchange(
        str(source), str(other), "tmx", "tmx", "EN", "DE", copy_if_same=True
    )
    assert result == 2
    assert other.read_bytes() == source.read_bytes()


@pytest.mark.parametrize(
    "options",
    [
        {"mode": "text", "copy_if_same": True},
        {"source_language": "en", "copy_if_same": True},
        {"source_language": "en", "target_language": "fr", "copy_if_same": True},
        {"copy_if_same": False},
    ],
)
def test_copy_is_refused_and_the_file_converted(
    tmp_path: Path, temp_file: Callable[..., Path], options: dict[str, Any]
) -> None:
    source = temp_file(
        tmx(tu("a", "b", tuid="1"), header='srclang="en" tgtlang="de" creationtool="X"'), "in.tmx"
    )
    target = tmp_path / "out.tmx"
    assert _travex.convert_interchange(str(source), str(target), "tmx", "tmx", **options) == 1
    assert target.read_bytes() != source.read_bytes()
    assert target.read_text(encoding="utf-8").startswith(
        '<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4">'
    )


def test_strict_checks_apply_only_to_the_copy(
    tmp_path: Path, temp_file: Callable[..., Path]
) -> None:
    source = temp_file(tmx("<!-- \x01 -->" + tu("a", "b")), "in.tmx")
    target = tmp_path / "out.tmx"
    with pytest.raises(
        ValueError, match=r"^XML comment contains character U\+0001, which is not permitted"
    ):
        _travex.convert_interchange(str(source), str(target), "tmx", "tmx", copy_if_same=True)
    assert not target.exists()
    assert _travex.convert_interchange(str(source), str(target), "tmx", "tmx") == 1


@pytest.mark.parametrize(
    ("name", "body", "input_format", "output_format", "options", "result", "leaves_file"),
    [
        (
            "no_target_to_xliff",
            tmx(tu("a", "b"), header='srclang="en"'),
            "tmx",
            "xliff",
            {},
            None,
            False,
        ),
        ("no_target_to_tmx", tmx(tu("a", "b"), header='srclang="en"'), "tmx", "tmx", {}, 1, True),
        ("no_source", tmx(tu("a", "b"), header='tgtlang="de"'), "tmx", "tmx", {}, None, False),
        (
            "two_targets",
            xliff(xliff_file("de", trans_unit("1", "a")), xliff_file("fr", trans_unit("2", "b"))),
            "xliff",
            "tmx",
            {},
            None,
            True,
        ),
        ("empty", tmx(""), "tmx", "xliff", {}, 0, True),
        (
            "requested_target",
            tmx(tu("a", "b"), header='srclang="en"'),
            "tmx",
            "xliff",
            {"target_language": "de"},
            1,
            True,
        ),
    ],
)
def test_header_declines_and_edges(
    tmp_path: Path,
    temp_file: Callable[..., Path],
    name: str,
    body: str,
    input_format: str,
    output_format: str,
    options: dict[str, Any],
    result: int | None,
    leaves_file: bool,
) -> None:
    source = temp_file(body, f"{name}.in")
    target = tmp_path / f"{name}.out"
    assert (
        _travex.convert_interchange(
            str(source), str(target), input_format, output_format, **options
        )
        == result
    )
    assert target.exists() == leaves_file


def test_empty_file_gives_head_and_tail(tmp_path: Path, temp_file: Callable[..., Path]) -> None:
    source = temp_file(tmx("", header='srclang="en" tgtlang="de"'), "in.tmx")
    target = tmp_path / "out.xlf"
    assert _travex.convert_interchange(str(source), str(target), "tmx", "xliff") == 0
    assert target.read_text(encoding="utf-8") == (
        '<?xml version="1.0" encoding="UTF-8"?><xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" '
        'version="1.2"><file original="vemra" datatype="plaintext" source-language="en" '
        'target-language="de"><header/><body></body></file></xliff>\n'
    )


@pytest.mark.parametrize(
    ("units", "datatype"),
    [
        ('<trans-unit id="1"><source>a</source></trans-unit>', "html"),
        ('<trans-unit id="1"/>', "html"),
    ],
)
def test_xliff_datatype_comes_from_the_first_unit(
    tmp_path: Path, temp_file: Callable[..., Path], units: str, datatype: str
) -> None:
    body = xliff(
        f'<file original="f" source-language="en" target-language="de" datatype="{datatype}"><body>'
        f"{units}</body></file>"
    )
    source = temp_file(body, "in.xlf")
    target = tmp_path / "out.xlf"
    assert _travex.convert_interchange(str(source), str(target), "xliff", "xliff") == 1
    assert f'datatype="{datatype}"' in target.read_text(encoding="utf-8")


@pytest.mark.parametrize(
    ("body", "error", "message"),
    [
        (None, FileNotFoundError, "No such file or directory"),
        (
            tmx('<tu><tuv xml:lang="en"><seg>x</tuv></tu>'),
            ValueError,
            'invalid XML: end tag "tuv" does not match the start tag "seg" at line 1, column ',
        ),
        ('<?xml version="1.0"?><html/>', ValueError, "expected TMX XML root, found html"),
    ],
)
def test_reading_errors(
    tmp_path: Path,
    temp_file: Callable[..., Path],
    body: str | None,
    error: type[Exception],
    message: str,
) -> None:
    source = tmp_path / "missing.tmx" if body is None else temp_file(body, "in.tmx")
    target = tmp_path / "out.xlf"
    with pytest.raises(error) as caught:
        _travex.convert_interchange(str(source), str(target), "tmx", "xliff")
    assert message in str(caught.value)


def test_a_file_is_never_converted_onto_itself(temp_file: Callable[..., Path]) -> None:
    text = tmx(tu("a", "b"))
    source = temp_file(text, "in.tmx")
    for copy_if_same in (False, True):
        with pytest.raises(ValueError, match="^source_path and target_path name the same file: "):
            _travex.convert_interchange(
                str(source), str(source), "tmx", "tmx", copy_if_same=copy_if_same
            )
    assert source.read_text(encoding="utf-8") == text


def test_unwritable_target_is_an_os_error(tmp_path: Path, temp_file: Callable[..., Path]) -> None:
    source = temp_file(tmx(tu("a", "b")), "in.tmx")
    with pytest.raises(FileNotFoundError):
        _travex.convert_interchange(str(source), str(tmp_path / "no" / "out.tmx"), "tmx", "tmx")
