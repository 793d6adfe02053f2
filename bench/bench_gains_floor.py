"""Speed of get_gains_table against the numpy floor of its banding rule.

Builds 2,000,000 seeded scores (1% missing) with a 0/1 target and a month
column of 12 values, and times two tables: 10 bands over the whole frame, and
10 bands per month with every month cut on its own (grp_name="month",
sync_range=False). The floor does the least work that follows the engine's
rule in plain numpy: scores rounded to 5 decimals (missing ones filled with
-999999), quantile cut points of the rounded scores rounded again, bands
closed on the right, then cumulative shares and KS from the highest band down.
Overall it counts the rows and the bads with one bincount pass each; per month
it cuts each month's scores on their own cut points and counts every month's
bands in one bincount pass over all rows. Both sides must give the same
counts, bads and KS. Prints the CPU time ratio (ours / floor, median of a few
runs, pinned to one core), the targets (at most 1.8x overall, 1.5x per month)
and the peak memory of each side (tracemalloc, which sees every numpy buffer;
the kernels' own scratch vectors, at most a copy of the score column, a
distinct-value table of the largest band and a table over the span of the
group values of at most 1 MiB, are not traced).

Run: python bench/bench_gains_floor.py [rows]   (pin it to one core: taskset -c N)
"""
import gc
import sys
import time

import numpy as np
import pandas as pd
from _measure import peak
from bench_gains import make_frame  # the same seeded scores, target and months

from Velmora.Eval import Gainsmith as gs

ROWS = int(sys.argv[1]) if len(sys.argv) > 1 else 2_000_000
REPEAT = 5
NBINS, MIN_BIN_PROP, PRECISION, FILL = 10, 0.05, 5, -999999
TARGETS = {False: 1.8, True: 1.5}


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


def ks_of(count, bad, good):
    """Counts, bads and KS of bands given lowest first, highest band first."""
    count, bad, good = count[::-1], bad[::-1], good[::-1]
    return count, bad, np.abs(np.cumsum(bad) / bad.sum() - np.cumsum(good) / good.sum())


def floor(frame, grouped):
    x = np.round(frame["score"].to_numpy(), PRECISION)
    x[np.isnan(x)] = FILL
    y = frame["y"].to_numpy()
    if not grouped:
        return [floor_one(x, y)]
    # Each month cut on its own cut points; the bands of all months counted in one pass.
    month = frame["month"].to_numpy()
    months = np.sort(pd.unique(month))
    cell = np.empty(len(x), dtype=np.int64)
    widths = []
    for m in range(len(months)):
        rows = month == months[m]
        xm = x[rows]
        k = int(min(max(len(xm) // (len(xm) * MIN_BIN_PROP), 1), NBINS))
        inner = np.round(np.percentile(xm, [100.0 / k * j for j in range(1, k)]), PRECISION)
        edges = np.unique(np.concatenate(([-np.inf], inner, [np.inf])))
        widths.append(len(edges) - 1)
        cell[rows] = m * NBINS + np.searchsorted(edges, xm, side="left") - 1
    cells = len(months) * NBINS
    count = np.bincount(cell, minlength=cells).reshape(len(months), NBINS)
    bad = np.bincount(cell, weights=y == 1, minlength=cells).reshape(len(months), NBINS)
    good = np.bincount(cell, weights=y == 0, minlength=cells).reshape(len(months), NBINS)
    return [ks_of(count[m, :w], bad[m, :w], good[m, :w]) for m, w in enumerate(widths)]


# ---- ours ---------------------------------------------------------------------

def ours(frame, grouped):
    kw = {"grp_name": "month", "sync_range": False} if grouped else {}
    return gs.get_gains_table(frame, "y", nbins=NBINS, score="score", **kw)


def cpu_median(fn, frame, grouped, copy):
    """Median CPU time of fn(frame, grouped), on a fresh copy of the frame per run when `copy` (not timed)."""
    times = []
    for _ in range(REPEAT):
        arg = frame.copy() if copy else frame
        gc.collect()
        t0 = time.process_time()
        fn(arg, grouped)
        times.append(time.process_time() - t0)
    return float(np.median(times))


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
        t_ours = cpu_median(ours, frame, grouped, copy=True)
        t_floor = cpu_median(floor, frame, grouped, copy=False)
        m_ours = peak(ours, frame.copy(), grouped, collect=True)
        m_floor = peak(floor, frame, grouped, collect=True)
        ratio = t_ours / t_floor
        target = f"<= {TARGETS[grouped]:g} {'met' if ratio <= TARGETS[grouped] else 'NOT met'}"
        print(f"{label:<22}{t_ours:>8.3f}{t_floor:>9.3f}{ratio:>7.2f}   {target:<16}{m_ours:>9.1f}{m_floor:>10.1f}")
    print("counts, bads and KS agree with the floor")


if __name__ == "__main__":
    main()
