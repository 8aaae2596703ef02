"""Tag changes that would break a page are refused before anything is written."""

import pytest

import kemtiffn
from conftest import write_gray_pages


def read(path):
    with open(path, "rb") as data:
        return data.read()


def tiled_document(path):
    with kemtiffn.open(path, "w") as doc:
        doc.append({256: 32, 257: 32, 258: 8, 262: 1, 322: 16, 323: 16},
                   [bytes([t]) * 256 for t in range(4)])
    return path


REFUSED = [
    # (what is done, its words in the message)
    (lambda tags, **f: tags.set(273, 5, **f), "locate data"),
    (lambda tags, **f: tags.set("StripByteCounts", (10,), **f), "locate data"),
    (lambda tags, **f: tags.set(256, "wide", **f), "SHORT or LONG, not ASCII"),
    (lambda tags, **f: tags.set(256, 5, kemtiffn.RATIONAL, **f), "not RATIONAL"),
    (lambda tags, **f: tags.set(305, 5, **f), "ASCII, not SHORT"),
    (lambda tags, **f: tags.set("Orientation", 9, **f), "9 is none of"),
    (lambda tags, **f: tags.set(296, 4, **f), "4 is none of"),
    (lambda tags, **f: tags.set(284, 3, **f), "3 is none of"),
    (lambda tags, **f: tags.set(259, 12345, **f), "12345 is none of"),
    (lambda tags, **f: tags.set(254, 8, **f), "bits outside"),
    (lambda tags, **f: tags.set(297, 1, **f), "2 values, not 1"),
    (lambda tags, **f: tags.set(306, "2020", **f), "20 values, not 5"),
    (lambda tags, **f: tags.remove(256, **f), "a page needs it"),
    (lambda tags, **f: tags.remove("ImageLength", **f), "a page needs it"),
    (lambda tags, **f: tags.remove(262, **f), "a page needs it"),
    (lambda tags, **f: tags.remove(273, **f), "a page needs it"),
    (lambda tags, **f: tags.remove(279, **f), "a page needs it"),
]


@pytest.mark.parametrize("edit, words", REFUSED)
def test_breaking_edits_are_refused_and_force_makes_them(tmp_path, edit, words):
    path = write_gray_pages(str(tmp_path / "doc.tif"), 2)
    before = read(path)
    with kemtiffn.open(path, "r+") as doc:
        page = doc[0]
        expected = dict(page.tags)
        with pytest.raises(kemtiffn.TagEditError, match=words) as refusal:
            edit(page.tags)
        assert isinstance(refusal.value, ValueError) and "force=True" in str(refusal.value)
        assert dict(page.tags) == expected
        page.close()
    assert read(path) == before
    with kemtiffn.open(path, "r+") as doc:
        page = doc[0]
        edit(page.tags, force=True)
        assert dict(page.tags) != expected


def test_a_tiled_page_needs_its_tile_tags(tmp_path):
    path = tiled_document(str(tmp_path / "tiled.tif"))
    with kemtiffn.open(path, "r+") as doc:
        tags = doc[0].tags
        for number in (322, 323, 324, 325):
            with pytest.raises(kemtiffn.TagEditError, match="a tiled page needs it"):
                del tags[number]
        assert all(number in tags for number in (322, 323, 324, 325))


def test_sound_edits_pass_and_new_tags_take_the_types_of_their_facts(tmp_path):
    path = write_gray_pages(str(tmp_path / "doc.tif"), 1)
    with kemtiffn.open(path, "r+") as doc:
        tags = doc[0].tags
        tags["Orientation"] = 6
        tags["ResolutionUnit"] = 3
        tags["NewSubfileType"] = 1 | 2
        tags["PageNumber"] = (0, 1)
        tags["DateTime"] = "2026:12:25 08:00:00"
        tags[40000] = "anything goes in a private tag"
        tags[282] = 300  # XResolution: a whole number is 300/1
        del tags["PageName"]
    with kemtiffn.open(path) as doc:
        tags = doc[0].tags
        assert (tags[274], tags[296], tags[254], tags[297]) == (6, 3, 3, (0, 1))
        assert tags[282] == (300, 1) and 285 not in tags
        assert tags.info(254).type is kemtiffn.TagType.LONG
        assert tags.info(274).type is kemtiffn.TagType.SHORT


def test_tag_facts_come_from_the_library():
    facts = kemtiffn.tag_facts(256)
    assert facts.name == "ImageWidth" and facts.required and not facts.locates_data
    assert facts.types == {kemtiffn.TagType.SHORT, kemtiffn.TagType.LONG}
    assert kemtiffn.tag_facts(274).values == tuple(range(1, 9))
    assert kemtiffn.tag_facts(34675).types == {kemtiffn.TagType.UNDEFINED}
    assert kemtiffn.tag_facts(65000) is None
    assert {n for n in kemtiffn.TAGS if kemtiffn.tag_facts(n).locates_data} >= {
        273, 279, 324, 325, 513, 514, 330, 34665, 34853, 40965}
