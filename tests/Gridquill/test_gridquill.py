"""Gridquill: the Excel workbook writer, written for real and read back from the
file's XML."""
import inspect
import logging
from pathlib import Path

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from PIL import Image

from Gridquill.Gridquill import Gridquill, GridquillWorkbook
from xlsx_reader import Workbook, cell_ref


def _png(path, size=(4, 3), dpi=100):
    fig, ax = plt.subplots(figsize=size)
    ax.plot([0, 1, 2], [1, 3, 2])
    fig.savefig(path, dpi=dpi)
    plt.close(fig)
    return str(path)


@pytest.fixture
def frame():
    return pd.DataFrame({"k": [1, 2, 3], "label": ["a", None, "c"], "rate": [0.125, np.nan, 0.5],
                         "flag": [True, False, True]})


def test_interface_signatures():
    sig = {name: str(inspect.signature(getattr(Gridquill, name))) for name in (
        "__init__", "add_worksheet", "merge_col", "write_dataframe", "set_cell_format", "set_color_scale",
        "_resize_image", "insert_image", "get_cell_px", "widen_col", "get_curr_loc", "reset_curr_loc",
        "close_workbook")}
    assert sig["__init__"] == "(self, filepath, verbose=True, gap_number=1)"
    assert sig["write_dataframe"] == ("(self, ws, df, title=None, index=False, header=True, titleformat=None, "
                                      "retCellRange=None)")
    assert sig["merge_col"] == "(self, ws, ncols=11, text='', cformat=None, loc=None, skipby='row')"
    assert sig["insert_image"] == "(self, ws, figPath, figScale=(1, 1), skipby='row', retCellRange=None)"
    assert sig["_resize_image"] == "(self, imgPath, resize=(40, 9), outPath=None)"
    assert sig["get_cell_px"] == "(self, ws, col=None)"
    assert sig["widen_col"] == "(self, ws, col, px)"


def test_sheets_frames_formats_and_pictures(tmp_path, frame):
    path = tmp_path / "out" / "book.xlsx"
    path.parent.mkdir()
    img = _png(tmp_path / "chart.png", dpi=96)
    gq = Gridquill(str(path), verbose=False, gap_number=1)
    assert isinstance(gq.workbook, GridquillWorkbook)
    pct = gq.workbook.add_format({"num_format": "0.00%", "border": 1})
    purple = gq.workbook.add_format({"bg_color": "#E8D5F5", "bold": True})

    ws = gq.add_worksheet("First")
    assert gq.merge_col(ws, ncols=5, text="Sheet title", cformat="BLUE_H1") == (0, 0, 0, 4)
    assert gq.get_curr_loc() == (1, 0)
    loc = gq.write_dataframe(ws, frame, title="block", index=False, header=True, titleformat="BLUE_H4",
                             retCellRange="value")
    assert loc == (1, 0, 5, 3)                           # title row 1, header row 2, data rows 3..5
    assert gq.get_curr_loc() == (7, 0)                   # one gap row below the block
    gq.set_cell_format(ws, [3, 2, 5, 2], pct)
    gq.set_cell_format(ws, [5, 0, 5, 3], purple)         # laid over the percent format
    gq.set_color_scale(ws, [3, 0, 4, 0], colors=("#F4B183", "#FFFFFF", "#A9D08E"))
    gq.set_color_scale(ws, [3, 2, 5, 2], colors=["#FFFFFF", "#63BE7B"])
    assert gq.write_dataframe(ws, frame.set_index("k"), index=True) is None
    ws2 = gq.add_worksheet("Pictures")
    assert gq.get_curr_loc() == (0, 0)
    gq.merge_col(ws2, ncols=3, text="pics", cformat="TEXT_ITALIC")
    # 384 x 288 px at 96 dpi, scaled by a half: 192 x 144 px over 64 x 20 px cells.
    assert gq.insert_image(ws2, figPath=img, figScale=(0.5, 0.5), skipby="row", retCellRange="value") == (1, 0, 8, 2)
    assert gq.get_curr_loc() == (10, 0)
    assert gq.insert_image(ws2, figPath=img, figScale=(0.5, 0.5), skipby="col", retCellRange="value") == (10, 0, 17, 2)
    assert gq.get_curr_loc() == (10, 4)
    gq.reset_curr_loc(loc=(20, 1))
    assert gq.get_curr_loc() == (20, 1)
    gq.close_workbook()

    wb = Workbook(path)
    assert wb.names == ["First", "Pictures"]
    first = wb["First"]
    assert first.values[(0, 0)] == "Sheet title" and "A1:E1" in first.merges
    assert first.values[(1, 0)] == "block" and "A2:D2" in first.merges
    assert [first.values[(2, c)] for c in range(4)] == ["k", "label", "rate", "flag"]
    assert [first.values.get((r, 1)) for r in (3, 4, 5)] == ["a", None, "c"]   # None is a blank cell
    assert first.values[(3, 2)] == 0.125 and (4, 2) not in first.values and first.values[(5, 3)] is True
    assert wb.style("First", 3, 2)["num_format"] == "0.00%"
    assert wb.style("First", 5, 2) == {"num_format": "0.00%", "fill": "FFE8D5F5", "bold": True}
    assert wb.style("First", 5, 0)["num_format"] == "General" and wb.style("First", 5, 0)["fill"] == "FFE8D5F5"
    assert wb.style("First", 4, 2)["fill"] is None        # rows outside the range keep their look
    assert first.scales == [("A4:A5", ["FFF4B183", "FFFFFFFF", "FFA9D08E"]), ("C4:C6", ["FFFFFFFF", "FF63BE7B"])]
    # Index columns first; the second frame starts one gap row below the first,
    # with a blank title row as it has no title.
    assert not any(r == 7 for r, _ in first.values)
    assert [first.values[(8, c)] for c in range(4)] == ["k", "label", "rate", "flag"]
    assert first.values[(9, 0)] == 1.0
    pics = wb["Pictures"]
    assert pics.anchors == [(1, 0), (10, 0)] and len(pics.images) == 2
    assert wb.media(pics.images[0]) == open(img, "rb").read()


def test_skipby_none_leaves_the_cursor(tmp_path):
    img = _png(tmp_path / "c.png", size=(2, 2), dpi=96)
    gq = Gridquill(str(tmp_path / "n.xlsx"), verbose=False)
    ws = gq.add_worksheet("S")
    gq.reset_curr_loc(loc=(4, 1))
    gq.merge_col(ws, loc=(2, 3), ncols=9, text="caption", cformat="TEXT_NO_FORMAT", skipby=None)
    assert gq.get_curr_loc() == (4, 1)
    assert gq.insert_image(ws, figPath=img, skipby=None, retCellRange="value")[:2] == (4, 1)
    assert gq.get_curr_loc() == (4, 1)
    gq.close_workbook()
    sheet = Workbook(tmp_path / "n.xlsx")["S"]
    assert sheet.values == {(2, 3): "caption"} and "D3:L3" in sheet.merges and sheet.anchors == [(4, 1)]


def test_verbose_logs_sheets_and_saved_path(tmp_path, caplog):
    path = str(tmp_path / "v.xlsx")
    with caplog.at_level(logging.INFO, logger="Gridquill.Gridquill"):
        gq = Gridquill(path)
        gq.add_worksheet("S")
        gq.close_workbook()
        Gridquill(str(tmp_path / "q.xlsx"), verbose=False).close_workbook()
    assert caplog.messages == ["[Gridquill] sheet: S", f"[Gridquill] saved: {path}"]


def test_cell_scale_and_gap_number(tmp_path):
    img = _png(tmp_path / "c.png", size=(2, 2), dpi=96)      # 192 x 192 px
    gq = Gridquill(str(tmp_path / "s.xlsx"), verbose=False, gap_number=0)
    ws = gq.add_worksheet("S", cell_scale=(2, 2))           # 128 x 40 px cells
    assert gq.insert_image(ws, figPath=img, retCellRange="value") == (0, 0, 4, 1)
    assert gq.get_curr_loc() == (5, 0)
    gq.gap_number = 2
    gq.write_dataframe(ws, pd.DataFrame({"a": [1]}))
    assert gq.get_curr_loc() == (5 + 3 + 2, 0)
    gq.close_workbook()


def test_resize_image(tmp_path):
    """resize is always (rows, columns) of the default cells of the sheet being written: the one last
    added or written to, default-size (64 x 20 px) cells before any sheet."""
    src = _png(tmp_path / "big.png", size=(6, 4), dpi=100)
    gq = Gridquill(str(tmp_path / "r.xlsx"), verbose=False)
    out = gq._resize_image(imgPath=src, resize=(10, 3), outPath=str(tmp_path / "small.png"))
    assert out == str(tmp_path / "small.png")
    assert Image.open(out).size == (3 * 64, 10 * 20)
    wide = gq.add_worksheet("Wide", cell_scale=(1, 2))      # 128 x 20 px cells
    tall = gq.add_worksheet("Tall", cell_scale=(2, 1))      # 64 x 40 px cells
    sizes = []
    for i, ws in enumerate((tall, wide, tall)):
        gq.merge_col(ws, loc=(20 + i, 4), ncols=2, text="caption", skipby=None)
        sizes.append(Image.open(gq._resize_image(imgPath=src, resize=(10, 3))).size)
        assert gq.insert_image(ws, figPath=src, skipby=None, retCellRange="value") == (0, 0, 9, 2)
    assert sizes == [(192, 400), (384, 200), (192, 400)]
    gq.close_workbook()


def test_resize_image_in_place_under_a_name_that_is_only_an_extension(tmp_path):
    # The chart of a variable named "" is ".png": resized over itself in its own format.
    charts = tmp_path / "charts"
    charts.mkdir()
    src = str(Path(_png(charts / "x.png", size=(6, 4), dpi=100)).rename(charts / ".png"))
    gq = Gridquill(str(tmp_path / "r.xlsx"), verbose=False)
    assert gq._resize_image(imgPath=src, resize=(10, 3), outPath=src) == src
    with Image.open(src) as img:
        assert img.format == "PNG" and img.size == (3 * 64, 10 * 20)
    assert [p.name for p in charts.iterdir()] == [".png"]
    gq.close_workbook()


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda gq, ws: gq.merge_col(ws, ncols=2, text="x", cformat="NO_SUCH"), ValueError, "unknown cell style"),
        (lambda gq, ws: gq.merge_col(ws, ncols=0, text="x"), ValueError, "ncols must be at least 1"),
        (lambda gq, ws: gq.merge_col(ws, ncols=2, skipby="down"), ValueError, "skipby must be 'row', 'col' or None"),
        (lambda gq, ws: gq.set_cell_format(ws, [0, 0, 1], "NUM%.2"), ValueError, "not enough values"),
        (lambda gq, ws: gq.set_cell_format(ws, [2, 0, 1, 0], "NUM%.2"), ValueError, "row0 <= row1"),
        (lambda gq, ws: gq.set_cell_format(ws, "A1", "NUM%.2"), TypeError, "expected list, got str"),
        (lambda gq, ws: gq.set_color_scale(ws, [0, 0, 1, 0], colors=("#FFFFFF",)), ValueError, "two or three"),
        (lambda gq, ws: gq.write_dataframe(ws, [[1, 2]]), TypeError, "expected DataFrame, got list"),
        (lambda gq, ws: gq.add_worksheet("T", cell_scale=(0, 1)), ValueError, "two positive numbers"),
        (lambda gq, ws: gq.get_cell_px(ws, col=-1), ValueError, "col must be a column number from 0"),
        (lambda gq, ws: gq.widen_col(ws, col=-1, px=90), ValueError, "col must be a column number from 0"),
        (lambda gq, ws: gq.widen_col(ws, col=0, px=float("nan")), ValueError, "px must be a finite number"),
        (lambda gq, ws: gq.widen_col(ws, col=0, px="wide"), TypeError, "Argument 'px' has incorrect type"),
    ],
)
def test_bad_arguments(tmp_path, call, error, message):
    gq = Gridquill(str(tmp_path / "e.xlsx"), verbose=False)
    ws = gq.add_worksheet("S")
    with pytest.raises(error, match=message.replace("(", r"\(")):
        call(gq, ws)


def test_path_must_be_text(tmp_path):
    with pytest.raises(TypeError, match=r"Argument 'filepath' has incorrect type \(expected str, got PosixPath\)"):
        Gridquill(tmp_path / "p.xlsx")


def test_report_sheet_geometry(tmp_path):
    """cell_scale is (row, column); a resize on a sheet is (rows, columns) of its cells; a frame with
    neither title nor header is its data rows only."""
    src = _png(tmp_path / "c.png", size=(6, 4), dpi=100)
    gq = Gridquill(str(tmp_path / "g.xlsx"), verbose=False, gap_number=0)
    ws = gq.add_worksheet("S", cell_scale=(1, 2))            # 20 px rows, 128 px columns
    gq._resize_image(imgPath=src, resize=(40, 9), outPath=src)
    assert Image.open(src).size == (9 * 128, 40 * 20)
    gq.reset_curr_loc(loc=(3, 1))
    assert gq.insert_image(ws, figPath=src, retCellRange="value") == (3, 1, 42, 9)
    gq.reset_curr_loc(loc=(2, 0))
    for name in ("a", "b"):
        assert gq.write_dataframe(ws, pd.DataFrame({0: [name] * 3}), header=False,
                                  retCellRange="value") == ((2, 0, 4, 0) if name == "a" else (5, 0, 7, 0))
    gq.close_workbook()
    sheet = Workbook(tmp_path / "g.xlsx")["S"]
    assert [sheet.values.get((r, 0)) for r in range(1, 9)] == [None, "a", "a", "a", "b", "b", "b", None]


def test_cell_sizes_in_pixels_follow_the_sheet_the_frames_and_widened_columns(tmp_path):
    img = _png(tmp_path / "c.png", size=(4, 2), dpi=96)      # 384 x 192 px
    gq = Gridquill(str(tmp_path / "px.xlsx"), verbose=False, gap_number=0)
    plain = gq.add_worksheet("Plain")
    ws = gq.add_worksheet("S", cell_scale=(2, 1.5))          # 40 px rows, 96 px columns
    assert gq.get_cell_px(plain) == (64.0, 20.0) and gq.get_cell_px(ws) == gq.get_cell_px(ws, col=7) == (96.0, 40.0)
    # A frame's columns are fitted to their texts: the widths the file holds.
    label = "a label longer than a column"
    gq.write_dataframe(ws, pd.DataFrame({"name": [label], "v": [1]}))
    fitted = gq.get_cell_px(ws, col=0)
    assert fitted == ((len(label) + 2) * 7 + 5, 40.0) and gq.get_cell_px(ws, col=1) == (96.0, 40.0)
    # Widened, never narrowed; a later frame keeps the wider width, and pictures count with it.
    gq.widen_col(ws, col=3, px=400)
    gq.widen_col(ws, col=3, px=200)
    gq.widen_col(ws, col=0, px=90)
    assert gq.get_cell_px(ws, col=3) == (400.0, 40.0) and gq.get_cell_px(ws, col=0) == fitted
    gq.reset_curr_loc(loc=(5, 3))
    gq.write_dataframe(ws, pd.DataFrame({"x": [1]}), header=False)
    assert gq.get_cell_px(ws, 3) == (400.0, 40.0)
    gq.reset_curr_loc(loc=(10, 3))
    assert gq.insert_image(ws, figPath=img, retCellRange="value") == (10, 3, 14, 3)   # one 400 px column
    gq.reset_curr_loc(loc=(20, 4))
    assert gq.insert_image(ws, figPath=img, retCellRange="value") == (20, 4, 24, 7)   # four 96 px columns
    assert gq.get_cell_px(plain) == (64.0, 20.0)
    gq.close_workbook()
    sheet = Workbook(tmp_path / "px.xlsx")["S"]
    assert [sheet.col_px(c, 96) for c in range(5)] == [fitted[0], 96, 96, 400, 96]
