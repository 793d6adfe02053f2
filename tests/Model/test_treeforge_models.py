"""LightGBMModel, XGBoostModel and GradientBoostingModel: one interface over both libraries."""
import copy
import inspect
import pickle
import re
import sys
import warnings

import lightgbm as lgb
import numpy as np
import pandas as pd
import pytest
import xgboost as xgb
from sklearn.calibration import CalibratedClassifierCV, calibration_curve
from sklearn.isotonic import IsotonicRegression
from sklearn.metrics import brier_score_loss, roc_auc_score

from Velmora.Core import utils
from Velmora.Model import Treeforge as tf
from Velmora.Model.Treeforge import GradientBoostingModel as GBM

FEATURES = ["a", "b", "c"]
PARAMS = {
    "lgb": {"n_estimators": 25, "num_leaves": 7, "learning_rate": 0.1, "n_jobs": 1, "verbose": -1,
            "random_state": 5, "early_stopping_rounds": 5},
    "xgb": {"n_estimators": 25, "max_depth": 3, "learning_rate": 0.1, "n_jobs": 1, "random_state": 5,
            "eval_metric": "auc", "early_stopping_rounds": 5},
}
LIBS = ["lgb", "xgb"]


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(11)
    n = 900
    df = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n), "c": rng.integers(0, 4, n).astype(float)})
    y = pd.Series((rng.random(n) < 1 / (1 + np.exp(-(1.5 * df.a - df.b + 0.3 * df.c - 1)))).astype(int), name="bad")
    parts = [slice(0, 500), slice(500, 700), slice(700, 900)]  # train, validation, calibration/test
    return [(df.iloc[p].reset_index(drop=True), y.iloc[p].reset_index(drop=True)) for p in parts]


def fitted(lib, data, **fit_kw):
    (x, y), (vx, vy), _ = data
    return GBM(lib, PARAMS[lib]).fit(x, y, vx, vy, **fit_kw)


def prefit_estimator(calibrator):
    """The estimator a cv="prefit" calibration wraps; scikit-learn 1.6 and later hold it
    in a FrozenEstimator."""
    inner = calibrator.estimator
    return inner.estimator if type(inner).__name__ == "FrozenEstimator" else inner


def prefit_reference(estimator, x, y):
    """scikit-learn's own calibration of a fitted estimator, as the installed release spells it."""
    try:
        from sklearn.frozen import FrozenEstimator
    except ImportError:
        return CalibratedClassifierCV(estimator, method="sigmoid", cv="prefit").fit(x, y)
    return CalibratedClassifierCV(FrozenEstimator(estimator), method="sigmoid").fit(x, y)


@pytest.mark.parametrize("lib", LIBS)
def test_train_predict_measure_calibrate_save_load(lib, data, tmp_path):
    (x, y), (vx, vy), (cx, cy) = data
    model = fitted(lib, data)
    estimator = model._model.model
    assert isinstance(estimator, lgb.LGBMClassifier if lib == "lgb" else xgb.XGBClassifier)
    assert isinstance(model._model, tf.LightGBMModel if lib == "lgb" else tf.XGBoostModel)
    assert model.params is PARAMS[lib] and model._model.params is PARAMS[lib]
    assert model._model.feature_names_ == FEATURES

    p = model.predict(cx)
    assert p.shape == (200,) and p.min() >= 0 and p.max() <= 1
    np.testing.assert_array_equal(p, estimator.predict_proba(cx)[:, 1])
    assert model.roc_auc(cx, cy) == roc_auc_score(cy, p) > 0.7
    assert model.brier_score(cx, cy) == brier_score_loss(cy, p)
    raw_table = model.get_feature_importance()
    assert list(raw_table.columns) == ["feature", "importance"] and raw_table.feature.iloc[0] == "a"

    path = str(tmp_path / "raw.pkl")
    assert model.save(path) is None
    back = GBM(lib, {})
    assert back.load(path) is back
    np.testing.assert_array_equal(back.predict(cx), p)

    assert model.calibrate(cx, cy) is model
    calibrated = model._model.model
    assert isinstance(calibrated, CalibratedClassifierCV) and prefit_estimator(calibrated) is estimator
    reference = prefit_reference(estimator, cx, cy)
    pc = model.predict(cx)
    np.testing.assert_allclose(pc, reference.predict_proba(cx)[:, 1])
    assert not np.allclose(pc, p)
    assert model.brier_score(cx, cy) == brier_score_loss(cy, pc)
    # The importance table still comes from the booster behind the calibration.
    pd.testing.assert_frame_equal(model.get_feature_importance(), raw_table)

    model.save(path)
    back = GBM(lib, {}).load(path)
    assert isinstance(back._model.model, CalibratedClassifierCV)
    np.testing.assert_array_equal(back.predict(cx), pc)
    pd.testing.assert_frame_equal(back.get_feature_importance("weight"), raw_table)
    with pytest.raises(TypeError):
        model.get_base_margin(cx)


@pytest.mark.parametrize("cls", [tf.LightGBMModel, tf.XGBoostModel])
def test_wrapper_lifecycle(cls, data, tmp_path):
    lib = "lgb" if cls is tf.LightGBMModel else "xgb"
    (x, y), (vx, vy), (cx, cy) = data
    params = PARAMS[lib]
    w = cls(params)
    assert (w.params, w.model, w.feature_names_) == (params, None, None) and w.params is params
    assert w.fit(x, y, vx, vy) is w and w.feature_names_ == FEATURES
    w.fit(x.to_numpy(), y, vx.to_numpy(), vy)
    assert w.feature_names_ == FEATURES  # a bare array keeps the names of the last frame
    w.fit(x, y, vx, vy)
    booster = w.model

    # Calibrating twice wraps twice; importances still reach the booster.
    w.calibrate(cx, cy).calibrate(cx, cy, method="isotonic")
    assert isinstance(prefit_estimator(w.model), CalibratedClassifierCV)
    assert prefit_estimator(prefit_estimator(w.model)) is booster
    assert w.get_feature_importance().feature.iloc[0] == "a"
    frac, mean = w.calibration_curve(cx, cy)
    ref_frac, ref_mean = calibration_curve(cy, w.predict(cx), n_bins=10)
    np.testing.assert_array_equal(frac, ref_frac)
    np.testing.assert_array_equal(mean, ref_mean)
    assert len(w.calibration_curve(cx, cy, n_bins=3)[0]) <= 3

    # A fit after calibrate trains afresh.
    w.fit(x, y, vx, vy)
    assert isinstance(w.model, type(booster))

    # An adopted estimator predicts, saves and calibrates without fit; load keeps params and names.
    path = str(tmp_path / "m.pkl")
    adopted = cls(params, model=booster)
    np.testing.assert_array_equal(adopted.predict(cx), booster.predict_proba(cx)[:, 1])
    adopted.save(path)
    loaded = cls(params).load(path)
    assert loaded.feature_names_ is None and loaded.params is params
    np.testing.assert_array_equal(loaded.predict(cx), adopted.predict(cx))
    assert isinstance(adopted.calibrate(cx, cy).model, CalibratedClassifierCV)

    empty = cls(params)
    with pytest.raises(AttributeError):
        empty.predict(cx)


@pytest.mark.parametrize("lib", LIBS)
def test_prefit_calibration_fits_one_map_on_the_booster_scores(lib, data):
    (x, y), (vx, vy), (cx, cy) = data
    model = fitted(lib, data)
    booster = model._model.model
    raw = booster.predict_proba(cx)[:, 1]
    with warnings.catch_warnings():
        warnings.simplefilter("error", FutureWarning)
        warnings.simplefilter("error", DeprecationWarning)
        model.calibrate(vx, vy, method="isotonic")
    assert len(model._model.model.calibrated_classifiers_) == 1
    np.testing.assert_array_equal(booster.predict_proba(cx)[:, 1], raw)  # not refitted
    # One isotonic map from the booster's scores on the whole calibration sample: the
    # decision function where the classifier has one, else the class-1 probability.
    def scores(v):
        return booster.decision_function(v) if hasattr(booster, "decision_function") else booster.predict_proba(v)[:, 1]
    iso = IsotonicRegression(out_of_bounds="clip").fit(scores(vx), vy)
    np.testing.assert_allclose(model.predict(cx), iso.predict(scores(cx)), rtol=1e-12, atol=1e-15)


def test_wrapper_fit_keeps_the_old_model_when_training_fails(data):
    (x, y), (vx, vy), _ = data
    w = tf.LightGBMModel({"verbose": -1, "n_estimators": 5})  # no early_stopping_rounds
    with pytest.raises(KeyError):
        w.fit(x, y, vx, vy)
    assert w.model is None and w.feature_names_ is None


@pytest.mark.parametrize("lib", LIBS)
def test_warm_start_from_a_base_margin(lib, data):
    (x, y), (vx, vy), (cx, cy) = data
    ref = fitted(lib, data)
    margin = ref.get_base_margin(x)
    assert margin.shape == (500,)
    raw = ref._model.model.predict_proba(x)[:, 1]
    np.testing.assert_allclose(1 / (1 + np.exp(-margin)), raw, rtol=1e-6)

    new = fitted(lib, data, init_score=margin)
    scratch = fitted(lib, data)
    assert not np.allclose(new.get_base_margin(cx), scratch.get_base_margin(cx))
    np.testing.assert_array_equal(scratch.predict(cx), fitted(lib, data, init_score=None).predict(cx))

    ref_cx = ref.get_base_margin(cx)
    total = new.predict_with_base_margin(cx, ref_cx, return_prob=False)
    np.testing.assert_allclose(total, ref_cx + new.get_base_margin(cx))
    prob = new.predict_with_base_margin(cx, ref_cx)
    assert prob.dtype == np.float64
    np.testing.assert_allclose(prob, 1 / (1 + np.exp(-total.astype(np.float64))))
    if lib == "xgb":  # the library's own sum at prediction time agrees
        np.testing.assert_allclose(prob, new._model.model.predict_proba(cx, base_margin=ref_cx)[:, 1], rtol=1e-5)
    np.testing.assert_allclose(new.predict_with_base_margin(cx, [0.25], return_prob=0),
                               0.25 + new.get_base_margin(cx))


def test_fit_hands_the_offset_and_further_keywords_to_the_wrapper(data):
    (x, y), (vx, vy), (cx, _) = data
    w = pd.Series(np.linspace(0.5, 2, 500))
    weighted = fitted("lgb", data, wgt=w)
    direct = tf.lgb_model(x, y, vx, vy, PARAMS["lgb"], wgt=w)
    np.testing.assert_array_equal(weighted.predict(cx), direct.predict_proba(cx)[:, 1])
    with pytest.raises(TypeError, match=r"^Velmora\.Model\.Treeforge\.XGBoostModel\.fit\(\) got multiple values "
                                        r"for keyword argument 'base_margin'$"):
        fitted("xgb", data, base_margin=np.zeros(500))
    with pytest.raises(TypeError, match="unexpected keyword argument 'wgt'"):
        fitted("xgb", data, wgt=w)


@pytest.mark.parametrize("model_type, shown", [("LGB", "'LGB'"), (None, "None"), ("", "''"), ("lightgbm", "'lightgbm'")])
def test_constructor_refuses_other_model_types(model_type, shown):
    with pytest.raises(ValueError) as err:
        GBM(model_type, {})
    assert str(err.value) == "model_type must be 'lgb' or 'xgb', got: " + shown


def test_constructor_needs_the_library(monkeypatch):
    monkeypatch.setitem(sys.modules, "xgboost", None)
    with pytest.raises(ImportError, match=r"^xgboost is required\. Install with: pip install xgboost>=1\.7\.0$"):
        GBM("xgb", {})
    assert isinstance(GBM("lgb", {})._model, tf.LightGBMModel)


class XgbLgbThing:
    pass


class Plain:
    pass


@pytest.mark.parametrize("estimator, expected", [
    (lgb.LGBMClassifier(), "lgb"), (xgb.XGBClassifier(), "xgb"), (XgbLgbThing(), "xgb"),
])
def test_detect_model_type(estimator, expected):
    assert GBM._detect_model_type(estimator) == expected


def test_detect_model_type_refuses_other_classes():
    with pytest.raises(ValueError) as err:
        GBM._detect_model_type(Plain())
    assert str(err.value) == "cannot infer model_type from 'Plain'; pass model_type='lgb' or 'xgb' explicitly"


@pytest.mark.parametrize("lib", LIBS)
def test_from_fitted_adopts_a_bare_classifier_from_a_plain_pickle(lib, data, tmp_path):
    _, _, (cx, _) = data
    trained = fitted(lib, data)
    path = tmp_path / "old.pkl"
    with open(path, "wb") as f:
        pickle.dump(trained._model.model, f)
    estimator = utils.load_model(str(path))
    for model_type in (None, ""):
        adopted = GBM.from_fitted(estimator, model_type=model_type)
        assert adopted.model_type == lib and adopted._model.model is estimator
        assert adopted.params == estimator.get_params()
        assert adopted._model.feature_names_ == FEATURES
        np.testing.assert_array_equal(adopted.predict(cx), trained.predict(cx))
        np.testing.assert_array_equal(adopted.get_base_margin(cx), trained.get_base_margin(cx))
    assert GBM.from_fitted(trained._model, params={"k": 1}).params == {"k": 1}


def test_from_fitted_special_inputs(data):
    model = fitted("lgb", data)
    assert GBM.from_fitted(model, model_type="xgb", params={}) is model
    for empty in (None, tf.LightGBMModel({})):
        with pytest.raises(ValueError, match=r"^from_fitted received an unfitted / empty model$"):
            GBM.from_fitted(empty)

    class Sub(GBM):
        pass

    assert type(Sub.from_fitted(model._model)) is Sub

    # An estimator with names but no feature_names_in_ gets one; the wrapper keeps the list.
    legacy = XgbLgbThing()
    legacy.feature_name_ = ["p", "q"]
    adopted = GBM.from_fitted(legacy, model_type="lgb")
    assert adopted.params == {} and adopted._model.feature_names_ == ["p", "q"]
    assert legacy.feature_names_in_.dtype == object and list(legacy.feature_names_in_) == ["p", "q"]

    bare = Plain()
    adopted = GBM.from_fitted(bare, model_type="xgb")
    assert adopted._model.feature_names_ is None and vars(bare) == {}


def test_attribute_delegation(data):
    _, _, (cx, _) = data
    model = fitted("lgb", data)
    estimator = model._model.model
    assert model.predict_proba == estimator.predict_proba and model.get_params() == estimator.get_params()
    assert model.n_features_in_ == 3

    # feature_names_in_ falls back on the wrapper's names when the estimator has none.
    on_array = fitted("xgb", [(d[0].to_numpy(), d[1]) for d in data])
    assert not hasattr(on_array._model.model, "feature_names_in_")
    assert not hasattr(on_array, "feature_names_in_")
    on_array._model.feature_names_ = ["a", "b", "c"]
    names = on_array.feature_names_in_
    assert names.dtype == object and list(names) == ["a", "b", "c"]

    setattr(estimator, "__", 1)
    setattr(estimator, "___", 1)
    for missing in ("no_such_thing", "__array__", "__", "___"):
        with pytest.raises(AttributeError) as err:
            getattr(model, missing)
        assert err.value.args == (missing,)
    with pytest.raises(AttributeError):
        GBM("lgb", {}).predict_proba


@pytest.mark.parametrize("lib", LIBS)
def test_pickle_copy_and_subclass(lib, data):
    _, _, (cx, _) = data
    model = fitted(lib, data)
    p = model.predict(cx)
    for twin in (pickle.loads(pickle.dumps(model)), copy.copy(model), copy.deepcopy(model)):
        assert type(twin) is GBM and twin.model_type == lib
        np.testing.assert_array_equal(twin.predict(cx), p)
    wrapper = pickle.loads(pickle.dumps(model._model))
    np.testing.assert_array_equal(wrapper.predict(cx), p)

    class Shifted(GBM):
        @staticmethod
        def _sigmoid(z):
            return z + 100

    shifted = Shifted.from_fitted(model._model)
    np.testing.assert_allclose(shifted.predict_with_base_margin(cx, 0.0), model.get_base_margin(cx) + 100)


def test_sigmoid_and_unfitted_margin():
    assert GBM._sigmoid(0) == 0.5
    out = GBM._sigmoid([1000, -1000, 0])
    assert out.dtype == np.float64 and out[0] == 1.0 and out[1] == pytest.approx(1.2168e-308, rel=1e-3) and out[1] > 0
    with pytest.raises(RuntimeError, match=r"^model is not fitted yet; call fit\(\) first$"):
        GBM("lgb", {}).predict_with_base_margin(np.zeros((2, 3)), [0, 0])


@pytest.mark.parametrize("fn, text", [
    (GBM.__init__, "(self, model_type, params)"),
    (GBM.from_fitted, "(model, model_type=None, params=None)"),
    (GBM.fit, "(self, x, y, valx, valy, init_score=None, **kwargs)"),
    (GBM.predict_with_base_margin, "(self, x, base_margin, return_prob=True)"),
    (GBM.calibrate, "(self, x, y, method='sigmoid', cv='prefit')"),
    (tf.LightGBMModel.fit, "(self, x, y, valx, valy, wgt=None, init_score=None)"),
    (tf.XGBoostModel.fit, "(self, x, y, valx, valy, sample_weight=None, sample_weight_eval_set=None, base_margin=None)"),
    (tf.XGBoostModel.calibration_curve, "(self, x, y, n_bins=10)"),
    (tf.LightGBMModel.get_feature_importance, "(self, importance_type='gain')"),
    (tf.lgb_model, "(x, y, valx, valy, params_dict, wgt=None, init_score=None)"),
    (tf.lgbm_quick_train, "(train_data, validation_data, x, y, params, wgt_col=None, cat_x_train=None)"),
])
def test_signatures(fn, text):
    assert str(inspect.signature(fn)) == text


def test_model_file_docs_warn_about_trusted_sources():
    for method in (GBM.load, tf.LightGBMModel.load, tf.XGBoostModel.load, GBM.from_fitted):
        assert "trusted source" in method.__doc__


@pytest.mark.parametrize("lib", LIBS)
def test_a_refused_calibration_keeps_the_fitted_model(lib, data):
    model = fitted(lib, data)
    booster = model._model.model
    _, _, (cx, cy) = data
    bad = cx.assign(b=cx["b"].astype(object))
    bad.loc[3, "b"] = "n/a"
    with pytest.raises(TypeError, match=r"^column 'b' is not numeric \(dtype object\)$"):
        model.calibrate(bad, cy)
    assert model._model.model is booster
    np.testing.assert_array_equal(model.predict(cx), booster.predict_proba(cx)[:, 1])


@pytest.mark.parametrize("lib", LIBS)
def test_categorical_features_stay_the_libraries_own(lib, data):
    (x, y), (vx, vy), (cx, _) = data
    def cat(d):
        return d.assign(c=pd.Categorical(d["c"].map({0.0: "p", 1.0: "q", 2.0: "r", 3.0: "s"}),
                                         categories=["p", "q", "r", "s"]))
    params = dict(PARAMS[lib], **({"enable_categorical": True, "tree_method": "hist"} if lib == "xgb" else {}))
    model = GBM(lib, params).fit(cat(x), y, cat(vx), vy)
    assert model.predict(cat(cx)).shape == (len(cx),)


@pytest.mark.parametrize("fit", ["GradientBoostingModel.fit", "lgb_model"])
def test_a_categorical_of_bools_is_read_as_categories_in_every_frame(fit, data):
    # Categories of bools are no numbers: read as categories in the training and the validation frame alike
    # (read as numbers in one and as categories in the other, LightGBM refuses the pair: "train and valid
    # dataset categorical_feature do not match"), they train as the same categories of texts do.
    (x, y), (vx, vy), (cx, _) = data

    def bools(d):
        return d.assign(c=pd.Categorical(d["c"] > 1.5))

    def texts(d):
        return d.assign(c=pd.Categorical((d["c"] > 1.5).map(str), categories=["False", "True"]))

    def scores(kind):
        if fit == "lgb_model":
            model = tf.lgb_model(kind(x), y, kind(vx), vy, dict(PARAMS["lgb"], eval_metric="auc"))
            return model.predict_proba(kind(cx))[:, 1]
        return GBM("lgb", PARAMS["lgb"]).fit(kind(x), y, kind(vx), vy).predict(kind(cx))

    np.testing.assert_array_equal(scores(bools), scores(texts))


@pytest.mark.parametrize("lib", LIBS)
def test_categories_that_hold_no_number_are_refused_unless_xgboost_reads_their_codes(lib, data):
    # A cut's intervals reached the libraries, which refused them in their own words ("train and valid dataset
    # categorical_feature do not match.", "DataFrame.dtypes for data must be int, float, bool or category"); told
    # to take categorical features, XGBoost reads each category by its code and trains on them.
    (x, y), (vx, vy), (cx, _) = data
    def cut(d):
        return d.assign(c=pd.cut(d["c"], [-1, 0.5, 1.5, 2.5, 3.5]))
    model = GBM(lib, PARAMS[lib])
    with pytest.raises(TypeError, match=r"^column 'c' is not numeric \(dtype category\)$"):
        model.fit(cut(x), y, cut(vx), vy)
    assert model._model.model is None
    if lib == "xgb":
        # XGBoost's releases before 3 train on them; its newest take texts and integers only, and the column is
        # then refused by name.
        model = GBM(lib, dict(PARAMS[lib], enable_categorical=True, tree_method="hist"))
        try:
            model.fit(cut(x), y, cut(vx), vy)
        except TypeError as e:
            assert str(e) == "column 'c' is not numeric (dtype category)"
            assert model._model.model is None
        else:
            assert model.predict(cut(cx)).shape == (len(cx),)
        # Fitted on categories of texts, it is scored on a cut's intervals by their codes where its release takes
        # them, and refuses them by name where its release does not (it answered in its own words).
        def texts(d):
            return d.assign(c=pd.cut(d["c"], [-1, 0.5, 1.5, 2.5, 3.5], labels=["p", "q", "r", "s"]))
        model = GBM(lib, dict(PARAMS[lib], enable_categorical=True, tree_method="hist")).fit(texts(x), y, texts(vx), vy)
        try:
            p = model.predict(cut(cx))
        except TypeError as e:
            assert str(e) == "column 'c' is not numeric (dtype category)"
        else:
            assert p.shape == (len(cx),)


def test_xgboost_training_refuses_infinite_validation_features_by_name(data):
    (x, y), (vx, vy), (cx, _) = data
    bad = vx.copy()
    bad.loc[7, "a"] = -np.inf
    model = GBM("xgb", PARAMS["xgb"])
    with pytest.raises(ValueError, match=r"^column 'a' holds infinite values$"):
        model.fit(x, y, bad, vy)
    assert model._model.model is None
    # Scoring takes infinities as LightGBM's training does.
    scored = cx.copy()
    scored.loc[2, "b"] = np.inf
    assert np.isfinite(fitted("xgb", data).predict(scored)).all()
    # An infinity that XGBoost is told to read as missing trains.
    bad.loc[7, "a"] = np.inf
    model = GBM("xgb", dict(PARAMS["xgb"], missing=np.inf)).fit(x, y, bad, vy)
    assert model.predict(vx).shape == (len(vx),)


# Targets a calibration refuses with the shared target message: (make from the 0/1 target, type, message).
TARGET_RULE = ": it must hold 1 for a bad and 0 for a good"
BAD_CALIBRATION_TARGETS = {
    "2 present": (lambda y: y.where(y.index != 3, 2), ValueError,
                  "target column 'bad' holds values other than 0 and 1" + TARGET_RULE),
    "text cell": (lambda y: y.astype(object).where(y.index != 3, "x"), TypeError,
                  r"target column 'bad' is not numeric \(dtype object\)" + TARGET_RULE),
    "dates": (lambda y: pd.Series(pd.to_datetime(y, unit="D"), name="bad"), TypeError,
              r"target column 'bad' is not numeric \(dtype datetime64\[\w+\]\)" + TARGET_RULE),
    "texts 0/1": (lambda y: y.astype(str), TypeError,
                  r"target column 'bad' is not numeric \(dtype (object|str)\)" + TARGET_RULE),
    "1/2": (lambda y: y + 1, ValueError, "target column 'bad' holds values other than 0 and 1" + TARGET_RULE),
    "one missing": (lambda y: y.astype(float).where(y.index != 3), ValueError,
                    "target column 'bad' holds missing values" + TARGET_RULE),
    # No map from the scores to the bads' share is fitted on one class (scikit-learn 1.5 fitted a constant).
    "one class": (lambda y: y * 0, ValueError,
                  r"target column 'bad' has only one class: a calibration needs both bads \(1\) and goods \(0\)"),
}
MODEL_KINDS = {
    "LightGBMModel": lambda: tf.LightGBMModel(PARAMS["lgb"]),
    "XGBoostModel": lambda: tf.XGBoostModel(PARAMS["xgb"]),
    "GradientBoostingModel lgb": lambda: GBM("lgb", PARAMS["lgb"]),
    "GradientBoostingModel xgb": lambda: GBM("xgb", PARAMS["xgb"]),
}


def held_estimator(model):
    return model._model.model if isinstance(model, GBM) else model.model


@pytest.mark.parametrize("target", BAD_CALIBRATION_TARGETS)
@pytest.mark.parametrize("kind", MODEL_KINDS)
def test_a_bad_calibration_target_is_refused_before_the_model_changes(kind, target, data):
    (x, y), (vx, vy), (cx, cy) = data
    model = MODEL_KINDS[kind]().fit(x, y, vx, vy)
    estimator, before = held_estimator(model), model.predict(cx)
    make, error, message = BAD_CALIBRATION_TARGETS[target]
    with pytest.raises(error, match=f"^{message}$"):
        model.calibrate(cx, make(cy))
    assert held_estimator(model) is estimator
    np.testing.assert_array_equal(model.predict(cx), before)


@pytest.mark.parametrize("calibrated", [False, True])
@pytest.mark.parametrize("kind", MODEL_KINDS)
def test_a_calibration_that_fails_in_scikit_learn_keeps_the_model(kind, calibrated, data):
    (x, y), (vx, vy), (cx, cy) = data
    model = MODEL_KINDS[kind]().fit(x, y, vx, vy)
    if calibrated:
        model.calibrate(vx, vy)
    estimator, before = held_estimator(model), model.predict(cx)
    with pytest.raises(ValueError):
        model.calibrate(cx, cy, method="no such method")
    assert held_estimator(model) is estimator
    np.testing.assert_array_equal(model.predict(cx), before)


# Each fit reads its training and validation targets through the same door: a refused one leaves the model
# that was fitted before.
@pytest.mark.parametrize("target", ["1/2", "texts 0/1", "one missing"])
@pytest.mark.parametrize("which", ["y", "valy"])
@pytest.mark.parametrize("kind", MODEL_KINDS)
def test_a_bad_training_target_is_refused_before_the_model_changes(kind, which, target, data):
    (x, y), (vx, vy), (cx, _) = data
    model = MODEL_KINDS[kind]().fit(x, y, vx, vy)
    estimator, before = held_estimator(model), model.predict(cx)
    make, error, message = BAD_CALIBRATION_TARGETS[target]
    with pytest.raises(error, match=f"^{message}$"):
        model.fit(x, make(y), vx, vy) if which == "y" else model.fit(x, y, vx, make(vy))
    assert held_estimator(model) is estimator
    np.testing.assert_array_equal(model.predict(cx), before)



# A target handed over as a frame of one column calibrates as that column, on every scikit-learn release.
@pytest.mark.filterwarnings("ignore::sklearn.exceptions.DataConversionWarning")
@pytest.mark.parametrize("kind", MODEL_KINDS)
def test_a_calibration_target_of_one_column_frame_is_that_column(kind, data):
    (x, y), (vx, vy), (cx, cy) = data
    as_column = MODEL_KINDS[kind]().fit(x, y, vx, vy).calibrate(vx, vy)
    as_frame = MODEL_KINDS[kind]().fit(x, y, vx, vy).calibrate(vx, vy.to_frame())
    np.testing.assert_array_equal(as_frame.predict(cx), as_column.predict(cx))


@pytest.mark.parametrize("rows", [2, 3, 4, 6, 8])
def test_calibration_of_a_fitted_model_on_a_few_rows(data, rows):
    # With scikit-learn's frozen estimators the calibration split a few rows into its default
    # five folds: "Cannot have number of splits n_splits=5 greater than the number of samples",
    # and up to 8 rows "n_splits=5 cannot be greater than the number of members in each class".
    model = fitted("lgb", data)
    _, _, (cx, cy) = data
    x = cx.iloc[:rows]
    y = pd.Series([1, 0, 0, 1, 1, 0, 0, 1][:rows], name="bad")
    raw = model.predict(x)
    assert model.calibrate(x, y) is model
    # The fitted model's scores of those rows mapped by one sigmoid fitted on them, as cv="prefit" maps them
    # (newer releases fit it on the scores' log-odds).
    from sklearn.calibration import _SigmoidCalibration
    calibrated = model.predict(x)
    fits = [np.allclose(calibrated, _SigmoidCalibration().fit(r, y.to_numpy()).predict(r), rtol=1e-9)
            for r in (raw, np.log(raw / (1 - raw)))]
    assert any(fits)


@pytest.mark.parametrize("lib", LIBS)
@pytest.mark.parametrize("method", ["sigmoid", "isotonic"])
def test_calibration_on_a_sample_the_folds_accept_is_scikit_learns_own(lib, method, data):
    # Only a sample too small for the library's default folds is calibrated otherwise: any other
    # keeps the library's calibrator and its probabilities to the last bit.
    model = fitted(lib, data)
    _, (vx, vy), (cx, _) = data
    booster = model._model.model
    try:
        from sklearn.frozen import FrozenEstimator
        reference = CalibratedClassifierCV(FrozenEstimator(booster), method=method).fit(vx, vy)
    except ImportError:
        reference = CalibratedClassifierCV(booster, method=method, cv="prefit").fit(vx, vy)
    model.calibrate(vx, vy, method=method)
    assert model._model.model.cv == reference.cv
    np.testing.assert_array_equal(model.predict(cx), reference.predict_proba(cx)[:, 1])


def _two_levels(x):
    return x.set_axis(pd.MultiIndex.from_tuples([(c, "v") for c in x.columns]), axis=1)


# XGBoost joins two-level labels into names of its own ("a v") when it trains, and refuses them in its own
# words ("feature_names mismatch") when a model fitted on plain labels scores them: each call refuses such a
# frame by its argument's name before the library sees it. (arg, call of the fitted model and the data.)
XGB_LEVELLED = {
    "xgb_model": ("x", lambda m, d: tf.xgb_model(_two_levels(d[0][0]), d[0][1], d[1][0], d[1][1], PARAMS["xgb"])),
    "xgb_model valx": ("valx", lambda m, d: tf.xgb_model(d[0][0], d[0][1], _two_levels(d[1][0]), d[1][1],
                                                         PARAMS["xgb"])),
    "fit": ("x", lambda m, d: m.fit(_two_levels(d[0][0]), d[0][1], d[1][0], d[1][1])),
    "predict": ("x", lambda m, d: m.predict(_two_levels(d[2][0]))),
    "calibrate": ("x", lambda m, d: m.calibrate(_two_levels(d[2][0]), d[2][1])),
    "brier_score": ("x", lambda m, d: m.brier_score(_two_levels(d[2][0]), d[2][1])),
    "roc_auc": ("x", lambda m, d: m.roc_auc(_two_levels(d[2][0]), d[2][1])),
    "calibration_curve": ("x", lambda m, d: m.calibration_curve(_two_levels(d[2][0]), d[2][1])),
}


@pytest.mark.parametrize("call", XGB_LEVELLED)
def test_xgboost_refuses_two_level_columns_by_name(call, data):
    model = fitted("xgb", data)._model
    estimator = model.model
    arg, run = XGB_LEVELLED[call]
    message = f"the columns of {arg} have 2 levels (a MultiIndex): XGBoost takes feature names of one level"
    with pytest.raises(ValueError, match=r"^" + re.escape(message) + "$"):
        run(model, data)
    assert model.model is estimator


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize("lib", LIBS)
def test_an_adopted_model_fitted_on_categories_of_numbers_scores_them_as_categories(lib, data):
    # A classifier that its library fitted on a categorical feature of numbers (LightGBM's categorical splits,
    # XGBoost's enable_categorical) reads that feature as categories: scoring it as the float column of its
    # values met LightGBM's refusal of mismatched categorical features, and XGBoost read each value as a code.
    (x, y), _, (cx, cy) = data
    # Categories whose codes (0 to 3) are not their values: XGBoost reads a number as a category's code.
    # XGBoost's newest releases take integer categories only.
    kinds = pd.CategoricalDtype([5, 15, 25, 35])
    given, scored = (d.assign(c=(d["c"] * 10 + 5).astype("int64").astype(kinds)) for d in (x, cx))
    kept = scored.copy()
    if lib == "lgb":
        estimator = lgb.LGBMClassifier(n_estimators=10, num_leaves=7, n_jobs=1, verbose=-1, random_state=5)
    else:
        estimator = xgb.XGBClassifier(n_estimators=10, max_depth=3, n_jobs=1, random_state=5,
                                      enable_categorical=True, tree_method="hist")
    estimator.fit(given, y)
    want = estimator.predict_proba(scored)[:, 1]
    adopted = GBM.from_fitted(estimator)
    np.testing.assert_allclose(adopted.predict(scored), want)
    np.testing.assert_allclose(adopted._model.predict(scored), want)
    margin = estimator.predict(scored, **({"raw_score": True} if lib == "lgb" else {"output_margin": True}))
    np.testing.assert_allclose(adopted.get_base_margin(scored), margin)
    assert adopted.roc_auc(scored, cy) == pytest.approx(roc_auc_score(cy, want))
    adopted.calibrate(scored, cy)
    np.testing.assert_allclose(adopted.predict(scored), prefit_reference(estimator, scored, cy).predict_proba(
        scored)[:, 1])
    pd.testing.assert_frame_equal(scored, kept)
