"""Document: an open TIFF document, a sequence of pages indexed from 0."""

import ctypes
import os
import weakref
from collections.abc import Mapping

from . import _values
from ._errors import ERR_ACCESS, KemtiffnError, check
from ._lib import lib
from ._page import Page

# Settings tags and constants of include/kemtiffn.h.
_OPEN_MODE_TAG, _BYTE_ORDER_TAG, _DURABLE_WRITES_TAG, _FILE_NAME_TAG = 2314, 2308, 2330, 4104
_KEEP_AS_READ_TAG = 2331  # a rewrite changes only what the host changed
_FILE_ACCESS_READ, _FILE_ACCESS_READWRITE = 0x00, 0x02
_OPENMODE_CREATE, _OPENMODE_NEW = 0x10000, 0x20000
_MODE_READ, _MODE_INSERT = 0, 1

# mode: (OpenModeTag value, writable)
_MODES = {
    "r": (_FILE_ACCESS_READ, False),
    "r+": (_FILE_ACCESS_READWRITE, True),
    "a": (_FILE_ACCESS_READWRITE | _OPENMODE_CREATE, True),
    "w": (_FILE_ACCESS_READWRITE | _OPENMODE_CREATE | _OPENMODE_NEW, True),
}
_BYTE_ORDERS = {"II": 0x4949, "<": 0x4949, "MM": 0x4D4D, ">": 0x4D4D}

_ROWS_PER_STRIP, _STRIP_OFFSETS, _STRIP_BYTE_COUNTS = 278, 273, 279
_TILE_WIDTH, _TILE_LENGTH, _TILE_OFFSETS, _TILE_BYTE_COUNTS = 322, 323, 324, 325
# Tags that say where data lies in the file. A page write makes the strip,
# tile and old-style JPEG ones from the strips it is given (and the stream its
# scanner reads); the others (FreeOffsets, FreeByteCounts, SubIFDs, the Exif,
# GPS and Interoperability directories) would name bytes of another file when
# a page is copied. Given values are left out.
_DATA_LOCATION_TAGS = frozenset({_STRIP_OFFSETS, _STRIP_BYTE_COUNTS, _TILE_OFFSETS,
                                 _TILE_BYTE_COUNTS, 288, 289, 330, 513, 514, 519, 520, 521,
                                 34665, 34853, 40965})
_WRITE_CHUNK = 1 << 30


class _DocHandle:
    __slots__ = ("value",)

    def __init__(self, value):
        self.value = value


def _free(handle):
    value, handle.value = handle.value, 0
    if value:
        lib.KemTiffFree(value)  # closes its open pages and the file


def _set_setting(settings, number, kind, value):
    tag = lib.KemtListFind(settings, number)
    if tag == 0:
        tag = lib.KemtTagNew(number, kind, 0)
        if tag == 0:
            raise MemoryError("libkemtiffn cannot allocate a tag")
        status = lib.KemtListInsert(settings, tag)
        if status != 0:
            lib.KemtTagFree(tag)
            check(status, "making a document setting")
    if kind == _values.ASCII:
        check(lib.KemtTagSetData(tag, 0, kind, len(value), value), "setting the file name")
    else:
        word = ctypes.c_uint32(value)
        check(lib.KemtTagSetData(tag, 0, _values.LONG, 1, ctypes.byref(word)),
              "making a document setting")


def open(path, mode="r", *, byte_order="II", durable=False):  # noqa: A001 - like io.open
    """Opens the TIFF document at path.

    mode: "r" reads only (nothing is ever written); "r+" reads and writes an
    existing file; "a" also creates it when missing; "w" always starts a new,
    empty document (an existing file is truncated). byte_order ("II" or "MM")
    applies to a file that is created; durable=True flushes the file before
    and after every write that links pages, so that a crash never leaves a
    link to data that did not reach the disk.
    """
    return Document(path, mode, byte_order=byte_order, durable=durable)


class Document:
    """An open TIFF document: a sequence of pages, doc[0] being the first.

    Page indexes are 0-based, as everywhere in Python (the C interface counts
    from 1). Use it as a context manager, or call close().
    """

    def __init__(self, path, mode="r", *, byte_order="II", durable=False):
        if mode not in _MODES:
            raise ValueError(f"mode must be one of {', '.join(_MODES)}, not {mode!r}")
        if byte_order not in _BYTE_ORDERS:
            raise ValueError(f"byte_order must be 'II' or 'MM', not {byte_order!r}")
        self.path = os.fspath(path)
        if "\0" in os.fsdecode(self.path):
            raise ValueError("embedded null byte in the path")  # the name is a C string
        self.mode = mode
        self._writable = _MODES[mode][1]
        self._pages = weakref.WeakSet()
        word = ctypes.c_uint32()
        check(lib.KemTiffNew(ctypes.byref(word)), "making a document")
        self._handle = _DocHandle(word.value)
        self._finalizer = weakref.finalize(self, _free, self._handle)
        try:
            settings = lib.KemTiffDocTags(word.value)
            name = os.fsencode(self.path) + b"\0"
            _set_setting(settings, _FILE_NAME_TAG, _values.ASCII,
                         ctypes.create_string_buffer(name, len(name)))
            _set_setting(settings, _OPEN_MODE_TAG, _values.LONG, _MODES[mode][0])
            _set_setting(settings, _BYTE_ORDER_TAG, _values.SHORT, _BYTE_ORDERS[byte_order])
            if durable:
                _set_setting(settings, _DURABLE_WRITES_TAG, _values.LONG, 1)
            if self._writable:
                _set_setting(settings, _KEEP_AS_READ_TAG, _values.LONG, 1)
            check(lib.KemTiffDocOpen(word.value), f"opening {self.path!r} (mode {mode!r})")
            order = ctypes.c_uint32()
            check(lib.KemtTagGetOneLong(lib.KemtListFind(settings, _BYTE_ORDER_TAG),
                                        ctypes.byref(order)), "reading the byte order")
        except BaseException:
            self._finalizer()
            raise
        self.byte_order = "MM" if order.value == 0x4D4D else "II"
        self._struct_order = ">" if self.byte_order == "MM" else "<"

    # -- life cycle ---------------------------------------------------------

    def _live_handle(self):
        if not self._handle.value:
            raise ValueError(f"document {self.path!r} is closed")
        return self._handle.value

    @property
    def closed(self):
        return not self._handle.value

    def _close_pages(self):
        """Closes every open page (writing back its changes); raises the first failure."""
        failure = None
        for page in list(self._pages):
            try:
                page.close()
            except KemtiffnError as error:
                failure = failure or error
        if failure is not None:
            raise failure

    def close(self):
        """Closes every open page (writing back changed tags), then the file."""
        if self.closed:
            return
        try:
            self._close_pages()
        finally:
            self._finalizer()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        state = "closed" if self.closed else f"mode {self.mode!r}"
        return f"<kemtiffn.Document {self.path!r}, {state}>"

    def _check_writable(self):
        if not self._writable:
            raise KemtiffnError(ERR_ACCESS, f"{self.path!r} is open for reading only (mode 'r')")

    # -- pages --------------------------------------------------------------

    def __len__(self):
        return check(lib.KemTiffDocPageCount(self._live_handle()),
                     f"counting the pages of {self.path!r}")

    def _index(self, index, count, what="page index"):
        if not isinstance(index, int):
            raise TypeError(f"{what} must be an int, not {type(index).__name__}")
        position = index + count if index < 0 else index
        if not 0 <= position < count:
            raise IndexError(f"{what} {index} is outside a document of {count} pages")
        return position

    def __getitem__(self, index):
        count = len(self)
        if isinstance(index, slice):
            return [self[i] for i in range(*index.indices(count))]
        position = self._index(index, count)
        word = ctypes.c_uint32()
        check(lib.KemTiffPageOpen(self._live_handle(), ctypes.byref(word), position + 1,
                                  _MODE_READ), f"opening page {position} of {self.path!r}")
        page = Page(self, position, word.value)
        self._pages.add(page)
        return page

    def __iter__(self):
        position = 0
        while position < len(self):
            yield self[position]
            position += 1

    def __delitem__(self, index):
        count = len(self)
        if isinstance(index, slice):
            positions = sorted(range(*index.indices(count)), reverse=True)
        else:
            positions = [self._index(index, count)]
        # Runs of neighbours go in one relinking, the last run first so that
        # the earlier positions still hold.
        while positions:
            last = first = positions.pop(0)
            while positions and positions[0] == first - 1:
                first = positions.pop(0)
            self.delete(first, last)

    def delete(self, first, last=None):
        """Unlinks pages first to last (0-based, both included; last defaults to first).

        Nothing is removed from the file: only the chain of directories changes.
        """
        self._check_writable()
        count = len(self)
        first = self._index(first, count)
        last = first if last is None else self._index(last, count)
        if last < first:
            raise IndexError(f"last page {last} comes before first page {first}")
        self._close_pages()
        check(lib.KemTiffDocPageDelete(self._live_handle(), first + 1, last + 1),
              f"deleting pages {first} to {last} of {self.path!r}")

    def move(self, first, last, destination):
        """Moves pages first to last (0-based, both included) in front of page destination.

        destination is an index of the order before the move; len(doc) moves
        the pages to the end. Only the directories' link fields are rewritten.
        """
        self._check_writable()
        count = len(self)
        first, last = self._index(first, count), self._index(last, count)
        if not isinstance(destination, int) or not 0 <= destination <= count:
            raise IndexError(f"destination {destination!r} is outside 0 to {count}")
        if last < first:
            raise IndexError(f"last page {last} comes before first page {first}")
        if first <= destination <= last:
            raise IndexError(f"destination {destination} lies inside the pages moved")
        self._close_pages()
        check(lib.KemTiffDocPageMove(self._live_handle(), first + 1, last + 1, destination + 1),
              f"moving pages {first} to {last} of {self.path!r}")

    # -- writing pages ------------------------------------------------------

    def insert(self, index, tags, strips):
        """Writes a new page in front of page index (len(doc): at the end).

        tags maps tag numbers to values (see Tags.set for the types chosen);
        strips is an iterable of bytes-like objects, one per strip, or one per
        tile when tags hold TileWidth and TileLength. The library completes the
        page at close: ImageLength of an uncompressed page from its bytes,
        RowsPerStrip of a single strip, StripOffsets and StripByteCounts.
        """
        count = len(self)
        position = index + count if isinstance(index, int) and index < 0 else index
        if not isinstance(position, int) or not 0 <= position <= count:
            raise IndexError(f"insert position {index!r} is outside 0 to {count}")
        self._write_page(position, tags, strips)

    def append(self, tags, strips):
        """Writes a new page at the end (see insert)."""
        self._write_page(len(self), tags, strips)

    def replace(self, index, tags, strips):
        """Writes a new page in place of page index (see insert); the old page is unlinked.

        The new page goes in front of the old one first, and only then is the
        old one unlinked: a failure at any point leaves the old page in place.
        """
        position = self._index(index, len(self))
        self._write_page(position, tags, strips)
        check(lib.KemTiffDocPageDelete(self._live_handle(), position + 2, position + 2),
              f"unlinking the replaced page {position} of {self.path!r}")

    def _write_page(self, position, tags, strips):
        self._check_writable()
        if isinstance(strips, (bytes, bytearray, memoryview)):
            raise TypeError("strips is an iterable of bytes-like objects, one per strip: "
                            "put a single strip in a list")
        items = tags.items() if isinstance(tags, Mapping) else tags
        # Everything the caller gave is checked before the page opens: a page
        # once opened for writing is linked when it is closed.
        made = []
        try:
            for number, value in items:
                if number in _DATA_LOCATION_TAGS:
                    continue
                if number == _values.ORIENTATION:
                    value = _values.orientation_to_page(value)
                made.append(_values.make_tag(number, value))
            views = [_as_bytes(strip) for strip in strips]
        except BaseException:
            for tag in made:
                lib.KemtTagFree(tag)
            raise
        self._close_pages()
        word = ctypes.c_uint32()
        status = lib.KemTiffPageOpen(self._live_handle(), ctypes.byref(word), position + 1,
                                     _MODE_INSERT)
        if status != 0:
            for tag in made:
                lib.KemtTagFree(tag)
            check(status, f"opening a new page {position} of {self.path!r}")
        page = word.value
        try:
            listed = lib.KemTiffPageTags(page)
            for i, tag in enumerate(made):
                status = lib.KemtListInsert(listed, tag)
                if status != 0:
                    for rest in made[i:]:
                        lib.KemtTagFree(rest)
                    check(status, "storing a tag of the new page")
            for view in views:
                self._write_strip(page, view)
            if lib.KemtListFind(listed, _TILE_WIDTH) and lib.KemtListFind(listed, _TILE_LENGTH):
                _file_as_tiles(listed)
        except BaseException:
            # The library cannot drop a page opened for writing: close links
            # it (unless a failed data write made it unusable), so an
            # unfinished page is unlinked again at once.
            if lib.KemTiffPageClose(page) == 0:
                lib.KemTiffDocPageDelete(self._handle.value, position + 1, position + 1)
            raise
        check(lib.KemTiffPageClose(page), f"writing page {position} of {self.path!r}")

    def _write_strip(self, page, data):
        for start in range(0, len(data), _WRITE_CHUNK):
            chunk = data if len(data) <= _WRITE_CHUNK else bytes(data[start:start + _WRITE_CHUNK])
            if lib.KemTiffPageWrite(page, chunk, len(chunk)) < 0:
                raise KemtiffnError(lib.KemTiffError(self._handle.value), "writing page data")
        if lib.KemTiffPageWrite(page, None, 0) < 0:
            raise KemtiffnError(lib.KemTiffError(self._handle.value), "ending a strip")


def _as_bytes(strip):
    """bytes as they are; any other bytes-like object (bytearray, array, numpy array) copied."""
    return strip if isinstance(strip, bytes) else memoryview(strip).tobytes()


def _file_as_tiles(listed):
    """Refiles the strips just written as tiles (TileOffsets, TileByteCounts)."""
    arrays = {}
    for strip_tag, tile_tag in ((_STRIP_OFFSETS, _TILE_OFFSETS),
                                (_STRIP_BYTE_COUNTS, _TILE_BYTE_COUNTS)):
        tag = lib.KemtListFind(listed, strip_tag)
        value = _values.read_loaded(tag, _values.tag_info(tag)) if tag else ()
        arrays[tile_tag] = value if isinstance(value, tuple) else (value,)
    for number in (_STRIP_OFFSETS, _STRIP_BYTE_COUNTS, _ROWS_PER_STRIP):
        tag = lib.KemtListFind(listed, number)
        if tag and lib.KemtListRemove(listed, number) == 0:
            lib.KemtTagFree(tag)
    for number, value in arrays.items():
        tag = _values.make_tag(number, _values.Value(_values.LONG, value))
        status = lib.KemtListInsert(listed, tag)
        if status != 0:
            lib.KemtTagFree(tag)
            check(status, "filing tiles")
