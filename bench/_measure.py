"""Timing and memory helpers shared by the bench scripts."""
import gc
import time
import tracemalloc


def best_of(fn, *args, repeat=1, collect=False):
    """(result, best wall time in seconds) over `repeat` runs; with `collect`, garbage is collected
    before each run."""
    best = float("inf")
    for _ in range(repeat):
        if collect:
            gc.collect()
        t0 = time.perf_counter()
        out = fn(*args)
        best = min(best, time.perf_counter() - t0)
    return out, best


def peak(fn, *args, collect=False):
    """Peak memory traced while fn(*args) runs, in MiB; with `collect`, garbage is collected first."""
    if collect:
        gc.collect()
    tracemalloc.start()
    fn(*args)
    _, top = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    return top / 2**20


def report_frame(frame, variables, groups, rows):
    """The opening line of a bench over a wide frame of `groups` x `rows` rows."""
    print(f"variables={variables}  groups={groups}  rows per group={rows:,}  "
          f"(frame {frame.memory_usage().sum() / 2**20:,.0f} MiB)")


def report_ratio(label, reference, t_ours, t_ref, m_ours, m_ref):
    """Times, their ratio (ours / reference) and the peak memory of each side, as a small table."""
    print(f"{'':<28}{'ours':>10}{reference:>10}{'ratio':>8}")
    print(f"{label:<28}{t_ours:>9.2f}s{t_ref:>9.2f}s{t_ours / t_ref:>8.2f}")
    print(f"{'peak traced memory (MiB)':<28}{m_ours:>10.1f}{m_ref:>10.1f}")


def again_on_own_columns(fn, df, same, repeat=7):
    """CPU time (median over `repeat` interleaved runs) of fn on a copy of `df` and on a copy of the
    frame a first call of fn left (holding the columns it writes, as a notebook's second call finds
    it). `same(first, second)` checks that the two calls give the same result; the frames they leave
    must be equal too. Returns (fresh seconds, again seconds)."""
    import numpy as np
    import pandas as pd

    held = df.copy()
    first = fn(held)
    again = held.copy()
    same(first, fn(again))
    pd.testing.assert_frame_equal(again, held, check_exact=True)
    fresh_times, again_times = [], []
    for _ in range(repeat):
        for times, source in ((fresh_times, df), (again_times, held)):
            arg = source.copy()
            gc.collect()
            t0 = time.process_time()
            fn(arg)
            times.append(time.process_time() - t0)
    return float(np.median(fresh_times)), float(np.median(again_times))


def report_again(label, t_fresh, t_again, target=1.10):
    """One row of the second-call table: both times, their ratio and whether it is within target."""
    ratio = t_again / t_fresh
    print(f"{label:<28}{t_fresh:>9.3f}s{t_again:>9.3f}s{ratio:>8.2f}  {'<=' if ratio <= target else '>'} {target:.2f} "
          f"{'met' if ratio <= target else 'NOT met'}")
