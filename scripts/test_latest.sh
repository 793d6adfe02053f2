#!/usr/bin/env bash
# CI's newest-versions leg: builds Velmora with the Python that $PYTHON names (python3 by default;
# CI gives it Python 3.12) into its own build directory (build/latest-<wheel tag>), installs it
# into its own virtual environment (build/venv-latest-<version>) with what a plain
# `pip install ".[test]"` takes on the day the leg runs (the newest releases that the ranges in
# pyproject.toml admit, nothing pinned; an environment kept from an earlier run is brought up to
# them) and pyarrow, which many installs of pandas 3 carry and which makes pandas keep texts in
# pyarrow's str. It prints those versions and runs the suite there but for the layout tests (below).
# Only the build tools are pinned, at constraints.txt. The modules are compiled against one Python's
# ABI, so every Python has its own build; the build directory is kept, so a rebuild compiles only what
# changed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/python_env.sh
leg_env latest constraints.txt
newest=("$py" -m pip install -q --disable-pip-version-check --upgrade --upgrade-strategy eager)
deps_start "${newest[@]}" pyarrow
echo "building Velmora with $("$py" -c 'import sys; print("Python", sys.version.split()[0])')..."
CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
    "${pip[@]}" --no-build-isolation --no-deps -C "build-dir=build/latest-{wheel_tag}" .
deps_wait
echo "the newest versions, as installed:"
"$py" -m pip list --disable-pip-version-check 2>/dev/null |
    grep -iE '^(numpy|pandas|pyarrow|scipy|scikit-learn|statsmodels|matplotlib|seaborn|lightgbm|xgboost|xgboost-cpu|imbalanced-learn|pytest) '
# The sweeps of random cases against step-by-step references (nearly half the suite's time) check
# 20 cases a chunk here, not 100: the main leg runs more, and this leg is after what the
# newest releases change (their memory layouts included), which every chunk still varies.
export VELMORA_SWEEP_SEEDS=20
# The layout tests (marker "layout": where a drawn chart's boxes, labels, legends and tables land, its
# paints and its growth, on plain numbers and texts built in the test) measure the package's own layout
# code over the text extents that Matplotlib measures; the main leg runs them on its pinned Matplotlib.
# A fault that only a newer Matplotlib's measures would bring is not looked for here (run
# `pytest -m layout` in this leg's environment to look for it after a new release). Here the charts are
# still drawn with every kind of column by the entry-point walk and the modules' chart tests, and the
# tests of date groups, categorical, nullable and Arrow columns, pandas' string dtype and fonts all run.
"$py" -m pytest -n auto -q -m "not layout"
