import inspect
import pickle
import warnings

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from matplotlib.colors import to_hex
from scipy.stats import gaussian_kde

from chart_checks import (  # noqa: F401  (shown is a fixture)
    assert_in_sight, assert_markers_below_top, check_png, shown, upright_label_height)
from Velmora.Eval import curvebench as cb

MAIN = cb.fontdicts["main"]
PUBLIC_CHARTS = ["plot_roc_curve", "plot_kde_curve", "plot_pct_curve", "plot_gain_curve", "plot_cumpct_curve",
                 "plot_dist_curve", "plot_cumdist_curve", "plot_pr_curve", "plot_ks_curve"]
SIGNATURES = {
    "plot_roc_curve": "(roc_dfs, square_figsize=8, fontdicts={F}, to_show=True, save_path=None)",
    "plot_kde_curve": "(y_true, y_score_dict, bins=20, square_figsize=8, fontdicts={F}, to_show=True, save_path=None)",
    "plot_pct_curve": "(pct_dfs, square_figsize=8, fontdicts={F}, to_show=True, save_path=None)",
    "plot_gain_curve": "(pct_dfs, square_figsize=8, fontdicts={F}, to_show=True, save_path=None)",
    "plot_cumpct_curve": "(pct_dfs, square_figsize=8, fontdicts={F}, to_show=True, save_path=None)",
    "plot_dist_curve": "(dist_dfs, square_figsize=8, fontdicts={F}, to_show=True, save_path=None)",
    "plot_cumdist_curve": "(dist_dfs, square_figsize=8, fontdicts={F}, to_show=True, save_path=None)",
    "plot_pr_curve": "(pr_dfs, square_figsize=8, to_show=True, save_path=None)",
    "plot_ks_curve": "(roc_df, square_figsize=8, to_show=True, save_path=None)",
    "__plot_roc_axes_base": "(ax, fontdicts)",
    "__plot_single_roc_axes": "(roc_df, ax, fontdicts)",
    "__plot_multi_roc_axes": "(roc_dfs, ax, fontdicts)",
    "__plot_kde_axes_base": "(ax, fontdicts)",
    "__plot_single_kde_axes": "(y_true, y_score, bins, ax, fontdicts)",
    "__plot_multi_kde_axes": "(y_true, y_score_dict, bins, ax, fontdicts)",
    "__plot_pct_axes_base": "(ax, fontdicts)",
    "__plot_single_pct_axes": "(pct_df, ax, fontdicts)",
    "__plot_multi_pct_axes": "(pct_dfs, ax, fontdicts)",
    "__plot_gain_axes_base": "(ax, fontdicts)",
    "__plot_single_gain_axes": "(pct_df, ax, fontdicts)",
    "__plot_multi_gain_axes": "(pct_dfs, ax, fontdicts)",
    "__plot_cumpct_axes_base": "(ax, fontdicts)",
    "__plot_single_cumpct_axes": "(pct_df, ax, fontdicts)",
    "__plot_multi_cumpct_axes": "(pct_dfs, ax, fontdicts)",
    "__plot_dist_axes_base": "(ax, fontdicts)",
    "__plot_single_dist_axes": "(dist_df, ax, fontdicts)",
    "__plot_single_stack_dist_axes": "(dist_df, ax, fontdicts)",
    "__plot_multi_dist_axes": "(dist_dfs, ax, fontdicts)",
    "__plot_cumdist_axes_base": "(ax, fontdicts)",
    "__plot_single_cumdist_axes": "(dist_df, ax, fontdicts)",
    "__plot_single_stack_cumdist_axes": "(dist_df, ax, fontdicts)",
    "__plot_multi_cumdist_axes": "(dist_dfs, ax, fontdicts)",
    "__plot_single_pr_axes": "(pr_df, ax)",
    "__plot_multi_pr_axes": "(pr_dfs, ax)",
    "__plot_ks_axes": "(roc_df, ax)",
}


def sample(n=3000, seed=3):
    rng = np.random.default_rng(seed)
    s = rng.random(n)
    y = (rng.random(n) < 0.1 + 0.5 * s).astype(np.int64)
    s2 = np.clip(s + rng.normal(0, 0.25, n), 0, 1)
    g = np.where(rng.random(n) < 0.4, "A", "B")
    return y, s, s2, g


Y, S, S2, G = sample()
ROC, ROC2 = cb.calc_roc(Y, S), cb.calc_roc(Y, S2)
PCT, PCT2 = cb.calc_equid_pct(Y, S, bins=10), cb.calc_equid_pct(Y, S2, bins=10)
DIST, DIST2 = cb.calc_equid_dist(Y, S, bins=10), cb.calc_equid_dist(Y, S2, bins=10)
DIST_G = cb.calc_equid_dist(Y, S, G, bins=10)
PR, PR2 = cb.calc_pr(Y, S), cb.calc_pr(Y, S2)


def texts(legend):
    return [t.get_text() for t in legend.get_texts()] if legend else []


def colour(artist):
    return to_hex(artist.get_color())


@pytest.fixture
def ax():
    fig = plt.figure()
    yield plt.subplot(1, 1, 1)
    plt.close(fig)


def test_signatures_and_wrapping():
    main = repr(MAIN)
    got = {name: str(inspect.signature(getattr(cb, name))) for name in SIGNATURES}
    assert got == {k: v.replace("{F}", main) for k, v in SIGNATURES.items()}
    for name in PUBLIC_CHARTS:
        f = getattr(cb, name)
        assert f.__wrapped__.__name__ == name and pickle.loads(pickle.dumps(f)) is f
        if "fontdicts" in inspect.signature(f).parameters:
            assert inspect.signature(f).parameters["fontdicts"].default == cb.fontdicts["main"]
    for name in SIGNATURES:
        if name.startswith("__"):
            assert not hasattr(getattr(cb, name), "__wrapped__")
    for name in ["plot_cumdist_curve", "plot_cumpct_curve", "plot_gain_curve"]:
        assert name not in cb.__all__


def test_charts_and_drivers_follow_the_definition_order():
    public = ["plot_pr_curve", "plot_ks_curve", "plot_roc_curve", "plot_kde_curve", "plot_dist_curve",
              "plot_cumdist_curve", "plot_pct_curve", "plot_cumpct_curve", "plot_gain_curve", "evaluate_performance",
              "evaluate_distribution", "comparison_performance"]
    private = ["__plot_single_pr_axes", "__plot_multi_pr_axes", "__plot_ks_axes"]
    for kind in ["roc", "kde", "dist", "cumdist", "pct", "cumpct", "gain"]:
        stack = [f"__plot_single_stack_{kind}_axes"] if kind.endswith("dist") else []
        private += [f"__plot_{kind}_axes_base", f"__plot_single_{kind}_axes", *stack, f"__plot_multi_{kind}_axes"]
    private += ["__evaluate_performance", "__evaluate_distribution", "__comparison_performance"]
    names = list(vars(cb))
    assert [n for n in names if n in public] == public
    assert [n for n in names if n in private] == private


def test_renderers_are_looked_up_when_called(monkeypatch):
    # The default font set is the module's own "main" dict, and the renderer is
    # the one the module holds at call time.
    calls = []
    monkeypatch.setattr(cb, "__plot_single_pct_axes", lambda t, a, f: calls.append((t, f)), raising=False)
    cb.plot_pct_curve({"m": PCT}, to_show=False)
    assert calls[0][0] is PCT and calls[0][1] is cb.fontdicts["main"]


# Every chart kind: (function, arguments, figure title, number of data axes).
CHARTS = {
    "roc_single": ("plot_roc_curve", ({"m": ROC},), "ROC Curve"),
    "roc_multi": ("plot_roc_curve", ({"a": ROC, "b": ROC2},), "ROC Curve"),
    "kde_single": ("plot_kde_curve", (Y, {"m": S}), "Score KDE Curve"),
    "kde_multi": ("plot_kde_curve", (list(Y), {"a": S, "b": list(S2)}), "Score KDE Curve"),
    "pct_single": ("plot_pct_curve", ({"m": PCT},), "Score Percentile Curve"),
    "pct_multi": ("plot_pct_curve", ({"a": PCT, "b": PCT2},), "Score Percentile Curve"),
    "gain_single": ("plot_gain_curve", ({"m": PCT},), "Gain Curve"),
    "gain_multi": ("plot_gain_curve", ({"a": PCT, "b": PCT2},), "Gain Curve"),
    "cumpct_single": ("plot_cumpct_curve", ({"m": PCT},), "Score Percentile Curve"),
    "cumpct_multi": ("plot_cumpct_curve", ({"a": PCT, "b": PCT2},), "Score Percentile Curve"),
    "dist_single": ("plot_dist_curve", ({"m": DIST},), "Score Distribution Curve"),
    "dist_stack": ("plot_dist_curve", ({"m": DIST_G},), "Score Distribution Curve"),
    "dist_multi": ("plot_dist_curve", ({"a": DIST, "b": DIST2},), "Score Distribution Curve"),
    "cumdist_single": ("plot_cumdist_curve", ({"m": DIST},), "Score Cumulative Distribution Curve"),
    "cumdist_stack": ("plot_cumdist_curve", ({"m": DIST_G},), "Score Cumulative Distribution Curve"),
    "cumdist_multi": ("plot_cumdist_curve", ({"a": DIST, "b": DIST2},), "Score Cumulative Distribution Curve"),
    "pr_single": ("plot_pr_curve", ({"m": PR},), "P-R Curve"),
    "pr_multi": ("plot_pr_curve", ({"a": PR, "b": PR2},), "P-R Curve"),
    "ks": ("plot_ks_curve", (ROC,), "KS Curve"),
}


@pytest.mark.parametrize("size", [8, 6])
@pytest.mark.parametrize("kind", list(CHARTS))
def test_chart_is_saved_before_it_is_shown(kind, size, shown, tmp_path):
    name, args, title = CHARTS[kind]
    path = tmp_path / f"{kind}.png"
    assert getattr(cb, name)(*args, square_figsize=size, to_show=True, save_path=str(path)) is None
    # The file exists when the figure is shown, so a notebook backend cannot blank it.
    assert [s["files"] for s in shown] == [[path.name]]
    fig = shown[0]["fig"]
    # square at the size asked, taller only where a legend finds no empty room inside the axes and goes below
    width, height = shown[0]["size"]
    # (wider only where an axis label would reach past the figure's side)
    assert size <= width < 1.1 * size and size <= height < 1.5 * size and fig._suptitle.get_text() == title
    fontsize = 20 if name in ("plot_pr_curve", "plot_ks_curve") else MAIN["suptitle"]["size"]
    assert fig._suptitle.get_fontsize() == fontsize and fig._suptitle.get_fontweight() == "bold"
    assert plt.get_fignums() == []
    check_png(path, width, height, label_height_in=upright_label_height(fig))


@pytest.mark.parametrize("kind", ["roc_multi", "dist_single", "ks", "kde_single"])
@pytest.mark.parametrize("save_path", [None, ""])
def test_no_file_and_no_show(kind, save_path, shown, tmp_path, monkeypatch):
    saved = []
    monkeypatch.setattr(plt, "savefig", lambda *a, **k: saved.append(a))
    name, args, _ = CHARTS[kind]
    getattr(cb, name)(*args, to_show=False, save_path=save_path)
    assert shown == [] and saved == [] and plt.get_fignums() == []


# No table given: Matplotlib notes a legend without entries.
@pytest.mark.filterwarnings("ignore:No artists with labels found to put in legend:UserWarning")
@pytest.mark.parametrize("name, args", [
    ("plot_roc_curve", ({},)), ("plot_kde_curve", (Y, {})), ("plot_pct_curve", ({},)),
    ("plot_gain_curve", ({},)), ("plot_cumpct_curve", ({},)), ("plot_dist_curve", ({},)),
    ("plot_cumdist_curve", ({},)), ("plot_pr_curve", ({},)),
])
def test_empty_dict_draws_the_frame(name, args, tmp_path):
    path = tmp_path / "empty.png"
    getattr(cb, name)(*args, to_show=False, save_path=str(path))
    assert path.exists() and plt.get_fignums() == []


# The writers, each saving to the path it is given.
WRITERS = {
    "evaluate_performance": lambda path: cb.evaluate_performance(
        {"ins": {"y_true": Y[:600], "y_score": S[:600]}}, to_show=False, save_path=path, gains_table=False),
    "plot_roc_curve": lambda path: cb.plot_roc_curve({"m": ROC}, to_show=False, save_path=path),
    "plot_dist_curve": lambda path: cb.plot_dist_curve({"m": DIST}, to_show=False, save_path=path),
    "evaluate_distribution": lambda path: cb.evaluate_distribution(
        {"ins": {"y_true": Y[:600], "y_score": S[:600], "y_group": None}}, toplot=False, save_path=path),
    "plot_pct_curve": lambda path: cb.plot_pct_curve({"m": PCT}, to_show=False, save_path=path),
}


@pytest.mark.parametrize("form", [str, lambda p: p], ids=["str", "Path"])
@pytest.mark.parametrize("name", WRITERS)
def test_a_missing_folder_is_made_before_the_chart_is_saved(name, form, tmp_path, monkeypatch):
    path = tmp_path / "charts" / "2024" / "chart.png"
    WRITERS[name](form(path))
    assert path.is_file() and plt.get_fignums() == []
    # A bare file name is saved in the working directory.
    monkeypatch.chdir(tmp_path)
    WRITERS[name]("bare.png")
    assert (tmp_path / "bare.png").is_file()


DIST_G3 = cb.calc_equid_dist(Y, S, np.array(["A", "B", "C"])[np.arange(len(Y)) % 3], bins=10)


def four(table):
    return {k: table for k in "abcd"}


# One colour per curve, table or group: the palette entries hold three and two.
@pytest.mark.parametrize("name, args, message", [
    ("plot_roc_curve", (four(ROC),), "plot_roc_curve draws at most 3 curves: roc_dfs holds 4"),
    ("plot_kde_curve", (Y, four(S)), "plot_kde_curve draws at most 3 models: y_score_dict holds 4"),
    ("plot_pct_curve", (four(PCT),), "plot_pct_curve draws at most 3 tables: pct_dfs holds 4"),
    ("plot_cumpct_curve", (four(PCT),), "plot_cumpct_curve draws at most 3 tables: pct_dfs holds 4"),
    ("plot_gain_curve", (four(PCT),), "plot_gain_curve draws at most 3 tables: pct_dfs holds 4"),
    ("plot_pr_curve", (four(PR),), "plot_pr_curve draws at most 3 curves: pr_dfs holds 4"),
    ("plot_dist_curve", (four(DIST),), "plot_dist_curve draws at most 3 tables: dist_dfs holds 4"),
    ("plot_cumdist_curve", (four(DIST),), "plot_cumdist_curve draws at most 3 tables: dist_dfs holds 4"),
    ("plot_dist_curve", ({"m": DIST_G3},), "plot_dist_curve draws at most 2 groups: dist_dfs['m']['y_group'] holds 3"),
    ("plot_cumdist_curve", ({"m": DIST_G3},),
     "plot_cumdist_curve draws at most 2 groups: dist_dfs['m']['y_group'] holds 3"),
])
def test_more_curves_than_colours_are_refused_before_drawing(name, args, message, shown, tmp_path):
    before = plt.get_fignums()
    path = tmp_path / "charts" / "chart.png"
    with pytest.raises(IndexError) as caught:
        getattr(cb, name)(*args, to_show=True, save_path=str(path))
    assert str(caught.value) == message
    # Nothing is written, not even the chart's folder.
    assert shown == [] and plt.get_fignums() == before and not path.parent.exists()
    # As many as there are colours still draw.
    three = {k: v for k, v in list(args[-1].items())[:3]} if len(args[-1]) > 1 else {"m": DIST_G}
    getattr(cb, name)(*args[:-1], three, to_show=False)
    assert plt.get_fignums() == before


def test_roc_renderers(ax):
    roc = cb.calc_roc([0, 0, 1, 1], [0.1, 0.4, 0.35, 0.8])
    getattr(cb, "__plot_single_roc_axes")(roc, ax, MAIN)
    diagonal, curve, ks = ax.lines
    assert (colour(diagonal), diagonal.get_linestyle(), list(diagonal.get_xdata())) == ("#000000", "--", [0, 1])
    assert (colour(curve), curve.get_label(), colour(ks), ks.get_label()) == ("#0099cc", "ROC", "#ff0000", "KS")
    # From the diagonal up to the curve at the KS row (row 1: fpr 0, tpr 0.5).
    assert list(ks.get_xdata()) == [0, 0] and list(ks.get_ydata()) == [0, 0.5] and ks.get_linewidth() == 4
    assert ax.get_title() == "KS=0.500  AUC=0.750" and ax.title.get_fontsize() == 17
    assert (ax.get_xlabel(), ax.get_ylabel(), ax.get_xlim(), ax.get_legend()) == (
        "False Positive Rate", "True Positive Rate", (0, 1), None)

    ax.clear()
    getattr(cb, "__plot_single_roc_axes")(roc.iloc[:0], ax, MAIN)
    assert ax.get_title() == "KS=NaN  AUC=NaN" and len(ax.lines) == 1

    ax.clear()
    getattr(cb, "__plot_multi_roc_axes")({"lr": roc, "gbm": roc.iloc[:0]}, ax, MAIN)
    legend = ax.get_legend()
    assert texts(legend) == ["lr (KS=0.500  AUC=0.750)", "gbm (KS=nan  AUC=nan)"] and legend._loc == 4
    assert [colour(l) for l in ax.lines[1:]] == ["#965454", "#656565"]


def test_kde_renderers(ax):
    y = np.array([0, 1, 0, 1, 0, 0, 1, 0, 0, 0] * 5)
    s = np.linspace(0.05, 0.95, 50)
    getattr(cb, "__plot_single_kde_axes")(y, s, 10, ax, MAIN)
    assert ax.get_title() == "N=50  True=30.00%  Score=50.00%" and ax.get_xlim() == (0, 1)
    assert texts(ax.get_legend()) == ["Total", "Neg KDE", "Pos KDE", "True", "Score"]
    assert [colour(l) for l in ax.lines] == ["#0099cc", "#ff6666", "#333333", "#cc0033"]
    assert to_hex(ax.patches[0].get_facecolor()) == "#cccccc" and len(ax.patches) == 10

    ax.clear()
    getattr(cb, "__plot_multi_kde_axes")(y, {"lr": s, "gbm": s[::-1] * 0.5}, 10, ax, MAIN)
    assert ax.get_title() == "lr vs. gbm (N=50  True=30.00%)"
    assert texts(ax.get_legend()) == ["lr (Score=50.00%)", "gbm (Score=25.00%)", "True"]
    with pytest.raises(TypeError):
        getattr(cb, "__plot_multi_kde_axes")(y, {1: s}, 10, ax, MAIN)


def test_percentile_renderers(ax):
    getattr(cb, "__plot_single_pct_axes")(PCT, ax, MAIN)
    score, true, random = ax.lines
    np.testing.assert_allclose(score.get_xdata(), np.arange(5, 100, 10))
    np.testing.assert_array_equal(true.get_ydata(), PCT.avg_true)
    assert random.get_ydata()[0] == pytest.approx(Y.mean()) and colour(random) == "#cccccc"
    top, btm = PCT.avg_true.iloc[-1], PCT.avg_true.iloc[0]
    assert ax.get_title() == f"Bins=10  Top10%={top:.2%}  BTM10%={btm:.2%}"
    assert texts(ax.get_legend()) == ["Score", "True", "Random"] and ax.get_legend()._loc == 2

    ax.clear()
    getattr(cb, "__plot_single_pct_axes")(PCT.iloc[:0], ax, MAIN)
    assert ax.get_title() == "Percentile Chart (No Data)" and len(ax.lines) == 0 and ax.get_xlabel() == ""

    ax.clear()
    getattr(cb, "__plot_multi_pct_axes")({"lr": PCT, "gbm": PCT2}, ax, MAIN)
    assert texts(ax.get_legend()) == ["lr True", "gbm True", "Random"]
    assert ax.get_title() == f"N={len(Y):,}  True={Y.mean():.2%}"

    ax.clear()
    one = PCT.iloc[[0]]
    getattr(cb, "__plot_single_cumpct_axes")(one, ax, MAIN)
    assert ax.get_xlabel() == "Cumulative Percentile %" and ax.title.get_fontsize() == MAIN["axislabel"]["size"]
    assert list(ax.lines[0].get_xdata()) == [5.0] and ax.get_title().startswith("Bins=1  Top100%=")
    assert "Btm100%=" in ax.get_title() and texts(ax.get_legend()) == ["Score", "True"]

    ax.clear()
    getattr(cb, "__plot_multi_cumpct_axes")({"lr": PCT, "gbm": PCT2}, ax, MAIN)
    assert texts(ax.get_legend()) == ["lr True", "gbm True"]
    assert ax.lines[0].get_ydata()[-1] == pytest.approx(Y.mean())


def test_gain_renderers(ax):
    before = PCT.copy()
    getattr(cb, "__plot_single_gain_axes")(PCT, ax, MAIN)
    pd.testing.assert_frame_equal(PCT, before)
    curve = ax.lines[1]
    # Bands taken from the highest scores down: the first step holds the top band's targets.
    np.testing.assert_allclose(curve.get_xdata(), np.arange(0, 101, 10))
    assert curve.get_ydata()[1] == pytest.approx(PCT.capture_rate.iloc[-1]) and curve.get_ydata()[-1] == pytest.approx(1)
    top, btm = PCT.capture_rate.iloc[-1], PCT.capture_rate.iloc[0]
    assert ax.get_title() == f"Bins=10  Top10%={top:.2%}  BTM10%={btm:.2%}" and curve.get_label() == "avgScore"

    ax.clear()
    own = PCT[["thresholds", "gain", "capture_rate"]]
    getattr(cb, "__plot_single_gain_axes")(own, ax, MAIN)
    np.testing.assert_allclose(ax.lines[1].get_xdata(), [0] + list(own.thresholds))

    ax.clear()
    getattr(cb, "__plot_single_gain_axes")(PCT.iloc[:0], ax, MAIN)
    assert ax.get_title() == "Bins=nan  Topnan%=nan%  BTMnan%=nan%"

    ax.clear()
    getattr(cb, "__plot_multi_gain_axes")({"lr": PCT, "gbm": PCT2}, ax, MAIN)
    assert [(l.get_label(), colour(l)) for l in ax.lines[1:]] == [("lr avgTrue", "#965454"), ("gbm avgTrue", "#656565")]
    assert ax.get_title() == ""


def test_distribution_renderers(ax):
    table = DIST.copy()
    table.loc[table.index[-1], ["cumsum_n", "cumavg_true", "cumavg_score"]] = [12345, 0.0321, 0.4567]
    getattr(cb, "__plot_single_dist_axes")(table, ax, MAIN)
    bars = ax.patches
    # The bar of band 3 ends at its tick: it spans 2.1 to 3.
    assert sorted(bars[3].get_bbox().intervalx) == pytest.approx([2.1, 3])
    assert ax.get_title() == "N=12,345  True=3.21%  Score=45.67%"
    twin = [a for a in ax.figure.axes if a is not ax][0]
    assert texts(twin.get_legend()) == ["True", "Random"] and twin.get_ylim()[0] == 0
    assert twin.lines[0].get_xdata()[3] == 2.5

    plt.close("all")
    ax = plt.subplot(1, 1, 1)
    getattr(cb, "__plot_single_stack_dist_axes")(DIST_G, ax, MAIN)
    assert texts(ax.get_legend()) == ["A", "B"] and ax.get_legend()._loc == 2
    alphas = sorted({round(p.get_alpha(), 6) for p in ax.patches})
    assert alphas == [0.6, 1.0]
    twin = [a for a in ax.figure.axes if a is not ax][0]
    assert texts(twin.get_legend()) == ["A True", "B True"] and twin.get_legend()._loc == 1
    assert [colour(l) for l in twin.lines] == ["#333333", "#cc0033"]
    assert twin.get_ylim() == pytest.approx((0, 1.1 * DIST_G.avg_true.max()))

    plt.close("all")
    ax = plt.subplot(1, 1, 1)
    getattr(cb, "__plot_single_stack_cumdist_axes")(DIST_G, ax, MAIN)
    twin = [a for a in ax.figure.axes if a is not ax][0]
    assert [l.get_alpha() for l in twin.lines] == pytest.approx([1.0, 0.6])
    # Stacked running shares reach the whole table's share at the last band.
    top_bar = max(p.get_y() + p.get_height() for p in ax.patches)
    assert top_bar == pytest.approx(1.0)

    plt.close("all")
    ax = plt.subplot(1, 1, 1)
    getattr(cb, "__plot_multi_dist_axes")({"lr": DIST, "gbm": DIST2}, ax, MAIN)
    twin = [a for a in ax.figure.axes if a is not ax][0]
    assert texts(twin.get_legend()) == ["lr", "gbm", "Random"]
    assert ax.patches[0].get_x() == pytest.approx(0) and ax.patches[0].get_width() == pytest.approx(0.7)

    plt.close("all")
    ax = plt.subplot(1, 1, 1)
    getattr(cb, "__plot_single_cumdist_axes")(DIST, ax, MAIN)
    twin = [a for a in ax.figure.axes if a is not ax][0]
    assert texts(twin.get_legend()) == ["Score", "True"] and ax.get_ylabel() == "Cumulative Percentile"
    assert to_hex(ax.patches[0].get_facecolor()) == "#cccccc"
    plt.close("all")


@pytest.mark.parametrize("renderer", ["__plot_single_stack_dist_axes", "__plot_single_stack_cumdist_axes"])
def test_stacked_groups_of_mixed_types(renderer, ax):
    # Group labels that do not compare with each other are drawn in the table's order.
    table = cb.calc_equid_dist(Y, S, np.array([1 if v == "A" else "B" for v in G], dtype=object), bins=10)
    getattr(cb, renderer)(table, ax, MAIN)
    order = [str(v) for v in table.y_group.unique()]
    twin = [a for a in ax.figure.axes if a is not ax][0]
    assert texts(ax.get_legend()) == order and texts(twin.get_legend()) == [f"{v} True" for v in order]


def test_stacked_chart_of_an_empty_grouped_table():
    with pytest.raises(ZeroDivisionError):
        cb.plot_cumdist_curve({"m": DIST_G.iloc[:0]}, to_show=False)
    plt.close("all")


def test_pr_renderers(ax):
    info = cb.summarize_pr(PR)
    getattr(cb, "__plot_single_pr_axes")(PR, ax)
    diagonal, curve, point, guide1, guide2 = ax.lines
    r, p = info["bep_recall"], info["bep_precision"]
    assert (list(guide1.get_xdata()), list(guide1.get_ydata())) == ([p, r], [0, p])
    assert (list(guide2.get_xdata()), list(guide2.get_ydata())) == ([0, p], [p, p])
    assert colour(point) == colour(guide1) == "#ff6666" and colour(diagonal) == colour(curve) == "#0099cc"
    assert ax.get_title() == f"BEP: Threshold={info['bep_threshold']:.3f}  Precison={p:.2%}"
    assert texts(ax.get_legend()) == ["P-R", "BEP"]

    ax.clear()
    getattr(cb, "__plot_multi_pr_axes")({"lr": PR, "gbm": PR2}, ax)
    p2 = cb.summarize_pr(PR2)["bep_precision"]
    assert texts(ax.get_legend()) == [f"lr (BEP P={p:.2%})", f"gbm (BEP P={p2:.2%})"] and ax.get_title() == ""


def test_ks_renderer(ax):
    info = cb.summarize_roc(ROC)
    getattr(cb, "__plot_ks_axes")(ROC, ax)
    fpr, tpr, ks = ax.lines
    k = info["ks_index"]
    assert list(ks.get_xdata()) == [ROC.thresholds_percentile[k]] * 2
    assert ks.get_ydata()[1] - ks.get_ydata()[0] == pytest.approx(info["ks"])
    assert ax.get_title() == f"Threshold={info['ks_threshold']:.3f}  KS={info['ks']:.3f}"
    assert texts(ax.get_legend()) == ["False Positive Rate", "True Positive Rate", "KS"]
    assert ax.get_xlim() == (0, 100)

    ax.clear()
    getattr(cb, "__plot_ks_axes")(ROC.iloc[:0], ax)
    assert ax.get_title() == "Threshold=nan  KS=nan" and len(ax.lines) == 2


def _spread(kind, n=400):
    rng = np.random.default_rng(9)
    if kind == "span":  # the histogram's bin width: largest minus smallest overflows
        return np.r_[-1e308, 1e308, rng.random(n - 2)]
    if kind == "variance":  # the density's bandwidth: the variance overflows, the span does not
        return rng.random(n) * 1e300
    if kind == "outlier":  # a variance inside the double range whose sum of squares is not
        return np.r_[1e155, np.zeros(n - 1)]
    return np.r_[np.inf, -1e308, 1e308, rng.random(n - 3)]  # the histogram reads the infinity, the densities do not


TOO_WIDE = r"^the score density chart cannot be drawn: the scores run from {} to {} and their {} overflows a float$"
SPAN = TOO_WIDE.format(r"-1e\+308", r"1e\+308", "spread")


# Refused before any library warns: the libraries sum the squared deviations before they divide,
# so one outlier among equal values overflowed there (seaborn drew no density, saying "Dataset has
# 0 variance", after pandas' and numpy's overflow warnings).
@pytest.mark.filterwarnings("error::RuntimeWarning")
@pytest.mark.filterwarnings("error::UserWarning")
@pytest.mark.parametrize("kind, single, multi", [
    ("span", SPAN, SPAN),
    # Only the square of the spread overflows, which the message says.
    ("variance", *[TOO_WIDE.format(r"[0-9.]+e\+29\d", r"[0-9.]+e\+29\d", "variance")] * 2),
    ("outlier", *[TOO_WIDE.format(r"0\.0", r"1e\+155", "variance")] * 2),
    # An infinite score is refused by name before the figure opens (numpy's histogram quoted
    # the lowest score: "supplied range of [-1e+308, inf] is not finite").
    ("infinite", *[r"^column 'y_score' holds infinite values$"] * 2),
])
def test_scores_too_spread_for_a_density(kind, single, multi):
    # numpy's histogram turned the overflowing width into "index -9223372036854775808 is out of
    # bounds", SciPy's density estimate into "array must not contain infs or NaNs".
    s = _spread(kind)
    y = np.arange(len(s)) % 2
    for scores, message in [({"m": s}, single), ({"a": s, "b": s[::-1].copy()}, multi)]:
        with pytest.raises(ValueError, match=message):
            cb.plot_kde_curve(y, scores, to_show=False)
        assert plt.get_fignums() == []


# ---------------------------------------------------------------------------
# What a chart draws stays in sight: data inside the axes, legends off the data, tick labels apart.


def _extremes(n=4000, seed=11):
    """A skewed score whose top band is all targets, a raw score running from -1 to 2, and two groups."""
    rng = np.random.default_rng(seed)
    s = rng.beta(2, 5, n)
    y_top = (rng.random(n) < 0.01 + 0.98 * (s > 0.6)).astype(np.int64)
    y = (rng.random(n) < 0.05 + 0.6 * s).astype(np.int64)
    g = np.where(rng.random(n) < 0.3, "train", "test")
    return y, y_top, s, s * 3 - 1, g


EY, EY_TOP, ES, E_RAW, EG = _extremes()
SIGHT = {
    **CHARTS,
    # a raw score outside [0, 1] (and the density's tails past the scores' ends)
    "kde_raw": ("plot_kde_curve", (EY, {"m": E_RAW}), "Score KDE Curve"),
    "kde_raw_multi": ("plot_kde_curve", (EY, {"a": E_RAW, "b": ES}), "Score KDE Curve"),
    # target rates of 100% in the top bands, and 20 bands whose edges print long
    "dist_top": ("plot_dist_curve", ({"m": cb.calc_equid_dist(EY_TOP, ES, bins=20)},), ""),
    "dist_top_stack": ("plot_dist_curve", ({"m": cb.calc_equid_dist(EY_TOP, ES, EG, bins=20)},), ""),
    # the mean score above 1.1 times the largest running target rate, drawn on the same axis
    "cumdist_score": ("plot_cumdist_curve", ({"m": cb.calc_equid_dist(EY, ES, bins=10)},), ""),
    "cumdist_stack_top": ("plot_cumdist_curve", ({"m": cb.calc_equid_dist(EY, ES, EG, bins=10)},), ""),
    # a model ranked the wrong way round runs through the lower-right legend of the ROC chart
    "roc_reversed": ("plot_roc_curve", ({"lr": ROC, "gbm": ROC2, "reversed": cb.calc_roc(Y, 1 - S)},), ""),
    "pct_top": ("plot_pct_curve", ({"m": cb.calc_equid_pct(EY_TOP, ES, bins=10)},), ""),
}


@pytest.mark.layout
@pytest.mark.parametrize("kind", list(SIGHT))
def test_chart_shows_all_it_draws(kind, shown):
    name, args, _ = SIGHT[kind]
    getattr(cb, name)(*args, to_show=True)
    assert_in_sight(shown[0]["fig"])


@pytest.mark.layout
def test_fixed_ranges_are_the_least_ranges(shown):
    # Data inside the ranges the charts fix keep them exactly; a raw score widens the density's axis.
    cb.plot_roc_curve({"m": ROC}, to_show=True)
    cb.plot_kde_curve(EY, {"m": E_RAW}, to_show=True)
    cb.plot_gain_curve({"m": PCT}, to_show=True)
    roc, kde, gain = (s["fig"].axes[0] for s in shown)
    assert roc.get_xlim() == (0, 1) and roc.get_ylim() == (0, 1)
    assert gain.get_xlim() == (0, 100) and gain.get_ylim() == (0, 1)
    lo, hi = kde.get_xlim()
    assert lo < E_RAW.min() and hi > E_RAW.max()


@pytest.mark.layout
def test_driver_figures_show_all_they_draw(shown):
    data = {"ins": {"y_true": EY, "y_score": ES, "y_group": None},
            "oot": {"y_true": EY_TOP, "y_score": ES, "y_group": EG}}
    cb.evaluate_distribution(data, dist_bins=20)
    # a small sample draws narrow, tall density peaks under the upper-right legend
    perf = {"ins": {"y_true": EY, "y_score": ES}, "raw": {"y_true": EY, "y_score": E_RAW},
            "few": {"y_true": EY[:40], "y_score": ES[:40]}}
    cb.evaluate_performance(perf, gains_table=False)
    # the first band of a model ranked the wrong way round stood under the upper-left legends
    scores = {"lr": ES, "reversed": 1 - ES, "raw": E_RAW}
    cb.comparison_performance({"ins": {"y_true": EY, "y_score_dict": scores}})
    assert len(shown) == 3
    for record in shown:
        assert_in_sight(record["fig"])


# The band edges come from a stepped range: three steps of 0.1 end at 0.30000000000000004.
TENTHS = ["0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1.0"]


@pytest.mark.parametrize("name, tables", [
    ("plot_dist_curve", {"m": DIST}), ("plot_dist_curve", {"m": DIST_G}), ("plot_dist_curve", {"a": DIST, "b": DIST}),
    ("plot_cumdist_curve", {"m": DIST}), ("plot_cumdist_curve", {"m": DIST_G}),
    ("plot_cumdist_curve", {"a": DIST, "b": DIST}),
])
def test_band_tick_labels_read_as_the_edges_are_meant(name, tables, shown):
    assert list(DIST.thresholds)[2] == 0.30000000000000004  # the table keeps the value
    getattr(cb, name)(tables, to_show=True)
    ax = shown[0]["fig"].axes[0]
    assert [t.get_text() for t in ax.get_xticklabels()] == TENTHS


@pytest.mark.parametrize("edges, texts", [
    # -0.3 + 3 x 0.1 is 5.551115123125783e-17; large labels keep their digits
    ([-0.3 + 0.1 * i for i in range(1, 9)], ["-0.2", "-0.1", "0.0", "0.1", "0.2", "0.3", "0.4", "0.5"]),
    # 0.3 - 3 x 0.1 is -5.551115123125783e-17: no sign on its zero
    ([0.3 - 0.1 * k for k in range(8, 0, -1)], ["-0.5", "-0.4", "-0.3", "-0.2", "-0.1", "0.0", "0.1", "0.2"]),
])
def test_band_tick_labels_round_away_the_steps_error_only(edges, texts, ax):
    table = DIST.copy()
    table["thresholds"] = edges + [123456.789, np.inf]
    getattr(cb, "__plot_single_dist_axes")(table, ax, MAIN)
    assert [t.get_text() for t in ax.get_xticklabels()] == texts + ["123456.789", "inf"]


@pytest.mark.parametrize("renderer", ["__plot_single_dist_axes", "__plot_single_cumdist_axes"])
def test_band_tick_labels_keep_different_edges_apart(renderer, ax):
    # a stepped range of 1/49 steps has an extra edge 0.9999999999999999 just below the top 1.0
    table = DIST.copy()
    table["thresholds"] = [0.1 * i for i in range(1, 9)] + [np.arange(0, 1, 1 / 49)[-1], 1.0]
    assert table.thresholds.iloc[-2] == 0.9999999999999999
    getattr(cb, renderer)(table, ax, MAIN)
    assert [t.get_text() for t in ax.get_xticklabels()] == [
        "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9999999999999999", "1.0"]


@pytest.mark.layout
@pytest.mark.parametrize("kind", ["dist_top", "dist_top_stack"])
def test_a_target_rate_of_one_keeps_its_whole_marker(kind, shown):
    name, (tables,), _ = SIGHT[kind]
    assert tables["m"].avg_true.max() == 1
    getattr(cb, name)(tables, to_show=True)
    assert_markers_below_top(shown[0]["fig"])


def test_density_panels_make_no_library_warn(tmp_path):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        cb.plot_kde_curve(Y, {"m": S}, to_show=False, save_path=str(tmp_path / "one.png"))
        cb.plot_kde_curve(Y, {"a": S, "b": S2}, to_show=False, save_path=str(tmp_path / "two.png"))
        cb.evaluate_performance({"ins": {"y_true": Y, "y_score": S}}, to_show=False,
                                save_path=str(tmp_path / "perf.png"), gains_table=False)
    assert [f"{w.category.__name__}: {w.message}" for w in seen] == []


@pytest.mark.parametrize("bins", [10, 20])
def test_density_panels_draw_the_histogram_and_the_kernel_estimates(bins, ax):
    y, s = Y[:300], S[:300]
    getattr(cb, "__plot_single_kde_axes")(y, s, bins, ax, MAIN)
    heights, edges = np.histogram(s, bins, density=True)
    np.testing.assert_allclose([p.get_height() for p in ax.patches], heights, rtol=1e-12)
    # each bar 0.95 of its bin wide, in its middle
    np.testing.assert_allclose([p.get_x() + p.get_width() / 2 for p in ax.patches], (edges[:-1] + edges[1:]) / 2)
    np.testing.assert_allclose([p.get_width() for p in ax.patches], 0.95 * np.diff(edges))
    # the class densities: Gaussian kernel estimates with the bandwidth factor 1 / bins / 2
    for line, cls in zip(ax.lines[:2], [0, 1]):
        x, curve = line.get_xdata(), line.get_ydata()
        np.testing.assert_allclose(curve, gaussian_kde(s[y == cls], bw_method=1 / bins / 2)(x), rtol=1e-9)
    assert ax.get_ylim()[0] == 0

    ax.clear()
    getattr(cb, "__plot_multi_kde_axes")(y, {"a": s, "b": S2[:300]}, bins, ax, MAIN)
    for line, scores in zip([ax.lines[0], ax.lines[2]], [s, S2[:300]]):
        np.testing.assert_allclose(line.get_ydata(), gaussian_kde(scores, bw_method=1 / bins / 2)(line.get_xdata()),
                                   rtol=1e-9)
