"""Reading: documents as sequences of pages, tag values, strips as stored."""

import hashlib
import struct

import pytest
import tifffile

import kemtiffn
from conftest import gray_strip, manifest, write_gray_pages
from kemtiffn import _values
from kemtiffn._lib import lib


def sha256(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def readable_fixtures():
    return [row for row in manifest() if row["bigtiff"] == "no" and row["pages"].isdigit()
            and not row["path"].startswith(("pillow/crash-", "pillow/oom-"))]


def test_fixtures_read_like_tifffile():
    """Page counts, shapes and every strip's bytes agree with tifffile on the shared fixtures."""
    compared = 0
    for row in readable_fixtures():
        before = sha256(row["full"])
        with kemtiffn.open(row["full"]) as doc, tifffile.TiffFile(row["full"]) as oracle:
            assert len(doc) == int(row["pages"]), row["path"]
            for page, theirs in zip(doc, oracle.pages):
                assert page.compression == theirs.compression, row["path"]
                if page.compression == 6 or not theirs.dataoffsets:
                    continue
                with open(row["full"], "rb") as raw:
                    expected = []
                    for offset, size in zip(theirs.dataoffsets, theirs.databytecounts):
                        raw.seek(offset)
                        expected.append(raw.read(size))
                strips = page.strips()
                # Where the two differ in the number of strips, one of them
                # declined a broken directory (tifffile cuts arrays that
                # disagree with the image size; the library ends the data at a
                # zero byte count): the strips both give must agree.
                both = min(len(strips), len(expected))
                assert strips[:both] == expected[:both], row["path"]
                compared += both > 0
        assert sha256(row["full"]) == before, f"{row['path']} changed by reading it"
    assert compared > 50


def test_fixture_tag_values(fixture_copy):
    """Numbers, tuples, rationals and strings; deferred values (JPEGTables) are fetched."""
    with kemtiffn.open(fixture_copy("generated/gray8-5p-strips16.tif")) as doc:
        page = doc[0]
        assert page.shape == (120, 200)
        assert (page.compression, page.photometric) == (1, 1)
        assert page.tags[282] == kemtiffn.Rational(100, 1) == (100, 1)
        assert isinstance(page.tags[273], tuple) and len(page.tags[273]) == 8
        assert page.tags[269] == "gray1.pgm"
        assert list(page.tags) == sorted(page.tags)
        assert 256 in page.tags and 999 not in page.tags and "x" not in page.tags
        with pytest.raises(KeyError):
            page.tags[999]
    with kemtiffn.open(fixture_copy("generated/rgb-jpeg-3p-ycbcr.tif")) as doc:
        page = doc[1]
        assert page.shape == (page.tags[257], page.tags[256], 3)
        assert page.tags.info(347).deferred and page.tags.info(347).type == 7
        tables = page.tags[347]
        assert isinstance(tables, bytes) and tables.startswith(b"\xff\xd8")


def one_tag_at_a_time(page):
    """Every tag of an open page read through the per-tag getters, as an oracle."""
    listed = lib.KemTiffPageTags(page._live_handle())
    read = {}
    for position in range(lib.KemtListSize(listed)):
        tag = lib.KemtListIndex(listed, position)
        info = _values.tag_info(tag)
        if info.deferred:
            continue
        value = _values.read_loaded(tag, info)
        read[info.number] = (info, _values.orientation_from_page(value)
                             if info.number == _values.ORIENTATION else value)
    return read


def test_tags_read_in_one_call_match_the_per_tag_getters():
    """Every loaded tag of every page of the shared fixtures (numbers, rationals, text,
    bytes, file types, orientation, counts of 0) reads as the per-tag getters give it."""
    compared = 0
    for row in readable_fixtures():
        try:
            doc = kemtiffn.open(row["full"])
        except kemtiffn.KemtiffnError:
            continue
        with doc:
            for position in range(len(doc)):
                try:
                    page = doc[position]
                except kemtiffn.KemtiffnError:
                    continue
                expected = one_tag_at_a_time(page)
                tags = page.tags
                for number, (info, value) in expected.items():
                    assert tags.info(number) == info, (row["path"], number)
                    assert tags[number] == value, (row["path"], number)
                    assert type(tags[number]) is type(value), (row["path"], number)
                assert list(tags) == sorted(tags) and len(tags) >= len(expected)
                compared += len(expected)
                page.close()
    assert compared > 1000


def test_a_derived_image_length_past_65535_reads_whole(tmp_path):
    """A page without ImageLength gets it from its strip: 70000 rows of one byte."""
    entries = [(256, 3, 1, 1), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, 1, 8 + 2 + 12 * 6 + 4), (279, 4, 1, 70000)]
    directory = struct.pack("<H", len(entries)) + b"".join(
        struct.pack("<HHII", *entry) for entry in entries) + struct.pack("<I", 0)
    path = tmp_path / "tall.tif"
    path.write_bytes(b"II*\0" + struct.pack("<I", 8) + directory + bytes(70000))
    with kemtiffn.open(str(path)) as doc:
        page = doc[0]
        assert page.tags[257] == 70000 and page.shape == (70000, 1)
        assert page.tags.info(257).type == kemtiffn.SHORT


def test_edits_show_at_once_on_the_same_page(tmp_path, open_doc):
    """Values read before an edit are not handed out after it."""
    path = write_gray_pages(str(tmp_path / "two.tif"), 2)
    with open_doc(path, "r+") as doc:
        page = doc[0]
        before = dict(page.tags)
        assert page.shape == (8, 16) and 305 not in page.tags
        page.tags[256] = 4
        page.tags[305] = "edited"
        page.tags.set(40000, (1, 2, 3), kemtiffn.LONG)
        del page.tags[285]
        assert page.shape == (8, 4) and page.tags[305] == "edited"
        assert page.tags.info(40000).count == 3 and page.tags[40000] == (1, 2, 3)
        assert 285 not in page.tags and len(page.tags) == len(before) + 1
        assert list(page.tags) == sorted(set(before) - {285} | {305, 40000})
        page.tags.remove(257, force=True)
        assert page.shape == (0, 4)
        with pytest.raises(ValueError):
            page.tags.set(256, -1)
        assert page.tags[256] == 4, "a refused value leaves the page as it was"
        page.close()
        with pytest.raises(ValueError):
            page.tags[256]


@pytest.mark.parametrize("byte_order", ["II", "MM"])
def test_deferred_values_decode_in_the_files_byte_order(tmp_path, byte_order, open_doc):
    path = str(tmp_path / "large.tif")
    big = tuple(range(50000, 50000 + 9000))  # 18000 bytes: past the 16384-byte load limit
    with open_doc(path, "w", byte_order=byte_order) as doc:
        doc.append({256: 8, 65000: kemtiffn.Value(kemtiffn.SHORT, big),
                    65001: kemtiffn.Value(kemtiffn.LONG, tuple(range(5000)))}, [bytes(8)])
    with open_doc(path) as doc:
        assert doc.byte_order == byte_order
        page = doc[0]
        assert page.tags.info(65000).deferred
        assert page.tags[65000] == big and page.tags[65001] == tuple(range(5000))
    assert tuple(tifffile.TiffFile(path).pages[0].tags[65000].value) == big


def test_indexing_iteration_and_slices(tmp_path, open_doc):
    path = write_gray_pages(str(tmp_path / "five.tif"), 5)
    with open_doc(path) as doc:
        assert len(doc) == 5
        assert doc[0].tags[285] == "page 0" and doc[-1].tags[285] == "page 4"
        assert [page.tags[285] for page in doc[1:4]] == ["page 1", "page 2", "page 3"]
        assert [page.index for page in doc] == [0, 1, 2, 3, 4]
        for bad in (5, -6):
            with pytest.raises(IndexError):
                doc[bad]
        with pytest.raises(TypeError):
            doc["0"]


def test_iteration_sees_pages_added_and_removed_on_the_way(tmp_path, open_doc):
    path = write_gray_pages(str(tmp_path / "three.tif"), 3)
    with open_doc(path, "r+") as doc:
        names = []
        for page in doc:
            names.append(page.tags[285])
            if len(names) == 1:
                doc.append({256: 16, 258: 8, 262: 1, 285: "added"}, [gray_strip(16, 8, 9)])
        assert names == ["page 0", "page 1", "page 2", "added"]
        names = []
        for page in doc:
            names.append(page.tags[285])
            if len(names) == 2:
                del doc[2:]
        assert names == ["page 0", "page 1"]
        with pytest.raises(ValueError, match="closed"):
            for page in doc:
                doc.close()


def test_strips_twice_and_tiles(tmp_path, open_doc):
    path = str(tmp_path / "tiled.tif")
    tiles = [bytes([t]) * 256 for t in range(4)]  # 16 x 16 tiles of 8-bit gray
    with open_doc(path, "w") as doc:
        doc.append({256: 32, 257: 32, 258: 8, 262: 1, 322: 16, 323: 16}, tiles)
        doc.append({256: 16, 258: 8, 262: 1, 278: 2}, [gray_strip(16, 2, s) for s in range(4)])
    with open_doc(path) as doc:
        tiled, striped = doc[0], doc[1]
        assert tiled.tiled and not striped.tiled
        assert tiled.strips() == tiles and tiled.strips() == tiles
        assert striped.strips() == [gray_strip(16, 2, s) for s in range(4)]
        assert striped.shape == (8, 16)


def test_strips_larger_than_a_read_come_whole(tmp_path, open_doc):
    """Strips of several reads (the buffer grows between them) next to small ones."""
    path = str(tmp_path / "large.tif")
    # One strip a page of 1000-byte rows: 1 MB, 300 KB, 7 KB.
    strips = [gray_strip(1000, rows, seed) for seed, rows in enumerate([1000, 300, 7])]
    with open_doc(path, "w") as doc:
        for strip in strips:
            doc.append({256: 1000, 258: 8, 262: 1}, [strip])
        doc.append({256: 1000, 258: 8, 262: 1, 278: 100}, [s[:100000] for s in strips[:2]])
    with open_doc(path) as doc:
        assert [page.strips() for page in doc[:3]] == [[s] for s in strips]
        assert doc[3].strips() == [s[:100000] for s in strips[:2]]
        small = doc[2]
        assert small.asarray().tobytes() == strips[2]
        assert small.strips() == [strips[2]], "from the first strip after the pixels were read"


def test_closed_pages_and_documents_refuse_use(tmp_path, open_doc):
    path = write_gray_pages(str(tmp_path / "two.tif"), 2)
    doc = open_doc(path)
    page = doc[0]
    page.close()
    page.close()  # a second close does nothing
    assert page.closed
    with pytest.raises(ValueError, match="closed"):
        page.tags[256]
    other = doc[1]
    doc.close()
    assert other.closed and doc.closed
    with pytest.raises(ValueError, match="closed"):
        len(doc)
    doc.close()


def test_empty_strips_and_tiles_come_back_empty(tmp_path):
    # A unit of no bytes (as a sparse writer leaves an unwritten block) is
    # b"", and the units after it are read too.
    path = str(tmp_path / "empty_units.tif")
    tiles = [bytes([1]) * 256, b"", b"", bytes([4]) * 256]
    strips = [b"", gray_strip(16, 2, 1), b"", gray_strip(16, 2, 3)]
    with kemtiffn.open(path, "w") as doc:
        doc.append({256: 32, 257: 32, 258: 8, 262: 1, 322: 16, 323: 16}, tiles)
        doc.append({256: 16, 257: 8, 258: 8, 262: 1, 278: 2}, strips)
    with kemtiffn.open(path) as doc:
        assert doc[0].strips() == tiles
        assert doc[1].strips() == strips


def test_shape_of_pages_that_share_a_tag_layout(tmp_path):
    """Pages listing the same tag numbers with other types and values each get their own shape,
    and a shape read before a tag edit is not kept past it."""
    path = str(tmp_path / "layouts.tif")
    gray = {256: 4, 257: 2, 258: 8, 259: 1, 262: 1}
    rgb = {**gray, 258: (8, 8, 8), 262: 2, 277: 3}
    one, chunky, planes = [bytes(8)], [bytes(24)], [bytes(8)] * 3
    cases = [  # tags, strips, shape
        (gray, one, (2, 4)),
        ({**gray, 256: kemtiffn.Value(kemtiffn.LONG, 4)}, one, (2, 4)),
        ({**gray, 257: kemtiffn.Value(kemtiffn.LONG, 1)}, [bytes(4)], (1, 4)),
        ({**gray, 277: 1}, one, (2, 4)),
        (rgb, chunky, (2, 4, 3)),
        ({**rgb, 284: 1}, chunky, (2, 4, 3)),
        ({**rgb, 284: 2}, planes, (3, 2, 4)),
        ({**rgb, 277: kemtiffn.Value(kemtiffn.LONG, 3), 284: 2}, planes, (3, 2, 4)),
        ({**rgb, 284: kemtiffn.Value(kemtiffn.LONG, 1)}, chunky, (2, 4, 3)),
    ]
    with kemtiffn.open(path, "w") as doc:
        for tags, strips, _ in cases:
            doc.append(tags, strips)
    expected = [shape for _, _, shape in cases]
    with kemtiffn.open(path) as doc:
        assert [page.shape for page in doc] == expected
        assert [page.shape for page in doc] == expected  # the layouts as already seen
    with tifffile.TiffFile(path) as oracle:
        assert [page.shape for page in oracle.pages] == expected
    with kemtiffn.open(path, "r+") as doc:
        page = doc[4]
        assert page.shape == (2, 4, 3)
        page.tags[284] = 2
        assert page.shape == (3, 2, 4)
        del page.tags[277]
        assert page.shape == (2, 4)
        page.tags[257] = 7
        assert page.shape == (7, 4)


def test_strips_larger_than_the_read_buffer(tmp_path):
    """A strip several times the first read buffer comes whole, and so do the small ones after it."""
    path = str(tmp_path / "big.tif")
    data = bytes(range(251)) * 1200  # 301,200 bytes: the buffer doubles on the way
    with kemtiffn.open(path, "w") as doc:
        doc.append({256: 502, 257: 600, 258: 8, 259: 1, 262: 1, 278: 600}, [data])
        doc.append({256: 251, 257: 4, 258: 8, 259: 1, 262: 1, 278: 2},
                   [data[:502], data[502:1004]])
    with kemtiffn.open(path) as doc:
        assert [page.strips() for page in doc] == [[data], [data[:502], data[502:1004]]]
        assert doc[0].strips() == [data]


def test_long_tag_lists_are_not_remembered(tmp_path):
    """Pages of many tags, each list another, get their shape without growing the tables
    that remember the tag layouts of ordinary pages."""
    from kemtiffn import _page

    path = str(tmp_path / "long.tif")
    gray = {256: 4, 257: 2, 258: 8, 259: 1, 262: 1}
    with kemtiffn.open(path, "w") as doc:
        for extra in range(70, 76):
            doc.append({**gray, **{40000 + i: i for i in range(extra)}}, [bytes(8)])
    with kemtiffn.open(path) as doc:
        assert [page.shape for page in doc] == [(2, 4)] * 6
        assert all(len(tags) >= 80 for tags in (page.tags for page in doc))
    assert all(len(numbers) <= _values.MOST_USUAL_TAGS for numbers in _page._SHAPE_PLACES)
    assert all(size <= _values.MOST_USUAL_TAGS for size in _values._NUMBERS)
