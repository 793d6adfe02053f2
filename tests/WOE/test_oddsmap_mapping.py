"""Oddsmap: WOE mapping from a WOE mapping table (mapping_woe, _mapping_woe_single_var)."""
import logging
import math
import re

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import Cutwright
from Velmora.WOE import Oddsmap as om
from collection_edits import at_each_collection, float_cells, there_and_back
from kept_tables import big_text, copies_spoiled, kept_after

INF = math.inf
NAN = math.nan


def table_of(var, texts, woes, start=1):
    n = len(texts)
    try:
        ranges = pd.Series(texts)
    except UnicodeEncodeError:  # pyarrow's str cannot hold a lone surrogate: a user's table holds it as an object
        ranges = pd.Series(texts, dtype=object)
    return pd.DataFrame({
        "BIN_NUM": list(range(start, start + n)), "BIN_RANGE": ranges, "N": [10] * n, "WOE": woes, "VAR": [var] * n})


@pytest.fixture
def table():
    return pd.concat([
        table_of("a", ["(-inf, 10.0]", "(10.0, 20.0]", "(20.0, inf]"], [-0.5, 0.1, 0.7]),
        table_of("b", ["[-inf, 1.5)", "[1.5, inf)"], [0.3, -0.3]),
    ])


def interval_texts(edges, left="(", right="]"):
    full = [-INF] + list(edges) + [INF]
    return [f"{left}{a}, {b}{right}" for a, b in zip(full[:-1], full[1:])]


MANY_BINS = interval_texts(np.round(np.linspace(-20, 30, 40), 2).tolist(), "[", ")")


def warnings_of(caplog):
    return [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]


def reference_bins(frame, var, texts):
    """The binning engine's own re-binning on the table's edges, precision 5."""
    edges = sorted({float(p) for t in texts for p in t.strip("[]()").split(",")} | {-INF, INF})
    out, _ = Cutwright.run_binning(
        data=frame.copy(), column=var, nbins=edges, include_missing=True, equal_freq=True,
        bin_colnames=("_BIN_NUM_", "_BIN_RANGE_"), ascending=True, include_lowest=texts[0][0] != "(",
        right=texts[0][-1] != ")")
    return out


# ---------------------------------------------------------------- bins and values


@pytest.mark.parametrize(
    "texts",
    [
        ["(-inf, 10.0]", "(10.0, 20.0]", "(20.0, inf]"],
        ["[-inf, 1.5)", "[1.5, 2.25)", "[2.25, inf)"],
        ["(-inf, -0.5]", "(-0.5, 0.0]", "(0.0, 1e-05]", "(1e-05, inf]"],
        ["(-inf, inf]"],
        MANY_BINS,
    ],
)
@pytest.mark.parametrize("dtype", ["float64", "float32", "int64", "Float64"])
def test_bins_agree_with_the_binning_engine(texts, dtype):
    rng = np.random.default_rng(11)
    x = rng.normal(5, 12, 400)
    values = np.concatenate([np.where(rng.random(400) < 0.5, x.round(2), x),
                             [10.0, 10.000004, 10.00001, 1.5, 2.25, 0.0, -0.5, 1e-05, 0.000005, -INF, INF]])
    if dtype == "int64":
        values = np.clip(np.nan_to_num(values, posinf=1e6, neginf=-1e6), -1e6, 1e6).astype("int64")
    frame = pd.DataFrame({"v": values}).astype({"v": dtype})
    if dtype != "int64":
        frame.loc[::37, "v"] = None
    woes = list(np.linspace(-1, 1, len(texts)))
    mapped = om._mapping_woe_single_var(frame, "v", table_of("v", texts, woes), drop_bin_info=False)
    ref = reference_bins(frame[["v"]], "v", texts)
    pd.testing.assert_series_equal(mapped["_BIN_NUM_"], ref["_BIN_NUM_"])
    pd.testing.assert_series_equal(mapped["_BIN_RANGE_"], ref["_BIN_RANGE_"])
    expected = ref["_BIN_RANGE_"].map(dict(zip(texts, woes))).astype(float)
    pd.testing.assert_series_equal(mapped["v_woe"], expected, check_names=False)


@pytest.mark.parametrize(
    "value, woe",
    [(10.0, -0.5), (10.000004, -0.5), (10.00001, 0.1), (NAN, -0.5), (-INF, -0.5), (INF, 0.7), (25, 0.7)],
)
def test_values_at_the_edges(table, value, woe):
    out = om.mapping_woe(pd.DataFrame({"a": [value, 15.0]}), ["a"], table)
    assert out["a_woe"].tolist() == [woe, 0.1]


def test_missing_value_goes_to_the_bin_holding_the_fill_value():
    texts = ["(-inf, -1000000.0]", "(-1000000.0, 0.0]", "(0.0, inf]"]
    out = om.mapping_woe(pd.DataFrame({"v": [NAN, -5.0]}), ["v"], table_of("v", texts, [1.0, 2.0, 3.0]))
    assert out["v_woe"].tolist() == [2.0, 2.0]


def test_single_interval_maps_every_finite_value():
    out = om.mapping_woe(pd.DataFrame({"v": [-1e9, 0.0, 1e9]}), ["v"], table_of("v", ["(-inf, inf]"], [0.25]))
    assert out["v_woe"].tolist() == [0.25] * 3


# ---------------------------------------------------------------- column kinds


@pytest.mark.parametrize("parts", [
    [("x", ["(-inf, 0.0]", "(0.0, inf]"], [0.2, -0.4])],                      # two rows, both named x
    [("x", ["(-inf, inf]"], [0.3]), ("a", ["(-inf, inf]"], [0.5])],           # two rows, named x and a
    [("x", ["(-inf, 0.0]", "(0.0, inf]"], [0.2, -0.4]), ("a", ["(-inf, inf]"], [0.5])],   # three rows
], ids=["x x", "x a", "x x a"])
# pandas 3 announces that a new column of one level will not be set into such a frame any more.
@pytest.mark.filterwarnings("ignore:Setting a new column on a DataFrame with a MultiIndex")
def test_a_label_of_two_levels_is_one_name_of_the_table(parts):
    """A column of a frame of two column levels is named by a tuple, which is one name of the VAR
    column whatever the table's length: a table without it has no row for the variable (not the
    rows whose names equal the tuple's parts, nor a failed comparison of lengths)."""
    frame = pd.DataFrame({("x", "a"): [-1.0, 0.5, 3.0], ("y", "b"): [0, 1, 0]})
    table = pd.concat([table_of(*part) for part in parts], ignore_index=True)
    with pytest.raises(IndexError, match=r"^The WOE mapping table has no row for variable \('x', 'a'\)$"):
        om.mapping_woe(frame, [("x", "a")], table)
    # The same rows named by the tuple itself map the column.
    named = table_of(("x", "a"), ["(-inf, 0.0]", "(0.0, inf]"], [0.2, -0.4])
    assert om.mapping_woe(frame, [("x", "a")], named)["('x', 'a')_woe"].tolist() == [0.2, -0.4, -0.4]


@pytest.mark.parametrize(
    "values, dtype, error",
    [
        ([5.0, 15.0, None, 25.0], "object", None),            # numbers held as objects
        ([True, False, True], "bool", None),
        ([5.0, 15.0, 25.0], "float16", None),                  # rounded as doubles, not in half width
        (["5.0", "15", None], "object", TypeError),            # text is not read as a number
        (["5.0", "15"], "string", TypeError),
        ([5.0, "15"], "object", TypeError),
        (["2020-01-01", "2021-06-30"], "datetime64[ns]", TypeError),
    ],
)
def test_column_kinds_as_the_binning_engine_takes_them(table, values, dtype, error):
    frame = pd.DataFrame({"a": pd.Series(values).astype(dtype)})
    texts = table.loc[table["VAR"] == "a", "BIN_RANGE"].tolist()
    if error:
        with pytest.raises(error):
            reference_bins(frame, "a", texts)
        with pytest.raises(error):
            om.mapping_woe(frame, ["a"], table)
        return
    ref = frame.astype("float64") if dtype == "float16" else frame
    expected = reference_bins(ref, "a", texts)["_BIN_RANGE_"].map(dict(zip(texts, [-0.5, 0.1, 0.7])))
    assert om.mapping_woe(frame, ["a"], table)["a_woe"].tolist() == expected.tolist()


def _binwarden_transform(frame):
    from Velmora.WOE.Binwarden import Binwarden
    bw = Binwarden(OBJECT_TRAIN, ["v"], dep="y", graph_save_dir="")
    bw.fit(nbins=2, include_missing=True)
    return bw.transform(frame)


OBJECT_TRAIN = pd.DataFrame({"v": [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8] + [NAN] * 4,
                             "y": [0, 1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0]})


@pytest.mark.parametrize("entry", [
    lambda frame: om.mapping_woe(frame, ["v"], om.woe_transformation(OBJECT_TRAIN, ["v"], "y", nbins=2,
                                                                     include_missing=True)[1]),
    _binwarden_transform,
], ids=["mapping_woe", "Binwarden.transform"])
@pytest.mark.parametrize("values, bins", [
    ([0.5, None, NAN, 0.1], [1, 0, 0, 0]),                              # None beside numbers and NaN
    ([None, None], [0, 0]),
    # Numbers held as objects, beside None or alone, are read as their float64 column, rounded to the
    # table's precision as it is: a value a hair above the edge 0.25 falls in the bin of 0.25.
    ([0.250000001, 0.249999999, 3, None], [0, 0, 1, 0]),
    ([0.250000001, 0.249999999, 3], [0, 0, 1]),
    ([0.250000001, True, 0.3], [0, 1, 1]),
])
def test_numbers_held_as_objects_map_without_failing(entry, values, bins):
    # The table is fitted on floats: (-inf, 0.25] and (0.25, inf], the missing values filled into the first.
    woes = [0.3566749439387322, -0.3364722366212129]
    frame = pd.DataFrame({"v": np.array(values, dtype=object)})
    out = entry(frame)
    assert out["v_woe"].tolist() == [woes[b] for b in bins]
    plain = pd.DataFrame({"v": np.array([NAN if v is None else v for v in values], dtype=float)})
    assert out["v_woe"].tolist() == entry(plain)["v_woe"].tolist()


# ---------------------------------------------------------------- precision of the table


def test_table_written_above_five_decimals_maps_every_bin(caplog):
    texts = ["(-inf, 1e-07]", "(1e-07, 0.1234567]", "(0.1234567, inf]"]
    frame = pd.DataFrame({"v": [0.0, 1e-07, 1.5e-07, 0.1234567, 0.12345671, 0.1234568]})
    with caplog.at_level(logging.WARNING):
        out = om._mapping_woe_single_var(frame, "v", table_of("v", texts, [1.0, 2.0, 3.0]), drop_bin_info=False)
    # Values are rounded at the table's 7 decimals: 0.12345671 stays in the second bin.
    assert out["v_woe"].tolist() == [1.0, 1.0, 2.0, 2.0, 2.0, 3.0]
    assert out["_BIN_RANGE_"].tolist() == [texts[i] for i in (0, 0, 1, 1, 1, 2)]
    assert not any("Failed to Map" in m for m in warnings_of(caplog))


@pytest.mark.parametrize("precision", [7, 9])
def test_fitted_table_at_high_precision_maps_back_onto_its_training_rows(precision, caplog):
    rng = np.random.default_rng(5)
    x = rng.normal(0, 0.001, 4000)
    frame = pd.DataFrame({"x": x, "y": (rng.random(4000) < 0.3).astype(int)})
    res, table = om.woe_transformation(frame.copy(), ["x"], "y", nbins=8, precision=precision)
    assert table["BIN_RANGE"].str.len().max() > len("(0.12345, 0.12346]")
    with caplog.at_level(logging.WARNING):
        mapped = om.mapping_woe(frame, ["x"], table)
    assert not any("Failed to Map" in m for m in warnings_of(caplog))
    np.testing.assert_array_equal(mapped["x_woe"], res["TRAIN"]["x_woe"])


# ---------------------------------------------------------------- table texts that match nothing


@pytest.mark.parametrize(
    "texts, unmapped",
    [
        # Mixed bracket styles: the first row's style wins, rows of the other style match nothing.
        (["(-inf, 10.0]", "[10.0, inf)"], 2),
        # Edges written without a decimal point are rebuilt as "1.0", "5.0".
        (["(-inf, 1]", "(1, 5]", "(5, inf]"], 4),
        # Descending texts are rebuilt ascending.
        (["(20.0, inf]", "(10.0, 20.0]", "(-inf, 10.0]"], 0),
    ],
)
def test_texts_that_match_nothing(texts, unmapped, caplog):
    frame = pd.DataFrame({"v": [0.0, 3.0, 12.0, 30.0]})
    with caplog.at_level(logging.WARNING):
        out = om.mapping_woe(frame, ["v"], table_of("v", texts, [1.0] * len(texts)))
    assert out["v_woe"].isna().sum() == unmapped
    expected = [f"WARNING: Failed to Map WOE values for {unmapped} Records!"] if unmapped else []
    assert [m for m in warnings_of(caplog) if "Failed" in m] == expected


def test_repeated_text_takes_the_later_woe():
    tbl = table_of("v", ["(-inf, 1.0]", "(1.0, inf]", "(1.0, inf]"], [0.1, 0.2, 0.9])
    assert om.mapping_woe(pd.DataFrame({"v": [0.0, 2.0]}), ["v"], tbl)["v_woe"].tolist() == [0.1, 0.9]


def test_missing_table_woe_counts_as_unmapped(caplog):
    tbl = table_of("v", ["(-inf, 1.0]", "(1.0, inf]"], [0.1, NAN])
    with caplog.at_level(logging.WARNING):
        om.mapping_woe(pd.DataFrame({"v": [0.0, 2.0, 3.0]}), ["v"], tbl)
    assert "WARNING: Failed to Map WOE values for 2 Records!" in warnings_of(caplog)


# ---------------------------------------------------------------- trend warning


TENS = ["(-inf, 10.0]", "(10.0, 20.0]", "(20.0, inf]"]


@pytest.mark.parametrize(
    "texts, values, woes, warned",
    [
        (TENS, [1.0, 2.0, 15.0, 16.0, 30.0, 31.0], [-0.5, 0.7, 0.1], True),
        (TENS, [1.0, 2.0, 15.0, 16.0, 30.0, 31.0], [-0.5, 0.1, 0.7], False),
        # The middle bin holds one raw value and takes no part.
        (TENS, [1.0, 2.0, 15.0, 15.0, 30.0, 31.0], [-0.5, 0.9, 0.7], False),
        # Bins in ascending order, not in text order ("(10.0, inf]" sorts before "(2.0, 10.0]").
        (["(-inf, 2.0]", "(2.0, 10.0]", "(10.0, inf]"], [0.0, 1.0, 3.0, 4.0, 12.0, 13.0], [-0.5, 0.1, 0.7], False),
    ],
)
def test_trend_warning(texts, values, woes, warned, caplog):
    with caplog.at_level(logging.WARNING):
        om.mapping_woe(pd.DataFrame({"v": values}), ["v"], table_of("v", texts, woes))
    expected = ["WARNING: v WOE values are NOT monotonic in the given Dataset!"] if warned else []
    assert warnings_of(caplog) == expected


# ---------------------------------------------------------------- frames and columns


def test_single_var_writes_into_the_callers_frame(table):
    frame = pd.DataFrame({"a": [5.0, 15.0], "z": [1, 2]})
    out = om._mapping_woe_single_var(frame, "a", table)
    assert list(out.columns) == ["a", "z", "a_woe"] and out is not frame
    assert list(frame.columns) == ["a", "z", "_BIN_NUM_", "_BIN_RANGE_", "a_woe"]
    kept = om._mapping_woe_single_var(frame, "a", table, drop_bin_info=False)
    assert kept is frame


def test_mapping_woe_leaves_the_callers_frame_alone(table):
    frame = pd.DataFrame({"a": [5.0, 15.0, NAN], "b": [1.0, 2.0, 3.0], "z": ["p", "q", "r"]})
    before = frame.copy()
    out = om.mapping_woe(frame, ["a", "b"], table)
    pd.testing.assert_frame_equal(frame, before)
    assert list(out.columns) == ["a", "b", "z", "a_woe", "b_woe"]
    assert out["a_woe"].tolist() == [-0.5, 0.1, -0.5] and out["b_woe"].tolist() == [0.3, -0.3, -0.3]
    pd.testing.assert_index_equal(out.index, frame.index)


def test_bin_columns_of_the_last_variable(table):
    frame = pd.DataFrame({"a": [5.0, 15.0], "b": [1.0, 2.0]})
    out = om.mapping_woe(frame, ["a", "b"], table, drop_bin_info=False)
    assert list(out.columns) == ["a", "b", "_BIN_NUM_", "_BIN_RANGE_", "a_woe", "b_woe"]
    assert out["_BIN_NUM_"].tolist() == [0, 1] and out["_BIN_RANGE_"].tolist() == ["[-inf, 1.5)", "[1.5, inf)"]


@pytest.mark.parametrize("drop_bin_info", [True, False])
def test_existing_bin_columns_are_overwritten(table, drop_bin_info):
    frame = pd.DataFrame({"_BIN_NUM_": [9, 9], "a": [5.0, 25.0], "_BIN_RANGE_": ["x", "y"]})
    out = om.mapping_woe(frame, ["a"], table, drop_bin_info=drop_bin_info)
    if drop_bin_info:
        assert list(out.columns) == ["a", "a_woe"]
    else:
        assert list(out.columns) == ["_BIN_NUM_", "a", "_BIN_RANGE_", "a_woe"]
        assert out["_BIN_NUM_"].tolist() == [0, 2] and out["_BIN_RANGE_"].tolist() == ["(-inf, 10.0]", "(20.0, inf]"]
    # No variable: the copy comes back as it is.
    pd.testing.assert_frame_equal(om.mapping_woe(frame, [], table, drop_bin_info=drop_bin_info), frame)


def test_empty_suffix_overwrites_the_raw_column(table):
    out = om.mapping_woe(pd.DataFrame({"a": [5.0, 15.0]}), ["a"], table, suffix="")
    assert list(out.columns) == ["a"] and out["a"].tolist() == [-0.5, 0.1]


@pytest.mark.parametrize("dtype", ["float64", "float32", "object", "category"])
def test_column_without_values(table, caplog, dtype):
    # A column missing on every row maps as its missing values do beside other
    # values: into the bin of the fill value, written into the frame given.
    frame = pd.DataFrame({"a": pd.Series([NAN, NAN, NAN]).astype(dtype)})
    with caplog.at_level(logging.WARNING):
        out = om._mapping_woe_single_var(frame, "a", table, drop_bin_info=False)
    assert out is frame
    assert out["_BIN_RANGE_"].tolist() == ["(-inf, 10.0]"] * 3 and out["_BIN_NUM_"].tolist() == [0] * 3
    assert out["a_woe"].tolist() == [-0.5] * 3
    mixed = om.mapping_woe(pd.DataFrame({"a": [NAN, 15.0]}), ["a"], table)
    assert mixed["a_woe"].tolist() == [-0.5, 0.1]
    assert warnings_of(caplog) == []


def test_empty_frame(table, caplog):
    with caplog.at_level(logging.WARNING):
        out = om.mapping_woe(pd.DataFrame({"a": pd.Series([], dtype=float)}), ["a"], table)
    assert list(out.columns) == ["a", "a_woe"] and out.empty
    assert warnings_of(caplog) == []


# ---------------------------------------------------------------- variable names (boolean-mask selection)


@pytest.mark.parametrize("name", ["o'brien", 'q"x', "a == 'a' or VAR", "@__import__('os')", 5, 2.5, "VAR"])
def test_any_variable_name_selects_its_rows(table, name):
    tbl = pd.concat([table, table_of(name, ["(-inf, 0.0]", "(0.0, inf]"], [-1.0, 1.0])])
    frame = pd.DataFrame({name: [-3.0, 3.0], "a": [5.0, 25.0]})
    out = om.mapping_woe(frame, [name, "a"], tbl)
    assert out[f"{name}_woe"].tolist() == [-1.0, 1.0] and out["a_woe"].tolist() == [-0.5, 0.7]


@pytest.mark.parametrize("label, var", [(5, "5"), (5, 5), (2.5, "2.5"), (-1, -1)])
def test_names_read_back_as_text_find_their_labels(table, label, var):
    # A table read back from a file holds every name as text: the label 5 as "5".
    tbl = pd.concat([table, table_of(str(label), ["(-inf, 0.0]", "(0.0, inf]"], [-1.0, 1.0])])
    frame = pd.DataFrame({label: [-3.0, 3.0], "a": [5.0, 25.0]})
    out = om.mapping_woe(frame, [var, "a"], tbl)
    assert out[f"{label}_woe"].tolist() == [-1.0, 1.0] and out["a_woe"].tolist() == [-0.5, 0.7]
    single = om._mapping_woe_single_var(frame.copy(), var, tbl, drop_bin_info=False)
    assert single[f"{label}_woe"].tolist() == [-1.0, 1.0] and single["_BIN_NUM_"].tolist() == [0, 1]


def test_a_text_label_is_taken_before_a_label_printing_alike(table):
    tbl = pd.concat([table, table_of("5", ["(-inf, 0.0]", "(0.0, inf]"], [-1.0, 1.0])])
    frame = pd.DataFrame({5: [3.0, 3.0], "5": [-3.0, 3.0]})
    assert om.mapping_woe(frame, ["5"], tbl)["5_woe"].tolist() == [-1.0, 1.0]
    with pytest.raises(KeyError):
        om.mapping_woe(frame.rename(columns={5: 6, "5": 7}), ["5"], tbl)


# ---------------------------------------------------------------- errors


@pytest.mark.parametrize(
    "frame, var, tbl, error",
    [
        (pd.DataFrame({"c": [1.0]}), "c", None, IndexError),                        # no row for the variable
        (pd.DataFrame({"a": [1.0]}), "a", "no N", KeyError),
        (pd.DataFrame({"a": [1.0]}), "a", "Missing", ValueError),                   # a text that is no interval among intervals
        (pd.DataFrame({"a": [1.0]}), "a", "number", (TypeError, IndexError)),       # a text that is not text
        (pd.DataFrame({"z": [1.0]}), "a", None, KeyError),                          # variable not in the frame
    ],
)
def test_errors(table, frame, var, tbl, error):
    if tbl == "no N":
        tbl = table.drop(columns="N")
    elif tbl == "Missing":
        tbl = table_of("a", ["(-inf, 1.0]", "Missing"], [0.0, 0.1])
    elif tbl == "number":
        tbl = table_of("a", [1.5], [0.0])
    else:
        tbl = table
    before = frame.copy()
    with pytest.raises(error):
        om.mapping_woe(frame, [var], tbl)
    pd.testing.assert_frame_equal(frame, before)


# ---------------------------------------------------------------- tables fitted on a column without any value


def all_missing():
    return pd.DataFrame({"x": [NAN] * 50, "y": [0, 1] * 25})


def fitted_and_applied(entry, include_missing):
    """(WOE column of the applied frame, WOE column of the fitted table) through one entry point."""
    train, new = all_missing(), all_missing()
    if entry == "woe_transformation":
        res, tbl = om.woe_transformation(train, ["x"], "y", oot_df=new, include_missing=include_missing)
        return res["OOT"]["x_woe"], tbl["WOE"]
    if entry == "woe_transform":
        _, oot, tbl = om.woe_transform(train, "x", "y", 10, oot_df=new, include_missing=include_missing)
        return oot["x_woe"], tbl["WOE"]
    _, tbl = om.woe_transformation(train, ["x"], "y", include_missing=include_missing)
    if entry == "mapping_woe":
        return om.mapping_woe(new, ["x"], tbl)["x_woe"], tbl["WOE"]
    return om._mapping_woe_single_var(new, "x", tbl, drop_bin_info=False)["x_woe"], tbl["WOE"]


@pytest.mark.parametrize("include_missing", [True, False])
@pytest.mark.parametrize("entry", ["woe_transformation", "woe_transform", "mapping_woe", "_mapping_woe_single_var"])
def test_table_fitted_on_a_column_without_values_applies(entry, include_missing, caplog):
    with caplog.at_level(logging.WARNING):
        woe, table_woe = fitted_and_applied(entry, include_missing)
    assert len(table_woe) == 1 and not math.isnan(table_woe.iloc[0])
    assert woe.tolist() == [table_woe.iloc[0]] * 50
    assert warnings_of(caplog) == []


@pytest.mark.parametrize("text", ["Missing", "All"])
def test_single_bin_table_gives_every_row_its_woe(text, caplog):
    frame = pd.DataFrame({"a": [NAN, 3.0, NAN, -1e9], "b": [1.0, 2.0, 3.0, 4.0]})
    tbl = pd.concat([table_of("a", [text], [0.25]), table_of("b", ["[-inf, 1.5)", "[1.5, inf)"], [0.3, -0.3])])
    with caplog.at_level(logging.WARNING):
        out = om.mapping_woe(frame, ["b", "a"], tbl, drop_bin_info=False)
    assert out["a_woe"].tolist() == [0.25] * 4 and out["b_woe"].tolist() == [0.3, -0.3, -0.3, -0.3]
    assert out["_BIN_RANGE_"].tolist() == [text] * 4 and out["_BIN_NUM_"].tolist() == [0] * 4
    assert warnings_of(caplog) == []


@pytest.mark.parametrize("categorical", [
    pd.Series([5.0, NAN, 15.0, 25.0]).astype("category"),
    pd.Series(pd.Categorical([5, None, 15, 25])),  # integer categories beside a missing entry
], ids=["float-categories", "int-categories"])
def test_categorical_column_maps_as_its_values(table, categorical):
    values = [5.0, NAN, 15.0, 25.0]
    want = om.mapping_woe(pd.DataFrame({"a": values}), ["a"], table)["a_woe"]
    got = om.mapping_woe(pd.DataFrame({"a": categorical}), ["a"], table)["a_woe"]
    assert got.tolist() == want.tolist() == [-0.5, -0.5, 0.1, 0.7]


# ---------------------------------------------------------------- the frame mapping_woe returns


def frame_kinds():
    """Frames whose index, column labels and metadata the WOE columns must leave as they are."""
    base = pd.DataFrame({"a": [5.0, 15.0, NAN, 25.0], "k": list("pqrs"), "b": [1.0, 2.0, NAN, -4.0]})
    tagged = base.copy()
    tagged.attrs["source"] = "bureau"
    return {
        "plain": base,
        "repeated labels": base.set_axis([3, 3, 3, 3]),
        "two levels": base.set_axis(pd.MultiIndex.from_product([[1, 2], ["x", "y"]], names=["g", "h"])),
        "dates": base.set_axis(pd.date_range("2024-01-01", periods=4, freq="D")),
        "no rows": base.iloc[:0],
        "named labels": base.rename_axis(columns="cols"),
        "attrs": tagged,
        "old woe column": base.assign(b_woe="old")[["b_woe", "a", "k", "b"]],
    }


@pytest.mark.parametrize("drop_bin_info", [True, False])
@pytest.mark.parametrize("varlist", [["a", "b"], ["b", "a", "b"], ["a", "a_woe"]], ids=["two", "repeated", "chained"])
@pytest.mark.parametrize("kind", list(frame_kinds()))
def test_mapping_woe_is_the_loop_over_single_variables(table, kind, varlist, drop_bin_info, caplog):
    # The plain definition: a copy handed through _mapping_woe_single_var once per
    # variable. "a_woe" is a variable of the table too, read from the WOE column
    # written for "a".
    table = pd.concat([table, table_of("a_woe", ["(-inf, 0.0]", "(0.0, inf]"], [1.0, 2.0])])
    data = frame_kinds()[kind]
    with caplog.at_level(logging.WARNING):
        expected = data.copy()
        for var in varlist:
            expected = om._mapping_woe_single_var(expected, var, table, drop_bin_info=drop_bin_info)
        expected_warnings = warnings_of(caplog)
        caplog.clear()
        out = om.mapping_woe(data, varlist, table, drop_bin_info=drop_bin_info)
    pd.testing.assert_frame_equal(out, expected, check_exact=True, check_freq=True, check_flags=True)
    assert out.attrs == expected.attrs and out.columns.name == expected.columns.name
    assert warnings_of(caplog) == expected_warnings


def test_mapping_reads_the_table_as_it_stands(table):
    frame = pd.DataFrame({"a": [5.0, 15.0]})
    assert om.mapping_woe(frame, ["a"], table)["a_woe"].tolist() == [-0.5, 0.1]
    table.loc[table["BIN_RANGE"] == "(10.0, 20.0]", "WOE"] = 0.9
    assert om.mapping_woe(frame, ["a"], table)["a_woe"].tolist() == [-0.5, 0.9]
    table["BIN_RANGE"] = table["BIN_RANGE"].replace({"(-inf, 10.0]": "(-inf, 4.0]", "(10.0, 20.0]": "(4.0, 20.0]"})
    assert om.mapping_woe(frame, ["a"], table)["a_woe"].tolist() == [0.9, 0.9]


def test_replaced_module_functions_are_the_ones_called(table, monkeypatch, caplog):
    parsed = []
    real = om.get_bin_range_list

    def recording(data, col):
        parsed.append(data["BIN_RANGE"].tolist())
        return real(data, col=col)

    monkeypatch.setattr(om, "get_bin_range_list", recording)
    monkeypatch.setattr(om, "is_monotonic", lambda data, column: (False, 0))
    frame = pd.DataFrame({"a": [5.0, 15.0], "b": [1.0, 2.0]})
    with caplog.at_level(logging.WARNING):
        out = om.mapping_woe(frame, ["a", "b"], table)
    assert parsed == [["(-inf, 10.0]", "(10.0, 20.0]", "(20.0, inf]"], ["[-inf, 1.5)", "[1.5, inf)"]]
    assert warnings_of(caplog) == [f"WARNING: {v} WOE values are NOT monotonic in the given Dataset!" for v in "ab"]
    assert out["a_woe"].tolist() == [-0.5, 0.1] and out["b_woe"].tolist() == [0.3, -0.3]


ODD_TEXTS = {
    "spaces": ["(-inf,  1.5 ]", "( 1.5 ,\t3]", "(3, inf]"],
    "separator controls": ["(-inf,\x1c1.5\x1f]", "(\x1d1.5\x1e,\x0b3\x0c]", "(3,\r inf\n]"],
    "wide spaces": ["(-inf,\u20031.5\u3000]", "(\u00a01.5\u2028, 3]", "(3, inf]"],
    "infinity words": ["(-Infinity, 1]", "(1, +INF]"],
    "scientific": ["(-inf, 1e-05]", "(1e-05, 2.5E+3]", "(2.5E+3, inf]"],
    "integer bounds": ["[-inf, 10)", "[10, 200)", "[200, inf)"],
    "missing label": ["[Missing]", "(-inf, 1]", "(1, inf]"],
    "nan bound": ["(-inf, nan]", "(nan, inf]"],
    "underscores": ["(-inf, 1_000]", "(1_000, inf]"],
    "wide digits": ["(-inf, \uff11]", "(\uff11, inf]"],
    "signed zeros": ["(-inf, -0.0]", "(-0.0, 0.0]", "(0.0, inf]"],
    "rows out of order": ["(2, inf]", "(-inf, 1]", "(1, 2]"],
    "repeated text": ["(-inf, 1]", "(1, 2]", "(1, 2]", "(2, inf]"],
    "three bounds": ["(-inf, 1, 2]", "(2, inf]"],
    "not a number": ["(-inf, abc]", "(abc, inf]"],
    "empty first text": ["", "(1, 2]"],
    "lone surrogate": ["(-inf, 1]\ud800", "(1, inf]"],
    "thousands of bins": interval_texts([-INF] + list(np.round(np.linspace(-50, 50, 3001), 3)) + [INF]),
}


@pytest.mark.parametrize("texts", list(ODD_TEXTS.values()), ids=list(ODD_TEXTS))
def test_interval_texts_read_as_get_bin_range_list_reads_them(texts, monkeypatch, caplog):
    # The same table through the binning engine's parser (a wrapper is not the
    # module's own function, so the mapping calls it): same frame, or same error.
    x = np.concatenate([np.linspace(-60, 60, 241), [NAN, 0.0, -0.0, 1e-05, 1.5, 3, 10, 200, 1000, INF, -INF]])
    data = pd.DataFrame({"v": x})
    tab = table_of("v", texts, list(np.arange(len(texts)) * 0.1 - 0.3))

    def run():
        try:
            return om.mapping_woe(data, ["v"], tab, drop_bin_info=False)
        except Exception as error:  # compared by type and text below
            return type(error), str(error)

    own = run()
    engine = om.get_bin_range_list
    monkeypatch.setattr(om, "get_bin_range_list", lambda *a, **k: engine(*a, **k))
    through_engine = run()
    if isinstance(own, pd.DataFrame):
        pd.testing.assert_frame_equal(own, through_engine, check_exact=True)
    else:
        assert own == through_engine


WRITTEN_TEXTS = {
    "plain": ["(-inf, 10.0]", "(10.0, 20.0]", "(20.0, inf]"],
    "rounded at five places": ["[-inf, 0.123456)", "[0.123456, 0.1234567)", "[0.1234567, inf)"],
    "halves": ["(-inf, 0.000005]", "(0.000005, 0.000015]", "(0.000015, 2.5]", "(2.5, inf]"],
    "huge and tiny": ["(-inf, -1.7976931348623157e+308]", "(-1.7976931348623157e+308, 5e-324]",
                      "(5e-324, 1e+22]", "(1e+22, inf]"],
    "signed zeros": ["(-inf, -0.0]", "(-0.0, 0.0]", "(0.0, inf]"],
    "integer bounds": ["[-inf, 10)", "[10, 200)", "[200, inf)"],
    "many decimals": ["(-inf, 0.1000000000000001]", "(0.1000000000000001, 0.30000000000000004]",
                      "(0.30000000000000004, inf]"],
    "many bins": MANY_BINS,
}


@pytest.mark.parametrize("texts", list(WRITTEN_TEXTS.values()), ids=list(WRITTEN_TEXTS))
def test_bin_texts_written_as_the_binning_engine_writes_them(texts, monkeypatch):
    # The same table with the engine's text writer replaced by a wrapper (not the
    # engine's own function, so the mapping calls it): same frame, bin texts included.
    x = np.concatenate([np.linspace(-60, 60, 241), [NAN, 0.0, -0.0, 1e-05, 2.5, 10, 200, 1e22, INF, -INF]])
    data = pd.DataFrame({"v": x, "w": x[::-1]})
    tab = pd.concat([table_of(v, texts, list(np.arange(len(texts)) * 0.1 - 0.3)) for v in "vw"])
    own = om.mapping_woe(data, ["v", "w"], tab, drop_bin_info=False)
    engine = Cutwright.get_bin_range
    calls = []

    def wrapped(*a, **k):
        calls.append(k["precision"])
        return engine(*a, **k)

    monkeypatch.setattr(Cutwright, "get_bin_range", wrapped)
    through_engine = om.mapping_woe(data, ["v", "w"], tab, drop_bin_info=False)
    assert len(calls) == 2
    pd.testing.assert_frame_equal(own, through_engine, check_exact=True)


@pytest.mark.parametrize("woes, monotone", [([0.1, INF, INF], False), ([-INF, 0.2, INF], True),
                                            ([0.3, NAN, 0.1], True), ([0.0, -0.0, 0.0], True)])
def test_trend_check_agrees_with_is_monotonic(woes, monotone, monkeypatch, caplog):
    tab = table_of("v", ["(-inf, 1.0]", "(1.0, 2.0]", "(2.0, inf]"], woes)
    data = pd.DataFrame({"v": [0.0, 0.5, 1.5, 1.8, 2.5, 3.0]})
    warnings = []
    for replaced in (False, True):
        if replaced:
            engine = om.is_monotonic
            monkeypatch.setattr(om, "is_monotonic", lambda *a, **k: engine(*a, **k))
        caplog.clear()
        with caplog.at_level(logging.WARNING):
            om.mapping_woe(data, ["v"], tab)
        warnings.append("NOT monotonic" in caplog.text)
    assert warnings == [not monotone, not monotone]


@pytest.mark.parametrize("copy_on_write", [False, True])
@pytest.mark.parametrize("rows", [1, 50])
def test_returned_frame_is_the_callers_own_to_write(table, rows, copy_on_write):
    data = pd.DataFrame({"a": np.linspace(0, 30, rows), "b": np.linspace(0, 3, rows)})
    before = data.copy(deep=True)
    table_before = table.copy(deep=True)
    with pd.option_context("mode.copy_on_write", copy_on_write):
        res = om.mapping_woe(data, ["a", "b"], table)
        expected_b = res["b_woe"].to_numpy().copy()
        for col in res.columns:
            assert not np.shares_memory(res[col].to_numpy(), data["a"].to_numpy())
            assert not np.shares_memory(res[col].to_numpy(), data["b"].to_numpy())
        res.loc[res.index[0], "a_woe"] = 5.0
        res.iloc[-1, res.columns.get_loc("b_woe")] = 6.0
        res["c"] = 1.0
        res.loc[res.index[0], "a"] = -1.0
    assert res["a_woe"].iloc[0] == 5.0 and res["b_woe"].iloc[-1] == 6.0 and res["a"].iloc[0] == -1.0
    np.testing.assert_array_equal(res["b_woe"].to_numpy()[:-1], expected_b[:-1])
    pd.testing.assert_frame_equal(data, before)
    pd.testing.assert_frame_equal(table, table_before)


# ---------------------------------------------------------------- repeated labels, dates


@pytest.mark.parametrize("label", ["VAR", "WOE", "BIN_RANGE"])
@pytest.mark.parametrize("call", [
    lambda d, t: om.mapping_woe(d, ["a"], t),
    lambda d, t: om.mapping_woe(d, ["a", "b"], t, drop_bin_info=False),
    lambda d, t: om._mapping_woe_single_var(d, "a", t),
])
def test_a_mapping_table_with_a_repeated_column_is_refused_by_name(label, call, table):
    doubled = pd.concat([table, table[[label]]], axis=1)
    frame = pd.DataFrame({"a": [5.0, 15.0, NAN], "b": [1.0, 2.0, 3.0]})
    with pytest.raises(ValueError, match=f"^column '{label}' is not one column: the frame has 2 columns "
                                         f"labelled '{label}'$"):
        call(frame, doubled)


@pytest.mark.parametrize("column, error, match", [
    (pd.Series(pd.date_range("2020-01-01", periods=4)), TypeError, r"datetime64\[(ns|us)\]"),
    (pd.Series(pd.date_range("2020-01-01", periods=4, tz="UTC")), TypeError, r"datetime64\[(ns|us), UTC\]"),
    (pd.Series(pd.date_range("2020-01-01", periods=4)).where([True, False, True, True]), TypeError,
     r"datetime64\[(ns|us)\]"),
    (pd.Series(pd.to_timedelta([1, 2, 3, None], unit="D")), TypeError, r"timedelta64\[(ns|us)\]"),
    (pd.Series(pd.period_range("2020-01", periods=4, freq="M")), TypeError, r"period\[M\]"),
])
def test_dates_are_refused_without_a_warning_of_our_own(column, error, match):
    import warnings

    table = table_of("t", ["(-inf, 1.0]", "(1.0, inf]"], [0.1, 0.2])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        # The column named with its dtype, a TypeError whatever pandas raised; no cell quoted.
        with pytest.raises(error, match=rf"^column 't' is not numeric \(dtype {match}\)$"):
            om.mapping_woe(pd.DataFrame({"t": column}), ["t"], table)


# ---------------------------------------------------------------- a table used call after call


def fresh_copy(tab):
    """An equal table built anew, never seen by the mapping before."""
    return pd.DataFrame({c: tab[c].tolist() for c in tab.columns}, index=tab.index.copy())


def set_woe_with_loc(t):
    t.loc[t["BIN_RANGE"] == "(10.0, 20.0]", "WOE"] = 0.9


def set_text_with_loc(t):
    t.loc[t["BIN_RANGE"] == "(10.0, 20.0]", "BIN_RANGE"] = "(10.0, 12.0]"


def move_an_edge(t):
    t.loc[t["VAR"] == "a", "BIN_RANGE"] = ["(-inf, 4.0]", "(4.0, 20.0]", "(20.0, inf]"]


def swap_names(t):
    a = t["VAR"] == "a"
    t.loc[~a, "VAR"] = "a"
    t.loc[a, "VAR"] = "b"


def replace_woe_column(t):
    t["WOE"] = t["WOE"] * 2.0


def set_woe_values(t):
    t["WOE"] = np.array([1.0, 2.0, 3.0, 4.0, 5.0])


TABLE_EDITS = [set_woe_with_loc, set_text_with_loc, move_an_edge, swap_names, replace_woe_column, set_woe_values]


@pytest.mark.parametrize("edit", TABLE_EDITS, ids=[e.__name__ for e in TABLE_EDITS])
@pytest.mark.parametrize("drop_bin_info", [True, False])
def test_a_table_edited_between_calls_maps_as_edited(table, edit, drop_bin_info, caplog):
    table = table.reset_index(drop=True)
    rows = [pd.DataFrame({"a": [x], "b": [x / 10]}) for x in (5.0, 15.0, 11.0, NAN, 25.0)]
    for row in rows:  # the table is read call after call
        om.mapping_woe(row, ["a", "b"], table, drop_bin_info=drop_bin_info)
    edit(table)
    for row in rows:
        caplog.clear()
        with caplog.at_level(logging.WARNING):
            expected = om.mapping_woe(row, ["a", "b"], fresh_copy(table), drop_bin_info=drop_bin_info)
            want = warnings_of(caplog)
            caplog.clear()
            out = om.mapping_woe(row, ["a", "b"], table, drop_bin_info=drop_bin_info)
        pd.testing.assert_frame_equal(out, expected, check_exact=True)
        assert warnings_of(caplog) == want


def test_an_equal_new_table_and_other_suffixes_map_afresh(table):
    row = pd.DataFrame({"a": [15.0], "b": [1.0]})
    first = om.mapping_woe(row, ["a", "b"], table)
    again = fresh_copy(table)
    pd.testing.assert_frame_equal(om.mapping_woe(row, ["a", "b"], again), first, check_exact=True)
    again["WOE"] = again["WOE"] + 1.0
    assert om.mapping_woe(row, ["a", "b"], again)[["a_woe", "b_woe"]].iloc[0].tolist() == [1.1, 1.3]
    assert om.mapping_woe(row, ["a", "b"], table)[["a_woe", "b_woe"]].iloc[0].tolist() == [0.1, 0.3]
    out = om.mapping_woe(row, ["b"], table, suffix="_x", drop_bin_info=False)
    assert out.columns.tolist() == ["a", "b", "_BIN_NUM_", "_BIN_RANGE_", "b_x"]
    assert out["_BIN_RANGE_"].tolist() == ["[-inf, 1.5)"]


@pytest.mark.parametrize("replaced", ["get_bin_range_list", "get_bin_range", "round"])
def test_names_replaced_after_calls_are_the_ones_called(table, replaced, monkeypatch):
    import builtins

    row = pd.DataFrame({"a": [15.0], "b": [1.0]})
    first = om.mapping_woe(row, ["a", "b"], table)
    om.mapping_woe(row, ["a", "b"], table)
    owner = {"get_bin_range_list": om, "get_bin_range": Cutwright, "round": builtins}[replaced]
    real = getattr(owner, replaced)
    calls = []

    def wrapped(*a, **k):
        calls.append(1)
        return real(*a, **k)

    monkeypatch.setattr(owner, replaced, wrapped)
    pd.testing.assert_frame_equal(om.mapping_woe(row, ["a", "b"], table), first, check_exact=True)
    assert calls


def test_a_table_edited_during_a_call_and_back_maps_as_it_stands(table):
    """A WOE cell changed while a call reads a variable not read before (as another thread
    may at any moment; here a collector callback writes it at the k-th collection of the
    call, for every k the call reaches), then set back, leaves nothing read from the
    changed table for the calls that follow."""
    row = pd.DataFrame({"a": [15.0], "b": [2.0]})

    def case(during):
        t = table.reset_index(drop=True)
        om.mapping_woe(row, ["a"], t)
        cells = float_cells(t)  # WOE
        during(lambda: om.mapping_woe(row, ["b"], t), lambda: cells.__setitem__(4, 9.0))  # b's second WOE
        cells[4] = -0.3
        pd.testing.assert_frame_equal(om.mapping_woe(row, ["a", "b"], t),
                                      om.mapping_woe(row, ["a", "b"], t.copy(deep=True)), check_exact=True)

    at_each_collection(case)


@pytest.mark.parametrize("cell", [1, 4])  # a's middle WOE, b's second
@pytest.mark.parametrize("values", [(9.0, None), (9.0, None, 9.0)], ids=["there-and-back", "there-back-there"])
def test_a_table_changed_and_set_back_during_a_call_keeps_nothing_of_the_change(table, cell, values):
    """A WOE cell changed and set back (or changed again) while a cold call reads the table
    (collector callbacks at the k-th and following collections of the call, as another
    thread may write at any moment) leaves nothing kept that was read from the changed
    table: the calls that follow map the table as it stands."""
    row = pd.DataFrame({"a": [15.0], "b": [2.0]})

    def case(during):
        t = table.reset_index(drop=True)
        cells = float_cells(t)  # WOE
        was = cells[cell]
        during(lambda: om.mapping_woe(row, ["a", "b"], t),
               *[(lambda v=v: cells.__setitem__(cell, was if v is None else v)) for v in values])
        pd.testing.assert_frame_equal(om.mapping_woe(row, ["a", "b"], t),
                                      om.mapping_woe(row, ["a", "b"], fresh_copy(t)), check_exact=True)

    there_and_back(case)


def test_a_generator_that_edits_the_table_between_variables_maps_alike_warm_or_cold(table):
    """Variables named by a generator that edits the table between them map as they do
    when nothing of the table is kept yet."""
    row = pd.DataFrame({"a": [15.0], "b": [2.0]})

    def names(t):
        yield "a"
        t.loc[t["VAR"] == "b", "WOE"] = [-0.2, 9.0]
        yield "b"

    cold = table.reset_index(drop=True)
    expected = om.mapping_woe(row, names(cold), cold)[["a_woe", "b_woe"]]
    warm = table.reset_index(drop=True)
    om.mapping_woe(row, ["a"], warm)
    om.mapping_woe(row, ["a"], warm)
    pd.testing.assert_frame_equal(om.mapping_woe(row, names(warm), warm)[["a_woe", "b_woe"]], expected,
                                  check_exact=True)


class AppendingName(str):
    """A VAR cell that appends a name to a list the first time it is compared."""

    names = None

    def __eq__(self, other):
        if AppendingName.names is not None:
            AppendingName.names.append("a")
            AppendingName.names = None
        return str.__eq__(self, other)

    __hash__ = str.__hash__


def test_a_list_of_variables_that_grows_during_the_call_maps_every_name(table):
    """A variable list that grows while the call runs (here a VAR cell's __eq__ appends a
    name) maps the names it holds, each from its own column."""
    rng = np.random.default_rng(3)
    data = pd.DataFrame({"a": rng.normal(10, 10, 300), "b": rng.normal(1.5, 1, 300)})
    t = table.reset_index(drop=True)
    # Held as objects: a text dtype would keep plain copies of the names (pyarrow's str does).
    t["VAR"] = pd.Series([AppendingName(v) for v in t["VAR"]], index=t.index, dtype=object)
    names = ["a", "b"]
    AppendingName.names = names
    out = om.mapping_woe(data, names, t)
    assert names == ["a", "b", "a"]
    pd.testing.assert_frame_equal(out, om.mapping_woe(data, ["a", "b"], table), check_exact=True)


def test_labels_reassigned_on_a_kept_table_map_as_they_stand(table):
    """Labels assigned anew in place (the frame keeps its values) are read as they stand."""
    row = pd.DataFrame({"a": [15.0], "b": [2.0]})
    t = table.reset_index(drop=True)
    om.mapping_woe(row, ["a", "b"], t)
    om.mapping_woe(row, ["a", "b"], t)
    t.columns = ["BIN_NUM", "BIN_RANGE", "WOE", "N", "VAR"]  # N and WOE swapped
    out = om.mapping_woe(row, ["a", "b"], t)
    assert out[["a_woe", "b_woe"]].iloc[0].tolist() == [10.0, 10.0]
    pd.testing.assert_frame_equal(out, om.mapping_woe(row, ["a", "b"], fresh_copy(t)), check_exact=True)


def test_a_dropped_table_is_freed(table):
    """What the calls keep holds no table alive once its owner drops it."""
    import gc
    import weakref

    row = pd.DataFrame({"a": [15.0], "b": [2.0]})
    t = table.reset_index(drop=True)
    om.mapping_woe(row, ["a", "b"], t)
    om.mapping_woe(row, ["a", "b"], t)
    gone = weakref.ref(t)
    del t
    gc.collect()
    assert gone() is None


def test_what_is_kept_is_bounded_in_bytes():
    """Tables of many cells used once each and dropped leave a bounded amount kept."""
    import gc
    import tracemalloc

    rows = 13_000  # rows of another variable, which make the table large
    other = table_of("w", ["(-inf, inf]"] * rows, [0.0] * rows)
    row = pd.DataFrame({"v": [3.5]})
    gc.collect()
    tracemalloc.start()
    try:
        start = tracemalloc.get_traced_memory()[0]
        for i in range(60):
            t = pd.concat([table_of("v", ["(-inf, 1.0]", "(1.0, inf]"], [0.0, float(i)]), other],
                          ignore_index=True)
            assert om.mapping_woe(row, ["v"], t)["v_woe"].tolist() == [float(i)]
            del t
        gc.collect()
        kept = tracemalloc.get_traced_memory()[0] - start
    finally:
        tracemalloc.stop()
    assert kept < 24 * 2**20


def test_long_texts_of_dropped_tables_are_not_kept_past_the_bound():
    """Tables holding long texts (here a 4 MiB variable name), each used once and dropped,
    leave no more kept than the store's bound (8 MiB), with a margin."""
    row = pd.DataFrame({"v": [3.5]})

    def call(i):
        t = pd.concat([table_of("v", ["(-inf, 1.0]", "(1.0, inf]"], [0.5, -0.5]),
                       table_of(big_text(i), ["(-inf, inf]"], [0.0])], ignore_index=True)
        assert om.mapping_woe(row, ["v"], t)["v_woe"].tolist() == [-0.5]

    assert kept_after(call) < 12 * 2**20


def test_a_wrapped_frame_copy_changes_nothing_kept(table):
    """A wrapper put on pandas.DataFrame.copy (a profiler, an audit hook) that edits what it
    is given and what it returns never reaches what is kept for an unchanged table."""
    row = pd.DataFrame({"a": [15.0], "b": [2.0]})
    expected = om.mapping_woe(row, ["a", "b"], fresh_copy(table))
    t = table.reset_index(drop=True)
    with copies_spoiled():
        om.mapping_woe(row, ["a", "b"], t)
    pd.testing.assert_frame_equal(t, table.reset_index(drop=True))
    for _ in range(2):
        pd.testing.assert_frame_equal(om.mapping_woe(row, ["a", "b"], t), expected, check_exact=True)


def test_a_thread_changing_tables_and_setting_them_back_leaves_nothing_stale(table):
    """Another thread that changes a WOE cell and sets it back (A -> B -> A) while tables are
    read and kept leaves every later call on the unchanged table as a fresh table maps."""
    import sys
    import threading

    row = pd.DataFrame({"a": [15.0], "b": [2.0]})
    expected = om.mapping_woe(row, ["a", "b"], fresh_copy(table))
    tables = [table.reset_index(drop=True) for _ in range(40)]
    cells = [float_cells(t) for t in tables]
    stop = threading.Event()

    def flip():
        while not stop.is_set():
            for c in cells:
                was = c[1]
                c[1] = 9.0
                c[1] = was

    switch = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    editor = threading.Thread(target=flip)
    editor.start()
    try:
        for t in tables:
            om.mapping_woe(row, ["a", "b"], t)
    finally:
        stop.set()
        editor.join()
        sys.setswitchinterval(switch)
    for t in tables:
        pd.testing.assert_frame_equal(om.mapping_woe(row, ["a", "b"], t), expected, check_exact=True)


OWN_NAMES_SCRIPT = """
import pandas as pd
from Velmora.Core import Cutwright
calls = []
real = Cutwright.get_bin_range
def wrapped(*a, **k):
    calls.append(1)
    return real(*a, **k)
Cutwright.get_bin_range = wrapped
from Velmora.WOE import Oddsmap as om
table = pd.DataFrame({"BIN_NUM": [1, 2], "BIN_RANGE": ["(-inf, 1.5]", "(1.5, inf]"], "N": [5, 5],
                      "WOE": [0.3, -0.3], "VAR": ["b", "b"]})
out = om.mapping_woe(pd.DataFrame({"b": [1.0, 2.0]}), ["b"], table)
assert out["b_woe"].tolist() == [0.3, -0.3], out
print(len(calls))
"""


def test_a_function_replaced_before_the_module_loads_is_not_its_own():
    """A wrapper put in place of the binning engine's text writer before the WOE module
    loads (an audit hook, a profiler) is the function the mapping calls."""
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-c", OWN_NAMES_SCRIPT], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout.split()[-1]) > 0


@pytest.mark.parametrize("gap", [1, 2])
def test_labels_swapped_and_set_back_during_a_call_keep_nothing_of_the_swap(table, gap):
    """Column labels assigned anew and set back (the very index object again) while a cold
    call reads the table leave nothing kept that was read under the other labels."""
    row = pd.DataFrame({"a": [15.0], "b": [2.0]})

    def case(during):
        t = table.reset_index(drop=True)
        labels = t.columns

        def swap():
            t.columns = ["BIN_NUM", "BIN_RANGE", "WOE", "N", "VAR"]  # N and WOE swapped

        def back():
            t.columns = labels

        during(lambda: om.mapping_woe(row, ["a", "b"], t), swap, back)
        assert t.columns is labels
        pd.testing.assert_frame_equal(om.mapping_woe(row, ["a", "b"], t),
                                      om.mapping_woe(row, ["a", "b"], fresh_copy(t)), check_exact=True)

    there_and_back(case, gap)


def test_a_replaced_numpy_function_giving_a_block_of_another_shape_is_not_read(table, monkeypatch):
    """Columns read together go through numpy's functions by name: one replaced by a function
    giving an array of another shape back (here one row of the block) leaves the columns to be
    read one by one, never read past that array's end."""
    rng = np.random.default_rng(5)
    frame = pd.DataFrame({"a": rng.uniform(-5, 25, 4000).round(1), "b": rng.uniform(-1, 4, 4000)})
    expected = om.mapping_woe(frame, ["a", "b"], table)
    real = np.ascontiguousarray

    def one_cell(values, *args, **kw):
        made = real(values, *args, **kw)
        return made[:1, :1].copy() if made.ndim == 2 else made

    monkeypatch.setattr(np, "ascontiguousarray", one_cell)
    got = om.mapping_woe(frame, ["a", "b"], table)
    monkeypatch.undo()
    pd.testing.assert_frame_equal(got, expected, check_exact=True)


def test_filled_values_of_another_length_are_refused(table, monkeypatch):
    """A column that is rounded and filled by pandas (here a nullable one) is searched by those
    values: a replaced fillna giving fewer of them back is refused by the column's name, never
    read past their end."""
    frame = pd.DataFrame({"a": pd.array([1.5, None, 12.0] * 2000, dtype="Float64")})
    real = pd.Series.fillna
    monkeypatch.setattr(pd.Series, "fillna", lambda self, *args, **kw: real(self, *args, **kw).iloc[:1])
    with pytest.raises(ValueError, match="column 'a'"):
        om.mapping_woe(frame, ["a"], table)


@pytest.mark.parametrize("step", [
    lambda d, t: om.mapping_woe(d, [0, "0"], t),
    lambda d, t: om.mapping_woe(d, (0, "0"), t, suffix=""),
    lambda d, t: om.woe_transformation(d, [0, "0"], "bad", nbins=3),
    lambda d, t: om.WOETransformer(nbins=3, ret_woe_table=False).transform(d, [0, "0"], "bad"),
], ids=["mapping_woe", "no suffix", "woe_transformation", "WOETransformer.transform"])
def test_variables_whose_woe_columns_share_a_name_are_refused_naming_both(step):
    rng = np.random.default_rng(5)
    data = pd.DataFrame({0: rng.normal(size=200), "0": rng.normal(size=200), "bad": rng.integers(0, 2, 200)})
    table = pd.concat([table_of(0, ["(-inf, 0.0]", "(0.0, inf]"], [-0.5, 0.5]),
                       table_of("0", ["(-inf, 1.0]", "(1.0, inf]"], [0.2, -0.2])])
    with pytest.raises(ValueError, match=r"^columns 0 and '0' would both be written as '0(_woe)?': "
                                         "each variable needs a WOE column of its own$"):
        step(data, table)
    # A name given twice is one variable, and names that print apart pass.
    assert om.mapping_woe(data, ["0", "0"], table).columns.tolist() == [0, "0", "bad", "0_woe"]


@pytest.mark.parametrize("given", ["woe_mapping.csv", None, {"VAR": ["a"]}], ids=["path", "None", "dict"])
def test_a_mapping_table_that_is_no_frame_is_refused_by_name(table, given):
    # A path failed with the interpreter's "string indices must be integers".
    data = pd.DataFrame({"a": [1.0, 15.0], "b": [1.0, 2.0]})
    message = f"Argument 'woe_mapping_table' has incorrect type (expected DataFrame, got {type(given).__name__})"
    for call in (lambda: om.mapping_woe(data, ["a"], given), lambda: om._mapping_woe_single_var(data, "a", given)):
        with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
            call()
