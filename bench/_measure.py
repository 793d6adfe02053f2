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
