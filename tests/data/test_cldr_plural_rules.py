"""The generated CLDR plural-rule tables: their source, their shape and their telling entries."""

from __future__ import annotations

import hashlib
import importlib.util
import re
from pathlib import Path
from types import ModuleType

import pytest

from vemra._data import cldr_plural_rules as tables
from vemra._data.cldr_plural_rules import CARDINAL_RULES, ORDINAL_RULES

ROOT = Path(__file__).resolve().parents[2]
GENERATOR = ROOT / "scripts" / "generate_cldr_plural_rules.py"
MODULE = ROOT / "src" / "vemra" / "_data" / "cldr_plural_rules.py"

CARDINAL_KEYS = (
    "af ak am an ar ars as asa ast az bal be bem bez bg bho blo bm bn bo br brx bs ca ce ceb cgg "
    "chr ckb cs csw cv cy da de doi dsb dv dz ee el en eo es et eu fa ff fi fil fo fr fur fy ga gd "
    "gl gsw gu guw gv ha haw he hi hnj hr hsb hu hy ia id ie ig ii in io is it iu iw ja jbo jgo ji "
    "jmc jv jw ka kab kaj kcg kde kea kk kkj kl km kn ko kok kok-latn ks ksb ksh ku kw ky lag lb lg "
    "lij lkt lld ln lo lt lv mas mg mgo mk ml mn mo mr ms mt my nah naq nb nd ne nl nn nnh no nqo "
    "nr nso ny nyn om or os osa pa pap pcm pl prg ps pt pt-pt rm ro rof root ru rwk sah saq sat sc "
    "scn sd sdh se seh ses sg sgs sh shi si sk sl sma smi smj smn sms sn so sq sr ss ssy st su sv "
    "sw syr ta te teo th ti tig tk tl tn to tpi tr ts tzm ug uk ur uz ve vec vi vo vun wa wae wo xh "
    "xog yi yo yue zh zu"
).split()
CARDINAL_EMPTY = (
    "bm bo dz hnj id ig ii in ja jbo jv jw kde kea km ko lkt lo ms my nqo osa root sah ses sg su "
    "th to tpi vi wo yo yue zh"
).split()
ORDINAL_KEYS = (
    "af am an ar as ast az bal be bg blo bn bs ca ce cs cv cy da de dsb el en es et eu fa fi fil fr "
    "fy ga gd gl gsw gu he hi hr hsb hu hy ia id ie in is it iw ja ka kk km kn ko kok kok-latn kw ky "
    "lij lld lo lt lv mk ml mn mo mr ms my nb ne nl no or pa pl prg ps pt ro root ru sc scn sd sh si "
    "sk sl sq sr sv sw ta te th tk tl tpi tr uk ur uz vec vi yue zh zu"
).split()
ORDINAL_EMPTY = (
    "af am an ar ast bg bs ce cs cv da de dsb el es et eu fa fi fy gl gsw he hr hsb ia id ie in is "
    "iw ja km kn ko ky lt lv ml mn my nb nl no pa pl prg ps pt root ru sd sh si sk sl sr sw ta te "
    "th tpi tr ur uz yue zh zu"
).split()

FR_MANY = "e = 0 and i != 0 and i % 1000000 = 0 and v = 0 or e != 0..5"
RELATION = re.compile(r"[nivfte](?: % (?:10|100|1000|100000|1000000))? !?= [0-9.,]+")
RANGE_ITEM = re.compile(r"\d+(?:\.\.\d+)?")


def _generator() -> ModuleType:
    spec = importlib.util.spec_from_file_location("generate_cldr_plural_rules", GENERATOR)
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_committed_module_is_the_generators_output() -> None:
    generator = _generator()
    assert MODULE.read_text(encoding="utf-8") == generator.render(generator.DEFAULT_DATA)


def test_digests_name_the_cldr_source_files() -> None:
    data = _generator().DEFAULT_DATA
    assert tables.CLDR_VERSION == "48.2"
    for name, digest in (
        ("plurals.json", tables.CARDINAL_SOURCE_SHA256),
        ("ordinals.json", tables.ORDINAL_SOURCE_SHA256),
    ):
        assert re.fullmatch(r"[0-9a-f]{64}", digest)
        assert hashlib.sha256((data / name).read_bytes()).hexdigest() == digest


def test_generator_check_mode(tmp_path: Path) -> None:
    generator = _generator()
    stale = tmp_path / "rules.py"
    stale.write_text("stale\n", encoding="utf-8")
    assert generator.main(["--output", str(stale), "--check"]) == 1
    assert stale.read_text(encoding="utf-8") == "stale\n"
    assert generator.main(["--output", str(stale)]) == 0
    assert generator.main(["--output", str(stale), "--check"]) == 0
    assert stale.read_text(encoding="utf-8") == MODULE.read_text(encoding="utf-8")


@pytest.mark.parametrize(
    ("table", "keys", "empty"),
    [
        (CARDINAL_RULES, CARDINAL_KEYS, CARDINAL_EMPTY),
        (ORDINAL_RULES, ORDINAL_KEYS, ORDINAL_EMPTY),
    ],
    ids=["cardinal", "ordinal"],
)
def test_keys_in_code_point_order_and_empty_entries(
    table: dict[str, tuple[tuple[str, str], ...]], keys: list[str], empty: list[str]
) -> None:
    assert list(table) == keys
    assert keys == sorted(keys)
    assert [key for key, entries in table.items() if not entries] == empty
    assert table["root"] == ()


def test_table_sizes() -> None:
    assert (len(CARDINAL_RULES), len(ORDINAL_RULES)) == (227, 110)
    assert (len(CARDINAL_EMPTY), len(ORDINAL_EMPTY)) == (35, 68)
    assert set(ORDINAL_RULES) <= set(CARDINAL_RULES)


@pytest.mark.parametrize(
    ("alias", "key", "ordinal_too"),
    [
        ("iw", "he", True),
        ("in", "id", True),
        ("ji", "yi", False),
        ("jw", "jv", False),
        ("mo", "ro", True),
        ("no", "nb", True),
        ("sh", "sr", True),
        ("tl", "fil", True),
        ("kok-latn", "kok", True),
    ],
)
def test_codes_that_carry_another_codes_rules(alias: str, key: str, ordinal_too: bool) -> None:
    assert CARDINAL_RULES[alias] == CARDINAL_RULES[key]
    if ordinal_too:
        assert ORDINAL_RULES[alias] == ORDINAL_RULES[key]
    else:
        assert alias not in ORDINAL_RULES


@pytest.mark.parametrize(
    ("table", "key", "value"),
    [
        (CARDINAL_RULES, "af", (("one", "n = 1"),)),
        (CARDINAL_RULES, "en", (("one", "i = 1 and v = 0"),)),
        (CARDINAL_RULES, "fr", (("one", "i = 0,1"), ("many", FR_MANY))),
        (CARDINAL_RULES, "pt", (("one", "i = 0..1"), ("many", FR_MANY))),
        (CARDINAL_RULES, "pt-pt", (("one", "i = 1 and v = 0"), ("many", FR_MANY))),
        (
            CARDINAL_RULES,
            "ar",
            (
                ("zero", "n = 0"),
                ("one", "n = 1"),
                ("two", "n = 2"),
                ("few", "n % 100 = 3..10"),
                ("many", "n % 100 = 11..99"),
            ),
        ),
        (
            CARDINAL_RULES,
            "ru",
            (
                ("one", "v = 0 and i % 10 = 1 and i % 100 != 11"),
                ("few", "v = 0 and i % 10 = 2..4 and i % 100 != 12..14"),
                (
                    "many",
                    "v = 0 and i % 10 = 0 or v = 0 and i % 10 = 5..9 or v = 0 and i % 100 = 11..14",
                ),
            ),
        ),
        (CARDINAL_RULES, "ja", ()),
        (CARDINAL_RULES, "zh", ()),
        (
            ORDINAL_RULES,
            "en",
            (
                ("one", "n % 10 = 1 and n % 100 != 11"),
                ("two", "n % 10 = 2 and n % 100 != 12"),
                ("few", "n % 10 = 3 and n % 100 != 13"),
            ),
        ),
        (ORDINAL_RULES, "it", (("many", "n = 11,8,80,800"),)),
        (
            ORDINAL_RULES,
            "cy",
            (
                ("zero", "n = 0,7,8,9"),
                ("one", "n = 1"),
                ("two", "n = 2"),
                ("few", "n = 3,4"),
                ("many", "n = 5,6"),
            ),
        ),
        (ORDINAL_RULES, "de", ()),
    ],
)
def test_telling_entries(
    table: dict[str, tuple[tuple[str, str], ...]], key: str, value: tuple[tuple[str, str], ...]
) -> None:
    assert table[key] == value


def test_pt_pt_differs_from_pt_and_is_cardinal_only() -> None:
    assert CARDINAL_RULES["pt"][0] != CARDINAL_RULES["pt-pt"][0]
    assert "pt-pt" not in ORDINAL_RULES


@pytest.mark.parametrize("table", [CARDINAL_RULES, ORDINAL_RULES], ids=["cardinal", "ordinal"])
def test_every_condition_keeps_to_the_rule_subset(
    table: dict[str, tuple[tuple[str, str], ...]],
) -> None:
    order = ["zero", "one", "two", "few", "many"]
    for key, entries in table.items():
        assert key == key.lower() and "_" not in key
        categories = [category for category, _ in entries]
        assert categories == sorted(categories, key=order.index), key
        assert len(set(categories)) == len(categories), key
        for _, condition in entries:
            assert "@" not in condition and condition == condition.strip(), (key, condition)
            for alternative in condition.split(" or "):
                for relation in alternative.split(" and "):
                    assert RELATION.fullmatch(relation), (key, relation)
                    for item in relation.rsplit(" ", 1)[1].split(","):
                        assert RANGE_ITEM.fullmatch(item), (key, relation)
