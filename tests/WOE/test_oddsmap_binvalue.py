"""Oddsmap: WOE mapping from a lower-case bin-value mapping table
(convert_single_var_woe, WOEMappingTransformer, woe_transform_mirla)."""
import copy
import inspect
import math
import os
import pickle
import re

import numpy as np
import pandas as pd
import pytest

from Velmora.WOE import Oddsmap as om
from collection_edits import at_each_collection, float_cells, there_and_back
from kept_tables import big_text, copies_spoiled, kept_after

INF = math.inf
NAN = math.nan


def table_of(var, texts, woes, numbers=None):
    n = len(texts)
    return pd.DataFrame({"var_name": [f"{var}_woe"] * n, "bin_no": list(range(n)) if numbers is None else numbers,
                         "bin_value": texts, "woe": woes, "n": [10] * n})


AGE_TEXTS = ["[-inf, 20.0)", "[20.0, 35.0)", "[35.0, inf)"]


@pytest.fixture
def age_table():
    return table_of("age", AGE_TEXTS, [0.5, -0.1, -0.4])


@pytest.fixture
def people():
    return pd.DataFrame({"id": [1, 2, 3, 4, 5], "age": [19.9, 20.0, 34.99, 35.0, NAN]})


@pytest.mark.parametrize(
    "fn, text",
    [
        (om.convert_single_var_woe, "(data, var, woe_mapping_table, missing_ref=None, ret_bin_no=False)"),
        (om.WOEMappingTransformer.__init__,
         "(self, woe_mapping_table, missing_ref=None, ret_bin_no=False, ret_category=False, rename_orig_var=False, "
         "suffix='')"),
        (om.WOEMappingTransformer.transform_single, "(self, data, var)"),
        (om.WOEMappingTransformer.transform, "(self, data, varlist)"),
        (om.woe_transform_mirla,
         "(data, varlist, woe_mapping_path, missing_ref=None, ret_bin_no=False, ret_category=False, "
         "rename_orig_var=False, suffix='')"),
    ],
)
def test_signatures_and_docs(fn, text):
    assert str(inspect.signature(fn)) == text
    assert "参数" in fn.__doc__ and "返回" in fn.__doc__


def test_transformer_is_a_plain_class(age_table):
    cls = om.WOEMappingTransformer
    assert cls.__bases__ == (object,) and cls.__module__ == "Velmora.WOE.Oddsmap"
    assert [k for k in vars(cls) if not k.startswith("__") or k == "__init__"] == [
        "__init__", "transform_single", "transform"]
    t = cls(age_table, suffix="_woe")
    assert list(vars(t)) == ["woe_mapping_table", "missing_ref", "ret_bin_no", "ret_category", "rename_orig_var",
                             "suffix"]
    assert t.woe_mapping_table is age_table
    back = pickle.loads(pickle.dumps(t))
    assert type(back) is cls and back.suffix == "_woe" and vars(copy.copy(t)) == vars(t)
    assert pickle.loads(pickle.dumps(om.convert_single_var_woe)) is om.convert_single_var_woe


# ---------------------------------------------------------------- convert_single_var_woe


@pytest.mark.parametrize(
    "ages, missing_ref, expected",
    [
        ([19.9, 20.0, 34.99, 35.0], None, [0.5, -0.1, -0.1, -0.4]),  # the left edge belongs to the bin
        ([NAN, 1.0], None, [NAN, 0.5]),
        ([NAN, 1.0], -999999, [0.5, 0.5]),
        ([NAN, 1.0], 0, [NAN, 0.5]),  # 0 is not truthy
        ([INF, -INF], None, [-0.4, 0.5]),  # the top interval reaches inf and takes it, the first edge is included
    ],
)
def test_convert_values(age_table, ages, missing_ref, expected):
    frame = pd.DataFrame({"age": ages}, index=list(range(10, 10 + len(ages))))
    before, table_before = frame.copy(), age_table.copy()
    out = om.convert_single_var_woe(frame, "age", age_table, missing_ref=missing_ref)
    assert out.name == "age" and out.index.tolist() == frame.index.tolist()
    np.testing.assert_array_equal(out.astype(float), expected)
    pd.testing.assert_frame_equal(frame, before)
    pd.testing.assert_frame_equal(age_table, table_before)


def test_convert_result_types(age_table, people):
    positions = om.convert_single_var_woe(people, "age", age_table, ret_bin_no=True)
    assert positions.dtype == pd.CategoricalDtype([0, 1, 2], ordered=True)
    assert positions.tolist()[:4] == [0, 1, 1, 2] and pd.isna(positions.iloc[4])
    # Distinct WOE values for every bin keep the categorical; a shared value does not.
    woe = om.convert_single_var_woe(people, "age", age_table)
    assert woe.dtype == pd.CategoricalDtype([0.5, -0.1, -0.4], ordered=True)
    shared = om.convert_single_var_woe(people, "age", table_of("age", AGE_TEXTS, [0.5, -0.1, 0.5]))
    assert shared.dtype == np.float64


def test_convert_looks_up_woe_by_position(people):
    # Numbered 1, 2, 3: position 0 has no entry, position i takes the row numbered i.
    table = table_of("age", AGE_TEXTS, [0.5, -0.1, -0.4], numbers=[1, 2, 3])
    out = om.convert_single_var_woe(people, "age", table)
    np.testing.assert_array_equal(out.astype(float), [NAN, 0.5, 0.5, -0.1, NAN])


@pytest.mark.parametrize(
    "texts",
    [
        ["[ -inf ,20.0)", "[ 20.0 ,35.0 )", "[35.0,  inf )"],
        ["[-inf, 2e1)", "[2e1, 3.5E1)", "[3.5e+01, inf)"],
    ],
)
def test_convert_reads_blanks_and_exponents(people, age_table, texts):
    out = om.convert_single_var_woe(people, "age", table_of("age", texts, [0.5, -0.1, -0.4]))
    pd.testing.assert_series_equal(out, om.convert_single_var_woe(people, "age", age_table))


def test_convert_names_are_compared_as_values(people):
    # Quotes and expression syntax in a name are plain text to the row selection.
    frame = people.rename(columns={"age": "o'age"})
    quoted = table_of("o'age", AGE_TEXTS, [0.5, -0.1, -0.4])
    np.testing.assert_array_equal(om.convert_single_var_woe(frame, "o'age", quoted).astype(float)[:4],
                                  [0.5, -0.1, -0.1, -0.4])
    both = pd.concat([quoted, table_of("x", AGE_TEXTS, [9.0, 9.0, 9.0])])
    frame["' or var_name == 'x"] = frame["o'age"]
    with pytest.raises(ValueError):
        om.convert_single_var_woe(frame, "' or var_name == 'x", both)


def test_convert_other_variables_rows_are_ignored(people, age_table):
    other = table_of("income", ["[-inf, 0.0)", "[0.0, inf)"], [1.0, 2.0])
    mixed = pd.concat([other, age_table, other]).assign(extra="ignored")
    pd.testing.assert_series_equal(om.convert_single_var_woe(people, "age", mixed),
                                   om.convert_single_var_woe(people, "age", age_table))


EDGES_FEW = [-5.0, -1.5, 0.0, 2.25, 7.0]
EDGES_MANY = np.round(np.linspace(-5, 7, 41), 3).tolist()


def column_of(dtype, rng):
    values = rng.uniform(-8, 10, 400)
    values[:40] = rng.choice(EDGES_FEW + EDGES_MANY, 40)  # values on edges
    if dtype in ("int64", "Int64", "uint8"):
        values = np.abs(np.round(values)) if dtype == "uint8" else np.round(values)
    col = pd.Series(values).astype(dtype)
    if dtype in ("float64", "float32", "Int64", "object"):
        col[::17] = np.nan
    return col


@pytest.mark.parametrize("dtype", ["float64", "float32", "int64", "uint8", "Int64", "object"])
@pytest.mark.parametrize("edges", [EDGES_FEW, EDGES_MANY], ids=["few", "many"])
@pytest.mark.parametrize("missing_ref", [None, -2])
def test_convert_matches_pandas_cut(dtype, edges, missing_ref):
    rng = np.random.default_rng(len(edges))
    frame = pd.DataFrame({"v": column_of(dtype, rng)})
    texts = [f"[{a}, {b})" for a, b in zip(edges[:-1], edges[1:])]
    woes = rng.normal(size=len(texts)).tolist()
    table = table_of("v", texts, woes)
    # Numbers held as objects give the answer of the float64 column of their values.
    plain = frame["v"].astype("float64") if dtype == "object" else frame["v"]
    col = plain.fillna(missing_ref) if missing_ref else plain
    positions = pd.cut(col, bins=edges, right=False, labels=list(range(len(texts))))
    got = om.convert_single_var_woe(frame, "v", table, missing_ref=missing_ref, ret_bin_no=True)
    pd.testing.assert_series_equal(got, positions)
    pd.testing.assert_series_equal(om.convert_single_var_woe(frame, "v", table, missing_ref=missing_ref),
                                   positions.map(dict(enumerate(woes))))


@pytest.mark.parametrize(
    "table, error, text",
    [
        (table_of("age", ["(20.0, 35.0]"], [0.1]), ValueError,
         "column 'bin_value' of the WOE mapping table holds an edge that is not a number for variable 'age' (row 0)"),
        (table_of("age", AGE_TEXTS[::-1], [0.5, -0.1, -0.4]), ValueError, "bins must increase monotonically."),
        (table_of("other", AGE_TEXTS, [0.5, -0.1, -0.4]), ValueError,
         "Bin labels must be one fewer than the number of bin edges"),
        (table_of("age", [20.0], [0.1]), AttributeError, "'float' object has no attribute 'replace'"),
        (table_of("age", AGE_TEXTS, [0.5, -0.1, -0.4]).drop(columns="n"), KeyError, "['n'] not in index"),
        (table_of("age", AGE_TEXTS, [0.5, -0.1, -0.4]).drop(columns="var_name"), KeyError, "var_name"),
    ],
)
def test_convert_table_errors(people, table, error, text):
    with pytest.raises(error) as err:
        om.convert_single_var_woe(people, "age", table)
    assert text in str(err.value)


def test_convert_missing_variable_column(age_table, people):
    with pytest.raises(KeyError):
        om.convert_single_var_woe(people.drop(columns="age"), "age", age_table)


# ---------------------------------------------------------------- WOEMappingTransformer


def test_transform_single_writes_into_the_frame(age_table, people):
    res = om.WOEMappingTransformer(age_table, suffix="_woe").transform_single(people, "age")
    assert res is people and list(people.columns) == ["id", "age", "age_woe"]
    assert people["age_woe"].dtype == np.float64
    np.testing.assert_array_equal(people["age_woe"], [0.5, -0.1, -0.1, -0.4, NAN])
    assert people["age"].iloc[0] == 19.9


@pytest.mark.parametrize(
    "settings, columns, expected",
    [
        ({}, ["id", "age"], [0.5, -0.1, -0.1, -0.4, NAN]),
        ({"ret_bin_no": True, "suffix": "_bin"}, ["id", "age", "age_bin"], [0.0, 1.0, 1.0, 2.0, NAN]),
        ({"rename_orig_var": True, "suffix": "_raw"}, ["id", "age_raw", "age"], [0.5, -0.1, -0.1, -0.4, NAN]),
        ({"rename_orig_var": True}, ["id", "age"], [0.5, -0.1, -0.1, -0.4, NAN]),
        ({"missing_ref": -1}, ["id", "age"], [0.5, -0.1, -0.1, -0.4, 0.5]),
    ],
)
def test_transform_settings(age_table, people, settings, columns, expected):
    before = people.copy()
    res = om.WOEMappingTransformer(age_table, **settings).transform(people, ["age"])
    pd.testing.assert_frame_equal(people, before)
    assert res is not people and list(res.columns) == columns
    target = "age" + ("" if settings.get("rename_orig_var") else settings.get("suffix", ""))
    assert res[target].dtype == np.float64
    np.testing.assert_array_equal(res[target], expected)
    if settings.get("rename_orig_var") and settings.get("suffix"):
        np.testing.assert_array_equal(res["age_raw"], people["age"])


@pytest.mark.parametrize("texts", [["[0.0, 5.0)", "[-inf, 0.0)", "[5.0, inf)"], AGE_TEXTS[::-1]],
                         ids=["middle-first", "descending"])
@pytest.mark.parametrize("settings", [{}, {"ret_bin_no": True}, {"missing_ref": -1.0}])
def test_rows_out_of_order_are_refused_on_every_path(texts, settings):
    # Edges are taken in row order, and pandas' cut refuses edges that do not increase. The one-pass
    # mapping of transform refuses them too, instead of mapping the data through them.
    table = table_of("v", texts, [0.1, 0.2, 0.3])
    frame = pd.DataFrame({"v": [-1.0, 1.0, 6.0]})
    t = om.WOEMappingTransformer(table, suffix="_woe", **settings)
    calls = [lambda: om.convert_single_var_woe(frame, "v", table, missing_ref=settings.get("missing_ref"),
                                               ret_bin_no=settings.get("ret_bin_no", False)),
             lambda: t.transform_single(frame.copy(), "v"),
             lambda: t.transform(frame, ["v"]),
             lambda: om.woe_transform_mirla(frame, ["v"], table.copy(), suffix="_woe", **settings)]
    for call in calls:
        with pytest.raises(ValueError, match=r"^bins must increase monotonically\.$"):
            call()


def test_transform_single_rename_leaves_the_callers_frame(age_table, people):
    before = people.copy()
    res = om.WOEMappingTransformer(age_table, rename_orig_var=True, suffix="_raw").transform_single(people, "age")
    assert res is not people and list(res.columns) == ["id", "age_raw", "age"]
    pd.testing.assert_frame_equal(people, before)


def test_transform_keeps_categories(age_table, people):
    res = om.WOEMappingTransformer(age_table, ret_category=True, suffix="_woe").transform(people, ["age"])
    assert isinstance(res["age_woe"].dtype, pd.CategoricalDtype)


def test_transform_several_variables_in_order(age_table, people):
    income = table_of("income", ["[-inf, 1000.0)", "[1000.0, inf)"], [0.2, -0.2])
    frame = people.assign(income=[500.0, 1500.0, 999.0, 1000.0, 10.0])
    res = om.WOEMappingTransformer(pd.concat([age_table, income]), suffix="_woe").transform(frame, ("age", "income"))
    assert list(res.columns) == ["id", "age", "income", "age_woe", "income_woe"]
    np.testing.assert_array_equal(res["income_woe"], [0.2, -0.2, 0.2, -0.2, 0.2])


def test_transform_failure_leaves_the_frame(age_table, people):
    before = people.copy()
    t = om.WOEMappingTransformer(age_table, suffix="_woe")
    with pytest.raises(ValueError):
        t.transform(people.assign(x=1.0), ["age", "x"])
    with pytest.raises(ValueError):
        t.transform_single(people.assign(x=1.0), "x")
    pd.testing.assert_frame_equal(people, before)


@pytest.mark.parametrize("suffix", [None, 1])
def test_transform_suffix_must_be_text(age_table, people, suffix):
    with pytest.raises(TypeError):
        om.WOEMappingTransformer(age_table, suffix=suffix).transform(people, ["age"])


def test_transform_uses_overridden_methods(age_table, people):
    seen = []

    class Traced(om.WOEMappingTransformer):
        def transform_single(self, data, var):
            seen.append(var)
            return super().transform_single(data, var)

    Traced(age_table).transform(people, ["age"])
    assert seen == ["age"]


def frame_kinds(people):
    """Frames whose index, column labels and metadata the mapped columns must leave as they are."""
    base = people.assign(income=[500.0, 1500.0, 999.0, NAN, 1000.0])
    tagged = base.copy()
    tagged.attrs["source"] = "bureau"
    return {
        "plain": base,
        "repeated labels": base.set_axis([3] * 5),
        "two levels": base.set_axis(pd.MultiIndex.from_arrays([[1, 1, 2, 2, 2], list("abcde")])),
        "no rows": base.iloc[:0],
        "named labels": base.rename_axis(columns="cols"),
        "attrs": tagged,
    }


@pytest.mark.parametrize("varlist", [["age", "income"], ["income", "age", "income"], ["age", "age_woe"]],
                         ids=["two", "repeated", "chained"])
@pytest.mark.parametrize("settings", [{}, {"suffix": "_woe"}, {"ret_bin_no": True, "suffix": "_woe"},
                                      {"missing_ref": -1, "suffix": "_woe"}])
@pytest.mark.parametrize("kind", ["plain", "repeated labels", "two levels", "no rows", "named labels", "attrs"])
def test_transform_is_the_loop_over_transform_single(age_table, people, kind, settings, varlist):
    # The plain definition: a copy handed through transform_single once per
    # variable. "age_woe" has rows of its own, read from the column written for "age".
    table = pd.concat([age_table, table_of("income", ["[-inf, 1000.0)", "[1000.0, inf)"], [0.2, -0.2]),
                       table_of("age_woe", ["[-inf, 0.0)", "[0.0, inf)"], [1.0, 2.0])])
    data = frame_kinds(people)[kind]
    t = om.WOEMappingTransformer(table, **settings)
    if varlist[-1] == "age_woe" and not settings:
        varlist = ["age", "age"]             # without a suffix the second pass reads the mapped values
    expected = data.copy()
    for var in varlist:
        expected = t.transform_single(expected, var)
    out = t.transform(data, varlist)
    pd.testing.assert_frame_equal(out, expected, check_exact=True, check_flags=True)
    assert out.attrs == expected.attrs and out.columns.name == expected.columns.name


def test_transform_reads_the_table_as_it_stands(age_table, people):
    t = om.WOEMappingTransformer(age_table, suffix="_woe")
    np.testing.assert_array_equal(t.transform(people, ["age"])["age_woe"], [0.5, -0.1, -0.1, -0.4, NAN])
    age_table.loc[0, "woe"] = 0.7
    np.testing.assert_array_equal(t.transform(people, ["age"])["age_woe"], [0.7, -0.1, -0.1, -0.4, NAN])
    age_table.loc[:1, "bin_value"] = ["[-inf, 25.0)", "[25.0, 35.0)"]
    np.testing.assert_array_equal(t.transform(people, ["age"])["age_woe"], [0.7, 0.7, -0.1, -0.4, NAN])


def test_transform_calls_a_replaced_convert_and_an_instance_method(age_table, people, monkeypatch):
    seen = []
    real = om.convert_single_var_woe
    monkeypatch.setattr(om, "convert_single_var_woe", lambda *args: seen.append(args[1]) or real(*args))
    res = om.WOEMappingTransformer(age_table, suffix="_woe").transform(people, ["age"])
    assert seen == ["age"] and list(res.columns) == ["id", "age", "age_woe"]
    monkeypatch.undo()
    t = om.WOEMappingTransformer(age_table, suffix="_woe")
    t.transform_single = lambda data, var: seen.append(("own", var)) or data
    assert list(t.transform(people, ["age"]).columns) == ["id", "age"] and seen[-1] == ("own", "age")


# ---------------------------------------------------------------- woe_transform_mirla


@pytest.mark.parametrize("header", [["VAR_NAME", "BIN_NO", "BIN_VALUE", "WOE", "N"],
                                    ["Var_Name", "bin_NO", "Bin_Value", "woe", "n"]])
def test_mirla_from_csv_in_any_case(tmp_path, age_table, people, header):
    path = tmp_path / "mapping.csv"
    age_table.set_axis(header, axis=1).to_csv(path, index=False)
    before = people.copy()
    res = om.woe_transform_mirla(people, ["age"], str(path), suffix="_woe")
    pd.testing.assert_frame_equal(people, before)
    expected = om.WOEMappingTransformer(age_table, suffix="_woe").transform(people, ["age"])
    pd.testing.assert_frame_equal(res, expected)


@pytest.mark.parametrize("name", ["NA", "null", "nan", "None", "N/A", "#N/A", "NULL", "", "007", "12"])
def test_mirla_from_csv_keeps_every_variable_name(tmp_path, people, name):
    # var_name always ends in "_woe": the reader never takes a name for a missing value or a number.
    table = pd.concat([table_of(name, AGE_TEXTS, [0.5, -0.1, -0.4]), table_of("x", AGE_TEXTS, [1.0, 2.0, 3.0])])
    path = tmp_path / "mapping.csv"
    table.to_csv(path, index=False)
    frame = people.assign(x=people["age"]).rename(columns={"age": name})
    res = om.woe_transform_mirla(frame, [name, "x"], str(path), suffix="_woe")
    pd.testing.assert_frame_equal(res, om.WOEMappingTransformer(table, suffix="_woe").transform(frame, [name, "x"]))
    np.testing.assert_array_equal(res[f"{name}_woe"], [0.5, -0.1, -0.1, -0.4, NAN])


LONG_CELL = "z" * 855


def _long_edge(t):
    t["bin_value"] = t["bin_value"].astype(object)
    t.loc[1, "bin_value"] = "[20.0, " + LONG_CELL + ")"


def _long_woe(t):
    t["woe"] = t["woe"].astype(object)
    t.loc[1, "woe"] = LONG_CELL


def _complex_woes(t):
    t["woe"] = t["woe"] + 1j


def _complex_woe(t):
    t["woe"] = t["woe"].astype(object)
    t.loc[1, "woe"] = -0.1 + 0.5j


@pytest.mark.parametrize("settings", [{}, {"suffix": "_woe"}, {"rename_orig_var": True, "suffix": "_raw"}])
@pytest.mark.parametrize("edit, error, text", [
    (_long_edge, ValueError,
     "column 'bin_value' of the WOE mapping table holds an edge that is not a number for variable 'age' (row 1)"),
    (_long_woe, ValueError, "column 'woe' of the WOE mapping table holds a value that is not a number for variable 'age'"),
    # a complex WOE would map to its real part (with only pandas' ComplexWarning)
    (_complex_woes, ValueError,
     "column 'woe' of the WOE mapping table holds a value that is not a number for variable 'age'"),
    (_complex_woe, ValueError,
     "column 'woe' of the WOE mapping table holds a value that is not a number for variable 'age'"),
    (None, TypeError, "column 'age' is not numeric (dtype {})"),
])
def test_mirla_names_a_cell_it_cannot_read_without_quoting_it(edit, error, text, settings, age_table, people, tmp_path):
    # The float conversion quoted the whole cell of the file ("could not convert string to float:
    # 'zzz...'", 892 characters); the refusal names the column, the variable and the row instead.
    frame = people.copy()
    if edit:
        edit(age_table)
    else:
        frame["age"] = frame["age"].astype(object)
        frame.loc[2, "age"] = LONG_CELL
    path = tmp_path / "mapping.csv"
    age_table.to_csv(path, index=False)
    before = frame.copy()
    for source in [str(path), age_table]:
        with pytest.raises(error) as err:
            om.woe_transform_mirla(frame, ["age"], source, **settings)
        assert str(err.value) == text.format(frame["age"].dtype)
        pd.testing.assert_frame_equal(frame, before)


def test_mirla_from_frame_lowers_its_labels(age_table, people):
    table = age_table.set_axis(["Var_Name", "Bin_No", "Bin_Value", "woe", "n"], axis=1)
    res = om.woe_transform_mirla(people, ["age"], table, ret_bin_no=True)
    assert list(table.columns) == ["var_name", "bin_no", "bin_value", "woe", "n"]
    np.testing.assert_array_equal(res["age"], [0.0, 1.0, 1.0, 2.0, NAN])
    res = om.woe_transform_mirla(people, ["age"], table, rename_orig_var=True, suffix="_raw")
    assert list(res.columns) == ["id", "age_raw", "age"]


@pytest.mark.parametrize(
    "source, error",
    [
        (None, AttributeError),
        (pd.DataFrame({0: [1]}), AttributeError),
        ("missing.csv", FileNotFoundError),
    ],
)
def test_mirla_bad_tables(tmp_path, monkeypatch, people, source, error):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error):
        om.woe_transform_mirla(people, ["age"], source)


def test_mirla_variable_names_keep_their_case(tmp_path, age_table, people):
    path = tmp_path / "mapping.csv"
    age_table.assign(var_name="AGE_woe").to_csv(path, index=False)
    with pytest.raises(ValueError):
        om.woe_transform_mirla(people, ["age"], str(path))


# ---------------------------------------------------------------- repeated labels, numbers read back


@pytest.mark.parametrize("label", ["var_name", "bin_no", "bin_value", "woe"])
@pytest.mark.parametrize("call", [
    lambda d, t: om.woe_transform_mirla(d, ["age"], t),
    lambda d, t: om.woe_transform_mirla(d, ["age"], t.rename(columns=str.upper), ret_bin_no=True),
    lambda d, t: om.convert_single_var_woe(d, "age", t),
])
def test_a_bin_value_table_with_a_repeated_column_is_refused_by_name(label, call, age_table, people):
    doubled = pd.concat([age_table, age_table[[label]]], axis=1)
    with pytest.raises(ValueError, match=f"^column '{label}' is not one column: the frame has 2 columns "
                                         f"labelled '{label}'$"):
        call(people, doubled)


def test_a_saved_table_reads_back_every_number_exactly(people, tmp_path):
    rng = np.random.default_rng(8)
    woes = [0.17000000000000004, *rng.normal(0, 1, 2)]
    edges = [-INF, 20.000000000000004, float(rng.uniform(25, 40)), INF]
    texts = [f"[{a!r}, {b!r})" for a, b in zip(edges[:-1], edges[1:])]
    table = table_of("age", texts, woes)
    path = tmp_path / "bins.csv"
    table.rename(columns=str.upper).to_csv(path, index=False)
    frame = pd.DataFrame({"age": [1.0, 20.0, 20.000000000000004, 30.0, edges[2], 99.0, NAN]})
    from_file = om.woe_transform_mirla(frame, ["age"], str(path), suffix="_w")
    pd.testing.assert_frame_equal(from_file, om.woe_transform_mirla(frame, ["age"], table, suffix="_w"),
                                  check_exact=True)
    assert from_file["age_w"].iloc[0] == 0.17000000000000004


# ---------------------------------------------------------------- the same table, call after call
# A scoring service maps one row at a time against the same table: what was read
# from it is used again only while the table (or the file) holds what it held.

AGE_ONLY = pd.DataFrame({"age": [1.0, 20.0, 34.0, 35.0, NAN]})


def woe_of(res, column="age_woe"):
    return res[column].tolist()


def test_mirla_reads_a_rewritten_csv_file_anew(tmp_path, age_table):
    path = tmp_path / "mapping.csv"
    age_table.rename(columns=str.upper).to_csv(path, index=False)
    for _ in range(2):
        res = om.woe_transform_mirla(AGE_ONLY, ["age"], str(path), suffix="_woe")
        np.testing.assert_array_equal(res["age_woe"], [0.5, -0.1, -0.1, -0.4, NAN])
    first = path.stat()
    # Same path, same size, the same modification time: only the bytes differ.
    age_table.assign(woe=[0.7, -0.3, -0.9]).rename(columns=str.upper).to_csv(path, index=False)
    os.utime(path, ns=(first.st_atime_ns, first.st_mtime_ns))
    assert path.stat().st_size == first.st_size and path.stat().st_mtime_ns == first.st_mtime_ns
    res = om.woe_transform_mirla(AGE_ONLY, ["age"], f"{tmp_path}/mapping.csv", suffix="_woe")
    np.testing.assert_array_equal(res["age_woe"], [0.7, -0.3, -0.3, -0.9, NAN])
    # An edge moved: the positions follow the file too.
    path.write_text(path.read_text().replace("35.0", "34.0"))
    os.utime(path, ns=(first.st_atime_ns, first.st_mtime_ns))
    res = om.woe_transform_mirla(AGE_ONLY, ["age"], str(path), ret_bin_no=True, suffix="_woe")
    np.testing.assert_array_equal(res["age_woe"], [0.0, 1.0, 2.0, 2.0, NAN])


def test_mirla_csv_file_gone_or_reader_replaced(tmp_path, age_table, monkeypatch):
    path = tmp_path / "mapping.csv"
    age_table.to_csv(path, index=False)
    om.woe_transform_mirla(AGE_ONLY, ["age"], str(path))
    om.woe_transform_mirla(AGE_ONLY, ["age"], str(path))
    # pandas.read_csv as it stands at the call is the reader, even for a file read before.
    calls = []
    real = pd.read_csv

    def counting(*args, **kwargs):
        calls.append(args)
        return real(*args, **kwargs)

    monkeypatch.setattr(pd, "read_csv", counting)
    om.woe_transform_mirla(AGE_ONLY, ["age"], str(path))
    assert calls == [(str(path),)]
    monkeypatch.undo()
    # A file gone (or a directory in its place) raises what pandas raises for it.
    for replace in (path.unlink, path.mkdir):
        replace()
        with pytest.raises(OSError) as theirs:
            pd.read_csv(str(path))
        with pytest.raises(type(theirs.value), match=f"^{re.escape(str(theirs.value))}$"):
            om.woe_transform_mirla(AGE_ONLY, ["age"], str(path))


def set_woe(t):
    t.loc[0, "woe"] = 0.9


def set_texts(t):
    t.loc[:, "bin_value"] = ["[-inf, 25.0)", "[25.0, 35.0)", "[35.0, inf)"]


def replace_woe(t):
    t["woe"] = [0.9, -0.1, -0.4]


def rename_variable(t):
    t.loc[:, "var_name"] = "years_woe"


@pytest.mark.parametrize("edit", [set_woe, set_texts, replace_woe, rename_variable])
@pytest.mark.parametrize("call", [
    lambda t, **kw: om.woe_transform_mirla(AGE_ONLY, ["age"], t, suffix="_woe", **kw),
    lambda t, **kw: om.WOEMappingTransformer(t, suffix="_woe", **kw).transform(AGE_ONLY, ["age"]),
])
@pytest.mark.parametrize("upper", [False, True])
def test_a_table_edited_in_place_maps_as_edited(age_table, edit, call, upper):
    table = age_table.rename(columns=str.upper) if upper else age_table
    if upper:
        # Lower-cased by woe_transform_mirla (the transformer reads labels as they stand).
        om.woe_transform_mirla(AGE_ONLY, ["age"], table)
    for positions in (False, True, False):
        call(table, ret_bin_no=positions)
    edit(table)
    fresh = table.copy(deep=True)
    for positions in (False, True):
        try:
            expected = call(fresh, ret_bin_no=positions)
        except Exception as exc:  # the edit left no rows for the variable
            with pytest.raises(type(exc), match=f"^{re.escape(str(exc))}$"):
                call(table, ret_bin_no=positions)
            continue
        pd.testing.assert_frame_equal(call(table, ret_bin_no=positions), expected, check_exact=True)
    if edit is not rename_variable:
        woe = call(table)["age_woe"].tolist()
        assert woe[:4] == {set_woe: [0.9, -0.1, -0.1, -0.4], set_texts: [0.5, 0.5, -0.1, -0.4],
                           replace_woe: [0.9, -0.1, -0.1, -0.4]}[edit]


def test_an_equal_new_table_is_read_as_itself(age_table):
    first = om.woe_transform_mirla(AGE_ONLY, ["age"], age_table, suffix="_woe")
    other = age_table.copy()
    pd.testing.assert_frame_equal(om.woe_transform_mirla(AGE_ONLY, ["age"], other, suffix="_woe"), first)
    other.loc[1, "woe"] = 0.25
    assert woe_of(om.woe_transform_mirla(AGE_ONLY, ["age"], other, suffix="_woe"))[:4] == [0.5, 0.25, 0.25, -0.4]
    pd.testing.assert_frame_equal(om.woe_transform_mirla(AGE_ONLY, ["age"], age_table, suffix="_woe"), first)


@pytest.mark.parametrize("option, value", [("mode.string_storage", "pyarrow"), ("future.infer_string", True)])
def test_mirla_csv_file_read_under_other_text_options(tmp_path, age_table, option, value):
    """A file read before is read as an unseen copy of it is under the options as they stand
    (pandas may then need a library it lacks, and say so)."""
    if option == "future.infer_string" and pd.__version__ >= "3":
        pytest.skip("deprecated from pandas 3 on, where texts are read as str")
    path, copy_path = tmp_path / "mapping.csv", tmp_path / "copy.csv"
    age_table.to_csv(path, index=False)
    age_table.to_csv(copy_path, index=False)
    for _ in range(2):
        om.woe_transform_mirla(AGE_ONLY, ["age"], str(path))
    with pd.option_context(option, value):
        try:
            expected = om.woe_transform_mirla(AGE_ONLY, ["age"], str(copy_path))
        except Exception as exc:
            with pytest.raises(type(exc), match=f"^{re.escape(str(exc))}$"):
                om.woe_transform_mirla(AGE_ONLY, ["age"], str(path))
        else:
            pd.testing.assert_frame_equal(om.woe_transform_mirla(AGE_ONLY, ["age"], str(path)),
                                          expected, check_exact=True)


def edit_during_a_call(age_table, warm, call, undo):
    """The table's first WOE cell is written in the middle of a call (set back when
    `undo`); the calls that follow map the table as it stands."""

    def case(during):
        table = age_table.copy(deep=True)
        for _ in range(warm):
            call(table)
        cells = float_cells(table)  # the woe column
        during(lambda: call(table), lambda: cells.__setitem__(0, 0.9))
        if undo:
            cells[0] = 0.5
        pd.testing.assert_frame_equal(call(table), call(table.copy(deep=True)), check_exact=True)

    at_each_collection(case)


@pytest.mark.parametrize("warm, call, undo", [
    # woe_transform_mirla relabels a frame it has read (its labels lower-case already) on every call
    (2, lambda t: om.woe_transform_mirla(AGE_ONLY, ["age"], t), False),
    # the transformer's first reading of a table, changed and set back
    (0, lambda t: om.WOEMappingTransformer(t).transform(AGE_ONLY, ["age"]), True),
], ids=["mirla-relabelled", "transformer-first-read"])
def test_a_table_edited_during_a_call_maps_as_it_stands(age_table, warm, call, undo):
    edit_during_a_call(age_table, warm, call, undo)


@pytest.mark.parametrize("warm, call", [
    (0, lambda t: om.WOEMappingTransformer(t).transform(AGE_ONLY, ["age"])),
    (0, lambda t: om.woe_transform_mirla(AGE_ONLY, ["age"], t)),
    (2, lambda t: om.woe_transform_mirla(AGE_ONLY, ["age"], t)),
], ids=["transformer-first-read", "mirla-first-read", "mirla-relabelled"])
@pytest.mark.parametrize("cell", [0, 1])
@pytest.mark.parametrize("values", [(0.9, None), (0.9, None, 0.9)], ids=["there-and-back", "there-back-there"])
def test_a_table_changed_and_set_back_during_a_call_keeps_nothing_of_the_change(age_table, warm, call, cell, values):
    """A WOE cell changed and set back (or changed again) while a call reads the table (by
    another thread at any moment; here collector callbacks at the k-th and following
    collections of the call) leaves nothing kept that was read from the changed table."""

    def case(during):
        table = age_table.copy(deep=True)
        for _ in range(warm):
            call(table)
        cells = float_cells(table)  # the woe column
        was = cells[cell]
        during(lambda: call(table), *[(lambda v=v: cells.__setitem__(cell, was if v is None else v)) for v in values])
        pd.testing.assert_frame_equal(call(table), call(table.copy(deep=True)), check_exact=True)

    there_and_back(case)


class AppendingFlag:
    """A setting that is false, and appends a name to a list the first time it is read."""

    def __init__(self, names, name):
        self.names, self.name = names, name

    def __bool__(self):
        if self.name is not None:
            self.names.append(self.name)
            self.name = None
        return False


@pytest.mark.parametrize("call", [
    lambda data, names, t, flag: om.WOEMappingTransformer(t, ret_bin_no=flag, suffix="_woe").transform(data, names),
    lambda data, names, t, flag: om.woe_transform_mirla(data, names, t, ret_bin_no=flag, suffix="_woe"),
], ids=["transformer", "mirla"])
def test_a_list_of_variables_that_grows_during_the_call_maps_every_name(call):
    """A variable list that grows while the call runs (here the first reading of a setting
    appends a name) maps the names it holds, each from its own column."""
    rng = np.random.default_rng(5)
    data = pd.DataFrame({"a": rng.normal(0, 30, 300), "b": rng.normal(0, 30, 300)})
    table = pd.concat([table_of("a", AGE_TEXTS, [0.5, -0.1, -0.4]), table_of("b", AGE_TEXTS, [0.2, 0.3, 0.4])],
                      ignore_index=True)
    names = ["a", "b"]
    out = call(data, names, table, AppendingFlag(names, "a"))
    assert names == ["a", "b", "a"]
    expected = call(data, ["a", "b"], table.copy(deep=True), False)
    pd.testing.assert_frame_equal(out, expected, check_exact=True)


@pytest.mark.parametrize("gap", [1, 10, 30, 100])
def test_mirla_csv_file_rewritten_during_a_read_is_read_anew(tmp_path, age_table, gap):
    """The file rewritten while a cold call reads it (cut short, then written whole again, as
    a deployment that saves the mapping file again does; here at the k-th collection of the
    call and the next one) never leaves a partial table kept: the calls that follow read the
    whole file."""
    path = tmp_path / "mapping.csv"
    age_table.to_csv(path, index=False)
    whole = path.read_bytes()
    torn = whole[:whole.index(b"-0.4")]  # the last WOE cut off
    expected = om.woe_transform_mirla(AGE_ONLY, ["age"], age_table.copy(deep=True))

    def cold_call():
        try:
            om.woe_transform_mirla(AGE_ONLY, ["age"], str(path))
        except (ValueError, IndexError):  # the partial file itself may be refused
            pass

    def case(during):
        path.write_bytes(whole.replace(b"0.5", b"0.25"))
        om.woe_transform_mirla(AGE_ONLY, ["age"], str(path))  # another version read and kept first
        path.write_bytes(whole)
        during(cold_call, lambda: path.write_bytes(torn), lambda: path.write_bytes(whole))
        pd.testing.assert_frame_equal(om.woe_transform_mirla(AGE_ONLY, ["age"], str(path)), expected,
                                      check_exact=True)

    there_and_back(case, gap)


def test_a_dropped_table_is_freed(age_table):
    """What the calls keep holds no table alive once its owner drops it."""
    import gc
    import weakref

    for call in (lambda t: om.WOEMappingTransformer(t).transform(AGE_ONLY, ["age"]),
                 lambda t: om.woe_transform_mirla(AGE_ONLY, ["age"], t)):
        table = age_table.copy(deep=True)
        call(table)
        call(table)
        gone = weakref.ref(table)
        del table
        gc.collect()
        assert gone() is None


def test_mirla_hands_a_kept_csv_table_to_no_replaced_class(tmp_path, age_table, monkeypatch):
    """A transformer class put in place of the module's own gets a table of its own on every
    call: what it does to it never reaches the table kept for the file."""
    path = tmp_path / "mapping.csv"
    age_table.to_csv(path, index=False)
    seen = []

    class Spoiling(om.WOEMappingTransformer):
        def transform(self, data, varlist):
            table = self.woe_mapping_table
            seen.append(table)
            cells = float_cells(table)  # a table handed out is the receiver's to use as a scratch pad
            cells[0] = 9.0
            out = super().transform(data, varlist)
            cells[0] = 0.5
            return out

    monkeypatch.setattr(om, "WOEMappingTransformer", Spoiling)
    first = om.woe_transform_mirla(AGE_ONLY, ["age"], str(path))
    for _ in range(2):
        pd.testing.assert_frame_equal(om.woe_transform_mirla(AGE_ONLY, ["age"], str(path)), first, check_exact=True)
    assert len({id(t) for t in seen}) == 3
    assert woe_of(first, "age")[:4] == [9.0, -0.1, -0.1, -0.4]
    monkeypatch.undo()
    assert woe_of(om.woe_transform_mirla(AGE_ONLY, ["age"], str(path)), "age")[:4] == [0.5, -0.1, -0.1, -0.4]


def long_text_table(i):
    """The age table with a row of another variable named by a 4 MiB text."""
    return pd.concat([table_of("age", AGE_TEXTS, [0.5, -0.1, -0.4]), table_of(big_text(i), ["[-inf, inf)"], [0.0])],
                     ignore_index=True)


@pytest.mark.parametrize("call", ["transform", "mirla_frame", "mirla_csv_gz"])
def test_long_texts_of_dropped_tables_are_not_kept_past_the_bound(call, tmp_path):
    """Tables holding long texts, each used once and dropped, leave no more kept than the
    store's bound (8 MiB), with a margin; a small compressed file that reads as a large
    table counts as the table it reads as."""

    def run(i):
        table = long_text_table(i)
        if call == "transform":
            out = om.WOEMappingTransformer(table).transform(AGE_ONLY, ["age"])
        elif call == "mirla_frame":
            out = om.woe_transform_mirla(AGE_ONLY, ["age"], table)
        else:
            path = tmp_path / f"mapping_{i}.csv.gz"
            table.to_csv(path, index=False)
            assert path.stat().st_size < 2**20
            out = om.woe_transform_mirla(AGE_ONLY, ["age"], str(path))
        assert woe_of(out, "age")[:4] == [0.5, -0.1, -0.1, -0.4]

    assert kept_after(run) < 12 * 2**20


@pytest.mark.parametrize("call", ["transform", "mirla_frame"])
def test_a_wrapped_frame_copy_changes_nothing_kept(call, age_table):
    """A wrapper put on pandas.DataFrame.copy (a profiler, an audit hook) that edits what it
    is given and what it returns never reaches what is kept for an unchanged table."""
    def run(table):
        if call == "transform":
            return woe_of(om.WOEMappingTransformer(table).transform(AGE_ONLY, ["age"]), "age")[:4]
        return woe_of(om.woe_transform_mirla(AGE_ONLY, ["age"], table), "age")[:4]

    expected = run(age_table.copy())
    t = age_table.copy()
    with copies_spoiled():
        run(t)
    pd.testing.assert_frame_equal(t, age_table)
    assert run(t) == run(t) == expected


# ---------------------------------------------------------------- +inf and the interval reaching infinity


@pytest.mark.parametrize("map_it", [
    pytest.param(lambda f, t: om.woe_transform_mirla(f, ["age"], t, suffix="_woe")["age_woe"], id="mirla-frame"),
    pytest.param(lambda f, t: om.WOEMappingTransformer(t, suffix="_woe").transform(f, ["age"])["age_woe"],
                 id="transform"),
    pytest.param(lambda f, t: om.WOEMappingTransformer(t, suffix="_woe").transform_single(f.copy(), "age")["age_woe"],
                 id="transform_single"),
    pytest.param(lambda f, t: om.convert_single_var_woe(f, "age", t).astype(float), id="convert"),
])
def test_positive_infinity_takes_the_last_interval_reaching_infinity(map_it, age_table):
    # "[35.0, inf)" is the top interval: +inf got NaN as if it lay past every bin, where the
    # right-closed tables' top bin "(35.0, inf]" takes it.
    frame = pd.DataFrame({"age": [INF, -INF, 35.0, NAN, 19.0]})
    np.testing.assert_array_equal(np.asarray(map_it(frame, age_table), dtype=float), [-0.4, 0.5, -0.4, NAN, 0.5])


def test_positive_infinity_from_a_csv_table_and_as_a_bin_position(age_table, tmp_path):
    path = tmp_path / "mapping.csv"
    age_table.to_csv(path, index=False)
    frame = pd.DataFrame({"age": [INF, 40.0, -INF]})
    res = om.woe_transform_mirla(frame, ["age"], str(path), suffix="_woe")
    np.testing.assert_array_equal(res["age_woe"], [-0.4, -0.4, 0.5])
    positions = om.convert_single_var_woe(frame, "age", age_table, ret_bin_no=True)
    assert positions.tolist() == [2, 2, 0]


def test_a_top_interval_short_of_infinity_leaves_infinity_unmapped():
    table = table_of("age", ["[-inf, 20.0)", "[20.0, 35.0)"], [0.5, -0.1])
    res = om.WOEMappingTransformer(table, suffix="_woe").transform(pd.DataFrame({"age": [INF, 34.0]}), ["age"])
    np.testing.assert_array_equal(res["age_woe"], [NAN, -0.1])


BIN_VALUE_TWO = pd.DataFrame({"var_name": ["v_woe"] * 2, "bin_no": [0, 1], "bin_value": ["[-inf, 1.0)", "[1.0, inf)"],
                              "woe": [0.5, -0.5], "n": [10, 10]})
BIN_VALUE_MAPPINGS = {
    "woe_transform_mirla": lambda d, t: om.woe_transform_mirla(d, ["v"], t)["v"],
    "WOEMappingTransformer.transform": lambda d, t: om.WOEMappingTransformer(t, suffix="_w").transform(d, ["v"])["v_w"],
    "convert_single_var_woe": lambda d, t: om.convert_single_var_woe(d, "v", t).astype(float),
    "positions": lambda d, t: om.convert_single_var_woe(d, "v", t, ret_bin_no=True).astype(float),
}


@pytest.mark.parametrize("missing", [np.nan, None], ids=["nan", "None"])
@pytest.mark.parametrize("mapping", list(BIN_VALUE_MAPPINGS))
def test_numbers_held_as_objects_map_as_their_float_column(mapping, missing):
    # pandas' cut of an object column put the row after each missing value in no bin (and
    # failed on None): the answer is the float64 column's, row by row.
    call = BIN_VALUE_MAPPINGS[mapping]
    small = pd.Series([0.5, missing, 2.0, 0.25, 3.0], dtype=object)
    got = call(pd.DataFrame({"v": small}), BIN_VALUE_TWO)
    want = call(pd.DataFrame({"v": small.astype("float64")}), BIN_VALUE_TWO)
    if mapping != "positions":
        assert want.tolist()[2:] == [-0.5, 0.5, -0.5]
    pd.testing.assert_series_equal(got, want, check_exact=True)
    rng = np.random.default_rng(74)
    values = rng.normal(1.0, 1.0, 1000)
    column = pd.Series(values, dtype=object)
    column[rng.random(1000) < 0.05] = missing
    table = table_of("v", ["[-inf, 0.0)", "[0.0, 1.0)", "[1.0, 2.5)", "[2.5, inf)"], [0.3, 0.1, -0.2, -0.6])
    pd.testing.assert_series_equal(call(pd.DataFrame({"v": column}), table),
                                   call(pd.DataFrame({"v": column.astype("float64")}), table), check_exact=True)
