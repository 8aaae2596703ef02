"""Loading libkemtiffn.so and declaring the C functions the package calls.

The library is looked for, in order: the file named by the KEMTIFFN_LIBRARY
environment variable; the copy a pip build put into this package; the library
directory of the install prefix that `cmake --install` put this package under
(recorded in _install_location.py at install time); the dynamic linker's own
search (ld.so.conf, LD_LIBRARY_PATH).
"""

import ctypes
import os
from typing import Any

SONAME = "libkemtiffn.so.1"

_u32 = ctypes.c_uint32
_i32 = ctypes.c_int32
_p = ctypes.c_void_p
_pu32 = ctypes.POINTER(ctypes.c_uint32)
_pi32 = ctypes.POINTER(ctypes.c_int32)

# name: (result, argument types), exactly as include/kemtiffn.h declares them.
_PROTOTYPES = {
    "KemtTagNew": (_u32, [_u32, _u32, _u32]),
    "KemtTagFree": (_u32, [_u32]),
    "KemtTagGetTag": (_i32, [_u32, _pu32]),
    "KemtTagGetType": (_i32, [_u32, _pu32]),
    "KemtTagGetFlags": (_i32, [_u32, _pu32]),
    "KemtTagGetCount": (_i32, [_u32, _pu32]),
    "KemtTagGetData": (_i32, [_u32, _u32, _u32, _u32, _p]),
    "KemtTagGetOneLong": (_i32, [_u32, _pu32]),
    "KemtTagSetData": (_i32, [_u32, _u32, _u32, _u32, _p]),
    "KemtTagSetCount": (_i32, [_u32, _u32]),
    "KemtListFind": (_u32, [_u32, _u32]),
    "KemtListInsert": (_i32, [_u32, _u32]),
    "KemtListRemove": (_i32, [_u32, _u32]),
    "KemtListSize": (_i32, [_u32]),
    "KemtListIndex": (_u32, [_u32, _i32]),
    "KemtListEntries": (_i32, [_u32, _p, _i32]),
    "KemtStatusName": (ctypes.c_char_p, [_i32]),
    "KemtStatusText": (ctypes.c_char_p, [_i32]),
    "KemtTagName": (ctypes.c_char_p, [_u32]),
    "KemtTagInfoAt": (_i32, [_u32, _p]),
    "KemTiffNew": (_i32, [_pu32]),
    "KemTiffFree": (_i32, [_u32]),
    "KemTiffError": (_i32, [_u32]),
    "KemTiffDocOpen": (_i32, [_u32]),
    "KemTiffDocTags": (_u32, [_u32]),
    "KemTiffDocPageCount": (_i32, [_u32]),
    "KemTiffDocPageMove": (_i32, [_u32, _i32, _i32, _i32]),
    "KemTiffDocPageDelete": (_i32, [_u32, _i32, _i32]),
    "KemTiffPageOpen": (_i32, [_u32, _pu32, _i32, _u32]),
    "KemTiffPageTags": (_u32, [_u32]),
    "KemTiffPageReset": (_i32, [_u32]),
    "KemTiffPageRead": (_i32, [_u32, _p, _i32]),
    "KemTiffPageGetData": (_i32, [_u32, _u32, _u32, _u32, _u32, _p]),
    "KemTiffPageWrite": (_i32, [_u32, _p, _i32]),
    "KemTiffPageClose": (_i32, [_u32]),
    "KemTiffPageCopy": (_i32, [_u32, _i32, _u32, _i32, _u32, _pu32]),
    "KemTiffSubPageCount": (_i32, [_u32, _u32, _p]),
    "KemTiffSubPageOpen": (_i32, [_u32, _pu32, _u32, _i32, _u32]),
    "KemIFSetup": (_i32, [_pu32, _p]),
    "KemTiffSetIOFns64": (_i32, [_u32, _p]),
}


def _candidates():
    named = os.environ.get("KEMTIFFN_LIBRARY")
    if named:
        # Named on purpose: only that file, so that a wrong name is an error
        # rather than another library quietly loaded instead.
        return [named], True
    here = os.path.dirname(os.path.abspath(__file__))
    found = [os.path.join(here, SONAME)]
    try:
        from . import _install_location

        found.append(os.path.normpath(os.path.join(here, _install_location.LIBRARY)))
    except ImportError:
        pass
    return found, False


def _load():
    paths, named = _candidates()
    tried = []
    for path in paths:
        if named or os.path.exists(path):
            try:
                return ctypes.CDLL(path)
            except OSError as error:
                if named:
                    raise ImportError(f"KEMTIFFN_LIBRARY={path} cannot be loaded: "
                                      f"{error}") from None
                tried.append(f"{path}: {error}")
        else:
            tried.append(f"{path}: not there")
    try:
        return ctypes.CDLL(SONAME)
    except OSError as error:
        tried.append(f"{SONAME} through the dynamic linker: {error}")
    raise ImportError("libkemtiffn cannot be loaded (set KEMTIFFN_LIBRARY to the library file); "
                      "tried " + "; ".join(tried))


def _declare(library):
    for name, (result, arguments) in _PROTOTYPES.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


lib = _declare(_load())


class _Unchecked:
    """The calls made for every page and strip, without ctypes' argument conversion.

    Converting each argument through its declared type costs as much as the
    call itself. These take only 32-bit integers (handles, positions, type
    codes, counts, sizes), which ctypes passes unconverted as the low 32 bits
    of a C int, the bits the uint32 and int32 prototypes give for every value
    those types hold, and buffers or byref() pointers. Only the result type is
    declared.
    """

    def __init__(self, library):
        for name in _UNCHECKED:
            function = library._FuncPtr((name, library))  # not lib's own, declared object
            function.restype = _PROTOTYPES[name][0]
            setattr(self, name, function)


_UNCHECKED = ("KemTiffDocPageCount", "KemTiffPageOpen", "KemTiffPageClose", "KemTiffPageTags",
              "KemTiffPageRead", "KemTiffPageReset", "KemTiffError", "KemtListEntries",
              "KemtTagGetData")
fast: Any = _Unchecked(lib)  # its functions are set by name
