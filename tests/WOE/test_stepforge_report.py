"""MonotoneWOEBinner: the report chart (PNG bytes) and the two-sheet WOE workbook,
read back from the file's XML."""
import io
import logging
import re
import zipfile

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from PIL import Image

from Velmora.WOE import Stepforge as sf
from chart_room_checks import no_room_faults, room_faults
from stepforge_charts_data import credit_like_frame, demo_frame, fitted_demo, not_blank, png_of, record_closed_figures
from woe_chart_checks import (LONG_LABELS, box_of, broken_mid_word, covered_pairs, covers, data_outside,
                              marker_extents, renderer_of)
from xlsx_reader import Workbook

B = sf.MonotoneWOEBinner
NOT_FITTED = re.escape("请先调用 fit() 或 load_woe_bins() 进行初始化")
HEADERS = ["分箱编号", "分箱区间", "样本量", "坏样本数", "好样本数", "箱内坏样本率", "样本占比", "Lift", "坏件分布占比",
           "好件分布占比", "WOE值", "IV贡献", "累计IV"]
NOTE = "  ★ 紫色行为特殊值独立分箱，WOE 独立计算，不参与单调约束"


@pytest.fixture(scope="module")
def fitted():
    return fitted_demo()


@pytest.fixture
def closed_figures(monkeypatch):
    return record_closed_figures(monkeypatch)


# ---------------------------------------------------------------- report chart


def tables(lift=True, pct_n=True):
    normal = pd.DataFrame({"bin_label": ["(-∞, 0.25]", "(0.25, 1.23456789]"], "bad_rate": [0.0567, 0.2],
                           "pct_n": [0.125, 0.5], "lift": [1.234, np.nan], "pct_bad": [0.05, 0.5],
                           "pct_good": [0.25, 0.45], "woe": [1.7, -2.3]})
    sv = pd.DataFrame({"bin_label": ["[Missing]", "[sv=-999]", "[sv=-5]"], "bad_rate": [0.1, 0.3, 0.0],
                       "pct_n": [0.2, 0.175, 0.0], "lift": [0.9, 1.1, 0.0], "pct_bad": [0.1, 0.3, 0.0],
                       "pct_good": [0.2, 0.65, 0.0], "woe": [0.4, np.nan, 0.0]})
    drop = [c for c, keep in (("lift", lift), ("pct_n", pct_n)) if not keep]
    return normal.drop(columns=drop), sv.drop(columns=drop)


def test_report_chart_drawing(closed_figures):
    normal, sv = tables()
    buf = B(["x"], "y")._render_woe_chart("amount", normal, sv, {"iv": 0.123456})
    assert isinstance(buf, io.BytesIO) and buf.tell() == 0
    assert buf.read(8) == b"\x89PNG\r\n\x1a\n" and plt.get_fignums() == []
    buf.seek(0)
    assert not_blank(png_of(buf))
    (fig,) = closed_figures
    ax_bar, ax_woe = fig.axes
    # WOE 1.7 and -2.3 widen the WOE axis past -1..1 (the points' span, 15 % beyond); the special bar of 95 %
    # would lie under the legend, so the share axis rises above 100 %.
    assert ax_bar.get_xlim() == (-0.5, 4.5) and ax_woe.get_ylim() == pytest.approx((-2.9, 2.3))
    assert ax_bar.get_ylim()[0] == 0 and ax_bar.get_ylim()[1] > 1.0
    centres = sorted({round(p.get_x() + p.get_width() / 2, 6) for p in ax_bar.patches})
    assert centres == [0, 1, 2, 3, 4]
    assert [line.get_xdata()[0] for line in ax_bar.get_lines()] == [1.5]                  # the separator
    texts = [t for t in ax_bar.texts if type(t).__name__ == "Text"]
    assert [(t.get_text(), t.get_position()) for t in texts] == [("Special", (1.65, 0.93))]
    annotations = [a for a in ax_bar.texts if type(a).__name__ == "Annotation"]
    boxes = [(a.get_text(), a.xy, a.xyann, a.get_va()) for a in annotations]
    assert [a.get_bbox_patch().get_edgecolor() for a in annotations] == [(0, 0, 0, 1)] * 2 + [
        pytest.approx((0x8E / 255, 0x44 / 255, 0xAD / 255, 1))] * 3
    assert boxes[0] == ("WOE: 1.700\nBR: 5.67%\nLift: 1.23x  |  12.5%", (0, 1.7), (0, pytest.approx(0.34)), "bottom")
    # The boxes of the bars of 0.95 hang from just below their tops (0.93), moved down the pixel or two that
    # keeps them off those tops.
    assert boxes[1] == ("WOE: -2.300\nBR: 20.00%\nLift: nanx  |  50.0%", (1, -2.3), (1, pytest.approx(0.93, abs=0.01)),
                        "top")
    assert boxes[3][0] == "WOE: nan\nBR: 30.00%\nLift: 1.10x  |  17.5%" and boxes[3][1] == (3, 2.3)  # no WOE: the axis's top
    assert boxes[3][2] == (3, pytest.approx(0.93, abs=0.01)) and boxes[3][3] == "top"     # bar of 0.95
    assert room_faults(fig) == no_room_faults(fig)
    assert [t.get_text() for t in ax_bar.get_xticklabels()] == [
        "(-∞, 0.25]", "(0.25,\n1.23456789]", "[Missing]", "[sv=-999]", "[sv=-5]"]
    legend = ax_bar.get_legend()
    assert [t.get_text() for t in legend.get_texts()] == [
        "0 (Good)", "1 (Bad)", "0 (sv)", "1 (sv)", "WOE (normal)", "WOE (special)"]
    assert legend.get_title().get_text() == "" and legend._ncols == 2
    assert ax_woe.get_title() == "amount:  IV=0.123" and ax_woe.get_ylabel() == "WOE"
    assert ax_bar.get_ylabel() == "Proportion"


def chart_tables(case):
    """Final tables of a feature as the report chart takes them (normal rows, special rows)."""
    if case == "categories":  # eight categories of about one share each, their boxes side by side
        labels = LONG_LABELS + ["business", "car (used)"]
        woe = [-0.793, -0.019, 0.103, 0.002, -0.136, 0.882, -0.470, 0.101]
        good = [0.141, 0.130, 0.142, 0.130, 0.117, 0.081, 0.133, 0.125]
        bad = [0.064, 0.127, 0.158, 0.130, 0.102, 0.197, 0.083, 0.139]
        sv = pd.DataFrame()
    else:  # WOE far past -1 and 1, a bin holding 55 % of the goods and 75 % of the bads, a special bin
        labels = ["(-∞, 6]", "(6, 12]", "(12, 24]", "(24, 48]", "(48, +∞)"]
        woe = [-2.085, -1.262, 0.31, 1.455, 1.5]
        good = [0.27, 0.08, 0.55, 0.05, 0.04]
        bad = [0.03, 0.03, 0.75, 0.1, 0.07]
        sv = pd.DataFrame({"bin_label": ["[sv=-999]"], "bad_rate": [0.4], "pct_n": [0.03], "lift": [1.2],
                           "pct_bad": [0.02], "pct_good": [0.01], "woe": [0.7]})
    normal = pd.DataFrame({"bin_label": labels, "bad_rate": [0.3] * len(labels), "pct_n": [0.125] * len(labels),
                           "lift": [1.0] * len(labels), "pct_bad": bad, "pct_good": good, "woe": woe})
    return normal, sv


def readable_faults(fig, ax_bar, ax_woe, labels):
    """Everything a reader of the chart would miss: data outside the axes, boxes covering boxes or WOE
    points, a legend over a point, a bar, a box or the WOE axis's label, tick labels cut inside a word or
    running into one another."""
    r = renderer_of(fig)
    faults = [("outside", d) for d in data_outside(ax_bar, ax_woe)]
    boxes = [box_of(a, r) for a in ax_bar.texts if type(a).__name__ == "Annotation"]
    points = marker_extents(ax_woe, r)
    faults += [("boxes meet", p) for p in covered_pairs(boxes)]
    faults += [("box over point", i) for i, b in enumerate(boxes) for p in points if covers(b, p)]
    legend = ax_bar.get_legend().get_window_extent(r)
    bars = [p.get_window_extent(r) for p in ax_bar.patches if p.get_height() > 0]
    faults += [("legend over", kind) for kind, items in (("point", points), ("bar", bars), ("box", boxes))
               for e in items if covers(legend, e)]
    if covers(legend, ax_woe.yaxis.label.get_window_extent(r)):
        faults.append(("legend over", "WOE label"))
    ticks = ax_bar.get_xticklabels()
    faults += [("cut", t.get_text()) for lab, t in zip(labels, ticks) if broken_mid_word(lab, t.get_text())]
    faults += [("ticks meet", p) for p in covered_pairs([t.get_window_extent(r) for t in ticks])]
    return faults


@pytest.mark.layout
@pytest.mark.parametrize("case", ["categories", "extremes"])
def test_report_chart_shows_every_bin_and_label(closed_figures, case):
    normal, sv = chart_tables(case)
    B(["x"], "y")._render_woe_chart("f", normal, sv, {"iv": 0.2})
    (fig,) = closed_figures
    ax_bar, ax_woe = fig.axes
    # The specified ranges stay the least ranges.
    assert ax_bar.get_ylim()[0] == 0 and ax_bar.get_ylim()[1] >= 1.0
    assert ax_woe.get_ylim()[0] <= -1.0 and ax_woe.get_ylim()[1] >= 1.0
    labels = normal["bin_label"].tolist() + (sv["bin_label"].tolist() if len(sv) else [])
    assert readable_faults(fig, ax_bar, ax_woe, labels) == []


@pytest.mark.parametrize("lift, pct_n, third", [
    (True, True, "Lift: 1.23x  |  12.5%"), (True, False, "Lift: 1.23x"), (False, True, None), (False, False, None),
])
def test_report_chart_box_lines(closed_figures, lift, pct_n, third):
    normal, _ = tables(lift, pct_n)
    B(["x"], "y")._render_woe_chart("f", normal, pd.DataFrame(), {"iv": 0.0})
    (fig,) = closed_figures
    first = next(a for a in fig.axes[0].get_children() if type(a).__name__ == "Annotation").get_text()
    assert first.split("\n")[2:] == ([third] if third else [])
    legend = fig.axes[0].get_legend()
    assert legend.get_title().get_text() == "Target"
    assert [t.get_text() for t in legend.get_texts()] == ["0 (Good)", "1 (Bad)"]


def test_report_chart_woe_that_rounds_to_zero_reads_0_000(closed_figures):
    normal, _ = tables()
    normal = pd.concat([normal, normal]).assign(woe=[-0.0004, -0.0, 0.0004, 0.0])
    B(["x"], "y")._render_woe_chart("f", normal, pd.DataFrame(), {"iv": 0.0})
    (fig,) = closed_figures
    boxes = [a for a in fig.axes[0].texts if type(a).__name__ == "Annotation"]
    assert [a.get_text().split("\n")[0] for a in boxes] == ["WOE: 0.000"] * 4


def test_report_chart_no_data(closed_figures):
    buf = B(["x"], "y")._render_woe_chart("f", pd.DataFrame(), pd.DataFrame(), {}, dpi=50.9, figsize=(4, 2))
    img = png_of(buf)
    # Never larger than the figure itself (4 x 2 inches at dpi 50.9).
    assert img.size[0] <= round(4 * 50.9) and img.size[1] <= round(2 * 50.9) and not_blank(img)
    (fig,) = closed_figures
    assert [t.get_text() for t in fig.axes[0].texts] == ["No data"] and len(fig.axes) == 1


@pytest.mark.parametrize("kwargs, message", [
    ({"feat": 1}, "Argument 'feat' has incorrect type (expected str, got int)"),
    ({"vr": []}, "Argument 'vr' has incorrect type (expected dict, got list)"),
    ({"figsize": [9, 4.5]}, "Argument 'figsize' has incorrect type (expected tuple, got list)"),
    ({"dpi": "120"}, "Argument 'dpi' has incorrect type (expected int, got str)"),
])
def test_report_chart_argument_types(kwargs, message):
    args = {"feat": "f", "normal_df": pd.DataFrame(), "sv_df": pd.DataFrame(), "vr": {}} | kwargs
    with pytest.raises(TypeError, match=re.escape(message)):
        B(["x"], "y")._render_woe_chart(**args)
    assert plt.get_fignums() == []


# ---------------------------------------------------------------- workbook


def block_title_rows(sheet, prefix="  ["):
    return sorted((r, v) for (r, c), v in sheet.values.items() if c == 0 and isinstance(v, str) and v.startswith(prefix))


def test_workbook(fitted, tmp_path, caplog):
    b, _ = fitted
    path = tmp_path / "new" / "deeper" / "woe.xlsx"
    with caplog.at_level(logging.INFO, logger="Velmora.WOE.Stepforge"):
        assert b.export_woe_report(str(path)) is None
    assert caplog.messages[-1] == f"[export_woe_report] 报告已保存至: {path}  (Gridquill, 含图片Sheet)"
    wb = Workbook(path)
    assert wb.names == ["WOE分箱明细", "WOE分箱图"]
    s1 = wb["WOE分箱明细"]
    assert s1.values[(0, 0)] == "各特征 WOE 分箱明细" and "A1:M1" in s1.merges
    assert s1.values[(1, 0)] == "▌ 汇总：各特征 IV 一览"
    assert [s1.values[(2, c)] for c in range(7)] == ["序号", "特征名", "普通箱数", "特殊值箱数", "总IV值", "WOE方向", "是否单调"]
    bins = b.get_final_bins()
    for i, feat in enumerate(["x", "z", "c"]):
        vr = b._results[feat]
        woes = vr["woe_table"].sort_values("bin")["woe"].tolist()
        direction = "类别" if vr.get("is_categorical") else "↑ 递增" if len(woes) > 1 and woes[-1] > woes[0] else "↓ 递减"
        assert [s1.values[(3 + i, c)] for c in range(7)] == [
            i + 1, feat, vr["n_bins"], len(vr["sv_table"]), round(float(vr["iv"]), 4), direction,
            "✓" if vr["is_monotonic"] else "✗"]

    titles = block_title_rows(s1)
    assert len(titles) == 3
    assert sum(v == NOTE for v in s1.values.values()) == sum(bins[f]["is_special"].any() for f in bins)
    for seq, ((r0, title), feat) in enumerate(zip(titles, ["x", "z", "c"]), start=1):
        vr, table = b._results[feat], bins[feat]
        n_sv = int(table["is_special"].sum())
        assert title == (f"  [{seq:02d}] {feat}   |   IV={vr['iv']:.4f}   |   普通箱={vr['n_bins']}"
                         + (f"   |   特殊值箱={n_sv}" if n_sv else "") + f"   |   单调={'✓' if vr['is_monotonic'] else '✗'}")
        assert [s1.values[(r0 + 1, c)] for c in range(13)] == HEADERS
        first, last = r0 + 2, r0 + 1 + len(table)
        assert [s1.values[(r, 1)] for r in range(first, last + 1)] == table["bin_label"].tolist()
        assert s1.values[(first, 10)] == pytest.approx(table["woe"].iloc[0])
        n_normal = len(table) - n_sv
        # Colour scales over the normal rows only: Lift (column H) and WOE (column K).
        scales = sorted((ref, colours) for ref, colours in s1.scales if int(re.findall(r"\d+", ref)[0]) == first + 1)
        assert scales == [
            (f"H{first + 1}:H{first + n_normal}", ["FF9DC3E6", "FFFFFFFF", "FFF4B183"]),
            (f"K{first + 1}:K{first + n_normal}", ["FFF4B183", "FFFFFFFF", "FFA9D08E"])]
        for r in range(first, last + 1):
            special = r >= first + n_normal
            assert wb.style("WOE分箱明细", r, 0)["fill"] == ("FFE8D5F5" if special else None)
            assert wb.style("WOE分箱明细", r, 12)["fill"] == ("FFE8D5F5" if special else None)
            assert wb.style("WOE分箱明细", r, 5)["num_format"] == "0.00%"
            assert wb.style("WOE分箱明细", r, 10)["num_format"] == "0.0000"
            assert wb.style("WOE分箱明细", r, 7)["num_format"] == "0.00"
        # The note follows the block after the writer's one gap row.
        assert (s1.values.get((last + 2, 0)) == NOTE) == bool(n_sv)

    s2 = wb["WOE分箱图"]
    assert s2.values[(0, 0)] == "各特征 WOE 分箱图（整体）" and "A1:K1" in s2.merges
    chart_titles = block_title_rows(s2)
    assert [t for _, t in chart_titles] == [
        f"  [{i:02d}] {f}   |   IV={b._results[f]['iv']:.4f}   |   普通箱={b._results[f]['n_bins']}"
        f"   |   单调={'✓' if b._results[f]['is_monotonic'] else '✗'}"
        + (f"   |   特殊值箱={int(bins[f]['is_special'].sum())}" if bins[f]["is_special"].any() else "")
        for i, f in enumerate(["x", "z", "c"], start=1)]
    assert s2.anchors == [(r + 1, 0) for r, _ in chart_titles]                # each picture under its title
    pictures = [png_of(io.BytesIO(wb.media(p))) for p in s2.images]
    assert len(set(s2.images)) == 3 and all(not_blank(p) for p in pictures)
    assert plt.get_fignums() == []


@pytest.mark.parametrize("length", [100, 150])
def test_workbook_pictures_and_labels_readable_at_full_zoom(tmp_path, length):
    """Each picture is shown one picture pixel per screen pixel; the bin-table sheet's label column holds its
    longest label, up to 100 characters."""
    df = credit_like_frame()
    long_name = ("management/self-employed/highly qualified employee/officer " * 3)[:length]
    df.loc[df["purpose"] == "business", "purpose"] = long_name
    b = B(["duration"], "bad", cate_feats=["purpose"]).fit(df)
    b.export_woe_report(str(tmp_path / "r.xlsx"))
    z = zipfile.ZipFile(tmp_path / "r.xlsx")
    wb = Workbook(tmp_path / "r.xlsx")
    drawing = z.read("xl/drawings/drawing1.xml").decode()
    shown = [(int(cx) / 9525, int(cy) / 9525) for cx, cy in re.findall(r'<a:ext cx="(\d+)" cy="(\d+)"', drawing)]
    sizes = [png_of(io.BytesIO(wb.media(part))).size for part in wb["WOE分箱图"].images]
    assert len(shown) == len(sizes) == 2
    for (w, h), (pw, ph) in zip(shown, sizes):
        assert abs(w - pw) <= 1 and abs(h - ph) <= 1
    cols = {int(c["min"]): float(c["width"]) for c in (
        dict(re.findall(r'(\w+)="([^"]*)"', m)) for m in re.findall(r"<col ([^>]*)/>", z.read("xl/worksheets/sheet1.xml").decode()))}
    assert cols[2] == pytest.approx(min(length, 100) + 2 + 0.71, abs=0.01)      # column B: 分箱区间


def test_workbook_colour_scales_cover_the_normal_rows(fitted, tmp_path):
    """The record's n_bins may differ from the table's normal rows; the scales follow the rows."""
    b, _ = fitted
    b2 = B(["x"], "y")
    b2._results = {"x": dict(b._results["x"], n_bins=b._results["x"]["n_bins"] + 3)}
    b2._is_fitted = True
    b2.export_woe_report(str(tmp_path / "r.xlsx"))
    s1 = Workbook(tmp_path / "r.xlsx")["WOE分箱明细"]
    (r0, title), = block_title_rows(s1)
    n_normal = int((~b.get_final_bins()["x"]["is_special"]).sum())
    assert f"普通箱={b._results['x']['n_bins'] + 3}" in title
    assert sorted(ref for ref, _ in s1.scales) == [f"H{r0 + 3}:H{r0 + 2 + n_normal}", f"K{r0 + 3}:K{r0 + 2 + n_normal}"]


def test_workbook_pictures_of_similar_names_stay_apart(tmp_path):
    """Features named "a/b" and "a_b" share a file stem; each keeps its own picture."""
    df = demo_frame(1500, seed=5)
    df["a/b"] = df["x"]
    df["a_b"] = df["z"]
    b = B(["a/b", "a_b"], "y", n_init_bins=6).fit(df)
    b.export_woe_report(str(tmp_path / "same.xlsx"))
    wb = Workbook(tmp_path / "same.xlsx")
    images = wb["WOE分箱图"].images
    assert len(images) == 2 and wb.media(images[0]) != wb.media(images[1])


def test_workbook_of_a_binner_without_features(tmp_path):
    b = B([], "y")
    b._is_fitted = True
    b.export_woe_report(str(tmp_path / "empty.xlsx"))
    wb = Workbook(tmp_path / "empty.xlsx")
    assert wb["WOE分箱明细"].values == {(0, 0): "各特征 WOE 分箱明细", (1, 0): "▌ 汇总：各特征 IV 一览"}
    assert wb["WOE分箱图"].values == {(0, 0): "各特征 WOE 分箱图（整体）"} and wb["WOE分箱图"].images == []


def test_workbook_of_a_loaded_table_without_rows(fitted, tmp_path):
    b, _ = fitted
    table = b.get_final_bins()["x"]
    b2 = B([], "y")
    b2.load_woe_bins({"x": table, "e": table.iloc[0:0]})
    b2.export_woe_report(str(tmp_path / "e.xlsx"))
    s1 = Workbook(tmp_path / "e.xlsx")["WOE分箱明细"]
    (_, x_title), (r0, e_title) = block_title_rows(s1)
    assert e_title.startswith("  [02] e   |   IV=") and [s1.values[(r0 + 1, c)] for c in range(13)] == HEADERS
    assert not any(r > r0 + 1 for r, _ in s1.values)                  # a header row and no data rows


def test_workbook_errors(tmp_path):
    with pytest.raises(TypeError, match=re.escape(
            "Argument 'report_path' has incorrect type (expected str, got PosixPath)")):
        B([], "y").export_woe_report(tmp_path / "a.xlsx")
    with pytest.raises(RuntimeError, match=NOT_FITTED):
        B([], "y").export_woe_report(str(tmp_path / "sub" / "a.xlsx"))
    assert list(tmp_path.iterdir()) == []


@pytest.mark.layout
def test_report_chart_measured_once_when_nothing_rises(monkeypatch):
    """The layout checks measure the chart without painting it while none of them moves anything."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    normal = pd.DataFrame({"bin_label": ["a", "b", "c"], "bad_rate": [0.1, 0.2, 0.3], "pct_n": [0.3, 0.4, 0.3],
                           "lift": [0.5, 1.0, 1.5], "pct_bad": [0.1, 0.3, 0.6], "pct_good": [0.4, 0.4, 0.2],
                           "woe": [-0.5, 0.0, 0.5]})
    calls = []
    draw = FigureCanvasAgg.draw
    monkeypatch.setattr(FigureCanvasAgg, "draw", lambda self, *a, **k: calls.append(1) or draw(self, *a, **k))
    B(["x"], "y")._render_woe_chart("f", normal, pd.DataFrame(), {"iv": 0.1})
    measured = len(calls)
    calls.clear()
    fig, ax = plt.subplots()
    plt.savefig(io.BytesIO(), format="png", bbox_inches="tight")
    plt.close(fig)
    saving = len(calls)
    # the tick labels, the legend's room and the boxes are measured with painting turned off; the
    # saving's own drawing is the only one
    assert measured - saving == 0
