"""Failures reach Python as KemtiffnError with the library's status name and text."""

import os
import struct
import subprocess
import sys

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


def test_deferred_value_claiming_more_than_the_file_holds(tmp_path):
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
    with kemtiffn.open(path) as doc:
        tags = doc[0].tags
        assert tags.info(65000).deferred
        with pytest.raises(kemtiffn.KemtiffnError) as failure:
            tags[65000]
        assert failure.value.name == "ERR_SHORT_READ"


def test_hostile_fixtures_fail_cleanly():
    rows = [row for row in manifest() if row["path"].startswith(("pillow/crash-", "pillow/oom-"))]
    for row in rows:
        try:
            with kemtiffn.open(row["full"]) as doc:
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
