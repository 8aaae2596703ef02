"""Shared helpers of the package's tests.

The package is imported from the source tree (PYTHONPATH) and loads the
library named by KEMTIFFN_LIBRARY, the one the same CTest run built. Tests that
read the shared fixtures (real TIFF files by other programs) skip, saying so,
when the folder is absent; they read copies or open the files read-only.
"""

import csv
import os
import shutil

import pytest

import kemtiffn

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def fixtures_dir():
    folder = os.environ.get("KEMTIFFN_FIXTURES") or os.path.join(REPOSITORY, "..", "shared",
                                                                   "fixtures")
    return folder if os.path.isfile(os.path.join(folder, "MANIFEST.tsv")) else None


def manifest():
    """Rows of the fixtures' MANIFEST.tsv (path, pages, compression, ...)."""
    folder = fixtures_dir()
    if folder is None:
        pytest.skip("shared fixtures absent (no MANIFEST.tsv in KEMTIFFN_FIXTURES or "
                    "../shared/fixtures): fixture tests skipped")
    with open(os.path.join(folder, "MANIFEST.tsv"), newline="") as listing:
        return [dict(row, full=os.path.join(folder, row["path"]))
                for row in csv.DictReader(listing, delimiter="\t")]


@pytest.fixture
def fixture_copy(tmp_path):
    """fixture_copy("generated/g4-3p-le.tif") -> path of a private copy."""

    def copy(name):
        rows = {row["path"]: row for row in manifest()}
        if name not in rows:
            pytest.skip(f"fixture {name} absent from the shared fixtures")
        target = tmp_path / os.path.basename(name)
        shutil.copyfile(rows[name]["full"], target)
        return str(target)

    return copy


def gray_strip(width, rows, seed):
    return bytes((seed * 37 + i * 11) % 256 for i in range(width * rows))


def write_gray_pages(path, count, width=16, rows=8, names=True):
    """A new document of count 8-bit gray pages, page i named "page i"."""
    with kemtiffn.open(path, "w") as doc:
        for i in range(count):
            tags = {256: width, 258: 8, 262: 1}
            if names:
                tags[285] = f"page {i}"
            doc.append(tags, [gray_strip(width, rows, i)])
    return path


def page_names(path):
    with kemtiffn.open(path) as doc:
        return [page.tags.get(285) for page in doc]


@pytest.fixture(params=["path", "file object"])
def open_doc(request):
    """kemtiffn.open, given a path: once with the path, once with a file object on it.

    The file object is opened with the access the mode needs and closed when
    the test ends (after its documents are closed).
    """
    files = []

    def opener(path, mode="r", **options):
        if request.param == "path":
            return kemtiffn.open(path, mode, **options)
        access = {"r": "rb", "r+": "r+b", "w": "w+b"}.get(mode)
        if access is None:  # "a": the file as it is, or a new one
            access = "r+b" if os.path.exists(path) else "w+b"
        files.append(open(path, access))  # noqa: SIM115 - closed at teardown
        return kemtiffn.open(files[-1], mode, **options)

    yield opener
    for file in files:
        file.close()
