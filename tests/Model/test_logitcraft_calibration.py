import logging
import types
import warnings

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.calibration import CalibratedClassifierCV
from sklearn.isotonic import IsotonicRegression
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import brier_score_loss

from Velmora.Model.Logitcraft import LRMaster, _patch_calibrated_model

LOGGER = "Velmora.Model.Logitcraft"
FEATURES = ["a", "b"]
PREFIT_MESSAGE = ("cv='prefit' requires a fitted model with `classes_`. Please pass a fitted LR model object "
                  "or use cv=5 to refit during calibration.")
VARLIST_MESSAGE = "Cannot infer feature list from model. Please provide `varlist` when initializing LRMaster."

# Calibration sets multi_class "auto" on an estimator that reports "deprecated", and scikit-learn
# 1.5 announces the parameter's removal when that estimator is fitted.
pytestmark = pytest.mark.filterwarnings("ignore:'multi_class' was deprecated in version 1.5:FutureWarning")


@pytest.fixture(scope="module")
def frames():
    rng = np.random.default_rng(8)
    n = 3000
    df = pd.DataFrame(rng.normal(size=(n, 2)), columns=FEATURES)
    # A steep true curve the linear model over-smooths: calibration has something to fix.
    logit = -1.0 + 2.5 * np.tanh(df["a"]) + 0.5 * df["b"] ** 2
    df["bad"] = (rng.random(n) < 1 / (1 + np.exp(-logit))).astype(int)
    return df.iloc[:2000], df.iloc[2000:]


def fitted_master(train, **kwargs):
    return LRMaster(**kwargs).fit(train, FEATURES, "bad").set_data(train)


def prefit_estimator(calibrator):
    """The estimator a cv="prefit" calibration wraps; scikit-learn 1.6 and later hold it
    in a FrozenEstimator."""
    inner = calibrator.estimator
    return inner.estimator if type(inner).__name__ == "FrozenEstimator" else inner


def test_default_calibration_on_the_stored_frame(frames):
    train, test = frames
    master = fitted_master(train, standardize=True)
    assert master.calibrate_model() is master
    cal = master.calibrated_model
    assert isinstance(cal, CalibratedClassifierCV) and len(cal.calibrated_classifiers_) == 5
    assert cal.method == "sigmoid"
    proba = master.predict_proba(test, calibrated_model=True)
    assert proba.shape == (len(test), 2)
    scaled = pd.DataFrame(master.standardizer.transform(test[FEATURES]), columns=FEATURES)
    np.testing.assert_allclose(proba, cal.predict_proba(scaled))
    assert not np.allclose(proba, master.predict_proba(test))


def test_multi_class_repair_touches_the_estimator_only_with_prefit(frames):
    train, _ = frames
    master = fitted_master(train)
    # Releases without multi_class (deprecated in 1.5, since removed) have nothing to repair.
    before = master.model.get_params().get("multi_class")
    assert before in ("deprecated", None)
    master.calibrate_model(cv=5)
    assert master.model.get_params().get("multi_class") == before
    master.calibrate_model(cv="prefit", method="isotonic")
    assert master.model.get_params().get("multi_class") == ("auto" if before else None)
    assert prefit_estimator(master.calibrated_model) is master.model


@pytest.mark.parametrize("method", ["sigmoid", "isotonic"])
def test_prefit_fits_one_map_on_the_model_scores_and_warns_of_nothing(frames, method):
    train, test = frames
    master = fitted_master(train)
    coef = master.model.coef_.copy()
    with warnings.catch_warnings():
        warnings.simplefilter("error", FutureWarning)
        warnings.simplefilter("error", DeprecationWarning)
        master.calibrate_model(cv="prefit", method=method)
    cal = master.calibrated_model
    assert len(cal.calibrated_classifiers_) == 1 and cal.method == method
    np.testing.assert_array_equal(master.model.coef_, coef)  # not refitted
    proba = master.predict_proba(test, calibrated_model=True)
    np.testing.assert_allclose(proba.sum(axis=1), 1.0)
    if method == "isotonic":
        # One isotonic map from the decision values of the whole stored frame.
        iso = IsotonicRegression(out_of_bounds="clip").fit(master.model.decision_function(train[FEATURES]),
                                                           train["bad"])
        np.testing.assert_allclose(proba[:, 1], iso.predict(master.model.decision_function(test[FEATURES])),
                                   rtol=1e-12, atol=1e-15)


# The estimator the test fits on an array is calibrated on the frame's columns: scikit-learn
# notes the names it was not fitted with.
@pytest.mark.filterwarnings("ignore:X has feature names, but LogisticRegression was fitted without:UserWarning")
def test_calibration_needs_a_feature_list_then_a_fitted_prefit_model(frames):
    train, _ = frames
    with pytest.raises(ValueError) as err:
        LRMaster().calibrate_model(model=LogisticRegression(), train_df=train)
    assert str(err.value) == VARLIST_MESSAGE
    master = LRMaster(varlist=FEATURES, tgt_name="bad")
    with pytest.raises(ValueError) as err:
        master.calibrate_model(model=LogisticRegression(), train_df=train, cv="prefit")
    assert str(err.value) == PREFIT_MESSAGE and master.calibrated_model is None
    master.calibrate_model(model=LogisticRegression(), train_df=train, cv=5)
    assert isinstance(master.calibrated_model, CalibratedClassifierCV)
    # An estimator fitted on an array has no feature names: the master's varlist is used.
    on_array = LogisticRegression().fit(train[FEATURES].values, train["bad"])
    master.calibrate_model(model=on_array, train_df=train, cv="prefit")
    assert prefit_estimator(master.calibrated_model) is on_array


TARGET_RULE = ": it must hold 1 for a bad and 0 for a good"
BAD_TARGETS = {
    "2 present": (lambda y: y.where(y.index != y.index[3], 2), ValueError,
                  "target column 'bad' holds values other than 0 and 1" + TARGET_RULE),
    "text cell": (lambda y: y.astype(object).where(y.index != y.index[3], "x"), TypeError,
                  r"target column 'bad' is not numeric \(dtype object\)" + TARGET_RULE),
    "dates": (lambda y: pd.to_datetime(y, unit="D"), TypeError,
              r"target column 'bad' is not numeric \(dtype datetime64\[\w+\]\)" + TARGET_RULE),
    "texts 0/1": (lambda y: y.astype(str), TypeError,
                  r"target column 'bad' is not numeric \(dtype (object|str)\)" + TARGET_RULE),
}


@pytest.mark.parametrize("target", BAD_TARGETS)
@pytest.mark.parametrize("cv", ["prefit", 3])
def test_a_bad_target_is_refused_before_anything_changes(frames, cv, target):
    train, test = frames
    master = fitted_master(train).calibrate_model(cv=3)
    calibrator, params = master.calibrated_model, master.model.get_params()
    before = master.predict_proba(test), master.predict_proba(test, calibrated_model=True)
    make, error, message = BAD_TARGETS[target]
    with pytest.raises(error, match=f"^{message}$"):
        master.calibrate_model(train_df=train.assign(bad=make(train["bad"])), cv=cv)
    assert master.calibrated_model is calibrator and master.model.get_params() == params
    np.testing.assert_array_equal(master.predict_proba(test), before[0])
    np.testing.assert_array_equal(master.predict_proba(test, calibrated_model=True), before[1])


def test_eval_logs_two_brier_lines(frames, caplog):
    train, test = frames
    master = fitted_master(train).calibrate_model()
    caplog.set_level(logging.INFO, logger=LOGGER)
    assert master.eval_calibrated_outcome(test) is None
    lines = [r.getMessage() for r in caplog.records if r.name == LOGGER]
    raw = brier_score_loss(test["bad"], master.predict_proba(test)[:, 1])
    cal = brier_score_loss(test["bad"], master.predict_proba(test, calibrated_model=True)[:, 1])
    assert lines == [f"Raw Brier: {raw:.6f}", f"Cal Brier: {cal:.6f}"]


# The calibrated curve is named by the method the calibrator was built with.
@pytest.mark.parametrize("method, label", [("sigmoid", "Platt"), ("isotonic", "Isotonic")])
def test_eval_plot_draws_reliability_lines_on_the_current_figure(frames, monkeypatch, method, label):
    train, test = frames
    master = fitted_master(train).calibrate_model(method=method)
    shown = []
    monkeypatch.setattr(plt, "show", lambda *a, **k: shown.append(1))
    fig = plt.figure()
    try:
        master.eval_calibrated_outcome(test, plot=True)
        ax = plt.gca()
        assert plt.gcf() is fig and shown == [1]
        assert [line.get_label() for line in ax.get_lines()] == ["Raw", label, "Perfect"]
        assert ax.get_xlabel() == "Mean Predicted Probability" and ax.get_ylabel() == "Fraction of Positives"
        assert [t.get_text() for t in ax.get_legend().get_texts()] == ["Raw", label, "Perfect"]
        np.testing.assert_array_equal(ax.get_lines()[2].get_xydata(), [[0, 0], [1, 1]])
    finally:
        plt.close(fig)


def test_eval_before_calibration_fails_without_logging(frames, caplog):
    train, test = frames
    caplog.set_level(logging.INFO, logger=LOGGER)
    with pytest.raises(AttributeError):
        fitted_master(train).eval_calibrated_outcome(test)
    assert not [r for r in caplog.records if r.name == LOGGER]


def test_patch_aliases_old_estimator_names():
    assert _patch_calibrated_model(None) is None
    inner = [types.SimpleNamespace(base_estimator=object()) for _ in range(2)]
    outer = types.SimpleNamespace(base_estimator=object(), calibrated_classifiers_=inner)
    assert _patch_calibrated_model(outer) is None
    for obj in [outer] + inner:
        assert obj.estimator is obj.base_estimator
    bare = types.SimpleNamespace()
    _patch_calibrated_model(bare)
    assert vars(bare) == {}
    both = types.SimpleNamespace(estimator="new", base_estimator="old")
    _patch_calibrated_model(both)
    assert both.estimator == "new"


def test_patch_lets_other_attribute_errors_through():
    class Broken:
        @property
        def estimator(self):
            raise RuntimeError("broken")

    with pytest.raises(RuntimeError, match="broken"):
        _patch_calibrated_model(Broken())


def sklearn_prefit(estimator, method):
    """scikit-learn's own calibrator of a fitted estimator, as the installed release spells it."""
    try:
        from sklearn.frozen import FrozenEstimator
    except ImportError:
        return CalibratedClassifierCV(estimator, method=method, cv="prefit")
    return CalibratedClassifierCV(FrozenEstimator(estimator), method=method)


@pytest.mark.parametrize("rows", [200, 2000])
@pytest.mark.parametrize("method", ["sigmoid", "isotonic"])
def test_prefit_on_a_sample_the_folds_accept_is_scikit_learns_own_calibration(frames, rows, method):
    # Only a sample too small for the library's default folds is calibrated otherwise: any other
    # keeps the library's calibrator and its probabilities to the last bit.
    train, test = frames
    sample = train.iloc[:rows]
    master = fitted_master(train).calibrate_model(train_df=sample, cv="prefit", method=method)
    reference = sklearn_prefit(master.model, method).fit(sample[FEATURES], sample["bad"])
    assert master.calibrated_model.cv == reference.cv
    np.testing.assert_array_equal(master.predict_proba(test, calibrated_model=True),
                                  reference.predict_proba(test[FEATURES]))


@pytest.mark.parametrize("bads", [[1, 0, 1], [1, 0] * 4], ids=["3 rows", "8 rows, 4 of each class"])
def test_prefit_calibrates_a_sample_too_small_for_the_default_folds(frames, bads):
    # Newer releases split a frozen estimator's sample into five folds: "Cannot have number of
    # splits n_splits=5 greater than the number of samples", or fewer than five rows per class.
    train, test = frames
    master = fitted_master(train)
    sample = train.iloc[:len(bads)].assign(bad=bads)
    assert master.calibrate_model(train_df=sample, cv="prefit") is master
    raw = master.predict_proba(sample)[:, 1]
    calibrated = master.predict_proba(sample, calibrated_model=True)[:, 1]
    assert len(master.calibrated_model.calibrated_classifiers_) == 1
    steps = np.diff(calibrated[np.argsort(raw)])
    assert (steps >= 0).all() or (steps <= 0).all()  # one monotone map of the model's scores
