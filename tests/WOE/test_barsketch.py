"""barsketch: the WOE charts of one variable and of its groups drawn from a per-bin statistics table,
the group metric pivot and the group PSI table, checked on the drawn figures, the saved PNG files and a
hand computation."""
import inspect
import math
import os

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from Velmora.WOE import barsketch as bs
from chart_checks import assert_legends_clear
from woe_chart_checks import (LONG_LABELS, broken_mid_word, check_png, credit_like_bins, crowded_bins,  # noqa: F401
                              lines_not_told_apart, point_label_faults, renderer_of, shown, table_text_faults,
                              vertices_under_legend)

INF = math.inf
NAN = math.nan


def cells(fig):
    table_axes = next(a for a in fig.axes if a.tables)
    return {k: c.get_text().get_text() for k, c in table_axes.tables[0].get_celld().items()}


def woe_axes(fig):
    return next(a for a in fig.axes if a.get_ylabel().startswith("Woe"))


def single(woe=(-0.41237, 0.2, 0.5), var="age", values=("(-inf, 30]", "(30, 50]", "(50, inf]"), iv=(0.1, 0.02, 0.0034567)):
    n = [2000, 5000, 3000]
    n1 = [174.2, 250, 60]
    return pd.DataFrame({"Var_Name": [var] * 3, "Bin_No": [1, 2, 3], "Bin_Value": list(values), "n": n, "n1": n1,
                         "p": [0.2, 0.5, 0.3], "tr": [0.0871, 0.05, 0.02], "lift": [1.234, 0.05678, 12.3],
                         "woe": list(woe), "iv": list(iv), "extra": ["x"] * 3})


def grouped(groups=("A", "B", "C"), var="age"):
    parts = []
    for k, g in enumerate(groups):
        t = single(woe=(-0.5 - k / 10, 0.1234, 0.6 + k / 10), var=var)
        t["Group_Name"] = g
        parts.append(t)
    return pd.concat(parts)


def test_module_surface():
    assert bs.palette == {"single_01": ["#0099CC", "#FF6666"], "grey": "#000000", "blue": "#336699",
                          "red_list": ["#CC0033", "#CC3333", "#FF6666"]}
    assert list(bs.palette) == ["single_01", "grey", "blue", "red_list"]
    sigs = {f: str(inspect.signature(getattr(bs, f))) for f in
            ("extract_group_value", "cre_psi_table", "plot_woe", "plot_woe_group")}
    assert sigs == {"extract_group_value": "(woe_grp_df, value_name='lift')",
                    "cre_psi_table": "(woe_grp_df, exp_values, value_name='p')",
                    "plot_woe": "(woe_df, var_rename=None, to_show=True, save_dir=None)",
                    "plot_woe_group": "(woe_grp_df, var_rename=None, to_show=True, save_dir=None)"}
    summaries = [getattr(bs, f).__doc__.splitlines()[0] for f in
                 ("plot_woe", "plot_woe_group", "extract_group_value", "cre_psi_table")]
    assert summaries == ["绘制变量的WOE图.", "绘制变量的分组WOE图.", "获取指标值矩阵.", "计算psi值"]
    from Velmora.Core.utils import calc_iv
    assert bs.calc_iv is calc_iv
    # The font path keeps its ".." step and names the shipped font.
    fname = bs.zhfont.get_file()
    assert fname.endswith(os.path.join("WOE", "../ref_font/KaiTi.ttf")) and os.path.isfile(fname)


def test_plot_woe_draws_the_table_and_saves_before_showing(tmp_path, shown):
    df = single(values=("a" * 20, "b" * 21, "(50, inf]"))
    before = df.copy()
    assert bs.plot_woe(df, var_rename="年龄", to_show=True, save_dir=str(tmp_path)) is None
    fig = shown[0]["fig"]
    assert shown[0]["files"] == ["age.png"]          # written before it was shown
    assert not plt.get_fignums()                     # and closed after
    check_png(tmp_path / "age.png")
    pd.testing.assert_frame_equal(df, before)
    assert woe_axes(fig).get_title() == "年龄: IV=0.123"
    t = cells(fig)
    assert [t[(0, c)] for c in range(5)] == ["N", "Prop", "TargetRate", "Lift", "WOE"]
    # a word without spaces wider than a line is never broken inside: it stays whole on its line
    assert [t[(r, -1)] for r in range(1, 5)] == ["a" * 20, "b" * 21, "(50, inf]", "total"]
    assert [t[(1, c)] for c in range(5)] == ["2,000", "20.00%", "8.71%", "1.2", "-0.412"]
    assert [t[(3, c)] for c in range(5)] == ["3,000", "30.00%", "2.00%", "1.2e+01", "0.500"]
    assert [t[(4, c)] for c in range(5)] == ["10,000", "100.00%", "4.84%", "1.0", "0.000"]
    labels = [c.get_text() for c in woe_axes(fig).texts]
    assert labels == ["-0.412 (8.71%)", "0.200 (5.00%)", "0.500 (2.00%)"]
    bars = next(a for a in fig.axes if a.get_ylabel() == "Proportion")
    assert [tk.get_text() for tk in bars.get_xticklabels()] == ["a" * 20, "b" * 21, "(50, inf]"]


def bins_table(labels, woe, bad_rate, n):
    n = np.asarray(n, dtype=float)
    n1 = n * np.asarray(bad_rate)
    return pd.DataFrame({"Var_Name": "x", "Bin_No": np.arange(1, len(n) + 1), "Bin_Value": labels, "n": n, "n1": n1,
                         "p": n / n.sum(), "tr": bad_rate, "lift": np.asarray(bad_rate) / (n1.sum() / n.sum()),
                         "woe": woe, "iv": 0.01})


@pytest.mark.layout
@pytest.mark.parametrize("bins", [
    credit_like_bins(),                                                               # neighbours at the top
    credit_like_bins(labels=LONG_LABELS, woe=[-0.428, 0.086, -2.357, 0.338, 0.602, 0.2],
                     bad_rate=[0.22, 0.32, 0.01, 0.38, 0.44, 0.3], n=[280, 180, 12, 234, 50, 100]),
])
def test_point_labels_and_ticks_stay_readable(shown, bins):
    bs.plot_woe(bins_table(**bins))
    fig = shown[0]["fig"]
    ax_bar = next(a for a in fig.axes if a.get_ylabel() == "Proportion")
    assert point_label_faults(fig, ax_bar, woe_axes(fig)) == []


@pytest.mark.layout
def test_group_chart_lines_stay_below_their_legend(shown):
    """The last bin's WOE at the top right of the chart, where the lines' legend sits."""
    frame = grouped()
    frame.loc[frame["Bin_No"] == 3, "woe"] = [0.9, 1.05, 1.2]
    bs.plot_woe_group(frame)
    fig = shown[0]["fig"]
    assert vertices_under_legend(fig, woe_axes(fig)) == []


@pytest.mark.layout
@pytest.mark.parametrize("first_bin", [[0.9, 1.0, 1.1], [0.6, 0.75, 0.85]])
def test_group_chart_peaks_stay_clear_of_both_legends(shown, first_bin):
    """Peaks of the WOE lines in the first bin, at the top left of the chart, where the share legend sits."""
    frame = grouped()
    frame.loc[frame["Bin_No"] == 1, "woe"] = first_bin
    bs.plot_woe_group(frame)
    assert_legends_clear(shown[0]["fig"])


@pytest.mark.parametrize("draw, table, file", [(bs.plot_woe, single(), "age.png"),
                                               (bs.plot_woe_group, grouped(), "age_group.png")])
def test_chart_saved_into_a_missing_folder_creates_it(draw, table, file, tmp_path):
    folder = tmp_path / "new" / "charts"
    draw(table, to_show=False, save_dir=str(folder))
    assert [p.name for p in folder.iterdir()] == [file] and not plt.get_fignums()
    check_png(folder / file)


@pytest.mark.parametrize(
    "woe, limits",
    [
        ((-0.9, 0.2, 0.9), (-1, 1)),
        ((-2.0, 0.2, 0.5), (-2.2, 1)),
        ((-0.5, 0.2, 3.0), (-1, 3.3)),
        # An infinite WOE no longer crashes the chart: the limits come from the finite values.
        ((-INF, 0.2, 1.5), (-1, 1.65)),
        ((NAN, 0.2, INF), (-1, 1)),
    ],
)
def test_woe_axis_limits(shown, woe, limits):
    bs.plot_woe(single(woe=woe))
    assert woe_axes(shown[0]["fig"]).get_ylim() == pytest.approx(limits)
    grp = grouped(groups=("A",))
    grp["woe"] = list(woe)
    bs.plot_woe_group(grp)
    # The group chart's top rises above these only to keep a line's point from under the lines' legend
    # (the first case: 0.9 in the last bin).
    ax = woe_axes(shown[1]["fig"])
    lo, hi = ax.get_ylim()
    assert lo == pytest.approx(limits[0]) and hi >= limits[1] - 1e-9
    assert hi == pytest.approx(limits[1]) or vertices_under_legend(shown[1]["fig"], ax) == []


def test_plot_woe_missing_iv_and_no_file(tmp_path, shown):
    bs.plot_woe(single(iv=(0.1, NAN, 0.2)), var_rename="", save_dir="")
    assert woe_axes(shown[0]["fig"]).get_title() == "age: IV=nan"
    assert not list(tmp_path.iterdir()) and not plt.get_fignums()


@pytest.mark.parametrize(
    "groups, width, offsets, bar_alphas, line_alphas",
    [
        (("A",), 0.9, [0.0], [1.0], [1.0]),
        (("C", "A", "B"), 0.3, [0.0, 0.31, 0.62], [2 / 3, 5 / 6, 1.0], [1.0] * 3),
        (tuple("ABCDEFG"), 0.9 / 7, [k * (0.9 / 7 + 0.01) for k in range(7)],
         [0.5 + 0.5 / 7 * k for k in range(1, 8)], [1.0] * 7),
    ],
)
def test_plot_woe_group_geometry(shown, groups, width, offsets, bar_alphas, line_alphas):
    bs.plot_woe_group(grouped(groups=groups), to_show=True)
    fig = shown[0]["fig"]
    bars = next(a for a in fig.axes if a.get_ylabel() == "Proportion")
    share = [c for c in bars.containers if c.patches[0].get_facecolor()[:3] != (1.0, 0.4, 0.4)]
    assert len(share) == len(groups)
    assert [c.patches[0].get_width() for c in share] == pytest.approx([width] * len(groups))
    assert [c.patches[0].get_x() - 1 for c in share] == pytest.approx(offsets)
    assert [c.patches[0].get_alpha() for c in share] == pytest.approx(bar_alphas)
    assert [ln.get_alpha() for ln in woe_axes(fig).lines] == pytest.approx(line_alphas)
    labels = [t.get_text() for t in bars.get_legend().get_texts()]
    assert labels[0] == "A N=10,000 TR=4.84%"
    t = cells(fig)
    assert [t[(0, c)] for c in range(len(groups))] == [f"{g}_woe" for g in sorted(groups)]
    assert t[(2, 0)] == "0.123"


def test_plot_woe_group_title_file_and_missing_bin(tmp_path, shown):
    df = grouped(groups=("B", "A"))
    df = df[~((df["Group_Name"] == "B") & (df["Bin_No"] == 3))]
    df.loc[(df["Group_Name"] == "B") & (df["Bin_No"] == 2), "iv"] = 0.5
    before = df.copy()
    # B lacks its third bin: the bars cannot pair it, so the table is checked with a full table below.
    with pytest.raises(ValueError):
        bs.plot_woe_group(df, to_show=False)
    plt.close("all")
    full = grouped(groups=("B", "A"))
    full.loc[(full["Group_Name"] == "B") & (full["Bin_No"] == 2), "iv"] = 0.5
    full.loc[(full["Group_Name"] == "B") & (full["Bin_No"] == 3), "woe"] = NAN
    bs.plot_woe_group(full, var_rename="Age", save_dir=str(tmp_path))
    fig = shown[0]["fig"]
    assert woe_axes(fig).get_title() == "Age: IV_range=0.12-0.60"
    assert cells(fig)[(3, 1)] == "nan"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["age_group.png"]
    check_png(tmp_path / "age_group.png")
    pd.testing.assert_frame_equal(df, before)


@pytest.mark.parametrize("var", ["../up", "sub/age", "/tmp/abs", "a\\b" if os.sep == "\\" else "x/../y"])
def test_chart_names_that_leave_the_folder_are_refused(tmp_path, var):
    folder = tmp_path / "charts"
    folder.mkdir()
    for draw, table in ((bs.plot_woe, single(var=var)), (bs.plot_woe_group, grouped(var=var))):
        with pytest.raises(ValueError, match="would leave the chart folder"):
            draw(table, to_show=False, save_dir=str(folder))
    assert not plt.get_fignums()
    assert [p.name for p in tmp_path.rglob("*") if p.is_file()] == []
    bs.plot_woe(single(var=var), to_show=False)         # without a folder the name is only a title


@pytest.mark.parametrize("name", ["NA", "None", "null", "nan", "NULL", ""])
def test_charts_and_tables_of_a_variable_named_like_a_missing_value(name, tmp_path, shown):
    # The name stays text throughout; for "" the chart files are ".png" and "_group.png".
    bs.plot_woe(single(var=name), to_show=False, save_dir=str(tmp_path))
    bs.plot_woe_group(grouped(var=name, groups=(name, "B")), to_show=True, save_dir=str(tmp_path))
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([name + ".png", name + "_group.png"])
    for path in tmp_path.iterdir():
        check_png(path)
    assert woe_axes(shown[0]["fig"]).get_title() == f"{name}: IV_range=0.12-0.12"
    value_df = bs.extract_group_value(grouped(var=name, groups=(name, "B")))
    assert list(value_df.columns) == sorted([name, "B"]) and value_df.index[0] == (name, 1, "(-inf, 30]")


def twice(frame, column):
    """The frame with a second column labelled `column` (a copy of the first)."""
    return pd.concat([frame, frame[[column]]], axis=1)


@pytest.mark.parametrize("call, column", [
    (lambda: bs.plot_woe(twice(single(), "woe"), to_show=False), "woe"),
    (lambda: bs.plot_woe(twice(single(), "Bin_Value"), to_show=False), "Bin_Value"),
    (lambda: bs.plot_woe(twice(single(), "Var_Name"), to_show=False), "Var_Name"),
    (lambda: bs.plot_woe_group(twice(grouped(), "Group_Name"), to_show=False), "Group_Name"),
    (lambda: bs.plot_woe_group(twice(grouped(), "n1"), to_show=False), "n1"),
    (lambda: bs.extract_group_value(twice(grouped(), "Bin_No")), "Bin_No"),
    (lambda: bs.extract_group_value(twice(grouped(), "lift")), "lift"),
    (lambda: bs.cre_psi_table(twice(grouped(), "p"), [0.2, 0.5, 0.3]), "p"),
])
def test_tables_with_a_repeated_column_are_refused(call, column, monkeypatch):
    opened = []
    monkeypatch.setattr(plt, "figure", lambda *a, **k: opened.append(1))
    with pytest.raises(ValueError,
                       match=f"^column '{column}' is not one column: the frame has 2 columns labelled '{column}'$"):
        call()
    assert opened == []


def test_extract_group_value_pivot():
    df = pd.concat([grouped(groups=("B", "A")), grouped(groups=("A",), var="aa")])
    df["Bin_Value"] = df["Bin_Value"].map({"(-inf, 30]": "z", "(30, 50]": "m", "(50, inf]": "a"})
    dup = df.iloc[[0]].assign(lift=3.234)                # same key and group: averaged
    value_df = bs.extract_group_value(pd.concat([df, dup]))
    assert list(value_df.columns) == ["A", "B"] and value_df.columns.name == "Group_Name"
    assert list(value_df.index) == [("aa", 1, "z"), ("aa", 2, "m"), ("aa", 3, "a"),
                                    ("age", 1, "z"), ("age", 2, "m"), ("age", 3, "a")]
    assert value_df.loc[("age", 1, "z"), "B"] == pytest.approx((1.234 + 3.234) / 2)
    assert math.isnan(value_df.loc[("aa", 1, "z"), "B"])
    assert bs.extract_group_value(df, value_name="p").loc[("age", 2, "m"), "A"] == 0.5


def hand_psi(actual, expected):
    return (actual - expected) * math.log(actual / expected)


def test_cre_psi_table_equals_the_hand_formula():
    rows = []
    for g, shares in (("B", (0.55, 0.45)), ("A", (0.6, 0.4))):
        for k, p in enumerate(shares):
            rows.append({"Var_Name": "v", "Bin_No": k, "Bin_Value": f"bin{k}", "Group_Name": g, "p": p})
    psi = bs.cre_psi_table(pd.DataFrame(rows), np.array([0.5, 0.5, 0.9]))   # the surplus value is ignored
    assert list(psi.columns) == ["A", "B", "avg_psi"] and list(psi.index) == ["bin0", "bin1", "psi"]
    assert psi.index.name == "Bin_Value"
    a = [hand_psi(0.6, 0.5), hand_psi(0.4, 0.5)]
    b = [hand_psi(0.55, 0.5), hand_psi(0.45, 0.5)]
    assert psi["A"].tolist() == pytest.approx(a + [sum(a)], rel=1e-12)
    assert psi["B"].tolist() == pytest.approx(b + [sum(b)], rel=1e-12)
    assert psi["avg_psi"].tolist() == pytest.approx([(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (sum(a) + sum(b)) / 2])
    assert psi.loc["psi", "A"] == pytest.approx(0.0405465, abs=1e-7)
    assert psi.loc["psi", "avg_psi"] == pytest.approx(0.0252900, abs=1e-7)


def test_cre_psi_table_missing_cells_and_errors():
    df = grouped(groups=("A", "B"))
    df = df[~((df["Group_Name"] == "B") & (df["Bin_No"] == 3))]
    psi = bs.cre_psi_table(df, [0.25, 0.45, 0.3])
    assert math.isnan(psi.loc["psi", "B"]) and not math.isnan(psi.loc["psi", "A"])
    assert psi.loc["(50, inf]", "avg_psi"] == pytest.approx(psi.loc["(50, inf]", "A"])
    assert psi.loc["psi", "avg_psi"] == pytest.approx(psi.loc["psi", "A"])
    with pytest.raises(ValueError):
        bs.cre_psi_table(df, [0.25, 0.45])
    with pytest.raises(TypeError):
        bs.cre_psi_table(df, 3)
    with pytest.raises(KeyError):
        bs.cre_psi_table(df.drop(columns="Group_Name"), [0.25, 0.45, 0.3])


@pytest.mark.layout
def test_end_point_labels_stay_inside_the_chart(shown):
    """Twelve purposes: the first and last bins' labels would reach past the chart's sides, over the frame and
    the share axis's tick labels."""
    from woe_chart_checks import crowded_bins, renderer_of, texts_past_the_sides
    bins = crowded_bins()
    n = np.asarray(bins["n"], dtype=float)
    frame = pd.DataFrame({"Var_Name": "purpose", "Bin_No": np.arange(1, len(n) + 1), "Bin_Value": bins["labels"],
                          "n": n, "n1": n * np.asarray(bins["bad_rate"]), "p": n / n.sum(), "tr": bins["bad_rate"],
                          "lift": 1.0, "woe": bins["woe"], "iv": 0.01})
    bs.plot_woe(frame)
    fig = shown[0]["fig"]
    ax = woe_axes(fig)
    bars = next(a for a in fig.axes if a.get_ylabel() == "Proportion")
    assert texts_past_the_sides(ax.texts, ax, (bars, ax), renderer_of(fig)) == []
    assert point_label_faults(fig, bars, ax) == []


@pytest.mark.parametrize("draw, table, save_into", [
    (bs.plot_woe, single().drop(columns="p"), None),             # no shares: fails once the figure is open
    (bs.plot_woe_group, grouped().iloc[:-1], None),               # a group short of a bin
    (bs.plot_woe, single(), "a_file"),                            # the folder is a file
    (bs.plot_woe_group, grouped(), "a_file"),
])
def test_failed_charts_leave_no_figure_open(draw, table, save_into, tmp_path):
    (tmp_path / "a_file").write_text("")
    before = table.copy()
    with pytest.raises((KeyError, ValueError, OSError)):
        draw(table, to_show=False, save_dir=str(tmp_path / save_into) if save_into else None)
    assert plt.get_fignums() == []
    pd.testing.assert_frame_equal(table, before)


def crowded_groups(n_groups=6):
    """Twelve purposes of long names in six months, the months' WOE apart by a little."""
    bins = crowded_bins()
    frames = [bins_table(**dict(bins, woe=list(np.asarray(bins["woe"]) + 0.05 * i))).assign(Group_Name=f"2024-0{i + 1}")
              for i in range(n_groups)]
    return pd.concat(frames)


def table_axes_of(fig):
    return next(a for a in fig.axes if a.tables)


def table_left_of_chart(fig):
    """How far (pixels) the table reaches left over the chart, its WOE axis, tick labels and axis label."""
    r = renderer_of(fig)
    bars = next(a for a in fig.axes if a.get_ylabel() == "Proportion")
    chart_right = max(woe_axes(fig).get_tightbbox(r).x1, bars.get_tightbbox(r).x1)
    return max(0.0, chart_right - table_axes_of(fig).tables[0].get_window_extent(r).x0)


@pytest.mark.layout
@pytest.mark.parametrize("grouped_chart", [False, True])
def test_long_bin_names_are_shown_whole_and_keep_the_table_off_the_chart(shown, grouped_chart):
    """Twelve purposes such as "vacation and travelling": ticks and table rows name every word, broken only
    between words; the table's label column stays right of the chart and its texts inside their cells."""
    labels = crowded_bins()["labels"]
    if grouped_chart:
        bs.plot_woe_group(crowded_groups())
    else:
        bs.plot_woe(bins_table(**crowded_bins()))
    fig = shown[0]["fig"]
    bars = next(a for a in fig.axes if a.get_ylabel() == "Proportion")
    ticks = [t.get_text() for t in bars.get_xticklabels()]
    rows = [cells(fig)[(i + 1, -1)] for i in range(len(labels))]
    assert [(name, tick) for name, tick in zip(labels, ticks) if broken_mid_word(name, tick)] == []
    assert [(name, row) for name, row in zip(labels, rows) if broken_mid_word(name, row)] == []
    assert table_left_of_chart(fig) == 0.0
    assert table_text_faults(table_axes_of(fig).tables[0], renderer_of(fig)) == []


@pytest.mark.parametrize("n_groups", [6, 12])
def test_group_lines_are_told_apart(shown, n_groups):
    """Six months of twelve purposes, and twelve groups, where the colours come round again dashed."""
    bs.plot_woe_group(crowded_groups() if n_groups == 6 else grouped(groups=[f"g{i:02d}" for i in range(n_groups)]))
    lines = woe_axes(shown[0]["fig"]).get_lines()
    assert len(lines) == n_groups and lines_not_told_apart(lines) == []
    assert lines[0].get_color() == "#000000"


@pytest.mark.parametrize("lift, shown_lift", [([1, 0, 12], ["1.0", "0.0", "1.2e+01", "1.0"]),
                                              (pd.array([1, None, 2], dtype="Int64"), ["1.0", "nan", "2.0", "1.0"])])
def test_plot_woe_shows_a_lift_of_integers_as_numbers(shown, lift, shown_lift):
    df = single()
    df["lift"] = lift
    bs.plot_woe(df)
    t = cells(shown[0]["fig"])
    assert [t[(r, 3)] for r in range(1, 5)] == shown_lift


def test_a_percentage_a_hair_below_zero_prints_without_a_sign(shown):
    """A share or target rate of -1e-12 (a difference of floats) reads "0.00%" in the side table, not "-0.00%"."""
    df = single()
    df["p"] = [-1e-12, 0.5, 0.5]
    df["tr"] = [0.0871, -1e-12, 0.02]
    bs.plot_woe(df)
    t = cells(shown[0]["fig"])
    assert [t[(1, 1)], t[(2, 2)]] == ["0.00%", "0.00%"]
    assert [v for v in t.values() if v.startswith("-0.0")] == []
