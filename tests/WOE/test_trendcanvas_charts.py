"""Trendcanvas charts: the single-variable WOE chart, the group-comparison WOE chart and the bivariate
chart driver, checked on the figure as drawn and as saved PNG files."""
import math
import warnings

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from matplotlib.colors import to_hex

from Velmora.WOE import Oddsmap
from Velmora.WOE import Trendcanvas as tc
from chart_checks import assert_legends_clear
from woe_chart_checks import (LONG_LABELS, broken_mid_word, check_png, credit_like_bins, crowded_bins,  # noqa: F401
                              lines_not_told_apart, point_label_faults, renderer_of, shown, table_text_faults,
                              texts_past_the_sides, vertices_under_legend)

INF = math.inf
NAN = math.nan


def axes_of(fig):
    """(bar axes, WOE axes, table axes) of a chart."""
    bars = next(a for a in fig.axes if a.get_ylabel() == "Proportion")
    woe = next(a for a in fig.axes if a.get_ylabel().startswith("WOE"))
    table = next(a for a in fig.axes if a.tables)
    return bars, woe, table


def cells(table_axes):
    """The drawn table as {(row, col): text}; row 0 holds the column labels, col -1 the row labels."""
    return {k: c.get_text().get_text() for k, c in table_axes.tables[0].get_celld().items()}


def woe_rows(**over):
    rows = {"BIN_NUM": [1, 2, 3], "BIN_RANGE": ["(-inf, 30.0]", "(30.0, 50.0]", "(50.0, inf]"],
            "N": [2000, 5000, 3000], "N_BAD": [200, 250, 60], "AVG_BAD": [0.1, 0.05, 0.02],
            "LIFT": [1.9608, 0.98, 0.3922], "WOE": [0.7, -0.05, -INF], "IV": [0.2, 0.01, INF], "VAR": ["age"] * 3}
    rows.update(over)
    return pd.DataFrame(rows)


# ---------------------------------------------------------------- single-variable chart


def test_woe_chart_as_drawn_and_saved(shown, tmp_path):
    frame = woe_rows()
    assert tc.plot_woe(frame, save_dir=str(tmp_path), fig_name="age.png") is None
    assert [s["files"] for s in shown] == [["age.png"]]  # saved before it is shown
    assert plt.get_fignums() == []
    # The caller's frame: lower-case names, infinite WOE and IV now 0, nothing added or reordered.
    assert list(frame.columns) == ["bin_num", "bin_range", "n", "n_bad", "avg_bad", "lift", "woe", "iv", "var"]
    assert frame["woe"].tolist() == [0.7, -0.05, 0] and frame["iv"].tolist() == [0.2, 0.01, 0]

    fig = shown[0]["fig"]
    assert tuple(fig.get_size_inches()) == (12, 5) and fig.dpi == 200
    bars, woe, table = axes_of(fig)
    assert bars.get_ylim() == (0, 1)
    share, bad = bars.patches[:3], bars.patches[3:]
    p = [0.2, 0.5, 0.3]
    np.testing.assert_allclose([r.get_height() for r in share], p)
    np.testing.assert_allclose([r.get_height() for r in bad], [0.02, 0.025, 0.006])
    assert [r.get_x() for r in share] == [1, 2, 3] and share[0].get_width() == pytest.approx(0.985)
    assert to_hex(share[0].get_facecolor()) == "#0099cc" and share[0].get_alpha() == 0.8
    assert to_hex(bad[0].get_facecolor()) == "#ff6666"
    assert [t.get_text() for t in bars.get_legend().get_texts()] == ["0", "1"]
    assert [t.get_text() for t in bars.get_xticklabels()] == ["(-inf, 30.0]", "(30.0, 50.0]", "(50.0, inf]"]

    line = woe.get_lines()[0]
    assert line.get_xdata().tolist() == [1.5, 2.5, 3.5] and line.get_ydata().tolist() == [0.7, -0.05, 0]
    assert to_hex(line.get_color()) == "#000000" and line.get_linewidth() == 1.5
    assert woe.get_ylim() == (-1, 1) and woe.get_ylabel() == "WOE (TargetRate)"
    assert [t.get_text() for t in woe.texts] == ["0.700 (10.00%)", "-0.050 (5.00%)", "0.000 (2.00%)"]
    title = woe.title
    assert title.get_text() == "age: IV=0.210" and title.get_fontsize() == 12
    assert title.get_fontproperties().get_file() == tc.zhfont.get_file()

    c = cells(table)
    assert [c[(0, j)] for j in range(5)] == ["N", "Prop", "BadRate", "Lift", "WOE"]
    assert [c[(i, -1)] for i in range(1, 5)] == ["(-inf, 30.0]", "(30.0, 50.0]", "(50.0, inf]", "total"]
    assert [c[(1, j)] for j in range(5)] == ["2,000", "20.00%", "10.00%", "2.0", "0.700"]
    assert [c[(4, j)] for j in range(5)] == ["10,000", "100.00%", "5.10%", "1.0", "0.000"]
    cell = table.tables[0].get_celld()
    assert cell[(0, 0)].get_text().get_fontstyle() == "oblique" and cell[(1, 0)].get_text().get_fontstyle() == "normal"
    assert cell[(1, 0)].get_text().get_fontproperties().get_file() == tc.zhfont.get_file()
    check_png(tmp_path / "age.png")


@pytest.mark.parametrize("over, check", [
    ({"BIN_RANGE": ["(-inf, 1234.56789012]", "b", "c"]},  # 21 characters: whole, broken between words
     lambda b, w, t: b.get_xticklabels()[0].get_text() == "(-inf,\n1234.56789012]"
     and cells(t)[(1, -1)] == "(-inf,\n1234.56789012]"),
    ({"BIN_RANGE": ["(-inf, 1234.5678901]", "b", "c"]},  # 20 characters: whole
     lambda b, w, t: b.get_xticklabels()[0].get_text() == "(-inf, 1234.5678901]"),
    ({"WOE": [-2.0, 0.2, 1.5]}, lambda b, w, t: np.allclose(w.get_ylim(), (-2.2, 1.65))),
    ({"WOE": [-0.9, 0.2, 0.9]}, lambda b, w, t: w.get_ylim() == (-1, 1)),
    ({"LIFT": [1.2345, 0.05, 12.5]}, lambda b, w, t: [cells(t)[(i, 3)] for i in (1, 2, 3)] == ["1.2", "0.05", "1.2e+01"]),
    ({"IV": [0.4, 0.01234, 0.0]}, lambda b, w, t: w.title.get_text() == "age: IV=0.412"),
    ({"BIN_NUM": [3, 1, 2]},  # rows keep their order along the curve and in the table; bars stand at their numbers
     lambda b, w, t: [r.get_x() for r in b.patches[:3]] == [3, 1, 2]
     and w.get_lines()[0].get_xdata().tolist() == [3.5, 1.5, 2.5] and cells(t)[(1, -1)] == "(-inf, 30.0]"),
])
def test_woe_chart_details(over, check, shown):
    tc.plot_woe(woe_rows(**over))
    assert check(*axes_of(shown[0]["fig"]))


@pytest.mark.parametrize("rename, title", [(None, "age"), ("", "age"), ("年龄", "年龄"), (7, "7")])
def test_woe_chart_title_name(rename, title, shown):
    tc.plot_woe(woe_rows(), rename)
    assert axes_of(shown[0]["fig"])[1].title.get_text() == title + ": IV=0.210"


def test_woe_chart_of_two_variables(shown):
    frame = pd.concat([woe_rows(VAR=["b"] * 3), woe_rows(VAR=["a"] * 3, N=[1, 1, 2])], ignore_index=True)
    tc.plot_woe(frame)
    bars, woe, table = axes_of(shown[0]["fig"])
    # Shares within each variable, variables in name order, one title, IV over both.
    np.testing.assert_allclose([r.get_height() for r in bars.patches[:6]], [0.25, 0.25, 0.5, 0.2, 0.5, 0.3])
    assert woe.title.get_text() == "a: IV=0.420" and cells(table)[(7, 1)] == "200.00%"


@pytest.mark.parametrize("save_dir", [None, ""])
def test_woe_chart_neither_saved_nor_shown(save_dir, shown, tmp_path, monkeypatch):
    saved = []
    monkeypatch.setattr(plt, "savefig", lambda *a, **k: saved.append(a))
    tc.plot_woe(woe_rows(), to_show=False, save_dir=save_dir, fig_name="x.png")
    assert saved == [] and shown == [] and plt.get_fignums() == []


@pytest.mark.parametrize("frame, error, drawn", [
    (woe_rows().iloc[:0], ValueError, False),                 # nothing to draw
    (woe_rows(VAR=[None] * 3), ValueError, False),
    (woe_rows().drop(columns="N"), KeyError, False),
    (woe_rows().drop(columns="AVG_BAD"), KeyError, False),    # every column the chart reads is looked for first
    (woe_rows().drop(columns="LIFT"), KeyError, False),
])
def test_woe_chart_errors_leave_no_figure_open(frame, error, drawn, monkeypatch):
    opened = []
    figure = plt.figure
    monkeypatch.setattr(plt, "figure", lambda *a, **k: opened.append(1) or figure(*a, **k))
    with pytest.raises(error):
        tc.plot_woe(frame, to_show=False)
    assert bool(opened) == drawn and plt.get_fignums() == []


@pytest.mark.parametrize("draw, files", [
    (lambda folder: tc.plot_woe(woe_rows(), to_show=False, save_dir=folder, fig_name="age.png"), ["age.png"]),
    (lambda folder: tc.plot_woe_group(group_rows(["A", "B"]), "g", to_show=False, save_dir=folder,
                                      fig_name="age_g.png"), ["age_g.png"]),
    (lambda folder: tc.WOEPlotter(to_show=False, save_dir=folder).plot(woe_rows(), fig_name="age.png"), ["age.png"]),
])
def test_chart_saved_into_a_missing_folder_creates_it(draw, files, tmp_path):
    folder = tmp_path / "new" / "charts"
    draw(str(folder))
    assert sorted(p.name for p in folder.iterdir()) == files and plt.get_fignums() == []
    check_png(folder / files[0])


def test_woe_chart_names_the_columns_a_table_lacks(monkeypatch):
    # The monotone-trend WOE table of the WOE module has no VAR, N_BAD or LIFT column.
    rng = np.random.default_rng(1)
    data = pd.DataFrame({"age": rng.integers(18, 70, 2000).astype(float)})
    data["bad"] = (rng.random(2000) < 0.05 + 0.2 * (data["age"] < 30)).astype(int)
    table = Oddsmap.get_woe_table(data, "age", "bad", nbins=4)[0]
    before = table.copy()
    opened = []
    monkeypatch.setattr(plt, "figure", lambda *a, **k: opened.append(1))
    with pytest.raises(KeyError, match="woe_df lacks the columns 'var', 'n_bad', 'lift'"):
        tc.plot_woe(table, to_show=False)
    pd.testing.assert_frame_equal(table, before)     # names and values as they were
    assert opened == []


def rows_of_bins(bins):
    n = np.asarray(bins["n"], dtype=float)
    return pd.DataFrame({"VAR": "x", "BIN_NUM": np.arange(1, len(n) + 1), "BIN_RANGE": bins["labels"], "N": n,
                         "N_BAD": n * np.asarray(bins["bad_rate"]), "AVG_BAD": bins["bad_rate"], "LIFT": 1.0,
                         "WOE": bins["woe"], "IV": 0.01})


@pytest.mark.layout
@pytest.mark.parametrize("bins", [
    credit_like_bins(),                                                               # neighbours at the top
    credit_like_bins(labels=LONG_LABELS, woe=[-0.492, -0.514, -2.357, 0.338, 0.602, 0.2],
                     bad_rate=[0.2077, 0.2041, 0.01, 0.38, 0.44, 0.3], n=[280, 180, 12, 234, 50, 100]),
    crowded_bins(),                                                                   # twelve purposes
])
def test_point_labels_stay_readable(shown, bins):
    """The bivariate charts' reference chart: labels of neighbouring bins of nearly one WOE, one at the top;
    every point label clear of the others, inside the chart and off the tick labels of both axes; every bin
    named whole, its name broken between words only."""
    tc.plot_woe(rows_of_bins(bins))
    fig = shown[0]["fig"]
    bars, woe, table = axes_of(fig)
    r = renderer_of(fig)
    assert point_label_faults(fig, bars, woe, r) == []
    assert texts_past_the_sides(woe.texts, woe, (bars, woe), r) == []
    ticks = [t.get_text() for t in bars.get_xticklabels()]
    assert [(name, tick) for name, tick in zip(bins["labels"], ticks) if broken_mid_word(name, tick)] == []
    assert [cells(table)[(i + 1, -1)] for i in range(len(ticks))] == ticks      # table rows as the ticks


# ---------------------------------------------------------------- group-comparison chart


def group_rows(groups, bins=3):
    """An aligned group table: every group lists the same bins 1..n, row labels 0..n-1 per group."""
    blocks = []
    for i, g in enumerate(groups):
        k = np.arange(bins)
        blocks.append(pd.DataFrame({
            "BIN_RANGE": [f"b{j}" for j in k], "VAR": "age", "BIN_NUM": k + 1, "N": 100.0 * (k + 1) + i,
            "N_BAD": 10.0 + k, "AVG_BAD": (10.0 + k) / (100.0 * (k + 1) + i), "WOE": 0.1 * (k - 1) + 0.01 * i,
            "IV": 0.01 * (i + 1) + 0.0 * k, "g": g}))
    return pd.concat(blocks)


def test_group_chart_as_drawn_and_saved(shown, tmp_path):
    frame = group_rows(["C", "A", "B"])
    frame.loc[frame["g"] == "B", "WOE"] = [0.3, INF, -0.2]
    frame.loc[frame["g"] == "B", "IV"] = [0.02, INF, 0.02]
    tc.plot_woe_group(frame, "g", save_dir=str(tmp_path), fig_name="age_g.png")
    assert [s["files"] for s in shown] == [["age_g.png"]] and plt.get_fignums() == []
    assert list(frame.columns) == ["bin_range", "var", "bin_num", "n", "n_bad", "avg_bad", "woe", "iv", "g"]
    assert math.isnan(frame["woe"].iloc[7]) and math.isnan(frame["iv"].iloc[7])  # infinite: now missing, not 0

    fig = shown[0]["fig"]
    assert tuple(fig.get_size_inches()) == (12, 5) and fig.dpi == 200
    bars, woe, table = axes_of(fig)
    share = [r for r in bars.patches if to_hex(r.get_facecolor()) == "#0099cc"]
    bad = [r for r in bars.patches if to_hex(r.get_facecolor()) == "#ff6666"]
    assert len(share) == len(bad) == 9
    # Groups in sorted order A, B, C: bars 0.3 wide, side by side with a gap of 0.01.
    np.testing.assert_allclose([r.get_x() for r in share[::3]], [1, 1.31, 1.62])
    np.testing.assert_allclose([r.get_width() for r in share[::3]], [0.3] * 3)
    np.testing.assert_allclose([r.get_alpha() for r in share[::3]], [2 / 3, 5 / 6, 1.0])
    assert {r.get_alpha() for r in bad} == {1}
    np.testing.assert_allclose([r.get_height() for r in share[:3]], [101 / 603, 201 / 603, 301 / 603])
    np.testing.assert_allclose([r.get_height() for r in bad[:3]], [10 / 603, 11 / 603, 12 / 603])
    assert bars.get_ylim() == (0, 1)
    legend = [t.get_text() for t in bars.get_legend().get_texts()]
    assert legend == ["A N=603 TR=5.47%", "B N=606 TR=5.45%", "C N=600 TR=5.50%"]
    assert {t.get_fontsize() for t in bars.get_legend().get_texts() + woe.get_legend().get_texts()} == {6}

    lines = woe.get_lines()
    # One colour per group, fully drawn: the first in the palette's black.
    assert [ln.get_alpha() for ln in lines] == [1.0] * 3 and {ln.get_linestyle() for ln in lines} == {"-"}
    assert [to_hex(ln.get_color()) for ln in lines] == ["#000000", "#ff7f0e", "#2ca02c"]
    assert lines[0].get_xdata().tolist() == [1.5, 2.5, 3.5]
    assert [t.get_text() for t in woe.get_legend().get_texts()] == ["A IV=0.06", "B IV=0.04", "C IV=0.03"]
    assert woe.get_ylim() == (-1, 1) and woe.get_ylabel() == "WOE"
    assert woe.title.get_text() == "age: IV_range=0.03-0.06" and woe.title.get_fontsize() == 12
    assert woe.title.get_fontproperties().get_file() == tc.zhfont.get_file()

    c = cells(table)
    assert [c[(0, j)] for j in range(3)] == ["A_woe", "B_woe", "C_woe"]
    assert [c[(i, -1)] for i in (1, 2, 3)] == ["b0", "b1", "b2"]
    assert [c[(2, j)] for j in range(3)] == ["0.010", "nan", "0.000"]
    check_png(tmp_path / "age_g.png")


@pytest.mark.layout
def test_group_chart_lines_stay_below_their_legend(shown):
    """The last bin's WOE at the top right of the chart, where the lines' legend sits."""
    frame = group_rows(["A", "B", "C"])
    frame.loc[frame["BIN_NUM"] == 3, "WOE"] = [0.9, 1.05, 1.2]
    tc.plot_woe_group(frame, "g")
    bars, woe, _ = axes_of(shown[0]["fig"])
    assert vertices_under_legend(shown[0]["fig"], woe) == []


def six_groups():
    """Six months of one variable's five bins: lines rising and falling in turn, so that they end at both top
    corners, where the legends sit."""
    blocks = []
    for i, month in enumerate(["2024-01", "2024-02", "2024-03", "2024-04", "2024-05", "2024-06"]):
        k = np.arange(5)
        woe = np.array([-0.8, -0.3, 0.1, 0.5, 0.95]) + 0.05 * i
        n = 200.0 + 30 * k + 7 * i
        blocks.append(pd.DataFrame({
            "BIN_RANGE": ["(-inf, 25.0]", "(25.0, 32.0]", "(32.0, 40.0]", "(40.0, 52.0]", "(52.0, inf]"],
            "VAR": "age", "BIN_NUM": k + 1, "N": n, "N_BAD": n * (0.05 + 0.02 * k), "AVG_BAD": 0.05 + 0.02 * k,
            "WOE": woe[::-1] if i % 2 else woe, "IV": 0.02 + 0.01 * i, "month": month}))
    return pd.concat(blocks)


@pytest.mark.layout
def test_group_chart_of_six_groups_keeps_every_group_in_sight(shown):
    tc.plot_woe_group(six_groups(), "month")
    fig = shown[0]["fig"]
    bars, woe, table = axes_of(fig)
    r = renderer_of(fig)
    assert_legends_clear(fig, draw=False)          # neither legend over a line's point or a bar
    assert len(woe.get_lines()) == 6 and lines_not_told_apart(woe.get_lines()) == []
    assert table_text_faults(table.tables[0], r) == []



def table_left_of_chart(fig, r=None):
    """How far (pixels) the table reaches left over the chart's WOE axis, its tick labels and axis label
    (0 when the table starts right of them). `r`: the renderer of a drawing of the figure just made, else it
    is drawn."""
    r = renderer_of(fig) if r is None else r
    bars, woe, table = axes_of(fig)
    chart_right = max(woe.get_tightbbox(r).x1, bars.get_tightbbox(r).x1)
    return max(0.0, chart_right - table.tables[0].get_window_extent(r).x0)


@pytest.mark.layout
@pytest.mark.parametrize("grouped", [False, True])
def test_long_bin_names_keep_the_table_off_the_chart(shown, grouped):
    """A purpose of 40 characters, shown whole: its table row label breaks between words like its tick, so
    that the table stays right of the chart's WOE axis and its row labels name every word."""
    labels = crowded_bins()["labels"][:-1] + ["consumer electronics and household goods"]
    frame = rows_of_bins(dict(crowded_bins(), labels=labels))
    if grouped:
        frame = pd.concat([frame.assign(month=m) for m in ["2024-01", "2024-02", "2024-03"]])
        tc.plot_woe_group(frame, "month")
    else:
        tc.plot_woe(frame)
    fig = shown[0]["fig"]
    r = renderer_of(fig)
    assert table_left_of_chart(fig, r) == 0.0
    bars, woe, table = axes_of(fig)
    rows = [cells(table)[(i + 1, -1)] for i in range(len(labels))]
    assert [(name, row) for name, row in zip(labels, rows) if broken_mid_word(name, row)] == []
    assert table_text_faults(table.tables[0], r) == []

@pytest.mark.layout
def test_side_table_rows_are_as_tall_as_their_lines(shown):
    """The row of a bin whose name runs to three lines is taller than the rows of one line, by two lines; the
    header row of one-line column labels keeps the height of a one-line row."""
    labels = ["short", "a long bin name that runs to three lines of text", "mid"]
    tc.plot_woe(rows_of_bins(credit_like_bins(labels=labels, woe=[-0.5, 0.1, 0.6], bad_rate=[0.1, 0.2, 0.3],
                                              n=[100, 120, 140])))
    bars, woe, table = axes_of(shown[0]["fig"])
    height = {r: c.get_height() for (r, col), c in table.tables[0].get_celld().items() if col == 0}
    assert cells(table)[(2, -1)].count("\n") == 2
    assert height[0] == pytest.approx(height[1]) and height[3] == pytest.approx(height[1])
    assert height[2] > 1.5 * height[1]


@pytest.mark.layout
def test_side_table_keeps_its_7_point_font_when_drawn_again(shown):
    """Six long group names: the table's own font fitting, left on, would shrink its cells when drawn."""
    frame = six_groups()
    frame["month"] = frame["month"] + " 渠道（线上/线下合作）"
    tc.plot_woe_group(frame, "month")
    fig = shown[0]["fig"]
    renderer_of(fig)
    bars, woe, table = axes_of(fig)
    assert {c.get_text().get_fontsize() for c in table.tables[0].get_celld().values()} == {7}


@pytest.mark.parametrize("n_groups", [1, 11, 22, 75])
def test_group_chart_opacity_stays_valid(n_groups, shown):
    # For 11, 22, 75 groups the rising line opacity sums to just above 1.0 for the last group.
    tc.plot_woe_group(group_rows([f"g{i:03d}" for i in range(n_groups)]), "g")
    bars, woe, table = axes_of(shown[0]["fig"])
    alphas = [ln.get_alpha() for ln in woe.get_lines()]
    assert alphas[-1] == 1.0 and max(alphas) <= 1.0
    assert max(r.get_alpha() for r in bars.patches) == 1.0
    if n_groups == 1:
        assert bars.patches[0].get_width() == pytest.approx(0.9) and alphas == [1.0]
        assert table.tables[0].get_celld()[(0, 0)].get_width() == 1.0


def test_group_chart_of_integer_group_values(shown):
    tc.plot_woe_group(group_rows([202402, 202401]), "g", var_rename="年龄")
    bars, woe, table = axes_of(shown[0]["fig"])
    assert [cells(table)[(0, j)] for j in range(2)] == ["202401_woe", "202402_woe"]
    assert bars.get_legend().get_texts()[0].get_text() == "202401 N=603 TR=5.47%"
    assert woe.title.get_text() == "年龄: IV_range=0.03-0.06"


def test_group_chart_axis_follows_the_data(shown):
    frame = group_rows(["A", "B"])
    frame["WOE"] = [2.0, 0, 0, 0, -3.0, 0]
    tc.plot_woe_group(frame, "g")
    fig = shown[0]["fig"]
    lo, hi = axes_of(fig)[1].get_ylim()
    # The top rises above 2.2 only to keep A's first point, at the top left, from under the share legend.
    assert lo == pytest.approx(-3.3) and hi >= 2.2 - 1e-9
    assert_legends_clear(fig)


@pytest.mark.parametrize("frame, grp, error", [
    (group_rows(["A"]), None, TypeError),                     # no group column named
    (group_rows(["A"]), "G", KeyError),
    (group_rows(["A"]).iloc[:0], "g", IndexError),
    (group_rows(["A", "B"]).assign(g=["A", "A", "A", "B", "B", None]), "g", TypeError),
])
def test_group_chart_errors_before_drawing(frame, grp, error, monkeypatch):
    opened = []
    monkeypatch.setattr(plt, "figure", lambda *a, **k: opened.append(1))
    with pytest.raises(error):
        tc.plot_woe_group(frame, grp, to_show=False)
    assert opened == []


def test_group_chart_that_fails_while_drawing_closes_its_figure():
    frame = pd.concat([group_rows(["A"]), group_rows(["B"], bins=2)])  # B lacks a bin
    with pytest.raises(ValueError):
        tc.plot_woe_group(frame, "g", to_show=False)
    assert plt.get_fignums() == []


def twice(frame, column):
    """The frame with a second column labelled `column` (a copy of the first)."""
    return pd.concat([frame, frame[[column]]], axis=1)


@pytest.mark.parametrize("draw, frame, column", [
    (tc.plot_woe, twice(woe_rows(), "WOE"), "woe"),
    (tc.plot_woe, twice(woe_rows(), "BIN_RANGE"), "bin_range"),
    (tc.plot_woe, twice(woe_rows(), "N_BAD"), "n_bad"),
    (tc.plot_woe, woe_rows().assign(iv=0.0), "iv"),                  # two once names are lower-cased
    (lambda f, **k: tc.plot_woe_group(f, "g", **k), twice(group_rows(["A", "B"]), "WOE"), "woe"),
    (lambda f, **k: tc.plot_woe_group(f, "g", **k), twice(group_rows(["A", "B"]), "BIN_RANGE"), "bin_range"),
    (lambda f, **k: tc.plot_woe_group(f, "g", **k), twice(group_rows(["A", "B"]), "g"), "g"),
    (lambda f, **k: tc.WOEPlotter(grp_name="g").plot_group(f, **k), twice(group_rows(["A"]), "IV"), "iv"),
])
def test_charts_refuse_a_repeated_column_before_anything_changes(draw, frame, column, monkeypatch, tmp_path):
    before = frame.copy()
    opened = []
    monkeypatch.setattr(plt, "figure", lambda *a, **k: opened.append(1))
    with pytest.raises(ValueError,
                       match=f"^column '{column}' is not one column: the frame has 2 columns labelled '{column}'$"):
        draw(frame, to_show=False, save_dir=str(tmp_path))
    pd.testing.assert_frame_equal(frame, before)     # names as they were, infinite values kept
    assert opened == [] and list(tmp_path.iterdir()) == []


# ---------------------------------------------------------------- bivariate chart driver


@pytest.fixture(scope="module")
def sample():
    rng = np.random.default_rng(5)
    n = 1500
    df = pd.DataFrame({"age": rng.integers(18, 70, n).astype(float), "income": rng.normal(5000, 2000, n).round(),
                       "month": rng.choice(["2024-01", "2024-02", "2024-03"], n)})
    df["bad"] = (rng.random(n) < 0.05 + 0.3 * (df["age"] < 30)).astype(int)
    df.loc[:4, "age"] = NAN
    tables = []
    for v in ["age", "income"]:
        _, t = Oddsmap.woe_transform(df, v, "bad", 4)
        tables.append(t.rename(columns={f"_bin_num_{v}": "BIN_NUM", f"_bin_range_{v}": "BIN_RANGE"}).assign(VAR=v))
    return df, pd.concat(tables, ignore_index=True)


@pytest.fixture(scope="module")
def plain_age_charts(sample, tmp_path_factory):
    """The charts of variable age by month, drawn once for the module: {file name: bytes}."""
    df, ref = sample
    plain = tmp_path_factory.mktemp("plain")
    tc.get_bivar_graph(df, ["age"], "bad", ref, str(plain), group="month")
    return {p.name: p.read_bytes() for p in plain.iterdir()}


def test_bivar_charts_per_variable_and_group(sample, tmp_path):
    df, ref = sample
    before, ref_before = df.copy(), ref.copy()
    assert tc.get_bivar_graph(df, ["age", "income"], "bad", ref, str(tmp_path), group="month") is None
    names = sorted(p.name for p in tmp_path.iterdir())
    assert names == ["age.png", "age_month.png", "income.png", "income_month.png"]
    for name in names:
        check_png(tmp_path / name)
    pd.testing.assert_frame_equal(df, before)
    pd.testing.assert_frame_equal(ref, ref_before)
    assert plt.get_fignums() == []


def test_bivar_charts_into_a_missing_folder(sample, tmp_path):
    df, ref = sample
    folder = tmp_path / "new" / "charts"
    tc.get_bivar_graph(df, ["age"], "bad", ref, str(folder), group="month")
    assert sorted(p.name for p in folder.iterdir()) == ["age.png", "age_month.png"]


@pytest.mark.parametrize("trailing", ["", "/"])
def test_bivar_reference_charts_only(trailing, sample, tmp_path):
    _, ref = sample
    tc.get_bivar_graph(None, ["income", "age"], None, ref, str(tmp_path) + trailing)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["age.png", "income.png"]


def test_bivar_reference_charts_come_first(sample, tmp_path):
    df, ref = sample
    with pytest.raises(KeyError):  # the group chart looks its column up after lower-casing the table
        tc.get_bivar_graph(df.rename(columns={"month": "Month"}), ["age", "income"], "bad", ref, str(tmp_path), "Month")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["age.png", "income.png"]
    assert plt.get_fignums() == []


def test_bivar_entry_with_the_woe_suffix_charts_its_variable(sample, plain_age_charts, tmp_path):
    df, ref = sample
    suffixed = tmp_path / "suffixed"
    suffixed.mkdir()
    tc.get_bivar_graph(df, ["age_woe"], "bad", ref, str(suffixed), group="month")
    # The same charts, group chart included, as for the plain name.
    for name in ["age.png", "age_month.png"]:
        assert (suffixed / name).read_bytes() == plain_age_charts[name]


@pytest.mark.parametrize("varlist, group", [
    (["../up"], None), (["a/b"], None), (["/tmp/abs"], None), (["age"], "../g"), (["age"], "g/h"),
])
def test_bivar_file_names_stay_in_the_folder(varlist, group, sample, tmp_path):
    df, ref = sample
    folder = tmp_path / "charts"
    folder.mkdir()
    with pytest.raises(ValueError, match="would leave the chart folder"):
        tc.get_bivar_graph(df, varlist, "bad", ref, str(folder), group=group)
    assert [p.name for p in tmp_path.rglob("*")] == ["charts"] and plt.get_fignums() == []


def test_bivar_charts_of_chinese_names_have_every_glyph(sample, tmp_path):
    # Titles, tables and the group legends are drawn in the module's CJK font, which also has Latin
    # letters and digits; group values are Chinese month names here.
    df, ref = sample
    data = df.rename(columns={"age": "年龄", "month": "月份"})
    data["月份"] = data["月份"].map({"2024-01": "一月", "2024-02": "二月", "2024-03": "三月"})
    ref = ref.replace({"VAR": {"age": "年龄"}})
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)  # a glyph missing from the font would warn
        tc.get_bivar_graph(data, ["年龄"], "bad", ref, str(tmp_path), group="月份")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["年龄.png", "年龄_月份.png"]


@pytest.mark.parametrize("column", ["WOE", "BIN_RANGE"])
def test_bivar_refuses_a_reference_table_with_a_repeated_column(column, sample, tmp_path):
    df, ref = sample
    with pytest.raises(ValueError, match=f"is not one column: the frame has 2 columns labelled '{column.lower()}'$"):
        tc.get_bivar_graph(df, ["age"], "bad", twice(ref, column), str(tmp_path), group="month")
    assert list(tmp_path.iterdir()) == [] and plt.get_fignums() == []


@pytest.mark.parametrize("name", ["NA", "None", "null", "nan", "NULL", ""])
def test_bivar_charts_of_a_variable_named_like_a_missing_value(name, sample, plain_age_charts, tmp_path):
    # Each chart file is the name followed by ".png" (for "" the file ".png"), as the report builder reads it.
    # The plain name's charts are drawn first in this process (plain_age_charts).
    df, ref = sample
    named = tmp_path / "named"
    named.mkdir()
    tc.get_bivar_graph(df.rename(columns={"age": name}), [name], "bad", ref.replace({"VAR": {"age": name}}),
                       str(named), group="month")
    assert sorted(p.name for p in named.iterdir()) == sorted([name + ".png", name + "_month.png"])
    for path in named.iterdir():
        check_png(path)
    assert plt.get_fignums() == []
