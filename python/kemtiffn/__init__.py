"""kemtiffn: read, write and rearrange multi-page TIFF documents in place.

A binding of libkemtiffn through ctypes. Pages are indexed from 0:

    import kemtiffn
    with kemtiffn.open("scan.tif", "r+") as doc:
        print(len(doc), [page.shape for page in doc])
        doc.move(2, 2, 0)          # the third page to the front
        doc[0].tags[296] = 3       # ResolutionUnit: centimetre, written back

See docs/python.md for the whole surface.
"""

from ._errors import KemtiffnError, status_name, status_text
from ._document import Document, open
from ._page import Page
from ._pixels import MAX_ARRAY_BYTES, UnsupportedCompression
from ._tags import Tags
from ._values import ASCII, BYTE, LONG, NOTUSED, RATIONAL, SHORT, Rational, TagInfo, Value

__version__ = "1.162"

__all__ = [
    "open", "Document", "Page", "Tags", "KemtiffnError", "Rational", "Value", "TagInfo",
    "status_name", "status_text", "UnsupportedCompression", "MAX_ARRAY_BYTES", "NOTUSED", "BYTE", "ASCII", "SHORT", "LONG", "RATIONAL",
]
