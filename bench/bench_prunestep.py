"""Backward variable elimination with XGBoost: BackwardVariableEliminator.run against the
XGBoost trainings it performs.

Builds seeded rows (default 100,000) with features (default 300; the first tenth carry
signal of decreasing strength, the rest are noise), runs the default elimination (five
rounds, 200 boosting rounds, threshold 0.99, min_vars 10, performance measured on the
training data), and times every call of xgboost.train it makes by wrapping that function.
Prints the time of the whole run, the time of its trainings and their ratio (run /
trainings), checks each round's kept list against the round model's own importances
(plain numpy: largest first, cumulative share <= 0.99, else the 10 largest), and prints
peak memory traced over one round (the first, the largest).

XGBoost's thread count is the one setting added (default 3: the machine is shared).

    python bench/bench_prunestep.py [rows] [features] [threads]
"""
import sys
import time

import numpy as np
import pandas as pd
import xgboost as xgb

from _measure import peak
from Velmora.Model.Prunestep import BackwardVariableEliminator


def make_frame(n_rows, n_features, seed=17):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n_rows, n_features))
    n_signal = max(n_features // 10, 1)
    weights = np.zeros(n_features)
    weights[:n_signal] = np.linspace(1.0, 0.05, n_signal)
    logit = -2.0 + x @ weights
    df = pd.DataFrame(x, columns=[f"f{j:03d}" for j in range(n_features)])
    df["bad"] = (rng.random(n_rows) < 1 / (1 + np.exp(-logit))).astype(np.int64)
    return df


class TimedTrain:
    """Stands in for xgboost.train and adds up the time of each call."""

    def __init__(self, train):
        self.train, self.seconds, self.calls = train, 0.0, 0

    def __call__(self, *args, **kwargs):
        t0 = time.perf_counter()
        try:
            return self.train(*args, **kwargs)
        finally:
            self.seconds += time.perf_counter() - t0
            self.calls += 1


def expected_selection(model, varlist, threshold=0.99, min_vars=10):
    score = model.get_score(importance_type="gain")
    used = sorted(score, key=lambda f: -score[f])
    unused = [v for v in varlist if v not in score]
    ranked = used + unused
    gains = np.array([score[f] for f in used] + [0.0] * len(unused))
    shares = np.cumsum(gains) / (gains.sum() or 1)
    n_keep = int(np.sum(shares <= threshold))
    return ranked[:n_keep] if n_keep >= min_vars else ranked[:min(min_vars, len(ranked))]


def main(n_rows=100_000, n_features=300, threads=3):
    df = make_frame(n_rows, n_features)
    varlist = [c for c in df.columns if c != "bad"]
    params = {"nthread": threads}

    timed = TimedTrain(xgb.train)
    xgb.train = timed
    try:
        elim = BackwardVariableEliminator(df, varlist, "bad", model_type="xgbm")
        t0 = time.perf_counter()
        records = elim.run(varreduct_params=params)
        total = time.perf_counter() - t0
    finally:
        xgb.train = timed.train

    inputs = [varlist] + [r["selected_vars"] for r in records[:-1]]
    for record, cols in zip(records, inputs):
        # Equal gains may come in either order: compare as sets.
        assert set(record["selected_vars"]) == set(expected_selection(record["model"], cols)), record["round"]
        assert record["perf"]["mdl"]["N"] == n_rows

    one_round = peak(lambda: BackwardVariableEliminator(df, varlist, "bad", model_type="xgbm").run(
        n_rounds=1, varreduct_params=params))

    print(f"rows={n_rows} features={n_features} threads={threads}")
    print(elim.get_summary().to_string(index=False))
    print(f"elimination run:  {total:8.2f} s")
    print(f"xgboost.train:    {timed.seconds:8.2f} s over {timed.calls} trainings")
    print(f"ratio run/train:  {total / timed.seconds:8.3f}x (target <= 1.3x)")
    print(f"peak memory over one round (traced): {one_round:.1f} MiB "
          f"(the frame itself: {df.memory_usage().sum() / 2**20:.1f} MiB)")


if __name__ == "__main__":
    main(*[int(a) for a in sys.argv[1:4]])
