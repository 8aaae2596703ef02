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
def test_move_and_delete(tmp_path, change, expected):
    path = write_gray_pages(str(tmp_path / "six.tif"), 6)
    with kemtiffn.open(path, "r+") as doc:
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


def test_changed_tags_are_written_back_when_the_page_closes(tmp_path):
    path = write_gray_pages(str(tmp_path / "three.tif"), 3)
    with kemtiffn.open(path, "r+") as doc:
        page = doc[1]
        page.tags[296] = 3
        page.tags[285] = "renamed"
        page.tags[40001] = (1, 2, 3)
        del page.tags[262]
        with pytest.raises(KeyError):
            del page.tags[40002]
        page.close()
        doc[2].tags[296] = 1  # dropped at once: closed (and written) at collection
        with doc[0] as first:
            first.tags[274] = 6  # Orientation, as the file stores it
            assert first.tags[274] == 6
    with kemtiffn.open(path) as doc:
        tags = doc[1].tags
        assert (tags[296], tags[285], tags[40001]) == (3, "renamed", (1, 2, 3))
        assert 262 not in tags
        assert doc[2].tags[296] == 1 and doc[0].tags[274] == 6
    import tifffile

    with tifffile.TiffFile(path) as oracle:
        assert oracle.pages[0].tags["Orientation"].value == 6
        assert oracle.pages[1].tags["ResolutionUnit"].value == 3


def test_page_order_changes_close_open_pages_first(tmp_path):
    path = write_gray_pages(str(tmp_path / "three.tif"), 3)
    with kemtiffn.open(path, "r+") as doc:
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


def test_read_only_documents_refuse_every_change(tmp_path):
    path = write_gray_pages(str(tmp_path / "three.tif"), 3)
    before = os.stat(path).st_mtime_ns, open(path, "rb").read()
    with kemtiffn.open(path) as doc:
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
