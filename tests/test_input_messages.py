"""Inputs that a call cannot take (text or dates where numbers are read, an infinite end of an
equal-width range, labels of a frame whose columns have several levels, no rows, missing values)
get the package's own message naming the argument or the column, with the exception type the
call raised before, on every library line; no message quotes a cell."""
import matplotlib

matplotlib.use("Agg")

import re  # noqa: E402

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pytest  # noqa: E402

from Velmora.Core import Cutwright as cw  # noqa: E402
from Velmora.Core import Grademeter as gm  # noqa: E402
from Velmora.Core.qTable import qTable  # noqa: E402
from Velmora.Eval import Gainsmith as gs  # noqa: E402
from Velmora.Eval import curvebench as cb  # noqa: E402
from Velmora.Feature import Driftgauge as dg  # noqa: E402
from Velmora.Feature import Spreadscope as ss  # noqa: E402
from Velmora.WOE import Binwarden as bw  # noqa: E402
from Velmora.WOE import Oddsmap as om  # noqa: E402

# Progress bars, monotonicity notes and the libraries' notices on the paths before the refusal.
pytestmark = pytest.mark.filterwarnings("ignore::UserWarning", "ignore::FutureWarning", "ignore::RuntimeWarning",
                                        "ignore::pandas.errors.PerformanceWarning")

TEXT = r"\(dtype (object|str)\)"  # pandas 3 keeps texts in its str dtype, and dates in microseconds


def frame(n=200, seed=3):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n)
    return pd.DataFrame({"s": rng.random(n), "y": (rng.random(n) < 0.2 + 0.3 * (x > 0)).astype(int), "x": x,
                         "g": np.repeat(["a", "b"], [n // 2, n - n // 2])})


def with_minus_inf(column="x"):
    """A frame whose column `column` runs from -inf to 19.0."""
    d = frame(20)
    d[column] = [-np.inf] + [float(v) for v in range(1, 20)]
    return d


def levelled(d, second=""):
    """`d` with columns of two levels: ("x", second), ("y", second), ..."""
    out = d.copy()
    out.columns = pd.MultiIndex.from_tuples([(c, second) for c in d.columns])
    return out


def with_metric(values):
    d = frame()
    d["m"] = values
    return d


def mapping_table():
    return om.woe_transformation(frame(), ["x"], "y")[1]


def with_dates(values):
    d = frame()
    d["x"] = values
    return d


N = 200
LEVELLED_X = (r"column \('x', ''\) is a label of several levels \(a MultiIndex column\): a WOE table holds labels "
              r"of one level in its VAR column")
SHIFT_X = (r"column \('x', ''\) is a label of several levels \(a MultiIndex column\): the distribution shift reads "
           r"a variable by a label of one level")
MINUS_INF = r"column '{}' runs from -inf to 19\.0: equal-width bins cannot be stepped from an infinite end"
CUST = {"score": "s", "nbins": 2, "eval_metrics": ["m"]}

CASES = [
    # qTable: scaling a probability column that holds no numbers
    pytest.param(lambda: qTable(pd.DataFrame({"p": ["a", "b"]})).scale_score("p"),
                 TypeError, rf"column 'p' is not numeric {TEXT}", id="scale_score-text"),
    pytest.param(lambda: qTable(pd.DataFrame({"p": pd.date_range("2020-01-01", periods=3)})).scale_score("p"),
                 TypeError, r"column 'p' is not numeric \(dtype datetime64\[(ns|us)\]\)", id="scale_score-dates"),
    pytest.param(lambda: qTable(pd.DataFrame({"p": pd.date_range("2020-01-01", periods=3)}))["p"].scale_score(),
                 TypeError, r"column 'p' is not numeric \(dtype datetime64\[(ns|us)\]\)", id="series-scale_score-dates"),
    # The custom-metric gains table: a metric that cannot be averaged, a frame of two column levels
    pytest.param(lambda: gs.get_gains_table_by_cust_metrics(with_metric([f"t{i}" for i in range(N)]), "y", **CUST),
                 TypeError, rf"column 'm' is not numeric {TEXT}", id="cust-metric-text"),
    pytest.param(lambda: gs.get_gains_table_by_cust_metrics(
        with_metric(pd.Categorical([f"t{i % 3}" for i in range(N)])), "y", **CUST),
                 TypeError, r"column 'm' is not numeric \(dtype category\)", id="cust-metric-categorical"),
    pytest.param(lambda: gs.get_gains_table_by_cust_metrics(
        levelled(with_metric(1.0)), ("y", ""), score=("s", ""), nbins=2, eval_metrics=[("m", "")]),
                 KeyError, r"the columns of data have 2 levels \(a MultiIndex\): the custom-metric gains table reads "
                           r"its band columns by labels of one level", id="cust-metric-multiindex"),
    # Equal-width bins from an infinite end
    pytest.param(lambda: cw.quick_binning(with_minus_inf(), "x", equal_freq=False, min_bin_prop=0.01),
                 ValueError, MINUS_INF.format("x"), id="quick_binning-minus-inf"),
    pytest.param(lambda: cw.run_binning(with_minus_inf(), "x", equal_freq=False, min_bin_prop=0.01,
                                        spec_values=[5.0]),
                 ValueError, MINUS_INF.format("x"), id="run_binning-special-values-minus-inf"),
    # The same for a +inf end: numpy stepped towards it in infinities (one bin (-inf, inf] and its warnings).
    pytest.param(lambda: cw.quick_binning(with_minus_inf().assign(x=lambda d: -d["x"]), "x", equal_freq=False,
                                          min_bin_prop=0.01),
                 ValueError, r"column 'x' runs from -19\.0 to inf: equal-width bins cannot be stepped from an infinite end",
                 id="quick_binning-plus-inf"),
    pytest.param(lambda: dg.calculate_psi(with_minus_inf().assign(x=lambda d: -d["x"]), frame(20), "x",
                                          equal_freq=False, min_bin_prop=0.01),
                 ValueError, r"column 'x' runs from -19\.0 to inf: equal-width bins cannot be stepped from an infinite end",
                 id="calculate_psi-plus-inf"),
    pytest.param(lambda: dg.calculate_psi(with_minus_inf(), frame(20), "x", equal_freq=False, min_bin_prop=0.01),
                 ValueError, MINUS_INF.format("x"), id="calculate_psi-minus-inf"),
    pytest.param(lambda: dg.calculate_within_psi(with_minus_inf(), "g", "x", equal_freq=False, min_bin_prop=0.01),
                 ValueError, MINUS_INF.format("x"), id="calculate_within_psi-minus-inf"),
    pytest.param(lambda: dg.calculate_psi_within_dataset(with_minus_inf(), "g", ["x"], equal_freq=False,
                                                         min_bin_prop=0.01),
                 ValueError, MINUS_INF.format("x"), id="calculate_psi_within_dataset-minus-inf"),
    pytest.param(lambda: gs.get_perf_summary(with_minus_inf("s"), None, None, "y", scr_name="s", display=False,
                                             equal_freq=False, min_bin_prop=0.01),
                 ValueError, MINUS_INF.format("s"), id="get_perf_summary-minus-inf"),
    # Labels of several column levels
    pytest.param(lambda: ss.get_distribution_shift(levelled(frame()), [("x", "")], ("g", ""), "a"),
                 ValueError, SHIFT_X, id="get_distribution_shift-multiindex"),
    pytest.param(lambda: ss.get_distribution_shift_single_var(levelled(frame()), ("x", ""), "g", "a"),
                 ValueError, SHIFT_X, id="get_distribution_shift_single_var-multiindex"),
    pytest.param(lambda: ss.get_distribution_shift(levelled(frame(), "v"), ["x"], "g", "a"),
                 ValueError, r"column 'x' is not one column: the frame's columns have 2 levels \(a MultiIndex\), "
                             r"and 'x' names 1 column by its first level", id="get_distribution_shift-first-level"),
    pytest.param(lambda: bw.Binwarden(levelled(frame()), [("x", "")], ("y", "")).fit(),
                 ValueError, LEVELLED_X, id="Binwarden.fit-multiindex"),
    pytest.param(lambda: om.woe_transformation(levelled(frame()), [("x", "")], ("y", "")),
                 ValueError, LEVELLED_X, id="woe_transformation-multiindex"),
    pytest.param(lambda: om.WOETransformer().transform(levelled(frame()), [("x", "")], ("y", "")),
                 ValueError, LEVELLED_X, id="WOETransformer.transform-multiindex"),
    pytest.param(lambda: om.WOETransformer().transform_single(levelled(frame()), ("x", ""), ("y", ""),
                                                              oot_df=levelled(frame())),
                 ValueError, LEVELLED_X, id="WOETransformer.transform_single-oot-multiindex"),
    # Mapping dates on number bins
    pytest.param(lambda: om.mapping_woe(with_dates(pd.date_range("2020-01-01", periods=N)), ["x"], mapping_table()),
                 TypeError, r"column 'x' is not numeric \(dtype datetime64\[(ns|us)\]\)", id="mapping_woe-dates"),
    pytest.param(lambda: om.mapping_woe(with_dates(pd.date_range("2020-01-01", periods=N, tz="UTC")), ["x"],
                                        mapping_table()),
                 TypeError, r"column 'x' is not numeric \(dtype datetime64\[(ns|us), UTC\]\)", id="mapping_woe-zoned-dates"),
    pytest.param(lambda: om.mapping_woe(with_dates(pd.to_timedelta(np.arange(N), unit="D")), ["x"], mapping_table()),
                 TypeError, r"column 'x' is not numeric \(dtype timedelta64\[(ns|us)\]\)", id="mapping_woe-durations"),
    # Score bands and the precision-recall table
    pytest.param(lambda: cb.calc_equid_dist(np.array([]), np.array([])), ValueError, r"y_true has no rows",
                 id="calc_equid_dist-empty"),
    pytest.param(lambda: cb.calc_equid_dist(np.array([0, 1, 0]), np.zeros(3)), ZeroDivisionError,
                 r"y_score holds only the score 0: the equal-width bands of a range from 0 to 0 have no width",
                 id="calc_equid_dist-all-zero"),
    pytest.param(lambda: cb.calc_pr(np.array([]), np.array([])), ValueError,
                 r"y_true holds no rows: a precision-recall curve needs at least one target", id="calc_pr-empty"),
    pytest.param(lambda: cb.calc_pr(np.array([0, 1, 0]), np.array([0.1, np.nan, 0.3])), ValueError,
                 r"y_score holds missing or infinite values: a precision-recall curve needs a score on every row",
                 id="calc_pr-missing-score"),
    pytest.param(lambda: cb.calc_pr(pd.Series([0, 1, 0]), pd.Series([0.1, np.inf, 0.3], name="p")), ValueError,
                 r"p holds missing or infinite values: a precision-recall curve needs a score on every row",
                 id="calc_pr-infinite-score"),
    pytest.param(lambda: cb.calc_pr(np.array([0, np.nan, 1]), np.array([0.1, 0.2, 0.3])), ValueError,
                 r"y_true holds missing or infinite values: a precision-recall curve needs a target on every row",
                 id="calc_pr-missing-target"),
    # A column label where the score values are taken
    pytest.param(lambda: gs.score_unique_rate(pd.DataFrame({5: [1, 2, 2]}), 5), TypeError,
                 r"Argument 'score' has incorrect type \(expected the score values \(a series, array or list\), "
                 r"got int\)", id="score_unique_rate-label"),
]


@pytest.mark.parametrize("call, error, message", CASES)
def test_an_input_the_call_cannot_take_is_refused_by_name(call, error, message):
    with pytest.raises(error) as caught:
        call()
    text = caught.value.args[0] if error is KeyError else str(caught.value)
    assert re.fullmatch(message, text), text
    plt.close("all")


@pytest.mark.parametrize("call", [
    pytest.param(lambda: cw.quick_binning(with_minus_inf(), "x", min_bin_prop=0.01), id="equal-frequency"),
    pytest.param(lambda: gs.get_gains_table_by_cust_metrics(with_metric([f"t{i}" for i in range(N)]), "y",
                                                            metric_agg_func="count", **CUST), id="cust-metric-count"),
])
def test_the_same_inputs_still_pass_where_the_call_takes_them(call):
    call()


@pytest.mark.parametrize("call", [
    pytest.param(lambda d: cw.quick_binning(d, "x")[1], id="quick_binning"),
    pytest.param(lambda d: dg.calculate_psi(d, d, "x", return_details=True)[1], id="calculate_psi"),
    pytest.param(lambda d: dg.calculate_psi_within_dataset(d, "g", ["x"]), id="calculate_psi_within_dataset"),
    pytest.param(lambda d: gs.get_perf_summary(d, None, None, "y", "x", display=False), id="get_perf_summary"),
])
def test_equal_frequency_points_between_infinities_are_no_cut_points(call):
    # Six +inf and three -inf values: numpy's percentile between two infinities is NaN, which reached the
    # cut as an edge ("bins must increase monotonically."). The infinite values fall into the end bins.
    d = frame(40)
    d["x"] = np.r_[[-np.inf] * 3, np.arange(3.0, 34.0), [np.inf] * 6]
    call(d)
    plt.close("all")


# ---- no rows ------------------------------------------------------------------------------------------------------
# A statistic, a curve, a model or a chart refuses an input without rows by the argument's or the column's name
# (one message: "<name> has no rows"); before, these divided by zero, took an empty minimum, answered in a
# library's words or gave NaN or an empty table without a word. A table of rows may stay empty.

def no_rows():
    return frame().iloc[:0]


NO_ROWS = [
    pytest.param(lambda: gs.tie_score_rate(no_rows(), "s"), "data has no rows", id="tie_score_rate"),
    pytest.param(lambda: gs.score_unique_rate(None, []), "score has no rows", id="score_unique_rate"),
    pytest.param(lambda: cw.NumVarBinning("x").equi_binning(no_rows(), 4), "column 'x' has no rows",
                 id="equi_binning"),
    pytest.param(lambda: cw.NumVarBinning("x").auto_binning(no_rows(), "y", max_bins=4), "column 'x' has no rows",
                 id="auto_binning"),
    *[pytest.param(lambda w=w: getattr(gm, f"calculate_slope_{w}")(no_rows(), "x"), "column 'x' has no rows",
                   id=f"calculate_slope_{w}") for w in ["numpy", "scipy", "sklearn", "manual"]],
    pytest.param(lambda: dg.calculate_psi(no_rows(), frame(), "x"), "expected has no rows", id="calculate_psi"),
    pytest.param(lambda: dg.calculate_multivar_psi_two_sets(no_rows(), frame(), ["x"]), "expected has no rows",
                 id="calculate_multivar_psi_two_sets"),
    pytest.param(lambda: gs.get_gains_table(no_rows(), "y", nbins=4, score="s"), "data has no rows",
                 id="get_gains_table"),
    pytest.param(lambda: gs.get_gains_table(no_rows(), "y", nbins=4, score="s", grp_name="g"), "data has no rows",
                 id="get_gains_table-grouped"),
    pytest.param(lambda: gs.GainsTableCalculator(no_rows(), "y", nbins=4, score="s").calculate(), "data has no rows",
                 id="GainsTableCalculator.calculate"),
    pytest.param(lambda: gs.get_gains_table_by_cust_metrics(no_rows(), "y", nbins=4, score="s", eval_metrics=["x"]),
                 "data has no rows", id="get_gains_table_by_cust_metrics"),
    pytest.param(lambda: gs.get_perf_summary(no_rows(), None, None, "y", scr_name="s", display=False),
                 "train has no rows", id="get_perf_summary"),
    pytest.param(lambda: gs.cross_risk(no_rows(), ["s", "x"], "y", 3), "data has no rows", id="cross_risk"),
    pytest.param(lambda: cb.calc_roc(np.array([]), np.array([])), "y_true has no rows", id="calc_roc"),
    pytest.param(lambda: cb.calc_equid_pct(np.array([]), np.array([])), "y_true has no rows", id="calc_equid_pct"),
    pytest.param(lambda: cb.calc_lift_apt(np.array([]), np.array([]), 0.1, 0.5, 0.1), "y_true has no rows",
                 id="calc_lift_apt"),
    pytest.param(lambda: cb.plot_kde_curve(no_rows()["y"], {"m": no_rows()["s"]}, to_show=False),
                 "y_true has no rows", id="plot_kde_curve"),
]


@pytest.mark.parametrize("call, message", NO_ROWS)
def test_a_statistic_curve_or_chart_refuses_no_rows_by_name(call, message):
    with pytest.raises(ValueError) as caught:
        call()
    assert str(caught.value) == message
    assert not plt.get_fignums()


def test_a_line_through_one_point_is_refused_before_lapack_speaks(capfd):
    # numpy's least squares printed LAPACK's "On entry to DLASCL ..." to the terminal before its LinAlgError.
    with pytest.raises(ValueError, match=r"^column 'x' has 1 row: numpy\.polyfit fits a line through at least two "
                                         r"points$"):
        gm.calculate_slope_numpy(frame().iloc[:1], "x")
    out, err = capfd.readouterr()
    assert "DLASCL" not in out + err


# ---- dates in other clothes ---------------------------------------------------------------------------------------
# Dates, times, durations and periods, also as the categories of a categorical column, are told apart by one check:
# a categorical column of dates was binned on its nanoseconds (every row in '[-inf, inf)') or failed in numpy's words.

def as_dates(kind, n=N):
    days = pd.date_range("2020-01-01", periods=n)
    return {"dates-categories": lambda: pd.Categorical(days),
            "zoned-dates-categories": lambda: pd.Categorical(days.tz_localize("UTC")),
            "durations-categories": lambda: pd.Categorical(pd.to_timedelta(np.arange(n), unit="D")),
            "periods": lambda: pd.Series(days.to_period("D")),
            "periods-categories": lambda: pd.Categorical(days.to_period("D"))}[kind]()


DATED = ["dates-categories", "zoned-dates-categories", "durations-categories", "periods", "periods-categories"]
DATED_ENTRIES = [
    pytest.param(lambda d: cw.NumVarBinning("x").auto_binning(d, "y", max_bins=4), id="auto_binning"),
    pytest.param(lambda d: cw.quick_binning(d, "x", nbins=4), id="quick_binning"),
    pytest.param(lambda d: gs.get_gains_table(d, "y", nbins=4, score="x"), id="get_gains_table"),
    pytest.param(lambda d: gm.calculate_slope_manual(d, "x"), id="calculate_slope_manual"),
    pytest.param(lambda d: gm.calculate_slope_numpy(d, "x"), id="calculate_slope_numpy"),
    pytest.param(lambda d: om.mapping_woe(d, ["x"], mapping_table()), id="mapping_woe"),
]


@pytest.mark.parametrize("call", DATED_ENTRIES)
@pytest.mark.parametrize("kind", DATED)
def test_dates_in_other_clothes_are_no_numbers(call, kind):
    d = frame().assign(x=as_dates(kind))
    with pytest.raises((TypeError, ValueError)) as caught:
        call(d)
    assert re.fullmatch(r"column 'x' is not numeric \(dtype (category|period\[D\])\)", str(caught.value)), \
        str(caught.value)
    plt.close("all")


# ---- targets that hold no 0/1 numbers ------------------------------------------------------------------------------

from Velmora.Model import Logitcraft as lc  # noqa: E402
from Velmora.Sample import Holdcut as hc  # noqa: E402
from Velmora.Sample import Shadowfill as sh  # noqa: E402
from Velmora.WOE import Stepforge as sf  # noqa: E402

TARGET_RULE = r"target column '{}' is not numeric \(dtype {}\): it must hold 1 for a bad and 0 for a good"


def _days(y):
    return pd.Series(pd.to_datetime(y.to_numpy(), unit="D"), index=y.index, name=y.name)


def _date_among_numbers(y):
    out = y.astype(object)
    out.iloc[-3] = pd.Timestamp("2020-01-01")
    return out


# Each kind of target and the dtype its refusal names. Each converts to numbers (dates and durations to their
# nanoseconds, "0"/"1" to 0 and 1, complex numbers to their real parts), which is how the calls took them.
TARGET_KINDS = {
    "dates": (_days, r"datetime64\[(ns|us)\]"),
    "tz-aware dates": (lambda y: _days(y).dt.tz_localize("UTC"), r"datetime64\[(ns|us), UTC\]"),
    "durations": (lambda y: pd.Series(pd.to_timedelta(y.to_numpy(), unit="D"), index=y.index, name=y.name),
                  r"timedelta64\[(ns|us)\]"),
    "date among numbers": (_date_among_numbers, "object"),
    "texts 0 and 1": (lambda y: y.astype(str), "(object|str)"),
    "complex": (lambda y: y.astype(complex), "complex128"),
}


def _lr_master(d=None):
    return lc.LRMaster().fit(frame() if d is None else d, ["x", "s"], "y")


# Entry points that read the target "y" of a frame (or its column): each took every kind above, or answered in a
# library's words.
TARGET_ENTRIES = {
    "Binning.run": lambda d: cw.Binning(d, "x", tgt_name="y", nbins=4, tree_binning=True).run(),
    "quick_binning": lambda d: cw.quick_binning(d, "x", nbins=4, tree_binning=True, target="y"),
    "run_binning": lambda d: cw.run_binning(d, "x", nbins=4, tree_binning=True, target="y"),
    "tree edges": lambda d: cw.get_decision_tree_binning_edges(d["x"], d["y"]),
    "cross_risk": lambda d: gs.cross_risk(d, ["s", "x"], "y", 3),
    "get_perf_summary": lambda d: gs.get_perf_summary(d, None, None, "y", "s", display=False, dist_bins=4,
                                                      pct_bins=4),
    "HardCutoffInferrer.infer": lambda d: sh.HardCutoffInferrer("y", "s").infer(d, d.drop(columns="y")),
    "LRMaster.fit": lambda d: lc.LRMaster().fit(d, ["x", "s"], "y"),
    "LRMaster.calibrate_model": lambda d: _lr_master().calibrate_model(train_df=d, cv=3),
    "lr_model": lambda d: lc.lr_model(d[["x", "s"]], d["y"], None, None, None),
    "StratifiedSampler.balance": lambda d: hc.StratifiedSampler(random_state=0).balance(d, "y"),
    "SampleBalancer.fit_resample": lambda d: hc.SampleBalancer("random", random_state=0).fit_resample(
        d[["x", "s"]], d["y"]),
    "calc_roc": lambda d: cb.calc_roc(d["y"], d["s"]),
    "calc_pr": lambda d: cb.calc_pr(d["y"], d["s"]),
    "MonotoneWOEBinner.fit": lambda d: sf.MonotoneWOEBinner(["x"], "y", n_init_bins=5, min_n_bins=2).fit(d),
}

# Calls whose target is read by a scikit-learn rule that takes labels of any kind or that reads categories'
# values: dates, durations and complex numbers are still refused there, texts are the library's to name.
_LABEL_RULES = {"calc_roc", "calc_pr", "SampleBalancer.fit_resample"}


def _target_cases():
    for entry in TARGET_ENTRIES:
        for kind in TARGET_KINDS:
            if entry in _LABEL_RULES and kind in ("texts 0 and 1", "date among numbers"):
                continue
            yield pytest.param(entry, kind, id=f"{entry}-{kind}")


@pytest.mark.parametrize("entry, kind", list(_target_cases()))
def test_a_target_that_holds_no_numbers_is_refused_by_name_before_any_effect(entry, kind):
    make, dtype = TARGET_KINDS[kind]
    d = frame(60)
    d["y"] = make(d["y"])
    before = d.copy()
    with pytest.raises(TypeError) as caught:
        TARGET_ENTRIES[entry](d)
    assert re.fullmatch(TARGET_RULE.format("y", dtype), str(caught.value)), str(caught.value)
    pd.testing.assert_frame_equal(d, before)
    assert plt.get_fignums() == []


def _missing_target(d):
    d = d.copy()
    d["y"] = d["y"].astype(float)
    d.loc[7, "y"] = np.nan
    return d


@pytest.mark.parametrize("call", [
    pytest.param(lambda m, d: lc.compute_aic(m.model, d[["x", "s"]], d["y"]), id="compute_aic"),
    pytest.param(lambda m, d: lc.compute_bic(m.model, d[["x", "s"]], d["y"]), id="compute_bic"),
    pytest.param(lambda m, d: m.get_aic(d), id="get_aic"),
    pytest.param(lambda m, d: m.get_bic(d), id="get_bic"),
])
def test_an_information_criterion_refuses_a_missing_target_as_the_fit_does(call):
    # The criteria sum over every row: one missing target made them NaN where the fit refuses the frame.
    master = _lr_master()
    d = _missing_target(frame())
    before = d.copy()
    refusal = "^target column 'y' holds missing values: it must hold 1 for a bad and 0 for a good$"
    with pytest.raises(ValueError, match=refusal):
        lc.LRMaster().fit(d, ["x", "s"], "y")
    with pytest.raises(ValueError, match=refusal):
        call(master, d)
    pd.testing.assert_frame_equal(d, before)
    # Without the missing row the criterion is a number.
    assert np.isfinite(call(master, frame().drop(index=7)))


# ---- targets of bools and numbers held otherwise ----------------------------------------------------------------

from Velmora.Model import Prunestep as ps  # noqa: E402
from entry_walk import same  # noqa: E402


def _bool_na(y):
    out = y.astype("boolean")
    out.iloc[-3] = pd.NA
    return out


def _float_na(y):
    out = y.astype(float)
    out.iloc[-3] = np.nan
    return out


# Each kind and the plain column whose result it must give: a nullable bool with a missing value as the column of
# floats with NaN (as a nullable integer with a missing value gives), bools and floats held as objects as the
# column of their values.
HELD_KINDS = {
    "boolean NA": (_bool_na, _float_na),
    "bools as objects": (lambda y: y.astype(bool).astype(object), lambda y: y.astype(bool)),
    "floats as objects": (lambda y: y.astype(float).astype(object), lambda y: y.astype(float)),
}

# Each failed on at least one kind in a library's words ("ufunc 'isfinite' not supported for the input types",
# "boolean value of NA is ambiguous", "Cannot set a DataFrame with multiple columns to the single column n",
# "Only binary classification is supported", "pandas dtypes must be int, float or bool") or gave another number.
HELD_ENTRIES = {
    "calc_roc": lambda d: cb.calc_roc(d["y"], d["s"]),
    "evaluate_performance": lambda d: cb.evaluate_performance(
        {"sample": {"y_true": d["y"], "y_score": d["s"], "y_group": None}}, to_show=False),
    "comparison_performance": lambda d: cb.comparison_performance(
        {"sample": {"y_true": d["y"], "y_score_dict": {"m": d["s"]}}}, to_show=False),
    "plot_kde_curve": lambda d: cb.plot_kde_curve(d["y"], {"m": d["s"]}, to_show=False),
    "get_perf_summary": lambda d: gs.get_perf_summary(d, None, None, "y", "s", display=False, dist_bins=4,
                                                      pct_bins=4),
    "cre_pvt": lambda d: cw.cre_pvt(d, "x", "y"),
    "chi2_binning": lambda d: cw.chi2_binning(d, "x", nbins=4, tgt_name="y")[1],
    "compute_aic": lambda d: lc.compute_aic(_lr_master().model, d[["x", "s"]], d["y"]),
    "compute_bic": lambda d: lc.compute_bic(_lr_master().model, d[["x", "s"]], d["y"]),
    "eval_calibrated_outcome": lambda d: _lr_master().calibrate_model(cv=3).eval_calibrated_outcome(d),
    "chi2_selection": lambda d: lc.FeatureSelectionAnalyzer().chi2_selection(d, ["x", "s"], "y"),
    "backward_lgbm": lambda d: ps.backward_lgbm(d, ["x", "s"], "y", num_boost_round=5, min_vars=1, seed=1, nbins=4),
}


def _outcome(call, d):
    try:
        return "result", call(d)
    except Exception as e:  # noqa: BLE001 - what the call raises is compared
        return "error", e
    finally:
        plt.close("all")


@pytest.mark.parametrize("kind", list(HELD_KINDS))
@pytest.mark.parametrize("entry", list(HELD_ENTRIES))
def test_a_target_of_bools_or_numbers_held_otherwise_gives_the_plain_column_result(entry, kind):
    make, plain = HELD_KINDS[kind]
    d, p = frame(60), frame(60)
    d["y"], p["y"] = make(d["y"]), plain(p["y"])
    before = d.copy()
    status, got = _outcome(HELD_ENTRIES[entry], d)
    want_status, want = _outcome(HELD_ENTRIES[entry], p)
    # A call that cannot take a missing target refuses the column of floats with NaN too: the same refusal.
    assert status == want_status, f"{got!r} where the plain column gives {want!r}"
    if status == "error":
        assert type(got) is type(want) and str(got) == str(want)
    else:
        same(got, want)
    pd.testing.assert_frame_equal(d, before)


# ---- sparse and big-endian columns --------------------------------------------------------------------------------

STORED_KINDS = {
    "sparse": lambda c: c.astype(pd.SparseDtype("float64", 0.0)),
    "big-endian": lambda c: pd.Series(c.to_numpy().astype(">f8"), index=c.index, name=c.name),
}


@pytest.mark.parametrize("call, kind", [
    pytest.param(lambda d: gs.get_gains_table(d, "y", score="s", nbins=4), k, id=f"get_gains_table-{k}")
    for k in STORED_KINDS
] + [
    pytest.param(lambda d: cw.quick_binning(d, "x", nbins=4), k, id=f"quick_binning-{k}") for k in STORED_KINDS
] + [
    pytest.param(lambda d: cw.quick_binning(d, "x", nbins=4, tree_binning=True, target="y"), "sparse",
                 id="tree_binning-sparse"),
])
def test_a_sparse_or_big_endian_column_gives_the_plain_column_result(call, kind):
    # pandas 2 cannot round a sparse column ("'SparseArray' object has no attribute 'round'"); pandas 3 reads
    # its values, as every line does for a column of the same values in another layout.
    d = frame(60)
    held = d.assign(x=STORED_KINDS[kind](d["x"]), s=STORED_KINDS[kind](d["s"]))
    same(call(held), call(d))
    # The caller's frame changes as the plain one does (the gains table adds its bin columns), by value.
    same(held.astype({"x": float, "s": float}), d)


# ---- a frame argument given no frame, columns the frame lacks, arguments that bin nothing -------------------------

def _no_frame_cases():
    from pathlib import Path
    from Velmora.Model import Logitcraft as lc
    entries = {
        "woe_transformation": ("train_df", lambda v: om.woe_transformation(v, ["x"], "y")),
        "get_gains_table": ("data", lambda v: gs.get_gains_table(v, "y", score="s")),
        "calculate_psi": ("expected", lambda v: dg.calculate_psi(v, frame(), "x")),
        "calculate_psi-actual": ("actual", lambda v: dg.calculate_psi(frame(), v, "x")),
        "run_binning": ("data", lambda v: cw.run_binning(v, "x")),
        "proc_means_by_grp": ("data", lambda v: ss.proc_means_by_grp(v, ["x"], ["g"])),
        "Binwarden": ("train_data", lambda v: bw.Binwarden(v, ["x"], "y")),
        "LRMaster.fit": ("data", lambda v: lc.LRMaster().fit(v, ["x"], "y")),
    }
    given = {"text": ("data.csv", "str"), "Path": (Path("data.csv"), r"\w*Path"), "dict": ({"x": [1.0]}, "dict"),
             "ndarray": (np.zeros((3, 2)), r"numpy\.ndarray"), "None": (None, "NoneType")}
    for entry, (arg, call) in entries.items():
        for kind, (value, type_name) in given.items():
            if entry == "Binwarden" and value is None:
                continue  # a manager made to load a mapping table has no training frame
            yield pytest.param(lambda call=call, value=value: call(value), TypeError,
                               rf"Argument '{arg}' has incorrect type \(expected DataFrame, got {type_name}\)",
                               id=f"{entry}-{kind}")


def _chi2_without_target():
    return cw.chi2_binning(frame(), "x")


def _lr_fit_without_features():
    from Velmora.Model import Logitcraft as lc
    return lc.LRMaster().fit(frame(), [], "y")


def _stepwise_without_features():
    from Velmora.Model import Logitcraft as lc
    return lc.LRMaster().stepwise_selection(frame(), [], "y", verbose=False)


def _binwarden_fit(varlist, dep="y"):
    return bw.Binwarden(frame(), varlist, dep=dep).fit(nbins=3)


def _no_expected_value(var="x", rows=slice(None)):
    """The frame with no value of `var` in `rows` (every row by default)."""
    f = frame()
    f.loc[f.index[rows], var] = np.nan
    return f


def _with_decimal_snan():
    from decimal import Decimal
    d = frame()
    d["x"] = pd.Series([Decimal(repr(round(v, 3))) for v in d["x"]], dtype=object)
    d.loc[5, "x"] = Decimal("sNaN")
    return d


def _binner_fit(d):
    from Velmora.WOE import Stepforge as sf
    return sf.MonotoneWOEBinner(feature_cols=["x"], target_col="y").fit(d)


def _with_view_texts(column="g"):
    """frame() whose column `column` holds its texts in Arrow's string_view (pandas 3 with pyarrow)."""
    pa = pytest.importorskip("pyarrow")
    d = frame()
    d[column] = pd.Series(pd.arrays.ArrowExtensionArray(pa.array(d["g"].tolist(), type=pa.string_view())))
    return d


def _bin_range_at(row, text):
    table = mapping_table()
    table["BIN_RANGE"] = table["BIN_RANGE"].astype(object)
    table.loc[row, "BIN_RANGE"] = text
    return table


def _bin_values(texts):
    return pd.DataFrame({"var_name": ["v_woe"] * len(texts), "bin_no": range(len(texts)), "bin_value": texts,
                         "woe": [0.5, -0.5][:len(texts)], "n": [10] * len(texts)})


VIEW = r"column '{}' holds texts pandas cannot read \(dtype string_view\[pyarrow\]\): give them as str or object"


MORE_CASES = list(_no_frame_cases()) + [
    # Texts in Arrow's string_view, which pandas holds but cannot read
    pytest.param(lambda: gs.get_gains_table(_with_view_texts(), "y", score="s", grp_name="g", min_data_size=10),
                 TypeError, VIEW.format("g"), id="get_gains_table-arrow-string-view-group"),
    pytest.param(lambda: om.woe_transformation(_with_view_texts("c"), ["c"], "y"), TypeError, VIEW.format("c"),
                 id="woe_transformation-arrow-string-view"),
    pytest.param(lambda: qTable(_with_view_texts("c")).proc_freq("c"), TypeError, VIEW.format("c"),
                 id="proc_freq-arrow-string-view"),
    pytest.param(lambda: dg.calculate_psi_within_dataset(_with_view_texts(), "g", ["x"]), TypeError,
                 VIEW.format("g"), id="calculate_psi_within_dataset-arrow-string-view"),
    # A column the frame lacks, named with the frame's argument
    pytest.param(lambda: om.woe_transformation(frame(), ["x", "age"], "y"), KeyError, r"train_df has no column 'age'",
                 id="woe_transformation-feature"),
    pytest.param(lambda: om.woe_transformation(frame(), ["x"], "bad"), KeyError, r"train_df has no column 'bad'",
                 id="woe_transformation-target"),
    pytest.param(lambda: om.woe_transformation(frame(), ["x"], "y", oot_df=frame().drop(columns="x")), KeyError,
                 r"oot_df has no column 'x'", id="woe_transformation-oot"),
    pytest.param(lambda: om.WOETransformer().transform_single(frame(), "age", "y"), KeyError,
                 r"train_df has no column 'age'", id="transform_single-feature"),
    pytest.param(lambda: gs.get_gains_table(frame(), "y", score="age"), KeyError, r"data has no column 'age'",
                 id="get_gains_table-score"),
    pytest.param(lambda: gs.get_gains_table(frame(), "bad", score="s"), KeyError, r"data has no column 'bad'",
                 id="get_gains_table-target"),
    pytest.param(lambda: gs.get_gains_table(frame(), "y", score="s", grp_name="month"), KeyError,
                 r"data has no column 'month'", id="get_gains_table-group"),
    pytest.param(lambda: dg.calculate_psi(frame(), frame(), "age"), KeyError, r"expected has no column 'age'",
                 id="calculate_psi"),
    pytest.param(lambda: dg.calculate_psi(frame(), frame().drop(columns="g"), "x", group_by="g"), KeyError,
                 r"actual has no column 'g'", id="calculate_psi-group"),
    pytest.param(lambda: cw.run_binning(frame(), "age"), KeyError, r"data has no column 'age'", id="run_binning"),
    pytest.param(lambda: _binwarden_fit(["x", "age"]), KeyError, r"train_data has no column 'age'",
                 id="Binwarden.fit-feature"),
    pytest.param(lambda: _binwarden_fit(["x"], dep="bad"), KeyError, r"train_data has no column 'bad'",
                 id="Binwarden.fit-target"),
    pytest.param(lambda: gs.cross_risk(frame(), ["s", "age"], "y", 3), KeyError, r"data has no column 'age'",
                 id="cross_risk-score"),
    pytest.param(lambda: gs.cross_risk(frame(), ["s", "x"], "bad", 3), KeyError, r"data has no column 'bad'",
                 id="cross_risk-target"),
    pytest.param(lambda: dg.calculate_multivar_psi_two_sets(frame(), frame(), ["x", "age"]), KeyError,
                 r"expected_df has no column 'age'", id="calculate_multivar_psi_two_sets"),
    pytest.param(lambda: dg.calculate_multivar_psi_two_sets(frame(), frame().drop(columns="x"), ["s", "x"]),
                 KeyError, r"actual_df has no column 'x'", id="calculate_multivar_psi_two_sets-actual"),
    pytest.param(lambda: cw.quick_binning(frame(), "age"), KeyError, r"data has no column 'age'", id="quick_binning"),
    pytest.param(lambda: ss.proc_means_by_grp(frame(), ["x", "age", "bad"], ["g"]), KeyError,
                 r"data has no columns 'age', 'bad'", id="proc_means_by_grp"),
    pytest.param(lambda: ss.proc_means_by_grp(frame(), ["x"], ["month"]), KeyError, r"data has no column 'month'",
                 id="proc_means_by_grp-group"),
    pytest.param(lambda: bw.load_mapping_table(mapping_table().drop(columns="VAR")), KeyError,
                 r"mapping_table_csv has no column 'VAR'", id="load_mapping_table"),
    pytest.param(_chi2_without_target, KeyError, r"tgt_name is None: name a column of data", id="chi2_binning-no-target"),
    pytest.param(lambda: om.woe_transformation(frame(), "age", "y"), TypeError,
                 r"Argument 'varlist' has incorrect type \(expected list, got str\)", id="woe_transformation-text"),
    # Arguments that bin nothing or pair nothing
    pytest.param(lambda: cw.run_binning(frame(), "x", nbins=[0, -1, 1]), ValueError,
                 r"nbins holds cut points out of ascending order: cut points are numbers in ascending order",
                 id="run_binning-unsorted"),
    pytest.param(lambda: cw.run_binning(frame(), "x", nbins=[-1, np.nan, 1]), ValueError,
                 r"nbins holds a missing cut point \(NaN\): cut points are numbers in ascending order",
                 id="run_binning-nan-edge"),
    pytest.param(lambda: cw.run_binning(frame(), "x", nbins=[-np.inf, None, np.inf]), ValueError,
                 r"nbins holds a missing cut point \(None\): cut points are numbers in ascending order",
                 id="run_binning-none-edge"),
    pytest.param(lambda: cw.run_binning(frame(), "x", nbins=[-np.inf, 0.5, 0.5, np.inf]), ValueError,
                 r"nbins holds a cut point twice: cut points are numbers in ascending order",
                 id="run_binning-repeated-edge"),
    pytest.param(lambda: cw.quick_binning(frame(), "x", nbins=[0, 1, 1]), ValueError,
                 r"nbins holds a cut point twice: cut points are numbers in ascending order",
                 id="quick_binning-repeated-edge"),
    pytest.param(lambda: cw.chi2_binning(frame(), "x", tgt_name="y", nbins=0), ValueError,
                 r"nbins must be at least 1", id="chi2_binning-no-bin"),
    pytest.param(lambda: cw.quick_binning(frame(), "x", nbins=-3), ValueError, r"nbins must be at least 1",
                 id="quick_binning-negative-count"),
    pytest.param(lambda: cw.run_binning(frame(), "x", nbins=0), ValueError, r"nbins must be at least 1",
                 id="run_binning-no-bin"),
    pytest.param(lambda: dg.calculate_psi(frame(), frame(), "x", buckets=0), ValueError, r"buckets must be at least 1",
                 id="calculate_psi-no-bucket"),
    pytest.param(lambda: dg.calculate_psi_within_dataset(frame(), "g", ["x"], buckets=0), ValueError,
                 r"buckets must be at least 1", id="calculate_psi_within_dataset-no-bucket"),
    pytest.param(_lr_fit_without_features, ValueError, r"varlist is empty: a model needs at least one feature",
                 id="LRMaster.fit-no-feature"),
    pytest.param(_stepwise_without_features, ValueError, r"varlist is empty: a model needs at least one feature",
                 id="LRMaster.stepwise_selection-no-feature"),
    pytest.param(lambda: cb.calc_roc(np.zeros(10), np.zeros(400)), ValueError,
                 r"y_true holds 10 values and y_score 400: a curve pairs each target with the score of its row",
                 id="calc_roc-lengths"),
    # Mapping tables whose cells hold no number or no interval: refused by column and row, no cell quoted
    pytest.param(lambda: om.mapping_woe(frame(), ["x"], mapping_table().assign(WOE=lambda t: t["WOE"].map(str))),
                 TypeError, rf"column 'WOE' is not numeric {TEXT}", id="mapping_woe-woe-texts"),
    pytest.param(lambda: om.mapping_woe(frame(), ["x"], _bin_range_at(1, "(-0.5, one thousand and one]")),
                 ValueError, r"column 'BIN_RANGE' holds an edge that is not a number \(row 1\)",
                 id="mapping_woe-bin-range-text"),
    pytest.param(lambda: om.mapping_woe(frame(), ["x"], _bin_range_at(1, np.nan)), ValueError,
                 r"column 'BIN_RANGE' of the WOE mapping table holds no interval text for variable 'x' \(row 1\)",
                 id="mapping_woe-empty-bin-range"),
    pytest.param(lambda: cw.get_bin_range_list(pd.DataFrame({"r": ["(-inf, 1]", None, "(2, inf]"]}), "r"),
                 ValueError, r"column 'r' holds no interval text \(row 1\)", id="get_bin_range_list-empty"),
    pytest.param(lambda: om.woe_transform_mirla(pd.DataFrame({"v": [0.5, 2.0]}), ["v"], _bin_values([
        "[-inf, 1.0)", None])), ValueError,
                 r"column 'bin_value' of the WOE mapping table holds no interval text for variable 'v' \(row 1\)",
                 id="woe_transform_mirla-empty-bin-value"),
    # Results where nothing was compared: a refusal, not NaN for every group
    pytest.param(lambda: dg.calculate_psi(frame().assign(x=np.nan), frame(), "x"), ValueError,
                 r"column 'x' of expected holds no value: the PSI compares with the distribution of its values",
                 id="calculate_psi-no-expected-value"),
    pytest.param(lambda: dg.calculate_psi(_no_expected_value(), frame(), "x", group_by="g"), ValueError,
                 r"column 'x' of expected holds no value: the PSI compares with the distribution of its values",
                 id="calculate_psi-group-no-expected-value"),
    pytest.param(lambda: dg.calculate_multivar_psi_two_sets(_no_expected_value(), frame(), ["s", "x"]), ValueError,
                 r"column 'x' of expected_df holds no value: the PSI compares with the distribution of its values",
                 id="calculate_multivar_psi_two_sets-no-expected-value"),
    pytest.param(lambda: dg.calculate_multivar_psi_two_sets(_no_expected_value(), frame(), ["s", "x"],
                                                            group_by="g"), ValueError,
                 r"column 'x' of expected_df holds no value: the PSI compares with the distribution of its values",
                 id="calculate_multivar_psi_two_sets-group-no-expected-value"),
    pytest.param(lambda: dg.PSICalculator().calculate(_no_expected_value(), frame(), ["s", "x"], group_name="g"),
                 ValueError,
                 r"column 'x' of expected_df holds no value: the PSI compares with the distribution of its values",
                 id="PSICalculator-no-expected-value"),
    pytest.param(lambda: dg.calculate_within_psi(_no_expected_value(rows=slice(0, 100)), "g", "x", benchmark="a"),
                 ValueError, r"column 'x' of the benchmark rows holds no value: the PSI compares with the "
                             r"distribution of its values", id="calculate_within_psi-no-benchmark-value"),
    pytest.param(lambda: dg.calculate_psi_within_dataset(_no_expected_value(rows=slice(0, 100)), "g", ["s", "x"],
                                                         benchmark="a"), ValueError,
                 r"column 'x' of the benchmark rows holds no value: the PSI compares with the distribution of its "
                 r"values", id="calculate_psi_within_dataset-no-benchmark-value"),
    pytest.param(lambda: dg.calculate_psi_within_dataset(frame(), "g", ["x"], benchmark="zz"), ValueError,
                 r"benchmark 'zz' is no group of column 'g': no row to compare the groups with",
                 id="calculate_psi_within_dataset-absent-benchmark"),
    pytest.param(lambda: dg.calculate_within_psi(frame(), "g", "x", benchmark="zz"), ValueError,
                 r"benchmark 'zz' is no group of column 'g': no row to compare the groups with",
                 id="calculate_within_psi-absent-benchmark"),
    # A Decimal signalling NaN, which no float holds and pandas cannot test for missing: refused by name
    # wherever the column is read (the binner's fit first among them, which dropped the feature in
    # decimal's words).
    pytest.param(lambda: om.woe_transformation(_with_decimal_snan(), ["x"], "y"), TypeError,
                 r"column 'x' is not numeric \(dtype object\)", id="woe_transformation-decimal-snan"),
    pytest.param(lambda: om.WOETransformer().transform_single(_with_decimal_snan(), "x", "y"), TypeError,
                 r"column 'x' is not numeric \(dtype object\)", id="transform_single-decimal-snan"),
    pytest.param(lambda: cw.quick_binning(_with_decimal_snan(), "x"), TypeError,
                 r"column 'x' is not numeric \(dtype object\)", id="quick_binning-decimal-snan"),
    pytest.param(lambda: _binner_fit(_with_decimal_snan()), TypeError,
                 r"column 'x' is not numeric \(dtype object\)", id="MonotoneWOEBinner.fit-decimal-snan"),
]


@pytest.mark.parametrize("call, error, message", MORE_CASES)
def test_a_frame_column_or_count_the_call_cannot_use_is_refused_by_name(call, error, message):
    test_an_input_the_call_cannot_take_is_refused_by_name(call, error, message)


# Calls that take a list of special values, in each module that takes one; None is their default where given.
SPECIAL_VALUES_CALLS = {
    "quick_binning": lambda spec: cw.quick_binning(frame(), "x", nbins=4, spec_values=spec),
    "chi2_binning": lambda spec: cw.chi2_binning(frame(), "x", tgt_name="y", nbins=4, spec_values=spec),
    "super_binning": lambda spec: cw.super_binning(frame(), "x", "y", nbins=4, chi2_method=True, spec_values=spec),
    "Binning": lambda spec: cw.Binning(frame(), "x", "y", nbins=4, spec_values=spec).run(),
    "NumVarBinning": lambda spec: cw.NumVarBinning("x", spec_values=spec).equi_binning(frame(), 4),
    "get_gains_table": lambda spec: gs.get_gains_table(frame(), "y", score="x", nbins=4, spec_values=spec),
    "woe_transformation": lambda spec: om.woe_transformation(frame(), ["x"], "y", nbins=4, spec_values=spec),
    "Binwarden.fit": lambda spec: bw.Binwarden(frame(), ["x"], dep="y").fit(nbins=4, spec_values=spec),
}
# None is also taken by the binner manager's fit, which hands it to the WOE transformation.
DEFAULT_NONE = {"NumVarBinning", "woe_transformation", "Binwarden.fit"}


@pytest.mark.parametrize("spec", [{-1.0: "missing"}, "-1", -1.0, None], ids=["dict", "text", "number", "None"])
@pytest.mark.parametrize("call", SPECIAL_VALUES_CALLS)
def test_special_values_that_are_no_list_are_refused_by_name(call, spec):
    # A dict's keys were binned as the special values, a text or a number failed in pandas' or Python's words
    # ("only list-like objects are allowed to be passed to isin()", "'dict' object has no attribute 'sort'").
    if spec is None and call in DEFAULT_NONE:
        SPECIAL_VALUES_CALLS[call](spec)  # None is the default there: no special values
        return
    with pytest.raises(TypeError) as caught:
        SPECIAL_VALUES_CALLS[call](spec)
    assert str(caught.value) == f"Argument 'spec_values' has incorrect type (expected list, got {type(spec).__name__})"
    plt.close("all")


@pytest.mark.parametrize("spec", [(-1.0,), {-1.0}, np.array([-1.0]), pd.Index([-1.0])], ids=["tuple", "set", "array",
                                                                                           "Index"])
def test_special_values_in_a_sequence_still_pass(spec):
    got, want = (cw.quick_binning(frame(), "x", nbins=4, spec_values=s)[1] for s in (spec, [-1.0]))
    np.testing.assert_array_equal(got, want)


def _evaluated_with_an_empty_slot():
    # A registered slot left at None is passed over by evaluate (the OOT sample not drawn yet).
    ev = gs.PerformanceEvaluator("y", scr_name="s").add_dataset("train", frame()).add_dataset("oot", None)
    assert ev.datasets["oot"] is None
    return ev.evaluate(display=False)


@pytest.mark.parametrize("call", [
    pytest.param(_evaluated_with_an_empty_slot, id="PerformanceEvaluator.add_dataset-None"),
    pytest.param(lambda: om.is_monotonic({"AVG_BAD": pd.Series([0.1, 0.2, 0.4])}, "AVG_BAD"),
                 id="is_monotonic-dict-of-series"),
])
def test_what_a_frame_argument_takes_besides_a_frame_still_passes(call):
    # The frame check at binding refused these: add_dataset stores what it is given and evaluate skips
    # None, and is_monotonic reads any object that gives a series for the column's name.
    call()


@pytest.mark.parametrize("content, why", [
    (b"", "the file holds no table"),
    ("VAR,BIN_RANGE,WOE\nx,\u00e9t\u00e9,1\n".encode("latin-1"), "the file is not UTF-8 text"),
    (b'VAR,BIN_RANGE,WOE\nx,"(-inf, 1]",0.5\nx,"(1, inf]",0.1,7,8\n', "its rows do not parse as CSV"),
], ids=["empty", "latin-1", "ragged"])
def test_a_mapping_file_that_holds_no_table_is_refused_by_name(content, why, tmp_path):
    path = tmp_path / "mapping.csv"
    path.write_bytes(content)
    with pytest.raises(ValueError) as caught:
        bw.load_mapping_table(str(path))
    assert str(caught.value) == f"mapping_table_csv is no WOE mapping table in CSV: {why}"
