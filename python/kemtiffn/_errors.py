"""KemtiffnError: a status of the library, with its name and meaning."""

from ._lib import lib

ERR_OUT_OF_RANGE = -4501
ERR_BAD_HANDLE = -4510
ERR_ACCESS = -4513
ERR_END_OF_DATA = -4522


def status_name(status):
    """The ERR_... name of a status ("OK" for 0), or None for a value that is no status."""
    name = lib.KemtStatusName(status)
    return name.decode("ascii") if name is not None else None


def status_text(status):
    """A short English meaning of a status, or None for a value that is no status."""
    text = lib.KemtStatusText(status)
    return text.decode("ascii") if text is not None else None


class KemtiffnError(Exception):
    """A failure reported by libkemtiffn.

    status is the library's negative status code, name its ERR_... name and
    text its meaning (both None for a value that is no status of the library);
    what says what was being done.
    """

    def __init__(self, status, what=None):
        self.status = status
        self.name = status_name(status)
        self.text = status_text(status)
        self.what = what
        super().__init__(status, what)

    def __str__(self):
        reason = f"{self.name or 'status'} ({self.status})"
        if self.text:
            reason += f": {self.text}"
        return f"{self.what}: {reason}" if self.what else reason


def check(status, what):
    """Raises KemtiffnError for a negative status; returns the status otherwise."""
    if status < 0:
        raise KemtiffnError(status, what)
    return status
