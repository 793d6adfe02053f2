import math

import numpy as np
import pandas as pd
import pytest

from Velmora.Eval import curvebench as cb

agg = getattr(cb, "__agg")
digit_max = getattr(cb, "__calc_digit_max")
digit_min = getattr(cb, "__calc_digit_min")

STATS = ["min_score", "max_score", "n", "proportion", "sum_true", "sum_score", "avg_true", "avg_score",
         "capture_rate", "cumsum_n", "cumsum_proportion", "cumsum_true", "cumsum_score", "cumavg_true",
         "cumavg_score"]


def agg_reference(df):
    """The band table built with pandas' group-by, shares over the whole frame."""
    n_all, t_all = len(df), df["y_true"].sum(skipna=False)
    keys = ["y_group", "thresholds"] if "y_group" in df.columns else ["thresholds"]
    t = df.groupby(keys, sort=True, dropna=True, observed=False).agg(
        min_score=("y_score", "min"), max_score=("y_score", "max"), n=("y_true", "count"),
        sum_true=("y_true", "sum"), avg_true=("y_true", "mean"), avg_score=("y_score", "mean"),
        sum_score=("y_score", "sum")).reset_index()
    t["proportion"] = t["n"] / n_all if n_all else np.nan
    t["capture_rate"] = t["sum_true"] / t_all if t_all != 0 else np.nan
    runs = t.groupby("y_group", sort=False, observed=True) if len(keys) == 2 else None
    for col, src in [("cumsum_n", "n"), ("cumsum_proportion", "proportion"), ("cumsum_true", "sum_true"),
                     ("cumsum_score", "sum_score")]:
        t[col] = runs[src].cumsum().astype(float) if runs is not None else t[src].cumsum()
    t["cumavg_true"] = np.where(t["cumsum_n"] > 0, t["cumsum_true"] / t["cumsum_n"].where(t["cumsum_n"] > 0), np.nan)
    t["cumavg_score"] = np.where(t["cumsum_n"] > 0, t["cumsum_score"] / t["cumsum_n"].where(t["cumsum_n"] > 0),
                                 np.nan)
    return t[keys + STATS]


def with_lift_and_gain(table, y):
    table = table.copy()
    table["lift"] = table["cumavg_true"] / np.mean(y)
    table["gain"] = table["capture_rate"].cumsum()
    return table


def assert_tables(got, expected, dtypes=True):
    pd.testing.assert_frame_equal(got, expected, check_dtype=dtypes, rtol=1e-12, atol=1e-14)


def scored(n=1000, seed=3, groups=None):
    rng = np.random.default_rng(seed)
    s = rng.random(n)
    y = (rng.random(n) < 0.1 + 0.5 * s).astype(np.int64)
    g = rng.choice(groups, n) if groups else None
    return y, s, g


# --- __agg --------------------------------------------------------------------------------------

def test_agg_categorical_bands_with_an_empty_one():
    df = pd.DataFrame({"y_true": [1, 0, 0, 1, 1, 0, 1, 0],
                       "y_score": [0.1, 0.2, 0.35, 0.3, 0.7, 0.6, 0.95, 0.9],
                       "thresholds": pd.Categorical([1, 1, 3, 3, 4, 4, 5, 5], categories=[1, 2, 3, 4, 5],
                                                    ordered=True)})
    got = agg(df)
    assert list(got.columns) == ["thresholds"] + STATS
    assert_tables(got, agg_reference(df))
    empty = got.iloc[1]
    assert empty["n"] == 0 and empty["proportion"] == 0.0 and math.isnan(empty["min_score"])
    assert math.isnan(empty["avg_true"]) and empty["cumsum_n"] == got["cumsum_n"][0]
    assert got["thresholds"].dtype == df["thresholds"].dtype


def test_agg_empty_first_band_starts_the_running_averages_late():
    df = pd.DataFrame({"y_true": [1, 0, 1], "y_score": [5.0, 6.0, 7.0],
                       "thresholds": pd.Categorical(["b", "b", "c"], categories=["a", "b", "c"], ordered=True)})
    got = agg(df)
    assert got["cumsum_n"].tolist() == [0, 2, 3]
    assert math.isnan(got["cumavg_true"][0]) and math.isnan(got["cumavg_score"][0])
    assert got["cumavg_true"][1] == 0.5
    assert_tables(got, agg_reference(df))


def test_agg_groups_share_the_whole_sample():
    rng = np.random.default_rng(0)
    df = pd.DataFrame({"y_true": rng.integers(0, 2, 100), "y_score": rng.random(100),
                       "y_group": ["A"] * 60 + ["B"] * 40})
    df["thresholds"] = pd.cut(df["y_score"], [0, 0.25, 0.5, 0.75, 1.0], labels=[25, 50, 75, 100])
    df.loc[df["y_group"] == "B", "thresholds"] = df["thresholds"].where(df["y_score"] > 0.5, 75)
    got = agg(df)
    assert list(got.columns) == ["y_group", "thresholds"] + STATS
    assert_tables(got, agg_reference(df))
    a, b = got[got.y_group == "A"], got[got.y_group == "B"]
    assert len(a) == len(b) == 4  # B lists the bands only A occupies
    assert a["proportion"].sum() == pytest.approx(0.6) and a["cumsum_proportion"].iloc[-1] == pytest.approx(0.6)
    assert b["cumsum_n"].iloc[0] == b["n"].iloc[0] and got["proportion"].sum() == pytest.approx(1.0)
    assert got["cumsum_n"].dtype == "float64"


def test_agg_categorical_groups_keep_every_category():
    df = pd.DataFrame({"y_true": [1, 0, 1, 1], "y_score": [0.2, 0.4, 0.6, 0.8], "thresholds": [1, 2, 2, 1],
                       "y_group": pd.Categorical(["k", "k", "j", "j"], categories=["k", "unseen", "j"])})
    got = agg(df)
    assert got[["y_group", "thresholds"]].values.tolist() == [["k", 1], ["k", 2], ["unseen", 1], ["unseen", 2],
                                                              ["j", 1], ["j", 2]]
    assert got["y_group"].dtype == df["y_group"].dtype
    assert_tables(got, agg_reference(df))


def test_agg_plain_band_values_and_missing_keys():
    df = pd.DataFrame({"y_true": [1.0, 0.0, np.nan, 1.0, 0.0, 1.0, 0.0],
                       "y_score": [3, 1, 2, 5, 4, 6, 7],
                       "thresholds": [30, 10, 10, np.nan, 20, 30, 30],
                       "y_group": ["x", "x", "y", "y", None, "x", "y"]})
    got = agg(df)
    assert_tables(got, agg_reference(df))
    # Only the labels that occur; the rows without group or band still count in N.
    assert got[["y_group", "thresholds"]].values.tolist() == [["x", 10], ["x", 30], ["y", 10], ["y", 30]]
    assert got["proportion"].tolist() == [1 / 7, 2 / 7, 0.0, 1 / 7]
    # A missing target makes the total missing: no capture rate; avg_true ignores it.
    assert got["capture_rate"].isna().all() and got["avg_true"][2] != got["avg_true"][2]


def test_agg_sparse_combinations_of_many_plain_levels():
    rng = np.random.default_rng(5)
    n = 3000
    df = pd.DataFrame({"y_true": rng.integers(0, 2, n), "y_score": rng.random(n),
                       "thresholds": rng.permutation(n), "y_group": rng.integers(0, 2000, n)})
    assert_tables(agg(df), agg_reference(df))


@pytest.mark.parametrize("target_dtype", ["int64", "float64", "bool"])
def test_agg_without_target_events_gives_nan_capture_rates(target_dtype):
    df = pd.DataFrame({"y_true": np.zeros(6, dtype=target_dtype), "y_score": [1, 2, 3, 4, 5, 6.0],
                       "thresholds": [1, 1, 2, 2, 3, 3]})
    got = agg(df)
    assert got["capture_rate"].isna().all()
    assert got["proportion"].tolist() == [1 / 3] * 3 and got["avg_true"].tolist() == [0.0] * 3
    assert_tables(got, agg_reference(df))


def test_agg_empty_frames():
    empty = pd.DataFrame({"y_true": np.array([], int), "y_score": np.array([], float),
                          "thresholds": pd.Categorical([], categories=[1, 2], ordered=True)})
    got = agg(empty)
    assert got["n"].tolist() == [0, 0] and got["proportion"].isna().all() and got["capture_rate"].isna().all()
    grouped = pd.DataFrame({"y_true": [1, 0], "y_score": [0.1, 0.2], "thresholds": [1, 2],
                            "y_group": [None, None]})
    got = agg(grouped)
    assert got.empty and list(got.columns) == ["y_group", "thresholds"] + STATS


def test_agg_leaves_the_frame_alone_and_needs_its_columns():
    df = pd.DataFrame({"y_true": [1, 0], "y_score": [0.1, 0.2], "thresholds": [1, 2]})
    before = df.copy()
    agg(df=df)
    pd.testing.assert_frame_equal(df, before)
    with pytest.raises(KeyError):
        agg(df.drop(columns="y_score"))


BANDINGS = {
    "equid_dist": (lambda y, s, g: cb.calc_equid_dist(y, np.where(np.arange(len(s)) == 3, np.nan, s), y_group=g),
                   ["y_true", "y_score", "thresholds", "y_group"]),
    "equid_pct": (lambda y, s, g: cb.calc_equid_pct(y, s, bins=7, ascending=False),
                  ["y_true", "y_score", "thresholds"]),
    "equid_pct_grouped": (lambda y, s, g: cb.calc_equid_pct(y, s, y_group=pd.Series(g), bins=250),
                          ["y_true", "y_score", "thresholds", "y_group"]),
    "fixed_pct": (lambda y, s, g: cb.calc_fixed_pct(y, s, y_group=g, bin_edges=[0.2, 0.5, "inf"], ascending=False),
                  ["y_true", "y_score", "thresholds", "y_group"]),
    "lift_apt": (lambda y, s, g: cb.calc_lift_apt(y, s, 0.5, 2, 0.25), ["y_true", "y_score", "thresholds"]),
}


@pytest.mark.parametrize("banding", list(BANDINGS))
def test_bandings_use_the_aggregation_bound_at_call_time(banding, monkeypatch):
    call, columns = BANDINGS[banding]
    y, s, g = scored(n=600, groups=["b", "a"])
    expected = call(y, s, g)
    seen = []

    def spy(df):
        seen.append(df)
        return agg(df)

    monkeypatch.setattr(cb, "__agg", spy)
    assert_tables(call(y, s, g), expected)
    assert len(seen) == 1 and list(seen[0].columns) == columns and len(seen[0]) == 600
    assert_tables(agg(seen[0]), agg_reference(seen[0]), dtypes=False)


def test_equid_dist_uses_the_range_bounds_bound_at_call_time(monkeypatch):
    monkeypatch.setattr(cb, "__calc_digit_max", lambda value: 2.0)
    monkeypatch.setattr(cb, "__calc_digit_min", lambda value: -2.0)
    got = cb.calc_equid_dist([1, 0, 1], [0.1, 0.5, 0.9], bins=4)
    assert got["thresholds"].tolist() == [-1.0, 0.0, 1.0, 2.0]


@pytest.mark.parametrize(
    "value, high, low",
    [(850, 1000.0, 0), (1000, 1000.0, 0), (1001, 10000.0, 0), (7, 10.0, 0), (1, 1.0, 0), (0.35, 1.0, 0),
     (0.05, 0.1, 0), (0, 0, 0), (-0.05, 0, -0.1), (-0.35, 0, -1.0), (-3, 0, -10.0), (-10, 0, -10.0),
     (-11, 0, -100.0), (np.inf, np.inf, 0), (-np.inf, 0, -np.inf), (np.float64(-5), 0, -10.0)],
)
def test_range_bounds(value, high, low):
    got_high, got_low = digit_max(value), digit_min(value)
    assert got_high == high and got_low == low
    assert type(got_high) is (int if high == 0 else np.float64)
    assert type(got_low) is (int if low == 0 else np.float64)


def test_range_bounds_of_nan():
    assert digit_max(np.nan) == 0 and type(digit_max(np.nan)) is int
    assert math.isnan(digit_min(np.nan))


# --- equal-width bands ------------------------------------------------------------------------

def equid_dist_reference(y, s, edges, hi, y_group=None, bins_labels=None):
    labels = list(edges[1:]) + [hi]
    df = pd.DataFrame({"y_true": y, "y_score": s,
                       "thresholds": pd.cut(s, bins=list(edges) + [np.inf], labels=labels, right=False)})
    if y_group is not None:
        df["y_group"] = y_group
    return agg_reference(df)


@pytest.mark.parametrize(
    "low, high, lo, hi",
    [(0.02, 0.97, 0, 1.0), (300, 850, 0, 1000.0), (-3, 0.5, -10.0, 1.0), (-3, -1, -10.0, 0)],
)
def test_equid_dist_against_cut(low, high, lo, hi):
    rng = np.random.default_rng(11)
    s = np.concatenate([[low, high], rng.uniform(low, high, 500)])
    y = (rng.random(len(s)) < 0.3).astype(int)
    got = cb.calc_equid_dist(y, s)
    edges = np.arange(lo, hi, (hi - lo) / 10).tolist()
    assert len(edges) == 10
    assert_tables(got, equid_dist_reference(y, s, edges, hi))
    assert got["thresholds"].tolist() == edges[1:] + [hi]


def test_equid_dist_labels_and_empty_bands():
    s = np.array([300, 450, 600, 850.0])
    got = cb.calc_equid_dist(y_true=[1, 0, 1, 0], y_score=s)
    assert got["thresholds"].tolist() == [100.0 * k for k in range(1, 11)]
    assert got["n"].tolist() == [0, 0, 0, 1, 1, 0, 1, 0, 1, 0]  # 300 lies in [300, 400), labelled 400
    probs = cb.calc_equid_dist([0, 1, 1], [0.02, 0.5, 1.0])
    assert probs["thresholds"].tolist()[:4] == [0.1, 0.2, 0.30000000000000004, 0.4]
    assert probs["n"].tolist() == [1, 0, 0, 0, 0, 1, 0, 0, 0, 1]  # 1.0 in the open top band
    assert probs["thresholds"].dtype == "category" and probs["thresholds"].cat.ordered


def test_equid_dist_same_score_everywhere():
    got = cb.calc_equid_dist([0, 1, 0, 1], [0.5] * 4)
    assert len(got) == 10 and got["n"].tolist() == [0] * 5 + [4] + [0] * 4
    assert got["thresholds"][5] == 0.6000000000000001


@pytest.mark.parametrize("lo, hi, bins", [(0, 100, 29), (0, 100, 31), (0, 100, 58), (0, 1, 49), (-1, 1, 3),
                                          (0, 1000, 7), (0, 1e-3, 10), (0, 1e6, 20)])
def test_equid_dist_always_has_the_band_count(lo, hi, bins):
    # The stepped range of these counts yields one edge too many; there are still `bins` bands.
    s = np.array([lo + (hi - lo) * 0.01, hi * 0.999, hi])
    got = cb.calc_equid_dist([1, 0, 1], s, bins=bins)
    assert len(got) == bins and got["n"].sum() == 3
    labels = got["thresholds"].tolist()
    assert labels[-1] == hi and labels == sorted(labels) and len(set(labels)) == bins
    step = np.arange(lo, hi, (hi - lo) / bins)
    assert labels[:-1] == step[1:bins].tolist()


def test_equid_dist_missing_and_infinite_scores_fall_in_no_band():
    s = np.array([0.12, np.nan, 0.55, np.inf, 0.91, -np.inf, 0.33])
    y = np.array([1, 0, 0, 1, 1, 0, 0])
    got = cb.calc_equid_dist(y, s)
    finite = np.isfinite(s)
    assert got["thresholds"].iloc[-1] == 1.0 and got["n"].sum() == finite.sum()
    assert got["proportion"].sum() == pytest.approx(finite.sum() / len(s))  # N counts every row
    assert got["capture_rate"].sum() == pytest.approx(2 / 3)
    assert_tables(got, equid_dist_reference(y, s, np.arange(0, 1.0, 0.1).tolist(), 1.0))


def test_equid_dist_grouped():
    y, s, g = scored(groups=["b", "a", "c"])
    got = cb.calc_equid_dist(y, s * 100, y_group=g, bins=5)
    assert list(got.columns) == ["y_group", "thresholds"] + STATS
    assert got["y_group"].tolist() == sorted(["a", "b", "c"] * 5)
    assert_tables(got, equid_dist_reference(y, s * 100, np.arange(0, 100.0, 20).tolist(), 100.0, y_group=g),
                  dtypes=False)
    assert got["proportion"].sum() == pytest.approx(1.0)


def test_equid_dist_without_target_events():
    got = cb.calc_equid_dist([0, 0, 0], [0.2, 0.4, 0.6])
    assert got["capture_rate"].isna().all() and got["n"].sum() == 3


@pytest.mark.parametrize(
    "y, s, error, match",
    [([], [], ValueError, "^y_true has no rows$"),
     ([1, 0], [np.nan, np.inf], ValueError, "^y_score holds no finite score"),
     ([1, 0], [0.0, 0.0], ZeroDivisionError,
      "^y_score holds only the score 0: the equal-width bands of a range from 0 to 0 have no width$"),
     ([1, 0, 1], [0.1, 0.2], ValueError, "same length")],
)
def test_equid_dist_failures(y, s, error, match):
    with pytest.raises(error, match=match):
        cb.calc_equid_dist(y, s)



CELL = "name: " + "x" * 500  # a long text cell; no message quotes it
SCORE_BANDINGS = [
    pytest.param(lambda y, s: cb.calc_equid_pct(y, s), id="equid_pct"),
    pytest.param(lambda y, s: cb.calc_equid_dist(y, s), id="equid_dist"),
    pytest.param(lambda y, s: cb.calc_lift_apt(y, s, 0.1, 0.5, 0.1), id="lift_apt"),
]


@pytest.mark.parametrize("banding", SCORE_BANDINGS)
@pytest.mark.parametrize("scores, label, dtype", [
    (pd.Series([CELL] * 20, name="x"), "x", None),
    (pd.Series([CELL] * 20), "y_score", None),
    (np.array([CELL] * 20, dtype=object), "y_score", "object"),
])
def test_bandings_refuse_text_scores_by_name(banding, scores, label, dtype):
    y = pd.Series([0, 1] * 10)
    with pytest.raises(TypeError) as caught:
        banding(y, scores)
    dtype = dtype or str(scores.dtype)
    assert str(caught.value) == f"column '{label}' is not numeric (dtype {dtype})"

# --- equal-count bands ------------------------------------------------------------------------

@pytest.mark.parametrize("bins", [3, 7, 10, 20])
@pytest.mark.parametrize("ascending", [True, False])
def test_equid_pct_against_qcut(bins, ascending):
    y, s, _ = scored(n=bins * 30)
    got = cb.calc_equid_pct(y, s, bins=bins, ascending=ascending)
    rank = pd.Series(s if ascending else -s).rank(method="first")
    band = pd.qcut(rank, q=bins, labels=False)
    labels = np.array([int((i + 1) * 100 / bins) for i in range(bins)])
    df = pd.DataFrame({"y_true": y, "y_score": s, "thresholds": labels[band]})
    expected = with_lift_and_gain(agg_reference(df), y)
    assert list(got.columns) == ["thresholds"] + STATS + ["lift", "gain"]
    assert_tables(got, expected)
    assert got["n"].tolist() == [30] * bins and got["gain"].iloc[-1] == pytest.approx(1.0)
    assert (got["max_score"].iloc[0] < got["min_score"].iloc[1]) == ascending


@pytest.mark.parametrize(
    "n, bins, labels, sizes",
    [(9, 3, [33, 66, 100], [3, 3, 3]), (105, 10, [10, 20, 30, 40, 50, 60, 70, 80, 90, 100], [10] * 9 + [15]),
     (7, 10, [100], [7]), (14, 7, [14, 28, 42, 57, 71, 85, 100], [2] * 7)],
)
def test_equid_pct_band_sizes(n, bins, labels, sizes):
    y, s, _ = scored(n=n)
    got = cb.calc_equid_pct(y, s, bins=bins)
    assert got["thresholds"].tolist() == labels and got["n"].tolist() == sizes
    assert got["thresholds"].dtype == "int64" and got["cumsum_proportion"].iloc[-1] == pytest.approx(1.0)
    order = np.argsort(s, kind="stable")
    band = np.minimum(np.arange(n) // (n // bins), bins - 1) if n >= bins else np.full(n, bins - 1)
    expected_max = [s[order[band == b]].max() for b in np.unique(band)]
    assert got["max_score"].tolist() == expected_max


def test_equid_pct_more_than_101_bands_share_labels():
    y, s, _ = scored(n=1000)
    got = cb.calc_equid_pct(y, s, bins=200)
    assert got["thresholds"].tolist() == list(range(101))
    assert got["n"].tolist() == [5] + [10] * 99 + [5]
    assert cb.summarize_pct(got)["pct_interval"] == 100 / 101


def test_equid_pct_ties_split_at_band_boundaries():
    s = np.array([0.5] * 10)
    y = np.arange(10) % 2
    got = cb.calc_equid_pct(y, s, bins=2)
    assert got["n"].tolist() == [5, 5] and got["sum_true"].sum() == 5
    # Ties across several cuts; missing scores last (ascending) or first (descending).
    s = np.array([1, 2, 2, 2, 2, 2, 2, 3, np.nan, np.nan, 2, 0.5])
    for ascending in (True, False):
        got = cb.calc_equid_pct(np.ones(12), s, bins=4, ascending=ascending)
        chunks = (np.sort(s) if ascending else np.sort(s)[::-1]).reshape(4, 3)
        assert got["n"].tolist() == [3, 3, 3, 3]
        assert got["min_score"].tolist() == np.nanmin(chunks, axis=1).tolist()
        assert got["max_score"].tolist() == np.nanmax(chunks, axis=1).tolist()
        assert got["sum_score"].tolist() == np.nansum(chunks, axis=1).tolist()


def test_equid_pct_grouped():
    y, s, g = scored(n=600, groups=["B", "A"])
    got = cb.calc_equid_pct(y, s, y_group=pd.Series(g, index=np.arange(600) + 100), bins=4)
    assert list(got.columns) == ["y_group", "thresholds"] + STATS + ["lift", "gain"]
    band = pd.qcut(pd.Series(s).rank(method="first"), 4, labels=[25, 50, 75, 100]).astype(int)
    df = pd.DataFrame({"y_true": y, "y_score": s, "y_group": g, "thresholds": band})
    assert_tables(got, with_lift_and_gain(agg_reference(df), y), dtypes=False)
    assert got["y_group"].tolist() == ["A"] * 4 + ["B"] * 4
    assert got["gain"].iloc[-1] == pytest.approx(1.0) and got["gain"].is_monotonic_increasing


def test_equid_pct_without_target_events_and_empty_input():
    got = cb.calc_equid_pct([0] * 20, np.linspace(0, 1, 20), bins=4)
    assert got["capture_rate"].isna().all() and got["gain"].isna().all() and got["lift"].isna().all()
    # No rows at all are refused by name (tests/test_input_messages.py); a band table without rows still sums up.
    empty = cb.calc_equid_pct([0] * 20, np.linspace(0, 1, 20), bins=4).iloc[:0]
    assert cb.summarize_pct(empty) == {"pct_bins": pytest.approx(np.nan, nan_ok=True),
                                       "pct_interval": pytest.approx(np.nan, nan_ok=True),
                                       "pct_top_avgTrue": pytest.approx(np.nan, nan_ok=True),
                                       "pct_btm_avgTrue": pytest.approx(np.nan, nan_ok=True)}


@pytest.mark.parametrize("banding", [
    pytest.param(lambda y, s, g: cb.calc_equid_pct(y, s, y_group=g, bins=4), id="equid_pct"),
    pytest.param(lambda y, s, g: cb.calc_equid_dist(y, s, y_group=g, bins=4), id="equid_dist"),
    pytest.param(lambda y, s, g: cb.calc_fixed_pct(y, s, y_group=g, bin_edges=[0, 0.3, 0.6, 1]), id="fixed_pct"),
])
@pytest.mark.parametrize("grouped", [False, True])
@pytest.mark.parametrize("missing", [np.nan, pd.NA], ids=["float", "Int8"])
def test_bandings_leave_rows_of_a_missing_target_out(banding, grouped, missing):
    # A row whose outcome is unknown counts neither as a bad nor as a good: the table is the one
    # of the other rows, not a table whose shares, lift and gain are all missing.
    y, s, g = scored(n=60, groups=["b", "a"])
    holes = [3, 40, 57]
    y_missing = pd.Series(y, dtype="float64" if missing is np.nan else "Int8")
    y_missing.iloc[holes] = missing
    keep = np.ones(len(y), bool)
    keep[holes] = False
    groups = pd.Series(g) if grouped else None
    got = banding(y_missing, pd.Series(s), groups)
    want = banding(pd.Series(y[keep]), pd.Series(s[keep]), groups[keep] if grouped else None)
    assert_tables(got, want, dtypes=False)
    assert got["avg_true"].notna().any() and got["capture_rate"].notna().all()


@pytest.mark.parametrize("banding", [
    pytest.param(lambda y, s: cb.calc_equid_pct(y, s, bins=4), id="equid_pct"),
    pytest.param(lambda y, s: cb.calc_equid_dist(y, s, bins=4), id="equid_dist"),
    pytest.param(lambda y, s: cb.calc_fixed_pct(y, s, bin_edges=[0, 30, 60, 100]), id="fixed_pct"),
])
@pytest.mark.parametrize("plain_y, plain_s", [
    pytest.param(lambda y: y.astype(bool), lambda s: s, id="bool target"),
    pytest.param(lambda y: y, lambda s: s, id="int target"),
    pytest.param(lambda y: y, lambda s: s.round().astype(np.int64), id="int score"),
])
@pytest.mark.parametrize("as_series", [True, False])
def test_bandings_read_numbers_held_as_objects_as_the_plain_column(banding, plain_y, plain_s, as_series):
    # Sums and extremes of a plain column of bools or integers stay integers; the same values held
    # as Python objects (a column read from mixed sources) give the very same table.
    y, s, _ = scored(n=80)
    y, s = plain_y(y), plain_s(s * 99.0)
    wrap = pd.Series if as_series else np.asarray
    want = banding(wrap(y), wrap(s))
    got = banding(wrap(np.asarray(y).astype(object)), wrap(np.asarray(s).astype(object)))
    assert_tables(got, want)


@pytest.mark.parametrize("bins, error", [(0, ZeroDivisionError), (2.5, TypeError), (10.0, TypeError)])
def test_equid_pct_bad_band_counts(bins, error):
    with pytest.raises(error):
        cb.calc_equid_pct([1, 0, 1], [0.1, 0.2, 0.3], bins=bins)


def test_equid_pct_length_mismatch():
    with pytest.raises(ValueError, match="same length"):
        cb.calc_equid_pct([1, 0, 1], [0.1, 0.2])
    with pytest.raises(ValueError, match="same length"):
        cb.calc_equid_pct([1, 0, 1], [0.1, 0.2, 0.3], y_group=["a"])


# --- fixed-edge bands -------------------------------------------------------------------------

def fixed_reference(y, s, edges, labels, y_group=None):
    df = pd.DataFrame({"y_true": y, "y_score": s,
                       "thresholds": pd.cut(s, bins=edges, labels=labels, right=True, include_lowest=False)})
    if y_group is not None:
        df["y_group"] = y_group
    return with_lift_and_gain(agg_reference(df), y)


@pytest.mark.parametrize("edges", [["-inf", 0.3, 0.6, "INF"], [0.6, "inf", 0.3, "-Inf"],
                                   [-np.inf, 0.3, 0.6, np.inf]])
def test_fixed_pct_edges(edges):
    y, s, _ = scored(n=300)
    s[:2] = [0.3, 0.6]
    got = cb.calc_fixed_pct(y, s, bin_edges=edges)
    labels = [33.333333333333336, 66.66666666666667, 100.0]
    assert got["thresholds"].tolist() == labels
    assert_tables(got, fixed_reference(y, s, [-np.inf, 0.3, 0.6, np.inf], labels))
    assert got["max_score"].tolist()[:2] == [0.3, 0.6]  # edges belong to the lower interval


def test_fixed_pct_descending_and_uncovered_scores():
    y = np.array([1, 0, 1, 0, 1, 0])
    s = np.array([0.1, 0.2, 0.3, 0.55, 0.9, 0.7])
    got = cb.calc_fixed_pct(y, s, bin_edges=[0.2, 0.5, 0.8], ascending=False)
    assert got["thresholds"].tolist() == [100.0, 50.0] and got["thresholds"].cat.categories.tolist() == [100.0, 50.0]
    assert got["n"].tolist() == [1, 2] and got["cumsum_n"].tolist() == [1, 3]
    assert got["proportion"].sum() == 0.5 and got["gain"].tolist() == [1 / 3, 1 / 3]
    assert_tables(got, fixed_reference(y, s, [0.2, 0.5, 0.8], [100.0, 50.0]))
    assert cb.summarize_pct(got, ascending=False) == {"pct_bins": 2, "pct_interval": 50.0,
                                                      "pct_top_captureRate": 0.0, "pct_btm_captureRate": 1 / 3}


def test_fixed_pct_empty_interval_and_groups():
    y, s, g = scored(n=400, groups=[2, 1])
    got = cb.calc_fixed_pct(y, s, y_group=g, bin_edges=[0, 0.25, 0.5, 2, 3])
    assert got["y_group"].tolist() == [1] * 4 + [2] * 4 and got["n"].tolist()[3::4] == [0, 0]
    assert_tables(got, fixed_reference(y, s, [0, 0.25, 0.5, 2, 3], [25.0, 50.0, 75.0, 100.0], g), dtypes=False)


def test_fixed_pct_without_events_or_rows():
    got = cb.calc_fixed_pct([0, 0, 0], [0.1, 0.5, 0.9], bin_edges=[0, 0.5, 1])
    assert got["capture_rate"].isna().all() and got["n"].tolist() == [2, 1]
    # No rows, no bands: refused by name, as the other bandings refuse them.
    with pytest.raises(ValueError, match="^y_true has no rows$"):
        cb.calc_fixed_pct([], [], bin_edges=[0, 0.5, 1])


def test_fixed_pct_errors_and_untouched_edges():
    with pytest.raises(ValueError, match=r"^bin_edges cannot be None when using fixed pct bins\.$"):
        cb.calc_fixed_pct([1, 0], [0.1, 0.2])
    with pytest.raises(ValueError):
        cb.calc_fixed_pct([1, 0], [0.1, 0.2], bin_edges=[0, 0.5, 0.5, 1])
    with pytest.raises(TypeError):
        cb.calc_fixed_pct([1, 0], [0.1, 0.2], bin_edges=[0, "+inf", 1])
    edges = [0.6, "inf", 0.3, "-inf"]
    cb.calc_fixed_pct([1, 0], [0.1, 0.7], bin_edges=edges)
    assert edges == [0.6, "inf", 0.3, "-inf"]


# --- summaries --------------------------------------------------------------------------------

def test_summarize_pct_reads_row_positions():
    y, s, _ = scored(n=100)
    table = cb.calc_equid_pct(y, s, bins=5)
    summary = cb.summarize_pct(table)
    assert summary == {"pct_bins": 5, "pct_interval": 20.0, "pct_top_avgTrue": table["avg_true"].iloc[-1],
                       "pct_btm_avgTrue": table["avg_true"].iloc[0]}
    one = cb.summarize_pct(table.iloc[:1], ascending=True)
    assert one["pct_bins"] == 1 and one["pct_interval"] == 100.0 and one["pct_top_avgTrue"] == one["pct_btm_avgTrue"]
    flipped = cb.calc_equid_pct(y, s, bins=5, ascending=False)
    assert cb.summarize_pct(flipped)["pct_btm_avgTrue"] == summary["pct_top_avgTrue"]
    nan_dict = cb.summarize_pct(pd.DataFrame(), ascending=False)
    assert list(nan_dict) == ["pct_bins", "pct_interval", "pct_top_avgTrue", "pct_btm_avgTrue"]


# --- lift targets -----------------------------------------------------------------------------

LIFT_COLUMNS = ["lift", "lift_actual", "cumsum_n", "cumsum_proportion", "cumsum_true", "cumavg_true"]


def lift_reference(y, s, targets, low_side, score_ascending=True):
    """For each target: the deepest cut of the 200-band table whose cumulative lift meets it."""
    ascending = score_ascending == low_side
    bands = cb.calc_equid_pct(y, s, bins=200, ascending=ascending)
    rows = []
    for t in targets:
        ok = bands[bands["lift"] <= t] if low_side else bands[bands["lift"] >= t]
        if len(ok):
            r = ok.loc[ok["thresholds"].idxmax()]
            pos = bands.index.get_loc(r.name)
            if ascending:
                limit = bands["min_score"].iloc[pos + 1] if pos + 1 < len(bands) else np.inf
            else:
                limit = bands["min_score"].iloc[pos - 1] if pos > 0 else np.inf
            rows.append([t, r["lift"], limit, r["cumsum_n"], r["cumsum_proportion"], r["cumsum_true"],
                         r["cumavg_true"]])
    return rows


@pytest.mark.parametrize(
    "start, stop, step, score_ascending, targets, low_side",
    [(0.5, 3, 0.25, True, [0.5, 0.75, 1.0], True), (0.5, 3, 0.25, False, [0.5, 0.75, 1.0], True),
     (1.2, 2, 0.5, True, [1.0, 1.5, 2.0], False), (1.2, 2, 0.5, False, [1.0, 1.5, 2.0], False),
     (0.5, 3, 0.1, True, np.arange(0.5, 1.1, 0.1), True)],
)
def test_lift_targets(start, stop, step, score_ascending, targets, low_side):
    y, s, _ = scored(n=4000, seed=9)
    got = cb.calc_lift_apt(y, s, start, stop, step, score_ascending=score_ascending)
    limit = "upper_limit" if score_ascending == low_side else "lower_limit"
    assert list(got.columns) == ["lift", "lift_actual", limit] + LIFT_COLUMNS[2:]
    expected = lift_reference(y, s, targets, low_side, score_ascending)
    ordered = sorted(expected, key=lambda r: r[0], reverse=not low_side)
    assert got["lift"].tolist() == [r[0] for r in ordered]
    assert got["lift_actual"].tolist() == [r[1] for r in ordered]
    if limit == "upper_limit":
        assert got[limit].tolist() == [r[2] for r in ordered]
    assert got["cumsum_n"].tolist() == [r[3] for r in ordered]
    # Rows in ascending lift get index 0 upward, also when shown in descending order.
    assert got.index.tolist() == (list(range(len(got))) if low_side else list(range(len(got)))[::-1])
    whole = got[got["lift"] == 1.0]
    if len(whole):
        assert whole["cumsum_n"].iloc[0] == len(y)


def test_lift_targets_edge_ranges():
    y, s, _ = scored(n=150)
    got = cb.calc_lift_apt(y, s, 2, 1, 0.5)
    assert got["lift"].tolist() == [1.0] and got["cumsum_n"].tolist() == [150]  # one band under 200 scores
    assert got["lower_limit"].tolist() == [-np.inf]
    none = cb.calc_lift_apt(y, s, 2, 0.5, 0.5)
    assert none.empty and list(none.columns) == ["lift", "lift_actual", "lower_limit"] + LIFT_COLUMNS[2:]
    unreachable = cb.calc_lift_apt(y, s, 0.05, 0.1, 0.05)
    assert 0.05 not in unreachable["lift"].tolist()
    with pytest.raises(ZeroDivisionError):
        cb.calc_lift_apt(y, s, 0.5, 1, 0)


def test_lift_target_row_comes_from_one_cut():
    # The top label holds only scoreless rows, so the cut below it has no upper score limit;
    # its other columns are still that cut's own, not borrowed from a shallower cut.
    y, s, _ = scored(n=400, seed=4)
    s[[17, 230]] = np.nan
    y[[17, 230]] = 1
    bands = cb.calc_equid_pct(y, s, bins=200)
    below_top = bands.iloc[-2]
    target = math.ceil(below_top["lift"] * 1e9) / 1e9
    assert below_top["lift"] < 1 and target < 1
    got = cb.calc_lift_apt(y, s, target, 1, 10)
    row = got.iloc[0]
    assert row["lift"] == target
    assert row["lift_actual"] == below_top["lift"] and row["cumsum_n"] == below_top["cumsum_n"] == 398
    assert math.isnan(row["upper_limit"])


# --- gains recasting --------------------------------------------------------------------------

def gains_table():
    idx = pd.MultiIndex.from_tuples([(1, "[0, 10)"), (2, "[10, 20)"), (3, "[20, inf)")],
                                    names=["_bin_num", "_bin_range"])
    return pd.DataFrame({"MIN": [1, 10, 20], "MAX": [9, 19, 30], "N": [100, 100, 50], "PROP": [0.4, 0.4, 0.2],
                         "N_BAD": [5, 10, 20], "AVG_BAD": [0.05, 0.1, 0.4], "AVG_SCORE": [5.0, 15.0, 25.0],
                         "LIFT": [0.36, 0.71, 2.86], "BAD_PCT_IN_EACH_BIN": [1 / 7, 2 / 7, 4 / 7],
                         "N_CUM_BAD": [5, 15, 35], "CUM_BAD_PCT": [1 / 7, 3 / 7, 1.0], "WOE": [1, 2, 3],
                         "KS_PER_BIN": [0.1, 0.2, 0.0]}, index=idx)


def test_resturct_gains():
    table = gains_table()
    before = table.copy()
    got = cb.resturct_gains(table)
    assert list(got.columns) == ["thresholds", "min_score", "max_score", "n", "proportion", "sum_true", "avg_true",
                                 "avg_score", "capture_rate", "cumsum_true", "lift", "gain", "cumavg_true"]
    assert got.index.tolist() == [0, 1, 2] and got["thresholds"].tolist() == [1, 2, 3]
    np.testing.assert_allclose(got["cumavg_true"], [0.05, 0.075, 0.14])
    assert got["lift"].tolist() == [0.36, 0.71, 2.86] and got["gain"].iloc[-1] == 1.0
    pd.testing.assert_frame_equal(table, before)
    one = cb.resturct_gains(gains_table=table.iloc[[2]].assign(N_CUM_BAD=20))
    assert one["cumavg_true"].tolist() == [20 / 50]
    with pytest.raises(KeyError, match="sum_true"):
        cb.resturct_gains(table.drop(columns="N_BAD"))


@pytest.mark.parametrize(
    "banding",
    [
        lambda y, s: cb.calc_equid_pct(y, s, bins=2),
        lambda y, s: cb.calc_equid_dist(y, s, bins=2),
        lambda y, s: cb.calc_fixed_pct(y, s, bin_edges=[0, 0.4, 1]),
    ],
    ids=["equid_pct", "equid_dist", "fixed_pct"],
)
@pytest.mark.parametrize("as_series", [False, True])
def test_bandings_leave_the_callers_scores_and_targets_alone(banding, as_series):
    s = np.array([0.9, 0.1, 0.5, 0.3])
    y = [1, 0, 0, 0]
    if as_series:
        s, y = pd.Series(s, index=[4, 3, 2, 1]), pd.Series(y, index=[4, 3, 2, 1])
    got = banding(y, s)
    assert list(np.asarray(s)) == [0.9, 0.1, 0.5, 0.3] and list(np.asarray(y)) == [1, 0, 0, 0]
    # the band of the higher scores holds the one bad
    assert got["sum_true"].tolist() == [0, 1] and got["min_score"].tolist() == [0.1, 0.5]


@pytest.mark.parametrize("banding", SCORE_BANDINGS)
@pytest.mark.parametrize("targets, label, dtype", [
    (pd.Series([CELL, "good"] * 10, name="bad"), "bad", None),
    (np.array([CELL, "good"] * 10, dtype=object), "y_true", "object"),
    ([CELL, "good"] * 10, "y_true", np.asarray([CELL, "good"]).dtype),
])
def test_bandings_refuse_text_targets_by_name(banding, targets, label, dtype):
    with pytest.raises(TypeError) as caught:
        banding(targets, np.linspace(0, 1, 20))
    dtype = dtype or str(targets.dtype)
    assert str(caught.value) == (f"target column '{label}' is not numeric (dtype {dtype}): "
                                 "it must hold 1 for a bad and 0 for a good")
