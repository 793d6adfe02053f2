"""A label that names two columns of the frame, read by name by the gains tables, the cross-risk tables,
the performance summaries and the workbench: refused by name with the same ValueError on every library
line, while a repeated label that the call does not read is no obstacle."""
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from Velmora.Eval import Gainsmith as gs
from Velmora.Eval import Perfdeck as pdk
from Velmora.Eval import curvebench as cb


def frame(n=400, seed=0):
    rng = np.random.default_rng(seed)
    s = rng.random(n)
    return pd.DataFrame({"s": s, "b": s + rng.normal(0, 0.1, n) + 0.5, "y": (rng.random(n) < 0.1 + 0.4 * s).astype(int),
                         "y2": (rng.random(n) < 0.3).astype(int), "v": rng.random(n), "w": rng.random(n) + 0.1,
                         "g": np.repeat(["a", "b"], [n // 2, n - n // 2]), "flow_id": np.arange(n)})


def repeated(df, label):
    """`df` with a second column labelled `label` (a copy of the first), placed first."""
    out = df.copy()
    out.insert(0, "__copy__", out[label])
    return out.rename(columns={"__copy__": label})


def model_on(df):
    return LogisticRegression().fit(df[["v", "w"]], df["y"])


def deck(d, **kw):
    return pdk.Model_Perfdeck(d, "y", ["s"], base_score="b", min_data_size=10, **kw)


def evaluator(d, **kw):
    e = gs.PerformanceEvaluator("y", **kw)
    e.add_dataset("sample", d)
    return e


def one_row(**kw):
    return pd.DataFrame({"n": [1]})


CUST = {"score": "s", "nbins": 2, "eval_metrics": ["v"]}
CASES = [
    # label, call on the frame
    pytest.param("v", lambda d: gs.get_gains_table_by_cust_metrics(d, "y", **CUST), id="cust-metric"),
    pytest.param("v", lambda d: gs.get_gains_table_by_cust_metrics(d, "y", withSummary=True, **CUST),
                 id="cust-metric-summary"),
    pytest.param("v", lambda d: gs.get_gains_table_by_cust_metrics(d, "y", grp_name="g", min_data_size=10, **CUST),
                 id="cust-metric-grouped"),
    pytest.param("s", lambda d: gs.get_gains_table_by_cust_metrics(d, "y", **CUST), id="cust-metric-score"),
    pytest.param("g", lambda d: gs.get_gains_table(d, "y", score="s", nbins=2, grp_name="g", min_data_size=10),
                 id="gains-grouped"),
    pytest.param("s", lambda d: gs.GainsTableCalculator(d, "y", nbins=2, score="s").calculate(), id="calculator"),
    pytest.param("v", lambda d: gs.get_gains_table(d, "y", model=model_on(frame()), varlist=["v", "w"], nbins=2),
                 id="gains-model"),
    pytest.param("w", lambda d: gs.get_gains_table(d, "y", model=model_on(frame()), varlist=("v", "w"), nbins=2),
                 id="gains-model-tuple"),
    pytest.param("v", lambda d: gs.get_gains_table_by_cust_metrics(d, "y", model=model_on(frame()), varlist=["v", "w"],
                                                                   nbins=2, eval_metrics=["s"]),
                 id="cust-metric-model"),
    pytest.param("w", lambda d: gs.GainsTableCalculator(d, "y", nbins=2, model=model_on(frame()),
                                                        varlist=["v", "w"]).calculate(), id="calculator-model"),
    pytest.param("s", lambda d: gs.tie_score_rate(d, "s"), id="tie-rate"),
    pytest.param("y", lambda d: gs.cross_risk(d, ["s", "b"], "y", 2), id="cross-risk-target"),
    pytest.param("v", lambda d: gs.cross_risk(d, ["s", "b"], "y", 2, agg_col="v"), id="cross-risk-agg"),
    pytest.param("w", lambda d: gs.cross_risk(d, ["s", "b"], "y", 2, agg_col=["v", "w"], agg_func="ratio"),
                 id="cross-risk-ratio"),
    pytest.param("y", lambda d: gs.get_perf_summary(None, None, d, "y", scr_name="s", display=False), id="perf-target"),
    pytest.param("g", lambda d: gs.get_perf_summary(None, None, d, "y", scr_name="s", display=False,
                                                    oot_grp_name="g", min_data_size=10), id="perf-grouped"),
    pytest.param("v", lambda d: gs.get_perf_summary(None, None, d, "y", model=model_on(frame()),
                                                    feature_cols=["v", "w"], display=False), id="perf-model"),
    pytest.param("s", lambda d: evaluator(d, scr_name="s").evaluate(display=False), id="evaluator-score"),
    pytest.param("w", lambda d: evaluator(d, model=model_on(frame()), feature_cols=["v", "w"]).evaluate(display=False),
                 id="evaluator-model"),
    pytest.param("g", lambda d: evaluator(d, scr_name="s").evaluate(display=False, oot_grp_name="g", min_data_size=10),
                 id="evaluator-grouped"),
    pytest.param("v", lambda d: pdk.Model_Perfdeck(d, "y", ["s"], model=model_on(frame())).get_base_score(),
                 id="deck-base-score"),
    pytest.param("s", lambda d: deck(d).get_score_correlation(), id="deck-correlation"),
    pytest.param("g", lambda d: deck(d).model_perf_compare(grp_name="g"), id="deck-compare-grouped"),
    pytest.param("s", lambda d: deck(d).get_gains_summary(disp=False), id="deck-gains"),
    pytest.param("v", lambda d: deck(d).get_cust_metric_summary(eval_metrics=["v"]), id="deck-cust-metric"),
    pytest.param("v", lambda d: deck(d).get_cross_risk_summary(cross_agg_dict={"v": ["mean"]}, disp=False),
                 id="deck-cross-risk"),
    pytest.param("y2", lambda d: deck(d).cross_perf_eval(["y", "y2"], ["s"]), id="deck-cross-perf"),
    pytest.param("v", lambda d: deck(d).run_variable_analysis_summary(["v"]), id="deck-variables"),
    pytest.param("g", lambda d: deck(d).multi_subset_wrapper({"A": "g == 'a'"}, func=one_row), id="deck-subset"),
    pytest.param("g", lambda d: deck(d).multi_subset_wrapper({"A": "`g` == 'a' and s > 0"}, func=one_row),
                 id="deck-subset-backticks"),
    pytest.param("y2", lambda d: deck(d).multi_ylabel_wrapper(["y2"], eval_func=one_row), id="deck-ylabel"),
    pytest.param("g", lambda d: deck(d).multi_group_wrapper("g", group_eval_func=one_row), id="deck-group"),
    pytest.param("g", lambda d: deck(d).pipe().group_by("g", min_size=10).apply(one_row), id="pipeline-group"),
    pytest.param("g", lambda d: deck(d).pipe().subset_by({"A": "g == 'a'"}, min_size=10).apply(one_row),
                 id="pipeline-subset"),
]


@pytest.mark.filterwarnings("ignore::sklearn.exceptions.UndefinedMetricWarning")
@pytest.mark.parametrize("label, call", CASES)
def test_a_repeated_label_that_is_read_is_refused_by_name(label, call, monkeypatch):
    import IPython.display
    monkeypatch.setattr(IPython.display, "display", lambda *a, **k: None)
    df = frame()
    call(df.copy())  # the call itself works on the frame
    message = f"column '{label}' is not one column: the frame has 2 columns labelled '{label}'"
    with pytest.raises(ValueError) as caught:
        call(repeated(df, label))
    assert str(caught.value) == message


@pytest.mark.parametrize("label, call", [
    ("w", lambda d: gs.get_gains_table_by_cust_metrics(d, "y", **CUST)),
    ("v", lambda d: deck(d).multi_subset_wrapper({"A": "g == 'a'"}, func=one_row)),
    ("v", lambda d: deck(d).pipe().subset_by({"A": "g == 'a'"}, min_size=10).apply(one_row)),
])
def test_a_repeated_label_that_is_not_read_is_no_obstacle(label, call):
    df = frame()
    got = call(repeated(df, label))
    pd.testing.assert_frame_equal(got, call(df))


def test_a_failing_condition_that_names_no_repeated_label_keeps_its_error():
    d = repeated(frame(), "v")
    with pytest.raises(Exception) as plain:
        deck(frame()).multi_subset_wrapper({"A": "missing_col > 0"}, func=one_row)
    with pytest.raises(type(plain.value)) as caught:
        deck(d).multi_subset_wrapper({"A": "missing_col > 0"}, func=one_row)
    assert str(caught.value) == str(plain.value)


@pytest.mark.parametrize("varlist", [["v", "w"], ("v", "w"), pd.Index(["v", "w"]), np.array(["v", "w"]),
                                     iter(["v", "w"])], ids=["list", "tuple", "index", "array", "iterator"])
def test_the_model_scores_the_columns_varlist_selects(varlist):
    # The columns are selected as .loc selects them: a tuple is a list of labels, an iterator is read once.
    df = frame()
    model = model_on(df)
    want = gs.get_gains_table(df.copy(), "y", model=model, varlist=["v", "w"], nbins=2)
    got = gs.get_gains_table(df, "y", model=model, varlist=varlist, nbins=2)
    pd.testing.assert_frame_equal(got, want)
    np.testing.assert_array_equal(df["_mdl_scr"], model.predict_proba(df[["v", "w"]])[:, 1])


@pytest.mark.parametrize("call", [
    pytest.param(lambda d: gs.get_gains_table(d, "y", score="s", nbins=2), id="gains-table"),
    pytest.param(lambda d: gs.super_binning(d, "s", "y", chi2_method=True), id="super-binning-chi2"),
])
def test_a_repeated_target_is_refused_before_the_bands_are_written_into_the_frame(call):
    d = repeated(frame(), "y")
    labels = d.columns.tolist()
    with pytest.raises(ValueError, match="^column 'y' is not one column: the frame has 2 columns labelled 'y'$"):
        call(d)
    assert d.columns.tolist() == labels


def two_columns(values, label):
    return pd.concat([values.rename(label), values.rename(label)], axis=1)


# A frame of two columns under one label, or an array of two columns, in place of the
# target or the score.
@pytest.mark.parametrize("shape, message", [
    ("frame", "^column '{label}' is not one column: the frame has 2 columns labelled '{label}'$"),
    ("array", r"^expected one column of values, got an array of shape \(400, 2\)$"),
])
@pytest.mark.parametrize("which, label", [("y_true", "y"), ("y_score", "s")])
@pytest.mark.parametrize("call", [
    pytest.param(lambda sets: cb.evaluate_performance(sets, to_show=False), id="performance"),
    pytest.param(lambda sets: cb.evaluate_distribution(sets, toplot=False), id="distribution"),
])
def test_a_two_column_target_or_score_of_the_drivers_is_refused_before_a_figure_opens(call, which, label, shape,
                                                                                      message):
    import matplotlib.pyplot as plt
    d = frame()
    entry = {"y_true": d["y"], "y_score": d["s"], "y_group": None}
    entry[which] = two_columns(d[label], label) if shape == "frame" else np.c_[d[label], d[label]]
    plt.close("all")
    with pytest.raises(ValueError, match=message.format(label=label)):
        call({"A": entry})
    assert plt.get_fignums() == []
