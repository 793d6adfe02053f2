"""MonotoneWOEBinner: module loading, the binner object, special-value bins and
the normal-bin WOE table."""
import copy
import math
import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest

from Velmora.WOE import Stepforge as sf

B = sf.MonotoneWOEBinner
from woe_reference import NORMAL_COLS, binner_woe_table as reference_woe_table

BINSTAT_KEYS = ["n", "bad", "good", "bad_rate", "pct_bad", "pct_good", "woe", "iv"]


# ---------------------------------------------------------------- loading


def test_loading_in_a_fresh_process():
    code = textwrap.dedent(
        """
        import io, logging, sys, warnings
        import numpy as np
        stream = io.StringIO()
        logging.basicConfig(level=logging.INFO, stream=stream)
        state = np.random.get_state()[1].copy()
        import Velmora.WOE.Stepforge as sf
        import matplotlib
        assert (np.random.get_state()[1] == state).all()
        assert stream.getvalue() == ""
        assert matplotlib.get_backend().lower() == "agg"
        assert matplotlib.rcParams["font.family"] == ["DejaVu Sans"]
        assert warnings.filters[0][0] == "ignore"
        with warnings.catch_warnings(record=True) as seen:
            warnings.warn("hidden", UserWarning)
        assert seen == [], seen
        print("ok")
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"
    assert out.stderr == ""


def test_module_namespace():
    import concurrent.futures
    import logging
    import typing

    import matplotlib.pyplot as plt
    import matplotlib.ticker as mticker

    assert sf.logger is logging.getLogger("Velmora.WOE.Stepforge")
    assert sf._CATE_GROUP_SEP == " | " and len(sf._CATE_GROUP_SEP) == 3
    assert sf.np is np and sf.pd is pd and sf.plt is plt and sf.mticker is mticker
    assert sf.ProcessPoolExecutor is concurrent.futures.ProcessPoolExecutor
    assert sf.as_completed is concurrent.futures.as_completed
    assert sf.copy is copy and sf.math is math and sf.Optional is typing.Optional
    assert pickle.loads(pickle.dumps(sf._sv_label)) is sf._sv_label
    for worker in (sf._chunk_fit_worker, sf._chunk_chi2_worker, sf._chunk_dtree_worker):
        assert worker.__module__ == "Velmora.WOE.Stepforge"
        assert pickle.loads(pickle.dumps(worker)) is worker


def test_class_assembly():
    assert B.__module__ == "Velmora.WOE.Stepforge" and B.__qualname__ == "MonotoneWOEBinner"
    assert B.__bases__ == (object,) and B.__doc__
    # copyreg caches __slotnames__ on the class once an instance has been copied or pickled.
    own = [k for k in vars(B) if k not in ("__module__", "__doc__", "__dict__", "__weakref__", "__slotnames__")]
    assert own == [
        "__init__", "_split_special", "_cat_to_bin_map", "_split_special_for_plot", "_assign_normal_bins", "_compute_woe_single_bin",
        "_compute_woe_table", "_compute_sv_table", "_is_monotone", "_chi2_merge_one", "_greedy_fit_one",
        "_sort_categories", "_categorical_fit_one", "fit", "_check_fitted", "refine_chi2", "_dtree_edges",
        "_monotone_merge_edges", "refine_dtree", "_cluster_cate_one", "refine_cate", "_bin_label", "get_final_bins",
        "get_bin_edges", "load_woe_bins", "_make_bin_labels", "_reconstruct_edges", "_looks_like_interval",
        "_infer_cat_value", "apply_woe", "export_woe_report", "_render_woe_chart", "plot_woe_graph",
        "_plot_feat_small_multiples", "iv_summary", "__repr__",
    ]
    for name in ("_is_monotone", "_cat_to_bin_map", "_sort_categories", "_dtree_edges", "_monotone_merge_edges",
                 "_bin_label", "_make_bin_labels", "_reconstruct_edges", "_looks_like_interval", "_infer_cat_value"):
        assert isinstance(vars(B)[name], staticmethod)
    assert isinstance(vars(B)["iv_summary"], property) and vars(B)["iv_summary"].fset is None
    assert B._is_monotone([3, 2, 1]) is True


# ---------------------------------------------------------------- the object


def test_constructor_defaults():
    cols = ["a", "b"]
    b = B(cols, "y")
    assert vars(b) == {
        "feature_cols": ["a", "b"], "target_col": "y", "n_init_bins": 20, "min_bin_size": 0.03,
        "min_n_bins": 2, "eps": 1e-6, "missing_woe": 0.0, "special_values": [], "cate_feats": [],
        "_cate_feats_set": set(), "bin_label_decimals": None, "_sv_has_nan": False,
        "_sv_numeric": [], "_results": {}, "_is_fitted": False,
    }
    assert list(vars(b))[-6:] == ["_cate_feats_set", "bin_label_decimals", "_sv_has_nan", "_sv_numeric",
                                  "_results", "_is_fitted"]
    assert b.feature_cols is not cols
    assert repr(b) == str(b) == "MonotoneWOEBinner(not fitted, features=2, n_init_bins=20)"


@pytest.mark.parametrize(
    "kwargs, attr, value",
    [
        ({"n_init_bins": 20.9}, "n_init_bins", 20),
        ({"n_init_bins": True}, "n_init_bins", 1),
        ({"n_init_bins": np.int32(7)}, "n_init_bins", 7),
        ({"min_n_bins": -3.7}, "min_n_bins", -3),
        ({"bin_label_decimals": 2.0}, "bin_label_decimals", 2),
        ({"min_bin_size": 1}, "min_bin_size", 1.0),
        ({"eps": np.float32(0.5)}, "eps", 0.5),
        ({"missing_woe": -2}, "missing_woe", -2.0),
    ],
)
def test_constructor_conversions(kwargs, attr, value):
    got = getattr(B(["a"], "y", **kwargs), attr)
    assert got == value and type(got) is type(value)


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((["a"], "y"), {"n_init_bins": "20"}, TypeError,
         "Argument 'n_init_bins' has incorrect type (expected int, got str)"),
        ((["a"], "y"), {"min_n_bins": None}, TypeError,
         "Argument 'min_n_bins' has incorrect type (expected int, got NoneType)"),
        ((["a"], "y"), {"bin_label_decimals": [2]}, TypeError,
         "Argument 'bin_label_decimals' has incorrect type (expected int, got list)"),
        (({"a"}, "y"), {}, TypeError, "Argument 'feature_cols' has incorrect type (expected list, got set)"),
        ((None, "y"), {}, TypeError, "Argument 'feature_cols' has incorrect type (expected list, got NoneType)"),
        ((["a"], None), {}, TypeError, "Argument 'target_col' has incorrect type (expected str, got NoneType)"),
        ((["a"], "y"), {"special_values": (-1,)}, TypeError,
         "Argument 'special_values' has incorrect type (expected list, got tuple)"),
        ((["a"], "y"), {"cate_feats": "c"}, TypeError,
         "Argument 'cate_feats' has incorrect type (expected list, got str)"),
        ((["a"],), {}, TypeError, "MonotoneWOEBinner.__init__() missing 1 required positional argument: 'target_col'"),
        ((["a"], "y"), {"nope": 1}, TypeError, "MonotoneWOEBinner.__init__() got an unexpected keyword argument 'nope'"),
        ((["a"], "y", 1, 2, 3, 4, 5, 6, 7, 8, 9), {}, TypeError,
         "MonotoneWOEBinner.__init__() takes from 3 to 11 positional arguments but 12 were given"),
        ((["a"], "y"), {"n_init_bins": float("nan")}, ValueError, "cannot convert float NaN to integer"),
    ],
)
def test_constructor_errors(args, kwargs, error, message):
    with pytest.raises(error) as err:
        B(*args, **kwargs)
    assert str(err.value) == message


def test_constructor_rejects_list_subclass_and_text_real():
    class MyList(list):
        pass

    with pytest.raises(TypeError, match=r"^Argument 'feature_cols' has incorrect type \(expected list, got MyList\)$"):
        B(MyList(["a"]), "y")
    with pytest.raises(TypeError):
        B(["a"], "y", min_bin_size="0.1")
    # A failing check stores nothing, even when it is the last one.
    obj = B.__new__(B)
    with pytest.raises(TypeError):
        obj.__init__(["a"], "y", special_values=[-1], cate_feats={"c"})
    assert vars(obj) == {}


def test_special_value_settings_and_copies():
    sv = [-999, float("nan"), None, -1, "NA", np.float64("nan"), np.float32("nan")]
    cate = ["c", "a", "c"]
    b = B(["a", "c"], "y", special_values=sv, cate_feats=cate)
    assert b._sv_has_nan is True
    assert b._sv_numeric[:3] == [-999, -1, "NA"] and len(b._sv_numeric) == 4
    assert b.special_values is not sv and b.cate_feats is not cate
    sv.append(5)
    cate.append("z")
    assert len(b.special_values) == 7 and b.cate_feats == ["c", "a", "c"]
    assert b._cate_feats_set == {"a", "c"}
    assert B(["a"], "y", special_values=[float("nan")])._sv_numeric == []
    assert B(["a"], "y", special_values=[])._sv_has_nan is False


def test_repr_of_a_configured_binner():
    b = B(list("abcde"), "y", special_values=[-999, float("nan")], cate_feats=["a", "b"], bin_label_decimals=2)
    b._is_fitted = True
    assert repr(b) == (
        "MonotoneWOEBinner(fitted, features=5, n_init_bins=20, special_values=[-999, nan], "
        "cate_feats=2, bin_label_decimals=2)"
    )


def test_check_fitted():
    b = B(["a"], "y")
    with pytest.raises(RuntimeError) as err:
        b._check_fitted()
    assert str(err.value) == "请先调用 fit() 或 load_woe_bins() 进行初始化"
    b._is_fitted = True
    assert b._check_fitted() is None  # the flag alone counts, not the records


def test_pickle_copy_and_subclass_keep_state():
    b = B(["x"], "y", special_values=[-1, float("nan")], cate_feats=["c"], bin_label_decimals=3)
    table = pd.DataFrame({"bin": [0, 1], "woe": [0.5, -0.5]})
    b._results = {"x": {"edges": [1.5], "woe_table": table, "sv_table": pd.DataFrame(), "iv": 0.1,
                        "is_monotonic": True, "n_bins": 2}}
    b._is_fitted = True
    back = pickle.loads(pickle.dumps(b))
    assert type(back) is B and list(vars(back)) == list(vars(b))
    for key, value in vars(b).items():
        if key in ("special_values", "_results"):
            continue
        assert getattr(back, key) == value
    assert back.special_values[0] == -1 and math.isnan(back.special_values[1])
    pd.testing.assert_frame_equal(back._results["x"]["woe_table"], table)
    assert repr(back) == repr(b)

    shallow = copy.copy(b)
    assert vars(shallow).keys() == vars(b).keys()
    assert all(getattr(shallow, k) is v for k, v in vars(b).items())

    class Mine(B):
        def _compute_woe_single_bin(self, sub, total_bad, total_good):
            stats = super()._compute_woe_single_bin(sub, total_bad, total_good)
            stats["woe"] = 42.0
            return stats

    m = Mine(["x"], "y", special_values=[-1])
    df = pd.DataFrame({"x": [-1, 2], "y": [1, 0]})
    assert m._compute_sv_table(m._split_special(df, "x")[1], 1, 1)["woe"].tolist() == [42.0]


# ---------------------------------------------------------------- special values


@pytest.mark.parametrize(
    "value, label",
    [
        (None, "[Missing]"), (float("nan"), "[Missing]"), (np.float64("nan"), "[Missing]"),
        (-999, "[sv=-999]"), (-999.0, "[sv=-999.0]"), (0.00001, "[sv=1e-05]"), (1e16, "[sv=1e+16]"),
        (1e15, "[sv=1000000000000000.0]"), (float("inf"), "[sv=inf]"), ("NA", "[sv=NA]"),
        (True, "[sv=True]"), (np.float32("nan"), "[sv=nan]"), (np.int64(-1), "[sv=-1]"),
    ],
)
def test_sv_label(value, label):
    assert sf._sv_label(value) == label


@pytest.fixture
def sv_frame():
    return pd.DataFrame(
        {"x": [-999.0, np.nan, 1.0, 2.0, -1.0, 5.0, -999.0, np.nan], "y": [1, 0, 0, 1, 0, 1, 1, 1]},
        index=[10, 11, 12, 13, 14, 15, 16, 17],
    )


def test_split_special_groups_and_table(sv_frame):
    b = B(["x"], "y", special_values=[float("nan"), -999, -1, -1.0, "-999", 7])
    normal, groups = b._split_special(sv_frame, "x")
    assert normal.index.tolist() == [12, 13, 15] and list(normal.columns) == ["x", "y"]
    keys = list(groups)
    assert math.isnan(keys[0]) and keys[1:] == [-999, -1, "-999", 7]
    assert type(keys[2]) is int  # -1 and -1.0 share the entry of the first declared form
    assert [g.index.tolist() for g in groups.values()] == [[11, 17], [10, 16], [14], [], []]

    table = b._compute_sv_table(groups, 5.0, 3.0)
    assert list(table.columns) == BINSTAT_KEYS + ["bin_label", "sv"]
    assert table.index.tolist() == [0, 1, 2]
    assert table["bin_label"].tolist() == ["[Missing]", "[sv=-999]", "[sv=-1]"]
    assert table["sv"].dtype == np.float64 and table["sv"].tolist()[1:] == [-999.0, -1.0]
    assert table["n"].tolist() == [2, 2, 1] and table["bad"].tolist() == [1, 2, 0]


def test_split_special_without_declared_missing(sv_frame):
    normal, groups = B(["x"], "y", special_values=[-999])._split_special(sv_frame, "x")
    assert normal.index.tolist() == [12, 13, 14, 15] and list(groups) == [-999]
    normal, groups = B(["x"], "y")._split_special(sv_frame, "x")
    assert normal.index.tolist() == [10, 12, 13, 14, 15, 16] and groups == {}
    assert B(["x"], "y")._compute_sv_table(groups, 1, 1).shape == (0, 0)


def test_split_special_declared_missing_but_none_missing():
    df = pd.DataFrame({"x": [1.0, 2.0], "y": [0, 1]})
    b = B(["x"], "y", special_values=[None])
    normal, groups = b._split_special(df, "x")
    assert len(normal) == 2 and len(groups) == 1 and len(next(iter(groups.values()))) == 0
    assert b._compute_sv_table(groups, 1, 1).shape == (0, 0)


def test_split_special_argument_errors(sv_frame):
    b = B(["x"], "y")
    with pytest.raises(TypeError, match=r"^Argument 'feat' has incorrect type \(expected str, got numpy.str_\)$"):
        b._split_special(sv_frame, np.str_("x"))
    with pytest.raises(KeyError):
        b._split_special(sv_frame, "nope")
    with pytest.raises(TypeError, match=r"expected dict, got list"):
        b._compute_sv_table([], 1, 1)
    with pytest.raises(TypeError):
        b._compute_sv_table({}, "1", 1)


@pytest.mark.parametrize(
    "targets, totals, expected",
    [
        ([], (10, 10), dict(n=0, bad=0, good=0, bad_rate=0.0, pct_bad=0.0, pct_good=0.0, woe=0.0, iv=0.0)),
        ([1] * 5, (100, 900), dict(n=5, bad=5, good=0, bad_rate=1.0, pct_bad=0.0499999995, pct_good=0.0,
                                   woe=10.819798, iv=0.540990)),
        ([1] * 10 + [0] * 40, (100, 900), dict(n=50, bad=10, good=40, bad_rate=0.2, woe=0.810918, iv=0.045051)),
        ([1.0, np.nan, 0.0, np.nan], (2, 2), dict(n=4, bad=1, good=1, bad_rate=0.5)),
        ([0.5], (1, 1), dict(n=1, bad=0, good=0, bad_rate=1.0)),
    ],
)
def test_compute_woe_single_bin(targets, totals, expected):
    stats = B(["x"], "y")._compute_woe_single_bin(pd.DataFrame({"y": targets}, dtype=float), *totals)
    assert list(stats) == BINSTAT_KEYS
    assert type(stats["n"]) is int and type(stats["bad"]) is int and type(stats["woe"]) is float
    bad, good = float(np.nansum(targets)), float(np.sum(np.array(targets) == 0))
    eps = 1e-6
    pb, pg = bad / (totals[0] + eps), good / (totals[1] + eps)
    assert stats["pct_bad"] == pb and stats["pct_good"] == pg
    assert stats["woe"] == math.log((pb + eps) / (pg + eps))
    assert stats["iv"] == (pb - pg) * stats["woe"]
    for key, value in expected.items():
        assert round(stats[key], 6) == value if key in ("woe", "iv") else stats[key] == value


@pytest.mark.parametrize(
    "targets, totals, error, message",
    [
        ([1, 0], (0, 5), ZeroDivisionError, "float division by zero"),
        ([1, 1], (2, 0), ZeroDivisionError, "float division by zero"),
        ([0, 0], (1, 2), ValueError, "math domain error"),
    ],
)
def test_compute_woe_single_bin_without_eps(targets, totals, error, message):
    b = B(["x"], "y", eps=0)
    with pytest.raises(error, match=f"^{message}$"):
        b._compute_woe_single_bin(pd.DataFrame({"y": targets}), *totals)


# ---------------------------------------------------------------- normal-bin table




def test_compute_woe_table_worked_example():
    df = pd.DataFrame({"x": [1, 2, 3, 4, 5], "y": [1, 1, 0, 0, 0]})
    table, iv = B(["x"], "y")._compute_woe_table(df, "x", [2, 4])
    assert list(table.columns) == NORMAL_COLS and table.index.tolist() == [0, 1, 2]
    assert table[["bin", "n", "bad", "good"]].values.tolist() == [[0, 2, 2, 0], [1, 2, 0, 2], [2, 1, 0, 1]]
    assert np.round(table["woe"], 6).tolist() == [13.815511, -13.410047, -12.716901]
    assert round(iv, 6) == 26.994498 and type(iv) is float
    one, iv1 = B(["x"], "y")._compute_woe_table(df, "x", [])
    assert one["bin"].tolist() == [0] and one["n"].tolist() == [5] and 0 < iv1 < 1e-13


@pytest.mark.parametrize(
    "values, targets, edges",
    [
        ([1, 2, 3, 4, 5], [1, 1, 0, 0, 0], [2, 4]),
        ([5, 5.000001, 4, 6, 1], [1, 0, 0, 1, 0], [5]),                    # a value on a cut point
        ([0, 10, 0, 10], [1, 0, 0, 1], [2, 5]),                             # empty inner bin
        ([-np.inf, 1, np.inf, 3, np.nan], [1, 0, 1, 0, 1], [1, 2]),         # -inf in bin 0, +inf last
        ([-np.inf, 1, np.nan], [1, 0, 1], []),                              # no cut: -inf in bin 0
        ([1, 2, 3, 4], [np.nan, np.nan, 1, 0.5], [2.5]),                    # missing and fractional targets
        ([1, 1, 1, 2], [0, 0, 0, 0], [1.5]),                                # goods only
        ([np.nan, np.nan], [1, 0], [1.0]),                                  # no value at all
    ],
)
def test_compute_woe_table_matches_pandas_reference(values, targets, edges):
    df = pd.DataFrame({"x": values, "y": targets, "other": "keep"}, index=np.arange(len(values))[::-1] * 3)
    before = df.copy()
    table, iv = B(["x"], "y")._compute_woe_table(df, "x", list(edges))
    ref, ref_iv = reference_woe_table(df, "x", "y", list(edges))
    pd.testing.assert_frame_equal(table, ref, check_exact=True)
    assert iv == ref_iv
    pd.testing.assert_frame_equal(df, before)


def test_compute_woe_table_on_random_data():
    rng = np.random.default_rng(7)
    x = np.round(rng.normal(size=5000), 2)
    x[rng.choice(5000, 50, replace=False)] = np.nan
    df = pd.DataFrame({"x": x, "y": (rng.random(5000) < 0.2).astype(int)})
    edges = sorted(set(np.nanpercentile(x, [10, 25, 50, 60, 90]).tolist()))
    table, iv = B(["x"], "y", eps=1e-4)._compute_woe_table(df, "x", edges)
    ref, ref_iv = reference_woe_table(df, "x", "y", edges, eps=1e-4)
    pd.testing.assert_frame_equal(table, ref, check_exact=True)
    assert iv == ref_iv


@pytest.mark.parametrize(
    "kwargs, edges, error, message",
    [
        ({}, [3, 2], ValueError, "bins must increase monotonically."),
        ({}, [2, 2], ValueError, "Bin edges must be unique"),
        ({}, (2,), TypeError, "Argument 'edges' has incorrect type (expected list, got tuple)"),
        ({}, np.array([2.0]), TypeError, "Argument 'edges' has incorrect type (expected list, got numpy.ndarray)"),
        ({"eps": 0}, [2], ZeroDivisionError, "float division by zero"),
    ],
)
def test_compute_woe_table_errors(kwargs, edges, error, message):
    df = pd.DataFrame({"x": [1, 2, 3], "y": [0, 0, 0]})
    with pytest.raises(error) as err:
        B(["x"], "y", **kwargs)._compute_woe_table(df, "x", edges)
    assert str(err.value).startswith(message)


def test_compute_woe_table_without_eps_and_missing_columns():
    df = pd.DataFrame({"x": [1, 1, 2, 3], "y": [1, 0, 0, 1]})
    with pytest.raises(ValueError, match="^math domain error$"):  # bin 1 has no bad
        B(["x"], "y", eps=0)._compute_woe_table(df, "x", [1.5, 2.5])
    b = B(["x"], "y")
    with pytest.raises(TypeError, match="expected str, got int"):
        b._compute_woe_table(df, 0, [])
    with pytest.raises(KeyError):
        b._compute_woe_table(df[["x"]], "x", [])
    # no value to cut: nothing is cut, so invalid edges do not matter
    empty, iv = b._compute_woe_table(df.iloc[:0], "x", [2, 1])
    assert list(empty.columns) == NORMAL_COLS and len(empty) == 0 and iv == 0.0


@pytest.mark.parametrize(
    "values, expected",
    [
        ([], True), ([5.0], True), ([1, 1, 1], True), ([1, 2, 2, 3], True), ([3, 2, 2, 1], True),
        ([1, 3, 2], False), ([2.0, -7.0], True), ([1.0, np.nan], False), (np.array([0.3, 0.2, np.nan]), False),
        (np.array([-1.0, 0.0, 4.5]), True), (pd.Series([3.0, 1.0, 2.0]).to_numpy(), False),
    ],
)
def test_is_monotone(values, expected):
    assert B._is_monotone(values) is expected
    nan = float("nan")
    assert B._is_monotone([nan, nan]) is False  # the same NaN object twice is still not ordered
