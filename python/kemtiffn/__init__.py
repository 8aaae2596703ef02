"""kemtiffn: read, write and rearrange multi-page TIFF documents in place.

A binding of libkemtiffn through ctypes. Pages are indexed from 0:

    import kemtiffn
    with kemtiffn.open("scan.tif", "r+") as doc:
        print(len(doc), [page.shape for page in doc])
        doc.move(2, 2, 0)          # the third page to the front
        doc[0].tags["ResolutionUnit"] = 3   # centimetre, written back

See docs/python.md for the whole surface.
"""

from ._constants import (TAGS, Compression, Dropped, FactFlag, Photometric, PlanarConfiguration,
                         Setting, Status, Tag, TagFlag, TagNames, TagType)
from ._errors import (KemtiffnError, KemtiffnFileNotFoundError, KemtiffnPermissionError,
                      TagEditError, status_name, status_text)
from ._facts import TagFacts, tag_facts
from ._document import Document, open
from ._page import Page
from ._pixels import MAX_ARRAY_BYTES, UnsupportedCompression
from ._tags import Tags
from ._values import ASCII, BYTE, LONG, NOTUSED, RATIONAL, SHORT, Rational, TagInfo, Value

__version__ = "1.162"

__all__ = [
    "open", "Document", "Page", "Tags", "KemtiffnError", "KemtiffnFileNotFoundError",
    "KemtiffnPermissionError", "Rational", "Value", "TagInfo", "status_name", "status_text",
    "NOTUSED", "BYTE", "ASCII", "SHORT", "LONG", "RATIONAL", "TAGS", "TagNames", "Tag",
    "TagType", "TagFlag", "Compression", "Photometric", "PlanarConfiguration", "Setting",
    "Status", "FactFlag", "Dropped", "TagEditError", "TagFacts", "tag_facts",
    "UnsupportedCompression", "MAX_ARRAY_BYTES",
]
