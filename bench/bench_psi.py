"""Speed of the PSI of a variable list over the groups of one frame against plain numpy, and of
the same comparison made between two frames, one call per month.

Within one frame: builds a seeded frame of `groups` groups (a month column) of `rows` rows each
and `variables` numeric columns (values with two decimals, 2% missing, drifting from month to
month), then computes the PSI of every variable in every month against the first month twice:
calculate_psi_within_dataset, and a numpy reference doing the same work (values rounded to five
decimals, equal-frequency edges from np.percentile of the benchmark month, np.searchsorted,
np.bincount per month and bin, floored shares, np.log). Checks that both give the same values and
prints the time ratio (ours / numpy) with the peak memory of each side (tracemalloc).

Between two frames: on a smaller frame (40 variables, 12 months of 20,000 rows), the benchmark
month against each other month as eleven calls of calculate_multivar_psi_two_sets, each of which
cuts and counts its expected sample anew, against one calculate_psi_within_dataset call over the
12 months. The numpy floor of that comparison is the same pair done with numpy (eleven two-frame
references against the one-frame reference). Checks that the four give the same PSI values and
prints both ratios (eleven calls / one call) with the target and the peak memory of each side.

Run: python bench/bench_psi.py [variables] [groups] [rows]   (defaults 200 12 100000)
"""
import sys

import numpy as np
import pandas as pd
from _measure import best_of, peak, report_frame, report_ratio

from Velmora.Feature.Driftgauge import calculate_multivar_psi_two_sets, calculate_psi_within_dataset

VARIABLES = int(sys.argv[1]) if len(sys.argv) > 1 else 200
GROUPS = int(sys.argv[2]) if len(sys.argv) > 2 else 12
ROWS = int(sys.argv[3]) if len(sys.argv) > 3 else 100_000
BUCKETS, MIN_BIN_PROP, CONTENT, PRECISION = 10, 0.05, 1e-6, 5
# The two-frame comparison: its size, and the most its eleven calls may take against the one call.
TWO_VARIABLES, TWO_GROUPS, TWO_ROWS, TWO_TARGET = 40, 12, 20_000, 3.0


def make_frame(variables=VARIABLES, groups=GROUPS, rows=ROWS):
    rng = np.random.default_rng(20241213)
    n = groups * rows
    month = np.repeat(np.arange(groups), rows)
    # One float block with one contiguous row per variable, as pandas stores a wide frame.
    values = np.empty((variables, n))
    for v in range(variables):
        x = rng.normal(0.0, 1.0 + v % 3, n) + 0.02 * (v % 5) * month
        x[rng.random(n) < 0.02] = np.nan
        values[v] = np.round(x, 2)
    frame = pd.DataFrame(values.T, columns=[f"v{v}" for v in range(variables)], copy=False)
    frame.insert(0, "month", month)
    return frame


def ours(frame, varlist):
    return calculate_psi_within_dataset(frame, "month", varlist, benchmark=0)


def numpy_edges(b):
    """The equal-frequency edges of the rounded, non-missing benchmark values `b`."""
    n = len(b)
    k = int(min(max(n // (n * MIN_BIN_PROP), 5), BUCKETS))
    inner = np.round(np.percentile(b, [100.0 / k * j for j in range(1, k)]), PRECISION)
    return np.unique(np.concatenate(([-np.inf], inner, [np.inf])))


def reference(frame, varlist):
    """PSI per (variable, month) for months 1.. against month 0, as a (variables, months - 1) array."""
    month = frame["month"].to_numpy()
    groups = int(month.max()) + 1
    bench = month == 0
    out = np.empty((len(varlist), groups - 1))
    for i, var in enumerate(varlist):
        x = np.round(frame[var].to_numpy(), PRECISION)
        b = x[bench]
        edges = numpy_edges(b[~np.isnan(b)])
        nb = len(edges) - 1
        ids = np.searchsorted(edges, x, side="left")   # NaN sorts past the last edge
        ok = (ids > 0) & (ids <= nb)
        counts = np.bincount(month[ok] * nb + ids[ok] - 1, minlength=groups * nb).reshape(groups, nb)
        share = counts / counts.sum(axis=1, keepdims=True)
        share = np.maximum(share, CONTENT)
        e, a = share[0], share[1:]
        out[i] = np.nansum((a - e) * np.log(a / e), axis=1)
    return out


def reference_two_sets(expected, actual, varlist):
    """PSI per variable of one actual frame against one expected frame, the expected sample cut
    and counted anew, as an array of one value per variable."""
    out = np.empty(len(varlist))
    for i, var in enumerate(varlist):
        b = np.round(expected[var].to_numpy(), PRECISION)
        x = np.round(actual[var].to_numpy(), PRECISION)
        edges = numpy_edges(b[~np.isnan(b)])
        nb = len(edges) - 1
        shares = []
        for values in (b, x):
            ids = np.searchsorted(edges, values, side="left")
            counts = np.bincount(ids[(ids > 0) & (ids <= nb)] - 1, minlength=nb)
            shares.append(np.maximum(counts / counts.sum(), CONTENT))
        e, a = shares
        out[i] = np.nansum((a - e) * np.log(a / e))
    return out


def two_sets_ours(months, varlist):
    return [calculate_multivar_psi_two_sets(months[0], m, varlist) for m in months[1:]]


def two_sets_reference(months, varlist):
    return [reference_two_sets(months[0], m, varlist) for m in months[1:]]


def compare_two_sets():
    """Eleven two-frame calls against one within-frame call, ours and numpy's."""
    frame = make_frame(TWO_VARIABLES, TWO_GROUPS, TWO_ROWS)
    varlist = [c for c in frame.columns if c != "month"]
    month = frame["month"].to_numpy()
    months = [frame[month == g] for g in range(TWO_GROUPS)]
    print()
    print("Between two frames: the first month against each other month, "
          f"{TWO_GROUPS - 1} calls against one call over the frame")
    report_frame(frame, TWO_VARIABLES, TWO_GROUPS, TWO_ROWS)
    two, t_two = best_of(two_sets_ours, months, varlist, repeat=3, collect=True)
    within, t_within = best_of(ours, frame, varlist, repeat=3, collect=True)
    ref_two, t_ref_two = best_of(two_sets_reference, months, varlist, repeat=3, collect=True)
    ref_within, t_ref_within = best_of(reference, frame, varlist, repeat=3, collect=True)
    got_two = np.column_stack([t["psi"].to_numpy() for t in two])
    got_within = within["psi"].to_numpy().reshape(len(varlist), TWO_GROUPS - 1)
    assert all(t["var"].tolist() == varlist for t in two)
    for other in (got_within, np.column_stack(ref_two), ref_within):
        assert np.array_equal(got_two, other), float(np.max(np.abs(got_two - other)))
    print("PSI values identical between the two-frame calls, the within-frame call and both numpy references")
    m_two, m_within = peak(two_sets_ours, months, varlist, collect=True), peak(ours, frame, varlist, collect=True)
    m_ref_two = peak(two_sets_reference, months, varlist, collect=True)
    m_ref_within = peak(reference, frame, varlist, collect=True)
    ratio, floor = t_two / t_within, t_ref_two / t_ref_within
    print(f"{'':<34}{'11 calls':>10}{'1 call':>10}{'ratio':>8}{'target':>8}")
    print(f"{'calculate_multivar_psi_two_sets':<34}{t_two:>9.2f}s{t_within:>9.2f}s{ratio:>8.2f}"
          f"{'<= ' + format(TWO_TARGET, '.1f'):>8}  {'met' if ratio <= TWO_TARGET else 'NOT met'}")
    print(f"{'numpy floor':<34}{t_ref_two:>9.2f}s{t_ref_within:>9.2f}s{floor:>8.2f}")
    print(f"{'peak traced memory (MiB), ours':<34}{m_two:>10.1f}{m_within:>10.1f}")
    print(f"{'peak traced memory (MiB), numpy':<34}{m_ref_two:>10.1f}{m_ref_within:>10.1f}")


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
    compare_two_sets()


if __name__ == "__main__":
    main()
