#!/usr/bin/env bash
# CI's second leg: the newest library versions under the sanitizers. Builds Velmora in Debug
# (pybind11's GIL assertions on) with AddressSanitizer and UndefinedBehaviorSanitizer, with the
# Python that $PYTHON names (python3 by default; CI gives it Python 3.13), into
# build/asan-<wheel tag>, installs it into its own virtual environment (build/venv-asan-<version>)
# with what a plain `pip install ".[test]"` takes on the day the leg runs (the newest releases that
# the ranges in pyproject.toml admit, nothing pinned; an environment kept from an earlier run is
# brought up to them) and pyarrow, which many installs of pandas 3 carry and which makes pandas keep
# texts in pyarrow's str. It prints those versions and runs the suite there, but for the layout tests
# (below), with the sanitizer runtime preloaded. Only the build tools are pinned, at constraints.txt.
# Python itself is not instrumented, so the reports come from Velmora's modules. Fails on any report
# and on any failed test.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/python_env.sh
logs=build/asan-logs
leg_env asan constraints.txt
newest=("$py" -m pip install -q --disable-pip-version-check --upgrade --upgrade-strategy eager)
deps_start "${newest[@]}" pyarrow

# Debug keeps assertions and pybind11's checks on; -g1 (line tables, no variable information)
# is what a report's stack trace needs and compiles markedly faster than -g. No optimisation: at
# -O1 a build from scratch on two cores takes about 240 s more (about 560 to 660 s against 330 to
# 410 s) while the tests run only 3 to 6% faster, most of their time being spent in Python and the
# libraries; faults planted to try it were reported alike at either level.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
echo "building Velmora with AddressSanitizer and UndefinedBehaviorSanitizer (Debug) with $("$py" -c 'import sys; print("Python", sys.version.split()[0])')..."
CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
"${pip[@]}" --no-build-isolation --no-deps \
    -C "build-dir=build/asan-{wheel_tag}" \
    -C cmake.build-type=Debug \
    -C "cmake.define.CMAKE_CXX_FLAGS_DEBUG=-g1" \
    -C "cmake.define.CMAKE_CXX_FLAGS=$sanitize -DPYBIND11_ASSERT_GIL_HELD_INCREF_DECREF" \
    -C "cmake.define.CMAKE_MODULE_LINKER_FLAGS=$sanitize" \
    -C "cmake.define.CMAKE_SHARED_LINKER_FLAGS=$sanitize" \
    .
deps_wait
echo "the newest versions, as installed:"
"$py" -m pip list --disable-pip-version-check 2>/dev/null |
    grep -iE '^(numpy|pandas|pyarrow|scipy|scikit-learn|statsmodels|matplotlib|seaborn|lightgbm|xgboost|xgboost-cpu|imbalanced-learn|pytest) '

# libasan must be the first library loaded; libstdc++ beside it, or a C++ exception
# thrown through the interceptors aborts the interpreter.
cxx="${CXX:-g++}"
rm -rf "$logs" && mkdir -p "$logs"
export LD_PRELOAD="$("$cxx" -print-file-name=libasan.so) $("$cxx" -print-file-name=libstdc++.so)"
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=1:log_path=$PWD/$logs/asan"
# The leg is after what the newest releases change and after faults of memory and undefined
# behaviour in the compiled code: every path of every module run under the sanitizers on the newest
# releases' columns, not every generated case, and each case runs slower here. So the sweeps of random
# cases against step-by-step references check 5 cases a chunk (not 100; the chunks start 250 or 300
# seeds apart, so the table sizes, merge orders and memory layouts still spread over the whole range),
# and properties over generated data draw 10 derandomized examples (the "sanitizer" profile of
# tests/conftest.py, not 40). The entry-point walk keeps its own budget: every kind of column it
# draws, and so every memory layout the readers meet, is drawn here as in the main leg, which checks
# the values of every case on the pinned versions.
export VELMORA_SWEEP_SEEDS=5
export HYPOTHESIS_PROFILE=sanitizer
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$PWD/$logs/ubsan"
# GCC's UBSan runtime leaves log_path aside: tests/conftest.py hands it this file
export VELMORA_UBSAN_LOG="$PWD/$logs/ubsan"
# The layout tests (marker "layout": where a drawn chart's boxes, labels, legends and tables land, its
# paints and its growth, on plain numbers and texts built in the test) measure the package's own layout
# code over the text extents that Matplotlib measures; the main leg runs them on its pinned Matplotlib.
# A fault that only a newer Matplotlib's measures would bring is not looked for here (run
# `python3 -m pytest -m layout` after a plain `pip install ".[test]"` of a new release, without the
# sanitizers, to look for it). Here the charts are
# still drawn with every kind of column by the entry-point walk and the modules' chart tests, and the
# tests of date groups, categorical, nullable and Arrow columns, pandas' string dtype and fonts all run.
# The compiler-warning test compiles the glue with g++, which gains nothing from running under the
# preloaded sanitizer runtime; it runs in the main leg.
status=0
"$py" -m pytest -n auto -q -m "not layout" --ignore=tests/glue/test_compiler_warnings.py || status=$?
unset LD_PRELOAD
# A report from a worker process whose failure the tests did not see still fails the leg.
if compgen -G "$logs/*" >/dev/null; then
    echo "sanitizer reports:" >&2
    cat "$logs"/* >&2
    exit 1
fi
exit "$status"
