"""MonotoneWOEBinner: the feature chart files (overall and grouped charts) and the
demonstration run."""
import logging
import math
import os
import re
import stat
import subprocess
import sys
import warnings

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from PIL import Image

from Velmora.WOE import Stepforge as sf
from stepforge_charts_data import (credit_like_frame, crowded_frame, demo_frame, fitted_demo, not_blank,
                                   record_closed_figures)
from woe_chart_checks import (box_faults, box_of, boxes_past_the_sides, broken_mid_word, covered_pairs, covers,
                              data_outside, marker_extents, renderer_of)
from xlsx_reader import Workbook

B = sf.MonotoneWOEBinner
NOT_FITTED = re.escape("请先调用 fit() 或 load_woe_bins() 进行初始化")
LOGGER = "Velmora.WOE.Stepforge"


@pytest.fixture(scope="module")
def fitted():
    return fitted_demo()


@pytest.fixture
def closed_figures(monkeypatch):
    return record_closed_figures(monkeypatch)


def annotations(ax):
    return [a for a in ax.texts if type(a).__name__ == "Annotation"]


# ---------------------------------------------------------------- overall charts


def test_overall_chart_files(fitted, tmp_path, caplog, closed_figures):
    b, _ = fitted
    out = tmp_path / "a" / "b"
    with caplog.at_level(logging.INFO, logger=LOGGER):
        assert b.plot_woe_graph(str(out), dpi=40, figsize=(6, 4)) is None
    files = [str(out / f"{f}.png") for f in ("x", "z", "c")]
    # Only the binner's own lines: Matplotlib may log font look-ups of its own.
    assert [r.getMessage() for r in caplog.records if r.name == LOGGER] == [f"  [plot_woe_graph] {f}" for f in files] + [
        f"[plot_woe_graph] 全部图表已保存至: {out}"]
    for f in files:
        img = Image.open(f)
        assert img.size[0] <= 6 * 40 + 80 and img.size[1] <= 4 * 40 + 40 and not_blank(img)
    assert plt.get_fignums() == []

    bins = b.get_final_bins()
    fig = closed_figures[0]
    ax_bar, ax_woe = fig.axes
    table = bins["x"]
    normal, sv = table[~table["is_special"]], table[table["is_special"]]
    woes = table["woe"].to_numpy()
    span = max(woes.max() - woes.min(), 0.2)
    pad = max(span * 0.15, 0.1)
    assert ax_woe.get_ylim() == pytest.approx((min(woes.min() - pad, -0.5), max(woes.max() + pad, 0.5)))
    assert ax_bar.get_xlim() == (-0.5, len(table) - 0.5) and ax_bar.get_ylim() == (0, 1.0)
    assert ax_woe.get_title() == f"x:  IV={b._results['x']['iv']:.3f}" and ax_woe.get_ylabel() == "WOE (TargetRate)"
    boxes = annotations(ax_bar)
    assert [a.xy[0] for a in boxes] == list(range(len(table)))
    row = normal.iloc[0]
    assert boxes[0].get_text() == (f"WOE: {row.woe:.3f}\nBR: {row.bad_rate:.2%}\n"
                                   f"Lift: {row.lift:.2f}x  |  {row.pct_n:.1%}")
    assert boxes[0].xy[1] == pytest.approx(row.woe)                       # the line ends at the WOE itself
    assert [t.get_text() for t in ax_bar.texts if type(t).__name__ == "Text"] == ["Special"]
    legend = ax_bar.get_legend()
    assert [t.get_text() for t in legend.get_texts()] == ["0", "1"] and legend.get_title().get_text() == ""
    assert [t.get_text() for t in ax_bar.get_xticklabels()][len(normal):] == sv["bin_label"].tolist()


def test_chart_without_special_rows_and_file_stem(tmp_path, closed_figures):
    df = demo_frame(1500, seed=2)
    df["a/b\\c"] = df["z"]
    b = B(["a/b\\c"], "y", n_init_bins=5).fit(df)
    b.plot_woe_graph(str(tmp_path), dpi=30.9)
    img = Image.open(tmp_path / "a_b_c.png")
    assert round(img.info["dpi"][0]) == 30
    ax_bar, ax_woe = closed_figures[0].axes
    legend = ax_bar.get_legend()
    assert legend.get_title().get_text() == "Target" and [t.get_text() for t in legend.get_texts()] == ["0", "1"]
    assert [t for t in ax_bar.texts if type(t).__name__ == "Text"] == [] and len(ax_bar.get_lines()) == 0


@pytest.mark.parametrize("kwargs, error, message", [
    ({"bar_mode": "stacked"}, ValueError,
     r"bar_mode 必须是 \{('(pooled|clustered|small_multiples)'(, )?){3}\} 之一，收到: 'stacked'"),
    ({"graph_path": 3}, TypeError, re.escape("Argument 'graph_path' has incorrect type (expected str, got int)")),
    ({"group_name": 1}, TypeError, re.escape("Argument 'group_name' has incorrect type (expected str, got int)")),
    ({"dpi": "150"}, TypeError, re.escape("Argument 'dpi' has incorrect type (expected int, got str)")),
    ({"figsize": [9, 6]}, TypeError, re.escape("Argument 'figsize' has incorrect type (expected tuple, got list)")),
    ({"bar_mode": None}, TypeError, re.escape("Argument 'bar_mode' has incorrect type (expected str, got NoneType)")),
])
def test_chart_file_argument_errors(fitted, tmp_path, kwargs, error, message):
    b, _ = fitted
    args = {"graph_path": str(tmp_path / "never")} | kwargs
    with pytest.raises(error, match=message):
        b.plot_woe_graph(**args)
    assert not (tmp_path / "never").exists()


def test_unfitted_binner_fails_first(tmp_path):
    with pytest.raises(RuntimeError, match=NOT_FITTED):
        B(["x"], "y").plot_woe_graph(str(tmp_path / "never"), bar_mode="stacked")
    assert not (tmp_path / "never").exists()


# ---------------------------------------------------------------- grouped charts


def reference_group_woe(b, df, feat, group_col, eps=1e-6):
    """Per group value: (rows, target rate, WOE per normal bin, IV) against the whole frame's binned rows."""
    vr = b._results[feat]
    special = df[feat].isin([-999, -5]) | df[feat].isna()
    normal = df[~special]
    codes = pd.cut(normal[feat], [-math.inf] + list(vr["edges"]) + [math.inf], labels=False, right=True)
    tb, tg = normal["y"].sum(), (normal["y"] == 0).sum()
    out = {}
    for g, rows in df.groupby(group_col):
        sub = normal.loc[normal.index.isin(rows.index)]
        c = codes.loc[sub.index]
        woes, iv = [], 0.0
        for k in range(vr["n_bins"]):
            y = sub["y"][c == k]
            if len(y) == 0:
                woes.append(math.nan)
                continue
            pb, pg = y.sum() / (tb + eps), (y == 0).sum() / (tg + eps)
            w = math.log((pb + eps) / (pg + eps))
            iv += (pb - pg) * w
            woes.append(w)
        out[g] = (len(rows), rows["y"].mean(), woes, iv)
    return out


@pytest.mark.parametrize("mode, blocked", [(None, "x.png"), ("pooled", "x_by_g.png"), ("clustered", "x_by_g.png"),
                                           ("small_multiples", "x_by_g.png")])
def test_a_chart_that_cannot_be_saved_leaves_no_figure_open(fitted, tmp_path, mode, blocked):
    # A directory where the chart's file goes: saving fails, and the figure drawn for it is closed.
    b, df = fitted
    (tmp_path / blocked).mkdir()
    kw = {} if mode is None else {"group_name": "g", "_df_for_group": df, "bar_mode": mode}
    with pytest.raises(OSError):
        b.plot_woe_graph(str(tmp_path), dpi=30, **kw)
    assert plt.get_fignums() == []
    assert sorted(os.listdir(tmp_path)) == [blocked]


@pytest.mark.parametrize("mode, bar_desc", [("pooled", "pooled %"), ("clustered", "in-group %")])
def test_grouped_chart(fitted, tmp_path, caplog, closed_figures, mode, bar_desc):
    b, df = fitted
    df = df.rename(columns={"g": "g/h"})
    df.loc[df.index[:4], "g/h"] = "tiny"                    # four rows: too few for a line
    with caplog.at_level(logging.INFO, logger=LOGGER):
        b.plot_woe_graph(str(tmp_path), group_name="g/h", _df_for_group=df, dpi=30, bar_mode=mode)
    # The group column's "/" becomes "_" in the file name, as the feature's does.
    assert sorted(os.listdir(tmp_path)) == ["c_by_g_h.png", "x_by_g_h.png", "z_by_g_h.png"]
    # Matplotlib may log a font look-up beside the binner's own lines.
    messages = [r.getMessage() for r in caplog.records if r.name == LOGGER]
    assert messages[0] == f"  [plot_woe_graph] {tmp_path / 'x_by_g_h.png'}"

    ax_bar, ax_woe = closed_figures[0].axes
    ref = reference_group_woe(b, df, "x", "g/h")
    lines = [ln for ln in ax_woe.get_lines() if not ln.get_label().startswith("_")]
    assert [ln.get_label().split("  ")[0] for ln in lines] == ["m1", "m2", "m3", "tiny"]
    ivs = []
    for ln in lines:
        g = ln.get_label().split("  ")[0]
        n, tr, woes, iv = ref[g]
        if g == "tiny":
            assert ln.get_label() == f"tiny  N=4  TR={tr:.1%}  IV=0.000" and np.isnan(ln.get_ydata()).all()
            continue
        assert ln.get_label() == f"{g}  N={n:,}  TR={tr:.1%}  IV={iv:.3f}"
        np.testing.assert_allclose(ln.get_ydata(), woes, rtol=1e-9)
        ivs.append(round(iv, 4))
    assert ax_woe.get_title() == f"x:  IV_range={min(ivs):.3f}-{max(ivs):.3f}"
    legend = ax_bar.get_legend()
    assert legend.get_title().get_text() == f"Group WOE (bar={bar_desc})"
    assert [t.get_text() for t in legend.get_texts()][:2] == ["0 (Good)", "1 (Bad)"]
    n_normal = b._results["x"]["n_bins"]
    widths = sorted({round(p.get_width(), 6) for p in ax_bar.patches})
    assert widths == ([0.6] if mode == "pooled" else [0.2])
    if mode == "pooled":
        heights = [p.get_height() for p in ax_bar.patches][:n_normal]
        normal = df[~(df["x"].isin([-999, -5]) | df["x"].isna())]
        codes = pd.cut(normal["x"], [-math.inf] + list(b._results["x"]["edges"]) + [math.inf], labels=False)
        good = normal["y"].eq(0).groupby(codes).sum().reindex(range(n_normal), fill_value=0)
        np.testing.assert_allclose(heights, good / (len(normal) + 1e-6), rtol=1e-9)


@pytest.fixture(scope="module")
def credit_like():
    df = credit_like_frame()
    return B(["duration"], "bad", n_init_bins=10, cate_feats=["purpose"]).fit(df), df


def figures_closed_by(call):
    """The figures that call() closes. Drawn once for the tests of this module that only read them: drawing a
    closed figure again (renderer_of) lays it out as the first time."""
    with pytest.MonkeyPatch.context() as mp:
        closed = record_closed_figures(mp)
        call()
    return closed


@pytest.fixture(scope="module")
def credit_like_files(credit_like, tmp_path_factory):
    """The chart files of the credit-like binner at the default size, one figure per feature."""
    b, _ = credit_like
    return figures_closed_by(lambda: b.plot_woe_graph(str(tmp_path_factory.mktemp("files"))))


@pytest.fixture(scope="module")
def credit_like_small_multiples(credit_like, tmp_path_factory):
    """The small multiples of the credit-like binner by month at the default size, one figure per feature."""
    b, df = credit_like
    return figures_closed_by(lambda: b.plot_woe_graph(str(tmp_path_factory.mktemp("small_multiples")),
                                                      group_name="month", _df_for_group=df,
                                                      bar_mode="small_multiples"))


def label_faults(fig, ax_bar, labels, r=None):
    """Tick labels broken inside a word, or running into one another. `r`: the renderer of a drawing of the
    figure just made, else it is drawn."""
    r = renderer_of(fig) if r is None else r
    ticks = ax_bar.get_xticklabels()
    return ([("cut", t.get_text()) for lab, t in zip(labels, ticks) if broken_mid_word(lab, t.get_text())]
            + [("ticks meet", p) for p in covered_pairs([t.get_window_extent(r) for t in ticks])])


@pytest.mark.layout
def test_overall_charts_show_every_bin_and_label(credit_like, credit_like_files):
    """WOE far past -1 and 1 (the shortest loans nearly all good), long category names, narrow bins."""
    b, _ = credit_like
    closed_figures = credit_like_files
    bins = b.get_final_bins()
    assert len(closed_figures) == 2
    for fig, feat in zip(closed_figures, bins):
        ax_bar, ax_woe = fig.axes
        r = renderer_of(fig)
        boxes = [box_of(a, r) for a in annotations(ax_bar)]
        points = marker_extents(ax_woe, r)
        legend = ax_bar.get_legend().get_window_extent(r)
        assert data_outside(ax_bar, ax_woe) == []
        assert covered_pairs(boxes) == []
        assert [(i, j) for i, bx in enumerate(boxes) for j, p in enumerate(points) if covers(bx, p)] == []
        assert [j for j, e in enumerate(points + boxes) if covers(legend, e)] == []
        assert label_faults(fig, ax_bar, bins[feat]["bin_label"].tolist(), r) == []
    assert min(b.get_final_bins()["duration"]["woe"]) < -1.5        # the case the chart has to widen for


@pytest.mark.layout
@pytest.mark.parametrize("kind", ["report", "files", "small_multiples"])
def test_end_boxes_stay_inside_the_axes(credit_like, tmp_path, closed_figures, kind, request):
    """Eight categories: the boxes of the first and last bins, centred on their bins, are wider than a bin
    and would reach over the share axis's and the WOE axis's tick labels (the report chart at the size of a
    narrow picture)."""
    b, df = credit_like
    table = b.get_final_bins()["purpose"]
    if kind == "report":
        draw(kind, b, df, "purpose", "month", tmp_path, figsize=(7.5, 4.5))
    else:       # the files and the small multiples at the default size, as draw() makes them
        closed_figures = request.getfixturevalue(f"credit_like_{kind}")
    fig = closed_figures[-1]
    r = renderer_of(fig)
    pairs = bar_and_woe_axes(fig)
    assert len(pairs) == (4 if kind == "small_multiples" else 1)
    for ax_bar, ax_woe in pairs:
        boxes = annotations(ax_bar)
        assert len(boxes) == len(table) and boxes_past_the_sides(ax_bar, ax_woe, r) == []
        drawn = [box_of(a, r) for a in boxes]
        assert covered_pairs(drawn) == []
        assert [(i, j) for i, bx in enumerate(drawn) for j, p in enumerate(marker_extents(ax_woe, r))
                if covers(bx, p)] == []
        # Each connector still ends at its bin's WOE point (the special bins': their bar's top).
        assert [a.xy[0] for a in boxes] == list(range(len(table)))
        # The end boxes moved sideways, towards the middle; the boxes between them kept their bins (a box may
        # move a pixel aside to clear a neighbouring bar's top).
        assert boxes[0].xyann[0] > 0 and boxes[-1].xyann[0] < len(table) - 1
        assert [a.xyann[0] for a in boxes[1:-1]] == pytest.approx(list(range(1, len(table) - 1)), abs=0.02)


@pytest.mark.layout
def test_boxes_leave_the_points_and_one_another_readable(credit_like, credit_like_small_multiples):
    """Four months of a credit-like sample: narrow bins, WOE from about -3 to 2 in every panel."""
    b, _ = credit_like
    for fig, feat in zip(credit_like_small_multiples, b.get_final_bins()):
        r = renderer_of(fig)
        panels = [ax for ax in fig.axes if ax.get_ylabel() == "Proportion" and ax.axison]
        assert len(panels) == 4
        for ax_bar in panels:
            ax_woe = next(a for a in fig.axes if a is not ax_bar and a.bbox.bounds == ax_bar.bbox.bounds)
            drawn = [box_of(a, r) for a in annotations(ax_bar)]
            points = marker_extents(ax_woe, r)
            assert drawn and data_outside(ax_bar, ax_woe) == []
            assert covered_pairs(drawn) == []
            assert [(i, j) for i, bx in enumerate(drawn) for j, p in enumerate(points) if covers(bx, p)] == []
            labels = b.get_final_bins()[feat]["bin_label"].tolist()
            ticks = ax_bar.get_xticklabels()
            assert [t.get_text() for lab, t in zip(labels, ticks) if broken_mid_word(lab, t.get_text())] == []
            assert covered_pairs([t.get_window_extent(r) for t in ticks]) == []


def test_a_woe_that_rounds_to_zero_reads_0_000(fitted, tmp_path, closed_figures):
    b, _ = fitted

    class Rounded(B):
        def get_final_bins(self):
            table = B.get_final_bins(self)["x"].copy()
            table.loc[table.index[:3], "woe"] = [-0.0004, -0.0, 0.0004]
            return {"x": table}

    r = Rounded(["x"], "y")
    r._results, r._is_fitted = b._results, True
    r.plot_woe_graph(str(tmp_path), dpi=30)
    texts = [a.get_text().split("\n")[0] for a in annotations(closed_figures[0].axes[0])]
    assert texts[:3] == ["WOE: 0.000"] * 3 and not any(t.startswith("WOE: -0.000") for t in texts)


# Eleven categories and the missing one, or twelve: six groups of 60 rows, so that a group's WOE jumps from
# bin to bin and the points sit next to the boxes.
CROWDED = {"eleven and missing": {}, "twelve": {"n_cat": 12, "missing": 0}}


@pytest.fixture(scope="module", params=list(CROWDED))
def crowded(request):
    df = crowded_frame(**CROWDED[request.param])
    return B(["cat"], "y", cate_feats=["cat"]).fit(df), df


def draw(kind, b, df, feature, group, tmp_path, **report_options):
    """One chart of a fitted binner: the report's chart of the feature, the chart files, or the small
    multiples of the group."""
    if kind == "report":
        table = b.get_final_bins()[feature]
        special = table["is_special"].astype(bool)
        b._render_woe_chart(feature, table[~special].copy(), table[special].copy(), {"iv": 0.2}, **report_options)
    elif kind == "files":
        b.plot_woe_graph(str(tmp_path))
    else:
        b.plot_woe_graph(str(tmp_path), group_name=group, _df_for_group=df, bar_mode="small_multiples")


def bar_and_woe_axes(fig):
    """(share axes, WOE axes) of each chart of a figure: one, or one per panel."""
    return [(ax, next(a for a in fig.axes if a is not ax and a.bbox.bounds == ax.bbox.bounds))
            for ax in fig.axes if ax.get_ylabel() == "Proportion" and ax.axison]


@pytest.mark.layout
@pytest.mark.parametrize("kind", ["report", "files", "small_multiples"])
def test_crowded_charts_keep_their_boxes_readable(crowded, tmp_path, closed_figures, kind):
    """No box over another box or a WOE point, no WOE line or another box's connector through a box's text,
    no box over the legend or the "Special" mark; every connector still ends at its own bin."""
    b, df = crowded
    table = b.get_final_bins()["cat"]
    assert len(table) == 12
    draw(kind, b, df, "cat", "grp", tmp_path)
    fig = closed_figures[-1]
    r = renderer_of(fig)
    pairs = bar_and_woe_axes(fig)
    assert len(pairs) == (6 if kind == "small_multiples" else 1)
    for ax_bar, ax_woe in pairs:
        boxes = annotations(ax_bar)
        legend = ax_bar.get_legend()
        others = [t for t in ax_bar.texts if type(t).__name__ == "Text"] + ([legend] if legend else [])
        assert len(boxes) >= 10 and box_faults(ax_bar, ax_woe, r, others) == []
        assert boxes_past_the_sides(ax_bar, ax_woe, r) == [] and data_outside(ax_bar, ax_woe) == []
        xs = [a.xy[0] for a in boxes]
        assert xs == sorted(xs) and set(xs) <= set(range(len(table)))


@pytest.mark.layout
@pytest.mark.parametrize("mode", ["pooled", "clustered"])
def test_crowded_grouped_chart(crowded, tmp_path, closed_figures, mode):
    b, df = crowded
    b.plot_woe_graph(str(tmp_path), group_name="grp", _df_for_group=df, bar_mode=mode)
    (fig,) = closed_figures
    ax_bar, ax_woe = fig.axes
    r = renderer_of(fig)
    assert len([ln for ln in ax_woe.get_lines() if not ln.get_label().startswith("_")]) == 6
    assert data_outside(ax_bar, ax_woe) == []
    assert not covers(ax_bar.get_legend().get_window_extent(r), ax_woe.yaxis.label.get_window_extent(r))
    assert label_faults(fig, ax_bar, b.get_final_bins()["cat"]["bin_label"].tolist(), r) == []


@pytest.mark.layout
@pytest.mark.parametrize("mode", ["pooled", "clustered"])
def test_grouped_chart_keeps_its_labels_apart(credit_like, tmp_path, closed_figures, mode):
    b, df = credit_like
    b.plot_woe_graph(str(tmp_path), group_name="month", _df_for_group=df, bar_mode=mode)
    bins = b.get_final_bins()
    for fig, feat in zip(closed_figures, bins):
        ax_bar, ax_woe = fig.axes
        r = renderer_of(fig)
        assert data_outside(ax_bar, ax_woe) == []
        # The legend beside the chart leaves the WOE axis's label readable.
        assert not covers(ax_bar.get_legend().get_window_extent(r), ax_woe.yaxis.label.get_window_extent(r))
        assert label_faults(fig, ax_bar, bins[feat]["bin_label"].tolist(), r) == []


def test_grouped_chart_warnings(fitted, tmp_path, caplog):
    b, df = fitted
    with caplog.at_level(logging.INFO, logger=LOGGER):
        b.plot_woe_graph(str(tmp_path / "none"), group_name="g", bar_mode="pooled")
        b.plot_woe_graph(str(tmp_path / "cols"), group_name="g", _df_for_group=df.drop(columns=["z"]))
    messages = [r.getMessage() for r in caplog.records if r.name == LOGGER]
    assert messages[:3] == [f"  [WARN] group_name='g' 需要传入 _df_for_group，跳过 {f}" for f in ("x", "z", "c")]
    assert "  [WARN] group 'g' 或 feature 'z' 不在 DataFrame 中" in messages
    assert os.listdir(tmp_path / "none") == []
    assert sorted(os.listdir(tmp_path / "cols")) == ["c_by_g.png", "x_by_g.png"]
    assert plt.get_fignums() == []


@pytest.mark.parametrize("mode", ["clustered", "small_multiples"])
@pytest.mark.parametrize("label", ["g", "y", "z"])
def test_grouped_chart_refuses_a_label_naming_two_columns(fitted, tmp_path, label, mode):
    # The group, the target and every feature are read from the group frame by label.
    b, df = fitted
    twice = pd.concat([df, df[["x"]].rename(columns={"x": label})], axis=1)
    with pytest.raises(ValueError,
                       match=f"^column '{label}' is not one column: the frame has 2 columns labelled '{label}'$"):
        b.plot_woe_graph(str(tmp_path), group_name="g", _df_for_group=twice, bar_mode=mode)
    assert os.listdir(tmp_path) == [] and plt.get_fignums() == []


def test_small_multiples_mode_hands_each_feature_over(fitted, tmp_path):
    b, df = fitted
    calls = []

    class Recording(B):
        def _plot_feat_small_multiples(self, *args):
            calls.append(args)

    r = Recording(list(b.feature_cols), "y")
    r._results, r._is_fitted = b._results, True
    r.plot_woe_graph(str(tmp_path), group_name="g", bar_mode="small_multiples", dpi=99, figsize=(5, 5))
    assert [c[0] for c in calls] == ["x", "z", "c"] and all(len(c) == 19 for c in calls)
    feat, normal_df, sv_df, n_normal, n_sv, n_total = calls[0][:6]
    assert n_normal == len(normal_df) and n_sv == len(sv_df) and n_total == n_normal + n_sv
    assert calls[0][9:] == ("g", None, str(tmp_path), 99, (5, 5), "#5BBCD6", "#F4856A", "#A8D8A8", "#F7B7A3", "#8E44AD")
    assert os.listdir(tmp_path) == [] and plt.get_fignums() == []


def test_small_multiples_chart_makes_its_missing_folder(fitted, tmp_path):
    """The small-multiples writer, called on its own, makes a missing folder as every chart writer does."""
    b, df = fitted
    folder = tmp_path / "new" / "charts"

    class Elsewhere(B):
        def _plot_feat_small_multiples(self, *args):
            return super()._plot_feat_small_multiples(*args[:11], str(folder), *args[12:])

    r = Elsewhere(list(b.feature_cols), "y")
    r._results, r._is_fitted = b._results, True
    r.plot_woe_graph(str(tmp_path / "asked"), group_name="g", _df_for_group=df, bar_mode="small_multiples", dpi=20)
    assert sorted(os.listdir(folder)) == ["c_by_g.png", "x_by_g.png", "z_by_g.png"]
    assert plt.get_fignums() == []


def test_split_special_for_plot(fitted):
    b, df = fitted
    normal, groups = b._split_special_for_plot(df, "c", b._results["c"])
    assert list(groups) and math.isnan(next(iter(groups))) and len(groups) == 1
    assert groups[next(iter(groups))].index.equals(df.index[df["c"].isna()])
    assert normal.index.equals(df.index[df["c"].notna()])
    normal, groups = b._split_special_for_plot(df, "x", b._results["x"])
    ref_normal, ref_groups = b._split_special(df, "x")
    assert normal.equals(ref_normal) and [len(g) for g in groups.values()] == [len(g) for g in ref_groups.values()]
    with pytest.raises(TypeError, match=re.escape("Argument 'vr' has incorrect type (expected dict, got list)")):
        b._split_special_for_plot(df, "x", [])


# ---------------------------------------------------------------- Chinese text


def test_chinese_names_and_categories_are_drawn_in_the_cjk_font(tmp_path):
    """DejaVu Sans has no CJK glyphs: Chinese feature names and categories fall back to the package's font."""
    df = demo_frame(1500, seed=3)
    df["城市"] = df["c"].map({"A": "北京", "B": "上海", "C": "广州", "D": "深圳"})
    b = B(["x"], "y", n_init_bins=6, special_values=[-999, np.nan], cate_feats=["城市"]).fit(df)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        b.plot_woe_graph(str(tmp_path / "all"), dpi=30)
        b.plot_woe_graph(str(tmp_path / "by"), group_name="g", _df_for_group=df, dpi=30, bar_mode="pooled")
        b.export_woe_report(str(tmp_path / "r.xlsx"))
    assert [str(w.message) for w in caught if "missing from font" in str(w.message)] == []
    assert sorted(os.listdir(tmp_path / "all")) == ["x.png", "城市.png"]
    assert plt.rcParams["font.family"] == ["DejaVu Sans"]              # the process setting is back


# ---------------------------------------------------------------- demonstration run


def test_demonstration_run(tmp_path):
    env = dict(os.environ, TMPDIR=str(tmp_path))
    out = subprocess.run([sys.executable, "-m", "Velmora.WOE.stepforge_demo"], capture_output=True, text=True,
                         timeout=600, env=env, cwd=str(tmp_path))
    assert out.returncode == 0, out.stderr
    log = out.stderr.splitlines()
    marks = [line for line in log if "max_diff=" in line]
    assert [m.split(":")[0] for m in marks] == ["  score_woe", "  income_woe", "  tenure_woe", "  age_woe",
                                                 "  city_grade_woe"]
    assert all(m.endswith(" ✓") for m in marks) and log[-1] == "✓ 全部测试完成"
    # Everything goes into a new folder of the run's own, named in the log, readable by the user only.
    (folder,) = [line.split(": ", 1)[1] for line in log if line.startswith("演示文件目录: ")]
    assert os.path.dirname(folder) == str(tmp_path)
    assert os.listdir(tmp_path) == [os.path.basename(folder)]     # the pictures' staging folder is gone
    assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700
    assert f"报告已生成: {folder}/demo_woe_report_v2.xlsx" in log
    feats = ["score", "income", "tenure", "age", "city_grade"]
    assert sorted(os.listdir(os.path.join(folder, "demo_woe_charts_v2"))) == sorted(f"{f}.png" for f in feats)
    assert sorted(os.listdir(os.path.join(folder, "demo_woe_charts_v2_bymonth"))) == sorted(
        f"{f}_by_month.png" for f in feats)
    wb = Workbook(os.path.join(folder, "demo_woe_report_v2.xlsx"))
    assert wb.names == ["WOE分箱明细", "WOE分箱图"] and len(set(wb["WOE分箱图"].images)) == 5


# ---------------------------------------------------------------- the smallest sizes


@pytest.fixture(scope="module")
def long_named():
    """14 categories of long names, in three groups of about 60 characters."""
    from stepforge_charts_data import LONG_GROUPS, long_named_frame
    df = long_named_frame(LONG_GROUPS[:3], n_cat=14)
    return B(["cat"], "y", cate_feats=["cat"]).fit(df), df


@pytest.mark.layout
@pytest.mark.parametrize("n_cat, mode", [(14, None), (14, "clustered"), (14, "pooled")])
def test_a_small_figsize_grows_until_every_text_has_room(long_named, tmp_path, closed_figures, n_cat, mode):
    """figsize (3, 2) with 14 bins of long names (and three groups of about 60 characters): the boxes of
    a 3 x 2 inch chart cover one another; the chart grows by quarters, keeping its shape, until no text, box
    or legend covers another or a WOE point. A chart that fits keeps the size asked for."""
    from chart_room_checks import measure, no_room_faults, room_faults
    b, df = long_named
    assert len(b.get_final_bins()["cat"]) == n_cat
    kwargs = {} if mode is None else {"group_name": "grp", "_df_for_group": df, "bar_mode": mode}
    b.plot_woe_graph(str(tmp_path), dpi=20, figsize=(3, 2), **kwargs)
    (fig,) = closed_figures
    width, height = fig.get_size_inches()
    grown = 1.25 ** round(math.log(width / 3, 1.25))
    assert (width, height) == pytest.approx((3 * grown, 2 * grown))
    measured = measure(fig)
    faults = room_faults(fig, measured)
    assert faults["covered"] == []
    assert faults == no_room_faults(fig)      # no box over a share bar's top either
    ax_bar, ax_woe = fig.axes[:2]
    assert box_faults(ax_bar, ax_woe, measured[0]) == []


@pytest.fixture(scope="module")
def numeric_with_specials():
    """A normal feature with three special values (200, 100 and 50 rows) and a dozen ordinary bins."""
    rng = np.random.default_rng(0)
    x = rng.normal(size=2000)
    y = (rng.random(2000) < 1 / (1 + np.exp(-x))).astype(int)
    x[:200], x[200:300], x[300:350] = -999, np.nan, -5
    df = pd.DataFrame({"x": x, "y": y})
    return B(["x"], "y", special_values=[-999, np.nan, -5], n_init_bins=30).fit(df)


@pytest.mark.layout
@pytest.mark.parametrize("kind, figsize", [("files", (3, 2)), ("files", (4, 3)), ("report", (9, 4.5))])
def test_a_box_stays_on_its_own_side_of_the_separator(numeric_with_specials, tmp_path, closed_figures, kind,
                                                      figsize):
    """Small charts: a special bin's box placed among the ordinary bins (its connector crossing the dotted
    separator and the WOE line) reads as an ordinary bin's box. Every box's centre lies on its own bin's side
    of the separator, still clear of the bar tops, the points and the other boxes."""
    b = numeric_with_specials
    table = b.get_final_bins()["x"]
    n_normal = int((~table["is_special"].astype(bool)).sum())
    assert len(table) - n_normal == 3 and n_normal >= 8
    if kind == "report":
        draw(kind, b, None, "x", None, tmp_path, dpi=60, figsize=figsize)
    else:
        b.plot_woe_graph(str(tmp_path), dpi=60, figsize=figsize)
    fig = closed_figures[-1]
    from chart_room_checks import measure, no_room_faults, room_faults
    measured = measure(fig)
    r = measured[0]
    ((ax_bar, ax_woe),) = bar_and_woe_axes(fig)
    (separator,) = [ln.get_xdata()[0] for ln in ax_bar.lines if ln.get_linestyle() == ":"]
    assert separator == n_normal - 0.5
    boxes = annotations(ax_bar)
    assert [a.xy[0] for a in boxes] == list(range(len(table)))
    to_data = ax_bar.transData.inverted()
    centres = [to_data.transform(((e.x0 + e.x1) / 2, 0))[0] for e in (box_of(a, r) for a in boxes)]
    assert [(a.xy[0], round(c, 2)) for a, c in zip(boxes, centres)
            if (c < separator) != (a.xy[0] < separator)] == []
    assert box_faults(ax_bar, ax_woe, r) == []
    assert room_faults(fig, measured) == no_room_faults(fig)      # no box over a share bar's top either
