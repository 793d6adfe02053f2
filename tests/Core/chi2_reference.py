"""Plain pandas/SciPy versions of the chi-square binning steps, written out step by
step without any shortcut; the tests compare the engine against them."""
import numpy as np
import pandas as pd
from scipy.stats import chi2, chi2_contingency

_STATISTICS = {}


def scipy_statistic(table):
    """chi2_contingency's statistic of the table, without the continuity correction. Kept by the table's
    exact values and memory layout: numpy sums the table in memory order, so both decide the last bit."""
    key = (table.tobytes(), table.shape, table.strides, table.dtype.str)
    if key not in _STATISTICS:
        _STATISTICS[key] = chi2_contingency(table, correction=False)[0]
    return _STATISTICS[key]


def count_rows(pvt):
    """The count columns, a row per bin, laid out so that rows i and i + 1 hold the values of numpy's array
    of the frame's 2 x 2 label slice of those rows, in the memory order numpy gives that slice (the same for
    every pair of rows: the first pair's slice shows it)."""
    first = np.asarray(pvt.loc[[pvt.index[0], pvt.index[1]], [0, 1]])
    counts = np.asarray(pvt[[0, 1]], dtype=first.dtype)
    return np.asfortranarray(counts) if first.flags.f_contiguous and not first.flags.c_contiguous \
        else np.ascontiguousarray(counts)


def ref_pair(pvt, i, counts=None):
    # the two rows through their labels, the count columns, as numpy makes the frame
    # (counts: count_rows of the frame, whose rows i and i + 1 are that table)
    if counts is None:
        table = np.asarray(pvt.loc[[pvt.index[i], pvt.index[i + 1]], [0, 1]]) + 0.1**6
    else:
        table = counts[i:i + 2] + 0.1**6
    return scipy_statistic(table)


def ref_pairs(pvt):
    """ref_pair of every row but the last."""
    if len(pvt) < 2:
        return []
    counts = count_rows(pvt)
    return [ref_pair(pvt, i, counts) for i in range(len(pvt) - 1)]


def ref_merge_bins(df_pvt, ilocs):
    ilocs.sort()
    df = df_pvt.copy()
    i = ilocs[0]
    for col in (0, 1, "n"):
        df.iat[i, df.columns.get_loc(col)] = df[col].to_numpy()[ilocs].sum()
    df.iat[i, df.columns.get_loc("tr")] = df[1].iloc[i] / df["n"].iloc[i]
    df = df.drop(index=[df.index[k] for k in ilocs[1:]])
    has_next = i + 1 < len(df)
    if "tr_diff" in df.columns:
        df.iat[i, df.columns.get_loc("tr_diff")] = df["tr"].iloc[i + 1] - df["tr"].iloc[i] if has_next else 0.0
    if "chisq" in df.columns:
        df.iat[i, df.columns.get_loc("chisq")] = ref_pair(df, i) if has_next else np.inf
    return df


def ref_chi2_auto_binning(df_pvt, max_bins, min_cnt_in_bin, p=0.95):
    lines = []
    if df_pvt["n"].sum() <= min_cnt_in_bin:
        return ref_merge_bins(df_pvt, list(range(len(df_pvt)))), ["Merge ilocs: all"]
    head = int(np.argmax(df_pvt["n"].cumsum().to_numpy() >= min_cnt_in_bin))
    if head > 0:
        rows = len(df_pvt)
        df_pvt = ref_merge_bins(df_pvt, list(range(head + 1)))
        lines.append(f"HeadMerge: ilocs=[0, {head + 1}], bins={rows} -> {len(df_pvt)}")
    tail = int(np.argmax(df_pvt["n"][::-1].cumsum().to_numpy() >= min_cnt_in_bin))
    if tail > 0:
        rows = len(df_pvt)
        df_pvt = ref_merge_bins(df_pvt, list(range(rows - tail - 1, rows)))
        lines.append(f"TailMerge: ilocs=[{rows - tail - 1}, {rows}], bins={rows} -> {len(df_pvt)}")
    df_pvt["chisq"] = ref_pairs(df_pvt) + [np.inf]
    df_pvt["tr_diff"] = list(np.diff(df_pvt["tr"].to_numpy())) + [0.0]
    r, rows = 0, len(df_pvt)
    while len(df_pvt) > max_bins or (df_pvt["n"] < min_cnt_in_bin).any():
        r += 1
        small = np.flatnonzero((df_pvt["n"] < min_cnt_in_bin).to_numpy())
        if len(small):
            iloc = int(small[0])
            td = df_pvt["tr_diff"].to_numpy()
            if iloc == 0:
                other = 1
            elif iloc == len(df_pvt) - 1:
                other = iloc - 1
            else:
                other = iloc - 1 if abs(td[iloc - 1]) <= abs(td[iloc]) else iloc + 1
        else:
            chisq = list(df_pvt["chisq"])
            iloc = chisq.index(min(chisq))
            other = iloc + 1
        df_pvt = ref_merge_bins(df_pvt, [iloc, other])
    lines.append(f"LoopMerge: round={r}, bins={rows} -> {len(df_pvt)}")
    r, rows, threshold = 0, len(df_pvt), chi2.ppf(p, 1)
    while df_pvt["chisq"].min() <= threshold:
        r += 1
        chisq = list(df_pvt["chisq"])
        iloc = chisq.index(min(chisq))
        df_pvt = ref_merge_bins(df_pvt, [iloc, iloc + 1])
    lines.append(f"Chi2Merge: round={r}, bins={rows} -> {len(df_pvt)}")
    return df_pvt, lines




def ref_cre_pvt(df, var_name, tgt_name):
    pvt = df.groupby(var_name, observed=False)[tgt_name].value_counts().unstack().fillna(0)
    for label in (0, 1):
        if label not in pvt.columns:
            pvt[label] = 0
    pvt["n"] = pvt[0] + pvt[1]
    pvt["tr"] = pvt[1] / pvt["n"]
    return pvt


def ref_equi_points(col, bins, method, spec, digit):
    uniq = col.unique()
    if len(uniq) <= bins:
        points = np.sort(uniq)
    elif method == "equif":
        points = col.quantile(np.arange(1, bins) / bins, interpolation="higher").to_numpy()
    else:
        lo, hi = col.min(), col.max()
        points = np.arange(start=lo, stop=hi, step=(hi - lo) / bins)[1:]
    if spec:
        spec = sorted(spec)
        points = np.sort(np.append(points, spec + [v + 0.1**digit for v in spec]))
    return points


def ref_modify_cutpoints(col, points, spec, digit):
    lo, hi = min(col), max(col)
    kept = [p for p in points if lo <= p <= hi]
    if spec:
        kept += [v for v in spec if lo <= v <= hi] + [v + 0.1**digit for v in spec]
    trial = np.r_[-np.inf, np.unique(np.round(np.array(kept, dtype=float), digit)), np.inf]
    counts = pd.cut(col, trial, right=False, labels=trial[:-1]).value_counts()
    labels = sorted(counts[counts > 0].index)
    if not (spec and labels[0] in spec):
        labels[0] = -np.inf
    return np.array(labels + [np.inf])


def ref_auto_binning(df, var, tgt, spec, digit, max_bins=10, min_prop=0.05, equi_bins=200, method="equif",
                     init_points=None, p=0.95):
    """The final edges of the chi-square grouping of df[var]."""
    col = df[var]
    min_cnt = np.floor(len(df) * min_prop)
    points = ref_equi_points(col, equi_bins, method, spec, digit) if init_points is None else init_points
    cut_points = ref_modify_cutpoints(col, points, spec, digit)
    binned = pd.cut(col, cut_points, right=False)
    pvt = ref_cre_pvt(pd.DataFrame({var: binned, tgt: df[tgt]}), var, tgt)
    pvt.index = cut_points[:-1]
    if spec:
        is_spec = np.array([edge in spec for edge in pvt.index], dtype=bool)
        pvt = pvt[~is_spec].copy()
        max_bins = max(max_bins - int(is_spec.sum()), 1)
    if len(pvt):
        pvt, _ = ref_chi2_auto_binning(pvt, max_bins, min_cnt, p)
        cut_points = np.append(pvt.index.to_numpy(), spec) if spec else pvt.index.to_numpy()
    return ref_modify_cutpoints(col, cut_points, spec, digit)


def ref_chi2_binning(data, column, tgt_name, nbins=10, precision=5, min_bin_prop=0.05, include_missing=True,
                     equal_freq=True, ascending=True, chi2_p=0.95, init_equi_bins=100, fillna=-999999,
                     spec_values=(), init_points=None):
    """(edges, bin numbers, interval texts) of every kept row."""
    data = data.reset_index(drop=True)
    df = data[[column, tgt_name]].copy()
    if include_missing:
        df[column] = df[column].fillna(fillna)
        spec = [fillna] + list(spec_values)
    else:
        df = df.dropna()
        data = data[~data[column].isnull()]
        spec = list(spec_values)
    digit = 1 if pd.api.types.is_integer_dtype(df[column]) else precision
    edges = ref_auto_binning(df, column, tgt_name, spec, digit, nbins, min_bin_prop, init_equi_bins,
                             "equif" if equal_freq else "equid", init_points, chi2_p)
    values = df[column] if include_missing else data[column]
    codes = pd.cut(values, edges, right=False).cat.codes.to_numpy()
    codes = np.where(values.to_numpy() == np.inf, len(edges) - 2, codes)
    k = len(edges) - 1
    pos = codes if ascending else k - 1 - codes
    texts = interval_texts(edges, precision, ascending)
    base = 0 if include_missing else 1
    return [float(e) for e in edges], [int(p) + base for p in pos], [texts[p] for p in pos]


def interval_texts(edges, precision, ascending):
    from Velmora.Core import Cutwright as cw

    signs = ("[", ")") if ascending else ("(", "]")
    return cw.get_bin_range(edges=edges, precision=precision, ascending=ascending, left_sign=signs[0],
                            right_sign=signs[1])
