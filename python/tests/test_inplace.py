"""Changes in place: moving, deleting, retagging; when pages and documents let go."""

import gc
import os

import pytest

import kemtiffn
from conftest import page_names, write_gray_pages

NAMES = [f"page {i}" for i in range(6)]


@pytest.mark.parametrize("change, expected", [
    (lambda doc: doc.move(4, 5, 0), [4, 5, 0, 1, 2, 3]),
    (lambda doc: doc.move(0, 0, 6), [1, 2, 3, 4, 5, 0]),
    (lambda doc: doc.move(-1, -1, 1), [0, 5, 1, 2, 3, 4]),
    (lambda doc: doc.move(1, 2, 3), [0, 1, 2, 3, 4, 5]),  # right after the run: no change
    (lambda doc: doc.delete(1), [0, 2, 3, 4, 5]),
    (lambda doc: doc.delete(1, 3), [0, 4, 5]),
    (lambda doc: doc.__delitem__(-1), [0, 1, 2, 3, 4]),
    (lambda doc: doc.__delitem__(slice(None, None, 2)), [1, 3, 5]),
    (lambda doc: doc.__delitem__(slice(1, 4)), [0, 4, 5]),
    (lambda doc: doc.__delitem__(slice(3, 3)), [0, 1, 2, 3, 4, 5]),
])
def test_move_and_delete(tmp_path, change, expected, open_doc):
    path = write_gray_pages(str(tmp_path / "six.tif"), 6)
    with open_doc(path, "r+") as doc:
        change(doc)
        assert len(doc) == len(expected)
    assert page_names(path) == [NAMES[i] for i in expected]


@pytest.mark.parametrize("call", [
    lambda doc: doc.move(0, 0, 7), lambda doc: doc.move(2, 1, 0), lambda doc: doc.move(1, 3, 2),
    lambda doc: doc.move(6, 6, 0), lambda doc: doc.delete(6), lambda doc: doc.delete(3, 1),
    lambda doc: doc.__delitem__(6),
])
def test_move_and_delete_refuse_positions_outside_the_document(tmp_path, call):
    path = write_gray_pages(str(tmp_path / "six.tif"), 6)
    with kemtiffn.open(path, "r+") as doc:
        with pytest.raises(IndexError):
            call(doc)
    assert page_names(path) == NAMES


def test_changed_tags_are_written_back_when_the_page_closes(tmp_path, open_doc):
    path = write_gray_pages(str(tmp_path / "three.tif"), 3)
    with open_doc(path, "r+") as doc:
        page = doc[1]
        page.tags[296] = 3
        page.tags[285] = "renamed"
        page.tags[40001] = (1, 2, 3)
        page.tags.remove(262, force=True)  # PhotometricInterpretation: a needed tag
        with pytest.raises(KeyError):
            del page.tags[40002]
        page.close()
        doc[2].tags[296] = 1  # dropped at once: closed (and written) at collection
        with doc[0] as first:
            first.tags[274] = 6  # Orientation, as the file stores it
            assert first.tags[274] == 6
    with open_doc(path) as doc:
        tags = doc[1].tags
        assert (tags[296], tags[285], tags[40001]) == (3, "renamed", (1, 2, 3))
        assert 262 not in tags
        assert doc[2].tags[296] == 1 and doc[0].tags[274] == 6
    import tifffile

    with tifffile.TiffFile(path) as oracle:
        assert oracle.pages[0].tags["Orientation"].value == 6
        assert oracle.pages[1].tags["ResolutionUnit"].value == 3


def test_page_order_changes_close_open_pages_first(tmp_path, open_doc):
    path = write_gray_pages(str(tmp_path / "three.tif"), 3)
    with open_doc(path, "r+") as doc:
        kept = doc[2]
        kept.tags[296] = 3
        doc.move(2, 2, 0)  # the library refuses to move while pages are open
        assert kept.closed
        with pytest.raises(ValueError, match="closed"):
            kept.tags[296]
        assert doc[0].tags[285] == "page 2" and doc[0].tags[296] == 3
        also = doc[1]
        doc.append({256: 8}, [bytes(1)])
        assert also.closed


def test_read_only_documents_refuse_every_change(tmp_path, open_doc):
    path = write_gray_pages(str(tmp_path / "three.tif"), 3)
    before = os.stat(path).st_mtime_ns, open(path, "rb").read()
    with open_doc(path) as doc:
        page = doc[0]
        for change in (lambda: page.tags.__setitem__(296, 3), lambda: page.tags.__delitem__(256),
                       lambda: doc.move(0, 0, 2), lambda: doc.delete(0),
                       lambda: doc.append({256: 8}, [b"x"]), lambda: doc.replace(0, {}, [b"x"])):
            with pytest.raises(kemtiffn.KemtiffnError) as failure:
                change()
            assert failure.value.name == "ERR_ACCESS"
    assert (os.stat(path).st_mtime_ns, open(path, "rb").read()) == before


def test_a_page_nobody_holds_is_closed_at_once(tmp_path):
    import weakref

    path = write_gray_pages(str(tmp_path / "three.tif"), 3)
    gc.disable()
    try:
        with kemtiffn.open(path, "r+") as doc:
            page = doc[0]
            tags = page.tags
            gone = weakref.ref(page)
            del page
            assert gone() is not None  # the mapping holds its page
            del tags
            assert gone() is None
            doc[1].tags[296] = 3
            with kemtiffn.open(path) as reader:  # a second reader sees the change already
                assert reader[1].tags[296] == 3
    finally:
        gc.enable()


@pytest.mark.filterwarnings("error")
def test_garbage_collection_releases_documents_and_pages(tmp_path):
    from kemtiffn._lib import lib

    path = write_gray_pages(str(tmp_path / "three.tif"), 3)
    doc = kemtiffn.open(path, "r+")
    page = doc[0]
    page.tags[296] = 3
    handles = doc._handle.value, page._handle.value
    # A cycle through the page: only the collector frees it, in any order.
    page.loop = page
    del doc, page
    gc.collect()
    assert lib.KemTiffError(handles[0]) == -4510  # ERR_BAD_HANDLE: released
    assert lib.KemTiffPageClose(handles[1]) == -4510
    with kemtiffn.open(path) as again:
        assert again[0].tags[296] == 3


def test_reading_many_pages_keeps_only_the_open_ones(tmp_path):
    """The document's record of open pages forgets pages once they are gone."""
    path = write_gray_pages(str(tmp_path / "many.tif"), 600, width=4, rows=1, names=False)
    with kemtiffn.open(path) as doc:
        held = [doc[0], doc[300]]
        assert sum(page.shape == (1, 4) for page in doc) == 600
        assert len(doc._pages) < 200
        assert doc[300] is held[1] and doc[0] is held[0]
        doc.close()
        assert all(page.closed for page in held)


def test_documents_left_open_are_closed_at_interpreter_exit(tmp_path):
    import subprocess
    import sys

    path = write_gray_pages(str(tmp_path / "three.tif"), 3)
    script = ("import kemtiffn\n"
              f"doc = kemtiffn.open({path!r}, 'r+')\n"
              "page = doc[1]\n"
              "page.tags[296] = 3\n")
    subprocess.run([sys.executable, "-c", script], check=True)
    with kemtiffn.open(path) as doc:
        assert doc[1].tags[296] == 3


@pytest.mark.parametrize("second", [
    lambda doc: doc[0],
    lambda doc: doc[-3],
    lambda doc: next(iter(doc)),
    lambda doc: doc[0:2][0],
    lambda doc: doc[::-1][-1],
    lambda doc: [page for page in doc][0],
])
def test_a_page_open_twice_is_one_object_and_keeps_both_edits(tmp_path, second, open_doc):
    path = write_gray_pages(str(tmp_path / "three.tif"), 3)
    with open_doc(path, "r+") as doc:
        page = doc[0]
        page.tags[305] = "x"
        other = second(doc)
        assert other is page
        other.tags[315] = "y"
        del other
        assert page.tags[315] == "y"
        page.close()
        reopened = doc[0]
        assert reopened is not page and reopened.tags[305] == "x"
    with open_doc(path) as doc:
        assert (doc[0].tags[305], doc[0].tags[315]) == ("x", "y")
        assert [p.tags.get(305) for p in doc] == ["x", None, None]


@pytest.mark.parametrize("change, before, after, names", [
    # The page edited first is at index `before`; after the change it is at `after`.
    (lambda doc: doc.move(0, 0, 3), 0, 2, [1, 2, 0]),
    (lambda doc: doc.move(2, 2, 0), 2, 0, [2, 0, 1]),
    (lambda doc: doc.delete(0), 1, 0, [1, 2]),
    (lambda doc: doc.__delitem__(slice(0, 2)), 2, 0, [2]),
    (lambda doc: doc.insert(0, {256: 8}, [bytes(8)]), 0, 1, [None, 0, 1, 2]),
])
def test_page_objects_follow_moves_and_deletes(tmp_path, change, before, after, names, open_doc):
    path = write_gray_pages(str(tmp_path / "three.tif"), 3)
    with open_doc(path, "r+") as doc:
        held = [doc[i] for i in range(len(doc))]
        held[before].tags[305] = "x"
        change(doc)
        assert all(page.closed for page in held)
        moved = doc[after]
        assert all(moved is not page for page in held)
        assert moved.tags[305] == "x"
        moved.tags[315] = "y"
        assert [p.tags.get(285) for p in doc] == [None if n is None else f"page {n}"
                                                   for n in names]
        assert doc[after] is moved
    with open_doc(path) as doc:
        assert (doc[after].tags[305], doc[after].tags[315]) == ("x", "y")
        assert sum(305 in p.tags for p in doc) == 1


def tiffcp_document(tmp_path):
    """Three pages as libtiff's tiffcp writes them (FillOrder and other entries it adds)."""
    import shutil
    import subprocess

    if shutil.which("tiffcp") is None:
        pytest.skip("tiffcp (Debian package libtiff-tools) absent")
    source = write_gray_pages(str(tmp_path / "source.tif"), 3, width=40, rows=30)
    path = str(tmp_path / "tiffcp.tif")
    subprocess.run(["tiffcp", "-c", "lzw", source, path], check=True)
    return path


def test_reading_in_r_plus_leaves_the_file_as_it_was(tmp_path, open_doc):
    path = tiffcp_document(tmp_path)
    before = open(path, "rb").read()
    with open_doc(path, "r+") as doc:
        shapes = [page.shape for page in doc]
        dict(doc[1].tags)
        doc[2].strips()
    assert shapes == [(30, 40)] * 3
    assert open(path, "rb").read() == before


@pytest.mark.parametrize("mode, kept", [("r", None), ("r+", 1), ("a", 1), ("w", 1)])
def test_documents_open_for_writing_keep_pages_as_read(tmp_path, mode, kept):
    import ctypes

    from kemtiffn._lib import lib

    path = write_gray_pages(str(tmp_path / "one.tif"), 1)
    with kemtiffn.open(path, mode) as doc:
        tag = lib.KemtListFind(lib.KemTiffDocTags(doc._handle.value), 2331)
        value = ctypes.c_uint32()
        if kept is None:
            assert tag == 0
        else:
            assert lib.KemtTagGetOneLong(tag, ctypes.byref(value)) == 0 and value.value == kept


def test_a_changed_page_keeps_every_entry_it_read(tmp_path, open_doc):
    import tifffile

    def entries(path):
        with tifffile.TiffFile(path) as tiff:
            return [{tag.code: (tag.dtype, tag.count, repr(tag.value)) for tag in page.tags}
                    for page in tiff.pages]

    path = tiffcp_document(tmp_path)
    before = entries(path)
    with open_doc(path, "r+") as doc:
        doc[1].tags["Artist"] = "me"
    after = entries(path)
    assert after[1].pop(315)[2] == "'me'"
    assert after == before


def _page_with_left_out_tags(path):
    """One 8 x 2 gray page whose directory holds FillOrder 1 and PlanarConfiguration 1."""
    import struct
    entries = [(256, 3, 1, 8), (257, 3, 1, 2), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
               (266, 3, 1, 1), (273, 4, 1, 8), (277, 3, 1, 1), (278, 3, 1, 2), (279, 4, 1, 16),
               (284, 3, 1, 1)]
    head = b"II*\0" + struct.pack("<I", 24) + bytes(range(16))
    body = struct.pack("<H", len(entries)) + b"".join(
        struct.pack("<HHI", t, k, n) + (struct.pack("<HH", v, 0) if k == 3 else struct.pack("<I", v))
        for t, k, n, v in entries) + b"\0\0\0\0"
    with open(path, "wb") as out:
        out.write(head + body)


def test_writing_documents_change_only_what_the_host_changed(tmp_path):
    path = str(tmp_path / "kept.tif")
    _page_with_left_out_tags(path)
    before = open(path, "rb").read()
    with kemtiffn.open(path, "r+") as doc:
        assert doc[0].tags[266] == 1  # read, nothing changed
    assert open(path, "rb").read() == before
    with kemtiffn.open(path, "r+") as doc:
        doc[0].tags[270] = "hello"
    with kemtiffn.open(path) as doc:
        tags = doc[0].tags
        assert tags[270] == "hello" and tags[266] == 1 and tags[284] == 1
        assert doc[0].strips() == [bytes(range(16))]
