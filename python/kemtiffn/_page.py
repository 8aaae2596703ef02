"""Page: one open page of a document, its tags and its image data."""

from __future__ import annotations

import ctypes
import warnings
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Tuple, Union

from . import _subdirs
from ._constants import Compression, Photometric, PlanarConfiguration, Tag
from ._errors import ERR_BAD_HANDLE, ERR_END_OF_DATA, check, failure
from ._lib import fast
from ._tags import _DEFERRED, _ONE_WORD, _ORIENTATION, Tags, value_of
from ._values import ENTRY, FIELDS_AT, MOST_USUAL_TAGS, RECORD_FIELDS, Records, entries_of

if TYPE_CHECKING:
    from ._document import Document

IMAGE_WIDTH, IMAGE_LENGTH, BITS_PER_SAMPLE, COMPRESSION = map(int, (
    Tag.ImageWidth, Tag.ImageLength, Tag.BitsPerSample, Tag.Compression))
PHOTOMETRIC, SAMPLES_PER_PIXEL, PLANAR_CONFIGURATION = map(int, (
    Tag.PhotometricInterpretation, Tag.SamplesPerPixel, Tag.PlanarConfiguration))
TILE_BYTE_COUNTS, STRIP_BYTE_COUNTS = int(Tag.TileByteCounts), int(Tag.StripByteCounts)
OLD_JPEG = Compression.OJPEG
_CONTIG, _SEPARATE = int(PlanarConfiguration.CONTIG), int(PlanarConfiguration.SEPARATE)

_READ_CHUNK = 1 << 16
_LARGEST_READ = 1 << 24


def _read_buffer(document, size):
    """A new read buffer of size bytes for the document's pages, and its byte view."""
    buffer = document._read_buffer = ctypes.create_string_buffer(size)
    document._read_view = memoryview(buffer).cast("B")
    return buffer


class _PageHandle:
    """The C page handle of a Page (0 once closed)."""

    __slots__ = ("value",)
    value: int


_new_object = object.__new__  # a _PageHandle without a call of Python code


def _close_handle(handle, index, path, when=""):
    """Closes the C page once; raises on a failed close."""
    value, handle.value = handle.value, 0
    if value:
        status = fast.KemTiffPageClose(value)
        if status < 0:  # described only then: every page read is closed here
            raise failure(status, f"closing page {index} of {path!r}{when}")


def _named(kind, value):
    """value as a member of the IntEnum kind when it is one, else unchanged."""
    return kind(value) if value in kind._value2member_map_ else value


# Where the records of ImageLength, ImageWidth, SamplesPerPixel and
# PlanarConfiguration start in a page's records (-1: none), by the tag numbers
# of the page in order: the pages of a document mostly list the same tags, so
# shape finds its four records in one look-up.
_SHAPE_PLACES: Dict[Tuple[int, ...], Tuple[int, int, int, int]] = {}
_SHAPE_TAGS = (IMAGE_LENGTH, IMAGE_WIDTH, SAMPLES_PER_PIXEL, PLANAR_CONFIGURATION)
_MOST_PLACES = 1 << 8  # layouts kept before the table starts again


def _shape_places(numbers):
    places = tuple(numbers.index(number) * ENTRY.size + FIELDS_AT if number in numbers else -1
                   for number in _SHAPE_TAGS)
    # Kept for the layouts of ordinary pages only: a hostile file's pages of
    # thousands of tags, each list another, would fill the table with them.
    if len(numbers) <= MOST_USUAL_TAGS:
        if len(_SHAPE_PLACES) >= _MOST_PLACES:
            _SHAPE_PLACES.clear()
        _SHAPE_PLACES[numbers] = places
    return places


def _shape_of_records(records):
    """shape from a page's records (EntryBuffer.records).

    None when one of its values is missing where it has no default, or is
    more than one SHORT or LONG in memory: the general path reads those.
    """
    numbers, raw = records
    rows, columns, samples, planar = _SHAPE_PLACES.get(numbers) or _shape_places(numbers)
    if rows < 0 or columns < 0:
        return None
    kind, count, flags, rows = RECORD_FIELDS(raw, rows)
    if count != 1 or kind not in _ONE_WORD or flags & _DEFERRED:
        return None
    kind, count, flags, columns = RECORD_FIELDS(raw, columns)
    if count != 1 or kind not in _ONE_WORD or flags & _DEFERRED:
        return None
    if samples < 0:
        return (rows, columns)
    kind, count, flags, samples = RECORD_FIELDS(raw, samples)
    if count != 1 or kind not in _ONE_WORD or flags & _DEFERRED:
        return None
    if samples == 1:
        return (rows, columns)
    if planar < 0:
        return (rows, columns, samples)
    kind, count, flags, planar = RECORD_FIELDS(raw, planar)
    if count != 1 or kind not in _ONE_WORD or flags & _DEFERRED:
        return None
    return _arranged(rows, columns, samples, planar)


def _arranged(rows, columns, samples, planar):
    """shape of its parts: samples last (chunky) or first (planar) when there are several."""
    if samples == 1:
        return (rows, columns)
    if planar == _SEPARATE:
        return (samples, rows, columns)
    return (rows, columns, samples)


class Page:
    """An open page of a Document: doc[i], or one step of iterating the document.

    The page stays open until close(), the end of a with block, the document's
    close, any change of the document's page order (insert, append, copy,
    replace, move, delete), or garbage collection. Closing writes back changed
    tags. While it is open, doc[i] gives this same object.
    """

    # Slots for what every page sets; __dict__ keeps pages open to attributes
    # of the caller's, as before.
    __slots__ = ("document", "index", "_handle", "_entries", "_records", "_known", "_data_read",
                 "_children", "__dict__", "__weakref__")

    def __init__(self, document: Document, index: int, handle: int) -> None:
        self.document = document  # the Document the page belongs to
        self.index = index  # 0-based position when the page was opened
        self._handle = _new_object(_PageHandle)
        self._handle.value = handle
        # The tag list's records (KemtListEntries) by number, and the values
        # converted from them: read once, dropped by every edit of the tags.
        # _records holds the records as read until the first look-up by
        # number makes _entries of them; shape reads a few of them alone.
        self._entries: Optional[Dict[int, Tuple[int, ...]]] = None
        self._records: Optional[Records] = None
        self._known: Dict[int, Any] = {}
        self._data_read = False  # whether image data was read since the page opened
        self._children: List[Page] = []  # sub-directories opened from it, closed with it

    def __del__(self) -> None:
        # A page dropped without close() is closed like a file object dropped
        # unclosed: its changes are written, and a failure can only be warned
        # of. Once the document is released (its close, its collection, the
        # interpreter's exit) the library closed the page with it, and its
        # handle is stale.
        handle = self._handle
        value = handle.value
        if value and self.document._handle.value:
            handle.value = 0
            status = fast.KemTiffPageClose(value)
            if status < 0 and status != ERR_BAD_HANDLE:
                warnings.warn(str(failure(status, f"closing page {self.index} of "
                                          f"{self.document.path!r} at garbage collection")),
                              RuntimeWarning, stacklevel=1)

    @property
    def tags(self) -> Tags:
        """The page's tags: a mapping of tag number to value (see Tags)."""
        # Made on each access, so that the page and its mapping form no cycle
        # and a page nobody holds is closed at once, not at the next collection.
        return Tags(self)

    def _rewind(self, handle):
        """Makes the next data read start at the first strip (a page just opened is there)."""
        if self._data_read:
            check(fast.KemTiffPageReset(handle), f"rewinding page {self.index}")
        self._data_read = True

    def _tag_entries(self) -> Dict[int, Tuple[int, ...]]:
        """The page's tags by number as KemtListEntries records (raises when closed)."""
        if not self._handle.value:
            self._live_handle()
        entries = self._entries
        if entries is None:
            records = self._records
            if records is None:
                records = self._read_records()
            entries = self._entries = entries_of(records)
        return entries

    def _read_records(self) -> Records:
        """The tag list's records (EntryBuffer.records), kept until the tags change."""
        records = self._records = self.document._entry_buffer.records(
            fast.KemTiffPageTags(self._handle.value))
        return records

    def _forget_tags(self):
        """Called before the tag list changes: the records and values read are stale."""
        self._entries = self._records = None
        self._known = {}

    # -- life cycle ---------------------------------------------------------

    def _live_handle(self):
        if not self._handle.value:
            raise ValueError(f"page {self.index} of {self.document.path!r} is closed")
        return self._handle.value

    @property
    def closed(self) -> bool:
        """Whether the page is closed (it cannot be used any more)."""
        return not self._handle.value

    def close(self) -> None:
        """Writes back changed tags (when the document allows writing) and releases the page."""
        children, self._children = self._children, []
        for child in children:
            child.close()
        _close_handle(self._handle, self.index, self.document.path)

    def __enter__(self) -> Page:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<kemtiffn.Page {self.index} of {self.document.path!r}, {state}>"

    # -- sub-directories ----------------------------------------------------

    @property
    def subifds(self) -> List[Page]:
        """The page's SubIFDs (reduced resolutions, masks) as read-only pages, in order.

        Listed ones first, then those chained behind the last; [] when none.
        They close with this page.
        """
        return _subdirs.sub_pages(self, _subdirs.SUB_IFDS)

    @property
    def exif(self) -> Dict[int, Any]:
        """The Exif directory's tags as a dict of tag number to value; {} when none."""
        return _subdirs.sub_tags(self, _subdirs.EXIF_IFD)

    @property
    def gps(self) -> Dict[int, Any]:
        """The GPS directory's tags as a dict of tag number to value; {} when none."""
        return _subdirs.sub_tags(self, _subdirs.GPS_IFD)

    # -- shortcuts ----------------------------------------------------------

    def _first(self, number, default=None):
        entries = self._entries
        if entries is None or not self._handle.value:
            entries = self._tag_entries()
        return self._first_of(entries, number, default)

    def _first_of(self, entries, number, default):
        """_first with the page's records already at hand."""
        record = entries.get(number)
        if record is None:
            return default
        # The usual case straight from the record: one SHORT or LONG in memory.
        if record[3] == 1 and record[2] in _ONE_WORD and not record[4] & _DEFERRED and \
                number != _ORIENTATION:
            return record[5]
        value = value_of(self, number)
        return value[0] if isinstance(value, tuple) and value else value

    @property
    def shape(self) -> Tuple[int, ...]:
        """(rows, columns), with samples last (chunky) or first (planar) when there are several."""
        if self._entries is None and self._handle.value:
            # Most loops over pages ask for shape alone: it reads its few
            # records without making the dictionary of them all.
            records = self._records
            if records is None:
                records = self._read_records()
            found = _shape_of_records(records)
            if found is not None:
                return found
        # The records once for the four look-ups.
        entries = self._entries
        if entries is None or not self._handle.value:
            entries = self._tag_entries()
        first = self._first_of
        rows, columns = first(entries, IMAGE_LENGTH, 0), first(entries, IMAGE_WIDTH, 0)
        samples = first(entries, SAMPLES_PER_PIXEL, 1)
        planar = _CONTIG if samples == 1 else first(entries, PLANAR_CONFIGURATION, _CONTIG)
        return _arranged(rows, columns, samples, planar)

    @property
    def compression(self) -> Union[Compression, int]:
        """Compression as a kemtiffn.Compression (NONE when absent; an int for other values)."""
        return _named(Compression, self._first(COMPRESSION, Compression.NONE))

    @property
    def photometric(self) -> Optional[Union[Photometric, int]]:
        """PhotometricInterpretation as a kemtiffn.Photometric, or None when the page has none."""
        return _named(Photometric, self._first(PHOTOMETRIC))

    @property
    def tiled(self) -> bool:
        """Whether the page is stored in tiles (it has TileByteCounts)."""
        return TILE_BYTE_COUNTS in self._tag_entries()

    # -- image data ---------------------------------------------------------

    def strips(self) -> List[bytes]:
        """The page's image data as stored: a list of bytes, one per strip or tile.

        An old-style JPEG page (Compression 6) gives one element, the joined
        JPEG stream. Nothing is decoded.
        """
        handle = self._live_handle()
        self._rewind(handle)
        # One buffer of the document's, each read copied out at its length. A
        # read that fills it doubles it (up to _LARGEST_READ) for the reads
        # that follow, so that large strips come in few pieces.
        document = self.document
        buffer = document._read_buffer
        if buffer is None:
            buffer = _read_buffer(document, _READ_CHUNK)
        size = len(buffer)
        view = document._read_view  # copied out through it: no Python-level call a read
        read = fast.KemTiffPageRead
        strips, current, zeros = [], [], 0
        # A strip ends with one zero result, a tile with two; an empty one
        # (zero byte count) is its zero results alone.
        tiled = self.tiled
        per_unit = 2 if tiled else 1
        while True:
            got = read(handle, buffer, size)
            if got > 0:
                current.append(view[:got].tobytes())
                if got == size and size < _LARGEST_READ:
                    size = min(size * 2, _LARGEST_READ)
                    buffer = _read_buffer(document, size)
                    view = document._read_view
            elif got == 0:
                zeros += 1
                if zeros == per_unit:
                    strips.append(current[0] if len(current) == 1 else b"".join(current))
                    current, zeros = [], 0
            else:
                break
        # How many units the byte counts list: the entry's count, without
        # reading its value.
        record = self._tag_entries().get(TILE_BYTE_COUNTS if tiled else STRIP_BYTE_COUNTS)
        listed = record[3] if record is not None else 0
        if strips or current or listed == 1:
            strips.append(b"".join(current))
        status = fast.KemTiffError(self.document._live_handle())
        if status != ERR_END_OF_DATA:
            raise failure(status, f"reading the data of page {self.index}")
        if len(strips) > 1 and self._first(COMPRESSION, Compression.NONE) == OLD_JPEG:
            return [b"".join(strips)]
        return strips

    # -- pixels (_pixels.py, _jpeg.py) --------------------------------------

    @property
    def dtype(self) -> Any:
        """The numpy dtype (numpy.dtype) of asarray(): bool for 1-bit samples, the smallest unsigned
        type holding other depths, the signed or float type of SampleFormat 2 or 3."""
        from . import _pixels

        return _pixels.page_dtype(self)

    def asarray(self, *, limit: Optional[int] = None) -> Any:
        """The page's samples as a numpy.ndarray shaped as shape, in native byte order.

        Values are as stored (MinIsWhite is not inverted, palette pages give
        indexes). Raises UnsupportedCompression when no decoder at hand reads
        the page, ValueError for a page whose array would exceed limit bytes
        (default kemtiffn.MAX_ARRAY_BYTES) or whose data is damaged.
        """
        from . import _pixels

        return _pixels.asarray(self, _pixels.MAX_ARRAY_BYTES if limit is None else limit)

    def to_image(self) -> Any:
        """The page as a PIL.Image.Image (Pillow decodes a copy of the page)."""
        from . import _pixels

        return _pixels.to_image(self)

    def jpeg(self, index: Optional[int] = None) -> bytes:
        """A JPEG page's data as a standalone JPEG file (bytes).

        Compression 6: the one stream the library joins. Compression 7: the
        page's only strip or tile (index picks one of several), with the
        page's JPEGTables merged in. Other pages raise ValueError.
        """
        from . import _jpeg

        return _jpeg.jpeg(self, index)

    def __reduce__(self) -> Any:
        # By document name and position (_pickling.py): another process opens it again.
        from . import _pickling

        return _pickling.reduce_page(self)
