"""Drawing time of the WOE charts as their bins and their sizes grow.

A chart is laid out by measuring its texts on the renderer (the figure laid out with painting turned off) and
painted once, when it is saved. This prints, per chart, the processor time of a 30-bin chart against a 5-bin one
and, where the caller gives the size, of a small size that the layout grows against the default size; the
layouts and paints each chart took; and the peak memory traced. Each chart is made twice and must come out the
same both times (the size of the figure and the place of every text, legend and table).

    python bench/bench_chart_layout.py [--repeat 2] [--dpi 60]
"""
import argparse
import os
import sys
import tempfile
import time
import warnings

import matplotlib

matplotlib.use("Agg")
import matplotlib.figure  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: E402

from _measure import keep_closed_figures, peak  # noqa: E402

# The WOE tables the chart tests draw, shared with them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests"))
from woe_chart_checks import sketch_rows, woe_rows  # noqa: E402

COUNTS = {"layouts": 0, "paints": 0}
_figure_draw, _canvas_draw = matplotlib.figure.Figure.draw, FigureCanvasAgg.draw


def _counted_figure_draw(self, renderer):
    COUNTS["layouts"] += 1
    return _figure_draw(self, renderer)


def _counted_canvas_draw(self):
    COUNTS["paints"] += 1
    COUNTS["layouts"] -= 1  # the paint's own pass through the figure
    return _canvas_draw(self)


matplotlib.figure.Figure.draw = _counted_figure_draw
FigureCanvasAgg.draw = _counted_canvas_draw

# The figures the charts close, kept to read their layout.
CLOSED = keep_closed_figures()




_BINNERS = {}


def binner(k):
    """A binner fitted to a score with three special values (`k` initial bins; 36 give 27 ordinary bins, 30
    with the special ones), and its frame (three channels)."""
    if k not in _BINNERS:
        from Velmora.WOE import Stepforge as sf
        rng = np.random.default_rng(5)
        n = 6000
        x = np.round(rng.normal(600, 80, n), 2)
        y = (rng.random(n) < 1 / (1 + np.exp((x - 600) / 40))).astype(int)
        x[:200], x[200:350], x[350:500] = -999, -998, np.nan
        g = rng.choice(["channel alpha online", "channel beta offline", "channel gamma partner"], n)
        df = pd.DataFrame({"x": x, "y": y, "g": g})
        fitted = sf.MonotoneWOEBinner(["x"], "y", n_init_bins={30: 36}.get(k, k), special_values=[-999, -998, np.nan],
                                      min_bin_size=0.01).fit(df)
        _BINNERS[k] = (fitted, df)
    return _BINNERS[k]


def bins(kind, k):
    """The bins a chart shows."""
    if kind.startswith("binner") or kind.startswith("small"):
        return len(binner(k)[0].get_final_bins()["x"])
    return k


def layout_of(fig):
    """The figure's size and the extents of its texts, legends and tables, as painted."""
    if not hasattr(fig.canvas, "get_renderer"):  # a closed figure may have lost its canvas
        FigureCanvasAgg(fig)
    fig.canvas.draw()
    r = fig.canvas.get_renderer()
    out = [tuple(np.round(fig.get_size_inches(), 6))]
    for ax in fig.axes:
        out.append(tuple(np.round(ax.get_position().bounds, 6)))
        artists = [ax.title, ax.xaxis.label, ax.yaxis.label, *ax.get_xticklabels(), *ax.texts, *ax.tables]
        if ax.get_legend() is not None:
            artists.append(ax.get_legend())
        for a in artists:
            if a.get_visible():
                out.append(tuple(np.round(a.get_window_extent(r).bounds, 3)))
    return out


def chart(kind, k, size, dpi):
    """Makes one chart (saved where the chart saves); returns it closed."""
    from Velmora.WOE import Trendcanvas as tc
    from Velmora.WOE import barsketch as bs
    out = tempfile.mkdtemp()
    CLOSED.clear()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if kind == "Trendcanvas.plot_woe":
            tc.plot_woe(woe_rows(k), to_show=False, save_dir=out)
        elif kind == "barsketch.plot_woe":
            bs.plot_woe(sketch_rows(k), to_show=False, save_dir=out)
        else:
            b, df = binner(k)
            kw = {"figsize": size} if size else {}
            if kind == "binner overall":
                b.plot_woe_graph(out, dpi=dpi, **kw)
            else:
                b.plot_woe_graph(out, group_name="g", _df_for_group=df, bar_mode="small_multiples", dpi=dpi, **kw)
    return list(CLOSED)


def timed(kind, k, size, dpi, repeat):
    """(best processor time, layouts, paints, layout of the chart) over `repeat` runs; every run lays the chart
    out the same."""
    best, seen = float("inf"), None
    for _ in range(repeat):
        COUNTS.update(layouts=0, paints=0)
        t0 = time.process_time()
        figs = chart(kind, k, size, dpi)
        best = min(best, time.process_time() - t0)
        counts = dict(COUNTS)
        got = [layout_of(f) for f in figs]
        assert seen is None or got == seen, f"{kind}: two runs laid the chart out differently"
        seen = got
    return best, counts["layouts"], counts["paints"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=2)
    ap.add_argument("--dpi", type=int, default=60)
    args = ap.parse_args()
    quiet = open(os.devnull, "w")
    import contextlib
    with contextlib.redirect_stdout(quiet):  # the binner reports each file it writes
        chart("Trendcanvas.plot_woe", 5, None, args.dpi)  # imports and fonts, once
        binner(5), binner(30)
    cases = [
        ("Trendcanvas.plot_woe", "bins", (5, None), (30, None)),
        ("barsketch.plot_woe", "bins", (5, None), (30, None)),
        ("binner overall", "bins", (5, None), (30, None)),
        ("binner overall", "size", (10, (9, 6)), (10, (2.5, 2))),
        ("small multiples", "bins", (5, None), (30, None)),
        ("small multiples", "size", (10, None), (10, (4, 3))),
    ]
    print(f"processor time, best of {args.repeat}; binner charts at dpi={args.dpi}")
    print(f"{'chart':<22}{'against':<22}{'base':>9}{'grown':>9}{'ratio':>7}  {'layouts/paints':>15}"
          f"{'peak MiB':>16}")
    for kind, what, base, grown in cases:
        with contextlib.redirect_stdout(quiet):
            if what == "size":
                binner(base[0])
            t0, l0, p0 = timed(kind, *base, args.dpi, args.repeat)
            t1, l1, p1 = timed(kind, *grown, args.dpi, args.repeat)
            m0 = peak(chart, kind, *base, args.dpi, collect=True)
            m1 = peak(chart, kind, *grown, args.dpi, collect=True)
        label = (f"{bins(kind, grown[0])} vs {bins(kind, base[0])} bins" if what == "bins"
                 else f"{grown[1]} vs {base[1] or 'default'}")
        print(f"{kind:<22}{label:<22}{t0:>8.2f}s{t1:>8.2f}s{t1 / t0:>7.2f}  {f'{l0}/{p0} -> {l1}/{p1}':>15}"
              f"{m0:>8.1f}{m1:>8.1f}")


if __name__ == "__main__":
    main()
