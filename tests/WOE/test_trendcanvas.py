"""Trendcanvas: module setup, WOE tables of binned data, mapped WOE summaries, group alignment and the
analyzer and plotter classes."""
import copy
import importlib.machinery
import inspect
import logging
import math
import os
import pickle
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

from Velmora.WOE import Oddsmap
from Velmora.WOE import Trendcanvas as tc

INF = math.inf
NAN = math.nan
COLS = ["BIN_NUM", "BIN_RANGE", "MIN", "MAX", "N", "AVG_SCORE", "AVG_BAD", "AVG_GOOD", "N_BAD", "N_GOOD",
        "BAD_PCT_PER_BIN", "GOOD_PCT_PER_BIN", "LIFT", "WOE", "IV", "VAR"]
X_BINS = ["(-inf, 1.0]", "(1.0, 2.0]", "(2.0, inf]"]
Y_BINS = ["(-inf, 10.0]", "(10.0, inf]"]


def ref_rows(var, texts, woes):
    k = len(texts)
    rows = {c: [0.1] * k for c in COLS}
    rows.update(BIN_NUM=list(range(1, k + 1)), BIN_RANGE=texts, N=[10] * k, N_BAD=[2] * k, WOE=woes, VAR=[var] * k)
    return pd.DataFrame(rows)[COLS]


REF = pd.concat([ref_rows("x", X_BINS, [-0.5, 0.1, 0.7]), ref_rows("y", Y_BINS, [0.3, -0.3])], ignore_index=True)


@pytest.fixture
def data():
    return pd.DataFrame({
        "x": [0.5, 1.5, 1.7, 3.0, 3.5, 4.0, NAN],
        "y": [5, 5, 20, 20, 20, 5, 5],
        "bad": [1, 0, 1, 0, 0, 1, 0],
        "month": ["m2", "m1", "m1", "m2", "m1", "m2", "m1"],
        "year": [2025, 2024, 2024, 2024, 2024, 2024, 2025],
    })


def hand_table(rows):
    """The per-bin statistics written out from their definitions: rows of (num, range, values, targets)."""
    out = []
    for num, rng, values, targets in rows:
        v = pd.Series(values, dtype="float64")
        t = pd.Series(targets, dtype="float64")
        out.append({"num": num, "range": rng, "MIN": v.min(), "MAX": v.max(), "N": len(values),
                    "AVG_SCORE": v.mean(), "AVG_BAD": (t == 1).sum() / t.count(),
                    "AVG_GOOD": (t == 0).sum() / t.count(), "N_BAD": t.sum(), "N_GOOD": (t == 0).sum()})
    table = pd.DataFrame(out)
    table["BAD_PCT_PER_BIN"] = table["N_BAD"] / table["N_BAD"].sum()
    table["GOOD_PCT_PER_BIN"] = table["N_GOOD"] / table["N_GOOD"].sum()
    table["LIFT"] = table["AVG_BAD"] / table["AVG_BAD"].mean()
    with np.errstate(divide="ignore", invalid="ignore"):
        table["WOE"] = np.log(table["BAD_PCT_PER_BIN"] / table["GOOD_PCT_PER_BIN"])
    table["IV"] = (table["BAD_PCT_PER_BIN"] - table["GOOD_PCT_PER_BIN"]) * table["WOE"]
    return table


def assert_stats(got, expected):
    for col in COLS[2:15]:
        np.testing.assert_allclose(got[col].to_numpy(float), expected[col].to_numpy(float), err_msg=col)


# ---------------------------------------------------------------- module


def test_namespace_signatures_and_palette():
    assert tc.__file__.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES))
    assert tc.__doc__ is None and not hasattr(tc, "__all__")
    public = ["plt", "np", "pd", "logging", "os", "shutil", "FontProperties", "calc_woe", "calc_iv", "mapping_woe",
              "mkdir_if_not_exist", "zhfont", "palette", "plot_woe", "get_woe_table", "get_mapped_woe_summary_single",
              "get_mapped_woe_summary_grp", "get_mapped_woe_summary", "plot_woe_group", "align_bin_num",
              "get_bivar_graph", "WOEPlotter", "WOEAnalyzer"]
    assert [n for n in vars(tc) if not n.startswith("__")] == public
    assert tc.calc_woe is Oddsmap.calc_woe and tc.calc_iv is Oddsmap.calc_iv and tc.mapping_woe is Oddsmap.mapping_woe
    assert tc.palette == {"single_01": ["#0099CC", "#FF6666"], "grey": "#000000", "blue": "#336699",
                          "red_list": ["#CC0033", "#CC3333", "#FF6666"]}
    signatures = {
        "plot_woe": "(woe_df, var_rename=None, to_show=True, save_dir=None, fig_name='var.png')",
        "get_woe_table": "(binning_res, var, dep)",
        "get_mapped_woe_summary_single": "(data, var, ref_woe_table, tgt_name)",
        "get_mapped_woe_summary_grp": "(data, var, ref_woe_table, tgt_name, grp_name=None)",
        "get_mapped_woe_summary": "(data, ref_woe_table, tgt_name, varlist=None, grp_name=None)",
        "plot_woe_group": "(woe_grp_df, grp_name=None, var_rename=None, to_show=True, save_dir=None, "
                          "fig_name='var_group.png')",
        "align_bin_num": "(woe_table, grp_woe_df, grp_name)",
        "get_bivar_graph": "(data, varlist, sep, ref_woe_table, save_dir, group=None, woe_suffix='_woe')",
        "WOEPlotter": "(var_rename=None, to_show=True, save_dir=None, fig_name='var.png', grp_name=None)",
        "WOEAnalyzer": "(ref_woe_table=None, tgt_name=None)",
    }
    assert {n: str(inspect.signature(getattr(tc, n))) for n in signatures} == signatures
    firsts = {"plot_woe": "绘制变量的WOE图。", "get_bivar_graph": "生成双变量分析图表，包括参考WOE图和分组WOE图。",
              "WOEAnalyzer": "WOE分析器类，封装WOE表计算和映射汇总功能。"}
    for n, first in firsts.items():
        assert getattr(tc, n).__doc__.startswith(first)
    assert pickle.loads(pickle.dumps(tc.get_bivar_graph)) is tc.get_bivar_graph
    with pytest.raises(TypeError):
        tc.plot_woe_group(REF, "g", None, False, None, "f.png", "extra")


def test_font_sits_in_the_package_root_and_covers_chinese_and_latin():
    path = tc.zhfont.get_file()
    assert path == os.path.join(os.path.dirname(tc.__file__), "../ref_font/KaiTi.ttf")
    assert os.path.isfile(path) and os.path.isfile(os.path.join(os.path.dirname(path), "LICENSE"))
    from fontTools.ttLib import TTFont
    cmap = TTFont(path).getBestCmap()
    assert all(ord(c) in cmap for c in "年龄月份收入分组AZaz09.,:%()-_=+")


def test_loading_needs_the_utility_module():
    code = ("import sys\nsys.modules['Velmora.Core.utils'] = None\n"
            "try:\n    import Velmora.WOE.Trendcanvas\nexcept ImportError:\n"
            "    print('Velmora.WOE.Trendcanvas' in sys.modules)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "False"


# ---------------------------------------------------------------- WOE table of binned data


def binned(var="v"):
    return pd.DataFrame({
        f"_bin_num_{var}": [1, 1, 2, 2, 2, NAN],
        f"_bin_range_{var}": ["(-inf, 2.0]", "(-inf, 2.0]", "(2.0, inf]", "(2.0, inf]", "(2.0, inf]", "Missing"],
        var: [1.0, 2.0, 3.0, 4.0, 5.0, NAN],
        "bad": [1, 0, 0, 0, 1, 1],
    })


def test_woe_table_by_hand():
    frame = binned()
    before = frame.copy()
    table, lookup = tc.get_woe_table(frame, "v", "bad")
    pd.testing.assert_frame_equal(frame, before)
    assert list(table.columns) == ["_bin_num_v", "_bin_range_v"] + COLS[2:15]
    assert list(table.index) == [0, 1, 2]
    assert table["_bin_num_v"].tolist()[:2] == [1, 2] and math.isnan(table["_bin_num_v"].iloc[2])
    # The row without a bin number: its own bin, placed last, N 0 but its target counted.
    expected = hand_table([(1, "", [1.0, 2.0], [1, 0]), (2, "", [3.0, 4.0, 5.0], [0, 0, 1]), (NAN, "", [NAN], [1])])
    expected.loc[2, "N"] = 0
    assert_stats(table, expected)
    assert lookup == dict(zip(table["_bin_range_v"], table["WOE"]))


@pytest.mark.parametrize("case", ["target_two", "integer_name", "shared_text"])
def test_woe_table_edges(case):
    if case == "target_two":
        frame = binned()
        frame.loc[0, "bad"] = 2  # counted as 2 bads and in neither rate's numerator: refused
        with pytest.raises(ValueError, match="^target column 'bad' holds values other than 0 and 1: it must hold 1 "
                                             "for a bad and 0 for a good$"):
            tc.get_woe_table(frame, "v", "bad")
    elif case == "integer_name":
        frame = binned("3").rename(columns={"3": 3})
        table, _ = tc.get_woe_table(frame, 3, "bad")
        assert list(table.columns[:2]) == ["_bin_num_3", "_bin_range_3"] and table["MAX"].iloc[1] == 5.0
    else:
        frame = binned()
        frame.loc[[2, 3, 4], "_bin_range_v"] = "(-inf, 2.0]"
        table, lookup = tc.get_woe_table(frame, "v", "bad")
        assert len(table) == 3 and lookup["(-inf, 2.0]"] == table["WOE"].iloc[1]


@pytest.mark.parametrize("column", ["v", "_bin_num_v", "_bin_range_v", "bad"])
@pytest.mark.parametrize("table_of", [tc.get_woe_table, Oddsmap.WOETransformer()._get_woe_table],
                         ids=["module", "transformer"])
def test_woe_table_refuses_a_repeated_column(table_of, column):
    frame = binned()
    with pytest.raises(ValueError,
                       match=f"^column '{column}' is not one column: the frame has 2 columns labelled '{column}'$"):
        table_of(pd.concat([frame, frame[[column]]], axis=1), "v", "bad")


# ---------------------------------------------------------------- mapped summaries


def test_single_summary_by_hand(data):
    before = data.copy()
    got = tc.get_mapped_woe_summary_single(data, "x", REF, "bad")
    pd.testing.assert_frame_equal(data, before)
    assert list(got.columns) == COLS and list(got.index) == [0, 1, 2]
    assert got["BIN_RANGE"].tolist() == X_BINS and got["BIN_NUM"].tolist() == [0, 1, 2]
    assert (got["VAR"] == "x").all()
    # The missing value is binned with the lowest bin here (only the grouped form drops it).
    expected = hand_table([(0, "", [0.5, NAN], [1, 0]), (1, "", [1.5, 1.7], [0, 1]), (2, "", [3.0, 3.5, 4.0], [0, 0, 1])])
    assert_stats(got, expected)


def test_single_summary_of_a_woe_column_and_of_stale_bin_columns(data):
    data["x_woe"] = 0.0
    data["_bin_num_x"] = 99
    got = tc.get_mapped_woe_summary_single(data, "x_woe", REF, "bad")
    # Binned as x, summarised under x_woe over the mapped WOE values.
    assert got["VAR"].unique().tolist() == ["x_woe"] and got["MIN"].tolist() == [-0.5, 0.1, 0.7]
    assert tc.get_mapped_woe_summary_single(data, "x", REF, "bad")["BIN_NUM"].tolist() == [0, 1, 2]


def test_summary_follows_the_reference_columns(data):
    reordered = REF[["VAR", "WOE", "BIN_RANGE", "N", "BIN_NUM"]]
    got = tc.get_mapped_woe_summary_single(data, "y", reordered, "bad")
    assert list(got.columns) == ["VAR", "WOE", "BIN_RANGE", "N", "BIN_NUM"] and got["N"].tolist() == [4, 3]
    with pytest.raises(KeyError):
        tc.get_mapped_woe_summary_single(data, "y", REF.assign(EXTRA=1), "bad")


def test_grouped_summary_drops_missing_values_and_logs(data, caplog):
    caplog.set_level(logging.INFO)
    got = tc.get_mapped_woe_summary_grp(data, "x", REF, "bad", ["month"])
    lines = [r.getMessage() for r in caplog.records if r.name == "root" and r.levelno == logging.INFO]
    assert lines == ["WARNING: Found Missing Value in x, Missing Records Had Been Dropped!"]
    assert list(got.columns) == COLS + ["month"] and list(got.index) == [0, 1, 0, 1]
    assert got["month"].tolist() == ["m1", "m1", "m2", "m2"]
    assert got["BIN_RANGE"].tolist() == [X_BINS[1], X_BINS[2], X_BINS[0], X_BINS[2]]
    m1 = data[(data["month"] == "m1") & data["x"].notna()]
    pd.testing.assert_frame_equal(got.iloc[:2].drop(columns="month"),
                                  tc.get_mapped_woe_summary_single(m1, "x", REF, "bad"))
    caplog.clear()
    plain = tc.get_mapped_woe_summary_grp(data, "y", REF, "bad", [])
    assert caplog.records == []
    pd.testing.assert_frame_equal(plain, tc.get_mapped_woe_summary_single(data, "y", REF, "bad"))


def test_grouped_summary_by_two_columns_keeps_missing_groups(data):
    # The rows missing a group value are a group of their own, last within their year, labelled None as the
    # gains tables label a missing text group (pandas 3 stores the missing text as NaN).
    data.loc[1, "month"] = None
    got = tc.get_mapped_woe_summary_grp(data, "y", REF, "bad", ["year", "month"])
    keys = list(dict.fromkeys(zip(got["year"], got["month"])))
    assert keys == [(2024, "m1"), (2024, "m2"), (2024, None), (2025, "m1"), (2025, "m2")]
    assert list(got.columns[-2:]) == ["year", "month"] and got["N"].sum() == len(data)
    missing = got[got["month"].isna()].drop(columns=["year", "month"])
    pd.testing.assert_frame_equal(missing, tc.get_mapped_woe_summary_single(data.loc[[1]], "y", REF, "bad"))


@pytest.mark.parametrize("arrow", ["string", "dictionary"])
def test_arrow_texts_as_groups_give_the_summary_of_object_texts(data, arrow):
    # pyarrow sorted no dictionary-encoded texts ("ArrowNotImplementedError").
    pa = pytest.importorskip("pyarrow")
    data.loc[1, "month"] = None
    objects = data.assign(month=data["month"].astype(object))
    array = pa.array(objects["month"].tolist(), type=pa.string(), from_pandas=True)
    held = objects.assign(month=pd.Series(pd.arrays.ArrowExtensionArray(
        array.dictionary_encode() if arrow == "dictionary" else array), index=data.index))
    got = tc.get_mapped_woe_summary(held, REF, "bad", varlist=["y"], grp_name=["month"])
    pd.testing.assert_frame_equal(got, tc.get_mapped_woe_summary(objects, REF, "bad", varlist=["y"],
                                                                 grp_name=["month"]), check_exact=True)
    assert isinstance(held["month"].dtype, pd.ArrowDtype)  # the caller's column as it was


@pytest.mark.parametrize("kind", ["object", "float", "category"])
def test_every_row_is_summarised_in_some_group(kind):
    # 900 rows, a third of them without a group: the grouped summary counts every row, as the binner's group
    # table does, whatever holds the group column.
    rng = np.random.default_rng(5)
    g = pd.Series(rng.choice(["a", "b", None], 900), dtype=object)
    if kind == "float":
        g = g.map({"a": 1.0, "b": 2.0, None: NAN}).astype(float)
    elif kind == "category":
        g = g.astype("category")
    frame = pd.DataFrame({"y": rng.choice([5, 20], 900), "bad": rng.integers(0, 2, 900), "g": g})
    got = tc.get_mapped_woe_summary(frame, REF, "bad", varlist=["y"], grp_name=["g"])
    assert got["N"].sum() == 900
    assert got["g"].isna().sum() == 2 and got["g"].tail(2).isna().all()


def test_summary_reads_its_columns_after_lower_casing(data):
    # Other columns play no part (whatever their names); the target is found by its lower-cased name.
    wide = data.rename(columns={"bad": "Bad"}).assign(**{"Other": 1.0, "_BIN_NUM_": "old"})
    wide[5] = 0
    expected = tc.get_mapped_woe_summary_grp(data, "x", REF, "bad", ["month"])
    pd.testing.assert_frame_equal(tc.get_mapped_woe_summary_grp(wide, "x", REF, "bad", ["month"]), expected)
    # A bare grouping column name stands for the list holding it.
    pd.testing.assert_frame_equal(tc.get_mapped_woe_summary_grp(data, "x", REF, "bad", "month"), expected)
    pd.testing.assert_frame_equal(tc.align_bin_num(REF, expected, "month"), tc.align_bin_num(REF, expected, ["month"]))


@pytest.mark.parametrize("name", ["my var", "1st", "a-b", "x != x or true", "__import__('os')"])
def test_missing_values_found_whatever_the_column_name(name, data, caplog):
    # The name is only ever a column label: never parsed or evaluated.
    caplog.set_level(logging.INFO)
    frame = data.rename(columns={"x": name})
    ref = REF.replace({"VAR": {"x": name}})
    got = tc.get_mapped_woe_summary_grp(frame, name, ref, "bad")
    assert got["N"].sum() == 6
    assert f"WARNING: Found Missing Value in {name}, Missing Records Had Been Dropped!" in caplog.messages


def test_summary_list(data):
    ref = pd.concat([REF[REF["VAR"] == "y"].iloc[:1], REF[REF["VAR"] == "x"], REF[REF["VAR"] == "y"].iloc[1:]])
    got = tc.get_mapped_woe_summary(data, ref, "bad")
    assert got["VAR"].tolist() == ["y", "y", "x", "x", "x"] and list(got.index) == [0, 1, 0, 1, 2]
    grouped = tc.get_mapped_woe_summary(data, REF, "bad", ["x"], ["month"])
    pd.testing.assert_frame_equal(grouped, tc.get_mapped_woe_summary_grp(data, "x", REF, "bad", ["month"]))
    with pytest.raises(ValueError):
        tc.get_mapped_woe_summary(data, REF, "bad", [])


@pytest.mark.parametrize("call, error", [
    (lambda d: tc.get_mapped_woe_summary_single(d, "x", REF, "Bad"), KeyError),      # names are lower-cased
    (lambda d: tc.get_mapped_woe_summary_single(d, "z", REF, "bad"), IndexError),    # no reference row
    (lambda d: tc.get_mapped_woe_summary_grp(d, "z", REF, "bad"), KeyError),
    (lambda d: tc.get_mapped_woe_summary_grp(d, "y", REF, "bad", ["region"]), KeyError),
])
def test_summary_errors(call, error, data):
    with pytest.raises(error):
        call(data)


@pytest.mark.parametrize("text", ["Missing", "All"])
def test_summaries_against_a_table_fitted_on_a_column_without_values(text, data):
    frame = data.assign(z=NAN)
    ref = pd.concat([REF, ref_rows("z", [text], [0.25])], ignore_index=True)
    got = tc.get_mapped_woe_summary_single(frame, "z", ref, "bad")
    assert got[["BIN_NUM", "BIN_RANGE", "N", "N_BAD", "VAR"]].values.tolist() == [[0, text, 7, 3, "z"]]
    assert list(got.columns) == list(ref.columns)
    # The list form drops the missing rows first: nothing is left to count, and by
    # group no group is left, which the error tells by the column's name.
    assert tc.get_mapped_woe_summary(frame, ref, "bad", ["z"]).empty
    with pytest.raises(ValueError, match="'z'") as err:
        tc.get_mapped_woe_summary(frame, ref, "bad", ["z"], ["month"])
    assert not any(label in str(err.value) for label in ("All", "Missing", "-999999", "concatenate"))


# Variable names that a text reader could take for a missing value; the mapping-table file keeps them as text.
MISSING_LIKE = ["NA", "None", "null", "nan", "N/A", "#N/A", "NULL", ""]


@pytest.mark.parametrize("name", MISSING_LIKE + ["Age"])
def test_summaries_of_a_variable_named_like_a_missing_value(name):
    # The table comes from the WOE transformation of a column of that name, as an analyst makes it; every
    # result equals the one for a plain name, the variable's name aside.
    rng = np.random.default_rng(3)
    plain = pd.DataFrame({"v": rng.normal(size=300), "bad": rng.integers(0, 2, 300), "month": rng.choice(["a", "b"], 300)})
    plain.loc[:9, "v"] = NAN
    frame = plain.rename(columns={"v": name})
    ref = Oddsmap.woe_transformation(frame, [name], "bad", nbins=4)[1]
    ref_plain = Oddsmap.woe_transformation(plain, ["v"], "bad", nbins=4)[1]
    pd.testing.assert_frame_equal(ref, ref_plain.replace({"VAR": {"v": name}}))

    def renamed(table):
        return table.replace({"VAR": {"v": name}})

    pd.testing.assert_frame_equal(tc.get_mapped_woe_summary_single(frame, name, ref, "bad"),
                                  renamed(tc.get_mapped_woe_summary_single(plain, "v", ref_plain, "bad")))
    grouped = tc.get_mapped_woe_summary(frame, ref, "bad", varlist=[name], grp_name=["month"])
    grouped_plain = tc.get_mapped_woe_summary(plain, ref_plain, "bad", varlist=["v"], grp_name=["month"])
    pd.testing.assert_frame_equal(grouped, renamed(grouped_plain))
    pd.testing.assert_frame_equal(tc.get_mapped_woe_summary(frame, ref, "bad"),
                                  renamed(tc.get_mapped_woe_summary(plain, ref_plain, "bad")))
    pd.testing.assert_frame_equal(tc.align_bin_num(ref, grouped, ["month"]),
                                  renamed(tc.align_bin_num(ref_plain, grouped_plain, ["month"])))


def twice(frame, column):
    """The frame with a second column labelled `column` (a copy of the first)."""
    return pd.concat([frame, frame[[column]]], axis=1)


def one_column_message(column):
    return f"^column '{column}' is not one column: the frame has 2 columns labelled '{column}'$"


@pytest.mark.parametrize("column", ["WOE", "BIN_RANGE", "VAR"])
@pytest.mark.parametrize("call", [
    lambda d, t: tc.get_mapped_woe_summary_single(d, "x", t, "bad"),
    lambda d, t: tc.get_mapped_woe_summary_grp(d, "x", t, "bad", ["month"]),
    lambda d, t: tc.get_mapped_woe_summary(d, t, "bad"),
    lambda d, t: tc.WOEAnalyzer(t, "bad").get_mapped_woe_summary(d, varlist=["y"], grp_name=["month"]),
], ids=["single", "grouped", "list", "analyzer"])
def test_summaries_refuse_a_reference_table_with_a_repeated_column(call, column, data):
    with pytest.raises(ValueError, match=one_column_message(column)):
        call(data, twice(REF, column))


@pytest.mark.parametrize("table, column", [
    ("woe_table", "BIN_RANGE"), ("woe_table", "VAR"), ("grp_woe_df", "BIN_RANGE"), ("grp_woe_df", "VAR"),
    ("grp_woe_df", "month"),
])
def test_alignment_refuses_a_repeated_key_column(table, column, data):
    tables = {"woe_table": REF, "grp_woe_df": tc.get_mapped_woe_summary_grp(data, "x", REF, "bad", ["month"])}
    tables[table] = twice(tables[table], column)
    with pytest.raises(ValueError, match=one_column_message(column)):
        tc.align_bin_num(grp_name=["month"], **tables)


# ---------------------------------------------------------------- alignment


def test_alignment_lays_groups_onto_the_reference_bins(data):
    grouped = tc.get_mapped_woe_summary_grp(data, "x", REF, "bad", ["month"])
    extra = grouped.iloc[:1].assign(BIN_RANGE="(9.0, 10.0]")  # no such reference bin: dropped
    before = grouped.copy()
    got = tc.align_bin_num(REF, pd.concat([grouped, extra]), ["month"])
    pd.testing.assert_frame_equal(grouped, before)
    assert list(got.columns) == ["BIN_RANGE", "VAR", "BIN_NUM"] + COLS[2:15] + ["month"]
    # Variable first, then group; every block lists all reference bins, numbered 1 to n.
    blocks = list(dict.fromkeys(zip(got["VAR"], got["month"])))
    assert blocks == [("x", "m1"), ("x", "m2"), ("y", "m1"), ("y", "m2")]
    assert got["BIN_RANGE"].tolist() == X_BINS * 2 + Y_BINS * 2
    assert got["BIN_NUM"].tolist() == [1, 2, 3] * 2 + [1, 2] * 2
    assert list(got.index) == [0, 1, 2] * 2 + [0, 1] * 2
    # m1 has no row in the first bin, m2 none in the second; y has no statistics at all.
    n = got["N"].tolist()
    assert math.isnan(n[0]) and n[1:3] == [2, 1] and n[3] == 1 and math.isnan(n[4]) and n[5] == 2
    assert got.iloc[6:]["N"].isna().all()


def test_alignment_without_groups_and_without_bin_numbers(data):
    grouped = tc.get_mapped_woe_summary_grp(data, "x", REF, "bad", ["month"])
    with pytest.raises(ValueError):
        tc.align_bin_num(REF, grouped.iloc[:0], ["month"])
    with pytest.raises(KeyError):
        tc.align_bin_num(REF, grouped.drop(columns="BIN_NUM"), ["month"])


# ---------------------------------------------------------------- classes


def test_analyzer_falls_back_to_its_settings(data):
    analyzer = tc.WOEAnalyzer(REF, "bad")
    assert list(vars(analyzer)) == ["ref_woe_table", "tgt_name"] and analyzer.ref_woe_table is REF
    pd.testing.assert_frame_equal(analyzer.get_mapped_woe_summary(data, grp_name=["month"]),
                                  tc.get_mapped_woe_summary(data, REF, "bad", None, ["month"]))
    pd.testing.assert_frame_equal(analyzer.get_mapped_woe_summary_single(data, "y"),
                                  tc.get_mapped_woe_summary_single(data, "y", REF, "bad"))
    frame = binned().assign(flag=[0, 0, 0, 0, 0, 1])
    assert analyzer.get_woe_table(frame, "v")[0]["N_BAD"].sum() == 3
    assert analyzer.get_woe_table(frame, "v", dep="flag")[0]["N_BAD"].sum() == 1
    analyzer.tgt_name = "flag"
    assert analyzer.get_woe_table(frame, "v")[0]["N_BAD"].sum() == 1
    with pytest.raises(KeyError):
        tc.WOEAnalyzer().get_woe_table(frame, "v")


def test_classes_are_ordinary_python_classes():
    plotter = tc.WOEPlotter(save_dir="out", grp_name="month")
    assert list(vars(plotter)) == ["var_rename", "to_show", "save_dir", "fig_name", "grp_name"]
    clone = pickle.loads(pickle.dumps(plotter))
    assert type(clone) is tc.WOEPlotter and vars(clone) == vars(plotter) == vars(copy.copy(plotter))

    class Mine(tc.WOEAnalyzer):
        pass

    assert isinstance(Mine(tgt_name="bad"), tc.WOEAnalyzer) and Mine(tgt_name="bad").tgt_name == "bad"


def test_methods_forward_by_position_with_fallbacks(monkeypatch):
    calls = []
    for fn in ["plot_woe", "plot_woe_group", "get_bivar_graph"]:
        monkeypatch.setattr(tc, fn, lambda *a, _fn=fn, **k: calls.append((_fn, a, k)) or "table")
    plotter = tc.WOEPlotter(save_dir="out", fig_name="mine.png", grp_name="g")
    assert plotter.plot("df", to_show=False, save_dir="") is None
    assert plotter.plot_group("gdf", var_rename="名称") is None
    assert tc.WOEPlotter().plot_group("gdf") is None
    analyzer = tc.WOEAnalyzer("ref", "bad")
    assert analyzer.get_bivar_graph("data", ["age"]) == "table"
    assert calls == [
        ("plot_woe", ("df", None, False, "", "mine.png"), {}),
        ("plot_woe_group", ("gdf", "g", "名称", True, "out", "mine.png"), {}),
        ("plot_woe_group", ("gdf", None, None, True, None, "var.png"), {}),
        ("get_bivar_graph", ("data", ["age"], "bad", "ref", None, None, "_woe"), {}),
    ]


# ---------------------------------------------------------------- the bivariate charts' inputs


@pytest.mark.parametrize("change, column, dtype", [
    (lambda d: d.assign(bad=d["bad"].map({0: "good", 1: "bad"})), "target column 'bad'", None),
    (lambda d: d.assign(bad=pd.Categorical(d["bad"])), "target column 'bad'", "category"),
    (lambda d: d.assign(y=d["y"].astype(str) + "x" * 300), "column 'y'", None),
])
def test_bivar_group_charts_refuse_texts_and_categories_before_any_file(change, column, dtype, data, tmp_path):
    # The reference chart x.png was written (and the group summary then failed) before the
    # target or variable was read.
    import matplotlib.pyplot as plt
    frame = change(data)
    before = frame.copy()
    name = column.split("'")[1]
    with pytest.raises(TypeError) as err:
        tc.get_bivar_graph(frame, ["x", "y"], "bad", REF, str(tmp_path), group="month")
    text = f"{column} is not numeric (dtype {dtype or frame[name].dtype})"
    if column.startswith("target"):
        text += ": it must hold 1 for a bad and 0 for a good"
    assert str(err.value) == text
    assert list(tmp_path.iterdir()) == [] and plt.get_fignums() == []
    pd.testing.assert_frame_equal(frame, before)


@pytest.mark.parametrize("change, error", [
    pytest.param(lambda d: d.assign(x=np.nan), ValueError, id="feature-all-missing"),
    pytest.param(lambda d: d.iloc[:0], ValueError, id="no-rows"),
    pytest.param(lambda d: d.assign(bad=pd.to_timedelta(d["bad"], unit="D")), TypeError, id="target-durations"),
    pytest.param(lambda d: d.assign(bad=pd.Timestamp("2020-01-01") + pd.to_timedelta(d["bad"], unit="D")), TypeError,
                 id="target-dates"),
])
def test_bivar_group_charts_write_no_file_before_a_refusal(change, error, data, tmp_path):
    # The reference chart x.png was written before the group summary refused the input.
    import matplotlib.pyplot as plt
    frame = change(data)
    with pytest.raises(error):
        tc.get_bivar_graph(frame, ["x", "y"], "bad", REF, str(tmp_path), group="month")
    assert list(tmp_path.iterdir()) == [] and plt.get_fignums() == []


def test_summaries_and_bivar_charts_take_a_reference_table_with_the_rebinning_column(data, tmp_path):
    # The mapping-table manager's re-binning adds the parsed edges as bin_value_list; the
    # summaries keep every other column of the reference table, in its order.
    ref = REF.copy()
    ref["bin_value_list"] = [[-INF, 1.0, 2.0, INF]] * 3 + [[-INF, 10.0, INF]] * 2
    got = tc.get_mapped_woe_summary(data, ref, "bad", grp_name=["month"])
    want = tc.get_mapped_woe_summary(data, REF, "bad", grp_name=["month"])
    pd.testing.assert_frame_equal(got, want)
    tc.get_bivar_graph(data, ["x", "y"], "bad", ref, str(tmp_path), group="month")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["x.png", "x_month.png", "y.png", "y_month.png"]
