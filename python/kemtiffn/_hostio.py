"""Python file objects as the library's files, through host file functions.

One table of ctypes callbacks serves every document opened on a file object.
The document's name setting carries a token that Open and Create look up;
they answer with a file number under which Read, Write, Seek, Flush and
Close find the object. Every callback keeps its own position and seeks the
object to it before each transfer, so code that moves the object in between
cannot make the library read or write in the wrong place.

A callback never lets an exception reach the library: it answers with a
failure status and keeps the exception, which becomes the __cause__ of the
KemtiffnError the failed call raises (see _errors.take_host_failure).
"""

import ctypes
import itertools
import os
import threading
from typing import Dict

from ._constants import IOFNS_STAMP, Status
from ._errors import note_host_failure
from ._lib import lib

# Positions are 64-bit (Seek64); the 32-bit Seek slot stops at 2 GiB - 1.
_LARGEST_POSITION = (1 << 63) - 1
_LARGEST_32BIT_POSITION = (1 << 31) - 1
_SEEK_ORIGINS = (os.SEEK_SET, os.SEEK_CUR, os.SEEK_END)

_i32, _u32 = ctypes.c_int32, ctypes.c_uint32
_CreateFn = ctypes.CFUNCTYPE(_i32, ctypes.c_char_p, _u32, _u32, _u32, _u32)
_DeleteFn = ctypes.CFUNCTYPE(_i32, ctypes.c_char_p, _u32)
_OpenFn = ctypes.CFUNCTYPE(_i32, ctypes.c_char_p, _u32, _u32, _u32, _u32)
_CloseFn = ctypes.CFUNCTYPE(_i32, _i32)
_WriteFn = ctypes.CFUNCTYPE(_i32, _i32, ctypes.c_void_p, _u32)
_ReadFn = ctypes.CFUNCTYPE(_i32, _i32, ctypes.c_void_p, _u32)
_SeekFn = ctypes.CFUNCTYPE(_i32, _i32, _i32, _i32)
_FlushFn = ctypes.CFUNCTYPE(_i32, _i32)
_Seek64Fn = ctypes.CFUNCTYPE(_i32, _i32, ctypes.c_int64, _i32, ctypes.POINTER(ctypes.c_int64))


class IOFns(ctypes.Structure):
    """The file-function table of include/kemtiffn.h."""

    _fields_ = [("stamp", _u32), ("Create", _CreateFn), ("Delete", _DeleteFn),
                ("Open", _OpenFn), ("Close", _CloseFn), ("Write", _WriteFn),
                ("Read", _ReadFn), ("Seek", _SeekFn), ("Flush", _FlushFn)]


class IOFns64(ctypes.Structure):
    """The table with 64-bit positions (IOFns64 of include/kemtiffn.h)."""

    _fields_ = [("size", _u32), ("fns", IOFns), ("Seek64", _Seek64Fn)]




class HostFile:
    """A file object the library reads and writes, with the position the library set."""

    def __init__(self, file, writable, create):
        self.file = file
        self.writable = writable
        self.create = create  # Open declines, so that Create makes a new document
        self.position = 0

    def size(self):
        return self.file.seek(0, os.SEEK_END)

    def read(self, buffer, length):
        self.file.seek(self.position)
        view = (ctypes.c_char * length).from_address(buffer)
        got = 0
        readinto = getattr(self.file, "readinto", None)
        while got < length:
            if readinto is not None:
                count = readinto(memoryview(view).cast("B")[got:])
            else:
                data = self.file.read(length - got)
                count = min(len(data), length - got) if data else 0
                ctypes.memmove(buffer + got, bytes(data[:count]), count)
            if not count:
                break  # the end of the file
            got += min(count, length - got)
        self.position += got
        return got

    def write(self, data, length):
        if not self.writable:
            return Status.ERR_ACCESS
        self.file.seek(self.position)
        view = memoryview(ctypes.string_at(data, length))
        done = 0
        while done < length:
            count = self.file.write(view[done:])
            if not isinstance(count, int) or count <= 0:
                return Status.ERR_SHORT_WRITE  # took nothing (a non-blocking stream), or lied
            done += count
        self.position += length
        return length

    def seek(self, offset, origin, largest=_LARGEST_POSITION):
        base = (0, self.position, self.size())[origin]
        target = base + offset
        if not 0 <= target <= largest:
            return Status.ERR_SEEK
        self.position = target
        return target

    def flush(self):
        self.file.flush()
        try:
            descriptor = self.file.fileno()
        except (AttributeError, OSError, ValueError):
            return 0  # in memory: nothing to make durable
        os.fsync(descriptor)
        return 0

    def truncate(self):
        if self.size() == 0:
            return 0
        truncate = getattr(self.file, "truncate", None)
        if truncate is None:
            return Status.ERR_CREATE
        self.file.seek(0)
        truncate(0)
        return 0


_lock = threading.Lock()
_tokens: Dict[str, "HostFile"] = {}   # name token -> HostFile, until the document is released
_numbers: Dict[int, "HostFile"] = {}  # file number -> HostFile, from Open or Create until Close
_counter = itertools.count(1)


def _guarded(failure):
    """Wraps a callback: an exception is kept for the caller and answered with failure."""

    def wrap(function):
        def callback(*arguments):
            try:
                return function(*arguments)
            except BaseException as error:  # noqa: B902 - nothing may reach C
                note_host_failure(error)
                return failure

        return callback

    return wrap


def _by_number(file):
    host = _numbers.get(file)
    if host is None:
        raise LookupError(f"no host file {file}")
    return host


def _attach(name):
    host = _tokens.get(name.decode("ascii", "replace"))
    if host is None:
        return None, Status.ERR_OPEN
    with _lock:
        number = next(_counter)
        _numbers[number] = host
    return host, number


@_guarded(Status.ERR_OPEN)
def _open(name, u1, u2, base, mode):
    host, number = _attach(name)
    if host is None:
        return number
    if host.create:
        del _numbers[number]
        return Status.ERR_OPEN
    return number


@_guarded(Status.ERR_CREATE)
def _create(name, u1, u2, u3, attributes):
    host, number = _attach(name)
    if host is None:
        return number
    status = host.truncate()
    if status < 0:
        del _numbers[number]
        return status
    host.position = 0
    return number


@_guarded(0)
def _delete(name, u):
    return 0  # the object is the caller's: a document that failed to start leaves it empty


@_guarded(Status.ERR_CLOSE)
def _close(file):
    _numbers.pop(file, None)
    return 0


@_guarded(Status.ERR_WRITE)
def _write(file, data, length):
    return _by_number(file).write(data, length)


@_guarded(Status.ERR_READ)
def _read(file, buffer, length):
    return _by_number(file).read(buffer, length)


@_guarded(Status.ERR_SEEK)
def _seek(file, offset, origin):
    if origin not in _SEEK_ORIGINS:
        return Status.ERR_OUT_OF_RANGE
    return _by_number(file).seek(offset, origin, _LARGEST_32BIT_POSITION)


@_guarded(Status.ERR_SEEK)
def _seek64(file, offset, origin, position):
    if origin not in _SEEK_ORIGINS:
        return Status.ERR_OUT_OF_RANGE
    reached = _by_number(file).seek(offset, origin)
    if reached < 0:
        return reached
    if position:
        position[0] = reached
    return 0


@_guarded(Status.ERR_WRITE)
def _flush(file):
    return _by_number(file).flush()


# Alive as long as the module: the library may call them until a document is released.
_TABLE = IOFns64(ctypes.sizeof(IOFns64),
                 IOFns(IOFNS_STAMP, _CreateFn(_create), _DeleteFn(_delete), _OpenFn(_open),
                       _CloseFn(_close), _WriteFn(_write), _ReadFn(_read), _SeekFn(_seek),
                       _FlushFn(_flush)),
                 _Seek64Fn(_seek64))


def is_file_object(target):
    """Whether target is a binary file object rather than a name."""
    return not isinstance(target, (str, bytes, os.PathLike)) and \
        callable(getattr(target, "read", None)) and callable(getattr(target, "seek", None))


def register(file, writable, mode):
    """Puts file under a new name token for a document about to open; returns the token.

    mode "w" always makes a new document; "a" makes one in an empty object.
    """
    if writable and not callable(getattr(file, "write", None)):
        raise TypeError("a file object opened for writing needs a write method")
    for method in ("readable", "writable", "seekable"):
        check = getattr(file, method, None)
        wanted = method != "writable" or writable
        if wanted and check is not None and not check():
            raise ValueError(f"the file object is not {method[:-4]}able")
    create = mode == "w" or (mode == "a" and file.seek(0, os.SEEK_END) == 0)
    with _lock:
        token = f"<kemtiffn host file {next(_counter)}>"
        _tokens[token] = HostFile(file, writable, create)
    return token


def install(document_handle):
    """Gives the document the host table (before it opens)."""
    table = _TABLE  # copied by the driver
    status = lib.KemTiffSetIOFns64(document_handle, ctypes.byref(table))
    if status != 0:
        raise OSError(f"the TIFF driver refused the host file functions (status {status})")


def host(token):
    """The HostFile registered under token."""
    return _tokens[token]


def release(token):
    """Forgets the token once its document is released."""
    _tokens.pop(token, None)
