"""A page's sub-directories: SubIFDs as pages, Exif and GPS as tag mappings."""

from __future__ import annotations

import ctypes
from typing import TYPE_CHECKING, Any, Dict, List

from ._constants import MODE_READ, Tag
from ._errors import check
from ._lib import lib

if TYPE_CHECKING:
    from ._page import Page

SUB_IFDS, EXIF_IFD, GPS_IFD = Tag.SubIFDs, Tag.ExifIFD, Tag.GPSIFD


def sub_pages(page: Page, pointer_tag: int) -> List[Page]:
    """Every directory the page's pointer tag reaches, opened as read-only pages.

    They close with the page (or before it, by their own close()).
    """
    from ._page import Page

    handle = page._live_handle()
    where = f"the sub-directories of tag {pointer_tag} of page {page.index}"
    count = ctypes.c_int32()
    check(lib.KemTiffSubPageCount(handle, pointer_tag, ctypes.byref(count)), where)
    pages = []
    for index in range(count.value):
        word = ctypes.c_uint32()
        check(lib.KemTiffSubPageOpen(handle, ctypes.byref(word), pointer_tag, index, MODE_READ),
              where)
        sub = Page(page.document, page.index, word.value)
        page._children.append(sub)
        pages.append(sub)
    return pages


def sub_tags(page: Page, pointer_tag: int) -> Dict[int, Any]:
    """The tags of the first directory the pointer tag reaches, as a dict; {} when none."""
    subs = sub_pages(page, pointer_tag)
    try:
        if not subs:
            return {}
        tags = subs[0].tags
        return {int(number): tags[number] for number in tags.keys()}
    finally:
        for sub in subs:
            sub.close()
