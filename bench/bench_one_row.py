"""Speed of the WOE functions on one row at a time (a scoring service's call), and in bulk.

Setting. A seeded training frame of 20,000 rows and 20 numeric features (the
frame of bench_apply_woe.py: about 1% of -999, 1% of -1 and 2% missing values per
feature) is fitted four ways:

- a MonotoneWOEBinner (special values -999, -1 and missing declared);
- the default MonotoneWOEBinner (no special values declared) fitted on the same
  frame with its missing values filled with 0.0 (none in training): each of its
  features holds an empty special-value table (a frame without columns);
- a Binwarden (default settings); its mapping table (get_mapping_table) is also
  the WOE mapping table handed to mapping_woe;
- a bin-value mapping table ("[lower, upper)" texts built from the binner's cut
  points and WOE) for woe_transform_mirla, once as a CSV file (upper-case header)
  and once as a frame.

The 200 scoring rows are the first 200 rows of a second seeded frame of the same
kind, each as its own one-row frame of the 20 features. Every function is called
once per row, suffix "_woe", so each call returns a copy of the row with 20 WOE
columns added:

  apply_woe                binner.apply_woe(row)
  apply_woe (default)      plain.apply_woe(row), the default binner
  mapping_woe              mapping_woe(row, feats, mapping_table)
  Binwarden.transform      manager.transform(row)
  woe_transform_mirla      woe_transform_mirla(row, feats, path_or_frame, suffix="_woe")

FLOOR: the cost of any frame-in, frame-out call that adds 20 columns to a copy of
its frame, done with plain pandas on the same row:

    out = row.copy()
    for c in feats:
        out[c + "_woe"] = 0.0

Each function and the floor are timed call by call, alternately, over the 200
rows; the figure is the median call time, and the ratio is median(function) /
median(floor). Before timing, every call's frame is checked to equal a frame built
by plain pandas/numpy from the same tables (the row's copy plus 20 float columns:
searchsorted over the cut points and take of the per-bin WOE), the columns, their
order, dtypes and index included. Peak memory is traced with tracemalloc over one
call (one row) of each side. A 1,000-row call is timed too (median of 20), to
show what is fixed cost per call.

Bulk check: apply_woe (in place) and mapping_woe on --bulk-rows rows (default
1,000,000) x 20 features against the numpy searchsorted floors of
bench_apply_woe.py and bench_oddsmap.py (best of 3), with their peak memory.

Run pinned to one core, e.g.:  taskset -c 3 python bench/bench_one_row.py
"""
import argparse
import gc
import logging
import os
import statistics
import tempfile
import time
import tracemalloc

import numpy as np
import pandas as pd

import bench_apply_woe as baw
import bench_oddsmap as bom
from Velmora.WOE import Oddsmap as om
from Velmora.WOE.Binwarden import Binwarden
from Velmora.WOE.Stepforge import MonotoneWOEBinner

TRAIN_ROWS = 20_000
N_CALLS = 200
N_WIDE = 20
WIDE_ROWS = 1_000
TARGETS = {"apply_woe": 0.8, "apply_woe (default)": 0.8, "mapping_woe": 1.0, "Binwarden.transform": 1.0,
           "woe_transform_mirla (CSV)": 1.0, "woe_transform_mirla (frame)": 1.0}
BULK_TARGET = 0.6


def floor(row, feats):
    out = row.copy()
    for c in feats:
        out[c + "_woe"] = 0.0
    return out


# ---- the fitted tables ---------------------------------------------------------

def bin_value_table(binner):
    """A lower-case bin-value mapping table from the binner's cut points and WOE."""
    rows = []
    for feat, rec in binner._results.items():
        edges = [-np.inf] + [float(e) for e in rec["edges"]] + [np.inf]
        woe = dict(zip(rec["woe_table"]["bin"], rec["woe_table"]["woe"]))
        for i, (lo, hi) in enumerate(zip(edges[:-1], edges[1:])):
            rows.append({"var_name": feat + "_woe", "bin_no": i, "bin_value": f"[{lo!r}, {hi!r})",
                         "woe": woe.get(i, binner.missing_woe), "n": 1})
    return pd.DataFrame(rows)


# ---- plain pandas/numpy references ---------------------------------------------

def ref_apply_woe(row, tables):
    out = row.copy()
    baw.reference_apply(out, tables, "_woe")
    return out


def ref_mapping(row, feats, table, suffix="_woe"):
    out = row.copy()
    for col, values in bom.reference(row, feats, table).items():
        out[col[: -len("_woe")] + suffix] = values
    return out


def ref_bin_value(row, feats, table):
    out = row.copy()
    for feat in feats:
        rows = table[table["var_name"] == feat + "_woe"]
        edges = []
        for text in rows["bin_value"]:
            for piece in text.replace("[", "").replace(")", "").split(","):
                x = float(piece)
                if x not in edges:
                    edges.append(x)
        woe = dict(zip(rows["bin_no"], rows["woe"]))
        bin_woe = np.array([woe.get(i, np.nan) for i in range(len(edges) - 1)], dtype=float)
        x = row[feat].to_numpy(dtype=float)
        pos = np.searchsorted(np.array(edges), x, side="right") - 1
        ok = (pos >= 0) & (pos < len(edges) - 1) & ~np.isnan(x)
        out[feat + "_woe"] = np.where(ok, bin_woe.take(np.clip(pos, 0, len(edges) - 2)), np.nan)
    return out


# ---- measuring -----------------------------------------------------------------

def median_pair(fn, rows, feats):
    """Median call time of fn(row) and of the floor, called alternately over the rows."""
    t_fn, t_floor = [], []
    for row in rows:
        t0 = time.perf_counter()
        fn(row)
        t1 = time.perf_counter()
        floor(row, feats)
        t2 = time.perf_counter()
        t_fn.append(t1 - t0)
        t_floor.append(t2 - t1)
    return statistics.median(t_fn), statistics.median(t_floor)


def traced_peak(fn, *args):
    gc.collect()
    tracemalloc.start()
    tracemalloc.reset_peak()
    fn(*args)
    top = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return top / 2**20


def best_of(fn, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def one_row(args):
    feats = [f"f{j:02d}" for j in range(baw.N_FEATURES)]
    train = baw.make_frame(TRAIN_ROWS, seed=11)
    binner = MonotoneWOEBinner(feats, "y", special_values=list(baw.SPECIALS) + [np.nan]).fit(train)
    plain = MonotoneWOEBinner(feats, "y").fit(train.fillna(0.0))
    manager = Binwarden(train_data=train, varlist=feats, dep="y")
    manager.fit()
    mapping_table = manager.get_mapping_table()
    bv_frame = bin_value_table(binner)
    tmp = tempfile.TemporaryDirectory()
    bv_path = os.path.join(tmp.name, "bin_values.csv")
    bv_frame.rename(columns=str.upper).to_csv(bv_path, index=False)
    # Read back at full precision, as woe_transform_mirla reads it (pandas 3.1 does so by default).
    exact = {} if tuple(int(p) for p in pd.__version__.split(".")[:2]) >= (3, 1) else {"float_precision": "round_trip"}
    bv_read = pd.read_csv(bv_path, **exact)
    bv_read.columns = [c.lower() for c in bv_read.columns]

    score = baw.make_frame(max(N_CALLS, WIDE_ROWS), seed=12)[feats]
    rows = [score.iloc[i:i + 1].copy() for i in range(N_CALLS)]
    wide = score.iloc[:WIDE_ROWS].copy()

    functions = {
        "apply_woe": (lambda r: binner.apply_woe(r),
                      lambda r: ref_apply_woe(r, baw.reference_tables(binner))),
        "apply_woe (default)": (lambda r: plain.apply_woe(r),
                                lambda r: ref_apply_woe(r, baw.reference_tables(plain))),
        "mapping_woe": (lambda r: om.mapping_woe(r, feats, mapping_table),
                        lambda r: ref_mapping(r, feats, mapping_table)),
        "Binwarden.transform": (lambda r: manager.transform(r),
                                lambda r: ref_mapping(r, feats, mapping_table, manager.woe_suffix)),
        "woe_transform_mirla (CSV)": (lambda r: om.woe_transform_mirla(r, feats, bv_path, suffix="_woe"),
                                      lambda r: ref_bin_value(r, feats, bv_read)),
        "woe_transform_mirla (frame)": (lambda r: om.woe_transform_mirla(r, feats, bv_frame, suffix="_woe"),
                                        lambda r: ref_bin_value(r, feats, bv_frame)),
    }

    # Every call's result equals the plain reference, columns, dtypes and index included.
    for label, (fn, ref) in functions.items():
        for frame in rows + [wide]:
            pd.testing.assert_frame_equal(fn(frame), ref(frame), check_exact=True, obj=label)
    print(f"one-row calls: {N_CALLS} rows x {len(feats)} features, training frame {TRAIN_ROWS:,} rows; "
          "every result equals the pandas/numpy reference")

    print(f"{'function':<29}{'median ms':>10}{'floor ms':>10}{'ratio':>8}{'target':>8}{'met':>5}"
          f"{'peak MiB':>10}{'floor MiB':>10}{'1,000 rows ms':>15}")
    all_met = True
    for label, (fn, _) in functions.items():
        for r in rows[:5]:
            fn(r)                                       # warm up the imports and caches of the call path
        t_fn, t_floor = median_pair(fn, rows, feats)
        t_wide = statistics.median(best_of(lambda: fn(wide), 1) for _ in range(N_WIDE))
        m_fn, m_floor = traced_peak(fn, rows[0]), traced_peak(floor, rows[0], feats)
        ratio = t_fn / t_floor
        met = ratio <= TARGETS[label]
        all_met &= met
        print(f"{label:<29}{t_fn * 1e3:>10.2f}{t_floor * 1e3:>10.2f}{ratio:>8.2f}{TARGETS[label]:>7.1f}x"
              f"{'yes' if met else 'NO':>5}{m_fn:>10.2f}{m_floor:>10.2f}{t_wide * 1e3:>15.2f}")
    tmp.cleanup()
    return all_met


def bulk(args):
    rows = args.bulk_rows
    print(f"bulk: {rows:,} rows x 20 features against the numpy searchsorted floor (best of 3)")
    print(f"{'function':<29}{'ours s':>10}{'floor s':>10}{'ratio':>8}{'target':>8}{'met':>5}"
          f"{'peak MiB':>10}{'floor MiB':>10}")
    all_met = True

    # apply_woe in place against bench_apply_woe's reference
    df = baw.make_frame(rows)
    feats = [f"f{j:02d}" for j in range(baw.N_FEATURES)]
    binner = MonotoneWOEBinner(feats, "y", special_values=list(baw.SPECIALS) + [np.nan])
    binner.fit(df.iloc[:min(baw.N_TRAIN, rows)])
    tables = baw.reference_tables(binner)
    woe_cols = [f + "_woe" for f in feats]

    def ref_apply():
        baw.reference_apply(df, tables, "_woe")

    def our_apply():
        binner.apply_woe(df, inplace=True)

    ref_apply()
    expected = {c: df[c].to_numpy() for c in woe_cols}
    df.drop(columns=woe_cols, inplace=True)
    our_apply()
    for c in woe_cols:
        assert df[c].dtype == np.float64 and np.array_equal(df[c].to_numpy(), expected[c]), c
    del expected
    t_ours = best_of(our_apply)
    df.drop(columns=woe_cols, inplace=True)
    t_ref = best_of(ref_apply)
    df.drop(columns=woe_cols, inplace=True)
    m_ours = traced_peak(our_apply)
    df.drop(columns=woe_cols, inplace=True)
    m_ref = traced_peak(ref_apply)
    del df
    ratio = t_ours / t_ref
    all_met &= ratio <= BULK_TARGET
    print(f"{'apply_woe (inplace)':<29}{t_ours:>10.3f}{t_ref:>10.3f}{ratio:>8.2f}{BULK_TARGET:>7.1f}x"
          f"{'yes' if ratio <= BULK_TARGET else 'NO':>5}{m_ours:>10.1f}{m_ref:>10.1f}")

    # mapping_woe against bench_oddsmap's reference
    df = bom.make_frame(rows)
    varlist = [f"v{j:02d}" for j in range(bom.N_VARS)]
    table = bom.fit_table(df, varlist)
    mapped = om.mapping_woe(df, varlist, table)
    for col, values in bom.reference(df, varlist, table).items():
        np.testing.assert_array_equal(mapped[col].to_numpy(), values)
    del mapped
    t_ours = best_of(lambda: om.mapping_woe(df, varlist, table))
    t_ref = best_of(lambda: bom.reference(df, varlist, table))
    m_ours = traced_peak(om.mapping_woe, df, varlist, table)
    m_ref = traced_peak(bom.reference, df, varlist, table)
    ratio = t_ours / t_ref
    all_met &= ratio <= BULK_TARGET
    print(f"{'mapping_woe':<29}{t_ours:>10.3f}{t_ref:>10.3f}{ratio:>8.2f}{BULK_TARGET:>7.1f}x"
          f"{'yes' if ratio <= BULK_TARGET else 'NO':>5}{m_ours:>10.1f}{m_ref:>10.1f}")
    print("(mapping_woe returns a copy of the 21-column frame with 20 WOE columns; its floor returns the 20 arrays)")
    return all_met


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bulk-rows", type=int, default=1_000_000)
    parser.add_argument("--skip-bulk", action="store_true")
    args = parser.parse_args()
    logging.getLogger().setLevel(logging.ERROR)  # the mapping's trend warnings are not measured output
    cores = sorted(os.sched_getaffinity(0))
    print(f"cores available to this process: {cores}" + ("" if len(cores) == 1 else "  (pin with taskset -c N)"))
    met = one_row(args)
    if not args.skip_bulk:
        met = bulk(args) and met
    print("every target met" if met else "some target NOT met")


if __name__ == "__main__":
    main()
