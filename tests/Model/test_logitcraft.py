import inspect
import math
import pickle
import re
import types

import numpy as np
import pandas as pd
import pytest
import sklearn
import statsmodels.api as sm
from sklearn.linear_model import LogisticRegression
from sklearn.preprocessing import MinMaxScaler, StandardScaler

from Velmora.Model import Logitcraft as lc
from Velmora.Model.Logitcraft import (
    LRMaster,
    _compute_log_likelihood,
    _sanitize_lr_params,
    compute_aic,
    compute_bic,
    get_lr_statsmodel_summary,
    lr_model,
    lr_varimp,
)

FEATURES = ["x1", "x2", "x3"]
SKLEARN_1_8 = tuple(int(p) for p in sklearn.__version__.split(".")[:2]) >= (1, 8)


@pytest.fixture(scope="module")
def frame():
    rng = np.random.default_rng(11)
    n = 3000
    df = pd.DataFrame(rng.normal(size=(n, 3)) * [1.0, 2.0, 0.5] + [0.0, 1.0, 3.0], columns=FEATURES)
    logit = -1.0 + 0.9 * df["x1"] - 0.4 * df["x2"] + 0.3 * df["x3"]
    df["bad"] = (rng.random(n) < 1 / (1 + np.exp(-logit))).astype(int)
    return df


@pytest.fixture(scope="module")
def unpenalised(frame):
    # No penalty: scikit-learn 1.8 and later ask for C=inf where earlier releases take penalty=None
    # (and deprecate the penalty parameter); both fit the same model.
    no_penalty = {"C": np.inf} if SKLEARN_1_8 else {"penalty": None}
    return lr_model(frame[FEATURES], frame["bad"], None, None, {**no_penalty, "tol": 1e-10, "max_iter": 1000})


class StubModel:
    """A fitted two-class model reduced to what the statistics read."""

    def __init__(self, p, coef, intercept=0.0):
        self.p = np.asarray(p, dtype=float)
        self.coef_ = np.atleast_2d(coef)
        self.intercept_ = np.array([intercept])

    def predict_proba(self, x):
        return np.column_stack([1 - self.p, self.p])


def test_module_namespace_and_signatures():
    names = [n for n in vars(lc) if not n.startswith("__")]
    expected = ["np", "pd", "LogisticRegression", "logging", "logger", "_sanitize_lr_params",
                "_patch_calibrated_model", "lr_model", "lr_varimp", "get_lr_statsmodel_summary",
                "_compute_log_likelihood", "compute_aic", "compute_bic", "FeatureSelectionAnalyzer", "LRMaster"]
    assert names == expected
    assert lc.logger.name == "Velmora.Model.Logitcraft" and lc.logger.handlers == []
    assert str(inspect.signature(get_lr_statsmodel_summary)) == "(model, x, y, feature_names=None)"
    assert str(inspect.signature(LRMaster)) == (
        "(params=None, model=None, varlist=None, tgt_name=None, standardize=False, scaler=None)")
    assert str(inspect.signature(LRMaster.stepwise_selection)) == (
        "(self, data, varlist, tgt_name, criterion='aic', direction='both', max_iter=100, verbose=True)")
    assert [n for n in vars(LRMaster) if not n.startswith("__") or n == "__init__"] == [
        "__init__", "_make_scaler", "_fit_standardizer", "_apply_standardizer", "set_data", "fit",
        "calibrate_model", "eval_calibrated_outcome", "predict", "predict_proba", "get_variable_importance",
        "get_statsmodel_summary", "get_aic", "get_bic", "stepwise_selection", "clone"]
    assert pickle.loads(pickle.dumps(compute_aic)) is compute_aic


@pytest.mark.parametrize(
    "params, expected",
    [
        (None, {}),
        ({"multi_class": "deprecated", "C": 0.5}, {"multi_class": "auto", "C": 0.5}),
        ({"multi_class": "ovr"}, {"multi_class": "ovr"}),
        ([("C", 2.0)], {"C": 2.0}),
    ],
)
def test_sanitize_copies_and_repairs_multi_class(params, expected):
    before = dict(params) if isinstance(params, dict) else None
    out = _sanitize_lr_params(params)
    assert out == expected and type(out) is dict and out is not params
    if before is not None:
        assert params == before


def test_sanitize_rejects_what_dict_rejects():
    with pytest.raises(TypeError):
        _sanitize_lr_params(5)


def test_lr_model_ignores_validation_pair_and_passes_library_errors(frame):
    a = lr_model(frame[FEATURES], frame["bad"], None, None, None)
    b = lr_model(frame[FEATURES], frame["bad"], frame[FEATURES].iloc[:5], "anything", {})
    assert isinstance(a, LogisticRegression) and list(a.feature_names_in_) == FEATURES
    np.testing.assert_array_equal(a.coef_, b.coef_)
    with pytest.raises(TypeError):
        lr_model(frame[FEATURES], frame["bad"], None, None, {"no_such_key": 1})
    with pytest.raises(TypeError):
        lr_model(frame[FEATURES], frame["bad"], None, None)


# scikit-learn 1.5 and 1.6 warn of multi_class="auto" that the parameters hand on.
@pytest.mark.filterwarnings("ignore:'multi_class' was deprecated:FutureWarning")
@pytest.mark.parametrize("multi_class", ["deprecated", "auto"])
def test_parameters_of_an_older_release_train_the_same_model(frame, multi_class):
    # "deprecated" is what scikit-learn 1.5 reports for multi_class; releases without the
    # parameter fit what "auto" chose, so these parameters train there too, and alike.
    plain = lr_model(frame[FEATURES], frame["bad"], None, None, {"C": 0.5})
    params = {"C": 0.5, "multi_class": multi_class}
    master = LRMaster(params).fit(frame, FEATURES, "bad")
    assert master.params == {"C": 0.5, "multi_class": "auto"} and params["multi_class"] == multi_class
    np.testing.assert_array_equal(master.model.coef_, plain.coef_)
    np.testing.assert_array_equal(master.model.intercept_, plain.intercept_)
    assert master.model.get_params().get("multi_class", "auto") == "auto"


def test_lr_varimp_orders_by_size_without_intercept(frame):
    stub = types.SimpleNamespace(coef_=np.array([[0.5, -2.0, 1.0]]), intercept_=np.array([9.0]))
    table = lr_varimp(stub)
    assert list(table.columns) == ["varlist", "coef", "importance"]
    assert table["varlist"].tolist() == ["x1", "x2", "x0"]
    assert table["coef"].tolist() == [-2.0, 1.0, 0.5]
    assert table["importance"].tolist() == [2.0, 1.0, 0.5]
    assert table.index.tolist() == [0, 1, 2]
    named = lr_varimp(lr_model(frame[FEATURES], frame["bad"], None, None, None))
    assert sorted(named["varlist"]) == FEATURES and "Intercept" not in set(named["varlist"])
    with pytest.raises(AttributeError):
        lr_varimp(LogisticRegression())


def test_statistics_agree_with_statsmodels(frame, unpenalised):
    ref = sm.Logit(frame["bad"], sm.add_constant(frame[FEATURES])).fit(disp=0, tol=1e-12)
    table = get_lr_statsmodel_summary(unpenalised, frame[FEATURES], frame["bad"])
    assert table.index.tolist() == ["Intercept"] + FEATURES
    assert list(table.columns) == ["coef", "std_err", "z", "p_value", "ci_lower", "ci_upper"]
    assert (table.dtypes == float).all()
    np.testing.assert_allclose(table["coef"], ref.params, rtol=1e-5, atol=1e-6)
    np.testing.assert_allclose(table["std_err"], ref.bse, rtol=1e-5)
    np.testing.assert_allclose(table["z"], ref.tvalues, rtol=1e-4)
    np.testing.assert_allclose(table["p_value"], ref.pvalues, rtol=1e-3, atol=1e-12)
    np.testing.assert_allclose(table["ci_lower"], table["coef"] - 1.96 * table["std_err"], rtol=1e-12)
    np.testing.assert_allclose(table["ci_upper"], table["coef"] + 1.96 * table["std_err"], rtol=1e-12)
    x, y = frame[FEATURES], frame["bad"]
    assert _compute_log_likelihood(unpenalised, x, y) == pytest.approx(ref.llf, rel=1e-9)
    assert compute_aic(unpenalised, x, y) == pytest.approx(ref.aic, rel=1e-9)
    assert compute_bic(unpenalised, x, y) == pytest.approx(ref.bic, rel=1e-9)
    # The target takes no part in the summary.
    np.testing.assert_array_equal(get_lr_statsmodel_summary(unpenalised, x, 1 - y).values, table.values)


def test_log_likelihood_clips_certain_wrong_predictions():
    stub = StubModel([0.0, 1.0, 0.25], [[1.0]])
    ll = _compute_log_likelihood(stub, np.zeros((3, 1)), [1, 1, 0])
    assert isinstance(ll, float)
    assert ll == pytest.approx(math.log(1e-15) + math.log(1 - 1e-15) + math.log(0.75), rel=1e-12)
    assert _compute_log_likelihood(stub, np.zeros((3, 1)), pd.Series([1.0, 1.0, 0.0])) == ll


def test_information_criteria_use_the_module_likelihood(monkeypatch):
    monkeypatch.setattr(lc, "_compute_log_likelihood", lambda model, x, y: -100.0)
    stub = StubModel(np.full(1000, 0.5), np.zeros((1, 3)))
    x = np.zeros((1000, 3))
    assert compute_aic(stub, x, None) == 208.0
    assert compute_bic(stub, x, None) == pytest.approx(4 * math.log(1000) + 200)
    assert compute_bic(stub, x, None) == pytest.approx(227.631, abs=1e-3)


@pytest.mark.parametrize(
    "x_kind, feature_names, model_names, expected",
    [
        ("frame", None, ["m1", "m2"], ["a", "b"]),
        ("frame", ["f1", "f2"], ["m1", "m2"], ["f1", "f2"]),
        ("array", None, ["m1", "m2"], ["m1", "m2"]),
        ("array", None, None, ["x0", "x1"]),
    ],
)
def test_summary_row_names(x_kind, feature_names, model_names, expected):
    rng = np.random.default_rng(3)
    arr = rng.normal(size=(200, 2))
    stub = StubModel(1 / (1 + np.exp(-arr[:, 0])), [[1.0, 0.0]])
    if model_names is not None:
        stub.feature_names_in_ = np.array(model_names, dtype=object)
    x = pd.DataFrame(arr, columns=["a", "b"]) if x_kind == "frame" else arr
    table = get_lr_statsmodel_summary(stub, x, None, feature_names=feature_names)
    assert table.index.tolist() == ["Intercept"] + expected


def test_summary_edge_cases():
    rng = np.random.default_rng(5)
    arr = rng.normal(size=(300, 1))
    twins = np.column_stack([arr, arr])
    stub = StubModel(1 / (1 + np.exp(-arr[:, 0])), [[0.0, 0.0]])
    # Two identical columns: a singular information matrix still gives a table (pseudo-inverse).
    table = get_lr_statsmodel_summary(stub, twins, None)
    assert np.isfinite(table["std_err"]).all()
    # z = 0 gives p = 1.
    assert table.loc["x0", "p_value"] == pytest.approx(1.0)
    with pytest.raises(ValueError):
        get_lr_statsmodel_summary(stub, twins, None, feature_names=["only_one"])
    with pytest.raises(TypeError):
        get_lr_statsmodel_summary(stub, twins, None, feature_names={"a", "b"})


def test_master_construction_defaults_and_copies_params():
    blank = LRMaster()
    assert blank.params == {} and blank.standardize is False
    for name in ("model", "calibrated_model", "varlist", "tgt_name", "_data", "_scaler_proto", "standardizer"):
        assert getattr(blank, name) is None
    params = {"C": 0.1, "multi_class": "deprecated"}
    master = LRMaster(params)
    params["C"] = 5.0
    assert master.params == {"C": 0.1, "multi_class": "auto"}


def test_master_standardizes_with_a_fresh_scaler(frame):
    master = LRMaster(standardize=True).fit(frame, FEATURES, "bad")
    assert isinstance(master.standardizer, StandardScaler)
    new = frame.iloc[:50]
    scaled = pd.DataFrame(master.standardizer.transform(new[FEATURES]), columns=FEATURES)
    expected = master.model.predict_proba(scaled)
    np.testing.assert_allclose(master.predict_proba(new), expected, rtol=0, atol=0)
    assert set(master.predict(new)) <= {0, 1}

    proto = MinMaxScaler(feature_range=(0, 2))
    minmax = LRMaster(standardize=True, scaler=proto).fit(frame, FEATURES, "bad")
    assert not hasattr(proto, "data_min_")
    assert isinstance(minmax.standardizer, MinMaxScaler) and minmax.standardizer is not proto
    assert minmax.standardizer.feature_range == (0, 2) and hasattr(minmax.standardizer, "data_min_")

    minmax.standardize = False
    minmax.fit(frame, FEATURES, "bad")
    assert minmax.standardizer is None


# An array given to a scaler fitted on a frame: scikit-learn notes the missing names.
@pytest.mark.filterwarnings("ignore:X does not have valid feature names, but StandardScaler:UserWarning")
def test_apply_standardizer_keeps_labels(frame):
    master = LRMaster(standardize=True).fit(frame, FEATURES, "bad")
    small = frame[FEATURES].iloc[:3].set_axis([10, 20, 30])
    scaled = master._apply_standardizer(small)
    assert scaled is not small and scaled.index.tolist() == [10, 20, 30] and list(scaled.columns) == FEATURES
    assert isinstance(master._apply_standardizer(small.values), np.ndarray)
    assert LRMaster()._apply_standardizer(small) is small


def test_master_statistics_on_training_frame(frame):
    master = LRMaster(standardize=True).fit(frame, FEATURES, "bad", val_data=frame, val_tgt_name="bad")
    scaled = pd.DataFrame(master.standardizer.transform(frame[FEATURES]), columns=FEATURES)
    assert master.get_aic() == compute_aic(master.model, scaled, frame["bad"])
    assert master.get_bic() == compute_bic(master.model, scaled, frame["bad"])
    summary = master.get_statsmodel_summary()
    assert summary.index.tolist() == ["Intercept"] + FEATURES
    importance = master.get_variable_importance()
    assert importance["varlist"].tolist()[0] == "x1"


def test_master_wraps_a_fitted_model_unscaled(frame, unpenalised):
    master = LRMaster(model=unpenalised, varlist=FEATURES, tgt_name="bad", standardize=True)
    np.testing.assert_array_equal(master.predict_proba(frame), unpenalised.predict_proba(frame[FEATURES]))
    with pytest.raises(TypeError):
        master.get_aic()  # no frame given and none stored
    assert master.set_data(frame) is master
    assert master.get_aic() == compute_aic(unpenalised, frame[FEATURES], frame["bad"])


def test_master_failures_pass_through(frame):
    with pytest.raises(AttributeError):
        LRMaster().predict_proba(frame, FEATURES)
    with pytest.raises(AttributeError):
        LRMaster(model=LogisticRegression()).predict(frame, FEATURES, calibrated_model=True)
    with pytest.raises(KeyError):
        LRMaster().fit(frame, ["x1", "missing"], "bad")


def test_clone_and_pickle(frame):
    proto = MinMaxScaler()
    master = LRMaster({"C": 0.5}, standardize=True, scaler=proto).fit(frame, FEATURES, "bad")
    twin = master.clone()
    assert type(twin) is LRMaster and twin.params == master.params and twin.params is not master.params
    assert twin.standardize is True and twin._scaler_proto is proto
    assert twin.model is None and twin.varlist is None and twin.standardizer is None

    class Custom(LRMaster):
        pass

    assert type(Custom().clone()) is LRMaster
    restored = pickle.loads(pickle.dumps(master))
    np.testing.assert_array_equal(restored.predict_proba(frame), master.predict_proba(frame))


# A sample the libraries refuse is told by column: what is wrong and where, no library words.
def _sample():
    rng = np.random.default_rng(5)
    return pd.DataFrame({"a": rng.normal(size=40), "b": rng.normal(size=40), "y": [0, 1] * 20})


def _set(col, values):
    def change(d):
        d = d.copy()
        d[col] = values(d) if callable(values) else values
        return d
    return change


def _cell(col, value):
    def change(d):
        d = d.astype({col: float})
        d.loc[3, col] = value
        return d
    return change


_TEXT = ["p", "q"] * 20
_DATES = pd.date_range("2020-01-01", periods=40)
_RULE = ": it must hold 1 for a bad and 0 for a good"
_NEEDS = "; fitting needs both bads (1) and goods (0)"


def _fit(d):
    return LRMaster().fit(d, ["a", "b"], "y")


def _fit_standardized(d):
    return LRMaster(standardize=True).fit(d, ["a", "b"], "y")


def _stepwise(direction):
    def run(d):
        return LRMaster().stepwise_selection(d, ["a", "b"], "y", direction=direction, verbose=False)
    return run


def _trained(method):
    def run(d):
        master = LRMaster().fit(_sample(), ["a", "b"], "y")
        return getattr(master, method)(d)
    return run


def _calibrated(d):
    return LRMaster().fit(_sample(), ["a", "b"], "y").calibrate_model(train_df=d, cv=2)


# scikit-learn 1.5 and 1.6 warn of multi_class="auto" that the calibrator's clones hand on.
@pytest.mark.filterwarnings("ignore:'multi_class' was deprecated:FutureWarning")
@pytest.mark.parametrize("call, change, error, message", [
    (_fit, _cell("a", np.nan), ValueError, "column 'a' holds missing values"),
    (_fit_standardized, _cell("b", np.nan), ValueError, "column 'b' holds missing values"),
    (_fit, _cell("a", np.inf), ValueError, "column 'a' holds infinite values"),
    (_fit, _set("b", _DATES), TypeError, "column 'b' is not numeric (dtype {b})"),
    (_fit, _cell("y", np.nan), ValueError, "target column 'y' holds missing values" + _RULE),
    (_fit, _cell("y", -np.inf), ValueError, "target column 'y' holds values other than 0 and 1" + _RULE),
    (_fit, _set("y", 0), ValueError, "target column 'y' has only one class: 0" + _NEEDS),
    (_fit, lambda d: d.iloc[:1], ValueError, "target column 'y' has only one class: 0" + _NEEDS),
    (_fit, lambda d: d.iloc[:0], ValueError, "target column 'y' has no rows" + _NEEDS),
    (_stepwise("backward"), _cell("a", np.nan), ValueError, "column 'a' holds missing values"),
    (_stepwise("both"), _cell("b", np.inf), ValueError, "column 'b' holds infinite values"),
    (_stepwise("both"), _set("a", _DATES), TypeError, "column 'a' is not numeric (dtype {a})"),
    (_stepwise("backward"), _set("y", ["bad", "good"] * 20), TypeError, "target column 'y' is not numeric (dtype {y})" + _RULE),
    (_stepwise("both"), _set("y", lambda d: pd.Categorical(d["y"])), TypeError,
     "target column 'y' is not numeric (dtype category)" + _RULE),
    (_stepwise("both"), _set("y", _DATES), TypeError, "target column 'y' is not numeric (dtype {y})" + _RULE),
    (_stepwise("forward"), _set("y", ["bad", "good"] * 20), TypeError, "target column 'y' is not numeric (dtype {y})" + _RULE),
    (_stepwise("forward"), _cell("y", np.nan), ValueError, "target column 'y' holds missing values" + _RULE),
    (_stepwise("forward"), _set("y", 1), ValueError, "target column 'y' has only one class: 1" + _NEEDS),
    (_stepwise("backward"), lambda d: d.iloc[:0], ValueError, "target column 'y' has no rows" + _NEEDS),
    (_trained("predict_proba"), _cell("b", np.nan), ValueError, "column 'b' holds missing values"),
    (_trained("predict"), _cell("a", np.inf), ValueError, "column 'a' holds infinite values"),
    # Categories of number texts: read as numbers in a fit, not in a prediction.
    (_trained("predict_proba"), _set("a", lambda d: pd.Categorical(d["a"].astype(str))), TypeError,
     "column 'a' is not numeric (dtype category)"),
    (_trained("predict_proba"), _set("a", _DATES), TypeError, "column 'a' is not numeric (dtype {a})"),
    (_trained("predict_proba"), lambda d: d.iloc[:0], ValueError, "data has no rows"),
    (_trained("get_aic"), _set("y", ["bad", "good"] * 20), TypeError, "target column 'y' is not numeric (dtype {y})" + _RULE),
    (_trained("get_bic"), _cell("b", np.nan), ValueError, "column 'b' holds missing values"),
    (_calibrated, _set("y", 0), ValueError, "target column 'y' has only one class: 0" + _NEEDS),
])
# scikit-learn 1.9 first warns that a target of 40 distinct dates looks like a regression
# target: a warning about the caller's data, before the refusal the test checks.
@pytest.mark.filterwarnings("ignore:The number of unique classes is greater than 50%:UserWarning")
def test_master_names_the_column_a_library_refuses(call, change, error, message):
    d = change(_sample())
    with pytest.raises(Exception) as err:
        call(d)
    dtypes = {str(c): d[c].dtype for c in d.columns}
    assert type(err.value) is error and str(err.value) == message.format(**dtypes)


@pytest.mark.parametrize("change", [
    _set("a", lambda d: d["a"].map("{:.3f}".format).astype(object)),
    _set("b", _DATES),
])
def test_a_refused_fit_keeps_the_master_as_it_was(change):
    # Texts of numbers were converted and fitted; the refusal comes before the master
    # keeps the new frame, columns or model.
    master = LRMaster().fit(_sample(), ["a", "b"], "y")
    kept = (master.varlist, master._data, master.model)
    with pytest.raises(TypeError, match=r"^column '[ab]' is not numeric \(dtype "):
        master.fit(change(_sample()), ["b", "a"], "y")
    assert all(now is then for now, then in zip((master.varlist, master._data, master.model), kept))


def test_a_search_that_succeeds_is_unchanged_by_a_refused_candidate():
    # A candidate that no fit can take is skipped in a forward search, as before; only a
    # search that fails is told by column.
    d = _cell("a", np.nan)(_sample())
    d["b"] = d["y"] + np.random.default_rng(2).normal(size=40)
    assert LRMaster().stepwise_selection(d, ["a", "b"], "y", direction="forward", verbose=False) == ["b"]
    with pytest.raises(ValueError, match="^column 'a' holds missing values$"):
        LRMaster().stepwise_selection(d, ["a"], "y", direction="forward", verbose=False)


@pytest.mark.parametrize("statistic", [_compute_log_likelihood, compute_aic, compute_bic])
@pytest.mark.parametrize("change, error, message", [
    (lambda y: y.where(y.index != 3, 2), ValueError, "target column 'y' holds values other than 0 and 1" + _RULE),
    (lambda y: y.astype(float).where(y.index != 3, -np.inf), ValueError,
     "target column 'y' holds values other than 0 and 1" + _RULE),
    (lambda y: y.astype(object).where(y.index != 3, "oops"), TypeError, "target column 'y' is not numeric (dtype {})" + _RULE),
    (lambda y: y.astype("category"), TypeError, "target column 'y' is not numeric (dtype {})" + _RULE),
    (lambda y: np.where(y == 1, "bad", "good"), TypeError, "target column 'y' is not numeric (dtype {})" + _RULE),
])
def test_likelihood_statistics_refuse_a_target_that_is_not_0_or_1(statistic, change, error, message):
    # A 2 was taken as a weight (an AIC of 758.3 where the 0/1 target gives 723.0), a text
    # target failed in numpy's words ("unsupported operand type(s) for -: 'int' and 'str'").
    d = _sample()
    model = LogisticRegression().fit(d[["a", "b"]], d["y"])
    y = change(d["y"])
    with pytest.raises(Exception) as err:
        statistic(model, d[["a", "b"]], y)
    assert type(err.value) is error and str(err.value) == message.format(np.asarray(y).dtype if
                                                                         isinstance(y, np.ndarray) else y.dtype)


def _held_as_objects(col, kind):
    """The column's values as Python objects of `kind` (a column read back row by row)."""
    return pd.Series([kind(v) for v in col], index=col.index, name=col.name, dtype=object)


# scikit-learn 1.5 and 1.6 warn of multi_class="auto" that the calibrator's clones hand on.
@pytest.mark.filterwarnings("ignore:'multi_class' was deprecated:FutureWarning")
@pytest.mark.parametrize("kind", [bool, float])
@pytest.mark.parametrize("train", [
    lambda d: lr_model(d[["a", "b"]], d["y"], None, None, None),
    lambda d: LRMaster().fit(d, ["a", "b"], "y").model,
    lambda d: LRMaster(standardize=True).fit(d, ["a", "b"], "y").model,
    lambda d: LRMaster().fit(_sample(), ["a", "b"], "y").calibrate_model(train_df=d, cv=2).calibrated_model,
], ids=["lr_model", "fit", "fit-standardized", "calibrate"])
def test_a_target_held_as_objects_trains_the_plain_columns_model(train, kind):
    # The fit refused such a target as not numeric (scikit-learn's "Unknown label type"): it is the
    # model of the plain column of its values, whose classes are those of the 0/1 column.
    d = _sample()
    held = d.assign(y=_held_as_objects(d["y"], kind))
    before = held.copy()
    got, plain, zero_one = train(held), train(d.assign(y=d["y"].astype(kind))), train(d)
    assert got.classes_.dtype == plain.classes_.dtype and got.classes_.tolist() == [0, 1]
    for want in (plain, zero_one):
        np.testing.assert_array_equal(got.predict_proba(d[["a", "b"]]), want.predict_proba(d[["a", "b"]]))
    pd.testing.assert_frame_equal(held, before)


@pytest.mark.parametrize("statistic", [compute_aic, compute_bic, get_lr_statsmodel_summary, lc._compute_log_likelihood])
def test_two_level_columns_are_refused_by_name(frame, unpenalised, statistic):
    # The target taken from such a frame is a frame of one column: pandas' "The truth value of a
    # Series is ambiguous" came out of the target's check.
    d = frame[FEATURES + ["bad"]]
    d = d.set_axis(pd.MultiIndex.from_tuples([(c, "v") for c in d.columns]), axis=1)
    message = "the columns of x have 2 levels (a MultiIndex): the statistics name features by labels of one level"
    with pytest.raises(ValueError, match=r"^" + re.escape(message) + "$"):
        statistic(unpenalised, d[FEATURES], d["bad"])
    message = "the columns of y have 2 levels (a MultiIndex): a target is one column"
    with pytest.raises(ValueError, match=r"^" + re.escape(message) + "$"):
        statistic(unpenalised, frame[FEATURES], d[["bad"]])
