"""Sheetsmith: the bivariate WOE report sheet and its workbook builder, written through the real
Gridquill writer and read back from the workbook's XML."""
import inspect
import io
import logging
import re

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from PIL import Image

from Gridquill.Gridquill import Gridquill
from Velmora.WOE import Sheetsmith as sm_module
from Velmora.WOE.Sheetsmith import Sheetsmith, get_woe_plot_report_new
from xlsx_reader import Workbook

QUANTILE_ROWS = ["N_ALL", "N", "MEAN", "STD", "MIN", "Q5", "Q15", "Q25", "Q50", "Q75", "Q95", "Q99", "MAX",
                 "MISSING_RATE"]


def chart(path, colour):
    fig, ax = plt.subplots(figsize=(12, 5), dpi=50)
    ax.bar([0, 1, 2], [0.2, 0.5, 0.3], color=colour)
    fig.savefig(path)
    plt.close(fig)


@pytest.fixture
def charts(tmp_path):
    """Reference and month charts of age and income; income_x has only its reference chart."""
    folder = tmp_path / "charts"
    folder.mkdir()
    for v in ("age", "income"):
        chart(folder / f"{v}.png", "#0099CC")
        chart(folder / f"{v}_month.png", "#FF6666")
    chart(folder / "income_x.png", "#0099CC")
    return folder


@pytest.fixture
def data():
    rng = np.random.default_rng(1)
    n = 90
    df = pd.DataFrame({"age": rng.integers(18, 70, n).astype(float), "income": rng.integers(1000, 9000, n),
                       "income_x": rng.integers(0, 3, n), "month": np.repeat(["2023-01", "2023-02", "2023-03"], 30)})
    for v in ("age", "income", "income_x"):
        df[v + "_woe"] = rng.normal(size=n).round(3)
    df.loc[0, "age"] = 0.95                            # counted as missing by the default missing_rate_ref
    return df


def test_interface():
    assert [k for k in vars(Sheetsmith) if k in ("__init__", "add_group", "close") or not k.startswith("__")] == [
        "__init__", "add_group", "close"]
    assert str(inspect.signature(Sheetsmith)) == ("(gq, data, valid_varlist, woe_suffix='_woe', proc_means_func=None, "
                                                  "missing_rate_ref=0.95, default_var_dict=None)")
    assert str(inspect.signature(Sheetsmith.add_group)) == (
        "(self, group_name, woe_plot_dir, sheet_name=None, cell_scale=(1, 2), var_dict=None)")
    assert str(inspect.signature(get_woe_plot_report_new)) == (
        "(gq, ws, woe_plot_dir, grp_name, varlist, means_rpt=None, var_dict=None)")


def test_report_workbook(tmp_path, charts, data, caplog):
    path = tmp_path / "report.xlsx"
    gq = Gridquill(str(path), verbose=False)
    explain = {"age": "年龄"}
    with caplog.at_level(logging.INFO):
        ss = Sheetsmith(gq, data, ["age", "income", "income_x"], default_var_dict=explain)
        assert ss.default_var_dict is explain and ss.gq is gq and ss.data is data
        assert ss.full_var_list == ["age", "income", "income_x", "age_woe", "income_woe", "income_x_woe"]
        assert all(data[v].dtype == np.float64 for v in ("age", "income", "income_x"))
        ss.add_group("month", str(charts))
        ss.add_group("month", str(charts), sheet_name="second", cell_scale=(1, 2), var_dict={})
        ss.close()
    assert [r.getMessage() for r in caplog.records if r.name == "root"] == [
        "Valid Number of Vars: 2", "Added WOE report sheet: Bivar_month",
        "Valid Number of Vars: 2", "Added WOE report sheet: second"]
    assert gq.gap_number == 0
    # Both charts were rewritten 1440 pixels wide with their 12 x 5 shape, once for both sheets.
    assert Image.open(charts / "age.png").size == (1440, 600) == Image.open(charts / "age_month.png").size

    wb = Workbook(path)
    assert wb.names == ["Bivar_month", "second"]
    s = wb["Bivar_month"]
    assert s.values[(0, 0)] == "Bivar Table" and "A1:E1" in s.merges
    # Captions over the reference chart's 12 columns of 128 px.
    assert s.values[(2, 1)] == "年龄" and "B3:M3" in s.merges and "B36:M36" in s.merges
    assert s.values.get((35, 1), "") == ""               # income has no explanation: an empty caption
    # Charts side by side below each caption, the next block 3 rows below the charts' 30 rows.
    assert s.anchors == [(3, 1), (3, 13), (36, 1), (36, 13)]
    assert wb.media(s.images[0]) == (charts / "age.png").read_bytes()
    # Means table right of the group chart: the group row, the statistics, MISSING_RATE last.
    labels = [s.values[(r, 25)] for r in range(4, 19)]
    assert s.values[(3, 25)] == "Means for age" and labels == ["month"] + QUANTILE_ROWS
    assert [s.values[(4, c)] for c in (26, 27, 28)] == ["2023-01", "2023-02", "2023-03"]
    assert s.values[(5, 26)] == 30 and s.values[(6, 26)] == 29          # N_ALL, N without the 0.95 cell
    assert s.values[(18, 26)] == pytest.approx(1 / 30, abs=0.005)       # rounded to 2 places
    assert [sc for sc in s.scales] == [("AA19:AC19", ["FFFFFFFF", "FFF8696B"]), ("AA52:AC52", ["FFFFFFFF", "FFF8696B"])]
    assert wb.style("Bivar_month", 18, 26)["num_format"] == "0.00%"
    assert wb.style("Bivar_month", 17, 26)["num_format"] != "0.00%"
    # Name bands of 33 rows from row 2, one per block, with no row between them.
    assert [s.values.get((r, 0)) for r in (1, 2, 34, 35, 67, 68)] == [None, "age", "age", "income", "income", None]
    assert wb["second"].values.get((2, 1), "") == ""     # an empty var_dict: no explanation


class WatchedWriter(Gridquill):
    """A writer that notes every read of its pixel tables made from outside its own methods."""

    def __init__(self, *args, **kwargs):
        object.__setattr__(self, "_depth", 0)
        object.__setattr__(self, "foreign_reads", [])
        super().__init__(*args, **kwargs)

    def __getattribute__(self, name):
        if name in ("_cell_px", "_col_px") and object.__getattribute__(self, "_depth") == 0:
            object.__getattribute__(self, "foreign_reads").append(name)
        return object.__getattribute__(self, name)


def _inside(method):
    def run(self, *args, **kwargs):
        object.__setattr__(self, "_depth", object.__getattribute__(self, "_depth") + 1)
        try:
            return method(self, *args, **kwargs)
        finally:
            object.__setattr__(self, "_depth", object.__getattribute__(self, "_depth") - 1)
    return run


for _name, _method in vars(Gridquill).items():
    if callable(_method) and _name != "__init__" and not _name.startswith("__"):
        setattr(WatchedWriter, _name, _inside(_method))


@pytest.mark.parametrize("cell_scale", [(1, 2), (2, 1)])
def test_the_report_asks_the_writer_for_cell_sizes(tmp_path, charts, data, cell_scale):
    """Sizes in pixels come from the writer's public interface: the sheet reads and writes none of its
    tables, and the layout is the one the plain writer gives."""
    sheets = {}
    for kind in (Gridquill, WatchedWriter):
        gq = kind(str(tmp_path / f"{kind.__name__}.xlsx"), verbose=False)
        ss = Sheetsmith(gq, data, ["age", "income"])
        ss.add_group("month", str(charts), cell_scale=cell_scale)
        ss.close()
        sheets[kind] = Workbook(tmp_path / f"{kind.__name__}.xlsx")["Bivar_month"]
    assert gq.foreign_reads == []
    plain, watched = sheets[Gridquill], sheets[WatchedWriter]
    assert watched.anchors == plain.anchors and watched.columns == plain.columns and watched.values == plain.values


def test_statistics_function_and_no_means_table(tmp_path, charts, data):
    calls = []

    def stats(*args, **kwargs):
        calls.append((args, kwargs))
        return None

    gq = Gridquill(str(tmp_path / "r.xlsx"), verbose=False)
    ss = Sheetsmith(gq, data, ["age", "income"], woe_suffix="_w", proc_means_func=stats, missing_rate_ref=-1)
    ss.add_group("month", str(charts))
    gq.close_workbook()
    (args, kwargs), = calls
    assert args[0] is data and args[1] == ["age", "income", "age_w", "income_w"] and args[2] == ["month"]
    assert kwargs == {"spec_missing_value": -1}
    s = Workbook(tmp_path / "r.xlsx")["Bivar_month"]
    assert s.anchors == [(3, 1), (3, 13), (36, 1), (36, 13)] and s.scales == []
    assert not any(c >= 25 for _, c in s.values)


def test_a_group_of_arrow_bools_is_described_as_the_grouped_statistics_describe_it(tmp_path, charts, data):
    # The statistics function is handed the caller's frame: a group column of Arrow's bools keys its groups
    # False and True, as the grouped statistics key them on that frame (the builder's own reading had made
    # them the floats 0.0 and 1.0).
    pytest.importorskip("pyarrow")
    from Velmora.Feature.Spreadscope import proc_means_by_grp
    for v in ("age", "income"):
        chart(charts / f"{v}_late.png", "#FF6666")
    frame = data.assign(late=pd.Series(np.arange(len(data)) % 3 == 0, dtype="bool[pyarrow]"))
    described = []

    def stats(*args, **kwargs):
        described.append(proc_means_by_grp(*args, **kwargs))
        return described[-1]

    gq = Gridquill(str(tmp_path / "r.xlsx"), verbose=False)
    ss = Sheetsmith(gq, frame, ["age", "income"], proc_means_func=stats)
    ss.add_group("late", str(charts))
    gq.close_workbook()
    assert frame["late"].dtype == "bool[pyarrow]"
    want = proc_means_by_grp(frame, ss.full_var_list, ["late"], spec_missing_value=0.95)
    assert described[0]["late"].dtype == bool and described[0]["late"].unique().tolist() == [False, True]
    pd.testing.assert_frame_equal(described[0], want, check_exact=True)


def _cells(ref):
    """Rows and columns (0-based, both ends included) of an 'A1' or 'A1:K1' reference."""
    corners = []
    for part in ref.split(":"):
        letters, digits = re.fullmatch(r"([A-Z]+)(\d+)", part).groups()
        col = 0
        for ch in letters:
            col = col * 26 + ord(ch) - 64
        corners.append((int(digits) - 1, col - 1))
    (r0, c0), (r1, c1) = corners[0], corners[-1]
    return r0, c0, r1, c1


@pytest.mark.parametrize("cell_scale", [(1, 2), (1, 1), (3, 2)])
def test_pictures_readable_and_clear_of_captions_tables_and_each_other(tmp_path, charts, data, cell_scale):
    """Each chart is shown one picture pixel per screen pixel, with its own shape, large enough that its
    6-point labels are 10 pixels high (120 pixels per inch of the 12 x 5 inch chart); no picture covers
    another one, a caption or a table cell, and each name band is level with its block, whatever the cells'
    size (rows three times as high make the means table taller than the charts)."""
    size = Image.open(charts / "age.png").size
    inches = size[0] / Image.open(charts / "age.png").info["dpi"][0]
    gq = Gridquill(str(tmp_path / "p.xlsx"), verbose=False)
    ss = Sheetsmith(gq, data, ["age", "income"], default_var_dict={"age": "年龄", "income": "收入"})
    ss.add_group("month", str(charts), cell_scale=cell_scale)
    ss.close()
    wb = Workbook(tmp_path / "p.xlsx")
    s = wb["Bivar_month"]

    assert len(s.extents) == len(s.ends) == 4
    for part, (w, h) in zip(s.images, s.extents):
        assert Image.open(io.BytesIO(wb.media(part))).size == (round(w), round(h))
        assert abs(h - w * size[1] / size[0]) <= 1                 # the chart's own aspect ratio
        assert w / inches >= 120
    boxes = [(r0, c0, r1, c1) for (r0, c0), (r1, c1) in zip(s.anchors, s.ends)]
    for i, a in enumerate(boxes):
        for b in boxes[i + 1:]:
            assert a[2] < b[0] or b[2] < a[0] or a[3] < b[1] or b[3] < a[1], (a, b)
    written = set(s.values) | set(s.styles)
    for m in s.merges:
        r0, c0, r1, c1 = _cells(m)
        written |= {(r, c) for r in range(r0, r1 + 1) for c in range(c0, c1 + 1)}
    for r0, c0, r1, c1 in boxes:
        assert not [rc for rc in written if r0 <= rc[0] <= r1 and c0 <= rc[1] <= c1]

    # Both means tables whole; each block's caption and chart rows carry its name at the left edge.
    tables = [(r, c) for (r, c), v in s.values.items() if isinstance(v, str) and v.startswith("Means for ")]
    assert len(tables) == 2
    for r, c in tables:
        assert [s.values[(r + 1 + i, c)] for i in range(15)] == ["month"] + QUANTILE_ROWS
    for name, caption, (r0, _, r1, _) in zip(["age", "income"], ["年龄", "收入"], boxes[::2]):
        assert s.values[(r0 - 1, 1)] == caption
        assert {s.values.get((r, 0)) for r in range(r0 - 1, r1 + 1)} == {name}


LONG_NAME = "average_monthly_payment_amount_over_the_last_six_months"


@pytest.mark.parametrize("variable, groups", [
    (LONG_NAME, ["2023-01"]),                                          # one group: the title is the widest label
    ("age", ["branch", "online/mobile application through a partner bank's northern branches"]),
    ("age", ["branch", "x" * 150]),                                    # up to 100 characters
])
@pytest.mark.parametrize("cell_scale", [(1, 1), (1, 2)])
def test_means_table_wide_enough_for_its_labels(tmp_path, variable, groups, cell_scale):
    """The means table's title and group labels are not cut: its columns hold them, up to 100 characters."""
    folder = tmp_path / "charts"
    folder.mkdir()
    chart(folder / f"{variable}.png", "#0099CC")
    chart(folder / f"{variable}_grp.png", "#FF6666")
    rng = np.random.default_rng(3)
    df = pd.DataFrame({variable: rng.normal(size=40), variable + "_woe": rng.normal(size=40),
                       "grp": np.resize(groups, 40)})
    gq = Gridquill(str(tmp_path / "w.xlsx"), verbose=False)
    ss = Sheetsmith(gq, df, [variable])
    ss.add_group("grp", str(folder), cell_scale=cell_scale)
    ss.close()
    s = Workbook(tmp_path / "w.xlsx")["Bivar_grp"]
    (r, c), = [(r, c) for (r, c), v in s.values.items() if v == "Means for " + variable]
    default = 64 * cell_scale[1]
    span = sum(s.col_px(k, default) for k in range(c, c + 1 + len(groups)))
    assert span >= (len("Means for " + variable) + 2) * 7 + 5
    label = max(groups, key=len)
    if len(label) > 60:
        k = c + 1 + sorted(groups).index(label)
        assert s.values[(r + 1, k)] == label
        assert s.col_px(k, default) == (min(len(label), 100) + 2) * 7 + 5


def test_missing_variable_is_logged_and_nothing_converted(tmp_path, data, caplog):
    gq = Gridquill(str(tmp_path / "m.xlsx"), verbose=False)
    with caplog.at_level(logging.WARNING):
        ss = Sheetsmith(gq, data, ["age", "nope"], default_var_dict={})
    assert [r.getMessage() for r in caplog.records] == [
        "Some valid variables not found in data: \"['nope'] not in index\""]
    assert data["income"].dtype == np.int64
    assert ss.valid_varlist == ["age", "nope"] and ss.full_var_list == ["age", "nope", "age_woe", "nope_woe"]
    assert ss.default_var_dict == {}
    with pytest.raises(KeyError):
        ss.add_group("month", str(tmp_path))
    gq.close_workbook()
    assert "Bivar_month" not in Workbook(tmp_path / "m.xlsx").names    # failed before any sheet was added


def test_empty_list_gives_the_title_only(tmp_path, caplog):
    gq = Gridquill(str(tmp_path / "e.xlsx"), verbose=False, gap_number=1)
    ws = gq.add_worksheet("S")
    with caplog.at_level(logging.INFO):
        assert get_woe_plot_report_new(gq, ws, tmp_path, "month", iter(["no_chart"])) == 0
    assert caplog.messages == ["Valid Number of Vars: 0"]
    assert gq.get_curr_loc() == (2, 0) and gq.gap_number == 1
    gq.close_workbook()
    assert Workbook(tmp_path / "e.xlsx")["S"].values == {(0, 0): "Bivar Table"}


@pytest.mark.parametrize("varlist, grp", [(["age", "../age"], "month"), (["/tmp/age"], "month"),
                                          (["age"], "../month")])
def test_chart_names_that_leave_the_folder_are_refused(tmp_path, charts, varlist, grp):
    gq = Gridquill(str(tmp_path / "x.xlsx"), verbose=False)
    ws = gq.add_worksheet("S")
    before = (charts / "age.png").read_bytes()
    with pytest.raises(ValueError, match="would leave the chart folder"):
        get_woe_plot_report_new(gq, ws, str(charts), grp, varlist)
    gq.close_workbook()
    assert Workbook(tmp_path / "x.xlsx")["S"].values == {}
    assert (charts / "age.png").read_bytes() == before


@pytest.mark.parametrize("name", ["NA", "None", "NULL", ""])
def test_report_of_a_variable_named_like_a_missing_value(name, tmp_path):
    # The charts come from the bivariate chart driver, the means from the default statistics function.
    from Velmora.WOE import Oddsmap, Trendcanvas
    rng = np.random.default_rng(2)
    n = 300
    df = pd.DataFrame({name: rng.normal(size=n), "bad": rng.integers(0, 2, n),
                       "month": np.repeat(["2023-01", "2023-02", "2023-03"], 100)})
    result, ref = Oddsmap.woe_transformation(df, [name], "bad", nbins=4)
    df[name + "_woe"] = result["TRAIN"][name + "_woe"]
    folder = tmp_path / "charts"
    folder.mkdir()
    Trendcanvas.get_bivar_graph(df, [name], "bad", ref, str(folder), group="month")
    gq = Gridquill(str(tmp_path / "n.xlsx"), verbose=False)
    ss = Sheetsmith(gq, df, [name])
    ss.add_group("month", str(folder))
    ss.close()
    s = Workbook(tmp_path / "n.xlsx")["Bivar_month"]
    assert s.anchors == [(3, 1), (3, 13)] and s.values[(3, 25)] == "Means for " + name
    assert [s.values[(5, c)] for c in (26, 27, 28)] == [100, 100, 100]
    assert s.values.get((2, 0), "") == name             # the name band


def test_a_repeated_column_is_refused_before_anything_is_written(tmp_path, data):
    gq = Gridquill(str(tmp_path / "d.xlsx"), verbose=False)
    frame = pd.concat([data, data[["age"]]], axis=1)
    before = frame.copy()
    with pytest.raises(ValueError, match="^column 'age' is not one column: the frame has 2 columns labelled 'age'$"):
        Sheetsmith(gq, frame, ["income", "age"])
    pd.testing.assert_frame_equal(frame, before)          # income not converted either
    ws = gq.add_worksheet("S")
    means = pd.DataFrame([["age", 1.0, "age"]], columns=["attribute", "N", "attribute"])
    with pytest.raises(ValueError, match="^column 'attribute' is not one column: the frame has 2 columns"):
        get_woe_plot_report_new(gq, ws, str(tmp_path), "month", ["age"], means_rpt=means)
    gq.close_workbook()
    assert Workbook(tmp_path / "d.xlsx")["S"].values == {}


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda gq, df: Sheetsmith(gq, df, {"age"}), "'valid_varlist' has incorrect type (expected list, got set)"),
        (lambda gq, df: Sheetsmith(gq, df, ["age"], woe_suffix=None),
         "'woe_suffix' has incorrect type (expected str, got NoneType)"),
        (lambda gq, df: Sheetsmith(gq, df, ["age"], default_var_dict=[]),
         "'default_var_dict' has incorrect type (expected dict, got list)"),
        (lambda gq, df: Sheetsmith(gq, df, ["age"]).add_group("month", "d", cell_scale=[1, 2]),
         "'cell_scale' has incorrect type (expected tuple, got list)"),
        (lambda gq, df: Sheetsmith(gq, df, ["age"]).add_group("month", "d", cell_scale=None),
         "'cell_scale' has incorrect type (expected tuple, got NoneType)"),
        (lambda gq, df: Sheetsmith(gq, df, ["age"]).add_group(1, "d"),
         "'group_name' has incorrect type (expected str, got int)"),
        (lambda gq, df: Sheetsmith(gq, df, ["age"]).add_group("month", None),
         "'woe_plot_dir' has incorrect type (expected str, got NoneType)"),
        (lambda gq, df: Sheetsmith(gq, df, ["age"]).add_group("month", "d", var_dict=[]),
         "'var_dict' has incorrect type (expected dict, got list)"),
    ],
)
def test_argument_types(tmp_path, data, call, message):
    gq = Gridquill(str(tmp_path / "t.xlsx"), verbose=False)
    with pytest.raises(TypeError) as err:
        call(gq, data)
    assert str(err.value) == "Argument " + message
    assert gq.workbook.worksheets() == []
