"""Model_Perfdeck: gains, custom-metric, cross-risk and variable-analysis summaries, each checked
against the gains module's own tables on the same rows."""
import numpy as np
import pandas as pd
import pytest

from Velmora.Eval import Gainsmith as gs
from Velmora.Eval import Perfdeck as pdk
from huge_values import assert_scaled_like, scaled_frames

Deck = pdk.Model_Perfdeck
DISPLAY = ["MIN", "MAX", "N", "PROP", "AVG_SCORE", "AVG_BAD", "CUM_BAD_PCT", "KS_PER_BIN", "LIFT", "RANK_ORDER_BUMP"]


def frame(n=900, seed=1):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n)
    p = 1 / (1 + np.exp(-(x - 1)))
    df = pd.DataFrame({"y": (rng.random(n) < p).astype(int), "b": p, "c1": p + rng.normal(0, 0.2, n),
                       "c2": rng.random(n) + 0.01, "age": rng.integers(20, 60, n).astype(float),
                       "income": rng.gamma(2, 1000, n), "flow_id": np.arange(n)})
    df["month"] = np.repeat(["m1", "m2", "m3"], [n // 2, n // 3, n - n // 2 - n // 3])
    return df


@pytest.fixture
def shown(monkeypatch):
    import IPython.display
    seen = []
    monkeypatch.setattr(IPython.display, "display", seen.append)
    return seen


def gains(df, score, **kw):
    kw = {"dep": "y", "ascending": True, "tree_binning": False, "nbins": 10, "precision": 5, "min_bin_prop": 0.05,
          "include_missing": False, "fillna": -999999, "equal_freq": True, "withSummary": True, "add_func": None,
          "spec_values": [], **kw}
    return gs.get_gains_table(data=df, score=score, **kw)


# --- gains summary --------------------------------------------------------------------------------

@pytest.mark.parametrize("kw", [
    {}, {"withSummary": False},
    # add_func gets a band's rows, band columns included, as pandas' group-by apply hands them over.
    pytest.param({"add_func": lambda g: pd.Series({"EXTRA": g["y"].sum() * 2})}, marks=pytest.mark.filterwarnings(
        "ignore:DataFrameGroupBy.apply operated on the grouping columns:DeprecationWarning")),
])
def test_gains_summary_equals_gains_tables(kw, shown):
    df = frame()
    d = Deck(df, "y", ["c1", "b", "c2"], base_score="b")
    t = d.get_gains_summary(**kw)
    pieces = []
    for score in ["b", "c1", "c2"]:
        g = gains(df, score, **kw)
        if "add_func" not in kw:
            g = g[DISPLAY]
        pieces.append(g.reset_index().assign(score_name=score))
    pd.testing.assert_frame_equal(t, pd.concat(pieces))
    # The base score listed again among the comparison scores is one block, in first place.
    assert list(t.score_name.unique()) == ["b", "c1", "c2"]
    assert (t["_bin_num"] == "Grand Summary").sum() == (0 if kw.get("withSummary") is False else 3)
    assert shown == []


@pytest.mark.parametrize("call", [
    lambda d: d.get_gains_summary(), lambda d: d.get_gains_summary(grp_name="month", grp_nbins=3),
    lambda d: d.get_cust_metric_summary(eval_metrics=["age"]), lambda d: d.model_perf_compare()],
    ids=["gains", "gains by group", "custom metrics", "comparison"])
@pytest.mark.parametrize("comp", [["c1", "c2"], []], ids=["two scores", "no score"])
def test_summaries_without_a_base_score_refuse_it_by_name(shown, call, comp):
    # The base score must be set (the model's score, or one named): without it the gains summaries
    # failed in Python's words (KeyError None, or the gains table's -1 read as a table) and the
    # comparison with pandas' bare KeyError None.
    d = Deck(frame(), "y", comp, min_data_size=100)
    with pytest.raises(KeyError) as caught:
        call(d)
    assert caught.value.args == ("base_score is None: name a column of data",)
    assert shown == []


@pytest.mark.parametrize("kind", ["spread", "two clusters"])
def test_gains_summary_of_scores_near_the_largest_float(kind, shown):
    # The summary failed with "bins must increase monotonically." (rounding the scores overflowed);
    # the scaled scores give the summary of the scores themselves, with score statistics scaled.
    tables = []
    for f in scaled_frames(kind):
        f["x2"] = f["x"] * 0.5
        tables.append(Deck(f, "y", ["x2"], base_score="x").get_gains_summary())
    assert len(tables[0]) > 2
    assert_scaled_like(*tables)


def test_gains_summary_on_the_frame_it_is_given():
    df = frame()
    part = df[df.month == "m1"]
    d = Deck(df.iloc[:0], "y", ["c1"], base_score="b")
    # The workbench's own frame is empty, the given one is not: the given one is tabled.
    t = d.get_gains_summary(data=part, withSummary=False)
    expected = pd.concat([gains(part, s, withSummary=False)[DISPLAY].reset_index().assign(score_name=s)
                          for s in ["b", "c1"]])
    pd.testing.assert_frame_equal(t, expected)
    # A given frame with no rows has nothing to band: refused by name, whatever the workbench holds.
    d.data = df
    with pytest.raises(ValueError, match="^data has no rows$"):
        d.get_gains_summary(data=part.iloc[:0])


def test_gains_summary_grouped_and_pivots(shown):
    df = frame(1500)
    df["c2"] = np.where(df.index < 11, df.c2, -df.c2)   # 11 positive rows: tabled
    df["c3"] = np.where(df.index < 10, df.c2.abs(), -df.c2.abs())   # 10: skipped
    d = Deck(df, "y", ["c2", "c3"], base_score="b", min_data_size=200)
    t = d.get_gains_summary(grp_name="month", grp_nbins=4.0, grp_disp_metric=["N", "PROP", "LIFT"])
    expected = []
    for score in ["b", "c2"]:
        g = gains(df, score, nbins=4, sync_range=True, retSummary=False, grp_name="month", min_data_size=200)
        expected.append(g[DISPLAY + ["month"]].reset_index().assign(score_name=score))
    pd.testing.assert_frame_equal(t, pd.concat(expected))
    assert "c3" not in set(t.score_name) and (t._bin_num != "Grand Summary").all()

    # Per tabled score: the N and LIFT pivots, then PROP.
    assert [p["variable"].iloc[0] for p in shown] == ["N", "LIFT", "PROP"] * 2
    n_pivot, prop = shown[0], shown[2]
    base = expected[0]
    assert list(n_pivot.columns) == ["m1", "m2", "m3", "Grand_Total", "variable"]
    assert n_pivot.index[-1] == ("Grand_Total", "")
    first = base[(base._bin_num == 1)]
    assert n_pivot["m2"].iloc[0] == first.loc[first.month == "m2", "N"].iloc[0]
    assert n_pivot["Grand_Total"].iloc[0] == pytest.approx(first.N.mean())
    shares = base.groupby("month").N.transform(lambda s: s / s.sum())
    assert prop["m1"].iloc[:-1].tolist() == pytest.approx(shares[base.month == "m1"].tolist())
    assert prop.drop(columns="variable").iloc[-1].tolist() == [1.0] * 4

    shown.clear()
    d.get_gains_summary(grp_name="month", grp_disp_metric=["N"], disp=False)
    assert shown == []


def test_gains_summary_grouped_without_a_score_of_rows_enough(shown):
    # Every score with at most 10 positive rows is skipped: nothing to stack is the empty frame
    # (pandas refused to join no tables with "No objects to concatenate").
    df = frame(300).assign(c1=lambda f: np.where(f.index < 10, f.c1.abs(), -f.c1.abs()))
    d = Deck(df, "y", ["c1"], base_score="c1", min_data_size=20)
    t = d.get_gains_summary(grp_name="month")
    assert isinstance(t, pd.DataFrame) and t.shape == (0, 0) and shown == []



@pytest.mark.filterwarnings("error::DeprecationWarning", "error::FutureWarning")
def test_gains_summary_with_no_group_large_enough(shown):
    # No month reaches min_data_size: the tables have no rows, and the share pivot keeps its two
    # column levels, labelled in full where its metric is noted.
    d = Deck(frame(), "y", ["c1"], base_score="b", min_data_size=500)
    t = d.get_gains_summary(grp_name="month", grp_disp_metric=["N", "PROP"])
    assert t.empty and list(t.columns) == ["_bin_num", "_bin_range", *DISPLAY, "month", "score_name"]
    assert [p["variable"].tolist() for p in shown] == [[]] * 4
    n_pivot, prop = shown[0], shown[1]
    assert list(n_pivot.columns) == ["variable"]
    assert list(prop.columns) == [("variable", "")] and prop.columns.names == [None, "month"]

def test_gains_summary_numeric_groups_and_missing_scores(shown):
    df = frame(1500)
    df["year"] = np.repeat([2021, 2022, 2023], 500)
    df.loc[::9, "c1"] = np.nan
    d = Deck(df, "y", ["c1"], base_score="b", min_data_size=200)
    # Numeric group values label the share pivot as well.
    d.get_gains_summary(grp_name="year")
    assert list(shown[-1].columns) == ["2021", "2022", "2023", "Grand_Total", "variable"]
    assert shown[-1].iloc[-1, :-1].tolist() == [1.0] * 4
    # Rows with a missing score are banded when asked for.
    t = d.get_gains_summary(include_missing=True, withSummary=False)
    expected = gains(df, "c1", include_missing=True, withSummary=False)[DISPLAY].reset_index()
    pd.testing.assert_frame_equal(t[t.score_name == "c1"].drop(columns="score_name"), expected)
    assert t[t.score_name == "c1"].N.sum() == len(df)


@pytest.mark.parametrize("kw, name, expected", [
    ({"grp_name": 5}, "grp_name", "str"), ({"grp_disp_metric": {"N"}}, "grp_disp_metric", "list"),
    ({"grp_nbins": "5"}, "grp_nbins", "int")])
def test_gains_summary_type_errors(kw, name, expected):
    with pytest.raises(TypeError, match=rf"^Argument '{name}' has incorrect type \(expected {expected},"):
        Deck(frame(100), "y", [], base_score="b").get_gains_summary(**kw)


# --- custom-metric summary --------------------------------------------------------------------------

@pytest.mark.parametrize("kw", [{}, {"withSummary": False, "metric_agg_func": "sum"}])
def test_cust_metric_summary_equals_module_tables(kw):
    df = frame()
    d = Deck(df, "y", ["c1", "c1"], base_score="b", nbins=5, include_missing=False)
    d.eval_metrics = ["age", "income"]
    t = d.get_cust_metric_summary(**kw)
    expected = pd.concat([
        gs.get_gains_table_by_cust_metrics(
            data=df, dep="y", nbins=5, precision=5, min_bin_prop=0.05, include_missing=False, score=s,
            tree_binning=False, equal_freq=True, fillna=-999999, spec_values=[], ascending=True,
            eval_metrics=["age", "income"], metric_agg_func=kw.get("metric_agg_func", "mean"),
            withSummary=kw.get("withSummary", True)).assign(score_name=s)
        for s in ["b", "c1"]])
    pd.testing.assert_frame_equal(t, expected)
    assert list(d.get_cust_metric_summary(eval_metrics=["age"]).columns)[-2:] == ["age", "score_name"]


def test_cust_metric_summary_type_errors():
    d = Deck(frame(100), "y", [], base_score="b")
    with pytest.raises(TypeError, match=r"^Argument 'eval_metrics' has incorrect type \(expected list, got set\)"):
        d.get_cust_metric_summary(eval_metrics={"age"})
    d.eval_metrics = ("age",)
    with pytest.raises(TypeError, match="^Expected list, got tuple$"):
        d.get_cust_metric_summary()


# --- cross-risk summary -----------------------------------------------------------------------------

def long_form(table, metric, score):
    """The melted rows of one cross-risk table, labelled as the summary labels them."""
    def pad(v):
        s = str(v)
        return "0" + s if len(s) < 2 else s
    t = table.rename(columns={"<lambda>": "", "count": "n"})
    rows = []
    for (num, rng), row in t.iterrows():
        for (agg, cnum, crng), value in row.items():
            rows.append({"base_scr_range": f"{pad(num)}_{rng}".strip("_"), "eval_metric": metric,
                         "score_name": score, "comp_scr_range": f"{agg}_{pad(cnum)}_{crng}".strip("_"),
                         "value": value})
    return pd.DataFrame(rows)


def test_cross_risk_summary_equals_cross_tables(shown):
    df = frame()
    df.loc[:20, "c1"] = [0, -1, np.nan] * 7       # left out of the c1 crossing only
    df.loc[30:35, "b"] = -0.5                      # left out of every crossing
    d = Deck(df, "y", ["c1", "c2"], base_score="b")
    aggs = {"income": ["count", "mean"]}
    t = d.get_cross_risk_summary(cross_agg_dict=aggs, nbins=5.0)
    assert list(t.columns) == ["base_scr_range", "eval_metric", "score_name", "comp_scr_range", "value"]
    assert aggs == {"income": ["count", "mean"]}
    assert len(shown) == 4                         # income and flow_id, per comparison score
    for score in ["c1", "c2"]:
        rows = df[(df.b > 0) & (df[score] > 0)]
        got = t[t.score_name == score]
        for metric, funcs in [("income", ["count", "mean"]), ("flow_id", None)]:
            if funcs is None:
                funcs = ["count", lambda x: x.count() / len(rows)]
            table = gs.cross_risk(rows, ["b", score], "y", 5, agg_col=metric, agg_func=funcs, fillna=-99999999,
                                  include_missing=True, precision=5, min_bin_prop=0.05, equal_freq=True)
            ref = long_form(table, metric, score)
            mine = got[got.eval_metric == metric]
            # The metrics' tables are stacked, so each also has the other's columns, empty.
            own = mine.comp_scr_range.isin(ref.comp_scr_range)
            assert mine[~own].value.isna().all()
            mine = mine[own].sort_values(["comp_scr_range", "base_scr_range"])
            ref = ref.sort_values(["comp_scr_range", "base_scr_range"])
            np.testing.assert_array_equal(mine.drop(columns="value").values, ref.drop(columns="value").values)
            np.testing.assert_allclose(mine.value.astype(float), ref.value.astype(float))
        share = got[(got.eval_metric == "flow_id") & (got.base_scr_range == "Total_Avg_Risk")
                    & (got.comp_scr_range == "Total_Avg_Risk")]
        assert share.value.tolist() == [1.0]
    # Each comparison score's rows are numbered from 0.
    assert t.index[0] == 0 and (t.index == 0).sum() == 2


def test_cross_risk_summary_skips_scores_without_rows(shown):
    df = frame(400)
    df["c_none"] = -1.0                            # no positive row
    df["c_few"] = np.where(df.index < 5, 0.5, 0.0)  # 5 positive rows, not more than nbins
    d = Deck(df, "y", ["c_none", "c1", "c_few"], base_score="b")
    t = d.get_cross_risk_summary(cross_agg_dict={"y": ["mean"]}, disp=False)
    alone = Deck(df, "y", ["c1"], base_score="b").get_cross_risk_summary(cross_agg_dict={"y": ["mean"]},
                                                                            disp=False)
    pd.testing.assert_frame_equal(t, alone)
    d.comp_scrlist = ["c_none", "c_few"]
    assert d.get_cross_risk_summary(disp=False).shape == (0, 0)
    assert shown == []


def test_cross_risk_summary_default_dict_and_flow_id():
    df = frame(500).rename(columns={"y": "is_dpd7", "income": "monthlyincome"})
    df["credit_limit"] = df.age * 100
    df["education"] = df.age % 4
    d = Deck(df, "is_dpd7", ["c1"], base_score="b")
    custom = {"flow_id": ["sum"], "age": ["count"]}
    t = d.get_cross_risk_summary(cross_agg_dict=custom, disp=False)
    assert custom == {"flow_id": ["sum"], "age": ["count"]}
    # flow_id keeps its place and takes the count and share aggregations.
    assert list(t.eval_metric.unique()) == ["flow_id", "age"]
    t = d.get_cross_risk_summary(disp=False)
    assert list(t.eval_metric.unique()) == ["is_dpd7", "credit_limit", "monthlyincome", "education", "flow_id"]
    assert set(t.comp_scr_range.str[:2]) == {"n_", "00", "01", "02", "03", "04", "To"}


@pytest.mark.parametrize("kw, message", [
    ({"nbins": "5"}, "Argument 'nbins' has incorrect type (expected int, got str)"),
    ({"equal_freq": 1}, "Argument 'equal_freq' has incorrect type (expected bool, got int)"),
    ({"cross_agg_dict": [("y", ["mean"])]}, "Argument 'cross_agg_dict' has incorrect type (expected dict, got list)"),
])
def test_cross_risk_summary_type_errors(kw, message):
    with pytest.raises(TypeError) as e:
        Deck(frame(100), "y", ["c1"], base_score="b").get_cross_risk_summary(**kw)
    assert str(e.value) == message


# --- variable analysis summary ----------------------------------------------------------------------

def test_variable_analysis_equals_report():
    varlens = pytest.importorskip("Velmora.Feature.Varlens")
    df = frame(600)
    df.loc[:40, "age"] = np.nan
    df["const"] = 1.0
    before = df.copy()
    d = Deck(df, "y", [], base_score="b")
    t = d.run_variable_analysis_summary(["age", "income", "const"], nbins=5.9, equal_freq=False)
    pd.testing.assert_frame_equal(df, before)
    tool = varlens.VarExtractionInsights(
        data=df, dep="y", plot_path=None, nbins=5, equal_freq=False, min_bin_prop=0.05, precision=5,
        chi2_method=False, chi2_p=0.999, init_equi_bins=500, tree_binning=False, include_missing=True,
        seed=3407, missing_rate_ref=-99999999, spec_values=[])
    filled = df.copy()
    filled[["age", "income", "const"]] = filled[["age", "income", "const"]].fillna(-99999999)
    expected = tool.get_var_analysis_report(data=filled, varlist=["age", "income", "const"], dep="y", iv_cut=0)
    pd.testing.assert_frame_equal(t, expected)
    assert "const" not in set(t["var"])


@pytest.mark.parametrize("dtype", ["float32", "Float32"])
def test_variable_analysis_tells_missing_float32_values_from_values(dtype):
    # float32 rounds the fill -99999999 to -1e8: the missing values were counted as values of -1e8
    # (missing rate 0, the minimum -1e8).
    df = frame(600)
    df.loc[:40, "age"] = np.nan
    narrow = df["age"].astype(dtype)
    d = Deck(df.assign(age=narrow), "y", [], base_score="b")
    t = d.run_variable_analysis_summary(["age", "income"], nbins=5, equal_freq=False)
    wide = narrow.astype("Float64" if dtype == "Float32" else "float64")  # the same kind, 64 bits wide
    want = Deck(df.assign(age=wide), "y", [], base_score="b").run_variable_analysis_summary(
        ["age", "income"], nbins=5, equal_freq=False)
    pd.testing.assert_frame_equal(t, want)
    assert t.set_index("var").loc["age", "missing_rate"] == pytest.approx(41 / 600)


@pytest.mark.parametrize("kind", ["texts", "bools"])
def test_variable_analysis_of_a_categorical_with_missing_values_fills_nothing_in_it(kind):
    # The fill was set into the categorical, which pandas refused as a new category in its own words.
    df = frame(600)
    values = np.where(df["age"] > df["age"].median(), "p", "q") if kind == "texts" else df["age"] > df["age"].median()
    cat = pd.Series(pd.Categorical(values), index=df.index).where(df.index % 7 != 0)
    got = Deck(df.assign(c=cat), "y", [], base_score="b").run_variable_analysis_summary(["c", "income"], nbins=5)
    # texts are left out as a column of texts is; bools are analysed as their 0/1 values
    plain = cat.astype(object) if kind == "texts" else cat.astype("float64")
    want = Deck(df.assign(c=plain), "y", [], base_score="b").run_variable_analysis_summary(["c", "income"], nbins=5)
    pd.testing.assert_frame_equal(got, want)


@pytest.mark.parametrize("kw, name", [({"equal_freq": 0}, "equal_freq"), ({"nbins": "5"}, "nbins"),
                                      ({"dep": 1}, "dep"), ({"chi2_p": "x"}, "chi2_p")])
def test_variable_analysis_type_errors(kw, name):
    d = Deck(frame(100), "y", [], base_score="b")
    with pytest.raises(TypeError, match=f"^Argument '{name}' has incorrect type"):
        d.run_variable_analysis_summary(["age"], **kw)
    with pytest.raises(TypeError, match="^Argument 'varlist' has incorrect type"):
        d.run_variable_analysis_summary({"age"})


@pytest.mark.parametrize("kind", ["words", "category"])
def test_variable_analysis_refuses_a_target_that_is_not_numbers(kind):
    # A categorical target of 0 and 1 gave an empty report without a word (every variable's
    # gains table refused it and was passed over); a text target left the band columns in
    # the frame that the report reads.
    df = frame(300)
    df["y"] = df["y"].astype(object).where(df.index != 3, "oops") if kind == "words" else df["y"].astype("category")
    before = df.copy()
    with pytest.raises(TypeError) as caught:
        Deck(df, "y", [], base_score="b").run_variable_analysis_summary(["age", "income"])
    assert type(caught.value) is TypeError
    assert str(caught.value) == (f"target column 'y' is not numeric (dtype {df['y'].dtype}): it must hold 1 for a "
                                 "bad and 0 for a good")
    pd.testing.assert_frame_equal(df, before)
