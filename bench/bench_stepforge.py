"""Speed of MonotoneWOEBinner.fit against a plain numpy/pandas reference.

Builds 300,000 seeded rows with 16 numeric features (1% special value -999, 1%
missing) and one categorical feature with 50 levels, fits them serially and with
n_jobs=2 and 4, checks that the fits agree and that the fitted bins agree with
the reference counts, and prints per-feature times, the pools' speed-ups, the
ratio of the serial fit time to the reference, processor time of the pooled fits,
the time a pooled fit spends waiting for its workers to exit before it returns,
and peak memory (traced; resident size of the process and of its pool workers;
proportional set size of the whole process tree while a pooled fit runs).

Targets: serial fit at most 0.5x of the reference; n_jobs=4 at least 2.5x faster
than serial when four cores are free, and never slower than serial.

The reference does each feature's unavoidable work: for a numeric feature the
percentiles of its normal values and a bincount of its rows into the seed bins;
for the categorical feature a factorize and a bincount.
"""
import gc
import os
import resource
import threading
import time
import tracemalloc

import numpy as np
import pandas as pd

from Velmora.WOE import Stepforge
from Velmora.WOE.Stepforge import MonotoneWOEBinner

N_ROWS = 300_000
N_NUMERIC = 16
N_LEVELS = 50
N_INIT_BINS = 20
SPECIAL = -999.0


def make_frame(seed=2024):
    rng = np.random.default_rng(seed)
    latent = rng.normal(size=N_ROWS)
    y = (rng.random(N_ROWS) < 1 / (1 + np.exp(2.2 - 0.8 * latent))).astype(np.int64)
    cols = {}
    for j in range(N_NUMERIC):
        noise = rng.normal(size=N_ROWS)
        kind = j % 4
        if kind == 0:
            x = 600 + 50 * (0.6 * latent + noise)
        elif kind == 1:
            x = np.exp(0.3 * latent + noise) * 1000
        elif kind == 2:
            x = np.round(10 + 3 * (np.sin(latent) + noise))          # many ties
        else:
            x = rng.random(N_ROWS) + 0.05 * latent                    # weak signal, non-monotone noise
        x[rng.random(N_ROWS) < 0.01] = SPECIAL
        x[rng.random(N_ROWS) < 0.01] = np.nan
        cols[f"x{j:02d}"] = x
    levels = np.array([f"L{k:02d}" for k in range(N_LEVELS)], dtype=object)
    code = np.clip((rng.normal(size=N_ROWS) + 0.5 * latent) * 10 + N_LEVELS / 2, 0, N_LEVELS - 1).astype(int)
    cat = levels[code]
    cat[rng.random(N_ROWS) < 0.01] = None
    cols["cat"] = cat
    cols["y"] = y
    return pd.DataFrame(cols)


def reference_numeric(x, y):
    normal = ~np.isnan(x) & (x != SPECIAL)
    vals = x[normal]
    levels = np.linspace(0, 100, N_INIT_BINS + 1)[1:-1]
    edges = np.unique(np.nanpercentile(vals, levels))
    codes = np.searchsorted(edges, vals, side="left")       # right-closed bins
    n = np.bincount(codes, minlength=len(edges) + 1)
    bad = np.bincount(codes, weights=y[normal], minlength=len(edges) + 1)
    return edges, n, bad


def reference_categorical(c, y):
    codes, uniques = pd.factorize(c)
    keep = codes >= 0
    n = np.bincount(codes[keep], minlength=len(uniques))
    bad = np.bincount(codes[keep], weights=y[keep], minlength=len(uniques))
    return list(uniques), n, bad


def check_against_reference(rec, ref, categorical):
    if categorical:
        uniques, n, bad = ref
        order = [uniques.index(v) for v in rec["categories"]]
        assert rec["woe_table"]["n"].tolist() == n[order].tolist()
        assert rec["woe_table"]["bad"].tolist() == bad[order].astype(int).tolist()
        return
    edges, n, bad = ref
    kept = [int(np.searchsorted(edges, e)) for e in rec["edges"]]
    assert [edges[k] for k in kept] == rec["edges"], "fitted edges are not seed edges"
    groups = np.searchsorted(kept, np.arange(len(edges) + 1), side="left")
    n_bins = np.bincount(groups, weights=n)
    bad_bins = np.bincount(groups, weights=bad)
    table = rec["woe_table"]
    assert table["n"].tolist() == n_bins[table["bin"]].astype(int).tolist()
    assert table["bad"].tolist() == bad_bins[table["bin"]].astype(int).tolist()


def assert_same_fit(a, b):
    assert list(a._results) == list(b._results)
    for feat, rec in a._results.items():
        other = b._results[feat]
        assert list(rec) == list(other)
        for key, value in rec.items():
            if isinstance(value, pd.DataFrame):
                pd.testing.assert_frame_equal(value, other[key], check_exact=True)
            else:
                assert value == other[key], (feat, key)


def tree_cpu():
    """Processor time of this process and of its reaped child processes."""
    own, kids = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime, kids.ru_utime + kids.ru_stime


def settled_tree_cpu():
    """tree_cpu(), read until it stops changing: a child's time counts once it has been reaped."""
    last = tree_cpu()
    for _ in range(100):
        time.sleep(0.05)
        now = tree_cpu()
        if now == last:
            break
        last = now
    return last


def pool_cpu(fn, repeats):
    """Processor time per call of fn (this process and its pool workers together)."""
    own0, kids0 = settled_tree_cpu()
    for _ in range(repeats):
        fn()
    own1, kids1 = settled_tree_cpu()
    return (own1 - own0) / repeats, (kids1 - kids0) / repeats


def _children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            out.append(int(entry))
    return out


def _pss_mib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def tree_peak_pss(fn):
    """Peak proportional set size (shared pages split between the processes sharing them) of
    this process and its children while fn runs, sampled every few milliseconds; None where
    /proc does not give it."""
    if not os.path.exists(f"/proc/{os.getpid()}/smaps_rollup"):
        fn()
        return None
    peak, done = [0.0], threading.Event()

    def sample():
        me = os.getpid()
        while not done.is_set():
            peak[0] = max(peak[0], _pss_mib(me) + sum(_pss_mib(c) for c in _children(me)))
            time.sleep(0.002)

    t = threading.Thread(target=sample)
    t.start()
    try:
        fn()
    finally:
        done.set()
        t.join()
    return peak[0]


def pool_join_time(fn, repeats):
    """Least and greatest time, over `repeats` calls of fn, that its pool spends in shutdown: the
    workers are told to stop and are joined there before the pooled call returns."""
    spent = []

    class Timed(Stepforge.ProcessPoolExecutor):
        def shutdown(self, *args, **kwargs):
            t0 = time.perf_counter()
            try:
                return super().shutdown(*args, **kwargs)
            finally:
                spent.append(time.perf_counter() - t0)

    plain = Stepforge.ProcessPoolExecutor
    Stepforge.ProcessPoolExecutor = Timed
    try:
        for _ in range(repeats):
            fn()
    finally:
        Stepforge.ProcessPoolExecutor = plain
    return min(spent), max(spent)


def best_of(repeats, fn, clock=time.perf_counter):
    times = []
    for _ in range(repeats):
        gc.collect()
        t0 = clock()
        out = fn()
        times.append(clock() - t0)
    return min(times), out


def main():
    df = make_frame()
    numeric = [c for c in df.columns if c.startswith("x")]
    feats = numeric + ["cat"]
    y = df["y"].to_numpy()

    def binner():
        return MonotoneWOEBinner(numeric, "y", n_init_bins=N_INIT_BINS, special_values=[SPECIAL, np.nan],
                                 cate_feats=["cat"])

    # serial and pooled fits in alternation, so that a change in the machine's load sways them alike
    runs = {1: [], 2: [], 4: []}
    fits = {}
    for _ in range(5):
        for n_jobs in runs:
            t, fits[n_jobs] = best_of(1, lambda: binner().fit(df, n_jobs=n_jobs))
            runs[n_jobs].append(t)
    t_serial, t_pool, t_pool4 = (min(runs[n]) for n in (1, 2, 4))
    serial = fits[1]
    assert_same_fit(serial, fits[2])
    assert_same_fit(serial, fits[4])
    cpu_pool = {n: pool_cpu(lambda: binner().fit(df, n_jobs=n), 3) for n in (2, 4)}
    join_pool = {n: pool_join_time(lambda: binner().fit(df, n_jobs=n), 5) for n in (2, 4)}
    # more work per feature: the chi-square post-merge after the greedy loop
    t_chi2, chi2_serial = best_of(2, lambda: binner().fit(df, chi2_binning=True))
    t_chi2_pool, chi2_pooled = best_of(2, lambda: binner().fit(df, chi2_binning=True, n_jobs=2))
    assert_same_fit(chi2_serial, chi2_pooled)

    def reference():
        out = {c: reference_numeric(df[c].to_numpy(), y) for c in numeric}
        out["cat"] = reference_categorical(df["cat"].to_numpy(), y)
        return out

    # the serial fit against the reference, in alternation and apart from the pooled fits
    solo, refs = [], []
    for _ in range(5):
        solo.append(best_of(1, lambda: binner().fit(df))[0])
        t, ref = best_of(1, reference)
        refs.append(t)
    t_solo, t_ref = min(solo), min(refs)
    # the pools are compared with the best serial time of either series
    t_serial = min(t_serial, t_solo)
    # processor time of this process: the serial fit and the reference are both single-threaded,
    # and on a busy machine it is steadier than the wall clock
    cpu_serial, _ = best_of(5, lambda: binner().fit(df), clock=time.process_time)
    cpu_ref, _ = best_of(5, reference, clock=time.process_time)
    for feat in feats:
        check_against_reference(serial._results[feat], ref[feat], feat == "cat")

    # per-feature split of the serial time
    per_feat = {}
    b = binner()
    for feat in feats:
        per_feat[feat], _ = best_of(3, lambda: b._greedy_fit_one(df, feat))
    ref_per_feat = {}
    for feat in numeric:
        ref_per_feat[feat], _ = best_of(3, lambda: reference_numeric(df[feat].to_numpy(), y))
    ref_per_feat["cat"], _ = best_of(3, lambda: reference_categorical(df["cat"].to_numpy(), y))

    pss_serial = tree_peak_pss(lambda: binner().fit(df))
    pss_pool4 = tree_peak_pss(lambda: binner().fit(df, n_jobs=4))
    tracemalloc.start()
    binner().fit(df)
    _, peak_fit = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    tracemalloc.start()
    reference()
    _, peak_ref = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    frame_mb = df.memory_usage(deep=False).sum() / 2**20

    print(f"rows={N_ROWS:,}  features={len(feats)} ({N_NUMERIC} numeric, 1 categorical with {N_LEVELS} levels)")
    print(f"{'feature':<8} {'fit ms':>8} {'ref ms':>8} {'ratio':>6}")
    for feat in feats:
        print(f"{feat:<8} {per_feat[feat] * 1e3:8.2f} {ref_per_feat[feat] * 1e3:8.2f} "
              f"{per_feat[feat] / ref_per_feat[feat]:6.2f}")
    n = len(feats)
    print(f"serial fit      : {t_serial * 1e3:8.1f} ms total, {t_serial / n * 1e3:6.2f} ms per feature")
    print(f"reference       : {t_ref * 1e3:8.1f} ms total, {t_ref / n * 1e3:6.2f} ms per feature")
    print(f"serial / ref    : {t_solo / t_ref:6.2f}x wall, {cpu_serial / cpu_ref:6.2f}x processor time "
          f"({cpu_serial * 1e3:.1f} / {cpu_ref * 1e3:.1f} ms)   (target <= 0.5x)")
    print(f"n_jobs=2 fit    : {t_pool * 1e3:8.1f} ms total, speed-up {t_serial / t_pool:4.2f}x over serial")
    print(f"n_jobs=4 fit    : {t_pool4 * 1e3:8.1f} ms total, speed-up {t_serial / t_pool4:4.2f}x over serial"
          f"  (target >= 2.5x on 4 free cores; {len(os.sched_getaffinity(0))} cores usable here, "
          f"load average {os.getloadavg()[0]:.1f})")
    for n, (own, kids) in cpu_pool.items():
        print(f"n_jobs={n} processor time per fit: {own * 1e3:6.1f} ms in this process + {kids * 1e3:6.1f} ms in "
              f"the workers = {(own + kids) / cpu_serial:4.2f}x the serial fit's {cpu_serial * 1e3:.1f} ms")
    for n, (low, high) in join_pool.items():
        print(f"n_jobs={n} joining the workers before the fit returns: {low * 1e3:5.1f} to {high * 1e3:5.1f} ms "
              f"of the fit's wall time")
    print(f"with chi2 merge : serial {t_chi2 * 1e3:8.1f} ms, n_jobs=2 {t_chi2_pool * 1e3:8.1f} ms, "
          f"speed-up {t_chi2 / t_chi2_pool:4.2f}x")
    print(f"peak traced memory: fit {peak_fit / 2**20:6.1f} MiB, reference {peak_ref / 2**20:6.1f} MiB "
          f"(frame {frame_mb:.1f} MiB)")
    own = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    workers = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    print(f"peak RSS: this process {own:.0f} MiB, largest pool worker {workers:.0f} MiB (a forked worker's "
          "figure includes the pages it shares with this process)")
    if pss_pool4 is not None:
        print(f"peak PSS of the process tree (shared pages counted once): serial fit {pss_serial:.0f} MiB, "
              f"n_jobs=4 fit {pss_pool4:.0f} MiB")
    print("serial and pooled fits agree (with and without the chi2 merge); fitted bins agree with the "
          "reference counts")


if __name__ == "__main__":
    main()
