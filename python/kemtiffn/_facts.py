"""The library's table of tag facts (KemtTagInfoAt), and the edit rules built on it.

One table serves the library, its tool and this package: the field types and
counts a tag may take, whether a page needs it, whether its values locate
other bytes of the file, and the domain of an enumerated tag.
"""

import ctypes
from typing import Any, Dict, FrozenSet, List, NamedTuple, Optional, Tuple

from ._constants import FactFlag, Status, TagType
from ._lib import lib

_MAX_TYPE = max(TagType)


class _KemtTagFacts(ctypes.Structure):
    _fields_ = [("tag", ctypes.c_uint32), ("name", ctypes.c_char_p),
                ("types", ctypes.c_uint32), ("minCount", ctypes.c_uint32),
                ("maxCount", ctypes.c_uint32), ("flags", ctypes.c_uint32),
                ("valueCount", ctypes.c_uint32), ("values", ctypes.POINTER(ctypes.c_uint32)),
                ("defaultValue", ctypes.c_uint32)]


class TagFacts(NamedTuple):
    """What the library knows about a tag: kemtiffn.tag_facts(number or name).

    types is the frozenset of kemtiffn.TagType the tag may take; min_count
    and max_count bound its count (0: no bound); flags is a kemtiffn.FactFlag;
    values the allowed values of an ENUMERATED tag, or the defined bits of a
    BITS tag (else empty); default the value an absent tag reads as (None
    without FactFlag.DEFAULT).
    """

    number: int
    name: str
    types: FrozenSet[TagType]
    min_count: int
    max_count: int
    flags: FactFlag
    values: Tuple[int, ...]
    default: Optional[int]

    @property
    def locates_data(self) -> bool:
        """Its values are offsets or sizes of other bytes of the file."""
        return bool(self.flags & FactFlag.LOCATES_DATA)

    @property
    def required(self) -> bool:
        """Every page needs it."""
        return bool(self.flags & FactFlag.REQUIRED)


def _load() -> Dict[int, TagFacts]:
    table = {}
    raw = _KemtTagFacts()
    index = 0
    while lib.KemtTagInfoAt(index, ctypes.byref(raw)) == Status.OK:
        flags = FactFlag(raw.flags)
        types = frozenset(TagType(t) for t in range(_MAX_TYPE + 1) if raw.types & (1 << t))
        values = tuple(raw.values[i] for i in range(raw.valueCount)) if raw.values else ()
        default = raw.defaultValue if flags & FactFlag.DEFAULT else None
        table[raw.tag] = TagFacts(raw.tag, raw.name.decode("ascii"), types, raw.minCount,
                                  raw.maxCount, flags, values, default)
        index += 1
    return table


FACTS = _load()

# Tags whose values name bytes of one file: a page write makes the strip, tile
# and old-style JPEG ones itself, and the others would point into another file.
DATA_LOCATION_TAGS: FrozenSet[int] = frozenset(
    number for number, facts in FACTS.items() if facts.locates_data)


def tag_facts(number: int) -> Optional[TagFacts]:
    """The facts of a tag number, or None for a tag the library does not know."""
    return FACTS.get(number)


def default_type(number: int, elements: List[Any]) -> Optional[TagType]:
    """The type a new tag of number takes for whole-number elements, from its facts.

    SHORT where the tag takes it and the values fit, else LONG, else the
    tag's only numeric type (RATIONAL, BYTE); None for a tag without facts.
    """
    facts = FACTS.get(number)
    if facts is None:
        return None
    fits_short = all(isinstance(e, int) and e <= 0xFFFF for e in elements)
    for kind in (TagType.SHORT, TagType.LONG, TagType.RATIONAL, TagType.BYTE):
        if kind in facts.types and (kind != TagType.SHORT or fits_short):
            return kind
    return None


def edit_problem(facts: TagFacts, kind: int, count: int, elements: List[int]) -> Optional[str]:
    """Why storing count elements of type kind in the tag would break a page, or None."""
    if facts.locates_data:
        return "its values locate data in the file; the library makes them when it writes a page"
    if facts.types and kind not in facts.types:
        allowed = " or ".join(t.name for t in sorted(facts.types))
        given = TagType(kind).name if kind in TagType._value2member_map_ else kind
        return f"it takes {allowed}, not {given}"
    if facts.min_count and count < facts.min_count or facts.max_count and count > facts.max_count:
        bounds = (str(facts.min_count) if facts.min_count == facts.max_count else
                  f"{facts.min_count} to {facts.max_count or 'any'}")
        return f"it takes {bounds} values, not {count}"
    numbers = [e for e in elements if isinstance(e, int)]
    if facts.flags & FactFlag.ENUMERATED:
        outside = [e for e in numbers if e not in facts.values]
        if outside:
            return f"{outside[0]} is none of its values {list(facts.values)}"
    if facts.flags & FactFlag.BITS:
        known = 0
        for bit in facts.values:
            known |= bit
        outside = [e for e in numbers if e & ~known]
        if outside:
            return f"{outside[0]} has bits outside {list(facts.values)}"
    return None
