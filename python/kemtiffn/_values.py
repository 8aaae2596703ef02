"""Tag values between the library's tag objects and Python objects.

Python values: int or a tuple of ints (BYTE lists aside: those are bytes),
str for ASCII, Rational (a (numerator, denominator) tuple) or a tuple of them,
bytes for BYTE and UNDEFINED, floats for the TIFF float types. A tag value
that is still in the file (deferred) is read from it when it is asked for.
"""

from __future__ import annotations

import ctypes
import fractions
import struct
from typing import Any, Dict, List, NamedTuple, Optional, Tuple, Union

from ._constants import Tag, TagFlag, TagType
from ._errors import check
from ._facts import default_type, tag_facts
from ._lib import fast, lib

NOTUSED, BYTE, ASCII, SHORT, LONG, RATIONAL, TAGORLIST = (
    TagType.NOTUSED, TagType.BYTE, TagType.ASCII, TagType.SHORT, TagType.LONG,
    TagType.RATIONAL, TagType.TAGORLIST)
TAG_WRITE, TAG_DEFERRED = TagFlag.WRITE, TagFlag.DEFERRED

ORIENTATION = Tag.Orientation
# Inside an open page Orientation holds the library's page value; Python
# callers see and give the file value (the one other TIFF readers show).
_PAGE_TO_FILE = (1, 8, 3, 6, 2, 5, 4, 7)
_FILE_TO_PAGE = (1, 5, 3, 7, 6, 4, 8, 2)

# TIFF 6.0 field types of a value left in the file: struct code, bytes per
# element. Codes 6 and above appear only for values read from a file (in
# memory, code 6 is TAGORLIST).
_FILE_FORMATS: Dict[int, Tuple[str, int]] = {
    NOTUSED: ("B", 1), BYTE: ("B", 1), ASCII: ("B", 1), SHORT: ("H", 2), LONG: ("I", 4),
    RATIONAL: ("I", 8), TagType.SBYTE: ("b", 1), TagType.UNDEFINED: ("B", 1),
    TagType.SSHORT: ("h", 2), TagType.SLONG: ("i", 4), TagType.SRATIONAL: ("i", 8),
    TagType.FLOAT: ("f", 4), TagType.DOUBLE: ("d", 8), TagType.IFD: ("I", 4),
    TagType.LONG8: ("Q", 8), TagType.SLONG8: ("q", 8), TagType.IFD8: ("Q", 8),
}
# The 8-byte integers the tag model holds, as ctypes elements.
_EIGHT_BYTE_TYPES: Dict[int, Any] = {
    int(TagType.LONG8): ctypes.c_uint64, int(TagType.SLONG8): ctypes.c_int64,
    int(TagType.IFD8): ctypes.c_uint64,
}
_RAW_BYTE_TYPES = (NOTUSED, BYTE, TagType.UNDEFINED)  # delivered as bytes
# One element of these is the first value word, read as LONG (plain ints: the
# conversion of every tag compares with them).
_WORD_TYPES = (int(SHORT), int(LONG), int(TAGORLIST))
_PLAIN_RATIONAL, _PLAIN_TAGORLIST, _PLAIN_ORIENTATION = int(RATIONAL), int(TAGORLIST), int(ORIENTATION)
_PLAIN_ASCII, _PLAIN_BYTE, _PLAIN_LONG = int(ASCII), int(BYTE), int(LONG)
DEFERRED_BIT = int(TAG_DEFERRED)
_LIMITS: Dict[int, int] = {BYTE: 0xFF, SHORT: 0xFFFF, LONG: 0xFFFFFFFF}


class Rational(NamedTuple):
    """A RATIONAL element: a (numerator, denominator) tuple."""

    numerator: int
    denominator: int

    def __float__(self) -> float:
        return self.numerator / self.denominator


class Value(NamedTuple):
    """A value with the type it is to be stored as: Value(kemtiffn.LONG, 5)."""

    type: int
    value: Any


class TagInfo(NamedTuple):
    """What the library keeps about a tag besides its value.

    type is a kemtiffn.TagType (a plain int for a type TIFF does not name),
    flags a kemtiffn.TagFlag.
    """

    number: int
    type: Union[TagType, int]
    count: int  # type: ignore[assignment] # the field shadows tuple.count
    flags: TagFlag

    @property
    def deferred(self) -> bool:
        """The value is still in the file; it is read whenever it is asked for."""
        return bool(self.flags & TAG_DEFERRED)

    @property
    def written(self) -> bool:
        """The tag belongs in the directory when the page is written."""
        return bool(self.flags & TAG_WRITE)


# What a tag's value reads as (see the module's documentation), and what may
# be given for one: those, a Value naming the type, lists, Fractions.
TagValue = Union[int, float, str, bytes, Rational, Tuple[Any, ...]]
GivenValue = Union[TagValue, Value, bytearray, memoryview, fractions.Fraction, List[Any]]


# KemtListEntries records: tag handle, number, type, count, flags, value0, value1.
ENTRY = struct.Struct("=7I")
_ENTRY_WORDS = 7


class EntryBuffer:
    """Room for the KemtListEntries records of one list at a time; grows to the largest."""

    __slots__ = ("capacity", "words", "view")

    def __init__(self, capacity: int = 64) -> None:
        self._make(capacity)

    def _make(self, capacity):
        self.capacity = capacity
        self.words = (ctypes.c_uint32 * (capacity * _ENTRY_WORDS))()
        self.view = memoryview(self.words).cast("B")

    def records(self, listed: int) -> Records:
        """The list's tag numbers in order, and its records as bytes."""
        size = fast.KemtListEntries(listed, self.words, self.capacity)
        if size > self.capacity:
            self._make(size)
            size = fast.KemtListEntries(listed, self.words, size)
        if size < 0:
            check(size, "listing tags")
        numbers = _NUMBERS.get(size)
        if numbers is None:
            numbers = struct.Struct("=" + "4xI20x" * size).unpack_from
            if size <= MOST_USUAL_TAGS:  # a hostile file's long lists are not kept
                _NUMBERS[size] = numbers
        return numbers(self.words), self.view[:size * ENTRY.size].tobytes()

    def read(self, listed: int) -> Dict[int, Tuple[int, ...]]:
        """The list's tags by number, each as its record."""
        return entries_of(self.records(listed))


# A tag list as EntryBuffer.records gives it: the numbers alone (the records'
# second words), and the records.
Records = Tuple[Tuple[int, ...], bytes]
# The numbers of a list of records by its size: one unpacking skips the rest.
# Kept for the sizes of ordinary pages only.
_NUMBERS: Dict[int, Any] = {}
MOST_USUAL_TAGS = 64
# The type, count, flags and first value word of a record, from its third word on.
RECORD_FIELDS = struct.Struct("=4I").unpack_from
FIELDS_AT = 8  # where they start in a record


def entries_of(records: Records) -> Dict[int, Tuple[int, ...]]:
    """Tags by number, each as its record, of what EntryBuffer.records gives."""
    numbers, raw = records
    return dict(zip(numbers, ENTRY.iter_unpack(raw)))


def entry_info(record: Tuple[int, ...]) -> TagInfo:
    """TagInfo of a KemtListEntries record."""
    kind = record[2]
    if kind in TagType._value2member_map_:
        kind = TagType(kind)
    return TagInfo(record[1], kind, record[3], TagFlag(record[4]))


def entry_value(record: Tuple[int, ...]) -> TagValue:
    """The value of a record's tag whose elements are in memory, as read_loaded gives it."""
    tag, number, kind, count, _, first, second = record
    # One element of the numeric types is the first value word itself (the
    # whole word: the library keeps a large value there even in a SHORT tag).
    if kind in _EIGHT_BYTE_TYPES:
        value: TagValue = _loaded(tag, kind, count)
    elif count == 1 and kind in _WORD_TYPES or kind > _PLAIN_TAGORLIST:
        value = first
    elif count == 1 and kind == _PLAIN_RATIONAL:
        value = Rational(first, second)
    else:
        value = _loaded(tag, kind, count)
    return orientation_from_page(value) if number == _PLAIN_ORIENTATION else value


def tag_info(tag: int) -> TagInfo:
    """TagInfo of a tag handle."""
    words = [ctypes.c_uint32() for _ in range(4)]
    for getter, word in zip((lib.KemtTagGetTag, lib.KemtTagGetType, lib.KemtTagGetCount,
                             lib.KemtTagGetFlags), words):
        check(getter(tag, ctypes.byref(word)), "reading a tag")
    number, kind, count, flags = (word.value for word in words)
    if kind in TagType._value2member_map_:
        kind = TagType(kind)
    return TagInfo(number, kind, count, TagFlag(flags))


def _one_or_tuple(elements):
    return elements[0] if len(elements) == 1 else tuple(elements)


def _pairs(words):
    return [Rational(words[i], words[i + 1]) for i in range(0, len(words) - 1, 2)]


def _decode_text(raw):
    if raw.endswith(b"\0"):
        raw = raw[:-1]
    return raw.decode("utf-8", "surrogateescape")


def read_loaded(tag: int, info: TagInfo) -> TagValue:
    """The value of a tag whose elements are in memory."""
    return _loaded(tag, info.type, info.count)


def _loaded(tag, kind, count):
    if kind in _EIGHT_BYTE_TYPES:
        if count == 0:
            return ()
        wide = (_EIGHT_BYTE_TYPES[kind] * count)()
        check(fast.KemtTagGetData(tag, 0, int(kind), count, wide), "reading a tag")
        return _one_or_tuple(wide[:])
    if kind > TAGORLIST:  # no element size: only the first value word exists
        word = ctypes.c_uint32()
        check(lib.KemtTagGetOneLong(tag, ctypes.byref(word)), "reading a tag")
        return word.value
    if count == 0:
        return "" if kind == ASCII else b"" if kind in _RAW_BYTE_TYPES else ()
    if kind in (ASCII, NOTUSED, BYTE):
        buffer = ctypes.create_string_buffer(count)
        asked = _PLAIN_ASCII if kind == ASCII else _PLAIN_BYTE
        check(fast.KemtTagGetData(tag, 0, asked, count, buffer), "reading a tag")
        return _decode_text(buffer.raw) if kind == ASCII else buffer.raw
    words = count * 2 if kind == RATIONAL else count
    numbers = (ctypes.c_uint32 * words)()
    asked = _PLAIN_RATIONAL if kind == RATIONAL else _PLAIN_LONG
    check(fast.KemtTagGetData(tag, 0, asked, count, numbers), "reading a tag")
    values = _pairs(numbers[:]) if kind == RATIONAL else numbers[:]
    return _one_or_tuple(values)


def file_value_size(info: TagInfo) -> int:
    """Bytes a value left in the file covers (a type beyond TIFF 6.0's: one per element)."""
    return info.count * _FILE_FORMATS.get(info.type, ("B", 1))[1]


def decode_file_value(info: TagInfo, raw: bytes, order: str) -> TagValue:
    """A deferred value from its bytes as stored; order is '<' (II) or '>' (MM)."""
    if info.type == ASCII:
        return _decode_text(raw)
    if info.type in _RAW_BYTE_TYPES or info.type not in _FILE_FORMATS:
        return raw
    code, size = _FILE_FORMATS[info.type]
    elements = len(raw) // size
    if info.type in (RATIONAL, TagType.SRATIONAL):
        return _one_or_tuple(_pairs(struct.unpack(f"{order}{elements * 2}{code}", raw)))
    return _one_or_tuple(list(struct.unpack(f"{order}{elements}{code}", raw)))


def orientation_from_page(value: Any) -> Any:
    """The file's Orientation value of the page value the library keeps."""
    return _PAGE_TO_FILE[value - 1] if isinstance(value, int) and 1 <= value <= 8 else value


def orientation_to_page(value: Any) -> Any:
    """The page value the library keeps for a file Orientation value."""
    if isinstance(value, Value):
        return Value(value.type, orientation_to_page(value.value))
    return _FILE_TO_PAGE[value - 1] if isinstance(value, int) and 1 <= value <= 8 else value


def _is_rational(element):
    return isinstance(element, (Rational, fractions.Fraction, float))


def _as_rational(element):
    if isinstance(element, Rational):
        return element
    if isinstance(element, tuple) and len(element) == 2:
        return Rational(*element)
    fraction = fractions.Fraction(element).limit_denominator(0xFFFFFFFF)
    return Rational(fraction.numerator, fraction.denominator)


def _is_plain_pair(value):
    return (type(value) is tuple and len(value) == 2 and
            all(isinstance(e, int) for e in value))


def elements(value: Any) -> List[int]:
    """The whole-number elements of a value as given (none for text and bytes)."""
    if isinstance(value, Value):
        value = value.value
    if isinstance(value, (str, bytes, bytearray, memoryview)):
        return []
    return [e for e in _elements(value) if isinstance(e, int)]


def _elements(value):
    if isinstance(value, (Rational, int, float, fractions.Fraction)):
        return [value]
    return list(value)


def _choose_type(number, value, current):
    if isinstance(value, str):
        return ASCII
    if isinstance(value, (bytes, bytearray, memoryview)):
        return BYTE
    elements = _elements(value)
    if any(_is_rational(e) or isinstance(e, tuple) for e in elements):
        return RATIONAL
    facts = tag_facts(number)
    if facts is not None and current not in facts.types:
        current = None  # a type the library gave a default value, which the tag cannot take
    if current in _EIGHT_BYTE_TYPES and all(isinstance(e, int) for e in elements):
        return current  # a BigTIFF file's 8-byte value keeps its type
    if current in (SHORT, LONG, RATIONAL) or (current == BYTE and _fit(elements, 0xFF)):
        wanted = current
    else:
        wanted = default_type(number, elements) or SHORT
    return LONG if wanted == SHORT and not _fit(elements, 0xFFFF) else wanted


def _fit(elements, limit):
    return all(isinstance(e, int) and e <= limit for e in elements)


def _check_unsigned(elements, limit, number):
    for element in elements:
        if not isinstance(element, int) or element < 0 or element > limit:
            raise ValueError(f"tag {number}: {element!r} is no value of 0 to {limit}")


def encode(number: int, value: Any, current: Optional[int] = None) -> Tuple[int, int, Any, int]:
    """(type, count, ctypes buffer, type of the buffer) for a Python value."""
    if isinstance(value, Value):
        kind, value = value
    else:
        kind = _choose_type(number, value, current)
    if kind == ASCII:
        if not isinstance(value, str):
            raise TypeError(f"tag {number}: an ASCII value is a str, not {type(value).__name__}")
        raw = value.encode("utf-8", "surrogateescape") + b"\0"
        return kind, len(raw), ctypes.create_string_buffer(raw, len(raw)), ASCII
    if kind in (BYTE, NOTUSED) and isinstance(value, (bytes, bytearray, memoryview)):
        raw = bytes(value)
        return kind, len(raw), ctypes.create_string_buffer(raw, max(len(raw), 1)), BYTE
    if kind == RATIONAL:
        if _is_plain_pair(value):  # (300, 1): one numerator-denominator pair
            value = Rational(*value)
        pairs = [_as_rational(e) for e in _elements(value)]
        words = [w for pair in pairs for w in pair]
        _check_unsigned(words, 0xFFFFFFFF, number)
        return kind, len(pairs), (ctypes.c_uint32 * max(len(words), 1))(*words), RATIONAL
    if kind in _EIGHT_BYTE_TYPES:
        elements = _elements(value)
        signed = kind == TagType.SLONG8
        low, high = (-(1 << 63), (1 << 63) - 1) if signed else (0, (1 << 64) - 1)
        for element in elements:
            if not isinstance(element, int) or not low <= element <= high:
                raise ValueError(f"tag {number}: {element!r} is no value of {low} to {high}")
        buffer = (_EIGHT_BYTE_TYPES[kind] * max(len(elements), 1))(*elements)
        return kind, len(elements), buffer, int(kind)
    if kind not in (BYTE, SHORT, LONG):
        raise ValueError(f"tag {number}: values of type {kind} cannot be stored")
    elements = _elements(value)
    _check_unsigned(elements, _LIMITS[kind], number)
    return kind, len(elements), (ctypes.c_uint32 * max(len(elements), 1))(*elements), LONG


def check_number(number: object) -> None:
    """Tag numbers a directory entry can carry: 0 to 65535."""
    if not isinstance(number, int):
        raise TypeError(f"a tag number is an int, not {type(number).__name__}")
    if not 0 <= number <= 0xFFFF:
        raise ValueError(f"tag number {number} is outside 0 to 65535")


def make_tag(number: int, value: Any, current: Optional[int] = None) -> int:
    """A new tag (owned by the caller) holding value, marked to be written."""
    check_number(number)
    kind, count, buffer, given = encode(number, value, current)
    tag = lib.KemtTagNew(number, kind, TAG_WRITE)
    if tag == 0:
        raise MemoryError("libkemtiffn cannot allocate a tag")
    status = lib.KemtTagSetCount(tag, count)
    if status == 0 and count:
        status = lib.KemtTagSetData(tag, 0, given, count, buffer)
    if status != 0:
        lib.KemtTagFree(tag)
        check(status, f"storing tag {number}")
    return tag
