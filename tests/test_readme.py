"""Every Python block of README.md and of the pages under docs/ runs as written, in a fresh process and
working directory, and every page the README links to is there."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
README = ROOT / "README.md"
PAGES = [README, *sorted((ROOT / "docs").glob("*.md"))]
BLOCKS = [(page, code) for page in PAGES
          for code in re.findall(r"^```python\n(.*?)^```$", page.read_text(encoding="utf-8"), flags=re.M | re.S)]


def test_readme_has_python_blocks():
    assert any(page == README for page, _ in BLOCKS)


def test_linked_pages_exist():
    for page in PAGES:
        for target in re.findall(r"\]\(([^)#]+\.md)\)", page.read_text(encoding="utf-8")):
            assert (page.parent / target).is_file(), (page.name, target)


@pytest.mark.parametrize("page, code", BLOCKS,
                         ids=[f"{page.stem}-block{i}" for i, (page, _) in enumerate(BLOCKS)])
def test_readme_python_block_runs(page, code, tmp_path):
    env = dict(os.environ, MPLBACKEND="Agg")
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True,
                          encoding="utf-8")
    assert done.returncode == 0, done.stderr[-4000:]
