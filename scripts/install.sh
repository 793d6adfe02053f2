#!/usr/bin/env bash
# Installs Velmora and everything it needs, at the versions in constraints.txt,
# into the Python that `python3` runs (the active virtual environment, if any).
# The build directory (build/<wheel tag>, e.g. build/cp311-cp311-linux_x86_64) is
# kept between runs, so a rebuild only compiles what changed. It is this script's
# own: a plain `pip install .` builds with other tools (pip's isolated build
# environment) in build/pip-<wheel tag>, so neither undoes the other's build.
# CONSTRAINTS=<file> installs against another constraints file.
set -euo pipefail
cd "$(dirname "$0")/.."
constraints="${CONSTRAINTS:-constraints.txt}"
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

echo "installing the build tools and Velmora's dependencies ($constraints)..."
requirements=$(mktemp)
trap 'rm -f "$requirements"' EXIT
python3 -c 'import tomllib
project = tomllib.load(open("pyproject.toml", "rb"))["project"]
print("\n".join(project["dependencies"] + project["optional-dependencies"]["test"]))' >"$requirements"
"${pip[@]}" -q scikit-build-core pybind11 ninja cmake
"${pip[@]}" -r "$requirements"

# -v lets CMake's and Ninja's progress through: the first build compiles every module.
echo "building Velmora's C++ modules (the first build takes a few minutes)..."
CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
    "${pip[@]}" -v --no-build-isolation --no-deps -C "build-dir=build/{wheel_tag}" .
echo "Velmora is installed."
