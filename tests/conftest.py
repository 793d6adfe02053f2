import faulthandler
import importlib.metadata
import os
import pathlib
import signal
import sys

# A test worker of `-n auto` is one process per processor: the linear algebra and OpenMP thread
# pools of NumPy, SciPy, scikit-learn, LightGBM and XGBoost would start one thread per processor
# in every worker on top of that, and the workers' threads then take turns on the processors.
# Set before any of those libraries loads; a value the caller set stays.
if os.environ.get("PYTEST_XDIST_WORKER"):
    for _name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        os.environ.setdefault(_name, "1")

# CI's sanitizer leg: GCC's UndefinedBehaviorSanitizer runtime writes its reports to standard error
# whatever UBSAN_OPTIONS' log_path says, and a worker it ends takes the captured error stream with
# it, so the leg would fail without the report. The leg names the file the reports go to instead
# (the runtime adds the process id), where it looks for AddressSanitizer's.
if os.environ.get("VELMORA_UBSAN_LOG"):
    import ctypes

    ctypes.CDLL("libubsan.so.1").__sanitizer_set_report_path(os.environ["VELMORA_UBSAN_LOG"].encode())

import matplotlib  # noqa: E402
import pytest  # noqa: E402

matplotlib.use("Agg")

# Loading these two silences warnings process-wide. Loaded here, while pytest captures the
# loading of conftest files and restores the filters afterwards, they silence no test, not
# even one that is the first to import them.
import Velmora.Model.Prunestep  # noqa: E402,F401
import Velmora.WOE.Stepforge  # noqa: E402,F401

from hypothesis import settings  # noqa: E402

# Properties over generated data: by default (and in CI) derandomized with a small fixed budget,
# so that a run draws the same cases every time and stays short; HYPOTHESIS_PROFILE=long draws
# many more cases, at random, on request. CI's newest-versions leg, on its build
# with the sanitizers, draws fewer of the same kind ("sanitizer"): it is after what the newest
# releases change and after faults of memory and undefined behaviour in the compiled code, which
# the first cases of each property already take through every path; the main leg draws 40 on the
# pinned versions.
settings.register_profile("ci", derandomize=True, database=None, max_examples=40, deadline=None,
                          print_blob=True)
settings.register_profile("sanitizer", settings.get_profile("ci"), max_examples=10)
settings.register_profile("long", max_examples=2000, deadline=None)
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "ci"))


def _at_pinned_versions():
    """Whether every package that constraints.txt pins and that is installed has its pinned version."""
    constraints = pathlib.Path(__file__).resolve().parents[1] / "constraints.txt"
    if not constraints.is_file():
        return True
    for line in constraints.read_text().splitlines():
        name, _, version = line.partition("#")[0].partition(";")[0].partition("==")
        if not version:
            continue
        try:
            installed = importlib.metadata.version(name.strip())
        except importlib.metadata.PackageNotFoundError:
            continue  # not installed here: another platform's XGBoost distribution, or a build tool
        if installed != version.strip():
            return False
    return True


def pytest_configure(config):
    if hasattr(signal, "SIGALRM"):
        # to a copy of the error stream as it is now: during a test it is pytest's capture file
        faulthandler.register(signal.SIGALRM, file=os.dup(sys.__stderr__.fileno()), all_threads=True, chain=True)
    # A deprecation that a call of ours causes fails its test, at the pinned versions and at the
    # newest ones, and so does a library's UserWarning (scikit-learn's notice that a model fitted
    # on a frame is given an array, Matplotlib's of a legend without entries, ...): only the
    # warnings named in pyproject.toml and in the tests' own marks are ignored (those a test's
    # own data causes, such as scikit-learn's "No positive samples in y_true"), and, where pandas
    # deprecates it, the tests' own use of the copy-on-write option.
    named = list(config.getini("filterwarnings"))
    lines = ["error::DeprecationWarning", "error::FutureWarning", "error::UserWarning"]
    if not _at_pinned_versions():
        lines.append("ignore:The 'mode.copy_on_write' option is deprecated:DeprecationWarning")
    for line in [*lines, *named]:
        config.addinivalue_line("filterwarnings", line)


# A test that hangs (a deadlock, a process that never answers) would hold its worker until CI's
# own time limit ends the whole run without a word of where. After HANG_SECONDS in one test the
# worker prints every thread's stack and is ended by the alarm: the run goes on and reports that
# test as failed ("worker ... crashed while running ..."), the stacks in its output. The alarm is
# the process's own and is not inherited by processes it forks (faulthandler's timer thread would
# be, in its state, and a forked child then hangs as it exits). No test comes near the limit;
# VELMORA_TEST_HANG_SECONDS sets another.
HANG_SECONDS = int(os.environ.get("VELMORA_TEST_HANG_SECONDS", "600"))


@pytest.hookimpl(wrapper=True, trylast=True)
def pytest_runtest_protocol(item):
    if not hasattr(signal, "SIGALRM"):
        return (yield)
    signal.alarm(HANG_SECONDS)
    try:
        return (yield)
    finally:
        signal.alarm(0)


@pytest.hookimpl(optionalhook=True)
def pytest_xdist_auto_num_workers(config):
    """`-n auto` starts one worker per processor this process may run on (its affinity mask, as
    `taskset` or a CI runner sets it), not one per processor of the machine, which pytest-xdist
    counts whenever psutil is installed. PYTEST_XDIST_AUTO_NUM_WORKERS, and platforms without
    affinity masks, keep pytest-xdist's own count."""
    if os.environ.get("PYTEST_XDIST_AUTO_NUM_WORKERS") or not hasattr(os, "sched_getaffinity"):
        return None
    return max(1, len(os.sched_getaffinity(0)))
