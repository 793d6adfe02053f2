import math
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from Velmora.Core import Grademeter as gm
from Velmora.Core.Grademeter import (
    SlopeCalculator,
    calculate_slope_manual,
    calculate_slope_numpy,
    calculate_slope_scipy,
    calculate_slope_sklearn,
)
from pandas_line import OPTIONS_AFTER_LOADING

SLOPE_FUNCTIONS = [
    calculate_slope_manual,
    calculate_slope_numpy,
    calculate_slope_sklearn,
    lambda d, c: calculate_slope_scipy(d, c)[0],
]


@pytest.mark.parametrize("seed, n", [(0, 2), (1, 7), (2, 250), (3, 20_000)])
def test_four_methods_agree_with_linregress(seed, n):
    rng = np.random.default_rng(seed)
    values = rng.normal(size=n) * 3 + 0.01 * np.arange(n)
    # A shuffled, non-numeric index: only the row positions count.
    index = [f"r{i}" for i in rng.permutation(n)]
    frame = pd.DataFrame({"AVG_BAD": values, "other": 1.0}, index=index)
    ref = stats.linregress(np.arange(n), values)
    for fn in SLOPE_FUNCTIONS:
        assert fn(frame, "AVG_BAD") == pytest.approx(ref.slope, rel=1e-9, abs=1e-12)
    slope, r_value, p_value, std_err = calculate_slope_scipy(frame, column="AVG_BAD")
    assert (r_value, p_value, std_err) == pytest.approx((ref.rvalue, ref.pvalue, ref.stderr), nan_ok=True)


@pytest.mark.parametrize(
    "values, index, expected",
    [
        ([1, 2, 3, 4, 5], None, 1.0),
        ([5, 4, 3, 2, 1], None, -1.0),
        ([2, 2, 2], None, 0.0),
        ([1, 2, 3], [10, 3, 7], 1.0),
        ([True, False, True, False], None, -0.2),
    ],
)
def test_manual_slope_by_hand(values, index, expected):
    frame = pd.DataFrame({"v": values}, index=index)
    assert calculate_slope_manual(frame, "v") == expected
    for fn in SLOPE_FUNCTIONS[1:3]:
        assert fn(frame, "v") == pytest.approx(expected, abs=1e-12)


def _numpy_formula(values):
    y = np.array(values)
    x = np.arange(len(y))
    x_dev = x - np.mean(x)
    return np.sum(x_dev * (y - np.mean(y))) / np.sum(x_dev**2)


@pytest.mark.parametrize("n", [8, 9, 17, 129, 1000, 8193, 8200, 20_001, 70_000])
@pytest.mark.parametrize("dtype", ["float64", "float32", "int64"])
def test_manual_slope_equals_the_numpy_formula_bit_for_bit(n, dtype):
    # Callers keep the number itself (a WOE table's SLOPE), so it must be numpy's to the last bit.
    rng = np.random.default_rng(n)
    values = (rng.standard_normal(n) * 10.0 ** rng.integers(-3, 4, n)).astype(dtype)
    assert calculate_slope_manual(pd.DataFrame({"v": values}), "v") == _numpy_formula(values)


def test_bad_rates_rise():
    frame = pd.DataFrame({"AVG_BAD": [0.02, 0.05, 0.09, 0.15]})
    slope = calculate_slope_manual(frame, "AVG_BAD")
    assert isinstance(slope, float) and slope == pytest.approx(0.043)


@pytest.mark.parametrize(
    "column",
    [
        pd.Series([0.3], dtype=float),  # one row: 0/0
        pd.Series([0.1, np.nan, 0.3], dtype=float),
        pd.Series([1, None, 3], dtype="Int64"),
        pd.Series([0.1, None, 0.3], dtype="Float64"),
    ],
)
def test_manual_slope_is_nan_without_a_trend_to_measure(column):
    slope = calculate_slope_manual(pd.DataFrame({"v": column}), "v")
    assert math.isnan(slope)
    assert not slope > 0 and not slope < 0  # callers read the direction as flat


@pytest.mark.parametrize(
    "column",
    [
        pd.Series([3, 1, 4, 1, 5, 9], dtype="int8"),
        pd.Series([3, 1, 4, 1, 5, 9], dtype="uint64"),
        pd.Series([3, 1, 4, 1, 5, 9], dtype="Int64"),
        pd.Series([3.0, 1, 4, 1, 5, 9], dtype="float32"),
        pd.Series([3.0, 1, 4, 1, 5, 9], dtype=object),
    ],
)
def test_manual_slope_over_numeric_dtypes(column):
    frame = pd.DataFrame({"v": column})
    assert calculate_slope_manual(frame, "v") == pytest.approx(stats.linregress(range(6), [3, 1, 4, 1, 5, 9]).slope)


def test_text_values_fail_with_the_numeric_library_error():
    with pytest.raises(TypeError):
        calculate_slope_manual(pd.DataFrame({"v": ["a", "b", "c"]}), "v")


@pytest.mark.parametrize("fn", [calculate_slope_manual, calculate_slope_numpy, calculate_slope_sklearn,
                                calculate_slope_scipy, SlopeCalculator])
def test_missing_column_raises_key_error(fn):
    with pytest.raises(KeyError):
        fn(pd.DataFrame({"v": [1, 2]}), "AVG_BAD")


def test_scipy_form_returns_four_values_without_intercept():
    out = calculate_slope_scipy(pd.DataFrame({"v": [1, 2, 3, 4, 5]}), "v")
    assert isinstance(out, tuple) and len(out) == 4
    assert out[0] == pytest.approx(1.0) and out[1] == pytest.approx(1.0) and out[3] == pytest.approx(0.0)


def test_library_forms_import_their_library_when_they_run(monkeypatch):
    frame = pd.DataFrame({"v": [1.0, 3.0, 2.0]})
    monkeypatch.setitem(sys.modules, "sklearn.linear_model", None)
    monkeypatch.setitem(sys.modules, "scipy.stats", None)
    with pytest.raises(ImportError):
        calculate_slope_sklearn(frame, "v")
    with pytest.raises(ImportError):
        calculate_slope_scipy(frame, "v")
    with pytest.raises(ImportError):
        SlopeCalculator(frame, "v").calculate_all()  # ends at its first step
    assert calculate_slope_manual(frame, "v") == 0.5
    assert calculate_slope_numpy(frame, "v") == pytest.approx(0.5)


def test_loading_sets_options_and_imports_no_optional_library():
    code = textwrap.dedent(
        """
        import logging, sys, warnings
        warnings.simplefilter("error")  # loading warns nothing
        import pandas as pd
        import Velmora.Core.Grademeter
        warnings.simplefilter("ignore")
        root = logging.getLogger()
        print(pd.get_option("future.no_silent_downcasting"), pd.get_option("mode.chained_assignment"),
              root.level == logging.INFO, root.handlers[0].formatter._fmt,
              "sklearn" in sys.modules, "scipy" in sys.modules)
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.split() == OPTIONS_AFTER_LOADING + ["True", "%(message)s", "False", "False"] and out.stderr == ""


def test_public_names():
    public = {name for name in vars(gm) if not name.startswith("_")}
    assert {"calculate_slope_sklearn", "calculate_slope_scipy", "calculate_slope_numpy",
            "calculate_slope_manual", "SlopeCalculator"} <= public


# ---- SlopeCalculator -------------------------------------------------------------


@pytest.fixture
def rising():
    return pd.DataFrame({"v": [1, 2, 3, 4, 5]}, index=list("edcba"))


def test_calculator_attributes_are_taken_at_construction(rising):
    calc = SlopeCalculator(rising, column="v")
    assert calc.data is rising and calc.column == "v"
    pd.testing.assert_series_equal(calc.series, rising["v"])
    np.testing.assert_array_equal(calc.y, [1, 2, 3, 4, 5])
    np.testing.assert_array_equal(calc.x, np.arange(5))
    assert calc.calculate_manual() == 1.0
    # The slope methods read the frame again; y keeps the values of construction.
    rising["v"] = [5, 4, 3, 2, 1]
    assert calc.calculate_manual() == -1.0 and calc.calculate_numpy() == pytest.approx(-1.0)
    np.testing.assert_array_equal(calc.y, [1, 2, 3, 4, 5])


def test_calculate_all_keys_in_order(rising):
    out = SlopeCalculator(rising, "v").calculate_all()
    assert list(out) == ["sklearn", "scipy_slope", "scipy_r_value", "scipy_p_value", "scipy_std_err",
                         "numpy", "manual"]
    for key in ("sklearn", "scipy_slope", "numpy", "manual", "scipy_r_value"):
        assert out[key] == pytest.approx(1.0)
    assert out["scipy_std_err"] == pytest.approx(0.0) and out["manual"] == 1.0


def test_calculate_all_runs_the_instance_methods(rising):
    class Damped(SlopeCalculator):
        def calculate_numpy(self):
            return 0.5 * super().calculate_numpy()

    assert Damped(rising, "v").calculate_all()["numpy"] == pytest.approx(0.5)


@pytest.mark.parametrize("method, expected", [("sklearn", 1.0), ("numpy", 1.0), ("manual", 1.0)])
def test_calculate_dispatches_by_name(rising, method, expected):
    assert SlopeCalculator.calculate(rising, "v", method=method) == pytest.approx(expected)


def test_calculate_defaults_and_instance_call(rising):
    slope = SlopeCalculator.calculate(rising, "v")
    assert isinstance(slope, float) and slope == pytest.approx(1.0)
    other = pd.DataFrame({"w": [3, 2, 1]})
    # Called on an instance, the instance plays no part.
    assert SlopeCalculator(rising, "v").calculate(other, "w", "manual") == -1.0
    assert SlopeCalculator.calculate(rising, "v", "scipy")[0] == pytest.approx(1.0)


@pytest.mark.parametrize("method, shown", [("Manual", "Manual"), (None, "None"), (3, "3")])
def test_calculate_rejects_unknown_methods(rising, method, shown):
    with pytest.raises(ValueError) as err:
        SlopeCalculator.calculate(rising, "v", method)
    assert str(err.value) == f"不支持的方法: {shown}。请选择: 'sklearn', 'scipy', 'numpy', 'manual'"


def test_calculate_builds_the_calculator_first(rising):
    with pytest.raises(KeyError):
        SlopeCalculator.calculate(rising, "nope", "Manual")


def test_one_row_calculator_gives_nan():
    assert math.isnan(SlopeCalculator(pd.DataFrame({"v": [0.2]}), "v").calculate_manual())
