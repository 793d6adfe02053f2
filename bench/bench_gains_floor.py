"""Speed of get_gains_table against the numpy floor of its banding rule.

Builds 2,000,000 seeded scores (1% missing) with a 0/1 target and a month
column of 12 values, and times two tables: 10 bands over the whole frame, and
10 bands per month with every month cut on its own (grp_name="month",
sync_range=False). The floor does the least work that follows the engine's
rule in plain numpy: scores rounded to 5 decimals (missing ones filled with
-999999), quantile cut points of the rounded scores rounded again, bands
closed on the right, one bincount pass for the counts and one for the bads,
then cumulative shares and KS from the highest band down. Both sides must give
the same counts, bads and KS. Prints the time ratio (ours / floor, best of a
few runs), the target (at most 1.8x) and the peak memory of each side
(tracemalloc, which sees every numpy buffer; the kernels' own scratch vectors,
at most a copy of the score column and a distinct-value table of the largest
band, are not traced).

Run: python bench/bench_gains_floor.py [rows]   (pin it to one core: taskset -c N)
"""
import gc
import sys
import time

import numpy as np
from _measure import best_of, peak
from bench_gains import make_frame  # the same seeded scores, target and months

from Velmora.Eval import Gainsmith as gs

ROWS = int(sys.argv[1]) if len(sys.argv) > 1 else 2_000_000
REPEAT = 5
NBINS, MIN_BIN_PROP, PRECISION, FILL = 10, 0.05, 5, -999999
TARGET = 1.8


# ---- numpy floor -------------------------------------------------------------

def floor_one(x, y):
    """Counts, bads and KS of the bands of rounded, filled scores `x`, highest band first."""
    n = len(x)
    k = int(min(max(n // (n * MIN_BIN_PROP), 1), NBINS))
    inner = np.round(np.percentile(x, [100.0 / k * j for j in range(1, k)]), PRECISION)
    edges = np.unique(np.concatenate(([-np.inf], inner, [np.inf])))
    nb = len(edges) - 1
    band = np.searchsorted(edges, x, side="left") - 1  # (a, b]: the first edge >= x closes the band
    count = np.bincount(band, minlength=nb)[::-1]
    bad = np.bincount(band, weights=y == 1, minlength=nb)[::-1]
    good = np.bincount(band, weights=y == 0, minlength=nb)[::-1]
    cum_bad = np.cumsum(bad) / bad.sum()
    cum_good = np.cumsum(good) / good.sum()
    return count, bad, np.abs(cum_bad - cum_good)


def floor(frame, grouped):
    x = np.round(frame["score"].to_numpy(), PRECISION)
    x[np.isnan(x)] = FILL
    y = frame["y"].to_numpy()
    if not grouped:
        return [floor_one(x, y)]
    month = frame["month"].to_numpy()
    out = []
    for m in np.unique(month):
        rows = month == m
        out.append(floor_one(x[rows], y[rows]))
    return out


# ---- ours ---------------------------------------------------------------------

def ours(frame, grouped):
    kw = {"grp_name": "month", "sync_range": False} if grouped else {}
    return gs.get_gains_table(frame, "y", nbins=NBINS, score="score", **kw)


def timed_ours(frame, grouped):
    """Best time of `ours` on a fresh copy of the frame per run (the copy is not timed)."""
    best = float("inf")
    for _ in range(REPEAT):
        arg = frame.copy()
        gc.collect()
        t0 = time.perf_counter()
        ours(arg, grouped)
        best = min(best, time.perf_counter() - t0)
    return best


def agree(table, parts, grouped):
    groups = [g for _, g in table.groupby("month", sort=True)] if grouped else [table]
    assert len(groups) == len(parts)
    for got, (count, bad, ks) in zip(groups, parts):
        np.testing.assert_array_equal(got["N"].to_numpy(), count.astype(float))
        np.testing.assert_array_equal(got["N_BAD"].to_numpy(), bad)
        np.testing.assert_allclose(got["KS_PER_BIN"].to_numpy(), ks, rtol=1e-12, atol=0)


def main():
    frame = make_frame(ROWS)
    print(f"rows={ROWS:,}  (score: 1% missing; month: 12 values)")
    print(f"{'table':<22}{'ours s':>8}{'floor s':>9}{'ratio':>7}   {'target':<16}{'ours MiB':>9}{'floor MiB':>10}")
    for label, grouped in (("10 bands", False), ("10 bands per month", True)):
        # The gains table writes its band columns into the frame it bands, so ours runs on a copy.
        agree(ours(frame.copy(), grouped), floor(frame, grouped), grouped)
        t_ours = timed_ours(frame, grouped)
        _, t_floor = best_of(floor, frame, grouped, repeat=REPEAT, collect=True)
        m_ours = peak(ours, frame.copy(), grouped, collect=True)
        m_floor = peak(floor, frame, grouped, collect=True)
        ratio = t_ours / t_floor
        target = f"<= {TARGET:g} {'met' if ratio <= TARGET else 'NOT met'}"
        print(f"{label:<22}{t_ours:>8.3f}{t_floor:>9.3f}{ratio:>7.2f}   {target:<16}{m_ours:>9.1f}{m_floor:>10.1f}")
    print("counts, bads and KS agree with the floor")


if __name__ == "__main__":
    main()
