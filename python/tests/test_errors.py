"""Failures reach Python as KemtiffnError with the library's status name and text."""

import errno
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import pytest

import kemtiffn
from conftest import manifest, write_gray_pages


def test_error_carries_status_name_and_text(tmp_path):
    with pytest.raises(kemtiffn.KemtiffnError) as failure:
        kemtiffn.open(str(tmp_path / "missing.tif"))
    error = failure.value
    assert (error.status, error.name) == (-4515, "ERR_OPEN")
    assert error.text == kemtiffn.status_text(-4515) and error.text
    assert "missing.tif" in str(error) and "ERR_OPEN (-4515)" in str(error)
    assert not os.path.exists(tmp_path / "missing.tif")  # "r" never creates
    with pytest.raises(kemtiffn.KemtiffnError):
        kemtiffn.open(str(tmp_path / "missing.tif"), "r+")
    assert kemtiffn.status_name(0) == "OK" and kemtiffn.status_name(-4500) == "ERR_NO_MEMORY"
    unknown = kemtiffn.KemtiffnError(-1)
    assert (unknown.name, unknown.text) == (None, None) and "(-1)" in str(unknown)


def test_not_a_tiff_and_truncated_data(tmp_path):
    junk = tmp_path / "junk.tif"
    junk.write_bytes(b"GIF89a" + bytes(100))
    with pytest.raises(kemtiffn.KemtiffnError) as failure:
        kemtiffn.open(str(junk))
    assert failure.value.name == "ERR_WRONG_FORMAT"

    path = write_gray_pages(str(tmp_path / "doc.tif"), 1, width=64, rows=64)
    with kemtiffn.open(path) as doc:
        offset = doc[0].tags[273]
    # The strip (4096 bytes) cut to 100 bytes; the directory before it stays whole.
    with open(path, "r+b") as data:
        data.truncate(offset + 100)
    # Page open cuts the first strip's byte count at the end of the file.
    with kemtiffn.open(path) as doc:
        assert [len(strip) for strip in doc[0].strips()] == [100]
    # A second strip past the end fails as a short read.
    path = str(tmp_path / "two-strips.tif")
    with kemtiffn.open(path, "w") as doc:
        doc.append({256: 64, 258: 8, 278: 32}, [bytes(2048), bytes(2048)])
    with open(path, "r+b") as data:
        data.truncate(os.path.getsize(path) - 1000)
    with kemtiffn.open(path) as doc:
        with pytest.raises(kemtiffn.KemtiffnError) as failure:
            doc[0].strips()
        assert failure.value.name == "ERR_SHORT_READ" and "page 0" in str(failure.value)


def test_deferred_value_claiming_more_than_the_file_holds(tmp_path, open_doc):
    path = str(tmp_path / "doc.tif")
    with kemtiffn.open(path, "w") as doc:
        doc.append({256: 8, 65000: kemtiffn.Value(kemtiffn.LONG, tuple(range(5000)))}, [bytes(8)])
    # Make the entry's count claim 2^30 elements: 4 GiB, far past the file's end.
    data = bytearray(open(path, "rb").read())
    first = struct.unpack_from("<I", data, 4)[0]
    entries = struct.unpack_from("<H", data, first)[0]
    for i in range(entries):
        at = first + 2 + 12 * i
        if struct.unpack_from("<H", data, at)[0] == 65000:
            struct.pack_into("<I", data, at + 4, 1 << 30)
    open(path, "wb").write(bytes(data))
    with open_doc(path) as doc:
        tags = doc[0].tags
        assert tags.info(65000).deferred
        with pytest.raises(kemtiffn.KemtiffnError) as failure:
            tags[65000]
        assert failure.value.name == "ERR_SHORT_READ"


def test_hostile_fixtures_fail_cleanly(open_doc):
    rows = [row for row in manifest() if row["path"].startswith(("pillow/crash-", "pillow/oom-"))]
    for row in rows:
        try:
            with open_doc(row["full"]) as doc:
                for page in doc:
                    dict(page.tags)
                    page.strips()
        except kemtiffn.KemtiffnError as error:
            assert error.name is not None, row["path"]


@pytest.mark.parametrize("named", ["/nonexistent/libkemtiffn.so.1", "/etc/hostname"])
def test_a_named_library_that_cannot_be_loaded_stops_the_import(named):
    environment = dict(os.environ, KEMTIFFN_LIBRARY=named)
    run = subprocess.run([sys.executable, "-c", "import kemtiffn"], env=environment,
                         capture_output=True, text=True)
    assert run.returncode != 0
    assert f"KEMTIFFN_LIBRARY={named}" in run.stderr


@pytest.mark.parametrize("name, mode, status", [
    ("missing.tif", "r", "ERR_OPEN"), ("missing.tif", "r+", "ERR_OPEN"),
    ("no-folder/new.tif", "w", "ERR_NOT_FOUND"), ("no-folder/new.tif", "a", "ERR_NOT_FOUND"),
])
def test_a_missing_file_raises_file_not_found(tmp_path, name, mode, status):
    path = str(tmp_path / name)
    with pytest.raises(FileNotFoundError) as failure:
        kemtiffn.open(path, mode)
    error = failure.value
    assert isinstance(error, kemtiffn.KemtiffnError) and isinstance(error, OSError)
    assert (error.name, error.text) == (status, kemtiffn.status_text(error.status))
    assert error.status == kemtiffn.Status[status]
    assert (error.errno, error.filename) == (errno.ENOENT, path)
    assert f"{status} ({error.status})" in str(error) and not os.path.exists(path)


def test_a_refused_file_raises_permission_error(tmp_path):
    """Run as another user where the tests run as root (root's opens are never refused)."""
    folder = tempfile.mkdtemp(prefix="kemtiffn-access-")
    try:
        os.chmod(folder, 0o755)
        unreadable, read_only = os.path.join(folder, "none.tif"), os.path.join(folder, "ro.tif")
        for path, bits in ((unreadable, 0o000), (read_only, 0o444)):
            write_gray_pages(path, 1)
            os.chmod(path, bits)
        script = (
            "import errno, kemtiffn, sys\n"
            "for path, mode in ((sys.argv[1], 'r'), (sys.argv[2], 'r+')):\n"
            "    try:\n"
            "        kemtiffn.open(path, mode)\n"
            "    except PermissionError as error:\n"
            "        assert isinstance(error, kemtiffn.KemtiffnError)\n"
            "        print(error.name, errno.errorcode[error.errno], error.filename == path)\n"
            "with kemtiffn.open(sys.argv[2]) as doc:\n"
            "    print(len(doc))\n")
        other = {"user": "nobody"} if os.geteuid() == 0 else {}
        run = subprocess.run([sys.executable, "-c", script, unreadable, read_only],
                             capture_output=True, text=True, env=os.environ, **other)
        assert run.returncode == 0, run.stderr
        # A file open for reading is refused writing before any page is read.
        assert run.stdout.split("\n") == ["ERR_OPEN EACCES True", "ERR_ACCESS EACCES True",
                                          "1", ""]
    finally:
        shutil.rmtree(folder)
