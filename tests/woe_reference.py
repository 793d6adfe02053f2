"""Independent step-by-step references shared by the monotone binner's tests."""
import math

import numpy as np
import pandas as pd

NORMAL_COLS = ["bin", "n", "bad", "good", "bad_rate", "pct_bad", "pct_good", "woe", "iv"]


def reference_woe_table(df, feat, target, edges, eps=1e-6):
    """pandas cut + per-bin sums + math.log, step by step."""
    w = df[[feat, target]].dropna(subset=[feat])
    if len(w) == 0 or not edges:
        bins = pd.Series(0, index=w.index)
    else:
        bins = pd.cut(w[feat], bins=[-np.inf] + list(edges) + [np.inf], labels=False, right=True)
    tb, tg = float(w[target].sum()), float((w[target] == 0).sum())
    rows = []
    for k in sorted(bins.dropna().unique()):
        sub = w[bins == k]
        bad, good = float(sub[target].sum()), float((sub[target] == 0).sum())
        pb, pg = bad / (tb + eps), good / (tg + eps)
        woe = math.log((pb + eps) / (pg + eps))
        rows.append(dict(bin=int(k), n=len(sub), bad=int(bad), good=int(good),
                         bad_rate=bad / (bad + good) if bad + good > 0 else 0.0,
                         pct_bad=pb, pct_good=pg, woe=woe, iv=(pb - pg) * woe))
    if not rows:
        return pd.DataFrame(columns=NORMAL_COLS), 0.0
    table = pd.DataFrame(rows)
    return table, float(table["iv"].sum())


def binner_woe_table(df, feat, target, edges, eps=1e-6):
    """The reference table as the binner counts it: -inf in the lowest bin (a value equal to the
    lowest edge), +inf in the highest."""
    if edges:
        df = df.assign(**{feat: df[feat].replace(-np.inf, edges[0])})
    return reference_woe_table(df, feat, target, edges, eps)


def edge_room(values, edges):
    """Per cut point of a fitted record, [the largest value at or below it, the smallest above it]
    (-inf / +inf where there is none): any number between them, the upper one excluded, cuts the
    values as the cut point does."""
    values = np.asarray(values, dtype=float)
    values = values[~np.isnan(values)]
    return [[float(values[values <= e].max(initial=-np.inf)), float(values[values > e].min(initial=np.inf))]
            for e in edges]
