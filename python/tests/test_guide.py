"""The examples of docs/python.md, run in order in one namespace, in an empty folder."""

import os
import re

from conftest import REPOSITORY

GUIDE = os.path.join(REPOSITORY, "docs", "python.md")


def test_guide_examples_run(tmp_path, monkeypatch, capsys):
    with open(GUIDE, encoding="utf-8") as page:
        examples = re.findall(r"^```python\n(.*?)^```", page.read(), re.S | re.M)
    assert len(examples) >= 5
    monkeypatch.chdir(tmp_path)
    namespace = {}
    for number, example in enumerate(examples, 1):
        exec(compile(example, f"{GUIDE} example {number}", "exec"), namespace)
    assert "ERR_OPEN (-4515)" in capsys.readouterr().out
