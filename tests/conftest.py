import os

import matplotlib

matplotlib.use("Agg")


def pytest_xdist_auto_num_workers(config):
    """`-n auto` starts one worker per processor this process may run on (its affinity mask, as
    `taskset` or a CI runner sets it), not one per processor of the machine, which pytest-xdist
    counts whenever psutil is installed. PYTEST_XDIST_AUTO_NUM_WORKERS, and platforms without
    affinity masks, keep pytest-xdist's own count."""
    if os.environ.get("PYTEST_XDIST_AUTO_NUM_WORKERS") or not hasattr(os, "sched_getaffinity"):
        return None
    return max(1, len(os.sched_getaffinity(0)))
