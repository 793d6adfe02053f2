"""Drawing time of the evaluation charts.

Prints, per call, the processor time (best of --repeat), the whole-figure layouts (the figure laid out with
painting turned off), the paints (Agg drawings), the tight boxes of axes measured (`Axes.get_tightbbox`) and
the renderers made (each new one measures every text afresh) that it took. Run it on two builds to compare them.

    python bench/bench_eval_charts.py [--repeat 2]
"""
import argparse
import os
import tempfile
import time
import warnings

import matplotlib

matplotlib.use("Agg")
import matplotlib.axes  # noqa: E402
import matplotlib.backends.backend_agg  # noqa: E402
import matplotlib.figure  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from Velmora.Eval import Gainsmith as gs  # noqa: E402
from Velmora.Eval import curvebench as cb  # noqa: E402

COUNTS = {"layouts": 0, "paints": 0, "tight boxes": 0, "renderers": 0}
_figure_draw = matplotlib.figure.Figure.draw
_axes_tightbbox = matplotlib.axes.Axes.get_tightbbox
_renderer_init = matplotlib.backends.backend_agg.RendererAgg.__init__


def _counted_figure_draw(self, renderer):
    # A layout runs with the renderer's painting methods replaced by ones that paint nothing.
    painting = getattr(renderer.draw_path, "__self__", None) is renderer
    COUNTS["paints" if painting else "layouts"] += 1
    return _figure_draw(self, renderer)


def _counted_tightbbox(self, *args, **kwargs):
    COUNTS["tight boxes"] += 1
    return _axes_tightbbox(self, *args, **kwargs)


def _counted_renderer(self, *args, **kwargs):
    COUNTS["renderers"] += 1
    return _renderer_init(self, *args, **kwargs)


matplotlib.figure.Figure.draw = _counted_figure_draw
matplotlib.axes.Axes.get_tightbbox = _counted_tightbbox
matplotlib.backends.backend_agg.RendererAgg.__init__ = _counted_renderer


def cases(folder):
    rng = np.random.default_rng(1)
    n = 450
    frame = pd.DataFrame({"y": rng.integers(0, 2, n), "s": rng.random(n)})
    frame["g"] = [["b", None, "a"][i % 3] for i in range(n)]

    def sets(k, n=300):
        names = ["train", "out of time", "validation"][:k]
        return {d: {"y_true": pd.Series(rng.integers(0, 2, n)), "y_score": pd.Series(rng.random(n))} for d in names}

    two = sets(2)
    compare = {d: {"y_true": v["y_true"], "y_score_dict": {"m1": v["y_score"], "m2": pd.Series(rng.random(300))}}
               for d, v in two.items()}
    dist = {d: dict(v, y_group=pd.Series(rng.integers(0, 2, 300))) for d, v in two.items()}
    roc = cb.calc_roc(two["train"]["y_true"], two["train"]["y_score"])
    path = os.path.join(folder, "{}.png").format
    return [
        ("get_perf_summary (450 rows, 3 groups)",
         lambda: gs.get_perf_summary(frame, None, frame, "y", "s", fig_save_path=path("perf"), display=False,
                                     oot_grp_name="g", min_data_size=100)),
        ("evaluate_performance (2 sets)",
         lambda: cb.evaluate_performance(two, to_show=False, save_path=path("ep"))),
        ("comparison_performance (2 sets, 2 models)",
         lambda: cb.comparison_performance(compare, to_show=False, save_path=path("cp"))),
        ("evaluate_distribution (2 sets, groups)",
         lambda: cb.evaluate_distribution(dist, toplot=False, save_path=path("ed"))),
        ("plot_ks_curve", lambda: cb.plot_ks_curve(roc, to_show=False, save_path=path("ks"))),
        ("plot_roc_curve", lambda: cb.plot_roc_curve({"train": roc}, to_show=False, save_path=path("roc"))),
    ]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=2)
    args = ap.parse_args()
    warnings.simplefilter("ignore")
    with tempfile.TemporaryDirectory() as folder:
        for name, call in cases(folder):
            best = float("inf")
            for _ in range(args.repeat):
                COUNTS.update(dict.fromkeys(COUNTS, 0))
                t = time.process_time()
                call()
                best = min(best, time.process_time() - t)
            print(f"{name:45s} {best:7.2f} s  layouts {COUNTS['layouts']:3d}  paints {COUNTS['paints']:3d}  "
                  f"tight boxes {COUNTS['tight boxes']:4d}  renderers {COUNTS['renderers']:3d}")


if __name__ == "__main__":
    main()
