"""The package's public names carry docstrings and type hints, and the hints check."""

import enum
import inspect
import os
import shutil
import subprocess
import sys

import pytest

import kemtiffn
from conftest import REPOSITORY

PACKAGE = os.path.join(REPOSITORY, "python", "kemtiffn")


def public_members():
    """(qualified name, object) of every public name and of the public members of classes."""
    for name in kemtiffn.__all__:
        value = getattr(kemtiffn, name)
        if isinstance(value, int) and not isinstance(value, enum.Enum):
            continue  # the type numbers NOTUSED ... RATIONAL
        yield name, value
        if inspect.isclass(value) and value.__module__.startswith("kemtiffn") and \
                not issubclass(value, enum.Enum):
            for member, attribute in vars(value).items():
                if not member.startswith("_") and (callable(attribute) or
                                                   isinstance(attribute, property)):
                    yield f"{name}.{member}", attribute


def test_every_public_name_has_a_docstring_and_hints():
    missing, unhinted = [], []
    for name, value in public_members():
        function = value.fget if isinstance(value, property) else value
        if not inspect.getdoc(function) or (inspect.isclass(function) and
                                            function.__doc__ is None):
            missing.append(name)
        if inspect.isfunction(function) and "return" not in function.__annotations__:
            unhinted.append(name)
    assert missing == [] and unhinted == []


def test_the_package_is_marked_typed_and_its_hints_check(tmp_path):
    assert os.path.isfile(os.path.join(PACKAGE, "py.typed"))
    if subprocess.run([sys.executable, "-c", "import mypy"], capture_output=True).returncode:
        pytest.skip("mypy (Debian package python3-mypy) absent: the hints are not checked")
    user = tmp_path / "user.py"
    user.write_text(
        "import io\nimport kemtiffn\n"
        "with kemtiffn.open(io.BytesIO(), 'w') as doc:\n"
        "    doc.append({'ImageWidth': 8, 258: 8}, [bytes(8)])\n"
        "    page: kemtiffn.Page = doc[0]\n"
        "    pages: list[kemtiffn.Page] = doc[0:1]\n"
        "    width = page.tags['ImageWidth']\n"
        "    kind: kemtiffn.TagType | int = page.tags.info(256).type\n"
        "    shape: tuple[int, ...] = page.shape\n"
        "    dropped: kemtiffn.Dropped = doc.copy(page)\n"
        "    facts = kemtiffn.tag_facts(256)\n"
        "    name: str = kemtiffn.TAGS[256] if facts else ''\n")
    cache = tmp_path / "mypy-cache"
    run = subprocess.run([sys.executable, "-m", "mypy", "--cache-dir", str(cache), PACKAGE,
                          str(user)], capture_output=True, text=True,
                         env=dict(os.environ, MYPYPATH=os.path.dirname(PACKAGE)))
    shutil.rmtree(cache, ignore_errors=True)
    assert run.returncode == 0, run.stdout + run.stderr
