"""page.jpeg(): standalone JPEG files of JPEG pages, decoded by Pillow."""

import io
import shutil
import subprocess

import numpy
import pytest
import tifffile
from PIL import Image

import kemtiffn
from conftest import manifest


def decode(stream):
    with Image.open(io.BytesIO(stream)) as image:
        assert image.format == "JPEG"
        image.load()
        return numpy.asarray(image)


def same_sampling(page):
    return page.photometric != 6 or page.tags.get(530, (2, 2)) == (1, 1)


def test_fixture_jpeg_pages_give_jpeg_files_of_their_pixels():
    checked = 0
    for row in manifest():
        if not {"6", "7"} & set(row["compression"].split(",")):
            continue
        try:
            doc = kemtiffn.open(row["full"])
        except kemtiffn.KemtiffnError:
            continue
        with doc:
            for index in range(len(doc)):
                try:
                    page = doc[index]
                except kemtiffn.KemtiffnError:
                    continue
                if page.tiled:
                    with pytest.raises(ValueError, match=r"jpeg\(i\)"):
                        page.jpeg()
                    assert decode(page.jpeg(0)).shape[:2] == (page.tags[323], page.tags[322])
                    continue
                pixels = decode(page.jpeg())
                assert pixels.shape == page.shape, row["path"]
                if same_sampling(page) and page.photometric in (1, 2, 6):
                    # Nothing to upsample: libjpeg gives the same pixels
                    # through libtiff (asarray) and from the file.
                    assert numpy.array_equal(pixels, page.asarray()), row["path"]
                checked += 1
    if not checked:
        pytest.skip("no JPEG pages among the fixtures")


def rgb(rows, columns):
    y, x = numpy.mgrid[0:rows, 0:columns]
    return numpy.stack([x * 4 % 256, y * 3 % 256, (x + y) % 256], axis=-1).astype(numpy.uint8)


@pytest.mark.skipif(not shutil.which("tiffcp"), reason="tiffcp (libtiff-tools) is absent")
@pytest.mark.parametrize("options,exact", [
    (["-c", "jpeg:r", "-p", "contig", "-r", "16"], True),   # RGB, JPEGTables, 5 strips
    (["-c", "jpeg", "-p", "contig", "-r", "16"], False),    # YCbCr 2x2
    (["-c", "jpeg:r", "-r", "72"], True),                   # one strip
])
def test_jpeg_strips_join_into_one_file(tmp_path, options, exact):
    source, path = str(tmp_path / "plain.tif"), str(tmp_path / "jpeg.tif")
    tifffile.imwrite(source, rgb(72, 40), photometric="rgb", metadata=None)
    subprocess.run(["tiffcp", *options, source, path], check=True)
    with kemtiffn.open(path) as doc:
        page = doc[0]
        assert page.compression == 7 and 347 in page.tags
        stream = page.jpeg()
        assert stream.startswith(b"\xff\xd8") and stream.count(b"\xff\xd8") == 1
        pixels = decode(stream)
        assert pixels.shape == (72, 40, 3)
        ours = page.asarray()
        if exact:
            numpy.testing.assert_array_equal(pixels, ours)
        else:
            assert numpy.abs(pixels.astype(int) - ours).mean() < 2
        strips = page.strips()
        last = decode(page.jpeg(len(strips) - 1))  # one strip alone: its own rows
        assert last.shape[0] == 72 - 16 * (len(strips) - 1) if len(strips) > 1 else 72


@pytest.mark.skipif(not shutil.which("tiffcp"), reason="tiffcp (libtiff-tools) is absent")
def test_tiles_are_had_one_at_a_time(tmp_path):
    source, path = str(tmp_path / "plain.tif"), str(tmp_path / "tiled.tif")
    tifffile.imwrite(source, rgb(40, 40), photometric="rgb", metadata=None)
    subprocess.run(["tiffcp", "-c", "jpeg:r", "-t", "-w", "16", "-l", "16", source, path],
                   check=True)
    with kemtiffn.open(path) as doc:
        page = doc[0]
        with pytest.raises(ValueError, match="tiled"):
            page.jpeg()
        numpy.testing.assert_array_equal(decode(page.jpeg(0)), page.asarray()[:16, :16])
        numpy.testing.assert_array_equal(decode(page.jpeg(-1))[:8, :8],
                                         page.asarray()[32:, 32:])
        with pytest.raises(IndexError):
            page.jpeg(9)


def test_old_style_jpeg_and_other_pages(tmp_path):
    buffer = io.BytesIO()
    Image.fromarray(rgb(40, 56)).save(buffer, "JPEG")
    path = str(tmp_path / "old.tif")
    with kemtiffn.open(path, "w") as doc:
        doc.append({256: 56, 257: 40, 258: (8, 8, 8), 259: 6, 262: 6, 277: 3, 278: 40},
                   [buffer.getvalue()])
        doc.append({256: 8, 258: 8, 262: 1}, [bytes(64)])
    with kemtiffn.open(path) as doc:
        assert doc[0].jpeg() == buffer.getvalue()  # the stream as the page holds it
        with pytest.raises(ValueError, match="Compression 1"):
            doc[1].jpeg()
