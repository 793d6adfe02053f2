"""A column label that names several columns of a frame, in the model modules.

Every entry point that reads a column by its label refuses a label that names two columns, with
the binding layer's message, before anything is fitted; a repeated label that the call does not
read is no concern of it.
"""
import re

import lightgbm as lgb
import numpy as np
import pandas as pd
import pytest
import xgboost as xgb
from sklearn.calibration import CalibratedClassifierCV
from sklearn.linear_model import LogisticRegression
from sklearn.preprocessing import StandardScaler

from Velmora.Model import Logitcraft as L
from Velmora.Model import Prunestep as P
from Velmora.Model import Treeforge as T

# Calibration sets multi_class "auto" on an estimator that reports "deprecated"; scikit-learn 1.5
# warns of the parameter when the calibrator fits that estimator.
pytestmark = pytest.mark.filterwarnings("ignore:'multi_class' was deprecated in version 1.5:FutureWarning")


def refusal(label):
    return "^" + re.escape(f"column '{label}' is not one column: the frame has 2 columns labelled '{label}'") + "$"


def make_frame(n=240, seed=11):
    rng = np.random.default_rng(seed)
    df = pd.DataFrame({"v": rng.normal(size=n), "s": rng.normal(size=n), "w": rng.uniform(0.5, 2.0, n)})
    df["y"] = (rng.random(n) < 1 / (1 + np.exp(-(1.2 * df.v - 0.8 * df.s)))).astype(int)
    return df


CLEAN = make_frame()


def repeated(label, frame=CLEAN):
    """`frame` with a second column labelled `label` (other values) at the end."""
    other = pd.DataFrame({label: np.random.default_rng(5).permutation(frame[label].to_numpy())}, index=frame.index)
    return pd.concat([frame, other], axis=1)


LGB = {"n_estimators": 10, "num_leaves": 4, "n_jobs": 1, "verbose": -1, "random_state": 3,
       "early_stopping_rounds": 5}
XGB = {"n_estimators": 10, "max_depth": 2, "n_jobs": 1, "random_state": 3}


def round_kw(**kw):
    return {"num_boost_round": 10, "min_vars": 1, "seed": 1, **kw}


@pytest.fixture(scope="module")
def masters():
    trained = L.LRMaster().fit(CLEAN, ["v", "s"], "y")
    calibrated = L.LRMaster().fit(CLEAN, ["v", "s"], "y").calibrate_model(cv=3)
    plain = LogisticRegression().fit(CLEAN[["v", "s", "w"]].to_numpy(), CLEAN.y)  # three features, no names
    return {"trained": trained, "calibrated": calibrated, "plain": plain}


@pytest.fixture
def nothing_fitted(monkeypatch):
    """Every estimator, scaler and booster of the calls fails the test if it is fitted."""
    def fitted(*args, **kwargs):
        raise AssertionError("fitted before the frame's labels were checked")
    for owner, name in [(LogisticRegression, "fit"), (StandardScaler, "fit"), (CalibratedClassifierCV, "fit"),
                        (lgb.LGBMClassifier, "fit"), (xgb.XGBClassifier, "fit"), (lgb, "train"), (xgb, "train")]:
        monkeypatch.setattr(owner, name, fitted)


REFUSED = [
    # LRMaster: training, validation, prediction, summaries, calibration, stepwise search
    ("fit", "v", lambda m: L.LRMaster().fit(repeated("v"), ["v", "s"], "y")),
    ("fit/standardized target", "y", lambda m: L.LRMaster(standardize=True).fit(repeated("y"), ["v", "s"], "y")),
    ("fit/validation features", "s", lambda m: L.LRMaster().fit(CLEAN, ["v", "s"], "y", val_data=repeated("s"),
                                                                val_varlist=["v", "s"], val_tgt_name="y")),
    ("fit/validation target", "y", lambda m: L.LRMaster().fit(CLEAN, ["v", "s"], "y", val_data=repeated("y"),
                                                              val_tgt_name="y")),
    ("predict", "v", lambda m: m["trained"].predict(repeated("v"))),
    ("predict_proba/calibrated", "s", lambda m: m["calibrated"].predict_proba(repeated("s"), calibrated_model=True)),
    ("get_statsmodel_summary", "v", lambda m: m["trained"].get_statsmodel_summary(repeated("v"))),
    ("get_aic/target", "y", lambda m: m["trained"].get_aic(repeated("y"))),
    ("get_bic", "s", lambda m: m["trained"].get_bic(repeated("s"))),
    ("calibrate_model", "v", lambda m: m["trained"].calibrate_model(train_df=repeated("v"), cv=3)),
    ("calibrate_model/target", "y", lambda m: m["trained"].calibrate_model(train_df=repeated("y"), cv=3)),
    ("eval_calibrated_outcome/target", "y", lambda m: m["calibrated"].eval_calibrated_outcome(repeated("y"))),
    ("stepwise_selection", "v", lambda m: L.LRMaster().stepwise_selection(repeated("v"), ["v", "s", "w"], "y",
                                                                          verbose=False)),
    ("stepwise_selection/forward target", "y", lambda m: L.LRMaster().stepwise_selection(
        repeated("y"), ["v", "s"], "y", direction="forward", verbose=False)),
    ("stepwise_selection/standardized", "w", lambda m: L.LRMaster(standardize=True).stepwise_selection(
        repeated("w"), ["v", "s", "w"], "y", verbose=False)),
    # module functions on a frame of features
    ("lr_model", "v", lambda m: L.lr_model(repeated("v")[["v", "s"]], CLEAN.y, None, None, None)),
    ("compute_aic", "v", lambda m: L.compute_aic(m["plain"], repeated("v")[["v", "s"]], CLEAN.y)),
    ("compute_bic", "s", lambda m: L.compute_bic(m["plain"], repeated("s")[["v", "s"]], CLEAN.y)),
    ("_compute_log_likelihood", "v", lambda m: L._compute_log_likelihood(m["plain"], repeated("v")[["v", "s"]],
                                                                         CLEAN.y)),
    ("get_lr_statsmodel_summary", "v", lambda m: L.get_lr_statsmodel_summary(m["plain"], repeated("v")[["v", "s"]],
                                                                             CLEAN.y)),
    # FeatureSelectionAnalyzer
    ("chi2_selection", "v", lambda m: L.FeatureSelectionAnalyzer().chi2_selection(repeated("v"), ["v", "s"], "y")),
    ("chi2_selection/target", "y", lambda m: L.FeatureSelectionAnalyzer().chi2_selection(repeated("y"), ["v"], "y")),
    ("compute_vif", "s", lambda m: L.FeatureSelectionAnalyzer().compute_vif(repeated("s")[["v", "s"]])),
    ("correlation_filter", "v", lambda m: L.FeatureSelectionAnalyzer().correlation_filter(repeated("v")[["v", "s"]])),
    # Treeforge: the frame front ends
    ("lgbm_quick_train", "v", lambda m: T.lgbm_quick_train(repeated("v"), CLEAN, ["v", "s"], "y", dict(LGB))),
    ("lgbm_quick_train/validation", "s", lambda m: T.lgbm_quick_train(CLEAN, repeated("s"), ["v", "s"], "y",
                                                                      dict(LGB))),
    ("xgbm_quick_train", "v", lambda m: T.xgbm_quick_train(repeated("v"), CLEAN, ["v", "s"], "y", None, dict(XGB))),
    ("xgbm_quick_train/validation target", "y", lambda m: T.xgbm_quick_train(CLEAN, repeated("y"), ["v", "s"], "y",
                                                                             None, dict(XGB))),
    # Prunestep: a round reads varlist and dep from every frame it trains on or measures
    ("backward_lgbm", "v", lambda m: P.backward_lgbm(repeated("v"), ["v", "s", "w"], "y", **round_kw())),
    ("backward_xgbm/target", "y", lambda m: P.backward_xgbm(repeated("y"), ["v", "s", "w"], "y", **round_kw())),
    ("backward_lgbm/validation", "s", lambda m: P.backward_lgbm(CLEAN, ["v", "s", "w"], "y",
                                                                **round_kw(validation_data=repeated("s")))),
    ("backward_xgbm/measured frame", "w", lambda m: P.backward_xgbm(CLEAN, ["v", "s", "w"], "y",
                                                                    **round_kw(test_data_dict={"t": repeated("w")}))),
    ("BackwardVariableEliminator.run", "v", lambda m: P.BackwardVariableEliminator(
        repeated("v"), ["v", "s", "w"], "y").run(n_rounds=1, num_boost_round=10, min_vars=1)),
]


@pytest.mark.parametrize("label, call", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_a_label_read_that_names_two_columns_is_refused_before_any_fit(masters, nothing_fitted, label, call):
    with pytest.raises(ValueError, match=refusal(label)):
        call(masters)


def test_a_refused_fit_leaves_the_model_and_the_scaler_alone():
    master = L.LRMaster(standardize=True)
    with pytest.raises(ValueError, match=refusal("v")):
        master.fit(repeated("v"), ["v", "s"], "y")
    assert master.model is None and master.standardizer is None


def proba(master, frame):
    return master.predict_proba(frame)[:, 1]


# A repeated label that the call does not read: the result is the one on the frame without it.
ACCEPTED = [
    ("fit and predict_proba", lambda f: proba(L.LRMaster(standardize=True).fit(f, ["v", "s"], "y"), f)),
    ("get_aic", lambda f: L.LRMaster().fit(f, ["v", "s"], "y").get_aic()),
    ("stepwise_selection", lambda f: L.LRMaster().stepwise_selection(f, ["v", "s"], "y", verbose=False)),
    ("calibrate_model", lambda f: proba(L.LRMaster().fit(f, ["v", "s"], "y").calibrate_model(cv=3), f)),
    ("chi2_selection", lambda f: L.FeatureSelectionAnalyzer().chi2_selection(f, ["v", "s"], "y")),
    ("lgbm_quick_train", lambda f: T.lgbm_quick_train(f, f, ["v", "s"], "y", dict(LGB)).predict_proba(
        CLEAN[["v", "s"]])),
    ("backward_lgbm", lambda f: P.backward_lgbm(f, ["v", "s"], "y", **round_kw(ret_perf=False))[0]),
]


@pytest.mark.parametrize("call", [c[1] for c in ACCEPTED], ids=[c[0] for c in ACCEPTED])
def test_a_repeated_label_the_call_does_not_read_changes_nothing(call):
    got, expected = call(repeated("w")), call(CLEAN)
    if isinstance(expected, pd.DataFrame):
        pd.testing.assert_frame_equal(got, expected)
    else:
        np.testing.assert_array_equal(got, expected)
