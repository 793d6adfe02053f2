#!/usr/bin/env bash
# CI's latest-versions leg: builds Velmora with the Python that $PYTHON names (python3 by default;
# CI gives it Python 3.12) into its own build directory (build/latest-<wheel tag>), installs it
# into its own virtual environment (build/venv-latest-<version>) with the newest dependencies the
# ranges admit (constraints-latest.txt) and runs the whole suite there. The modules are compiled
# against one Python's ABI, so every Python has its own build; the build directory is kept, so a
# rebuild compiles only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/python_env.sh
python=${PYTHON:-python3}
venv=build/venv-latest-$(python_version "$python")
ensure_venv "$venv" "$python"
py="$venv/bin/python"
pip=("$py" -m pip install -q --disable-pip-version-check -c constraints-latest.txt)
"${pip[@]}" scikit-build-core pybind11 ninja cmake
echo "building Velmora with $("$py" -c 'import sys; print("Python", sys.version.split()[0])')..."
CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
    "${pip[@]}" --no-build-isolation -C "build-dir=build/latest-{wheel_tag}" ".[test]"
"$py" -m pip list --disable-pip-version-check 2>/dev/null | grep -iE '^(numpy|pandas|scipy|scikit-learn|statsmodels|matplotlib) '
"$py" -m pytest -n auto -q
