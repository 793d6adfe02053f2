"""The numeric-variable binner (equal bins, cut-point correction, chi-square grouping)
and chi-square binning of one column."""
import copy
import inspect
import logging
import pickle
import sys
import warnings
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import Cutwright as cw

sys.path.insert(0, str(Path(__file__).parent))
from pandas_line import PANDAS_3  # noqa: E402
from chi2_reference import ref_auto_binning, ref_chi2_binning  # noqa: E402

NVB = cw.NumVarBinning


def scored(rows, seed, distinct=None, missing=0.0, integer=False):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=rows) * 10
    if distinct:
        x = rng.integers(0, distinct, rows).astype(float)
    y = (rng.random(rows) < 1 / (1 + np.exp(-(x - np.mean(x)) / (np.std(x) + 1e-9) + 1))).astype(np.int64)
    if integer:
        x = np.round(x).astype(np.int64)
    df = pd.DataFrame({"x": x, "y": y})
    if missing:
        df.loc[rng.random(rows) < missing, "x"] = np.nan
    return df


def messages(caplog):
    return [r.getMessage() for r in caplog.records]


# --------------------------------------------------------------------------- the class
def test_class_is_plain_and_keeps_its_state_in_attributes():
    assert [k for k in vars(NVB) if not k.startswith("__")] == [
        "calc_equi_cutpoints", "modify_cutpoints", "apt_binning", "equi_binning", "apply_binning", "auto_binning"]
    assert NVB.__bases__ == (object,)
    assert str(inspect.signature(NVB.__init__)) == "(self, var_name, spec_values=None, spec_digit=3)"
    assert str(inspect.signature(NVB.auto_binning)) == (
        "(self, df, tgt_name, max_bins=10, min_prop_in_bin=0.05, equi_bins=200, equi_method='equif', "
        "init_points=None, binning_criteria='chi2', chi2_p=0.95)")
    spec = [3]
    b = NVB("x", spec)
    assert vars(b) == {"var_name": "x", "spec_values": [3], "spec_digit": 3, "bins": None, "cut_points": None,
                       "bin_names": None}
    assert b.spec_values is spec
    b.equi_binning(pd.DataFrame({"x": np.arange(50.0)}), bins=5)
    for clone in (pickle.loads(pickle.dumps(b)), copy.copy(b)):
        assert clone.cut_points.tolist() == b.cut_points.tolist() and clone.equi_method == "equif"
        assert clone.apply_binning(pd.DataFrame({"x": [1.0]})).tolist() == b.apply_binning(
            pd.DataFrame({"x": [1.0]})).tolist()


def test_methods_reach_each_other_through_the_instance():
    calls = []

    class Traced(NVB):
        def modify_cutpoints(self, df, points):
            calls.append("modify")
            return super().modify_cutpoints(df, points)

        def apt_binning(self, df, points, modify=True):
            calls.append("apt")
            return super().apt_binning(df, points, modify)

    df = scored(400, 1)
    Traced("x").auto_binning(df, "y", equi_bins=20)
    assert calls == ["apt", "modify", "apt", "modify"]


# ------------------------------------------------------------------ calc_equi_cutpoints
@pytest.mark.parametrize(
    "values, bins, method, expected",
    [
        (range(1, 101), 10, "equif", list(range(11, 100, 10))),
        (range(0, 101), 10, "equid", list(range(10, 100, 10))),
        ([0, 1, 2, 3, 5, 8, 9, 13, 17], 7, "equid", None),  # seven points, the last one 17
        ([3, 1, 2, 3], 10, "other", [1, 2, 3]),
        (list(range(10)), 10, "equif", list(range(10))),
    ],
)
def test_calc_equi_cutpoints(values, bins, method, expected):
    b = NVB("x")
    got = b.calc_equi_cutpoints(pd.DataFrame({"x": values}), bins=bins, equi_method=method)
    assert isinstance(got, np.ndarray) and b.equi_method == method and b.cut_points is None
    if expected is None:
        assert len(got) == 7 and got[-1] == 17
    else:
        assert got.tolist() == expected


@pytest.mark.parametrize("method", ["equif", "equid"])
def test_calc_equi_cutpoints_of_no_rows_are_refused(method):
    # A column without rows gave the cut points [] (equal width: numpy's "zero-size array" error).
    b = NVB("x")
    with pytest.raises(ValueError, match=r"^column 'x' has no rows$"):
        b.calc_equi_cutpoints(pd.DataFrame({"x": pd.Series([], dtype=float)}), bins=5, equi_method=method)


@pytest.mark.parametrize("shape", ["lognormal", "mostly_one_value", "integers"])
def test_calc_equi_cutpoints_quantiles_match_pandas(shape):
    rng = np.random.default_rng(5)
    rows = 200_001  # large enough for the bucketed selection
    x = {"lognormal": rng.lognormal(size=rows),
         "mostly_one_value": np.where(rng.random(rows) < 0.9, 5.0, rng.normal(size=rows)),
         "integers": rng.integers(-300, 300, rows)}[shape]
    x = pd.Series(x)
    got = NVB("x").calc_equi_cutpoints(pd.DataFrame({"x": x}), bins=100)
    assert got.tolist() == x.quantile(np.arange(1, 100) / 100, interpolation="higher").tolist()


@pytest.mark.parametrize("dtype", ["float64", "float32", "int64", "int32", "uint8"])
def test_calc_equi_cutpoints_equal_width_steps_in_the_columns_type(dtype):
    x = pd.Series((np.arange(100) * 7 % 101 / 3).astype(dtype))
    got = NVB("x").calc_equi_cutpoints(pd.DataFrame({"x": x}), bins=10, equi_method="equid")
    lo, hi = x.min(), x.max()
    assert got.tolist() == np.arange(start=lo, stop=hi, step=(hi - lo) / 10)[1:].tolist()


@pytest.mark.parametrize(
    "values, expected",
    [(range(50), [-1, -0.9, 5, 5.1, 13, 25, 37]), (np.arange(50.0), [-1, -0.999, 5, 5.001, 13, 25, 37])],
)
def test_calc_equi_cutpoints_special_values(values, expected):
    spec = [5, -1]
    got = NVB("x", spec).calc_equi_cutpoints(pd.DataFrame({"x": values}), bins=4)
    assert spec == [-1, 5]
    assert got.tolist() == pytest.approx(expected, abs=1e-12)


def test_calc_equi_cutpoints_errors():
    b = NVB("income")
    with pytest.raises(ValueError, match="^income变量取值中出现NaN值$"):
        b.calc_equi_cutpoints(pd.DataFrame({"income": [1.0, np.nan]}))
    assert not hasattr(b, "equi_method")
    with pytest.raises(ValueError, match=r"^equi_method取值错误\.$"):
        b.calc_equi_cutpoints(pd.DataFrame({"income": range(20)}), 3, "equal")
    with pytest.raises(KeyError):
        b.calc_equi_cutpoints(pd.DataFrame({"other": [1]}))


# --------------------------------------------------------------------- modify_cutpoints
@pytest.mark.parametrize(
    "values, spec, points, expected",
    [
        ([-999999] * 5 + list(range(101)), [-999999], [10, 20, 150], [-999999, -999998.9, 10, 20, np.inf]),
        (list(range(101)), None, [10, 20, 150], [-np.inf, 10, 20, np.inf]),
        (list(range(101)), [], [-5, 500], [-np.inf, np.inf]),
        ([0, 5, 20], None, [10, 11, 12], [-np.inf, 12, np.inf]),
        ([0.1, 0.2, 0.5], None, [0.1234, 0.1231], [-np.inf, 0.123, np.inf]),
        ([0.0, 1.0, 9.0], None, [0.0, 9.0], [-np.inf, 9.0, np.inf]),
        ([0.0, 1.0, 9.0], [-50.0], [5.0], [-np.inf, 5.0, np.inf]),
        ([0.0, 0.0005, 1.0, 9.0], [0.0], [5.0], [0.0, 0.001, 5.0, np.inf]),
        ([0.0, 0.0005, 9.0], [0.0], [5.0], [0.0, 5.0, np.inf]),
        ([0.0, 4.0, 9.0], [4.0], [], [-np.inf, 4.0, 4.001, np.inf]),
        ([0.0, 3.0, 9.0], [4.0], [], [-np.inf, 4.001, np.inf]),
        ([0.12345, 1.0, 2.0], [0.12345], [1.5], [-np.inf, 0.124, 1.5, np.inf]),
    ],
)
def test_modify_cutpoints(values, spec, points, expected):
    df = pd.DataFrame({"x": values})
    before = list(points)
    got = NVB("x", spec).modify_cutpoints(df, points)
    assert got.dtype == np.float64 and got.tolist() == pytest.approx(expected)
    assert list(points) == before


def test_modify_cutpoints_errors():
    with pytest.raises(ValueError):
        NVB("x").modify_cutpoints(pd.DataFrame({"x": pd.Series([], dtype=float)}), [1.0])
    with pytest.raises(KeyError):
        NVB("x").modify_cutpoints(pd.DataFrame({"y": [1.0]}), [1.0])


@pytest.mark.parametrize("values, type_name", [([1, 2, 3], "int"), ([1.0, 2.0, 3.0], "float")])
@pytest.mark.parametrize("points, spec", [(["2"], None), ([None], None), ([1.5], ["2"])])
def test_modify_cutpoints_rejects_points_that_are_not_numbers(values, type_name, points, spec):
    # Text is never read as a number: it fails as its comparison with the column's values.
    bad = type(points[0] if spec is None else spec[0]).__name__
    with pytest.raises(TypeError, match=f"^'<=' not supported between instances of '{type_name}' and '{bad}'$"):
        NVB("x", spec).modify_cutpoints(pd.DataFrame({"x": values}), points)


# ------------------------------------------------------ apt_binning, equi_binning, apply
def test_apt_binning_uncorrected_points():
    points = [3, 1, 2]
    b = NVB("x")
    got = b.apt_binning(pd.DataFrame({"x": [0, 1, 2, 3, 2.5]}, index=list("abcde")), points, modify=False)
    assert points == [1, 2, 3] and b.cut_points is points and b.bins == 2
    assert got.index.tolist() == list("abcde") and got.name == "x"
    assert got.isna().tolist() == [True, False, False, True, False]
    assert [iv.left for iv in b.bin_names] == [1, 2] and b.bin_names.closed == "left"
    with pytest.raises(ValueError, match="Bin edges must be unique"):
        b.apt_binning(pd.DataFrame({"x": [1.0]}), [1, 1, 2], modify=False)


@pytest.mark.parametrize("n_points", [1, 6, 7, 8, 15, 16, 120, 3000])
@pytest.mark.parametrize("dist", ["normal", "lognormal", "filled"])
def test_apt_binning_matches_pandas_cut(n_points, dist):
    rng = np.random.default_rng(n_points)
    x = rng.lognormal(0, 3, 20000) if dist == "lognormal" else rng.normal(size=20000)
    if dist == "filled":
        x[::13] = -999999.0
    points = list(np.quantile(x, np.linspace(0.01, 0.99, n_points)))
    x[::97] = np.nan
    x[3], x[4], x[5] = np.inf, -np.inf, -0.0
    x = pd.Series(x)
    b = NVB("x")
    got = b.apt_binning(pd.DataFrame({"x": x}), points + [0.0])
    expected = pd.cut(x, b.cut_points, right=False).cat.codes.to_numpy().copy()
    expected[np.isposinf(x)] = b.bins - 1  # +inf, beyond the last left-closed edge, goes to the top bin
    assert got.cat.codes.tolist() == expected.tolist()
    assert got.dtype == pd.CategoricalDtype(pd.IntervalIndex.from_breaks(b.cut_points, closed="left"), ordered=True)
    assert b.bins == len(b.cut_points) - 1


def test_equi_binning_logs_and_apply_binning(caplog):
    df = pd.DataFrame({"income": np.arange(100.0)})
    b = NVB("income")
    with caplog.at_level(logging.INFO):
        b.equi_binning(df)
    assert messages(caplog) == ["-------- [income : EquiX Binning] --------", "PARAMS: bins=10, equi_method=equif"]
    assert b.cut_points.tolist() == [-np.inf] + list(range(10, 100, 10)) + [np.inf] and b.bins == 10
    with pytest.raises(ValueError, match="^类self.cut_points变量为None。$"):
        NVB("income").apply_binning(df)
    got = b.apply_binning(pd.DataFrame({"income": [5.0, np.nan, np.inf, 95.0]}))
    assert got.cat.codes.tolist() == [0, -1, 9, 9]


@pytest.mark.parametrize(
    "points, codes",
    [
        # the saved edges run from -inf to +inf: both infinities are in the outer bins
        ([-np.inf, 10.0, 50.0, np.inf], [0, 0, -1, 2, 2, 0]),
        # finite outer edges: only the infinities go to the outermost bin on their side
        ([0.0, 10.0, 50.0], [0, 0, -1, -1, 1, -1]),
    ],
)
def test_apply_binning_gives_infinite_values_the_outer_bins(points, codes):
    b = NVB("v")
    b.apt_binning(pd.DataFrame({"v": [1.0]}), points, modify=False)
    got = b.apply_binning(pd.DataFrame({"v": [-np.inf, 5.0, np.nan, 60.0, np.inf, -1.0]}))
    assert got.cat.codes.tolist() == codes


# ------------------------------------------------------------------------- auto_binning
@pytest.mark.parametrize(
    "seed, kwargs, spec",
    [
        (1, dict(), []),
        (2, dict(max_bins=5, min_prop_in_bin=0.1, equi_bins=50), []),
        (3, dict(equi_method="equid", equi_bins=30), []),
        (4, dict(chi2_p=0.5), [-999999.0]),
        (5, dict(init_points=[-15.0, -5.0, 0.0, 3.0, 8.0, 20.0]), [-999999.0, 0.0]),
        (6, dict(max_bins=2), [-999999.0, 7.0]),
    ],
)
def test_auto_binning_matches_reference(seed, kwargs, spec):
    df = scored(3000, seed, missing=0.03)
    df["x"] = df["x"].fillna(-999999.0)
    if 7.0 in spec:
        df.loc[::50, "x"] = 7.0
    b = NVB("x", list(spec), spec_digit=5)
    got = b.auto_binning(df, "y", **kwargs)
    ref_kwargs = dict(max_bins=kwargs.get("max_bins", 10), min_prop=kwargs.get("min_prop_in_bin", 0.05),
                      equi_bins=kwargs.get("equi_bins", 200), method=kwargs.get("equi_method", "equif"),
                      init_points=kwargs.get("init_points"), p=kwargs.get("chi2_p", 0.95))
    expected = ref_auto_binning(df, "x", "y", sorted(spec), 5, **ref_kwargs)
    assert b.cut_points.tolist() == expected.tolist()
    assert got.cat.codes.tolist() == pd.cut(df["x"], expected, right=False).cat.codes.tolist()


def test_auto_binning_logs(caplog):
    df = scored(1000, 8)
    with caplog.at_level(logging.INFO):
        NVB("x").auto_binning(df, "y", equi_bins=20)
    lines = messages(caplog)
    assert lines[:5] == ["\n---------------- [x : Auto binning] ----------------",
                         "PARAMS: max_bins=10, min_cnt_in_bin=50.0, criteria=chi2",
                         "-------- [x : EquiX Binning] --------", "PARAMS: bins=20, equi_method=equif",
                         "-------- [x : Auto binning] --------"]
    assert lines[-2].startswith("LoopMerge: round=") and lines[-1].startswith("Chi2Merge: round=")


def test_auto_binning_all_rows_special(caplog):
    df = pd.DataFrame({"x": [-1.0] * 30 + [5.0] * 20, "y": [0, 1] * 25})
    b = NVB("x", [-1.0, 5.0])
    with caplog.at_level(logging.INFO):
        got = b.auto_binning(df, "y", init_points=[])
    assert b.cut_points.tolist() == [-1.0, 5.0, np.inf]  # the empty bins between are gone
    assert got.cat.codes.tolist() == [0] * 30 + [1] * 20
    assert "-------- [x : Auto binning] --------" not in messages(caplog)


# ------------------------------------------------------------------------ chi2_binning
def test_chi2_binning_signature_and_default_special_values():
    assert str(inspect.signature(cw.chi2_binning)) == (
        "(data, column, nbins=10, precision=5, min_bin_prop=0.05, tgt_name=None, include_missing=True, "
        "equal_freq=True, bin_colnames=('_bin_num', '_bin_range'), ascending=True, chi2_p=0.95, "
        "init_equi_bins=100, fillna=-999999, spec_values=[], init_points=None)")
    df = scored(500, 3, missing=0.05)
    first = cw.chi2_binning(df, "x", tgt_name="y", include_missing=False)[1]
    cw.chi2_binning(df, "x", tgt_name="y")
    assert cw.chi2_binning(df, "x", tgt_name="y", include_missing=False)[1] == first
    spec = [2.0, -3.0]
    cw.chi2_binning(df, "x", tgt_name="y", spec_values=spec)
    assert spec == [2.0, -3.0]  # a new list goes to the binner when missing values are kept


@pytest.mark.parametrize(
    "seed, data_kw, kwargs",
    [
        (1, dict(missing=0.02), dict()),
        (2, dict(missing=0.02), dict(ascending=False, nbins=6, precision=3)),
        (3, dict(missing=0.05), dict(include_missing=False)),
        (4, dict(distinct=40, missing=0.01), dict(equal_freq=False, init_equi_bins=30)),
        (5, dict(integer=True), dict(spec_values=[0], min_bin_prop=0.02)),
        (6, dict(missing=0.02), dict(init_points=[-20.0, -5.0, 0.0, 5.0, 20.0], chi2_p=0.99)),
        (7, dict(missing=0.3), dict(nbins=2, spec_values=[3.0], include_missing=True)),
        (8, dict(distinct=5), dict(include_missing=False, ascending=False)),
    ],
)
def test_chi2_binning_matches_reference(seed, data_kw, kwargs):
    df = scored(4000, seed, **data_kw)
    if 3.0 in kwargs.get("spec_values", []):
        df.loc[1::40, "x"] = 3.0
    before = df.copy()
    out, edges = cw.chi2_binning(df, "x", tgt_name="y", **kwargs)
    ref_edges, numbers, texts = ref_chi2_binning(df, "x", "y", **kwargs)
    assert edges == ref_edges and all(type(e) in (float, np.float64) for e in edges)
    assert out["_bin_num"].tolist() == numbers and out["_bin_range"].tolist() == texts
    assert out["_bin_num"].dtype == object and all(type(v) is int for v in out["_bin_num"])
    assert list(out.columns) == ["x", "y", "_bin_num", "_bin_range"]
    pd.testing.assert_frame_equal(df, before)


def tie_frame(seed):
    """A few rows per distinct value, so that neighbouring bins often hold equal counts and
    their statistics tie; nothing set aside and no head or tail merge, so the merge starts
    on the binner's own pivot."""
    rng = np.random.default_rng(seed)
    k = int(rng.integers(3, 25))
    x = np.repeat(np.arange(k), rng.integers(1, 5, k)).astype(float)
    y = (rng.random(len(x)) < rng.uniform(0.2, 0.6)).astype(np.int64)
    y[:2] = [0, 1]
    kwargs = dict(nbins=int(rng.integers(2, 9)), min_bin_prop=0.0, chi2_p=float(rng.choice([0.5, 0.9, 0.95])),
                  include_missing=False)
    return pd.DataFrame({"x": x, "y": y}), kwargs


@pytest.mark.parametrize("cow", [False, True], ids=["", "cow"])
@pytest.mark.parametrize("seed", [243, 244, 322, 0, 1])
def test_chi2_binning_of_tied_bins_matches_reference(seed, cow):
    # Which of two tied pairs merges first rests on the last bits of their statistics.
    df, kwargs = tie_frame(seed)
    with pd.option_context("mode.copy_on_write", cow):
        out, edges = cw.chi2_binning(df, "x", tgt_name="y", **kwargs)
        ref_edges, numbers, texts = ref_chi2_binning(df, "x", "y", **kwargs)
    assert edges == ref_edges
    assert out["_bin_num"].tolist() == numbers and out["_bin_range"].tolist() == texts


def test_chi2_binning_frame_layout():
    df = scored(1000, 9, missing=0.05)
    df.index = np.arange(1000) * 3 + 7
    out, edges = cw.chi2_binning(df, "x", tgt_name="y")
    assert out.index.equals(pd.RangeIndex(1000))
    assert out["x"].isna().sum() == df["x"].isna().sum()  # the value column keeps its missing values
    missing = out["x"].isna()
    assert set(out.loc[missing, "_bin_range"]) == {"[-999999.0, -999998.99999)"}
    assert set(out.loc[missing, "_bin_num"]) == {0} and edges[:2] == [-999999.0, -999998.99999]
    assert edges[-1] == np.inf and type(edges[-1]) is float
    # descending: the top bin first, upper edge first in the text
    desc, d_edges = cw.chi2_binning(df, "x", tgt_name="y", ascending=False)
    assert d_edges == edges
    texts = cw.get_bin_range(edges=edges, precision=5, ascending=False, left_sign="(", right_sign="]")
    assert texts[0].startswith("(inf, ") and texts[-1] == "(-999998.99999, -999999.0]"
    assert desc["_bin_range"].tolist() == [texts[k] for k in desc["_bin_num"]]
    assert (desc["_bin_num"] == len(texts) - 1).tolist() == missing.tolist()
    # dropping missing rows: numbering from 1, gaps in the index
    kept, k_edges = cw.chi2_binning(df, "x", tgt_name="y", include_missing=False)
    assert len(kept) == (~df["x"].isna()).sum() and kept.index.max() == 999 and min(kept["_bin_num"]) == 1
    assert k_edges[0] == -np.inf


def test_chi2_binning_overwrites_existing_columns_in_place():
    df = scored(800, 10)
    df.insert(0, "_bin_range", "old")
    df["_bin_num"] = -1
    out, _ = cw.chi2_binning(df, "x", tgt_name="y")
    assert list(out.columns) == ["_bin_range", "x", "y", "_bin_num"]
    assert (df["_bin_range"] == "old").all() and not out["_bin_range"].eq("old").any()
    assert out["_bin_num"].dtype == object


def test_chi2_binning_one_class_target_gives_one_regular_bin():
    df = scored(2000, 11, missing=0.05)
    df["y"] = 0
    out, edges = cw.chi2_binning(df, "x", tgt_name="y")
    assert edges == [-999999.0, -999998.99999, np.inf]
    assert set(out["_bin_range"]) == {"[-999999.0, -999998.99999)", "[-999998.99999, inf)"}
    _, edges = cw.chi2_binning(df.assign(y=1), "x", tgt_name="y", include_missing=False)
    assert edges == [-np.inf, np.inf]


def test_chi2_binning_special_bins_use_up_the_allowance():
    df = scored(2000, 12, missing=0.05)
    df.loc[::10, "x"] = 3.0
    out, edges = cw.chi2_binning(df, "x", tgt_name="y", nbins=2, spec_values=[3.0])
    assert edges == [-999999.0, -999998.99999, 3.0, 3.00001, np.inf]
    assert len(set(out["_bin_num"])) == 4  # fill value, one regular bin on each side of 3.0, and 3.0


def test_chi2_binning_rows_without_a_bin():
    # +inf sits in the top bin; a row left out of the binning for its missing target
    # is binned by its value.
    df = scored(1000, 13)
    df["y"] = df["y"].astype(float)
    df.loc[5, "x"] = np.inf
    df.loc[7, "y"] = np.nan
    out, edges = cw.chi2_binning(df, "x", tgt_name="y", include_missing=False)
    top = max(out["_bin_num"])
    assert out.loc[5, "_bin_num"] == top and out.loc[5, "_bin_range"].endswith(", inf)")
    assert out.loc[7, "_bin_num"] == 1 + int(np.searchsorted(edges, df.loc[7, "x"], side="right")) - 1
    # A value below the lowest edge (a special value's own bin) cannot be placed.
    bad = pd.DataFrame({"score": [5.0] * 40 + [6.0, 7.0] * 30 + [1.0], "y": [0, 1] * 50 + [np.nan]})
    with pytest.raises(ValueError, match="Column 'score'.*1.0"):
        cw.chi2_binning(bad, "score", tgt_name="y", include_missing=False, spec_values=[5.0])


def test_chi2_binning_errors():
    df = scored(300, 14)
    with pytest.raises(KeyError):
        cw.chi2_binning(df, "x")
    with pytest.raises(KeyError):
        cw.chi2_binning(df, "nope", tgt_name="y")
    with pytest.raises(IndexError):
        cw.chi2_binning(df, "x", tgt_name="y", bin_colnames=("only",))


@pytest.mark.parametrize("include_missing", [True, False])
@pytest.mark.parametrize("dtype", [object, "string", "category"])
def test_chi2_binning_refuses_text_by_name_quoting_no_cell(dtype, include_missing):
    # The binner's conversion passed on "could not convert string to float: '<cell>'", the whole cell
    # (pandas 2's string dtype: the fill value's "Cannot set non-string value '-999999' ...").
    cell = "Jane Roe, 12 Long Road, " + "x" * 500
    df = pd.DataFrame({"t": pd.Series([cell, "b", "c", None] * 20, dtype=dtype), "y": [0, 1] * 40})
    with pytest.raises(TypeError) as err:
        cw.chi2_binning(df, "t", tgt_name="y", include_missing=include_missing)
    assert type(err.value) is TypeError and str(err.value) == f"column 't' is not numeric (dtype {df['t'].dtype})"


def test_chi2_binning_beside_columns_of_two_levels():
    # pandas 3 padded the new names into level tuples, ("_bin_num", ""), and warned that such keys
    # are deprecated; on pandas 2 the bin columns joined the others as plain labels.
    df = scored(400, 16)
    df.columns = pd.MultiIndex.from_tuples([("a", c) for c in df.columns])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        out, edges = cw.chi2_binning(df, ("a", "x"), tgt_name=("a", "y"))
    plain, plain_edges = cw.chi2_binning(scored(400, 16), "x", tgt_name="y")
    assert list(out.columns) == [("a", c) for c in df.columns.get_level_values(1)] + ["_bin_num", "_bin_range"]
    assert type(out.columns) is pd.Index and edges == plain_edges
    pd.testing.assert_frame_equal(out[["_bin_num", "_bin_range"]], plain[["_bin_num", "_bin_range"]],
                                  check_column_type=False)  # labels of a plain Index of objects


def test_chi2_binning_of_two_levels_holding_the_bin_names_at_the_first_refuses_the_label():
    # A frame already binned once, then given two-level columns: each bin name is a first-level label
    # naming a slice of columns, which failed in the binding layer's words (cannot cast to an integer).
    df = scored(400, 16).assign(_bin_num=1, _bin_range="a")
    df.columns = pd.MultiIndex.from_tuples([(c, "v") for c in df.columns])
    with pytest.raises(ValueError) as err:
        cw.chi2_binning(df, "x", tgt_name="y")
    assert str(err.value).startswith("column 'x' is not one column: the frame's columns have 2 levels")


@pytest.mark.parametrize("as_type", [bool, float, "Int64", "boolean", "Float64"])
def test_chi2_binning_target_types(as_type):
    df = scored(3000, 15, missing=0.02)
    _, expected = cw.chi2_binning(df, "x", tgt_name="y")
    _, got = cw.chi2_binning(df.assign(y=df["y"].astype(as_type)), "x", tgt_name="y")
    assert got == expected


@pytest.mark.parametrize("dtype", ["UInt8", "Int16", "Int64", "UInt64"])
@pytest.mark.parametrize("call", [
    lambda df: cw.super_binning(df, "x", "y", nbins=4, chi2_method=True, return_edges=True),
    lambda df: cw.chi2_binning(df, "x", tgt_name="y", nbins=4, init_points=[8.0, 20.0]),
    lambda df: cw.chi2_binning(df, "x", tgt_name="y", nbins=4, spec_values=[3]),
], ids=["super_binning-chi2", "chi2-init_points", "chi2-spec_values"])
def test_nullable_integers_with_a_missing_value_bin_as_their_float_column(call, dtype):
    # Filled, the nullable integers made an integer column, whose special values (the fill value among them)
    # take bins a tenth wide: "[-999999.0, -999998.9)" where the float64 column of the same values gives
    # "[-999999.0, -999998.99999)".
    df = scored(600, 16, distinct=30, missing=0.1)
    kind = df.assign(x=df["x"].astype(dtype))
    (got, got_edges), (want, want_edges) = call(kind), call(df)
    assert got_edges == want_edges
    pd.testing.assert_frame_equal(got.drop(columns="x"), want.drop(columns="x"), check_exact=True)


def truth_values_with_a_missing_entry(n=300, seed=5):
    rng = np.random.default_rng(seed)
    x = pd.array(rng.random(n) < 0.4, dtype="boolean")
    x[rng.random(n) < 0.1] = pd.NA
    return pd.DataFrame({"x": x, "y": (rng.random(n) < 0.3).astype(int)})


def test_nullable_truth_values_with_a_missing_entry_bin_as_their_float_column():
    # Filled with the missing-value number, pandas' nullable bools failed in pandas' words
    # ("Invalid value '-999999' for dtype boolean"). The chi-square binning bins bools on their values,
    # as the float64 column of the same values, and so does the gains table beside a missing entry (it
    # refused them, where bools held as objects beside None gave the float column's table).
    from Velmora.Eval import Gainsmith as gs
    df = truth_values_with_a_missing_entry()
    plain = df.assign(x=df["x"].astype("float64"))
    (got, got_edges), (want, want_edges) = (cw.chi2_binning(d, "x", tgt_name="y") for d in (df, plain))
    assert got_edges == want_edges
    pd.testing.assert_frame_equal(got.drop(columns="x"), want.drop(columns="x"), check_exact=True)
    for include_missing in (True, False):
        got, want = (gs.get_gains_table(d.copy(), "y", score="x", nbins=5, include_missing=include_missing)
                     for d in (df, plain))
        pd.testing.assert_frame_equal(got, want, check_exact=True)


TEXT_DTYPE = pd.Series(["text"]).dtype  # object, or str from pandas 3 on


@pytest.mark.parametrize(
    "call, names",
    [
        (lambda df: cw.run_binning(df, "x")[0], ("bin_num", "bin_range")),
        (lambda df: cw.super_binning(df, "x", "y"), ("_bin_num", "_bin_range")),
        (lambda df: cw.super_binning(df, "x", "y", chi2_method=True), ("_bin_num", "_bin_range")),
        (lambda df: cw.chi2_binning(df, "x", tgt_name="y")[0], ("_bin_num", "_bin_range")),
        (lambda df: cw.chi2_binning(df, "x", tgt_name="y", bin_colnames=("n", "n"))[0], ("n", "n")),
        (lambda df: cw.Binning(df, "x", "y").run_chi2_binning().result, ("_bin_num", "_bin_range")),
    ],
    ids=["run_binning", "super_binning", "super_binning-chi2", "chi2_binning", "chi2_binning-one-name", "Binning"],
)
@pytest.mark.parametrize("existing", [False, True], ids=["", "columns-there"])
def test_bin_columns_are_the_frames_own(call, names, existing):
    # The numbers in an object column, the texts in the column pandas makes of texts; both
    # take writes in place (pandas 3 copies on write and lends read-only arrays).
    df = scored(500, 3, missing=0.05)
    if existing:
        df[list(dict.fromkeys(names))] = "old"
    out = call(df)
    if names[0] != names[1]:
        assert out[names[0]].dtype == object and {type(v) for v in out[names[0]]} == {int}
    assert out[names[1]].dtype == TEXT_DTYPE
    first = out.index[0]
    out.loc[first, names[1]] = "changed"
    assert out.loc[first, names[1]] == "changed"
    if names[0] != names[1]:
        out.loc[first, names[0]] = 99
        assert out.loc[first, names[0]] == 99


def test_chi2_binning_of_values_near_the_largest_float():
    # Trial edges rounded as numpy rounds became infinite beyond about 1.8e303 and were
    # dropped: such values fell into one bin. (Without missing values left out, the fill
    # value lies among values this large and makes an edge of its own, as any value would.)
    from huge_values import HUGE
    rng = np.random.default_rng(5)
    x = rng.integers(-2000, 2001, 2000).astype(float)
    y = (rng.random(2000) < 1 / (1 + np.exp(-x / 500))).astype(np.int64)
    small = pd.DataFrame({"x": x, "y": y})
    huge = small.assign(x=x * HUGE)
    (out_small, edges_small), (out_huge, edges_huge) = (
        cw.chi2_binning(f, "x", tgt_name="y", include_missing=False) for f in (small, huge))
    assert len(edges_small) > 3
    np.testing.assert_array_equal(np.asarray(edges_huge, dtype=float), np.asarray(edges_small, dtype=float) * HUGE)
    np.testing.assert_array_equal(out_huge["_bin_num"], out_small["_bin_num"])
