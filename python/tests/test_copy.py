"""doc.copy and doc.append(page): pages of any open document, copied without conversion."""

import io

import numpy
import pytest
import tifffile

import kemtiffn
from conftest import page_names, write_gray_pages

ICC = b"ICC profile bytes!" * 8
DATA_LOCATION = {273, 279, 324, 325, 513}


def entries(path):
    """Every page's entries as tifffile reads them, {code: (type, count, value)}, and its
    data segments as stored."""
    with open(path, "rb") as raw:
        data = raw.read()
    with tifffile.TiffFile(io.BytesIO(data)) as tiff:
        pages, segments = [], []
        for page in tiff.pages:
            pages.append({tag.code: (tag.dtype, tag.count,
                                     None if tag.code in DATA_LOCATION else repr(tag.value))
                          for tag in page.tags})
            segments.append([data[offset:offset + size] for offset, size in
                             zip(page.dataoffsets, page.databytecounts)])
        return pages, segments


def icc_document(path):
    """Two RGB pages by tifffile, the first with an ICC profile (UNDEFINED) and an ASCII tag."""
    tifffile.imwrite(path, numpy.arange(2 * 8 * 8 * 3, dtype=numpy.uint8).reshape(2, 8, 8, 3),
                     photometric="rgb", metadata=None,
                     extratags=[(34675, 7, len(ICC), ICC, False), (65000, 2, 0, "hello", False)])
    return path


def test_copies_keep_every_entry_and_its_type(tmp_path, fixture_copy, open_doc):
    sources = [icc_document(str(tmp_path / "icc.tif")),
               fixture_copy("generated/rgb-jpeg-3p-ycbcr.tif")]
    for source in sources:
        target = str(tmp_path / "copy.tif")
        with kemtiffn.open(source) as old, open_doc(target, "w") as new:
            for page in old:
                assert new.copy(page) == kemtiffn.Dropped(0)
        expected, pixels = entries(source)
        got, copied = entries(target)
        assert got == expected and copied == pixels, source
    assert expected[0][347][0] == tifffile.DATATYPE.UNDEFINED  # JPEGTables
    icc, _ = entries(sources[0])
    assert icc[0][34675][:2] == (tifffile.DATATYPE.UNDEFINED, len(ICC))


def test_copy_places_pages_and_takes_edits_along(tmp_path):
    path = write_gray_pages(str(tmp_path / "doc.tif"), 3)
    other = write_gray_pages(str(tmp_path / "other.tif"), 2, names=False)
    with kemtiffn.open(other, "r+") as source, kemtiffn.open(path, "r+") as doc:
        edited = source[1]
        edited.tags[285] = "edited, not yet closed"
        doc.copy(edited, at=1)
        assert edited.closed
        doc.copy(doc[0], at=-1)          # within one document, in front of its last page
        doc.append(doc[0])
        with pytest.raises(IndexError):
            doc.copy(doc[0], at=len(doc) + 1)
        with pytest.raises(TypeError):
            doc.copy(doc[0].tags)
    assert page_names(path) == ["page 0", "edited, not yet closed", "page 1", "page 0",
                                "page 2", "page 0"]
    with kemtiffn.open(other) as doc:
        assert doc[1].tags[285] == "edited, not yet closed"


def test_copy_into_a_read_only_document_is_refused(tmp_path):
    path = write_gray_pages(str(tmp_path / "doc.tif"), 1)
    with kemtiffn.open(path) as doc:
        with pytest.raises(kemtiffn.KemtiffnError) as failure:
            doc.copy(doc[0])
        assert failure.value.name == "ERR_ACCESS" and len(doc) == 1
