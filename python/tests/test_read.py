"""Reading: documents as sequences of pages, tag values, strips as stored."""

import hashlib

import pytest
import tifffile

import kemtiffn
from conftest import gray_strip, manifest, write_gray_pages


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
