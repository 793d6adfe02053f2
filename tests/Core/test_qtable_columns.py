import re

import numpy as np
import pandas as pd
import pytest

from Velmora.Core.qTable import qSeries, qTable

TYPE_MSG = "Argument '{}' has incorrect type (expected {}, got {})"


class StrChild(str):
    pass


@pytest.fixture
def abcd():
    return qTable({"a": [1, 2], "b": [3, 4], "c": [5, 6], "d": [7, 8]}, index=["r1", "r2"])


# ---------------------------------------------------------------- argument checks

@pytest.mark.parametrize("method, kwargs, arg, expected, bad", [
    ("move_column", {"idx": 0}, "colname", "str", None),
    ("move_column", {"idx": 0}, "colname", "str", StrChild("a")),
    ("move_column", {"colname": "a"}, "idx", "int", "2"),
    ("move_column", {"colname": "a"}, "idx", "int", None),
    ("col_filter_regex", {}, "regex", "str", None),
    ("row_filter_regex", {"col": "a"}, "regex", "str", 1),
    ("unify_table_col_names", {}, "how", "str", None),
    ("unify_table_col_names", {}, "how", "str", b"lower"),
    ("convert_strlist_to_list", {}, "col", "str", 0),
    ("convert_to_vintage", {}, "vintage_colname", "str", 1),
    ("convert_to_vintage", {}, "by", "str", None),
])
def test_typed_arguments_refused_before_anything_changes(abcd, method, kwargs, arg, expected, bad):
    before = abcd.copy()
    with pytest.raises(TypeError) as err:
        getattr(abcd, method)(**{arg: bad}, **kwargs, **({"inplace": True} if method != "convert_strlist_to_list" else {}))
    assert str(err.value) == TYPE_MSG.format(arg, expected, type(bad).__name__)
    pd.testing.assert_frame_equal(abcd, before)


# ---------------------------------------------------------------- unify_table_col_names

@pytest.mark.parametrize("how, expected", [
    ("lowercase", ["app_id", "score", "Ünïcode".lower()]),
    ("LOWER", ["app_id", "score", "ünïcode"]),
    ("upper", ["APP_ID", "SCORE", "ÜNÏCODE"]),
    ("UpperCase", ["APP_ID", "SCORE", "ÜNÏCODE"]),
    ("Capitalize", ["App_id", "Score", "Ünïcode"]),
    ("cap", ["App_id", "Score", "Ünïcode"]),
])
def test_unify_table_col_names(how, expected):
    t = qTable({"APP_ID": [1], "Score": [2], "ÜNÏCODE": [3]})
    out = t.unify_table_col_names(how)
    assert list(out.columns) == expected and type(out) is qTable and out is not t
    assert list(t.columns) == ["APP_ID", "Score", "ÜNÏCODE"]


def test_unify_default_inplace_and_collisions():
    t = qTable({"APP_ID": [1], "app_id": [2]})
    assert list(t.unify_table_col_names().columns) == ["app_id", "app_id"]
    out = t.unify_table_col_names(how="upper", inplace=True)
    assert out is t and list(t.columns) == ["APP_ID", "APP_ID"]


@pytest.mark.parametrize("how", ["title", "", "lowercase "])
def test_unify_unknown_how_lists_the_words_and_changes_nothing(how):
    t = qTable({"APP_ID": [1], "Score": [2]})
    with pytest.raises(ValueError) as err:
        t.unify_table_col_names(how, inplace=True)
    for word in ("'lower'", "'lowercase'", "'upper'", "'uppercase'", "'cap'", "'capitalize'"):
        assert word in str(err.value)
    assert repr(how) in str(err.value)
    assert list(t.columns) == ["APP_ID", "Score"]


def test_unify_non_text_label_fails_before_any_label_changes():
    t = qTable({"APP_ID": [1], 5: [2]})
    with pytest.raises(AttributeError):
        t.unify_table_col_names(inplace=True)
    assert list(t.columns) == ["APP_ID", 5]


# A label that is not a text is named with its type, with the error type the library raised.
@pytest.mark.parametrize("labels, call, error, message", [
    (["APP_ID", 5], lambda t: t.unify_table_col_names("upper"), AttributeError,
     "column label 5 (int) is not a text: unify_table_col_names changes the letter case of text labels only"),
    (pd.MultiIndex.from_tuples([("a", 1), ("b", 2)]), lambda t: t.unify_table_col_names(), AttributeError,
     "column label ('a', 1) (tuple) is not a text: unify_table_col_names changes the letter case of text labels only"),
    ([1, 2], lambda t: t.col_filter_regex("a"), AttributeError,
     "column label 1 (int) is not a text: col_filter_regex matches text labels only"),
    (["a", 2.5], lambda t: t.col_filter_regex("a"), ValueError,
     "column label 2.5 (float) is not a text: col_filter_regex matches text labels only"),
    (pd.MultiIndex.from_tuples([("a", 1), ("b", 2)]), lambda t: t.col_filter_regex("a"), AttributeError,
     "column label ('a', 1) (tuple) is not a text: col_filter_regex matches text labels only"),
])
def test_label_that_is_not_a_text_is_named(labels, call, error, message):
    t = qTable([[1, 2]], columns=labels)
    with pytest.raises(Exception) as err:
        call(t)
    assert type(err.value) is error and str(err.value) == message
    assert list(t.columns) == list(labels)


# ---------------------------------------------------------------- move_column

@pytest.mark.parametrize("col, idx, expected", [
    ("a", 0, "abcd"), ("d", 0, "dabc"), ("a", 10, "bcda"), ("a", -1, "bcad"), ("a", 2.9, "bcad"),
    ("c", -10, "cabd"), ("b", True, "abcd"), ("a", np.int64(3), "bcda"), ("d", -2.5, "adbc"),
])
def test_move_column(abcd, col, idx, expected):
    out = abcd.move_column(col, idx)
    assert type(out) is qTable and "".join(out.columns) == expected
    assert list(out.index) == ["r1", "r2"]
    assert "".join(abcd.columns) == "abcd"


@pytest.mark.parametrize("inplace", [False, True])
def test_move_column_never_reorders_or_shares_with_caller(abcd, inplace):
    out = abcd.move_column("d", 0, inplace=inplace)
    out.loc["r1", "a"] = 100
    assert "".join(abcd.columns) == "abcd" and abcd.loc["r1", "a"] == 1


def test_move_column_unknown_label(abcd):
    with pytest.raises(ValueError):
        abcd.move_column("z", 0, inplace=True)
    assert "".join(abcd.columns) == "abcd"


# ---------------------------------------------------------------- col_filter_regex

def test_col_filter_regex_default_and_case():
    t = qTable({"age": [30, 40], "bad_of_co_at_12m": [0, 1], "BAD_OF_CO_AT_12M": [1, 1]}, index=[5, 6])
    out = t.col_filter_regex()
    assert type(out) is qTable and list(out.columns) == ["bad_of_co_at_12m"] and list(out.index) == [5, 6]
    assert list(t.col_filter_regex(case_sensitive=False).columns) == ["bad_of_co_at_12m", "BAD_OF_CO_AT_12M"]
    assert list(t.col_filter_regex("^a|12M$", inplace=True).columns) == ["age", "BAD_OF_CO_AT_12M"]
    none = t.col_filter_regex("zzz")
    assert none.shape == (2, 0) and list(none.index) == [5, 6]
    assert list(t.columns) == ["age", "bad_of_co_at_12m", "BAD_OF_CO_AT_12M"]


def test_col_filter_regex_keeps_duplicate_labels_once_each():
    t = qTable([[1, 2, 3]], columns=["x_a", "x_a", "y"])
    assert list(t.col_filter_regex("x").columns) == ["x_a", "x_a"]


def test_col_filter_regex_bad_pattern():
    with pytest.raises(re.error):
        qTable({"a": [1]}).col_filter_regex("(")


def _texts_held(storage):
    """Texts as pandas holds them: as objects, or in its string dtype with Python's or pyarrow's storage."""
    if storage == "pyarrow":
        pytest.importorskip("pyarrow")
    return object if storage is None else pd.StringDtype(storage)


@pytest.mark.parametrize("storage", [None, "python", "pyarrow"])
def test_regex_filters_read_the_pattern_with_pythons_re_whatever_holds_the_texts(storage):
    # pyarrow's texts (pandas 3's str with pyarrow installed) matched with pyarrow's own engine,
    # which refused a lookbehind and a bad pattern in its own words (ArrowInvalid).
    dtype = _texts_held(storage)
    t = qTable([[1, 2, 3]], columns=pd.Index(["ab", "cb", "b"], dtype=dtype))
    assert list(t.col_filter_regex("(?<=a)b").columns) == ["ab"]
    with pytest.raises(re.error):
        t.col_filter_regex("(")
    rows = qTable({"code": pd.Series(["ab", "cb", "b"], dtype=dtype)})
    assert list(rows.row_filter_regex("code", "(?<=a)b").index) == [0]
    with pytest.raises(re.error):
        rows.row_filter_regex("code", "(")


def test_a_lone_surrogate_in_a_text_column_is_matched_as_a_text():
    # pandas 3 with pyarrow cannot convert such a text to its str dtype (UnicodeEncodeError): the
    # cells stay Python texts, matched as the other texts are.
    rows = qTable({"code": pd.Series(["a\ud800b", "cb", None], dtype=object)})
    assert list(rows.row_filter_regex("code", "^a.b$").index) == [0]
    assert list(rows.row_filter_regex("code", "\ud800").index) == [0]
    assert list(rows.row_filter_regex("code", "None").index) == [2]


# ---------------------------------------------------------------- row_filter_regex

@pytest.fixture
def rows():
    # The text column holds None itself (pandas 3 would infer its str dtype, which holds NaN).
    index = [7, 8, 9, 10]
    return qTable({"code": pd.Series(["abc", "ABC", "xyz", None], dtype=object, index=index),
                   "n": [1.5, np.nan, 3.0, 4.0]}, index=index)


def test_row_filter_regex(rows):
    out = rows.row_filter_regex("code", "abc")
    assert type(out) is qTable and list(out.index) == [7]
    assert list(rows.row_filter_regex("code", "abc", case_sensitive=False).index) == [7, 8]
    assert list(rows.row_filter_regex("n", "nan").index) == [8]
    assert list(rows.row_filter_regex("n", r"^\d\.5$").index) == [7]
    assert list(rows.row_filter_regex("code", "None").index) == [10]
    assert rows.shape == (4, 2)


def test_row_filter_regex_as_index(rows):
    out = rows.row_filter_regex(col="code", regex="[a-z]", as_index=True)
    # None reads as the text None, which the pattern matches; the label is the value itself.
    assert list(out.index) == ["abc", "xyz", None]
    assert list(out.columns) == ["n"] and out.index.name == "code"
    assert list(rows.columns) == ["code", "n"]


@pytest.mark.parametrize(
    "values, dtype, text",
    [(["abc", None], object, "None"), (["abc", np.nan], None, "nan"), ([1.5, np.nan], None, "nan"),
     (["2020-01-02", None], "datetime64[ns]", "NaT"), ([1, None], "Int64", "<NA>")],
    ids=["object", "text", "float", "datetime", "nullable-int"],
)
def test_row_filter_regex_reads_missing_cells_as_text(values, dtype, text):
    # A missing cell reads as the text str() gives it, whatever dtype pandas gives the column
    # (pandas 3 infers its str dtype for the "text" case).
    table = qTable({"v": pd.Series(values, dtype=dtype, index=[5, 6])})
    assert list(table.row_filter_regex("v", "^" + text + "$").index) == [6]
    assert list(table.row_filter_regex("v", "^" + table["v"].astype(str).iloc[0] + "$").index) == [5]


@pytest.mark.parametrize("index, rows_kept, pattern, kept", [
    (pd.RangeIndex(6), slice(None), "^a", [0, 2, 4]),               # evenly spaced labels left
    (pd.RangeIndex(6), slice(1, None), "^[ab]", [1, 2, 3, 4]),      # consecutive labels left
    (pd.RangeIndex(2, 14, 2, name="k"), slice(None), "^a", [2, 6, 10]),
    (pd.RangeIndex(6), slice(None), "^z", []),                       # no row left
])
def test_row_filter_regex_labels_of_a_range_index(index, rows_kept, pattern, kept):
    # Rows dropped from a frame labelled 0..n-1 leave their labels as an Index of int64, never a RangeIndex.
    table = qTable({"code": ["a", "b", "a", "b", "a", "c"], "n": range(6)}, index=index).iloc[rows_kept]
    out = table.row_filter_regex("code", pattern)
    expected = pd.Index(kept, dtype="int64", name=index.name)
    pd.testing.assert_index_equal(out.index, expected, exact=True)
    assert type(out) is qTable and list(out["n"]) == [index.get_loc(k) for k in kept]
    # Every row kept: the frame's own RangeIndex.
    pd.testing.assert_index_equal(table.row_filter_regex("code", ".").index, table.index, exact=True)


def test_row_filter_regex_needs_col_and_regex(rows):
    with pytest.raises(KeyError):
        rows.row_filter_regex(regex="a")
    with pytest.raises(TypeError):
        rows.row_filter_regex("code")


# ---------------------------------------------------------------- convert_strlist_to_list

def test_convert_strlist_to_list():
    t = qTable({"x": ["['a', 'b c']", "[]", np.nan, "[1.5, 2]", "(x)"],
                "y": [[1, 2], "Ünï_1 x", 3, None, b"by tes"]},
               index=[10, 20, 30, 40, 50])
    before = t.copy()
    out = t.convert_strlist_to_list("x")
    assert type(out) is qSeries and out.name is None and list(out.index) == [0, 1, 2, 3, 4]
    assert out.tolist() == [["a", "b", "c"], [], ["nan"], ["1", "5", "2"], ["x"]]
    # Values that are not text are read in their str() form: bytes print as b'...'.
    assert t.convert_strlist_to_list(col="y").tolist() == [["1", "2"], ["Ünï_1", "x"], ["3"], ["None"],
                                                           ["b", "by", "tes"]]
    pd.testing.assert_frame_equal(t, before)
    assert len(qTable({"x": pd.Series([], dtype=object)}).convert_strlist_to_list("x")) == 0


def test_convert_strlist_to_list_same_lengths_stay_lists():
    out = qTable({"x": ["[a, b]", "[c, d]"]}).convert_strlist_to_list("x")
    assert out.tolist() == [["a", "b"], ["c", "d"]]


# ---------------------------------------------------------------- convert_to_vintage

def test_convert_to_vintage():
    t = qTable({"TRAN_TMS": ["2023-05-17 08:30:00", "12023-05-01", "x 1999-12-31 / 2001-01"], "k": [1, 2, 3]})
    out = t.convert_to_vintage()
    assert type(out) is qTable and out is not t
    assert list(out.columns) == ["TRAN_TMS", "k", "VINTAGE"]
    assert out["VINTAGE"].tolist() == ["202305", "202305", "199912"]
    assert "VINTAGE" not in t
    same = t.convert_to_vintage("V", inplace=True)
    assert same is t and t["V"].tolist() == ["202305", "202305", "199912"]


def test_convert_to_vintage_replaces_in_place_and_ignores_duplicate_labels():
    t = qTable({"VINTAGE": [0, 0], "d": ["2020-01-02", "2021-11-30"]}, index=[3, 3])
    out = t.convert_to_vintage(by="d")
    assert list(out.columns) == ["VINTAGE", "d"] and out["VINTAGE"].tolist() == ["202001", "202111"]


@pytest.mark.parametrize("values, error", [
    (["2023-05-01", np.nan], TypeError),
    (["2023-05-01", pd.Timestamp("2023-05-01")], TypeError),
    (["2023-05-01", b"2023-05"], TypeError),
    (["2023-05-01", "May 2023"], AttributeError),
])
def test_convert_to_vintage_failures_leave_the_frame_alone(values, error):
    t = qTable({"TRAN_TMS": values})
    with pytest.raises(error):
        t.convert_to_vintage(inplace=True)
    assert list(t.columns) == ["TRAN_TMS"]


def test_convert_to_vintage_non_text_column_and_missing_column():
    with pytest.raises(TypeError):
        qTable({"TRAN_TMS": [20230501]}).convert_to_vintage()
    with pytest.raises(KeyError):
        qTable({"d": ["2023-05"]}).convert_to_vintage()


def test_convert_to_vintage_agrees_with_the_regex_engine_on_tricky_texts():
    texts = ["2023-5-01 then 2024-06-01", "a2023-05", "2023--05 1999-12", "１２３４-５６", "٢٠٢٣-٠٥-١٧",
             "é 2019-03", "日付 2018-07-01", "🙂🙂 2017-08", "99999-99", "x" * 50 + "2001-02"]
    out = qTable({"TRAN_TMS": texts}).convert_to_vintage()
    expected = [re.search(r"\d{4}-\d{2}", t).group().replace("-", "") for t in texts]
    assert out["VINTAGE"].tolist() == expected
    assert expected[3] == "１２３４５６"
