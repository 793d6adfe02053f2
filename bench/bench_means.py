"""Speed of the grouped descriptive statistics against pandas' groupby().describe().

Builds a seeded frame of `groups` groups (a month column, rows in random order) of `rows` rows
each and `variables` numeric columns (2% missing, scales varying by variable), then describes every
variable in every month twice: proc_means_by_grp, and a pandas reference doing the same work
(groupby on the month, describe of the variables with the same percentiles, row counts from
groupby().size()). Checks that both give the same statistics and prints the time ratio
(ours / pandas) with the peak memory of each side (tracemalloc).

Run: python bench/bench_means.py [variables] [groups] [rows]   (defaults 200 12 100000)
"""
import sys

import numpy as np
import pandas as pd
from _measure import best_of, peak, report_frame, report_ratio

from Velmora.Feature.Spreadscope import proc_means_by_grp

VARIABLES = int(sys.argv[1]) if len(sys.argv) > 1 else 200
GROUPS = int(sys.argv[2]) if len(sys.argv) > 2 else 12
ROWS = int(sys.argv[3]) if len(sys.argv) > 3 else 100_000
Q = [0.05, 0.15, 0.25, 0.5, 0.75, 0.95, 0.99]
STATS = ["N", "MEAN", "STD", "MIN", "Q5", "Q15", "Q25", "Q50", "Q75", "Q95", "Q99", "MAX"]


def make_frame():
    rng = np.random.default_rng(20241213)
    n = GROUPS * ROWS
    month = rng.permutation(np.repeat(np.arange(GROUPS), ROWS))
    # One float block with one contiguous row per variable, as pandas stores a wide frame.
    values = np.empty((VARIABLES, n))
    for v in range(VARIABLES):
        x = rng.normal(0.0, 1.0 + v % 7, n) * 10.0 ** (v % 4) + 0.05 * month
        x[rng.random(n) < 0.02] = np.nan
        values[v] = x
    frame = pd.DataFrame(values.T, columns=[f"v{v}" for v in range(VARIABLES)], copy=False)
    frame.insert(0, "month", month)
    return frame


def ours(frame, varlist):
    return proc_means_by_grp(frame, varlist, ["month"])


def reference(frame, varlist):
    """Per (month, variable): N_ALL and the describe statistics, as one long frame."""
    grouped = frame.groupby("month")
    described = grouped[varlist].describe(percentiles=Q).stack(level=0, future_stack=True)
    described.index.names = ["month", "attribute"]
    described["N_ALL"] = np.repeat(grouped.size().to_numpy(), len(varlist))
    return described


def main():
    frame = make_frame()
    varlist = [c for c in frame.columns if c != "month"]
    report_frame(frame, VARIABLES, GROUPS, ROWS)
    got, t_ours = best_of(ours, frame, varlist, collect=True)
    want, t_ref = best_of(reference, frame, varlist, collect=True)
    got = got.set_index(["month", "attribute"])
    want = want.loc[got.index]
    assert np.array_equal(got["N_ALL"].to_numpy(), want["N_ALL"].to_numpy())
    ref_cols = ["count", "mean", "std", "min", "5%", "15%", "25%", "50%", "75%", "95%", "99%", "max"]
    a, b = got[STATS].to_numpy(), want[ref_cols].to_numpy()
    assert np.array_equal(a, b, equal_nan=True), float(np.nanmax(np.abs(a - b)))
    print("statistics identical to pandas' groupby().describe()")
    m_ours, m_ref = peak(ours, frame, varlist, collect=True), peak(reference, frame, varlist, collect=True)
    report_ratio("proc_means_by_grp", "pandas", t_ours, t_ref, m_ours, m_ref)


if __name__ == "__main__":
    main()
