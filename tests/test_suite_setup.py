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
