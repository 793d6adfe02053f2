"""Chinese text in every chart kind of the package: names, categories, groups and titles taken from the
data fall back to the package's CJK font, so no glyph is missing when a chart is saved, also when the
caller saves a figure that a chart left open."""
import logging
import math
import warnings

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from Velmora.Eval import curvebench as cb
from Velmora.Feature import Spreadscope as ss
from Velmora.Model.Prunestep import BackwardEliminationAnalyzer
from Velmora.WOE import Oddsmap as om
from Velmora.WOE import Stepforge as sf
from Velmora.WOE import Trendcanvas as tc
from Velmora.WOE import barsketch as bs

MISSING = "缺失"  # the label of the missing-value bin


def bin_table(var="年龄", groups=None):
    """A per-bin statistics table of the bar-and-line WOE charts, the first bin the missing values."""
    one = pd.DataFrame({"Var_Name": var, "Bin_No": [1, 2, 3], "Bin_Value": [MISSING, "(30, 50]", "高收入"],
                        "n": [2000, 5000, 3000], "n1": [174.2, 250, 60], "p": [0.2, 0.5, 0.3],
                        "tr": [0.0871, 0.05, 0.02], "lift": [1.7, 1.0, 0.4], "woe": [0.6, 0.0, -0.9],
                        "iv": [0.1, 0.0, 0.2]})
    if groups is None:
        return one
    return pd.concat([one.assign(Group_Name=g, woe=one["woe"] + k / 10) for k, g in enumerate(groups)])


def mapping_rows(groups=None):
    """Rows of a reference WOE mapping table (or of an aligned group table) of one variable."""
    one = pd.DataFrame({"VAR": "城市", "BIN_NUM": [1, 2, 3], "BIN_RANGE": [MISSING, "北京", "上海,广州"],
                        "N": [2000.0, 5000, 3000], "N_BAD": [200.0, 250, 60], "AVG_BAD": [0.1, 0.05, 0.02],
                        "LIFT": [1.96, 0.98, 0.39], "WOE": [0.7, -0.05, -0.9], "IV": [0.2, 0.01, 0.1]})
    if groups is None:
        return one
    return pd.concat([one.assign(月份=g, WOE=one["WOE"] + k / 10) for k, g in enumerate(groups)])


def scores(n=2000, seed=3):
    rng = np.random.default_rng(seed)
    s = rng.random(n)
    y = (rng.random(n) < 0.1 + 0.5 * s).astype(np.int64)
    return y, s, np.clip(s + rng.normal(0, 0.25, n), 0, 1), np.where(rng.random(n) < 0.4, "新客", "老客")


Y, S, S2, G = scores()
TWO_MODELS = {"ROC": {"模型甲": cb.calc_roc(Y, S), "模型乙": cb.calc_roc(Y, S2)},
              "PCT": {"模型甲": cb.calc_equid_pct(Y, S, bins=10), "模型乙": cb.calc_equid_pct(Y, S2, bins=10)},
              "DIST": {"模型甲": cb.calc_equid_dist(Y, S, bins=10), "模型乙": cb.calc_equid_dist(Y, S2, bins=10)},
              "PR": {"模型甲": cb.calc_pr(Y, S), "模型乙": cb.calc_pr(Y, S2)}}
STACKED = {"分组": cb.calc_equid_dist(Y, S, G, bins=10)}


def binner_frame(n=1200, seed=4):
    rng = np.random.default_rng(seed)
    x = np.round(rng.normal(600, 50, n), 1)
    y = (rng.random(n) < 1 / (1 + np.exp((x - 600) / 30))).astype(int)
    x[:60] = np.nan
    city = np.where(y == 1, rng.choice(["北京", "上海", "广州"], n, p=[0.2, 0.3, 0.5]),
                    rng.choice(["北京", "上海", "广州"], n, p=[0.5, 0.3, 0.2])).astype(object)
    return pd.DataFrame({"评分": x, "城市": city, "y": y, "月份": rng.choice(["一月", "二月", "三月"], n)})


def stepforge_charts(path, bar_mode):
    df = binner_frame()
    b = sf.MonotoneWOEBinner(["评分"], "y", n_init_bins=5, special_values=[np.nan], cate_feats=["城市"]).fit(df)
    b.plot_woe_graph(str(path), group_name="月份", _df_for_group=df, dpi=30, bar_mode=bar_mode)


# Every chart kind, drawn with Chinese variable names, categories, groups, model and dataset names.
CHARTS = {
    "barsketch.plot_woe": lambda p: bs.plot_woe(bin_table(), to_show=False, save_dir=str(p)),
    "barsketch.plot_woe_group": lambda p: bs.plot_woe_group(bin_table(groups=["一月", "二月"]), to_show=False,
                                                            save_dir=str(p)),
    "Trendcanvas.plot_woe": lambda p: tc.plot_woe(mapping_rows(), to_show=False, save_dir=str(p)),
    "Trendcanvas.plot_woe_group": lambda p: tc.plot_woe_group(mapping_rows(["一月", "二月"]), "月份", to_show=False,
                                                              save_dir=str(p)),
    "Oddsmap.plot_monotonicity_check": lambda p: om.plot_monotonicity_check(
        pd.DataFrame({"WOE": [0.4, 0.1, -0.3], "AVG_BAD": [0.3, 0.2, 0.1]}, index=[MISSING, "低", "高"]), "WOE",
        title="单调性检查"),
    "curvebench.plot_roc_curve": lambda p: cb.plot_roc_curve(TWO_MODELS["ROC"], to_show=False, save_path=str(p / "c.png")),
    "curvebench.plot_kde_curve": lambda p: cb.plot_kde_curve(Y, {"模型甲": S, "模型乙": S2}, to_show=False,
                                                             save_path=str(p / "c.png")),
    "curvebench.plot_pct_curve": lambda p: cb.plot_pct_curve(TWO_MODELS["PCT"], to_show=False, save_path=str(p / "c.png")),
    "curvebench.plot_cumpct_curve": lambda p: cb.plot_cumpct_curve(TWO_MODELS["PCT"], to_show=False,
                                                                   save_path=str(p / "c.png")),
    "curvebench.plot_gain_curve": lambda p: cb.plot_gain_curve(TWO_MODELS["PCT"], to_show=False,
                                                               save_path=str(p / "c.png")),
    "curvebench.plot_pr_curve": lambda p: cb.plot_pr_curve(TWO_MODELS["PR"], to_show=False, save_path=str(p / "c.png")),
    "curvebench.plot_dist_curve": lambda p: cb.plot_dist_curve(TWO_MODELS["DIST"], to_show=False,
                                                               save_path=str(p / "c.png")),
    "curvebench.plot_dist_curve(stacked)": lambda p: cb.plot_dist_curve(STACKED, to_show=False,
                                                                        save_path=str(p / "c.png")),
    "curvebench.plot_cumdist_curve(stacked)": lambda p: cb.plot_cumdist_curve(STACKED, to_show=False,
                                                                              save_path=str(p / "c.png")),
    "curvebench.evaluate_performance": lambda p: cb.evaluate_performance(
        {"训练集": {"y_true": Y, "y_score": S}, "测试集": {"y_true": Y, "y_score": S2}}, to_show=False,
        save_path=str(p / "c.png")),
    "curvebench.comparison_performance": lambda p: cb.comparison_performance(
        {"训练集": {"y_true": Y, "y_score_dict": {"模型甲": S, "模型乙": S2}},
         "测试集": {"y_true": Y, "y_score_dict": {"模型甲": S2, "模型乙": S}}}, to_show=False,
        save_path=str(p / "c.png")),
    "curvebench.evaluate_distribution": lambda p: cb.evaluate_distribution(
        {"训练集": {"y_true": Y, "y_score": S, "y_group": G}, "测试集": {"y_true": Y, "y_score": S2, "y_group": None}},
        toplot=False, save_path=str(p / "c.png")),
    "Spreadscope.plot_distribution(displot)": lambda p: ss.plot_distribution(
        pd.DataFrame({"评分": S}), "评分", title="评分分布", figsize=(4, 3)),
    "Spreadscope.plot_distribution(rugplot)": lambda p: ss.plot_distribution(
        pd.DataFrame({"评分": S[:300]}), "评分", method="rugplot", title="评分分布", figsize=(4, 3)),
    "Prunestep.plot_var_reduction": lambda p: BackwardEliminationAnalyzer(
        [{"round": 1, "n_vars_out": 2, "selected_vars": ["年龄", "城市"]},
         {"round": 2, "n_vars_out": 1, "selected_vars": ["年龄"]}]).plot_var_reduction(save_path=str(p / "c.png")),
    "Stepforge.plot_woe_graph(clustered)": lambda p: stepforge_charts(p, "clustered"),
    "Stepforge.plot_woe_graph(small_multiples)": lambda p: stepforge_charts(p, "small_multiples"),
}


@pytest.mark.parametrize("kind", list(CHARTS))
def test_chinese_text_of_every_chart_has_its_glyphs(kind, tmp_path, caplog, monkeypatch):
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    families = list(plt.rcParams["font.family"])
    before = set(plt.get_fignums())
    # Loading the binner silences every warning of the process: record them all again here. Newer
    # versions of the plotting library may log a missing glyph instead of warning.
    with warnings.catch_warnings(record=True) as caught, caplog.at_level(logging.WARNING, logger="matplotlib"):
        warnings.simplefilter("always")
        CHARTS[kind](tmp_path)
        # A chart left open is saved by the caller, after the chart function has returned.
        for n in sorted(set(plt.get_fignums()) - before):
            plt.figure(n).savefig(tmp_path / f"open_{n}.png")
            plt.close(n)
    messages = [str(w.message) for w in caught] + [r.getMessage() for r in caplog.records]
    assert [m for m in messages if "missing from" in m] == []
    # The bundled font has a regular face only: bold text asked of it takes that face without a
    # "findfont: Failed to find font weight bold ..." line on every chart.
    assert [m for m in messages if "findfont" in m] == []
    assert list(tmp_path.rglob("*.png"))                   # something was drawn and saved
    assert list(plt.rcParams["font.family"]) == families  # the process setting is unchanged
