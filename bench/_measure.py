"""Timing and memory helpers shared by the bench scripts."""
import time
import tracemalloc


def best_of(fn, *args, repeat=1):
    """(result, best wall time in seconds) over `repeat` runs."""
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = fn(*args)
        best = min(best, time.perf_counter() - t0)
    return out, best


def peak(fn, *args):
    """Peak memory traced while fn(*args) runs, in MiB."""
    tracemalloc.start()
    fn(*args)
    _, top = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    return top / 2**20
