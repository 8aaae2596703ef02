"""Documents in binary file objects: io.BytesIO and anything with read, seek (and write)."""

import gc
import io

import pytest
import tifffile

import kemtiffn
from conftest import gray_strip, manifest, write_gray_pages
from kemtiffn._lib import lib


def gray_document(count=3):
    data = io.BytesIO()
    with kemtiffn.open(data, "w") as doc:
        for i in range(count):
            doc.append({"ImageWidth": 16, "BitsPerSample": 8, "PhotometricInterpretation": 1,
                        "PageName": f"page {i}"}, [gray_strip(16, 4, i)])
    return data


def test_bytesio_documents_are_written_read_and_changed_in_place():
    data = gray_document()
    with tifffile.TiffFile(io.BytesIO(data.getvalue())) as oracle:
        assert [p.tags["PageName"].value for p in oracle.pages] == ["page 0", "page 1", "page 2"]
    with kemtiffn.open(data, "r+") as doc:
        assert doc.path == "<BytesIO>" and doc.file is data
        doc.move(2, 2, 0)
        doc[1].tags["Software"] = "edited"
        doc.append({256: 8, 258: 8}, [bytes(8)])
    with kemtiffn.open(io.BytesIO(data.getvalue())) as doc:
        assert [p.tags.get(285) for p in doc] == ["page 2", "page 0", "page 1", None]
        assert doc[1].tags[305] == "edited" and doc[0].strips() == [gray_strip(16, 4, 2)]
    empty = io.BytesIO()
    with kemtiffn.open(empty, "a") as doc:  # an empty object: a new document
        assert len(doc) == 0
        doc.append({256: 8}, [b"\x00"])
    with kemtiffn.open(empty, "a") as doc:
        assert len(doc) == 1


def test_fixtures_read_from_file_objects_as_from_their_paths():
    rows = [row for row in manifest() if row["bigtiff"] == "no" and row["pages"].isdigit()
            and not row["path"].startswith(("pillow/crash-", "pillow/oom-"))]
    for row in rows:
        with open(row["full"], "rb") as raw:
            data = raw.read()
        with kemtiffn.open(row["full"]) as by_path, kemtiffn.open(io.BytesIO(data)) as by_file:
            assert len(by_path) == len(by_file), row["path"]
            for mine, theirs in zip(by_file, by_path):
                assert dict(mine.tags) == dict(theirs.tags), row["path"]
                assert mine.strips() == theirs.strips(), row["path"]


def test_the_objects_own_position_does_not_matter():
    data = gray_document()
    with kemtiffn.open(data, "r+") as doc:
        first = doc[0].strips()
        data.seek(5)
        data.read(3)
        assert doc[0].strips() == first and doc[2].tags[285] == "page 2"
        data.seek(0, io.SEEK_END)
        doc[1].tags[305] = "x"
        doc[1].close()
    with kemtiffn.open(io.BytesIO(data.getvalue())) as doc:
        assert doc[1].tags[305] == "x"


def test_documents_keep_their_object_and_file_functions_alive():
    docs = [kemtiffn.open(io.BytesIO(gray_document(n).getvalue())) for n in (1, 2, 3)]
    gc.collect()
    for _ in range(3):  # interleaved: each document reads its own object
        assert [len(doc) for doc in docs] == [1, 2, 3]
        assert [doc[-1].tags[285] for doc in docs] == ["page 0", "page 1", "page 2"]
    for doc in docs:
        doc.close()


class Flaky(io.BytesIO):
    """A BytesIO whose method `failing` raises `error` from its `after`-th call on."""

    def __init__(self, data, failing, error, after):
        super().__init__(data)
        self.failing, self.error, self.after, self.calls = failing, error, after, 0

    def _maybe_fail(self, name):
        if name == self.failing:
            self.calls += 1
            if self.calls >= self.after:
                raise self.error

    def read(self, *args):
        self._maybe_fail("read")
        return super().read(*args)

    def readinto(self, *args):
        self._maybe_fail("read")
        return super().readinto(*args)

    def seek(self, *args):
        self._maybe_fail("seek")
        return super().seek(*args)

    def write(self, *args):
        self._maybe_fail("write")
        return super().write(*args)


def use(doc):
    for page in doc:
        dict(page.tags)
        page.strips()
    page = doc[0]
    page.tags[305] = "changed"
    page.close()


@pytest.mark.parametrize("failing, after", [
    ("read", 1), ("read", 3), ("read", 6), ("seek", 2), ("seek", 5), ("write", 1),
])
def test_exceptions_in_file_methods_become_failures(failing, after):
    original = gray_document().getvalue()
    broken = Flaky(original, failing, OSError("disk gone"), after)
    with pytest.raises(kemtiffn.KemtiffnError) as failure:
        with kemtiffn.open(broken, "r+") as doc:
            use(doc)
    assert isinstance(failure.value.__cause__, OSError)
    assert str(failure.value.__cause__) == "disk gone"
    if failing == "write":  # nothing linked was touched
        with kemtiffn.open(io.BytesIO(broken.getvalue())) as doc:
            assert len(doc) == 3 and 305 not in doc[0].tags


def test_a_page_dropped_unclosed_warns_when_its_close_fails():
    broken = Flaky(gray_document().getvalue(), "write", OSError("disk gone"), 1)
    with kemtiffn.open(broken, "r+") as doc:
        page = doc[0]
        page.tags[305] = "changed"
        handle = page._handle.value
        with pytest.warns(RuntimeWarning, match="closing page 0 .* at garbage collection"):
            del page
        assert lib.KemTiffPageClose(handle) == -4510  # ERR_BAD_HANDLE: closed once, at the drop
        assert len(doc) == 3


def test_ctrl_c_inside_a_file_method_interrupts():
    broken = Flaky(gray_document().getvalue(), "read", KeyboardInterrupt(), 4)
    with pytest.raises(KeyboardInterrupt):
        with kemtiffn.open(broken) as doc:
            use(doc)


class Hostile:
    """A raw stream over bytes whose reads hand back more than asked, or text."""

    def __init__(self, data, answer):
        self.data, self.answer, self.position = data, answer, 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=0):
        self.position = (0, self.position, len(self.data))[whence] + offset
        return self.position

    def read(self, size=-1):
        chunk = self.data[self.position:self.position + size]
        given = self.answer(chunk)
        self.position += min(len(given), len(chunk))
        return given


class Stuck(io.BytesIO):
    """A stream whose writes take nothing, or claim to have taken a negative count."""

    def __init__(self, data, answer):
        super().__init__(data)
        self.answer = answer

    def write(self, data):
        return self.answer


@pytest.mark.parametrize("answer", [0, -1, None])
def test_writes_that_take_nothing_fail_instead_of_looping(answer):
    stuck = Stuck(gray_document().getvalue(), answer)
    with pytest.raises(kemtiffn.KemtiffnError):
        with kemtiffn.open(stuck, "r+") as doc:
            page = doc[0]
            page.tags[305] = "x"
            page.close()


@pytest.mark.parametrize("answer, fails", [
    (lambda chunk: chunk + bytes(1000), False),     # more than asked: only what was asked
    (lambda chunk: chunk[:1], False),               # a byte at a time
    (lambda chunk: chunk.decode("latin-1"), True),  # text, not bytes
])
def test_hostile_read_methods_never_crash(answer, fails):
    data = gray_document().getvalue()
    if fails:
        with pytest.raises(kemtiffn.KemtiffnError) as failure:
            kemtiffn.open(Hostile(data, answer))
        assert isinstance(failure.value.__cause__, TypeError)
        return
    with kemtiffn.open(Hostile(data, answer)) as doc:
        assert [page.tags[285] for page in doc] == ["page 0", "page 1", "page 2"]
        assert [page.strips() for page in doc] == [[gray_strip(16, 4, i)] for i in range(3)]


class ReadSeek:
    def read(self, size=-1):
        return b""

    def seek(self, offset, whence=0):
        return 0


@pytest.mark.parametrize("target, mode, error", [
    (io.BufferedReader(io.BytesIO(b"II*\0")), "r+", ValueError),  # not writable
    (ReadSeek(), "w", TypeError),                                 # no write method
    (open, "r", ValueError),                                      # a closed file
])
def test_objects_that_cannot_serve_the_mode_are_refused(tmp_path, target, mode, error):
    if target is open:
        target = open(write_gray_pages(str(tmp_path / "doc.tif"), 1), "rb")
        target.close()
    with pytest.raises(error):
        kemtiffn.open(target, mode)


def test_file_objects_past_four_gibibytes_take_64_bit_positions(tmp_path):
    # A BigTIFF file object with a sparse hole up to 4.5 GiB: pages appended
    # behind it lie above 2^32 and read back, in the library and in tifffile.
    path = tmp_path / "large.tif"
    with open(path, "w+b") as raw:
        with kemtiffn.open(raw, "w", bigtiff=True) as doc:
            doc.append({"ImageWidth": 16, "BitsPerSample": 8, "PhotometricInterpretation": 1,
                        "PageName": "page 0"}, [gray_strip(16, 4, 0)])
        raw.truncate((1 << 32) + (1 << 29))
        with kemtiffn.open(raw, "r+") as doc:
            doc.append({"ImageWidth": 16, "BitsPerSample": 8, "PhotometricInterpretation": 1,
                        "PageName": "page 1 past 4 GiB"}, [gray_strip(16, 4, 1)])
        with kemtiffn.open(raw) as doc:
            assert len(doc) == 2 and doc[1].tags["PageName"] == "page 1 past 4 GiB"
            assert doc[1].strips() == [gray_strip(16, 4, 1)]
    with tifffile.TiffFile(path) as oracle:
        assert oracle.pages[1].tags["PageName"].value == "page 1 past 4 GiB"
        assert oracle.pages[1].dataoffsets[0] > 1 << 32
