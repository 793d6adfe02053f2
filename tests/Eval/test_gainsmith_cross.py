"""Cross-risk tables: the aggregation forms, and the cross tables of two score
bandings with margins, counts, count shares and ratios."""
import inspect
import pickle

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import Cutwright as cw
from Velmora.Eval import Gainsmith as gs

M = "Total_Avg_Risk"
PAIR_MSG = ("When agg_func='ratio', `agg_col` must be a two-element list/tuple: "
            "(numerator_col, denominator_col).")
COLS_MSG = ("Ratio aggregation requires both numerator and denominator columns. "
            "Use agg_func={'func': 'ratio', 'numerator': ..., 'denominator': ...}.")


def segments():
    """Two segment columns, a 0/1 target and a loss/balance pair with a missing
    loss, a missing balance, a zero balance and a cell whose balances sum to 0."""
    return pd.DataFrame({
        "a": ["x", "x", "y", "y", "z", "z", "x", "y"],
        "b": ["p", "q", "p", "q", "p", "p", "q", "p"],
        "y": [1, 0, 1, 1, 0, 0, 1, 0],
        "l": [1.0, 2.0, np.nan, 3.0, 4.0, 1.0, 5.0, 2.0],
        "bal": [2.0, 0.0, 1.0, 1.0, 1.0, -1.0, 4.0, np.nan],
    })


def scored(n=600, seed=1):
    rng = np.random.default_rng(seed)
    s1, s2 = rng.random(n), rng.random(n)
    y = (rng.random(n) < 0.1 + 0.3 * s1 + 0.3 * s2).astype(int)
    s1[rng.random(n) < 0.05] = np.nan
    return pd.DataFrame({"s1": s1, "s2": s2, "y": y, "seg": rng.choice(["A", "B", "C"], n)})


def pivot(df, r, c, values, aggfunc, margins=M):
    """pandas' pivot table over (r, r) x (c, c) as the reference cross table."""
    ref = df.assign(_r1=df[r], _r2=df[r], _c1=df[c], _c2=df[c])
    out = pd.pivot_table(ref, values=values, index=["_r1", "_r2"], columns=["_c1", "_c2"], aggfunc=aggfunc,
                         margins=True, margins_name=margins)
    return out


def same_cells(got, want):
    np.testing.assert_allclose(got.to_numpy(dtype=float), want.to_numpy(dtype=float), equal_nan=True)
    assert list(got.index) == list(want.index) and list(got.columns) == list(want.columns)


# --- aggregation forms ------------------------------------------------------------------------

def ratio_frame():
    """segments() with the loss/balance pair also under the integer labels 1 and 2."""
    df = segments()
    df[1], df[2] = df.l, df.bal
    return df


def plain_cross(df, agg_func, r="a", c="b", values="y"):
    """The cross tabulation with `agg_func` handed over as it is, or the error it raises."""
    try:
        return pd.crosstab([df[r], df[r]], [df[c], df[c]], rownames=[r, r], colnames=[c, c], values=df[values],
                           aggfunc=agg_func, margins=True, margins_name=M)
    except Exception as err:
        return err


@pytest.mark.parametrize("agg_col, agg_func, num, den, blocks", [
    (["l", "bal"], "RaTiO", "l", "bal", None),
    (("l", "bal"), "rate", "l", "bal", None),
    (["l", "bal"], "Divide", "l", "bal", None),
    ("y", ("ratio", "l", "bal"), "l", "bal", None),
    ("y", ["DIVIDE", "l", "bal", 1, "ignored"], "l", "bal", ["l/bal", "N"]),
    ("y", ["rate", "l", "bal", ""], "l", "bal", None),
    ("y", {"func": "ratio", "num": "l", "denom": "bal"}, "l", "bal", None),
    ("y", {"type": "Rate", "numerator_col": 1, "denominator_col": 2, "return_count_pct": True}, 1, 2,
     ["1/2", "N_Pct"]),
    # Keys the caller set are kept: a None return_count adds no counts, the given ratio name labels the block.
    ("y", {"func": "ratio", "numerator": "l", "denominator": "bal", "return_count": None, "ratio_name": "LR",
           "return_count_pct": 1}, "l", "bal", ["LR", "N_Pct"]),
])
def test_ratio_forms_with_their_defaults(agg_col, agg_func, num, den, blocks):
    df = ratio_frame()
    given = {**agg_func} if isinstance(agg_func, dict) else agg_func
    got = gs.cross_risk(df, ["a", "b"], "y", 3, agg_col=agg_col, agg_func=agg_func)
    # Sums over the rows with a numerator and a non-zero denominator, counts of the numerator.
    valid = df[df[num].notna() & df[den].notna() & (df[den] != 0)]
    ratio = pivot(valid, "a", "b", num, "sum") / pivot(valid, "a", "b", den, "sum").replace(0, np.nan)
    counts = pivot(valid, "a", "b", num, "count")
    if blocks is None:
        same_cells(got, ratio)
    else:
        assert list(got.columns.get_level_values(0).unique()) == blocks
        same_cells(got[blocks[0]], ratio)
        same_cells(got[blocks[1]], counts if blocks[1] == "N" else counts / len(valid))
    assert given == agg_func  # the caller's dict is not changed


@pytest.mark.parametrize("agg_col, agg_func, message", [
    (None, "ratio", PAIR_MSG),
    ("y", "ratio", PAIR_MSG),
    (["l"], "RATE", PAIR_MSG),
    (("l", "bal", "y"), "divide", PAIR_MSG),
    (("l", None), "ratio", COLS_MSG),
    (["l", None], "divide", COLS_MSG),
    ("y", ["ratio", None, "bal"], COLS_MSG),
    ("y", {"func": "ratio", "numerator": None, "num": "l", "denominator": "bal"}, COLS_MSG),
    ("y", {"func": "ratio"}, COLS_MSG),
    (None, {"type": "ratio", "num": "l"}, COLS_MSG),
])
def test_refused_aggregation_leaves_the_frame_alone(agg_col, agg_func, message):
    df = segments()
    with pytest.raises(ValueError) as err:
        gs.cross_risk(df, ["a", "b"], "y", 3, agg_col=agg_col, agg_func=agg_func)
    assert str(err.value) == message and list(df.columns) == ["a", "b", "y", "l", "bal"]


@pytest.mark.parametrize("agg_func", [
    "mean", "sum",
    # pandas 2.2 announces that it will call a numpy reduction as it is instead of its own method.
    pytest.param(np.mean, marks=pytest.mark.filterwarnings(
        "ignore:The provided callable <function mean at 0x[0-9a-f]+> is currently using:FutureWarning")),
    ("ratio", "l"), ("mean", "sum", "count"), ["mean", "count"], {}, {"type": "mean"}, 3,
])
def test_plain_aggregations_go_to_the_cross_tabulation_as_they_are(agg_func):
    df = segments()
    want = plain_cross(segments(), agg_func)
    if isinstance(want, Exception):
        with pytest.raises(type(want)) as err:
            gs.cross_risk(df, ["a", "b"], "y", 3, agg_func=agg_func)
        assert str(err.value) == str(want)
    else:
        same_cells(gs.cross_risk(df, ["a", "b"], "y", 3, agg_func=agg_func), want)


@pytest.mark.parametrize("agg_func, aggfunc, margins", [
    ({"func": "mean", "type": "ratio"}, "mean", M),  # "func" wins over "type"
    ({"agg_func": "sum"}, "sum", M),
    ({"func": "mean", "count_pct_name": "S", "margins_name": "All"}, "mean", "All"),
    ({"func": ["ratio"], "numerator": "l", "denominator": "bal"}, ["ratio"], M),
])
def test_regular_form_names_the_aggregation_and_margins(agg_func, aggfunc, margins):
    df = segments()
    given = {**agg_func}
    want = plain_cross(segments(), aggfunc)
    if isinstance(want, Exception):
        with pytest.raises(type(want)):
            gs.cross_risk(df, ["a", "b"], "y", 3, agg_func=agg_func)
    else:
        got = gs.cross_risk(df, ["a", "b"], "y", 3, agg_func=agg_func)
        same_cells(got.iloc[:-1, :-1], want.iloc[:-1, :-1])
        assert got.index[-1] == (margins, "") and got.columns[-1] == (margins, "")
        assert got.iloc[-1, -1] == pytest.approx(want.iloc[-1, -1])
    assert agg_func == given


def test_a_dict_subclass_is_read_and_left_as_it_was():
    class AggForm(dict):
        pass

    funcs = ["mean", "count"]
    given = AggForm(func=funcs, return_count_pct=True)
    got = gs.cross_risk(segments(), ["a", "b"], "y", 3, agg_col="l", agg_func=given)
    assert list(got.columns.get_level_values(0).unique()) == ["mean", "count", "N_Pct"]
    assert given == {"func": funcs, "return_count_pct": True} and given["func"] is funcs and funcs == ["mean", "count"]


# --- cross tables -----------------------------------------------------------------------------

@pytest.mark.parametrize("agg_func", ["mean", "sum", "count", lambda s: s.max() - s.min()])
def test_segment_cross_table_matches_pivot_table(agg_func):
    df = segments()
    got = gs.cross_risk(df, ["a", "b"], "y", 3, agg_func=agg_func)
    same_cells(got, pivot(df, "a", "b", "y", agg_func))
    assert got.index.names == ["a", "a"] and got.columns.names == ["b", "b"]
    assert got.index[-1] == (M, "") and got.columns[-1] == (M, "")


DATE_SEGMENTS = {
    "month": pd.to_datetime(["2024-01-01", "2024-02-01"]),
    "month in UTC": pd.to_datetime(["2024-01-01", "2024-02-01"]).tz_localize("UTC"),
    "period": pd.period_range("2024-01", periods=2, freq="M"),
    "duration": pd.to_timedelta([30, 60], unit="D"),
    "months held as objects": pd.Index(pd.to_datetime(["2024-01-01", "2024-02-01"]).to_pydatetime(), dtype=object),
}


@pytest.mark.parametrize("kind", DATE_SEGMENTS)
@pytest.mark.parametrize("agg_func", ["mean", "sum", "count", {"func": "sum", "return_count_pct": True}],
                         ids=["mean", "sum", "count", "sum with shares"])
@pytest.mark.parametrize("side", ["rows", "columns"])
def test_a_segment_of_dates_crosses_as_its_text_does(kind, agg_func, side):
    # A month as the column segment failed in pandas' margins with KeyError ('__dummy__', margins, NaT).
    # Its cells are those of the same segment as text: no band pair that never occurs, nothing left out.
    values = DATE_SEGMENTS[kind]
    segment = pd.Series(list(values[[0, 1, 0, 1, 0, 0, 1, 0]]), dtype=values.dtype)
    segment[3] = None  # a missing date takes no band, as a missing text takes none
    df = segments().assign(b=segment)
    pair = ["b", "a"] if side == "rows" else ["a", "b"]
    got = gs.cross_risk(df.copy(), pair, "y", 3, agg_func=agg_func)
    text = gs.cross_risk(df.assign(b=segment.astype(str).where(segment.notna())), pair, "y", 3, agg_func=agg_func)
    np.testing.assert_array_equal(got.to_numpy(dtype=float), text.to_numpy(dtype=float))
    dates = [v for v in DATE_SEGMENTS[kind]]
    labels = got.index if side == "rows" else got.columns
    # Row bands are (value, value), column bands (value, its text), as a banded score's (number, range).
    texts = pd.Series(list(values), dtype=values.dtype).astype(str)  # a column's texts, as pandas writes them
    want = [(d, d) for d in dates] if side == "rows" else list(zip(dates, texts))
    assert [k[-2:] for k in labels if k[-2] != M] == want * (len(labels) // (len(dates) + 1))


def test_several_functions_and_other_column():
    df = segments()
    got = gs.cross_risk(df, ["a", "b"], "y", 3, agg_col="l", agg_func=["mean", "count"])
    assert list(got.columns.get_level_values(0).unique()) == ["mean", "count"]
    same_cells(got["mean"], pivot(df, "a", "b", "l", "mean"))
    same_cells(got["count"], pivot(df, "a", "b", "l", "count"))


def test_numeric_scores_are_banded_per_score():
    df = scored()
    got = gs.cross_risk(df, ["s1", "s2"], "y", [5, 3])
    b = cw.super_binning(df.copy(), "s1", "y", nbins=5, include_missing=False, bin_colnames=["r1", "r2"],
                         ascending=True)
    b = cw.super_binning(b, "s2", "y", nbins=3, include_missing=False, bin_colnames=["c1", "c2"], ascending=True)
    want = pd.crosstab([b.r1, b.r2], [b.c1, b.c2], values=b.y, aggfunc="mean", margins=True, margins_name=M)
    same_cells(got, want)
    assert got.shape == (6, 4) and got.iloc[-1, -1] == pytest.approx(df.y[df.s1.notna()].mean())


def test_banding_calls(monkeypatch):
    calls = []

    def spy(**kw):
        calls.append(kw)
        return cw.super_binning(**kw)

    monkeypatch.setattr(gs, "super_binning", spy)
    df = scored()
    gs.cross_risk(df, ["s1", "s2"], "y", (4, 3), precision=[2, 3], min_bin_prop=0.1, spec_values=[0.5])
    assert [c["nbins"] for c in calls] == [(4, 3), (4, 3)] and [c["precision"] for c in calls] == [2, 3]
    assert [c["bin_colnames"] for c in calls] == [("_bin_num1", "_bin_range1"), ("_bin_num2", "_bin_range2")]
    assert list(calls[0]) == ["data", "score", "dep", "nbins", "precision", "min_bin_prop", "include_missing",
                              "equal_freq", "chi2_method", "chi2_p", "init_equi_bins", "fillna", "spec_values",
                              "tree_binning", "random_state", "return_edges", "bin_colnames", "ascending"]
    assert calls[0]["data"] is df and calls[1]["data"] is not df and calls[1]["min_bin_prop"] == 0.1
    assert calls[0]["return_edges"] is True and calls[0]["ascending"] is True and calls[0]["spec_values"] == [0.5]


@pytest.mark.parametrize("scores, binning_numeric, include_missing, written", [
    (["seg", "s2"], [True, True], False, ["_bin_num1", "_bin_range1"]),
    (["s2", "seg"], [True, True], True, ["_bin_num1", "_bin_range1", "_bin_num2", "_bin_range2"]),
    (["s2", "seg"], [True, True], False, []),
    (["s1", "s2"], [False, True], False, ["_bin_num1", "_bin_range1"]),
])
def test_band_columns_left_in_the_callers_frame(scores, binning_numeric, include_missing, written):
    df = scored()
    before = list(df.columns)
    got = gs.cross_risk(df, scores, "y", 3, binning_numeric=binning_numeric, include_missing=include_missing)
    assert list(df.columns) == before + written
    if "_bin_range1" in written and scores[0] == "seg" or not binning_numeric[0]:
        pd.testing.assert_series_equal(df["_bin_num1"], df[scores[0]], check_names=False)
        pd.testing.assert_series_equal(df["_bin_range1"], df[scores[0]], check_names=False)
        raw = sorted(df[scores[0]].dropna().unique())
        assert [k[0] for k in got.index[:-1]] == raw and [k[1] for k in got.index[:-1]] == raw


@pytest.mark.parametrize("include_missing", [True, False])
def test_scores_held_as_objects_cross_as_the_plain_columns(include_missing):
    # Numbers held as objects are numbers: banded as the plain floats, not one band per value;
    # the caller's frame gets the band columns the plain call writes and keeps its objects.
    plain = scored()
    held = plain.assign(s1=pd.Series(plain["s1"].tolist(), dtype=object),
                        s2=pd.Series(plain["s2"].tolist(), dtype=object))
    want = gs.cross_risk(plain, ["s1", "s2"], "y", 3, include_missing=include_missing)
    pd.testing.assert_frame_equal(gs.cross_risk(held, ["s1", "s2"], "y", 3, include_missing=include_missing), want)
    assert list(held.columns) == list(plain.columns)
    assert held["s1"].dtype == object and held["s2"].dtype == object
    for key in list(plain.columns)[4:]:
        pd.testing.assert_series_equal(held[key], plain[key])


@pytest.mark.parametrize("as_plain", [lambda y: y.astype(bool), lambda y: y.astype(np.int64)], ids=["bools", "ints"])
def test_a_target_held_as_objects_crosses_as_the_plain_column(as_plain):
    # The default aggregation is the target's mean: rates of numbers, as the plain 0/1 column gives them.
    plain = scored()
    plain["y"] = as_plain(plain["y"])
    held = plain.assign(y=pd.Series(plain["y"].tolist(), dtype=object))
    want = gs.cross_risk(plain, ["s1", "s2"], "y", 3, include_missing=False)
    pd.testing.assert_frame_equal(gs.cross_risk(held, ["s1", "s2"], "y", 3, include_missing=False), want)
    assert held["y"].dtype == object


def test_unbanded_numeric_column_gives_one_column_per_value():
    df = segments().assign(n=[1, 2, 1, 2, 3, 3, 1, 2])
    got = gs.cross_risk(df, ["a", "n"], "y", 3, binning_numeric=[True, False])
    same_cells(got, pivot(df, "a", "n", "y", "mean"))


def test_single_band_score():
    df = segments().assign(s=np.nan)
    got = gs.cross_risk(df, ["s", "b"], "y", 3, include_missing=True)
    assert list(got.index) == [(0, "Missing"), (M, "")]
    assert got.loc[(M, ""), (M, "")] == pytest.approx(df.y.mean())


# --- count shares -----------------------------------------------------------------------------

def test_one_function_with_count_shares():
    df = segments()
    spec = {"func": "mean", "return_count_pct": True}
    got = gs.cross_risk(df, ["a", "b"], "y", 3, agg_func=spec)
    assert list(got.columns.get_level_values(0).unique()) == [str(spec), "N_Pct"]
    same_cells(got[str(spec)], pivot(df, "a", "b", "y", "mean"))
    counts = pivot(df, "a", "b", "y", "count")
    same_cells(got["N_Pct"], counts / len(df))
    named = gs.cross_risk(df, ["a", "b"], "y", 3, agg_func={**spec, "func_name": "risk", "count_pct_name": "S"})
    assert list(named.columns.get_level_values(0).unique()) == ["risk", "S"]


def test_several_functions_with_count_shares_reuse_the_counts():
    df = segments()
    got = gs.cross_risk(df, ["a", "b"], "y", 3, agg_col="l",
                        agg_func={"func": ["mean", "count"], "return_count_pct": True, "margins_name": "All"})
    assert list(got.columns.get_level_values(0).unique()) == ["mean", "count", "N_Pct"]
    assert got.index[-1] == ("All", "")
    same_cells(got["N_Pct"], got["count"] / got["count"].iloc[-1, -1])
    assert got["N_Pct"].iloc[-1, -1] == 1


# --- ratios -----------------------------------------------------------------------------------

def ratio_reference(df, zero_division=None, valid_only=True):
    valid = df[df.l.notna() & df.bal.notna() & (df.bal != 0)] if valid_only else df
    ratio = pivot(valid, "a", "b", "l", "sum") / pivot(valid, "a", "b", "bal", "sum").replace(0, np.nan)
    return ratio if zero_division is None else ratio.fillna(zero_division)


def test_ratio_of_sums_over_valid_rows():
    df = segments()
    got = gs.cross_risk(df, ["a", "b"], "y", 3, agg_col=["l", "bal"], agg_func="ratio")
    same_cells(got, ratio_reference(df))
    every_row = gs.cross_risk(df, ["a", "b"], "y", 3, agg_func={"func": "ratio", "num": "l", "denom": "bal",
                                                                "valid_only": False})
    same_cells(every_row, ratio_reference(df, valid_only=False))
    assert not every_row.equals(got)
    assert np.isnan(got.loc[("z", "z"), ("p", "p")])  # balances 1 and -1
    assert got.loc[(M, ""), (M, "")] == pytest.approx((1 + 3 + 4 + 1 + 5) / (2 + 1 + 1 - 1 + 4))


def test_ratio_zero_division_fills_every_empty_cell():
    df = segments()
    got = gs.cross_risk(df, ["a", "b"], "y", 3, agg_func={"func": "ratio", "num": "l", "denom": "bal",
                                                          "zero_division": 0})
    same_cells(got, ratio_reference(df, zero_division=0))
    assert not got.isna().any().any() and got.loc[("z", "z"), ("q", "q")] == 0  # a cell without rows


def test_ratio_with_counts_and_shares():
    df = segments()
    got = gs.cross_risk(df, ["a", "b"], "y", 3, agg_func={"func": "rate", "numerator": "l", "denominator": "bal",
                                                          "return_count": True, "return_count_pct": True})
    assert list(got.columns.get_level_values(0).unique()) == ["l/bal", "N", "N_Pct"]
    valid = df[df.l.notna() & df.bal.notna() & (df.bal != 0)]
    counts = pivot(valid, "a", "b", "l", "count")
    same_cells(got["N"], counts)
    same_cells(got["N_Pct"], counts / len(valid))
    tuple_form = gs.cross_risk(df, ["a", "b"], "y", 3, agg_func=("ratio", "l", "bal"), agg_col=None)
    same_cells(tuple_form, ratio_reference(df))


def test_ratio_without_valid_rows_gives_empty_shares():
    df = segments().assign(bal=0.0)
    got = gs.cross_risk(df, ["a", "b"], "y", 3, agg_func={"func": "ratio", "num": "l", "denom": "bal",
                                                          "return_count_pct": True})
    assert got.size == 0


# --- errors -----------------------------------------------------------------------------------

def test_missing_ratio_columns_are_named_after_banding():
    df = segments()
    with pytest.raises(ValueError) as err:
        gs.cross_risk(df, ["a", "b"], "y", 3, agg_func={"func": "ratio", "num": "loss", "denom": "bal"})
    assert str(err.value) == "Columns not found in data for ratio aggregation: ['loss']"
    assert "_bin_num2" in df.columns
    with pytest.raises(KeyError):
        gs.cross_risk(df, ["a", "nope"], "y", 3)
    with pytest.raises(IndexError):
        gs.cross_risk(df, ["a"], "y", 3)


# --- module -----------------------------------------------------------------------------------

def test_signature_defaults_and_pickling():
    sig = inspect.signature(gs.cross_risk)
    assert list(sig.parameters)[:5] == ["data", "score_list", "dep", "nbins", "agg_col"]
    assert sig.parameters["binning_numeric"].default == [True, True]
    assert sig.parameters["agg_func"].default == "mean" and sig.parameters["random_state"].default == 42
    assert len(sig.parameters) == 18
    names = list(vars(gs))
    assert names.index("get_gains_table") < names.index("cross_risk") < names.index("get_gains_table_by_cust_metrics")
    assert pickle.loads(pickle.dumps(gs.cross_risk)) is gs.cross_risk
    # The module holds the names of its table and no others: the aggregation parsers belong to cross_risk.
    assert [k for k in names if not k.startswith("__")][10:] == [
        "_get_gains_table_scr", "_get_gains_table_single", "_get_perf_summary_single",
        "_get_gains_by_custom_metrics_scr", "_get_cust_gains_table_single", "get_gains_table", "get_perf_summary",
        "cross_risk", "get_gains_table_by_cust_metrics", "tie_score_rate", "score_unique_rate",
        "GainsTableCalculator", "PerformanceEvaluator"]
    with pytest.raises(TypeError):
        gs.cross_risk(segments(), ["a", "b"], "y", 3, bins=3)


@pytest.mark.parametrize("missing", [False, True], ids=["every entry", "a missing entry"])
def test_overlapping_interval_categories_cross_as_the_column_of_their_intervals(missing):
    # pandas cannot place the margins among overlapping categories; read as intervals of integers, a missing
    # entry failed in pandas' words (cannot convert non-finite values to integer).
    segment = pd.Series(pd.Categorical([pd.Interval(0, 2), pd.Interval(1, 3)] * 4))
    if missing:
        segment[3] = np.nan
    df = segments().assign(b=segment)
    got = gs.cross_risk(df.copy(), ["a", "b"], "y", 3)
    plain = df.assign(b=pd.Series(pd.arrays.IntervalArray(segment.array)))
    pd.testing.assert_frame_equal(got, gs.cross_risk(plain, ["a", "b"], "y", 3))
