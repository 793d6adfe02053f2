"""The finished layouts of the evaluation grids, for comparing two builds: per case and saved figure, the
figure's size, every axes' position, and the window extent of every text, legend and table it draws, as
the saved file was painted; and a digest of the file itself.

    python bench/dump_eval_layouts.py OUT.json          (on each build)
    python bench/dump_eval_layouts.py --compare A.json B.json

Extents are rounded to DUMP_DIGITS decimals of a pixel (default 2; positions to three more); with
DUMP_PNGS=folder the saved files are kept there, numbered in saving order, to look at side by side.
"""
import argparse
import hashlib
import json
import os
import sys
import tempfile
import warnings

import matplotlib

matplotlib.use("Agg")
import matplotlib.figure  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from _measure import painted_layout  # noqa: E402

SEEN = []
_savefig = matplotlib.figure.Figure.savefig


def _recorded_savefig(self, fname, *args, **kwargs):
    out = _savefig(self, fname, *args, **kwargs)
    SEEN.append(layout_of(self, fname))
    return out


matplotlib.figure.Figure.savefig = _recorded_savefig


DIGITS = int(os.environ.get("DUMP_DIGITS", "2"))


def layout_of(fig, fname):
    out = painted_layout(fig, fig.canvas.get_renderer(), DIGITS, 4, DIGITS + 3)
    with open(fname, "rb") as f:
        data = f.read()
    digest = hashlib.sha256(data).hexdigest()
    if os.environ.get("DUMP_PNGS"):
        with open(os.path.join(os.environ["DUMP_PNGS"], f"{len(os.listdir(os.environ['DUMP_PNGS'])):02d}.png"), "wb") as f:
            f.write(data)
    return {**out, "png": digest}


def scored(rng, n=400):
    y = (rng.random(n) < 0.3).astype(int)
    return {"y_true": pd.Series(y), "y_score": pd.Series(np.clip(0.3 * y + 0.7 * rng.random(n), 0, 1))}


LONG = "out-of-time validation sample of applicants from 2024-12 (including reject inference)"
CJK = ["训练样本（线上申请）", "跨时间验证样本（二〇二四年十二月）", "測試"]


def cases(path):
    from Velmora.Eval import Gainsmith as gs
    from Velmora.Eval import curvebench as cb
    rng = np.random.default_rng(7)

    def perf(names, size, **kw):
        return lambda: cb.evaluate_performance({g: scored(rng) for g in names}, square_figsize=size, to_show=False,
                                               save_path=path, **kw)

    def compare(names, models, size):
        return lambda: cb.comparison_performance(
            {g: {"y_true": (d := scored(rng))["y_true"],
                 "y_score_dict": {m: (d["y_score"] if i == 0 else pd.Series(rng.random(400)))
                                  for i, m in enumerate(models)}} for g in names},
            square_figsize=size, to_show=False, save_path=path)

    def dist(names, groups, size):
        return lambda: cb.evaluate_distribution(
            {g: {**scored(rng, 600), "y_group": pd.Series(rng.choice(groups, 600)) if groups else None}
             for g in names}, square_figsize=size, toplot=False, save_path=path)

    months = list(pd.to_datetime(["2024-11-30", "2024-12-31"]))
    frame = pd.DataFrame({"y": rng.integers(0, 2, 450), "s": rng.random(450)})
    frame["g"] = [["b", None, "a"][i % 3] for i in range(450)]
    folder = os.path.dirname(path)
    return {
        "performance 1 set, default size": perf(["train"], 5),
        "performance 2 sets, size 2": perf(["train", "test"], 2, gains_table=False),
        "performance 2 sets, size 2, gains": perf(["train", "test"], 2),
        "performance 3 sets, size 1": perf(["train", "test", "oot"], 1, gains_table=False),
        "performance long names, size 2": perf([LONG, "train"], 2),
        "performance CJK names, size 5": perf(CJK, 5),
        "comparison 2 sets, default size": compare(["train", "test"], ["m1", "m2"], 5),
        "comparison long name, size 1": compare([LONG, "train"], ["m3", "Random"], 1),
        "comparison CJK models, size 2": compare(["train"], CJK[:2], 2),
        "distribution 2 sets, groups, default size": dist(["train", "test"], ["a", "b"], 5),
        "distribution dates as groups, size 2": dist([f"{d.date()} sample" for d in months], months, 2),
        "distribution 3 long names, size 1": dist([LONG, CJK[1], "train"], [LONG, CJK[0]], 1),
        "distribution 1 set, no groups, size 1": dist(["train"], None, 1),
        "perf summary 450 rows, 3 groups": lambda: gs.get_perf_summary(
            frame, None, frame, "y", "s", fig_save_path=os.path.join(folder, "perf.png"), display=False,
            oot_grp_name="g", min_data_size=100),
    }


def dump(out):
    warnings.simplefilter("ignore")
    result = {}
    with tempfile.TemporaryDirectory() as folder:
        for name, call in cases(os.path.join(folder, "chart.png")).items():
            SEEN.clear()
            call()
            result[name] = list(SEEN)
    with open(out, "w") as f:
        json.dump(result, f, indent=1, ensure_ascii=False)
    print(f"{len(result)} cases, {sum(map(len, result.values()))} figures -> {out}")


def compare(a_path, b_path, tol=0.01):
    with open(a_path) as f:
        a = json.load(f)
    with open(b_path) as f:
        b = json.load(f)
    same = True
    for name in a:
        fa, fb = a[name], b.get(name, [])
        notes = []
        if len(fa) != len(fb):
            notes.append(f"{len(fa)} figures against {len(fb)}")
        for i, (x, y) in enumerate(zip(fa, fb)):
            for key in ("size", "axes", "texts", "boxes"):
                if not _close(x[key], y[key], tol):
                    notes.append(f"figure {i}: {key} differ")
            if x["png"] != y["png"]:
                notes.append(f"figure {i}: png differs")
        same &= not notes
        print(f"{name:45s} {'same' if not notes else '; '.join(notes)}")
    return same


def _close(x, y, tol):
    if isinstance(x, list) and isinstance(y, list):
        return len(x) == len(y) and all(_close(u, v, tol) for u, v in zip(x, y))
    if isinstance(x, float) or isinstance(y, float):
        return abs(x - y) <= tol
    return x == y


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("out", nargs="?")
    ap.add_argument("--compare", nargs=2)
    args = ap.parse_args()
    if args.compare:
        sys.exit(0 if compare(*args.compare) else 1)
    dump(args.out)
