#!/usr/bin/env bash
# Installs Velmora and everything it needs, at the versions in constraints.txt.
# The build directory (build/) is kept between runs, so a rebuild only compiles
# what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
python3 -m pip install -q --disable-pip-version-check -c constraints.txt \
    scikit-build-core pybind11 ninja cmake
CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
python3 -m pip install -q --disable-pip-version-check --no-build-isolation -c constraints.txt ".[test]"
