"""Speed of the WOE module: mapping_woe against a plain numpy reference (searchsorted
and take), and the fitting paths against a plain numpy floor of their binning rule.

Builds 10,000,000 seeded rows of 20 numeric variables (1% missing values each)
and fits a WOE mapping table for them on the first 200,000 rows: ten variables
by equal-frequency bins (right-closed texts) and ten by chi-square merging
(left-closed texts). mapping_woe then maps all 20 variables onto every row.
The reference parses the same table in Python, rounds and fills each column with
numpy, finds each row's bin with np.searchsorted and takes the bin's WOE. Both
must give the same WOE values; the script prints the time ratio (ours /
reference, best of a few runs) and the peak memory of each side (tracemalloc).

The fitting part (--fit, or --fit-only) builds 500,000 seeded rows of 10
numeric variables (1% missing values each, ties and rounded decimals among them)
and times, in CPU time on one core (median of a few runs), woe_transformation
and WOETransformer.transform over the 10 variables, get_woe_table per variable
and Binwarden.fit, all with their default arguments. The floor does the same
rule in plain numpy: values rounded to 5 decimals (missing ones left out, or
filled with -999999 where the call bins them), equal-frequency cut points of the
rounded values rounded again, bins closed on the right, counts and bads per bin
(bincount), WOE and IV per bin, and for the transformation the WOE column of
the rows that keep a value in every variable. Both sides must give the same
bins, counts, WOE and IV (and WOE columns); the script prints the ratio (ours /
floor, target at most 2) and the peak memory of each side.

The memory part (--memory, or --memory-only) runs woe_transformation with its
defaults over 20 variables of 1,000,000 seeded rows of the mapping frame's kind:
with every value present; with the frame's 1% missing values per variable (the
rows missing any value left out); with a few special values besides (-1, 999 or
-999 in 2% of each variable's rows); with every fourth variable categorical (a
few dozen rounded numbers); and with a tenth of the rows dropped beforehand (an
index of labels with gaps). It prints the peak memory traced while the call runs
against the size of the frame it returns (target: at most 1.3 times), after
checking the WOE columns against the plain numpy floor (the float64 columns of
the same values).

Run: python bench/bench_oddsmap.py [rows] [--fit | --fit-only | --memory | --memory-only]
     (pin it to one core: taskset -c N)
"""
import gc
import logging
import sys
import time
import tracemalloc

import numpy as np
import pandas as pd

from Velmora.WOE import Binwarden as bw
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


# ---- fitting paths against the numpy floor of their rule -------------------------

FIT_VARS = 10
FIT_TARGET = 2.0


def fit_frame(rows):
    rng = np.random.default_rng(20240701)
    cols = {}
    for j in range(FIT_VARS):
        if j % 3 == 0:
            x = rng.normal(j, 1 + j, rows)
        elif j % 3 == 1:
            x = np.round(rng.lognormal(3.0, 1.0, rows), 2)  # rounded decimals, many ties
        else:
            x = rng.integers(0, 40, rows).astype(float)  # few distinct values
        x[rng.random(rows) < 0.01] = np.nan
        cols[f"x{j}"] = x
    df = pd.DataFrame(cols)
    score = sum(np.nan_to_num((df[c] - df[c].mean()) / df[c].std()) for c in cols) * 0.3
    df["y"] = (rng.random(rows) < 1 / (1 + np.exp(1.5 - score))).astype(np.int64)
    return df


def floor_bins(x, y, frame_rows, nbins=10, precision=PRECISION, min_bin_prop=0.05):
    """Codes, counts, bads, WOE and IV of equal-frequency bins of the rounded values x (no NaN); the bin
    count is capped on the rows of the frame binned (missing values included)."""
    k = int(min(nbins, max(5, frame_rows // (frame_rows * min_bin_prop))))
    r = np.round(x, precision)
    inner = np.round(np.percentile(r, [100.0 / k * i for i in range(1, k)]), precision)
    edges = np.unique(np.concatenate(([-np.inf], inner, [np.inf])))
    codes = np.searchsorted(edges, r, side="left") - 1  # (a, b]: the first edge >= x closes the bin
    count = np.bincount(codes, minlength=len(edges) - 1)
    bad = np.bincount(codes, weights=y, minlength=len(edges) - 1)
    used = count > 0
    count, bad = count[used], bad[used]
    bad_pct, good_pct = bad / bad.sum(), (count - bad) / (count - bad).sum()
    woe = np.log(bad_pct / good_pct)
    lookup = np.full(len(edges) - 1, np.nan)
    lookup[used] = woe
    return codes, lookup, (count, bad, woe, (bad_pct - good_pct) * woe)


def floor_transformation(df, varlist, dep):
    """The training frame's WOE columns (rows with a value in every variable) and each variable's table."""
    y_all = df[dep].to_numpy()
    keep = np.ones(len(df), dtype=bool)
    columns, tables = {}, {}
    for var in varlist:
        x_all = df[var].to_numpy()
        rows = int(keep.sum())
        keep &= ~np.isnan(x_all)
        codes, lookup, tables[var] = floor_bins(x_all[keep], y_all[keep], rows)
        columns[var] = (keep.copy(), lookup[codes])
    train = df[keep]
    woe = {f"{v}_woe": w[keep[k]] for v, (k, w) in columns.items()}
    return pd.concat([train, pd.DataFrame(woe, index=train.index)], axis=1), tables


def floor_tables(df, varlist, dep):
    """Each variable's table with missing values binned as -999999."""
    y = df[dep].to_numpy()
    return {var: floor_bins(np.nan_to_num(df[var].to_numpy(), nan=FILL), y, len(df))[2] for var in varlist}


def ours_transformation(df, varlist, dep):
    res, table = om.woe_transformation(df, varlist, dep)
    return res["TRAIN"], table


def ours_transformer(df, varlist, dep):
    res, table = om.WOETransformer().transform(df, varlist, dep)
    return res["TRAIN"], table


def ours_woe_tables(df, varlist, dep):
    return {var: om.get_woe_table(df, var, dep)[0] for var in varlist}


def ours_binwarden(df, varlist, dep):
    manager = bw.Binwarden(df, varlist, dep)
    manager.fit()
    return manager.woe_dict


def same_table(got, want, n_col="N", bad_col="N_BAD"):
    count, bad, woe, iv = want
    rows = got[got["BIN_NUM"] != "Grand Summary"] if "BIN_NUM" in got else got
    np.testing.assert_array_equal(rows[n_col].to_numpy(dtype=float), count)
    if bad_col in rows:
        np.testing.assert_array_equal(rows[bad_col].to_numpy(dtype=float), bad)
    # The two sides take their logarithms from different libraries: a last-bit difference at most.
    np.testing.assert_allclose(rows["WOE"].to_numpy(dtype=float), woe, rtol=1e-13, atol=0)
    np.testing.assert_allclose(rows["IV"].to_numpy(dtype=float), iv, rtol=1e-12, atol=1e-300)


def fit_agree(df, varlist):
    train, table = ours_transformation(df.copy(), varlist, "y")
    ref_train, ref_tables = floor_transformation(df, varlist, "y")
    assert list(train.columns) == list(ref_train.columns) and train.index.equals(ref_train.index)
    for var in varlist:
        same_table(table[table["VAR"] == var], ref_tables[var])
        np.testing.assert_allclose(train[f"{var}_woe"].to_numpy(), ref_train[f"{var}_woe"].to_numpy(), rtol=1e-13)
    pd.testing.assert_frame_equal(ours_transformer(df.copy(), varlist, "y")[0], train)
    filled = floor_tables(df, varlist, "y")
    for var, t in ours_woe_tables(df, varlist, "y").items():
        same_table(t, filled[var], bad_col=None)
    for var, t in ours_binwarden(df, varlist, "y").items():
        same_table(t, filled[var])


def cpu_median(fn, *args, repeat=3):
    """Median CPU time of fn(*args) over `repeat` runs, each on a fresh copy of the frame (not timed)."""
    times = []
    for _ in range(repeat):
        arg = (args[0].copy(),) + args[1:]
        gc.collect()
        t0 = time.process_time()
        fn(*arg)
        times.append(time.process_time() - t0)
    return float(np.median(times))


def fit_main(rows):
    df = fit_frame(rows)
    varlist = [f"x{j}" for j in range(FIT_VARS)]
    print(f"fitting: rows={rows:,}  variables={FIT_VARS}  (1% missing values each; defaults: 10 bins)")
    fit_agree(df, varlist)
    print(f"{'function':<28}{'ours s':>8}{'floor s':>9}{'ratio':>7}   {'target':<14}{'ours MiB':>9}{'floor MiB':>10}")
    cases = (("woe_transformation", ours_transformation, floor_transformation),
             ("WOETransformer.transform", ours_transformer, floor_transformation),
             ("get_woe_table (per var)", ours_woe_tables, floor_tables),
             ("Binwarden.fit", ours_binwarden, floor_tables))
    for label, ours_fn, floor_fn in cases:
        t_ours, t_floor = cpu_median(ours_fn, df, varlist, "y"), cpu_median(floor_fn, df, varlist, "y")
        m_ours, m_floor = peak(ours_fn, df.copy(), varlist, "y"), peak(floor_fn, df, varlist, "y")
        ratio = t_ours / t_floor
        target = f"<= {FIT_TARGET:g} {'met' if ratio <= FIT_TARGET else 'NOT met'}"
        print(f"{label:<28}{t_ours:>8.2f}{t_floor:>9.2f}{ratio:>7.2f}   {target:<14}"
              f"{m_ours / 2**20:>9.0f}{m_floor / 2**20:>10.0f}")
    print("bins, counts, WOE and IV (and the WOE columns) agree with the floor")


MEMORY_ROWS = 1_000_000
MEMORY_TARGET = 1.3


def memory_frames(df, varlist):
    """(label, frame) of the memory table: the kinds of data an analyst's defaults meet."""
    rng = np.random.default_rng(20240720)
    special = df.copy()
    for j, var in enumerate(varlist):
        x = special[var].to_numpy().copy()
        x[rng.random(len(x)) < 0.02] = (-1.0, 999.0, -999.0)[j % 3]
        special[var] = x
    categorical = df.copy()
    for var in varlist[::4]:
        categorical[var] = pd.Categorical(np.round(df[var] / df[var].std() * 3))
    return (("every value present", df.fillna(0.5)), ("1% missing per variable", df),
            ("and special values", special), ("and categorical", categorical.copy()),
            ("and a tenth rows dropped", df[rng.random(len(df)) >= 0.1]))


def memory_main(rows):
    df = make_frame(rows)
    varlist = [f"v{j:02d}" for j in range(N_VARS)]
    print(f"woe_transformation memory: rows={rows:,}  variables={N_VARS}  (defaults)")
    print(f"{'frame':<26}{'returned MiB':>13}{'peak MiB':>10}{'ratio':>7}{'cpu s':>7}   target")
    for label, frame in memory_frames(df, varlist):
        train, _ = ours_transformation(frame.copy(), varlist, "y")
        plain = frame.astype({var: "float64" for var in varlist})
        ref_train, _ = floor_transformation(plain, varlist, "y")
        assert list(train.columns) == list(ref_train.columns) and train.index.equals(ref_train.index)
        for var in varlist:
            np.testing.assert_allclose(train[f"{var}_woe"].to_numpy(), ref_train[f"{var}_woe"].to_numpy(), rtol=1e-13)
        returned = train.memory_usage(deep=True).sum()
        del train, ref_train
        m = peak(ours_transformation, frame.copy(), varlist, "y")
        seconds = cpu_median(ours_transformation, frame, varlist, "y")
        ratio = m / returned
        print(f"{label:<26}{returned / 2**20:>13.0f}{m / 2**20:>10.0f}{ratio:>7.2f}{seconds:>7.2f}   <= {MEMORY_TARGET:g} "
              f"{'met' if ratio <= MEMORY_TARGET else 'NOT met'}")


def main():
    logging.getLogger().setLevel(logging.ERROR)  # the trend warnings of the mapping are not measured output
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if "--fit-only" in sys.argv:
        fit_main(int(args[0]) if args else 500_000)
        return
    if "--memory-only" in sys.argv:
        memory_main(int(args[0]) if args else MEMORY_ROWS)
        return
    rows = int(args[0]) if args else 10_000_000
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
    if "--fit" in sys.argv:
        print()
        fit_main(500_000)
    if "--memory" in sys.argv:
        print()
        memory_main(MEMORY_ROWS)


if __name__ == "__main__":
    main()
