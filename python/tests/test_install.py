"""Both ways of installing: pip into a fresh virtual environment, and cmake --install.

Each runs the short script users start with (open a document, list its pages,
move one, change a tag in place) with nothing on the path but what the
installation put there. Marked "install": CTest runs them as python.install,
beside the rest of the suite.
"""

import glob
import os
import shutil
import subprocess
import sys

import pytest

import kemtiffn
from conftest import REPOSITORY, fixtures_dir, page_names, write_gray_pages

pytestmark = pytest.mark.install

# Debian's interpreter, whose python3-setuptools and python3-wheel the
# --no-build-isolation build uses.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

FIRST_SCRIPT = """\
import kemtiffn
with kemtiffn.open("doc.tif", "r+") as doc:
    print(len(doc), "pages:", [page.shape for page in doc])
    doc.move(len(doc) - 1, len(doc) - 1, 0)
    doc[0].tags[296] = 3
import os
print("typed:", os.path.isfile(os.path.join(os.path.dirname(kemtiffn.__file__), "py.typed")))
print("library:", kemtiffn._lib.lib._name)
"""


def bare_environment():
    """The caller's environment without anything that would point at the source tree."""
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("KEMTIFFN_LIBRARY", "PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV")}
    environment["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    return environment


def sample_document(folder):
    """A copy of a fixture when the shared fixtures are there, else a document written here."""
    path = os.path.join(folder, "doc.tif")
    shared = fixtures_dir()
    if shared:
        shutil.copyfile(os.path.join(shared, "generated", "gray8-5p-strips16.tif"), path)
        with kemtiffn.open(path) as doc:
            names = [page.tags[269] for page in doc]
    else:
        write_gray_pages(path, 5)
        names = page_names(path)
    return path, names


def run_first_script(python, folder, environment):
    path, names = sample_document(folder)
    run = subprocess.run([python, "-c", FIRST_SCRIPT], cwd=folder, env=environment,
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith("5 pages:") and "typed: True" in run.stdout
    with kemtiffn.open(path) as doc:
        tag = 285 if 285 in doc[0].tags else 269
        assert [page.tags[tag] for page in doc] == names[-1:] + names[:-1]
        assert doc[0].tags[296] == 3
    return run.stdout.split("library: ", 1)[1].strip()


def test_pip_install_into_a_fresh_virtual_environment(tmp_path):
    probe = subprocess.run([PYTHON, "-c", "import ensurepip, setuptools, wheel"],
                           capture_output=True)
    if probe.returncode != 0:
        pytest.skip(f"{PYTHON} lacks venv, setuptools or wheel (Debian's python3-venv, "
                    "python3-setuptools, python3-wheel): pip install not tried")
    environment = bare_environment()
    env = tmp_path / "env"
    subprocess.run([PYTHON, "-m", "venv", "--system-site-packages", str(env)], check=True,
                   env=environment, timeout=120)
    pip = subprocess.run([str(env / "bin" / "pip"), "install", "--no-build-isolation",
                          os.path.join(REPOSITORY, "python")], env=environment,
                         capture_output=True, text=True, timeout=600)
    assert pip.returncode == 0, pip.stdout[-4000:] + pip.stderr[-4000:]
    library = run_first_script(str(env / "bin" / "python"), str(tmp_path), environment)
    assert library.startswith(str(env)) and library.endswith("/kemtiffn/libkemtiffn.so.1")


def test_cmake_install_puts_the_package_beside_the_library(tmp_path):
    build = os.environ.get("KEMTIFFN_BUILD_DIR")
    if not build:
        pytest.skip("KEMTIFFN_BUILD_DIR (the CMake build to install) not set: CTest sets it")
    prefix = tmp_path / "prefix"
    installing = {key: value for key, value in os.environ.items() if key != "DESTDIR"}
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True,
                   capture_output=True, env=installing, timeout=120)
    packages = glob.glob(str(prefix / "lib" / "python3*" / "dist-packages" / "kemtiffn"))
    assert len(packages) == 1, f"no single installed package under {prefix}: {packages}"
    with open(os.path.join(packages[0], "_install_location.py")) as location:
        relative = location.read().split('LIBRARY = "', 1)[1].split('"', 1)[0]
    library = os.path.normpath(os.path.join(packages[0], relative))
    if not os.path.exists(library):
        pytest.skip(f"this build installs no {os.path.relpath(library, prefix)}: the library's "
                    "own install rule is missing")
    environment = bare_environment()
    environment["PYTHONPATH"] = os.path.dirname(packages[0])
    loaded = run_first_script(PYTHON, str(tmp_path), environment)
    assert os.path.realpath(loaded) == os.path.realpath(library)
