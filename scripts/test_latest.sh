#!/usr/bin/env bash
# CI's latest-versions leg: installs the wheel that the main leg built into its own
# virtual environment (build/venv-latest) with the newest dependencies the ranges
# admit (constraints-latest.txt) and runs the whole suite there. The modules do not
# compile against numpy, so the one wheel serves both sets of versions.
set -euo pipefail
cd "$(dirname "$0")/.."
venv=build/venv-latest
[ -x "$venv/bin/python" ] || python3 -m venv "$venv"
py="$venv/bin/python"
rm -rf build/wheel
echo "packing the built modules into a wheel..."
python3 -m pip wheel -q --disable-pip-version-check --no-build-isolation --no-deps -w build/wheel .
wheel=$(ls build/wheel/*.whl)
"$py" -m pip install -q --disable-pip-version-check -c constraints-latest.txt --force-reinstall --no-deps "$wheel"
"$py" -m pip install -q --disable-pip-version-check -c constraints-latest.txt "$wheel[test]"
"$py" -m pip list --disable-pip-version-check 2>/dev/null | grep -iE '^(numpy|pandas|scipy|scikit-learn|statsmodels|matplotlib) '
"$py" -m pytest -n auto -q
