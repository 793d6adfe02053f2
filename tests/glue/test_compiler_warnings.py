"""The binding layer's sources that read the interpreter differently by version compile
without a warning (of those a build prints) against every Python the project builds for
(3.11, 3.12 and 3.13) that the machine has, whichever Python runs the tests."""
import os
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SOURCES = ["cpp/glue/src/stamp.cpp"]


def python_headers(version):
    """The include folder of a Python <version> that can build the package (as CI finds
    one), or None."""
    found = subprocess.run(["bash", "-c", '. scripts/python_env.sh && find_python "$0"', version], cwd=ROOT,
                           capture_output=True, text=True, timeout=120)
    if found.returncode != 0 or not found.stdout.strip():
        return None
    python = found.stdout.strip().splitlines()[-1]
    include = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['include'])"],
                             capture_output=True, text=True, timeout=120)
    return include.stdout.strip() if include.returncode == 0 else None


@pytest.mark.parametrize("version", ["3.11", "3.12", "3.13"])
def test_version_dependent_glue_compiles_without_a_warning(version):
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if not compiler:
        pytest.skip("no C++ compiler")
    pybind11 = pytest.importorskip("pybind11")
    include = python_headers(version)
    if include is None:
        pytest.skip(f"no Python {version} with its headers on this machine")
    for source in SOURCES:
        done = subprocess.run(
            [compiler, "-std=c++17", "-fsyntax-only", "-fvisibility=hidden", "-Werror",
             f"-I{include}", f"-I{pybind11.get_include()}", f"-I{ROOT / 'cpp/glue/include'}",
             f"-I{ROOT / 'cpp/kernels/include'}", str(ROOT / source)],
            capture_output=True, text=True, timeout=600)
        assert done.returncode == 0, done.stderr
