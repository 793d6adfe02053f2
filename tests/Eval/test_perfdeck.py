"""Model_Perfdeck: construction and settings, base score and score correlation, performance
comparison, cross performance, and the Excel writer hook."""
import inspect
import pickle
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from Velmora.Eval import Gainsmith as gs
from Velmora.Eval import Perfdeck as pdk
from xlsx_reader import Workbook

Deck = pdk.Model_Perfdeck
TYPE_MSG = "Argument '{}' has incorrect type (expected {}, got {})"


def scored(n=600, seed=0):
    rng = np.random.default_rng(seed)
    x1, x2 = rng.normal(size=n), rng.normal(size=n)
    p = 1 / (1 + np.exp(-(x1 - 0.5 * x2 - 1)))
    df = pd.DataFrame({"x1": x1, "x2": x2, "y": (rng.random(n) < p).astype(int),
                       "y2": (rng.random(n) < 0.2 + 0.4 * (x1 > 0)).astype(float)})
    df["b"] = p + rng.normal(0, 0.05, n)
    df["c1"] = p + rng.normal(0, 0.2, n)
    df["c2"] = rng.random(n) + 0.5 * p - 0.1
    df["month"] = np.repeat(["m1", "m2", "m3"], [n - n // 2 - n // 10, n // 2, n // 10])
    return df


def perf(sample, score, dep="y", **kw):
    """The summary row(s) that the workbench must reproduce for one score on one slice."""
    kw = {"dist_bins": 100, "pct_bins": 10, "min_data_size": 50, "precision": 5, "min_bin_prop": 0.05,
          "include_missing": False, "equal_freq": True, **kw}
    t = gs.get_perf_summary(None, None, sample, dep, scr_name=score, display=False, **kw)
    return t[t["index"] == "oot"].drop(columns=["AUC_Shift", "KS_Shift"]).assign(score_name=score)


@pytest.fixture
def calls(monkeypatch):
    """Counts the workbench's calls of the performance summary (the real one runs)."""
    seen = []
    real = pdk.get_perf_summary

    def counting(*args, **kwargs):
        seen.append(kwargs)
        return real(*args, **kwargs)
    monkeypatch.setattr(pdk, "get_perf_summary", counting)
    return seen


# --- module, class and construction ---------------------------------------------------------------

def test_module_and_class_namespace():
    public = [n for n in vars(pdk) if not n.startswith("_")]
    assert public == ["pd", "np", "inspect", "List", "Dict", "Optional", "Callable", "Any", "Union",
                      "get_perf_summary", "get_gains_table", "get_gains_table_by_cust_metrics", "cross_risk",
                      "logging", "logger", "EvaluationPipeline", "Utility_Functions", "Model_Perfdeck"]
    assert pdk.get_perf_summary is gs.get_perf_summary and pdk.cross_risk is gs.cross_risk
    assert pdk.logger.name == "Velmora.Eval.Perfdeck" and not pdk.logger.handlers
    assert pdk.Utility_Functions.__doc__ == "Utility functions for data processing and calculations."
    assert [n for n in vars(Deck) if not n.startswith("__")] == [
        "_Model_Perfdeck__init_gridquill", "get_base_score", "get_score_correlation", "model_perf_compare",
        "get_gains_summary", "get_cust_metric_summary", "get_cross_risk_summary", "multi_subset_wrapper",
        "multi_ylabel_wrapper", "multi_group_wrapper", "multi_dim_eval", "cross_perf_eval",
        "run_variable_analysis_summary", "pipe"]
    d = Deck(scored(50), "y", ["c1"])
    assert str(inspect.signature(d.model_perf_compare)) == (
        "(data=None, grp_name=None, dist_bins=100, pct_bins=10, min_data_size=50, sync_data_size=True)")
    assert str(inspect.signature(d.cross_perf_eval)) == "(bad_list, scr_list, data=None, eval_metric=None, melt=True)"
    assert str(inspect.signature(d.get_score_correlation)) == "(score_list=None, method='pearson')"
    assert list(inspect.signature(Deck).parameters)[:5] == ["data", "dep", "comp_scrlist", "model", "base_score"]
    assert len(inspect.signature(Deck).parameters) == 20
    with pytest.raises(TypeError):
        Deck(scored(50), "y", ["c1"], no_such=1)


def test_writer_not_imported_at_load():
    code = "import sys, Velmora.Eval.Perfdeck; print('Gridquill.Gridquill' in sys.modules)"
    assert subprocess.run([sys.executable, "-c", code], capture_output=True, text=True).stdout.strip() == "False"


def test_constructor_defaults():
    df = scored(50)
    d = Deck(df, "y", ["c1", "c2"])
    assert d.data is df and d.model is None and d.base_score is None
    expected = {"dep": "y", "comp_scrlist": ["c1", "c2"], "min_data_size": 500, "equal_freq": True,
                "precision": 5, "nbins": 10, "min_bin_prop": 0.05, "include_missing": True, "tree_binning": False,
                "seed": 3407, "excel_path": None, "missing_rate_ref": -99999999, "fillna": -999999,
                "spec_values": [], "chi2_method": False, "chi2_p": 0.999, "init_equi_bins": 500,
                "eval_metrics": ["age", "monthlyincome", "education", "credit_limit"],
                "eval_ylabels": ["is_dpd7"], "grp_namelist": ["sample_ind_fnl", "aprvvrsn_2", "week_start_date"],
                "gains_display_metric_list": ["MIN", "MAX", "N", "PROP", "AVG_SCORE", "AVG_BAD", "CUM_BAD_PCT",
                                              "KS_PER_BIN", "LIFT", "RANK_ORDER_BUMP"]}
    assert {k: getattr(d, k) for k in expected} == expected
    assert list(vars(d))[:5] == ["data", "dep", "model", "comp_scrlist", "base_score"]
    assert "random_seed" not in vars(d) and isinstance(d.udf, pdk.Utility_Functions)
    assert list(d.subset_condition_dict) == ["Overall", "DRELIQ", "NON_DRELIQ", "WINSOQ", "NON_WINSOQ",
                                             "NON_WINSOQ_DRELIQ"]
    assert d.subset_condition_dict["Overall"] == ""
    assert d.subset_condition_dict["NON_WINSOQ_DRELIQ"] == \
        "aprvvrsn_2 not in ('WINSOQ2.0') and aprvvrsn_2 not in ('DRELIQ')"
    # Defaults are per instance, except the one shared spec_values list.
    other = Deck(df, "y", [])
    other.subset_condition_dict["X"] = ""
    assert "X" not in d.subset_condition_dict and other.spec_values is d.spec_values


@pytest.mark.parametrize("kw, attr, stored", [
    ({"min_data_size": 300.7}, "min_data_size", 300),
    ({"equal_freq": 0}, "equal_freq", False),
    ({"include_missing": "yes"}, "include_missing", True),
    ({"chi2_p": 1}, "chi2_p", 1.0),
    ({"random_seed": np.int64(7)}, "seed", 7),
])
def test_constructor_conversions(kw, attr, stored):
    value = getattr(Deck(scored(50), "y", [], **kw), attr)
    assert value == stored and type(value) is type(stored)


@pytest.mark.parametrize("kw, name, expected, got", [
    ({"comp_scrlist": {"c1"}}, "comp_scrlist", "list", "set"),
    ({"dep": np.str_("y")}, "dep", "str", "numpy.str_"),
    ({"min_data_size": "300"}, "min_data_size", "int", "str"),
    ({"min_data_size": None}, "min_data_size", "int", "NoneType"),
    ({"base_score": 1}, "base_score", "str", "int"),
    ({"excel_path": 3}, "excel_path", "str", "int"),
])
def test_constructor_type_errors(kw, name, expected, got):
    args = {"data": scored(50), "dep": "y", "comp_scrlist": ["c1"], **kw}
    d = Deck.__new__(Deck)
    with pytest.raises(TypeError) as e:
        d.__init__(**args)
    assert str(e.value) == TYPE_MSG.format(name, expected, got)
    assert vars(d) == {}


@pytest.mark.parametrize("kw, message", [
    # A float setting that cannot be converted fails with the interpreter's own TypeError.
    ({"chi2_p": "x"}, "must be real number, not str"),
    ({"min_bin_prop": None}, "must be real number, not NoneType"),
    # The conversions come before every type test, and the integer tests after dep and base_score.
    ({"dep": np.str_("y"), "chi2_p": "x"}, "must be real number, not str"),
    ({"dep": np.str_("y"), "min_data_size": "300"}, TYPE_MSG.format("dep", "str", "numpy.str_")),
    ({"base_score": 1, "nbins": None}, TYPE_MSG.format("base_score", "str", "int")),
    ({"nbins": None, "excel_path": 3}, TYPE_MSG.format("nbins", "int", "NoneType")),
])
def test_constructor_error_order(kw, message):
    d = Deck.__new__(Deck)
    with pytest.raises(TypeError) as e:
        d.__init__(scored(50), **{"dep": "y", "comp_scrlist": ["c1"], **kw})
    assert str(e.value) == message and vars(d) == {}


@pytest.mark.parametrize("values, expected", [
    ([1, 2, -1, 0, 3], 2.0), ([0, -5], 0), ([np.nan, 4, 5], 4.5), ([1, 2, 2], 1.67), ([], 0)])
def test_valid_average(values, expected):
    got = pdk.Utility_Functions.valid_average(pd.Series(values, dtype=float))
    assert got == expected and (type(got) is int) == (type(expected) is int)
    assert pdk.Utility_Functions().valid_average(pd.Series(values, dtype=float)) == expected


def test_cross_aggregations():
    d = Deck(scored(50), "y", [])
    cells = pd.DataFrame({"g": ["a"] * 4 + ["b"] * 2, "is_dpd7": [0, 1, 1, np.nan, np.nan, np.nan],
                          "credit_limit": [10, -1, 0, 20, 0, -3]})
    rate = cells.pivot_table(index="g", values="is_dpd7", aggfunc=d.cross_agg_dict["is_dpd7"], dropna=False)
    assert list(rate.columns) == [("count", "is_dpd7"), ("<lambda>", "is_dpd7")]
    rate = rate["<lambda>"]["is_dpd7"]
    assert rate["a"] == 0.6667 and np.isnan(rate["b"])
    assert np.isnan(d.cross_agg_dict["is_dpd7"][1](pd.Series([], dtype=float)))
    pos = cells.groupby("g")["credit_limit"].agg(d.cross_agg_dict["credit_limit"][1])
    assert list(pos) == [15.0, 0]
    # The positive mean goes through the workbench's udf at each call.
    d.udf = type("Stub", (), {"valid_average": staticmethod(lambda x: "via udf")})()
    assert d.cross_agg_dict["education"][1](pd.Series([1.0])) == "via udf"


def test_pickle_round_trip():
    d = Deck(scored(50), "y", ["c1"], base_score="b")
    back = pickle.loads(pickle.dumps(d))
    assert back.base_score == "b" and back.data.equals(d.data)
    assert back.cross_agg_dict["credit_limit"][1](pd.Series([2.0, 4.0])) == 3.0
    assert back.cross_agg_dict["credit_limit"][1].deck is back


# --- Excel writer hook ----------------------------------------------------------------------------

def test_writer_hook_opens_gridquill(tmp_path):
    from Gridquill.Gridquill import Gridquill
    path = tmp_path / "perf.xlsx"
    d = Deck(scored(300), "y", ["c1"], base_score="b", excel_path=str(path))
    gq = d._Model_Perfdeck__init_gridquill()
    assert type(gq) is Gridquill and gq.filepath == str(path) and gq.verbose is False
    assert "gq" not in vars(d) and not hasattr(d, "__init_gridquill")
    table = d.model_perf_compare()
    ws = gq.add_worksheet("Perf")
    gq.merge_col(ws, ncols=len(table.columns), text="Performance comparison", cformat="BLUE_H1")
    r0, c0, r1, c1 = gq.write_dataframe(ws, table.round(4), title="By score", titleformat="BLUE_H4",
                                        retCellRange="value")
    gq.set_cell_format(ws, [r0 + 2, c0 + 5, r1, c0 + 5], "NUM%.2")
    gq.close_workbook()

    sheet = Workbook(str(path))["Perf"]
    assert sheet.values[(0, 0)] == "Performance comparison"
    header = [sheet.values[(r0 + 1, c)] for c in range(c0, c1 + 1)]
    assert header == list(table.columns)
    assert [sheet.values[(r, c1)] for r in range(r0 + 2, r1 + 1)] == ["b", "c1"]
    assert sheet.values[(r0 + 2, c0 + 5)] == pytest.approx(table["AUC"].iloc[0], abs=1e-4)


def test_writer_hook_without_path():
    with pytest.raises(TypeError, match="filepath"):
        Deck(scored(50), "y", [])._Model_Perfdeck__init_gridquill()


# --- base score and score correlation --------------------------------------------------------------

def test_base_score_from_model():
    df = scored(300)
    model = LogisticRegression().fit(df[["x2", "x1"]], df["y"])
    d = Deck(df, "y", ["c1"], model=model)
    assert d.get_base_score() is d
    assert d.base_score == "_base_model_score_" and "_base_model_score_" not in df
    np.testing.assert_array_equal(d.data["_base_model_score_"], model.predict_proba(df[["x2", "x1"]])[:, 1])
    first = d.data
    d.get_base_score()
    assert d.data is not first and list(d.data.columns).count("_base_model_score_") == 1


@pytest.mark.parametrize("encoded", [False, True], ids=["bool[pyarrow]", "dictionary-encoded"])
def test_base_score_of_arrow_bool_features_is_that_of_numpy_bools(encoded):
    # The workbench keeps its frame's bools as given; its model scores the plain column of their values
    # (a dictionary-encoded column reached the model as it was, which scikit-learn cannot read).
    pa = pytest.importorskip("pyarrow")
    df = scored(300)
    flags = df["x2"] > df["x2"].median()
    arrow = pa.array(flags.tolist())
    held = pd.Series(pd.arrays.ArrowExtensionArray(arrow.dictionary_encode() if encoded else arrow), index=df.index)
    model = LogisticRegression().fit(df[["x1"]].assign(b=flags), df["y"])
    got = Deck(df.assign(b=held), "y", [], model=model).get_base_score()
    want = Deck(df.assign(b=flags), "y", [], model=model).get_base_score()
    np.testing.assert_array_equal(got.data["_base_model_score_"], want.data["_base_model_score_"])
    assert got.data["b"].dtype == held.dtype


def test_base_score_errors():
    df = scored(50)
    d = Deck(df, "y", [])
    with pytest.raises(AttributeError, match=r"^Model must be provided to calculate base score\.$"):
        d.get_base_score()
    assert d.data is df and d.base_score is None
    with pytest.raises(TypeError, match=TYPE_MSG.format("scorename", "str", "int").replace("(", r"\(").replace(")", r"\)")):
        Deck(df, "y", [], model=LogisticRegression()).get_base_score(5)


def test_base_score_display(monkeypatch):
    pytest.importorskip("Velmora.Feature.Spreadscope")
    import IPython.display
    shown = []
    monkeypatch.setattr(IPython.display, "display", shown.append)
    df = scored(200)
    model = LogisticRegression().fit(df[["x1", "x2"]], df["y"])
    d = Deck(df, "y", ["c1", "c2"], model=model).get_base_score(disp=True)
    masked = d.data[["_base_model_score_", "c1", "c2"]]
    pd.testing.assert_frame_equal(shown[1], masked.where(masked > 0).corr())


@pytest.mark.parametrize("method", ["pearson", "spearman", "kendall"])
def test_score_correlation_equals_pandas(method):
    df = scored(300)
    df.loc[:9, "c2"] = [0, -1, np.nan, -0.5, 0, 0, 0, 0, 0, 0]
    d = Deck(df, "y", ["c1", "c2"], base_score="b")
    t = d.get_score_correlation(method=method)
    assert list(t.columns) == ["base", "compare", "corr"] and list(t.index) == list(range(9))
    assert list(zip(t["base"], t["compare"]))[:4] == [("b", "b"), ("c1", "b"), ("c2", "b"), ("b", "c1")]
    rows = df[(df.b > 0) & (df.c1 > 0) & (df.c2 > 0)]
    ref = rows[["b", "c1", "c2"]].corr(method=method)
    for base, compare, corr in t.itertuples(index=False):
        assert corr == pytest.approx(ref.loc[base, compare])


def test_score_correlation_arguments():
    df = scored(100)
    d = Deck(df, "y", ["c1", "c2"])
    with pytest.raises(ValueError, match="^Base score must be set before calculating correlation.$"):
        d.get_score_correlation(["c1", "c2"])
    d.base_score = "b"
    with pytest.raises(TypeError, match="'method' has incorrect type"):
        d.get_score_correlation(method=np.corrcoef)
    with pytest.raises(TypeError, match="'score_list' has incorrect type"):
        d.get_score_correlation({"b", "c1"})
    t = d.get_score_correlation(["c2", "c1"])
    assert list(t["base"]) == ["c2", "c1", "c2", "c1"]
    # No score to filter on is an error, not an empty table.
    with pytest.raises(ValueError, match="^expr cannot be an empty string$"):
        d.get_score_correlation([])


# --- performance comparison -------------------------------------------------------------------------

@pytest.fixture(scope="module")
def dirty():
    """A frame with rows each filter must drop: missing target, missing and infinite base score,
    non-positive and missing comparison scores."""
    df = scored(600, seed=3)
    df.loc[0:4, "y"] = np.nan
    df.loc[5:7, "b"] = [np.nan, np.inf, -np.inf]
    df.loc[8:12, "c1"] = [0, -0.2, np.nan, 0, -1]
    df.loc[13:15, "c2"] = [-0.1, 0, np.nan]
    df.loc[16:18, "b"] = [0, -0.3, 0]
    return df


@pytest.mark.parametrize("sync", [True, False])
def test_compare_rows_equal_summary_on_slices(dirty, sync):
    before = dirty.copy()
    d = Deck(dirty, "y", ["c1", "c2"], base_score="b")
    t = d.model_perf_compare(sync_data_size=sync)
    pd.testing.assert_frame_equal(dirty, before)
    assert list(t.score_name) == ["b", "c1", "c2"] and list(t.index) == [0, 0, 0]
    assert "AUC_Shift" not in t and "KS_Shift" not in t and t.columns[-1] == "score_name"
    kept = dirty[dirty.y.notna() & dirty.b.notna() & np.isfinite(dirty.b)]
    if sync:
        kept = kept[(kept.c1 > 0) & (kept.c2 > 0)]
    expected = pd.concat([perf(kept[kept[s] > 0], s) for s in ["b", "c1", "c2"]])
    pd.testing.assert_frame_equal(t, expected)


@pytest.mark.parametrize("grp_name", [None, "month"])
def test_compare_reads_a_base_score_held_as_objects_as_the_plain_column(dirty, grp_name):
    # Base scores held as Python objects (missing and infinite ones among them) keep the rows the
    # plain floats keep and give the plain comparison; the caller's column stays objects.
    held = dirty.assign(b=pd.Series(dirty["b"].tolist(), index=dirty.index, dtype=object))
    kw = dict(grp_name=grp_name, min_data_size=100, sync_data_size=False)
    want = Deck(dirty, "y", ["c1"], base_score="b").model_perf_compare(**kw)
    got = Deck(held, "y", ["c1"], base_score="b").model_perf_compare(**kw)
    pd.testing.assert_frame_equal(got, want)
    assert held["b"].dtype == object


def test_compare_grouped(dirty):
    d = Deck(dirty, "y", ["c1"], base_score="b")
    t = d.model_perf_compare(grp_name="month", min_data_size=100, sync_data_size=False)
    assert list(t.columns[-2:]) == ["month", "score_name"]
    assert list(zip(t.score_name, t.month)) == [("b", "m1"), ("b", "m2"), ("c1", "m1"), ("c1", "m2")]
    kept = dirty[dirty.y.notna() & dirty.b.notna() & np.isfinite(dirty.b)]
    expected = pd.concat([perf(kept[kept[s] > 0], s, min_data_size=100, oot_grp_name="month")
                          for s in ["b", "c1"]])
    pd.testing.assert_frame_equal(t, expected)


def test_compare_order_and_arguments(calls):
    df = scored(300)
    d = Deck(df, "y", ["b", "c1"], base_score="b")
    t = d.model_perf_compare(dist_bins=20.7, pct_bins=5.2)
    # The base score listed again is one block, at its last place.
    assert list(t.score_name) == ["b", "c1"] and "Top20%_TargetRate" in t
    assert [c["dist_bins"] for c in calls] == [20, 20, 20] and calls[0]["pct_bins"] == 5
    with pytest.raises(TypeError, match="'grp_name' has incorrect type"):
        d.model_perf_compare(grp_name=3)


def test_compare_empty_and_missing_base(calls):
    df = scored(100)
    df["y"] = np.nan
    t = Deck(df, "y", ["c1"], base_score="b").model_perf_compare()
    assert t.shape == (0, 0) and calls == []
    with pytest.raises(KeyError):
        Deck(scored(100), "y", ["c1"]).model_perf_compare()
    # No row on which every comparison score is positive: no score contributes a row.
    df = scored(100)
    df["c2"] = -1.0
    t = Deck(df, "y", ["c1", "c2"], base_score="b").model_perf_compare()
    assert len(t) == 0 and list(t.columns) == ["score_name"]


@pytest.mark.parametrize("names", [("base score", "comp-1", "comp 'two'"), ("b", "c1", "index == index or c2")])
def test_columns_are_selected_by_value_not_by_text(names):
    """Score names that no query text could carry select exactly the rows their values give."""
    df = scored(300).rename(columns=dict(zip(["b", "c1", "c2"], names)))
    df.loc[:5, names[1]] = -1
    d = Deck(df, "y", list(names[1:]), base_score=names[0])
    kept = df[(df[names[1]] > 0) & (df[names[2]] > 0)]
    t = d.model_perf_compare()
    assert list(t.score_name) == list(names) and list(t.N) == [(kept[s] > 0).sum() for s in names]
    c = d.get_score_correlation()
    ref = kept[kept[names[0]] > 0][list(names)].corr()
    assert len(c) == 9 and c["corr"].iloc[1] == pytest.approx(ref.iloc[1, 0])
    w = d.cross_perf_eval(["y"], list(names[1:]), melt=False)
    assert list(w["N_y"]) == [len(kept)] * 2


# --- cross performance ------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def flags():
    df = scored(500, seed=5).rename(columns={"c1": "s1", "c2": "s2", "y": "b30", "y2": "b60"})
    df.loc[0:3, "b60"] = np.nan
    df.loc[4:6, "s1"] = [0, -1, np.nan]
    return df


def test_cross_perf_long_and_wide(flags):
    d = Deck(flags, "b30", [])
    long = d.cross_perf_eval(["b30", "b60"], ["s2", "s1"])
    labels = ["AUC_b30", "AUC_b60", "KS_b30", "KS_b60", "N_b30", "N_b60"]
    assert list(long.columns) == ["score_name", "variable", "value"] and list(long.index) == list(range(12))
    assert list(long.variable) == [v for v in labels for _ in range(2)]
    assert list(long.score_name) == ["s1", "s2"] * 6

    wide = d.cross_perf_eval(["b30", "b60"], ["s2", "s1"], melt=False)
    assert list(wide.columns) == labels and list(wide.index) == ["s1", "s2"] and wide.index.name == "score_name"
    shared = flags[flags.b30.notna() & flags.b60.notna() & (flags.s1 > 0) & (flags.s2 > 0)]
    assert (wide.N_b30 == len(shared)).all() and (wide.N_b60 == len(shared)).all()
    for score in ["s1", "s2"]:
        for flag in ["b30", "b60"]:
            ref = gs.get_perf_summary(None, None, shared, tgt_name=flag, scr_name=score, display=False,
                                      dist_bins=10, pct_bins=10, precision=5, min_bin_prop=0.05, equal_freq=True)
            assert wide.loc[score, f"AUC_{flag}"] == ref.AUC.iloc[0]
            assert wide.loc[score, f"KS_{flag}"] == ref.KS.iloc[0]
    assert list(d.cross_perf_eval(["b30", "b60"], ["s1"], eval_metric=["AUC"], melt=False).columns) == \
        ["AUC_b30", "AUC_b60"]


@pytest.mark.parametrize("rows, evaluated", [(10, False), (11, True)])
def test_cross_perf_row_threshold(calls, rows, evaluated):
    df = scored(60).iloc[:rows]
    t = Deck(df, "y", [], nbins=10).cross_perf_eval(["y"], ["c1"], data=df.assign(c1=df.c1.abs() + 0.01))
    if evaluated:
        assert len(calls) == 1 and len(t) == 3
    else:
        assert calls == [] and list(t.columns) == ["eval_ylabel", "score_name"] and len(t) == 0


@pytest.mark.parametrize("kw, name", [({"bad_list": {"y"}}, "bad_list"), ({"scr_list": "c1"}, "scr_list"),
                                      ({"eval_metric": {"AUC"}}, "eval_metric")])
def test_cross_perf_type_errors(kw, name):
    args = {"bad_list": ["y"], "scr_list": ["c1"], **kw}
    with pytest.raises(TypeError, match=f"^Argument '{name}' has incorrect type"):
        Deck(scored(50), "y", []).cross_perf_eval(**args)


@pytest.mark.parametrize("bad_list, scr_list", [([], ["c1"]), (["y"], []), ([], [])])
def test_cross_perf_empty_lists(calls, bad_list, scr_list):
    """An empty flag or score list is an error, also on a frame too small to evaluate."""
    d = Deck(scored(50), "y", [])
    for data in (None, d.data.iloc[:5]):
        with pytest.raises(ValueError, match="^expr cannot be an empty string$"):
            d.cross_perf_eval(bad_list, scr_list, data=data)
    assert calls == []


# --- refused targets ---------------------------------------------------------------------------------

_RULE = ": it must hold 1 for a bad and 0 for a good"


@pytest.mark.parametrize("kind", ["words", "category"])
@pytest.mark.parametrize("entry", [
    pytest.param(lambda d: d.model_perf_compare(), id="compare"),
    pytest.param(lambda d: d.model_perf_compare(grp_name="month"), id="compare-grouped"),
    pytest.param(lambda d: d.cross_perf_eval(["y"], ["c1"]), id="cross"),
])
def test_a_refused_target_leaves_no_figure_open(entry, kind):
    import matplotlib.pyplot as plt

    df = scored(300)
    df["y"] = df["y"].astype(object).where(df.index != 3, "oops") if kind == "words" else df["y"].astype("category")
    plt.close("all")
    with pytest.raises(TypeError) as caught:
        entry(Deck(df, "y", ["c1"], base_score="b"))
    assert str(caught.value) == f"target column 'y' is not numeric (dtype {df['y'].dtype})" + _RULE
    assert plt.get_fignums() == []


@pytest.mark.parametrize("column", ["b", "c1"], ids=["base", "comparison"])
@pytest.mark.parametrize("kind", ["words", "number-words", "dates"])
def test_compare_refuses_a_score_that_is_not_numbers_by_name(column, kind):
    # Rows are picked by comparing each score with 0: "'>' not supported between instances of
    # 'str' and 'int'", numpy's isfinite or "Invalid comparison between dtype=datetime64[ns]
    # and int", naming no column.
    df = scored(300)
    if kind == "words":
        df[column] = df[column].astype(object).where(df.index != 3, "oops")
    elif kind == "number-words":
        df[column] = df[column].astype(str)
    else:
        df[column] = pd.date_range("2020-01-01", periods=len(df))
    with pytest.raises(TypeError) as caught:
        Deck(df, "y", ["c1"], base_score="b").model_perf_compare()
    assert str(caught.value) == f"column '{column}' is not numeric (dtype {df[column].dtype})"
