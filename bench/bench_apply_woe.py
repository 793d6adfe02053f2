"""Speed of MonotoneWOEBinner.apply_woe against a plain numpy reference.

Builds --rows seeded rows (default 10,000,000) of 20 numeric features, each with
about 1% of the special value -999, 1% of the special value -1 and 2% missing
values, fits the binner on the first 300,000 rows (special values -999 and -1
and missing declared special), then maps all rows to WOE:

- apply_woe(df, inplace=True): the 20 WOE columns written into the frame;
- the reference, per feature: numpy searchsorted over the fitted cut points,
  take of the per-bin WOE, the special and missing rows overwritten by mask,
  and the column written into the frame.

Checks that both give identical columns and prints the ratio, the time of
apply_woe with its default copy of the frame, the time of apply_woe on one row
of the 20 features, and peak traced memory.
"""
import argparse
import gc
import resource
import time
import tracemalloc

import numpy as np
import pandas as pd

from Velmora.WOE.Stepforge import MonotoneWOEBinner

N_FEATURES = 20
N_TRAIN = 300_000
SPECIALS = (-999.0, -1.0)


def make_frame(rows, seed=2024):
    rng = np.random.default_rng(seed)
    latent = rng.standard_normal(rows)
    y = (rng.random(rows) < 1 / (1 + np.exp(2.0 - 0.9 * latent))).astype(np.int8)
    cols = {}
    for j in range(N_FEATURES):
        x = rng.standard_normal(rows)
        x *= 0.8
        x += 0.6 * latent
        kind = j % 4
        if kind == 0:
            x *= 50
            x += 600
        elif kind == 1:
            np.exp(x, out=x)
            x *= 1000
        elif kind == 2:
            np.round(x * 4 + 10, out=x)                 # many ties, values equal to cut points
        else:
            x += 3 * rng.random(rows)
        u = rng.random(rows)
        x[u < 0.01] = SPECIALS[0]
        x[(u >= 0.01) & (u < 0.02)] = SPECIALS[1]
        x[(u >= 0.02) & (u < 0.04)] = np.nan
        cols[f"f{j:02d}"] = x
        del u
    cols["y"] = y
    return pd.DataFrame(cols, copy=False)


def reference_tables(binner):
    """Per feature: cut points, WOE per bin (the default where a bin held no row),
    special values with their WOE, and the WOE of missing values."""
    tables = {}
    for feat, rec in binner._results.items():
        edges = np.asarray(rec["edges"], dtype=float)
        bin_woe = np.full(len(edges) + 1, binner.missing_woe)
        wt = rec["woe_table"]
        bin_woe[wt["bin"].to_numpy()] = wt["woe"].to_numpy()
        sv = rec["sv_table"]
        specials, nan_woe = [], binner.missing_woe
        # A binner fitted without special values holds a table without columns.
        for label, sv_value, woe in zip(*(sv[c] if c in sv else () for c in ("bin_label", "sv", "woe"))):
            if label == "[Missing]":
                nan_woe = woe
            else:
                specials.append((float(sv_value), woe))
        tables[feat] = (edges, bin_woe, specials, nan_woe)
    return tables


def reference_apply(df, tables, suffix):
    for feat, (edges, bin_woe, specials, nan_woe) in tables.items():
        x = df[feat].to_numpy()
        w = bin_woe.take(np.searchsorted(edges, x, side="left"))   # right-closed bins
        for value, woe in specials:
            w[x == value] = woe
        w[np.isnan(x)] = nan_woe
        df[feat + suffix] = w


def best_of(repeats, fn):
    best = float("inf")
    for _ in range(repeats):
        gc.collect()
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()

    t0 = time.perf_counter()
    df = make_frame(args.rows)
    feats = [f"f{j:02d}" for j in range(N_FEATURES)]
    t_make = time.perf_counter() - t0
    t0 = time.perf_counter()
    binner = MonotoneWOEBinner(feats, "y", special_values=list(SPECIALS) + [np.nan])
    binner.fit(df.iloc[:N_TRAIN])
    t_fit = time.perf_counter() - t0
    assert list(binner._results) == feats
    tables = reference_tables(binner)
    n_cuts = [len(t[0]) for t in tables.values()]

    # reference first, its columns kept aside (no copy) for the comparison
    t_ref = best_of(args.repeats, lambda: reference_apply(df, tables, "_woe"))
    ref = {f: df[f + "_woe"].to_numpy() for f in feats}
    df.drop(columns=[f + "_woe" for f in feats], inplace=True)

    t_apply = best_of(args.repeats, lambda: binner.apply_woe(df, inplace=True))
    for f in feats:
        got = df[f + "_woe"].to_numpy()
        assert got.dtype == np.float64 and np.array_equal(got, ref[f]), f
    del ref
    df.drop(columns=[f + "_woe" for f in feats], inplace=True)
    gc.collect()

    tracemalloc.start()
    binner.apply_woe(df, inplace=True)
    _, peak_apply = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    df.drop(columns=[f + "_woe" for f in feats], inplace=True)
    gc.collect()
    tracemalloc.start()
    reference_apply(df, tables, "_woe")
    _, peak_ref = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    df.drop(columns=[f + "_woe" for f in feats], inplace=True)
    gc.collect()

    t_copy = best_of(1, lambda: binner.apply_woe(df))
    gc.collect()

    one = df.iloc[:1][feats].copy()
    binner.apply_woe(one)
    n_one = 200
    t0 = time.perf_counter()
    for _ in range(n_one):
        binner.apply_woe(one)
    t_one = (time.perf_counter() - t0) / n_one

    frame_mb = df[feats].memory_usage(deep=False).sum() / 2**20
    print(f"rows={args.rows:,}  features={N_FEATURES}  cut points per feature {min(n_cuts)}..{max(n_cuts)}  "
          f"special values {list(SPECIALS)} + missing (about 4% of rows)")
    print(f"data built in {t_make:.1f} s; binner fitted on {N_TRAIN:,} rows in {t_fit:.1f} s")
    print(f"apply_woe(inplace=True): {t_apply:8.3f} s  ({t_apply / N_FEATURES * 1e3:7.1f} ms per feature, "
          f"{t_apply / (args.rows * N_FEATURES) * 1e9:5.2f} ns per value)")
    print(f"numpy reference        : {t_ref:8.3f} s  ({t_ref / N_FEATURES * 1e3:7.1f} ms per feature)")
    print(f"ratio apply_woe / ref  : {t_apply / t_ref:6.2f}x   (target <= 2x)")
    print(f"apply_woe (copy, the default): {t_copy:8.3f} s (includes the deep copy of the frame)")
    print(f"apply_woe on one row of {N_FEATURES} features: {t_one * 1e3:.3f} ms per call")
    print(f"peak traced memory: apply_woe {peak_apply / 2**20:8.1f} MiB, reference {peak_ref / 2**20:8.1f} MiB "
          f"(feature columns {frame_mb:.1f} MiB, WOE columns the same size)")
    print(f"peak RSS of the process: {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MiB")
    print("apply_woe and the reference give identical WOE columns")


if __name__ == "__main__":
    main()
