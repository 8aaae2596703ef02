"""page.jpeg(): a JPEG page's data as a standalone JPEG file.

Old-style JPEG pages (Compression 6) come from the library as one stream
already. A JPEG page (Compression 7) stores each strip or tile as a stream
that may leave its tables to the page's JPEGTables, itself a stream of
tables only (SOI, tables, EOI): the two are joined as SOI, tables, then the
strip's own markers and data. The strips of a page of several are joined
into one scan, each strip's data one restart interval, when they allow it
(same frame but for its height, whole rows of MCUs, no restart markers of
their own); tiles, and strips that do not allow it, are had one at a time.
"""

import struct

from ._constants import Tag

OLD_JPEG, JPEG = 6, 7
JPEG_TABLES = Tag.JPEGTables
SOI, EOI = b"\xff\xd8", b"\xff\xd9"


def jpeg(page, index=None):
    compression = page.compression
    if compression not in (OLD_JPEG, JPEG):
        raise ValueError(f"page {page.index} has Compression {compression}, not 6 or 7 (JPEG)")
    units = page.strips()
    if compression == OLD_JPEG:
        stream = units[0] if units else b""
        if not stream.startswith(SOI):
            raise ValueError(f"page {page.index}: its old-style JPEG data has no JPEG header "
                             "(no JPEGInterchangeFormat and no tables to make one from)")
        return stream
    if index is None:
        if len(units) == 1:
            index = 0
        else:
            tables = _tables(page)
            why = "it is tiled" if page.tiled else _join_strips(units, tables, page.shape[0])
            if isinstance(why, bytes):
                return _as_rgb_when_rgb(page, why)
            raise ValueError(f"page {page.index} holds {len(units)} JPEG strips or tiles "
                             f"that do not join into one JPEG ({why}): jpeg(i) gives the "
                             "i-th as a standalone JPEG")
    if not -len(units) <= index < len(units):
        raise IndexError(f"page {page.index} has {len(units)} strips or tiles, not {index + 1}")
    stream = units[index]
    if not stream.startswith(SOI):
        raise ValueError(f"page {page.index}: strip or tile {index} is no JPEG stream")
    return _as_rgb_when_rgb(page, SOI + _tables(page) + stream[2:])


# An Adobe marker whose colour transform 0 says: the components are R, G, B.
_ADOBE_RGB = b"\xff\xee\x00\x0eAdobe\x00\x64\x00\x00\x00\x00\x00"
RGB = 2


def _as_rgb_when_rgb(page, stream):
    # In a TIFF file PhotometricInterpretation says what the components are;
    # a JPEG file of three components without an Adobe marker is read as
    # YCbCr. A page that says RGB gets the marker that says so too.
    if page.photometric != RGB:
        return stream
    found = _segments(stream)
    if isinstance(found, str) or any(marker == 0xEE for marker, _ in found[0]):
        return stream
    return SOI + _ADOBE_RGB + stream[2:]


def _tables(page):
    """The markers of the page's JPEGTables between its SOI and EOI (b"" without)."""
    tables = page.tags.get(JPEG_TABLES)
    if not isinstance(tables, bytes) or len(tables) < 4:
        return b""  # the strips carry their own tables
    if not tables.startswith(SOI):
        raise ValueError(f"page {page.index}: JPEGTables is no JPEG stream")
    return tables[2:-2] if tables.endswith(EOI) else tables[2:]


def _segments(stream):
    """(header segments [(marker, bytes)], scan data) of a stream, or a reason."""
    position, segments = 2, []
    while position + 4 <= len(stream):
        if stream[position] != 0xFF:
            return "a marker is missing"
        marker = stream[position + 1]
        (length,) = struct.unpack_from(">H", stream, position + 2)
        end = position + 2 + length
        if length < 2 or end > len(stream):
            return "a marker segment is cut short"
        segments.append((marker, stream[position:end]))
        position = end
        if marker == 0xDA:  # SOS: the entropy-coded data follows
            last = stream.rfind(EOI, position)
            data = stream[position:last if last >= 0 else len(stream)]
            return segments, data
    return "no scan"


def _join_strips(units, tables, rows):
    parsed = []
    for unit in units:
        found = _segments(unit) if unit.startswith(SOI) else "a strip is no JPEG stream"
        if isinstance(found, str):
            return found
        parsed.append(found)
    headers = [[(m, b) for m, b in segments if m != 0xC0 and m != 0xC1]
               for segments, _ in parsed]
    frames = [[b for m, b in segments if m in (0xC0, 0xC1)] for segments, _ in parsed]
    if any(len(frame) != 1 for frame in frames):
        return "a strip is not baseline or extended sequential"
    if any(header != headers[0] for header in headers) or \
            any(frame[0][:5] + frame[0][7:] != frames[0][0][:5] + frames[0][0][7:]
                for frame in frames):
        return "the strips differ in their tables or frames"
    if any(m == 0xDD for m, _ in headers[0]) or \
            any(any(data.find(bytes([0xFF, n])) >= 0 for n in range(0xD0, 0xD8))
                for _, data in parsed):
        return "the strips have restart markers of their own"
    frame = frames[0][0]
    strip_rows, width = struct.unpack_from(">HH", frame, 5)
    components = frame[9]
    factors = [frame[10 + 3 * c + 1] for c in range(components)]
    mcu_width = 8 * max(f >> 4 for f in factors) if components > 1 else 8
    mcu_height = 8 * max(f & 15 for f in factors) if components > 1 else 8
    heights = [struct.unpack_from(">H", f[0], 5)[0] for f in frames]
    if any(h != strip_rows for h in heights[:-1]) or strip_rows % mcu_height or \
            sum(heights) != rows:
        return "the strips are not whole rows of MCUs"
    interval = -(-width // mcu_width) * (strip_rows // mcu_height)
    if interval > 0xFFFF:
        return "a strip is too large for a restart interval"
    # The first strip's frame with the page's height; one restart interval per strip.
    joined = [SOI, tables]
    for marker, body in parsed[0][0]:
        if marker in (0xC0, 0xC1):
            body = body[:5] + struct.pack(">H", rows) + body[7:]
        elif marker == 0xDA:
            joined.append(b"\xff\xdd\x00\x04" + struct.pack(">H", interval))
        joined.append(body)
    for number, (_, data) in enumerate(parsed):
        if number:
            joined.append(bytes([0xFF, 0xD0 + (number - 1) % 8]))
        joined.append(data)
    joined.append(EOI)
    return b"".join(joined)
