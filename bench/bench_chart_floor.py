"""The floor under the drawing time of the two WOE bar-and-line charts: their finished figures (every bar,
text, box and table where the chart left it, at the size it grew to) saved once more as a plain script saves
a figure it has drawn, beside the time the chart takes to be made and saved. The 30-bin figure against the
5-bin one shows how much of the growth is Matplotlib's own painting and measuring of more artists on a
larger figure.

    python bench/bench_chart_floor.py [--repeat 3]
"""
import argparse
import io
import os
import pickle
import sys
import tempfile
import time
import warnings

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests"))
from woe_chart_checks import sketch_rows, woe_rows  # noqa: E402

from _measure import keep_closed_figures  # noqa: E402

KEPT = keep_closed_figures()


def chart(kind, k):
    """Makes and saves the chart; returns its processor time and its finished figure."""
    from Velmora.WOE import Trendcanvas as tc
    from Velmora.WOE import barsketch as bs
    out = tempfile.mkdtemp()
    KEPT.clear()
    t0 = time.process_time()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if kind == "Trendcanvas.plot_woe":
            tc.plot_woe(woe_rows(k), to_show=False, save_dir=out)
        else:
            bs.plot_woe(sketch_rows(k), to_show=False, save_dir=out)
    return time.process_time() - t0, KEPT[-1]


def floor(fig, repeat):
    """The finished figure saved as the chart saves it (tight to what it draws), best of `repeat`."""
    data = pickle.dumps(fig)
    best = float("inf")
    for _ in range(repeat):
        copy = pickle.loads(data)
        FigureCanvasAgg(copy)
        t0 = time.process_time()
        copy.savefig(io.BytesIO(), format="png", bbox_inches="tight")
        best = min(best, time.process_time() - t0)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    chart("Trendcanvas.plot_woe", 5)  # imports and fonts, once
    print(f"processor time, best of {args.repeat}: the chart made and saved, and its finished figure saved again")
    print(f"{'chart':<22}{'bins':>5}{'size (in)':>14}{'chart':>9}{'floor':>9}")
    for kind in ("Trendcanvas.plot_woe", "barsketch.plot_woe"):
        got = {}
        for k in (5, 30):
            runs = [chart(kind, k) for _ in range(args.repeat)]
            t, fig = min(runs, key=lambda r: r[0])
            f = floor(fig, args.repeat)
            got[k] = (t, f)
            w, h = fig.get_size_inches()
            print(f"{kind:<22}{k:>5}{f'{w:.2f} x {h:.2f}':>14}{t:>8.2f}s{f:>8.2f}s")
        print(f"{'':<22}{'30 vs 5':>19}{got[30][0] / got[5][0]:>9.2f}x{got[30][1] / got[5][1]:>8.2f}x")


if __name__ == "__main__":
    main()
