"""The package's names for the library's numbers agree with include/kemtiffn.h."""

import ctypes
import io
import os
import re
import tokenize

import pytest

import kemtiffn
from kemtiffn import _constants
from kemtiffn._lib import lib
from conftest import REPOSITORY

HEADER = os.path.join(REPOSITORY, "include", "kemtiffn.h")
PACKAGE = os.path.join(REPOSITORY, "python", "kemtiffn")
# Settings tags the package sets before the header names them (a library
# without them keeps them as plain tags of the settings list).
def header():
    with open(HEADER, encoding="utf-8") as text:
        return text.read()


def defines(prefix):
    found = re.findall(rf"^#define ({prefix}\w+)\s+\(?(-?(?:0x)?[0-9A-Fa-f]+)u?\)?", header(),
                       re.M)
    return {name[len(prefix):]: int(value, 0) for name, value in found}


def enum_tags():
    """The two enums of ...Tag = N: the settings first, then the TIFF tags."""
    blocks = re.findall(r"^enum \{(.*?)^\};", header(), re.M | re.S)
    tagged = [dict((n, int(v)) for n, v in re.findall(r"^\s+(\w+)Tag = (\d+)", block, re.M))
              for block in blocks]
    return [block for block in tagged if block]


@pytest.mark.parametrize("names, prefix", [
    (kemtiffn.Status, "ERR_"), (kemtiffn.TagFlag, "TAG_"), (kemtiffn.Dropped, "KEMT_DROPPED_"),
    (kemtiffn.FactFlag, "KEMT_FACT_"),
])
def test_enums_match_the_header(names, prefix):
    expected = defines(prefix)
    assert expected and {m.name.removeprefix(prefix): m.value
                         for m in names if m.name != "OK"} == expected


def test_types_modes_and_tags_match_the_header():
    types = {name: value for name, value in defines("KEMT_").items()
             if not name.startswith(("DROPPED_", "FACT_", "RUN_"))}
    assert types == {name: kemtiffn.TagType[name].value for name in types}
    assert {kemtiffn.TagType[name] for name in types} == set(kemtiffn.TagType) - {
        kemtiffn.TagType(v) for v in range(types["TAGORLIST"] + 1, 14)}
    for prefix in ("MODE_", "OPENMODE_"):
        assert {n: getattr(_constants, prefix + n) for n in defines(prefix)} == defines(prefix)
    slots = re.findall(r"^\s+\w+\(KEMAPI \*(\w+)\).*?/\* (\d+)", re.search(
        r"typedef struct DriverFns \{(.*?)\} DriverFns;", header(), re.S).group(1), re.M | re.S)
    assert len(slots) == _constants.DRIVER_SLOTS
    assert dict(slots)["SetIOFns"] == str(_constants.DRIVER_SET_IO_FNS)
    access = defines("FILE_ACCESS_")
    assert (_constants.FILE_ACCESS_READ, _constants.FILE_ACCESS_READWRITE) == (
        access["READ"], access["READWRITE"])
    settings, tags = enum_tags()
    assert {m.name: m.value for m in kemtiffn.Tag} == tags
    ours = {m.name: m.value for m in kemtiffn.Setting}
    assert ours == settings


def test_tag_names_are_the_librarys():
    named = {number: lib.KemtTagName(number) for number in range(1 << 16)}
    named = {number: name.decode() for number, name in named.items() if name is not None}
    assert dict(kemtiffn.TAGS) == named
    assert kemtiffn.TAGS["ImageWidth"] == 256 and kemtiffn.TAGS[256] == "ImageWidth"
    assert "Software" in kemtiffn.TAGS and 305 in kemtiffn.TAGS
    assert "NoSuchTag" not in kemtiffn.TAGS and 65001 not in kemtiffn.TAGS
    for missing in ("NoSuchTag", 65001):
        with pytest.raises(KeyError):
            kemtiffn.TAGS[missing]
    assert list(kemtiffn.TAGS) == sorted(named)


def test_the_package_names_its_numbers():
    """No module but the constants one spells a tag, setting or status number."""
    named = {abs(m.value) for kind in (kemtiffn.Tag, kemtiffn.Setting, kemtiffn.Status)
             for m in kind if abs(m.value) >= 254}
    found = []
    for name in sorted(os.listdir(PACKAGE)):
        if not name.endswith(".py") or name == "_constants.py":
            continue
        with open(os.path.join(PACKAGE, name), encoding="utf-8") as source:
            for token in tokenize.generate_tokens(source.readline):
                if token.type == tokenize.NUMBER and token.string.isdigit() and \
                        int(token.string) in named:
                    found.append(f"{name}:{token.start[0]}: {token.string}")
    assert found == []


def test_pages_and_tag_info_speak_in_names(tmp_path):
    path = str(tmp_path / "one.tif")
    with kemtiffn.open(path, "w") as doc:
        doc.append({"ImageWidth": 8, kemtiffn.Tag.BitsPerSample: 8,
                    "PhotometricInterpretation": kemtiffn.Photometric.MINISBLACK,
                    "Software": "here"}, [bytes(8)])
    with kemtiffn.open(path, "r+") as doc:
        page = doc[0]
        assert page.compression is kemtiffn.Compression.NONE
        assert page.photometric is kemtiffn.Photometric.MINISBLACK
        tags = page.tags
        assert tags["Software"] == tags[305] == tags[kemtiffn.Tag.Software] == "here"
        info = tags.info("Software")
        assert info.type is kemtiffn.TagType.ASCII and kemtiffn.TagFlag.WRITE in info.flags
        tags["Artist"] = "me"
        del tags["Software"]
        assert "Software" not in tags and "NoSuchTag" not in tags
        with pytest.raises(KeyError):
            tags["NoSuchTag"]
    with kemtiffn.open(path) as doc:
        assert doc[0].tags.get(305) is None and doc[0].tags[315] == "me"


@pytest.mark.parametrize("names, tag", [
    (kemtiffn.Compression, 259), (kemtiffn.Photometric, 262),
    (kemtiffn.PlanarConfiguration, 284),
])
def test_value_enums_are_the_domains_of_the_tag_facts(names, tag):
    assert sorted(m.value for m in names) == sorted(kemtiffn.tag_facts(tag).values)
