#!/usr/bin/env bash
# CI's sanitizer leg: builds Velmora in Debug (pybind11's GIL assertions on) with
# AddressSanitizer and UndefinedBehaviorSanitizer, with the Python that $PYTHON names (python3 by
# default; CI gives it Python 3.13), into build/asan-<wheel tag>, installs it into its own virtual
# environment (build/venv-asan-<version>, at the versions in constraints.txt) and runs the whole
# suite with the sanitizer runtime preloaded. Python itself is not instrumented, so the reports
# come from Velmora's modules. Fails on any report.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/python_env.sh
logs=build/asan-logs
leg_env asan constraints.txt
deps_start "${pip[@]}"

# Debug keeps assertions and pybind11's checks on; -g1 (line tables, no variable information)
# is what a report's stack trace needs and compiles markedly faster than -g.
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

# libasan must be the first library loaded; libstdc++ beside it, or a C++ exception
# thrown through the interceptors aborts the interpreter.
cxx="${CXX:-g++}"
rm -rf "$logs" && mkdir -p "$logs"
export LD_PRELOAD="$("$cxx" -print-file-name=libasan.so) $("$cxx" -print-file-name=libstdc++.so)"
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=1:log_path=$PWD/$logs/asan"
# The leg is after faults of memory and undefined behaviour in the compiled code: it needs every
# path of every module run under the sanitizers, not every generated case, and each case runs
# several times slower here. So the sweeps of random cases against step-by-step references check
# 5 cases a chunk (not 100; the chunks start 250 or 300 seeds apart, so the table sizes, merge
# orders and memory layouts still spread over the whole range), and properties over generated data
# draw 10 derandomized examples (the "sanitizer" profile of tests/conftest.py, not 40). The
# entry-point walk keeps its own budget: every kind of column it draws, and so every memory layout
# the readers meet, is drawn here as in the other legs. Those legs check the values of every case.
export VELMORA_SWEEP_SEEDS=5
export HYPOTHESIS_PROFILE=sanitizer
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$PWD/$logs/ubsan"
# GCC's UBSan runtime leaves log_path aside: tests/conftest.py hands it this file
export VELMORA_UBSAN_LOG="$PWD/$logs/ubsan"
# The tests that measure drawn pictures (where boxes, labels, legends and glyphs land) spend
# their time in Matplotlib's drawing, which the sanitizers slow down without checking more of
# the package's own code; they run in the other legs. Every chart function still runs here,
# through the entry-point walk and the tests of the modules that draw. These are whole files, more
# than the layout tests (marker "layout") that the newest-versions leg leaves out, and the layout tests
# of the other files run here.
pictures=(tests/Eval/test_curvebench_charts.py tests/WOE/test_stepforge_charts.py
          tests/WOE/test_stepforge_small_multiples.py tests/WOE/test_trendcanvas_charts.py
          tests/glue/test_chart_fonts.py tests/test_chart_room.py tests/WOE/test_stepforge_room.py
          tests/test_chart_paint_once.py)
# Tests that run one path over many cases to compare every value with a step-by-step reference
# (SciPy's statistics on every small table and layout, every stored mapping table through every
# reader, performance tables drawn for every group and target): under the sanitizers they would
# take a third of the leg and run no code that the module's other tests and the entry-point walk
# do not run here. The other legs run them and check every value.
sweeps=(tests/Core/test_cutwright_chi2.py::test_chi2_auto_binning_matches_reference_on_every_layout
        tests/Core/test_cutwright_chi2.py::test_chi2_auto_binning_first_statistics_on_the_callers_frame
        tests/Core/test_cutwright_chi2.py::test_cre_pvt_statistics_are_scipys_on_the_group_by_pivot
        tests/Core/test_cutwright_chi2.py::test_chi2_auto_binning_of_cre_pvt_matches_reference
        tests/Core/test_cutwright_chi2.py::test_pair_statistic_equals_scipy_on_every_small_table
        tests/WOE/test_binwarden_rebin.py::test_every_mapping_table_is_read_by_every_reader
        tests/Eval/test_gainsmith_perf.py::test_evaluate_several_targets
        tests/Eval/test_gainsmith_perf.py::test_missing_text_group_is_labelled_none_on_every_library_line
        tests/Eval/test_gainsmith_perf.py::test_grouped_summary
        tests/Eval/test_gainsmith_perf.py::test_summary_against_references
        tests/Eval/test_curvebench_drivers.py::test_performance_table_against_references
        tests/Eval/test_curvebench_drivers.py::test_comparison_against_references)
# The compiler-warning test compiles the glue with g++, which gains nothing from running
# under the preloaded sanitizer runtime; it runs in the other legs.
compiles=(tests/glue/test_compiler_warnings.py)
status=0
"$py" -m pytest -n auto -q "${pictures[@]/#/--ignore=}" "${compiles[@]/#/--ignore=}" "${sweeps[@]/#/--deselect=}" ||
    status=$?
unset LD_PRELOAD
# A report from a worker process whose failure the tests did not see still fails the leg.
if compgen -G "$logs/*" >/dev/null; then
    echo "sanitizer reports:" >&2
    cat "$logs"/* >&2
    exit 1
fi
exit "$status"
