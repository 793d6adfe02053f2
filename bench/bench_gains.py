"""Speed of get_gains_table against a plain pandas reference (qcut + groupby).

Builds 10,000,000 seeded scores (1% missing) with a 0/1 target and a month
column of 12 values, and times three tables: 10 bands, 20 bands, and 10 bands
per month (later months cut on the first month's edges). The reference cuts
the same rounded scores at qcut edges and aggregates the same per-band
statistics with groupby (counts, extremes, means, distinct scores, bads and
goods, shares, cumulative shares, KS, lift); both must give the same counts.
Prints the time ratio (ours / reference, best of a few runs) and the peak
memory of each side (tracemalloc).

Then, where the third-party package toad (0.1.7) imports, its gains table
(toad.metrics.KS_bucket, 10 quantile buckets) on the same scores: once over the
whole frame and once per month (a loop over the months), against our 10-band
table overall and by month, printing our time / toad's. toad is not a
dependency: install it into a scratch environment to run this part; without it
one line says the comparison was skipped. What the two tables share is checked
first: the rows and bads of every month, and the overall number of bands. The
bands themselves differ by definition: toad cuts the unrounded scores (missing
ones filled with -1) at quantiles into intervals closed on the left, each month
on its own; ours cuts the rounded scores (missing ones filled with -999999) at
rounded quantiles into intervals closed on the right, later months on the first
month's edges; so the rows per band are printed as the largest difference.

Then the second call: the 10-band table, overall and by month, on 2,000,000 rows
of the same kind, timed on a fresh frame and on a frame that holds the band
columns (_bin_num, _bin_range) a first call wrote into it, as a notebook's second
run finds it (CPU time, median of interleaved runs); both calls must give the
same table and leave the same frame. Target: at most 10% more on the second. The
frame is a copy of the one a first call left and, beside it, the very frame a
first call has just written into; with the peak memory traced on a fresh frame
and on the copy.

Run: python bench/bench_gains.py [rows] [--toad-only | --again-only]
"""
import gc
import sys
import time
import tracemalloc

import numpy as np
import pandas as pd

from Velmora.Eval import Gainsmith as gs

from _measure import again_header, again_on_own_columns, report_again

ARGS = [a for a in sys.argv[1:] if not a.startswith("--")]
ROWS = int(ARGS[0]) if ARGS else 10_000_000
TOAD_ONLY = "--toad-only" in sys.argv
AGAIN_ONLY = "--again-only" in sys.argv
AGAIN_ROWS = 2_000_000
REPEAT = 3
FILL = -999999
PRECISION = 5


def make_frame(rows):
    rng = np.random.default_rng(20240601)
    s = rng.beta(2.0, 5.0, size=rows)
    y = (rng.random(rows) < 0.05 + 0.5 * s).astype(np.int64)
    s[rng.random(rows) < 0.01] = np.nan
    month = rng.integers(1, 13, size=rows)
    return pd.DataFrame({"score": s, "y": y, "month": month})


# ---- plain pandas reference --------------------------------------------------

def ref_edges(s, k):
    _, q = pd.qcut(s, k, retbins=True, duplicates="drop")
    inner = np.round(q[1:-1], PRECISION)
    return np.unique(np.concatenate(([-np.inf], inner, [np.inf])))


def ref_stats(df, band, keys):
    t = df.assign(_band=band, _bad=df["y"].eq(1), _good=df["y"].eq(0)).groupby(
        keys + ["_band"], observed=True, sort=True).agg(
        MIN=("score", "min"), MAX=("score", "max"), N=("y", "size"), PERF_CNT=("y", "count"),
        AVG_SCORE=("score", "mean"), UNIQUE_SCORE=("score", "nunique"), N_BAD=("_bad", "sum"),
        N_GOOD=("_good", "sum"))
    # Highest scores first, as the gains table orders its bands.
    t = t.iloc[::-1] if not keys else t.sort_index(ascending=[True, False])
    by = t.groupby(level=0) if keys else t
    t["AVG_BAD"] = t["N_BAD"] / t["PERF_CNT"]
    t["N_CUM_BAD"] = by["N_BAD"].cumsum()
    t["N_CUM_GOOD"] = by["N_GOOD"].cumsum()
    total = (lambda c: by[c].transform("sum")) if keys else (lambda c: t[c].sum())
    t["LIFT"] = t["AVG_BAD"] / (total("N_BAD") / total("PERF_CNT"))
    t["CUM_BAD_PCT"] = t["N_CUM_BAD"] / total("N_BAD")
    t["CUM_GOOD_PCT"] = t["N_CUM_GOOD"] / total("N_GOOD")
    t["KS_PER_BIN"] = (t["CUM_BAD_PCT"] - t["CUM_GOOD_PCT"]).abs()
    return t


def reference(df, nbins, grouped):
    s = df["score"].round(PRECISION).fillna(FILL)
    base = s[df["month"].eq(1)] if grouped else s
    band = pd.cut(s, ref_edges(base, nbins))
    return ref_stats(df, band, ["month"] if grouped else [])


def ours(df, nbins, grouped):
    return gs.get_gains_table(df, "y", nbins=nbins, score="score", grp_name="month" if grouped else None)


def same_counts(got, ref):
    np.testing.assert_array_equal(got["N"].to_numpy(), ref["N"].to_numpy().astype(float))
    np.testing.assert_array_equal(got["N_BAD"].to_numpy(), ref["N_BAD"].to_numpy().astype(float))
    np.testing.assert_array_equal(got["UNIQUE_SCORE"].to_numpy(), ref["UNIQUE_SCORE"].to_numpy().astype(float))
    np.testing.assert_allclose(got["KS_PER_BIN"].to_numpy(), ref["KS_PER_BIN"].to_numpy(), rtol=1e-12)


def timed(fn, df, *args):
    best = float("inf")
    for _ in range(REPEAT):
        arg = df.copy()  # the gains table writes its band columns into the frame
        gc.collect()
        t0 = time.perf_counter()
        fn(arg, *args)
        best = min(best, time.perf_counter() - t0)
    return best


def peak(fn, df, *args):
    arg = df.copy()
    gc.collect()
    tracemalloc.start()
    tracemalloc.reset_peak()
    fn(arg, *args)
    mem = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return mem


# ---- the peer package's gains table (optional) ---------------------------------

def toad_overall(df):
    from toad.metrics import KS_bucket
    return KS_bucket(df["score"], df["y"], bucket=10, method="quantile")


def toad_by_month(df):
    from toad.metrics import KS_bucket
    return {m: KS_bucket(part["score"], part["y"], bucket=10, method="quantile")
            for m, part in df.groupby("month", sort=True)}


def toad_agrees(df):
    """What the two tables share, checked; the largest difference of rows per band, printed."""
    ours_all, peer_all = ours(df.copy(), 10, False), toad_overall(df)
    assert len(ours_all) == len(peer_all) == 10
    assert ours_all["N"].sum() == peer_all["total"].sum() == len(df)
    assert ours_all["N_BAD"].sum() == peer_all["bads"].sum() == df["y"].sum()
    # toad lists its buckets lowest score first, ours highest first.
    band_gap = np.abs(ours_all["N"].to_numpy()[::-1] - peer_all["total"].to_numpy()).max()
    ours_month, peer_month = ours(df.copy(), 10, True), toad_by_month(df)
    for m, t in peer_month.items():
        mine = ours_month[ours_month["month"] == m]
        assert mine["N"].sum() == t["total"].sum() and mine["N_BAD"].sum() == t["bads"].sum()
    print(f"toad agrees: 10 bands; the rows and bads of the whole frame and of every month; "
          f"rows per band differ by at most {band_gap:.0f} overall (other cuts, see above)")


def compare_toad(df):
    try:
        import toad  # noqa: F401
    except ImportError:
        print("toad comparison skipped: toad is not installed")
        return
    print()
    print(f"against toad {toad.__version__} "
          f"(metrics.KS_bucket, 10 quantile buckets)")
    toad_agrees(df)
    print(f"{'table':<22}{'ours s':>8}{'toad s':>10}{'ours/toad':>11}{'ours MB':>10}{'toad MB':>10}")
    for label, grouped, peer in (("10 bands", False, toad_overall), ("10 bands by month", True, toad_by_month)):
        t_ours, t_peer = timed(ours, df, 10, grouped), timed(peer, df)
        m_ours, m_peer = peak(ours, df, 10, grouped), peak(peer, df)
        print(f"{label:<22}{t_ours:>8.2f}{t_peer:>10.2f}{t_ours / t_peer:>11.2f}"
              f"{m_ours / 2**20:>10.1f}{m_peer / 2**20:>10.1f}  {'faster' if t_ours < t_peer else 'NOT faster'}")


def compare_again():
    df = make_frame(AGAIN_ROWS)
    same = lambda a, b: pd.testing.assert_frame_equal(a, b, check_exact=True)
    print()
    print(f"second call on a frame holding its band columns: rows={AGAIN_ROWS:,}, CPU s (median)")
    print(again_header())
    for label, grouped in (("10 bands", False), ("10 bands by month", True)):
        report_again(label, again_on_own_columns(lambda d: ours(d, 10, grouped), df, same))


def main():
    if AGAIN_ONLY:
        compare_again()
        return
    df = make_frame(ROWS)
    print(f"rows={ROWS:,}  (score: 1% missing; month: 12 values)")
    if TOAD_ONLY:
        compare_toad(df)
        return
    print(f"{'table':<22}{'ours s':>8}{'pandas s':>10}{'ratio':>8}{'ours MB':>10}{'pandas MB':>11}")
    for label, nbins, grouped in (("10 bands", 10, False), ("20 bands", 20, False),
                                  ("10 bands by month", 10, True)):
        same_counts(ours(df.copy(), nbins, grouped), reference(df, nbins, grouped))
        t_ours, t_ref = timed(ours, df, nbins, grouped), timed(reference, df, nbins, grouped)
        m_ours, m_ref = peak(ours, df, nbins, grouped), peak(reference, df, nbins, grouped)
        print(f"{label:<22}{t_ours:>8.2f}{t_ref:>10.2f}{t_ours / t_ref:>8.2f}"
              f"{m_ours / 2**20:>10.1f}{m_ref / 2**20:>11.1f}")
    compare_again()
    compare_toad(df)


if __name__ == "__main__":
    main()
