"""Document: an open TIFF document, a sequence of pages indexed from 0."""

from __future__ import annotations

import ctypes
import errno as errno_module
import os
import weakref
from collections.abc import Iterable, Iterator, Mapping
from typing import IO, Any, Dict, List, Optional, Tuple, Union, overload

from . import _hostio, _values
from ._constants import (BYTE_ORDER_II, BYTE_ORDER_MM, FILE_ACCESS_READ, Dropped,
                         FILE_ACCESS_READWRITE, MODE_INSERT, MODE_READ, OPENMODE_CREATE,
                         OPENMODE_NEW, Setting, Status, Tag, tag_number)
from ._errors import ERR_ACCESS, KemtiffnError, check, failure, system_error
from ._facts import DATA_LOCATION_TAGS
from ._lib import fast, lib
from ._page import Page

# What open() takes: a file name, or a binary file object.
Target = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", IO[bytes], Any]
# What a new page's tags may be: a mapping (another page's tags too) or pairs.
PageTags = Union[Mapping[Any, Any], Iterable[Tuple[Any, Any]]]
Strips = Iterable[Any]  # bytes-like objects, one per strip or tile

# mode: (OpenMode setting, writable)
_MODES = {
    "r": (FILE_ACCESS_READ, False),
    "r+": (FILE_ACCESS_READWRITE, True),
    "a": (FILE_ACCESS_READWRITE | OPENMODE_CREATE, True),
    "w": (FILE_ACCESS_READWRITE | OPENMODE_CREATE | OPENMODE_NEW, True),
}
_BYTE_ORDERS = {"II": BYTE_ORDER_II, "<": BYTE_ORDER_II, "MM": BYTE_ORDER_MM,
                ">": BYTE_ORDER_MM}
# Statuses of a file that could not be opened or made, whose cause the system knows.
_OPEN_FAILURES = frozenset({Status.ERR_OPEN, Status.ERR_CREATE, Status.ERR_NOT_FOUND,
                            Status.ERR_ACCESS})
_WRITE_CHUNK = 1 << 30
_FIRST_PRUNE = 64  # entries of Document._pages before the dead ones are dropped


class _DocHandle:
    __slots__ = ("value",)

    def __init__(self, value):
        self.value = value


def _free(handle, token):
    value, handle.value = handle.value, 0
    if value:
        lib.KemTiffFree(value)  # closes its open pages and the file
    if token is not None:
        _hostio.release(token)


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


def _system_reason(path, mode):
    """The errno the system gives for opening path as mode would, or None when it opens.

    The library reports only that a file could not be opened; asking the
    system again tells a missing file from a refused one. A file that a
    creating mode would make is asked about through its folder, so that
    nothing is made here.
    """
    try:
        if mode in ("a", "w") and not os.path.lexists(path):
            folder = os.path.dirname(os.path.abspath(path))
            os.stat(folder)
            return None if os.access(folder, os.W_OK | os.X_OK) else errno_module.EACCES
        descriptor = os.open(path, os.O_RDONLY if mode == "r" else os.O_RDWR)
        os.close(descriptor)
    except OSError as error:
        return error.errno
    return None


# The header version of BigTIFF files.
_BIGTIFF_VERSION = 43

def open(path: Target, mode: str = "r", *, byte_order: str = "II",  # noqa: A001 - like io.open
         durable: bool = False, bigtiff: bool = False) -> Document:
    """Opens the TIFF document at path, or in a binary file object.

    path is a name (str, bytes, os.PathLike) or a binary file object with
    read and seek (and write for every mode but "r"), such as io.BytesIO or
    a file from open(name, "r+b"). The document reads and writes the object
    in place; it never closes it.

    mode: "r" reads only (nothing is ever written); "r+" reads and writes an
    existing file; "a" also creates it when missing; "w" always starts a new,
    empty document (an existing file is truncated). byte_order ("II" or "MM")
    applies to a file that is created; durable=True flushes the file before
    and after every write that links pages, so that a crash never leaves a
    link to data that did not reach the disk. bigtiff=True makes a file that
    is created a BigTIFF file (8-byte offsets); an existing file is read as
    what it is, and doc.bigtiff tells which.
    """
    return Document(path, mode, byte_order=byte_order, durable=durable, bigtiff=bigtiff)


class Document:
    """An open TIFF document: a sequence of pages, doc[0] being the first.

    Page indexes are 0-based, as everywhere in Python (the C interface counts
    from 1). Use it as a context manager, or call close().
    """

    def __init__(self, path: Target, mode: str = "r", *, byte_order: str = "II",
                 durable: bool = False, bigtiff: bool = False) -> None:
        if mode not in _MODES:
            raise ValueError(f"mode must be one of {', '.join(_MODES)}, not {mode!r}")
        if byte_order not in _BYTE_ORDERS:
            raise ValueError(f"byte_order must be 'II' or 'MM', not {byte_order!r}")
        self.mode = mode
        self._writable = _MODES[mode][1]
        # The binary file object the document is in, or None for a named file.
        self.file: Any = None
        token = None
        if _hostio.is_file_object(path):
            self.file = path
            name = getattr(path, "name", None)
            self.path = name if isinstance(name, str) else f"<{type(path).__name__}>"
            token = _hostio.register(self.file, self._writable, mode)
            self._host = _hostio.host(token)
        else:
            self.path = os.fspath(path)  # type: ignore[arg-type] # a name, not an object
            if "\0" in os.fsdecode(self.path):
                raise ValueError("embedded null byte in the path")  # the name is a C string
        # One live Page per open page, by 0-based position: doc[i] hands out
        # the same object while it is open, so that no two copies of a page's
        # tags exist and the one closed last cannot undo the other's edits.
        # Every change of the page order closes all pages first, so positions
        # hold for as long as a page is in here.
        # Plain weak references, pruned of dead ones as the dictionary grows
        # (a WeakValueDictionary costs a microsecond a page more).
        self._pages: Dict[int, weakref.ReferenceType[Page]] = {}
        self._prune_at = _FIRST_PRUNE
        # Counts the closings of every page that precede each change of the
        # page order (and the document's close): iteration counts the pages
        # again only when it moved.
        self._order_changes = 0
        # Scratch space of the document's pages (they belong to one thread at a
        # time, as the document does): tag records, and strips as they are read.
        self._entry_buffer = _values.EntryBuffer()
        self._read_buffer: Any = None
        self._read_view: Any = None
        self._opened = ctypes.c_uint32()  # the handle KemTiffPageOpen gives
        self._opened_at = ctypes.byref(self._opened)
        word = ctypes.c_uint32()
        status = lib.KemTiffNew(ctypes.byref(word))
        if status < 0 and token is not None:
            _hostio.release(token)
        check(status, "making a document")
        self._handle = _DocHandle(word.value)
        self._finalizer = weakref.finalize(self, _free, self._handle, token)
        try:
            settings = lib.KemTiffDocTags(word.value)
            if token is not None:
                _hostio.install(word.value)
            name = os.fsencode(token or self.path) + b"\0"
            _set_setting(settings, Setting.FileName, _values.ASCII,
                         ctypes.create_string_buffer(name, len(name)))
            _set_setting(settings, Setting.OpenMode, _values.LONG, _MODES[mode][0])
            _set_setting(settings, Setting.ByteOrder, _values.SHORT, _BYTE_ORDERS[byte_order])
            if bigtiff:
                _set_setting(settings, Setting.Version, _values.SHORT, _BIGTIFF_VERSION)
            if self._writable:
                # A page only read writes nothing at close, and a changed one
                # keeps the entries it read as they were.
                _set_setting(settings, Setting.KeepAsRead, _values.LONG, 1)
            if durable:
                _set_setting(settings, Setting.DurableWrites, _values.LONG, 1)
            status = lib.KemTiffDocOpen(word.value)
            if status < 0:
                what = f"opening {self.path!r} (mode {mode!r})"
                if status in _OPEN_FAILURES and self.file is None:
                    raise system_error(status, what, _system_reason(self.path, mode),
                                       self.path)
                check(status, what)
            if self._writable and self.file is None:
                self._check_write_access()
            order = ctypes.c_uint32()
            check(lib.KemtTagGetOneLong(lib.KemtListFind(settings, Setting.ByteOrder),
                                        ctypes.byref(order)), "reading the byte order")
            version = ctypes.c_uint32()
            check(lib.KemtTagGetOneLong(lib.KemtListFind(settings, Setting.Version),
                                        ctypes.byref(version)), "reading the version")
        except BaseException:
            self._finalizer()
            raise
        self.byte_order = "MM" if order.value == BYTE_ORDER_MM else "II"
        # Whether the file is BigTIFF (version 43) rather than classic TIFF.
        self.bigtiff = version.value == _BIGTIFF_VERSION
        self._struct_order = ">" if self.byte_order == "MM" else "<"

    def _check_write_access(self):
        # The library opens a file for reading and asks for writing only at
        # the first write; a file the system will not let be written is
        # refused here, as Python's open() refuses it, not at a page's close.
        if not os.path.isfile(self.path):
            return  # a URL, or a name the library resolves: its own answer holds
        reason = _system_reason(self.path, self.mode)
        if reason is not None:
            raise system_error(Status.ERR_ACCESS, f"opening {self.path!r} (mode "
                               f"{self.mode!r}) for writing", reason, self.path)

    def _file_size(self):
        """The size of the file now (a value's claim is checked against it)."""
        return self._host.size() if self.file is not None else os.path.getsize(self.path)

    # -- life cycle ---------------------------------------------------------

    def _live_handle(self):
        if not self._handle.value:
            raise ValueError(f"document {self.path!r} is closed")
        return self._handle.value

    @property
    def closed(self) -> bool:
        """Whether the document is closed."""
        return not self._handle.value

    def _close_pages(self):
        """Closes every open page (writing back its changes); raises the first failure."""
        failure = None
        self._order_changes += 1
        pages = [ref() for ref in self._pages.values()]
        self._pages = {}
        for page in pages:
            if page is None:
                continue
            try:
                page.close()
            except KemtiffnError as error:
                failure = failure or error
        if failure is not None:
            raise failure

    def close(self) -> None:
        """Closes every open page (writing back changed tags), then the file.

        A file object is flushed, not closed: it is the caller's.
        """
        if self.closed:
            return
        try:
            self._close_pages()
        finally:
            self._finalizer()
            if self.file is not None and self._writable:
                self.file.flush()

    def __enter__(self) -> Document:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"mode {self.mode!r}"
        return f"<kemtiffn.Document {self.path!r}, {state}>"

    def __reduce__(self):
        # By name, mode and byte order (_pickling.py): another process opens it again.
        from . import _pickling

        return _pickling.reduce_document(self)

    def _check_writable(self):
        if not self._writable:
            raise KemtiffnError(ERR_ACCESS, f"{self.path!r} is open for reading only (mode 'r')")

    # -- pages --------------------------------------------------------------

    def __len__(self) -> int:
        count = fast.KemTiffDocPageCount(self._handle.value or self._live_handle())
        if count < 0:  # the message is made only then: iteration asks for every page
            raise failure(count, f"counting the pages of {self.path!r}")
        return count

    def _index(self, index, count, what="page index"):
        if not isinstance(index, int):
            raise TypeError(f"{what} must be an int, not {type(index).__name__}")
        position = index + count if index < 0 else index
        if not 0 <= position < count:
            raise IndexError(f"{what} {index} is outside a document of {count} pages")
        return position

    @overload
    def __getitem__(self, index: int) -> Page: ...

    @overload
    def __getitem__(self, index: slice) -> List[Page]: ...

    def __getitem__(self, index: Union[int, slice]) -> Union[Page, List[Page]]:
        """The open page at index (0-based, negative from the end), or a list for a slice."""
        count = len(self)
        if isinstance(index, slice):
            return [self[i] for i in range(*index.indices(count))]
        return self._page_at(self._index(index, count))

    def _page_at(self, position):
        """The open page at a 0-based position known to lie inside the document."""
        ref = self._pages.get(position)
        if ref is not None:
            page = ref()
            if page is not None and page._handle.value:
                return page
        status = fast.KemTiffPageOpen(self._handle.value or self._live_handle(), self._opened_at,
                                      position + 1, MODE_READ)
        if status < 0:
            raise failure(status, f"opening page {position} of {self.path!r}")
        page = Page(self, position, self._opened.value)
        pages = self._pages
        pages[position] = weakref.ref(page)
        if len(pages) > self._prune_at:
            pages = self._pages = {at: ref for at, ref in pages.items() if ref() is not None}
            self._prune_at = max(_FIRST_PRUNE, 2 * len(pages))
        return page

    def __iter__(self) -> Iterator[Page]:
        # Every change of the page order closes the pages first
        # (_close_pages), so the count holds until _order_changes moves; pages
        # added or removed while iterating are seen, as with len() each step.
        position, count, seen = 0, len(self), self._order_changes
        while True:
            if seen != self._order_changes:
                count, seen = len(self), self._order_changes
            if position >= count:
                return
            yield self._page_at(position)
            position += 1

    def __delitem__(self, index: Union[int, slice]) -> None:
        """Unlinks a page, or the pages of a slice (see delete)."""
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

    def delete(self, first: int, last: Optional[int] = None) -> None:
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

    def move(self, first: int, last: int, destination: int) -> None:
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

    def insert(self, index: int, tags: PageTags, strips: Strips) -> None:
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

    def append(self, tags: Union[PageTags, Page], strips: Optional[Strips] = None) -> Any:
        """Writes a new page at the end (see insert); append(page) copies a page (see copy)."""
        if isinstance(tags, Page) and strips is None:
            return self.copy(tags)
        if strips is None:
            raise TypeError("append(tags, strips) needs the page's strips, or a Page to copy")
        self._write_page(len(self), tags, strips)
        return None

    def copy(self, page: Page, at: Optional[int] = None) -> Dropped:
        """Copies page (of this or any open document) in front of page at (None: at the end).

        Nothing is decoded or converted: the image data passes unchanged and
        every directory entry keeps its type, count and bytes (the data
        offsets rebased), so ICCProfile and JPEGTables stay UNDEFINED. The
        page is closed first, so that edits made to it are copied too.
        Sub-directories (SubIFDs, Exif, GPS) are copied with it. Returns the
        kemtiffn.Dropped bits: sub-directory pointers left out because their
        directories lie outside the file or loop, a MakerNote that may not hold.
        """
        if not isinstance(page, Page):
            raise TypeError(f"copy takes a Page, not {type(page).__name__}")
        self._check_writable()
        source = page.document
        position = page.index
        page._live_handle()  # a closed page's position may have changed since
        count = len(self)
        target = count if at is None else (at + count if isinstance(at, int) and at < 0 else at)
        if not isinstance(target, int) or not 0 <= target <= count:
            raise IndexError(f"copy position {at!r} is outside 0 to {count}")
        page.close()
        self._close_pages()
        dropped = ctypes.c_uint32()
        check(lib.KemTiffPageCopy(source._live_handle(), position + 1, self._live_handle(),
                                  target + 1, MODE_INSERT, ctypes.byref(dropped)),
              f"copying page {position} of {source.path!r} to page {target} of {self.path!r}")
        return Dropped(dropped.value)

    def replace(self, index: int, tags: PageTags, strips: Strips) -> None:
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
            for key, value in items:
                number = tag_number(key)
                if number in DATA_LOCATION_TAGS:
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
                                     MODE_INSERT)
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
            if lib.KemtListFind(listed, Tag.TileWidth) and lib.KemtListFind(listed, Tag.TileLength):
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
                raise failure(lib.KemTiffError(self._handle.value), "writing page data")
        if lib.KemTiffPageWrite(page, None, 0) < 0:
            raise failure(lib.KemTiffError(self._handle.value), "ending a strip")


def _as_bytes(strip):
    """bytes as they are; any other bytes-like object (bytearray, array, numpy array) copied."""
    return strip if isinstance(strip, bytes) else memoryview(strip).tobytes()


def _file_as_tiles(listed):
    """Refiles the strips just written as tiles (TileOffsets, TileByteCounts)."""
    arrays = {}
    for strip_tag, tile_tag in ((Tag.StripOffsets, Tag.TileOffsets),
                                (Tag.StripByteCounts, Tag.TileByteCounts)):
        tag = lib.KemtListFind(listed, strip_tag)
        value = _values.read_loaded(tag, _values.tag_info(tag)) if tag else ()
        arrays[tile_tag] = value if isinstance(value, tuple) else (value,)
    for number in (Tag.StripOffsets, Tag.StripByteCounts, Tag.RowsPerStrip):
        tag = lib.KemtListFind(listed, number)
        if tag and lib.KemtListRemove(listed, number) == 0:
            lib.KemtTagFree(tag)
    for number, value in arrays.items():
        tag = _values.make_tag(number, _values.Value(_values.LONG, value))
        status = lib.KemtListInsert(listed, tag)
        if status != 0:
            lib.KemtTagFree(tag)
            check(status, "filing tiles")
