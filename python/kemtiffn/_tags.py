"""page.tags: the tag list of an open page as a mapping of tag number to value."""

from __future__ import annotations

import ctypes
from collections.abc import Iterator, MutableMapping
from typing import TYPE_CHECKING, Any, List, Optional, Union

from . import _values
from ._constants import FactFlag, Status, Tag, TagFlag, TagType, tag_number
from ._errors import KemtiffnError, TagEditError, check
from ._facts import edit_problem, tag_facts
from ._lib import lib

if TYPE_CHECKING:
    from ._page import Page

_ONE_WORD = (int(TagType.SHORT), int(TagType.LONG))  # one of these: the first value word
_DEFERRED, _ORIENTATION = int(TagFlag.DEFERRED), int(Tag.Orientation)

TagKey = Union[int, str]  # a tag number, a kemtiffn.Tag or a name of kemtiffn.TAGS


class Tags(MutableMapping[TagKey, Any]):
    """The tags of one page, in ascending tag-number order.

    A tag is named by its number (tags[256]), by its name (tags["ImageWidth"],
    as kemtiffn.TAGS names it) or by a kemtiffn.Tag; iterating gives numbers.

    Reading a value converts it (see the package documentation); a value still
    in the file is read from it on every access. Setting or deleting a tag
    changes the page in memory; the page's directory is rewritten when the
    page is closed.
    """

    __slots__ = ("_page",)

    def __init__(self, page: Page) -> None:
        self._page = page

    def _list(self):
        return lib.KemTiffPageTags(self._page._live_handle())

    def _find(self, key):
        number = tag_number(key)
        if not isinstance(number, int) or not 0 <= number <= 0xFFFFFFFF:
            raise KeyError(key)
        tag = lib.KemtListFind(self._list(), number)
        if tag == 0:
            raise KeyError(key)
        return tag

    def __getitem__(self, key: TagKey) -> _values.TagValue:
        number = key if type(key) is int else tag_number(key)
        if not isinstance(number, int):
            raise KeyError(key)
        # value_of, spelled out for the usual case: this runs for every tag of
        # every page read through the mapping.
        page = self._page
        entries = page._entries
        if entries is None or not page._handle.value:
            entries = page._tag_entries()
        record = entries.get(number)
        if record is None:
            raise KeyError(key)
        if record[3] == 1 and record[2] in _ONE_WORD and not record[4] & _DEFERRED and \
                number != _ORIENTATION:
            return record[5]
        return value_of(page, number, key)

    def _read_deferred(self, tag, info):
        size = _values.file_value_size(info)
        document = self._page.document
        # The count comes from the file and may claim more than any file holds.
        if size > document._file_size():
            raise KemtiffnError(Status.ERR_SHORT_READ, f"tag {info.number}: value of {size} bytes "
                                "is larger than the file")
        buffer = ctypes.create_string_buffer(max(size, 1))
        check(lib.KemTiffPageGetData(self._page._live_handle(), tag, 0, _values.BYTE, size,
                                     buffer), f"reading tag {info.number} from the file")
        return _values.decode_file_value(info, buffer.raw[:size], document._struct_order)

    def __setitem__(self, key: TagKey, value: Any) -> None:
        self.set(key, value)

    def set(self, key: TagKey, value: Any, type: Optional[int] = None, *,
            force: bool = False) -> None:
        """Stores value in a tag (a number or a name), as type when given (kemtiffn.SHORT, ...).

        Without a type the tag keeps the type it has where the value fits it;
        a new tag takes the type its facts give (SHORT where it may be SHORT
        and the values fit, else LONG, else its only type; kemtiffn.tag_facts),
        else SHORT (LONG for larger numbers), ASCII for str, BYTE for bytes,
        RATIONAL for Rational, Fraction and float values.

        A change that would break the page raises TagEditError before anything
        changes: a tag that locates data in the file (StripOffsets, ...), a
        type or a count the tag cannot take, a value outside an enumerated
        tag's domain. force=True stores it all the same.
        """
        self._page.document._check_writable()
        number = tag_number(key)
        _values.check_number(number)
        listed = self._list()
        if type is not None:
            value = _values.Value(type, value)
        current = None
        old = lib.KemtListFind(listed, number)
        if old:
            info = _values.tag_info(old)
            current = None if info.flags & _values.TAG_DEFERRED else info.type
        if not force:
            self._refuse_breaking_value(number, value, current)
        if number == _values.ORIENTATION:
            value = _values.orientation_to_page(value)
        tag = _values.make_tag(number, value, current)
        self._page._forget_tags()
        status = lib.KemtListInsert(listed, tag)  # releases the tag it replaces
        if status != 0:
            lib.KemtTagFree(tag)
            check(status, f"storing tag {number}")

    def _refuse_breaking_value(self, number, value, current):
        facts = tag_facts(number)
        if facts is None:
            return
        kind, count, _, _ = _values.encode(number, value, current)
        problem = edit_problem(facts, kind, count, _values.elements(value))
        if problem is not None:
            raise TagEditError(f"tag {number} ({facts.name}) refused: {problem} "
                               "(force=True stores it all the same)")

    def __delitem__(self, key: TagKey) -> None:
        self.remove(key)

    def remove(self, key: TagKey, *, force: bool = False) -> None:
        """Removes a tag (del tags[key]); KeyError when the page has none.

        Removing a tag the page needs (ImageWidth, ImageLength,
        PhotometricInterpretation, the strip arrays of a page in strips, the
        tile ones of a tiled page) raises TagEditError unless force=True.
        """
        self._page.document._check_writable()
        tag = self._find(key)
        number = tag_number(key)
        facts = tag_facts(number)
        if not force and facts is not None:
            tiled = Tag.TileByteCounts in self or Tag.TileOffsets in self
            needed = facts.required or bool(facts.flags & (FactFlag.TILES if tiled
                                                          else FactFlag.STRIPS))
            if needed:
                layout = "tiled " if tiled else ""
                raise TagEditError(f"tag {number} ({facts.name}) refused: a {layout}page needs "
                                   "it (force=True removes it all the same)")
        self._page._forget_tags()
        check(lib.KemtListRemove(self._list(), number), f"removing tag {number}")
        lib.KemtTagFree(tag)

    def info(self, key: TagKey) -> _values.TagInfo:
        """TagInfo(number, type, count, flags) of a tag: what its value is made of."""
        return _values.entry_info(self._record(key))

    def _record(self, key):
        number = tag_number(key)
        record = self._page._tag_entries().get(number) if isinstance(number, int) else None
        if record is None:
            raise KeyError(key)
        return record

    def __contains__(self, key: object) -> bool:
        try:
            self._record(key)
        except KeyError:
            return False
        return True

    def _numbers(self) -> List[int]:
        return list(self._page._tag_entries())

    def __iter__(self) -> Iterator[int]:
        return iter(self._numbers())

    def __len__(self) -> int:
        return len(self._page._tag_entries())

    def __repr__(self) -> str:
        return f"<kemtiffn.Tags of {self._page!r}: {self._numbers()}>"


def value_of(page: Page, number: int, key: Any = None) -> _values.TagValue:
    """The value of tag number of an open page; KeyError(key) when the page has none.

    Values in memory are converted once per page (until an edit changes its
    tags); a value still in the file is read from it on every call.
    """
    record = page._tag_entries().get(number)
    if record is None:
        raise KeyError(number if key is None else key)
    known = page._known
    if number in known:
        return known[number]
    if record[4] & _values.DEFERRED_BIT:
        value = Tags(page)._read_deferred(record[0], _values.entry_info(record))
        return _values.orientation_from_page(value) if number == _values.ORIENTATION else value
    value = known[number] = _values.entry_value(record)
    return value
