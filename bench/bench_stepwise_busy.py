"""Stepwise selection on a busy machine: LRMaster.stepwise_selection with every core
running a busy loop, against the same call made on one BLAS thread by the caller.

Builds a seeded scorecard sample (default 700 rows, 20 WOE-coded features of three to
eight levels each, about 30% bads), starts one busy-loop process per core this process
may run on, and times the forward-backward AIC search twice per round, alternately: as
called (the search limits the BLAS libraries itself) and inside the caller's own
threadpool_limits(limits=1, user_api="blas") (the reference). Checks that both select
the same features in the same order and give the same probabilities bit for bit, stops
the busy processes, and prints the best times, their ratio (ours / reference; the aim is
1.5 or less) and the peak memory traced over one call of each on the idle machine.

    python bench/bench_stepwise_busy.py [rows] [features] [rounds] [busy processes]
"""
import multiprocessing
import os
import signal
import sys

import numpy as np
import pandas as pd
from threadpoolctl import threadpool_info, threadpool_limits

from _measure import best_of, peak, report_ratio
from Velmora.Model.Logitcraft import LRMaster


def make_frame(n_rows, n_features, seed=54):
    """Each feature is the WOE code of a few levels; the target follows a logistic model on
    the first two thirds of the features, the rest carry nothing."""
    rng = np.random.default_rng(seed)
    cols = {}
    signal = np.zeros(n_rows)
    n_signal = max(2 * n_features // 3, 1)
    for j in range(n_features):
        levels = np.sort(rng.normal(scale=0.8, size=int(rng.integers(3, 9))))
        codes = levels[rng.integers(0, len(levels), size=n_rows)]
        cols[f"woe_{j:02d}"] = codes
        if j < n_signal:
            signal += codes * (1.0 - 0.6 * j / n_signal)
    logit = -1.0 + 0.5 * (signal - signal.mean())
    df = pd.DataFrame(cols)
    df["bad"] = (rng.random(n_rows) < 1 / (1 + np.exp(-logit))).astype(np.int64)
    return df


def spin():
    while True:
        pass


def search(df, varlist):
    master = LRMaster()
    master.stepwise_selection(df, varlist, "bad", criterion="aic", direction="both", verbose=False)
    return master


def search_on_one_thread(df, varlist):
    with threadpool_limits(limits=1, user_api="blas"):
        return search(df, varlist)


def outcome(master, df):
    """The selected features and the probabilities of the model trained on them."""
    with threadpool_limits(limits=1, user_api="blas"):
        return master.varlist, master.predict_proba(df)


def main(n_rows=700, n_features=20, rounds=5, n_busy=None):
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    n_busy = cores if n_busy is None else n_busy
    df = make_frame(n_rows, n_features)
    varlist = [c for c in df.columns if c != "bad"]
    blas = sorted({(i["internal_api"], i["num_threads"]) for i in threadpool_info() if i["user_api"] == "blas"})
    print(f"rows={n_rows}  features={n_features}  bad rate={df['bad'].mean():.3f}  "
          f"busy processes={n_busy}  BLAS (library, threads)={blas}")

    search(df, varlist)  # loads every library once, outside the timings
    # A terminated bench stops its busy processes too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    busy = [multiprocessing.Process(target=spin, daemon=True) for _ in range(n_busy)]
    for p in busy:
        p.start()
    try:
        t_ours = t_ref = float("inf")
        for _ in range(rounds):
            expected, t = best_of(search_on_one_thread, df, varlist)
            t_ref = min(t_ref, t)
            got, t = best_of(search, df, varlist)
            t_ours = min(t_ours, t)
    finally:
        for p in busy:
            p.terminate()
        for p in busy:
            p.join()

    got, expected = outcome(got, df), outcome(expected, df)
    assert got[0] == expected[0], (got[0], expected[0])
    assert np.array_equal(got[1], expected[1]), "probabilities differ"
    print(f"selected {len(got[0])} features, the same on both sides; probabilities equal bit for bit")
    m_ours = peak(search, df, varlist)
    m_ref = peak(search_on_one_thread, df, varlist)
    report_ratio("stepwise, every core busy", "1 thread", t_ours, t_ref, m_ours, m_ref)
    print(f"target: ratio <= 1.5  ({'met' if t_ours <= 1.5 * t_ref else 'NOT met'})")


if __name__ == "__main__":
    args = [int(a) for a in sys.argv[1:5]]
    main(*args)
