import inspect
import math
import pickle
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from Velmora.Feature import Driftgauge as dg
from Velmora.Feature.Driftgauge import (
    PSICalculator,
    _calculate_single_psi,
    calculate_multigroup_psi_two_sets,
    calculate_multivar_psi_two_sets,
    calculate_psi,
    calculate_psi_within_dataset,
    calculate_within_psi,
)

sys.path.insert(0, str(Path(__file__).parent))
from psi_reference import single_psi, within_psi  # noqa: E402
from huge_values import HUGE, scaled_frames  # noqa: E402

DETAIL_COLS = ["expected_count", "actual_count", "expected_percent", "actual_percent", "psi_component"]


def term(a, e):
    return (a - e) * math.log(a / e)


@pytest.fixture
def months():
    """Three months of two variables; month 3 drifts upwards, x has missing values."""
    rng = np.random.default_rng(7)
    parts = []
    for m, shift in [(1, 0.0), (2, 0.1), (3, 0.8)]:
        x = rng.normal(shift, 1.0, 300)
        x[rng.random(300) < 0.05] = np.nan
        parts.append(pd.DataFrame({"month": m, "x": x, "z": rng.integers(0, 50, 300).astype(float) + shift * 10,
                                   "n": rng.integers(0, 30, 300) + int(shift * 10), "f": x.astype(np.float32)}))
    return pd.concat(parts, ignore_index=True)


# ---- the single-variable PSI -------------------------------------------------------------

ONE_TO_TEN = list(range(1, 11))


@pytest.mark.parametrize("expected, actual, buckets, psi", [
    # median 5.5 splits 1..10 into two halves
    (ONE_TO_TEN, [1, 2, 3, 7, 8, 9, 10, 10], 2, term(3 / 8, 0.5) + term(5 / 8, 0.5)),
    # the lower bin is empty on the actual side: its share is floored at 1e-6
    (ONE_TO_TEN, [6, 7, 8, 9], 2, term(1e-6, 0.5) + term(1.0, 0.5)),
    # one distinct expected value v: bins (-inf, v] and (v, inf], the second empty on the expected side
    ([3.0] * 4, [3.0, 3.0, 5.0, 9.0], 10, term(0.5, 1.0) + term(0.5, 1e-6)),
    (ONE_TO_TEN, ONE_TO_TEN, 10, 0.0),
    (ONE_TO_TEN, [1, 1, 1, 50], 1, 0.0),   # one bucket: a single bin (-inf, inf]
])
def test_single_psi_equals_the_hand_formula(expected, actual, buckets, psi):
    e = pd.Series(expected, name="v", dtype=float)
    a = pd.Series(actual, name="v", dtype=float)
    assert _calculate_single_psi(e, a, buckets) == pytest.approx(psi, rel=1e-12, abs=1e-15)


@pytest.mark.parametrize("buckets", [0, -10, -10**30])
def test_no_bucket_is_refused_not_read_as_no_shift(buckets):
    # A count below one bins nothing: it gave the single bin and a PSI of 0.0, which reads as no shift at all.
    e = pd.Series(ONE_TO_TEN, name="v", dtype=float)
    with pytest.raises(ValueError, match=r"^buckets must be at least 1$"):
        _calculate_single_psi(e, pd.Series([1, 1, 1, 50], name="v", dtype=float), buckets)


def _two_samples():
    e = pd.DataFrame({"v": np.arange(40.0), "g": ["a", "b"] * 20})
    return e, e.assign(v=e["v"] * 3)


@pytest.mark.parametrize("call", [
    pytest.param(lambda e, a: calculate_multivar_psi_two_sets(e, a, ["v"], buckets=0), id="multivar"),
    pytest.param(lambda e, a: calculate_multigroup_psi_two_sets(e, a, ["v"], buckets=0), id="multigroup"),
    pytest.param(lambda e, a: calculate_multigroup_psi_two_sets(e, a, ["v"], buckets=0, group_name="g"),
                 id="multigroup-grouped"),
    pytest.param(lambda e, a: calculate_multigroup_psi_two_sets(e, a, ["v"], buckets=-3, return_details=True),
                 id="multigroup-details"),
    pytest.param(lambda e, a: PSICalculator(buckets=0).calculate(e, a, ["v"]), id="PSICalculator"),
    pytest.param(lambda e, a: PSICalculator(buckets=0).calculate(e, a, ["v"], group_name="g"),
                 id="PSICalculator-grouped"),
])
def test_no_bucket_is_refused_by_every_psi_of_two_frames(call):
    # The variable lists took their own road past calculate_psi's check: a PSI of 0.0 for every variable and
    # group (or the binning's "nbins must be at least 1", naming an argument the caller never gave).
    e, a = _two_samples()
    with pytest.raises(ValueError, match=r"^buckets must be at least 1$"):
        call(e, a)


@pytest.mark.parametrize("settings", [
    {},
    {"buckets": 4, "equal_freq": False},
    {"precision": 1, "content": 1e-4},
    {"min_bin_prop": 0.25, "buckets": 10},   # at most 5 bins
    {"buckets": 40, "min_bin_prop": 0.0},    # many bins, some empty on one side
])
@pytest.mark.parametrize("column", ["x", "z", "n", "f"])
def test_single_psi_matches_the_pandas_reference(months, settings, column):
    e = months.loc[months.month == 1, column]
    a = months.loc[months.month == 3, column]
    psi, table = _calculate_single_psi(e, a, return_details=True, **settings)
    ref_psi, ref_table = single_psi(e, a, **settings)
    assert psi == ref_psi and isinstance(psi, np.float64)
    pd.testing.assert_frame_equal(table, ref_table)
    assert psi == table["psi_component"].sum()
    assert list(table.columns) == DETAIL_COLS


def test_rounding_edges_and_infinities():
    e = pd.Series([0.124, 0.126, 0.2, 0.3], name="v")
    # 0.124 and 0.126 are binned as 0.12 and 0.13 with two decimals
    _, table = _calculate_single_psi(e, e, buckets=2, precision=2, return_details=True)
    assert table["expected_count"].tolist() == [2, 2]
    # a value equal to a cut point belongs to the bin that ends there; -inf lies in no bin, +inf in the last
    cut = table.index[0].right
    a = pd.Series([cut, -np.inf, np.inf, np.nan], name="v")
    _, table = _calculate_single_psi(e, a, buckets=2, precision=2, return_details=True)
    assert table["actual_count"].tolist() == [1, 1]


def test_actual_half_rounds_to_even_onto_a_cut():
    # the cut is 0.12; with two decimals 0.125 rounds half to even, to 0.12, and so lies in the
    # bin that ends at the cut (half away from zero would give 0.13, the upper bin)
    e = pd.Series([0.1, 0.12, 0.12, 0.12, 0.3], name="v")
    a = pd.Series([0.125, 0.3], name="v")
    psi, table = _calculate_single_psi(e, a, buckets=2, precision=2, return_details=True)
    assert [iv.right for iv in table.index] == [0.12, np.inf]
    assert table["expected_count"].tolist() == [4, 1] and table["actual_count"].tolist() == [1, 1]
    assert psi == pytest.approx(term(0.5, 0.8) + term(0.5, 0.2), rel=1e-12) and round(psi, 3) == 0.416


@pytest.mark.parametrize("precision", [0, 1, 2, 5, 9, -1])
def test_actual_values_are_rounded_as_the_binning_engine_rounds(precision):
    halves = [0.125, -0.125, 2.5, -2.5, 0.5, -0.5, -0.3, 1.005, 0.015, 25.0, -35.0, 2.0**53 + 2, 1e17]
    rng = np.random.default_rng(precision + 10)
    e = pd.Series(np.round(rng.normal(0, 3, 200), 2), name="v")
    a = pd.Series(halves + list(rng.normal(0, 3, 50)), name="v")
    for buckets in [10, 40]:
        got = _calculate_single_psi(e, a, buckets=buckets, min_bin_prop=0.0, precision=precision, return_details=True)
        want = single_psi(e, a, buckets=buckets, min_bin_prop=0.0, precision=precision)
        pd.testing.assert_frame_equal(got[1], want[1])


@pytest.mark.parametrize("expected", [[1.0, np.nan], [1.0], [np.nan, np.nan, 1.0]])
def test_an_expected_sample_of_one_value_has_two_bins(expected, monkeypatch):
    # One value v, on one row: the bins (-inf, v] and (v, inf], the second empty on the expected side,
    # whether or not the binning engine is called.
    e, a = pd.Series(expected, name="v"), pd.Series([1.0, 2.0, 0.5], name="v")
    direct = _calculate_single_psi(e, a, return_details=False)
    assert direct == 4.374108408903174 == pytest.approx(term(2 / 3, 1.0) + term(1 / 3, 1e-6), rel=1e-12)
    psi, table = _calculate_single_psi(e, a, return_details=True)   # the bins' labels come from the call
    assert psi == direct
    assert table["expected_count"].tolist() == [1, 0] and table["actual_count"].tolist() == [2, 1]
    assert calculate_multivar_psi_two_sets(pd.DataFrame({"v": e}), pd.DataFrame({"v": a}), ["v"])["psi"].tolist() == [direct]
    real = dg.quick_binning
    monkeypatch.setattr(dg, "quick_binning", lambda *args, **kwargs: real(*args, **kwargs))
    assert _calculate_single_psi(e, a, return_details=False) == direct


def test_identical_samples_and_default_caps():
    s = pd.Series(np.arange(1000.0), name="v")
    psi, table = _calculate_single_psi(s, s, buckets=100, return_details=True)
    assert psi == 0.0 and (table["psi_component"] == 0).all()
    assert len(table) == 20   # min_bin_prop 0.05 caps the bins at 20


def test_a_side_without_values_gives_nan_not_stable():
    e = pd.Series([1.0, 2.0, 3.0, 4.0], name="v")
    missing = pd.Series([np.nan, np.nan], name="v")
    psi, table = _calculate_single_psi(e, missing, return_details=True)
    assert np.isnan(psi)
    assert (table["actual_count"] == 0).all() and table["actual_percent"].isna().all()
    psi, table = _calculate_single_psi(missing, e, return_details=True)
    assert np.isnan(psi) and table.empty and list(table.columns) == DETAIL_COLS
    assert np.isnan(calculate_psi(pd.DataFrame({"v": e}), pd.DataFrame({"v": missing}), "v"))


@pytest.mark.parametrize("call, error, text", [
    (lambda s: _calculate_single_psi(s, s, buckets="10"), TypeError,
     "Argument 'buckets' has incorrect type (expected int, got str)"),
    (lambda s: _calculate_single_psi(s, s, precision=None), TypeError,
     "Argument 'precision' has incorrect type (expected int, got NoneType)"),
    (lambda s: _calculate_single_psi(s, s, content="x"), TypeError, "must be real number, not str"),
    (lambda s: _calculate_single_psi(s, s.rename(None)), KeyError, "None"),
    (lambda s: calculate_psi(s.to_frame(), s.to_frame(), ["v"]), TypeError,
     "Argument 'target_col' has incorrect type (expected str, got list)"),
    (lambda s: calculate_multivar_psi_two_sets(s.to_frame(), s.to_frame(), {"v"}), TypeError,
     "Argument 'varlist' has incorrect type (expected list, got set)"),
    (lambda s: calculate_multivar_psi_two_sets(s.to_frame(), s.to_frame(), []), ValueError, "No objects"),
    (lambda s: calculate_within_psi(s.to_frame(), "v", "v", benchmark_display_name=1), TypeError,
     "Argument 'benchmark_display_name' has incorrect type (expected str, got int)"),
    (lambda s: calculate_psi_within_dataset(s.to_frame(), "v", {"v"}), TypeError,
     "Argument 'varlist' has incorrect type (expected list, got set)"),
    (lambda s: calculate_multigroup_psi_two_sets(s.to_frame(), s.to_frame(), ["v"], group_name=1), TypeError,
     "Argument 'group_name' has incorrect type (expected str, got int)"),
    (lambda s: PSICalculator().calculate(s.to_frame(), s.to_frame(), "v"), TypeError,
     "Argument 'varlist' has incorrect type (expected list, got str)"),
])
def test_argument_errors(call, error, text):
    with pytest.raises(error, match=None) as info:
        call(pd.Series([1.0, 2.0, 3.0], name="v"))
    assert text in str(info.value)


def test_settings_are_converted():
    e = pd.Series(np.arange(100.0), name="v")
    a = pd.Series(np.arange(100.0) ** 1.1, name="v")
    assert _calculate_single_psi(e, a, 5.9, None, 0, 0.05, 1e-6, 5.0) == _calculate_single_psi(e, a, 5, False)
    assert isinstance(_calculate_single_psi(e, a, return_details=[1]), tuple)


# ---- one column overall, by group, over a variable list ----------------------------------

def test_calculate_psi_by_group(months):
    expected = months[months.month < 3].assign(seg=lambda d: np.where(d.index % 2, "a", "b"))
    actual = months[months.month > 1].assign(seg=lambda d: np.where(d.index % 2, "a", "b"))
    actual.loc[actual.index[:5], "seg"] = None    # left out of every group
    expected.loc[expected.index[:3], "month"] = 9  # a group found on the expected side only
    before = actual.copy()
    table = calculate_psi(expected, actual, "x", group_by=["month", "seg"])
    assert actual.equals(before)
    keys = sorted({*zip(expected.month, expected.seg), *zip(actual.month.dropna(), actual.seg.dropna())})
    assert list(table.index) == keys and list(table.columns) == ["psi"]
    for month, seg in keys:
        e = expected[(expected.month == month) & (expected.seg == seg)]
        a = actual[(actual.month == month) & (actual.seg == seg)]
        want = 999999 if e.empty or a.empty else single_psi(e.x, a.x)[0]
        assert table.loc[(month, seg), "psi"] == pytest.approx(want, rel=1e-12)
    assert table.loc[(9, "a"), "psi"] == 999999 and table["psi"].dtype == float

    psi, tables = calculate_psi(expected, actual, "x", group_by="month", return_details=True)
    assert list(psi) == [(1,), (2,), (3,), (9,)] and psi[(1,)] == 999999 and psi[(9,)] == 999999
    assert list(tables) == [(2,)]
    pd.testing.assert_frame_equal(
        calculate_psi(expected, actual, "x", group_by="month"),
        calculate_psi(expected, actual, "x", group_by=["month"]))
    assert calculate_psi(months, months, "x") == _calculate_single_psi(months.x, months.x)


def test_calculate_psi_without_groups():
    frame = pd.DataFrame({"x": [1.0, 2.0], "g": [np.nan, np.nan]})
    table = calculate_psi(frame, frame, "x", group_by="g")
    assert table.empty and list(table.columns) == ["psi"]
    assert calculate_psi(frame, frame, "x", group_by="g", return_details=True) == ({}, {})


def test_multivar_table(months):
    expected, actual = months[months.month == 1], months[months.month == 3]
    table = calculate_multivar_psi_two_sets(expected, actual, ["z", "x"], buckets=5, content=1e-4)
    assert list(table.columns) == ["psi", "var"] and list(table.index) == [0, 0]
    assert table["var"].tolist() == ["z", "x"]
    for var, psi in zip(table["var"], table["psi"]):
        assert psi == calculate_psi(expected, actual, var, buckets=5, content=1e-4)
    grouped = calculate_multivar_psi_two_sets(months, months.assign(x=months.x * 1.2), ["x", "z"], group_by="month")
    assert grouped["var"].tolist() == ["x"] * 3 + ["z"] * 3
    assert list(grouped.index) == [(1,), (2,), (3,)] * 2


def test_multivar_table_is_the_stack_of_one_row_tables(months):
    """Without groups the table equals the concatenation of one one-row table per variable."""
    expected, actual = months[months.month == 1], months[months.month == 2]
    for varlist in (["x"], ["x", "z", "n"]):
        stack = []
        for var in varlist:
            one = pd.DataFrame({"psi": [calculate_psi(expected, actual, var)]})
            one["var"] = var
            stack.append(one)
        pd.testing.assert_frame_equal(calculate_multivar_psi_two_sets(expected, actual, varlist), pd.concat(stack),
                                      check_index_type=True, check_exact=True)


# ---- expected bins made without the binning engine's call ----------------------------------

def _columns(kind, rng):
    """Expected and actual values of one kind, as float series named "v"."""
    n = 600
    if kind == "normal":
        e, a = rng.normal(0, 1, n), rng.normal(0.3, 1.2, n)
    elif kind == "ties":
        e, a = rng.integers(0, 4, n).astype(float), rng.integers(1, 6, n).astype(float)
    elif kind == "one value":
        e, a = np.full(n, 2.5), rng.normal(2.5, 1, n)
    elif kind == "infinities":
        e, a = rng.normal(0, 1, n), rng.normal(0, 1, n)
        e[::9], e[::13], a[::7], a[::11] = np.inf, -np.inf, np.inf, -np.inf
    elif kind == "half at a cut point":
        e = np.where(rng.random(n) < 0.5, 1e-5, rng.normal(0, 1, n))
        a = np.where(rng.random(n) < 0.3, 1e-5, rng.normal(0, 1, n))
    elif kind == "huge":    # edges too large for the cut's labels to tell apart
        e, a = rng.normal(0, 1, n) * 1e306, rng.normal(0, 1, n) * 1e306
    elif kind == "all missing":
        e, a = np.full(n, np.nan), rng.normal(0, 1, n)
    e, a = e.copy(), a.copy()
    e[rng.random(n) < 0.05] = np.nan
    a[rng.random(n) < 0.05] = np.nan
    return pd.Series(e, name="v"), pd.Series(a, name="v")


@pytest.mark.filterwarnings("ignore:invalid value encountered:RuntimeWarning")   # percentiles of infinities
@pytest.mark.parametrize("settings", [{}, {"equal_freq": False}, {"precision": 0}, {"precision": 9, "buckets": 30},
                                      {"buckets": 1}, {"min_bin_prop": 0.0, "buckets": 25}])
@pytest.mark.parametrize("kind", ["normal", "ties", "one value", "infinities", "half at a cut point", "huge",
                                  "all missing"])
def test_expected_bins_equal_those_of_the_engine_call(kind, settings, monkeypatch):
    """While quick_binning is the engine's own, the expected sample is binned without calling it; every
    PSI (or error) equals what calling it gives."""
    e, a = _columns(kind, np.random.default_rng(len(kind)))
    frame_e = pd.DataFrame({"v": e, "w": e * 2, "month": 0})
    frame_a = pd.DataFrame({"v": a, "w": a * 2, "month": 1})
    both = pd.concat([frame_e, frame_a], ignore_index=True)
    runs = {
        "single": lambda: _calculate_single_psi(e, a, **settings),
        "two sets": lambda: calculate_multivar_psi_two_sets(frame_e, frame_a, ["v", "w"], **settings),
        "within": lambda: calculate_psi_within_dataset(both, "month", ["v", "w"], benchmark=0, **settings),
    }

    def outcome(run):
        try:
            return run()
        except Exception as err:   # the engine's errors must come out the same
            return type(err), str(err)
    direct = {name: outcome(run) for name, run in runs.items()}
    real = dg.quick_binning
    monkeypatch.setattr(dg, "quick_binning", lambda *args, **kwargs: real(*args, **kwargs))
    called = {name: outcome(run) for name, run in runs.items()}
    for name in runs:
        if isinstance(called[name], pd.DataFrame):
            pd.testing.assert_frame_equal(direct[name], called[name], check_exact=True)
        elif isinstance(called[name], tuple):
            assert direct[name] == called[name]
        else:
            assert direct[name] == called[name] or (np.isnan(direct[name]) and np.isnan(called[name]))


@pytest.mark.parametrize("kind, dtype", [("spread", "float64"), ("two clusters", "float64"), ("spread", "Float64")])
@pytest.mark.parametrize("settings", [{}, {"equal_freq": False, "buckets": 8}, {"precision": 2}])
def test_values_near_the_largest_float_give_the_psi_of_any_other(kind, dtype, settings):
    # The expected sample's bins failed with "bins must increase monotonically." (rounding the values
    # overflowed); the scaled samples give the PSI of the samples themselves, on scaled edges.
    frames = scaled_frames(kind, dtype, groups=2)
    got = []
    for f in frames:
        psi, details = calculate_psi(f[f.g == "a"], f[f.g == "b"], "x", return_details=True, **settings)
        within = calculate_within_psi(f, "g", "x", benchmark="a", return_details=True, **settings)
        stacked = calculate_psi_within_dataset(f, "g", ["x"], benchmark="a", **settings)
        got.append((psi, within["psi"], stacked, [details] + list(within["details"].values())))
    small, huge = got
    assert np.isfinite(small[0]) and huge[0] == small[0]
    pd.testing.assert_frame_equal(huge[1], small[1], check_exact=True)
    pd.testing.assert_frame_equal(huge[2], small[2], check_exact=True)
    for a, b in zip(small[3], huge[3]):
        assert len(a) >= 2
        pd.testing.assert_frame_equal(a.reset_index(drop=True), b.reset_index(drop=True), check_exact=True)
        names_small, names_huge = (pd.IntervalIndex(t.index.categories) for t in (a, b))
        np.testing.assert_array_equal(names_huge.left, names_small.left * HUGE)
        np.testing.assert_array_equal(names_huge.right, names_small.right * HUGE)


def test_a_replaced_bin_cap_of_the_engine_decides_the_bins(months, monkeypatch):
    from Velmora.Core import Cutwright as cw
    e, a = months.x[months.month == 1], months.x[months.month == 3]
    two_bins = _calculate_single_psi(e, a, buckets=2)
    assert two_bins != _calculate_single_psi(e, a)
    monkeypatch.setattr(cw, "get_max_nbins", lambda data, nbins, min_bin_prop=0.05: 2)
    assert _calculate_single_psi(e, a) == two_bins
    table = calculate_multivar_psi_two_sets(months[months.month == 1], months[months.month == 3], ["x"])
    assert table["psi"].tolist() == [two_bins]


# ---- within one frame, against a benchmark -----------------------------------------------

def test_within_psi_against_a_benchmark_month(months):
    table = calculate_within_psi(months, "month", "x", benchmark=1, benchmark_display_name="base")
    ref = within_psi(months, "month", "x", 1)
    assert list(table.columns) == ["month", "psi"]
    assert table["month"].tolist() == ["base", 2, 3]
    assert table["psi"].tolist() == [0, *ref.values()]
    assert table["psi"].iloc[2] > 0.25 > table["psi"].iloc[1]

    out = calculate_within_psi(months, "month", "x", benchmark=1, return_details=True)
    assert list(out) == ["psi", "details"] and list(out["details"]) == [2, 3]
    psi, ref_table = single_psi(months.x[months.month == 1], months.x[months.month == 3])
    pd.testing.assert_frame_equal(out["details"][3], ref_table)


@pytest.mark.parametrize("base, labels", [
    (None, [1, 2, 3]),                               # the whole frame
    (lambda d: d["month"] == 1, [1, 2, 3]),          # rows chosen by a function; nothing excluded
    (2, [1, 3]),
])
def test_within_psi_benchmarks(months, base, labels):
    table = calculate_within_psi(months, "month", "z", benchmark=base, buckets=6)
    ref = within_psi(months, "month", "z", base, buckets=6)
    assert table["month"].tolist() == labels == list(ref)
    assert table["psi"].tolist() == pytest.approx(list(ref.values()), rel=1e-12)


def test_within_psi_missing_labels_and_missing_benchmark(months):
    data = months.assign(month=months.month.astype(float))
    data.loc[data.index[::7], "month"] = np.nan
    table = calculate_within_psi(data, "month", "x", benchmark=1.0)
    ref = within_psi(data, "month", "x", 1.0)
    # rows without a label form a group of their own (here the first seen) and get their real PSI
    assert table["psi"].tolist() == pytest.approx(list(ref.values()), rel=1e-12)
    assert np.isnan(table["month"].iloc[0]) and table["psi"].iloc[0] > 0
    # a benchmark that no row has: nothing to compare against, refused by name (it gave NaN for every group)
    with pytest.raises(ValueError, match=r"^benchmark 42\.0 is no group of column 'month': no row to compare"):
        calculate_within_psi(data, "month", "x", benchmark=42.0)


def test_psi_within_dataset_stacks_sorted_tables(months):
    shuffled = months.sample(frac=1.0, random_state=3)
    out = calculate_psi_within_dataset(shuffled, "month", ["x", "z"], benchmark=2)
    assert list(out.columns) == ["month", "psi", "var"] and list(out.index) == [0, 1, 0, 1]
    assert out["month"].tolist() == [1, 3, 1, 3] and out["var"].tolist() == ["x", "x", "z", "z"]
    for var in ["x", "z"]:
        ref = within_psi(shuffled, "month", var, 2)
        got = out[out["var"] == var]
        assert got["psi"].tolist() == pytest.approx([ref[1], ref[3]], rel=1e-12)


@pytest.mark.parametrize("call", [
    lambda e, a: calculate_psi(e, a, "x"),
    lambda e, a: calculate_multivar_psi_two_sets(e, a, ["x"]),
    lambda e, a: calculate_multigroup_psi_two_sets(e, a, ["x"], group_name="month"),
    lambda e, a: calculate_multigroup_psi_two_sets(e, a, ["x"], return_details=True),
], ids=["psi", "multivar", "multigroup", "details"])
def test_complex_actual_values_are_refused_by_name(months, call):
    """Complex numbers on the actual side only were counted by their real parts without a word."""
    actual = months.assign(x=months["x"] + 0.5j)
    with pytest.raises(TypeError) as info:
        call(months, actual)
    assert str(info.value) == "column 'x' is not numeric (dtype complex128)"


@pytest.mark.parametrize("replaced", [None, "calculate_psi", "calculate_within_psi"])
@pytest.mark.parametrize("call, name", [
    (lambda m: calculate_within_psi(m.iloc[:0], "month", "x", benchmark=1), "data"),
    (lambda m: calculate_psi_within_dataset(m.iloc[:0], "month", ["x", "z"], benchmark=1), "data"),
    (lambda m: calculate_multigroup_psi_two_sets(m, m.iloc[:0], ["x"], group_name="month"), "actual_df"),
    (lambda m: calculate_multigroup_psi_two_sets(m.iloc[:0], m, ["x"], group_name="month"), "expected_df"),
    (lambda m: PSICalculator().calculate(m.iloc[:0], m, ["x"], return_details=True), "expected_df"),
], ids=["within", "within dataset", "multigroup actual", "multigroup expected", "calculator"])
def test_a_frame_without_rows_is_refused_by_name(months, monkeypatch, call, name, replaced):
    """A frame without rows has no group and no distribution: refused by name (the tables of no
    group came back without a word), on the batched path and through a replaced function alike."""
    if replaced:
        real = getattr(dg, replaced)
        monkeypatch.setattr(dg, replaced, lambda *a, **k: real(*a, **k))
    with pytest.raises(ValueError) as info:
        call(months)
    assert str(info.value) == f"{name} has no rows"


# ---- multigroup two sets and the calculator ----------------------------------------------

@pytest.fixture
def two_sets(months):
    expected = months[months.month == 1].drop(columns="month")
    actual = months[months.month > 1].assign(channel=lambda d: np.where(d.index % 3 == 0, "web", "app"))
    actual.loc[actual.index[::10], "channel"] = None
    return expected, actual


def test_multigroup_details_by_group(two_sets):
    expected, actual = two_sets
    before = actual.copy()
    out = calculate_multigroup_psi_two_sets(expected, actual, ["x", "z"], group_name="channel", return_details=True)
    assert actual.equals(before)
    psi, details = out["psi"], out["details"]
    assert list(psi.columns) == ["channel", "var", "psi"]
    assert psi["channel"].tolist() == ["__NULL__"] * 2 + ["app"] * 2 + ["web"] * 2
    assert psi["var"].tolist() == ["x", "z"] * 3
    filled = actual.channel.fillna("__NULL__")
    for row in psi.itertuples():
        want = single_psi(expected[row.var], actual.loc[filled == row.channel, row.var])[0]
        assert row.psi == pytest.approx(want, rel=1e-12)
    assert list(details.columns) == ["bin", *DETAIL_COLS, "channel", "var"]
    assert list(details.index) == list(range(len(details)))
    one = details[(details.channel == "web") & (details["var"] == "x")]
    _, ref = single_psi(expected.x, actual.loc[filled == "web", "x"])
    np.testing.assert_array_equal(one["psi_component"], ref["psi_component"])
    assert one["bin"].tolist() == list(ref.index)
    # the grouped summary is the PSI table of the details path, not None
    pd.testing.assert_frame_equal(
        calculate_multigroup_psi_two_sets(expected, actual, ["x", "z"], group_name="channel"), psi)


def test_multigroup_without_group(two_sets):
    expected, actual = two_sets
    out = calculate_multigroup_psi_two_sets(expected, actual, ["x", "z"], return_details=True)
    assert list(out["psi"].columns) == ["var", "psi"]
    assert list(out["details"].columns) == ["bin", *DETAIL_COLS, "var"]
    summary = calculate_multigroup_psi_two_sets(expected, actual, ["x", "z"], group_by="month")
    pd.testing.assert_frame_equal(summary, calculate_multivar_psi_two_sets(expected, actual, ["x", "z"]))
    assert summary["psi"].tolist() == pytest.approx(out["psi"]["psi"].tolist(), rel=1e-12)
    empty = calculate_multigroup_psi_two_sets(expected, actual, [], group_name="channel", return_details=True)
    assert empty["psi"].shape == (0, 0)
    assert list(empty["details"].columns) == ["bin", *DETAIL_COLS, "channel", "var"] and empty["details"].empty


def test_multigroup_group_by_with_details_fails_at_entry(two_sets, monkeypatch):
    expected, actual = two_sets
    calls = []
    monkeypatch.setattr(dg, "quick_binning", lambda *a, **k: calls.append(1))
    for group_name in [None, "channel"]:
        with pytest.raises(ValueError, match="group_by"):
            calculate_multigroup_psi_two_sets(expected, actual, ["x"], group_by="month", group_name=group_name,
                                              return_details=True)
    assert calls == []


def test_psi_calculator(two_sets):
    expected, actual = two_sets
    calc = PSICalculator(buckets=5.9, equal_freq=0)
    assert vars(calc) == {"buckets": 5, "equal_freq": False, "min_bin_prop": 0.05, "content": 1e-6, "precision": 5}
    got = calc.calculate(expected, actual, ["x"], group_name="channel")
    want = calculate_multigroup_psi_two_sets(expected, actual, ["x"], buckets=5, equal_freq=False,
                                             group_name="channel")
    pd.testing.assert_frame_equal(got, want)
    calc.buckets = 3   # read again at every call
    assert calc.calculate(expected, actual, ["x"])["psi"].iloc[0] == calculate_psi(expected, actual, "x", buckets=3,
                                                                                    equal_freq=False)
    clone = pickle.loads(pickle.dumps(calc))
    assert type(clone) is PSICalculator and vars(clone) == vars(calc)

    class Tuned(PSICalculator):
        pass
    assert isinstance(Tuned(), PSICalculator) and PSICalculator.__mro__[1:] == (object,)


def test_module_surface():
    public = ["PSICalculator", "_calculate_single_psi", "calculate_psi", "calculate_within_psi",
              "calculate_psi_within_dataset", "calculate_multivar_psi_two_sets", "calculate_multigroup_psi_two_sets"]
    names = [n for n in vars(dg) if not n.startswith("__")]
    assert names[-7:] == public
    assert {"np", "pd", "tqdm", "quick_binning", "Dict", "Optional", "Callable"} <= set(names)
    assert str(inspect.signature(calculate_within_psi)) == (
        "(data, grp_name, target_col, benchmark=None, equal_freq=True, buckets=10, return_details=False, "
        "min_bin_prop=0.05, content=1e-06, precision=5, benchmark_display_name=None)")
    assert str(inspect.signature(PSICalculator.calculate)) == (
        "(self, expected_df, current_data, varlist, group_by=None, group_name=None, return_details=False)")
    assert pickle.loads(pickle.dumps(calculate_psi)) is calculate_psi


def test_binning_engine_is_found_on_the_module(monkeypatch):
    seen = []
    real = dg.quick_binning

    def spy(*args, **kwargs):
        seen.append(kwargs["nbins"])
        return real(*args, **kwargs)
    monkeypatch.setattr(dg, "quick_binning", spy)
    s = pd.Series(np.arange(50.0), name="v")
    _calculate_single_psi(s, s, buckets=4)
    assert seen == [4]


# ---- calls between the module's functions go through the module -------------------------

WITHIN_KW = ("target_col", "buckets", "equal_freq", "return_details", "min_bin_prop", "content", "precision")
DATASET_KW = ("data", "grp_name", "benchmark", "target_col", "buckets", "equal_freq", "return_details",
              "min_bin_prop", "content", "precision")
MULTI_KW = ("expected", "actual", "target_col", "group_by", "buckets", "equal_freq", "return_details",
            "min_bin_prop", "content", "precision")


@pytest.mark.parametrize("name, run, n_calls, n_args, keywords", [
    ("calculate_psi", lambda m, e, a: calculate_within_psi(m, "month", "x", benchmark=1, return_details=True), 2, 2,
     WITHIN_KW),
    ("calculate_psi", lambda m, e, a: calculate_within_psi(m, "month", "z", benchmark=lambda d: d.month == 2), 3, 2,
     WITHIN_KW),
    ("_calculate_single_psi", lambda m, e, a: calculate_within_psi(m, "month", "x"), 3, 8, ()),
    ("calculate_within_psi", lambda m, e, a: calculate_psi_within_dataset(m, "month", ["x", "z"], 2), 2, 0,
     DATASET_KW),
    ("calculate_psi", lambda m, e, a: calculate_psi_within_dataset(m, "month", ["x", "z"], 2), 4, 2, WITHIN_KW),
    ("calculate_psi", lambda m, e, a: calculate_multigroup_psi_two_sets(e, a, ["x", "z"], group_name="channel",
                                                                        return_details=True), 6, 0, MULTI_KW),
    ("calculate_psi", lambda m, e, a: calculate_multigroup_psi_two_sets(e, a, ["x", "z"], group_name="channel"), 6, 0,
     MULTI_KW),
    ("calculate_psi", lambda m, e, a: calculate_multigroup_psi_two_sets(e, a, ["x", "z"], return_details=True), 2, 0,
     MULTI_KW),
    ("calculate_psi", lambda m, e, a: calculate_multivar_psi_two_sets(e, a, ["x", "z"]), 2, 0,
     ("expected", "actual", "target_col", "group_by", "return_details", "buckets", "equal_freq", "min_bin_prop",
      "content", "precision")),
])
def test_replaced_module_functions_are_the_ones_called(months, two_sets, monkeypatch, name, run, n_calls, n_args,
                                                       keywords):
    expected, actual = two_sets
    before = actual.copy()
    want = run(months, expected, actual)
    real, calls = getattr(dg, name), []

    def spy(*args, **kwargs):
        calls.append((len(args), tuple(kwargs)))
        return real(*args, **kwargs)
    monkeypatch.setattr(dg, name, spy)
    got = run(months, expected, actual)
    assert calls == [(n_args, keywords)] * n_calls
    if isinstance(want, dict):
        pd.testing.assert_frame_equal(got["psi"], want["psi"])
        if isinstance(want["details"], dict):
            assert list(got["details"]) == list(want["details"])
            for key in want["details"]:
                pd.testing.assert_frame_equal(got["details"][key], want["details"][key])
        else:
            pd.testing.assert_frame_equal(got["details"], want["details"])
    else:
        pd.testing.assert_frame_equal(got, want)
    assert actual.equals(before)


def test_a_replacement_decides_the_result(months):
    with pytest.MonkeyPatch.context() as mp:
        mp.setattr(dg, "calculate_psi", lambda *args, **kwargs: 0.5)
        table = calculate_within_psi(months, "month", "x", benchmark=1, benchmark_display_name="base")
    assert table["psi"].tolist() == [0, 0.5, 0.5]


@pytest.mark.parametrize("call, text", [
    (lambda f, S, L: calculate_psi(f, f, S("v")), "expected str, got S"),
    (lambda f, S, L: calculate_within_psi(f, S("v"), "v"), "expected str, got S"),
    (lambda f, S, L: calculate_multivar_psi_two_sets(f, f, L(["v"])), "expected list, got L"),
])
def test_subclasses_of_builtin_types_are_refused_with_a_note(call, text):
    class S(str):
        pass

    class L(list):
        pass
    with pytest.raises(TypeError, match=text) as info:
        call(pd.DataFrame({"v": [1.0, 2.0]}), S, L)
    assert any("Subclasses of built-in types are refused" in note for note in info.value.__notes__)


def test_a_missing_benchmark_label_still_compares_unequal():
    # the object column holds numpy's nan itself; nan != nan, so no row is the benchmark's: nothing to compare
    # the groups with, which is refused by name (it gave NaN for every group)
    data = pd.DataFrame({"g": np.array(["a", np.nan, "a", np.nan], dtype=object), "v": [1.0, 2.0, 3.0, 4.0]})
    with pytest.raises(ValueError, match=r"^benchmark nan is no group of column 'g': no row to compare the groups with$"):
        calculate_within_psi(data, "g", "v", benchmark=np.nan)


@pytest.mark.parametrize("benchmark, labels", [("a", ["b", None]), (None, ["a", "b", None])])
def test_a_missing_text_group_is_labelled_none_on_every_line(benchmark, labels):
    # A text column built with None: pandas 3 keeps it in its str dtype, whose missing cell is nan.
    # Its group is None on both lines, and it is compared with the whole frame as every other group is
    # (a benchmark of None is the whole frame, not the missing group).
    data = pd.DataFrame({"g": ["a"] * 15 + ["b"] * 15 + [None] * 10, "v": np.arange(40.0)})
    table = calculate_within_psi(data, "g", "v", benchmark=benchmark, return_details=True)
    assert table["psi"]["g"].tolist() == labels and list(table["details"]) == labels
    stacked = calculate_psi_within_dataset(data, "g", ["v"], benchmark=benchmark)
    assert stacked["g"].tolist() == labels
    assert stacked["psi"].tolist() == table["psi"]["psi"].tolist()


# A group column of texts whose missing rows are marked in another way than the plain column's None.
MISSING_TEXT_FORMS = {
    "objects NaN": lambda cells: pd.Series([np.nan if c is None else c for c in cells], dtype=object),
    "objects NA": lambda cells: pd.Series([pd.NA if c is None else c for c in cells], dtype=object),
    "objects mixed": lambda cells: pd.Series([[None, np.nan, pd.NA][i % 3] if c is None else c
                                              for i, c in enumerate(cells)], dtype=object),
    "string": lambda cells: pd.Series(cells, dtype="string"),
    "categorical": lambda cells: pd.Series(cells, dtype="category"),
}


def _by_calls(call):
    """`call` with the module's calculate_psi replaced by a wrapper: the tables come from one call per group."""
    def run(*args):
        with pytest.MonkeyPatch.context() as mp:
            mp.setattr(dg, "calculate_psi", lambda *a, real=dg.calculate_psi, **k: real(*a, **k))
            return call(*args)
    return run


MISSING_GROUP_CALLS = {
    "within": lambda d, e: calculate_within_psi(d, "g", "x", buckets=4),
    "within a": lambda d, e: calculate_within_psi(d, "g", "x", benchmark="a", buckets=4, return_details=True),
    "within by calls": _by_calls(lambda d, e: calculate_within_psi(d, "g", "x", buckets=4, return_details=True)),
    "within dataset": lambda d, e: calculate_psi_within_dataset(d, "g", ["x", "z"], buckets=4),
    "within dataset b": lambda d, e: calculate_psi_within_dataset(d, "g", ["x"], benchmark="b", buckets=4),
    "multigroup": lambda d, e: calculate_multigroup_psi_two_sets(e, d, ["x"], group_name="g", buckets=4),
    "multigroup details": lambda d, e: calculate_multigroup_psi_two_sets(e, d, ["x"], group_name="g", buckets=4,
                                                                         return_details=True),
    "multigroup by calls": _by_calls(lambda d, e: calculate_multigroup_psi_two_sets(e, d, ["x"], group_name="g",
                                                                                    buckets=4)),
}


@pytest.mark.parametrize("form", MISSING_TEXT_FORMS)
@pytest.mark.parametrize("call", MISSING_GROUP_CALLS)
def test_a_missing_text_group_in_any_form_gives_the_plain_columns_tables(months, form, call):
    # The rows missing a group, as NaN, pd.NA or several markers in one column, of a nullable or categorical
    # column of texts, are the one missing group of the plain column of texts (None where missing): the same
    # groups, labels, order and PSIs. A missing group marked NaN or pd.NA was compared while one marked None was
    # left out; pd.NA failed on a benchmark value; a categorical could not take the multigroup's "__NULL__".
    data = months[months.month > 1].reset_index(drop=True)
    cells = [None if i % 7 == 3 else "ab"[i % 2] for i in range(len(data))]
    plain, kind = data.assign(g=pd.Series(cells, dtype=object)), data.assign(g=MISSING_TEXT_FORMS[form](cells))
    expected = months[months.month == 1]
    before = kind["g"].copy()
    got, want = (_frames(MISSING_GROUP_CALLS[call](d, expected)) for d in (kind, plain))
    assert list(got) == list(want)
    for key, table in want.items():
        if "g" in table:
            assert got[key]["g"].tolist() == table["g"].tolist()  # None is the label, not NaN
        pd.testing.assert_frame_equal(got[key], table, check_dtype=False, check_categorical=False, check_exact=True)
    pd.testing.assert_series_equal(kind["g"], before)


# The group calls above and the PSI of two frames by group, with a group column of Arrow's bools.
# (A benchmark group is the key True, which the floats 0 and 1 hold as 1.0.)
ARROW_BOOL_GROUP_CALLS = {
    **{k: v for k, v in MISSING_GROUP_CALLS.items() if k not in ("within a", "within dataset b")},
    "within True": lambda d, e: calculate_within_psi(d, "g", "x", benchmark=True, buckets=4, return_details=True),
    "within dataset True": lambda d, e: calculate_psi_within_dataset(d, "g", ["x"], benchmark=True, buckets=4),
    "psi by group": lambda d, e: calculate_psi(d, d.iloc[::-1], "x", group_by="g", buckets=4),
    "multivar": lambda d, e: calculate_multivar_psi_two_sets(d, d.iloc[::-1], ["x"], group_by="g", buckets=4)}


@pytest.mark.parametrize("kind", ["bool", "dictionary bool", "bool missing", "boolean"])
@pytest.mark.parametrize("call", ARROW_BOOL_GROUP_CALLS)
def test_a_group_of_arrow_or_nullable_bools_gives_the_plain_columns_tables(months, kind, call):
    # Arrow's bools group the rows as their plain column: numpy's bools (they were keyed 0.0 and 1.0, a
    # dtype the caller never gave), or beside a missing key the floats 0 and 1, as bools held as objects.
    # pandas' nullable bools without a missing key too (the PSI by group keyed them np.False_, the
    # benchmark tables by the dtype boolean).
    data = months[months.month > 1].reset_index(drop=True)
    cells = [None if "missing" in kind and i % 7 == 3 else i % 2 == 0 for i in range(len(data))]
    plain = pd.Series([np.nan if c is None else float(c) for c in cells]) if "missing" in kind \
        else pd.Series(cells, dtype=bool)
    if kind == "boolean":
        given = data.assign(g=pd.Series(cells, dtype="boolean"))
    else:
        pa = pytest.importorskip("pyarrow")
        array = pa.array(cells, type=pa.bool_())
        if kind.startswith("dictionary"):
            array = array.dictionary_encode()
        given = data.assign(g=pd.Series(pd.arrays.ArrowExtensionArray(array)))
    before = given["g"].copy()
    expected = months[months.month == 1]
    got, want = (_frames(ARROW_BOOL_GROUP_CALLS[call](d, expected)) for d in (given, data.assign(g=plain)))
    assert list(got) == list(want)
    for key, table in want.items():
        # True, not 1.0: a key is compared as it prints
        assert [repr(v) for v in got[key].index] == [repr(v) for v in table.index]
        if "g" in table:
            assert [repr(v) for v in got[key]["g"]] == [repr(v) for v in table["g"]]
        pd.testing.assert_frame_equal(got[key], table, check_exact=True)
    pd.testing.assert_series_equal(given["g"], before)


def _frames(result):
    """The frames of a result by where they are: the table itself, or {"psi": ..., "details": ...}, whose details
    are one frame or a frame per group."""
    if not isinstance(result, dict):
        return {"table": result}
    details = result["details"]
    return {"psi": result["psi"], **({f"details {k!r}": v for k, v in details.items()} if isinstance(details, dict)
                                     else {"details": details})}


@pytest.mark.parametrize("dtype", ["Int64", "Float64", "boolean", "float64"])
def test_multigroup_group_of_nullable_numbers_with_a_missing_value(two_sets, dtype):
    # The rows missing a group form the group "__NULL__" beside the others, as in a column of objects; a nullable
    # column could not take the text ("Invalid value '__NULL__' for dtype Int64").
    expected, actual = two_sets
    cells = [None if i % 10 == 0 else (i % 3 == 0 if dtype == "boolean" else i % 3) for i in range(len(actual))]
    got, want = (calculate_multigroup_psi_two_sets(expected, actual.assign(g=pd.Series(cells, index=actual.index,
                                                                                      dtype=kind)),
                                                   ["x"], group_name="g", return_details=True)["psi"]
                 for kind in (dtype, object))
    assert got["g"].tolist() == want["g"].tolist() and "__NULL__" in want["g"].tolist()
    assert got["psi"].tolist() == want["psi"].tolist()


# The groups come from pandas' group-by with its defaults; pandas 2.2 announces that the default
# of observed (every category, used or not) changes.
@pytest.mark.filterwarnings("ignore:The default of observed=False is deprecated:FutureWarning")
def test_multigroup_categorical_group_with_an_unused_category(two_sets):
    expected, actual = two_sets
    actual = actual.assign(channel=pd.Categorical(actual.channel.fillna("app"), categories=["web", "tv", "app"]))
    out = calculate_multigroup_psi_two_sets(expected, actual, ["x"], group_name="channel", return_details=True)
    psi = out["psi"]
    assert psi["channel"].tolist() == ["web", "tv", "app"]
    for label in ["web", "app"]:
        want = calculate_psi(expected, actual[actual.channel == label], "x")
        assert psi.loc[psi.channel == label, "psi"].item() == want
    assert np.isnan(psi.loc[psi.channel == "tv", "psi"].item())
    assert (out["details"].loc[out["details"].channel == "tv", "actual_count"] == 0).all()
    # the same groups when a replaced calculate_psi is called once per group and variable
    with pytest.MonkeyPatch.context() as mp:
        mp.setattr(dg, "calculate_psi", lambda *args, real=dg.calculate_psi, **kwargs: real(*args, **kwargs))
        by_calls = calculate_multigroup_psi_two_sets(expected, actual, ["x"], group_name="channel",
                                                     return_details=True)
    assert by_calls["psi"]["channel"].tolist() == ["web", "tv", "app"]
    pd.testing.assert_frame_equal(by_calls["psi"], psi)


def test_psi_by_a_categorical_group_column_with_an_unused_category(months):
    # every category is a group, used or not: an unused one has no rows on either side
    seg = pd.Categorical(np.where(months.index % 2, "a", "b"), categories=["c", "b", "a"])
    frame = months.assign(seg=seg)
    expected, actual = frame[frame.month < 3], frame[frame.month > 1]
    table = calculate_psi(expected, actual, "x", group_by="seg")
    assert list(table.index) == [("c",), ("b",), ("a",)]
    assert table.loc[("c",), "psi"] == 999999
    for label in ["a", "b"]:
        want = calculate_psi(expected[expected.seg == label], actual[actual.seg == label], "x")
        assert table.loc[(label,), "psi"] == want
    psi, tables = calculate_psi(expected, actual, "x", group_by="seg", return_details=True)
    assert list(psi) == [("c",), ("b",), ("a",)] and psi[("c",)] == 999999 and list(tables) == [("b",), ("a",)]


@pytest.mark.parametrize("kind", ["Float32", "float32[pyarrow]", "dictionary float32[pyarrow]"])
def test_float32_frames_with_and_without_nan_meet_in_one_width(kind):
    # A float32 column holding NaN beside its missing values (0/0 gives one) was read as float64 while the other
    # frame's, without NaN, kept float32: its values fell against the other width's edges (PSI 1.5355 where the
    # float32 columns give 0.000487). Arrow's dictionary-encoded float32 numbers were read as float64 with or
    # without NaN, against the float32 column's answer.
    values = [0.5, 0.25, None, 0.75, 0.125, 0.5, 0.25, 0.75, None, 0.3] * 10
    with_nan = list(values)
    with_nan[1] = float("nan")

    def plain(v):
        return pd.DataFrame({"s": np.array([np.nan if x is None else x for x in v], dtype=np.float32)})

    def of_kind(v):
        if kind == "Float32":
            if pd.__version__.startswith("3"):
                pytest.skip("pandas 3's Float32 holds no NaN beside <NA>")
            cells = np.array([0.0 if x is None else x for x in v], dtype=np.float32)
            return pd.DataFrame({"s": pd.Series(pd.arrays.FloatingArray(cells, np.array([x is None for x in v])))})
        pa = pytest.importorskip("pyarrow")
        cells = pa.array(v, type=pa.float32(), from_pandas=False)
        if kind.startswith("dictionary"):
            cells = cells.dictionary_encode()
        return pd.DataFrame({"s": pd.Series(pd.arrays.ArrowExtensionArray(cells))})

    for first, second in ((with_nan, values), (values, with_nan)):
        want = dg.calculate_psi(plain(first), plain(second), "s")
        assert want < 0.01
        assert dg.calculate_psi(of_kind(first), of_kind(second), "s") == want
