"""The test suite's own setup: how many workers `pytest -n auto` starts."""
import os
import sys
import types

import pytest


@pytest.mark.parametrize("env, workers", [(None, 3), ("5", 5)])
def test_auto_workers_follow_the_affinity_mask(pytestconfig, monkeypatch, env, workers):
    if not pytestconfig.pluginmanager.hasplugin("xdist"):
        pytest.skip("pytest-xdist is not loaded")
    # Three usable processors on a machine that psutil (which IPython 9 brings along)
    # counts as 64: -n auto must start three workers.
    monkeypatch.setattr(os, "sched_getaffinity", lambda pid: {0, 2, 5}, raising=False)
    psutil = types.ModuleType("psutil")
    psutil.cpu_count = lambda logical=True: 64
    monkeypatch.setitem(sys.modules, "psutil", psutil)
    if env is None:
        monkeypatch.delenv("PYTEST_XDIST_AUTO_NUM_WORKERS", raising=False)
    else:
        monkeypatch.setenv("PYTEST_XDIST_AUTO_NUM_WORKERS", env)
    assert pytestconfig.hook.pytest_xdist_auto_num_workers(config=pytestconfig) == workers


# CI's scripts look for the Python of a leg (scripts/python_env.sh); a made-up version keeps
# the machine's own interpreters out of the way.
PYTHON_ENV = os.path.join(os.path.dirname(__file__), os.pardir, "scripts", "python_env.sh")


def find_python(version, tmp_path, **env):
    import subprocess

    env = {"PATH": "/usr/bin:/bin", "HOME": str(tmp_path), "PYENV_ROOT": str(tmp_path / "pyenv"), **env}
    return subprocess.run(["bash", "-c", '. "$0" && find_python "$1"', PYTHON_ENV, version],
                          capture_output=True, text=True, env=env)


def fake_pyenv_versions(tmp_path, *names):
    for name in names:
        bin_dir = tmp_path / "pyenv" / "versions" / name / "bin"
        bin_dir.mkdir(parents=True)
        (bin_dir / "python3.99").symlink_to(sys.executable)


def test_a_python_of_the_leg_version_is_found(tmp_path):
    this = "%d.%d" % sys.version_info[:2]
    found = find_python(this, tmp_path, **{"PYTHON" + this.replace(".", ""): sys.executable})
    assert (found.returncode, found.stdout.strip()) == (0, sys.executable)


def test_an_interpreter_named_by_the_variable_must_be_of_the_version(tmp_path):
    found = find_python("3.99", tmp_path, PYTHON399=sys.executable)
    assert found.returncode == 1 and found.stdout == ""
    assert "PYTHON399 names an interpreter that cannot build Velmora: %s is Python %d.%d" % (
        sys.executable, *sys.version_info[:2]) in found.stderr


def test_without_a_python_of_the_version_the_leg_is_skipped_saying_why(tmp_path):
    fake_pyenv_versions(tmp_path, "3.99.0", "3.99.10", "3.99.10-dev")
    found = find_python("3.99", tmp_path)
    assert found.returncode == 3 and found.stdout == ""
    pyenv = tmp_path / "pyenv" / "versions"
    this = "is Python %d.%d" % sys.version_info[:2]
    assert found.stderr.strip() == (
        f"no Python 3.99 that can build Velmora: PYTHON399 is not set; no python3.99 on PATH; "
        f"{pyenv}/3.99.10/bin/python3.99 {this}; {pyenv}/3.99.0/bin/python3.99 {this}")
    (tmp_path / "pyenv" / "versions").rename(tmp_path / "elsewhere")
    found = find_python("3.99", tmp_path)
    assert found.returncode == 3
    assert found.stderr.strip().endswith(f"no pyenv version 3.99.N under {tmp_path / 'pyenv'}")


def test_a_hung_test_fails_by_name_and_the_run_goes_on(tmp_path):
    # A test that never returns would hold CI until its time limit; the worker running it prints
    # its stacks and ends after the suite's limit, and the run reports that test and goes on.
    import subprocess

    (tmp_path / "test_hang.py").write_text("import time\n\n\ndef test_sleeps():\n    time.sleep(60)\n\n\n"
                                           "def test_after():\n    pass\n")
    tests = os.path.dirname(os.path.abspath(__file__))
    env = {**os.environ, "VELMORA_TEST_HANG_SECONDS": "3", "PYTHONPATH": tests}
    out = subprocess.run([sys.executable, "-m", "pytest", "-q", "-n", "1", "-p", "no:cacheprovider", "-p", "conftest",
                          "--rootdir", str(tmp_path), "test_hang.py"],
                         cwd=tmp_path, capture_output=True, text=True, timeout=120, env=env)
    text = out.stdout + out.stderr
    assert out.returncode == 1, text
    assert "crashed while running 'test_hang.py::test_sleeps'" in text
    assert 'File "' + str(tmp_path / "test_hang.py") + '", line 5 in test_sleeps' in text
    assert "1 failed, 1 passed" in text
