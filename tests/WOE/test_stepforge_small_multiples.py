"""MonotoneWOEBinner: the small-multiples group chart (one panel per group value on a common WOE axis)."""
import copy
import inspect
import logging
import math
import os

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from PIL import Image

from Velmora.WOE import Stepforge as sf
from chart_room_checks import measure, no_room_faults, room_faults
from stepforge_charts_data import (LONG_GROUPS, demo_frame, fitted_demo, long_named_frame,
                                   not_blank, record_closed_figures)
from woe_chart_checks import box_faults, box_of, covered_pairs, renderer_of

B = sf.MonotoneWOEBinner
LOGGER = "Velmora.WOE.Stepforge"


def binner_records(caplog):
    """The binner's own log records (Matplotlib may log its font look-ups beside them)."""
    return [r for r in caplog.records if r.name == LOGGER]
NAN = math.nan


@pytest.fixture(scope="module")
def fitted():
    return fitted_demo()


@pytest.fixture
def closed_figures(monkeypatch):
    return record_closed_figures(monkeypatch)


def draw(b, df, feat, group, path, dpi=40, figsize=(9, 6)):
    """The chart of one feature, called with the arguments plot_woe_graph hands over."""
    table = b.get_final_bins()[feat]
    special = table["is_special"].astype(bool)
    normal_df, sv_df = table[~special].copy(), table[special].copy()
    n_normal, n_sv = len(normal_df), len(sv_df)
    return b._plot_feat_small_multiples(
        feat=feat, normal_df=normal_df, sv_df=sv_df, n_normal=n_normal, n_sv=n_sv, n_total=n_normal + n_sv,
        x_normal=np.arange(n_normal), x_sv=np.arange(n_normal, n_normal + n_sv), x_all=np.arange(n_normal + n_sv),
        group_name=group, _df_for_group=df, graph_path=str(path), dpi=dpi, figsize=figsize,
        GOOD_COLOR="#5BBCD6", BAD_COLOR="#F4856A", SV_GOOD="#A8D8A8", SV_BAD="#F7B7A3", SV_WOE="#8E44AD")


def panels(fig, n_groups):
    """(bar axes, WOE axes) of each panel, and the grid cells without a panel."""
    n_cells = len(fig.axes) - n_groups
    grid = fig.axes[:n_cells]
    return list(zip(grid[:n_groups], fig.axes[n_cells:])), grid[n_groups:]


def boxes(ax):
    return [a for a in ax.texts if type(a).__name__ == "Annotation"]


def hand_frame(b):
    """Rows of feature x placed in its first three bins, its special value -999 and its missing value."""
    e = b._results["x"]["edges"]
    b0, b1, b2 = e[0] - 10, (e[0] + e[1]) / 2, (e[1] + e[2]) / 2
    rows = (
        [("A", b0, y) for y in (1, 1, 0, NAN)] + [("A", b1, y) for y in (1, 0, 0)]
        + [("A", -999, y) for y in (1, 0)] + [("A", NAN, y) for y in (1, 0, 0)]
        + [("B", b0, y) for y in (1, 0)] + [("B", b1, y) for y in (1, 0, 0)]
        + [("C", b0, 1), ("C", b1, 0)]
        + [("D", b2, y) for y in (1, 0, 1, 0, 1)]
        + [(None, b1, 1), (None, -999, 0)]
    )
    return pd.DataFrame(rows, columns=["grp", "x", "y"])


def test_panel_statistics_by_hand(fitted, tmp_path, caplog, closed_figures):
    b, _ = fitted
    df = hand_frame(b)
    before = df.copy()
    with caplog.at_level(logging.INFO, logger=LOGGER):
        assert draw(b, df, "x", "grp", tmp_path) is None
    out = tmp_path / "x_by_grp.png"
    assert [r.getMessage() for r in binner_records(caplog)] == [f"  [plot_woe_graph] {out}"]
    assert plt.get_fignums() == [] and df.equals(before)
    # The size asked for, grown a quarter at a time, keeping its shape, where a box finds no place
    # wholly on its own side of the dotted line (A's two special boxes are wider than its two
    # special bins at the size asked for).
    fig = closed_figures[0]
    width, height = fig.get_size_inches()
    grown = 1.25 ** round(math.log(width / (9 * 0.62 * 3), 1.25))
    assert 1 <= grown <= 1.25 ** 2 and (width, height) == pytest.approx((9 * 0.62 * 3 * grown, 6 * 0.62 * 2 * grown))
    img = Image.open(out)
    assert img.size[0] <= width * 40 + 40 and img.size[1] <= height * 40 + 40 and not_blank(img)

    # Base: the binned normal rows of every group (the row without a group too):
    # bin 0 has 4 bads and 2 goods, bin 1 3 and 5, bin 2 3 and 2; totals 10 and 9.
    (a, b_, c, d), off = panels(fig, 4)
    assert [ax.axison for ax in off] == [False, False]
    woe = {k: math.log(v) for k, v in {"A0": 0.2 / (1 / 9), "A1": 0.1 / (2 / 9), "B0": 0.1 / (1 / 9),
                                        "D2": 0.3 / (2 / 9)}.items()}
    iv_a = (0.2 - 1 / 9) * woe["A0"] + (0.1 - 2 / 9) * woe["A1"]
    iv_b = (0.1 - 1 / 9) * woe["B0"] + (0.1 - 2 / 9) * woe["A1"]
    iv_d = (0.3 - 2 / 9) * woe["D2"]
    # A: 12 rows, one of them without a target (in no count, not in the target rate).
    assert a[0].get_title() == f"A   N=12  TR={5 / 11:.1%}  IV={iv_a:.3f}"
    assert b_[0].get_title() == f"B   N=5  TR=40.0%  IV={iv_b:.3f}"
    assert c[0].get_title() == "C   N=2  TR=50.0%  IV=0.000"     # fewer than 5 rows: bars only
    assert d[0].get_title() == f"D   N=5  TR=60.0%  IV={iv_d:.3f}"
    assert fig._suptitle.get_text() == f"x:  IV_range={min(iv_a, iv_b, iv_d):.3f}-{max(iv_a, iv_b, iv_d):.3f}" \
                                       "  (bar=in-group %)"

    # Bars: in-group shares of the group's rows; good below bad; then [Missing] and [sv=-999].
    heights = np.array([p.get_height() for p in a[0].patches])
    good_n, bad_n, good_sv, bad_sv = heights[:10], heights[10:20], heights[20:22], heights[22:]
    np.testing.assert_allclose(good_n[:3], [1 / 12, 2 / 12, 0], rtol=1e-5)
    np.testing.assert_allclose(bad_n[:3], [2 / 12, 1 / 12, 0], rtol=1e-5)
    assert not good_n[3:].any() and not bad_n[3:].any()
    np.testing.assert_allclose(good_sv, [2 / 12, 1 / 12], rtol=1e-5)
    np.testing.assert_allclose(bad_sv, [1 / 12, 1 / 12], rtol=1e-5)
    assert [p.get_y() for p in a[0].patches][10:12] == pytest.approx([1 / 12, 2 / 12])

    # WOE lines over the normal bins; empty bins and the failing panel show no point.
    expect = {"A": [woe["A0"], woe["A1"]], "B": [woe["B0"], woe["A1"]], "C": [NAN, NAN], "D": [NAN, NAN, woe["D2"]]}
    for (ax_bar, ax_woe), g in zip([a, b_, c, d], "ABCD"):
        (line,) = ax_woe.get_lines()[:1]
        y = np.asarray(line.get_ydata(), dtype=float)
        want = expect[g] + [NAN] * (10 - len(expect[g]))
        np.testing.assert_allclose(y, want, rtol=1e-5)

    # The common WOE range over the passing panels' points, on every panel.
    pts = [woe["A0"], woe["A1"], woe["B0"], woe["A1"], woe["D2"]]
    span = max(max(pts) - min(pts), 0.2)
    pad = max(span * 0.15, 0.1)
    lims = {ax_woe.get_ylim() for _, ax_woe in (a, b_, c, d)}
    assert len(lims) == 1
    assert lims.pop() == pytest.approx((min(min(pts) - pad, -0.5), max(max(pts) + pad, 0.5)), rel=1e-5)

    # Boxes: A's two normal bins, then its two special bins; none for C.
    texts = [bx.get_text() for bx in boxes(a[0])]
    assert texts[0] == f"WOE: {woe['A0']:.3f}\nBR: 66.67%\nLift: {(2 / 3) / (5 / 11):.2f}x | 25.0%"
    assert texts[2] == f"WOE: {woe['A1']:.3f}\nBR: 33.33%\nLift: {(1 / 3) / (5 / 11):.2f}x | 25.0%"  # [Missing]
    assert texts[3] == f"WOE: {math.log(0.1 / (1 / 9)):.3f}\nBR: 50.00%\nLift: 1.10x | 16.7%"   # [sv=-999]
    assert [bx.xy[0] for bx in boxes(a[0])] == [0, 1, 10, 11]
    assert boxes(a[0])[0].xy[1] == pytest.approx(woe["A0"], rel=1e-5)          # ends at the WOE point
    assert boxes(a[0])[2].xy[1] == pytest.approx(3 / 12, rel=1e-5)             # ends at the special bar's top
    assert [bx.xy[0] for bx in boxes(b_[0])] == [0, 1] and boxes(c[0]) == []
    (box_d,) = boxes(d[0])                                                     # a full bar: the box hangs inside
    assert box_d.get_text() == f"WOE: {woe['D2']:.3f}\nBR: 60.00%\nLift: 1.00x | 100.0%"
    assert box_d.xyann == pytest.approx((2, 0.96)) and box_d.get_va() == "top"
    first = boxes(a[0])[0]
    assert first.get_va() == "bottom" and first.xyann[1] == pytest.approx(0.25 + 0.04)
    # Centred on bin 0 it would reach past the panel's left side, and the WOE line from bin 0 down to bin 1
    # runs through its whole column: it moves right, inside the panel and off the line.
    r = renderer_of(fig)
    assert 0 < first.xyann[0] and box_of(first, r).x0 - a[0].get_window_extent(r).x0 >= 1.5
    assert box_faults(a[0], a[1], r) == []

    ticks = [t.get_text() for t in a[0].get_xticklabels()]
    assert ticks[-2:] == ["[Missing]", "[sv=-999]"] and ticks[0] == "(-∞, 534.38]"
    assert [t.get_text() for t in a[0].texts if type(t).__name__ == "Text"] == ["Special"]


def test_a_woe_that_rounds_to_zero_reads_0_000(fitted, tmp_path, closed_figures):
    """3,001 bads and 3,000 goods in all: a bin of a group with as many bads as goods has a WOE of about
    -0.0003."""
    b, _ = fitted
    e = b._results["x"]["edges"]
    rows = [("A", e[0] - 10, y) for y in [1] * 5 + [0] * 5] + [("B", (e[0] + e[1]) / 2, y) for y in
                                                                 [1] * 2996 + [0] * 2995]
    draw(b, pd.DataFrame(rows, columns=["grp", "x", "y"]), "x", "grp", tmp_path, dpi=20)
    pairs, _ = panels(closed_figures[0], 2)
    assert boxes(pairs[0][0])[0].get_text().split("\n")[0] == "WOE: 0.000"


def test_signature():
    params = list(inspect.signature(B._plot_feat_small_multiples).parameters)
    assert params == ["self", "feat", "normal_df", "sv_df", "n_normal", "n_sv", "n_total", "x_normal", "x_sv",
                      "x_all", "group_name", "_df_for_group", "graph_path", "dpi", "figsize", "GOOD_COLOR",
                      "BAD_COLOR", "SV_GOOD", "SV_BAD", "SV_WOE"]
    assert all(p.default is inspect.Parameter.empty for p in inspect.signature(B._plot_feat_small_multiples)
               .parameters.values())


@pytest.mark.parametrize("values, titles, size, off", [
    (["B", "A", "C"], ["A", "B", "C"], (3, 1), []),
    ([10, 2, 1], ["1.0", "2.0", "10.0"], (3, 1), []),     # float once a group is missing
    (["only"], ["only"], (1, 1), []),
    (list("abcde"), list("abcde"), (3, 2), [5]),
    (list("abcdefg"), list("abcdefg"), (3, 3), [7, 8]),
])
def test_groups_and_grid(fitted, tmp_path, closed_figures, values, titles, size, off):
    b, df = fitted
    df = df.assign(g=[values[i % len(values)] for i in range(len(df))])
    df.loc[df.index[:7], "g"] = None                       # rows without a group get no panel
    draw(b, df, "z", "g", tmp_path, dpi=20, figsize=(5, 4))
    (fig,) = closed_figures
    ncols, nrows = size
    # ten bins' boxes do not fit a panel of 3.1 x 2.5 inches: the grid grows by quarters, keeping its shape
    width, height = fig.get_size_inches()
    grown = 1.25 ** round(math.log(width / (5 * 0.62 * ncols), 1.25))
    assert grown >= 1 and (width, height) == pytest.approx((5 * 0.62 * ncols * grown, 4 * 0.62 * nrows * grown))
    pairs, cells = panels(fig, len(values))
    # a title wider than its panel has the group's name on lines of its own
    assert [ax.get_title().split("\n")[0].split("   ")[0] for ax, _ in pairs] == titles
    assert len(cells) == len(off) and not any(ax.axison for ax in cells)
    assert len({w.get_ylim() for _, w in pairs}) == 1
    assert os.listdir(tmp_path) == ["z_by_g.png"]


@pytest.mark.parametrize("change, message", [
    (lambda df: None, "  [WARN] group_name='g' 需要传入 _df_for_group，跳过 x"),
    (lambda df: df.drop(columns=["g"]), "  [WARN] group 'g' 或 feature 'x' 不在 DataFrame 中"),
    (lambda df: df.drop(columns=["x"]), "  [WARN] group 'g' 或 feature 'x' 不在 DataFrame 中"),
    (lambda df: df.assign(g=np.nan), "  [WARN] group 'g' 无有效取值，跳过 x"),
])
def test_nothing_to_draw(fitted, tmp_path, caplog, monkeypatch, change, message):
    b, df = fitted
    made = []
    monkeypatch.setattr(plt, "subplots", lambda *a, **k: made.append(a))
    with caplog.at_level(logging.INFO, logger=LOGGER):
        assert draw(b, change(df), "x", "g", tmp_path) is None
    records = binner_records(caplog)
    assert [r.getMessage() for r in records] == [message] and records[0].levelno == logging.INFO
    assert made == [] and os.listdir(tmp_path) == []


def test_no_panel_passes_the_gate(fitted, tmp_path, closed_figures):
    b, df = fitted
    small = df.iloc[300:320].copy()
    small["g"] = [0] * 4 + [1] * 4 + [2] * 4 + [3] * 8      # three groups of 4 rows
    small.loc[small["g"] == 3, "y"] = 1                     # 8 rows, but one target value
    draw(b, small, "x", "g", tmp_path, dpi=20)
    fig = closed_figures[0]
    pairs, _ = panels(fig, 4)
    assert {w.get_ylim() for _, w in pairs} == {(-1.0, 1.0)}
    assert all(ax.get_title().endswith("IV=0.000") and boxes(ax) == [] for ax, _ in pairs)
    assert all(np.isnan(w.get_lines()[0].get_ydata()).all() for _, w in pairs)
    assert fig._suptitle.get_text() == "x:  IV_range=0.000-0.000  (bar=in-group %)"


def test_names_with_separators(tmp_path):
    df = demo_frame(1500, seed=3)
    df["a/b\\c"] = df["z"]
    df["re/gi\\on"] = df["g"]
    b = B(["a/b\\c"], "y", n_init_bins=5).fit(df)
    b.plot_woe_graph(str(tmp_path), group_name="re/gi\\on", _df_for_group=df, bar_mode="small_multiples", dpi=20)
    # The group column's name follows the feature's rule: the file stays in graph_path.
    assert os.listdir(tmp_path) == ["a_b_c_by_re_gi_on.png"]


def test_mixed_group_values_fail_before_any_figure(fitted, tmp_path):
    b, df = fitted
    df = df.assign(g=[1 if i % 2 else "one" for i in range(len(df))])
    with pytest.raises(TypeError, match="'<' not supported"):
        draw(b, df, "x", "g", tmp_path)
    assert plt.get_fignums() == [] and os.listdir(tmp_path) == []


@pytest.mark.parametrize("case, error", [("eps0", ZeroDivisionError), ("file_name_taken", IsADirectoryError)])
def test_failed_chart_closes_its_figure(fitted, tmp_path, caplog, case, error):
    b, df = fitted
    before = []
    if case == "eps0":
        b = copy.copy(b)
        b.eps = 0                                          # a bin of one group without a good row
        df = df.assign(g="all")
        df.loc[df["x"] < 500, "y"] = 1
    else:
        (tmp_path / "x_by_g.png").mkdir()                  # a folder where the chart's file would go
        before = ["x_by_g.png"]
    with caplog.at_level(logging.INFO, logger=LOGGER), pytest.raises(error):
        draw(b, df, "x", "g", tmp_path)
    assert plt.get_fignums() == [] and binner_records(caplog) == [] and os.listdir(tmp_path) == before


def test_through_plot_woe_graph(fitted, tmp_path, caplog):
    b, df = fitted
    with caplog.at_level(logging.INFO, logger=LOGGER):
        b.plot_woe_graph(str(tmp_path), group_name="g", _df_for_group=df, bar_mode="small_multiples", dpi=50)
    files = [tmp_path / f"{f}_by_g.png" for f in ("x", "z", "c")]
    # Only the binner's own lines: Matplotlib may log font look-ups of its own.
    assert [r.getMessage() for r in caplog.records if r.name == LOGGER] == [f"  [plot_woe_graph] {f}" for f in files] + [
        f"[plot_woe_graph] 全部图表已保存至: {tmp_path}"]
    for f in files:
        img = Image.open(f)
        w, h = img.size
        # At most two quarter steps of growth, where a box finds no place on its own side at the size asked.
        assert 0.6 * 9 * 0.62 * 3 * 50 <= w <= 1.25 ** 2 * 9 * 0.62 * 3 * 50 + 60 and h <= 1.25 ** 2 * 6 * 0.62 * 50 + 60
        assert not_blank(img)
    assert plt.get_fignums() == []


# ---------------------------------------------------------------- long group names, dates, small sizes


def panel_titles(fig):
    return [ax.title for ax in fig.axes if ax.axison and ax.get_title()]


@pytest.mark.layout
@pytest.mark.parametrize("n_groups", [3, 8])
def test_long_group_names_wrap_within_their_panels(tmp_path, closed_figures, n_groups):
    """Group names of about 60 characters at the default size: each panel's title breaks into lines as wide
    as its panel instead of running into the next panel's title."""
    df = long_named_frame(LONG_GROUPS[:n_groups], per_group=200)
    b = B(["x"], "y", n_init_bins=5).fit(df)
    b.plot_woe_graph(str(tmp_path), group_name="grp", _df_for_group=df, bar_mode="small_multiples", dpi=30)
    (fig,) = closed_figures
    ncols, nrows = min(n_groups, 3), -(-n_groups // 3)
    assert tuple(fig.get_size_inches()) == pytest.approx((9 * 0.62 * ncols, 6 * 0.62 * nrows))
    measured = measure(fig)
    faults = room_faults(fig, measured)
    r = measured[0]
    titles = panel_titles(fig)
    assert len(titles) == n_groups
    for t in titles:
        assert box_of(t, r).width <= t.axes.bbox.width + 0.5, t.get_text()
        assert "\n" in t.get_text()
    assert [" ".join(t.get_text().split("\nN=")[0].split()) for t in titles] == LONG_GROUPS[:n_groups]
    assert all(t.get_text().split("\n")[-1].startswith("N=200  TR=") for t in titles)
    assert covered_pairs([box_of(t, r) for t in titles]) == [] and faults["covered"] == []
    assert faults == no_room_faults(fig)


@pytest.mark.parametrize("groups, names", [
    (list(pd.to_datetime(["2024-01-31", "2024-02-29"])), ["2024-01-31", "2024-02-29"]),
    (list(pd.to_datetime(["2024-01-31 12:30", "2024-02-29 00:00"])), ["2024-01-31 12:30:00", "2024-02-29"]),
    (list(pd.to_datetime(["2024-01-31", "2024-02-29"]).tz_localize("Asia/Shanghai")),
     ["2024-01-31 00:00:00+08:00", "2024-02-29 00:00:00+08:00"]),
])
def test_date_groups_are_titled_as_dates(tmp_path, closed_figures, groups, names):
    """A group column of dates reads "2024-01-31", not "2024-01-31 00:00:00"; a time of day or a zone stays."""
    df = long_named_frame(groups, per_group=200)
    b = B(["x"], "y", n_init_bins=5).fit(df)
    b.plot_woe_graph(str(tmp_path), group_name="grp", _df_for_group=df, bar_mode="small_multiples", dpi=20)
    b.plot_woe_graph(str(tmp_path), group_name="grp", _df_for_group=df, bar_mode="clustered", dpi=20)
    panels_fig, grouped_fig = closed_figures
    assert [t.get_text().split("N=")[0].strip() for t in panel_titles(panels_fig)] == names
    legend = grouped_fig.axes[0].get_legend()
    assert [" ".join(t.get_text().split()).split(" N=")[0] for t in legend.get_texts()][2:] == names


@pytest.mark.layout
def test_a_small_size_grows_until_every_text_has_room(tmp_path, closed_figures):
    """Three long group names, fourteen long categories at figsize (4, 3): panels of 2.5 x 1.9 inches cannot
    hold fourteen boxes and titles; the grid grows by quarters until no text, box or title covers another or
    a WOE point, and is then saved."""
    df = long_named_frame(LONG_GROUPS[:3], per_group=300)
    b = B(["cat"], "y", cate_feats=["cat"]).fit(df)
    assert len(b.get_final_bins()["cat"]) == 14
    b.plot_woe_graph(str(tmp_path), group_name="grp", _df_for_group=df, bar_mode="small_multiples", dpi=20,
                     figsize=(4, 3))
    (fig,) = closed_figures
    width, height = fig.get_size_inches()
    assert width > 4 * 0.62 * 3 and width / height == pytest.approx(4 * 3 / 3)
    measured = measure(fig)
    faults = room_faults(fig, measured)
    assert faults["covered"] == []
    assert faults == no_room_faults(fig)
    r = measured[0]
    for ax_bar, ax_woe in panels(fig, 3)[0]:
        assert box_faults(ax_bar, ax_woe, r) == []
    assert os.listdir(tmp_path) == ["cat_by_grp.png"]
