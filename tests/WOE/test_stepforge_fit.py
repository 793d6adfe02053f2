"""MonotoneWOEBinner fitting: greedy monotone binning, chi-square post-merge,
categorical binning, row-to-bin assignment and the fit driver with its pool."""
import concurrent.futures
import copy
import ctypes
import decimal
import logging
import math
import multiprocessing
import multiprocessing.connection
import os
import pickle
import re
import signal
import sys
import threading

import numpy as np
import pandas as pd
import pytest
from scipy.stats import chi2

from Velmora.WOE import Stepforge as sf

B = sf.MonotoneWOEBinner
from pandas_line import PANDAS_3
from woe_reference import NORMAL_COLS, binner_woe_table as ref_table, edge_room as ref_room

CAT_COLS = ["bin", "cat_value", "bin_label", "n", "bad", "good", "bad_rate", "pct_bad", "pct_good", "woe", "iv"]


# ---------------------------------------------------------------- references




def ref_chi2(b, df_normal, feat, edges, chi2_p, size):
    t = b.target_col
    edges = list(edges)
    usable = df_normal[[feat, t]].dropna(subset=[feat])
    n_full = len(usable)
    sample = usable
    if n_full > size:
        labels = []
        for _, grp in usable.groupby(t, sort=False):
            k = min(max(round(size * len(grp) / n_full), 1), len(grp))
            labels.extend(grp.sample(n=k, random_state=42).index.tolist())
        sample = usable.loc[labels]
        if len(sample) < size:
            rest = usable[~usable.index.isin(labels)]
            m = min(size - len(sample), len(rest))
            if m > 0:
                sample = pd.concat([sample, rest.sample(m, random_state=42)])

    def pval(el, bi):
        bins = pd.cut(sample[feat], [-np.inf] + el + [np.inf], labels=False, right=True)
        r0, r1 = sample[bins == bi], sample[bins == bi + 1]
        if len(r0) == 0 or len(r1) == 0:
            return 1.0
        T = np.array([[(r0[t] == 1).sum(), (r0[t] == 0).sum()], [(r1[t] == 1).sum(), (r1[t] == 0).sum()]], float)
        N = T.sum()
        if N == 0:
            return 1.0
        E = np.outer(T.sum(axis=1), T.sum(axis=0)) / N
        if (E == 0).any():
            return 0.0
        return 1 - chi2.cdf(((T - E) ** 2 / E).sum(), df=1)

    forbidden, alpha = set(), 1 - chi2_p
    for _ in range(200):
        if len(edges) + 1 <= b.min_n_bins:
            break
        cands = [(bi, p) for bi, p in enumerate(pval(edges, bi) for bi in range(len(edges)))
                 if p >= alpha and bi not in forbidden]
        if not cands:
            break
        best = max(cands, key=lambda c: c[1])[0]
        trial = edges[:best] + edges[best + 1:]
        wt, _ = ref_table(usable, feat, t, trial, b.eps)
        if B._is_monotone(wt["woe"].to_numpy()):
            edges = trial
            forbidden = {f - 1 if f > best else f for f in forbidden}
        else:
            forbidden.add(best)
    return edges


def ref_greedy(b, df, feat, chi2_binning=False, chi2_p=0.99, size=1000):
    """The greedy binning step by step, recomputing the table from all rows each pass; the loop
    stops at min_n_bins bins."""
    if feat in b._cate_feats_set:
        return b._categorical_fit_one(df, feat)
    t = b.target_col
    normal, groups = b._split_special(df, feat)
    sv_table = b._compute_sv_table(groups, float(df[t].sum()), float((df[t] == 0).sum()))
    sv_iv = float(sv_table["iv"].sum()) if len(sv_table) else 0.0
    col = normal[feat].dropna()

    def record(edges, wt, iv, mono, n_bins):
        return dict(edges=edges, woe_table=wt, sv_table=sv_table, iv=round(iv + sv_iv, 6),
                    is_monotonic=mono, n_bins=n_bins, edge_room=ref_room(col, edges))

    if len(col) < 10:
        wt, iv = ref_table(normal, feat, t, [], b.eps)
        return record([], wt, iv, True, max(len(wt), 1))
    levels = np.linspace(0, 100, b.n_init_bins + 1)
    edges = [e for e in np.unique(np.nanpercentile(col, levels[1:-1])).tolist() if math.isfinite(e)]
    if not edges:
        wt, iv = ref_table(normal, feat, t, [], b.eps)
        return record([], wt, iv, True, len(wt))
    wt, iv = ref_table(normal, feat, t, edges, b.eps)
    for _ in range(100):
        w = wt["woe"].to_numpy()
        if B._is_monotone(w) or len(edges) + 1 <= b.min_n_bins:
            break
        inc = [(i, abs(w[i + 1] - w[i])) for i in range(len(w) - 1) if w[i] >= w[i + 1]]
        dec = [(i, abs(w[i + 1] - w[i])) for i in range(len(w) - 1) if w[i] <= w[i + 1]]
        vio = dec if len(inc) > len(dec) else inc
        if not vio:
            break
        edges.pop(int(wt["bin"].iloc[min(vio, key=lambda v: v[1])[0]]))
        wt, iv = ref_table(normal, feat, t, edges, b.eps)
    if chi2_binning:
        edges = ref_chi2(b, normal, feat, edges, chi2_p, size)
        wt, iv = ref_table(normal, feat, t, edges, b.eps)
    # A cut point at the column's maximum leaves the top bin empty: the highest bin with rows
    # reaches +inf instead (its rows are the same, so the table stays as it is).
    while edges and edges[-1] >= col.max():
        edges = edges[:-1]
    # Any other bin without rows joins the bin above it: its upper cut point goes, the rows and
    # so the table stay as they are, the bins numbered on without a gap.
    held = set(np.searchsorted(edges, col.to_numpy(float), side="left").tolist())  # right-closed bins
    kept = [e for i, e in enumerate(edges) if i in held]
    if kept != edges:
        edges = kept
        wt_kept, iv_kept = ref_table(normal, feat, t, edges, b.eps)
        assert wt_kept.drop(columns="bin").equals(wt.drop(columns="bin")) and iv_kept == iv
        wt = wt_kept
    return record(edges, wt, iv, B._is_monotone(wt["woe"].to_numpy()), len(wt))


def assert_records_equal(got, ref):
    assert list(got) == list(ref)
    for key in ref:
        if isinstance(ref[key], pd.DataFrame):
            pd.testing.assert_frame_equal(got[key], ref[key], check_exact=True)
        else:
            assert got[key] == ref[key] and type(got[key]) is type(ref[key]), key


def make_frame(seed, n=4000):
    rng = np.random.default_rng(seed)
    score = rng.normal(600, 80, n)
    y = ((score < 580) & (rng.random(n) < 0.35)).astype(int) | (rng.random(n) < 0.05).astype(int)
    df = pd.DataFrame({
        "score": np.round(score, 1),
        "income": rng.exponential(5000, n),
        "tenure": rng.integers(1, 30, n).astype(float),
        "wave": np.sin(np.linspace(0, 9, n)) + rng.normal(0, 0.3, n),
        "grade": rng.choice(list("ABCDE"), n),
        "y": y,
    })
    df.loc[rng.choice(n, 60, replace=False), "score"] = -1
    df.loc[rng.choice(n, 40, replace=False), "income"] = -100
    df.loc[rng.choice(n, 80, replace=False), "tenure"] = np.nan
    df.loc[rng.choice(n, 30, replace=False), "grade"] = None
    df.loc[df.index[-5:], "wave"] = [np.inf, -np.inf, np.inf, np.nan, -np.inf]
    return df


# ---------------------------------------------------------------- greedy binning


def test_greedy_worked_example():
    df = pd.DataFrame({"x": range(1, 13), "y": [1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0]})
    rec = B(["x"], "y", n_init_bins=4)._greedy_fit_one(df, "x")
    assert list(rec) == ["edges", "woe_table", "sv_table", "iv", "is_monotonic", "n_bins", "edge_room"]
    assert rec["edges"] == [3.75, 9.25] and rec["n_bins"] == 3 and rec["iv"] == 13.122363
    assert rec["edge_room"] == [[3.0, 4.0], [9.0, 10.0]]
    assert rec["is_monotonic"] is True and rec["sv_table"].shape == (0, 0)
    assert np.round(rec["woe_table"]["woe"], 6).tolist() == [13.122365, 0.0, -13.122365]


@pytest.mark.parametrize(
    "feat, kwargs",
    [
        ("score", dict(special_values=[-1, np.nan])),
        ("income", dict(special_values=[-100, -1])),
        ("tenure", dict(special_values=[np.nan], n_init_bins=10)),   # integer ties, empty bins
        ("tenure", dict()),                                           # missing not declared
        ("wave", dict(n_init_bins=40, min_n_bins=4)),                 # +-inf, many passes, the floor
        ("wave", dict(n_init_bins=7, eps=1e-3)),
        ("score", dict(n_init_bins=150, min_n_bins=1)),               # more than 100 seeded cut points
    ],
)
def test_greedy_matches_step_by_step_reference(feat, kwargs):
    df = make_frame(1)
    b = B([feat], "y", **kwargs)
    assert_records_equal(b._greedy_fit_one(df, feat), ref_greedy(b, df, feat))


@pytest.mark.parametrize("target", ["int", "float with missing", "counts"])
def test_greedy_target_kinds_match_reference(target):
    # a 0/1 target's bads are counted, any other target's values are added up
    df = make_frame(2)
    if target == "float with missing":
        df["y"] = df["y"].astype(float)
        df.loc[df.index[::97], "y"] = np.nan
    elif target == "counts":
        df.loc[df.index[::13], "y"] = 2
    for feat, sv in (("score", [-1]), ("tenure", [np.nan])):
        b = B([feat], "y", special_values=sv)
        assert_records_equal(b._greedy_fit_one(df, feat), ref_greedy(b, df, feat))


@pytest.mark.parametrize("seed, size", [(3, 1000), (4, 300), (5, 5000)])
def test_greedy_with_chi2_matches_reference(seed, size):
    rng = np.random.default_rng(seed)
    x = rng.random(4000)
    df = pd.DataFrame({"lin": np.round(x, 3), "y": (rng.random(4000) < 0.05 + 0.5 * x**2).astype(float)})
    df.loc[df.sample(50, random_state=seed).index, "y"] = np.nan  # rows of neither class in the sample
    df.loc[df.sample(40, random_state=seed + 1).index, "lin"] = -1
    b = B(["lin"], "y", n_init_bins=30, special_values=[-1])
    got = b._greedy_fit_one(df, "lin", True, 0.9, size)
    assert_records_equal(got, ref_greedy(b, df, "lin", True, 0.9, size))
    assert 0 < len(got["edges"]) < len(b._greedy_fit_one(df, "lin")["edges"])


def test_greedy_floor_keeps_min_n_bins():
    # three seeded bins with (bad, good) = (5, 5), (9, 1), (2, 8): WOE up then down
    y = [1] * 5 + [0] * 5 + [1] * 9 + [0] * 1 + [1] * 2 + [0] * 8
    df = pd.DataFrame({"x": np.repeat([1.0, 2.0, 3.0], 10), "y": y})
    three = B(["x"], "y", n_init_bins=3, min_n_bins=3)._greedy_fit_one(df, "x")
    assert three["n_bins"] == 3 and three["is_monotonic"] is False and len(three["edges"]) == 2
    two = B(["x"], "y", n_init_bins=3, min_n_bins=2)._greedy_fit_one(df, "x")
    assert two["n_bins"] == 2 and two["is_monotonic"] is True


@pytest.mark.parametrize(
    "values, kwargs, edges, n_bins, rows",
    [
        (list(range(9)), {}, [], 1, 1),                                # fewer than 10 values
        (list(range(10)), {}, None, None, None),                       # seeded
        ([7.0] * 12, {}, [], 1, 1),                                    # all equal: the cut at the value bounds no row
        (list(range(20)), {"n_init_bins": 1}, [], 1, 1),               # no cut point
        ([-1] * 12, {"special_values": [-1]}, [], 1, 0),               # every row special
    ],
)
def test_greedy_short_paths(values, kwargs, edges, n_bins, rows):
    df = pd.DataFrame({"x": values, "y": [i % 2 for i in range(len(values))]})
    b = B(["x"], "y", **kwargs)
    rec = b._greedy_fit_one(df, "x")
    assert_records_equal(rec, ref_greedy(b, df, "x"))
    if edges is not None:
        assert rec["edges"] == edges and rec["n_bins"] == n_bins and len(rec["woe_table"]) == rows
        assert rec["is_monotonic"] is True
    if kwargs.get("special_values"):
        assert rec["iv"] == round(float(rec["sv_table"]["iv"].sum()), 6)


@pytest.mark.parametrize(
    "values",
    [
        [1.0, 2.0, 3.0, 4.0, 5.0, 6.0] + [np.inf] * 8,       # percentiles among +inf: inf or NaN
        [-np.inf] * 8 + [1.0, 2.0, 3.0, 4.0, 5.0, 6.0],      # among -inf
        [-np.inf] + list(range(59)),                         # one -inf below finite cut points
        [-np.inf, np.inf] * 3 + list(range(20)) + [np.nan],
    ],
)
@pytest.mark.filterwarnings("ignore:invalid value encountered:RuntimeWarning")
def test_greedy_infinite_values_are_binned(values):
    # -inf lies in the lowest bin and +inf in the highest; a percentile that is not finite is
    # no cut point. Every row with a value is counted.
    df = pd.DataFrame({"x": values, "y": [i % 2 for i in range(len(values))]})
    b = B(["x"], "y")
    rec = b._greedy_fit_one(df, "x")
    assert_records_equal(rec, ref_greedy(b, df, "x"))
    assert all(math.isfinite(e) for e in rec["edges"]) and rec["edges"]
    assert rec["woe_table"]["n"].sum() == df["x"].notna().sum()
    fitted = b.fit(df)._results["x"]
    assert fitted["woe_table"]["n"].sum() == df["x"].notna().sum()


@pytest.mark.parametrize("kwargs", [{}, {"chi2_binning": True}, {"n_jobs": 2}])
@pytest.mark.parametrize("values", ["integers", "rounded"])
def test_values_above_the_training_range_take_the_top_bins_woe(values, kwargs):
    # Enough ties at the maximum kept a cut point there: the top bin (max, +inf) held no row, and
    # a value above the training range took the default WOE 0 where the binner reloaded from its
    # own final bins (top label up to the maximum) gave the top bin's.
    rng = np.random.default_rng(0)
    x = rng.integers(1, 5, 700) if values == "integers" else np.minimum(rng.normal(size=700).round(1), 0.8)
    y = (rng.random(700) < 0.25 + 0.1 * np.sign(x - np.median(x))).astype(int)
    df = pd.DataFrame({"x": x, "y": y})
    b = B(["x"], "y", min_n_bins=2).fit(df, **kwargs)
    rec = b._results["x"]
    top = x.max()
    assert rec["edges"] and rec["edges"][-1] < top
    # the table is the one the cut at the maximum gave: its top bin had no row
    wt, iv = ref_table(df, "x", "y", rec["edges"] + [float(top)], b.eps)
    pd.testing.assert_frame_equal(rec["woe_table"], wt, check_exact=True)
    assert b.get_final_bins()["x"]["bin_label"].iloc[-1].endswith(", +∞)")
    probe = pd.DataFrame({"x": np.r_[x[:50], top, top + 0.5, top + 1, 100.0, np.inf, -np.inf, x.min() - 1]})
    got = b.apply_woe(probe)["x_woe"]
    top_woe = rec["woe_table"]["woe"].iloc[-1]
    assert (got.iloc[-6:-2] == top_woe).all() and top_woe != 0
    again = B([], "y").load_woe_bins(b.get_final_bins())
    pd.testing.assert_series_equal(again.apply_woe(probe)["x_woe"], got)


def utilisation_frame():
    """A share clipped to [0, 1] and rounded to cents, bads rising with it: one tenth of the rows
    tie at 0, and the percentile just above them is interpolated to 0.009, with no row in (0, 0.009]."""
    rng = np.random.default_rng(0)
    rng.integers(1, 5, 700), rng.random(700), rng.integers(0, 17, 2000), rng.random(2000)
    x = np.clip(rng.normal(0.5, 0.4, 1500), 0, 1).round(2)
    return pd.DataFrame({"x": x, "bad": (rng.random(1500) < 0.1 + 0.3 * x).astype(int)})


def test_an_inner_bin_without_rows_joins_the_bin_above():
    # The cut points 0 and 0.009 kept an empty bin between them: a new value 0.005 took the missing
    # WOE 0, while the labels, "(-∞, 0]" then "(0.009, 0.1]", and the binner reloaded from them put it
    # in the bin above. The empty interval joins that bin; the table's rows, WOE and IV stay.
    df = utilisation_frame()
    b = B(["x"], "bad").fit(df)
    rec = b._results["x"]
    assert rec["edges"][:3] == [0.0, 0.1, 0.29]
    gapped = [0.0, float(np.nanpercentile(df["x"], 10))] + rec["edges"][1:]
    assert 0 < gapped[1] < 0.01 and not df["x"].between(gapped[0], gapped[1], inclusive="right").any()
    wt, iv = ref_table(df, "x", "bad", gapped, b.eps)
    assert wt["bin"].tolist()[:3] == [0, 2, 3]
    pd.testing.assert_frame_equal(rec["woe_table"].drop(columns="bin"), wt.drop(columns="bin"), check_exact=True)
    assert rec["woe_table"]["bin"].tolist() == list(range(len(wt))) and rec["iv"] == round(iv, 6)
    labels = b.get_final_bins()["x"]["bin_label"].tolist()
    assert labels[:3] == ["(-∞, 0]", "(0, 0.1]", "(0.1, 0.29]"]
    probe = pd.DataFrame({"x": [0.0, 0.005, 0.009, 0.05, 0.1]})
    got = b.apply_woe(probe)["x_woe"]
    assert got.round(3).tolist() == [-0.926, -0.787, -0.787, -0.787, -0.787]
    again = B([], "bad").load_woe_bins(b.get_final_bins())
    pd.testing.assert_series_equal(again.apply_woe(probe)["x_woe"], got)


def tied_frame(seed, n=400):
    """Features with many ties: clipped and rounded shares, clipped integers, a rounded skewed
    amount with a mass at zero; missing values among them."""
    rng = np.random.default_rng(seed)
    share = rng.normal(0.5, 0.45, n)
    df = pd.DataFrame({
        "share": np.clip(share, 0, 1).round(2),
        "share1": np.clip(rng.normal(0.3, 0.5, n), 0, 1).round(1),
        "count": np.clip(rng.poisson(2, n), 0, 6).astype(float),
        "amount": np.where(rng.random(n) < 0.3, 0.0, rng.exponential(100, n).round(-1)),
    })
    df.loc[rng.choice(n, 20, replace=False), "amount"] = np.nan
    df["y"] = (rng.random(n) < 0.15 + 0.3 * np.clip(share, 0, 1)).astype(int)
    return df


@pytest.mark.parametrize("kwargs", [{}, {"chi2_binning": True, "chi2_init_size": 200}, {"n_jobs": 2}])
@pytest.mark.parametrize("seed", range(4))
def test_fitted_and_reloaded_binners_score_alike(seed, kwargs, tmp_path):
    # Every value scores the same on the fitted binner, on the one reloaded from its final tables and
    # on the one reloaded from those tables saved to a file: no bin between the lowest and the
    # highest is without rows.
    df = tied_frame(seed)
    feats = ["share", "share1", "count", "amount"]
    b = B(feats, "y").fit(df, **kwargs)
    tables = b.get_final_bins()
    saved = {}
    for feat, table in tables.items():
        path = tmp_path / f"{feat}.csv"
        table.to_csv(path, index=False)
        # numbers read back as written (pandas 3 reads them so by default)
        saved[feat] = pd.read_csv(path, **({} if PANDAS_3 else {"float_precision": "round_trip"}))
    from_tables = B([], "y").load_woe_bins(tables)
    from_file = B([], "y").load_woe_bins(saved)
    grid = {}
    for feat in feats:
        rec = b._results[feat]
        edges = rec["edges"]
        assert rec["woe_table"]["bin"].tolist() == list(range(len(edges) + 1))
        # The training values, points a third and two thirds of the way between neighbouring ones
        # (wherever a cut point may fall, off the cut points themselves, whose labels are rounded
        # to 8 digits), the middle of every bin, values beyond both ends.
        seen = np.unique(df[feat].dropna())
        thirds = np.r_[seen[:-1] + np.diff(seen) / 3, seen[:-1] + np.diff(seen) * 2 / 3]
        middles = [(lo + hi) / 2 for lo, hi in zip(edges, edges[1:])]
        grid[feat] = np.unique(np.r_[seen, thirds, middles, seen[0] - 1, seen[-1] + 1, -np.inf, np.inf, np.nan])
    n = max(len(v) for v in grid.values())
    probe = pd.DataFrame({f: np.resize(v, n) for f, v in grid.items()})
    got = b.apply_woe(probe)
    pd.testing.assert_frame_equal(from_tables.apply_woe(probe), got)
    pd.testing.assert_frame_equal(from_file.apply_woe(probe), got)


@pytest.mark.parametrize("seed", range(6))
def test_seed_percentiles_equal_numpy(seed):
    # Every seeded cut point (the floor keeps them all) is numpy's nanpercentile, bit for bit,
    # except one at the maximum, above which no row lies.
    rng = np.random.default_rng(seed)
    n = int(rng.integers(10, 20000))
    x = [rng.normal(size=n) * 1e3, np.round(rng.exponential(size=n) * 5), rng.integers(-5, 5, n).astype(float),
         rng.normal(size=n) * 1e-300, rng.lognormal(size=n) ** 8, np.full(n, 0.1)][seed]
    x[rng.random(n) < 0.05] = np.nan
    n_init_bins = int(rng.integers(2, 120))
    df = pd.DataFrame({"x": x, "y": rng.integers(0, 2, n)})
    rec = B(["x"], "y", n_init_bins=n_init_bins, min_n_bins=10**6)._greedy_fit_one(df, "x")
    ref = np.unique(np.nanpercentile(x, np.linspace(0, 100, n_init_bins + 1)[1:-1]))
    ref = ref[ref < np.nanmax(x)]
    assert np.array(rec["edges"]).tobytes() == ref.tobytes()


class KeepCuts(B):
    """Refining with it keeps every cut point: the record's room is then worked out again from
    the training rows."""

    def _chi2_merge_one(self, df_normal, feat, edges, chi2_p, chi2_init_size):
        return list(edges)


def room_column(kind, rng, n):
    if kind == "signed zeros":   # equal values of both signs of zero, the first one negative
        return np.r_[-0.0, rng.choice([-0.0, 0.0, -1.0, 1.0, 2.5, -3.0], n - 1)]
    if kind == "integer ties":   # seed bins without rows between the cut points
        return rng.poisson(1.5, n).astype(float)
    if kind == "infinities":
        return np.where(rng.random(n) < 0.05, rng.choice([-np.inf, np.inf], n), rng.normal(size=n))
    return np.round(rng.normal(size=n), 2)  # rounded decimals


@pytest.mark.parametrize("kind, kwargs, fit_kw", [
    ("signed zeros", {}, {}),
    ("integer ties", {"n_init_bins": 40}, {}),   # more seed cut points than the vector compares take
    ("infinities", {"min_n_bins": 4}, {}),
    ("rounded", {}, {"chi2_binning": True, "chi2_p": 0.5, "chi2_init_size": 3000}),
])
def test_fitted_room_is_the_room_of_the_training_rows(kind, kwargs, fit_kw):
    # Fitting takes each cut point's room from the seed bins it counted; refining works it out
    # from the rows. Both give the same numbers, to the bit (which zero, too).
    rng = np.random.default_rng(11)
    n = 3000
    x = room_column(kind, rng, n)
    y = (rng.random(n) < 0.05 + 0.4 * np.argsort(np.argsort(x, kind="stable")) / n).astype(int)
    x[1 + rng.choice(n - 1, 60, replace=False)] = -9
    x[1 + rng.choice(n - 1, 40, replace=False)] = np.nan
    df = pd.DataFrame({"x": x, "y": y})
    b = KeepCuts(["x"], "y", special_values=[-9, np.nan], **kwargs).fit(df, **fit_kw)
    fitted = copy.deepcopy(b._results["x"])
    assert len(fitted["edges"]) >= 2
    refined = b.refine_chi2(df)._results["x"]
    assert refined["edges"] == fitted["edges"]
    assert np.array(fitted["edge_room"]).tobytes() == np.array(refined["edge_room"]).tobytes()
    assert fitted["edge_room"] == ref_room(df["x"][df["x"] != -9], fitted["edges"])


class Recording(B):
    def _compute_woe_single_bin(self, sub, total_bad, total_good):
        self.seen.append((list(sub.columns), sub.index.tolist()))
        return super()._compute_woe_single_bin(sub, total_bad, total_good)


def test_greedy_special_bins_reach_an_override():
    # The special groups are counted without frames only for the class's own statistics; an
    # override gets the rows of each group (the feature and the target, own index labels).
    df = pd.DataFrame({"x": [-1.0, 2, np.nan, 3, -1, 5] * 5, "other": "keep", "y": [1, 0, 0, 1, 1, 0] * 5},
                      index=np.arange(30) * 2)
    rec = B(["x"], "y", special_values=[np.nan, -1])._greedy_fit_one(df, "x")
    r = Recording(["x"], "y", special_values=[np.nan, -1])
    r.seen = []
    assert_records_equal(r._greedy_fit_one(df, "x"), rec)
    assert r.seen == [(["x", "y"], df.index[df["x"].isna()].tolist()), (["x", "y"], df.index[df["x"] == -1].tolist())]
    assert rec["sv_table"]["bin_label"].tolist() == ["[Missing]", "[sv=-1]"]


def test_greedy_argument_handling():
    df = pd.DataFrame({"c": ["a", "b"] * 10, "y": [0, 1] * 10})
    b = B(["c"], "y", cate_feats=["c"])
    assert b._greedy_fit_one(df, "c", True, 0.5, 1)["is_categorical"] is True
    with pytest.raises(TypeError, match=r"^Argument 'feat' has incorrect type \(expected str, got NoneType\)$"):
        b._greedy_fit_one(df, None)
    with pytest.raises(TypeError, match=r"^Argument 'chi2_init_size' has incorrect type \(expected int, got str\)$"):
        b._greedy_fit_one(df, "c", False, 0.9, "10")
    with pytest.raises(TypeError, match=r"takes from 3 to 6 positional arguments but 7 were given"):
        b._greedy_fit_one(df, "c", False, 0.9, 10, 1)


# ---------------------------------------------------------------- chi-square post-merge


def two_bins(counts0, counts1):
    """Rows at x = 0 and x = 1 with the given (bad, good) counts."""
    (b0, g0), (b1, g1) = counts0, counts1
    return pd.DataFrame({"x": [0.0] * (b0 + g0) + [1.0] * (b1 + g1),
                         "y": [1] * b0 + [0] * g0 + [1] * b1 + [0] * g1})


@pytest.mark.parametrize(
    "counts, p",
    [(((10, 90), (12, 88)), 0.65128), (((5, 95), (20, 80)), 0.0013406)],
)
def test_chi2_pair_p_value_decides_the_merge(counts, p):
    df = two_bins(*counts)
    b = B(["x"], "y", min_n_bins=1)
    # merged exactly when p >= 1 - chi2_p
    assert b._chi2_merge_one(df, "x", [0.5], 1 - p * 0.999, 1000) == []
    assert b._chi2_merge_one(df, "x", [0.5], 1 - p * 1.001, 1000) == [0.5]


def test_chi2_pure_bins_and_limits():
    b = B(["x"], "y", min_n_bins=1)
    pure = two_bins((0, 50), (0, 70))
    assert b._chi2_merge_one(pure, "x", [0.5], 0.999999, 1000) == [0.5]  # p = 0: never merged
    assert b._chi2_merge_one(pure, "x", [0.5], 1.0, 1000) == []         # unless alpha is 0
    edges = [0.5, 7, 9]
    assert B(["x"], "y", min_n_bins=4)._chi2_merge_one(pure, "x", edges, 1.0, 1000) == edges
    out = b._chi2_merge_one(pure, "x", edges, 1.0, 1000)
    assert out == [] and edges == [0.5, 7, 9] and out is not edges
    with pytest.raises(TypeError, match=r"expected list, got tuple"):
        b._chi2_merge_one(pure, "x", (0.5,), 0.9, 10)
    with pytest.raises(ValueError, match="bins must increase monotonically"):
        b._chi2_merge_one(pure, "x", [0.7, 0.5], 0.9, 10)


@pytest.mark.parametrize(
    "n_bad, n_good, n_nan, size",
    [(25, 1975, 0, 1000), (1, 2000, 0, 1000), (140, 1260, 100, 1000), (50, 950, 0, 1000)],
)
def test_chi2_sampling_matches_reference(n_bad, n_good, n_nan, size):
    rng = np.random.default_rng(n_bad)
    n = n_bad + n_good + n_nan
    y = np.r_[np.ones(n_bad), np.zeros(n_good), np.full(n_nan, np.nan)]
    rng.shuffle(y)
    x = np.round(rng.normal(size=n) + np.nan_to_num(y) * 0.3, 3)
    df = pd.DataFrame({"x": x, "y": y}, index=rng.permutation(n) + 100)
    b = B(["x"], "y", min_n_bins=1)
    edges = np.unique(np.percentile(x, np.linspace(0, 100, 16)[1:-1])).tolist()
    assert b._chi2_merge_one(df, "x", edges, 0.8, size) == ref_chi2(b, df, "x", edges, 0.8, size)


# ---------------------------------------------------------------- categorical binning


@pytest.mark.parametrize(
    "cats, expected",
    [
        ([3, 1, 2], [1, 2, 3]), (["b", "a", "C"], ["C", "a", "b"]), ([10, 9, "x"], [10, 9, "x"]),
        (["10", "9", "2"], ["10", "2", "9"]), ([1, "1", 0.5, True], [0.5, 1, "1", True]), ([], []),
    ],
)
def test_sort_categories(cats, expected):
    given = list(cats)
    out = B._sort_categories(given)
    assert out == expected and [type(v) for v in out] == [type(v) for v in expected]
    assert given == cats and out is not given


def test_sort_categories_errors():
    with pytest.raises(TypeError, match=r"^Argument 'cats' has incorrect type \(expected list, got tuple\)$"):
        B._sort_categories((1, 2))


def test_categorical_fit_by_hand():
    df = pd.DataFrame({"c": ["b", "a", "b", None, "a", "b", -1, None],
                       "y": [1, 0, 0, 1, 0, 1, 0, 0]})
    b = B([], "y", special_values=[-1], cate_feats=["c"])
    rec = b._categorical_fit_one(df, "c")
    assert list(rec) == ["edges", "woe_table", "sv_table", "iv", "is_monotonic", "n_bins", "is_categorical",
                         "categories"]
    t = rec["woe_table"]
    assert list(t.columns) == CAT_COLS
    assert t["bin_label"].tolist() == ["-1", "a", "b"] and rec["categories"] == [-1, "a", "b"]
    assert t[["bin", "n", "bad", "good"]].values.tolist() == [[0, 1, 0, 1], [1, 2, 0, 2], [2, 3, 2, 1]]
    eps = 1e-6
    woe_b = math.log((2 / (2 + eps) + eps) / (1 / (4 + eps) + eps))
    assert t["woe"].iloc[2] == woe_b
    sv = rec["sv_table"]  # [Missing] takes shares of all rows: 3 bads, 5 goods
    assert sv["bin_label"].tolist() == ["[Missing]"] and math.isnan(sv["sv"].iloc[0])
    assert sv["pct_bad"].iloc[0] == 1 / (3 + eps) and sv["pct_good"].iloc[0] == 1 / (5 + eps)
    assert rec["iv"] == round(float(t["iv"].sum()) + float(sv["iv"].sum()), 6)
    assert rec["is_monotonic"] == B._is_monotone(t["woe"].to_numpy()) and rec["n_bins"] == 3
    assert rec["edges"] == [] and rec["is_categorical"] is True


@pytest.mark.parametrize(
    "values, labels, n_bins, sv_rows",
    [
        ([1, 2, 1, 2, 2], ["1", "2"], 2, 0),
        ([1, 2, np.nan, 2, 1], ["1.0", "2.0"], 2, 1),            # integer codes beside missing values
        ([1, "1", "A", 2, "B"], ["1", "1", "2", "A", "B"], 5, 0),  # mixed: ordered by text, equal texts kept
        ([np.nan, None, np.nan], [], 0, 1),                       # every value missing
        (["only"] * 4, ["only"], 1, 0),
    ],
)
def test_categorical_fit_shapes(values, labels, n_bins, sv_rows):
    df = pd.DataFrame({"c": pd.Series(values, dtype=object if any(isinstance(v, str) or v is None
                                                                   for v in values) else None),
                       "y": [i % 2 for i in range(len(values))]})
    b = B([], "y", cate_feats=["c"])
    rec = b._categorical_fit_one(df, "c")
    assert rec["woe_table"]["bin_label"].tolist() == labels
    assert rec["n_bins"] == n_bins and len(rec["sv_table"]) == sv_rows
    if n_bins <= 1:
        assert rec["is_monotonic"] is True
    if sv_rows == 0:
        assert rec["sv_table"].shape == (0, 0)
    empty = b._categorical_fit_one(df.iloc[:0], "c")
    assert list(empty["woe_table"].columns) == CAT_COLS and len(empty["woe_table"]) == 0
    assert empty["iv"] == 0.0 and empty["n_bins"] == 0 and empty["categories"] == []


def test_categorical_matches_per_category_reference():
    df = make_frame(2)
    b = B([], "y", cate_feats=["grade", "tenure"])
    for feat in ("grade", "tenure"):
        rec = b._categorical_fit_one(df, feat)
        normal = df[df[feat].notna()]
        nb, ng = float(normal["y"].sum()), float((normal["y"] == 0).sum())
        rows = [dict(bin=i, cat_value=c, bin_label=str(c),
                     **b._compute_woe_single_bin(normal[normal[feat] == c], nb, ng))
                for i, c in enumerate(B._sort_categories(list(normal[feat].unique())))]
        pd.testing.assert_frame_equal(rec["woe_table"], pd.DataFrame(rows, columns=CAT_COLS), check_exact=True)


def _text_cells(fresh):
    """Text cells with missing values first, among and after them; one object per distinct text, or
    a new object for every cell (as text read or converted row by row comes)."""
    rng = np.random.default_rng(5)
    texts = ["grade A", "grade B", "", "中文", "grade A ", "z"]
    picks = rng.integers(0, len(texts), 300)
    cells = ["".join([texts[k][:1], texts[k][1:]]) if fresh else texts[k] for k in picks]
    for i in (0, 1, 57, 58, 120, 299):
        cells[i] = None
    return cells, (rng.random(300) < 0.35).astype(int)


TEXT_DTYPES = [pd.StringDtype("python")] + (["str"] if pd.__version__ >= "3" else [])


@pytest.mark.parametrize("dtype", TEXT_DTYPES, ids=str)
@pytest.mark.parametrize("rows", ["fresh", "shared", "all missing", "no missing", "empty", "mostly distinct"])
def test_categorical_text_dtype_fits_as_object_cells(dtype, rows):
    # A text column of pandas' string dtype fits as the same cells held as objects do: the same
    # categories (as str), bins, counts, WOE and missing-value bin.
    cells, y = _text_cells(rows == "fresh")
    if rows == "all missing":
        cells = [None] * len(cells)
    elif rows == "no missing":
        cells = [c if c is not None else "grade B" for c in cells]
    elif rows == "mostly distinct":  # thousands of texts, a new object in every cell
        ids = np.random.default_rng(6).integers(0, 6000, 9000)
        cells = [None if k % 997 == 0 else f"id {k}" for k in ids]
        y = (ids % 3 == 0).astype(int)
    df = pd.DataFrame({"c": pd.Series(cells, dtype=dtype), "y": y})
    if rows == "empty":
        df = df.iloc[:0]
    as_objects = df.assign(c=df["c"].astype(object).where(df["c"].notna(), None))
    b = B([], "y", cate_feats=["c"])
    got, want = b._categorical_fit_one(df, "c"), b._categorical_fit_one(as_objects, "c")
    assert list(got) == list(want)
    assert got["categories"] == want["categories"] and all(type(c) is str for c in got["categories"])
    pd.testing.assert_frame_equal(got["woe_table"], want["woe_table"], check_exact=True)
    assert len(got["sv_table"]) == len(want["sv_table"]) == (0 if rows in ("no missing", "empty") else 1)
    pd.testing.assert_frame_equal(got["sv_table"], want["sv_table"], check_exact=True)
    assert (got["iv"], got["is_monotonic"], got["n_bins"]) == (want["iv"], want["is_monotonic"], want["n_bins"])
    if rows != "empty":  # and their WOE are applied alike, unseen texts included
        fitted = B([], "y", cate_feats=["c"]).fit(as_objects.iloc[::2])
        woe = fitted.apply_woe(df)["c_woe"]
        pd.testing.assert_series_equal(woe, fitted.apply_woe(as_objects)["c_woe"], check_exact=True)


# ---------------------------------------------------------------- row-to-bin assignment


def test_assign_normal_bins():
    b = B(["x"], "y")
    sub = pd.DataFrame({"x": [5.0, 5.000001, np.nan, -np.inf, 1.0, np.inf]}, index=list("abcdef"))
    numeric = {"edges": [5.0]}
    got = b._assign_normal_bins(sub, "x", numeric, [5.0])
    ref = pd.cut(sub["x"], [-np.inf, 5.0, np.inf], labels=False, right=True, include_lowest=True)
    pd.testing.assert_series_equal(got, ref)
    assert got.tolist()[:2] == [0, 1] and got["d"] == 0 and got["f"] == 1  # -inf lowest, +inf highest
    full = b._assign_normal_bins(sub.iloc[[0, 1, 4]], "x", numeric, [2.0, 5.0])
    assert full.dtype == np.int64 and full.tolist() == [1, 2, 0]
    zeros = b._assign_normal_bins(sub, "x", numeric, [])
    assert zeros.tolist() == [0] * 6 and zeros.index.tolist() == list("abcdef")
    empty = b._assign_normal_bins(sub.iloc[:0], "x", numeric, [1.0])
    assert empty.dtype == np.float64 and len(empty) == 0
    with pytest.raises(TypeError, match=r"Argument 'vr' has incorrect type \(expected dict, got list\)"):
        b._assign_normal_bins(sub, "x", [], [])


def test_category_to_bin_map_and_assignment():
    fitted = {"woe_table": pd.DataFrame({"bin": [0, 1, 2], "cat_value": ["a", "b", np.nan]}), "is_categorical": True}
    assert B._cat_to_bin_map(fitted) == {"a": 0, "b": 1}
    extended = {"woe_table": pd.DataFrame({
        "bin": [0, 1, 2],
        "cat_value": [np.nan, "z", 1],
        "cat_members": [["a", "b", None], "not a list", ("c", 1.0)],
    }), "is_categorical": True}
    assert B._cat_to_bin_map(extended) == {"a": 0, "b": 0, "z": 1, "c": 2, 1: 2}
    assert B._cat_to_bin_map({"woe_table": pd.DataFrame({"bin": [0]})}) == {}
    sub = pd.DataFrame({"g": ["a", "c", "q", None, "b"]})
    got = B([], "y")._assign_normal_bins(sub, "g", extended, [9.0])
    assert got.tolist()[:2] == [0.0, 2.0] and np.isnan(got.tolist()[2]) and np.isnan(got.tolist()[3])
    with pytest.raises(KeyError):
        B._cat_to_bin_map({})


# ---------------------------------------------------------------- fit driver


@pytest.fixture
def frame():
    return make_frame(11, n=3000)


FEATS = ["score", "income", "tenure", "wave"]


def fitted(frame, **fit_kwargs):
    b = B(FEATS, "y", special_values=[-1, -100, np.nan], cate_feats=["grade"])
    return b.fit(frame, **fit_kwargs)


def test_fit_records_equal_reference_and_log_lines(frame, caplog, capsys):
    caplog.set_level(logging.INFO, logger="Velmora.WOE.Stepforge")
    b = B(FEATS, "y", special_values=[-1, -100, np.nan], cate_feats=["grade"])
    assert b.fit(frame) is b
    assert list(b._results) == FEATS + ["grade"] and b._is_fitted is True
    for feat in FEATS + ["grade"]:
        assert_records_equal(b._results[feat], ref_greedy(b, frame, feat))
    assert b._train_n == 3000 and b._bad_rate == frame["y"].mean()
    assert (b._chi2_binning, b._chi2_p, b._chi2_init_size) == (False, 0.99, 1000)
    lines = [r.getMessage() for r in caplog.records]
    assert lines[0] == "[MonotoneWOEBinner] 开始拟合 5 个特征， special_values=[-1, -100, nan]， cate_feats=1个 ..."
    r = b._results["score"]
    assert lines[1] == (f"  ✓ {'score':<40} | n_bins={r['n_bins']} | sv_bins=1 | IV={r['iv']:.4f} "
                        f"| mono={r['is_monotonic']}")
    assert lines[5].startswith("  ✓ grade" + " " * 35 + " | n_bins=5 | sv_bins=1 | CATE | IV=")
    n_mono = sum(rec["is_monotonic"] for rec in b._results.values())
    assert lines[-1] == f"[MonotoneWOEBinner] 拟合完成 (greedy): {n_mono}/5 个特征单调"
    assert len(lines) == 7 and capsys.readouterr().out == ""
    assert all(r.levelno == logging.INFO for r in caplog.records)


class Failing(B):
    def _greedy_fit_one(self, df, feat, chi2_binning=False, chi2_p=0.99, chi2_init_size=1000):
        if feat == "income":
            raise ValueError("bad income")
        return super()._greedy_fit_one(df, feat, chi2_binning, chi2_p, chi2_init_size)


@pytest.mark.parametrize("n_jobs", [1, 2])
def test_failing_feature_is_logged_and_others_go_on(frame, caplog, capsys, n_jobs):
    caplog.set_level(logging.INFO, logger="Velmora.WOE.Stepforge")
    b = Failing(FEATS, "y", special_values=[-1], cate_feats=["grade"])
    b._results["income"] = {"is_monotonic": False, "iv": 0.0, "n_bins": 1, "sv_table": pd.DataFrame()}
    b.fit(frame, chi2_binning=True, chi2_p=0.9, chi2_init_size=500, n_jobs=n_jobs)
    lines = [r.getMessage() for r in caplog.records]
    assert lines[0].endswith("， chi2_binning=True (p=0.9, sample=500) ...")
    assert lines[2] == "  ✗ income: 拟合失败 — bad income"
    assert [ln.split()[1].rstrip(":") for ln in lines[1:6]] == ["score", "income", "tenure", "wave", "grade"]
    out = capsys.readouterr().out
    assert out.startswith("Traceback (most recent call last):") and out.endswith("ValueError: bad income\n\n")
    assert list(b._results) == ["income", "score", "tenure", "wave", "grade"]
    assert b._results["income"]["n_bins"] == 1  # the earlier record stays
    assert lines[-1].startswith("[MonotoneWOEBinner] 拟合完成 (greedy+chi2): ") and lines[-1].endswith("/5 个特征单调")


def test_pool_fit_equals_serial_fit(frame):
    serial = fitted(frame)
    pooled = fitted(frame, n_jobs=3)
    assert list(pooled._results) == list(serial._results)
    for feat, rec in serial._results.items():
        assert_records_equal(pooled._results[feat], rec)
    assert pooled._is_fitted is True
    assert sf._pool_frames == {}  # the frame is registered only while its pool runs
    back = pickle.loads(pickle.dumps(pooled))
    assert_records_equal(back._results["grade"], serial._results["grade"])
    assert copy.copy(pooled)._results is pooled._results


class InlineExecutor:
    """Runs each task at once and hands the futures back last-submitted first."""

    instances = []

    def __init__(self, max_workers=None, mp_context=None):
        self.max_workers, self.mp_context, self.chunks, self.payload_binners = max_workers, mp_context, [], []
        self.payload_frames = []
        InlineExecutor.instances.append(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.exited = exc
        return False

    def shutdown(self, wait=True):
        self.exited = wait

    def submit(self, fn, payload):
        assert fn is sf._chunk_fit_worker
        self.chunks.append(payload[2])
        self.payload_binners.append(payload[0])
        self.payload_frames.append(payload[1])
        fut = concurrent.futures.Future()
        fut.set_result(fn(pickle.loads(pickle.dumps(payload))))
        return fut


@pytest.mark.parametrize(
    "n_jobs, cpus, usable, sizes, max_workers",
    # never more processes than chunks, nor than the processors this process may use
    # (its affinity mask; the processor count where the platform has none); the chunks
    # are cut by n_jobs all the same
    [(3, 8, 64, [4, 4, 2], 3), (16, 8, 64, [1] * 10, 10), (4, 8, 64, [3, 3, 3, 1], 4), (-1, 2, 64, [5, 5], 2),
     (-1, None, 64, [10], 1), (2.9, 8, 64, [5, 5], 2), (4, 8, 2, [3, 3, 3, 1], 2), (16, 8, None, [1] * 10, 8),
     (4, None, None, [3, 3, 3, 1], 1)],
)
def test_pool_chunks(monkeypatch, n_jobs, cpus, usable, sizes, max_workers):
    monkeypatch.setattr(sf, "ProcessPoolExecutor", InlineExecutor)
    monkeypatch.setattr(sf, "as_completed", lambda fs: list(reversed(fs)))
    monkeypatch.setattr(sf.os, "cpu_count", lambda: cpus)
    if usable is None:
        monkeypatch.delattr(sf.os, "sched_getaffinity", raising=False)
    else:
        monkeypatch.setattr(sf.os, "sched_getaffinity", lambda pid: set(range(usable)), raising=False)
    InlineExecutor.instances.clear()
    names = [f"f{i}" for i in range(10)]
    rng = np.random.default_rng(0)
    df = pd.DataFrame({n: rng.normal(size=200) for n in names})
    df["y"] = (rng.random(200) < 0.3).astype(int)
    b = B(names, "y")
    b._results = {"old": {"is_monotonic": True, "iv": 0.1, "n_bins": 2, "sv_table": pd.DataFrame()}}
    b.fit(df, n_jobs=n_jobs)
    ex = InlineExecutor.instances[0]
    assert ex.max_workers == max_workers and [len(c) for c in ex.chunks] == sizes
    assert sum(ex.chunks, []) == names
    lite = ex.payload_binners[0]
    assert lite is not b and lite._results == {} and lite._is_fitted is False
    # forked workers inherit the frame: the tasks carry the key it is registered under while the
    # pool runs, and the pool is shut down waiting for its processes once every result is in
    assert ex.mp_context.get_start_method() == "fork" and ex.exited is True
    assert len(set(ex.payload_frames)) == 1 and type(ex.payload_frames[0]) is int
    assert sf._pool_frames == {}
    assert list(b._results) == ["old"] + names
    serial = B(names, "y").fit(df)
    for n in names:
        assert_records_equal(b._results[n], serial._results[n])


def test_pool_without_fork_sends_the_frame(monkeypatch):
    # where workers are not forked (macOS, Windows) every task carries the frame itself
    monkeypatch.setattr(sf, "ProcessPoolExecutor", InlineExecutor)
    monkeypatch.setattr(sys, "platform", "darwin")
    InlineExecutor.instances.clear()
    df = pd.DataFrame({"x": np.arange(40.0), "z": np.arange(40.0) % 7, "y": [0, 1] * 20})
    b = B(["x", "z"], "y").fit(df, n_jobs=2)
    ex = InlineExecutor.instances[0]
    assert ex.mp_context is None and all(f is df for f in ex.payload_frames) and len(ex.payload_frames) == 2
    serial = B(["x", "z"], "y").fit(df)
    for n in ("x", "z"):
        assert_records_equal(b._results[n], serial._results[n])


def test_n_jobs_true_is_serial_and_empty_fit(monkeypatch, caplog):
    caplog.set_level(logging.INFO, logger="Velmora.WOE.Stepforge")
    monkeypatch.setattr(sf, "ProcessPoolExecutor", InlineExecutor)
    InlineExecutor.instances.clear()
    df = pd.DataFrame({"x": np.arange(30.0), "y": [0, 1, 1] * 10})
    B(["x"], "y").fit(df, n_jobs=True)
    assert InlineExecutor.instances == []
    empty = B([], "y").fit(df, n_jobs=2)
    assert empty._is_fitted is True and empty._results == {}
    assert InlineExecutor.instances[0].chunks == []
    assert caplog.records[-1].getMessage() == "[MonotoneWOEBinner] 拟合完成 (greedy): 0/0 个特征单调"


def test_refit_keeps_other_records_and_dedups_names(frame, caplog):
    caplog.set_level(logging.INFO, logger="Velmora.WOE.Stepforge")
    b = B(["score", "grade"], "y", cate_feats=["grade", "grade"])
    b.fit(frame)
    assert list(b._results) == ["score", "grade"] and b._results["grade"]["is_categorical"] is True
    assert caplog.records[0].getMessage().startswith("[MonotoneWOEBinner] 开始拟合 2 个特征， cate_feats=2个")
    b.feature_cols = ["wave"]
    b.cate_feats = []
    b.fit(frame)
    assert list(b._results) == ["score", "grade", "wave"]
    assert caplog.records[-1].getMessage().endswith("/3 个特征单调")


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"n_jobs": "2"}, TypeError, "Argument 'n_jobs' has incorrect type (expected int, got str)"),
        ({"chi2_init_size": None}, TypeError, "Argument 'chi2_init_size' has incorrect type (expected int, got NoneType)"),
        ({"chi2_p": "x"}, TypeError, "must be real number, not str"),
    ],
)
def test_fit_argument_errors(frame, kwargs, error, message):
    b = B(["score"], "y")
    with pytest.raises(error) as err:
        b.fit(frame, **kwargs)
    assert str(err.value) == message
    assert not hasattr(b, "_train_n") and b._is_fitted is False


def test_fit_column_checks_and_n_jobs_zero(frame, caplog):
    caplog.set_level(logging.INFO, logger="Velmora.WOE.Stepforge")
    b = B(["nope", "score", "gone"], "y", cate_feats=["grade", "zip"])
    with pytest.raises(ValueError) as err:
        b.fit(frame)
    assert str(err.value) == "以下特征列不在 DataFrame 中: ['nope', 'gone', 'zip']"
    with pytest.raises(ValueError) as err:
        B(["score"], "target").fit(frame)
    assert str(err.value) == "目标列 'target' 不在 DataFrame 中"
    assert not hasattr(b, "_train_n") and caplog.records == []

    b = B(["score"], "y")
    with pytest.raises(ValueError) as err:
        b.fit(frame, chi2_binning=1, n_jobs=0)
    assert str(err.value) == "n_jobs 不能为 0；请使用正整数或 -1（全部核心）"
    assert b._train_n == 3000 and b._chi2_binning is True and b._results == {} and b._is_fitted is False
    assert [r.getMessage() for r in caplog.records] == [
        "[MonotoneWOEBinner] 开始拟合 1 个特征， chi2_binning=True (p=0.99, sample=1000) ..."]


@pytest.mark.parametrize(
    "target, error, message",
    [
        ([0] * 30, ValueError, "target column 'bad' has only one class: 0; fitting needs both bads (1) and goods (0)"),
        ([1.0, np.nan] * 15, ValueError,
         "target column 'bad' has only one class: 1.0; fitting needs both bads (1) and goods (0)"),
        (pd.array([pd.NA] + [1] * 29, dtype="Int64"), ValueError,
         "target column 'bad' has only one class: 1; fitting needs both bads (1) and goods (0)"),
        # the text column's dtype as pandas names it: object, or str from pandas 3 on
        (["good", "bad"] * 15, TypeError,
         "target column 'bad' is not numeric (dtype {}): it must hold 1 for a bad and 0 for a good"),
        (pd.Categorical([0, 1] * 15), TypeError,
         "target column 'bad' is not numeric (dtype category): it must hold 1 for a bad and 0 for a good"),
    ],
)
def test_fit_target_checks(target, error, message, caplog):
    # At entry, before anything is recorded; the message never quotes the column's values.
    caplog.set_level(logging.INFO, logger="Velmora.WOE.Stepforge")
    df = pd.DataFrame({"x": np.arange(30.0), "bad": target})
    b = B(["x"], "bad")
    with pytest.raises(error) as err:
        b.fit(df, chi2_binning=True, n_jobs=2)
    assert str(err.value) == message.format(df["bad"].dtype)
    assert not hasattr(b, "_train_n") and b._is_fitted is False and caplog.records == []


def test_fit_target_checks_pass_two_classes_and_no_value():
    df = pd.DataFrame({"x": np.arange(30.0), "bad": [0.0, 1.0, np.nan] * 10})
    assert B(["x"], "bad").fit(df)._results["x"]["n_bins"] >= 1
    # No row, no bin: refused by the frame's name before anything is recorded.
    empty = B(["x"], "bad")
    with pytest.raises(ValueError, match="^df has no rows$"):
        empty.fit(df.iloc[:0])
    assert empty._is_fitted is False and not hasattr(empty, "_train_n")


def test_fit_without_scipy(frame, monkeypatch):
    monkeypatch.setitem(sys.modules, "scipy.stats", None)
    b = B(["score"], "y")
    with pytest.raises(ImportError) as err:
        b.fit(frame, chi2_binning=True)
    assert str(err.value) == "chi2_binning=True 需要 scipy，请先安装: pip install scipy"
    assert not hasattr(b, "_train_n")
    b.fit(frame)  # not looked for without the post-merge
    assert b._is_fitted is True


def test_failure_raised_by_the_binner_itself_is_caught(caplog, capsys):
    # eps = 0 and a category without bads: the logarithm fails inside the binner, with no
    # Python frame of its own to show; the feature is still reported and skipped.
    caplog.set_level(logging.INFO, logger="Velmora.WOE.Stepforge")
    df = pd.DataFrame({"x": np.arange(8.0), "c": list("aabbaabb"), "y": [0, 0, 1, 0, 0, 0, 1, 1]})
    b = B(["x"], "y", eps=0, cate_feats=["c"])
    b.fit(df)
    lines = [r.getMessage() for r in caplog.records]
    assert lines[2] == "  ✗ c: 拟合失败 — math domain error"
    assert capsys.readouterr().out.endswith("ValueError: math domain error\n\n")
    assert list(b._results) == ["x"] and b._is_fitted is True
    ok, err = sf._chunk_fit_worker((B(["x"], "y", eps=0, cate_feats=["c"]), df, ["x", "c"], False, 0.99, 1000))
    assert list(ok) == ["x"] and str(err["c"][0]) == "math domain error"
    assert err["c"][1].endswith("ValueError: math domain error\n")


class ThroughMethod(B):
    """Fits each feature through the Python method, as any override does."""

    def _greedy_fit_one(self, df, feat, chi2_binning=False, chi2_p=0.99, chi2_init_size=1000):
        return super()._greedy_fit_one(df, feat, chi2_binning, chi2_p, chi2_init_size)


def odd_frame():
    """Signed zeros, infinities, float32, Decimal objects, a text feature, a feature whose
    lowest values hold no bad (with eps=0 its logarithm fails inside the binner) and a
    target of floats with missing values: every path a feature takes."""
    df = make_frame(5, n=1500)
    rng = np.random.default_rng(5)
    z = np.round(rng.normal(0, 1, len(df)), 1)
    z[z == 0] = np.where(rng.random(int((z == 0).sum())) < 0.5, 0.0, -0.0)
    df["zero"] = z
    df["f32"] = df["wave"].astype(np.float32)
    df["dec"] = pd.Series([decimal.Decimal(str(v)) for v in np.round(rng.normal(0, 1, len(df)), 2)], dtype=object)
    df["text"] = rng.choice(["1", "2"], len(df)).astype(object)
    df["pure"] = np.arange(len(df), dtype=float)
    df.loc[df.index[:200], "y"] = 0
    df["y"] = df["y"].astype(float)
    df.loc[df.index[200:210], "y"] = np.nan
    return df


@pytest.mark.parametrize("n_jobs", [1, 2])
@pytest.mark.parametrize("settings, fit_kwargs", [
    ({}, {}),
    ({}, {"chi2_binning": True, "chi2_init_size": 300}),
    ({"eps": 0}, {}),
])
def test_fit_equals_fit_through_the_method(n_jobs, settings, fit_kwargs, caplog, capsys):
    # fit does the class's own per-feature work without calling the method, and reads the
    # target once for all features: records, log lines and printed failures stay those of
    # the call through the method, an exception raised inside the binner included.
    caplog.set_level(logging.INFO, logger="Velmora.WOE.Stepforge")
    df = odd_frame()
    feats = ["score", "income", "tenure", "wave", "zero", "f32", "dec", "text", "pure"]
    runs = []
    for cls in (B, ThroughMethod):
        caplog.clear()
        b = cls(feats, "y", special_values=[-1, -100, np.nan], cate_feats=["grade"], **settings)
        b.fit(df, n_jobs=n_jobs, **fit_kwargs)
        runs.append((b._results, [r.getMessage() for r in caplog.records], capsys.readouterr().out))
    (own, own_log, own_out), (ref, ref_log, ref_out) = runs
    assert list(own) == list(ref)
    for feat in ref:
        assert_records_equal(own[feat], ref[feat])
    assert own_log == ref_log
    # The printed tracebacks differ only by the override's own frame.
    own_printed, ref_printed = own_out.split("\n\n"), ref_out.split("\n\n")
    assert len(own_printed) == len(ref_printed) > 1
    for mine, theirs in zip(own_printed, ref_printed):
        assert theirs.endswith(mine) and not mine.startswith("Traceback")
    assert any(line.startswith("  ✗ text: 拟合失败 — column 'text' is not numeric (dtype ") for line in own_log)
    if settings:
        assert "  ✗ pure: 拟合失败 — math domain error" in own_log
        assert "ValueError: math domain error\n" in own_out


def rewrite_target(df):
    df.loc[df.index[:1500], "y"] = 1.0


def add_rows(df):
    n = len(df)
    for i in range(200):
        df.loc[n + i] = [700.0 + i, 9000.0 + i, 3.0, 0.5, "A", 1.0]


class ChangesFrame(B):
    """Changes the frame in place once its categorical feature is fitted."""

    change = None

    def _categorical_fit_one(self, df, feat):
        rec = super()._categorical_fit_one(df, feat)
        type(self).change(df)
        return rec


@pytest.mark.parametrize("change, later_sees_change", [(rewrite_target, False), (add_rows, True)])
def test_fit_target_read_once_is_its_own(change, later_sees_change):
    # The target fit reads for its numeric features is its own copy for the whole call: a
    # write into the frame's target while fit runs (here by an override between two numeric
    # features) reaches neither the values nor the totals of later features; a frame that
    # has gained rows is read anew, as each feature reads it.
    df = make_frame(7)
    df["y"] = df["y"].astype(float)
    given, changed = df.copy(), df.copy()
    change(changed)
    cls = type("Changes", (ChangesFrame,), {"change": staticmethod(change)})
    settings = dict(special_values=[-1, -100], cate_feats=["grade"])
    b = cls(["score", "grade", "income"], "y", **settings)
    b.fit(df)
    pd.testing.assert_frame_equal(df, changed)
    for feat, frame in [("score", given), ("grade", given), ("income", changed if later_sees_change else given)]:
        ref = B([feat], "y", **settings)
        ref.fit(frame)
        assert_records_equal(b._results[feat], ref._results[feat])


def test_chunk_fit_worker_payload():
    with pytest.raises(ValueError, match=r"^not enough values to unpack \(expected 6, got 2\)$"):
        sf._chunk_fit_worker((1, 2))
    assert pickle.loads(pickle.dumps(sf._chunk_fit_worker)) is sf._chunk_fit_worker
    df = pd.DataFrame({"x": np.arange(40.0), "y": [0, 1] * 20})
    ok, err = sf._chunk_fit_worker((B(["x"], "y"), df, ["x", "missing"], False, 0.99, 1000))
    assert list(ok) == ["x"] and list(err) == ["missing"]
    exc, text = err["missing"]
    assert isinstance(exc, KeyError) and text.startswith("Traceback") and "KeyError" in text
    # a frame key is only found in a worker forked while that frame was registered
    with pytest.raises(RuntimeError, match="^the training frame of this pool task is not in this process"):
        sf._chunk_fit_worker((B(["x"], "y"), 7, ["x"], False, 0.99, 1000))


def _asan_runtime_loaded():
    try:
        return hasattr(ctypes.CDLL(None), "__asan_init")
    except OSError:
        return False


# GCC 12's AddressSanitizer runtime (CI's sanitizer leg) does not hold its allocator's locks across
# fork(): a pool worker forked while the other thread allocates in a kernel can inherit a held lock
# and wait for it forever, and the fit with it. The C library's allocator is safe across fork, so
# the main leg's build runs this test.
@pytest.mark.skipif(_asan_runtime_loaded(), reason="MonotoneWOEBinner.fit(n_jobs=2) from two threads at once: "
                    "the AddressSanitizer runtime's allocator is not safe across fork() beside other threads")
def test_concurrent_pool_fits_each_bin_their_own_frame():
    # Two threads fit two frames at once, each in a forked pool: every worker must find the
    # frame of its own call, never the other one's.
    rng = np.random.default_rng(3)
    frames = []
    for shift in (0.0, 5.0):
        x = rng.normal(size=(400, 2)) + shift
        y = (rng.random(400) < 0.3).astype(int)
        frames.append(pd.DataFrame({"a": x[:, 0], "b": x[:, 1], "y": y}))
    expected = [B(["a", "b"], "y").fit(df)._results for df in frames]
    start = threading.Barrier(2)
    got = [[], []]

    def run(i):
        start.wait()
        for _ in range(3):
            got[i].append(B(["a", "b"], "y").fit(frames[i], n_jobs=2)._results)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i in range(2):
        assert len(got[i]) == 3
        for results in got[i]:
            assert results["a"]["edges"] == expected[i]["a"]["edges"]
            assert_records_equal(results["b"], expected[i]["b"])
    assert sf._pool_frames == {}


@pytest.mark.parametrize("call", ["fit", "refine_chi2", "refine_dtree"])
def test_pool_task_failing_as_a_whole_stores_nothing(call, monkeypatch):
    df = pd.DataFrame({"x": np.arange(40.0), "z": np.arange(40.0) % 7, "y": [0, 1] * 20})
    b = B(["x", "z"], "y")
    if call != "fit":
        b.fit(df)
    before = copy.deepcopy(b._results)
    b.hook = lambda: None  # a binner that cannot be sent to a worker
    with pytest.raises(Exception) as unpicklable:
        pickle.dumps(b)  # the pool's own error for it, whose type and text vary between Python versions
    if sys.platform != "darwin" and "fork" in multiprocessing.get_all_start_methods():
        # forked workers: it is refused before any is forked beside the caller's threads
        monkeypatch.setattr(sf, "ProcessPoolExecutor", lambda *a, **k: pytest.fail("a pool was started"))
    with pytest.raises(type(unpicklable.value), match=re.escape(str(unpicklable.value))):
        getattr(b, call)(df, n_jobs=2)
    assert b._train_n == 40
    if call == "fit":
        assert b._results == {} and b._is_fitted is False
    else:
        assert b._is_fitted is True
        for name, rec in before.items():
            assert_records_equal(b._results[name], rec)


# ------------------------------------------------- pooled calls end their workers

POOL_TASKS = {"fit": "_chunk_fit_worker", "refine_chi2": "_chunk_chi2_worker", "refine_dtree": "_chunk_dtree_worker"}


def _failing_task(payload):
    raise ValueError("task failed")


def pooled_call(call, task_fails):
    """One pooled call (n_jobs=2) on a small frame; with task_fails every task of the pool raises."""
    rng = np.random.default_rng(5)
    df = pd.DataFrame({"a": rng.normal(size=300), "b": rng.normal(size=300)})
    df["y"] = (rng.random(300) < 0.2 + 0.3 * (df["a"] > 0)).astype(int)
    b = B(["a", "b"], "y")
    if call != "fit":
        b.fit(df)
    task = getattr(sf, POOL_TASKS[call])
    if task_fails:
        setattr(sf, POOL_TASKS[call], _failing_task)  # forked workers see the module as it is now
    try:
        getattr(b, call)(df, n_jobs=2)
    except ValueError as err:
        if not task_fails or str(err) != "task failed":
            raise
    else:
        assert not task_fails, "the failing task was not reported"
    finally:
        setattr(sf, POOL_TASKS[call], task)


def _pooled_call_in_own_group(call, task_fails):
    os.setpgid(0, 0)  # the test can then end this process and any pool workers it leaves behind
    logging.disable(logging.CRITICAL)  # the worker goes from the pooled call straight to its exit
    pooled_call(call, task_fails)


CALLS = [(call, fails) for call in POOL_TASKS for fails in (False, True)]


@pytest.mark.parametrize("call, task_fails", CALLS)
def test_pooled_call_returns_with_its_workers_ended(call, task_fails):
    before = set(multiprocessing.active_children())
    pooled_call(call, task_fails)
    assert set(multiprocessing.active_children()) <= before


@pytest.mark.parametrize("call, task_fails", CALLS)
def test_pooled_call_in_a_forked_worker_lets_it_exit(call, task_fails):
    # A forked multiprocessing worker ends with os._exit: a pool still winding down then is
    # never stopped, its processes wait for work forever and the worker is never seen to end.
    proc = multiprocessing.get_context("fork").Process(target=_pooled_call_in_own_group, args=(call, task_fails))
    proc.start()
    try:
        proc.join(timeout=30)
        # the sentinel is closed once the worker and every process it forked have ended
        assert multiprocessing.connection.wait([proc.sentinel], 0)
        assert not proc.is_alive() and proc.exitcode == 0
    finally:
        if not multiprocessing.connection.wait([proc.sentinel], 0):
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                proc.kill()
            proc.join(timeout=10)
