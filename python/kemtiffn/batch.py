"""Running a function over many documents with dask.bag, on one machine or a cluster.

    from dask.distributed import Client
    import kemtiffn.batch

    client = Client("scheduler:8786")            # or None: dask's default scheduler
    counts = kemtiffn.batch.map_documents(len, paths, client=client)

Each task opens one document by name (in mode "r" unless told otherwise),
calls fn(document) and closes it; only fn's result comes back, so it must be
picklable (numbers, strings, arrays, not the document). Every worker must
reach the documents under the same names: a shared file system, or URLs the
library reads. dask (python3-dask) is needed, and distributed
(python3-distributed) for a cluster.
"""

from typing import Any, Callable, Iterable, List, NamedTuple, Optional

from ._document import open as _open


class Failure(NamedTuple):
    """What map_documents(..., errors="keep") gives for a document fn failed on."""

    path: str
    error: str    # the exception's type name
    message: str  # str() of the exception


def _apply(path, fn, mode, errors):
    try:
        with _open(path, mode) as document:
            return fn(document)
    except Exception as error:  # noqa: BLE001 - kept for the caller, who asked for it
        if errors == "raise":
            raise
        return Failure(str(path), type(error).__name__, str(error))


def documents_bag(fn: Callable, paths: Iterable, *, mode: str = "r", errors: str = "raise",
                  npartitions: Optional[int] = None):
    """A lazy dask.bag of fn(document) over paths, in their order, to compose further."""
    import dask.bag

    if errors not in ("raise", "keep"):
        raise ValueError(f"errors must be 'raise' or 'keep', not {errors!r}")
    paths = [str(path) for path in paths]
    # A few partitions per worker keeps the cluster busy without one task per document.
    count = npartitions or max(1, min(len(paths), 1000, -(-len(paths) // 8)))
    bag = dask.bag.from_sequence(paths, npartitions=count)
    return bag.map(_apply, fn, mode, errors)


def map_documents(fn: Callable, paths: Iterable, *, client=None, scheduler=None,
                  mode: str = "r", errors: str = "raise", npartitions: Optional[int] = None,
                  timeout: Optional[float] = None) -> List[Any]:
    """[fn(document) for each path], computed by dask.

    client: a dask.distributed Client; without one, scheduler ("threads",
    "processes", "sync") or dask's default, which is a Client when one was
    made, else local processes. errors="keep"
    returns a Failure in place of the result of a document fn raised on (a
    missing or damaged file), instead of stopping the batch. timeout (seconds)
    bounds the wait for a client's results.
    """
    bag = documents_bag(fn, paths, mode=mode, errors=errors, npartitions=npartitions)
    if client is None:
        return bag.compute(scheduler=scheduler)
    return client.compute(bag).result(timeout=timeout)
