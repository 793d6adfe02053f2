"""Binwarden: WOE tables of another sample on the fitted bins, overall and by group, against hand counts."""
import copy
import functools
import math
import os

import matplotlib
import numpy as np
import pandas as pd
import pytest

from Velmora.WOE import Binwarden as bwm
from Velmora.Eval import Gainsmith
from Velmora.WOE import Oddsmap, Trendcanvas
from missing_groups import GROUP_KINDS, TEXT_KINDS, group_codes, same_kind

INF, NAN = math.inf, math.nan
X_TEXTS = ["(-inf, 1.0]", "(1.0, 3.0]", "(3.0, inf]"]

# x, bad, group. The fill value -1 is no stored edge: it splits the lowest stored bin in two.
ROWS = [(NAN, 1, "A"), (NAN, 0, "A"), (0.5, 1, "A"), (1.0, 0, "A"), (0.2, 0, "A"), (2.0, 1, "A"), (2.5, 1, "A"),
        (3.0, 0, "A"), (5.0, 1, "A"), (6.0, 0, "A"), (9.0, 0, "A"), (5.5, NAN, "A"), (-0.5, 0, "B"), (0.9, 1, "B"),
        (1.5, 0, "B"), (2.2, 0, "B"), (2.8, 1, "B"), (4.0, 0, "C"), (1.2, 1, None)]


@pytest.fixture
def data():
    order = [7, 18, 0, 12, 3, 15, 9, 1, 17, 5, 14, 10, 2, 16, 4, 11, 6, 13, 8]  # rows in no particular order
    df = pd.DataFrame([ROWS[i] for i in order], columns=["x", "bad", "grp"], index=[100 + i for i in order])
    df["y"] = df["x"] + 10
    return df


def stored(var, texts):
    return pd.DataFrame({"BIN_NUM": range(len(texts)), "BIN_RANGE": texts, "WOE": 0.0, "N": 1, "VAR": var})


@pytest.fixture
def manager():
    bw = bwm.Binwarden(None, ["x", "y"], dep="bad", missing_ref_value=-1)
    bw.load_mapping_table(pd.concat([stored("x", X_TEXTS), stored("y", ["(-inf, 11.0]", "(11.0, 13.0]", "(13.0, inf]"])],
                                    ignore_index=True))
    return bw


def derived(table):
    """Shares, WOE, IV and lift written out from their definitions."""
    nb, ng = table["N_BAD"].sum(), table["N_GOOD"].sum()
    bp, gp = table["N_BAD"] / nb, table["N_GOOD"] / ng
    woe = [math.log(b / g) if b and g else (INF if b else -INF if g else NAN) for b, g in zip(bp, gp)]
    table["BAD_PCT_PER_BIN"], table["GOOD_PCT_PER_BIN"], table["WOE"] = bp, gp, woe
    table["IV"] = (bp - gp) * table["WOE"]
    table["LIFT"] = table["AVG_BAD"] / table["AVG_BAD"].mean()
    return table


# ---------------------------------------------------------------- overall table

# BIN_NUM, BIN_RANGE, MIN, MAX, N, N_BAD, N_GOOD, AVG_BAD (a bin's missing target counts in N only).
OVERALL_X = [(0, "(-inf, -1.0]", -1, -1, 2, 1, 1, 1 / 2), (1, "(-1.0, 1.0]", -0.5, 1.0, 5, 2, 3, 2 / 5),
             (2, "(1.0, 3.0]", 1.2, 3.0, 7, 4, 3, 4 / 7), (3, "(3.0, inf]", 4.0, 9.0, 5, 1, 3, 1 / 4)]


def hand_overall(var, rows, shift=0):
    t = pd.DataFrame(rows, columns=["BIN_NUM", "BIN_RANGE", "MIN", "MAX", "N", "N_BAD", "N_GOOD", "AVG_BAD"])
    t[["MIN", "MAX"]] = t[["MIN", "MAX"]].astype(float)
    t.loc[1:, ["MIN", "MAX"]] += shift  # the fill value's bin keeps the fill value
    t = derived(t)
    t.insert(0, "VAR", var)
    return t[["VAR", "BIN_NUM", "BIN_RANGE", "MIN", "MAX", "N", "AVG_BAD", "WOE", "IV", "N_BAD", "N_GOOD",
              "BAD_PCT_PER_BIN", "GOOD_PCT_PER_BIN", "LIFT"]]


def test_overall_table_by_hand(manager, data):
    before = data.copy()
    res = bwm.get_overall_woe_table(manager, data)
    y_rows = [(n, r, *v) for (n, _, *v), r in zip(OVERALL_X, ["(-inf, -1.0]", "(-1.0, 11.0]", "(11.0, 13.0]",
                                                               "(13.0, inf]"])]
    expected = pd.concat([hand_overall("x", OVERALL_X), hand_overall("y", y_rows, 10)], ignore_index=True)
    pd.testing.assert_frame_equal(res, expected, check_dtype=False)
    pd.testing.assert_frame_equal(data, before)
    # The stored tables gain the binning engine's helper column, and nothing else changes.
    table = manager.woe_dict["x"]
    assert list(table.columns) == ["BIN_NUM", "BIN_RANGE", "WOE", "N", "VAR", "bin_value_list"]
    assert table["BIN_RANGE"].tolist() == X_TEXTS


def test_overall_variable_order_and_repeats(manager, data):
    res = bwm.get_overall_woe_table(manager, data, ("y", "x", "y"))
    assert res["VAR"].tolist() == ["y"] * 4 + ["x"] * 4 + ["y"] * 4
    assert res.index.tolist() == list(range(12))


@pytest.mark.parametrize("texts, nums, ranges, counts", [
    # The first stored text alone gives the brackets of every bin. No row lies below the fill value
    # -1, which splits the stored lowest bin: the bin above it is that bin, named as stored (its
    # text started at the fill value, and a table read from it mapped nothing below -1).
    (["[-inf, 1.0)", "(1.0, 3.0]", "(3.0, inf]"], [1, 2, 3], ["[-inf, 1.0)", "[1.0, 3.0)", "[3.0, inf)"], [6, 7, 6]),
    (["(-inf, 1.0)", "[1.0, 3.0)", "[3.0, inf)"], [1, 2, 3], ["(-inf, 1.0)", "(1.0, 3.0)", "(3.0, inf)"], [6, 7, 6]),
    # A stored bin without rows in the sample has no row; the fill value as a stored edge adds no cut.
    (["(-inf, -1.0]", "(-1.0, 1.0]", "(1.0, 3.0]", "(3.0, 20.0]", "(20.0, inf]"], [0, 1, 2, 3],
     ["(-inf, -1.0]", "(-1.0, 1.0]", "(1.0, 3.0]", "(3.0, 20.0]"], [2, 5, 7, 5]),
])
def test_bins_follow_the_stored_texts(texts, nums, ranges, counts, manager, data):
    manager.load_mapping_table(stored("x", texts))
    res = bwm.get_overall_woe_table(manager, data)
    assert res["BIN_NUM"].tolist() == nums and res["BIN_RANGE"].tolist() == ranges and res["N"].tolist() == counts


def test_training_sample_on_its_own_bins_gives_back_the_fit(data):
    # Fitting needs every row's target: the row without one is left out of the training sample.
    train = pd.concat([data.dropna(subset=["bad"])] * 20, ignore_index=True)
    train["x"] = train["x"] + np.arange(len(train)) / 1000
    bw = bwm.Binwarden(train, ["x"], dep="bad")
    bw.fit(nbins=4, min_bin_prop=0.1, spec_values=[-999999])
    fitted = bw.woe_dict["x"].copy()
    res = bwm.get_overall_woe_table(bw, train)
    assert res["BIN_RANGE"].tolist() == fitted["BIN_RANGE"].tolist()
    for col in ["BIN_NUM", "N", "N_BAD", "N_GOOD", "AVG_BAD", "WOE", "IV", "LIFT"]:
        np.testing.assert_array_equal(res[col].to_numpy(float), fitted[col].to_numpy(float), err_msg=col)


def test_samples_without_bads(manager, data):
    data["bad"] = data["bad"] * 0
    res = bwm.get_overall_woe_table(manager, data, ["x"])
    assert (res["N_BAD"] == 0).all() and (res["AVG_BAD"] == 0).all()
    assert res["BAD_PCT_PER_BIN"].isna().all() and res["LIFT"].isna().all()


# ---------------------------------------------------------------- group tables

# group, BIN_NUM, BIN_RANGE, MIN, MAX, N, N_BAD, N_GOOD, AVG_BAD, in detail order: groups sorted, the missing
# group last, labelled None as the gains tables label a missing text group.
DETAIL_X = [("A", 0, "(-inf, -1.0]", -1, -1, 2, 1, 1, 1 / 2), ("A", 1, "(-1.0, 1.0]", 0.2, 1.0, 3, 1, 2, 1 / 3),
            ("A", 2, "(1.0, 3.0]", 2.0, 3.0, 3, 2, 1, 2 / 3), ("A", 3, "(3.0, inf]", 5.0, 9.0, 4, 1, 2, 1 / 3),
            ("B", 1, "(-1.0, 1.0]", -0.5, 0.9, 2, 1, 1, 1 / 2), ("B", 2, "(1.0, 3.0]", 1.5, 2.8, 3, 1, 2, 1 / 3),
            ("C", 3, "(3.0, inf]", 4.0, 4.0, 1, 0, 1, 0.0), (None, 2, "(1.0, 3.0]", 1.2, 1.2, 1, 1, 0, 1.0)]


def test_group_tables_by_hand(manager, data):
    before = data.copy()
    res = bwm.get_group_woe_table(manager, data, "grp", ["x"])
    assert list(res) == ["summary", "pivot", "detail"]

    detail = pd.DataFrame(DETAIL_X, columns=["grp", "_BIN_NUM", "_BIN_RANGE", "MIN", "MAX", "N", "N_BAD", "N_GOOD",
                                             "AVG_BAD"])
    detail[["MIN", "MAX"]] = detail[["MIN", "MAX"]].astype(float)
    detail["grp"] = pd.Series([row[0] for row in DETAIL_X], dtype=object)  # pandas 3 would store None as NaN
    detail = derived(detail)  # shares over the whole sample, lift over every row of the table
    detail["VAR"] = "x"
    detail = detail[["grp", "_BIN_NUM", "_BIN_RANGE", "MIN", "MAX", "N", "AVG_BAD", "N_BAD", "N_GOOD",
                     "BAD_PCT_PER_BIN", "GOOD_PCT_PER_BIN", "WOE", "IV", "LIFT", "VAR"]]
    pd.testing.assert_frame_equal(res["detail"], detail, check_dtype=False)
    assert res["detail"]["BAD_PCT_PER_BIN"][:4].sum() == 5 / 8  # group A's share of all bads

    iv = detail.groupby("grp", dropna=False)["IV"].sum()
    summary = pd.DataFrame({
        # Every row of the sample counts in one group, the one without a group value included.
        "grp": pd.Series(["A", "B", "C", None], dtype=object), "N": [12, 5, 1, 1], "IV": iv.tolist(),
        # Per group: cumulative bads 1,2,4,5 of 5 against goods 1,3,4,6 of 6, so A's largest gap is 4/5 - 4/6;
        # B's is 1/2 - 1/3; C has no bads and the missing group no goods, so no gap.
        "KS_PER_BIN": [4 / 5 - 4 / 6, 1 / 2 - 1 / 3, NAN, NAN],
        "TOP_LIFT": [16 / 11, 12 / 11, 0.0, 24 / 11], "BTM_LIFT": [8 / 11, 8 / 11, 0.0, 24 / 11],
        # A's bad rates 1/2, 1/3, 2/3, 1/3 against 0..3; B's 1/2, 1/3 against 0, 1; C and the missing group
        # have one bin.
        "SLOPE": [-1 / 60, -1 / 6, NAN, NAN], "direction": [-1, -1, 0, 0], "VAR": "x"})
    pd.testing.assert_frame_equal(res["summary"], summary, check_dtype=False, atol=1e-12)
    assert math.isinf(res["summary"]["IV"][2]) and math.isinf(res["summary"]["IV"][3])
    assert res["summary"]["grp"][3] is None and res["detail"]["grp"].iloc[-1] is None

    woe = lambda b, g: math.log((b / 8) / (g / 10))  # noqa: E731
    cells = [[woe(1, 1), NAN, NAN, NAN], [woe(1, 2), woe(1, 1), NAN, NAN], [woe(2, 1), woe(1, 2), NAN, INF],
             [woe(1, 2), NAN, -INF, NAN]]
    index = pd.MultiIndex.from_tuples([("x", 0, "(-inf, -1.0]"), ("x", 1, "(-1.0, 1.0]"), ("x", 2, "(1.0, 3.0]"),
                                       ("x", 3, "(3.0, inf]")], names=["VAR", "BIN_NUM", "BIN_RANGE"])
    pivot = pd.DataFrame(cells, index=index, columns=pd.Index(["A", "B", "C", None], dtype=object, name="grp"))
    pd.testing.assert_frame_equal(res["pivot"], pivot)
    assert res["pivot"].columns[3] is None

    pd.testing.assert_frame_equal(data, before)
    assert manager.woe_dict["x"].columns[-1] == "bin_value_list"


def test_categorical_group_column_counts_only_groups_and_bins_with_rows(manager, data):
    plain = bwm.get_group_woe_table(manager, data, "grp", ["x"])
    cat = data.assign(grp=pd.Categorical(data["grp"], categories=["A", "B", "C", "unused"]))
    res = bwm.get_group_woe_table(manager, cat, "grp", ["x"])
    # No row for an unused category nor for a bin a group lacks: the same tables as with plain labels.
    assert pd.isna(res["summary"]["grp"].iloc[-1]) and plain["summary"]["grp"].iloc[-1] is None
    for key in ["detail", "summary"]:
        got = res[key].assign(grp=res[key]["grp"].astype(object).where(res[key]["grp"].notna(), None))
        pd.testing.assert_frame_equal(got, plain[key])
    pivot = res["pivot"]
    pivot.columns = pd.Index([None if pd.isna(c) else c for c in pivot.columns], dtype=object, name="grp")
    pd.testing.assert_frame_equal(pivot, plain["pivot"])


@pytest.mark.parametrize("arrow", ["string", "dictionary"])
def test_arrow_texts_as_groups_give_the_tables_of_object_texts(manager, data, arrow):
    # pyarrow sorts no dictionary-encoded texts holding a missing value ("ArrowNotImplementedError"), where the
    # missing group's label was looked up.
    pa = pytest.importorskip("pyarrow")
    assert data["grp"].isna().any()
    array = pa.array(data["grp"].astype(object).tolist(), type=pa.string(), from_pandas=True)
    held = data.assign(grp=pd.Series(pd.arrays.ArrowExtensionArray(
        array.dictionary_encode() if arrow == "dictionary" else array), index=data.index))
    got, want = (bwm.get_group_woe_table(manager, d, "grp", ["x"]) for d in (held, data))
    for key in want:
        pd.testing.assert_frame_equal(got[key], want[key], check_exact=True)
    assert isinstance(held["grp"].dtype, pd.ArrowDtype)  # the caller's column as it was


@pytest.mark.parametrize("kind", ["bool[pyarrow]", "boolean"])
def test_a_group_of_arrow_or_nullable_bools_gives_the_tables_of_numpys_bools(manager, data, kind):
    # Arrow's bools were keyed 0.0 and 1.0 (read as the floats they hold), pandas' nullable bools in the
    # dtype boolean: the keys are numpy's bools, as the plain column of the same values gives them.
    if kind == "bool[pyarrow]":
        pytest.importorskip("pyarrow")
    flags = pd.Series(np.arange(len(data)) % 3 == 0, index=data.index)
    held = data.assign(grp=flags.astype(kind))
    got, want = (bwm.get_group_woe_table(manager, d, "grp", ["x"]) for d in (held, data.assign(grp=flags)))
    for key in want:
        pd.testing.assert_frame_equal(got[key], want[key], check_exact=True)
    assert held["grp"].dtype == kind  # the caller's column as it was


def _rebinned(func, manager, frame):
    if func == "overall":
        return {"overall": bwm.get_overall_woe_table(manager, frame)}
    return bwm.get_group_woe_table(manager, frame, "grp")


@pytest.mark.parametrize("func", ["overall", "group"])
def test_categorical_variables_are_rebinned_as_their_values(func, manager, data):
    # The fill value of the missing entries is no category: pandas refused it with "Cannot setitem on a
    # Categorical with a new category (-1)". The tables are those of the columns of the categories' values.
    cat = data.assign(x=pd.Categorical(data["x"]), y=pd.Categorical(data["y"]))
    want = _rebinned(func, manager, data)
    for key, table in _rebinned(func, manager, cat).items():
        pd.testing.assert_frame_equal(table, want[key], check_exact=True)


@pytest.mark.parametrize("held", [np.bool_, bool, np.int8], ids=["numpy bools", "bools", "numpy int8"])
@pytest.mark.parametrize("func", ["overall", "group"])
def test_a_target_held_as_objects_gives_the_tables_of_its_numbers(func, held, manager, data):
    # numpy's bools held as objects were averaged as objects, whose sum is a logical or: every bin's AVG_BAD was
    # 1 / N (0.0833 where the 0/1 column gives 0.3333).
    known = data.dropna(subset=["bad"])
    given = known.assign(bad=pd.Series([held(v) for v in known["bad"]], index=known.index, dtype=object))
    want = _rebinned(func, manager, known)
    for key, table in _rebinned(func, manager, given).items():
        pd.testing.assert_frame_equal(table, want[key], check_dtype=False, check_exact=True)


@pytest.mark.parametrize("func", ["overall", "group"])
@pytest.mark.parametrize("values", [[0.0, 1.0, 2.0], [0, 1, 2]], ids=["float-categories", "int-categories"])
def test_a_fitted_manager_rebins_a_categorical_sample_as_transform_maps_it(func, values):
    rng = np.random.default_rng(0)
    bw = bwm.Binwarden(pd.DataFrame({"x": rng.normal(size=300), "bad": rng.integers(0, 2, 300)}), ["x"], dep="bad")
    bw.fit(nbins=5)
    plain = pd.DataFrame({"x": values * 4, "bad": [0, 1] * 6, "grp": ["a", "b"] * 6})
    cat = plain.assign(x=pd.Categorical(plain["x"]))
    pd.testing.assert_frame_equal(bw.transform(cat).drop(columns="x"), bw.transform(plain).drop(columns="x"))
    want = _rebinned(func, bw, plain)
    for key, table in _rebinned(func, bw, cat).items():
        pd.testing.assert_frame_equal(table, want[key], check_exact=True)


def test_group_blocks_follow_the_variable_list(manager, data):
    res = bwm.get_group_woe_table(manager, data, group="grp")
    assert res["summary"]["VAR"].tolist() == ["x"] * 4 + ["y"] * 4
    assert res["detail"]["VAR"].tolist() == ["x"] * 8 + ["y"] * 8
    assert res["pivot"].index.get_level_values("VAR").unique().tolist() == ["x", "y"]
    pd.testing.assert_frame_equal(res["summary"].iloc[4:].drop(columns="VAR").reset_index(drop=True),
                                  res["summary"].iloc[:4].drop(columns="VAR"))


def test_group_ks_against_cumulative_shares(data):
    rng = np.random.default_rng(2)
    n = 3000
    sample = pd.DataFrame({"x": rng.normal(0, 2, n), "grp": rng.choice([3, 1, 2, np.nan], n)})
    sample["bad"] = (rng.random(n) < 0.1 + 0.2 * (sample["x"] > 1)).astype(int)
    sample.loc[:200, "x"] = NAN
    bw = bwm.Binwarden(sample, ["x"], dep="bad")
    bw.fit(nbins=6)
    res = bwm.get_group_woe_table(bw, sample, "grp")
    d = res["detail"]
    by = d.groupby("grp", dropna=False)
    cum = (by["N_BAD"].cumsum() / by["N_BAD"].transform("sum") - by["N_GOOD"].cumsum() / by["N_GOOD"].transform("sum"))
    ks = cum.abs().groupby(d["grp"], dropna=False).max()
    np.testing.assert_array_equal(res["summary"]["grp"], [1.0, 2.0, 3.0, NAN])
    np.testing.assert_allclose(res["summary"]["KS_PER_BIN"], ks.to_numpy(), rtol=1e-15)
    assert res["summary"]["KS_PER_BIN"].gt(0).all()


# ---------------------------------------------------------------- stored tables without rows


def _both(manager, frame, varlist=None):
    return {"overall": bwm.get_overall_woe_table(manager, frame, varlist),
            **bwm.get_group_woe_table(manager, frame, "grp", varlist)}


def test_a_manager_with_stored_tables_without_rows_gives_empty_tables(manager, data):
    # Its stored tables hold no bin, so no row of the sample falls in one: the tables are those of the
    # sample on fitted bins without their rows, columns and types alike (pandas refused to read a first
    # bin text).
    bw = bwm.Binwarden(None, ["x", "y"], dep="bad", missing_ref_value=-1)
    bw.woe_dict = {"x": stored("x", []), "y": stored("y", [])}
    want = {key: table.iloc[:0] for key, table in _both(manager, data).items()}
    for key, table in _both(bw, data).items():
        assert table.empty, key
        if key == "pivot":  # no bin, no group column
            assert table.index.names == want[key].index.names
        else:
            pd.testing.assert_frame_equal(table, want[key], check_index_type=False, obj=key)
    assert bw.woe_dict["x"].columns[-1] == "bin_value_list"


@pytest.mark.parametrize("call", [
    lambda bw, d: bwm.Binwarden(d, ["x", "y"], dep="bad").fit(),
    lambda bw, d: bwm.get_overall_woe_table(bw, d),
    lambda bw, d: bwm.get_group_woe_table(bw, d, "grp"),
], ids=["fit", "overall", "group"])
def test_no_rows_no_bins(call, manager, data):
    # No row to weigh: refused by the frame's name, the stored tables left as they were.
    before = {var: table.copy() for var, table in manager.woe_dict.items()}
    with pytest.raises(ValueError, match="^(train_data|data) has no rows$"):
        call(manager, data.iloc[:0])
    for var, table in manager.woe_dict.items():
        pd.testing.assert_frame_equal(table, before[var])


def test_a_stored_table_without_rows_among_others(manager, data):
    manager.woe_dict["y"] = stored("y", [])
    want = _both(manager, data, ["x"])
    for key, table in _both(manager, data, ["y", "x", "y"]).items():
        pd.testing.assert_frame_equal(table, want[key], obj=key)
    assert manager.woe_dict["y"].columns[-1] == "bin_value_list"


# ---------------------------------------------------------------- failures


@pytest.mark.parametrize("func", ["overall", "group"])
@pytest.mark.parametrize("change, error", [
    (lambda bw, d: d.update(varlist=["x", "z"]), KeyError),            # no stored table for z
    (lambda bw, d: d.update(varlist=[]), ValueError),                  # nothing to concatenate
    (lambda bw, d: bw.woe_dict.update(y=stored("y", ["(a, b]"])), ValueError),
    (lambda bw, d: setattr(bw, "dep", None), KeyError),
    (lambda bw, d: d.update(data=d["data"].drop(columns="y")), KeyError),
    (lambda bw, d: d.update(data=d["data"].rename(columns={"y": "x"})), ValueError),  # x is two columns
])
def test_failures_pass_through(func, change, error, manager, data):
    call = {"binwarden": manager, "data": data, "varlist": ["x", "y"]}
    change(manager, call)
    if func == "overall":
        run = bwm.get_overall_woe_table
    else:
        run = bwm.get_group_woe_table
        call["group"] = "grp"
    with pytest.raises(error):
        run(**call)


def test_group_column_missing(manager, data):
    with pytest.raises(KeyError):
        bwm.get_group_woe_table(manager, data, "month")


# ---------------------------------------------------------------- mapping tables between modules


def _sample(n=600):
    rng = np.random.default_rng(5)
    df = pd.DataFrame({"x": rng.integers(1, 5, n).astype(float), "z": rng.normal(size=n).round(2),
                       "g": rng.choice(["a", "b"], n)})
    df["bad"] = (rng.random(n) < 0.15 + 0.1 * (df["x"] > 2) + 0.1 * (df["z"] > 0)).astype(int)
    df.loc[::37, "z"] = NAN
    return df


# Values beyond the training range, each in x and in z: below the fill value -999999, the fill
# value itself, -inf and +inf, far above the maximum.
BEYOND = [-INF, -5e6, -1e6 - 1, -999999.0, 1e9, INF]


def _with_beyond(df):
    n = len(BEYOND)
    extra = pd.DataFrame({"x": BEYOND, "z": BEYOND[::-1], "g": ["a", "b"] * (n // 2), "bad": [0, 1] * (n // 2)},
                         index=range(len(df), len(df) + n))
    return pd.concat([df, extra])


# The binning methods every writer bins with (the binner's own arguments, and the functions').
METHODS = {
    "equal frequency": {},
    "equal width": {"equal_freq": False},
    "chi-square": {"chi2_config": (20, 0.9)},
    "tree": {"tree_binning_seed": 3},
}


def _fitted(df, method):
    bw = bwm.Binwarden(df, ["x", "z"], dep="bad")
    bw.fit(nbins=4, **METHODS[method])
    return bw


@functools.cache
def _fitted_once(method):
    """The sample and the manager fitted on it with the method, made once per process."""
    df = _sample()
    return df, _fitted(df, method)


@functools.cache
def _written(writer, method):
    """The sample, the fitted manager after the writer wrote its table, and the table, made once per process
    for each writer and method; handed out as deep copies, since re-binning and reading change a manager."""
    df, bw = copy.deepcopy(_fitted_once(method))
    write, _ = WRITERS[writer]
    return df, bw, write(bw, df.copy(), method)


def _after(rebin):
    def write(bw, df, method):
        rebin(bw, df)
        return bw.get_mapping_table()
    return write


def _variable_tables(bw, df, method):
    return pd.concat([Oddsmap.get_woe_table(df, v, "bad", nbins=4, **METHODS[method])[0].assign(VAR=v) for v in ["x", "z"]],
                     ignore_index=True)


# Each writer gives a mapping table (and whether the manager that made it saves it).
WRITERS = {
    "Binwarden.fit": (lambda bw, df, method: bw.get_mapping_table(), True),
    "overall re-binning": (_after(lambda bw, df: bwm.get_overall_woe_table(bw, df)), True),
    "group re-binning": (_after(lambda bw, df: bwm.get_group_woe_table(bw, df, "g")), True),
    "woe_transformation": (lambda bw, df, method: Oddsmap.woe_transformation(
        df.copy(), ["x", "z"], "bad", nbins=4, include_missing=True, **METHODS[method])[1], False),
    "get_overall_woe_table": (lambda bw, df, method: bwm.get_overall_woe_table(bw, df), False),
    "get_woe_table": (_variable_tables, False),
}
def _loaded(table):
    bw = bwm.Binwarden(None, [], dep="bad")
    bw.load_mapping_table(table)
    return bw


def _bivar(table, df, tmp_path):
    folder = tmp_path / "charts"
    folder.mkdir()
    # Only the files' names are looked at here: the charts are laid out and painted as ever, but
    # saved at a tenth of their 200 dpi, which spares most of the painting and the PNG encoding.
    with matplotlib.rc_context({"savefig.dpi": 20}):
        Trendcanvas.get_bivar_graph(df, ["x", "z"], "bad", table, str(folder), group="g")
    assert sorted(os.listdir(folder)) == ["x.png", "x_g.png", "z.png", "z_g.png"]
    return None


READERS = {
    "mapping_woe": lambda table, df, tmp_path: Oddsmap.mapping_woe(df, ["x", "z"], table)[["x_woe", "z_woe"]],
    "Binwarden.transform": lambda table, df, tmp_path: _loaded(table).transform(df)[["x_woe", "z_woe"]],
    "get_overall_woe_table": lambda table, df, tmp_path: bwm.get_overall_woe_table(_loaded(table), df),
    "get_group_woe_table": lambda table, df, tmp_path: bwm.get_group_woe_table(_loaded(table), df, "g")["detail"],
    "get_mapped_woe_summary": lambda table, df, tmp_path: Trendcanvas.get_mapped_woe_summary(df, table, "bad"),
    "get_bivar_graph": _bivar,
}


# A variable's WOE table holds bins and their WOE, not the counts of bads and the lift that the
# mapped summaries and the charts read: it is read by the readers of bins. The charts, slow to
# draw, read the tables of the two kinds of interval texts (right-closed and left-closed).
MATRIX = [(w, m, r) for w in WRITERS for m in METHODS for r in READERS
          if (w != "get_woe_table" or r not in ("get_mapped_woe_summary", "get_bivar_graph"))
          and (r != "get_bivar_graph" or m in ("equal frequency", "chi-square"))]


@pytest.mark.parametrize("via", ["memory", "csv"])
@pytest.mark.parametrize("writer, method, reader", MATRIX)
def test_every_mapping_table_is_read_by_every_reader(writer, method, reader, via, tmp_path):
    # The re-binning adds its helper column bin_value_list to the manager's tables, which the
    # mapped summaries and the group charts failed on ("['bin_value_list'] not in index").
    # Every table's lowest bin reaches -inf and its highest +inf, whatever the binning: values
    # beyond the training range (below the fill value, -inf, +inf) take the end bins' WOE. Equal
    # width and the tree started their tables at the fill value, get_woe_table ended its top bin
    # at a tied maximum, and such values mapped to nothing.
    df, bw, table = copy.deepcopy(_written(writer, method))
    managed = WRITERS[writer][1]
    ranges = table.groupby("VAR", sort=False)["BIN_RANGE"]
    assert ranges.first().str.match(r"[(\[]-inf, ").all() and ranges.last().str.endswith(("inf]", "inf)")).all()
    if via == "csv":
        path = tmp_path / "mapping.csv"
        if managed:
            bw.save_mapping_table(str(path))
        else:
            table.to_csv(path, index=False)
        # The manager reads its own file; the functions take the file as pandas reads it.
        table = str(path) if reader in ("Binwarden.transform", "get_overall_woe_table", "get_group_woe_table") \
            else pd.read_csv(path)
    df = _with_beyond(df)
    before = df.copy()
    got = READERS[reader](table, df, tmp_path)
    pd.testing.assert_frame_equal(df, before)
    if reader in ("mapping_woe", "Binwarden.transform"):
        # Every row finds its bin, and the WOE of the fitted bins where the table holds them.
        assert got.notna().all().all()
        if writer not in ("get_overall_woe_table", "get_woe_table"):
            np.testing.assert_allclose(got, bw.transform(df)[["x_woe", "z_woe"]], rtol=1e-12)
    elif reader == "get_mapped_woe_summary":
        columns = pd.read_csv(path).columns if via == "csv" else table.columns
        assert list(got.columns) == [c for c in columns if c != "bin_value_list"]
        assert got.groupby("VAR")["N"].sum().to_dict() == {"x": len(df), "z": len(df) - df["z"].isna().sum()}
    elif reader != "get_bivar_graph":
        assert got.groupby("VAR")["N"].sum().to_dict() == {"x": len(df), "z": len(df)}


@pytest.mark.parametrize("func", ["overall", "group"])
@pytest.mark.parametrize("target, dtype", [
    (lambda y: y.map({0: "good", 1: "bad"}), None),   # object on pandas 2, str on pandas 3
    (lambda y: pd.Categorical(y), "category"),         # categories 0 and 1 too: no numbers to average
    (lambda y: pd.Categorical(y.map({0: "g", 1: "b"})), "category"),
])
def test_a_target_of_texts_or_categories_is_refused_by_name(func, target, dtype, manager, data):
    # pandas' own failures were "agg function failed [how->mean,dtype->object]" and "category dtype
    # does not support aggregation 'mean'", after the stored tables had gained their helper column.
    data["bad"] = target(data["bad"].fillna(0).astype(int))
    before = data.copy()
    stored_before = {k: v.copy() for k, v in manager.woe_dict.items()}
    call = (lambda: bwm.get_overall_woe_table(manager, data)) if func == "overall" else \
        (lambda: bwm.get_group_woe_table(manager, data, "grp"))
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value) == (f"target column 'bad' is not numeric (dtype {dtype or data['bad'].dtype}): "
                              "it must hold 1 for a bad and 0 for a good")
    pd.testing.assert_frame_equal(data, before)
    for k, v in stored_before.items():
        pd.testing.assert_frame_equal(manager.woe_dict[k], v)


@pytest.mark.parametrize("kind, make, stand_in", GROUP_KINDS, ids=[k[0] for k in GROUP_KINDS])
def test_group_tables_keep_the_missing_group_of_any_kind(kind, make, stand_in):
    # The missing group's rows give what they give under a label of their own (sorting last): the same detail,
    # summary and pivot, but for the label. N adds up to every row.
    codes = group_codes(900)
    rng = np.random.default_rng(6)
    frame = pd.DataFrame({"x": rng.normal(size=900), "g": make(codes)})
    frame["bad"] = (rng.random(900) < 0.2 + 0.2 * (frame["x"] > 0)).astype(int)
    frame.loc[::50, "x"] = NAN
    bw = bwm.Binwarden(frame, ["x"], dep="bad")
    bw.fit(nbins=4)
    res = bwm.get_group_woe_table(bw, frame, "g")
    want = bwm.get_group_woe_table(bw, frame.assign(g=make(codes, stand_in)), "g")
    # The label: None for texts of any form, as their plain column gives it; else the gains tables' own.
    gains = Gainsmith.get_gains_table(frame, "bad", score="x", grp_name="g", nbins=3)
    label = None if kind in TEXT_KINDS else gains["g"].tolist()[-1]
    for key in ["detail", "summary"]:
        pd.testing.assert_frame_equal(res[key].drop(columns="g"), want[key].drop(columns="g"), check_exact=True)
        missing = res[key]["g"].isna().to_numpy()
        assert res[key]["g"][~missing].tolist() == want[key]["g"][~missing].tolist()
        assert missing[-1] and all(same_kind(v, label) for v in res[key]["g"][missing].tolist())
    np.testing.assert_array_equal(res["pivot"].to_numpy(), want["pivot"].to_numpy())
    assert res["pivot"].columns[:2].tolist() == want["pivot"].columns[:2].tolist()
    assert same_kind(res["pivot"].columns[2], label)
    assert res["summary"]["N"].sum() == 900 and len(res["summary"]) == 3
