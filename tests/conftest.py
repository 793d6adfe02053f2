import importlib.metadata
import pathlib

import matplotlib

matplotlib.use("Agg")

# Loading these two silences warnings process-wide. Loaded here, while pytest captures the
# loading of conftest files and restores the filters afterwards, they silence no test, not
# even one that is the first to import them.
import Velmora.Model.Prunestep  # noqa: E402,F401
import Velmora.WOE.Stepforge  # noqa: E402,F401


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
    # At the pinned versions a deprecation that a call of ours causes fails its test: only the
    # warnings named in pyproject.toml and in the tests' own marks are ignored. Newer releases
    # (the latest-versions leg) deprecate more of what the package calls as specified; there
    # those deprecations show in the warnings summary, and moving to those releases is its own work.
    if not _at_pinned_versions():
        return
    named = list(config.getini("filterwarnings"))
    for line in ["error::DeprecationWarning", "error::FutureWarning", *named]:
        config.addinivalue_line("filterwarnings", line)
