"""Writing pages: insert, append, replace; tag values and the types they get."""

import fractions
import hashlib

import pytest

import kemtiffn
from conftest import gray_strip, page_names, write_gray_pages


def test_insert_append_replace_place_pages(tmp_path, open_doc):
    path = write_gray_pages(str(tmp_path / "doc.tif"), 3)
    with open_doc(path, "r+") as doc:
        doc.insert(0, {256: 16, 258: 8, 285: "front"}, [gray_strip(16, 2, 9)])
        doc.insert(2, {256: 16, 258: 8, 285: "middle"}, [gray_strip(16, 2, 9)])
        doc.insert(-1, {256: 16, 258: 8, 285: "before last"}, [gray_strip(16, 2, 9)])
        doc.insert(len(doc), {256: 16, 258: 8, 285: "end"}, [gray_strip(16, 2, 9)])
        doc.replace(1, {256: 4, 258: 8, 285: "replaced"}, [b"\x01\x02\x03\x04"])
        for bad in (len(doc) + 1, -len(doc) - 1):
            with pytest.raises(IndexError):
                doc.insert(bad, {}, [b"x"])
        with pytest.raises(IndexError):
            doc.replace(len(doc), {}, [b"x"])
    assert page_names(path) == ["front", "replaced", "middle", "page 1", "before last",
                                "page 2", "end"]
    with open_doc(path) as doc:
        assert doc[1].strips() == [b"\x01\x02\x03\x04"] and doc[1].shape == (1, 4)


def test_tag_values_round_trip_with_their_types(tmp_path, open_doc):
    path = str(tmp_path / "values.tif")
    given = {
        256: 8, 258: 8, 262: 1,
        269: "naïve name",                              # UTF-8 in an ASCII value
        282: (72, 1),                                   # a RATIONAL tag given a pair
        283: fractions.Fraction(144, 2),                # and a Fraction (72/1)
        318: (kemtiffn.Rational(3127, 10000), kemtiffn.Rational(3290, 10000)),
        305: "line 1\0line 2",                          # NUL-separated strings stay whole
        37000: b"\x00\xffraw",                          # bytes: BYTE
        37001: (1, 2, 70000),                           # wider than SHORT: LONG
        37002: 7,                                       # SHORT
        37003: kemtiffn.Value(kemtiffn.LONG, 7),        # explicit type
        37004: 2.5,                                     # float: RATIONAL 5/2
        37005: (),                                      # no elements
    }
    with open_doc(path, "w") as doc:
        doc.append(given, [bytes(8)])
    with open_doc(path) as doc:
        tags = doc[0].tags
        assert tags[269] == "naïve name" and tags[305] == "line 1\0line 2"
        assert tags[282] == (72, 1) and tags[283] == (72, 1)
        assert tags[318] == ((3127, 10000), (3290, 10000))
        assert tags[37000] == b"\x00\xffraw"
        assert tags[37001] == (1, 2, 70000) and tags.info(37001).type == kemtiffn.LONG
        assert tags[37002] == 7 and tags.info(37002).type == kemtiffn.SHORT
        assert tags.info(37003).type == kemtiffn.LONG
        assert tags[37004] == (5, 2)
        assert tags[37005] == () and tags.info(37005).count == 0


@pytest.mark.parametrize("value, error", [
    (-1, ValueError), (1 << 32, ValueError), ((1, -2), ValueError), ([1, "x"], ValueError),
    (kemtiffn.Value(kemtiffn.ASCII, 5), TypeError), (kemtiffn.Value(9, 5), ValueError),
])
def test_values_the_model_cannot_hold_are_refused_before_anything_is_written(
        tmp_path, value, error):
    path = write_gray_pages(str(tmp_path / "doc.tif"), 1)
    with open(path, "rb") as data:
        before = hashlib.sha256(data.read()).hexdigest()
    with kemtiffn.open(path, "r+") as doc:
        with pytest.raises(error):
            doc.append({256: 8, 40000: value}, [bytes(8)])
        with pytest.raises(error):
            doc[0].tags[40000] = value
        assert len(doc) == 1
    with open(path, "rb") as data:
        assert hashlib.sha256(data.read()).hexdigest() == before
    with kemtiffn.open(path, "r+") as doc:
        for number, error in ((70000, ValueError), (-1, ValueError), ("256", KeyError),
                              ("NoSuchTag", KeyError), (2.0, TypeError)):
            with pytest.raises(error):
                doc.append({number: 1}, [bytes(8)])
            with pytest.raises(error):
                doc[0].tags[number] = 1
        with pytest.raises(TypeError, match="in a list"):
            doc.append({256: 8}, bytes(8))
        assert len(doc) == 1


def test_data_location_tags_come_from_the_strips(tmp_path):
    """A copied page's StripOffsets and StripByteCounts name the old file; the write makes
    its own."""
    source = write_gray_pages(str(tmp_path / "source.tif"), 2, rows=4)
    target = str(tmp_path / "target.tif")
    with kemtiffn.open(source) as old, kemtiffn.open(target, "w") as new:
        for page in old:
            tags = dict(page.tags)
            tags.update({273: 99999, 279: 1, 34665: 4})  # nowhere in the new file
            new.append(tags, page.strips())
    with kemtiffn.open(source) as old, kemtiffn.open(target) as new:
        for mine, theirs in zip(new, old):
            assert mine.strips() == theirs.strips()
            assert mine.tags[285] == theirs.tags[285] and 34665 not in mine.tags


def test_strips_may_be_any_bytes_like_object(tmp_path):
    import array

    path = str(tmp_path / "doc.tif")
    rows = [bytearray(b"\x01" * 8), memoryview(b"\x02" * 8), array.array("B", [3] * 8)]
    with kemtiffn.open(path, "w") as doc:
        doc.append({256: 8, 258: 8, 278: 1}, rows)
        with pytest.raises(TypeError):
            doc.append({256: 8}, ["text"])
        assert len(doc) == 1
    with kemtiffn.open(path) as doc:
        assert doc[0].strips() == [b"\x01" * 8, b"\x02" * 8, b"\x03" * 8]


def test_mode_w_starts_a_new_document_and_mode_a_creates_one(tmp_path, open_doc):
    path = write_gray_pages(str(tmp_path / "doc.tif"), 3)
    with open_doc(path, "w") as doc:
        assert len(doc) == 0
    fresh = str(tmp_path / "fresh.tif")
    with open_doc(fresh, "a") as doc:
        assert len(doc) == 0
        doc.append({256: 8}, [b"\x00"])
    with open_doc(tmp_path / "fresh.tif", "a") as doc:  # any path-like object
        assert len(doc) == 1
    with pytest.raises(ValueError):
        open_doc(fresh, "rw")
    with pytest.raises(ValueError):
        open_doc(fresh, "w", byte_order="BE")
    with pytest.raises(ValueError, match="null"):
        open_doc(fresh + "\0.other", "w")


def test_durable_documents_write_as_usual(tmp_path, open_doc):
    path = str(tmp_path / "durable.tif")
    with open_doc(path, "w", durable=True) as doc:
        doc.append({256: 8, 258: 8}, [bytes(8)])
        doc.append({256: 8, 258: 8}, [bytes(8)])
        doc.move(1, 1, 0)
    with open_doc(path) as doc:
        assert len(doc) == 2


@pytest.mark.parametrize("change", [
    lambda doc: doc.insert(1, {256: 8, 258: 8, 278: 1}, [bytes(8)] * 3),
    lambda doc: doc.append({256: 8, 258: 8, 278: 1}, [bytes(8)] * 3),
    lambda doc: doc.replace(1, {256: 8, 258: 8, 278: 1}, [bytes(8)] * 3),
])
def test_a_write_stopped_halfway_links_no_page(tmp_path, monkeypatch, change, open_doc):
    """Ctrl-C between two strips: the unfinished page is not in the document."""
    path = write_gray_pages(str(tmp_path / "doc.tif"), 3)
    real = kemtiffn.Document._write_strip
    calls = []

    def interrupted(self, page, data):
        calls.append(data)
        if len(calls) == 2:
            raise KeyboardInterrupt
        real(self, page, data)

    monkeypatch.setattr(kemtiffn.Document, "_write_strip", interrupted)
    with open_doc(path, "r+") as doc:
        with pytest.raises(KeyboardInterrupt):
            change(doc)
        assert len(doc) == 3
    assert page_names(path) == ["page 0", "page 1", "page 2"]
