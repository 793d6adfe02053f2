"""MonotoneWOEBinner read side: interval labels, final bin tables, bin edges and
the IV summary, applying WOE and loading saved bins."""
import bisect
import datetime
import decimal
import io
import json
import logging
import math
import pathlib
import pickle
import re
import tempfile
import warnings

import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from Velmora.WOE import Stepforge as sf
from collection_edits import float_cells, there_and_back
from kept_tables import big_text, copies_spoiled, kept_after
from pandas_line import PANDAS_3
from woe_reference import edge_room

B = sf.MonotoneWOEBinner
INF = math.inf
FINAL_COLS = ["bin_no", "bin_label", "n", "bad", "good", "bad_rate", "pct_n", "lift", "pct_bad", "pct_good",
              "woe", "iv", "cumiv", "is_special"]
NOT_FITTED = re.escape("请先调用 fit() 或 load_woe_bins() 进行初始化")


def normal_table(bins, woes, n=None, bad=None, good=None):
    k = len(bins)
    n = n or [10] * k
    bad = bad or [2] * k
    good = good or [a - b for a, b in zip(n, bad)]
    tb, tg = sum(bad), sum(good)
    return pd.DataFrame({
        "bin": bins, "n": n, "bad": bad, "good": good,
        "bad_rate": [b / (b + g) if b + g else 0.0 for b, g in zip(bad, good)],
        "pct_bad": [b / (tb + 1e-6) for b in bad], "pct_good": [g / (tg + 1e-6) for g in good],
        "woe": [float(w) for w in woes], "iv": [0.01 * (i + 1) for i in range(k)],
    })


def sv_table(rows):
    """rows: (label, sv, woe, n, bad, good)"""
    return pd.DataFrame([{"n": n, "bad": b, "good": g, "bad_rate": b / n if n else 0.0, "pct_bad": 0.1,
                          "pct_good": 0.1, "woe": float(w), "iv": 0.005, "bin_label": lab, "sv": sv}
                         for lab, sv, w, n, b, g in rows])


def loaded(records, **kw):
    """A binner holding hand-made records, as fitting or loading leaves them."""
    b = B(list(records), "y", **kw)
    b._results = dict(records)
    b._is_fitted = True
    return b


def numeric_record(edges, table, sv=None, **extra):
    rec = {"edges": list(edges), "woe_table": table, "sv_table": sv if sv is not None else pd.DataFrame(),
           "iv": 0.1, "is_monotonic": True, "n_bins": len(table)}
    rec.update(extra)
    return rec


@pytest.fixture
def scored():
    """A fitted binner over a numeric feature with special and missing values and a categorical one."""
    rng = np.random.default_rng(7)
    n = 6000
    x = np.round(rng.normal(600, 50, n), 1)
    y = (rng.random(n) < 1 / (1 + np.exp((x - 600) / 30))).astype(int)
    x[:150] = -999
    x[150:300] = np.nan
    c = rng.choice(["A", "B", "C", "7"], n).astype(object)
    c[:60] = None
    df = pd.DataFrame({"x": x, "c": c, "y": y})
    b = B(["x"], "y", special_values=[-999, np.nan], cate_feats=["c"]).fit(df)
    return b, df


# ---------------------------------------------------------------- labels


@pytest.mark.parametrize("value, decimals, text", [
    (1.5, None, "1.5"), (3.0, None, "3"), (450, None, "450"), (-2.5, None, "-2.5"), (1 / 3, None, "0.33333333"),
    (0.1 + 0.2, None, "0.3"), (0.00001, None, "1e-05"), (123456789, None, "1.2345679e+08"),
    (99999999.5, None, "1e+08"), (12345678.9, None, "12345679"), (-0.0, None, "-0"), (np.float32(0.5), None, "0.5"),
    (1.5, 2, "1.50"), (3, 2, "3.00"), (-0.001, 2, "-0.00"), (2.5, 0, "2"), (3.5, 0, "4"),
])
def test_label_number_format(value, decimals, text):
    assert B._bin_label([value], 0, 2, decimals) == f"(-∞, {text}]"
    assert B._make_bin_labels([value], 2, decimals)[1] == f"({text}, +∞)"


@pytest.mark.parametrize("edges, idx, n_bins, label", [
    ([1.5, 3.0], 0, 3, "(-∞, 1.5]"), ([1.5, 3.0], 1, 3, "(1.5, 3]"), ([1.5, 3.0], 2, 3, "(3, +∞)"),
    ([], 0, 1, "(-∞, +∞)"), ([], 5, 9, "(-∞, +∞)"), ([7], 0, 2, "(-∞, 7]"), ([7], 1, 2, "(7, +∞)"),
    ([1, 2, 3], 1, 2, "(3, +∞)"), ([1.5], 0.0, 2, "(-∞, 1.5]"), ([1, 2, 3], -1, 9, "(2, 3]"),
])
def test_bin_label(edges, idx, n_bins, label):
    assert B._bin_label(edges, idx, n_bins) == label


def test_make_bin_labels():
    assert B._make_bin_labels([1.5, 3.0], 3) == ["(-∞, 1.5]", "(1.5, 3]", "(3, +∞)"]
    assert B._make_bin_labels([1.5, 3.0], 3, 2) == ["(-∞, 1.50]", "(1.50, 3.00]", "(3.00, +∞)"]
    assert B._make_bin_labels([], 1) == ["(-∞, +∞)"]
    assert B._make_bin_labels([1, 2], 2) == ["(-∞, 1]", "(1, +∞)"]
    assert B._make_bin_labels([1, 2], 0) == []
    with pytest.raises(IndexError):
        B._make_bin_labels([1, 2], 5)


@pytest.mark.parametrize("edge, decimals, room, text", [
    (0.2769145841971027, None, [0.27, 0.28], "0.27691458"),  # no training value between: 8 digits
    (0.2769145841971027, None, [0.2769145841971027, 0.28], "0.2769145841971027"),  # 0.27691458 is below a tie
    (0.6000000000000001, None, [0.6000000000000001, 0.7000000000000001], "0.6000000000000001"),
    (0.6000000000000001, None, None, "0.6000000000000001"),  # no training values known: the cut itself
    (1.5, None, None, "1.5"), (3.75, 2, [3.0, 4.0], "3.75"), (3.7549, 2, [3.7549, 3.76], "3.7549"),
    (3.7549, 2, [3.7, 3.76], "3.75"), (2345678.935, None, [2345678.9, 2345679.0], "2345678.9"),
    (2345678.935, None, [2345678.93, 2345678.94], "2345678.935"),
])
def test_labels_keep_their_cut_points_room(edge, decimals, room, text):
    rooms = [room, [-INF, INF]]
    top = "5000000" if decimals is None else "5000000.00"
    assert B._bin_label([edge, 5e6], 1, 3, decimals, rooms) == f"({text}, {top}]"
    assert B._make_bin_labels([edge, 5e6], 3, decimals, room=rooms)[:2] == [f"(-∞, {text}]", f"({text}, {top}]"]


def test_final_labels_of_records_without_training_values():
    table = normal_table([0, 1, 2], [-1.0, 0.0, 1.0])
    records = {"loaded": numeric_record([0.1 + 0.2, 1.5], table),
               "fitted": numeric_record([0.1 + 0.2, 1.5], table, edge_room=[[0.25, 0.5], [1.0, 2.0]]),
               "edited": numeric_record([0.35, 1.5], table, edge_room=[[0.25, 0.3], [1.0, 2.0]]),
               # a training value at 0.3000000002 is now below the cut: "0.3" would put it above
               "edited past its room": numeric_record([0.3000000049, 1.5], table,
                                                      edge_room=[[0.3, 0.3000000002], [1.0, 2.0]])}
    labels = {f: t["bin_label"].tolist() for f, t in loaded(records).get_final_bins().items()}
    assert labels == {"loaded": ["(-∞, 0.30000000000000004]", "(0.30000000000000004, 1.5]", "(1.5, +∞)"],
                      "fitted": ["(-∞, 0.3]", "(0.3, 1.5]", "(1.5, +∞)"],
                      "edited": ["(-∞, 0.35]", "(0.35, 1.5]", "(1.5, +∞)"],
                      "edited past its room": ["(-∞, 0.3000000049]", "(0.3000000049, 1.5]", "(1.5, +∞)"]}
    with pytest.raises(TypeError):
        B._bin_label([1.5], 0, 2, None, (None,))
    with pytest.raises(ValueError, match="one entry per cut point"):
        B._make_bin_labels([1.5, 2.5], 3, room=[None])


@pytest.mark.parametrize("call, exc", [
    (lambda: B._bin_label((1.5,), 0, 2), TypeError),
    (lambda: B._bin_label([1.5], "0", 2), TypeError),
    (lambda: B._make_bin_labels(np.array([1.0]), 2), TypeError),
    (lambda: B._looks_like_interval(1), TypeError),
    (lambda: B._reconstruct_edges(("(-∞, 1]",)), TypeError),
    (lambda: B._bin_label([1, 2], 9, 3), IndexError),
    (lambda: B._bin_label([1.5], 0, 2, -1), ValueError),
])
def test_label_argument_errors(call, exc):
    with pytest.raises(exc):
        call()
    assert B._bin_label([], 0, 1, -1) == "(-∞, +∞)"


@pytest.mark.parametrize("label, ok", [
    ("(-∞, 1.5]", True), ("(3, +∞)", True), ("(-∞, +∞)", True), ("(-inf, 1]", True), ("(1,2)", True),
    ("( 1 , 2 ]", True), (" (1, 2] \n", True), ("(.5, 1.]", True), ("(1e-05, 2E+3]", True), ("(∞, 1]", True),
    ("(-INF, 1]", False), ("(nan, 1]", False), ("[1, 2]", False), ("(1, 2", False), ("(1, 2]x", False),
    ("(1 2]", False), ("A", False), ("A | B", False), ("[Missing]", False), ("[sv=-1]", False),
])
def test_looks_like_interval(label, ok):
    assert B._looks_like_interval(label) is ok


@pytest.mark.parametrize("labels, edges", [
    (["(-∞, 1.5]", "(1.5, 3]", "(3, +∞)"], [1.5, 3.0]),
    (["(-∞, 1.5]"], []),
    (["A", "B", "C"], []),
    (["(-∞, 1]", "weird", "(1, 2]", "(2, +∞)"], [1.0, 2.0]),
    (["(1, 2)", "(2, 3]", "x"], [3.0]),
    (["(-∞, 1.2345679e+08]", "(1.2345679e+08, +∞)"], [123456790.0]),
])
def test_reconstruct_edges(labels, edges):
    assert B._reconstruct_edges(labels) == edges


def test_reconstructed_negative_zero_keeps_its_sign():
    (e,) = B._reconstruct_edges(B._make_bin_labels([-0.0], 2))
    assert e == 0 and math.copysign(1, e) == -1


@pytest.mark.parametrize("label, value", [
    ("3", 3), ("3.0", 3), ("007", 7), (" 7 ", 7), ("2.5", 2.5), ("1e3", 1000), ("-0", 0), ("abc", "abc"),
    ("", ""), ("inf", "inf"), ("nan", "nan"), ("1e400", "1e400"), (2.0, 2), (None, "None"),
])
def test_infer_cat_value(label, value):
    out = B._infer_cat_value(label)
    assert out == value and type(out) is type(value)


# ---------------------------------------------------------------- final bin tables


def test_final_bins_of_a_fitted_binner(scored):
    b, df = scored
    before = {k: v["woe_table"].copy() for k, v in b._results.items()}
    tables = b.get_final_bins()
    assert list(tables) == ["x", "c"]
    x = tables["x"]
    assert list(x.columns) == FINAL_COLS and list(x.index) == list(range(len(x)))
    rec = b._results["x"]
    k = len(rec["woe_table"])
    assert x["bin_no"].tolist() == list(range(1, len(x) + 1))
    assert x["bin_label"].tolist()[:k] == B._make_bin_labels(rec["edges"], len(rec["edges"]) + 1)
    assert x["bin_label"].tolist()[k:] == ["[Missing]", "[sv=-999]"]
    assert x["is_special"].tolist() == [False] * k + [True, True]
    assert x["n"].sum() == len(df) and x["pct_n"].sum() == pytest.approx(1.0)
    assert x["cumiv"].iloc[k - 1] == rec["woe_table"]["iv"].sum()
    assert x["cumiv"].iloc[-1] == round(x["iv"].sum(), 6)
    base = df["y"].mean()
    assert x["lift"].tolist() == [round(r / base, 4) for r in x["bad_rate"]]
    c = tables["c"]
    assert c["bin_label"].tolist() == ["'7'", "A", "B", "C", "[Missing]"]  # the text "7", quoted: no number
    # the tables are new objects: changing them does not reach the binner or a later call
    x.loc[0, "woe"] = 99.0
    for feat, table in before.items():
        pd.testing.assert_frame_equal(b._results[feat]["woe_table"], table)
    pd.testing.assert_frame_equal(b.get_final_bins()["c"], c)


def test_final_bins_numbering_shares_and_lift():
    table = normal_table([0, 1], [-0.5, 0.5], n=[60, 30], bad=[6, 9])
    sv = sv_table([("[sv=-1]", -1, 0.2, 10, 3, 7)])
    b = loaded({"x": numeric_record([5.0], table, sv)})
    b._bad_rate = 0.2
    t = b.get_final_bins()["x"]
    assert t["bin_no"].tolist() == [1, 2, 3]
    assert t["pct_n"].tolist() == [0.6, 0.3, 0.1]
    assert t["lift"].tolist() == [round(0.1 / 0.2, 4), round(0.3 / 0.2, 4), round(0.3 / 0.2, 4)]
    assert t["bin_label"].tolist() == ["(-∞, 5]", "(5, +∞)", "[sv=-1]"]
    # a binner that was never fitted takes the table's own bad rate as the base
    del b._bad_rate
    t = b.get_final_bins()["x"]
    assert t["lift"].tolist() == [round(r / (18 / 100), 4) for r in t["bad_rate"]]


def test_final_bins_special_rows_only_and_zero_base():
    empty = normal_table([], [])
    sv = sv_table([("[Missing]", "__nan__", 0.0, 10, 0, 10), ("[sv=-1]", -1, 0.0, 0, 0, 0)])
    sv["bad_rate"] = 0.0
    t = loaded({"x": numeric_record([], empty, sv)}).get_final_bins()["x"]
    assert t["bin_no"].tolist() == [1, 2]
    assert t["cumiv"].tolist() == [0.005, 0.01]
    assert t["lift"].tolist() == [0.0, 0.0]          # no bad at all: base eps, bad rate 0


def test_final_bins_label_every_bin_of_a_table_with_an_empty_bin():
    # bins 0 and 2 held rows, bin 1 (between the cut points) did not
    table = normal_table([0, 2], [-0.4, 0.6])
    t = loaded({"x": numeric_record([1.0, 2.0], table)}).get_final_bins()["x"]
    assert t["bin_label"].tolist() == ["(-∞, 1]", "(2, +∞)"]
    assert t["bin_no"].tolist() == [1, 3]


def test_final_bins_repair_tables_before_the_lift():
    table = normal_table([0, 1], [-0.5, 0.5], n=[50, 50], bad=[5, 20]).drop(columns=["bad_rate", "good"])
    table.loc[1, "pct_good"] = np.nan
    sv = sv_table([("[sv=-1]", -1, 0.1, 10, 1, 9)])
    b = loaded({"x": numeric_record([3.0], table, sv)})
    b._bad_rate = 0.25
    t = b.get_final_bins()["x"]
    assert t["good"].tolist() == [0, 0, 9]
    assert t["bad_rate"].tolist() == [5 / (5 + 1e-6), 20 / (20 + 1e-6), 1 / (10 + 1e-6)]
    assert t["lift"].tolist() == [round(r / 0.25, 4) for r in t["bad_rate"]]
    assert t["pct_bad"].tolist()[:2] == [5 / (25 + 1e-6), 20 / (25 + 1e-6)]
    assert t["pct_good"].tolist() == [0.0, 0.0, 0.1]


def test_final_bins_categorical_without_label_and_not_fitted():
    table = normal_table([1, 0], [0.3, -0.3])
    rec = numeric_record([], table, is_categorical=True)
    t = loaded({"c": rec}).get_final_bins()["c"]
    assert t["bin_label"].tolist() == ["0", "1"] and t["good"].tolist() == [8, 8]
    with pytest.raises(RuntimeError, match=NOT_FITTED):
        B(["x"], "y").get_final_bins()


# ---------------------------------------------------------------- edges and IV summary


def test_bin_edges_and_iv_summary():
    t = normal_table([0], [0.0])
    b = loaded({
        "a": numeric_record([450, np.float64(520), 600, 680], t, iv=0.2),
        "c": numeric_record([], t, iv=0.5, is_categorical=True, sv_table=sv_table([("[Missing]", "__nan__", 0, 1, 0, 1)])),
        "z": numeric_record([], t, iv=float("nan")),
        "d": {k: v for k, v in numeric_record([5], t, iv=0.3).items() if k != "sv_table"},
    })
    edges = b.get_bin_edges()
    assert edges == {"a": [-INF, 450.0, 520.0, 600.0, 680.0, INF], "z": [-INF, INF], "d": [-INF, 5.0, INF]}
    assert all(type(v) is float for v in edges["a"])
    edges["a"].append(1)
    assert b._results["a"]["edges"] == [450, 520, 600, 680]
    s = b.iv_summary
    assert list(s.columns) == ["feature", "iv", "n_bins", "n_sv_bins", "is_monotonic", "is_categorical"]
    assert s["feature"].tolist() == ["c", "d", "a", "z"]
    assert s["n_sv_bins"].tolist() == [1, 0, 0, 0]
    assert s["is_categorical"].tolist() == [True, False, False, False]
    with pytest.raises(AttributeError):
        b.iv_summary = None


def test_edges_and_summary_without_features():
    b = B([], "y").load_woe_bins({})
    assert b.get_bin_edges() == {}
    s = b.iv_summary
    assert s.empty and list(s.columns) == ["feature", "iv", "n_bins", "n_sv_bins", "is_monotonic", "is_categorical"]
    for call in (lambda: B([], "y").get_bin_edges(), lambda: B([], "y").iv_summary):
        with pytest.raises(RuntimeError, match=NOT_FITTED):
            call()


# ---------------------------------------------------------------- applying WOE


def ref_apply(rec, values, default):
    """The lookup one value at a time, straight from the record."""
    sv = {}
    for lab, w in zip(rec["sv_table"].get("bin_label", []), rec["sv_table"].get("woe", [])):
        if lab == "[Missing]":
            sv["__nan__"] = w
        elif lab.startswith("[sv=") and lab.endswith("]"):
            sv[float(lab[4:-1])] = w
    wt = dict(zip(rec["woe_table"]["bin"], rec["woe_table"]["woe"]))
    edges = [float(e) for e in rec["edges"]]
    out = []
    for v in values:
        if v is None or (isinstance(v, float) and math.isnan(v)):
            out.append(sv.get("__nan__", default))
        elif v in sv:
            out.append(sv[v])
        else:
            out.append(wt.get(bisect.bisect_left(edges, v), default))
    return out


def test_apply_woe_matches_a_value_by_value_lookup(scored):
    b, df = scored
    rec = b._results["x"]
    probe = df.copy()
    edges = rec["edges"]
    probe.loc[300:300 + len(edges) - 1, "x"] = edges          # values equal to a cut point
    probe.loc[400, "x"] = -INF
    probe.loc[401, "x"] = INF
    out = b.apply_woe(probe)
    assert out["x_woe"].dtype == np.float64
    assert out["x_woe"].tolist() == ref_apply(rec, probe["x"].tolist(), 0.0)
    # the same values held as Python objects (ints, floats, None) give the same column
    objs = probe["x"].astype(object).where(probe["x"].notna(), None)
    objs = objs.map(lambda v: int(v) if v is not None and math.isfinite(v) and v == int(v) else v)
    assert b.apply_woe(pd.DataFrame({"x": objs}))["x_woe"].tolist() == out["x_woe"].tolist()


def test_apply_woe_numeric_lookups():
    table = normal_table([0, 1, 2], [-1.0, 0.5, 2.0])
    sv = sv_table([("[Missing]", "__nan__", 9.0, 1, 0, 1), ("[sv=-1]", -1, 7.0, 1, 0, 1),
                   ("[sv=abc]", "abc", 5.0, 1, 0, 1), ("[sv=inf]", INF, 4.0, 1, 0, 1), ("[sv=0.5]", 0.5, 3.0, 1, 0, 1)])
    b = loaded({"x": numeric_record([1.0, 5.0], table, sv)})
    data = pd.DataFrame({"x": [1.0, 1.0001, 5.0, 5.5, -1.0, np.nan, INF, -INF, 0.5, 0.0, 3.0]})
    assert b.apply_woe(data)["x_woe"].tolist() == [-1.0, 0.5, 0.5, 2.0, 7.0, 9.0, 4.0, -1.0, 3.0, -1.0, 0.5]
    objs = pd.DataFrame({"x": [-1, None, "abc", "inf", 0, 0.5, 7]}, dtype=object)
    assert b.apply_woe(objs)["x_woe"].tolist() == [7.0, 9.0, 5.0, 4.0, -1.0, 3.0, 2.0]
    with pytest.raises(TypeError):
        b.apply_woe(pd.DataFrame({"x": ["zzz"]}))


def _edit_woe_cell(rec, b):
    rec["woe_table"].loc[1, "woe"] = 40.0


def _replace_woe_column(rec, b):
    rec["woe_table"]["woe"] = rec["woe_table"]["woe"] * 3


def _edit_edge(rec, b):
    rec["edges"][0] = 2.5


def _append_edge(rec, b):
    rec["edges"].append(8.0)
    rec["woe_table"].loc[3] = rec["woe_table"].loc[2].copy()
    rec["woe_table"].loc[3, ["bin", "woe"]] = [3, 30.0]


def _edit_special_woe(rec, b):
    rec["sv_table"].loc[0, "woe"] = 11.0


def _edit_special_label(rec, b):
    rec["sv_table"].loc[1, "bin_label"] = "[sv=9]"


def _drop_special_table(rec, b):
    del rec["sv_table"]


def _new_equal_table(rec, b):
    rec["woe_table"] = rec["woe_table"].assign(woe=[0.0, 0.0, 0.0])


def _own_missing_woe(rec, b):
    rec["missing_woe"] = 6.0


def _binner_missing_woe(rec, b):
    b.missing_woe = 0.125


def _edges_as_array(rec, b):
    rec["edges"] = np.array(rec["edges"])
    rec["edges"][1] = 6.0


def _edges_dtype_reassigned(rec, b):
    rec["edges"] = np.array(rec["edges"])
    b.apply_woe(pd.DataFrame({"x": [1.0]}))
    b.apply_woe(pd.DataFrame({"x": [1.0]}))
    # The same bytes read as other numbers, in place while numpy allows it (2.5 deprecates
    # setting the dtype), else as a view of the same memory.
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", "Setting the dtype on a NumPy array", DeprecationWarning)
        try:
            rec["edges"].dtype = np.int64
        except (AttributeError, TypeError):
            rec["edges"] = rec["edges"].view(np.int64)


def _mask_an_edge(rec, b):
    rec["edges"] = np.ma.MaskedArray(rec["edges"], mask=False)
    b.apply_woe(pd.DataFrame({"x": [1.0]}))
    b.apply_woe(pd.DataFrame({"x": [1.0]}))
    rec["edges"].mask[2] = True  # the cells stay as they are


@pytest.mark.parametrize("edit", [_edit_woe_cell, _replace_woe_column, _edit_edge, _append_edge, _edit_special_woe,
                                  _edit_special_label, _drop_special_table, _new_equal_table, _own_missing_woe,
                                  _binner_missing_woe, _edges_as_array, _mask_an_edge, _edges_dtype_reassigned])
@pytest.mark.filterwarnings("ignore:Warning. converting a masked element to nan:UserWarning")
def test_apply_woe_after_the_fitted_tables_change(edit):
    """Repeated calls reuse what they read from the records only while the records are unchanged."""
    table = normal_table([0, 1, 2], [-1.0, 0.5, 2.0])
    sv = sv_table([("[Missing]", "__nan__", 9.0, 1, 0, 1), ("[sv=-1]", -1, 7.0, 1, 0, 1)])
    # Values above 7 fall in bin 3, which the table lacks: they take the default WOE.
    b = loaded({"x": numeric_record([1.0, 5.0, 7.0], table, sv)}, missing_woe=-0.25)
    data = pd.DataFrame({"x": [0.0, 1.0, 2.0, 3.0, 5.5, 9.0, -1.0, 7.5, np.nan, 6.5]})
    before = b.apply_woe(data)["x_woe"].tolist()
    assert b.apply_woe(data)["x_woe"].tolist() == before
    edit(b._results["x"], b)
    # A binner rebuilt from copies of the edited records reads everything afresh.
    fresh = loaded({"x": {k: (v.copy() if hasattr(v, "copy") else v) for k, v in b._results["x"].items()}},
                   missing_woe=b.missing_woe)
    expected = fresh.apply_woe(data)["x_woe"].tolist()
    assert expected != before
    assert b.apply_woe(data)["x_woe"].tolist() == expected
    assert b.apply_woe(data.iloc[:1])["x_woe"].tolist() == expected[:1]


def test_apply_woe_after_a_table_changes_while_the_record_is_read():
    """A table edited while apply_woe reads the record (here by an edge's own float(), as
    another thread could at that moment) is read as it stands on the next call."""
    table = normal_table([0, 1, 2], [-1.0, 0.5, 2.0])
    sv = sv_table([("[sv=-1]", -1, 7.0, 1, 0, 1)])
    rec = numeric_record([1.0, 5.0], table, sv)
    b = loaded({"x": rec})

    class EditingEdge:
        def __float__(self):
            rec["edges"][0] = 1.0
            rec["sv_table"].loc[0, "woe"] = 55.0
            return 1.0

    rec["edges"][0] = EditingEdge()
    data = pd.DataFrame({"x": [-1.0, 3.0]})
    assert b.apply_woe(data)["x_woe"].tolist() == [7.0, 0.5]
    assert b.apply_woe(data)["x_woe"].tolist() == [55.0, 0.5]


@pytest.mark.parametrize("edges, bins, rec_missing, expected", [
    ([1.0, 5.0], [0, 2], None, [-1.0, -0.25, 2.0, -0.25]),     # empty middle bin: the binner's default
    ([1.0, 5.0], [0, 2], 0.75, [-1.0, 0.75, 2.0, 0.75]),       # the record's own default wins
    ([], [0], None, [-1.0, -1.0, -1.0, -0.25]),                # one bin: bin 0 for every number
    ([], [], None, [-0.25, -0.25, -0.25, -0.25]),              # no bin at all
])
def test_apply_woe_defaults(edges, bins, rec_missing, expected):
    woes = {0: -1.0, 2: 2.0}
    table = normal_table(bins, [woes[b] for b in bins]) if bins else normal_table([], [])
    extra = {} if rec_missing is None else {"missing_woe": rec_missing}
    b = loaded({"x": numeric_record(edges, table, **extra)}, missing_woe=-0.25)
    assert b.apply_woe(pd.DataFrame({"x": [0.0, 3.0, 9.0, None]}))["x_woe"].tolist() == expected


@pytest.mark.parametrize("dtype", [object, "category"])
def test_apply_woe_categorical(dtype):
    table = pd.DataFrame({"bin": [0, 1, 2], "cat_value": ["1", "2", np.nan], "bin_label": ["1", "2", "A | B"],
                          "cat_members": [["1"], ["2"], ["A", "B"]], "woe": [0.1, 0.2, 0.3]})
    sv = sv_table([("[Missing]", "__nan__", 0.9, 1, 0, 1)])
    b = loaded({"c": numeric_record([], table, sv, is_categorical=True, missing_woe=-0.5)})
    values = ["1", "2", "A", "B", "A | B", "Z", None, "1"]
    data = pd.DataFrame({"c": pd.Series(values, dtype=dtype)})
    assert b.apply_woe(data)["c_woe"].tolist() == [0.1, 0.2, 0.3, 0.3, 0.3, -0.5, 0.9, 0.1]
    mixed = pd.DataFrame({"c": [1, 2.0, "2", np.nan]}, dtype=object)      # 1 finds "1" through its text
    assert b.apply_woe(mixed)["c_woe"].tolist() == [0.1, -0.5, 0.2, 0.9]
    ints = pd.DataFrame({"c": [1, 2, 3]})
    assert b.apply_woe(ints)["c_woe"].tolist() == [0.1, 0.2, -0.5]


@pytest.mark.parametrize("kind", ["float32", "Float64", "Int64", "category", "object"])
def test_apply_woe_column_kinds(kind):
    table = normal_table([0, 1, 2], [-1.0, 0.5, 2.0])
    sv = sv_table([("[Missing]", "__nan__", 9.0, 1, 0, 1), ("[sv=-1]", -1, 7.0, 1, 0, 1)])
    b = loaded({"x": numeric_record([1.0, 5.0], table, sv)})
    values = [-1, 0, 1, 3, 5, 6, None]
    expected = [7.0, -1.0, -1.0, 0.5, 0.5, 2.0, 9.0]
    col = pd.Series(values, dtype=kind) if kind != "float32" else pd.Series(values, dtype="float64").astype(kind)
    assert b.apply_woe(pd.DataFrame({"x": col}))["x_woe"].tolist() == expected
    flags = pd.Series([True, False, None], dtype="boolean")   # True and False read as 1 and 0
    assert b.apply_woe(pd.DataFrame({"x": flags}))["x_woe"].tolist() == [-1.0, -1.0, 9.0]


def test_apply_woe_frames_columns_and_log(caplog):
    table = normal_table([0, 1], [-1.0, 1.0])
    b = loaded({"x": numeric_record([0.0], table), "gone": numeric_record([0.0], table)})
    data = pd.DataFrame({"x_woe": ["old"] * 3, "x": [-1.0, 1.0, 0.0], "k": 1})
    with caplog.at_level(logging.INFO, logger="Velmora.WOE.Stepforge"):
        out = b.apply_woe(data)
    assert [r.getMessage() for r in caplog.records] == ["  [WARN] 'gone' 不在 data 中，跳过"]
    assert out is not data and list(out.columns) == ["x_woe", "x", "k"]
    assert out["x_woe"].tolist() == [-1.0, 1.0, -1.0] and data["x_woe"].tolist() == ["old"] * 3
    out = b.apply_woe(data, "_w", None)
    assert list(out.columns) == ["x_woe", "x", "k", "x_w"]
    assert b.apply_woe(data, suffix="_w", inplace=True) is data and "x_w" in data
    with pytest.raises(TypeError, match="suffix"):
        b.apply_woe(data, suffix=None)
    with pytest.raises(RuntimeError, match=NOT_FITTED):
        B(["x"], "y").apply_woe(data)
    empty = B([], "y").load_woe_bins({})
    plain = pd.DataFrame({"x": [1.0]})
    out = empty.apply_woe(plain)
    assert out is not plain and list(out.columns) == ["x"]


def frame_kinds():
    """Frames whose index, column labels and metadata the WOE columns must leave as they are."""
    base = pd.DataFrame({"x": [-1.0, 1.0, 0.0], "k": ["p", "q", "r"], "z": [3.0, -3.0, np.nan]})
    named = base.rename_axis(columns="cols")
    tagged = base.copy()
    tagged.attrs["source"] = "bureau"
    return {
        "plain": base,
        "repeated labels": base.set_axis([7, 7, 7]),
        "two levels": base.set_axis(pd.MultiIndex.from_tuples([(1, "a"), (1, "b"), (2, "a")], names=["g", "h"])),
        "dates": base.set_axis(pd.date_range("2024-01-01", periods=3, freq="D")),
        "no rows": base.iloc[:0],
        "named labels": named,
        "attrs": tagged,
        "old woe column": base.assign(x_woe="old")[["x_woe", "x", "k", "z"]],
    }


@pytest.mark.parametrize("inplace", [False, True])
@pytest.mark.parametrize("kind", list(frame_kinds()))
def test_apply_woe_frame_is_the_copy_with_one_column_written_per_feature(kind, inplace):
    # The reference writes the columns one at a time into a copy, each feature read
    # from the copy as it stands: "x_woe" is a fitted feature too, and reads the WOE
    # column written for "x".
    b = loaded({"x": numeric_record([0.0], normal_table([0, 1], [-1.0, 1.0])),
                "z": numeric_record([0.0], normal_table([0, 1], [0.25, 0.75]), missing_woe=0.5),
                "x_woe": numeric_record([0.5], normal_table([0, 1], [10.0, 20.0]))})
    data = frame_kinds()[kind]
    if kind == "old woe column":
        # "x_woe" is a fitted feature of the frame: x's WOE column is not written over it.
        given = data.copy()
        with pytest.raises(ValueError, match=r"^the WOE column of 'x' would be written as 'x_woe', over the column "
                                             r"'x_woe' that the call reads: "):
            b.apply_woe(given, inplace=inplace)
        pd.testing.assert_frame_equal(given, data)
        return
    expected = data.copy()
    expected["x_woe"] = np.where(expected["x"] > 0, 1.0, -1.0)
    expected["z_woe"] = np.where(expected["z"].isna(), 0.5, np.where(expected["z"] > 0, 0.75, 0.25))
    expected["x_woe_woe"] = np.where(expected["x_woe"] > 0.5, 20.0, 10.0)
    given = data.copy()
    out = b.apply_woe(given, inplace=inplace)
    assert (out is given) == inplace
    pd.testing.assert_frame_equal(out, expected, check_exact=True, check_freq=True, check_flags=True)
    assert out.attrs == expected.attrs and out.columns.name == expected.columns.name
    if not inplace:
        pd.testing.assert_frame_equal(given, data)


def test_apply_woe_copy_is_independent_of_the_callers_frame():
    # The result shares no writable state with the frame given: writes into either
    # (an existing column, a cell, a WOE column) leave the other as it was.
    b = loaded({"x": numeric_record([0.0], normal_table([0, 1], [-1.0, 1.0]))})
    data = pd.DataFrame({"x": [-1.0, 1.0], "k": [5.0, 6.0]})
    out = b.apply_woe(data)
    out.loc[0, "x"] = 9.0
    out["k"] = 0.0
    pd.testing.assert_frame_equal(data, pd.DataFrame({"x": [-1.0, 1.0], "k": [5.0, 6.0]}))
    data.loc[1, "x"] = 7.0
    data["x_woe"] = 3.0
    assert out["x"].tolist() == [9.0, 1.0] and out["x_woe"].tolist() == [-1.0, 1.0]


def test_apply_woe_reads_the_records_as_they_stand():
    table = normal_table([0, 1], [-1.0, 1.0])
    b = loaded({"x": numeric_record([0.0], table)})
    data = pd.DataFrame({"x": [-1.0, 1.0]})
    assert b.apply_woe(data)["x_woe"].tolist() == [-1.0, 1.0]
    table.loc[1, "woe"] = 3.0                   # the fitted table edited in place
    assert b.apply_woe(data)["x_woe"].tolist() == [-1.0, 3.0]
    b._results["x"]["edges"][0] = 2.0           # and its cut point
    assert b.apply_woe(data)["x_woe"].tolist() == [-1.0, -1.0]


# ---------------------------------------------------------------- loading saved bins


def test_round_trip_gives_identical_woe(scored):
    b, df = scored
    tables = b.get_final_bins()
    fresh = B([], "y").load_woe_bins(tables)
    assert fresh.feature_cols == ["x", "c"]
    assert fresh._results["x"]["edges"] == pytest.approx(b._results["x"]["edges"], rel=1e-12)
    pd.testing.assert_frame_equal(fresh.apply_woe(df), b.apply_woe(df))
    reloaded = fresh.get_final_bins()
    for feat in tables:
        cols = ["bin_no", "bin_label", "n", "bad", "woe", "iv", "is_special"]
        pd.testing.assert_frame_equal(reloaded[feat][cols], tables[feat][cols])


def tied_tenths(rng, n):
    return rng.permutation(np.repeat(np.arange(10) * 0.1, n // 10))  # 0.6000000000000001 among them


def tied_cents(rng, n):
    x = np.round(rng.normal(2.5e6, 30.0, n), 2)  # millions with cents: 9 significant digits
    x[rng.random(n) < 0.2] = np.round(2.5e6 + rng.normal(0, 10), 2)
    return x


def median_imputed(rng, n):
    x = rng.normal(0.3, 1.0, n)
    x[rng.random(n) < 0.4] = np.median(x)
    return x


def tied_float32(rng, n):
    x = rng.normal(0, 1, n).astype(np.float32)
    x[rng.random(n) < 0.3] = np.float32(0.1) * rng.integers(-3, 4)  # 0.1f is 0.10000000149011612
    return x


def label_frame(make, seed, n=2000):
    rng = np.random.default_rng(seed)
    x = make(rng, n)
    r = pd.Series(x).rank(pct=True).to_numpy()
    return pd.DataFrame({"x": x, "y": (rng.random(n) < 0.05 + 0.2 * (r > 0.5) + 0.1 * r).astype(int)})


def label_fit(df, how, decimals):
    b = B(["x"], "y", bin_label_decimals=decimals).fit(df, chi2_binning=how == "chi2")
    if how == "dtree":
        b.refine_dtree(df)
    elif how == "refine_chi2":
        b.refine_chi2(df)
    return b


def via_csv(table):
    buf = io.StringIO()
    table.to_csv(buf, index=False)
    buf.seek(0)
    # pandas 3.1 reads numbers back exactly by default and deprecates the option.
    return pd.read_csv(buf, **({} if PANDAS_3 else {"float_precision": "round_trip"}))


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("decimals", [None, 2])
@pytest.mark.parametrize("how", ["fit", "chi2", "dtree", "refine_chi2"])
@pytest.mark.parametrize("make", [tied_tenths, tied_cents, median_imputed, tied_float32])
def test_saved_bins_score_every_training_value_as_fitted(make, how, decimals, seed):
    df = label_frame(make, seed)
    b = label_fit(df, how, decimals)
    fitted = b.apply_woe(df)["x_woe"]
    table = b.get_final_bins()["x"]
    for saved in (table, via_csv(table)):
        fresh = B([], "y", bin_label_decimals=decimals).load_woe_bins({"x": saved})
        pd.testing.assert_series_equal(fresh.apply_woe(df)["x_woe"], fitted)
        assert fresh.get_final_bins()["x"]["bin_label"].tolist() == table["bin_label"].tolist()
    # A cut point is written in full only where the short text would move a training value.
    edges = b._results["x"]["edges"]
    texts = [re.search(r", (\S+)\]$", label).group(1) for label in table["bin_label"][:len(edges)]]
    spec = ".8g" if decimals is None else f".{decimals}f"
    for e, text, (lo, hi) in zip(edges, texts, edge_room(df["x"], edges)):
        short = format(e, spec)
        assert text == short or (text == repr(e) and not lo <= float(short) < hi), (e, text)


def test_a_median_cut_is_written_in_full():
    rng = np.random.default_rng(1)
    x = rng.normal(0.3, 1.0, 2000)
    x[rng.random(2000) < 0.4] = np.median(x)
    df = pd.DataFrame({"x": x, "y": (rng.random(2000) < 0.10 + 0.25 * (x > 0.3)).astype(int)})
    b = B(["x"], "y").fit(df)
    labels = b.get_final_bins()["x"]["bin_label"].tolist()
    assert "(0.108801, 0.2769145841971027]" in labels and "(0.2769145841971027, 0.48050868]" in labels
    fresh = B([], "y").load_woe_bins(b.get_final_bins())
    assert fresh._results["x"]["edges"][2] == np.median(x)
    pd.testing.assert_frame_equal(fresh.apply_woe(df), b.apply_woe(df))


def text_storage(column, storage):
    """A column of texts as pandas 3 holds it with pyarrow ("pyarrow") or without it ("python");
    None leaves it as it is."""
    if storage is None or column.dtype != object and not isinstance(column.dtype, pd.StringDtype):
        return column
    if not all(isinstance(v, str) or v is None or v != v for v in column):
        return column  # texts among other values stay objects
    return column.astype(pd.StringDtype(storage, na_value=np.nan))


def read_back(table, route, storage=None):
    """A final bin table as load_woe_bins gets it: as it is, pickled, or saved to CSV and read
    back with the arguments that the README gives."""
    if route == "pickle":
        return pickle.loads(pickle.dumps(table))
    if route == "csv":
        table = via_csv(table)
        table["bin_label"] = text_storage(table["bin_label"], storage)
    return table


def has_pyarrow():
    try:
        import pyarrow  # noqa: F401
    except ImportError:
        return False
    return True


STORAGES = [None, "python"] + (["pyarrow"] if has_pyarrow() else []) if PANDAS_3 else [None]
SEPARATED = ["a | b", "a", "b", "c", "a |", "| b", "|", "it's", "'x'", "'NA'", "\"q\"", "(1, 2]", "[Missing]"]
MISSING_WORDS = ["NA", "", "None", "N/A", "null", "nan", "NaN", "<NA>", "#N/A", " ", "x"]
NUMBER_TEXTS = ["007", "12", "7", "x", "NA", "3.0", "1e3", " 7", "nan", "None", "", "7.50", "+7", "-0.0"]


@pytest.mark.parametrize("storage", STORAGES)
@pytest.mark.parametrize("route", ["memory", "csv", "pickle"])
@pytest.mark.parametrize("refine", [False, True])
@pytest.mark.parametrize("categories", [
    NUMBER_TEXTS, SEPARATED, MISSING_WORDS,
    ["1", 1, 2.5, "2.5", 0.1 + 0.2, 1 / 3, "x", "0.30000000000000004"],  # texts beside the numbers they print as
    ["TRUE", "false"],  # read_csv reads a column of these as booleans, which print as True and False
    [3.0, 2.5, -0.0, 1e20, 1e-07, 7.0, 12.5, 0.1 + 0.2],  # floats
    [0.1 + 0.2, 1 / 3, 2.5],  # floats only: a label column of numbers in the file
    [7, 12, -3, 0, 10**20, 5],  # ints
    # values beside the texts they print as, where the text alone would not read back as the value
    [True, "True", False, "False", "x"],
    [math.inf, "inf", -math.inf, "-inf", 1, "1"],
    [2**53 + 1, "9007199254740993", -(2**53) - 1, "-9007199254740993", "x"],
    [pd.Timestamp("2020-01-01"), "2020-01-01 00:00:00", "x"],
    [datetime.date(2020, 1, 1), "2020-01-01", decimal.Decimal("1.10"), "1.10", "x"],
], ids=["number_texts", "separated", "missing_words", "mixed", "truth_words", "float", "float_only", "int",
        "bools_beside_texts", "infinities_beside_texts", "big_ints_beside_texts", "timestamps_beside_texts",
        "dates_and_decimals_beside_texts"])
def test_saved_categories_reload_with_their_woe(categories, refine, route, storage):
    # Fitted, reloaded from get_final_bins() and reloaded from its CSV file, a binner scores
    # every training value alike and reaches the same bin for it, whatever the categories are named.
    rng = np.random.default_rng(11)
    n = 4000
    pick = rng.integers(0, len(categories), n)
    values = [categories[i] for i in pick]
    c = pd.Series(values, dtype=object) if any(not isinstance(v, str) for v in categories) else pd.Series(values)
    df = pd.DataFrame({"c": text_storage(c, storage), "y": (rng.random(n) < 0.05 + 0.03 * pick).astype(int)})
    b = B([], "y", cate_feats=["c"]).fit(df)
    if refine:
        b.refine_cate(max_bins=min(4, len(categories) - 1))
    tables = b.get_final_bins()
    assert not refine or any(len(m) > 1 for m in b._results["c"]["woe_table"]["cat_members"])  # groups
    fresh = B([], "y").load_woe_bins({"c": read_back(tables["c"], route, storage)})
    pd.testing.assert_frame_equal(fresh.apply_woe(df), b.apply_woe(df))
    assert (df["c"].map(B._cat_to_bin_map(fresh._results["c"])).tolist()
            == df["c"].map(B._cat_to_bin_map(b._results["c"])).tolist())
    members = [m for ms in fresh._results["c"]["woe_table"]["cat_members"] for m in ms]
    assert sorted(map(repr, members)) == sorted(map(repr, b._results["c"]["categories"]))
    # A reloaded binner writes the labels it read.
    assert fresh.get_final_bins()["c"]["bin_label"].tolist() == tables["c"]["bin_label"].tolist()


def via_file(table, folder):
    """A final bin table saved with to_csv to a file and read back as the README says."""
    path = folder / "bins.csv"
    table.to_csv(path, index=False)
    return pd.read_csv(path, **({} if PANDAS_3 else {"float_precision": "round_trip"}))


def refit_and_reload(values, storage=None, refine=False):
    """Fits the categorical feature "c" of `values` (a target made from each value's place),
    then returns the fitted binner, the training frame and the frames its saved table gives
    back through get_final_bins(), a CSV file and a pickle; None for a refused feature."""
    n = len(values)
    c = pd.Series(values, dtype=object)
    try:
        c = text_storage(c, storage)
    except UnicodeEncodeError:
        pass  # a lone surrogate, which pyarrow's str cannot hold: the texts stay objects
    pick = pd.Series([repr(v) for v in values]).factorize()[0]
    df = pd.DataFrame({"c": c, "y": ((np.arange(n) * 7 + pick * 3) % (5 + pick % 4) == 0).astype(int)})
    df.loc[df.index[:2], "y"] = [0, 1]
    b = B([], "y", cate_feats=["c"]).fit(df)
    if "c" not in b._results:
        return b, df, None
    if refine and len(b._results["c"]["categories"]) > 2:
        b.refine_cate(max_bins=2)
        n_bins = b._results["c"]["n_bins"]
        assert n_bins == 2  # clustered, not left out with a logged failure
    table = b.get_final_bins()["c"]
    with tempfile.TemporaryDirectory() as folder:
        saved = {"memory": table, "file": via_file(table, pathlib.Path(folder)),
                 "pickle": pickle.loads(pickle.dumps(table))}
    return b, df, saved


def assert_reloads_as_fitted(b, df, saved):
    fitted = b.apply_woe(df)["c_woe"]
    for route, table in saved.items():
        fresh = B([], "y").load_woe_bins({"c": table})
        pd.testing.assert_series_equal(fresh.apply_woe(df)["c_woe"], fitted, obj=route)


@pytest.mark.parametrize("storage", STORAGES)
@pytest.mark.parametrize("member, label", [
    ("x\r", "'x\\r'"), ("\r", "'\\r'"), ("x\0", "'x\\x00'"), ("a\r\nb", "'a\\r\\nb'"),
    ("x\ud800", "'x\\ud800'"), ("\udfff y", "'\\udfff y'"),
], ids=["carriage_return", "carriage_return_alone", "nul", "line_break_pair", "surrogate", "surrogate_first"])
@pytest.mark.parametrize("refine", [False, True])
def test_members_a_csv_file_does_not_give_back_are_written_in_quotes(member, label, storage, refine):
    # to_csv leaves a bare carriage return unquoted (read_csv breaks the row there), read_csv
    # ends a cell at a NUL, and no UTF-8 file holds a lone surrogate: such members are
    # written as repr() writes them and read back from the file to themselves, also where
    # the categories are clustered into bins of several.
    values = [member] * 50 + ["b"] * 50 + ["c"] * 50
    b, df, saved = refit_and_reload(values, storage, refine)
    assert saved is not None
    assert any(label in t.split(" | ") for t in saved["memory"]["bin_label"])
    assert saved["file"]["bin_label"].tolist() == saved["memory"]["bin_label"].tolist()
    assert_reloads_as_fitted(b, df, saved)


@pytest.mark.parametrize("values", [
    [0, False, "a"], [1, True, 2], [5, 5 + 0j, "a"], [1, 1.0, "a"], [decimal.Decimal("2.5"), 2.5, "a"],
    [np.uint64(2**64 - 1), 0.2, "a"], [0.2, np.uint64(2**64 - 1)],  # not turned into floats
    [2**64 - 1, float(2**64)],  # an int beside the float it rounds to
    [np.True_, 10**20, "a"],  # numpy's bool cannot be compared with an int too large for C's long
], ids=repr)
def test_values_pandas_counts_alike_reload_where_their_label_reads_back_as_the_value(values):
    # The category pandas makes of equal values is its first value: its label reads back to
    # that value, which every row of the category finds by value.
    b, df, saved = refit_and_reload(values * 40)
    assert saved is not None
    assert_reloads_as_fitted(b, df, saved)


@pytest.mark.parametrize("values, first, second", [
    ([False, 0, "a"], "0", "False"), ([True, 1, "a"], "1", "True"), ([5 + 0j, 5, "a"], "5", "(5+0j)"),
    ([decimal.Decimal("1.10"), decimal.Decimal("1.1"), "a"], "Decimal('1.1')", "Decimal('1.10')"),
    ([1 + 2j, "(1+2j)", "a"], "(1+2j)", "'(1+2j)'"),
    ([datetime.time(12, 0), "12:00:00"], "datetime.time(12, 0)", "'12:00:00'"),
    ([pd.Timedelta(1, "s"), "0 days 00:00:01"], "Timedelta('0 days 00:00:01')", "'0 days 00:00:01'"),
], ids=["False_and_0", "True_and_1", "complex_and_int", "decimals", "complex_and_text", "time_and_text", "timedelta_and_text"])
def test_values_that_labels_cannot_tell_apart_are_refused_at_the_fit(values, first, second, caplog):
    # Two values that pandas counts as one category where the label reads back to the one
    # alone (False with 0), or two categories whose labels read back alike (a complex number
    # and its text): the feature is refused naming both, never saved to score 0.0 or to
    # share one bin after the reload.
    caplog.set_level(logging.INFO, logger="Velmora.WOE.Stepforge")
    b, df, saved = refit_and_reload(values * 40)
    assert saved is None and "c" not in b._results
    message = f"特征 'c' 的取值 {first} 与 {second} 无法由分箱标签区分：保存的分箱读回后二者不能各归其箱。请先把该列的取值统一为一种类型"
    assert f"  ✗ c: 拟合失败 — {message}" in [r.getMessage() for r in caplog.records]
    with pytest.raises(ValueError) as err:
        b._categorical_fit_one(df, "c")
    assert str(err.value) == message


MEMBERS = st.one_of(
    # members that earlier labels lost, among others
    st.sampled_from(["NA", "", "None", "nan", "True", "1", "a | b", "'x'", "(1, 2]", "[Missing]", "inf", "x\r",
                     "\x00", "\ud800", 0, 1, False, True, 5 + 0j, 1 + 2j, "(1+2j)", decimal.Decimal("1.10"),
                     2**64 - 1, float(2**64), np.uint64(2**64 - 1), np.True_, 10**20]),
    st.text(st.characters(exclude_categories=()), max_size=6),  # every code point, surrogates included
    st.booleans(), st.booleans().map(np.bool_), st.integers(), st.integers(0, 2**64 - 1).map(np.uint64),
    st.floats(allow_nan=False), st.complex_numbers(allow_nan=False, allow_infinity=False),
    st.decimals(allow_nan=False, places=3), st.dates(), st.datetimes().map(pd.Timestamp),
)


@pytest.mark.parametrize("storage", STORAGES)
@settings(suppress_health_check=[HealthCheck.too_slow])
@given(members=st.lists(MEMBERS, min_size=1, max_size=6), refine=st.booleans())
def test_any_members_reload_as_fitted_or_are_refused(members, refine, storage):
    # Whatever the members, a fitted feature scores every training row alike after the reload
    # through get_final_bins(), a CSV file read as the README says and a pickle; the one
    # refusal is that of values its labels cannot tell apart.
    b, df, saved = refit_and_reload([members[i % len(members)] for i in range(20 * len(members))], storage, refine)
    if saved is None:
        with pytest.raises(ValueError, match="无法由分箱标签区分"):
            b._categorical_fit_one(df, "c")
        return
    assert_reloads_as_fitted(b, df, saved)


@pytest.mark.parametrize("route", ["memory", "csv"])
def test_a_category_holding_the_separator_keeps_its_own_bin(route):
    c = ["a | b"] * 100 + ["a"] * 100 + ["b"] * 100 + ["c"] * 100
    y = [1] * 10 + [0] * 90 + [1] * 30 + [0] * 70 + [1] * 50 + [0] * 50 + [1] * 20 + [0] * 80
    d = pd.DataFrame({"c": c, "y": y})
    b = B([], "y", cate_feats=["c"]).fit(d)
    table = b.get_final_bins()["c"]
    assert table["bin_label"].tolist() == ["a", "'a | b'", "b", "c"]
    r = B([], "y").load_woe_bins({"c": read_back(table, route)})
    assert r._results["c"]["woe_table"]["cat_members"].tolist() == [["a"], ["a | b"], ["b"], ["c"]]
    woe = r.apply_woe(pd.DataFrame({"c": ["a", "a | b"]}))["c_woe"]
    assert woe.round(4).tolist() == [0.1221, -1.2278]


class TextSubclass(str):
    pass


@pytest.mark.parametrize("route", ["memory", "csv"])
@pytest.mark.parametrize("kind", [np.str_, TextSubclass])
def test_categories_held_as_str_subclasses_are_labelled_as_their_texts(kind, route):
    # numpy's str_ (as a list comprehension over a numpy array gives) and other str subclasses
    # are written as the texts they hold, quoted where the text needs it.
    names = ["NA", "1", "a | b", "x"]
    pick = np.random.default_rng(5).integers(0, len(names), 2000)
    df = pd.DataFrame({"c": pd.Series([kind(names[i]) for i in pick], dtype=object),
                       "y": (np.random.default_rng(6).random(2000) < 0.05 + 0.1 * pick).astype(int)})
    b = B([], "y", cate_feats=["c"]).fit(df)
    table = b.get_final_bins()["c"]
    assert [(type(label), label) for label in table["bin_label"]] == [
        (str, "'1'"), (str, "'NA'"), (str, "'a | b'"), (str, "x")]
    fresh = B([], "y").load_woe_bins({"c": read_back(table, route)})
    pd.testing.assert_frame_equal(fresh.apply_woe(df), b.apply_woe(df))


@pytest.mark.parametrize("members, label", [
    (["1"], "'1'"), ([1], "1"), ([2.5], "2.5"), (["2.5"], "'2.5'"), ([0.1 + 0.2], "0.30000000000000004"),
    (["NA"], "'NA'"), ([""], "''"), (["None"], "'None'"), (["nan"], "'nan'"), (["007"], "'007'"),
    (["a | b"], "'a | b'"), (["a |", "| b"], "'a |' | '| b'"), (["|", "x"], "'|' | x"),
    (["it's"], "it's"), (["'x'"], '"\'x\'"'), (["(1, 2]"], "'(1, 2]'"), (["a", "NA", 7], "a | 'NA' | 7"),
    (["TRUE"], "'TRUE'"), (["false", "tRuE"], "'false' | 'tRuE'"), (["True", "False"], "True | False"),
    (["x\ny"], "x\ny"), (["'NA' | \"1\""], "'\\'NA\\' | \"1\"'"),
    # a value beside the text it prints as: the value unquoted, the text in quotes
    ([True, "True"], "True | 'True'"), (["False", False], "'False' | False"), ([math.inf, "inf"], "inf | 'inf'"),
    ([2**53 + 1, "9007199254740993"], "9007199254740993 | '9007199254740993'"),
    ([pd.Timestamp("2020-01-01"), "2020-01-01 00:00:00"], "2020-01-01 00:00:00 | '2020-01-01 00:00:00'"),
    ([datetime.date(2020, 1, 1), "2020-01-01"], "2020-01-01 | '2020-01-01'"),
    (["1.10", decimal.Decimal("1.10")], "'1.10' | 1.10"),
])
def test_category_labels_name_their_members(members, label):
    table = pd.DataFrame({"bin": [0], "cat_value": [members[0] if len(members) == 1 else np.nan],
                          "cat_members": [members], "bin_label": ["stale"], "n": [10], "bad": [2], "good": [8],
                          "bad_rate": [0.2], "pct_bad": [1.0], "pct_good": [1.0], "woe": [0.5], "iv": [0.0]})
    b = loaded({"c": {"edges": [], "woe_table": table, "sv_table": pd.DataFrame(), "iv": 0.0,
                      "is_monotonic": True, "n_bins": 1, "is_categorical": True, "categories": members}})
    final = b.get_final_bins()["c"]
    assert final["bin_label"].tolist() == [label]
    got = B([], "y").load_woe_bins({"c": final})._results["c"]["woe_table"]["cat_members"][0]
    assert [(type(m), m) for m in got] == [(type(m), m) for m in members]


@pytest.mark.parametrize("labels, dtype, row", [
    ([None, "b"], object, "第 1 行（索引 5）"), (["a", np.nan], object, "第 2 行（索引 6）"),
    (["a", "b", None], "string", "第 3 行（索引 7）"), (["(-∞, 1]", None], object, "第 2 行（索引 6）"),
])
def test_a_missing_label_is_refused_by_feature_and_row(labels, dtype, row):
    # An empty cell, as read_csv gives for "NA" in a table saved elsewhere, names no bin; a
    # special row's label is not read.
    k = len(labels)
    table = pd.DataFrame({"bin_label": pd.array(labels + [None], dtype=dtype), "n": 10, "bad": 2,
                          "woe": np.linspace(-1, 1, k + 1), "iv": 0.0, "is_special": [False] * k + [True]},
                         index=range(5, 6 + k))
    b = B([], "y").load_woe_bins({"x": pd.DataFrame({"bin_label": ["(-∞, +∞)"], "n": 1, "bad": 0, "woe": 0.3,
                                                      "iv": 0.0})})
    before = b._results
    with pytest.raises(ValueError) as err:
        b.load_woe_bins({"c": table})
    assert str(err.value) == f"特征 'c' 的分箱表{row}的 bin_label 缺失，无法读取该箱"
    assert b._results is before and list(b._results) == ["x"]


@pytest.mark.parametrize("label, why", [(np.nan, "缺失"), (None, "缺失"), (5, "不是文本"), (-999.0, "不是文本")])
def test_a_special_row_label_that_is_no_text_is_refused_by_feature_and_row(label, why):
    # A saved table read back with an empty or numeric cell where a special row's "[sv=...]" stood names no
    # special value: refused by feature and row (apply_woe failed in Python's words), where the text loads
    # and scores the special value with its row's WOE.
    def table(special_label):
        return pd.DataFrame({"bin_label": pd.array(["(-∞, +∞)", special_label], dtype=object), "n": 10, "bad": 2,
                             "woe": [0.25, -0.75], "iv": 0.0, "is_special": [False, True]}, index=[3, 4])
    b = B([], "y", special_values=[-999])
    b.load_woe_bins({"x": table("[sv=-999]")})
    assert b.apply_woe(pd.DataFrame({"x": [-999.0, 1.0]}))["x_woe"].tolist() == [-0.75, 0.25]
    before = b._results
    with pytest.raises(ValueError) as err:
        b.load_woe_bins({"x": table(label)})
    assert str(err.value) == f"特征 'x' 的分箱表第 2 行（索引 4）的 bin_label {why}，无法读取该特殊值箱"
    assert b._results is before


@pytest.mark.parametrize("label, members", [
    ("7 | 12 | -3", [7, 12, -3]), ("3.0 | 2.5 | -0.0 | 1e+20", [3.0, 2.5, -0.0, 1e20]),
    ("007 | 1e3 |  7 | 7.50 | +7", ["007", "1e3", " 7", "7.50", "+7"]), ("NA | nan | None | ", ["NA", "nan", "None", ""]),
    # quotes that only quoting would not have written read as they stand
    ("'x' | \"y\" | 'a | it's | 'NA", ["'x'", '"y"', "'a", "it's", "'NA"]),
    ('"a | b" | \'\\x41\'', ['"a', 'b"', "'\\x41'"]),  # quotes that repr() would not write
    # a text in quotes that reads back unquoted is that text only beside the value it spells
    ("'True' | x | 'inf' | '7'", ["'True'", "x", "inf", "7"]), ("True | 'True'", [True, "True"]),
    ("'False' | False | '2020-01-01 00:00:00'", ["False", False, "'2020-01-01 00:00:00'"]),
    ("-inf | '-inf' | 9007199254740993 | '9007199254740993'", [-math.inf, "-inf", 2**53 + 1, "9007199254740993"]),
    ("2020-01-01 00:00:00 | '2020-01-01 00:00:00'", [pd.Timestamp("2020-01-01"), "2020-01-01 00:00:00"]),
    ("inf | x | 7 | \"'7'\"", ["inf", "x", 7, "'7'"]),  # a value's text alone stays text
    ("a b | 'a b' | 'True' | \"True\"", ["a b", "'a b'", "'True'", '"True"']),  # no value spelled so
    # as saved before, where a value and its text shared one label: each piece stays the text
    ("True | True | 'inf' | 'inf' | 2020-01-01 | 9007199254740993",
     ["True", "True", "inf", "inf", "2020-01-01", "9007199254740993"]),
])
def test_loaded_members_are_numbers_only_where_they_print_as_the_label(label, members):
    table = pd.DataFrame({"bin_label": [label, "other"], "n": 1, "bad": 0, "woe": [0.1, 0.2], "iv": 0.0})
    got = B([], "y").load_woe_bins({"c": table})._results["c"]["woe_table"]["cat_members"][0]
    assert [(m, type(m), math.copysign(1, m) if isinstance(m, float) else 0) for m in got] == \
        [(m, type(m), math.copysign(1, m) if isinstance(m, float) else 0) for m in members]


def test_load_final_table():
    table = pd.DataFrame({
        "bin_no": [1, 3, 4, 5], "bin_label": ["(-∞, 1.5]", "(1.5, 3]", "(3, +∞)", "[sv=-1]"],
        "n": [10, 20, 30, 5], "bad": [1, 4, 9, 2], "woe": [-0.5, 0.1, 0.7, 0.3], "iv": [0.01, 0.02, 0.03, 0.004],
        "is_special": [0, 0, 0, 1], "extra": list("abcd"),
    }, index=[7, 8, 9, 10])
    b = B(["x"], "y", missing_woe=5.0).load_woe_bins({"x": table})
    rec = b._results["x"]
    assert list(rec) == ["edges", "woe_table", "sv_table", "iv", "missing_woe", "is_monotonic", "n_bins"]
    assert rec["edges"] == [1.5, 3.0] and rec["n_bins"] == 3 and rec["missing_woe"] == 0.0
    assert rec["iv"] == round(0.064, 6) and rec["is_monotonic"] is True
    wt = rec["woe_table"]
    assert wt["bin"].tolist() == [0, 1, 2] and list(wt.index) == [0, 1, 2]
    assert list(wt.columns) == list(table.columns) + ["bin"]
    assert rec["sv_table"]["bin_label"].tolist() == ["[sv=-1]"] and list(rec["sv_table"].index) == [3]
    # loaded features take the record's default, not the binner's
    assert b.apply_woe(pd.DataFrame({"x": [-1, 2.0, None]}))["x_woe"].tolist() == [0.3, 0.1, 0.0]
    assert table.index.tolist() == [7, 8, 9, 10] and "bin" not in table


def test_load_categorical_and_edge_tables():
    cat = pd.DataFrame({"bin_label": ["A", "B | C", "7"], "n": 1, "bad": 0, "woe": [0.1, 0.2, 0.3], "iv": 0.0})
    no_normal = pd.DataFrame({"bin_label": ["[Missing]"], "n": 1, "bad": 0, "woe": 0.5, "iv": 0.1,
                              "is_special": True})
    missing_as_bin = pd.DataFrame({"bin_label": ["(-∞, 1]", "(1, +∞)", "[Missing]"], "n": 1, "bad": 0,
                                   "woe": [0.1, 0.2, 0.3], "iv": 0.0})
    two_dec = pd.DataFrame({"bin_label": B._make_bin_labels([1.234, 5.678], 3, 2), "n": 1, "bad": 0,
                            "woe": [0.3, 0.2, 0.1], "iv": 0.0})
    b = B([], "y").load_woe_bins({"cat": {"df": cat}, "none": {"bin_df": no_normal, "df": None},
                                  "mb": missing_as_bin, "dec": two_dec})
    c = b._results["cat"]
    assert c["is_categorical"] is True and c["edges"] == [] and c["categories"] == ["A", "B", "C", 7]
    assert c["woe_table"]["cat_members"].tolist() == [["A"], ["B", "C"], [7]]
    assert c["woe_table"]["cat_value"].tolist()[::2] == ["A", 7] and pd.isna(c["woe_table"]["cat_value"][1])
    assert b.apply_woe(pd.DataFrame({"cat": ["C", 7, "7", None]}))["cat_woe"].tolist() == [0.2, 0.3, 0.3, 0.0]
    n = b._results["none"]
    assert (n["edges"], n["n_bins"], n["is_monotonic"], "is_categorical" in n) == ([], 0, True, False)
    assert b._results["mb"]["is_categorical"] is True
    assert b._results["dec"]["edges"] == [1.23, 5.68]


@pytest.mark.parametrize("payload, message", [
    (pd.DataFrame({"bin_label": ["(-∞, +∞)"], "n": 1, "bad": 0, "woe": 0.0}), "特征 'x' 的分箱表缺少列: {'iv'}"),
    ([1, 2], "特征 'x': 不支持的类型 <class 'list'>，期望 DataFrame 或含 woe_map 的 dict"),
    ({"other": 1}, "特征 'x': dict 格式既无 'woe_map' 也无 'bin_df'，无法识别格式"),
])
def test_load_payload_errors(payload, message):
    with pytest.raises(ValueError) as err:
        B([], "y").load_woe_bins({"x": payload})
    assert str(err.value) == message


def test_pipeline_dict_without_table():
    b = B(["a"], "y", special_values=[-1, None]).load_woe_bins(
        {"b": {"edges": [-INF, 1.5, "3.0", np.nan, INF], "woe_map": {0: -0.4, 1: 0.1, 2: 0.7}}, "a": {
            "edges": [-INF, INF], "woe_map": {0: 0.2}, "missing_woe": 0.9, "total_iv": 0.12345678}})
    assert b.feature_cols == ["a", "b"] and list(b._results) == ["b", "a"]
    rec = b._results["b"]
    assert rec["edges"] == [1.5, 3.0] and rec["n_bins"] == 3 and rec["iv"] == 0.0 and rec["is_monotonic"]
    wt = rec["woe_table"]
    assert list(wt.columns) == ["bin", "bin_label", "woe", "n", "bad", "good", "bad_rate", "pct_n", "iv"]
    assert wt["bin_label"].tolist() == ["(-∞, 1.5]", "(1.5, 3]", "(3, +∞)"]
    assert wt["woe"].tolist() == [-0.4, 0.1, 0.7] and wt["n"].tolist() == [0, 0, 0]
    sv = rec["sv_table"]
    assert list(sv.columns) == ["bin_label", "sv", "n", "bad", "good", "bad_rate", "pct_bad", "pct_good", "woe", "iv"]
    assert sv["bin_label"].tolist() == ["[sv=-1]", "[Missing]"] and sv["sv"].tolist() == [-1, "__nan__"]
    assert b._results["a"]["iv"] == 0.123457 and b._results["a"]["sv_table"]["woe"].tolist() == [0.9, 0.9]
    out = b.apply_woe(pd.DataFrame({"a": [5.0, -1, None], "b": [3.0, 3.1, -1]}))
    assert out["a_woe"].tolist() == [0.2, 0.9, 0.9] and out["b_woe"].tolist() == [0.1, 0.7, 0.0]
    assert B([], "y").load_woe_bins({"b": {"edges": [], "woe_map": {}}})._results["b"]["sv_table"].empty


def test_pipeline_dict_with_table():
    bin_df = pd.DataFrame({"b": [0, 1, 2], "n": [10, 20, 30], "nb": [1, 4, 9], "br": [0.1, 0.2, 0.3],
                           "woe": [9, 9, 9], "pct": [0.2, 0.3, 0.5]})
    payload = {"edges": [-INF, 1.5, 3.0, INF], "woe_map": {0: -0.4, 1: 0.1, 2: 0.7}, "bin_df": bin_df}
    b = B([], "y", bin_label_decimals=1).load_woe_bins({"x": payload})
    wt = b._results["x"]["woe_table"]
    assert list(wt.columns) == ["bin", "n", "bad", "bad_rate", "woe", "pct_n", "good", "iv", "bin_label"]
    assert wt["woe"].tolist() == [-0.4, 0.1, 0.7] and wt["good"].tolist() == [0, 0, 0]
    eps = 1e-6
    iv = [(nb / (14 + eps) - eps) * w for nb, w in zip([1, 4, 9], [-0.4, 0.1, 0.7])]
    assert wt["iv"].tolist() == iv and b._results["x"]["iv"] == round(sum(iv), 6)
    assert wt["bin_label"].tolist() == ["(-∞, 1.5]", "(1.5, 3.0]", "(3.0, +∞)"]
    with_iv = dict(payload, bin_df=bin_df.assign(iv=[0.1, 0.2, 0.3]))
    assert B([], "y").load_woe_bins({"x": with_iv})._results["x"]["iv"] == 0.0


@pytest.mark.parametrize("missing_woe, total_iv", [(0.25, 0.5), ("0.25", "0.5")])
def test_pipeline_dict_through_json(scored, missing_woe, total_iv):
    b, df = scored
    wt = b._results["x"]["woe_table"]
    pipeline = {"x": {"edges": b.get_bin_edges()["x"], "woe_map": dict(zip(wt["bin"].tolist(), wt["woe"].tolist())),
                      "missing_woe": missing_woe, "total_iv": total_iv}}
    back = json.loads(json.dumps(pipeline))                  # text keys, -Infinity and Infinity
    fresh = B([], "y", special_values=[-999, None]).load_woe_bins(back)
    rec = fresh._results["x"]
    assert rec["edges"] == b._results["x"]["edges"] and rec["missing_woe"] == 0.25 and rec["iv"] == 0.5
    got, want = fresh.apply_woe(df)["x_woe"], b.apply_woe(df)["x_woe"]
    special = df["x"].isna() | (df["x"] == -999)
    assert got[~special].tolist() == want[~special].tolist() and (got[special] == 0.25).all()


def test_pipeline_text_keys_order_by_number():
    woes = [0.1 * k for k in range(11)]                  # rising with the bin number
    woe_map = {str(k): w for k, w in enumerate(woes)}
    edges = [-INF] + list(range(1, 11)) + [INF]
    b = B([], "y").load_woe_bins({"x": {"edges": edges, "woe_map": woe_map}})
    rec = b._results["x"]
    assert rec["is_monotonic"] is True
    assert rec["woe_table"]["woe"].tolist() == woes
    out = b.apply_woe(pd.DataFrame({"x": [0.5, 2.5, 10.5]}))["x_woe"].tolist()
    assert out == [woes[0], woes[2], woes[10]]


def test_failed_load_changes_nothing(scored):
    b, _ = scored
    before = dict(b._results)
    cols = list(b.feature_cols)
    good = b.get_final_bins()["x"]
    with pytest.raises(ValueError):
        b.load_woe_bins({"new": good, "bad": [1, 2]})
    assert b._results == before and b.feature_cols == cols and b._is_fitted is True
    fresh = B([], "y")
    with pytest.raises(KeyError):
        fresh.load_woe_bins({"a": {"woe_map": {}}})
    assert fresh._results == {} and fresh._is_fitted is False


@pytest.mark.parametrize("arg", [None, type("D", (dict,), {})(), [("a", 1)]])
def test_load_requires_a_plain_dict(arg):
    b = B(["a"], "y")
    with pytest.raises(TypeError, match=r"Argument 'bins_dict' has incorrect type \(expected dict, got") as err:
        b.load_woe_bins(arg)
    assert bool(getattr(err.value, "__notes__", None)) == isinstance(arg, dict)
    assert b._results == {} and b._is_fitted is False and b.feature_cols == ["a"]


def test_load_empty_and_keeps_listed_features(caplog):
    b = B(["a", "c"], "y")
    with caplog.at_level(logging.INFO, logger="Velmora.WOE.Stepforge"):
        assert b.load_woe_bins(bins_dict={}) is b
    assert caplog.records[-1].getMessage() == "[load_woe_bins] 加载完成: 0 个特征"
    assert b._is_fitted is True and b._results == {}
    b.load_woe_bins({"a": {"edges": [], "woe_map": {0: 0.1}}})
    assert b.feature_cols == ["a", "c"] and list(b._results) == ["a"]


@pytest.mark.parametrize("part", ["edge", "woe"])
@pytest.mark.parametrize("gap", [1, 5])
def test_apply_woe_after_a_table_changed_and_set_back_during_a_call(part, gap):
    """A cut point or a WOE cell changed and set back while a cold call reads the record
    (as another thread may at any moment; here collector callbacks at the k-th and a later
    collection of the call) leaves nothing kept that was read from the changed record."""
    data = pd.DataFrame({"x": [0.0, 3.0, 6.0]})

    def case(during):
        table = normal_table([0, 1, 2], [-1.0, 0.5, 2.0])
        rec = numeric_record([1.0, 5.0], table)
        b = loaded({"x": rec})
        if part == "edge":
            edges = rec["edges"]
            was = edges[0]
            writes = (lambda: edges.__setitem__(0, 4.0), lambda: edges.__setitem__(0, was))
        else:
            cells = float_cells(table)
            j = int(np.flatnonzero(cells == 0.5)[0])
            writes = (lambda: cells.__setitem__(j, 9.0), lambda: cells.__setitem__(j, 0.5))
        during(lambda: b.apply_woe(data), *writes)
        assert b.apply_woe(data)["x_woe"].tolist() == [-1.0, 0.5, 2.0]

    there_and_back(case, gap)


@pytest.mark.parametrize("label", ["woe", "bin"])
def test_apply_woe_with_a_repeated_table_label_says_which(label):
    table = normal_table([0, 1, 2], [-1.0, 0.5, 2.0])
    table = pd.concat([table, table[[label]]], axis=1)
    b = loaded({"x": numeric_record([1.0, 5.0], table)})
    with pytest.raises(ValueError, match=f"^column '{label}' is not one column: the frame has 2 columns labelled "
                                         f"'{label}'$"):
        b.apply_woe(pd.DataFrame({"x": [0.0]}))


def test_apply_woe_keeps_no_table_alive_and_a_bounded_amount():
    """Binners dropped after scoring leave neither their tables nor more than a bounded
    amount of what was read from them."""
    import gc
    import tracemalloc
    import weakref

    # A table of 65,536 cells: the bins' rows, then rows of no bin.
    big = pd.concat([normal_table([0, 1, 2], [-1.0, 0.5, 2.0]),
                     normal_table([-1] * 7278, [0.0] * 7278)], ignore_index=True)
    data = pd.DataFrame({"x": [0.0, 3.0, 6.0]})
    gc.collect()
    tracemalloc.start()
    try:
        start = tracemalloc.get_traced_memory()[0]
        gone = []
        for _ in range(60):
            b = loaded({"x": numeric_record([1.0, 5.0], big.copy(deep=True))})
            assert b.apply_woe(data)["x_woe"].tolist() == [-1.0, 0.5, 2.0]
            gone.append(weakref.ref(b._results["x"]["woe_table"]))
            del b
        gc.collect()
        kept = tracemalloc.get_traced_memory()[0] - start
    finally:
        tracemalloc.stop()
    assert [g() for g in gone] == [None] * 60
    assert kept < 40 * 2**20


def test_apply_woe_after_labels_swapped_and_set_back_during_a_call():
    """The WOE table's labels assigned anew and set back (the very index object again)
    while a cold call reads the record leave nothing kept that was read under the other
    labels."""
    data = pd.DataFrame({"x": [0.0, 3.0, 6.0]})

    def case(during):
        table = normal_table([0, 1, 2], [-1.0, 0.5, 2.0])
        b = loaded({"x": numeric_record([1.0, 5.0], table)})
        labels = table.columns
        swapped = ["bad_rate" if c == "woe" else "woe" if c == "bad_rate" else c for c in labels]

        def swap():
            table.columns = swapped

        def back():
            table.columns = labels

        during(lambda: b.apply_woe(data), swap, back)
        assert table.columns is labels
        assert b.apply_woe(data)["x_woe"].tolist() == [-1.0, 0.5, 2.0]

    there_and_back(case, 1)


def test_apply_woe_keeps_no_long_texts_of_dropped_binners_past_the_bound():
    """Binners whose records hold long texts (here a 4 MiB special-value label), each used
    once and dropped, leave no more kept than the store's bound (16 MiB), with a margin."""
    row = pd.DataFrame({"x": [3.0]})

    def run(i):
        sv = sv_table([(big_text(i), -1, 7.0, 1, 0, 1)])
        b = loaded({"x": numeric_record([1.0, 5.0], normal_table([0, 1, 2], [-1.0, 0.5, 2.0]), sv)})
        assert b.apply_woe(row)["x_woe"].tolist() == [0.5]

    assert kept_after(run) < 24 * 2**20


def test_apply_woe_with_a_wrapped_frame_copy_changes_nothing_kept():
    """A wrapper put on pandas.DataFrame.copy (a profiler, an audit hook) that edits what it
    is given and what it returns never reaches what is kept for unchanged records."""
    data = pd.DataFrame({"x": [0.0, 3.0, 6.0, -1.0]})

    def binner():
        sv = sv_table([("[sv=-1]", -1, 7.5, 1, 0, 1)])
        return loaded({"x": numeric_record([1.0, 5.0], normal_table([0, 1, 2], [-1.0, 0.5, 2.0]), sv)})

    expected = binner().apply_woe(data)["x_woe"].tolist()
    b = binner()
    with copies_spoiled():
        b.apply_woe(data)
    assert b._results["x"]["woe_table"]["woe"].tolist() == [-1.0, 0.5, 2.0]
    assert b.apply_woe(data)["x_woe"].tolist() == b.apply_woe(data)["x_woe"].tolist() == expected
