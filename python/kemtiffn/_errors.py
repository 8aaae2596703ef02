"""KemtiffnError: a status of the library, with its name and meaning."""

import errno as _errno
import threading
from typing import Optional

from ._constants import Status
from ._lib import lib

ERR_OUT_OF_RANGE = Status.ERR_OUT_OF_RANGE
ERR_BAD_HANDLE = Status.ERR_BAD_HANDLE
ERR_ACCESS = Status.ERR_ACCESS
ERR_END_OF_DATA = Status.ERR_END_OF_DATA


def status_name(status: int) -> Optional[str]:
    """The ERR_... name of a status ("OK" for 0), or None for a value that is no status."""
    name = lib.KemtStatusName(status)
    return name.decode("ascii") if name is not None else None


def status_text(status: int) -> Optional[str]:
    """A short English meaning of a status, or None for a value that is no status."""
    text = lib.KemtStatusText(status)
    return text.decode("ascii") if text is not None else None


# An exception raised inside a host file function of this thread, kept until
# the library's failure it caused is raised (callbacks run on the calling thread).
_host_failures = threading.local()


def note_host_failure(error: BaseException) -> None:
    """Keeps an exception a host file function caught, for the failure it causes."""
    _host_failures.error = error


def take_host_failure() -> Optional[BaseException]:
    """The exception a host file function kept, once; None when there is none."""
    error = getattr(_host_failures, "error", None)
    _host_failures.error = None
    return error


class KemtiffnError(OSError):
    """A failure reported by libkemtiffn; an OSError.

    status is the library's negative status code, name its ERR_... name and
    text its meaning (both None for a value that is no status of the library);
    what says what was being done. errno and filename are those of the
    system's failure where the package knows them (opening a file), else None.
    A failure of a file object's method inside the library has that
    exception as its __cause__.
    """

    def __init__(self, status: int, what: Optional[str] = None, *,
                 errno: Optional[int] = None, filename: Optional[str] = None) -> None:
        super().__init__(errno, what, filename)
        self.status = status
        self.name = status_name(status)
        self.text = status_text(status)
        self.what = what
        cause = take_host_failure()
        if cause is not None:
            self.__cause__ = cause

    def __reduce__(self):
        return (_rebuild, (type(self), self.status, self.what, self.errno, self.filename))

    def __str__(self) -> str:
        reason = f"{self.name or 'status'} ({self.status})"
        if self.text:
            reason += f": {self.text}"
        if self.errno is not None:
            reason += f" [{_errno.errorcode.get(self.errno, self.errno)}]"
        return f"{self.what}: {reason}" if self.what else reason


class KemtiffnFileNotFoundError(KemtiffnError, FileNotFoundError):
    """A KemtiffnError for a file or folder that does not exist."""


class KemtiffnPermissionError(KemtiffnError, PermissionError):
    """A KemtiffnError for access the system refused."""


_BY_ERRNO = {_errno.ENOENT: KemtiffnFileNotFoundError, _errno.EACCES: KemtiffnPermissionError,
             _errno.EPERM: KemtiffnPermissionError}


class TagEditError(ValueError):
    """A tag change refused because it would leave the page broken (see Tags.set).

    Raised before anything is written; force=True makes the change all the same.
    """


def _rebuild(kind, status, what, number, filename):
    return kind(status, what, errno=number, filename=filename)


def system_error(status: int, what: str, number: Optional[int],
                 filename: Optional[str]) -> KemtiffnError:
    """The KemtiffnError for a status whose cause was the system's errno number."""
    kind = _BY_ERRNO.get(number, KemtiffnError) if number is not None else KemtiffnError
    return kind(status, what, errno=number, filename=filename)


def check(status: int, what: str) -> int:
    """Raises KemtiffnError for a negative status; returns the status otherwise."""
    if status < 0:
        raise failure(status, what)
    return status


def failure(status: int, what: str) -> BaseException:
    """The exception to raise for a failed status: a KemtiffnError, or the
    KeyboardInterrupt (or SystemExit) a file object's method met inside the library."""
    error = KemtiffnError(status, what)
    cause = error.__cause__
    return cause if cause is not None and not isinstance(cause, Exception) else error
