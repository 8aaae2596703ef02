"""page.subifds, page.exif and page.gps: a tifffile pyramid with Exif and GPS added by
exiftool (skipped, saying so, without it), read back and copied."""

import shutil
import subprocess

import numpy
import pytest
import tifffile

import kemtiffn


def pyramid(path):
    data = numpy.arange(64 * 64, dtype=numpy.uint8).reshape(64, 64)
    with tifffile.TiffWriter(path) as tif:
        tif.write(data, subifds=2)
        tif.write(data[::2, ::2], subfiletype=1)
        tif.write(data[::4, ::4], subfiletype=1)
        tif.write(data + 1)
    return data


def test_subifds_are_pages_and_close_with_theirs(tmp_path):
    path = str(tmp_path / "pyramid.tif")
    data = pyramid(path)
    with kemtiffn.open(path) as doc:
        page = doc[0]
        levels = page.subifds
        assert [level.shape for level in levels] == [(32, 32), (16, 16)]
        assert levels[1].asarray().tolist() == data[::4, ::4].tolist()
        assert doc[1].subifds == [] and doc[1].exif == {} and doc[1].gps == {}
        page.close()
        assert all(level.closed for level in levels)
    # Read only, also in a document open for writing: an edited level refuses
    # to close, and the file keeps its tags.
    with kemtiffn.open(path, "r+") as doc:
        level = doc[0].subifds[0]
        level.tags[285] = "edited"
        with pytest.raises(kemtiffn.KemtiffnError):
            level.close()
        assert 285 not in doc[0].subifds[0].tags


def test_exif_and_gps_as_mappings_survive_a_copy(tmp_path):
    if shutil.which("exiftool") is None:
        pytest.skip("exiftool (libimage-exiftool-perl) is not installed")
    path = str(tmp_path / "camera.tif")
    pyramid(path)
    subprocess.run(["exiftool", "-q", "-m", "-overwrite_original", "-ISO=400", "-ExposureTime=1/250",
                    "-GPSLatitude=48.5", "-GPSLatitudeRef=N", path], check=True)
    copy = str(tmp_path / "copy.tif")
    with kemtiffn.open(path) as source, kemtiffn.open(copy, "w") as target:
        exif, gps = source[0].exif, source[0].gps
        assert exif[34855] == 400 and exif[33434] == (1, 250)
        assert gps[1] == "N" and gps[2][0] == (48, 1)
        assert target.copy(source[0]) == 0
    with kemtiffn.open(copy) as doc:
        assert doc[0].exif == exif and doc[0].gps == gps
        assert [level.shape for level in doc[0].subifds] == [(32, 32), (16, 16)]
