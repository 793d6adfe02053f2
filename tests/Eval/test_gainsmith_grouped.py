"""Grouped gains tables and grouped custom-metric gains tables."""
import numpy as np
import pandas as pd
import pytest

from Velmora.Eval import Gainsmith as gs

KEYS = ["_bin_num", "_bin_range"]
SUMMARY = ["N_BUMP", "MIN_RISK_DEP", "MAX_RISK_DEP", "KS_IN_GAINS", "LIFT_IN_GAINS", "IV", "N_BINS"]
CUST = ["MIN", "MAX", "N", "AVG_SCORE", "AVG_BAD", "N_BAD", "N_GOOD", "age"]


def grouped(sizes, seed=1, spread=None):
    """Groups "a", "b", ... of the given sizes; `spread` gives each group's score range."""
    rng = np.random.default_rng(seed)
    parts = []
    for i, n in enumerate(sizes):
        lo, hi = spread[i] if spread else (0.0, 1.0)
        s = rng.uniform(lo, hi, n)
        parts.append(pd.DataFrame({"g": chr(ord("a") + i), "s": s, "y": (rng.random(n) < s).astype(int),
                                   "age": rng.integers(20, 60, n)}))
    return pd.concat(parts, ignore_index=True)


def edges_of(table):
    """Shared edges of a table's band rows, with -inf and +inf."""
    r = table.reset_index()
    r = r[r["_bin_num"] != "Grand Summary"]
    pieces = r["_bin_range"].str.strip("[]()").str.split(",").explode().str.strip()
    return sorted(set(pieces.astype(float).tolist()) | {-np.inf, np.inf})


# --- grouped gains tables -----------------------------------------------------------------------

def test_groups_below_min_data_size_are_left_out():
    df = grouped([120, 80, 150])
    t = gs.get_gains_table(df, "y", score="s", grp_name="g", sync_range=False, withSummary=True, nbins=5)
    assert t["g"].unique().tolist() == ["a", "c"] and "Grand Summary" not in t.index.get_level_values(0)
    for value in ("a", "c"):
        own = gs._get_gains_table_single(df[df.g == value], "y", score="s", nbins=5)
        pd.testing.assert_frame_equal(t[t.g == value].drop(columns="g"), own)
    # Exactly min_data_size rows stay; one fewer is left out.
    assert gs.get_gains_table(df, "y", score="s", grp_name="g", min_data_size=120)["g"].unique().tolist() == ["a",
                                                                                                                 "c"]
    assert gs.get_gains_table(df, "y", score="s", grp_name="g", min_data_size=121)["g"].unique().tolist() == ["c"]
    # Every group table was built on a copy.
    assert "_bin_num" not in df.columns


@pytest.mark.parametrize("ascending", [False, True])
def test_later_groups_cut_on_the_first_groups_edges(ascending):
    df = grouped([300, 200, 250], spread=[(0.3, 0.7), (0.0, 1.0), (0.1, 0.9)])
    t = gs.get_gains_table(df, "y", score="s", grp_name="g", grp_colname="grp", ascending=ascending, nbins=5,
                           wholeGroup=True)
    first = gs._get_gains_table_single(df[df.g == "a"], "y", score="s", nbins=5, ascending=ascending)
    edges = edges_of(first)
    assert edges[0] == -np.inf and edges[-1] == np.inf
    for value in ("b", "c"):
        want = gs._get_gains_table_single(df[df.g == value], "y", score="s", nbins=edges, equal_freq=False,
                                          ascending=ascending)
        pd.testing.assert_frame_equal(t[t.grp == value].drop(columns="grp"), want)
    assert t.groupby("grp")["N"].sum().tolist() == [300, 200, 250]
    assert list(t.index.names) == KEYS and t.columns[-1] == "grp"


@pytest.mark.parametrize("whole", [False, True])
def test_summaries_with_shared_edges(whole):
    df = grouped([300, 200, 250], spread=[(0.3, 0.7), (0.0, 1.0), (0.1, 0.9)])
    s = gs.get_gains_table(df, "y", score="s", grp_name="g", retSummary=True, wholeGroup=whole, nbins=5)
    assert list(s.columns) == SUMMARY + ["g"] and list(s.index) == [0, 0, 0]
    pd.testing.assert_frame_equal(s.iloc[[0]].drop(columns="g"),
                                  gs._get_gains_table_single(df[df.g == "a"], "y", score="s", nbins=5,
                                                             retSummary=True))
    reference = gs._get_gains_table_single(df if whole else df[df.g == "a"], "y", score="s", nbins=5)
    want = gs._get_gains_table_single(df[df.g == "b"], "y", score="s", nbins=edges_of(reference),
                                      equal_freq=False, retSummary=True)
    pd.testing.assert_frame_equal(s.iloc[[1]].drop(columns="g"), want)
    # The whole frame is the reference: its band columns land in the caller's frame.
    assert ("_bin_num" in df.columns) == whole


@pytest.mark.parametrize("ret_summary, columns", [(False, None), (True, SUMMARY)])
def test_no_qualifying_group_gives_an_empty_frame(ret_summary, columns):
    df = grouped([50, 60])
    t = gs.get_gains_table(df, "y", score="s", grp_name="g", grp_colname="G", retSummary=ret_summary)
    assert t.empty and list(t.index.names) == KEYS and isinstance(t.index, pd.MultiIndex)
    whole = gs._get_gains_table_single(df.copy(), "y", score="s", retSummary=ret_summary)
    assert list(t.columns) == list(whole.columns) + ["G"]
    if columns:
        assert list(t.columns) == columns + ["G"]


def test_missing_group_value_comes_last():
    df = grouped([150, 150])
    df.loc[df.g == "a", "g"] = np.nan
    t = gs.get_gains_table(df, "y", score="s", grp_name="g", retSummary=True)
    assert t["g"].iloc[0] == "b" and pd.isna(t["g"].iloc[1])


GROUPED_CALLS = [
    pytest.param(lambda df: gs.get_gains_table(df, "y", score="s", grp_name="g", nbins=3, min_data_size=50),
                 id="gains"),
    pytest.param(lambda df: gs.get_gains_table(df, "y", score="s", grp_name="g", nbins=3, min_data_size=50,
                                               retSummary=True), id="gains-summary"),
    pytest.param(lambda df: gs.get_gains_table_by_cust_metrics(df, "y", score="s", grp_name="g", nbins=3,
                                                               min_data_size=50, eval_metrics=["age"]),
                 id="custom"),
]


def listed_frame(groups, n=600):
    """A frame built from plain Python lists, as a caller builds it; `groups` repeats down the rows."""
    rng = np.random.default_rng(5)
    return {"s": rng.random(n).tolist(), "y": (rng.random(n) < 0.3).astype(int).tolist(),
            "age": rng.integers(20, 60, n).tolist(), "g": [groups[i % len(groups)] for i in range(n)]}


@pytest.mark.parametrize("call", GROUPED_CALLS)
def test_missing_text_group_is_labelled_none_on_every_library_line(call):
    # pandas 3 keeps the text column in its "str" dtype, where the missing cell is NaN; pandas 2
    # keeps None in a column of objects. Either way the tables are those of the column of objects.
    lists = listed_frame(["b", None, "a"])
    t = call(pd.DataFrame(lists))
    objects = pd.DataFrame({**lists, "g": pd.Series(lists["g"], dtype=object)})
    pd.testing.assert_frame_equal(t, call(objects), check_exact=True)
    labels = t["g"].drop_duplicates().tolist()
    assert labels[:2] == ["a", "b"] and labels[2] is None and len(labels) == 3


@pytest.mark.parametrize("call", GROUPED_CALLS)
@pytest.mark.parametrize("missing, dtype, is_label", [
    (np.nan, object, lambda v: isinstance(v, float) and np.isnan(v)),  # a float NaN among objects stays NaN
    # pandas' nullable text: its own missing value (NaN on pandas 2, <NA> on pandas 3), never None
    (None, "string", lambda v: v is not None and pd.isna(v)),
    (np.nan, "float64", lambda v: isinstance(v, float) and np.isnan(v)),
])
def test_other_missing_group_values_keep_their_own_label(call, missing, dtype, is_label):
    lists = listed_frame([1.0, missing, 2.0] if dtype == "float64" else ["b", missing, "a"])
    df = pd.DataFrame(lists)
    df["g"] = pd.Series(lists["g"], dtype=dtype)
    labels = call(df)["g"].drop_duplicates().tolist()
    assert len(labels) == 3 and is_label(labels[2])


def _evaluated_by_group(df):
    ev = gs.PerformanceEvaluator("y", "s", dist_bins=3, pct_bins=3)
    ev.add_dataset("sample", df)
    return ev.evaluate(display=False, oot_grp_name="g", min_data_size=50)


@pytest.mark.parametrize("call", [*GROUPED_CALLS, pytest.param(lambda df: gs.get_perf_summary(
    df, None, df, "y", "s", display=False, dist_bins=3, pct_bins=3, oot_grp_name="g", min_data_size=50),
    id="perf-summary"), pytest.param(_evaluated_by_group, id="evaluator")])
@pytest.mark.parametrize("arrow", ["string", "large_string", "dictionary", "bool", "dictionary bool", "bool missing"])
def test_arrow_groups_give_the_tables_of_their_plain_column(call, arrow):
    # pyarrow sorted no dictionary-encoded texts ("ArrowNotImplementedError") and looked no missing
    # group up among texts ("Array type doesn't match type of values set: string vs null").
    # Arrow's bools are grouped as their plain column: numpy's bools (they were keyed 0.0 and 1.0), or
    # beside a missing key the floats 0 and 1.
    pa = pytest.importorskip("pyarrow")
    if "bool" in arrow:
        lists = listed_frame([True, None, False] if "missing" in arrow else [True, False, False])
        plain = pd.Series([np.nan if v is None else float(v) for v in lists["g"]]) if "missing" in arrow \
            else pd.Series(lists["g"], dtype=bool)
        array = pa.array(lists["g"], type=pa.bool_())
    else:
        lists = listed_frame(["b", None, "a"])
        plain = pd.Series(lists["g"], dtype=object)
        array = pa.array(lists["g"], type=pa.large_string() if arrow == "large_string" else pa.string())
    objects = pd.DataFrame({**lists, "g": plain})
    if arrow.startswith("dictionary"):
        array = array.dictionary_encode()
    held = objects.assign(g=pd.Series(pd.arrays.ArrowExtensionArray(array)))
    pd.testing.assert_frame_equal(call(held), call(objects), check_exact=True)
    assert held["g"].dtype == pd.ArrowDtype(array.type)  # the caller's column as it was


def group_column(kind, n, rng):
    """A grouping column of one dtype, with three to five group values."""
    pick = rng.integers(0, 4, n)
    if kind == "int64":
        return np.array([2, -7, 2**62, 2**62 + 1])[pick]
    if kind == "int64 close":  # negative and positive, a few apart
        return np.array([2, -7, 0, 5])[pick]
    if kind == "int64 spread":  # a hundred thousand apart
        return np.array([3, 100_000, -5, 70_000])[pick]
    if kind == "int64 ends":  # the ends of the type
        return np.array([-(2**63), 2**63 - 1, 0, -1])[pick]
    if kind == "int8":
        return np.array([3, -1, 0, 3], dtype=np.int8)[pick]
    if kind == "uint32":
        return np.array([7, 0, 2**32 - 1, 7], dtype=np.uint32)[pick]
    if kind == "bool":
        return pick < 2
    if kind == "float64":
        return np.array([0.5, np.nan, -np.inf, 0.25])[pick]
    if kind == "both zeros":
        return np.array([0.0, -0.0, 1.5, np.nan])[pick]
    if kind == "negative zero":
        return np.array([-0.0, 2.0, np.nan, 2.0])[pick]
    if kind == "float32":
        return np.array([0.1, 0.2, np.nan, 0.1], dtype=np.float32)[pick]
    if kind == "Int64":
        return pd.array([1, None, 3, 1], dtype="Int64")[pick]
    if kind == "category":
        return pd.Categorical(np.array(["x", "y", "x", "z"])[pick], categories=["z", "y", "x", "w"])
    return np.array(["b", None, "a", "b"], dtype=object)[pick]


@pytest.mark.parametrize("kind", ["int64", "int64 close", "int64 spread", "int64 ends", "int8", "uint32", "bool",
                                  "float64", "both zeros", "negative zero",
                                  "float32", "Int64", "category", "object"])
@pytest.mark.parametrize("ret_summary", [False, True])
def test_groups_of_every_column_type(kind, ret_summary):
    # Each group is the rows whose value isin([value]) selects, in the order of the sorted
    # distinct values (a missing value last), named by that value; -0 and 0 are one group.
    rng = np.random.default_rng(11)
    n = 3000
    df = pd.DataFrame({"s": rng.random(n), "y": (rng.random(n) < 0.3).astype(int)})
    df["g"] = group_column(kind, n, rng)
    df.loc[rng.random(n) < 0.03, "s"] = np.nan
    t = gs.get_gains_table(df, "y", score="s", grp_name="g", sync_range=False, nbins=4, min_data_size=400,
                           retSummary=ret_summary)
    parts = []
    for value in df["g"].sort_values(ascending=True).unique().tolist():
        rows = df[df["g"].isin([value])]
        if len(rows) >= 400:
            part = gs._get_gains_table_single(rows, "y", score="s", nbins=4, retSummary=ret_summary)
            part["g"] = value
            parts.append(part)
    want = pd.concat(parts)
    pd.testing.assert_frame_equal(t, want, check_exact=True)
    values = t["g"].to_numpy()
    if values.dtype.kind == "f":  # the sign of a zero group value
        np.testing.assert_array_equal(np.signbit(values), np.signbit(want["g"].to_numpy()))
    assert t.groupby("g", dropna=False, sort=False).ngroups == len(parts)


def test_grouped_without_score_raises():
    df = grouped([150, 150])
    with pytest.raises(TypeError):
        gs.get_gains_table(df, "y", grp_name="g", sync_range=False)
    with pytest.raises(AttributeError):
        gs.get_gains_table(df, "y", grp_name="g", retSummary=True)


# --- grouped custom-metric gains tables ---------------------------------------------------------

def test_custom_groups_stack_with_their_own_summary_rows():
    df = grouped([120, 80, 150])
    t = gs.get_gains_table_by_cust_metrics(df, "y", score="s", grp_name="g", eval_metrics=["age"], nbins=4,
                                           withSummary=True, sync_range=False, ascending=False)
    assert t["g"].unique().tolist() == ["a", "c"] and list(t.columns) == CUST + ["g"]
    for value in ("a", "c"):
        own = gs._get_cust_gains_table_single(df[df.g == value], "y", score="s", eval_metrics=["age"], nbins=4,
                                              withSummary=True, ascending=False)
        block = t[t.g == value].drop(columns="g")
        pd.testing.assert_frame_equal(block, own)
        assert block.index[-1] == ("Grand Summary", "")


def test_custom_later_groups_beyond_the_first_groups_range():
    # The first group spans 0.3 .. 0.7 only: the shared edges reach -inf and +inf, so every row
    # of the later groups is banded, and the first group's summary row is not read as an edge.
    df = grouped([300, 200, 250], spread=[(0.3, 0.7), (0.0, 1.0), (0.1, 0.9)])
    t = gs.get_gains_table_by_cust_metrics(df, "y", score="s", grp_name="g", eval_metrics=["age"], nbins=5,
                                           withSummary=True)
    bands = t[t.index.get_level_values(0) != "Grand Summary"]
    assert bands.groupby("g")["N"].sum().tolist() == [300, 200, 250]
    first = gs._get_cust_gains_table_single(df[df.g == "a"], "y", score="s", eval_metrics=["age"], nbins=5)
    edges = edges_of(first)
    want = gs._get_cust_gains_table_single(df[df.g == "b"], "y", score="s", eval_metrics=["age"], nbins=edges,
                                           equal_freq=False, withSummary=True)
    pd.testing.assert_frame_equal(t[t.g == "b"].drop(columns="g"), want)
    assert (t.index.get_level_values(0) == "Grand Summary").sum() == 3


def test_custom_no_qualifying_group_gives_an_empty_frame():
    df = grouped([50, 60])
    t = gs.get_gains_table_by_cust_metrics(df, "y", score="s", grp_name="g", eval_metrics=["age"],
                                           withSummary=True)
    assert t.empty and list(t.columns) == CUST + ["g"] and list(t.index.names) == KEYS
    assert isinstance(t.index, pd.MultiIndex)
    assert "_bin_num" not in df.columns  # the caller's frame is only read


def test_custom_ungrouped_and_grp_colname():
    df = grouped([150, 150])
    pd.testing.assert_frame_equal(
        gs.get_gains_table_by_cust_metrics(df.copy(), "y", score="s", eval_metrics=["age"], min_data_size=10**6),
        gs._get_cust_gains_table_single(df.copy(), "y", score="s", eval_metrics=["age"]))
    t = gs.get_gains_table_by_cust_metrics(df, "y", score="s", grp_name="g", grp_colname="N", eval_metrics=["age"])
    assert t["N"].unique().tolist() == ["a", "b"]


# --- a score without any value -----------------------------------------------------------------

def score_without_values(dtype):
    return pd.DataFrame({"s": pd.Series([np.nan] * 120).astype(dtype), "y": [0, 1, 1] * 40, "g": ["a", "b"] * 60})


@pytest.mark.parametrize(
    "func, dtype, include_missing, chi2_method",
    [
        ("get_gains_table", "float64", True, False),
        ("get_gains_table", "float64", False, False),
        ("get_gains_table", "float64", True, True),
        ("get_gains_table", "category", True, False),
        ("get_gains_table", "category", False, False),
        ("get_gains_table", "category", True, True),
        ("get_gains_table_by_cust_metrics", "float64", True, False),
        ("get_gains_table_by_cust_metrics", "float64", False, False),
    ],
)
def test_grouped_tables_of_a_score_without_values(func, dtype, include_missing, chi2_method):
    kw = {"eval_metrics": ["y"]} if func.endswith("metrics") else {}
    got = getattr(gs, func)(score_without_values(dtype), "y", score="s", grp_name="g", min_data_size=10,
                            include_missing=include_missing, chi2_method=chi2_method, **kw)
    # Every group keeps its rows in one band.
    assert got["g"].tolist() == ["a", "b"] and got["N"].tolist() == [60, 60]


def test_chi2_bands_of_a_score_without_values_name_the_column():
    with pytest.raises(ValueError, match="column 's'") as err:
        gs.get_gains_table(score_without_values("category"), "y", score="s", grp_name="g", min_data_size=10,
                           include_missing=False, chi2_method=True)
    assert not any(label in str(err.value) for label in ("All", "Missing", "-999999", "empty sequence"))
