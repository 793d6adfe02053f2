"""One message, one exception type: wherever a call refuses a column as "... is not numeric ...", it raises
TypeError, whatever kind of column it is (texts, periods, dates) and whichever exception the libraries' own
reading raised on this line. Every public callable of the walk's table that reads a target, a feature or a
score is tried with each kind."""
import logging
import warnings

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pytest  # noqa: E402

from entry_points_table import TABLE  # noqa: E402

pytestmark = pytest.mark.filterwarnings("ignore::UserWarning", "ignore::FutureWarning", "ignore::RuntimeWarning",
                                        "ignore::DeprecationWarning")

COLUMNS = {"target": "bad", "feature": "x", "score": "s"}

KINDS = {
    # Texts of numbers held as objects, which numpy's conversion reads (ValueError) or refuses (TypeError).
    "texts": lambda c: c.map(lambda v: f"{v:.3f}" if isinstance(v, float) else str(v)).astype(object),
    "periods": lambda c: pd.Series(pd.period_range("2020-01", periods=len(c), freq="M"), index=c.index),
    "dates": lambda c: pd.Series(pd.date_range("2020-01-01", periods=len(c)), index=c.index),
}


def _cases():
    for name, entry in sorted(TABLE.items()):
        if entry.roles is None:
            continue
        for role in entry.roles:
            if role in COLUMNS:
                for kind in KINDS:
                    yield pytest.param(name, role, kind, id=f"{name}-{role}-{kind}")


@pytest.mark.parametrize("name, role, kind", list(_cases()))
def test_a_column_that_is_not_numeric_is_refused_with_type_error(name, role, kind, tmp_path, monkeypatch):
    entry = TABLE[name]
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr("IPython.display.display", lambda *a, **k: None, raising=False)
    d = entry.frame()
    col = COLUMNS[role]
    d = d.assign(**{col: KINDS[kind](d[col])})
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            entry.call_for(role)(d, tmp_path)
    except Exception as e:  # noqa: BLE001 - the type of what the call raises is the point
        if "is not numeric" in str(e):
            assert type(e) is TypeError, f"{type(e).__name__}: {e}"
    finally:
        plt.close("all")


@pytest.mark.parametrize("kind", list(KINDS))
def test_the_variable_report_leaves_out_a_column_that_is_not_numeric(kind, caplog):
    from entry_walk import BASE
    from Velmora.Feature.Varlens import VarExtractionInsights

    caplog.set_level(logging.INFO)
    insights = VarExtractionInsights(BASE, "bad", None)
    d = BASE.assign(x=KINDS[kind](BASE["x"]))
    report = insights.get_var_analysis_report(d, ["x", "z"], iv_cut=0)
    # the gains tables write their band columns into the frame given: not into the shared one
    pd.testing.assert_frame_equal(report, insights.get_var_analysis_report(BASE.copy(), ["z"], iv_cut=0))
    assert report["var"].tolist() == ["z"] and np.isfinite(report["iv"]).all()


def _intervals(c):
    return pd.Series(pd.IntervalIndex.from_arrays(c.astype(float), c.astype(float) + 1), index=c.index)


# Entry points that read a column of intervals as numbers. Each answered it in a library's words ("float()
# argument must be a string or a real number, not 'Interval'", "Invalid comparison between
# dtype=interval[float64, right] and int", "Cannot cast ufunc 'lstsq' input", "pandas dtypes must be int, float
# or bool", "The x variable is categorical"), after opening a figure at some of them.
INTERVAL_READERS = [
    ("Binwarden.Binwarden.plot_bivar_graph", "feature"),
    ("Cutwright.NumVarBinning.auto_binning", "feature"),
    ("Grademeter.SlopeCalculator.calculate", "feature"),
    ("Grademeter.SlopeCalculator.calculate_numpy", "feature"),
    ("Grademeter.calculate_slope_scipy", "feature"),
    ("Perfdeck.Model_Perfdeck.get_cross_risk_summary", "score"),
    ("Perfdeck.Model_Perfdeck.get_score_correlation", "feature"),
    ("Spreadscope.DistributionPlotter.plot_displot", "feature"),
    ("Spreadscope.DistributionPlotter.plot_rugplot", "feature"),
    ("Stepforge.MonotoneWOEBinner.plot_woe_graph", "feature"),
    ("Treeforge.LightGBMModel.roc_auc", "feature"),
    ("Treeforge.XGBoostModel.predict", "feature"),
    ("Treeforge.lgbm_quick_train", "feature"),
    ("Trendcanvas.get_mapped_woe_summary_single", "feature"),
    ("Varlens.CorrelationFilter.calculate_vif", "feature"),
    # "Cannot cast IntervalArray to dtype float64"
    ("Sheetsmith.Sheetsmith", "feature"),
]

# Entry points that refuse categories of texts as not numeric and read categories of intervals (a cut's result)
# as numbers: each answered them in a library's words ("float() argument must be ... not 'Interval'", "Invalid
# comparison between dtype=category and int", "The x variable is categorical", "Cannot cast interval[float64,
# right] dtype to float64", "unsupported operand type(s) for -: 'int' and 'Categorical'").
CUT_READERS = [
    ("Cutwright.NumVarBinning.auto_binning", "feature"),
    ("Grademeter.SlopeCalculator.calculate", "feature"),
    ("Grademeter.calculate_slope_numpy", "feature"),
    ("Grademeter.calculate_slope_scipy", "feature"),
    ("Perfdeck.Model_Perfdeck.get_cross_risk_summary", "score"),
    ("Perfdeck.Model_Perfdeck.model_perf_compare", "feature"),
    ("Sheetsmith.Sheetsmith", "feature"),
    ("Spreadscope.DistributionPlotter", "feature"),
    ("Spreadscope.DistributionPlotter.plot_rugplot", "feature"),
    ("Stepforge.MonotoneWOEBinner.plot_woe_graph", "feature"),
    ("Varlens.CorrelationFilter.calculate_vif", "feature"),
    ("curvebench.plot_kde_curve", "score"),
    ("qTable.qSeries.odds_score", "score"),
    ("qTable.qTable.scale_score", "score"),
]

# Entry points whose checks left every categorical to the step (the boosting libraries take categories of texts
# as categorical features) and let categories that hold no number through: each answered them in a library's words
# ("train and valid dataset categorical_feature do not match.", "DataFrame.dtypes for data must be int, float, bool
# or category", "Circular reference detected", "Cannot setitem on a Categorical with a new category (0)",
# "float() argument must be ... not 'Timestamp'", "unsupported operand type(s) for *: 'Timestamp' and 'float'",
# "The x variable is categorical, but one of ['numeric', 'datetime'] is required").
NO_NUMBER_CATEGORIES = [
    *((n, "feature", "categories of intervals") for n in (
        "Treeforge.lgb_model", "Treeforge.xgb_model", "Treeforge.LightGBMModel.fit", "Treeforge.LightGBMModel.predict",
        "Treeforge.XGBoostModel.predict", "Treeforge.GradientBoostingModel.calibrate", "Prunestep.backward_lgbm",
        "Prunestep.backward_xgbm", "Prunestep.BackwardVariableEliminator.run",
        "Logitcraft.FeatureSelectionAnalyzer.chi2_selection", "Logitcraft.FeatureSelectionAnalyzer.compute_vif",
        "Varlens.VarExtractionInsights.plot_woe")),
    *((n, "feature", k) for n in ("Treeforge.lgbm_quick_train", "Spreadscope.DistributionPlotter.plot_kdeplot")
      for k in ("categories of tz dates", "categories of periods")),
    *((n, "feature", "categories of tz dates") for n in (
        "Logitcraft.compute_aic", "Shiftweave.Shiftweave.fit", "Spreadscope.plot_distribution")),
    ("Spreadscope.DistributionPlotter.plot_displot", "feature", "categories of periods"),
    # An all-missing cut makes no bin: pandas failed on its intervals ("agg function failed [how->min, ...]").
    *((n, "feature", "categories of intervals, all missing") for n in (
        "Oddsmap.woe_transformation", "Oddsmap.WOETransformer.transform", "Binwarden.Binwarden.fit",
        "Varlens.VarExtractionInsights.plot_woe", "Cutwright.quick_binning")),
]

INTERVAL_KINDS = {
    "intervals": (_intervals, "interval[float64, right]"),
    "categories of intervals": (lambda c: pd.cut(c, 4), "category"),
    "categories of intervals, all missing": (lambda c: pd.cut(c, 4).where(c != c), "category"),
    "categories of tz dates": (lambda c: pd.Series(pd.date_range("2020-01-01", periods=len(c), tz="UTC"),
                                                   index=c.index).astype("category"), "category"),
    "categories of periods": (lambda c: pd.Series(pd.period_range("2020-01", periods=len(c), freq="M"),
                                                  index=c.index).astype("category"), "category"),
}


@pytest.mark.parametrize("name, role, kind", [(n, r, "intervals") for n, r in INTERVAL_READERS] +
                         [(n, r, "categories of intervals") for n, r in CUT_READERS] + NO_NUMBER_CATEGORIES)
def test_a_column_of_intervals_is_refused_by_name_before_any_effect(name, role, kind, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    col = COLUMNS[role]
    make, dtype = INTERVAL_KINDS[kind]
    d = TABLE[name].frame()
    d = d.assign(**{col: make(d[col])})
    before = d.copy()
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with pytest.raises(TypeError) as caught:
                TABLE[name].call_for(role)(d, tmp_path / "out")
        assert str(caught.value) == f"column '{col}' is not numeric (dtype {dtype})"
        assert plt.get_fignums() == [], "a figure was opened"
        pd.testing.assert_frame_equal(d, before)
        assert list(tmp_path.iterdir()) == [], "a file was written"
    finally:
        plt.close("all")


def test_lightgbm_still_takes_categories_of_texts_as_categories():
    from entry_points_table import LGB, ROUND
    from entry_walk import BASE, OTHER
    from Velmora.Model import Prunestep, Treeforge

    def texts(d):
        return d.assign(x=pd.cut(d["x"], [-np.inf, -0.5, 0, 0.5, np.inf], labels=["p", "q", "r", "s"]))

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = Treeforge.lgb_model(texts(BASE)[["x", "z"]], BASE["bad"], texts(OTHER)[["x", "z"]], OTHER["bad"],
                                    dict(LGB))
        assert model.booster_.pandas_categorical == [["p", "q", "r", "s"]]
        Prunestep.backward_lgbm(texts(BASE), ["x", "z"], "bad", **ROUND)


def test_the_binner_logs_a_feature_of_intervals_by_name_and_goes_on(caplog):
    # Its failure line quoted the library ("float() argument must be ... not 'Interval'").
    from entry_walk import BASE
    from Velmora.WOE.Stepforge import MonotoneWOEBinner

    caplog.set_level(logging.INFO)
    binner = MonotoneWOEBinner(["x", "z"], "bad", n_init_bins=5, min_n_bins=2)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        binner.fit(BASE.assign(x=_intervals(BASE["x"])))
    assert "x: 拟合失败 — column 'x' is not numeric (dtype interval[float64, right])" in caplog.text
    assert list(binner._results) == ["z"]
