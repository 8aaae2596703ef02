"""BigTIFF: bigtiff=True writes it, every mode reads and edits it, and libtiff's
tools and tifffile read what was written as the package does."""

import io
import shutil
import subprocess

import pytest

import kemtiffn
from conftest import gray_strip


def write_big(target, byte_order="II"):
    with kemtiffn.open(target, "w", bigtiff=True, byte_order=byte_order) as doc:
        assert doc.bigtiff
        for seed in (1, 2, 3):
            doc.append({256: 16, 258: 8, 305: f"page {seed}"}, [gray_strip(16, 4, seed)])


@pytest.mark.parametrize("byte_order", ["II", "MM"])
def test_written_bigtiff_is_read_and_edited(tmp_path, byte_order):
    path = str(tmp_path / "big.tif")
    write_big(path, byte_order)
    with open(path, "rb") as f:
        assert f.read(4) in (b"II+\0", b"MM\0+")
    with kemtiffn.open(path, "r+") as doc:
        assert doc.bigtiff and len(doc) == 3
        doc[0].tags[305] = "a longer name than before"
        doc.insert(1, {256: 16, 258: 8, 305: "inserted"}, [gray_strip(16, 4, 9)])
        del doc[3]
        doc.move(2, 2, 0)
    with kemtiffn.open(path) as doc:
        assert [page.tags[305] for page in doc] == ["page 2", "a longer name than before",
                                                    "inserted"]
        assert doc[2].strips() == [gray_strip(16, 4, 9)]


def test_a_classic_file_stays_classic(tmp_path):
    path = str(tmp_path / "classic.tif")
    with kemtiffn.open(path, "w") as doc:
        doc.append({256: 8, 258: 8}, [bytes(8)])
        assert not doc.bigtiff
    with open(path, "rb") as f:
        assert f.read(4) == b"II*\0"


def test_bigtiff_in_a_file_object():
    buffer = io.BytesIO()
    write_big(buffer)
    buffer.seek(0)
    assert buffer.read(4) == b"II+\0"
    with kemtiffn.open(buffer) as doc:
        assert doc.bigtiff and len(doc) == 3 and doc[1].tags[305] == "page 2"


def test_libtiff_and_tifffile_read_what_was_written(tmp_path):
    path = str(tmp_path / "big.tif")
    write_big(path, "MM")
    if shutil.which("tiffinfo") is None:
        pytest.skip("tiffinfo (libtiff-tools) is not installed")
    info = subprocess.run(["tiffinfo", path], capture_output=True, text=True, check=True)
    assert info.stdout.count("TIFF Directory") == 3 and "page 3" in info.stdout
    assert "BigTIFF" in subprocess.run(["tiffdump", path], capture_output=True, text=True,
                                       check=True).stdout
    tifffile = pytest.importorskip("tifffile")
    with tifffile.TiffFile(path) as tif:
        assert tif.is_bigtiff and len(tif.pages) == 3
        assert tif.pages[2].asarray().tobytes() == gray_strip(16, 4, 3)


def test_eight_byte_values_are_written_and_narrowed_or_refused(tmp_path):
    big, classic = str(tmp_path / "big.tif"), str(tmp_path / "classic.tif")
    wide = kemtiffn.Value(kemtiffn.TagType.LONG8, (5, 1 << 40))
    with kemtiffn.open(big, "w", bigtiff=True) as doc:
        doc.append({256: 8, 258: 8, 65000: wide,
                    65001: kemtiffn.Value(kemtiffn.TagType.SLONG8, -3)}, [bytes(8)])
    with kemtiffn.open(big, "r+") as doc:
        assert doc[0].tags[65000] == (5, 1 << 40) and doc[0].tags[65001] == -3
        assert doc[0].tags.info(65000).type == kemtiffn.TagType.LONG8
        doc[0].tags[65000] = (7, 1 << 50)  # keeps its type
    with kemtiffn.open(big) as doc:
        assert doc[0].tags[65000] == (7, 1 << 50)
    with kemtiffn.open(classic, "w") as doc:
        doc.append({256: 8, 258: 8, 65000: kemtiffn.Value(kemtiffn.TagType.LONG8, 9)}, [bytes(8)])
        with pytest.raises(kemtiffn.KemtiffnError):
            doc.append({256: 8, 258: 8, 65000: wide}, [bytes(8)])
    with kemtiffn.open(classic) as doc:
        assert len(doc) == 1 and doc[0].tags[65000] == 9
        assert doc[0].tags.info(65000).type == kemtiffn.LONG
    with kemtiffn.open(big, "r+") as doc, pytest.raises(ValueError):
        doc[0].tags[65000] = kemtiffn.Value(kemtiffn.TagType.LONG8, -1)
