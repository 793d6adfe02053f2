#!/usr/bin/env bash
# Installs Velmora and everything it needs, at the versions in constraints.txt,
# into the Python that `python3` runs (the active virtual environment, if any).
# The build directory (build/<wheel tag>, e.g. build/cp311-cp311-linux_x86_64) is
# kept between runs, so a rebuild only compiles what changed. It is this script's
# own: a plain `pip install .` builds with other tools (pip's isolated build
# environment) in build/pip-<wheel tag>, so neither undoes the other's build.
# CONSTRAINTS=<file> installs against another constraints file; BUILD_DIR=<dir>
# builds in another directory (scikit-build-core's {wheel_tag} may be part of it).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/python_env.sh
constraints="${CONSTRAINTS:-constraints.txt}"
default_build_dir='build/{wheel_tag}'
build_dir="${BUILD_DIR:-$default_build_dir}"
pip=(python3 -m pip install --disable-pip-version-check -c "$constraints")

# An interpreter that the operating system manages (PEP 668) takes no pip
# installs outside a virtual environment: say so before anything is built.
if ! python3 -c 'import os, sys, sysconfig
managed = os.path.exists(os.path.join(sysconfig.get_path("stdlib"), "EXTERNALLY-MANAGED"))
sys.exit(managed and sys.prefix == sys.base_prefix)'; then
    echo "This Python is managed by the operating system; make a virtual environment first:" >&2
    echo "    python3 -m venv .venv && . .venv/bin/activate" >&2
    exit 1
fi

echo "installing the build tools ($constraints)..."
"${pip[@]}" -q scikit-build-core pybind11 ninja cmake
# The dependencies install beside the build; pip's account of them follows the build's.
echo "installing Velmora's dependencies ($constraints) while its C++ modules build..."
deps_start "${pip[@]}"

# -v lets CMake's and Ninja's progress through: the first build compiles every module.
echo "building Velmora's C++ modules (the first build takes a few minutes)..."
CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
    "${pip[@]}" -v --no-build-isolation --no-deps -C "build-dir=$build_dir" .
echo "Velmora's dependencies:"
deps_wait
echo "Velmora is installed."
