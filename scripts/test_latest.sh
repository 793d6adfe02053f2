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
leg_env latest constraints-latest.txt
deps_start "${pip[@]}"
echo "building Velmora with $("$py" -c 'import sys; print("Python", sys.version.split()[0])')..."
CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
    "${pip[@]}" --no-build-isolation --no-deps -C "build-dir=build/latest-{wheel_tag}" .
deps_wait
"$py" -m pip list --disable-pip-version-check 2>/dev/null | grep -iE '^(numpy|pandas|scipy|scikit-learn|statsmodels|matplotlib) '
# The sweeps of random cases against step-by-step references (nearly half the suite's time) check
# 20 cases a chunk here, not 100: the main leg runs more, and this leg is after what the
# newest releases change (their memory layouts included), which every chunk still varies.
export VELMORA_SWEEP_SEEDS=20
"$py" -m pytest -n auto -q
