"""Oddsmap: module loading, monotonicity test, WOE table of a binned variable,
WOETransformer and the module-level transformation functions."""
import copy
import decimal
import fractions
import inspect
import logging
import math
import pickle
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pandas as pd
import pytest

from call_recorder import record_calls
from Velmora.Core import Cutwright, Grademeter, utils
from Velmora.WOE import Oddsmap as om
from float32_kinds import FLOAT32_KINDS, as_float32_kind
from huge_values import assert_scaled_like, scaled_frames

NAN = math.nan
TABLE_COLS = ["MIN", "MAX", "N", "AVG_SCORE", "AVG_BAD", "AVG_GOOD", "N_BAD", "N_GOOD", "BAD_PCT_PER_BIN",
              "GOOD_PCT_PER_BIN", "LIFT", "WOE", "IV"]
MAPPING_COLS = ["BIN_NUM", "BIN_RANGE"] + TABLE_COLS + ["VAR"]


@pytest.fixture
def train():
    """Two numeric variables (one with missing values, one whose WOE is not monotone) and a target."""
    rng = np.random.default_rng(7)
    n = 3000
    a = rng.normal(size=n)
    y = (rng.random(n) < 1 / (1 + np.exp(1.5 - a))).astype(int)
    b = rng.uniform(0, 100, size=n)
    y = np.where((b > 40) & (b < 60), 1 - y * (rng.random(n) < 0.5), y)  # a bump in the middle of b
    a[::23] = np.nan
    return pd.DataFrame({"a": a, "b": b, "y": y})


def warnings_of(caplog):
    return [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]


# ---------------------------------------------------------------- loading


def test_namespace_order_and_imported_objects():
    order = ["np", "pd", "logging", "run_binning", "super_binning", "get_bin_range_list", "calculate_slope_manual",
             "calc_iv", "calc_woe", "is_monotonic", "check_monotonicity", "WOETransformer", "convert_single_var_woe",
             "WOEMappingTransformer", "woe_transform_mirla", "get_woe_table", "plot_monotonicity_check",
             "woe_transform", "woe_transformation", "_mapping_woe_single_var", "mapping_woe"]
    names = [k for k in vars(om) if not k.startswith("__")]
    assert [k for k in order if k in names] == names
    assert om.np is np and om.pd is pd and om.logging is logging
    for mod, name in [(Cutwright, "run_binning"), (Cutwright, "super_binning"), (Cutwright, "get_bin_range_list"),
                      (Grademeter, "calculate_slope_manual"), (utils, "calc_iv"), (utils, "calc_woe")]:
        assert getattr(om, name) is getattr(mod, name)
    assert om.__doc__ == "\nWOE转换与单调性分析工具包\n提供WOE分箱、转换、映射及单调性检验功能\n"
    star = {}
    exec("from Velmora.WOE.Oddsmap import *", star)
    assert {"np", "pd", "logging", "run_binning", "calc_woe", "mapping_woe", "WOETransformer"} <= set(star)
    assert "_mapping_woe_single_var" not in star


@pytest.mark.parametrize(
    "fn, text",
    [
        (om.is_monotonic, "(data, column, direction='auto', strict=False, handle_nan='drop')"),
        (om.WOETransformer.__init__,
         "(self, nbins=10, precision=5, min_bin_prop=0.05, include_missing=False, equal_freq=True, fillna=-999999, "
         "chi2_config=None, tree_binning_seed=None, spec_values=None, drop_bin_info=True, ret_woe_table=True)"),
        (om.WOETransformer._get_woe_table, "(self, binning_res, var, dep)"),
        (om.WOETransformer.transform_single, "(self, train_df, var, dep, oot_df=None, check_monotonicity_flag=False)"),
        (om.WOETransformer.transform, "(self, train_df, varlist, dep, oot_df=None, check_monotonicity_flag=False)"),
        (om.woe_transform,
         "(train_df, var, dep, nbins, oot_df=None, chi2_config=None, tree_binning_seed=None, precision=5, "
         "min_bin_prop=0.05, include_missing=False, equal_freq=True, ascending=True, fillna=-999999, "
         "spec_values=None, drop_bin_info=True, ret_woe_table=True, check_monotonicity=False)"),
        (om.woe_transformation,
         "(train_df, varlist, dep, oot_df=None, nbins=10, chi2_config=None, tree_binning_seed=None, precision=5, "
         "min_bin_prop=0.05, include_missing=False, equal_freq=True, fillna=-999999, spec_values=None, "
         "drop_bin_info=True, ret_woe_table=True)"),
        (om._mapping_woe_single_var, "(data, var, woe_mapping_table, suffix='_woe', drop_bin_info=True)"),
        (om.mapping_woe, "(data, varlist, woe_mapping_table, suffix='_woe', drop_bin_info=True)"),
    ],
)
def test_signatures_and_docs(fn, text):
    assert str(inspect.signature(fn)) == text
    assert "参数" in fn.__doc__ and "返回" in fn.__doc__


def test_class_is_plain_python_and_pickles(train):
    cls = om.WOETransformer
    assert cls.__bases__ == (object,) and cls.__module__ == "Velmora.WOE.Oddsmap"
    assert [k for k in vars(cls) if not k.startswith("__") or k == "__init__"] == [
        "__init__", "_get_woe_table", "transform_single", "transform"]
    t = cls(nbins=4, chi2_config=(5, 0.9))
    assert list(vars(t)) == ["nbins", "precision", "min_bin_prop", "include_missing", "equal_freq", "fillna",
                             "chi2_config", "tree_binning_seed", "spec_values", "drop_bin_info", "ret_woe_table"]
    assert t.spec_values == [] and cls().spec_values is not cls().spec_values
    back = pickle.loads(pickle.dumps(t))
    assert type(back) is cls and vars(back) == vars(t) and vars(copy.copy(t)) == vars(t)
    for fn in (om.woe_transform, om.mapping_woe, om.is_monotonic):
        assert pickle.loads(pickle.dumps(fn)) is fn


def test_subclass_override_is_used_by_transform(train):
    seen = []

    class Traced(om.WOETransformer):
        def transform_single(self, **kw):
            seen.append(kw["var"])
            return super().transform_single(**kw)

    res, table = Traced(nbins=3).transform(train, ["a", "b"], "y")
    assert seen == ["a", "b"] and table["VAR"].unique().tolist() == ["a", "b"]


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda df: om.woe_transform(df, "a", "y"), TypeError),
        (lambda df: om.mapping_woe(df, ["a"]), TypeError),
        (lambda df: om.is_monotonic(df), TypeError),
        (lambda df: om.is_monotonic(df, "a", "auto", False, "drop", 1), TypeError),
        (lambda df: om.WOETransformer(bins=3), TypeError),
    ],
)
def test_wrong_calls_raise_type_error(train, call, error):
    with pytest.raises(error):
        call(train)


def test_missing_sibling_name_fails_the_load():
    code = textwrap.dedent(
        """
        import Velmora.Core.Cutwright as cw
        del cw.super_binning
        try:
            import Velmora.WOE.Oddsmap
        except ImportError as e:
            print(type(e.__cause__).__name__ + ":", e.__cause__)
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("ImportError: cannot import name 'super_binning' from 'Velmora.Core.Cutwright'")


# ---------------------------------------------------------------- is_monotonic


@pytest.mark.parametrize(
    "values, kwargs, expected",
    [
        ([1, 2, 3], {}, (True, 1)),
        ([1, 2, 3], {"strict": True}, (True, 1)),
        ([3, 2, 1], {}, (True, -1)),
        ([1, 3, 2], {}, (False, 0)),
        ([2, 2, 2], {}, (True, 1)),
        ([2, 2, 2], {"strict": True}, (False, 0)),
        ([2, 2, 2], {"direction": "decreasing"}, (True, -1)),
        ([2, 2, 2], {"direction": "increasing", "strict": True}, (False, 0)),
        ([1, 2, 2, 3], {}, (True, 1)),
        ([1, 2, 2, 3], {"strict": True}, (False, 0)),
        ([3, 1, 2], {"direction": "increasing"}, (False, 0)),
        ([5], {"direction": "sideways"}, (True, 0)),
        ([], {"direction": "sideways"}, (True, 0)),
        ([NAN, NAN], {}, (True, 0)),
        ([1, NAN, 3], {}, (True, 1)),
        ([1, NAN, 3], {"handle_nan": "forward"}, (True, 1)),
        ([1, NAN, 3], {"handle_nan": "forward", "strict": True}, (False, 0)),
        ([1, NAN, 3], {"handle_nan": "backward", "strict": True}, (False, 0)),
        ([NAN, 1, 2], {"handle_nan": "forward"}, (False, 0)),
        ([1, 2, NAN], {"handle_nan": "backward"}, (False, 0)),
        ([1, 2, 3], {"handle_nan": "whatever"}, (True, 1)),
    ],
)
def test_is_monotonic_cases(values, kwargs, expected):
    # A reversed index: only the row order counts.
    frame = pd.DataFrame({"v": np.array(values, dtype=float)}, index=list(range(len(values)))[::-1])
    before = frame.copy()
    assert om.is_monotonic(frame, "v", **kwargs) == expected
    pd.testing.assert_frame_equal(frame, before)


def test_is_monotonic_result_types():
    frame = pd.DataFrame({"v": [1.0, 2.0]})
    auto = om.is_monotonic(frame, "v")
    assert type(auto[0]) is bool and type(auto[1]) is int
    explicit = om.is_monotonic(frame, "v", "decreasing")
    assert isinstance(explicit[0], np.bool_) and explicit == (False, 0)


@pytest.mark.parametrize(
    "values, kwargs, message",
    [
        ([1, NAN, 3], {"handle_nan": "error"}, "序列包含NaN值"),
        ([1, NAN, 3], {"handle_nan": "whatever"}, "handle_nan参数必须是'drop'、'forward'、'backward'或'error'"),
        ([1, 2, 3], {"direction": "up"}, "direction参数必须是'auto'、'increasing'或'decreasing'"),
    ],
)
def test_is_monotonic_errors(values, kwargs, message):
    with pytest.raises(ValueError) as err:
        om.is_monotonic(pd.DataFrame({"v": values}), "v", **kwargs)
    assert str(err.value) == message


# ---------------------------------------------------------------- WOE table


def binned(values, targets, nums, texts, var="x", dep="y"):
    return pd.DataFrame({var: values, dep: targets, f"_bin_num_{var}": nums, f"_bin_range_{var}": texts})


def test_woe_table_by_hand():
    # Bins of 100 and 300 rows with bad rates 0.1 and 0.3: LIFT is measured against
    # the plain mean of the two rates (0.2), not the sample's 0.25.
    y = [1] * 10 + [0] * 90 + [1] * 90 + [0] * 210
    x = list(np.linspace(0, 1, 100)) + list(np.linspace(2, 3, 300))
    frame = binned(x, y, [1] * 100 + [2] * 300, ["(-inf, 1.5]"] * 100 + ["(1.5, inf]"] * 300)
    before = frame.copy()
    table, lookup = om.WOETransformer()._get_woe_table(frame, "x", "y")
    pd.testing.assert_frame_equal(frame, before)
    assert list(table.columns) == ["_bin_num_x", "_bin_range_x"] + TABLE_COLS
    assert table.index.tolist() == [0, 1]
    assert table["N"].tolist() == [100, 300] and table["N_BAD"].tolist() == [10, 90]
    assert table["N_GOOD"].tolist() == [90, 210] and table["MIN"].tolist() == [0.0, 2.0]
    assert table["AVG_BAD"].tolist() == pytest.approx([0.1, 0.3])
    assert table["LIFT"].tolist() == pytest.approx([0.5, 1.5])
    assert table["BAD_PCT_PER_BIN"].tolist() == pytest.approx([0.1, 0.9])
    assert table["GOOD_PCT_PER_BIN"].tolist() == pytest.approx([0.3, 0.7])
    expected_woe = utils.calc_woe(table, "BAD_PCT_PER_BIN", "GOOD_PCT_PER_BIN")
    assert table["WOE"].tolist() == expected_woe.tolist() == pytest.approx([math.log(1 / 3), math.log(9 / 7)])
    assert table["IV"].tolist() == utils.calc_iv(table, "BAD_PCT_PER_BIN", "GOOD_PCT_PER_BIN").tolist()
    assert lookup == dict(zip(table["_bin_range_x"], table["WOE"]))


def test_woe_table_unusual_targets_and_keys():
    frame = binned(
        [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0],
        [1, 0, 1, 0, NAN, NAN, 1, 0],
        [1, 1, 1, 1, 2, 2, np.nan, 3],
        ["(-inf, 4.0]"] * 4 + ["(4.0, 6.0]"] * 2 + ["(6.0, 7.0]", "(6.0, 7.0]"],
    )
    table, lookup = om.WOETransformer()._get_woe_table(frame, "x", "y")
    # Rows by bin number, the row with a missing bin number last, with N = 0.
    assert table["_bin_num_x"].tolist()[:3] == [1, 2, 3] and pd.isna(table["_bin_num_x"].iloc[3])
    assert table["N"].tolist() == [4, 2, 1, 0]
    assert table.loc[0, ["AVG_BAD", "AVG_GOOD", "N_BAD", "N_GOOD"]].tolist() == [0.5, 0.5, 2.0, 2]
    # A target 2 was counted as two bads and in neither rate's numerator: refused by name.
    with pytest.raises(ValueError, match="^target column 'y' holds values other than 0 and 1: it must hold 1 for a "
                                         "bad and 0 for a good$"):
        om.WOETransformer()._get_woe_table(frame.assign(y=frame["y"].replace(1, 2)), "x", "y")
    # A bin whose targets are all missing.
    row = table.loc[1]
    assert pd.isna(row["AVG_BAD"]) and pd.isna(row["AVG_GOOD"]) and row["N_BAD"] == 0 and row["N_GOOD"] == 0
    # Two rows share the text "(6.0, 7.0]": the lookup keeps the later row's WOE.
    assert lookup["(6.0, 7.0]"] == table["WOE"].iloc[3]


@pytest.mark.parametrize(
    "targets, bad_pct, lift",
    [
        ([0, 0, 0, 0], [NAN, NAN], [NAN, NAN]),       # no bad at all: 0/0 shares
        ([1, 0, 0, 1], [0.5, 0.5], [1.0, 1.0]),
    ],
)
def test_woe_table_degenerate_samples(targets, bad_pct, lift):
    frame = binned([1.0, 2.0, 3.0, 4.0], targets, [1, 1, 2, 2], ["(-inf, 2.0]"] * 2 + ["(2.0, inf]"] * 2)
    table, _ = om.WOETransformer()._get_woe_table(frame, "x", "y")
    np.testing.assert_array_equal(table["BAD_PCT_PER_BIN"], bad_pct)
    np.testing.assert_array_equal(table["LIFT"], lift)


def grouped_reference(frame, var, dep):
    """The per-bin figures as a plain pandas group-by of the binned frame computes them."""
    num, rng = f"_bin_num_{var}", f"_bin_range_{var}"
    y = frame[dep]
    slim = pd.DataFrame({num: frame[num], rng: frame[rng], "x": frame[var], "y": y, "one": y.eq(1), "zero": y.eq(0)})
    agg = slim.groupby([num, rng], dropna=False).agg(
        MIN=("x", "min"), MAX=("x", "max"), N=(num, "count"), AVG_SCORE=("x", "mean"), ONES=("one", "sum"),
        COUNT=("y", "count"), N_BAD=("y", "sum"), N_GOOD=("zero", "sum")).reset_index()
    return agg.assign(AVG_BAD=agg["ONES"] / agg["COUNT"], AVG_GOOD=agg["N_GOOD"] / agg["COUNT"])


@pytest.mark.parametrize("kind", ["floats", "ties", "integers", "sorted", "one bin"])
@pytest.mark.parametrize("target", ["int", "float with missing"])
@pytest.mark.parametrize("include_missing", [False, True])
def test_woe_table_of_engine_bins_is_the_group_by(kind, target, include_missing):
    # The binning engine writes the same few number and text objects over and over: the table reads
    # its rows by those objects. Every figure is the group-by's own, its compensated means (and, on
    # rows that come bin after bin, pandas' own way of adding them) and its NaN-skipping extremes.
    rng = np.random.default_rng(11)
    n = 4000
    x = {"floats": rng.normal(0, 1e3, n) + 0.1, "ties": rng.integers(0, 7, n) * 0.1,
         "integers": rng.integers(-50, 50, n), "sorted": np.sort(rng.lognormal(0, 2, n)),
         "one bin": np.full(n, 0.3)}[kind]
    if kind != "integers":
        x = x.copy()
        x[rng.random(n) < 0.05] = np.nan
    y = (rng.random(n) < 0.3).astype(int)
    if target != "int":
        y = y.astype(float)
        y[rng.random(n) < 0.02] = np.nan
    frame, _ = Cutwright.super_binning(pd.DataFrame({"x": x, "y": y}), "x", "y", nbins=8, include_missing=include_missing,
                                       return_edges=True, ascending=True, bin_colnames=("_bin_num_x", "_bin_range_x"))
    table, lookup = om.WOETransformer()._get_woe_table(frame, "x", "y")
    ref = grouped_reference(frame, "x", "y")
    for col in ["_bin_num_x", "_bin_range_x", "MIN", "MAX", "N", "AVG_SCORE", "AVG_BAD", "AVG_GOOD", "N_BAD", "N_GOOD"]:
        pd.testing.assert_series_equal(table[col], ref[col], check_exact=True)
    assert lookup == dict(zip(table["_bin_range_x"], table["WOE"]))


def test_woe_table_single_bin():
    frame = binned([1.0, 2.0, 3.0], [1, 0, 0], [1, 1, 1], ["All"] * 3)
    table, _ = om.WOETransformer()._get_woe_table(frame, "x", "y")
    assert table[["BAD_PCT_PER_BIN", "GOOD_PCT_PER_BIN", "LIFT"]].iloc[0].tolist() == [1.0, 1.0, 1.0]


# ---------------------------------------------------------------- transform_single


@pytest.fixture
def spy(monkeypatch):
    return record_calls(monkeypatch, om, "super_binning")


@pytest.mark.parametrize(
    "settings, expected",
    [
        ({}, {"chi2_method": False, "init_equi_bins": 100, "chi2_p": 0.99, "tree_binning": False,
              "random_state": None}),
        ({"chi2_config": (50, 0.95)}, {"chi2_method": True, "init_equi_bins": 50, "chi2_p": 0.95}),
        ({"chi2_config": ()}, {"chi2_method": False, "init_equi_bins": 100, "chi2_p": 0.99}),
        ({"chi2_config": 0}, {"chi2_method": False}),
        ({"tree_binning_seed": 0}, {"tree_binning": False, "random_state": 0}),
        ({"tree_binning_seed": 7}, {"tree_binning": True, "random_state": 7}),
    ],
)
def test_transform_single_binning_call(train, spy, settings, expected):
    t = om.WOETransformer(nbins=4, **settings)
    before = dict(vars(t))
    t.transform_single(train.copy(), "b", "y")
    t.transform_single(train.copy(), "a", "y")
    assert vars(t) == before
    assert len(spy) == 2 and spy[0].keys() == spy[1].keys()
    kw = spy[1]
    assert sorted(kw) == sorted(["data", "score", "dep", "nbins", "precision", "min_bin_prop", "include_missing",
                                 "equal_freq", "chi2_method", "chi2_p", "init_equi_bins", "fillna", "spec_values",
                                 "tree_binning", "random_state", "return_edges", "bin_colnames", "ascending"])
    assert kw["bin_colnames"] == ("_bin_num_a", "_bin_range_a") and kw["return_edges"] is True
    assert kw["ascending"] is True and kw["nbins"] == 4 and kw["spec_values"] is t.spec_values
    assert {k: kw[k] for k in expected} == expected


def test_transform_single_broken_chi2_config(train):
    with pytest.raises(IndexError):
        om.WOETransformer(chi2_config=(50,)).transform_single(train, "b", "y")


@pytest.mark.parametrize("ret_woe_table", [True, False])
@pytest.mark.parametrize("with_oot", [True, False])
def test_transform_single_result_shapes(train, ret_woe_table, with_oot):
    oot = train.copy() if with_oot else None
    res = om.WOETransformer(nbins=4, ret_woe_table=ret_woe_table).transform_single(train.copy(), "b", "y", oot)
    parts = list(res) if isinstance(res, tuple) else [res]
    assert len(parts) == 1 + with_oot + ret_woe_table
    assert all(isinstance(p, pd.DataFrame) for p in parts)
    if ret_woe_table:
        assert list(parts[-1].columns[:2]) == ["_bin_num_b", "_bin_range_b"] and "VAR" not in parts[-1]


def test_transform_single_columns_and_side_effects(train):
    mine, oot = train.copy(), train.copy()
    t = om.WOETransformer(nbins=5, drop_bin_info=False, include_missing=True)
    res, oot_res, table = t.transform_single(mine, "a", "y", oot)
    # With include_missing the binning engine writes into the caller's frame.
    assert res is mine and {"_bin_num_a", "_bin_range_a", "a_woe"} <= set(mine.columns)
    lookup = dict(zip(table["_bin_range_a"], table["WOE"]))
    np.testing.assert_array_equal(res["a_woe"], res["_bin_range_a"].map(lookup))
    # The out-of-time frame: the caller's frame gains the mapping's columns, the result only the WOE.
    assert list(oot_res.columns) == ["a", "b", "y", "a_woe"]
    assert {"_BIN_NUM_", "_BIN_RANGE_", "a_woe"} <= set(oot.columns)
    np.testing.assert_array_equal(oot_res["a_woe"], res["a_woe"])


def test_transform_single_drops_missing_rows_by_default(train):
    res, table = om.WOETransformer(nbins=5).transform_single(train.copy(), "a", "y")
    assert len(res) == train["a"].notna().sum() and table["N"].sum() == len(res)
    assert list(res.columns) == ["a", "b", "y", "a_woe"] and res["a_woe"].notna().all()


def test_transform_single_numeric_variable_name():
    rng = np.random.default_rng(3)
    frame = pd.DataFrame({5: rng.normal(size=500), "y": rng.integers(0, 2, 500)})
    t = om.WOETransformer(nbins=4, drop_bin_info=False)
    res, oot_res, table = t.transform_single(frame.copy(), 5, "y", frame.copy())
    assert {"_bin_num_5", "_bin_range_5", "5_woe"} <= set(res.columns)
    np.testing.assert_array_equal(oot_res["5_woe"], res["5_woe"])


@pytest.mark.parametrize("var, warned", [("b", True), ("a", False)])
def test_transform_single_train_monotonicity_warning(train, caplog, var, warned):
    with caplog.at_level(logging.WARNING):
        om.woe_transform(train.copy(), var, "y", nbins=6, check_monotonicity=True)
        om.woe_transform(train.copy(), "b", "y", nbins=6)
    expected = [f"WARNING: {var} WOE values are NOT monotonic in Train Dataset!"] if warned else []
    assert warnings_of(caplog) == expected


def test_transform_single_repeats_exactly(train):
    t = om.WOETransformer(nbins=5, chi2_config=(20, 0.9))
    first = t.transform_single(train.copy(), "b", "y")
    second = t.transform_single(train.copy(), "b", "y")
    pd.testing.assert_frame_equal(first[0], second[0])
    pd.testing.assert_frame_equal(first[1], second[1])


# ---------------------------------------------------------------- transform


def test_transform_gathers_tables_in_order(train):
    t = om.WOETransformer(nbins=4)
    res, table = t.transform(train.copy(), ["a", "b"], "y", oot_df=train.copy())
    assert list(res) == ["TRAIN", "OOT"] and list(table.columns) == MAPPING_COLS
    single_a = om.WOETransformer(nbins=4).transform_single(train.copy(), "a", "y")[1]
    n_a = len(single_a)
    assert table["VAR"].tolist() == ["a"] * n_a + ["b"] * (len(table) - n_a)
    assert table.index.tolist() == list(range(n_a)) + list(range(len(table) - n_a))
    pd.testing.assert_frame_equal(
        table.iloc[:n_a].drop(columns="VAR"),
        single_a.rename(columns={"_bin_num_a": "BIN_NUM", "_bin_range_a": "BIN_RANGE"}))
    assert {"a_woe", "b_woe"} <= set(res["TRAIN"].columns) and {"a_woe", "b_woe"} <= set(res["OOT"].columns)


def test_transform_without_table_and_without_oot(train):
    with_table, _ = om.WOETransformer(nbins=4).transform(train.copy(), ("a", "b"), "y")
    frames = om.WOETransformer(nbins=4, ret_woe_table=False).transform(train.copy(), iter(["a", "b"]), "y")
    assert list(frames) == ["TRAIN"]
    pd.testing.assert_frame_equal(frames["TRAIN"], with_table["TRAIN"])


def test_transform_empty_varlist(train):
    oot = train.copy()
    plain = om.WOETransformer(ret_woe_table=False).transform(train, [], "y", oot)
    assert plain["TRAIN"] is train and plain["OOT"] is oot
    res, table = om.WOETransformer().transform(train, [], "y")
    assert list(res) == ["TRAIN"] and res["TRAIN"] is train
    assert list(table.columns) == MAPPING_COLS and table.empty


def test_transform_rows_missing_in_one_variable_leave_later_ones(train):
    res, table = om.WOETransformer(nbins=4).transform(train.copy(), ["a", "b"], "y")
    kept = train["a"].notna()
    assert len(res["TRAIN"]) == kept.sum()
    assert table.loc[table["VAR"] == "b", "N"].sum() == kept.sum()
    # In the other order, b keeps every row in its own table.
    _, other = om.WOETransformer(nbins=4).transform(train.copy(), ["b", "a"], "y")
    assert other.loc[other["VAR"] == "b", "N"].sum() == len(train)


def test_transform_same_variable_twice(train):
    res, table = om.WOETransformer(nbins=3).transform(train.copy(), ["b", "b"], "y")
    assert table["VAR"].tolist() == ["b"] * len(table) and len(table) % 2 == 0
    assert list(res["TRAIN"].columns).count("b_woe") == 1


# ---------------------------------------------------------------- module functions


def test_woe_transformation_matches_woe_transform(train):
    settings = {"nbins": 5, "chi2_config": (30, 0.9), "precision": 3}
    frame, table = om.woe_transform(train.copy(), "b", "y", **settings)
    res, gathered = om.woe_transformation(train.copy(), ["b"], "y", **settings)
    pd.testing.assert_frame_equal(res["TRAIN"], frame)
    pd.testing.assert_frame_equal(
        gathered.drop(columns="VAR"), table.rename(columns={"_bin_num_b": "BIN_NUM", "_bin_range_b": "BIN_RANGE"}))
    # ascending is not used, and spec_values None is an empty list.
    flipped, flipped_table = om.woe_transform(train.copy(), "b", "y", ascending=False, spec_values=[], **settings)
    pd.testing.assert_frame_equal(flipped, frame)
    pd.testing.assert_frame_equal(flipped_table, table)


@pytest.mark.parametrize("settings", [{"nbins": 5}, {"nbins": 5, "include_missing": True},
                                      {"nbins": 5, "chi2_config": (20, 0.9)}, {"nbins": 5, "equal_freq": False},
                                      {"nbins": 5, "equal_freq": False, "include_missing": True}])
@pytest.mark.parametrize("categories", ["float", "int"])
def test_woe_transformation_of_a_categorical_variable_is_that_of_its_values(train, settings, categories):
    # Its bins' MIN and MAX failed with "Cannot perform min with non-ordered Categorical", and equal-width
    # bins without the missing entries with "Categorical is not ordered for operation min".
    # Float categories beside missing entries, or integer ones; the reference is the column of their values.
    a = (train["a"] * 10).round()
    values = train.assign(a=a / 10 if categories == "float" else a.fillna(0).astype("int64"))
    cat = values.assign(a=pd.Categorical(values["a"]))
    assert cat["a"].cat.categories.dtype == categories + "64"
    res, table = om.woe_transformation(cat, ["a"], "y", oot_df=cat, **settings)
    want, want_table = om.woe_transformation(values, ["a"], "y", oot_df=values, **settings)
    pd.testing.assert_frame_equal(table, want_table, check_exact=True)
    for part in ["TRAIN", "OOT"]:
        assert isinstance(res[part]["a"].dtype, pd.CategoricalDtype)
        pd.testing.assert_frame_equal(res[part].drop(columns="a"), want[part].drop(columns="a"), check_exact=True)


@pytest.mark.parametrize("kind, dtype", [("spread", "float64"), ("two clusters", "float64"), ("spread", "Float64")])
@pytest.mark.parametrize("kw", [{}, {"include_missing": True, "precision": 2},
                                {"equal_freq": False, "nbins": 8, "include_missing": False}])
def test_values_near_the_largest_float_map_like_any_other(kind, dtype, kw):
    # Binning failed with "bins must increase monotonically." (rounding the values overflowed), and
    # mapping rounded them to infinity; the scaled frame maps to the same WOE as the frame itself.
    small, huge = scaled_frames(kind, dtype)
    oot = scaled_frames(kind, dtype, seed=1)
    (res_small, table_small), (res_huge, table_huge) = (
        om.woe_transformation(f.copy(), ["x"], "y", oot_df=o.copy(), **kw) for f, o in zip((small, huge), oot))
    assert len(table_small) >= 2
    assert_scaled_like(table_small, table_huge)
    for sample in ["TRAIN", "OOT"]:
        assert_scaled_like(res_small[sample], res_huge[sample], scaled=("x",))
    woe_small, woe_huge = (om.get_woe_table(f.copy(), "x", "y", **kw)[0] for f in (small, huge))
    assert_scaled_like(woe_small, woe_huge)


@pytest.mark.parametrize("missing", [False, True], ids=["whole", "missing"])
@pytest.mark.parametrize("kind", FLOAT32_KINDS)
def test_float32_features_give_the_float32_columns_table(kind, missing):
    # A bin's AVG_SCORE of pandas' Float32 values was their mean rounded to float32 (0.9791666865348816 for
    # 47/48), where the numpy float32 column's bin gives 0.9791666666666666. Arrow's dictionary-encoded float32
    # values were read as float64: the bin's AVG_SCORE was the float64 column's, not the float32 column's.
    x = np.float32([0.0] + [1.0] * 47)  # one bin
    if missing:
        x[[5, 40]] = np.nan
    plain = pd.DataFrame({"x": x, "y": np.resize([0, 1, 1, 0, 0, 0], 48)})
    given = plain.assign(x=as_float32_kind(plain["x"], kind))
    for call in (lambda d: om.woe_transform(d, "x", "y", 4)[1], lambda d: om.woe_transformation(d, ["x"], "y", nbins=4)[1]):
        got, want = call(given.copy()), call(plain.copy())
        pd.testing.assert_frame_equal(got, want, check_dtype=False, check_exact=True)


def test_woe_transformation_defaults_to_ten_bins(train, spy):
    om.woe_transformation(train.copy(), ["b"], "y")
    assert spy[0]["nbins"] == 10 and spy[0]["chi2_method"] is False


def test_woe_transformation_never_checks_monotonicity(train, caplog):
    with caplog.at_level(logging.WARNING):
        om.woe_transformation(train.copy(), ["b"], "y", nbins=6)
    assert warnings_of(caplog) == []


@pytest.mark.parametrize("call", [
    lambda d, **kw: om.woe_transformation(d, ["x"], "y", **kw)[1],
    lambda d, **kw: om.WOETransformer(**kw).transform_single(d, "x", "y")[1].rename(
        columns={"_bin_range_x": "BIN_RANGE"}),
    lambda d, **kw: om.get_woe_table(d, "x", "y", **kw)[0],
], ids=["woe_transformation", "transform_single", "get_woe_table"])
@pytest.mark.parametrize("values", [[3.0] * 20, [1.0, 1.0, 2.0, 2.0] * 5], ids=["one value", "below the fill"])
def test_the_only_bin_with_rows_is_opened_at_both_ends(call, values):
    # Equal width with missing values binned cuts at the fill value and at the column's maximum: the only
    # bin with rows, "(-999999.0, 3.0]", is both the lowest and the highest. Opening its top end kept
    # its old lower end ("(-999999.0, inf]"), so values below the fill value found no bin.
    x = np.array(values)
    if x.max() < 3:
        x = np.where(x == 1.0, -1e7, 3.0)  # rows below the fill value fall in the lowest bin too
    frame = pd.DataFrame({"x": x, "y": [0, 1] * (len(x) // 2)})
    table = call(frame.copy(), include_missing=True, equal_freq=False)
    ranges = [r for r in table["BIN_RANGE"] if r != ""]
    assert ranges[0].startswith("(-inf, ") and ranges[-1].endswith(", inf]")
    if len(ranges) == 1:
        assert ranges == ["(-inf, inf]"]


@pytest.mark.parametrize("include_missing", [False, True])
@pytest.mark.parametrize("call", [
    lambda d, im: om.WOETransformer(include_missing=im).transform_single(d, "x", "y"),
    lambda d, im: om.WOETransformer(include_missing=im).transform(d, ["x"], "y"),
    lambda d, im: om.woe_transform(d, "x", "y", nbins=5, include_missing=im),
    lambda d, im: om.woe_transformation(d, ["x"], "y", include_missing=im),
], ids=["transform_single", "transform", "woe_transform", "woe_transformation"])
def test_training_refuses_a_missing_target(call, include_missing):
    # The bins and their WOE are statistics of every training row: a row without its target is refused
    # by name before anything is binned or written into the caller's frame.
    rng = np.random.default_rng(5)
    frame = pd.DataFrame({"x": rng.normal(size=200), "y": (rng.random(200) < 0.3).astype(float)})
    frame.loc[17, "y"] = np.nan
    before = frame.copy()
    with pytest.raises(ValueError, match="^target column 'y' holds missing values: it must hold 1 for a bad and 0 "
                                         "for a good$"):
        call(frame, include_missing)
    pd.testing.assert_frame_equal(frame, before)


# ---------------------------------------------------------------- values beyond the training range


def tied_at_the_top(kind, n=700):
    rng = np.random.default_rng(0)
    if kind == "integers":
        x = rng.integers(1, 5, n).astype(float)
    elif kind == "ties at the maximum":
        x = np.minimum(rng.normal(size=n).round(1), 0.8)
    else:  # a continuous column: the top cut point lies below the maximum
        x = rng.normal(size=n)
    y = (rng.random(n) < 0.2 + 0.15 * (x > np.median(x))).astype(int)
    if kind == "with missing values":
        x[::9] = np.nan
    return pd.DataFrame({"x": x, "y": y})


def cut_point_table(train, **settings):
    """The binned frame and the table of the binning engine's bins as they come, before the end bins are opened."""
    t = om.WOETransformer(**settings)
    chi2 = bool(t.chi2_config)
    binned, _ = Cutwright.super_binning(
        train.copy(), "x", "y", nbins=t.nbins, precision=t.precision, min_bin_prop=t.min_bin_prop,
        include_missing=t.include_missing, equal_freq=t.equal_freq, chi2_method=chi2,
        chi2_p=t.chi2_config[1] if chi2 else 0.99, init_equi_bins=t.chi2_config[0] if chi2 else 100,
        fillna=t.fillna, spec_values=t.spec_values, tree_binning=bool(t.tree_binning_seed),
        random_state=t.tree_binning_seed, return_edges=True, bin_colnames=("_bin_num_x", "_bin_range_x"),
        ascending=True)
    table, _ = t._get_woe_table(binned, "x", "y")
    return binned, table.rename(columns={"_bin_num_x": "BIN_NUM", "_bin_range_x": "BIN_RANGE"}).assign(VAR="x")


MISSING = {"include_missing": True}


@pytest.mark.parametrize("kind, settings, low, top", [
    ("integers", {}, None, ("(3.0, 4.0]", "(3.0, inf]")),
    ("integers", MISSING, None, ("(3.0, 4.0]", "(3.0, inf]")),
    ("integers", {"spec_values": [4.0]}, None, ("(3.0, 4.0]", "(3.0, inf]")),
    ("ties at the maximum", {"nbins": 5}, None, ("(0.2, 0.8]", "(0.2, inf]")),
    # Both ends need opening, on two bins: opening the top bin keeps the opening of the lowest.
    ("integers", {**MISSING, "equal_freq": False, "spec_values": [4.0]}, ("(-999999.0, 1.2]", "(-inf, 1.2]"),
     ("(2.8, 4.0]", "(2.8, inf]")),
    # Equal width and the tree cut at the fill value when missing values are binned: without a
    # missing value its bin held no row, and the lowest bin with rows started at the fill value.
    ("integers", {**MISSING, "equal_freq": False}, ("(-999999.0, 1.3]", "(-inf, 1.3]"), None),
    ("continuous", {**MISSING, "equal_freq": False}, ("(-999999.0, -3.20287]", "(-inf, -3.20287]"), None),
    ("continuous", {**MISSING, "tree_binning_seed": 3}, ("(-999999.0, -0.74229]", "(-inf, -0.74229]"), None),
    # Chi-square bins give the fill value a bin of its own, left-closed from the fill value.
    ("with missing values", {**MISSING, "chi2_config": (20, 0.9)},
     ("[-999999.0, -999998.99999)", "[-inf, -999998.99999)"), None),
    # Bins whose ends already reach the infinities stay as they are (a fill value's bin among them).
    ("with missing values", {**MISSING, "equal_freq": False}, None, None),
    ("with missing values", {**MISSING, "tree_binning_seed": 3}, None, None),
    ("integers", {"chi2_config": (20, 0.9)}, None, None),
    ("integers", {"tree_binning_seed": 3}, None, None),
    ("continuous", {}, None, None),
])
def test_the_end_bins_with_rows_reach_the_infinities(kind, settings, low, top, caplog):
    # The bins are cut between -inf and +inf on cut points that may hold the column's maximum or
    # the fill value: the bin above the one or below the other held no row, the table ended at
    # "(3.0, 4.0]" or started at "(-999999.0, ...", and values beyond the training range (+inf,
    # -inf, anything below the fill value, and missing values) found no bin ("Failed to Map").
    train = tied_at_the_top(kind)
    binned, before = cut_point_table(train, **settings)
    res, table = om.woe_transformation(train.copy(), ["x"], "y", **settings)
    expected = before.copy()
    for end, row in ((low, 0), (top, -1)):
        if end is None:
            assert before["BIN_RANGE"].iloc[row][1:-1].split(", ")[row].lstrip("-") == "inf"
        else:
            assert before["BIN_RANGE"].iloc[row] == end[0]
            expected.loc[expected.index[row], "BIN_RANGE"] = end[1]
    # Only the end bins' texts change: rows, numbers, WOE and IV are those of the engine's bins.
    pd.testing.assert_frame_equal(table, expected, check_exact=True)
    # The training rows take the WOE of their bins, as before.
    np.testing.assert_array_equal(res["TRAIN"]["x_woe"], binned["_bin_range_x"].map(
        dict(zip(before["BIN_RANGE"], before["WOE"]))))
    hi, lo, fill = train["x"].max(), train["x"].min(), -999999.0
    probe = pd.DataFrame({"x": [hi, hi + 0.5, hi + 1, 100.0, np.inf,
                                -np.inf, -5e6, fill - 1, fill, np.nan, lo - 1]})
    caplog.set_level(logging.WARNING)
    mapped = om.mapping_woe(probe, ["x"], table)["x_woe"]
    # Above the range the highest bin's WOE; below the fill value, at it and missing the lowest bin's
    # (the fill value's own bin where missing values were binned into one); just below the training
    # values the WOE of the lowest bin of values.
    lowest_values = table.loc[table["MAX"] > fill, "WOE"].iloc[0]
    np.testing.assert_array_equal(mapped, [table["WOE"].iloc[-1]] * 5 + [table["WOE"].iloc[0]] * 5 + [lowest_values])
    assert not any("Failed to Map" in m for m in warnings_of(caplog))
    # The out-of-time frame of the transformation is mapped the same way.
    _, oot, _ = om.woe_transform(train.copy(), "x", "y", oot_df=probe, **{"nbins": 10, **settings})
    pd.testing.assert_series_equal(oot["x_woe"], mapped)
    # The variable's WOE table names the same bins, its ends opened alike.
    woe_table = om.get_woe_table(train, "x", "y", **{"include_missing": False, **settings})[0]
    assert woe_table["BIN_RANGE"].tolist() == table["BIN_RANGE"].tolist()


class _TableReadBack(om.WOETransformer):
    """The table method replaced by one that calls the class's own: the bin texts are read back from the frame."""

    calls = 0

    def _get_woe_table(self, binning_res, var, dep):
        type(self).calls += 1
        return super()._get_woe_table(binning_res, var, dep)


@pytest.mark.parametrize("settings", [{}, {"include_missing": True}, {"spec_values": [2.0], "nbins": 4},
                                      {"equal_freq": False, "precision": 1}, {"drop_bin_info": False}])
def test_the_table_from_the_written_bin_codes_is_the_table_read_back(train, settings):
    """Tables and WOE columns made from the codes of the bin texts just written equal those made by reading
    the texts back; a table method put in the class's place is still the one called, once per variable."""
    df = train.assign(c=np.where(train["b"] > 70, 2.0, np.round(train["b"] / 10)), d=[f"{i % 5}" for i in range(len(train))])
    df.loc[::31, "c"] = NAN
    varlist = ["a", "b", "c"]
    _TableReadBack.calls = 0
    got = om.WOETransformer(**settings).transform(df.copy(), varlist, "y", oot_df=df.iloc[::4].copy())
    want = _TableReadBack(**settings).transform(df.copy(), varlist, "y", oot_df=df.iloc[::4].copy())
    assert _TableReadBack.calls == len(varlist)
    for key in ("TRAIN", "OOT"):
        pd.testing.assert_frame_equal(got[0][key], want[0][key], check_exact=True)
    pd.testing.assert_frame_equal(got[1], want[1], check_exact=True)


@pytest.mark.parametrize("text_dtype", ["str", pd.StringDtype("python"), object])
def test_a_bin_number_holding_two_texts_keeps_both(monkeypatch, text_dtype):
    # A binning put in the engine's place may give one bin number two texts: the table holds a
    # row per number and text, whatever holds the texts (the numbers' codes cannot code them).
    x = np.arange(12.0)
    nums = [1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3]
    texts = ["(-inf, 3.0]", "(3.0, 5.0]"] * 2 + ["(3.0, 5.0]"] * 4 + ["(7.0, inf]"] * 4

    def two_texts(**kw):
        frame = kw["data"].copy()
        frame["_bin_num_x"] = pd.Series(nums, dtype=object, index=frame.index)
        frame["_bin_range_x"] = pd.Series(texts, dtype=text_dtype, index=frame.index)
        return frame, [-np.inf, 3.0, 5.0, np.inf]

    monkeypatch.setattr(om, "super_binning", two_texts)
    train = pd.DataFrame({"x": x, "y": [0, 1] * 6})
    res, table = om.WOETransformer().transform_single(train, "x", "y")
    pairs = sorted(set(zip(nums, texts)))
    assert list(zip(table["_bin_num_x"], table["_bin_range_x"])) == pairs
    assert table["N"].tolist() == [2, 2, 4, 4]
    woe = dict(zip(table["_bin_range_x"], table["WOE"]))  # a text on two rows keeps the later row's WOE
    assert res["x_woe"].tolist() == [woe[t] for t in texts]


@pytest.mark.parametrize("other", [decimal.Decimal, fractions.Fraction])
def test_bin_numbers_partly_of_another_number_type_read_as_numbers(monkeypatch, other):
    # A binning put in the engine's place whose bin numbers are ints on a bin's first row and
    # equal numbers of another type on its later rows: the table and the WOE column are those of
    # bin numbers all of that type (read as numbers), not those of ints.
    x = np.arange(12.0)
    nums = [1] * 4 + [2] * 4 + [3] * 4
    texts = ["(-inf, 3.0]"] * 4 + ["(3.0, 7.0]"] * 4 + ["(7.0, inf]"] * 4

    def binned_as(cells):
        def binning(**kw):
            frame = kw["data"].copy()
            frame["_bin_num_x"] = pd.Series(cells, dtype=object, index=frame.index)
            frame["_bin_range_x"] = pd.Series(texts, dtype=object, index=frame.index)
            return frame, [-np.inf, 3.0, 7.0, np.inf]
        return binning

    train = pd.DataFrame({"x": x, "y": [0, 1, 1] * 4})
    monkeypatch.setattr(om, "super_binning", binned_as([other(v) for v in nums]))
    want_res, want = om.WOETransformer(drop_bin_info=False).transform_single(train, "x", "y")
    monkeypatch.setattr(om, "super_binning", binned_as([v if i % 4 == 0 else other(v) for i, v in enumerate(nums)]))
    res, table = om.WOETransformer(drop_bin_info=False).transform_single(train, "x", "y")
    pd.testing.assert_frame_equal(table, want, check_exact=True)
    pd.testing.assert_frame_equal(res.drop(columns="_bin_num_x"), want_res.drop(columns="_bin_num_x"),
                                  check_exact=True)


@pytest.mark.parametrize("pieces", [1, 3])
def test_texts_in_pieces_are_coded_as_texts_held_as_objects(monkeypatch, pieces):
    # Texts of pandas' str dtype (held by pyarrow where it is installed, maybe in several pieces)
    # give the table and the WOE column that the same texts held as objects give.
    rng = np.random.default_rng(5)
    nums = rng.integers(1, 5, 60).tolist()
    names = {1: "(-inf, 1.0]", 2: "(1.0, 2.0]", 3: "(2.0, é]", 4: "(3.0, inf]"}
    texts = [names[v] for v in nums]
    train = pd.DataFrame({"x": np.array(nums, dtype=float), "y": rng.integers(0, 2, 60)})

    def binned_as(dtype):
        def binning(**kw):
            frame = kw["data"].copy()
            frame["_bin_num_x"] = pd.Series(nums, dtype=object, index=frame.index)
            parts = [pd.Series(p, dtype=dtype) for p in np.array_split(np.array(texts, dtype=object), pieces)]
            frame["_bin_range_x"] = pd.concat(parts, ignore_index=True).set_axis(frame.index)
            return frame, [-np.inf, 1.0, 2.0, 3.0, np.inf]
        return binning

    monkeypatch.setattr(om, "super_binning", binned_as(object))
    want_res, want = om.WOETransformer(drop_bin_info=False).transform_single(train, "x", "y")
    monkeypatch.setattr(om, "super_binning", binned_as("str"))
    res, table = om.WOETransformer(drop_bin_info=False).transform_single(train, "x", "y")
    assert table["_bin_range_x"].dtype == res["_bin_range_x"].dtype == pd.Series(texts, dtype="str").dtype
    as_objects = {"_bin_range_x": object}
    pd.testing.assert_frame_equal(table.astype(as_objects), want.astype(as_objects), check_exact=True)
    pd.testing.assert_frame_equal(res.astype(as_objects), want_res.astype(as_objects), check_exact=True)


class _StepThroughTheMethod(om.WOETransformer):
    """The per-variable step put in the class's place by one that calls the class's own."""

    def transform_single(self, train_df, var, dep, oot_df=None, check_monotonicity_flag=False):
        return super().transform_single(train_df, var, dep, oot_df=oot_df,
                                        check_monotonicity_flag=check_monotonicity_flag)


def _odd_rows(frame_kind):
    rng = np.random.default_rng(11)
    n = 900
    df = pd.DataFrame({
        "ties": rng.integers(0, 4, n).astype(float),
        "gaps": np.where(rng.random(n) < 0.15, NAN, rng.normal(size=n)),
        "spec": np.where(rng.random(n) < 0.1, -999.0, rng.normal(size=n)),
        "ints": rng.integers(-5, 50, n),
        "f32": rng.normal(size=n).astype("float32"),
        "const": np.full(n, 3.0),
        "dec": np.where(rng.random(n) < 0.05, NAN, np.round(rng.random(n) * 10, 2)),
        "txt": np.array(["a", "b", "NA"], dtype=object)[rng.integers(0, 3, n)],
        "y": rng.integers(0, 2, n),
    })
    if frame_kind == "repeated labels":
        df.index = df.index % 7
    elif frame_kind == "joined":
        df = pd.concat([df.iloc[:400], df.iloc[400:]], ignore_index=True)
    elif frame_kind == "two levels":
        df.index = pd.MultiIndex.from_arrays([np.arange(n) % 3, np.arange(n)])
    elif frame_kind == "named columns, attrs":
        df.columns.name = "feature"
        df.attrs["source"] = "bureau"
    return df


@pytest.mark.parametrize("frame_kind", ["plain", "repeated labels", "joined", "two levels", "named columns, attrs"])
@pytest.mark.parametrize("settings, varlist, with_oot", [
    ({}, ["gaps", "ties", "dec", "spec"], False),
    ({"drop_bin_info": False}, ["dec", "gaps", "f32", "ints"], True),
    ({"ret_woe_table": False}, ["gaps", "dec"], True),
    ({"include_missing": True}, ["gaps", "ties"], False),
    ({"equal_freq": False, "nbins": 4}, ["const", "gaps", "f32"], False),
    ({"chi2_config": (20, 0.95)}, ["gaps", "ints", "dec"], False),
    ({"tree_binning_seed": 3, "nbins": 3}, ["dec", "gaps"], True),
    ({"spec_values": [-999.0], "drop_bin_info": False}, ["spec", "gaps"], False),
    ({}, ["gaps", "txt", "dec"], False),
    ({}, ["gaps", "y"], False),
    ({}, ["gaps", "dec"], "the training frame"),
])
def test_transform_equals_transform_through_the_method(settings, varlist, with_oot, frame_kind, caplog, capsys):
    """transform bins each variable on a frame of the columns it reads and takes the caller's frame at the rows
    kept once: frames (their columns' name and attrs too), tables, out-of-time results, warnings and errors stay
    those of the step called through the method, and the caller's frame is left as the method leaves it."""
    df = _odd_rows(frame_kind)
    oot = df.iloc[::3].copy() if with_oot is True else None
    runs = []
    for cls in (om.WOETransformer, _StepThroughTheMethod):
        caplog.clear()
        frame = df.copy()
        with warnings.catch_warnings(record=True) as warned:
            warnings.simplefilter("always")
            try:
                got = cls(**settings).transform(frame, varlist, "y", check_monotonicity_flag=True,
                                                oot_df=frame if with_oot == "the training frame" else oot)
            except Exception as exc:  # the same error, at the same variable
                got = (type(exc), str(exc))
        log = [r.getMessage() for r in caplog.records] + [f"{w.category.__name__}: {w.message}" for w in warned]
        runs.append((got, frame, log, capsys.readouterr().out))
    (own, own_frame, own_log, own_out), (ref, ref_frame, ref_log, ref_out) = runs
    assert (own_log, own_out) == (ref_log, ref_out)
    pd.testing.assert_frame_equal(own_frame, ref_frame, check_exact=True)
    if isinstance(ref, dict):  # no table asked for
        own, ref = (own, None), (ref, None)
    if not isinstance(ref[0], dict):
        assert own == ref
        return
    (own_res, own_table), (ref_res, ref_table) = own, ref
    assert list(own_res) == list(ref_res)
    for key in ref_res:
        mine, theirs = own_res[key], ref_res[key]
        pd.testing.assert_frame_equal(mine, theirs, check_exact=True)
        assert list(mine.columns) == list(theirs.columns) and list(mine.dtypes) == list(theirs.dtypes)
        assert type(mine.index) is type(theirs.index) and list(mine.index) == list(theirs.index)
        assert mine.attrs == theirs.attrs
    if ref_table is None:
        assert own_table is None
    else:
        pd.testing.assert_frame_equal(own_table, ref_table, check_exact=True)


@pytest.mark.parametrize("drop_bin_info", [True, False])
def test_transform_of_many_variables_gives_a_frame_of_few_blocks(drop_bin_info):
    """A hundred variables give a frame that pandas takes further without warning of a fragmented frame."""
    rng = np.random.default_rng(3)
    varlist = [f"v{i:03d}" for i in range(110)]
    df = pd.DataFrame({v: np.where(rng.random(200) < 0.01, NAN, rng.normal(size=200)) for v in varlist})
    df["y"] = rng.integers(0, 2, 200)
    with warnings.catch_warnings():
        warnings.simplefilter("error", pd.errors.PerformanceWarning)
        res = om.WOETransformer(nbins=3, drop_bin_info=drop_bin_info, ret_woe_table=False).transform(df, varlist, "y")
        res["TRAIN"]["one_more"] = 0.0
    assert list(res["TRAIN"].columns[-2:]) == ["v109_woe", "one_more"]


def test_categorical_of_floats_is_fitted_and_mapped_as_its_float_column():
    # The fit cut the categories' unrounded values while the mapping rounds them to the
    # table's precision: .1 + .2 and 1/3 fell in other bins, and 160 training rows mapped
    # to no WOE. Every step gives the float64 column's answer.
    from Velmora.WOE import Binwarden as bw

    v = np.repeat([1e-7, 0.1, 0.2, 0.1 + 0.2, 1 / 3, 2.5], 160)
    y = np.concatenate([(np.arange(160) % k == 0).astype(int) for k in (9, 8, 6, 4, 3, 2)])
    frames = {kind: pd.DataFrame({"v": pd.Series(v).astype(kind), "bad": y}) for kind in ("float64", "category")}
    results = {}
    for kind, d in frames.items():
        res, table = om.woe_transformation(d, ["v"], "bad", nbins=5)
        binner = bw.Binwarden(d, ["v"], "bad")
        binner.fit(nbins=5)
        results[kind] = (res["TRAIN"]["v_woe"], table, om.mapping_woe(d, ["v"], table)["v_woe"],
                         binner.transform(d)["v_woe"], Cutwright.super_binning(d, "v", "bad", nbins=5)["_bin_range"])
    plain, categorical = results["float64"], results["category"]
    assert len(plain[1]) == 5 and plain[2].notna().all()
    pd.testing.assert_series_equal(categorical[0], plain[0], check_exact=True)
    pd.testing.assert_frame_equal(categorical[1], plain[1], check_exact=True)
    for got, want in zip(categorical[2:], plain[2:]):
        pd.testing.assert_series_equal(got, want, check_exact=True)


def test_woe_transformation_takes_little_more_memory_than_the_frame_it_returns():
    # The WOE columns gathered variable by variable hold the rows each step kept, and which
    # those are is kept as a mask, not as positions pinning the step's other columns; the
    # caller's rows are taken once the gathered columns are in their place.
    import tracemalloc

    rng = np.random.default_rng(8)
    rows, k = 60_000, 12
    frame = pd.DataFrame({f"v{j}": rng.normal(j, 1 + j, rows) for j in range(k)})
    frame["y"] = (rng.random(rows) < 1 / (1 + np.exp(2 - frame["v0"].fillna(0) / 2))).astype(np.int64)
    varlist = [f"v{j}" for j in range(k)]
    want = om.woe_transformation(frame.copy(), varlist, "y")[0]["TRAIN"]
    given = frame.copy()
    tracemalloc.start()
    try:
        got = om.woe_transformation(given, varlist, "y")[0]["TRAIN"]
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    pd.testing.assert_frame_equal(got, want)
    assert peak <= 1.3 * got.memory_usage(deep=True).sum()
