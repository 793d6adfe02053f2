"""Shared data of the binner's chart and workbook tests: a seeded frame with
special and missing values, a binner fitted on it, and the figures the binner
closes (kept for inspection)."""
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
from PIL import Image

from Velmora.WOE import Stepforge as sf


def demo_frame(n=3000, seed=11):
    rng = np.random.default_rng(seed)
    x = np.round(rng.normal(600, 50, n), 1)
    y = (rng.random(n) < 1 / (1 + np.exp((x - 600) / 30))).astype(int)
    x[:150] = -999
    x[150:300] = np.nan
    c = np.where(y == 1, rng.choice(list("ABCD"), n, p=[0.1, 0.2, 0.3, 0.4]),
                 rng.choice(list("ABCD"), n, p=[0.4, 0.3, 0.2, 0.1])).astype(object)
    c[300:360] = None
    z = np.round(rng.uniform(0, 100, n), 0)
    return pd.DataFrame({"x": x, "z": z, "c": c, "y": y, "g": rng.choice(["m1", "m2", "m3"], n)})


def fitted_demo():
    df = demo_frame()
    b = sf.MonotoneWOEBinner(["x", "z"], "y", n_init_bins=10, special_values=[-999, np.nan, -5],
                             cate_feats=["c"]).fit(df)
    return b, df


def record_closed_figures(monkeypatch):
    """The figures that the binner closes, kept for inspection."""
    seen = []
    real = plt.close

    def close(fig=None):
        seen.append(fig)
        real(fig)

    monkeypatch.setattr(plt, "close", close)
    return seen


def png_of(buf):
    img = Image.open(buf)
    img.load()
    return img


def not_blank(img):
    arr = np.asarray(img.convert("L"))
    return arr.std() > 5


def credit_like_frame(n=1000, seed=7):
    """A German-credit-like frame: a duration whose shortest loans are nearly all good (WOE far below -1)
    and whose longest are mostly bad (WOE past 1), long category names, four months."""
    rng = np.random.default_rng(seed)
    purpose = rng.choice(["radio/television", "furniture/equipment", "car (new)", "car (used)", "business",
                          "education", "domestic appliances", "repairs/maintenance"], n)
    duration = rng.choice([6, 12, 18, 24, 36, 48, 60], n).astype(float)
    logit = -1.2 + 0.06 * (duration - 20) + np.where(purpose == "education", 1.0, 0.0) \
        - np.where(purpose == "radio/television", 0.6, 0.0)
    bad = (rng.random(n) < 1 / (1 + np.exp(-logit))).astype(int)
    duration[:60] = 4
    bad[:60] = 0
    bad[0] = 1
    return pd.DataFrame({"duration": duration, "purpose": purpose, "bad": bad,
                         "month": rng.choice(["2024-01", "2024-02", "2024-03", "2024-04"], n)})


def crowded_frame(n_cat=11, per_group=60, seed=3, missing=0.06):
    """A categorical feature of `n_cat` categories (bad rate rising with the category, some missing), six
    groups of `per_group` rows: few rows per group and category, so the groups' WOE jumps from bin to bin."""
    rng = np.random.default_rng(seed)
    cats = [f"cat_{chr(65 + i)}" for i in range(n_cat)]
    n = 6 * per_group
    idx = rng.integers(0, n_cat, n)
    bad = (rng.random(n) < 0.15 + 0.6 * idx / (n_cat - 1)).astype(int)
    cat = np.array(cats, dtype=object)[idx]
    if missing:
        cat[rng.random(n) < missing] = None
    return pd.DataFrame({"cat": cat, "y": bad, "grp": np.repeat([f"G{i + 1}" for i in range(6)], per_group)})


# Eight group names of about 60 characters.
LONG_GROUPS = [f"G{i} partner loans originated via the regional branch network #{i}" for i in range(8)]


def long_named_frame(groups, n_cat=14, per_group=300, seed=3):
    """A categorical feature `cat` of `n_cat` names of several words (bad rate rising with the category) and a
    numeric feature `x`, `per_group` rows for each of `groups` in column `grp`."""
    rng = np.random.default_rng(seed)
    cats = [f"category {i:02d} with a rather long descriptive name" for i in range(n_cat)]
    n = len(groups) * per_group
    idx = rng.integers(0, n_cat, n)
    bad = (rng.random(n) < 0.05 + 0.8 * idx / (n_cat - 1)).astype(int)
    grp = pd.Series(np.repeat(np.array(groups, dtype=object), per_group))
    if all(isinstance(g, pd.Timestamp) for g in groups):
        grp = pd.to_datetime(grp)
    return pd.DataFrame({"cat": np.array(cats, dtype=object)[idx], "x": np.round(rng.normal(600, 60, n), 1),
                         "y": bad, "grp": grp})
