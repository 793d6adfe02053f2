"""Speed of quick_binning, run_binning and super_binning against plain pandas.

Builds 1,000,000 seeded rows (a numeric column with 1% missing values, a column
with 20 distinct values and a 0/1 target), checks that each function and a plain
pandas reference (qcut edges, cut, interval labels) give the same result, and
prints the time ratio (ours / reference, best of several runs) with the peak
memory of each side (tracemalloc).

Then run_binning with 10 equal-frequency bins on column x against a bare
pd.qcut(labels=False) of the values it cuts (x rounded to 5 decimals, missing
values filled with -999999): checks that its bin numbers are qcut's codes counted
from the top bin down and its inner edges qcut's rounded, and prints the ratio,
its target and the peak memory of each side. run_binning's time includes the two
columns it writes, numbers and interval texts.

Then run_binning (column x) again on a frame that holds the bin columns a first
call wrote into it, against the same call on a fresh frame (CPU time, median of
interleaved runs; the same bins and frame from both): at most 10% more. The frame
is a copy of the one a first call left (pandas' copy joins its two columns of
objects into one block) and, beside it, the very frame a first call has just
written into; with the peak memory traced on a fresh frame and on the copy.

Run: python bench/bench_binning.py [rows] [--again-only]
"""
import gc
import sys
import time
import tracemalloc

import numpy as np
import pandas as pd

from Velmora.Core import Cutwright as cw

from _measure import again_header, again_on_own_columns, report_again

ARGS = [a for a in sys.argv[1:] if not a.startswith("--")]
ROWS = int(ARGS[0]) if ARGS else 1_000_000
REPEAT = 5
FILL = -999999
PRECISION = 5
QCUT_TARGET = 1.15  # run_binning against a bare pd.qcut(labels=False), at most


def make_frame(rows):
    rng = np.random.default_rng(20240531)
    x = rng.lognormal(mean=6.0, sigma=1.0, size=rows)
    x[rng.random(rows) < 0.01] = np.nan
    return pd.DataFrame({
        "x": x,
        "g": rng.integers(0, 20, size=rows).astype(float),
        "y": (rng.random(rows) < 0.2).astype(np.int64),
    })


# ---- plain pandas references -------------------------------------------------

def ref_edges(s, k):
    """Equal-frequency edges from qcut, outer ends opened to infinity."""
    _, q = pd.qcut(s, k, retbins=True, duplicates="drop")
    inner = np.round(q[1:-1], PRECISION)
    return np.unique(np.concatenate(([-np.inf], inner, [np.inf])))


def ref_labels(edges, ascending):
    vals = [round(float(e), PRECISION) for e in edges]
    pairs = list(zip(vals[:-1], vals[1:]))
    if not ascending:
        pairs = [(hi, lo) for lo, hi in reversed(pairs)]
    return [f"({a}, {b}]" for a, b in pairs]


def ref_quick(df, col):
    s = df[col].round(PRECISION).dropna()
    edges = ref_edges(s, 10)
    return pd.cut(s, edges, retbins=True)


def ref_frame(df, col, ascending, names):
    s = df[col].round(PRECISION).fillna(FILL)
    edges = ref_edges(s, 10)
    codes = pd.cut(s, edges, labels=False).to_numpy()
    k = len(edges) - 1
    pos = codes if ascending else (k - 1) - codes
    df[names[0]] = np.arange(k).astype(object)[pos]
    df[names[1]] = np.array(ref_labels(edges, ascending), dtype=object)[pos]
    return df, edges


# ---- cases -------------------------------------------------------------------

def case_quick(col):
    ours = lambda df: cw.quick_binning(df, col)
    ref = lambda df: ref_quick(df, col)

    def same(a, b):
        pd.testing.assert_series_equal(a[0], b[0])
        np.testing.assert_array_equal(a[1], b[1])

    return ours, ref, same, False


def case_run(col):
    ours = lambda df: cw.run_binning(df, col)
    ref = lambda df: ref_frame(df, col, ascending=False, names=("bin_num", "bin_range"))
    return ours, ref, same_frame, True


def case_super(col):
    ours = lambda df: cw.super_binning(df, col, "y", return_edges=True)
    ref = lambda df: ref_frame(df, col, ascending=True, names=("_bin_num", "_bin_range"))
    return ours, ref, same_frame, True


def same_frame(a, b):
    pd.testing.assert_frame_equal(a[0], b[0])
    np.testing.assert_array_equal(a[1], b[1])


def timed(fn, df, writes):
    best = float("inf")
    for _ in range(REPEAT):
        arg = df.copy() if writes else df
        gc.collect()
        t0 = time.perf_counter()
        fn(arg)
        best = min(best, time.perf_counter() - t0)
    return best


def peak(fn, df, writes):
    arg = df.copy() if writes else df
    gc.collect()
    tracemalloc.start()
    tracemalloc.reset_peak()
    fn(arg)
    mem = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return mem


def compare_qcut(df):
    """run_binning against a bare pd.qcut(labels=False) of the same values, 10 bins."""
    work = df["x"].round(PRECISION).fillna(FILL)
    ours = lambda d: cw.run_binning(d, "x")
    ref = lambda d: pd.qcut(work, 10, labels=False, retbins=True)
    (out, edges), (codes, q) = ours(df.copy()), ref(df)
    k = len(edges) - 1
    assert k == 10 and np.array_equal(out["bin_num"].to_numpy().astype(np.int64), (k - 1) - codes.to_numpy())
    assert np.array_equal(edges[1:-1], np.round(q[1:-1], PRECISION))
    labels = np.array(cw.get_bin_range(edges, PRECISION), dtype=object)
    assert np.array_equal(out["bin_range"].to_numpy(), labels[out["bin_num"].to_numpy().astype(np.int64)])
    t_ours, t_ref = timed(ours, df, True), timed(ref, df, False)
    m_ours, m_ref = peak(ours, df, True), peak(ref, df, False)
    ratio = t_ours / t_ref
    print()
    print("run_binning (10 bins, column x) against pd.qcut(labels=False) of the same values: same bins")
    print(f"{'':<14}{'ours ms':>9}{'qcut ms':>11}{'ratio':>8}{'target':>9}{'ours MB':>10}{'qcut MB':>11}")
    print(f"{'run_binning':<14}{t_ours * 1e3:>9.1f}{t_ref * 1e3:>11.1f}{ratio:>8.2f}"
          f"{'<= ' + format(QCUT_TARGET, '.2f'):>9}{m_ours / 2**20:>10.1f}{m_ref / 2**20:>11.1f}"
          f"  {'met' if ratio <= QCUT_TARGET else 'NOT met'}")


def compare_again(df):
    t = again_on_own_columns(lambda d: cw.run_binning(d, "x"), df, same_frame)
    print()
    print("run_binning (column x) again on a frame holding its bin columns, CPU s (median)")
    print(again_header())
    report_again("run_binning", t)


def main():
    df = make_frame(ROWS)
    print(f"rows={ROWS:,}  (column x: 1% missing; column g: 20 distinct values)")
    if "--again-only" in sys.argv:
        compare_again(df)
        return
    print(f"{'function':<14}{'column':<8}{'ours ms':>9}{'pandas ms':>11}{'ratio':>8}{'ours MB':>10}{'pandas MB':>11}")
    for name, case in (("quick_binning", case_quick), ("run_binning", case_run), ("super_binning", case_super)):
        for col in ("x", "g"):
            ours, ref, same, writes = case(col)
            same(ours(df.copy()), ref(df.copy()))
            t_ours, t_ref = timed(ours, df, writes), timed(ref, df, writes)
            m_ours, m_ref = peak(ours, df, writes), peak(ref, df, writes)
            print(f"{name:<14}{col:<8}{t_ours * 1e3:>9.1f}{t_ref * 1e3:>11.1f}{t_ours / t_ref:>8.2f}"
                  f"{m_ours / 2**20:>10.1f}{m_ref / 2**20:>11.1f}")
    compare_qcut(df)
    compare_again(df)


if __name__ == "__main__":
    main()
