"""Page: one open page of a document, its tags and its image data."""

import ctypes
import warnings
import weakref

from ._errors import ERR_BAD_HANDLE, ERR_END_OF_DATA, KemtiffnError, check
from ._lib import lib
from ._tags import Tags

IMAGE_WIDTH, IMAGE_LENGTH, BITS_PER_SAMPLE, COMPRESSION = 256, 257, 258, 259
PHOTOMETRIC, SAMPLES_PER_PIXEL, PLANAR_CONFIGURATION = 262, 277, 284
STRIP_BYTE_COUNTS, TILE_BYTE_COUNTS = 279, 325
OLD_JPEG = 6

_READ_CHUNK = 1 << 16
_LARGEST_READ = 1 << 24


class _PageHandle:
    """The C page handle, shared by a Page and its finalizer (which must not hold the Page)."""

    __slots__ = ("value",)

    def __init__(self, value):
        self.value = value


def _close_handle(handle, what):
    """Closes the C page once; raises on a failed close."""
    value, handle.value = handle.value, 0
    if value:
        check(lib.KemTiffPageClose(value), what)


def _close_at_collection(handle, description):
    # A page dropped without close() is closed like a file object dropped
    # unclosed: its changes are written, and a failure can only be warned of.
    # When the collector took the document first (a cycle), the document's
    # release closed the page already and its handle is stale.
    try:
        _close_handle(handle, f"closing {description} at garbage collection")
    except KemtiffnError as error:
        if error.status != ERR_BAD_HANDLE:
            warnings.warn(str(error), RuntimeWarning, stacklevel=1)


class Page:
    """An open page of a Document: doc[i], or one step of iterating the document.

    The page stays open until close(), the end of a with block, the document's
    close, any change of the document's page order (insert, append, replace,
    move, delete), or garbage collection. Closing writes back changed tags.
    """

    def __init__(self, document, index, handle):
        self.document = document
        self.index = index  # 0-based position when the page was opened
        self._handle = _PageHandle(handle)
        self._finalizer = weakref.finalize(self, _close_at_collection, self._handle,
                                           f"page {index} of {document.path!r}")

    @property
    def tags(self):
        """The page's tags: a mapping of tag number to value (see Tags)."""
        # Made on each access, so that the page and its mapping form no cycle
        # and a page nobody holds is closed at once, not at the next collection.
        return Tags(self)

    # -- life cycle ---------------------------------------------------------

    def _live_handle(self):
        if not self._handle.value:
            raise ValueError(f"page {self.index} of {self.document.path!r} is closed")
        return self._handle.value

    @property
    def closed(self):
        return not self._handle.value

    def close(self):
        """Writes back changed tags (when the document allows writing) and releases the page."""
        self._finalizer.detach()
        _close_handle(self._handle, f"closing page {self.index} of {self.document.path!r}")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        state = "closed" if self.closed else "open"
        return f"<kemtiffn.Page {self.index} of {self.document.path!r}, {state}>"

    # -- shortcuts ----------------------------------------------------------

    def _first(self, number, default=None):
        value = self.tags.get(number, default)
        return value[0] if isinstance(value, tuple) and value else value

    @property
    def shape(self):
        """(rows, columns), with samples last (chunky) or first (planar) when there are several."""
        rows, columns = self._first(IMAGE_LENGTH, 0), self._first(IMAGE_WIDTH, 0)
        samples = self._first(SAMPLES_PER_PIXEL, 1)
        if samples == 1:
            return (rows, columns)
        if self._first(PLANAR_CONFIGURATION, 1) == 2:
            return (samples, rows, columns)
        return (rows, columns, samples)

    @property
    def compression(self):
        return self._first(COMPRESSION, 1)

    @property
    def photometric(self):
        """PhotometricInterpretation, or None when the page has none."""
        return self._first(PHOTOMETRIC)

    @property
    def tiled(self):
        return TILE_BYTE_COUNTS in self.tags

    # -- image data ---------------------------------------------------------

    def _read_size(self):
        counts = self.tags.get(TILE_BYTE_COUNTS, self.tags.get(STRIP_BYTE_COUNTS, 0))
        largest = max(counts) if isinstance(counts, tuple) and counts else counts
        if not isinstance(largest, int):
            largest = 0
        return min(max(largest, _READ_CHUNK), _LARGEST_READ)

    def strips(self):
        """The page's image data as stored: a list of bytes, one per strip or tile.

        An old-style JPEG page (Compression 6) gives one element, the joined
        JPEG stream. Nothing is decoded.
        """
        handle = self._live_handle()
        # From the first strip, so that a second call reads the same again.
        check(lib.KemTiffPageReset(handle), f"rewinding page {self.index}")
        size = self._read_size()
        buffer = ctypes.create_string_buffer(size)
        strips, current, zeros = [], [], 0
        # A strip ends with one zero result, a tile with two; an empty one
        # (zero byte count) is its zero results alone.
        per_unit = 2 if self.tiled else 1
        while True:
            got = lib.KemTiffPageRead(handle, buffer, size)
            if got > 0:
                current.append(buffer.raw[:got])
            elif got == 0:
                zeros += 1
                if zeros == per_unit:
                    strips.append(b"".join(current))
                    current, zeros = [], 0
            else:
                break
        counts = self.tags.get(TILE_BYTE_COUNTS if self.tiled else STRIP_BYTE_COUNTS, ())
        listed = len(counts) if isinstance(counts, (list, tuple)) else 1
        if strips or current or listed == 1:
            strips.append(b"".join(current))
        status = lib.KemTiffError(self.document._live_handle())
        if status != ERR_END_OF_DATA:
            raise KemtiffnError(status, f"reading the data of page {self.index}")
        if self.compression == OLD_JPEG and len(strips) > 1:
            return [b"".join(strips)]
        return strips
