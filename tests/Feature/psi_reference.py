"""Step-by-step pandas references for the PSI tests: the binning engine's quick_binning on the
expected sample, the actual sample cut on the same edges, value_counts shares, floor and sum."""
import numpy as np
import pandas as pd

from Velmora.Core.Cutwright import quick_binning


def _bin(series, nbins, equal_freq, min_bin_prop, precision):
    return quick_binning(pd.DataFrame(series), series.name, labels=None, nbins=nbins, precision=precision,
                         equal_freq=equal_freq, right=True, include_lowest=False, min_bin_prop=min_bin_prop,
                         tree_binning=False, target=None, random_state=42)


def single_psi(expected, actual, buckets=10, equal_freq=True, min_bin_prop=0.05, content=1e-6, precision=5):
    """(PSI, per-bin table); NaN where one side has no value in any bin."""
    exp_bins, edges = _bin(expected.dropna(), buckets, equal_freq, min_bin_prop, precision)
    act_bins = _bin(actual.dropna(), list(edges), equal_freq, min_bin_prop, precision)[0]
    exp_share = exp_bins.value_counts(normalize=True, sort=False)
    act_share = act_bins.value_counts(normalize=True, sort=False)
    index = exp_share.index.union(act_share.index)
    exp_share = exp_share.reindex(index, fill_value=content).clip(lower=content)
    act_share = act_share.reindex(index, fill_value=content).clip(lower=content)
    component = (act_share - exp_share) * np.log(act_share / exp_share)
    table = pd.DataFrame({
        "expected_count": exp_bins.value_counts(sort=False),
        "actual_count": act_bins.value_counts(sort=False),
        "expected_percent": exp_share,
        "actual_percent": act_share,
        "psi_component": component,
    })
    empty_side = len(index) == 0 or table["expected_count"].sum() == 0 or table["actual_count"].sum() == 0
    return (np.nan if empty_side else component.sum()), table


def within_psi(data, grp_name, target_col, benchmark, **settings):
    """{label: PSI} of every compared group against the benchmark rows, groups in order of first
    occurrence; a missing label selects the rows whose label is missing."""
    col = data[grp_name]
    if callable(benchmark):
        bench = data[benchmark(data)]
    elif benchmark is None:
        bench = data
    else:
        bench = data[col == benchmark]
    out = {}
    for label in col.unique().tolist():
        if not label != benchmark:
            continue
        rows = data[col.isna()] if pd.isna(label) else data[col == label]
        out[label] = single_psi(bench[target_col], rows[target_col], **settings)[0]
    return out
