"""Interop with Pillow and tifffile (Debian's python3-pil and python3-tifffile).

Pages the package writes decode in both; pixels of files Pillow writes come
through the package byte for byte at the strip level, and back into Pillow.
"""

import io

import numpy
import pytest
import tifffile
from PIL import Image

import kemtiffn


def pattern(shape, dtype=numpy.uint8, seed=1):
    values = numpy.arange(int(numpy.prod(shape)), dtype=numpy.uint64) * (seed * 7 + 3)
    return (values % (numpy.iinfo(dtype).max + 1)).astype(dtype).reshape(shape)


def strips_of(array, rows_per_strip):
    return [array[row:row + rows_per_strip].tobytes() for row in range(0, array.shape[0],
                                                                       rows_per_strip)]


def tiles_of(array, size):
    return [array[r:r + size, c:c + size].tobytes()
            for r in range(0, array.shape[0], size) for c in range(0, array.shape[1], size)]


GRAY = pattern((40, 24))
RGB = pattern((20, 16, 3), seed=2)
GRAY16 = pattern((10, 12), numpy.uint16, seed=3)
TILED = pattern((32, 48), seed=4)
BILEVEL = numpy.packbits(pattern((16, 32), seed=5) % 2, axis=1)  # 16 rows of 4 bytes


def write_sample(path, byte_order):
    """Five pages of different kinds; returns the arrays tifffile should give."""
    gray16 = GRAY16.astype(">u2" if byte_order == "MM" else "<u2")
    with kemtiffn.open(path, "w", byte_order=byte_order) as doc:
        doc.append({256: 24, 258: 8, 262: 1, 278: 16}, strips_of(GRAY, 16))
        doc.append({256: 16, 258: (8, 8, 8), 262: 2, 277: 3, 278: 20}, strips_of(RGB, 20))
        doc.append({256: 12, 258: 16, 262: 1}, [gray16.tobytes()])
        doc.append({256: 48, 257: 32, 258: 8, 262: 1, 322: 16, 323: 16}, tiles_of(TILED, 16))
        doc.append({256: 32, 262: 0, 278: 8}, strips_of(BILEVEL, 8))
    return [GRAY, RGB, GRAY16, TILED, numpy.unpackbits(BILEVEL, axis=1).astype(bool)]


@pytest.mark.parametrize("byte_order", ["II", "MM"])
def test_pages_written_here_decode_in_tifffile_and_pillow(tmp_path, byte_order):
    path = str(tmp_path / "sample.tif")
    expected = write_sample(path, byte_order)
    with tifffile.TiffFile(path) as oracle:
        assert len(oracle.pages) == len(expected)
        for page, array in zip(oracle.pages, expected):
            decoded = page.asarray()
            if array.dtype == bool:  # WhiteIsZero: tifffile gives the stored bits
                decoded = decoded.astype(bool)
            numpy.testing.assert_array_equal(decoded, array)
    with Image.open(path) as image:
        for index, array in enumerate(expected):
            image.seek(index)
            decoded = numpy.asarray(image)
            if index == 4:
                decoded = ~decoded  # Pillow shows WhiteIsZero bits as light pixels
            numpy.testing.assert_array_equal(decoded.astype(array.dtype), array)


def test_documents_changed_in_place_still_decode(tmp_path):
    path = str(tmp_path / "sample.tif")
    expected = write_sample(path, "II")
    with kemtiffn.open(path, "r+") as doc:
        doc.move(3, 4, 0)
        del doc[2]
        doc[0].tags[296] = 3
        doc[0].tags[305] = "kemtiffn"
    order = [3, 4, 1, 2]
    with tifffile.TiffFile(path) as oracle:
        assert len(oracle.pages) == 4
        assert oracle.pages[0].tags["Software"].value == "kemtiffn"
        for page, index in zip(oracle.pages, order):
            numpy.testing.assert_array_equal(page.asarray().astype(expected[index].dtype),
                                             expected[index])
    with Image.open(path) as image:
        assert image.n_frames == 4
        image.seek(3)
        numpy.testing.assert_array_equal(numpy.asarray(image), GRAY16)


def pillow_images():
    gray = Image.fromarray(pattern((33, 21), seed=6))
    return {
        "L": gray,
        "RGB": Image.fromarray(pattern((17, 19, 3), seed=7)),
        "1": gray.convert("1"),
        "I;16": Image.fromarray(pattern((9, 13), numpy.uint16, seed=8)),
    }


@pytest.mark.parametrize("mode", ["L", "RGB", "1", "I;16"])
@pytest.mark.parametrize("compression", [None, "tiff_lzw", "tiff_adobe_deflate", "packbits"])
def test_pillow_files_round_trip_at_the_strip_level(tmp_path, mode, compression):
    image = pillow_images()[mode]
    original, copy = str(tmp_path / "pillow.tif"), str(tmp_path / "copy.tif")
    frames = [image, image.transpose(Image.Transpose.FLIP_LEFT_RIGHT)]
    frames[0].save(original, save_all=True, append_images=frames[1:], compression=compression)
    with kemtiffn.open(original) as doc, tifffile.TiffFile(original) as oracle, \
            kemtiffn.open(copy, "w") as new:
        assert len(doc) == 2
        for page, theirs, frame in zip(doc, oracle.pages, frames):
            strips = page.strips()
            with open(original, "rb") as raw:
                stored = []
                for offset, size in zip(theirs.dataoffsets, theirs.databytecounts):
                    raw.seek(offset)
                    stored.append(raw.read(size))
            assert strips == stored
            if compression is None:
                assert b"".join(strips) == frame.tobytes()
            new.append(page.tags, strips)
    with Image.open(copy) as copied:
        for index, frame in enumerate(frames):
            copied.seek(index)
            assert copied.mode == frame.mode
            assert copied.tobytes() == frame.tobytes()


def test_old_style_jpeg_pages_give_one_standalone_stream(tmp_path):
    image = Image.fromarray(pattern((32, 40), seed=9))
    encoded = io.BytesIO()
    image.save(encoded, "JPEG", quality=90)
    stream = encoded.getvalue()
    path = str(tmp_path / "ojpeg.tif")
    with kemtiffn.open(path, "w") as doc:
        doc.append({256: 40, 257: 32, 258: 8, 259: 6, 262: 1, 278: 32}, [stream])
    with kemtiffn.open(path) as doc:
        page = doc[0]
        assert page.compression == 6 and 513 in page.tags and 514 in page.tags
        strips = page.strips()
    assert len(strips) == 1 and strips[0].startswith(b"\xff\xd8")
    with Image.open(io.BytesIO(strips[0])) as joined, Image.open(io.BytesIO(stream)) as direct:
        assert joined.tobytes() == direct.tobytes()


def test_strips_view_as_numpy_arrays(tmp_path):
    path = str(tmp_path / "sample.tif")
    write_sample(path, "II")
    with kemtiffn.open(path) as doc:
        page = doc[1]
        array = numpy.frombuffer(b"".join(page.strips()), numpy.uint8).reshape(page.shape)
    numpy.testing.assert_array_equal(array, RGB)
