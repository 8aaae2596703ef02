"""Pixels of a page as a numpy array: page.dtype, page.asarray(), page.to_image().

Uncompressed and Deflate pages are decoded here: samples of 8, 16, 32 and 64
bits viewed in the file's byte order, other depths up to 32 bits unpacked
(rows start on a byte, the first pixel in the high bits unless FillOrder is
2), Predictor 2 and 3 undone, tiles and planes assembled. Any other page is
copied losslessly into a one-page document (a temporary file, read back into
memory) and handed to tifffile, then to Pillow; when neither decodes it,
UnsupportedCompression names the compression.
"""

import ctypes
import io
import zlib

from ._constants import MODE_INSERT, Tag
from ._errors import ERR_END_OF_DATA, KemtiffnError, check
from ._lib import lib

IMAGE_WIDTH, IMAGE_LENGTH, BITS_PER_SAMPLE = Tag.ImageWidth, Tag.ImageLength, Tag.BitsPerSample
COMPRESSION, PHOTOMETRIC, FILL_ORDER = Tag.Compression, Tag.PhotometricInterpretation, Tag.FillOrder
SAMPLES_PER_PIXEL, ROWS_PER_STRIP = Tag.SamplesPerPixel, Tag.RowsPerStrip
PLANAR_CONFIGURATION, PREDICTOR = Tag.PlanarConfiguration, Tag.Predictor
TILE_WIDTH, TILE_LENGTH = Tag.TileWidth, Tag.TileLength
SAMPLE_FORMAT, YCBCR_SUBSAMPLING, ORIENTATION = Tag.SampleFormat, Tag.YCbCrSubSampling, Tag.Orientation
STRIP_BYTE_COUNTS, TILE_BYTE_COUNTS = Tag.StripByteCounts, Tag.TileByteCounts

NO_COMPRESSION, DEFLATE, OLD_DEFLATE = 1, 8, 32946
YCBCR = 6
UNSIGNED, SIGNED, FLOAT = 1, 2, 3

#: Largest array asarray() makes unless asked for more (limit=): a page's
#: claimed size is checked against it before anything is decoded.
MAX_ARRAY_BYTES = 1 << 31
_FIRST_BUFFER, _LARGEST_READ, _SPARE = 1 << 26, 1 << 30, 1 << 12

_COMPRESSION_NAMES = {
    1: "none", 2: "CCITT RLE", 3: "CCITT Group 3", 4: "CCITT Group 4", 5: "LZW",
    6: "old-style JPEG", 7: "JPEG", 8: "Deflate", 32773: "PackBits", 32946: "Deflate (old)",
    34676: "SGILog", 34677: "SGILog24", 34712: "JPEG 2000", 34887: "LERC",
    34925: "LZMA", 50000: "Zstandard", 50001: "WebP", 50002: "JPEG XL",
}

class _Unusual(ValueError):
    """A layout decoded here only in its common form (another decoder may know it)."""


class UnsupportedCompression(NotImplementedError):
    """Neither this package, tifffile nor Pillow decodes the page's pixels.

    compression is the page's Compression value; the message names it and
    says what each decoder answered.
    """

    def __init__(self, compression, message):
        self.compression = compression
        super().__init__(message)

    def __reduce__(self):  # raised on a worker process, it travels back whole
        return type(self), (self.compression, str(self))


def compression_name(value):
    name = _COMPRESSION_NAMES.get(value)
    return f"Compression {value} ({name})" if name else f"Compression {value}"


def _numpy():
    try:
        import numpy
    except ImportError:
        raise ImportError("page.asarray() needs numpy (Debian package python3-numpy)") from None
    return numpy


class _Layout:
    """What a page's tags say about its pixels, read once."""

    def __init__(self, page):
        tags, read = page.tags, {}

        def values(number, default):
            if number not in read:  # each tag is converted once
                read[number] = tags.get(number, None)
            value = default if read[number] is None else read[number]
            return value if isinstance(value, tuple) else (value,)

        listed, word = lib.KemTiffPageTags(page._live_handle()), ctypes.c_uint32()

        def first(number, default):
            # The first value straight from the tag (two calls), as the
            # mapping would convert it for these numeric tags.
            tag = lib.KemtListFind(listed, number)
            if tag == 0:
                return default
            if number != ORIENTATION and lib.KemtTagGetOneLong(tag, ctypes.byref(word)) == 0:
                return word.value
            found = values(number, (default,))
            return found[0] if found else default

        self.index = page.index
        self.rows, self.columns = first(IMAGE_LENGTH, 0), first(IMAGE_WIDTH, 0)
        self.samples = first(SAMPLES_PER_PIXEL, 1)
        self.bits = values(BITS_PER_SAMPLE, (1,)) or (1,)
        self.formats = values(SAMPLE_FORMAT, (UNSIGNED,)) or (UNSIGNED,)
        self.compression = first(COMPRESSION, NO_COMPRESSION)
        self.photometric = first(PHOTOMETRIC, None)
        self.planar = first(PLANAR_CONFIGURATION, 1) == 2 and self.samples > 1
        # Uncompressed data has no predictor, whatever the tag says.
        self.predictor = first(PREDICTOR, 1) if self.compression != NO_COMPRESSION else 1
        self.fill_order = first(FILL_ORDER, 1)
        self.orientation = first(ORIENTATION, 1)
        self.subsampling = values(YCBCR_SUBSAMPLING, (2, 2))
        tile = first(TILE_WIDTH, None), first(TILE_LENGTH, None)
        self.tiled = None not in tile
        if self.tiled:
            self.unit_columns, self.unit_rows = tile
            self.counts = values(TILE_BYTE_COUNTS, ())
        else:
            self.unit_columns = self.columns
            self.unit_rows = min(first(ROWS_PER_STRIP, self.rows) or self.rows, self.rows)
            self.counts = values(STRIP_BYTE_COUNTS, ())
        # As page.shape: samples last, or first on planar pages.
        if self.samples == 1:
            self.shape = (self.rows, self.columns)
        elif first(PLANAR_CONFIGURATION, 1) == 2:
            self.shape = (self.samples, self.rows, self.columns)
        else:
            self.shape = (self.rows, self.columns, self.samples)
        self.byte_order = page.document._struct_order

    def describe(self):
        return f"page {self.index}"

    def dtype(self, numpy):
        """The numpy dtype of the page's samples (native byte order), or None."""
        bits, kind = self.bits[0], self.formats[0]
        if bits < 1 or any(b != bits for b in self.bits) or any(f != kind for f in self.formats):
            return None  # samples of different depths or kinds, or of none
        if kind == FLOAT:
            return numpy.dtype(f"f{bits // 8}") if bits in (16, 32, 64) else None
        if kind == SIGNED:
            return numpy.dtype(f"i{bits // 8}") if bits in (8, 16, 32, 64) else None
        if kind not in (UNSIGNED, 4):  # 4: void, read as unsigned
            return None
        if bits == 1:
            return numpy.dtype(bool)
        for size in (8, 16, 32, 64):
            if bits <= size:
                return numpy.dtype(f"u{size // 8}")
        return None

    def natively(self):
        """Why this module cannot decode the page itself, or None when it can."""
        if self.compression not in (NO_COMPRESSION, DEFLATE, OLD_DEFLATE):
            return "not decoded here"
        if self.photometric == YCBCR and not self.planar and tuple(self.subsampling) != (1, 1):
            return "subsampled YCbCr"
        if self.predictor not in (1, 2, 3) or (self.predictor != 1 and self.bits[0] % 8):
            return f"Predictor {self.predictor} with {self.bits[0]}-bit samples"
        if self.bits[0] not in (8, 16, 32, 64) and (self.formats[0] != UNSIGNED
                                                    or self.bits[0] > 32):
            return f"{self.bits[0]}-bit samples of SampleFormat {self.formats[0]}"
        return None


def page_dtype(page):
    """page.dtype: the numpy dtype asarray() gives."""
    numpy = _numpy()
    layout = _Layout(page)
    dtype = layout.dtype(numpy)
    if dtype is None:
        raise ValueError(f"{layout.describe()}: samples of BitsPerSample {layout.bits} and "
                         f"SampleFormat {layout.formats} have no numpy dtype")
    return dtype


def _check_size(numpy, layout, dtype, limit):
    if layout.rows <= 0 or layout.columns <= 0 or layout.samples <= 0:
        raise ValueError(f"{layout.describe()}: no pixels ({layout.rows} rows, "
                         f"{layout.columns} columns, {layout.samples} samples)")
    size = layout.rows * layout.columns * layout.samples * dtype.itemsize
    if size > limit:
        raise ValueError(f"{layout.describe()}: an array of {size} bytes is larger than the "
                         f"limit of {limit} (asarray(limit=...))")


def asarray(page, limit=MAX_ARRAY_BYTES):
    """page.asarray(): the page's samples, shaped as page.shape."""
    numpy = _numpy()
    layout = _Layout(page)
    dtype = layout.dtype(numpy)
    if dtype is None:
        _check_size(numpy, layout, numpy.dtype("u8"), limit)  # the widest it could be
        return _delegate(numpy, page, layout, dtype, "no single sample type", ValueError)
    reason = layout.natively()
    _check_size(numpy, layout, dtype, limit)
    if reason is None:
        try:
            return _decode(numpy, layout, dtype, _read_units(page, layout.counts))
        except _Unusual as error:
            return _delegate(numpy, page, layout, dtype, str(error), ValueError)
    return _delegate(numpy, page, layout, dtype, reason, UnsupportedCompression)


# -- decoding here ----------------------------------------------------------

def _units(layout):
    """(units across, units down, units per plane, planes)."""
    if layout.unit_rows <= 0 or layout.unit_columns <= 0:
        raise ValueError(f"{layout.describe()}: tiles or strips of no size")
    across = -(-layout.columns // layout.unit_columns)
    down = -(-layout.rows // layout.unit_rows)
    planes = layout.samples if layout.planar else 1
    return across, down, across * down, planes


def _inflate(data, size, layout, number):
    # At most size bytes come out, whatever the stream claims.
    inflater = zlib.decompressobj()
    try:
        out = inflater.decompress(data, size)
    except zlib.error as error:
        raise ValueError(f"{layout.describe()}: Deflate data of unit {number} is "
                         f"corrupt ({error})") from None
    return out


_REVERSED_BITS = bytes(int(f"{b:08b}"[::-1], 2) for b in range(1 << 8))


def _unit_values(numpy, layout, dtype, raw, unit_samples):
    """One strip or tile's bytes as an array (unit_rows, unit_columns, unit_samples)."""
    bits = layout.bits[0]
    width = layout.unit_columns * unit_samples
    row_bytes = (width * bits + 7) // 8
    if layout.fill_order == 2:
        raw = bytes(raw).translate(_REVERSED_BITS)  # the first pixel in the low bits of each byte
    data = numpy.frombuffer(raw, numpy.uint8).reshape(layout.unit_rows, row_bytes)
    if layout.predictor == 3:
        return _undo_float_predictor(numpy, layout, data, unit_samples)
    if bits % 8 == 0 and bits in (8, 16, 32, 64):
        stored = dtype.newbyteorder(layout.byte_order) if dtype.itemsize > 1 else dtype
        values = data.view(stored).astype(dtype, copy=False)
    else:
        bit_array = numpy.unpackbits(data, axis=1)[:, :width * bits]
        if bits == 1:
            values = bit_array.astype(bool)
        else:
            weights = (1 << numpy.arange(bits - 1, -1, -1)).astype(dtype)
            values = (bit_array.reshape(layout.unit_rows, width, bits).astype(dtype)
                      * weights).sum(axis=2, dtype=dtype)
    values = values.reshape(layout.unit_rows, layout.unit_columns, unit_samples)
    if layout.predictor == 2:
        # Each row holds differences to the pixel on its left, sample by sample.
        if values.dtype.kind == "f":
            whole = values.view(f"u{values.dtype.itemsize}")
            values = numpy.cumsum(whole, axis=1, dtype=whole.dtype).view(values.dtype)
        else:
            values = numpy.cumsum(values, axis=1, dtype=values.dtype)
    return values


def _undo_float_predictor(numpy, layout, data, unit_samples):
    # A row holds the bytes of its values as planes, the most significant
    # first, each byte the difference to the one unit_samples before it.
    size = layout.bits[0] // 8
    rows, count = layout.unit_rows, layout.unit_columns * unit_samples
    data = numpy.cumsum(data.reshape(rows, -1, unit_samples), axis=1, dtype=numpy.uint8)
    planes = data.reshape(rows, size, count).transpose(0, 2, 1)
    values = numpy.ascontiguousarray(planes).view(f">f{size}").astype(f"=f{size}")
    return values.reshape(rows, layout.unit_columns, unit_samples)


def _read_units(page, counts):
    """The page's strips or tiles as memoryviews into one buffer, read straight into it."""
    handle = page._live_handle()
    page._rewind(handle)
    expected = sum(c for c in counts if isinstance(c, int))
    # The counts come from the file: the buffer starts no larger than a read
    # can fill and grows with what actually arrives (through a small buffer
    # once it is full, so that counts that were right cost no growth).
    numpy = _numpy()
    data = numpy.empty(max(1, min(expected, _FIRST_BUFFER)), numpy.uint8)  # not zeroed
    spare = None
    ends, filled = [], 0
    while True:
        if filled < len(data):
            room = min(len(data) - filled, _LARGEST_READ)
            window = (ctypes.c_char * room).from_buffer(data, filled)
            got = lib.KemTiffPageRead(handle, window, room)
        else:
            spare = spare or ctypes.create_string_buffer(_SPARE)
            got = lib.KemTiffPageRead(handle, spare, _SPARE)
            if got > 0:
                grown = numpy.empty(len(data) + got + min(len(data), _LARGEST_READ), numpy.uint8)
                grown[:filled] = data[:filled]
                grown[filled:filled + got] = numpy.frombuffer(spare, numpy.uint8, got)
                data = grown  # with room for more
        if got > 0:
            filled += got
        elif got == 0:
            if filled > (ends[-1] if ends else 0):  # a tile ends with two of these
                ends.append(filled)
        else:
            break
    if filled > (ends[-1] if ends else 0):
        ends.append(filled)
    status = lib.KemTiffError(page.document._live_handle())
    if status != ERR_END_OF_DATA:
        raise KemtiffnError(status, f"reading the data of page {page.index}")
    view = memoryview(data)
    return [view[start:end] for start, end in zip([0] + ends, ends)]


def _whole(numpy, layout, dtype, units, row_bytes, per_plane, planes):
    """Uncompressed units of whole bytes that hold exactly their rows: the buffer
    _read_units read them into, one after another, is the array already (strips),
    or a view of it is (tiles, in one copy)."""
    if layout.compression != NO_COMPRESSION or layout.fill_order == 2 or \
            layout.bits[0] not in (8, 16, 32, 64) or len(units) != per_plane * planes:
        return None
    if layout.tiled:
        sizes = [layout.unit_rows * row_bytes] * len(units)
    else:
        last_rows = layout.rows - (per_plane - 1) * layout.unit_rows
        sizes = [(last_rows if number % per_plane == per_plane - 1 else layout.unit_rows)
                 * row_bytes for number in range(len(units))]
    if any(len(unit) != size for unit, size in zip(units, sizes)):
        return None
    values = numpy.frombuffer(units[0].obj, dtype.newbyteorder(layout.byte_order),
                              count=sum(sizes) // dtype.itemsize)
    if not values.dtype.isnative:
        values = values.byteswap(inplace=True).view(dtype)  # the buffer is this call's own
    if not layout.tiled:
        return values.reshape(layout.shape)
    across, down = -(-layout.columns // layout.unit_columns), -(-layout.rows // layout.unit_rows)
    unit_samples = 1 if layout.planar else layout.samples
    grid = values.reshape(planes, down, across, layout.unit_rows, layout.unit_columns,
                          unit_samples).transpose(0, 1, 3, 2, 4, 5)
    image = grid.reshape(planes, down * layout.unit_rows, across * layout.unit_columns,
                         unit_samples)[:, :layout.rows, :layout.columns]
    return numpy.ascontiguousarray(image).reshape(layout.shape)


def _decode(numpy, layout, dtype, strips):
    across, down, per_plane, planes = _units(layout)
    unit_samples = 1 if layout.planar else layout.samples
    row_bytes = (layout.unit_columns * unit_samples * layout.bits[0] + 7) // 8
    unit_bytes = row_bytes * layout.unit_rows
    whole = _whole(numpy, layout, dtype, strips, row_bytes, per_plane, planes)
    if whole is not None:
        return whole
    if len(strips) < per_plane * planes:
        raise _Unusual(f"{layout.describe()}: {len(strips)} strips or tiles, "
                         f"{per_plane * planes} needed")
    units = []
    for number, raw in enumerate(strips[:per_plane * planes]):
        if layout.compression != NO_COMPRESSION:
            raw = _inflate(raw, unit_bytes, layout, number)
        if len(raw) < unit_bytes:
            # The last strip of a page holds only the rows left; a short
            # tile, or a strip short of its rows, is damage.
            last_rows = layout.rows - (down - 1) * layout.unit_rows
            if layout.tiled or (number % per_plane) != per_plane - 1 or \
                    len(raw) < last_rows * row_bytes:
                raise ValueError(f"{layout.describe()}: strip or tile {number} holds "
                                 f"{len(raw)} bytes, {unit_bytes} expected")
            raw = bytes(raw) + bytes(unit_bytes - len(raw))
        units.append(raw[:unit_bytes])
    out = numpy.empty((planes, layout.rows, layout.columns, unit_samples), dtype)
    for number, raw in enumerate(units):
        plane, position = divmod(number, per_plane)
        top, left = divmod(position, across)
        top *= layout.unit_rows
        left *= layout.unit_columns
        values = _unit_values(numpy, layout, dtype, raw, unit_samples)
        bottom = min(top + layout.unit_rows, layout.rows)
        right = min(left + layout.unit_columns, layout.columns)
        out[plane, top:bottom, left:right] = values[:bottom - top, :right - left]
    return out.reshape(layout.shape)


# -- decoding elsewhere -----------------------------------------------------

def single_page_copy(page, upright=False):
    """The page as a one-page TIFF document (bytes), copied without decoding.

    upright=True sets Orientation 1 in the copy, for decoders that would
    otherwise turn the pixels.
    """
    from ._document import Document

    source = page.document._live_handle()
    # Made in memory, through the package's host file functions.
    copied = io.BytesIO()
    with Document(copied, "w", byte_order=page.document.byte_order) as target:
        check(lib.KemTiffPageCopy(source, page.index + 1, target._live_handle(), 1,
                                  MODE_INSERT, None),
              f"copying page {page.index} for decoding")
        if upright:
            target[0].tags[ORIENTATION] = 1
    return copied.getvalue()


def _with_tifffile(numpy, data):
    import tifffile  # type: ignore[import]

    with tifffile.TiffFile(io.BytesIO(data)) as tiff:
        return tiff.pages[0].asarray()


# Pillow's raw modes of gray depths below 8 spread the values over 0-255,
# and those of MinIsWhite pages invert them; both are undone.
_PILLOW_SCALED = {"L;2": 85, "L;4": 17}


def _with_pillow(numpy, data, page, layout, dtype):
    from PIL import Image  # type: ignore[import]

    if layout.orientation != 1:
        data = single_page_copy(page, upright=True)  # Pillow turns the pixels of others

    with Image.open(io.BytesIO(data)) as image:
        # A tile is (decoder, box, offset, arguments), the raw mode first of these.
        arguments = image.tile[0][3] if image.tile else None
        rawmode = arguments if isinstance(arguments, str) else \
            arguments[0] if isinstance(arguments, tuple) and arguments and \
            isinstance(arguments[0], str) else image.mode
        image.load()
        values = numpy.asarray(image)
    base, _, flags = rawmode.partition(";")
    if "a" in base:
        raise ValueError(f"Pillow unpremultiplies the alpha of raw mode {rawmode}")
    scale = _PILLOW_SCALED.get(f"{base};{flags[:1]}")
    if scale:
        values = values // scale
    if "I" in flags.lstrip("0123456789"):
        top = True if dtype == numpy.dtype(bool) else (1 << layout.bits[0]) - 1
        values = ~values if top is True else top - values
    if layout.planar and values.ndim == 3:
        values = values.transpose(2, 0, 1)
    if values.dtype == numpy.dtype(bool) and dtype != values.dtype:
        values = values.astype(dtype)
    if values.shape != tuple(layout.shape) or values.dtype.kind != dtype.kind or \
            values.dtype.itemsize != dtype.itemsize:
        raise ValueError(f"Pillow gives {values.dtype} {values.shape} (mode {image.mode}), "
                         f"not {dtype} {tuple(layout.shape)}")
    return numpy.ascontiguousarray(values, dtype)


def _delegate(numpy, page, layout, dtype, reason, failure):
    data = single_page_copy(page)
    answers = []
    decoders = [("tifffile", lambda: _with_tifffile(numpy, data))]
    if dtype is not None:
        decoders.append(("Pillow", lambda: _with_pillow(numpy, data, page, layout, dtype)))
    else:
        answers.append(f"BitsPerSample {layout.bits} and SampleFormat {layout.formats} have "
                       "no single numpy dtype")
    for name, decode in decoders:
        try:
            values = decode()
        except ImportError:
            answers.append(f"{name} is not installed")
            continue
        except Exception as error:  # noqa: BLE001 - any failure of theirs is an answer
            answers.append(f"{name}: {type(error).__name__}: {error}"[:300])
            continue
        if values.shape == tuple(layout.shape) and (dtype is None or values.dtype == dtype):
            return values
        answers.append(f"{name} gives {values.dtype} {values.shape}, "
                       f"not {dtype} {tuple(layout.shape)}")
    message = (f"{layout.describe()}: cannot decode {compression_name(layout.compression)} "
               f"({reason}); " + "; ".join(answers))
    if failure is UnsupportedCompression:
        raise UnsupportedCompression(layout.compression, message)
    raise failure(message)


def to_image(page):
    """page.to_image(): a Pillow image of the page, decoded by Pillow from a copy,
    else made from asarray() (samples last)."""
    from PIL import Image  # type: ignore[import]

    try:
        image = Image.open(io.BytesIO(single_page_copy(page)))
        image.load()
        return image
    except (OSError, ValueError):
        values = asarray(page)
        if values.ndim == 3 and page.tags.get(PLANAR_CONFIGURATION) == 2:
            values = values.transpose(1, 2, 0)
        return Image.fromarray(values)
