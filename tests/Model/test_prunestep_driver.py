"""The multi-round driver (BackwardVariableEliminator) and, on its seeded run, the analyzer."""
import copy
import json
import logging
import pickle

import lightgbm as lgb
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
import xgboost as xgb
from PIL import Image
from sklearn.metrics import roc_auc_score

from Velmora.Model.Prunestep import BackwardEliminationAnalyzer, BackwardVariableEliminator

WEIGHTS = [3.0, 2.0, 1.4, 1.0, 0.7, 0.5]  # s1 strongest ... s6 weakest
VARLIST = ["c1", "s4", "s1", "s6", "s3", "s5", "s2", "c2"]  # c1, c2 constant: never split
XGB_PARAMS = {"max_depth": 2, "nthread": 1, "eta": 0.3}


def make_frame(n, seed):
    rng = np.random.default_rng(seed)
    df = pd.DataFrame({f"s{i + 1}": rng.normal(size=n) for i in range(len(WEIGHTS))})
    df["c1"], df["c2"] = 1.0, -2.0
    logit = sum(w * df[f"s{i + 1}"] for i, w in enumerate(WEIGHTS)) - 1
    df["bad"] = (rng.random(n) < 1 / (1 + np.exp(-logit))).astype(int)
    return df


@pytest.fixture(scope="module")
def frames():
    df = make_frame(1600, 11)
    return df.iloc[:1000].reset_index(drop=True), df.iloc[1000:].reset_index(drop=True)


@pytest.fixture(scope="module")
def seeded_run(frames):
    """XGBoost, threshold 0.99, min_vars 2: every round drops the weakest feature used in a
    split (its cumulative share reaches 1.0) and the features no split used."""
    train, valid = frames
    varlist, params = list(VARLIST), dict(XGB_PARAMS)
    elim = BackwardVariableEliminator(train, varlist, "bad", model_type="xgbm", validation_data=valid)
    records = elim.run(n_rounds=6, varreduct_params=params, num_boost_round=40, min_vars=2)
    return elim, records, varlist, params


def test_seeded_rounds_have_the_known_answer(seeded_run, frames):
    elim, records, varlist, params = seeded_run
    assert elim.get_summary().to_dict("list") == {
        "round": [1, 2, 3, 4], "n_vars_in": [8, 5, 4, 3], "n_vars_out": [5, 4, 3, 2], "vars_removed": [3, 1, 1, 1]}
    assert [r["selected_vars"] for r in records] == [
        ["s1", "s2", "s3", "s4", "s5"], ["s1", "s2", "s3", "s4"], ["s1", "s2", "s3"], ["s1", "s2"]]
    assert all(list(r) == ["round", "n_vars_in", "n_vars_out", "selected_vars", "model", "perf"] for r in records)
    assert elim.get_final_vars() is records[-1]["selected_vars"] and records is elim._results
    # The caller's list and parameter dict are untouched; each round had its own copy.
    assert varlist == VARLIST and params == XGB_PARAMS
    # Each round's perf holds the row of its own model on each dataset.
    train, valid = frames
    inputs = [VARLIST] + [r["selected_vars"] for r in records[:-1]]
    for record, cols in zip(records, inputs):
        assert isinstance(record["model"], xgb.Booster) and list(record["perf"]) == ["mdl", "hd"]
        score = record["model"].predict(xgb.DMatrix(valid[cols]))
        assert record["perf"]["hd"]["AUC"] == pytest.approx(roc_auc_score(valid.bad, score), abs=1e-9)


def test_seeded_run_analysis_and_chart(seeded_run, tmp_path):
    _, records, _, _ = seeded_run
    analyzer = BackwardEliminationAnalyzer(records)
    assert analyzer.results is records
    assert analyzer.get_stable_vars() == ["s1", "s2"] and analyzer.get_stable_vars(1) == ["s1"]
    trend = analyzer.get_perf_trend()
    assert list(trend.columns) == ["round", "IV"] and trend["round"].tolist() == [1, 2, 3, 4]
    assert trend["IV"].tolist() == [r["perf"]["mdl"]["IV"] for r in records]
    auc = analyzer.get_perf_trend("hd", "AUC")["AUC"]
    assert auc.between(0.85, 1).all()

    path = tmp_path / "reduction.png"
    before = plt.get_fignums()
    assert analyzer.plot_var_reduction(save_path=str(path)) is None
    assert plt.get_fignums() == before
    with Image.open(path) as im:
        # 8 x 4 inches at 150 dpi, trimmed to the drawn area.
        assert 1000 < im.size[0] <= 1250 and 450 < im.size[1] <= 650
        pixels = np.asarray(im.convert("L"), dtype=float)
    assert pixels.std() > 5
    # The line's blue (#4C72B0) is drawn.
    rgb = np.asarray(Image.open(path).convert("RGB")).reshape(-1, 3).astype(int)
    assert (np.abs(rgb - [0x4C, 0x72, 0xB0]).sum(axis=1) < 30).sum() > 500


def test_round_messages_are_logged(frames, caplog):
    train, _ = frames
    elim = BackwardVariableEliminator(train, ["s1", "s2", "s3", "c1"], "bad", model_type="XGB")
    with caplog.at_level(logging.INFO):
        elim.run(n_rounds=3.7, varreduct_params=dict(XGB_PARAMS), num_boost_round=10, min_vars=3, ret_perf=0)
    assert [r.getMessage() for r in caplog.records] == [
        "[BackwardVariableEliminator] Round 1/3, vars=4",
        "[BackwardVariableEliminator] Reached min_vars=3, stopping early."]
    assert caplog.records[0].name == "root"
    assert elim._results[0]["perf"] == {} and isinstance(elim._results[0]["model"], xgb.Booster)


@pytest.mark.parametrize("model_type, booster", [("LGBM", lgb.Booster), ("xgbm", xgb.Booster), ("XGB", xgb.Booster)])
def test_model_type_chooses_the_library(frames, model_type, booster):
    elim = BackwardVariableEliminator(frames[0], ["s1", "s2"], "bad", model_type=model_type)
    assert elim.model_type == model_type.lower()
    params = {"num_threads": 1, "verbose": -1} if booster is lgb.Booster else dict(XGB_PARAMS)
    records = elim.run(n_rounds=2, varreduct_params=params, num_boost_round=5, ret_perf=False)
    assert len(records) == 1 and isinstance(records[0]["model"], booster)  # 2 <= min_vars: one round


def test_no_round_and_a_second_run(frames):
    train, valid = frames
    varlist = ["s1", "s2", "s3", "s4"]
    elim = BackwardVariableEliminator(train, varlist, "bad", model_type="xgbm", test_data_dict={})
    assert elim.test_data_dict == {} and elim.get_final_vars() is varlist
    assert elim.run(n_rounds=0) == [] and elim.get_summary().shape == (0, 0)
    first = elim.run(n_rounds=1, varreduct_params=dict(XGB_PARAMS), num_boost_round=10, min_vars=2,
                     monotone_constraints={"s1": -1})
    config = json.loads(first[0]["model"].save_config())
    assert config["learner"]["gradient_booster"]["tree_train_param"]["monotone_constraints"] == "(-1,0,0,0)"
    second = elim.run(n_rounds=1, varreduct_params=dict(XGB_PARAMS), num_boost_round=10, min_vars=2)
    assert second is not first and len(first) == 1 and elim._results is second
    assert second[0]["n_vars_in"] == 4 and varlist == ["s1", "s2", "s3", "s4"]


def test_kwargs_reach_the_round_function(frames):
    train, _ = frames
    elim = BackwardVariableEliminator(train, ["s1", "s2"], "bad")
    with pytest.raises(TypeError, match="unexpected keyword argument 'monotone_constraints'"):
        elim.run(monotone_constraints={"s1": 1})
    with pytest.raises(TypeError, match=r"backward_lgbm\(\) got multiple values for keyword argument 'train_data'"):
        elim.run(train_data=train)
    assert elim._results == []


@pytest.mark.parametrize("where, kw, message", [
    ("init", {"varlist": {"s1"}}, "Argument 'varlist' has incorrect type (expected list, got set)"),
    ("init", {"dep": 1}, "Argument 'dep' has incorrect type (expected str, got int)"),
    ("init", {"model_type": None}, "Argument 'model_type' has incorrect type (expected str, got NoneType)"),
    ("init", {"test_data_dict": []}, "Argument 'test_data_dict' has incorrect type (expected dict, got list)"),
    ("run", {"n_rounds": "5"}, "Argument 'n_rounds' has incorrect type (expected int, got str)"),
    ("run", {"varreduct_params": []}, "Argument 'varreduct_params' has incorrect type (expected dict, got list)"),
    ("run", {"importance_type": None}, "Argument 'importance_type' has incorrect type (expected str, got NoneType)"),
    ("run", {"cum_importance_threshold": None}, "float() argument must be a string or a real number, not 'NoneType'"),
])
def test_declared_types_are_enforced(frames, where, kw, message):
    init = {"train_data": frames[0], "varlist": ["s1"], "dep": "bad"}
    with pytest.raises(TypeError) as err:
        if where == "init":
            BackwardVariableEliminator(**{**init, **kw})
        else:
            BackwardVariableEliminator(**init).run(**kw)
    assert str(err.value) == message


def test_instances_pickle_and_copy(frames):
    elim = BackwardVariableEliminator(frames[0], ["s1"], "bad", validation_data=frames[1])
    clone = pickle.loads(pickle.dumps(elim))
    assert clone.varlist == ["s1"] and clone.model_type == "lgbm" and clone._results == []
    assert copy.copy(elim).train_data is elim.train_data
