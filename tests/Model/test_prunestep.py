"""Module loading and one elimination round (backward_lgbm, backward_xgbm)."""
import logging
import pathlib
import shutil
import subprocess
import sys
import textwrap
import warnings
from collections import OrderedDict

import lightgbm as lgb
import numpy as np
import pandas as pd
import pytest
import xgboost as xgb
from sklearn.metrics import roc_auc_score

import conftest
from Velmora.Model import Prunestep as P

SIGNALS = ["s1", "s2", "s3", "s4"]
VARLIST = ["c1"] + SIGNALS + ["c2"]  # c1, c2 are constant: no split can use them


def make_frame(n, seed):
    rng = np.random.default_rng(seed)
    df = pd.DataFrame({s: rng.normal(size=n) for s in SIGNALS})
    df["c1"], df["c2"] = 1.0, -2.0
    logit = 3.0 * df.s1 + 1.8 * df.s2 + 1.0 * df.s3 + 0.5 * df.s4 - 1.0
    df["bad"] = (rng.random(n) < 1 / (1 + np.exp(-logit))).astype(int)
    return df


@pytest.fixture(scope="module")
def frames():
    return make_frame(800, 3), make_frame(400, 4), make_frame(300, 5)


LIBS = {
    "lgbm": (P.backward_lgbm, lambda: {"num_threads": 1, "verbose": -1, "num_leaves": 4}),
    "xgbm": (P.backward_xgbm, lambda: {"nthread": 1, "max_depth": 2, "eta": 0.3}),
}


def run(lib, train, **kw):
    fn, params = LIBS[lib]
    kw.setdefault("varreduct_params", params())
    kw.setdefault("num_boost_round", 30)
    return fn(train, kw.pop("varlist", list(VARLIST)), "bad", **kw)


def predict(model, frame, cols):
    x = frame[cols]
    return model.predict(xgb.DMatrix(x)) if isinstance(model, xgb.Booster) else model.predict(x)


def own_importance(model):
    """feature -> importance as the booster reports it (gain)."""
    if isinstance(model, xgb.Booster):
        return model.get_score(importance_type="gain")
    return dict(zip(model.feature_name(), model.feature_importance(importance_type="gain")))


def test_loading_names_settings_and_lazy_imports():
    names = [n for n in vars(P) if not n.startswith("__")]
    public = [n for n in names if n in ("backward_lgbm", "backward_xgbm", "BackwardVariableEliminator",
                                        "BackwardEliminationAnalyzer")]
    assert public == ["backward_lgbm", "backward_xgbm", "BackwardVariableEliminator", "BackwardEliminationAnalyzer"]
    for name in ["np", "pd", "matplotlib", "plt", "mticker", "os", "sys", "copy", "logging", "warnings", "functools",
                 "OrderedDict", "Optional", "List", "Dict", "Union", "Any", "Tuple"]:
        assert hasattr(P, name), name
    assert P.BackwardVariableEliminator.__bases__ == (object,)
    assert [m for m in vars(P.BackwardEliminationAnalyzer) if not m.startswith("__") or m == "__init__"] == [
        "__init__", "get_stable_vars", "plot_var_reduction", "get_perf_trend"]
    # Loads without either boosting library or the performance summary, keeps the backend
    # the process chose, and silences warnings process-wide.
    code = ("import sys, warnings, matplotlib; matplotlib.use('pdf')\n"
            "for n in ('lightgbm', 'xgboost', 'Velmora.Eval.Gainsmith'): sys.modules[n] = None\n"
            "import Velmora.Model.Prunestep as p\n"
            "warnings.warn('visible?')\n"
            "print(matplotlib.get_backend(), p.backward_xgbm.__module__)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["pdf", "Velmora.Model.Prunestep"] and out.stderr == ""


@pytest.mark.parametrize("category", [DeprecationWarning, FutureWarning])
def test_a_deprecation_still_fails_a_test_after_loading_silenced_warnings(category):
    # Loading the module silenced warnings process-wide; pytest sets each test's filters anew
    # from the suite's, in which a deprecation is an error at the versions of constraints.txt
    # and is reported at any others.
    if conftest._at_pinned_versions():
        with pytest.raises(category, match="^raised during a call$"):
            warnings.warn("raised during a call", category)
    else:
        with pytest.warns(category, match="^raised during a call$"):
            warnings.warn("raised during a call", category)


def test_a_test_that_loads_the_silencing_modules_first_keeps_its_filters(tmp_path):
    # The suite's conftest loads them before any test: a test importing them itself, run alone,
    # still fails on a warning that its filters make an error.
    shutil.copy(conftest.__file__, tmp_path / "conftest.py")
    (tmp_path / "test_first_load.py").write_text(textwrap.dedent("""
        import warnings

        import pytest


        @pytest.mark.filterwarnings("error:still an error")
        def test_first_load():
            import Velmora.Model.Prunestep
            import Velmora.WOE.Stepforge
            with pytest.raises(UserWarning, match="^still an error$"):
                warnings.warn("still an error", UserWarning)
    """))
    settings = pathlib.Path(conftest.__file__).parents[1] / "pyproject.toml"
    out = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:xdist", "-c", str(settings),
                          "--rootdir", str(tmp_path), "test_first_load.py"],
                         cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stdout + out.stderr


@pytest.mark.parametrize("lib", ["lgbm", "xgbm"])
def test_round_measures_every_dataset_with_the_performance_summary(frames, lib):
    train, valid, test = frames
    before = [f.copy() for f in frames]
    selected, model, perf = run(lib, train, validation_data=valid, test_data_dict={"oot1": test}, nbins=5,
                                cum_importance_threshold=0.9, min_vars=2)
    assert list(perf) == ["mdl", "hd", "oot1"]
    for name, frame in zip(perf, frames):
        entry = perf[name]
        assert type(entry) is dict
        assert entry["index"] == {"mdl": "ins", "hd": "oos", "oot1": "oot"}[name]
        assert entry["N"] == len(frame)
        # The model's own AUC on the dataset, computed independently.
        assert entry["AUC"] == pytest.approx(roc_auc_score(frame.bad, predict(model, frame, VARLIST)), abs=1e-9)
        # Five score bands: the band rates are of the bottom and top 20%.
        assert {"IV", "KS", "Btm20%_TargetRate", "Top20%_TargetRate"} <= set(entry)
        assert entry["IV"] > 0.5 and entry["N_BINS"] <= 5
    for frame, old in zip(frames, before):
        pd.testing.assert_frame_equal(frame, old)
    assert selected[:2] == ["s1", "s2"]


@pytest.mark.parametrize("lib", ["lgbm", "xgbm"])
def test_default_round_runs_with_every_performance_setting(frames, lib):
    train = frames[0]
    selected, model, perf = run(lib, train, fillna=0.5, spec_values=[-999.0], ascending=False, include_missing=False,
                                precision=3, min_bin_prop=0.1, equal_freq=False)
    assert list(perf) == ["mdl"] and perf["mdl"]["index"] == "ins"
    assert perf["mdl"]["AUC"] == pytest.approx(roc_auc_score(train.bad, predict(model, train, VARLIST)), abs=1e-9)


@pytest.mark.parametrize("lib", ["lgbm", "xgbm"])
@pytest.mark.parametrize("threshold, min_vars", [(0.99, 2), (0.9, 1), (0.0, 3), (0.0, 50), (1.5, 1)])
def test_selection_follows_cumulative_importance(frames, lib, threshold, min_vars):
    selected, model = run(lib, frames[0], cum_importance_threshold=threshold, min_vars=min_vars, ret_perf=False)
    imp = own_importance(model)
    ranked = sorted(SIGNALS, key=lambda v: -imp.get(v, 0.0))  # the signals are all used, no ties
    gains = np.array([imp[v] for v in ranked])
    shares = np.cumsum(gains) / gains.sum()
    keep = ranked[:int(np.sum(shares <= threshold))]
    if threshold >= 1:
        keep = ranked + ["c1", "c2"]  # the unused features follow, with a share of 1.0
    if len(keep) < min_vars:
        keep = (ranked + ["c1", "c2"])[:min_vars]
    assert selected[:4] == keep[:4] and sorted(selected[4:]) == sorted(keep[4:])


@pytest.mark.parametrize("lib, expected", [("lgbm", 2), ("xgbm", len(VARLIST))])
def test_no_split_at_all(frames, lib, expected):
    # LightGBM: every share is NaN and min_vars decides; XGBoost: every share is 0.0, all kept.
    params = {"min_data_in_leaf": 10**6, "num_threads": 1, "verbose": -1} if lib == "lgbm" else \
        {"min_child_weight": 1e9, "nthread": 1}
    selected, _ = run(lib, frames[0], varreduct_params=params, min_vars=2, ret_perf=False)
    assert len(selected) == expected
    if lib == "xgbm":
        assert selected == VARLIST  # unused features in varlist order


def test_no_split_importance_table_takes_the_zero_rows_dtypes(frames, monkeypatch):
    # XGBoost scores no feature: its table has no rows and untyped columns. The stacked table keeps
    # the float importance of the zero rows, as pandas 2.2 gives it (with a FutureWarning) and as
    # pandas 3, which counts empty entries in, gives it only when the empty table stays out.
    stacked, concat = [], pd.concat

    def recording_concat(objs, *args, **kwargs):
        out = concat(objs, *args, **kwargs)
        if list(out.columns[:2]) == ["feature", "importance"]:
            stacked.append(out)
        return out

    monkeypatch.setattr(P.pd, "concat", recording_concat)
    with warnings.catch_warnings():
        warnings.simplefilter("error", FutureWarning)
        selected, _ = run("xgbm", frames[0], varreduct_params={"min_child_weight": 1e9, "nthread": 1}, min_vars=2,
                          ret_perf=False)
    [table] = stacked
    assert selected == VARLIST and table["feature"].tolist() == VARLIST
    assert table["importance"].dtype == np.float64 and table["importance"].tolist() == [0.0] * len(VARLIST)
    assert table["cum_importance"].dtype == np.float64 and table["cum_importance"].tolist() == [0.0] * len(VARLIST)
    pd.testing.assert_index_equal(table.index, pd.RangeIndex(len(VARLIST)))


@pytest.mark.parametrize("lib", ["lgbm", "xgbm"])
def test_round_on_the_training_data_alone_keeps_its_summary_typed(frames, lib):
    # The training sample's gains summary is stacked with the empty ones of the absent validation
    # and out-of-time samples, which must not decide the types of the entry's values.
    with warnings.catch_warnings():
        warnings.simplefilter("error", FutureWarning)
        _, _, perf = run(lib, frames[0], nbins=5)
    entry = perf["mdl"]
    assert type(entry["N_BUMP"]) is int and type(entry["N_BINS"]) is int and 0 < entry["N_BINS"] <= 5
    assert all(type(entry[k]) is float for k in ["MIN_RISK_DEP", "MAX_RISK_DEP", "KS_IN_GAINS", "LIFT_IN_GAINS", "IV"])
    assert entry["IV"] > 0.5


def test_xgbm_unused_features_follow_in_varlist_order(frames):
    varlist = ["c2", "s2", "c1", "s1"]
    selected, _ = run("xgbm", frames[0], varlist=varlist, cum_importance_threshold=2.0, min_vars=1, ret_perf=False)
    assert sorted(selected[:2]) == ["s1", "s2"] and selected[2:] == ["c2", "c1"]


@pytest.mark.parametrize("lib, preset", [
    ("lgbm", {"metric": "auc", "seed": 7, "objective": "binary", "boosting_type": "gbdt", "num_threads": 8}),
    ("xgbm", {"eval_metric": "auc", "tree_method": "exact", "booster": "gbtree", "seed": 7,
              "monotone_constraints": {v: 0 for v in VARLIST}}),
])
def test_missing_preset_keys_are_added_to_the_callers_dict(frames, lib, preset):
    first = next(iter(preset))
    own = {"num_threads": 1, "verbose": -1} if lib == "lgbm" else {"nthread": 1}
    caller = {first: "logloss" if lib == "xgbm" else "binary_logloss", **own, "max_depth": 2}
    run(lib, frames[0], varreduct_params=caller, seed=7.9, ret_perf=False)
    expected = {**caller, **{k: v for k, v in preset.items() if k not in caller}}
    assert caller == expected and list(caller)[:len(own) + 2] == [first, *own, "max_depth"]
    assert list(caller)[len(own) + 2:] == [k for k in preset if k not in own and k != first]


def test_monotone_constraints_reach_xgboost(frames):
    train = frames[0]
    params = {"nthread": 1, "max_depth": 2}
    # s1 raises the bad rate; a decreasing constraint on it forces the model the other way.
    _, model = run("xgbm", train, varreduct_params=params, ret_perf=False,
                   monotone_constraints={"s1": -1, "elsewhere": 1})
    assert params["monotone_constraints"] == {"c1": 0, "s1": -1, "s2": 0, "s3": 0, "s4": 0, "c2": 0}
    grid = pd.DataFrame({v: np.zeros(50) for v in VARLIST})
    grid["s1"] = np.linspace(-3, 3, 50)
    assert np.all(np.diff(predict(model, grid, VARLIST)) <= 1e-7)
    # A caller's own monotone_constraints entry wins over the argument.
    params = {"nthread": 1, "max_depth": 2, "monotone_constraints": {"s1": 1}}
    run("xgbm", train, varreduct_params=params, ret_perf=False, monotone_constraints={"s1": -1})
    assert params["monotone_constraints"] == {"s1": 1}


def test_validation_and_test_entries_named_like_the_datasets(frames):
    train, valid, test = frames
    other = test.iloc[:150]
    _, _, perf = run("xgbm", train, validation_data=valid, test_data_dict={"x": other, "hd": test, "mdl": other})
    # hd and mdl keep their places and take the test frames; early stopping still used `valid`.
    assert list(perf) == ["mdl", "hd", "x"]
    assert [(e["index"], e["N"]) for e in perf.values()] == [("ins", 150), ("oos", 300), ("oot", 150)]
    _, _, perf = run("lgbm", train)
    assert list(perf) == ["mdl"]


@pytest.mark.parametrize("lib", ["lgbm", "xgbm"])
def test_a_dataset_that_is_not_a_frame(frames, lib, caplog):
    params = {"nthread": 1}
    with caplog.at_level(logging.WARNING):
        with pytest.raises(TypeError, match="^请提供pandas.DataFrame格式数据$"):
            run(lib, frames[0], varreduct_params=params, test_data_dict={"a": frames[1], "b": frames[2].values})
    assert params == {"nthread": 1}
    assert [r.getMessage() for r in caplog.records] == ["请提供pandas.DataFrame格式数据"]
    with pytest.raises(TypeError, match="^请提供pandas.DataFrame格式数据$"):
        run(lib, frames[0].to_dict())


@pytest.mark.parametrize("kw, arg, expected, got", [
    ({"varlist": set(VARLIST)}, "varlist", "list", "set"),
    ({"dep": None}, "dep", "str", "NoneType"),
    ({"varreduct_params": OrderedDict()}, "varreduct_params", "dict", "collections.OrderedDict"),
    ({"stopping_metric": 1}, "stopping_metric", "str", "int"),
    ({"seed": "1"}, "seed", "int", "str"),
    ({"cum_importance_threshold": "0.9"}, "cum_importance_threshold", "float", "str"),
    ({"test_data_dict": []}, "test_data_dict", "dict", "list"),
    ({"fillna": 1}, "fillna", "float", "int"),
    ({"fillna": np.float64(1.0)}, "fillna", "float", "numpy.float64"),
    ({"spec_values": (1,)}, "spec_values", "list", "tuple"),
    ({"monotone_constraints": [("s1", 1)]}, "monotone_constraints", "dict", "list"),
])
def test_declared_types_are_enforced(frames, kw, arg, expected, got):
    kw = {"varlist": list(VARLIST), "dep": "bad", **kw}
    with pytest.raises(TypeError) as err:
        P.backward_xgbm(frames[0], **kw)
    assert str(err.value) == f"Argument '{arg}' has incorrect type (expected {expected}, got {got})"
    if arg != "monotone_constraints":
        with pytest.raises(TypeError, match=f"'{arg}'"):
            P.backward_lgbm(frames[0], **kw)


@pytest.mark.parametrize("lib, module, message", [
    ("lgbm", "lightgbm", "请安装lightgbm: pip install lightgbm"),
    ("xgbm", "xgboost", "请安装xgboost: pip install xgboost"),
])
def test_missing_library(frames, monkeypatch, lib, module, message):
    monkeypatch.setitem(sys.modules, module, None)
    with pytest.raises(ImportError) as err:
        run(lib, frames[0])
    assert str(err.value) == message and isinstance(err.value.__context__, ImportError)


def test_missing_performance_summary_fails_every_round(frames, monkeypatch):
    monkeypatch.setitem(sys.modules, "Velmora.Eval.Gainsmith", None)
    with pytest.raises(ImportError):
        run("lgbm", frames[0], ret_perf=False)


# --- targets refused before a model is trained or a dataset measured ---------------------------------

_RULE = ": it must hold 1 for a bad and 0 for a good"


def _words(d):
    return d.assign(bad=d["bad"].astype(object).where(d.index != 3, "oops"))


def _missing(d):
    return d.assign(bad=d["bad"].astype(float).where(d.index != 3, np.nan))


@pytest.mark.parametrize("lib", ["lgbm", "xgbm"])
@pytest.mark.parametrize("where, change, error, message", [
    ("train", _words, TypeError, "target column 'bad' is not numeric (dtype object)" + _RULE),
    ("test", _words, TypeError, "target column 'bad' is not numeric (dtype object)" + _RULE),
    ("train", lambda d: d.assign(bad=d["bad"].astype("category")), TypeError,
     "target column 'bad' is not numeric (dtype category)" + _RULE),
    ("train", _missing, ValueError, "target column 'bad' holds missing values" + _RULE),
    ("validation", _missing, ValueError, "target column 'bad' holds missing values" + _RULE),
], ids=["text-train", "text-test", "category-train", "missing-train", "missing-validation"])
def test_a_target_the_round_cannot_take_is_refused_by_name(frames, lib, where, change, error, message):
    # The libraries' texts: XGBoost's "could not convert string to float: 'oops'" and, for a
    # missing target, an XGBoostError with its C++ source line; LightGBM's "pandas dtypes must be
    # int, float or bool." (also for a categorical target), and it trained on a missing target.
    # A text target of a measured dataset was refused after a performance figure had opened.
    import matplotlib.pyplot as plt

    train, valid, test = frames
    kw = {"validation_data": valid, "test_data_dict": {"t": test}}
    if where == "train":
        train = change(train)
    elif where == "validation":
        kw["validation_data"] = change(valid)
    else:
        kw["test_data_dict"] = {"t": change(test)}
    plt.close("all")
    with pytest.raises(Exception) as err:
        run(lib, train, num_boost_round=5, **kw)
    assert type(err.value) is error and str(err.value) == message
    assert plt.get_fignums() == []


def test_a_missing_target_of_a_measured_dataset_is_left_to_the_summary(frames):
    train, valid, test = frames
    _, _, perf = run("xgbm", train, num_boost_round=5, test_data_dict={"t": _missing(test)})
    assert perf["t"]["N"] == len(test) - 1


def _feature_words(d):
    return d.assign(s2=d["s2"].astype(object).where(d.index != 3, "oops"))


def _infinite(d):
    return d.assign(s3=d["s3"].where(d.index != 3, -np.inf))


@pytest.mark.parametrize("lib, where, change, message", [
    ("lgbm", "test", _feature_words, "column 's2' is not numeric (dtype object)"),
    ("xgbm", "validation", _feature_words, "column 's2' is not numeric (dtype object)"),
    ("xgbm", "validation", _infinite, "column 's3' holds infinite values"),
    ("xgbm", "test", _infinite, "column 's3' holds infinite values"),
])
def test_a_feature_of_any_dataset_the_round_cannot_take_is_refused_before_training(frames, monkeypatch, lib, where,
                                                                                   change, message):
    # A text feature of a measured dataset reached the library only after the model was trained, and XGBoost's
    # data matrix stopped on an infinity with a check failure of its C++ core.
    train, valid, test = frames
    kw = {"validation_data": valid, "test_data_dict": {"t": test}}
    if where == "validation":
        kw["validation_data"] = change(valid)
    else:
        kw["test_data_dict"] = {"t": change(test)}
    trained = []
    module = lgb if lib == "lgbm" else xgb
    real_train = module.train
    monkeypatch.setattr(module, "train", lambda *a, **k: trained.append(1) or real_train(*a, **k))
    with pytest.raises(TypeError if "numeric" in message else ValueError) as err:
        run(lib, train, num_boost_round=5, **kw)
    assert str(err.value) == message
    assert trained == []


def test_lightgbm_rounds_take_infinite_features(frames):
    train, valid, test = frames
    selected, _, perf = run("lgbm", _infinite(train), num_boost_round=5, validation_data=_infinite(valid),
                            test_data_dict={"t": _infinite(test)})
    assert selected and set(perf) == {"mdl", "hd", "t"}


def _features_held_as_objects(d):
    return d.assign(**{c: pd.Series(d[c].tolist(), index=d.index, dtype=object) for c in ("s1", "c2")})


@pytest.mark.parametrize("lib", ["lgbm", "xgbm"])
def test_features_held_as_objects_give_the_plain_frames_round(frames, lib):
    # Both libraries refused them by dtype ("pandas dtypes must be int, float or bool", "DataFrame.dtypes for
    # data must be int, float, bool or category"), in training and in measuring every dataset.
    held = [_features_held_as_objects(f) for f in frames]
    before = [f.copy() for f in held]
    got_vars, got_model, got_perf = run(lib, held[0], num_boost_round=5, validation_data=held[1],
                                        test_data_dict={"t": held[2]})
    want_vars, want_model, want_perf = run(lib, frames[0], num_boost_round=5, validation_data=frames[1],
                                           test_data_dict={"t": frames[2]})
    assert got_vars == want_vars
    np.testing.assert_array_equal(predict(got_model, frames[2], VARLIST), predict(want_model, frames[2], VARLIST))
    pd.testing.assert_frame_equal(pd.DataFrame(got_perf), pd.DataFrame(want_perf))
    for frame, kept in zip(held, before):
        pd.testing.assert_frame_equal(frame, kept)


@pytest.mark.parametrize("lib", ["lgbm", "xgbm"])
@pytest.mark.parametrize("where", ["train_data", "validation_data"])
def test_a_frame_the_model_is_trained_or_stopped_on_needs_rows(frames, lib, where):
    # LightGBM refused an empty frame in its own words, XGBoost with "Constrained features are not a subset of
    # training data feature names".
    train, valid, _ = frames
    kw = {"validation_data": valid.iloc[:0] if where == "validation_data" else valid}
    with pytest.raises(ValueError) as err:
        run(lib, train.iloc[:0] if where == "train_data" else train, num_boost_round=5, **kw)
    assert str(err.value) == f"{where} has no rows"
