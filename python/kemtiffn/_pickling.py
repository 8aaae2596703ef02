"""Pickling documents and pages by name, so that another process opens them again.

A Document pickles as its file name, mode and byte order; unpickling opens
the file anew. A Page pickles as its document and its 0-based position.
Nothing of the open state travels: tag changes not yet written (a page not
closed) are not in the pickle, and the file must be reachable under the
same name where it is unpickled (a shared file system, a URL).
"""

import os


def _open_document(path, mode, byte_order):
    from ._document import Document

    return Document(path, mode, byte_order=byte_order)


def _open_page(document, index):
    return document[index]


def reduce_document(document):
    if getattr(document, "file", None) is not None:
        raise TypeError(f"document {document.path!r} reads a file object, which cannot be "
                        "pickled: open the document by its name to send it elsewhere")
    # Opening again in "w" would empty the file: it reopens as "r+".
    mode = "r+" if document.mode == "w" else document.mode
    return _open_document, (os.fspath(document.path), mode, document.byte_order)


def reduce_page(page):
    return _open_page, (page.document, page.index)
