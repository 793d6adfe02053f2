"""Tree cut points, quick binning, general binning, super binning and the Binning object."""
import copy
import inspect
import logging
import math
import pickle
import re
import sys
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.tree import DecisionTreeClassifier

from Velmora.Core import Cutwright as cw
from huge_values import HUGE, assert_scaled_like, scaled_frames

INF = math.inf


@pytest.fixture
def scores():
    """A float column with 2% missing values, an integer column with ties, a 0/1 target and a shuffled index."""
    rng = np.random.default_rng(7)
    n = 2000
    x = np.round(rng.lognormal(3.0, 1.0, n), 7)
    x[rng.choice(n, 40, replace=False)] = np.nan
    return pd.DataFrame(
        {"x": x, "g": rng.integers(0, 20, n), "y": (rng.random(n) < 0.3).astype(int)},
        index=rng.permutation(n) + 1000,
    )


def interval_texts(edges, codes, ascending, precision=5):
    """The text of each row's interval, from the cut's edges and the row's category code."""
    texts = []
    for c in codes:
        lo, hi = round(edges[c], precision), round(edges[c + 1], precision)
        texts.append(f"({lo}, {hi}]" if ascending else f"({hi}, {lo}]")
    return texts


def test_signatures():
    assert str(inspect.signature(cw.get_decision_tree_binning_edges)) == (
        "(feature, target, max_leaf_nodes=5, min_samples_leaf=0.05, random_state=42, missing_ref_value=None, "
        "spec_values=[])"
    )
    assert str(inspect.signature(cw.quick_binning)) == (
        "(data, column, labels=None, nbins=10, precision=5, equal_freq=True, right=True, include_lowest=False, "
        "min_bin_prop=0.05, ascending=True, include_missing=False, tree_binning=False, target=None, "
        "random_state=42, fillna=-999999, spec_values=[])"
    )
    assert str(inspect.signature(cw.run_binning)) == (
        "(data, column, nbins=10, precision=5, min_bin_prop=0.05, include_missing=True, equal_freq=True, "
        "bin_colnames=('bin_num', 'bin_range'), ascending=False, right=True, include_lowest=False, "
        "tree_binning=False, target=None, random_state=42, spec_values=[])"
    )
    assert str(inspect.signature(cw.super_binning)) == (
        "(data, score, dep, nbins=10, precision=5, min_bin_prop=0.05, include_missing=True, equal_freq=True, "
        "chi2_method=False, chi2_p=0.95, init_equi_bins=2000, fillna=-999999, spec_values=[], tree_binning=False, "
        "random_state=42, return_edges=False, ascending=True, bin_colnames=('_bin_num', '_bin_range'))"
    )
    assert str(inspect.signature(cw.Binning.__init__)) == (
        "(self, data, column, tgt_name=None, nbins=10, precision=5, min_bin_prop=0.05, include_missing=True, "
        "equal_freq=True, bin_colnames=('_bin_num', '_bin_range'), ascending=True, right=True, "
        "include_lowest=False, tree_binning=False, chi2_method=False, chi2_p=0.95, init_equi_bins=200, "
        "fillna=-999999, spec_values=[], random_state=42)"
    )
    assert str(inspect.signature(cw.Binning(pd.DataFrame({"v": [1]}), "v").get_result)) == "(return_edges=True)"
    with pytest.raises(TypeError, match=r"run_binning\(\) got an unexpected keyword argument 'fillna'"):
        cw.run_binning(pd.DataFrame({"v": [1.0]}), "v", fillna=0)
    assert pickle.loads(pickle.dumps(cw.super_binning)) is cw.super_binning


_QUICK_KEYWORDS = {"data", "column", "nbins", "precision", "equal_freq", "labels", "right", "include_lowest",
                   "tree_binning", "target", "ascending", "include_missing", "random_state", "spec_values"}
_RANGE_KEYWORDS = {"edges", "precision", "ascending", "left_sign", "right_sign"}
_CAP_KEYWORDS = {"data", "nbins", "min_bin_prop"}


def _tree_frame():
    return pd.DataFrame({"v": np.arange(60.0), "y": (np.arange(60) > 30).astype(int)})


@pytest.mark.parametrize(
    "call, callee, positional, keywords",
    [
        (lambda df: cw.run_binning(df, "v"), "get_max_nbins", 0, _CAP_KEYWORDS),
        (lambda df: cw.run_binning(df, "v"), "quick_binning", 0, _QUICK_KEYWORDS),
        (lambda df: cw.run_binning(df, "v"), "get_bin_range", 0, _RANGE_KEYWORDS),
        (lambda df: cw.Binning(df, "v").run(), "get_max_nbins", 0, _CAP_KEYWORDS),
        (lambda df: cw.Binning(df, "v").run(), "quick_binning", 0, _QUICK_KEYWORDS),
        (lambda df: cw.Binning(df, "v").run(), "get_bin_range", 0, _RANGE_KEYWORDS),
        (lambda df: cw.quick_binning(df, "v"), "get_max_nbins", 3, set()),
        (lambda df: cw.quick_binning(df, "v", tree_binning=True, target="y"), "get_decision_tree_binning_edges", 2,
         {"max_leaf_nodes", "min_samples_leaf", "random_state", "missing_ref_value", "spec_values"}),
        (lambda df: cw.super_binning(df, "v", "y"), "run_binning", 0,
         _QUICK_KEYWORDS - {"labels", "right", "include_lowest"} | {"min_bin_prop", "bin_colnames"}),
    ],
)
def test_engine_calls_its_public_functions_through_the_module(monkeypatch, call, callee, positional, keywords):
    """Each step is looked up on the module when it runs (so a replacement is the one called) and gets
    exactly the arguments its callers hand over, by position or by keyword."""
    real = getattr(cw, callee)
    calls = []

    def spy(*args, **kwargs):
        calls.append((len(args), set(kwargs)))
        return real(*args, **kwargs)

    monkeypatch.setattr(cw, callee, spy)
    call(_tree_frame())
    assert calls and calls[0] == (positional, keywords)  # the caller's own call comes first


# ---- decision-tree cut points -----------------------------------------------------------------

def _tree_sample(extra_feature=(), extra_target=()):
    x = pd.Series(np.r_[np.arange(1.0, 101.0), extra_feature])
    y = pd.Series(np.r_[(np.arange(1, 101) > 50).astype(int), extra_target])
    return x, y


@pytest.mark.parametrize(
    "extra_x, extra_y, kwargs, expected",
    [
        ((), (), {}, [50.5]),
        ([-999999] * 4, [1, 0, 1, 0], {"missing_ref_value": -999999}, [-999999, 50.5]),
        ([-1] * 6, [1, 1, 1, 0, 0, 0], {"spec_values": [-1]}, [50.5]),
        ([np.nan, 60.0, 70.0], [1, np.nan, np.nan], {}, [50.5]),
        ((), (), {"max_leaf_nodes": 2}, [50.5]),
    ],
)
def test_tree_edges_cases(extra_x, extra_y, kwargs, expected):
    x, y = _tree_sample(extra_x, extra_y)
    assert cw.get_decision_tree_binning_edges(x, y, **kwargs) == expected


def test_tree_edges_match_the_fitted_tree():
    rng = np.random.default_rng(3)
    x = pd.Series(rng.normal(size=3000))
    y = pd.Series((rng.random(3000) < 1 / (1 + np.exp(-2 * x))).astype(int))
    got = cw.get_decision_tree_binning_edges(x, y, max_leaf_nodes=6, min_samples_leaf=0.1, random_state=0)
    tree = DecisionTreeClassifier(max_leaf_nodes=6, min_samples_leaf=0.1, random_state=0).fit(x.to_frame(), y)
    expected = sorted(t for t in tree.tree_.threshold if t != -2)
    assert got == expected and len(got) == 5 and all(isinstance(t, np.float64) for t in got)


@pytest.mark.parametrize("dtype", ["float32", "Float32"])
def test_tree_binning_of_huge_float32_columns_is_that_of_their_values(dtype):
    # float32 values beyond the rounding's range are binned as they are; the tree takes
    # them as they are too, though pandas 3 hands them out read-only.
    x, y = _tree_sample([60.0], [0])
    x32 = (x * 1e36).astype(dtype)
    x64 = x32.astype("float64")
    assert cw.get_decision_tree_binning_edges(x32, y) == cw.get_decision_tree_binning_edges(x64, y)
    (b32, e32), (b64, e64) = [cw.run_binning(pd.DataFrame({"v": v, "y": y}), "v", nbins=4, tree_binning=True,
                                             target="y") for v in (x32, x64)]
    assert list(e32) == list(e64) and len(e64) == 5
    pd.testing.assert_frame_equal(b32[["bin_num", "bin_range"]], b64[["bin_num", "bin_range"]])


def test_tree_edges_marker_zero_is_an_ordinary_value():
    x, y = _tree_sample([0.0] * 30, [1] * 30)
    edges = cw.get_decision_tree_binning_edges(x, y, missing_ref_value=0)
    assert 0 not in edges and edges[0] < 1  # the zeros took part in the fit


def test_tree_edges_without_split_or_variance(caplog):
    x, y = _tree_sample()
    assert cw.get_decision_tree_binning_edges(x, y * 0) == []
    assert cw.get_decision_tree_binning_edges(x, y * 0, missing_ref_value=-1.5) == [-1.5]
    with caplog.at_level(logging.INFO, logger="Velmora.Core.Cutwright"):
        assert cw.get_decision_tree_binning_edges(pd.Series([7, 7, 7, np.nan]), pd.Series([0, 1, 0, 1])) == [7, 7]
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
        ("Velmora.Core.Cutwright", logging.INFO, "警告: 特征方差为0，无法分箱")
    ]


_TREE_RULE = ": it must hold 1 for a bad and 0 for a good"
_TOO_LARGE = " holds values too large for the decision tree (infinite, or beyond 3.4e38 in size)"


def _with(values, at, value):
    values = values.astype(float)
    values[at] = value
    return values


# What the tree cannot take is told by column (by the argument's name for values without
# one); a feature or a target of several columns is refused as not one column.
@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda x, y: (_with(x, 3, INF), y), ValueError, "feature" + _TOO_LARGE),
        (lambda x, y: (_with(x, 3, -INF).rename("x"), y), ValueError, "column 'x'" + _TOO_LARGE),
        (lambda x, y: (x * 1e300, y), ValueError, "feature" + _TOO_LARGE),
        # a target other than 0/1 (a fraction, an infinity) is refused before the tree is fitted
        (lambda x, y: (x, y + 0.5), ValueError, "target column 'target' holds values other than 0 and 1" + _TREE_RULE),
        (lambda x, y: (x, (y * 0.5).rename("y")), ValueError,
         "target column 'y' holds values other than 0 and 1" + _TREE_RULE),
        (lambda x, y: (x, y.astype(str).astype(object)), TypeError,
         "target column 'target' is not numeric (dtype object)" + _TREE_RULE),
        (lambda x, y: (x, _with(y, 3, INF)), ValueError,
         "target column 'target' holds values other than 0 and 1" + _TREE_RULE),
        (lambda x, y: (pd.Series(["a", "b"] * 50), y), TypeError, "feature is not numeric (dtype {x})"),
        (lambda x, y: (pd.DataFrame({"a": x, "b": x}), y), ValueError,
         "expected one column of values, got a frame with 2 columns"),
        (lambda x, y: (pd.concat([x, x], axis=1, keys=["a", "a"]), y), ValueError,
         "column 'a' is not one column: the frame has 2 columns labelled 'a'"),
        (lambda x, y: (x, pd.concat([y, y], axis=1, keys=["t", "t"])), ValueError,
         "column 't' is not one column: the frame has 2 columns labelled 't'"),
        (lambda x, y: (np.c_[x, x], y), ValueError, "expected one column of values, got an array of shape (100, 2)"),
    ],
)
@pytest.mark.filterwarnings("error::RuntimeWarning")  # values beyond float32 are refused before the tree's cast
def test_tree_edges_name_what_the_tree_cannot_take(make, error, message):
    x, y = make(*_tree_sample())
    with pytest.raises(Exception) as err:
        cw.get_decision_tree_binning_edges(x, y)
    assert type(err.value) is error and str(err.value) == message.format(x=getattr(x, "dtype", None))


@pytest.mark.parametrize("held", [int, float, bool])
@pytest.mark.parametrize("form", ["series", "array", "list"])
def test_tree_edges_of_a_target_held_as_objects_are_the_plain_targets(held, form):
    # Numbers or bools held as objects were refused as a target not numeric (dtype object).
    x, y = _tree_sample([np.nan], [1])
    objects = pd.Series([held(v) for v in y], index=y.index, dtype=object)
    given = {"series": objects, "array": objects.to_numpy(), "list": objects.tolist()}[form]
    assert cw.get_decision_tree_binning_edges(x, given) == cw.get_decision_tree_binning_edges(x, y) == [50.5]


@pytest.mark.parametrize("make, dtype", [
    (lambda x: pd.Timestamp("2020-01-01", tz="UTC") + pd.to_timedelta(x, unit="D"), "datetime64[ns, UTC]"),
    (lambda x: pd.to_timedelta(x, unit="D"), "timedelta64[ns]"),
    (lambda x: pd.Series(pd.period_range("2020-01", periods=len(x), freq="M")), "period[M]"),
])
@pytest.mark.parametrize("named", [True, False])
def test_tree_edges_refuse_zoned_dates_durations_and_periods(make, dtype, named):
    # Zoned dates and durations were cut on their nanoseconds, giving edges that are no numbers of them.
    x, y = _tree_sample()
    feature = make(x).rename("x" if named else None)
    with pytest.raises(TypeError) as err:
        cw.get_decision_tree_binning_edges(feature, y)
    subject = "column 'x'" if named else "feature"
    assert type(err.value) is TypeError and re.fullmatch(
        re.escape(subject) + r" is not numeric \(dtype " + re.escape(dtype).replace("ns", "(ns|us)") + r"\)",
        str(err.value))


@pytest.mark.parametrize("empty", ["feature", "target"])
def test_tree_edges_of_no_rows_are_refused(empty):
    # Both empty gave [nan, nan] as a feature without variance.
    x, y = _tree_sample()
    x, y = x.rename("x"), y.rename("y")
    args = {"feature": (x.iloc[:0], y.iloc[:0]), "target": (x, y.iloc[:0])}[empty]
    with pytest.raises(ValueError, match="^column 'x' has no rows$" if empty == "feature" else "^column 'y' has no rows$"):
        cw.get_decision_tree_binning_edges(*args)


@pytest.mark.parametrize("form", ["series", "frame of one column", "n x 1 array", "array", "list", "tuple"])
@pytest.mark.parametrize("marker", [None, -1.0])
@pytest.mark.parametrize("shuffled", [False, True])
def test_tree_edges_of_any_form_of_one_column(form, marker, shuffled):
    # A frame of one column, or an n x 1 array, passed the one-column check and failed in pandas' words; with
    # a marker, a series lost its row labels and met the target by position (its rows shuffled: other edges).
    x, y = _tree_sample(extra_feature=[-1.0] * 4, extra_target=[1, 0, 1, 0])
    x, y = x.rename("x"), y.rename("y")
    want = cw.get_decision_tree_binning_edges(x, y, missing_ref_value=marker)
    if shuffled and form in ("series", "frame of one column"):
        x = x.sample(frac=1, random_state=0)     # rows met by label
    given = {"series": x, "frame of one column": x.to_frame(), "n x 1 array": x.to_numpy().reshape(-1, 1),
             "array": x.to_numpy(), "list": x.tolist(), "tuple": tuple(x)}[form]   # a list ignored the marker
    assert cw.get_decision_tree_binning_edges(given, y, missing_ref_value=marker) == want


@pytest.mark.parametrize("marker", [None, -1.0])
def test_tree_edges_refuse_a_feature_and_target_without_a_row_label_in_common(marker):
    # Both left no row to fit and gave [nan, nan] as a feature without variance.
    x, y = _tree_sample()
    with pytest.raises(ValueError) as err:
        cw.get_decision_tree_binning_edges(x.rename("x").set_axis(range(1000, 1100)), y.rename("y"),
                                           missing_ref_value=marker)
    assert str(err.value) == ("column 'x' and column 'y' share no row label: the rows of a feature and its target "
                              "are paired by label")


@pytest.mark.parametrize("feature_labels, target_labels, label", [
    ([0] * 100, range(100), "0"),
    (range(100), [5] * 100, "5"),
])
def test_tree_edges_refuse_repeated_row_labels_that_cannot_pair(feature_labels, target_labels, label):
    # pandas' "cannot reindex on an axis with duplicate labels" came out.
    x, y = _tree_sample()
    x, y = x.rename("x").set_axis(list(feature_labels)), y.rename("y").set_axis(list(target_labels))
    with pytest.raises(ValueError) as err:
        cw.get_decision_tree_binning_edges(x, y)
    repeating = "column 'x'" if len(set(feature_labels)) < 100 else "column 'y'"
    assert str(err.value) == (f"column 'x' and column 'y' cannot be paired by row label: {repeating} repeats the "
                              f"label {label}")
    # The same labels on both sides pair as they stand.
    assert cw.get_decision_tree_binning_edges(x, y.set_axis(x.index)) == cw.get_decision_tree_binning_edges(
        x.reset_index(drop=True), y.reset_index(drop=True))


def test_tree_binning_names_the_column_of_an_infinity():
    x, y = _tree_sample()
    d = pd.DataFrame({"v": _with(x, 3, INF), "t": y + 0.5})
    with pytest.raises(ValueError) as err:
        cw.quick_binning(d.assign(t=y), "v", tree_binning=True, target="t")
    assert str(err.value) == "column 'v'" + _TOO_LARGE
    with pytest.raises(ValueError) as err:
        cw.run_binning(d.assign(v=x), "v", tree_binning=True, target="t")
    assert str(err.value) == "target column 't' holds values other than 0 and 1" + _TREE_RULE


# ---- quick binning ----------------------------------------------------------------------------

def test_quick_binning_equal_frequency():
    df = pd.DataFrame({"v": np.arange(1, 1001)})
    binned, edges = cw.quick_binning(df, "v")
    assert edges.tolist() == [-INF, 100.9, 200.8, 300.7, 400.6, 500.5, 600.4, 700.3, 800.2, 900.1, INF]
    assert binned.cat.ordered and len(binned.cat.categories) == 10
    assert binned.cat.categories[0] == pd.Interval(-INF, 100.9, closed="right")
    pd.testing.assert_series_equal(binned, pd.cut(df["v"], edges))
    _, edges30 = cw.quick_binning(df, "v", nbins=30)
    assert len(edges30) == 21  # capped to 20 bins


def test_quick_binning_agrees_with_qcut_and_pandas_rounding(scores):
    for col, precision in (("x", 5), ("x", 1), ("x", -1), ("g", 5)):
        binned, edges = cw.quick_binning(scores, col, precision=precision)
        s = scores[col].round(precision).dropna()
        _, q = pd.qcut(s, 10, retbins=True, duplicates="drop")
        np.testing.assert_array_equal(edges, np.unique(np.r_[-INF, np.round(q[1:-1], precision), INF]))
        pd.testing.assert_series_equal(binned, pd.cut(s, edges))
    # Values on the rounding boundary land where the pandas-rounded value lands.
    df = pd.DataFrame({"v": np.arange(2000) / 1000 + 0.0005})
    cuts = [-INF] + list(np.arange(1, 2000, 7) / 1000) + [INF]
    binned, _ = cw.quick_binning(df, "v", nbins=cuts, precision=3, include_missing=True)
    pd.testing.assert_series_equal(binned, pd.cut(df["v"].round(3), cuts))


@pytest.mark.parametrize(
    "edges, precision, row, band",
    [([0, 0.2, 0.3, 1], 1, 0, "(0.0, 0.2]"), ([0, 0.12, 0.13, 1], 2, 1, "(0.0, 0.12]")],
)
def test_quick_binning_rounds_half_to_even_when_missing_values_are_dropped(edges, precision, row, band):
    # 0.25 -> 0.2 and 0.125 -> 0.12, as round() and pandas round them; the missing row is dropped.
    df = pd.DataFrame({"x": [0.25, 0.125, np.nan, 0.9]})
    binned, _ = cw.quick_binning(df, "x", nbins=edges, precision=precision)
    assert binned.index.tolist() == [0, 1, 3] and str(binned[row]) == band


@pytest.mark.parametrize(
    "values, kwargs, expected",
    [
        (np.repeat(np.arange(11.0), 10), {}, [-INF, 2, 4, 6, 8, INF]),
        (np.r_[np.repeat(np.arange(11.0), 10), [np.nan] * 5], {"include_missing": True},
         [-INF, -999999, 2, 4, 6, 8, INF]),
        (np.r_[-1, np.arange(11.0)], {"spec_values": [-1]}, [-INF, -1, 2, 4, 6, 8, INF]),
        (np.r_[-1, np.arange(11.0), np.nan], {"spec_values": [-1], "include_missing": True},
         [-INF, -999999, -1, 1.2, 3.4, 5.6, 7.8, INF]),
        ([0, 12], {"precision": 0}, [-INF, 2, 5, 7, 10, INF]),
        ([0, 13], {"precision": 0}, [-INF, 3, 5, 8, 10, INF]),
        ([0, 5], {"precision": 0, "nbins": 2}, [-INF, 2, INF]),
    ],
)
def test_quick_binning_equal_width(values, kwargs, expected):
    df = pd.DataFrame({"v": values})
    kwargs = {"nbins": 5, **kwargs}
    binned, edges = cw.quick_binning(df, "v", equal_freq=False, **kwargs)
    assert edges.tolist() == expected
    if expected[2] == 2:
        assert binned[df["v"] == 2].eq(pd.Interval(expected[1], 2.0)).all()
    if kwargs.get("include_missing"):
        assert binned[df["v"].isna()].eq(pd.Interval(-INF, -999999.0)).all()


@pytest.mark.parametrize("end, include_missing", [(INF, False), (INF, True), (-INF, False)])
def test_equal_width_one_bin_takes_an_infinite_value_without_numpy_warning(end, include_missing):
    # One bin has no inner cut point, yet numpy was asked to step from the smallest value to the
    # largest: towards an infinite end it multiplied an infinite step by 0 ("invalid value
    # encountered in multiply"). Only more bins than one are refused for an infinite end.
    df = pd.DataFrame({"s": [1.0, 2.0, 3.0, end, 5.0], "bad": [0, 1, 0, 1, 0]})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        res, edges = cw.super_binning(df, "s", "bad", nbins=1, equal_freq=False, include_missing=include_missing,
                                      return_edges=True)
    assert list(edges) == ([-INF, -999999.0, INF] if include_missing else [-INF, INF])
    # Every row, the infinite one too, in the one bin of values.
    assert res["_bin_range"].tolist() == ["(-999999.0, inf]" if include_missing else "(-inf, inf]"] * 5
    assert res["_bin_num"].nunique() == 1


def test_quick_binning_special_values_and_single_bins():
    df = pd.DataFrame({"v": np.linspace(0, 1, 50)})
    _, edges = cw.quick_binning(df, "v", nbins=3, spec_values=[0.123456789])
    assert edges.tolist() == [-INF, 0.123456789, 0.12346, 0.33333, 0.66667, INF]
    binned, edges = cw.quick_binning(pd.DataFrame({"v": [3.0] * 8}), "v")
    assert edges.tolist() == [-INF, 3.0, INF] and binned.value_counts().tolist() == [8, 0]
    assert cw.quick_binning(df, "v", nbins=1)[1].tolist() == [-INF, INF]


def test_quick_binning_order_lists_and_untouched_input():
    df = pd.DataFrame({"v": [0.0, 1.0, 5.0, 10.0, 20.0, 25.0, np.nan]}, index=list("abcdefg"))
    before = df.copy()
    cuts = [0, 10, 20]
    binned, edges = cw.quick_binning(df, "v", nbins=cuts, ascending=False)
    assert cuts == [0, 10, 20] and edges.tolist() == [0, 10, 20]
    assert list(binned.cat.categories) == [pd.Interval(10, 20), pd.Interval(0, 10)] and binned.cat.ordered
    assert binned.index.tolist() == list("abcdef")  # the missing value is left out
    assert binned.isna().tolist() == [True, False, False, False, False, True]
    pd.testing.assert_frame_equal(df, before)


@pytest.mark.parametrize(
    "column, kwargs",
    [
        ("x", {}),
        ("x", {"include_missing": True, "nbins": 20}),
        ("g", {"nbins": [0, 5, 10, 15]}),  # integer edges: integer intervals, rows outside every bin
        ("x", {"nbins": [-INF, 10.0, 30.0, INF], "right": False, "include_lowest": True}),
        ("x", {"nbins": [-INF] + list(np.linspace(0, 200, 300)) + [INF]}),  # more than 127 bins
        ("x", {"nbins": [-INF, 20.0, INF], "labels": ["low", "high"]}),
    ],
)
def test_quick_binning_descending_reverses_the_categories(scores, column, kwargs):
    up, up_edges = cw.quick_binning(scores, column, ascending=True, **kwargs)
    down, down_edges = cw.quick_binning(scores, column, ascending=False, **kwargs)
    want = up.cat.reorder_categories(up.cat.categories[::-1].tolist(), ordered=True)
    pd.testing.assert_series_equal(down, want, check_exact=True)
    assert down.cat.categories.dtype == want.cat.categories.dtype and down.cat.codes.dtype == want.cat.codes.dtype
    np.testing.assert_array_equal(down_edges, up_edges)


EDGE_ROWS = [-INF, -3.0, -1.0, -0.0, 0.0, 0.5, 1.0, 2.0, 2.00001, 7.0, INF, np.nan]


@pytest.mark.parametrize("right, include_lowest", [(True, False), (True, True), (False, False), (False, True)])
@pytest.mark.parametrize(
    "edges",
    [
        [-INF, -1.0, 0.0, 2.0, INF],  # rows on every edge, the infinities included
        [-1.0, 0.0, 2.0],  # rows below the lowest and above the highest edge
        [-3.0, 7.0],  # one interval
        [-INF] + list(np.linspace(-2, 7, 40)) + [INF],  # many edges, searched by bisection
        # The most edges counted one by one (32) and the fewest searched (33), rows on edges among them.
        [-INF] + sorted({-3.0, -1.0, 0.0, 0.5, 1.0, 2.0, 7.0, *np.linspace(-2.4, 6.4, 23)}) + [INF],
        [-INF] + sorted({-3.0, -1.0, 0.0, 0.5, 1.0, 2.0, 7.0, *np.linspace(-2.5, 6.5, 24)}) + [INF],
        [-INF, -1, 0, 2, INF],  # integer edges among floats
        [2.0, 2.0],  # two equal edges: one interval that holds only its lower edge, and that only with include_lowest
        [-0.0, 1.0, 7.0],  # a negative zero edge: rows of 0.0 and -0.0 are on it
    ],
)
# A few rows, and rows over several blocks of the counting loop with a part block last.
@pytest.mark.parametrize("copies", [3, 101])
def test_quick_binning_places_rows_as_pandas_cut(edges, right, include_lowest, copies):
    rows = EDGE_ROWS * copies
    df = pd.DataFrame({"v": rows}, index=np.arange(len(rows))[::-1] * 2)
    binned, got_edges = cw.quick_binning(df, "v", nbins=edges, right=right, include_lowest=include_lowest)
    want, want_edges = pd.cut(df["v"].round(5).dropna(), edges, right=right, include_lowest=include_lowest,
                              retbins=True)
    pd.testing.assert_series_equal(binned, want, check_exact=True)
    assert binned.cat.codes.dtype == want.cat.codes.dtype
    np.testing.assert_array_equal(got_edges, want_edges)
    assert got_edges.dtype == want_edges.dtype


@pytest.mark.parametrize(
    "values, kwargs",
    [([np.nan, np.nan], {}), ([-1.0, -1.0, np.nan], {"spec_values": [-1]})],
)
def test_quick_binning_nothing_to_cut(values, kwargs):
    binned, edges = cw.quick_binning(pd.DataFrame({"v": pd.Series(values, dtype=float)}), "v", **kwargs)
    assert edges == [] and binned.empty and binned.name is None


NO_ROWS = pd.DataFrame({"v": pd.Series([], dtype=float), "y": pd.Series([], dtype=int)})


@pytest.mark.parametrize("call", [
    lambda d, **kw: cw.quick_binning(d, "v", **kw),
    lambda d, **kw: cw.run_binning(d, "v", **kw),
    lambda d, **kw: cw.run_binning(d, "v", include_missing=False, **kw),
    lambda d, **kw: cw.Binning(d, "v", **kw).run_quick_binning(),
    lambda d, **kw: cw.Binning(d, "v", **kw).run(),
])
@pytest.mark.parametrize("nbins", [4, np.int64(4)])
def test_a_bin_count_of_no_rows_is_refused(call, nbins):
    # No row, no cut points: the frame without rows gave ([], no bin) or one bin "Missing" without a word.
    d = NO_ROWS.copy()
    with pytest.raises(ValueError, match="^data has no rows$"):
        call(d, nbins=nbins)
    pd.testing.assert_frame_equal(d, NO_ROWS)


@pytest.mark.parametrize("tree_binning", [False, True])
def test_super_binning_of_no_rows_is_a_table_of_no_rows(tree_binning):
    # Its frame is a table of the rows: none, in one bin, as before run_binning refused a bin count of no rows.
    out, edges = cw.super_binning(NO_ROWS, "v", "y", tree_binning=tree_binning, return_edges=True)
    assert edges == [] and len(out) == 0 and list(out.columns) == ["v", "y", "_bin_num", "_bin_range"]


def test_quick_binning_tree_mode():
    x = np.r_[np.arange(1.0, 101.0), [np.nan] * 10]
    df = pd.DataFrame({"v": x, "y": np.r_[(np.arange(1, 101) > 50).astype(int), [1] * 10]})
    binned, edges = cw.quick_binning(df, "v", tree_binning=True, target="y", include_missing=True)
    assert edges.tolist() == [-INF, -999999, 50.5, INF]
    assert (binned.iloc[-10:] == pd.Interval(-INF, -999999.0)).all()
    with pytest.raises(KeyError):
        cw.quick_binning(df, "v", tree_binning=True)


def test_quick_binning_bin_count_types():
    df = pd.DataFrame({"v": np.arange(1, 1001)})
    assert cw.quick_binning(df, "v", nbins=np.int64(3))[1].tolist() == [-INF, 334.0, 667.0, INF]
    for bad in (3.0, None, np.array([0, 10])):
        with pytest.raises(TypeError, match="Argument 'nbins' has incorrect type"):
            cw.quick_binning(df, "v", nbins=bad)


def test_quick_binning_count_of_one_gives_one_bin():
    binned, edges = cw.quick_binning(pd.DataFrame({"v": np.arange(100.0)}), "v", nbins=1)
    assert edges.tolist() == [-INF, INF] and len(binned.cat.categories) == 1


@pytest.mark.parametrize("nbins", [0, -10, -10**30])
def test_quick_binning_counts_below_one_are_refused(nbins):
    """A count below one bins nothing, however far below (no C++ integer needed): refused by name where it
    gave one bin."""
    with pytest.raises(ValueError, match=r"^nbins must be at least 1$"):
        cw.quick_binning(pd.DataFrame({"v": np.arange(100.0)}), "v", nbins=nbins)


# ---- general binning --------------------------------------------------------------------------

def test_run_binning_defaults_write_into_the_callers_frame(scores):
    out, edges = cw.run_binning(scores, "x")
    assert out is scores and list(out.columns[-2:]) == ["bin_num", "bin_range"]
    s = scores["x"].round(5).fillna(-999999)
    cats = pd.cut(s, edges)
    k = len(edges) - 1
    expected_num = (k - 1 - cats.cat.codes).tolist()  # the highest interval is bin 0
    assert out["bin_num"].dtype == object and out["bin_num"].tolist() == expected_num
    assert {type(v) for v in out["bin_num"]} == {int}
    assert out["bin_range"].tolist() == interval_texts(edges, cats.cat.codes, ascending=False)
    assert out.loc[scores["x"].isna(), "bin_num"].eq(k - 1).all()  # missing values binned as -999999


@pytest.mark.parametrize("again", [False, True], ids=["fresh", "again"])
@pytest.mark.parametrize("copy_on_write", [False, True])
def test_run_binning_columns_belong_to_the_frame(scores, copy_on_write, again):
    """The two columns are the frame's own: writable in place, one reference per row to each text;
    also on a frame that holds the columns of a first call."""
    with pd.option_context("mode.copy_on_write", copy_on_write):
        if again:
            cw.run_binning(scores, "g")
        out, _ = cw.run_binning(scores, "g")
        texts = out["bin_range"].to_numpy()
        first = texts[0]
        assert sys.getrefcount(first) == sum(v is first for v in texts) + 2  # the rows, `first`, the call
        out.loc[out.index[0], ["bin_num", "bin_range"]] = [99, "changed"]
        assert out["bin_num"].iloc[0] == 99 and out["bin_range"].iloc[0] == "changed"
        del texts
        del out["bin_num"], out["bin_range"]
        assert sys.getrefcount(first) == 2


# A frame binned again: what an earlier call or the user left under the two names, before
# run_binning(frame, "x", nbins=4) runs on it.
def _first(d, **kwargs):
    return cw.run_binning(d, "x", **{"nbins": 4, **kwargs})[0]


def _edit(d, name, make):
    d[name] = make(d[name])
    return d


def _set_cell(d, name, pick):
    d.loc[d.index[5], name] = pick(d[name])
    return d


AGAIN = {
    "fresh": lambda d: d,
    "as the first call left it": _first,
    "a copy of it": lambda d: _first(d).copy(),
    "floats under the names": lambda d: d.assign(bin_num=1.0, bin_range=2.0),
    "another number in a row": lambda d: _set_cell(_first(d), "bin_num", lambda s: (s.iloc[5] + 1) % 4),
    "another text in a row": lambda d: _set_cell(_first(d), "bin_range", lambda s: s[s != s.iloc[5]].iloc[0]),
    "a text with another closing sign": lambda d: _set_cell(_first(d), "bin_range", lambda s: s.iloc[5][:-1] + ")"),
    "a missing text": lambda d: _set_cell(_first(d), "bin_range", lambda s: None),
    "numbers as int64": lambda d: _edit(_first(d), "bin_num", lambda s: s.astype("int64")),
    "numbers as floats held as objects": lambda d: _edit(_first(d), "bin_num", lambda s: s.astype(float).astype(object)),
    "truth values for 0 and 1": lambda d: _edit(_first(d), "bin_num", lambda s: s.map(lambda v: bool(v) if v < 2 else v)),
    "texts as categories": lambda d: _edit(_first(d), "bin_range", lambda s: s.astype("category")),
    "texts made anew row by row": lambda d: _edit(_first(d), "bin_range", lambda s: ["".join(list(t)) for t in s]),
    "the columns of other bins": lambda d: _first(d, nbins=2),
    "the rows in another order": lambda d: _first(d).iloc[::-1],
    "an infinite value": lambda d: _first(d.assign(x=d["x"].where(d.index != d.index[3], INF))),
}


def _storages():
    """The storages of pandas' str dtype on this line (None before pandas 3, which writes objects)."""
    if int(pd.__version__.split(".")[0]) < 3:
        return [None]
    try:
        import pyarrow  # noqa: F401
    except ImportError:
        return ["python"]
    return ["python", "pyarrow"]


@pytest.mark.parametrize("storage", _storages())
@pytest.mark.parametrize("copy_on_write", [False, True])
@pytest.mark.parametrize("state", list(AGAIN))
def test_binning_again_gives_the_frame_a_write_gives(scores, state, copy_on_write, storage):
    # The frame after the call is the frame before it with both columns written anew, as a
    # call on the frame without them writes them: values, the type of every cell, dtypes,
    # column order and index.
    names = ["bin_num", "bin_range"]
    options = [("mode.copy_on_write", copy_on_write)] + ([("mode.string_storage", storage)] if storage else [])
    with pd.option_context(*[item for option in options for item in option]):
        frame = AGAIN[state](scores.copy())
        want = frame.copy()
        fresh, want_edges = cw.run_binning(frame.drop(columns=names, errors="ignore"), "x", nbins=4)
        for name in names:
            want[name] = fresh[name]
        out, edges = cw.run_binning(frame, "x", nbins=4)
    assert out is frame
    np.testing.assert_array_equal(edges, want_edges)
    pd.testing.assert_frame_equal(out, want, check_exact=True)
    for name in names:
        assert list(map(type, out[name])) == list(map(type, want[name]))


@pytest.mark.parametrize("copy_on_write", [False, True])
@pytest.mark.parametrize("sharer", ["a slice re-cut on the edges", "a shallow copy", "a series taken before"])
def test_binning_again_parts_the_frame_from_what_shares_its_columns(sharer, copy_on_write):
    # Without copy on write the bin columns of a slice, a shallow copy or a series taken from the frame
    # share the frame's memory; binning again writes the binned frame's own columns, so an edit of the
    # first frame in place after the call no longer reaches them (a column left as it was kept sharing it).
    rng = np.random.default_rng(0)
    x = np.round(rng.normal(size=200), 1)
    x[:10] = np.nan
    with pd.option_context("mode.copy_on_write", copy_on_write):
        df = pd.DataFrame({"x": x, "y": rng.integers(0, 2, 200)})
        _, edges = cw.run_binning(df, "x", nbins=4)
        if sharer == "a series taken before":
            other = df["bin_num"]
            cw.run_binning(df, "x", nbins=4)
            seen = lambda: other.iloc[0]  # noqa: E731
        else:
            other = df.iloc[:100] if sharer.startswith("a slice") else df.copy(deep=False)
            cw.run_binning(other, "x", nbins=list(edges))
            seen = lambda: (other.loc[0, "bin_num"], other.loc[0, "bin_range"])  # noqa: E731
        before = seen()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            df.loc[0, ["bin_num", "bin_range"]] = [99, "ZZ"]
        assert seen() == before


def test_run_binning_without_missing_values(scores):
    before = scores.copy()
    out, edges = cw.run_binning(scores, "x", include_missing=False, ascending=True)
    pd.testing.assert_frame_equal(scores, before)
    assert out.index.equals(scores.index[scores["x"].notna()])
    cats = pd.cut(out["x"].round(5), edges)
    assert out["bin_num"].tolist() == (cats.cat.codes + 1).tolist()
    assert out["bin_range"].tolist() == interval_texts(edges, cats.cat.codes, ascending=True)


@pytest.mark.parametrize("index", [
    None,
    pd.date_range("2021-01-01", periods=60, freq="D"),
    pd.Index([f"r{i}" for i in range(60)], name="row"),
    pd.MultiIndex.from_arrays([np.arange(60) % 3, np.arange(60)], names=["a", "b"]),
], ids=["range", "dates with a frequency", "texts", "two levels"])
def test_run_binning_without_missing_values_keeps_every_other_column_of_the_kept_rows(index):
    # The rows kept are those dropna keeps, with every column of the frame as it holds them (a frame
    # of columns added one by one, of several dtypes); only a plain range index becomes integer labels.
    rng = np.random.default_rng(3)
    frame = pd.DataFrame({"x": rng.normal(size=60)}, index=index)
    frame.loc[frame.index[::7], "x"] = np.nan
    for name, values in (("t", [f"t{i}" for i in range(60)]), ("i", np.arange(60)), ("c", pd.Categorical(list("ab") * 30)),
                         ("n", pd.array(np.arange(60) % 4, dtype="Int64")), ("w", rng.normal(size=60))):
        frame[name] = values
    out, _ = cw.run_binning(frame, "x", nbins=4, include_missing=False)
    want = frame.dropna(subset=["x"])
    if index is None:
        want.index = pd.Index(want.index.to_numpy(), dtype="int64")
    pd.testing.assert_frame_equal(out.drop(columns=["bin_num", "bin_range"]), want, check_exact=True)


@pytest.mark.parametrize(
    "kwargs, first, last",
    [({"include_lowest": True}, "[", "]"), ({"right": False}, "(", ")"),
     ({"include_lowest": True, "right": False}, "[", ")")],
)
def test_run_binning_signs(scores, kwargs, first, last):
    out, _ = cw.run_binning(scores.copy(), "g", **kwargs)
    assert out["bin_range"].str[0].eq(first).all() and out["bin_range"].str[-1].eq(last).all()


def test_run_binning_caps_counts_not_lists(scores):
    _, edges = cw.run_binning(scores.copy(), "x", nbins=100, equal_freq=False, include_missing=False)
    assert len(edges) == 21
    cuts = [-INF] + list(range(0, 200, 5)) + [INF]
    out, edges = cw.run_binning(scores.copy(), "x", nbins=cuts, include_missing=False)
    assert edges.tolist() == cuts and out["bin_num"].max() <= len(cuts) - 1


# A frame without rows is binned on edges given (a bin count is refused, see above).
@pytest.mark.parametrize("include_missing, number, text", [(True, 0, "Missing"), (False, 1, "All")])
@pytest.mark.parametrize("frame, nbins", [(pd.DataFrame({"v": [np.nan] * 3, "y": [0, 1, 0]}), 10),
                                          (pd.DataFrame({"v": []}), [-INF, 0.0, INF])])
def test_run_binning_without_values(frame, nbins, include_missing, number, text):
    out, edges = cw.run_binning(frame, "v", nbins=nbins, include_missing=include_missing)
    assert edges == [] and out is not frame and "bin_num" not in frame
    assert len(out) == len(frame)
    assert out["bin_num"].eq(number).all() and out["bin_range"].eq(text).all()


def test_run_binning_errors(scores):
    with pytest.raises(IndexError):
        cw.run_binning(scores, "x", bin_colnames=("only",))
    with pytest.raises(ValueError, match=r"not enough values to unpack \(expected 2, got 1\)"):
        cw.run_binning(pd.DataFrame({"v": [np.nan]}), "v", bin_colnames=("only",))
    with pytest.raises(ValueError, match=r"too many values to unpack \(expected 2\)"):
        cw.run_binning(pd.DataFrame({"v": [np.nan]}), "v", bin_colnames=("a", "b", "c"))
    with pytest.raises(KeyError):
        cw.run_binning(scores, "nope")
    assert "bin_num" not in scores


@pytest.mark.parametrize(
    "values, kwargs, expected_num, expected_text",
    [
        # +inf with left-closed intervals: the top bin.
        ([1.0, 5.0, INF], {"nbins": [0, 2, 10], "right": False, "ascending": True},
         [0, 1, 1], ["(0, 2)", "(2, 10)", "(2, 10)"]),
        # -inf with right-closed intervals from a bin count: the bottom bin.
        ([-INF, 1.0, 2.0, 3.0], {"nbins": 2, "ascending": True, "include_missing": False},
         [1, 1, 2, 2], ["(-inf, 1.5]", "(-inf, 1.5]", "(1.5, inf]", "(1.5, inf]"]),
        # Caller edges that do not cover the data, and a missing value binned as -999999.
        ([-5.0, 0.0, 15.0, 25.0, np.nan], {"nbins": [0, 10, 20]},
         [1, 1, 0, 0, 1], ["(10, 0]", "(10, 0]", "(20, 10]", "(20, 10]", "(10, 0]"]),
    ],
)
def test_run_binning_rows_outside_the_edges(values, kwargs, expected_num, expected_text):
    out, _ = cw.run_binning(pd.DataFrame({"v": values}), "v", **kwargs)
    assert out["bin_num"].tolist() == expected_num
    assert out["bin_range"].tolist() == expected_text


@pytest.mark.parametrize(
    "values, kwargs, reason",
    [
        ([-1.0, -1.0, np.nan], {"spec_values": [-1], "include_missing": False}, "special value"),
        ([1.0, 2.0], {"nbins": [5]}, "no interval"),
    ],
)
def test_run_binning_without_any_bin(values, kwargs, reason):
    with pytest.raises(ValueError, match=f"No bin can be given to column 'v': .*{reason}"):
        cw.run_binning(pd.DataFrame({"v": values}), "v", **kwargs)


# Rounding to five places as numpy does made values beyond about 1.8e303 infinite, and pandas'
# interval names (three places) edges beyond about 1.8e305: "bins must increase monotonically.",
# "new categories need to have the same number of items as the old categories!", or one bin.
@pytest.mark.parametrize("kind, dtype", [("spread", "float64"), ("two clusters", "float64"),
                                         ("spread", "Float64"), ("spread", object)])
@pytest.mark.parametrize("kwargs", [
    {},
    {"precision": 2, "ascending": True},
    {"nbins": 4, "include_missing": False},
    {"nbins": 8, "equal_freq": False, "include_missing": False},
])
def test_values_near_the_largest_float_bin_like_any_other(kind, dtype, kwargs):
    small, huge = scaled_frames(kind, dtype)
    (out_small, edges_small), (out_huge, edges_huge) = (cw.run_binning(f, "x", **kwargs) for f in (small, huge))
    assert len(edges_small) > 3
    np.testing.assert_array_equal(edges_huge, np.asarray(edges_small) * HUGE)
    assert_scaled_like(out_small, out_huge, scaled=("x",))
    quick = {"precision": kwargs.get("precision", 5), "equal_freq": kwargs.get("equal_freq", True),
             "nbins": kwargs.get("nbins", 10), "include_lowest": True}
    (binned_small, _), (binned_huge, _) = (cw.quick_binning(f, "x", **quick) for f in (small, huge))
    np.testing.assert_array_equal(binned_huge.cat.codes, binned_small.cat.codes)
    names = binned_huge.cat.categories
    assert np.isfinite(names.left[1:]).all() and np.isfinite(names.right[:-1]).all()
    np.testing.assert_array_equal(names.right[:-1], binned_small.cat.categories.right[:-1] * HUGE)


def test_narrow_floats_beyond_their_rounding_range_bin_as_they_are():
    # float32 values beyond about 3.4e33 rounded to five places became infinite in their own width.
    values = np.repeat(np.array([1.0, 2.0, 1e34, 2e34, 3e34], dtype=np.float32), 20)
    out, edges = cw.run_binning(pd.DataFrame({"v": values}), "v", ascending=True, include_missing=False)
    assert np.isfinite(edges[1:-1]).all() and edges[-2] == np.float32(3e34)
    codes = pd.cut(values.astype(float), edges, labels=False)
    assert out["bin_num"].tolist() == (codes + 1).tolist()
    assert out.groupby("bin_num")["v"].nunique().max() == 1  # each value a bin of its own


# ---- super binning ----------------------------------------------------------------------------

def test_super_binning_general_path(scores):
    mine = scores.copy()
    out, edges = cw.super_binning(mine, "x", "y", fillna=0, return_edges=True)
    ref, ref_edges = cw.run_binning(scores.copy(), "x", ascending=True, bin_colnames=("_bin_num", "_bin_range"))
    assert out is mine
    pd.testing.assert_frame_equal(out, ref)
    np.testing.assert_array_equal(edges, ref_edges)
    assert out.loc[out["x"].idxmin(), "_bin_num"] == 0 and out["_bin_range"].str[0].eq("(").all()
    frame_only = cw.super_binning(scores.copy(), "x", "y", nbins=4, include_missing=False)
    assert isinstance(frame_only, pd.DataFrame) and frame_only["_bin_num"].min() == 1


def test_super_binning_without_values():
    df = pd.DataFrame({"s": [np.nan, np.nan], "y": [0, 1]})
    out, edges = cw.super_binning(df, "s", "y", return_edges=True)
    assert edges == [] and out["_bin_range"].tolist() == ["Missing", "Missing"]


def float_categories(values):
    return pd.Series(values).astype("category")


def int_categories(values):
    """Integer categories, as pandas makes them of integers beside missing entries."""
    return pd.Series(pd.Categorical([None if np.isnan(v) else int(v) for v in values]))


def binned_both_ways(func, values, include_missing, categorical=float_categories):
    """The result of `func` on a float column and on the same values as a categorical column."""
    def call(column):
        df = pd.DataFrame({"s": column, "y": [0, 1, 1, 0] * (len(values) // 4)})
        if func == "quick_binning":
            binned, edges = cw.quick_binning(df, "s", nbins=3, include_missing=include_missing)
            return binned.astype(str).tolist(), list(edges)
        if func == "run_binning":
            out, edges = cw.run_binning(df, "s", nbins=3, include_missing=include_missing)
        elif func == "chi2_binning":
            out, edges = cw.chi2_binning(df, "s", nbins=3, tgt_name="y", include_missing=include_missing)
        else:
            out, edges = cw.super_binning(df, "s", "y", nbins=3, include_missing=include_missing, return_edges=True)
        return out.iloc[:, -2:].values.tolist(), list(edges)
    return call(pd.Series(values).astype("float64")), call(categorical(values))


SOME_MISSING = [1.0, 2.0, np.nan, 3.0, 4.0, 5.0, 6.0, 7.0] * 5
ALL_MISSING = [np.nan] * 40


@pytest.mark.parametrize(
    "func, values, include_missing",
    [(f, SOME_MISSING, im) for f in ("quick_binning", "run_binning", "chi2_binning", "super_binning")
     for im in (True, False)]
    + [(f, ALL_MISSING, im) for f in ("quick_binning", "run_binning", "super_binning") for im in (True, False)]
    + [("chi2_binning", ALL_MISSING, True)],  # nothing to merge without the missing rows: see the chi-square tests
)
def test_categorical_column_bins_as_its_values(func, values, include_missing):
    as_float, as_category = binned_both_ways(func, values, include_missing)
    assert as_category == as_float


@pytest.mark.parametrize("include_missing", [True, False])
@pytest.mark.parametrize("func", ["quick_binning", "run_binning", "chi2_binning", "super_binning"])
def test_integer_categories_beside_missing_entries_bin_as_their_values(func, include_missing):
    assert int_categories(SOME_MISSING).cat.categories.dtype == "int64"
    as_float, as_category = binned_both_ways(func, SOME_MISSING, include_missing, int_categories)
    assert as_category == as_float


# ---- columns that hold no numbers ---------------------------------------------------------------

# A cell that must never appear in a message (cells can hold personal data).
CELL = "Jane Roe, 12 Long Road, " + "x" * 500
N_ROWS = 40


def _no_number_columns():
    rng = np.random.default_rng(3)
    texts = [CELL if i % 5 == 0 else f"t{i % 7}" for i in range(N_ROWS)]
    days = pd.date_range("2021-01-01", periods=N_ROWS, freq="D")
    return {
        "text": pd.Series(texts, dtype=object),
        "text categories": pd.Series(pd.Categorical(texts)),
        "string": pd.Series(texts, dtype="string"),
        "bool": pd.Series(rng.random(N_ROWS) < 0.5),
        "boolean": pd.Series(rng.random(N_ROWS) < 0.5, dtype="boolean"),
        "datetime": pd.Series(days),
        "datetime with zone": pd.Series(days.tz_localize("UTC")),
        "timedelta": pd.Series(pd.to_timedelta(np.arange(N_ROWS), unit="D")),
        "period": pd.Series(pd.period_range("2021-01", periods=N_ROWS, freq="M")),
    }


NO_NUMBERS = _no_number_columns()


def _woe_table(d):
    from Velmora.WOE import Oddsmap
    return Oddsmap.get_woe_table(d, "v", "y")


def _woe_transformation(d):
    from Velmora.WOE import Oddsmap
    return Oddsmap.woe_transformation(d, ["v"], "y")


def _gains_table(d):
    from Velmora.Eval import Gainsmith
    return Gainsmith.get_gains_table(d, "y", score="v")


def _psi(d):
    from Velmora.Feature import Driftgauge
    return Driftgauge.calculate_psi(d, d, "v")


def _psi_by_group(d):
    from Velmora.Feature import Driftgauge
    return Driftgauge.calculate_psi_within_dataset(d, "y", ["v"])


BINNERS = {
    "run_binning": lambda d: cw.run_binning(d, "v"),
    "run_binning without missing": lambda d: cw.run_binning(d, "v", include_missing=False),
    "run_binning tree": lambda d: cw.run_binning(d, "v", tree_binning=True, target="y"),
    "run_binning special value": lambda d: cw.run_binning(d, "v", spec_values=[0]),
    "quick_binning": lambda d: cw.quick_binning(d, "v"),
    "super_binning": lambda d: cw.super_binning(d, "v", "y"),
    "Binning": lambda d: cw.Binning(d, "v", "y").run_quick_binning(),
    "get_woe_table": _woe_table,
    "woe_transformation": _woe_transformation,
    "get_gains_table": _gains_table,
    "calculate_psi": _psi,
    "calculate_psi_within_dataset": _psi_by_group,
}
# Equal-width cut points of a bool column are numbers, and bool columns bin there (see below).
EQUAL_WIDTH = {"run_binning equal width": lambda d: cw.run_binning(d, "v", equal_freq=False)}


@pytest.mark.filterwarnings("ignore:invalid value encountered in multiply:RuntimeWarning")  # numpy's, on timedeltas
@pytest.mark.parametrize("call, kind", [(call, kind) for call in [*BINNERS, *EQUAL_WIDTH] for kind in NO_NUMBERS
                                         if call in BINNERS or kind not in ("bool", "boolean")])
def test_columns_without_numbers_are_refused_by_name(call, kind):
    # Text failed with "unsupported operand type(s) for -: 'str' and 'str'", bool columns with numpy's
    # "numpy boolean subtract ...", dates with "type numpy.datetime64 doesn't define __round__ method",
    # none naming the column; the binning engine's callers passed those on.
    col = NO_NUMBERS[kind]
    d = pd.DataFrame({"v": col, "y": np.arange(N_ROWS) % 2})
    # One message, one type: the tree's refusal of zoned dates was a ValueError.
    with pytest.raises(TypeError) as err:
        {**BINNERS, **EQUAL_WIDTH}[call](d)
    assert type(err.value) is TypeError and str(err.value) == f"column 'v' is not numeric (dtype {d['v'].dtype})"


@pytest.mark.parametrize("call", BINNERS)
def test_bools_held_as_objects_are_refused_by_name(call):
    # Bools held as objects failed with numpy's "numpy boolean subtract ...", where a bool column is refused
    # by name. The message names the caller's kind (the gains tables named the bools the objects hold).
    d = pd.DataFrame({"v": NO_NUMBERS["bool"].astype(object), "y": np.arange(N_ROWS) % 2})
    with pytest.raises(TypeError, match=r"^column 'v' is not numeric \(dtype object\)$") as err:
        BINNERS[call](d)
    assert type(err.value) is TypeError


def test_a_csv_column_of_bools_with_blanks_bins_as_the_floats_0_and_1():
    # A CSV column of True/False with blanks (True, False and NaN as objects) was refused as objects where the
    # same bools beside None are read as the floats 0 and 1 with NaN: it is read so too.
    flags = NO_NUMBERS["bool"].astype(object).where(NO_NUMBERS["bool"].index % 9 > 0)
    assert flags.isna().any() and flags.map(type).isin([bool, float]).all()
    floats = flags.map(lambda v: np.nan if v != v else float(v)).astype(float)
    call = BINNERS["run_binning without missing"]
    got, want = (call(pd.DataFrame({"v": c, "y": np.arange(N_ROWS) % 2})) for c in (flags, floats))
    for g, w in zip(got if isinstance(got, tuple) else [got], want if isinstance(want, tuple) else [want]):
        if isinstance(w, pd.DataFrame):
            pd.testing.assert_frame_equal(g.drop(columns="v", errors="ignore"), w.drop(columns="v", errors="ignore"),
                                          check_exact=True)


@pytest.mark.parametrize("kind", ["text", "string", "period"])
def test_columns_without_numbers_are_refused_by_name_on_given_edges(kind):
    d = pd.DataFrame({"v": NO_NUMBERS[kind]})
    with pytest.raises(TypeError, match=r"^column 'v' is not numeric \(dtype \w+"):
        cw.run_binning(d, "v", nbins=[-INF, 0.5, INF])


@pytest.mark.parametrize("call", ["equal width", "edges"])
def test_bool_columns_bin_where_they_always_did(call):
    flags = NO_NUMBERS["bool"]
    as_bool, as_int = pd.DataFrame({"v": flags}), pd.DataFrame({"v": flags.astype(int)})
    kw = {"equal_freq": False} if call == "equal width" else {"nbins": [-INF, 0.5, INF]}
    (out_bool, edges_bool), (out_int, edges_int) = (cw.run_binning(f, "v", **kw) for f in (as_bool, as_int))
    pd.testing.assert_frame_equal(out_bool.drop(columns="v"), out_int.drop(columns="v"))
    assert list(edges_bool) == list(edges_int)


@pytest.mark.parametrize("kind", ["datetime", "datetime with zone", "timedelta"])
def test_dates_cut_on_their_own_edges_as_pandas_cuts_them(kind):
    # pandas 3 warned "obj.round has no effect with datetime ...": dates have no decimals to round.
    col = NO_NUMBERS[kind]
    d = pd.DataFrame({"v": col.where(col.index % 9 > 0)})  # missing entries too
    edges = list(col.quantile([0.0, 0.5, 1.0]))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        binned, got_edges = cw.quick_binning(d, "v", nbins=edges, ascending=False)
        want, want_edges = pd.cut(d["v"].dropna(), edges, retbins=True)
        with pytest.raises(TypeError, match=f"^column 'v' is not numeric \\(dtype {re.escape(str(col.dtype))}\\)$"):
            cw.run_binning(d, "v", nbins=edges, include_missing=False)
    pd.testing.assert_series_equal(binned, want.cat.reorder_categories(want.cat.categories[::-1], ordered=True))
    np.testing.assert_array_equal(got_edges, want_edges)


MISSING_DATE_CALLS = {
    "run_binning": lambda d: cw.run_binning(d, "v"),
    "get_gains_table": _gains_table,
    **{f"quick_binning fillna={fill!r}": (lambda d, fill=fill: cw.quick_binning(d, "v", include_missing=True,
                                                                               fillna=fill))
       for fill in (-999999, -1.5, np.int64(-5), True)},
}


@pytest.mark.parametrize("kind", ["datetime", "datetime with zone", "timedelta", "period"])
@pytest.mark.parametrize("call", MISSING_DATE_CALLS)
def test_missing_dates_are_refused_before_a_number_fills_them(kind, call):
    # pandas 3 warned "'int' is not supported as a fill value for datetime64[us] dtype ..." (its
    # Pandas4Warning) before the refusal: a number cannot fill a missing date or time.
    col = NO_NUMBERS[kind]
    d = pd.DataFrame({"v": col.where(col.index % 9 > 0), "y": np.arange(N_ROWS) % 2})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(TypeError) as err:
            MISSING_DATE_CALLS[call](d)
    assert type(err.value) is TypeError and str(err.value) == f"column 'v' is not numeric (dtype {col.dtype})"


def _woe_transformation_with_missing(d):
    from Velmora.WOE import Oddsmap
    return Oddsmap.woe_transformation(d, ["v"], "y", include_missing=True)


def _mapping_woe(d):
    from Velmora.WOE import Oddsmap
    numbers = pd.DataFrame({"v": np.arange(N_ROWS, dtype=float), "y": np.arange(N_ROWS) % 2})
    table = Oddsmap.woe_transformation(numbers, ["v"], "y", include_missing=True)[1]
    return Oddsmap.mapping_woe(d, ["v"], table)


MISSING_TEXT_CALLS = {
    "run_binning": lambda d: cw.run_binning(d, "v"),
    "get_woe_table": _woe_table,
    "woe_transformation": _woe_transformation_with_missing,
    "get_gains_table": _gains_table,
    "mapping_woe": _mapping_woe,
}
MISSING_TEXTS = {
    "string": lambda texts: pd.Series(texts, dtype="string"),
    "text categories": lambda texts: pd.Series(texts, dtype="category"),
    **({"str": lambda texts: pd.Series(texts, dtype=str)} if int(pd.__version__.split(".")[0]) >= 3 else {}),
}


@pytest.mark.parametrize("kind", MISSING_TEXTS)
@pytest.mark.parametrize("call", MISSING_TEXT_CALLS)
def test_missing_texts_are_refused_before_a_number_fills_them(kind, call):
    # pandas 3 warned "'int' is not supported as a fill value for str dtype ..." (its Pandas4Warning)
    # before the refusal; mapping a text column passed on pandas' "Cannot set non-string value ..."
    # or "'<' not supported between instances of 'float' and 'str'", naming no column.
    col = MISSING_TEXTS[kind]([CELL if i % 5 == 0 else (None if i % 9 == 0 else f"t{i % 7}")
                               for i in range(N_ROWS)])
    d = pd.DataFrame({"v": col, "y": np.arange(N_ROWS) % 2})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(TypeError) as err:
            MISSING_TEXT_CALLS[call](d)
    assert type(err.value) is TypeError and str(err.value) == f"column 'v' is not numeric (dtype {col.dtype})"


# ---- numbers held as objects --------------------------------------------------------------------

# A column of numbers held as objects (None among them) is binned as the plain float column of its
# values, rounded as floats are, on both pandas lines (pandas 2 left such a column unrounded; pandas 3
# called round() on every cell, which failed on None with "type NoneType doesn't define __round__ method").
OBJECT_NUMBERS = [
    # values, precision, nbins, include_missing
    ([1.5, None, 2.25, 3.125, 2.5], 2, 2, True),
    ([1.5, None, 2.25, 3.125, 2.5], 2, 2, False),
    ([0.6, None, 1.4, 1.6, 0.2], 0, [-INF, 1, INF], True),
    ([0.6, np.nan, 1.4, 1.6, 0.2], 0, [-INF, 1, INF], False),
    ([0.6, np.nan, 1.4, 1.6, 0.2], 0, [-INF, 1, INF], True),
    ([0.1234, None, np.nan, 0.1236, 7], 3, 3, True),
    ([10, None, 25, 18, 31.5], -1, 2, True),
]


@pytest.mark.parametrize("values, precision, nbins, include_missing", OBJECT_NUMBERS)
def test_numbers_held_as_objects_bin_as_the_plain_floats(values, precision, nbins, include_missing):
    held = pd.DataFrame({"x": pd.Series(values, dtype=object), "y": [0, 1, 0, 1, 1]})
    plain = held.assign(x=pd.Series([np.nan if v is None else v for v in values], dtype=float))
    kw = {"nbins": nbins, "precision": precision, "include_missing": include_missing, "min_bin_prop": 0.01}
    (out, got_edges), (want, want_edges) = (cw.run_binning(d, "x", **kw) for d in (held, plain))
    assert list(got_edges) == list(want_edges)
    pd.testing.assert_frame_equal(out.drop(columns="x"), want.drop(columns="x"))
    assert out.index.tolist() == [i for i, v in enumerate(values) if include_missing or not pd.isna(v)]
    (binned, _), (binned_plain, _) = (cw.quick_binning(d, "x", **kw) for d in (held, plain))
    pd.testing.assert_index_equal(binned.index, out.index, exact=True)
    pd.testing.assert_series_equal(binned, binned_plain)


def test_gains_table_of_numbers_held_as_objects_beside_none():
    d = pd.DataFrame({"x": pd.Series([1.5, None, 2.25, 3.125, 2.5, 0.75], dtype=object), "y": [0, 1, 0, 1, 1, 0]})
    from Velmora.Eval import Gainsmith
    table = Gainsmith.get_gains_table(d, "y", score="x", nbins=2)
    assert table.index.tolist() == [(0, "(inf, 1.875]"), (1, "(1.875, -inf]")]
    assert table["N"].tolist() == [3.0, 3.0] and table["N_BAD"].tolist() == [2.0, 1.0]
    assert table["MIN"].tolist() == [2.25, 0.75] and table["MAX"].tolist() == [3.125, 1.5]


@pytest.mark.parametrize("dropped", [[3], [18, 19], [0, 1], list(range(0, 20, 2)), []])
@pytest.mark.parametrize("name", [None, "row"])
def test_rows_left_keep_their_labels_in_an_index_of_labels(dropped, name):
    # pandas 3 kept a RangeIndex where the rows left were evenly spaced (pandas 2: an Index of them).
    x = np.arange(20.0)
    x[dropped] = np.nan
    d = pd.DataFrame({"x": x}, index=pd.RangeIndex(20, name=name))
    # With no row dropped the frame's own index stays.
    left = pd.Index([i for i in range(20) if i not in dropped], dtype="int64", name=name) if dropped else d.index
    out, _ = cw.run_binning(d, "x", include_missing=False)
    binned, _ = cw.quick_binning(d, "x")
    for index in (out.index, binned.index):
        pd.testing.assert_index_equal(index, left, exact=True)


# ---- the Binning object -----------------------------------------------------------------------

def test_binning_keeps_copies_and_settings(scores):
    spec = [-1]
    b = cw.Binning(scores, "x", "y", nbins=[0, 1], spec_values=spec)
    assert list(vars(b)) == [
        "data", "original_data", "column", "tgt_name", "nbins", "precision", "min_bin_prop", "include_missing",
        "equal_freq", "bin_colnames", "ascending", "right", "include_lowest", "tree_binning", "chi2_method",
        "chi2_p", "init_equi_bins", "fillna", "spec_values", "random_state", "result", "bin_edges",
    ]
    assert b.data is not scores and b.original_data is not scores and b.data is not b.original_data
    pd.testing.assert_frame_equal(b.data, scores)
    assert b.spec_values is spec and b.get_result() == (None, None) and b.get_result(False) is None
    shared = cw.Binning(scores, "x").spec_values
    assert shared == [] and cw.Binning(scores, "g").spec_values is shared


def test_binning_quick_path_matches_run_binning(scores):
    b = cw.Binning(scores, "x", "y", nbins=100, include_missing=False, fillna=0, chi2_p=0.5, init_equi_bins=3)
    assert b.run_quick_binning() is b
    result, edges = b.get_result()
    ref, ref_edges = cw.run_binning(scores.copy(), "x", nbins=100, include_missing=False, ascending=True,
                                    bin_colnames=("_bin_num", "_bin_range"))
    pd.testing.assert_frame_equal(result, ref)
    np.testing.assert_array_equal(edges, ref_edges)
    assert b.nbins == 20 and result is b.data and result is b.result
    assert len(b.original_data) == len(scores) and "_bin_num" not in scores
    # A second run bins the frame the first one left, its columns overwritten.
    b.run_quick_binning()
    pd.testing.assert_frame_equal(b.result, ref)


def test_binning_quick_path_options(scores):
    b = cw.Binning(scores, "g", ascending=False, include_lowest=True, bin_colnames=("n", "r", "ignored"))
    result = b.run_quick_binning().get_result(return_edges=False)
    assert result.loc[result["g"].idxmax(), "n"] == 0
    assert result["r"].str.startswith("[").all() and result["r"].str.endswith("]").all()
    b = cw.Binning(scores, "g", bin_colnames=("n",))
    with pytest.raises(IndexError):
        b.run_quick_binning()
    assert b.bin_edges is not None and "n" not in b.data


@pytest.mark.parametrize("include_missing, number, text", [(True, 0, "Missing"), (False, 1, "All")])
@pytest.mark.parametrize("frame, nbins", [(pd.DataFrame({"v": [np.nan] * 3}), 10),
                                          (pd.DataFrame({"v": []}), [-INF, 0.0, INF])])
def test_binning_quick_path_without_values(frame, nbins, include_missing, number, text):
    b = cw.Binning(frame, "v", nbins=nbins, include_missing=include_missing).run_quick_binning()
    result, edges = b.get_result()
    expected, expected_edges = cw.run_binning(frame, "v", nbins=nbins, include_missing=include_missing,
                                              bin_colnames=("_bin_num", "_bin_range"))
    pd.testing.assert_frame_equal(result, expected)
    assert edges == expected_edges == [] and "_bin_num" not in frame


def test_binning_quick_path_rows_outside_and_no_bin():
    df = pd.DataFrame({"v": [1.0, 5.0, INF, np.nan]})
    result = cw.Binning(df, "v", nbins=[0, 2, 10], right=False).run_quick_binning().result
    assert result["_bin_num"].tolist() == [0, 1, 1, 0]
    with pytest.raises(ValueError, match="No bin can be given to column 'v'"):
        cw.Binning(pd.DataFrame({"v": [-1.0]}), "v", spec_values=[-1], include_missing=False).run_quick_binning()


class TracingBinning(cw.Binning):
    def run_quick_binning(self):
        self.trace = getattr(self, "trace", 0) + 1
        return super().run_quick_binning()


def test_binning_is_an_ordinary_class(scores):
    b = TracingBinning(scores.head(200), "g", "y").run_quick_binning()
    assert b.trace == 1 and isinstance(b, cw.Binning) and type(b).__mro__[-1] is object
    clone = pickle.loads(pickle.dumps(b))
    assert type(clone) is TracingBinning and clone.trace == 1
    pd.testing.assert_frame_equal(clone.result, b.result)
    shallow = copy.copy(b)
    assert shallow.result is b.result and copy.deepcopy(b).result is not b.result
    assert cw.Binning.__module__ == "Velmora.Core.Cutwright" and cw.Binning.__bases__ == (object,)


@pytest.mark.parametrize("with_missing", [False, True])
@pytest.mark.parametrize("call", ["quick_binning", "super_binning"])
def test_numbers_held_as_objects_bin_as_the_plain_column(call, with_missing):
    # Six-decimal draws: rounded to five places, some land on the other side of a percentile
    # unless the objects are rounded as the floats are.
    x = np.random.default_rng(0).uniform(0, 1, 200)
    if with_missing:
        x[[3, 50]] = np.nan
    plain = pd.DataFrame({"x": x, "y": (np.arange(200) % 3 == 0).astype(int)})
    held = plain.assign(x=pd.Series([None if np.isnan(v) else v for v in x], dtype=object))
    got, want = (cw.quick_binning(d, "x") if call == "quick_binning" else cw.super_binning(d, "y", "x")
                 for d in (held, plain))
    if call == "quick_binning":
        pd.testing.assert_series_equal(got[0], want[0])
        np.testing.assert_array_equal(got[1], want[1])
    else:  # the frame handed back is the caller's, its column of objects included
        assert got is held
        pd.testing.assert_frame_equal(got.drop(columns="x"), want.drop(columns="x"))
