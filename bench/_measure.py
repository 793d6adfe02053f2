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
    """CPU time (median over `repeat` interleaved runs) of fn on a fresh frame and on a frame that holds
    the columns a first call of fn wrote, as a notebook's second call finds it, two ways: a copy of the
    frame the first call left (pandas' copy joins its columns of objects into one block), and the very
    frame a first call (untimed) has just written into. `same(first, second)` checks that the calls give
    the same result; the frames they leave must be equal too. Also the peak memory traced while fn runs
    on a fresh frame and on the copy. Returns a dict: fresh, again, fresh_same, again_same (seconds;
    the last two from a loop of their own), fresh_mib, again_mib."""
    import numpy as np
    import pandas as pd

    held = df.copy()
    first = fn(held)
    again = held.copy()
    same(first, fn(again))
    pd.testing.assert_frame_equal(again, held, check_exact=True)
    # Each way in a loop of its own, interleaved with the fresh frame: the memory one way leaves
    # behind changes what the allocator finds on the next call.
    times = {"fresh": [], "again": [], "fresh_same": [], "again_same": []}
    for pair in ((("fresh", df, False), ("again", held, False)),
                 (("fresh_same", df, False), ("again_same", df, True))):
        for _ in range(repeat):
            for key, source, before in pair:
                arg = source.copy()
                if before:
                    fn(arg)
                gc.collect()
                t0 = time.process_time()
                fn(arg)
                times[key].append(time.process_time() - t0)
    out = {key: float(np.median(ts)) for key, ts in times.items()}
    for key, source in (("fresh_mib", df), ("again_mib", held)):
        arg = source.copy()
        out[key] = peak(fn, arg, collect=True)
    return out


def again_header():
    """The header of the second-call table (report_again's rows)."""
    return (f"{'':<20}{'fresh':>8}{'again':>8}{'ratio':>7}  |{'fresh':>8}{'same frame':>11}{'ratio':>7}  |"
            f"{'fresh MiB':>10}{'again MiB':>10}")


def report_again(label, t, target=1.10):
    """One row of the second-call table: the fresh time, the time on a copy of the frame a first call left,
    their ratio and whether it is within target; the fresh time of the second loop and the time on the very
    frame a first call wrote into, and their ratio; the peak memory traced on a fresh frame and on the copy."""
    ratio, ratio_same = t["again"] / t["fresh"], t["again_same"] / t["fresh_same"]
    print(f"{label:<20}{t['fresh']:>7.3f}s{t['again']:>7.3f}s{ratio:>7.2f}  |{t['fresh_same']:>7.3f}s"
          f"{t['again_same']:>10.3f}s{ratio_same:>7.2f}  |{t['fresh_mib']:>10.1f}{t['again_mib']:>10.1f}"
          f"  {'<=' if ratio <= target else '>'} {target:.2f} {'met' if ratio <= target else 'NOT met'}")


def keep_closed_figures():
    """Makes pyplot's close keep every figure it closes (the charts close their own figures) in the list it
    returns, so that a bench can read a chart's finished figure."""
    import matplotlib.pyplot as plt
    kept, close = [], plt.close

    def keep(fig=None):
        if fig is None and plt.get_fignums():
            fig = plt.gcf()
        if fig is not None and not isinstance(fig, str):
            kept.append(fig)
        close(fig)

    plt.close = keep
    return kept


def painted_layout(fig, renderer, digits, size_digits, position_digits):
    """A figure's size, every axes' position, and the window extent of every visible text (with its font
    size), legend and table on `renderer`, rounded to the digits given: what two builds' dumps compare."""
    import matplotlib.legend
    import matplotlib.table
    import matplotlib.text

    def box(b):
        return [round(float(v), digits) for v in b.extents]

    texts = [[t.get_text(), round(float(t.get_fontsize()), digits), box(t.get_window_extent(renderer))]
             for t in fig.findobj(matplotlib.text.Text)
             if t.get_visible() and t.get_text().strip() and t.figure is not None]
    whole = [[type(a).__name__, box(a.get_window_extent(renderer))]
             for a in fig.findobj(lambda a: isinstance(a, (matplotlib.legend.Legend, matplotlib.table.Table)))
             if a.get_visible()]
    return {"size": [round(float(v), size_digits) for v in fig.get_size_inches()],
            "axes": [[round(float(v), position_digits) for v in ax.get_position().bounds] for ax in fig.axes],
            "texts": sorted(texts), "boxes": sorted(whole)}
