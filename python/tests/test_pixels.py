"""page.asarray(), page.dtype, page.to_image() against tifffile, Pillow and libtiff's tiffcp.

Every page of the shared fixtures and of a corpus written here at test time
by tifffile, Pillow and tiffcp either decodes as the oracles decode it or
raises; sub-byte pages are checked against the values they were packed from.
"""

import logging
import os
import pickle
import shutil
import subprocess
import zlib

import numpy
import pytest
import tifffile
from PIL import Image

import kemtiffn
from conftest import manifest

logging.getLogger("tifffile").setLevel(logging.ERROR)  # damaged fixtures warn at length


def pillow_values(image, page):
    """Pillow's array with its raw mode's scaling and MinIsWhite inversion undone,
    or None when Pillow's mode cannot hold the page's samples."""
    rawmode = image.tile[0][3][0] if image.tile and isinstance(image.tile[0][3], tuple) \
        else image.mode
    image.load()
    values = numpy.asarray(image)
    bits = page.tags.get(258, 1)
    bits = bits[0] if isinstance(bits, tuple) else bits
    flags = rawmode.partition(";")[2]
    if flags[:1] in ("2", "4") and rawmode.startswith("L;"):
        values = values // (255 // ((1 << bits) - 1))
    if "I" in flags.lstrip("0123456789"):
        values = ~values if values.dtype == bool else (1 << bits) - 1 - values
    if page.tags.get(284) == 2 and values.ndim == 3:
        values = values.transpose(2, 0, 1)
    if values.dtype == bool and bits != 1 or "a" in rawmode.partition(";")[0]:
        return None  # Pillow unpremultiplies associated alpha
    if values.shape != page.shape or page.tags.get(274, 1) != 1 or \
            values.dtype.itemsize * 8 < bits:
        return None  # Pillow turned the pixels or dropped bits
    return values


def oracles(path, index, page, scratch):
    """{name: array} of every oracle that decodes page index of path."""
    found = {}
    try:
        with tifffile.TiffFile(path) as tiff:
            found["tifffile"] = tiff.pages[index].asarray()
    except Exception:  # noqa: BLE001 - an oracle that cannot decode is no oracle here
        pass
    if shutil.which("tiffcp"):
        plain = os.path.join(scratch, "plain.tif")
        run = subprocess.run(["tiffcp", "-c", "none", f"{path},{index}", plain],
                             capture_output=True)
        if run.returncode or run.stderr:
            found["damaged"] = None  # libtiff finds fault with the page
        else:
            try:
                with tifffile.TiffFile(plain) as tiff:
                    found["tiffcp"] = tiff.pages[0].asarray()
            except Exception:  # noqa: BLE001
                pass
    try:
        with Image.open(path) as image:
            image.seek(index)
            values = pillow_values(image, page)
            if values is not None:
                found["Pillow"] = values
    except Exception:  # noqa: BLE001
        pass
    return found


def compare(path, scratch):
    """Mismatches of every page of path: [] when each page decodes as the oracles do."""
    problems = []
    try:
        doc = kemtiffn.open(path)
        count = len(doc)
    except kemtiffn.KemtiffnError:
        return problems  # a document the library refuses has no pages to decode
    with doc:
        for index in range(count):
            try:
                page = doc[index]
            except kemtiffn.KemtiffnError:
                continue
            with page:
                try:
                    ours = page.asarray()
                except (kemtiffn.UnsupportedCompression, ValueError) as error:
                    ours = error
                found = oracles(path, index, page, scratch)
                where = f"{os.path.basename(path)} page {index}"
                if isinstance(ours, Exception):
                    # Raising is right only when tifffile and Pillow cannot
                    # decode the page either (tiffcp knows more codecs).
                    decoders = sorted(set(found) & {"tifffile", "Pillow"})
                    if decoders:
                        problems.append(f"{where}: {decoders} decode it, asarray raises {ours}")
                    continue
                if ours.shape != page.shape and page.tags.get(258) != (8, 8, 8, 1):
                    problems.append(f"{where}: shape {ours.shape}, page.shape {page.shape}")
                damaged = "damaged" in found and found.pop("damaged") is None
                for name, values in found.items():
                    if values.shape != ours.shape or not numpy.array_equal(values, ours):
                        problems.append(f"{where}: differs from {name} ({ours.dtype} "
                                        f"{ours.shape} against {values.dtype} {values.shape})")
                if not found and not damaged:
                    problems.append(f"{where}: decodes, but no oracle confirms it")
    return problems


def test_fixture_pages_decode_as_the_oracles_do(tmp_path):
    problems = []
    for row in manifest():
        if row["bigtiff"] == "yes":
            continue
        problems += compare(row["full"], str(tmp_path))
    assert problems == []


# A corpus made at test time: tifffile writes dtypes, byte orders, planes,
# tiles and the compressions it can write without imagecodecs.
def pattern(shape, dtype):
    values = numpy.arange(int(numpy.prod(shape)), dtype=numpy.uint64) * 2654435761
    if numpy.dtype(dtype).kind == "f":
        return (values % 60013).astype(dtype).reshape(shape) / 7
    info = numpy.iinfo(dtype)
    span = int(info.max) - int(info.min) + 1
    return ((values % span).astype(numpy.int64 if span < 2**63 else numpy.uint64)
            + info.min).astype(dtype).reshape(shape)


TIFFFILE_CASES = [
    # dtype, shape, options
    ("u1", (37, 29), {}),
    ("u2", (37, 29), {"rowsperstrip": 5}),
    ("i2", (37, 29, 3), {"rowsperstrip": 8}),
    ("u4", (3, 37, 29), {"planarconfig": "separate", "rowsperstrip": 16}),
    ("i4", (37, 29), {"tile": (16, 16)}),
    ("u8", (37, 29, 2), {"tile": (16, 16), "photometric": "minisblack",
                         "planarconfig": "contig"}),
    ("i8", (37, 29), {"compression": "zlib"}),
    ("i1", (37, 29), {"compression": "zlib", "predictor": 2, "rowsperstrip": 7}),
    ("u2", (3, 40, 35), {"compression": "zlib", "predictor": 2, "planarconfig": "separate",
                         "tile": (16, 32)}),
    ("f2", (37, 29), {}),
    ("f4", (37, 29, 3), {"compression": "zlib", "rowsperstrip": 9}),
    ("f8", (37, 29), {"tile": (32, 16), "compression": "lzma"}),
]


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("dtype,shape,options", TIFFFILE_CASES)
def test_tifffile_corpus_decodes_identically(tmp_path, byteorder, dtype, shape, options):
    path = str(tmp_path / "corpus.tif")
    expected = pattern(shape, dtype)
    photometric = "rgb" if shape[-1] == 3 or shape[0] == 3 else "minisblack"
    options = {"photometric": photometric, **options}
    tifffile.imwrite(path, expected, byteorder=byteorder, metadata=None, **options)
    with kemtiffn.open(path) as doc:
        page = doc[0]
        values = page.asarray()
        assert page.dtype == expected.dtype.newbyteorder("=")
        assert values.dtype == page.dtype and values.dtype.isnative
        assert values.shape == page.shape == expected.shape
        numpy.testing.assert_array_equal(values, expected)


PILLOW_MODES = {"1": (48, 33), "L": (48, 33), "RGB": (31, 22), "I;16": (31, 22), "F": (31, 22)}
PILLOW_COMPRESSIONS = ["raw", "packbits", "tiff_lzw", "tiff_adobe_deflate", "group4", "jpeg"]


PILLOW_CASES = [(mode, compression) for mode in sorted(PILLOW_MODES)
                for compression in PILLOW_COMPRESSIONS
                if (compression != "group4" or mode == "1")  # what Pillow writes
                and (compression != "jpeg" or mode in ("L", "RGB"))]


@pytest.mark.parametrize("mode,compression", PILLOW_CASES)
def test_pillow_corpus_decodes_or_names_the_compression(tmp_path, mode, compression):
    size = PILLOW_MODES[mode]
    if mode == "F":
        image = Image.fromarray(pattern(size[::-1], "f4"), "F")
    elif mode == "I;16":
        image = Image.fromarray(pattern(size[::-1], "u2"), "I;16")
    else:
        image = Image.frombytes(mode, size, pattern((len(mode) * 8 * size[0] * size[1],), "u1"))
    path = str(tmp_path / "pillow.tif")
    image.save(path, compression=compression)
    assert compare(path, str(tmp_path)) == []


@pytest.mark.skipif(not shutil.which("tiffcp"), reason="tiffcp (libtiff-tools) is absent")
@pytest.mark.parametrize("dtype,scheme", [("f4", "zip:3"), ("f8", "zip:3"), ("u1", "lzw:2"),
                                          ("i4", "zip:2"), ("f4", "zip:2")])
def test_tiffcp_predictors_are_undone(tmp_path, dtype, scheme):
    # tiffcp writes the floating-point predictor, which tifffile cannot here.
    source, path = str(tmp_path / "plain.tif"), str(tmp_path / "predicted.tif")
    expected = pattern((3, 21, 30), dtype)
    tifffile.imwrite(source, expected, planarconfig="contig" if dtype != "u1" else "separate",
                     photometric="rgb", metadata=None)
    subprocess.run(["tiffcp", "-c", scheme, "-r", "4", source, path], check=True)
    with kemtiffn.open(path) as doc:
        page = doc[0]
        assert page.tags[317] == int(scheme[-1])
        numpy.testing.assert_array_equal(page.asarray(), tifffile.imread(source))


# Depths below 8 bits and odd depths, packed here from known values: rows
# start on a byte, the first pixel in the high bits (FillOrder 2: low bits).
def pack(values, bits, fill_order=1):
    rows = values.reshape(values.shape[0], -1)
    bit_rows = ((rows[..., None] >> numpy.arange(bits - 1, -1, -1)) & 1).reshape(len(rows), -1)
    packed = numpy.packbits(bit_rows.astype(numpy.uint8), axis=1)
    if fill_order == 2:
        packed = numpy.packbits(numpy.unpackbits(packed, axis=1, bitorder="little"), axis=1)
    return packed


@pytest.mark.parametrize("bits,samples,fill_order,tile", [
    (1, 1, 1, None), (1, 1, 2, None), (2, 1, 1, None), (4, 3, 1, None), (4, 1, 2, None),
    (12, 1, 1, None), (12, 2, 1, None), (24, 1, 1, None), (4, 1, 1, 16), (1, 1, 1, 32),
])
def test_sub_byte_and_odd_depths_unpack_to_the_values_packed(tmp_path, bits, samples,
                                                            fill_order, tile):
    rows, columns = 35, 37
    dtype = bool if bits == 1 else numpy.uint8 if bits <= 8 else numpy.uint32 \
        if bits > 16 else numpy.uint16
    shape = (rows, columns, samples) if samples > 1 else (rows, columns)
    values = (pattern(shape, numpy.uint32) % (1 << bits)).astype(numpy.uint32)
    tags = {256: columns, 257: rows, 258: (bits,) * samples, 262: 0 if bits == 1 else 1,
            266: fill_order, 277: samples}
    if tile:
        tags.update({322: tile, 323: tile})
        padded = numpy.zeros((-(-rows // tile) * tile, -(-columns // tile) * tile)
                             + shape[2:], numpy.uint32)
        padded[:rows, :columns] = values
        units = [pack(padded[r:r + tile, c:c + tile], bits, fill_order).tobytes()
                 for r in range(0, padded.shape[0], tile)
                 for c in range(0, padded.shape[1], tile)]
    else:
        tags[278] = 8
        units = [pack(values[r:r + 8], bits, fill_order).tobytes() for r in range(0, rows, 8)]
    path = str(tmp_path / "packed.tif")
    with kemtiffn.open(path, "w") as doc:
        doc.append(tags, units)
    with kemtiffn.open(path) as doc:
        page = doc[0]
        array = page.asarray()
        assert array.dtype == page.dtype == numpy.dtype(dtype)
        numpy.testing.assert_array_equal(array, values.astype(dtype))  # MinIsWhite as stored


def test_refusals_are_bounded_and_name_what_is_wrong(tmp_path):
    path = str(tmp_path / "hostile.tif")
    with kemtiffn.open(path, "w") as doc:
        # Deflate pages: the library takes their ImageLength as given.
        doc.append({256: 100000, 257: 100000, 258: 8, 259: 8, 262: 1}, [zlib.compress(b"")])
        doc.append({256: 20000, 257: 20000, 258: 8, 259: 8, 262: 1, 278: 20000},
                   [zlib.compress(b"\0" * 64)])
        doc.append({256: 64, 257: 64, 258: 8, 262: 1, 259: 8}, [b"not deflate"])
        doc.append({256: 8, 257: 8, 258: 8, 262: 1, 259: 34676}, [b"\0" * 64])
        doc.append({256: 8, 257: 8, 258: 8, 262: 1}, [bytes(range(64))])
        doc.append({256: 8, 257: 8, 258: 8, 262: 1, 322: 65535, 323: 65535}, [bytes(64)])
        doc.append({256: 8, 257: 8, 258: 0, 259: 8, 262: 1}, [zlib.compress(bytes(64))])
    with kemtiffn.open(path) as doc:
        with pytest.raises(ValueError, match="larger than the limit"):
            doc[0].asarray()  # 10 GB claimed: refused before anything is read
        with pytest.raises(ValueError, match="holds 64 bytes"):
            doc[1].asarray()  # 400 MB claimed, 64 bytes there: nothing that size is made
        with pytest.raises(ValueError, match="corrupt"):
            doc[2].asarray()
        with pytest.raises(kemtiffn.UnsupportedCompression, match="34676") as refused:
            doc[3].asarray()
        assert refused.value.compression == 34676 and "tifffile" in str(refused.value)
        again = pickle.loads(pickle.dumps(refused.value))  # as from a worker process
        assert (again.compression, str(again)) == (34676, str(refused.value))
        with pytest.raises(ValueError, match="limit"):
            doc[4].asarray(limit=63)
        assert doc[4].asarray(limit=64).sum() == sum(range(64))
        with pytest.raises(ValueError, match="holds 64 bytes, 4294836225"):
            doc[5].asarray()  # a 4 GB tile claimed for an 8 x 8 page: nothing that size made
        with pytest.raises(ValueError, match="no single sample type"):
            doc[6].asarray()  # 0 bits a sample


def test_to_image_gives_a_pillow_image_of_the_page(tmp_path):
    path = str(tmp_path / "image.tif")
    rgb = pattern((20, 30, 3), "u1")
    with kemtiffn.open(path, "w") as doc:
        doc.append({256: 30, 258: (8, 8, 8), 262: 2, 277: 3}, [rgb.tobytes()])
        doc.append({256: 30, 258: 8, 262: 1}, [rgb[..., 0].tobytes()])
    with kemtiffn.open(path) as doc:
        image = doc[0].to_image()
        assert (image.mode, image.size) == ("RGB", (30, 20))
        numpy.testing.assert_array_equal(numpy.asarray(image), doc[0].asarray())
        assert doc[1].to_image().mode == "L"
    with kemtiffn.open(path, "a") as doc:  # 2-bit RGB: no Pillow mode reads it
        doc.append({256: 4, 257: 1, 258: (2, 2, 2), 262: 2, 277: 3}, [b"\x1b\x1b\x1b"])
    with kemtiffn.open(path) as doc:
        image = doc[2].to_image()
        assert image.mode == "RGB" and image.getpixel((0, 0)) == (0, 1, 2)


def test_uncompressed_strips_with_a_predictor_tag_or_padding(tmp_path):
    # Predictor applies to compressed data only, as in libtiff (this tifffile
    # undoes it on the first page all the same); strips may hold more bytes
    # than their rows (the rest is ignored) and the last only the rows left.
    path = str(tmp_path / "strips.tif")
    values = pattern((10, 6), "u2")
    rows = [values[r:r + 4].astype("<u2").tobytes() for r in range(0, 10, 4)]
    with kemtiffn.open(path, "w") as doc:
        doc.append({256: 6, 257: 10, 258: 16, 262: 1, 278: 4, 317: 2}, rows)
        doc.append({256: 6, 257: 10, 258: 16, 262: 1, 278: 4}, [r + b"pad" for r in rows])
    with kemtiffn.open(path) as doc, tifffile.TiffFile(path) as tiff:
        for page in doc:
            numpy.testing.assert_array_equal(page.asarray(), values)
        numpy.testing.assert_array_equal(tiff.pages[1].asarray(), values)
