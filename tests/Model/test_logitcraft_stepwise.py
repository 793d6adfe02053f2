import logging
import re

import numpy as np
import pandas as pd
import pytest

from Velmora.Model import Logitcraft as lc
from Velmora.Model.Logitcraft import LRMaster, compute_aic, compute_bic

LOGGER = "Velmora.Model.Logitcraft"
STRONG = ["s1", "s2"]
NOISE = ["n1", "n2", "n3"]


@pytest.fixture(scope="module")
def frame():
    # Two strong features (s1 the stronger) and three pure noise columns: with 4000 rows
    # every direction selects exactly the strong pair on AIC and on BIC.
    rng = np.random.default_rng(2024)
    n = 4000
    df = pd.DataFrame(rng.normal(size=(n, 5)), columns=["n1", "s2", "n2", "s1", "n3"])
    logit = -0.5 + 1.5 * df["s1"] - 0.8 * df["s2"]
    df["bad"] = (rng.random(n) < 1 / (1 + np.exp(-logit))).astype(int)
    return df


def candidates(df):
    return [c for c in df.columns if c != "bad"]


def messages(caplog):
    return [r.getMessage() for r in caplog.records if r.name == LOGGER]


@pytest.mark.parametrize("direction", ["forward", "backward", "both"])
@pytest.mark.parametrize("criterion", ["aic", "bic"])
def test_selection_finds_the_strong_pair(frame, direction, criterion):
    master = LRMaster()
    names = candidates(frame)
    selected = master.stepwise_selection(frame, names, "bad", criterion=criterion,
                                         direction=direction, verbose=False)
    assert sorted(selected) == STRONG and names == candidates(frame)
    if direction == "forward":
        assert selected == ["s1", "s2"]  # the stronger feature enters first
    assert master.varlist is selected and master.tgt_name == "bad" and master._data is frame
    assert list(master.model.feature_names_in_) == selected


@pytest.mark.parametrize(
    "criterion, label, score_fn",
    [("aic", "AIC", compute_aic), ("AIC", "AIC", compute_aic), ("bic", "BIC", compute_bic),
     ("Bic", "BIC", compute_bic)],
)
def test_criterion_any_case_scores_and_logs_alike(frame, caplog, criterion, label, score_fn):
    caplog.set_level(logging.INFO, logger=LOGGER)
    master = LRMaster()
    master.stepwise_selection(frame, candidates(frame), "bad", criterion=criterion, direction="forward")
    lines = messages(caplog)
    assert lines[0].startswith("[Step 1] ADD 's1', " + label + "=")
    assert re.fullmatch(r"\[Step 2\] ADD 's2', " + label + r"=\d+\.\d{4}", lines[1])
    assert lines[-1] == "Stepwise selection complete. Selected 2 features."
    assert len(lines) == 3
    # The last ADD score is the criterion of the final model (same features, same fit).
    final = score_fn(master.model, frame[master.varlist], frame["bad"])
    assert lines[1].endswith(f"{label}={final:.4f}")


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"criterion": "aicc"}, "criterion must be 'aic' or 'bic', got 'aicc'"),
        ({"criterion": None}, "criterion must be 'aic' or 'bic', got None"),
        ({"direction": "Both"}, "direction must be 'forward', 'backward' or 'both', got 'Both'"),
        ({"direction": "stepwise"}, "direction must be 'forward', 'backward' or 'both', got 'stepwise'"),
    ],
)
def test_unknown_criterion_or_direction_is_refused(frame, caplog, kwargs, message):
    caplog.set_level(logging.INFO, logger=LOGGER)
    master = LRMaster()
    with pytest.raises(ValueError, match=re.escape(message)):
        master.stepwise_selection(frame, candidates(frame), "bad", **kwargs)
    assert master.varlist is None and master.model is None and messages(caplog) == []


def test_both_starts_by_removing(frame, caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    LRMaster().stepwise_selection(frame, candidates(frame), "bad")
    lines = messages(caplog)
    # Starting full, the first iterations only remove (the pool is empty), one per step.
    assert [line.split("'")[0] for line in lines[:3]] == ["[Step 1] REMOVE ", "[Step 2] REMOVE ", "[Step 3] REMOVE "]
    assert lines[-1] == "Stepwise selection complete. Selected 2 features."


def test_ties_go_to_the_earlier_candidate(frame):
    df = frame.assign(copy_s1=frame["s1"])
    selected = LRMaster().stepwise_selection(df, ["copy_s1", "s1", "s2"], "bad", direction="forward",
                                             verbose=False)
    assert selected[0] == "copy_s1" and "s1" not in selected


def test_backward_keeps_at_least_one_feature(frame):
    selected = LRMaster().stepwise_selection(frame, NOISE, "bad", direction="backward", verbose=False)
    assert len(selected) == 1


@pytest.mark.parametrize("direction", ["backward", "both"])
def test_max_iter_zero_keeps_the_whole_list(frame, direction):
    names = candidates(frame)
    master = LRMaster()
    selected = master.stepwise_selection(frame, names, "bad", direction=direction, max_iter=0, verbose=False)
    assert selected == names and selected is not names
    assert list(master.model.feature_names_in_) == names


def test_failing_candidates_are_skipped_only_in_trials(frame):
    names = ["missing", "s1", "s2"]
    selected = LRMaster().stepwise_selection(frame, names, "bad", direction="forward", verbose=False)
    assert selected == ["s1", "s2"]
    with pytest.raises(KeyError):
        LRMaster().stepwise_selection(frame, names, "bad", direction="backward", verbose=False)
    with pytest.raises(TypeError):
        LRMaster().stepwise_selection(frame, ["s1"], "bad", max_iter=2.5, verbose=False)


def test_interrupt_is_not_swallowed(frame, monkeypatch):
    def interrupted(*args):
        raise KeyboardInterrupt

    master = LRMaster()
    master.stepwise_selection(frame, ["s1", "s2"], "bad", direction="forward", verbose=False)
    monkeypatch.setattr(lc, "compute_aic", interrupted)
    with pytest.raises(KeyboardInterrupt):
        master.stepwise_selection(frame, ["s1", "s2"], "bad", direction="forward", verbose=False)
    assert master.varlist == ["s1", "s2"]


def test_standardized_search_leaves_a_scaler_on_the_selection(frame):
    master = LRMaster(standardize=True)
    selected = master.stepwise_selection(frame, candidates(frame), "bad", direction="forward", verbose=False)
    assert selected == ["s1", "s2"]
    assert list(master.standardizer.feature_names_in_) == selected
    expected = master.model.predict_proba(pd.DataFrame(master.standardizer.transform(frame[selected]),
                                                        columns=selected))
    np.testing.assert_array_equal(master.predict_proba(frame), expected)
