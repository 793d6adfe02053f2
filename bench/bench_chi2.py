"""Chi-square binning on 1,000,000 seeded rows against a plain pandas/SciPy version of
the same algorithm run in the same process, and super_binning's chi-square step the
same way.

Cases: (a) 100 distinct values, (b) every value distinct. Both carry 1% missing values.
Prints the time of each, their ratio and the peak memory of each (tracemalloc), after
checking that both give the same edges, bin numbers and interval texts. The reference
follows the algorithm as written: the interpreter's min and max over the column, pd.cut
and value_counts for the trial bins, a group-by pivot, a pandas copy and a SciPy test
per merge step, and a per-row lookup of the interval text. A second line times the
merge of the pivot alone (chi2_auto_binning against the pandas/SciPy merge loop). A third
times super_binning(chi2_method=True) against the plain pandas general binning of
bench_binning.py followed by the reference above started from its inner edges; each side
gets its own copy of the frame (both write the general columns into it), made outside
the timing.

    python bench/bench_chi2.py [rows]
"""
import logging
import sys
import time
import tracemalloc

import numpy as np
import pandas as pd
from scipy.stats import chi2, chi2_contingency

from Velmora.Core import Cutwright as cw
from bench_binning import ref_frame

logging.getLogger().setLevel(logging.WARNING)  # keep the merge log lines out of the timing


# ----------------------------------------------------------------------------- reference
def ref_cre_pvt(df, var_name, tgt_name):
    pvt = df.groupby(var_name, observed=False)[tgt_name].value_counts().unstack().fillna(0)
    pvt["n"] = pvt[0] + pvt[1]
    pvt["tr"] = pvt[1] / pvt["n"]
    return pvt


def ref_pair_chisq(pvt, i):
    table = pvt.loc[[pvt.index[i], pvt.index[i + 1]], [0, 1]]
    return chi2_contingency(np.asarray(table) + 0.1**6, correction=False)[0]


def ref_merge_bins(df_pvt, ilocs):
    ilocs.sort()
    df = df_pvt.copy()
    l_idx = df.index[ilocs[0]]
    sums = np.apply_over_axes(np.sum, df.iloc[ilocs][[0, 1, "n"]].values, [0])[0]
    df.loc[l_idx, [0, 1, "n"]] = sums
    df.loc[l_idx, "tr"] = df.loc[l_idx, 1] / df.loc[l_idx, "n"]
    df.drop(index=[df.index[i] for i in ilocs[1:]], inplace=True)
    i = ilocs[0]
    has_next = i + 1 < len(df)
    if "tr_diff" in df.columns:
        df.loc[l_idx, "tr_diff"] = df["tr"].iloc[i + 1] - df["tr"].iloc[i] if has_next else 0
    if "chisq" in df.columns:
        df.loc[l_idx, "chisq"] = ref_pair_chisq(df, i) if has_next else np.inf
    return df


def ref_chi2_auto_binning(df_pvt, max_bins, min_cnt_in_bin, p=0.95):
    if df_pvt["n"].sum() <= min_cnt_in_bin:
        return ref_merge_bins(df_pvt=df_pvt, ilocs=list(range(len(df_pvt))))
    csum = df_pvt["n"].cumsum().values
    head = int(np.argmax(csum >= min_cnt_in_bin))
    if head > 0:
        df_pvt = ref_merge_bins(df_pvt=df_pvt, ilocs=list(range(head + 1)))
    csum = df_pvt["n"][::-1].cumsum().values
    tail = int(np.argmax(csum >= min_cnt_in_bin))
    if tail > 0:
        rows = len(df_pvt)
        df_pvt = ref_merge_bins(df_pvt=df_pvt, ilocs=list(range(rows - tail - 1, rows)))
    df_pvt["chisq"] = [ref_pair_chisq(df_pvt, i) for i in range(len(df_pvt) - 1)] + [np.inf]
    df_pvt["tr_diff"] = list(np.diff(df_pvt["tr"].values)) + [0]
    while len(df_pvt) > max_bins or (df_pvt["n"] < min_cnt_in_bin).any():
        small = np.flatnonzero((df_pvt["n"] < min_cnt_in_bin).values)
        if len(small):
            iloc = int(small[0])
            if iloc == 0:
                other = 1
            elif iloc == len(df_pvt) - 1:
                other = iloc - 1
            else:
                td = df_pvt["tr_diff"].values
                other = iloc - 1 if abs(td[iloc - 1]) <= abs(td[iloc]) else iloc + 1
        else:
            chisq_list = list(df_pvt["chisq"])
            iloc = chisq_list.index(min(chisq_list))
            other = iloc + 1
        df_pvt = ref_merge_bins(df_pvt=df_pvt, ilocs=[iloc, other])
    threshold = chi2.ppf(p, 1)
    while df_pvt["chisq"].min() <= threshold:
        chisq_list = list(df_pvt["chisq"])
        iloc = chisq_list.index(min(chisq_list))
        df_pvt = ref_merge_bins(df_pvt=df_pvt, ilocs=[iloc, iloc + 1])
    return df_pvt


def ref_modify_cutpoints(col, points, spec_values, digit):
    min_value, max_value = min(col), max(col)  # the interpreter's min and max over the values
    kept = [p for p in points if min_value <= p <= max_value]
    if spec_values:
        kept += [v for v in spec_values if min_value <= v <= max_value]
        kept += [v + 0.1**digit for v in spec_values]
    pts = np.unique(np.round(np.array(kept, dtype=float), digit))
    edges = np.r_[-np.inf, pts, np.inf]
    counts = pd.cut(col, edges, right=False, labels=edges[:-1]).value_counts()
    labels = sorted(counts[counts > 0].index)
    if not (spec_values and labels[0] in spec_values):
        labels[0] = -np.inf
    return np.array(labels + [np.inf])


def ref_chi2_binning(data, column, tgt_name, nbins=10, precision=5, min_bin_prop=0.05, chi2_p=0.95,
                     init_equi_bins=100, fillna=-999999, init_points=None):
    """Chi-square binning written plainly with pandas, SciPy and Python, step by step."""
    data = data.reset_index(drop=True)
    df = data[[column, tgt_name]].copy()
    df[column] = df[column].fillna(fillna)
    spec = [fillna]
    col = df[column]
    digit = 1 if pd.api.types.is_integer_dtype(col) else precision
    if init_points is None:
        # initial equal-frequency bins
        uniq = col.unique()
        if len(uniq) <= init_equi_bins:
            points = np.sort(uniq)
        else:
            points = col.quantile(np.arange(1, init_equi_bins) / init_equi_bins, interpolation="higher").values
        points = np.sort(np.append(points, spec + [v + 0.1**digit for v in spec]))
    else:
        points = np.asarray(init_points, dtype=float)
    cut_points = ref_modify_cutpoints(col, points, spec, digit)
    binned = pd.cut(col, cut_points, right=False)
    # pivot, special rows aside, merge
    min_cnt = np.floor(len(df) * min_bin_prop)
    pvt = ref_cre_pvt(pd.DataFrame({column: binned, tgt_name: df[tgt_name]}), column, tgt_name)
    pvt.index = cut_points[:-1]
    is_spec = pvt.index.isin(spec)
    regular = pvt[~is_spec].copy()
    max_bins = nbins - int(is_spec.sum())
    merged = ref_chi2_auto_binning(regular, max_bins, min_cnt, chi2_p)
    final = ref_modify_cutpoints(col, np.append(merged.index.values, spec), spec, digit)
    binned = pd.cut(col, final, right=False)
    # Interval texts of the final edges themselves (pd.cut's category labels round
    # long edges to fewer digits).
    texts = cw.get_bin_range(edges=final, precision=precision, ascending=True, left_sign="[", right_sign=")")
    binned = binned.cat.rename_categories(list(range(len(texts))))
    data["_bin_num"] = binned.astype(object)
    data["_bin_range"] = data["_bin_num"].map(lambda x: texts[int(x)])
    return data, [float(e) for e in final]


def ref_super_binning(data, score, dep):
    """General binning (plain pandas, written into `data`), then the chi-square reference
    started from its inner edges."""
    _, edges = ref_frame(data, score, ascending=True, names=("_bin_num", "_bin_range"))
    init_points = [e for e in edges if e != -np.inf and e != np.inf]
    return ref_chi2_binning(data, score, dep, init_points=init_points)


# ----------------------------------------------------------------------------- harness
def make_frame(rows, distinct, seed):
    rng = np.random.default_rng(seed)
    x = rng.integers(0, 100, rows).astype(float) if distinct == "100" else rng.normal(size=rows)
    z = (x - np.nanmean(x)) / np.nanstd(x)
    y = (rng.random(rows) < 1 / (1 + np.exp(-(0.8 * z - 1.5 + 0.3 * np.sin(3 * z))))).astype(np.int64)
    x[rng.random(rows) < 0.01] = np.nan
    return pd.DataFrame({"x": x, "y": y})


def merge_input(df):
    """The pivot of the 100 initial bins without the fill value's row, as the binner merges it."""
    work = df.assign(x=df["x"].fillna(-999999))
    nvb = cw.NumVarBinning("x", [-999999], 5)
    binned = nvb.equi_binning(work, bins=100)
    pvt = cw.cre_pvt(pd.DataFrame({"x": binned, "y": work["y"]}), "x", "y")
    pvt.index = nvb.cut_points[:-1]
    return pvt[~pvt.index.isin([-999999])].copy()


def timed(fn, repeat, frame=None):
    """(result, best time, peak memory) of fn(), or of fn(copy of frame) with the copy made
    outside the timing."""
    best = float("inf")
    res = None
    for _ in range(repeat):
        res = None  # the previous result is freed outside the timed call
        args = () if frame is None else (frame.copy(),)
        t0 = time.perf_counter()
        res = fn(*args)
        best = min(best, time.perf_counter() - t0)
    res_kept, res = res, None
    args = () if frame is None else (frame.copy(),)
    tracemalloc.start()
    fn(*args)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return res_kept, best, peak


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    print(f"rows={rows:,}")
    for case, distinct in (("a", "100"), ("b", "all")):
        df = make_frame(rows, distinct, seed=20240611)
        (ours, edges), t_ours, m_ours = timed(lambda: cw.chi2_binning(df, "x", tgt_name="y"), 5)
        (ref, ref_edges), t_ref, m_ref = timed(lambda: ref_chi2_binning(df, "x", "y"), 1)
        assert [float(e) for e in edges] == ref_edges, (edges, ref_edges)
        assert ours["_bin_num"].tolist() == ref["_bin_num"].tolist()
        assert ours["_bin_range"].tolist() == ref["_bin_range"].tolist()
        print(f"({case}) {'100 distinct values' if distinct == '100' else 'every value distinct'}: "
              f"{len(edges) - 1} bins; chi2_binning {t_ours * 1e3:.1f} ms, peak {m_ours / 2**20:.1f} MiB; "
              f"reference {t_ref * 1e3:.1f} ms, peak {m_ref / 2**20:.1f} MiB; ratio {t_ref / t_ours:.1f}x")
        pvt = merge_input(df)
        merged, t_merge, _ = timed(lambda: cw.chi2_auto_binning(pvt.copy(), 9, np.floor(rows * 0.05)), 5)
        (ref_merged, _), t_ref_merge, _ = timed(
            lambda: (ref_chi2_auto_binning(pvt.copy(), 9, np.floor(rows * 0.05)), None), 1)
        pd.testing.assert_frame_equal(merged, ref_merged, check_exact=True)
        print(f"    merge of the {len(pvt)}-row pivot alone: chi2_auto_binning {t_merge * 1e3:.2f} ms, "
              f"reference {t_ref_merge * 1e3:.1f} ms, ratio {t_ref_merge / t_merge:.0f}x")
        (sup, sup_edges), t_sup, m_sup = timed(
            lambda d: cw.super_binning(d, "x", "y", chi2_method=True, return_edges=True), 5, df)
        (ref_sup, ref_sup_edges), t_ref_sup, m_ref_sup = timed(lambda d: ref_super_binning(d, "x", "y"), 1, df)
        assert [float(e) for e in sup_edges] == ref_sup_edges, (sup_edges, ref_sup_edges)
        pd.testing.assert_frame_equal(sup, ref_sup)
        print(f"    super_binning(chi2_method=True): {len(sup_edges) - 1} bins; {t_sup * 1e3:.1f} ms, "
              f"peak {m_sup / 2**20:.1f} MiB; reference {t_ref_sup * 1e3:.1f} ms, peak {m_ref_sup / 2**20:.1f} MiB; "
              f"ratio {t_ref_sup / t_sup:.1f}x")
        # The general step must call numpy's percentile and pandas' cut on the whole
        # column; those two calls alone bound the ratio from above.
        filled = df["x"].round(5).fillna(-999999)
        pct, t_pct, _ = timed(lambda: np.percentile(filled, np.arange(1, 10) * 10.0), 5)
        general_edges = np.r_[-np.inf, np.unique(np.round(pct, 5)), np.inf]
        _, t_cut, _ = timed(lambda: pd.cut(filled, general_edges, retbins=True), 5)
        print(f"    of which numpy percentile + pandas cut alone: {(t_pct + t_cut) * 1e3:.1f} ms "
              f"(ratio ceiling {t_ref_sup / (t_pct + t_cut):.1f}x)")


if __name__ == "__main__":
    main()
