"""Forward-backward stepwise selection on AIC: LRMaster.stepwise_selection against a
plain loop that refits scikit-learn's LogisticRegression for every candidate.

Builds seeded rows (default 100,000) with candidate features (default 50; the last
five are pure noise, the others carry signal of decreasing strength), runs the
search from the full list ("both"), checks that both sides select the same features
in the same order, and prints the times, their ratio (reference / ours) and peak
memory. Both sides run the same number of LogisticRegression fits, so the ratio is
close to 1 and sensitive to machine load: the two searches are timed alternately,
reference first, and the best of `rounds` runs of each is kept. Peak memory is traced over one iteration of each search (the starting fit,
one forward and one backward step): nothing builds up from one iteration to the next.

    python bench/bench_stepwise.py [rows] [features] [rounds]
"""
import sys
import warnings

import numpy as np
import pandas as pd
from sklearn.linear_model import LogisticRegression

from _measure import best_of, peak
from Velmora.Model.Logitcraft import LRMaster

N_NOISE = 5


def make_frame(n_rows, n_features, seed=31):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n_rows, n_features))
    n_signal = max(n_features - N_NOISE, 1)
    weights = np.zeros(n_features)
    weights[:n_signal] = np.linspace(0.6, 0.05, n_signal) * np.where(np.arange(n_signal) % 2, -1, 1)
    logit = -1.5 + x @ weights
    df = pd.DataFrame(x, columns=[f"f{j:02d}" for j in range(n_features)])
    df["bad"] = (rng.random(n_rows) < 1 / (1 + np.exp(-logit))).astype(np.int64)
    return df


def reference_aic(df, cols, y):
    x = df[cols]
    model = LogisticRegression().fit(x, y)
    p = np.clip(model.predict_proba(x.values)[:, 1], 1e-15, 1 - 1e-15)
    yv = y.values
    ll = np.sum(yv * np.log(p) + (1 - yv) * np.log(1 - p))
    return 2 * (len(cols) + 1) - 2 * ll


def reference_stepwise(df, varlist, tgt, max_iter=100):
    y = df[tgt]
    current, remaining = list(varlist), []
    best = reference_aic(df, current, y)
    for _ in range(max_iter):
        improved = False
        if remaining:
            scores = {v: reference_aic(df, current + [v], y) for v in remaining}
            var = min(scores, key=scores.get)  # first of equal minima
            if scores[var] < best:
                current.append(var)
                remaining.remove(var)
                best, improved = scores[var], True
        if len(current) > 1:
            scores = {v: reference_aic(df, [c for c in current if c != v], y) for v in current}
            var = min(scores, key=scores.get)
            if scores[var] < best:
                current.remove(var)
                remaining.append(var)
                best, improved = scores[var], True
        if not improved:
            break
    LogisticRegression().fit(df[current], y)
    return current


def ours(df, varlist, tgt, max_iter=100):
    return LRMaster().stepwise_selection(df, varlist, tgt, criterion="aic", direction="both",
                                         max_iter=max_iter, verbose=False)


def main(n_rows=100_000, n_features=50, rounds=2):
    # Both sides score on plain arrays of frames they fitted on; scikit-learn's notice of
    # that would be printed once per candidate.
    warnings.filterwarnings("ignore", message="X does not have valid feature names")
    df = make_frame(n_rows, n_features)
    varlist = [c for c in df.columns if c != "bad"]
    print(f"{n_rows} rows, {n_features} candidate features; frame {df.memory_usage().sum() / 2**20:.1f} MiB")
    t_ours = t_ref = float("inf")
    for _ in range(rounds):
        expected, t = best_of(reference_stepwise, df, varlist, "bad")
        t_ref = min(t_ref, t)
        selected, t = best_of(ours, df, varlist, "bad")
        t_ours = min(t_ours, t)
    assert selected == expected, (selected, expected)
    print(f"selected {len(selected)} features, the same on both sides")
    m_ours = peak(ours, df, varlist, "bad", 1)
    m_ref = peak(reference_stepwise, df, varlist, "bad", 1)
    print(f"{'ours s':>9}{'ref s':>9}{'ratio':>8}{'peak MiB ours/ref':>22}")
    print(f"{t_ours:9.1f}{t_ref:9.1f}{t_ref / t_ours:8.2f}x{m_ours:12.1f} / {m_ref:.1f}")


if __name__ == "__main__":
    args = [int(a) for a in sys.argv[1:4]]
    main(*args)
