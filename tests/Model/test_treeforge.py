"""Training functions, importance tables, lazy library imports and feature-name helpers."""
import inspect
import subprocess
import sys
import tomllib
import types
import warnings
from pathlib import Path

import lightgbm as lgb
import numpy as np
import pandas as pd
import pytest
import xgboost as xgb
from packaging.requirements import Requirement

from Velmora.Model import Treeforge as tf

FEATURES = ["a", "b", "c", "flat"]


@pytest.fixture(scope="module")
def frames():
    rng = np.random.default_rng(7)
    n = 600
    df = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n), "c": rng.integers(0, 4, n).astype(float),
                       "flat": np.ones(n), "w": rng.uniform(0.5, 2.0, n)})
    df["bad"] = (rng.random(n) < 1 / (1 + np.exp(-(1.5 * df.a - df.b + 0.2 * df.c - 1)))).astype(int)
    return df.iloc[:400].reset_index(drop=True), df.iloc[400:].reset_index(drop=True)


def lgb_params(**extra):
    return {"n_estimators": 30, "num_leaves": 7, "learning_rate": 0.1, "n_jobs": 1, "verbose": -1,
            "random_state": 3, "early_stopping_rounds": 5, **extra}


def xgb_params(**extra):
    return {"n_estimators": 30, "max_depth": 3, "learning_rate": 0.1, "n_jobs": 1, "random_state": 3, **extra}


def split(frames):
    tr, va = frames
    return tr[FEATURES], tr.bad, va[FEATURES], va.bad


def test_loading_binds_its_names_and_imports_neither_library():
    for name in ["pd", "np", "load_model", "save_model", "CalibratedClassifierCV", "calibration_curve",
                 "brier_score_loss", "roc_auc_score"]:
        assert hasattr(tf, name)
    from Velmora.Core import utils
    assert tf.save_model is utils.save_model and tf.load_model is utils.load_model
    code = ("import sys, Velmora.Model.Treeforge as t; "
            "print('lightgbm' in sys.modules, 'xgboost' in sys.modules, t.LightGBMModel.__module__)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["False", "False", "Velmora.Model.Treeforge"] and out.stderr == ""


@pytest.mark.parametrize("args, expected", [((), 0), ((5, 0), 32), ((5, 0.5), 16), ((4, 0.3), 11),
                                            ((7, 0.9), 12), ((5, 1.5), -16), ((3,), 0)])
def test_set_num_leaves(args, expected):
    got = tf.set_num_leaves(*args)
    assert got == expected and type(got) is int


@pytest.mark.parametrize("lib, message", [
    ("lightgbm", "lightgbm is required. Install with: pip install lightgbm>=3.3.0"),
    ("xgboost", "xgboost is required. Install with: pip install xgboost>=1.7.0"),
])
def test_missing_library_raises_the_install_hint_and_spares_the_other(monkeypatch, frames, lib, message):
    monkeypatch.setitem(sys.modules, lib, None)
    x, y, vx, vy = split(frames)
    train, other = ((tf.lgb_model, lgb_params()), (tf.xgb_model, xgb_params()))[::1 if lib == "lightgbm" else -1]
    for _ in range(2):
        with pytest.raises(ImportError) as err:
            train[0](x, y, vx, vy, train[1])
        assert str(err.value) == message and isinstance(err.value.__context__, ImportError)
    wrapper = tf.LightGBMModel if lib == "lightgbm" else tf.XGBoostModel
    with pytest.raises(ImportError, match="is required"):
        wrapper({})
    assert other[0](x, y, vx, vy, other[1]).predict_proba(vx).shape == (200, 2)


def test_lgb_model_metric_early_stopping_and_untouched_dict(frames, capfd):
    x, y, vx, vy = split(frames)
    params = lgb_params(metric="auc", eval_metric="binary_error", early_stopping_rounds=20)
    before = dict(params)
    model = tf.lgb_model(x, y, vx, vy, params)
    assert isinstance(model, lgb.LGBMClassifier)
    assert params == before and list(params) == list(before)
    got = model.get_params()
    assert got["metric"] == "auc" and got["early_stopping_rounds"] == 20 and "eval_metric" not in got
    assert set(model.evals_result_["valid_0"]) == {"auc", "binary_error"}
    assert capfd.readouterr().out == ""

    plain = tf.lgb_model(x, y, vx, vy, lgb_params())
    assert "auc" in plain.evals_result_["valid_0"]


def test_lgb_model_stops_early_on_the_validation_set(frames):
    x, y, vx, vy = split(frames)
    model = tf.lgb_model(x, y, vx, vy, lgb_params(n_estimators=300, learning_rate=0.3, early_stopping_rounds=3))
    auc = model.evals_result_["valid_0"]["auc"]
    assert len(auc) < 300 and model.best_iteration_ == int(np.argmax(auc)) + 1


def test_lgb_model_weights_and_init_score_reach_training(frames):
    x, y, vx, vy = split(frames)
    tr = frames[0]
    base = tf.lgb_model(x, y, vx, vy, lgb_params()).predict_proba(vx)[:, 1]
    weighted = tf.lgb_model(x, y, vx, vy, lgb_params(), wgt=tr.w).predict_proba(vx)[:, 1]
    offset = tf.lgb_model(x, y, vx, vy, lgb_params(), init_score=np.full(len(x), 0.5)).predict_proba(vx)[:, 1]
    assert not np.allclose(base, weighted) and not np.allclose(base, offset)


# A third class would train a multiclass model (XGBoost silently) where a binary classifier is asked for.
@pytest.mark.parametrize("train", ["lgb", "xgb"])
@pytest.mark.parametrize("which, label", [("y", "bad"), ("valy", "bad"), ("y", "y")])
def test_a_target_of_three_classes_is_refused_before_fitting(frames, train, which, label):
    x, y, vx, vy = split(frames)
    third = lambda s: s.where(s.index % 10 != 0, 2)  # noqa: E731
    if which == "y":
        y = third(y) if label == "bad" else third(y).to_numpy()
    else:
        vy = third(vy)
    fit, params = (tf.lgb_model, lgb_params()) if train == "lgb" else (tf.xgb_model, xgb_params())
    with pytest.raises(ValueError) as err:
        fit(x, y, vx, vy, params)
    assert str(err.value) == (f"target column '{label}' holds values other than 0 and 1: "
                              "it must hold 1 for a bad and 0 for a good")


# The models' class 1 is the bad one: two labels other than 0 and 1 would train a model whose probability is
# that of whichever label sorts second, so they are refused (before the library sees them), texts of 0 and 1 too.
OTHER_LABELS = {"one-two": (lambda b: b + 1, ValueError,
                            r"target column '{c}' holds values other than 0 and 1: it must hold 1 for a bad and 0 "
                            "for a good"),
                "texts 0 1": (lambda b: b.astype(str).astype(object), TypeError,
                              r"target column '{c}' is not numeric \(dtype (object|str)\): it must hold 1 for a bad and 0 "
                              "for a good")}


@pytest.mark.parametrize("train", ["lgb", "xgb"])
@pytest.mark.parametrize("labels", OTHER_LABELS)
@pytest.mark.parametrize("which", ["y", "valy", "valy beside the training features"])
def test_a_target_of_other_labels_than_0_and_1_is_refused_before_fitting(frames, train, labels, which):
    x, y, vx, vy = split(frames)
    make, error, message = OTHER_LABELS[labels]
    if which == "y":
        y = pd.Series(make(y.to_numpy()), name="y")
    else:
        if which != "valy":
            vx, vy = x, y  # validated on the training features, with a target of its own
        vy = pd.Series(make(vy.to_numpy()), name="valy")
    fit, params = (tf.lgb_model, lgb_params()) if train == "lgb" else (tf.xgb_model, xgb_params())
    with pytest.raises(error, match=f"^{message.format(c=which.split()[0])}$"):
        fit(x, y, vx, vy, params)


LABELS = {"int": lambda b: b, "float": lambda b: b.astype(float), "bool": lambda b: b.astype(bool),
          "bools as objects": lambda b: b.astype(bool).astype(object)}


# LightGBM 4.7 deprecates eval_set for eval_X/eval_y, but its classifier then neither encodes the
# validation labels nor recognises the training pair itself: the new keywords may only carry labels
# that are already 0/1, and the model must be the one an eval_set pair trains (the reference below).
@pytest.mark.filterwarnings("ignore:The argument 'eval_set' is deprecated")
@pytest.mark.parametrize("labels, same_pair, form", [
    ("int", False, "eval_X"), ("float", False, "eval_X"), ("bool", False, "eval_X"),
    ("bools as objects", False, "eval_X"), ("int", True, "eval_set"), ("bools as objects", True, "eval_set"),
])
def test_lgb_model_passes_the_validation_pair_as_the_library_asks(monkeypatch, frames, labels, same_pair, form):
    x, y, vx, vy = split(frames)
    y, vy = (pd.Series(LABELS[labels](s.to_numpy())) for s in (y, vy))
    if same_pair:
        vx, vy = x, y
    takes_eval_x = "eval_X" in inspect.signature(lgb.LGBMClassifier.fit).parameters
    seen = []

    class Recording(lgb.LGBMClassifier):
        # A classifier that takes eval_X/eval_y, handing them on as the installed LightGBM takes them.
        def fit(self, X, y, *, eval_X=None, eval_y=None, **kwargs):
            seen.append("eval_X" if eval_X is not None else "eval_set" if "eval_set" in kwargs else None)
            if eval_X is not None:
                if takes_eval_x:
                    kwargs.update(eval_X=eval_X, eval_y=eval_y)
                else:
                    kwargs["eval_set"] = list(zip(eval_X, eval_y))
            return super().fit(X, y, **kwargs)

    monkeypatch.setattr(tf, "_get_lgb", lambda: types.SimpleNamespace(
        LGBMClassifier=Recording, early_stopping=lgb.early_stopping, log_evaluation=lgb.log_evaluation))
    params = lgb_params(n_estimators=60, learning_rate=0.3, early_stopping_rounds=3)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        model = tf.lgb_model(x, y, vx, vy, params)
    assert seen == [form]
    if form == "eval_X":
        assert not [w for w in caught if "eval_set" in str(w.message)]
    # The reference reads the plain columns of the labels (bools held as objects as bools), the pair kept.
    ry = y.infer_objects()
    rvy = ry if same_pair else vy.infer_objects()
    reference = lgb.LGBMClassifier(**params).fit(
        x, ry, eval_set=[(vx, rvy)], eval_metric="auc",
        callbacks=[lgb.early_stopping(3, verbose=False), lgb.log_evaluation(0)])
    assert model.best_iteration_ == reference.best_iteration_ and model.evals_result_ == reference.evals_result_
    np.testing.assert_array_equal(model.predict_proba(vx), reference.predict_proba(vx))


def test_lgb_model_makes_no_deprecated_call(frames):
    x, y, vx, vy = split(frames)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tf.lgb_model(x, y, vx, vy, lgb_params())
    assert [str(w.message) for w in caught if issubclass(w.category, (DeprecationWarning, FutureWarning))] == []


@pytest.mark.parametrize("train, params, error", [
    ("lgb", {"n_estimators": 5, "verbose": -1}, KeyError),
    ("lgb", None, AttributeError),
    ("xgb", None, AttributeError),
])
def test_training_errors(frames, train, params, error):
    x, y, vx, vy = split(frames)
    with pytest.raises(error):
        (tf.lgb_model if train == "lgb" else tf.xgb_model)(x, y, vx, vy, params)


@pytest.mark.parametrize("metric, best", [("auc", np.argmax), ("logloss", np.argmin), ("error", np.argmin)])
def test_xgb_model_early_stopping_watches_the_metric_asked_for(frames, metric, best):
    x, y, vx, vy = split(frames)
    params = xgb_params(n_estimators=200, learning_rate=0.3, eval_metric=metric, early_stopping_rounds=4)
    before = dict(params)
    model = tf.xgb_model(x, y, vx, vy, params)
    assert isinstance(model, xgb.XGBClassifier) and params == before
    history = model.evals_result()["validation_0"]
    assert list(history) == [metric] and model.get_params()["eval_metric"] == metric
    curve = history[metric]
    assert len(curve) < 200 and model.best_iteration == int(best(curve))


def test_xgb_model_without_early_stopping_and_with_weights(frames):
    x, y, vx, vy = split(frames)
    tr, va = frames
    plain = tf.xgb_model(x, y, vx, vy, xgb_params())
    assert len(plain.evals_result()["validation_0"]["logloss"]) == 30
    weighted = tf.xgb_model(x, y, vx, vy, xgb_params(), sample_weight=tr.w, sample_weight_eval_set=[va.w])
    margin = tf.xgb_model(x, y, vx, vy, xgb_params(), base_margin=np.full(len(x), 0.5))
    for other in (weighted, margin):
        assert not np.allclose(plain.predict_proba(vx), other.predict_proba(vx))


def test_xgb_model_trained_from_a_margin_keeps_a_neutral_intercept(frames):
    # The margin replaces the intercept in training, so the model's own raw score must be its
    # trees alone for offset + own score to be what it was trained on (as with LightGBM).
    x, y, vx, vy = split(frames)
    margin = np.random.default_rng(1).normal(-0.8, 0.5, len(x))
    params = xgb_params()
    model = tf.xgb_model(x, y, vx, vy, params, base_margin=margin)
    assert model.get_params()["base_score"] == 0.5 and "base_score" not in params
    np.testing.assert_array_equal(model.predict(vx, output_margin=True),
                                  model.predict(vx, output_margin=True, base_margin=np.zeros(len(vx))))
    assert tf.xgb_model(x, y, vx, vy, xgb_params(base_score=0.3), base_margin=margin).get_params()["base_score"] == 0.3
    # A dict taken from a classifier's get_params() holds base_score None, XGBoost's "estimate it".
    estimated = xgb_params(base_score=None)
    assert tf.xgb_model(x, y, vx, vy, estimated, base_margin=margin).get_params()["base_score"] == 0.5
    assert estimated["base_score"] is None
    assert tf.xgb_model(x, y, vx, vy, params).get_params()["base_score"] is None


@pytest.mark.parametrize("lib", ["lgb", "xgb"])
def test_quick_train_reads_the_frames(frames, lib):
    tr, va = frames
    x, y, vx, vy = split(frames)
    if lib == "lgb":
        direct = tf.lgb_model(x, y, vx, vy, lgb_params(), wgt=tr.w)
        quick = tf.lgbm_quick_train(tr, va, FEATURES, "bad", lgb_params(), wgt_col="w", cat_x_train=["c"])
        unweighted = tf.lgbm_quick_train(tr, va, FEATURES, "bad", lgb_params())
        plain = tf.lgb_model(x, y, vx, vy, lgb_params())
    else:
        direct = tf.xgb_model(x, y, vx, vy, xgb_params(), sample_weight=tr.w)
        quick = tf.xgbm_quick_train(tr, va, FEATURES, "bad", "w", xgb_params())
        unweighted = tf.xgbm_quick_train(tr, va, FEATURES, "bad", None, xgb_params())
        plain = tf.xgb_model(x, y, vx, vy, xgb_params())
    np.testing.assert_array_equal(quick.predict_proba(vx), direct.predict_proba(vx))
    np.testing.assert_array_equal(unweighted.predict_proba(vx), plain.predict_proba(vx))
    assert list(tr.columns) == FEATURES + ["w", "bad"]


def test_quick_train_errors(frames):
    tr, va = frames
    with pytest.raises(KeyError, match="nope"):
        tf.lgbm_quick_train(tr, va, ["missing"], "bad", lgb_params(), wgt_col="nope")
    with pytest.raises(TypeError, match="params"):
        tf.xgbm_quick_train(tr, va, FEATURES, "bad", xgb_params())


def test_importance_tables(frames):
    x, y, vx, vy = split(frames)
    lm = tf.lgb_model(x, y, vx, vy, lgb_params())
    table = tf.lgb_varimp(lm)
    assert list(table.columns) == ["feature", "importance"] and list(table.index) == [0, 1, 2, 3]
    assert table.importance.is_monotonic_decreasing and table.feature.iloc[0] == "a"
    gains = dict(zip(lm.booster_.feature_name(), lm.booster_.feature_importance(importance_type="gain")))
    assert dict(zip(table.feature, table.importance)) == gains and gains["flat"] == 0

    xm = tf.xgb_model(x, y, vx, vy, xgb_params())
    table = tf.xgb_varimp(xm)
    assert dict(zip(table.feature, table.importance)) == xm.get_booster().get_fscore()
    assert "flat" not in set(table.feature) and table.importance.is_monotonic_decreasing
    assert list(table.index) == list(range(len(table)))

    stump = tf.xgb_model(x, y, vx, vy, xgb_params(n_estimators=2, min_child_weight=1e9))
    empty = tf.xgb_varimp(stump)
    assert empty.empty and list(empty.columns) == ["feature", "importance"]

    with pytest.raises(AttributeError):
        tf.lgb_varimp(lgb.LGBMClassifier())


# ----- feature-name helpers -------------------------------------------------------------------------

class Bag:
    def __init__(self, **attrs):
        self.__dict__.update(attrs)


class Raising:
    @property
    def feature_names_in_(self):
        raise ValueError("broken")


class Frozen:
    __slots__ = ()


@pytest.mark.parametrize("value, expected", [
    (None, None), ([], None), (np.array([]), None), (5, None),
    (("x", "y"), ["x", "y"]), (np.array(["x"], dtype=object), ["x"]), ((n for n in "pq"), ["p", "q"]),
])
def test_coerce_feature_names(value, expected):
    assert tf._coerce_feature_names(value) == expected


@pytest.mark.parametrize("estimator, expected", [
    (Bag(feature_names_in_=np.array([]), feature_name_=["f1", "f2"]), ["f1", "f2"]),
    (Bag(feature_names_in_=None, feature_names_=("g",)), ["g"]),
    (Bag(booster_=Bag(feature_name=lambda: ["h1"])), ["h1"]),
    (Bag(booster_=Bag(feature_name=lambda: []), get_booster=lambda: Bag(feature_names=["k"])), ["k"]),
    (Bag(booster_=Bag(feature_name=["not", "called"])), None),
    (Bag(get_booster=lambda: 1 / 0), None),
    (xgb.XGBClassifier(), None),
    (object(), None),
])
def test_extract_estimator_feature_names(estimator, expected):
    assert tf._extract_estimator_feature_names(estimator) == expected


def test_extract_from_fitted_classifiers_and_lookup_errors(frames):
    x, y, vx, vy = split(frames)
    for model in (tf.lgb_model(x, y, vx, vy, lgb_params()), tf.xgb_model(x, y, vx, vy, xgb_params())):
        assert list(tf._extract_estimator_feature_names(model)) == FEATURES
    with pytest.raises(ValueError, match="broken"):
        tf._extract_estimator_feature_names(Raising())


def test_ensure_feature_names_in(frames):
    bag = Bag()
    assert tf._ensure_feature_names_in(bag, ["a", "b"]) is None
    assert bag.feature_names_in_.dtype == object and list(bag.feature_names_in_) == ["a", "b"]
    for kept in (Bag(feature_names_in_=None), Bag(feature_names_in_=np.array(["z"]))):
        before = kept.feature_names_in_
        tf._ensure_feature_names_in(kept, ["a"])
        assert kept.feature_names_in_ is before
    untouched = Bag()
    tf._ensure_feature_names_in(untouched, None)
    assert vars(untouched) == {}
    assert tf._ensure_feature_names_in(Frozen(), ["a"]) is None
    # An XGBoost classifier fitted on an array: feature_names_in_ is a read-only property.
    x, y, vx, vy = split(frames)
    model = tf.xgb_model(x.to_numpy(), y, vx.to_numpy(), vy, xgb_params(n_estimators=2))
    tf._ensure_feature_names_in(model, ["a", "b", "c", "flat"])
    assert not hasattr(model, "feature_names_in_")
    with pytest.raises(ValueError, match="broken"):
        tf._ensure_feature_names_in(Raising(), ["a"])


# ----- the XGBoost distribution that installing the package asks for ---------------------------------

ROOT = Path(__file__).resolve().parents[2]


@pytest.mark.parametrize("platform, machine, wanted", [
    ("linux", "x86_64", "xgboost-cpu"), ("linux", "aarch64", "xgboost-cpu"), ("win32", "AMD64", "xgboost-cpu"),
    ("win32", "ARM64", "xgboost-cpu"), ("darwin", "arm64", "xgboost"), ("darwin", "x86_64", "xgboost"),
    ("linux", "ppc64le", "xgboost"), ("win32", "x86", "xgboost"), ("freebsd14", "amd64", "xgboost"),
])
def test_one_xgboost_distribution_per_platform(platform, machine, wanted):
    deps = [Requirement(d) for d in tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["dependencies"]]
    xgboosts = [r for r in deps if r.name in ("xgboost", "xgboost-cpu")]
    assert {str(r.specifier) for r in xgboosts} == {">=2.0"}
    env = {"sys_platform": platform, "platform_machine": machine}
    assert [r.name for r in xgboosts if r.marker is None or r.marker.evaluate(env)] == [wanted]
    pins = dict(line.split("==") for line in (ROOT / "constraints.txt").read_text().splitlines()
                if "==" in line and not line.startswith("#"))
    assert pins["xgboost"] == pins["xgboost-cpu"]
