"""Speed of mapping_woe against a plain numpy reference (searchsorted and take).

Builds 10,000,000 seeded rows of 20 numeric variables (1% missing values each)
and fits a WOE mapping table for them on the first 200,000 rows: ten variables
by equal-frequency bins (right-closed texts) and ten by chi-square merging
(left-closed texts). mapping_woe then maps all 20 variables onto every row.
The reference parses the same table in Python, rounds and fills each column with
numpy, finds each row's bin with np.searchsorted and takes the bin's WOE. Both
must give the same WOE values; the script prints the time ratio (ours /
reference, best of a few runs) and the peak memory of each side (tracemalloc).

Run: python bench/bench_oddsmap.py [rows]
"""
import gc
import logging
import sys
import time
import tracemalloc

import numpy as np
import pandas as pd

from Velmora.WOE import Oddsmap as om

FIT_ROWS = 200_000
N_VARS = 20
REPEAT = 2
FILL = -999999.0
PRECISION = 5


def make_frame(rows):
    rng = np.random.default_rng(20240615)
    cols = {}
    for j in range(N_VARS):
        x = rng.lognormal(mean=3.0, sigma=1.0, size=rows) if j % 2 else rng.normal(j, 1 + j, size=rows)
        x[rng.random(rows) < 0.01] = np.nan
        cols[f"v{j:02d}"] = x
    df = pd.DataFrame(cols)
    # Every variable moves the bad rate a little, so each one keeps several bins.
    score = sum((1 if j % 3 else -1) * np.nan_to_num(((df[c] - df[c].mean()) / df[c].std()).to_numpy())
                for j, c in enumerate(cols)) * 0.25
    df["y"] = (rng.random(rows) < 1 / (1 + np.exp(2 - score))).astype(np.int64)
    return df


def fit_table(df, varlist):
    train = df.iloc[:FIT_ROWS]
    _, quick = om.woe_transformation(train.copy(), varlist[: N_VARS // 2], "y", nbins=10)
    _, chi2 = om.woe_transformation(train.copy(), varlist[N_VARS // 2:], "y", nbins=10, chi2_config=(50, 0.95))
    return pd.concat([quick, chi2])


# ---- plain numpy reference ---------------------------------------------------

def ref_bins(table, var):
    """Inner edges, side of the search and WOE per bin, from the table's texts."""
    rows = table[table["VAR"] == var]
    texts = rows["BIN_RANGE"].tolist()
    left, right = ("[" if texts[0][0] != "(" else "("), ("]" if texts[0][-1] != ")" else ")")
    edges = sorted({float(p) for t in texts for p in t.strip("[]()").split(",")} | {-np.inf, np.inf})
    labels = [f"{left}{round(a, PRECISION)}, {round(b, PRECISION)}{right}" for a, b in zip(edges[:-1], edges[1:])]
    woe_of = dict(zip(texts, rows["WOE"]))
    bin_woe = np.array([woe_of.get(label, np.nan) for label in labels], dtype=float)
    inner = np.array([e for e in edges if np.isfinite(e)])
    return inner, ("left" if right == "]" else "right"), bin_woe


def reference(df, varlist, table):
    out = {}
    for var in varlist:
        inner, side, bin_woe = ref_bins(table, var)
        x = df[var].to_numpy()
        key = np.round(x, PRECISION)
        np.copyto(key, FILL, where=np.isnan(x))
        out[f"{var}_woe"] = bin_woe.take(np.searchsorted(inner, key, side=side))
    return out


def ours(df, varlist, table):
    return om.mapping_woe(df, varlist, table)


# ---- measuring ---------------------------------------------------------------

def timed(fn, *args):
    best = float("inf")
    for _ in range(REPEAT):
        gc.collect()
        t0 = time.perf_counter()
        out = fn(*args)
        best = min(best, time.perf_counter() - t0)
        del out
    return best


def peak(fn, *args):
    gc.collect()
    tracemalloc.start()
    tracemalloc.reset_peak()
    out = fn(*args)
    mem = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    del out
    return mem


def main():
    logging.getLogger().setLevel(logging.ERROR)  # the trend warnings of the mapping are not measured output
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000
    df = make_frame(rows)
    varlist = [f"v{j:02d}" for j in range(N_VARS)]
    table = fit_table(df, varlist)
    bins = table.groupby("VAR", sort=False).size()
    print(f"rows={rows:,}  variables={N_VARS}  bins per variable: {bins.min()}..{bins.max()}  "
          f"(table fitted on {FIT_ROWS:,} rows)")

    mapped = ours(df, varlist, table)
    expected = reference(df, varlist, table)
    for col, values in expected.items():
        np.testing.assert_array_equal(mapped[col].to_numpy(), values)
    assert list(mapped.columns) == list(df.columns) + list(expected)
    del mapped, expected

    t_ours, t_ref = timed(ours, df, varlist, table), timed(reference, df, varlist, table)
    m_ours, m_ref = peak(ours, df, varlist, table), peak(reference, df, varlist, table)
    print(f"{'function':<14}{'ours s':>9}{'numpy s':>10}{'ratio':>8}{'ours MB':>10}{'numpy MB':>10}")
    print(f"{'mapping_woe':<14}{t_ours:>9.2f}{t_ref:>10.2f}{t_ours / t_ref:>8.2f}"
          f"{m_ours / 2**20:>10.0f}{m_ref / 2**20:>10.0f}")
    print("(ours returns a copy of the 21-column input frame with 20 WOE columns; the reference returns the "
          "20 WOE arrays)")


if __name__ == "__main__":
    main()
