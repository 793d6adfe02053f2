"""Gains tables: the core table and its summaries, the single-model step, the
custom-metric core, the calculator class and module loading."""
import inspect
import pickle
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import Cutwright as cw
from Velmora.Core.utils import calc_iv, calc_woe
from Velmora.Eval import Gainsmith as gs
from float32_kinds import FLOAT32_KINDS, as_float32_kind
from huge_values import assert_scaled_like, scaled_frames
from numpy_sums import blocked, mixed_values, pairwise

KEYS = ["_bin_num", "_bin_range"]
COLUMNS = ["MIN", "MAX", "N", "PROP", "PERF_CNT", "AVG_SCORE", "UNIQUE_SCORE", "AVG_BAD", "AVG_GOOD", "N_BAD",
           "N_GOOD", "LIFT", "BAD_PCT_IN_EACH_BIN", "GOOD_PCT_IN_EACH_BIN", "N_CUM_BAD", "N_CUM_GOOD",
           "CUM_BAD_PCT", "CUM_GOOD_PCT", "KS_PER_BIN", "TRUE_BAD_SHIFT", "RANK_ORDER_BUMP", "WOE", "IV"]
CUT = [-np.inf, 0.5, np.inf]
SUMMARY = ["N_BUMP", "MIN_RISK_DEP", "MAX_RISK_DEP", "KS_IN_GAINS", "LIFT_IN_GAINS", "IV", "N_BINS"]
# add_func gets a band's rows, band columns included, as pandas' group-by apply hands them over;
# pandas 2.2 deprecates handing over the grouping columns.
ADD_FUNC_SEES_BANDS = pytest.mark.filterwarnings(
    "ignore:DataFrameGroupBy.apply operated on the grouping columns:DeprecationWarning")


def scored(n=2000, seed=0, missing=True):
    rng = np.random.default_rng(seed)
    s = rng.random(n)
    y = (rng.random(n) < 0.1 + 0.4 * s).astype(float)
    if missing:
        s[rng.random(n) < 0.05] = np.nan
        y[rng.random(n) < 0.03] = np.nan
    return pd.DataFrame({"s": s, "y": y, "age": rng.integers(20, 60, n), "inc": rng.normal(5000, 900, n)})


def gains_reference(df, ascending=False, include_missing=True, **kw):
    """The gains table built with pandas' group-by on super_binning's bands."""
    b, _ = cw.super_binning(df.copy(), "s", "y", return_edges=True, ascending=ascending,
                            include_missing=include_missing, **kw)
    return table_reference(b, ascending)


def table_reference(b, ascending):
    """The gains table of the banded frame `b` (score "s", target "y"), with pandas' group-by."""
    def band(x):
        pc, nb, ng = x.y.count(), (x.y == 1).sum(), (x.y == 0).sum()
        ab, ag = (nb / pc, ng / pc) if pc > 0 else (0, 0)
        return pd.Series({"MIN": x.s.min(), "MAX": x.s.max(), "N": len(x), "PROP": len(x) / len(b),
                          "PERF_CNT": pc, "AVG_SCORE": x.s.mean(), "UNIQUE_SCORE": x.s.nunique(), "AVG_BAD": ab,
                          "AVG_GOOD": ag, "N_BAD": nb, "N_GOOD": ng, "LIFT": ab / b.y.mean()})

    r = b.groupby(KEYS, dropna=False)[["s", "y"]].apply(band)
    r["BAD_PCT_IN_EACH_BIN"] = r.N_BAD / r.N_BAD.sum()
    r["GOOD_PCT_IN_EACH_BIN"] = r.N_GOOD / r.N_GOOD.sum()
    r["N_CUM_BAD"], r["N_CUM_GOOD"] = r.N_BAD.cumsum(), r.N_GOOD.cumsum()
    r["CUM_BAD_PCT"], r["CUM_GOOD_PCT"] = r.N_CUM_BAD / r.N_BAD.sum(), r.N_CUM_GOOD / r.N_GOOD.sum()
    r["KS_PER_BIN"] = np.abs(r.CUM_BAD_PCT - r.CUM_GOOD_PCT)
    prev = r.AVG_BAD.shift()
    r["TRUE_BAD_SHIFT"] = r.AVG_BAD / prev - 1 if ascending else prev / r.AVG_BAD - 1
    r["RANK_ORDER_BUMP"] = r.TRUE_BAD_SHIFT.apply(lambda v: 1 if v < 0 else 0)
    r["WOE"] = calc_woe(data=r, bad_pct="BAD_PCT_IN_EACH_BIN", good_pct="GOOD_PCT_IN_EACH_BIN")
    r["IV"] = calc_iv(data=r, bad_pct="BAD_PCT_IN_EACH_BIN", good_pct="GOOD_PCT_IN_EACH_BIN")
    return r


# --- gains table core ---------------------------------------------------------------------------

@pytest.mark.parametrize("ascending", [False, True])
@pytest.mark.parametrize("include_missing", [True, False])
@pytest.mark.parametrize("extra", [{}, {"nbins": 5, "equal_freq": False}, {"chi2_method": True}])
def test_core_equals_pandas_groupby(ascending, include_missing, extra):
    df = scored()
    got = gs._get_gains_table_scr(df.copy(), "s", "y", ascending=ascending, include_missing=include_missing, **extra)
    want = gains_reference(df, ascending=ascending, include_missing=include_missing, **extra)
    pd.testing.assert_frame_equal(got, want, check_exact=True)
    assert list(got.columns) == COLUMNS and list(got.index.names) == KEYS
    assert got["RANK_ORDER_BUMP"].dtype == np.int64 and got["N"].dtype == np.float64
    first = got.index[0][0]
    assert first == (0 if include_missing else 1)
    # Default order: the first row holds the highest scores.
    top = got["MAX"].dropna()
    assert top.iloc[-1 if ascending else 0] == top.max()
    assert got["PROP"].sum() == pytest.approx(1.0)
    assert got["KS_PER_BIN"].iloc[-1] == pytest.approx(0.0, abs=1e-12)


def test_core_by_hand_on_a_tiny_frame():
    # Two bands at 0.5: high scores (0.6 .. 0.9) and low ones (0.1 .. 0.4); one missing target.
    df = pd.DataFrame({"s": [0.1, 0.2, 0.3, 0.4, 0.6, 0.7, 0.8, 0.9],
                       "y": [0, 0, 1, np.nan, 1, 1, 0, 1]})
    t = gs._get_gains_table_scr(df, "s", "y", nbins=CUT, min_bin_prop=0.0)
    hi, lo = t.iloc[0], t.iloc[1]
    assert list(t.index) == [(0, "(inf, 0.5]"), (1, "(0.5, -inf]")]
    assert (hi.N, hi.PERF_CNT, hi.N_BAD, hi.N_GOOD, hi.UNIQUE_SCORE) == (4, 4, 3, 1, 4)
    assert (lo.N, lo.PERF_CNT, lo.N_BAD, lo.N_GOOD) == (4, 3, 1, 2)
    assert hi.AVG_BAD == 0.75 and lo.AVG_BAD == pytest.approx(1 / 3) and lo.AVG_GOOD == pytest.approx(2 / 3)
    assert hi.LIFT == pytest.approx(0.75 / (4 / 7)) and hi.AVG_SCORE == pytest.approx(0.75)
    assert hi.CUM_BAD_PCT == 0.75 and hi.CUM_GOOD_PCT == pytest.approx(1 / 3)
    assert hi.KS_PER_BIN == pytest.approx(0.75 - 1 / 3)
    assert np.isnan(hi.TRUE_BAD_SHIFT) and hi.RANK_ORDER_BUMP == 0
    assert lo.TRUE_BAD_SHIFT == pytest.approx(0.75 / (1 / 3) - 1) and lo.RANK_ORDER_BUMP == 0
    assert hi.WOE == pytest.approx(np.log(0.75 / (1 / 3)))
    # Ascending: low band first, the shift compares the higher band with the lower one all the same.
    a = gs._get_gains_table_scr(df, "s", "y", nbins=CUT, min_bin_prop=0.0, ascending=True)
    assert a["MIN"].iloc[0] == 0.1 and a["TRUE_BAD_SHIFT"].iloc[1] == pytest.approx(0.75 / (1 / 3) - 1)


EQUAL_RATE_TABLES = {
    "core": lambda df, **kw: gs._get_gains_table_scr(df, "s", "y", nbins=CUT, min_bin_prop=0.0, **kw),
    "public": lambda df, **kw: gs.get_gains_table(df, "y", nbins=CUT, min_bin_prop=0.0, score="s", **kw),
}


@pytest.mark.parametrize("entry", list(EQUAL_RATE_TABLES))
@pytest.mark.parametrize("ascending", [False, True])
def test_core_equal_bad_rates_are_no_bump(entry, ascending):
    # two neighbouring bands with the same bad rate (1/2): the shift is 0, which is no fall
    table, rows = EQUAL_RATE_TABLES[entry], {"s": [0.1, 0.2, 0.6, 0.7], "y": [1, 0, 1, 0]}
    t = table(pd.DataFrame(rows), ascending=ascending)
    assert t["AVG_BAD"].tolist() == [0.5, 0.5]
    assert t["TRUE_BAD_SHIFT"].iloc[1] == 0.0 and t["RANK_ORDER_BUMP"].tolist() == [0, 0]
    s = table(pd.DataFrame(rows), ascending=ascending, retSummary=True)
    assert s["N_BUMP"].iloc[0] == 0


def test_core_zero_guards_and_odd_targets():
    df = pd.DataFrame({"s": [0.1, 0.2, 0.3, 0.6, 0.7, 0.8, 0.85, 0.9],
                       "y": [np.nan, np.nan, np.nan, 1, 0, 1, 0, 1]})
    t = gs._get_gains_table_scr(df, "s", "y", nbins=CUT, min_bin_prop=0.0)
    lo = t.iloc[1]
    # A band without targets: rates 0, counts kept.
    assert (lo.N, lo.PROP, lo.PERF_CNT, lo.AVG_BAD, lo.AVG_GOOD, lo.LIFT) == (3, 3 / 8, 0, 0, 0, 0)
    hi = t.iloc[0]
    assert (hi.N, hi.PERF_CNT, hi.N_BAD, hi.N_GOOD) == (5, 5, 3, 2) and hi.AVG_BAD + hi.AVG_GOOD == 1
    # A target of 2 counted in N and PERF_CNT only, while the binner counted it as two bads: refused.
    with pytest.raises(ValueError, match="^target column 'y' holds values other than 0 and 1: it must hold 1 for a "
                                         "bad and 0 for a good$"):
        gs._get_gains_table_scr(df.assign(y=df["y"].replace(1, 2)), "s", "y", nbins=CUT, min_bin_prop=0.0)
    # Bad rate 0 below a positive one: infinite shift, no bump; the summary carries it on.
    assert lo.TRUE_BAD_SHIFT == np.inf and lo.RANK_ORDER_BUMP == 0
    s = gs._get_gains_table_scr(df, "s", "y", nbins=CUT, min_bin_prop=0.0, retSummary=True)
    assert s["MAX_RISK_DEP"].iloc[0] == np.inf
    g = gs._get_gains_table_scr(df, "s", "y", nbins=CUT, min_bin_prop=0.0, withSummary=True).iloc[-1]
    assert g.N_BAD == 3 and g.AVG_BAD == pytest.approx(0.6)  # the sum and mean of the target
    # No bad at all: shares and lift missing, the table still comes back.
    nobad = gs._get_gains_table_scr(df.assign(y=0), "s", "y", nbins=CUT, min_bin_prop=0.0)
    assert nobad[["BAD_PCT_IN_EACH_BIN", "CUM_BAD_PCT", "LIFT"]].isna().all().all()


@pytest.mark.parametrize("include_missing, num, text", [(True, 0, "Missing"), (False, 1, "All")])
def test_core_score_without_values(include_missing, num, text):
    df = pd.DataFrame({"s": [np.nan] * 4, "y": [0, 1, 0, 1]})
    t = gs._get_gains_table_scr(df, "s", "y", include_missing=include_missing)
    assert list(t.index) == [(num, text)]
    assert t[["MIN", "MAX", "AVG_SCORE", "TRUE_BAD_SHIFT"]].isna().all(axis=None)
    assert t["UNIQUE_SCORE"].iloc[0] == 0 and t["N"].iloc[0] == 4


@ADD_FUNC_SEES_BANDS
def test_summary_forms():
    df = scored()
    t = gs._get_gains_table_scr(df.copy(), "s", "y", add_func=lambda x: pd.Series({"AGE": x.age.mean()}))
    s = gs._get_gains_table_scr(df.copy(), "s", "y", retSummary=True, withSummary=True)
    assert list(s.columns) == SUMMARY and list(s.index) == [0]
    iv = t["IV"].replace([np.inf, -np.inf], 0).sum()
    want = [t.RANK_ORDER_BUMP.sum(), t.TRUE_BAD_SHIFT.round(4).min(), t.TRUE_BAD_SHIFT.round(4).max(),
            t.KS_PER_BIN.round(4).max(), t.LIFT.round(4).max(), iv, len(t)]
    assert s.iloc[0].tolist() == pytest.approx(want)
    assert s["N_BUMP"].dtype == np.int64 and s["N_BINS"].dtype == np.int64

    w = gs._get_gains_table_scr(df.copy(), "s", "y", withSummary=True,
                                add_func=lambda x: pd.Series({"AGE": x.age.mean()}))
    assert w.index[-1] == ("Grand Summary", "") and list(w.index.names) == KEYS
    pd.testing.assert_frame_equal(w.iloc[:-1], t, check_index_type=False, check_dtype=False)
    g = w.iloc[-1]
    assert list(w.columns) == COLUMNS + ["AGE"] and np.isnan(g.AGE)
    assert (g.MIN, g.MAX, g.N, g.PROP) == (df.s.min(), df.s.max(), len(df), 1.0)
    assert (g.AVG_SCORE, g.UNIQUE_SCORE, g.AVG_BAD) == (df.s.mean(), df.s.nunique(), df.y.mean())
    assert (g.N_BAD, g.N_GOOD, g.N_CUM_BAD, g.PERF_CNT) == (df.y.sum(), (df.y == 0).sum(), df.y.sum(), df.y.count())
    assert (g.CUM_BAD_PCT, g.CUM_GOOD_PCT, g.LIFT, g.TRUE_BAD_SHIFT) == (1, 1, 1, 1)
    assert g.KS_PER_BIN == t.KS_PER_BIN.max() and g.RANK_ORDER_BUMP == t.RANK_ORDER_BUMP.sum()
    assert g.WOE == pytest.approx(t.WOE.mean()) and g.IV == pytest.approx(t.IV.sum())
    # The custom column: the band means of the metric, joined by band.
    b, _ = cw.super_binning(df.copy(), "s", "y", return_edges=True, ascending=False)
    assert t["AGE"].tolist() == b.groupby(KEYS, dropna=False)["age"].mean().tolist()


def test_core_band_columns_written_into_the_callers_frame():
    df = scored(missing=False)
    first = gs._get_gains_table_scr(df, "s", "y")
    assert KEYS == list(df.columns[-2:])
    pd.testing.assert_frame_equal(gs._get_gains_table_scr(df, "s", "y"), first)
    kept = scored(missing=False)
    gs._get_gains_table_scr(kept, "s", "y", include_missing=False)
    assert "_bin_num" not in kept.columns


@pytest.mark.parametrize("core, kw", [(gs._get_gains_table_scr, {"withSummary": True}),
                                      (gs._get_gains_by_custom_metrics_scr, {"eval_metrics": ["age"]})])
@pytest.mark.parametrize("include_missing", [True, False])
def test_core_scores_held_as_objects_band_as_the_plain_column(core, kw, include_missing):
    # Numbers held as objects are banded, rounded and counted as the plain floats, to the last
    # bit; the band columns reach the caller's frame as they do for the plain column, and its
    # scores stay objects.
    plain = scored()
    held = plain.assign(s=pd.Series(plain["s"].tolist(), dtype=object))
    want = core(plain, "s", "y", include_missing=include_missing, **kw)
    pd.testing.assert_frame_equal(core(held, "s", "y", include_missing=include_missing, **kw), want,
                                  check_exact=True)
    assert list(held.columns) == list(plain.columns) and held["s"].dtype == object
    for key in list(plain.columns)[4:]:
        pd.testing.assert_series_equal(held[key], plain[key])


@pytest.mark.parametrize("as_plain", [lambda y: y.astype(bool), lambda y: y.astype(np.int64)], ids=["bools", "ints"])
@pytest.mark.parametrize("include_missing", [True, False])
def test_cust_metrics_average_a_target_held_as_objects_as_the_plain_column(as_plain, include_missing):
    # A 0/1 target held as Python objects gives the plain column's table: rates and counts are
    # numbers, not objects; the caller's target column stays as it was given.
    plain = scored(missing=False)
    plain["y"] = as_plain(plain["y"])
    held = plain.assign(y=pd.Series(plain["y"].tolist(), dtype=object))
    kw = dict(nbins=5, score="s", eval_metrics=["age"], include_missing=include_missing)
    want = gs.get_gains_table_by_cust_metrics(plain, "y", **kw)
    pd.testing.assert_frame_equal(gs.get_gains_table_by_cust_metrics(held, "y", **kw), want)
    assert held["y"].dtype == object and held["y"].tolist() == plain["y"].tolist()


@ADD_FUNC_SEES_BANDS
@pytest.mark.parametrize("columns", [["_bin_range"], ["_bin_num", "_bin_range"]])
def test_categorical_band_columns_give_one_row_per_band(monkeypatch, columns):
    # A banding function put in the module's place may hand back categorical band
    # columns: unused category pairs are no bands, and every band keeps its own figures.
    df = scored()
    plain = gs._get_gains_table_scr(df.copy(), "s", "y", add_func=lambda x: pd.Series({"AGE": x.age.iloc[0]}))
    cust = gs._get_gains_by_custom_metrics_scr(df.copy(), "s", "y", eval_metrics=["age"])

    def categorical_bands(**kw):
        banded, edges = cw.super_binning(**kw)
        return banded.astype({c: "category" for c in columns}), edges

    monkeypatch.setattr(gs, "super_binning", categorical_bands)
    for got, want in [
            (gs._get_gains_table_scr(df.copy(), "s", "y", add_func=lambda x: pd.Series({"AGE": x.age.iloc[0]})),
             plain),
            (gs._get_gains_by_custom_metrics_scr(df.copy(), "s", "y", eval_metrics=["age"]), cust)]:
        assert list(got.index) == list(want.index)
        pd.testing.assert_frame_equal(got.reset_index(drop=True), want.reset_index(drop=True))


def odd_scores(n=6000, seed=3):
    """Scores with heavy ties, both zeros, infinities, tiny values and missing values; 0/1 target."""
    rng = np.random.default_rng(seed)
    s = np.round(rng.random(n), 3)
    odd = rng.random(n) < 0.3
    s[odd] = rng.choice([0.0, -0.0, np.inf, -np.inf, np.nan, 5e-324, -5e-324, 1e300], odd.sum())
    return pd.DataFrame({"s": s, "y": (rng.random(n) < 0.3).astype(float)})


def object_bands(kind, n, seed=4):
    """Object band columns: plain, of objects equal in value but distinct (1, 1.0, True; copies
    of one text), or holding missing values of several kinds."""
    rng = np.random.default_rng(seed)
    k, t = rng.integers(0, 4, n), rng.integers(0, 3, n)  # pairs of every combination
    if kind == "plain":
        num = k.astype(object)
        text = np.array(["(a, b]", "(b, c]", "(c, d]"], dtype=object)[t]
    elif kind == "equal objects":
        num = np.array([1, 1.0, True, 2], dtype=object)[k]
        text = np.array(["".join(["(0, ", str(v % 2), "]"]) for v in t], dtype=object)
    else:
        num = np.array([None, np.nan, 1, 2], dtype=object)[k]
        text = np.array([None, "x", pd.NA, "y"], dtype=object)[rng.integers(0, 4, n)]
    return num, text


@pytest.mark.filterwarnings("ignore:invalid value encountered:RuntimeWarning")  # the reference's inf - inf
@pytest.mark.parametrize("kind", ["plain", "equal objects", "missing"])
@pytest.mark.parametrize("ascending", [False, True])
def test_core_bands_by_value_and_counts_distinct_scores(monkeypatch, kind, ascending):
    # Bands are formed by the values of the two band columns, whatever objects hold them; the
    # distinct scores of a band are counted as pandas counts them (+0 and -0 are one score,
    # missing scores are none).
    df = odd_scores()
    num, text = object_bands(kind, len(df))

    def banding(**kw):
        banded = kw["data"]
        banded["_bin_num"], banded["_bin_range"] = num, text
        return banded, []

    monkeypatch.setattr(gs, "super_binning", banding)
    got = gs._get_gains_table_scr(df.copy(), "s", "y", ascending=ascending)
    want = table_reference(banding(data=df.copy())[0], ascending)
    pd.testing.assert_frame_equal(got, want, check_exact=True)


# Text dtypes a band-text column may come in: pandas' string dtype over Python strings (missing
# cells pd.NA), and from pandas 3 on its str dtype (missing cells NaN), which super_binning writes.
TEXT_DTYPES = [pd.StringDtype("python")] + ([pd.StringDtype("python", na_value=np.nan)]
                                            if pd.__version__ >= "3" else [])


@pytest.mark.filterwarnings("ignore:invalid value encountered:RuntimeWarning")  # the reference's inf - inf
@pytest.mark.parametrize("kind", ["plain", "equal objects", "missing"])
@pytest.mark.parametrize("dtype", TEXT_DTYPES, ids=str)
@pytest.mark.parametrize("num_as_int", [False, True])
def test_core_bands_of_text_dtype_columns(monkeypatch, kind, dtype, num_as_int):
    # Band texts in a string dtype band as the same texts in an object column do: one band per
    # distinct pair of values, every missing text one value, with the numbers as objects or as
    # a typed column.
    df = odd_scores()
    num, text = object_bands(kind, len(df))
    if num_as_int:
        num = np.random.default_rng(6).integers(0, 4, len(df))

    def banding(**kw):
        banded = kw["data"]
        banded["_bin_num"] = num
        banded["_bin_range"] = pd.Series(text, index=banded.index, dtype=dtype)
        return banded, []

    monkeypatch.setattr(gs, "super_binning", banding)
    banded = banding(data=df.copy())[0]
    assert banded["_bin_range"].dtype == dtype
    got = gs._get_gains_table_scr(df.copy(), "s", "y")
    pd.testing.assert_frame_equal(got, table_reference(banded, False), check_exact=True)
    cust = gs._get_gains_by_custom_metrics_scr(df.copy(), "s", "y", eval_metrics=["s"])
    assert cust.index.equals(got.index)
    np.testing.assert_array_equal(cust["N_BAD"].to_numpy(), got["N_BAD"].to_numpy())


@pytest.mark.filterwarnings("ignore:invalid value encountered:RuntimeWarning")  # a band without a bad row
@pytest.mark.parametrize("n, nbins, seed, shown", [(10, 1, 0, 0), (9000, 1, 0, 1), (60000, 2, 4, 2), (200000, 10, 0, 4)])
def test_core_band_means_equal_pandas_exactly(n, nbins, seed, shown):
    # Bands of up to 100,000 scores of mixed magnitudes, 10% missing: past 8192 scores numpy's sums
    # in blocks and as one pairwise sum give some bands other means; the table's are pandas' own.
    rng = np.random.default_rng(seed)
    df = pd.DataFrame({"s": mixed_values(rng, n), "y": (rng.random(n) < 0.3).astype(float)})
    got = gs._get_gains_table_scr(df.copy(), "s", "y", nbins=nbins, min_bin_prop=0.01)
    want = gains_reference(df, nbins=nbins, min_bin_prop=0.01)
    pd.testing.assert_frame_equal(got, want, check_exact=True)
    b, _ = cw.super_binning(df.copy(), "s", "y", return_edges=True, nbins=nbins, min_bin_prop=0.01)
    sums = [(blocked(a), pairwise(a), np.count_nonzero(v.notna()))
            for _, v in b.groupby(KEYS, dropna=False)["s"] for a in [v.fillna(0.0).to_numpy()]]
    assert sum(x / c != y / c for x, y, c in sums if c) >= shown


@pytest.mark.parametrize("n", [8, 9000])
def test_core_mean_of_negative_zeros_is_positive_zero(n):
    # numpy adds a band's scores to a starting 0.0: their sum, and mean, are +0 as pandas' are
    df = pd.DataFrame({"s": np.full(n, -0.0), "y": np.arange(n) % 2 * 1.0})
    got = gs._get_gains_table_scr(df.copy(), "s", "y")
    want = gains_reference(df)
    pd.testing.assert_frame_equal(got, want, check_exact=True)
    assert not np.signbit(got["AVG_SCORE"]).any() and not np.signbit(want["AVG_SCORE"]).any()


@pytest.mark.filterwarnings("ignore:invalid value encountered:RuntimeWarning")
@pytest.mark.parametrize("nbins, n", [(1, 60000), (3, 60000), (10, 60000), (2, 200000), (4, 200000)])
def test_core_distinct_scores_of_large_bands(nbins, n):
    # Bands of 20,000 rows or fewer, one band of all rows, and bands of 50,000 to 100,000
    # rows (counted partition by partition).
    df = odd_scores(n=n, seed=5)
    df["s"] = df["s"].where(df.index % 7 > 0, df["s"] * 1e-3)  # more distinct values
    if n > 60000:
        df["s"] = df["s"].where(df.index % 3 > 0, df["s"] + df.index * 1e-9)  # most values distinct
    got = gs._get_gains_table_scr(df.copy(), "s", "y", nbins=nbins, min_bin_prop=0.01)
    want = gains_reference(df, nbins=nbins, min_bin_prop=0.01)
    pd.testing.assert_series_equal(got["UNIQUE_SCORE"], want["UNIQUE_SCORE"].astype(float), check_exact=True)
    if n > 60000:
        # The mean is numpy's sum of the band over its count, which pandas' group-by
        # mean may miss by a unit in the last place on bands this large.
        got, want = got.drop(columns="AVG_SCORE"), want.drop(columns="AVG_SCORE")
    pd.testing.assert_frame_equal(got, want, check_exact=True)


@pytest.mark.parametrize("dtype", ["int64", "int32", "float64", "Int64"])
def test_core_target_dtypes_agree(dtype):
    # An int64 target is read as it is, the others as doubles: the same table either way.
    df = scored(n=5000, seed=8, missing=False)
    want = gs._get_gains_table_scr(df.copy(), "s", "y")
    got = gs._get_gains_table_scr(df.astype({"y": dtype}), "s", "y")
    pd.testing.assert_frame_equal(got, want, check_exact=True)
    assert got["N_BAD"].sum() == (df.y == 1).sum() and got["PERF_CNT"].sum() == len(df)


@pytest.mark.parametrize("kind", ["spread", "two clusters"])
@pytest.mark.parametrize("kw", [{"withSummary": True},
                                {"equal_freq": False, "nbins": 8, "ascending": True, "include_missing": False},
                                {"grp_name": "g", "min_data_size": 10}])
def test_scores_near_the_largest_float_band_like_any_other(kind, kw):
    # The bands failed with "bins must increase monotonically." (the scores' rounding overflowed) and
    # AVG_SCORE came out infinite where the band's sum overflows; the scaled scores band as the
    # scores themselves, with the score statistics scaled alike.
    small, huge = scaled_frames(kind, groups=2 if "grp_name" in kw else 1)
    got = [gs.get_gains_table(f, "y", score="x", **kw) for f in (small, huge)]
    assert len(got[0]) >= 2
    assert_scaled_like(*got)


@pytest.mark.parametrize("scores, avg", [
    # Not symmetric: a bound on the sum taken from the highest value alone (1.0) misses the overflow.
    (np.array([-1.7e308] * 50 + [1.0] * 50), -8.5e307),
    (np.array([1.7e308] * 50 + [-1.0] * 50), 8.5e307),
    # float32 sums overflow near 3.4e38, with extremes that are float32, not Python floats: the
    # summary's mean was inf while every band's was finite.
    (np.full(100, 3e38, dtype=np.float32), float(np.float32(3e38))),
    (np.array([3e38, 2e38] * 50, dtype=np.float32), 2.5e38),
    # Distinct float32 scores whose band means stay float32 (pandas 3 then refused float64 means).
    (np.float32(np.random.default_rng(3).uniform(2e38, 3e38, 100)), 2.5085738e38),
])
@pytest.mark.parametrize("table_of", [
    lambda df: gs.get_gains_table(df, "y", score="s", withSummary=True),
    # The custom-metric table's band means were NaN (pandas 2) or infinite (pandas 3).
    lambda df: gs.get_gains_table_by_cust_metrics(df, "y", score="s", eval_metrics=["y"], withSummary=True),
], ids=["gains", "custom metrics"])
def test_grand_summary_mean_of_scores_whose_sum_overflows(scores, avg, table_of):
    df = pd.DataFrame({"s": scores, "y": np.arange(100) % 3 == 0}).astype({"y": int})
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # numpy's overflow warning of the sum included
        table = table_of(df)
    bands, grand = table.iloc[:-1], table.iloc[-1]
    assert np.isfinite(bands["AVG_SCORE"]).all()
    assert grand["AVG_SCORE"] == pytest.approx(avg, rel=1e-6)
    weighted = (bands["AVG_SCORE"] * 2.0**-64 * bands["N"]).sum() / bands["N"].sum() * 2.0**64
    assert grand["AVG_SCORE"] == pytest.approx(weighted, rel=1e-6)


# --- single-model step --------------------------------------------------------------------------

class Model:
    """A fitted classifier stand-in: class-1 probability from one feature."""
    def __init__(self):
        self.calls = 0

    def predict_proba(self, x):
        self.calls += 1
        p = 1 / (1 + np.exp(-(x.to_numpy() @ np.array([0.1, -0.001]))))
        return np.column_stack([1 - p, p])


@pytest.mark.parametrize("fn", ["_get_gains_table_single", "_get_cust_gains_table_single", "get_gains_table",
                                "get_gains_table_by_cust_metrics"])
@pytest.mark.parametrize("model, varlist, code", [(None, None, -1), (None, [], -2), (Model(), None, -3)])
def test_result_codes(fn, model, varlist, code):
    df = scored()
    assert getattr(gs, fn)(df, "y", model=model, varlist=varlist) == code
    assert "_mdl_scr" not in df.columns and (model is None or model.calls == 0)


def test_model_scores_written_into_the_frame():
    df = scored(missing=False).assign(_mdl_scr=-1.0)
    model = Model()
    t = gs._get_gains_table_single(df, "y", model=model, varlist=["age", "inc"], nbins=5)
    p = Model().predict_proba(df.loc[:, ["age", "inc"]])[:, 1]
    np.testing.assert_array_equal(df["_mdl_scr"].to_numpy(), p)
    pd.testing.assert_frame_equal(t, gs._get_gains_table_single(df.copy(), "y", score="_mdl_scr", nbins=5))
    # A score column wins: the model is not called.
    other = Model()
    gs._get_gains_table_single(scored(), "y", score="s", model=other, varlist=["age"])
    assert other.calls == 0


@pytest.mark.parametrize("fn, core, kw", [
    ("_get_gains_table_single", "_get_gains_table_scr", {}),
    ("_get_cust_gains_table_single", "_get_gains_by_custom_metrics_scr", {"eval_metrics": ["age"]})])
@pytest.mark.parametrize("label", [0, -1])
def test_integer_score_label_is_a_column_not_a_code(fn, core, kw, label):
    df = scored(missing=False).rename(columns={"s": label})
    got = getattr(gs, fn)(df.copy(), "y", score=label, **kw)
    assert isinstance(got, pd.DataFrame)
    ascending = inspect.signature(getattr(gs, fn)).parameters["ascending"].default
    want = getattr(gs, core)(df.copy(), label, "y", init_equi_bins=100, ascending=ascending, **kw)
    pd.testing.assert_frame_equal(got, want)


def test_single_defaults_passed_to_the_cores():
    df = scored()
    pd.testing.assert_frame_equal(gs._get_gains_table_single(df.copy(), "y", score="s"),
                                  gs._get_gains_table_scr(df.copy(), "s", "y", init_equi_bins=100))
    c = gs._get_cust_gains_table_single(df.copy(), "y", score="s", eval_metrics=["age"])
    assert c["MIN"].iloc[0] < c["MIN"].iloc[-1]  # ascending by default here


# --- custom-metric core -------------------------------------------------------------------------

@pytest.mark.parametrize("agg", ["mean", "sum", "median", np.ptp])
@pytest.mark.parametrize("ascending", [False, True])
def test_custom_core_equals_pandas_named_aggregation(agg, ascending):
    df = scored()
    got = gs._get_gains_by_custom_metrics_scr(df.copy(), "s", "y", eval_metrics=["age", "inc", "age"],
                                              metric_agg_func=agg, ascending=ascending)
    b, _ = cw.super_binning(df.copy(), "s", "y", return_edges=True, ascending=ascending)
    gb = b.groupby(KEYS, dropna=False)
    want = gb.agg(MIN=("s", "min"), MAX=("s", "max"), N=("_bin_num", "count"), AVG_SCORE=("s", "mean"),
                  AVG_BAD=("y", "mean"), N_BAD=("y", "sum"), N_GOOD=("y", lambda v: (v == 0).sum()))
    want = want.merge(gb.agg({"age": agg, "inc": agg}), left_index=True, right_index=True)
    pd.testing.assert_frame_equal(got, want)


def test_custom_core_summary_row_and_odd_targets():
    df = pd.DataFrame({"s": [0.1, 0.2, 0.3, 0.6, 0.7, 0.8], "y": [np.nan, np.nan, np.nan, 1, 1, 0],
                       "age": [20, 30, 40, 50, 60, 70]})
    t = gs._get_gains_by_custom_metrics_scr(df, "s", "y", nbins=CUT, min_bin_prop=0.0, eval_metrics=["age"],
                                            metric_agg_func="sum", withSummary=True)
    assert list(t.index) == [(0, "(inf, 0.5]"), (1, "(0.5, -inf]"), ("Grand Summary", "")]
    hi, lo, g = t.iloc[0], t.iloc[1], t.iloc[2]
    assert (hi.N, hi.N_BAD, hi.N_GOOD, hi.age) == (3, 2, 1, 180)
    assert np.isnan(lo.AVG_BAD) and (lo.N_BAD, lo.N_GOOD, lo.N) == (0, 0, 3)
    assert (g.MIN, g.MAX, g.N, g.N_BAD, g.N_GOOD, g.age) == (0.1, 0.8, 6, 2, 1, 45)
    # A target of 2 was summed as two bads: refused by name before anything is banded.
    with pytest.raises(ValueError, match="^target column 'y' holds values other than 0 and 1: it must hold 1 for a "
                                         "bad and 0 for a good$"):
        gs._get_gains_by_custom_metrics_scr(df.assign(y=[np.nan] * 3 + [1, 2, 0]), "s", "y", nbins=CUT,
                                            eval_metrics=["age"])
    with pytest.raises(KeyError):
        gs._get_gains_by_custom_metrics_scr(df, "s", "y")  # the default metrics are not in the frame


@pytest.mark.parametrize("call", [gs._get_gains_by_custom_metrics_scr, gs.get_gains_table], ids=["custom", "gains"])
@pytest.mark.parametrize("dtype", ["Float64", "Float32"])
def test_a_summary_row_of_nullable_scores_is_the_plain_columns(call, dtype):
    # The grand summary's AVG_SCORE of pandas' nullable floats was their own mean, which sums in another
    # order: 0.43011743034768596 where the float64 column gives 0.4301174303476859.
    df = scored(1000, seed=3)
    df["s"] = np.round(df["s"] * 100) / 101
    kw = dict(eval_metrics=["age"]) if call is gs._get_gains_by_custom_metrics_scr else {}
    kind = df.assign(s=df["s"].astype(dtype))
    plain = df.assign(s=kind["s"].to_numpy(dtype=np.dtype(dtype.lower()), na_value=np.nan))
    got, want = (call(d, score="s", dep="y", withSummary=True, **kw) for d in (kind, plain))
    assert got["AVG_SCORE"].iloc[-1] == want["AVG_SCORE"].iloc[-1]
    pd.testing.assert_series_equal(got["AVG_SCORE"].astype(float), want["AVG_SCORE"].astype(float), check_exact=True)


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize("kind", FLOAT32_KINDS)
@pytest.mark.parametrize("missing", [False, True], ids=["whole", "<NA>"])
@pytest.mark.parametrize("call", ["PerformanceEvaluator.evaluate", "get_perf_summary", "get_gains_table"])
def test_a_nullable_float32_score_is_evaluated_as_the_float32_column(call, missing, kind, monkeypatch):
    # The performance row read pandas' Float32 scores as float64 while the gains summaries beside it banded them
    # as float32: avgScore was the float64 column's, the gains columns the float32 column's, the row neither's.
    # Arrow's float32 scores gave the float64 column's row and gains table where Float32 gives the float32 one's,
    # and so did Arrow's dictionary-encoded float32 scores after that.
    monkeypatch.setattr("IPython.display.display", lambda *a, **k: None, raising=False)
    rng = np.random.default_rng(4)
    s = rng.random(48).astype(np.float32)
    y = (rng.random(48) < s).astype(int)
    y[:2] = [0, 1]
    plain = pd.DataFrame({"s": s, "y": y})
    if missing:
        plain.loc[[5, 30], "s"] = np.nan
    assert np.mean(plain["s"].dropna().to_numpy()) != np.mean(plain["s"].dropna().to_numpy(dtype=np.float64))

    def run(d):
        if call == "get_perf_summary":
            return gs.get_perf_summary(d, None, None, "y", "s", display=False, dist_bins=4, pct_bins=4)
        if call == "get_gains_table":
            return gs.get_gains_table(d, "y", score="s", nbins=4, withSummary=True)
        e = gs.PerformanceEvaluator("y", "s", dist_bins=4, pct_bins=4)
        e.add_dataset("sample", d)
        return e.evaluate(display=False)

    got, want = run(plain.assign(s=as_float32_kind(plain["s"], kind))), run(plain)
    pd.testing.assert_frame_equal(got, want, check_dtype=False, check_exact=True)


# --- calculator ---------------------------------------------------------------------------------

def test_calculator_forwards_to_get_gains_table():
    df = scored().assign(g=np.repeat([1, 2], 1000))
    calc = gs.GainsTableCalculator(df, "y", nbins=5, score="s", ascending=True)
    got = calc.calculate(grp_name="g", retSummary=True)
    pd.testing.assert_frame_equal(got, gs.get_gains_table(df, "y", nbins=5, score="s", ascending=True,
                                                          grp_name="g", retSummary=True))
    calc.score = "age"
    pd.testing.assert_frame_equal(calc.calculate(), gs.get_gains_table(df, "y", nbins=5, score="age",
                                                                       ascending=True))
    assert gs.GainsTableCalculator(df, "y").calculate() == -1
    copy = pickle.loads(pickle.dumps(calc))
    assert copy.score == "age" and copy.spec_values == [] and type(copy).__bases__ == (object,)


# --- module -------------------------------------------------------------------------------------

def test_namespace_and_signatures():
    names = [k for k in vars(gs) if not k.startswith("__")]
    assert names[:9] == ["logging", "os", "np", "pd", "get_bin_range_list", "super_binning", "load_model",
                         "calc_iv", "calc_woe"]
    own = [k for k in names if k in {"_get_gains_table_scr", "_get_gains_table_single",
                                     "_get_gains_by_custom_metrics_scr", "_get_cust_gains_table_single",
                                     "get_gains_table", "get_gains_table_by_cust_metrics", "GainsTableCalculator"}]
    assert own == ["_get_gains_table_scr", "_get_gains_table_single", "_get_gains_by_custom_metrics_scr",
                   "_get_cust_gains_table_single", "get_gains_table", "get_gains_table_by_cust_metrics",
                   "GainsTableCalculator"]
    sig = inspect.signature(gs.get_gains_table_by_cust_metrics)
    assert len(sig.parameters) == 25 and sig.parameters["ascending"].default is True
    assert sig.parameters["eval_metrics"].default == ["age", "monthly_income", "education"]
    assert len(inspect.signature(gs.get_gains_table).parameters) == 26
    assert inspect.signature(gs._get_gains_by_custom_metrics_scr).parameters["init_equi_bins"].default == 2000
    assert str(inspect.signature(gs.GainsTableCalculator.calculate)).startswith("(self, grp_name=None")
    with pytest.raises(TypeError):
        gs._get_gains_table_scr(scored(), "s")
    assert pickle.loads(pickle.dumps(gs.get_gains_table)) is gs.get_gains_table


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True)


@pytest.mark.parametrize("first", ["curvebench", "Gainsmith"])
def test_loading_in_either_order_changes_no_settings(first):
    out = run_python(f"""
        import logging, warnings, pandas as pd
        from Velmora.Core import Cutwright  # the binning engine sets its own options when it loads
        before = (logging.getLogger().handlers[:], logging.getLogger().level, warnings.filters[:],
                  pd.get_option("mode.chained_assignment"))
        import Velmora.Eval.{first}
        import Velmora.Eval.Gainsmith as gs, Velmora.Eval.curvebench
        after = (logging.getLogger().handlers[:], logging.getLogger().level, warnings.filters[:],
                 pd.get_option("mode.chained_assignment"))
        assert before == after, (before, after)
        print("ok")
    """)
    assert out.stdout.strip() == "ok", out.stderr


def test_loading_fails_without_load_model():
    out = run_python("""
        import Velmora.Core.utils as u
        del u.load_model
        try:
            import Velmora.Eval.Gainsmith
        except ImportError as e:
            cause = e.__cause__ or e
            print(type(e).__name__, type(cause).__name__, cause)
    """)
    assert out.stdout.startswith("ImportError ImportError cannot import name 'load_model' from 'Velmora.Core.utils'"), out.stderr


# --- a target refused before the frame is banded ---------------------------------------------------

_RULE = ": it must hold 1 for a bad and 0 for a good"


@pytest.mark.parametrize("entry", [
    pytest.param(lambda d: gs.get_gains_table(d, "y", score="s"), id="gains"),
    pytest.param(lambda d: gs.get_gains_table(d, "y", score="s", grp_name="g"), id="gains-grouped"),
    pytest.param(lambda d: gs.get_gains_table_by_cust_metrics(d, "y", score="s", eval_metrics=["s"]), id="custom"),
    pytest.param(lambda d: gs.GainsTableCalculator(d, "y", nbins=5, score="s").calculate(), id="calculator"),
    # The model's scores were written into _mdl_scr before a text target was refused.
    pytest.param(lambda d: gs.get_gains_table(d, "y", model=Model(), varlist=["age", "inc"]), id="gains-model"),
    pytest.param(lambda d: gs.get_gains_table_by_cust_metrics(d, "y", model=Model(), varlist=["age", "inc"],
                                                              eval_metrics=["s"]), id="custom-model"),
])
@pytest.mark.parametrize("kind", ["words", "category"])
def test_a_refused_target_leaves_the_callers_frame_alone(entry, kind):
    # The band columns _bin_num and _bin_range were written into the caller's frame before a
    # text target was refused.
    df = scored(400, 3, missing=False)
    df["g"] = np.repeat(["a", "b"], 200)
    df["y"] = df["y"].astype(object).where(df.index != 3, "oops") if kind == "words" else df["y"].astype("category")
    columns = list(df.columns)
    with pytest.raises((TypeError, ValueError)) as caught:
        entry(df)
    assert str(caught.value) == f"target column 'y' is not numeric (dtype {df['y'].dtype})" + _RULE
    assert list(df.columns) == columns


@pytest.mark.parametrize("entry", [
    pytest.param(lambda d: gs.get_gains_table(d, "y", score="s"), id="gains"),
    pytest.param(lambda d: gs.get_perf_summary(d, None, None, "y", scr_name="s", display=False), id="summary"),
])
@pytest.mark.filterwarnings("error::RuntimeWarning")
def test_equal_count_bands_of_a_score_full_of_infinities(entry):
    # Two band edges were the same infinity (pandas' "bins must increase monotonically.") and
    # numpy warned of the NaN it interpolates between them: the infinities now share the end
    # band, with no warning.
    df = scored(400, 3, missing=False)
    df.loc[:99, "s"] = np.inf
    entry(df)
    table = gs.get_gains_table(df, "y", score="s")
    assert table["MAX"].iloc[0] == np.inf and table["N"].iloc[0] >= 100
    assert table["N"].sum() == len(df)
    # A few infinities band alike, in the end band.
    df.loc[5:, "s"] = np.random.default_rng(1).random(len(df) - 5)
    assert gs.get_gains_table(df, "y", score="s")["MAX"].iloc[0] == np.inf


# pandas' string dtypes, and its str dtype from pandas 3 on (held by pyarrow where installed).
STRING_DTYPES = [pd.StringDtype()] + (["str"] if pd.__version__ >= "3" else [])


def text_column(texts, dtype, layout):
    """`texts` in `dtype`, as one array, as a slice starting past the first text of a longer
    array, or joined from two arrays."""
    if layout == "sliced":
        return pd.Series(pd.array(["(pad, pad]"] + list(texts), dtype=dtype)[1:], index=texts.index)
    if layout == "two arrays":
        half = len(texts) // 2
        return pd.concat([texts.iloc[:half].astype(dtype), texts.iloc[half:].astype(dtype)])
    return texts.astype(dtype)


@pytest.mark.parametrize("texts", ["one per number", "two for one number", "one missing",
                                   "another text of the same length", "a longer text", "an empty text"])
@pytest.mark.parametrize("dtype", STRING_DTYPES, ids=str)
@pytest.mark.parametrize("layout", ["one array", "sliced", "two arrays"])
def test_band_texts_of_pandas_str_give_the_bands_of_object_texts(monkeypatch, texts, dtype, layout):
    # Band texts held in pandas' string dtypes band the rows as the same texts held as objects,
    # also where a number has two texts (two bands: another text, even of the same length, a
    # longer or an empty one, on a few rows) or a text is missing, however the texts are laid
    # out in memory.
    df = scored()

    def bands_as(dtype):
        def banding(**kw):
            banded, edges = cw.super_binning(**kw)
            rng = banded["_bin_range"].astype(object)
            first = banded["_bin_num"] == banded["_bin_num"].iloc[0]
            if texts == "two for one number":
                rng[first & (np.arange(len(rng)) % 2 == 0)] = "(odd, rows]"
            elif texts == "one missing":
                rng.iloc[7] = None
            elif texts != "one per number":
                text = rng[first].iloc[0]
                other = {"another text of the same length": text[:-2] + "9" + text[-1],
                         "a longer text": text + " ", "an empty text": ""}[texts]
                rng[first & (np.arange(len(rng)) % 97 == 5)] = other
            banded["_bin_range"] = rng.astype(object) if dtype is object else text_column(rng, dtype, layout)
            return banded, edges
        return banding

    monkeypatch.setattr(gs, "super_binning", bands_as(object))
    want = gs._get_gains_table_scr(df.copy(), "s", "y")
    monkeypatch.setattr(gs, "super_binning", bands_as(dtype))
    got = gs._get_gains_table_scr(df.copy(), "s", "y")
    def keys(table):  # a missing text is pandas' NA in the one and NaN in the other
        return [tuple("missing" if pd.isna(v) else str(v) for v in k) for k in table.index]

    assert keys(got) == keys(want)
    pd.testing.assert_frame_equal(got.reset_index(drop=True), want.reset_index(drop=True), check_exact=True)
