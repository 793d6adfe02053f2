"""Speed of the curve module's band tables and ROC/KS summary on seeded scores.

Each function runs beside a plain numpy reference (one argsort and cumulative
sums) in the same process; both must give the same numbers. Prints the best of
a few runs, the time ratio (ours / reference) and the peak memory that each
side allocates (tracemalloc, which sees every numpy buffer).

Then the page faults of one call of calc_roc + summarize_roc (minor faults,
system and wall time from getrusage and the clock, median of a few calls in one
process) beside those of numpy's argsort of the same scores: the memory a call
touches anew. `--faults-only` prints only these.

    python bench/bench_curves.py [--rows 10000000] [--repeat 3] [--faults-only]
"""
import argparse
import resource
import time
import tracemalloc

import numpy as np

from Velmora.Eval import curvebench as cb


def make_data(rows, seed=20240607):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=rows)
    score = 1.0 / (1.0 + np.exp(-(1.3 * x - 1.5)))
    target = (rng.random(rows) < score).astype(np.int64)
    return target, score


# --- numpy references ---------------------------------------------------------------------------

def band_stats(ys, ss, starts, n_rows, total_true, mean_true):
    """Statistics of bands that start at `starts` in score-sorted order, from cumulative sums."""
    ends = np.r_[starts[1:], len(ss)]
    cy = np.r_[0.0, np.cumsum(ys, dtype=float)]
    cs = np.r_[0.0, np.cumsum(ss)]
    n = ends - starts
    sum_true = cy[ends] - cy[starts]
    sum_score = cs[ends] - cs[starts]
    with np.errstate(invalid="ignore", divide="ignore"):
        out = {
            "min_score": np.where(n > 0, ss[np.minimum(starts, len(ss) - 1)], np.nan),
            "max_score": np.where(n > 0, ss[np.maximum(ends - 1, 0)], np.nan),
            "n": n,
            "proportion": n / n_rows,
            "sum_true": sum_true,
            "avg_true": sum_true / n,
            "avg_score": sum_score / n,
            "capture_rate": sum_true / total_true,
            "cumsum_n": np.cumsum(n),
            "cumsum_true": np.cumsum(sum_true),
        }
        out["cumavg_true"] = out["cumsum_true"] / out["cumsum_n"]
        out["lift"] = out["cumavg_true"] / mean_true
        out["gain"] = np.cumsum(out["capture_rate"])
    return out


def ref_equid_pct(y, s, bins=10):
    order = np.argsort(s)
    step = len(s) // bins
    return band_stats(y[order], s[order], np.arange(bins) * step, len(s), y.sum(), y.mean())


def ref_equid_dist(y, s, bins=10):
    order = np.argsort(s)
    ss = s[order]
    hi = 10 ** np.ceil(np.log10(ss[-1]))
    edges = np.arange(0, hi, hi / bins)[:bins]
    return band_stats(y[order], ss, np.searchsorted(ss, edges, side="left"), len(s), y.sum(), y.mean())


def ref_fixed_pct(y, s, inner):
    order = np.argsort(s)
    ss = s[order]
    starts = np.r_[0, np.searchsorted(ss, inner, side="right")]
    return band_stats(y[order], ss, starts, len(s), y.sum(), y.mean())


def ref_roc_ks(y, s):
    order = np.argsort(s)[::-1]
    ss, ys = s[order], y[order]
    last = np.r_[np.flatnonzero(np.diff(ss)), len(ss) - 1]
    tps = np.cumsum(ys)[last]
    fps = last + 1 - tps
    tpr = np.r_[0.0, tps / tps[-1]]
    fpr = np.r_[0.0, fps / fps[-1]]
    gap = tpr - fpr
    i = int(np.argmax(gap))
    return {"auc": float(np.trapezoid(tpr, fpr)), "ks": float(gap[i]),
            "ks_threshold": float(np.r_[np.inf, ss[last]][i])}


# --- our side ------------------------------------------------------------------------------------

FIXED_INNER = [0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8]


def ours_equid_pct(y, s):
    return cb.calc_equid_pct(y, s, bins=10)


def ours_equid_dist(y, s):
    return cb.calc_equid_dist(y, s, bins=10)


def ours_fixed_pct(y, s):
    return cb.calc_fixed_pct(y, s, bin_edges=["-inf"] + FIXED_INNER + ["inf"])


def ours_roc_ks(y, s):
    return cb.summarize_roc(cb.calc_roc(y, s))


def same_table(table, ref):
    for col, expected in ref.items():
        if col not in table.columns:  # the equal-width table has no lift or gain
            continue
        got = table[col].to_numpy(dtype=float)
        if not np.allclose(got, expected, rtol=1e-9, atol=1e-12, equal_nan=True):
            raise AssertionError(f"column {col} differs: {got[:4]} vs {expected[:4]}")


def same_summary(summary, ref):
    assert abs(summary["ks"] - ref["ks"]) < 1e-12, (summary["ks"], ref["ks"])
    assert abs(summary["auc"] - ref["auc"]) < 1e-9, (summary["auc"], ref["auc"])
    assert summary["ks_threshold"] == ref["ks_threshold"], (summary["ks_threshold"], ref["ks_threshold"])


def best_time(fn, repeat):
    best, result = float("inf"), None
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t0)
    return best, result


def peak_mib(fn):
    tracemalloc.start()
    tracemalloc.reset_peak()
    fn()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return peak / 2**20


def faults_per_call(fn, repeat):
    """Median minor page faults, system seconds and wall seconds of one call of fn, over `repeat` calls."""
    faults, system, wall = [], [], []
    for _ in range(repeat):
        before = resource.getrusage(resource.RUSAGE_SELF)
        t0 = time.perf_counter()
        fn()
        t1 = time.perf_counter()
        after = resource.getrusage(resource.RUSAGE_SELF)
        faults.append(after.ru_minflt - before.ru_minflt)
        system.append(after.ru_stime - before.ru_stime)
        wall.append(t1 - t0)
    return float(np.median(faults)), float(np.median(system)), float(np.median(wall))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--faults-only", action="store_true", help="print only the page faults per call")
    args = parser.parse_args()
    y, s = make_data(args.rows)
    input_mib = (y.nbytes + s.nbytes) / 2**20
    if args.faults_only:
        print_faults(y, s, args.repeat)
        return

    cases = [
        ("calc_equid_pct (10 bands)", ours_equid_pct, ref_equid_pct, same_table),
        ("calc_equid_dist (10 bands)", ours_equid_dist, ref_equid_dist, same_table),
        ("calc_fixed_pct (10 edges)", ours_fixed_pct, lambda y, s: ref_fixed_pct(y, s, FIXED_INNER), same_table),
        ("calc_roc + summarize_roc", ours_roc_ks, ref_roc_ks, same_summary),
    ]
    print(f"{args.rows:,} seeded scores ({input_mib:.0f} MiB of targets and scores); best of {args.repeat} runs")
    print(f"{'function':30} {'ours s':>8} {'numpy s':>8} {'ratio':>6} {'ours MiB':>9} {'numpy MiB':>10}")
    for name, ours, ref, check in cases:
        t_ours, got = best_time(lambda: ours(y, s), args.repeat)
        t_ref, expected = best_time(lambda: ref(y, s), args.repeat)
        check(got, expected)
        m_ours = peak_mib(lambda: ours(y, s))
        m_ref = peak_mib(lambda: ref(y, s))
        print(f"{name:30} {t_ours:8.3f} {t_ref:8.3f} {t_ours / t_ref:6.2f} {m_ours:9.0f} {m_ref:10.0f}")
    print()
    print_faults(y, s, args.repeat)


def print_faults(y, s, repeat):
    calls = max(repeat, 5)
    ours_roc_ks(y, s)  # the first call of a process also loads what the call imports
    print(f"{len(s):,} scores; page faults per call (median of {calls}):")
    print(f"{'':28} {'minor faults':>13} {'system s':>9} {'wall s':>8} {'faults/argsort':>15}")
    rows = [(name, *faults_per_call(fn, calls))
            for name, fn in (("numpy argsort", lambda: np.argsort(s)),
                             ("calc_roc + summarize_roc", lambda: ours_roc_ks(y, s)))]
    base = rows[0][1]
    for name, faults, system, wall in rows:
        print(f"{name:28} {faults:13.0f} {system:9.2f} {wall:8.3f} {faults / base:15.2f}")


if __name__ == "__main__":
    main()
