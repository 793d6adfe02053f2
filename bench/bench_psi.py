"""Speed of the PSI of a variable list over the groups of one frame against plain numpy.

Builds a seeded frame of `groups` groups (a month column) of `rows` rows each and `variables`
numeric columns (values with two decimals, 2% missing, drifting from month to month), then
computes the PSI of every variable in every month against the first month twice:
calculate_psi_within_dataset, and a numpy reference doing the same work (values rounded to five
decimals, equal-frequency edges from np.percentile of the benchmark month, np.searchsorted,
np.bincount per month and bin, floored shares, np.log). Checks that both give the same values and
prints the time ratio (ours / numpy) with the peak memory of each side (tracemalloc).

Run: python bench/bench_psi.py [variables] [groups] [rows]   (defaults 200 12 100000)
"""
import sys

import numpy as np
import pandas as pd
from _measure import best_of, peak, report_frame, report_ratio

from Velmora.Feature.Driftgauge import calculate_psi_within_dataset

VARIABLES = int(sys.argv[1]) if len(sys.argv) > 1 else 200
GROUPS = int(sys.argv[2]) if len(sys.argv) > 2 else 12
ROWS = int(sys.argv[3]) if len(sys.argv) > 3 else 100_000
BUCKETS, MIN_BIN_PROP, CONTENT, PRECISION = 10, 0.05, 1e-6, 5


def make_frame():
    rng = np.random.default_rng(20241213)
    n = GROUPS * ROWS
    month = np.repeat(np.arange(GROUPS), ROWS)
    # One float block with one contiguous row per variable, as pandas stores a wide frame.
    values = np.empty((VARIABLES, n))
    for v in range(VARIABLES):
        x = rng.normal(0.0, 1.0 + v % 3, n) + 0.02 * (v % 5) * month
        x[rng.random(n) < 0.02] = np.nan
        values[v] = np.round(x, 2)
    frame = pd.DataFrame(values.T, columns=[f"v{v}" for v in range(VARIABLES)], copy=False)
    frame.insert(0, "month", month)
    return frame


def ours(frame, varlist):
    return calculate_psi_within_dataset(frame, "month", varlist, benchmark=0)


def reference(frame, varlist):
    """PSI per (variable, month) for months 1.. against month 0, as a (variables, months - 1) array."""
    month = frame["month"].to_numpy()
    bench = month == 0
    out = np.empty((len(varlist), GROUPS - 1))
    for i, var in enumerate(varlist):
        x = np.round(frame[var].to_numpy(), PRECISION)
        b = x[bench]
        b = b[~np.isnan(b)]
        n = len(b)
        k = int(min(max(n // (n * MIN_BIN_PROP), 5), BUCKETS))
        inner = np.round(np.percentile(b, [100.0 / k * j for j in range(1, k)]), PRECISION)
        edges = np.unique(np.concatenate(([-np.inf], inner, [np.inf])))
        nb = len(edges) - 1
        ids = np.searchsorted(edges, x, side="left")   # NaN sorts past the last edge
        ok = (ids > 0) & (ids <= nb)
        counts = np.bincount(month[ok] * nb + ids[ok] - 1, minlength=GROUPS * nb).reshape(GROUPS, nb)
        share = counts / counts.sum(axis=1, keepdims=True)
        share = np.maximum(share, CONTENT)
        e, a = share[0], share[1:]
        out[i] = np.nansum((a - e) * np.log(a / e), axis=1)
    return out


def main():
    frame = make_frame()
    varlist = [c for c in frame.columns if c != "month"]
    report_frame(frame, VARIABLES, GROUPS, ROWS)
    got, t_ours = best_of(ours, frame, varlist, repeat=2, collect=True)
    want, t_ref = best_of(reference, frame, varlist, repeat=2, collect=True)
    psi = got["psi"].to_numpy().reshape(len(varlist), GROUPS - 1)
    assert got["month"].tolist() == list(range(1, GROUPS)) * len(varlist)
    assert np.array_equal(psi, want), float(np.max(np.abs(psi - want)))
    print("PSI values identical to the numpy reference")
    m_ours, m_ref = peak(ours, frame, varlist, collect=True), peak(reference, frame, varlist, collect=True)
    report_ratio("calculate_psi_within_dataset", "numpy", t_ours, t_ref, m_ours, m_ref)


if __name__ == "__main__":
    main()
