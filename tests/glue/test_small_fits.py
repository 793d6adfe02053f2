"""Loops of small fits: the BLAS libraries on one thread while they run, the caller's setting
back afterwards (also after a failure), the same results, and no library warning caused by
the package's own calls."""
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.calibration import CalibratedClassifierCV
from sklearn.linear_model import LogisticRegression
from threadpoolctl import threadpool_info, threadpool_limits

from Velmora.Model import Logitcraft as lc
from Velmora.Model import Prunestep as ps
from Velmora.Model import Treeforge as tf
from Velmora.Sample import Shiftweave as sw
from Velmora.Sample.Holdcut import select_sample_seed

FEATURES = ["a", "b", "c", "d", "e", "f"]
CALLERS_THREADS = 2


def blas_threads():
    return {info["num_threads"] for info in threadpool_info() if info["user_api"] == "blas"}


@pytest.fixture(scope="module")
def frame():
    """300 rows, six features (four carry signal), a 0/1 target and a row-split column."""
    rng = np.random.default_rng(54)
    df = pd.DataFrame(rng.normal(size=(300, 6)), columns=FEATURES)
    logit = -0.8 + df["a"] - 0.7 * df["b"] + 0.5 * df["c"] - 0.3 * df["d"]
    df["bad"] = (rng.random(300) < 1 / (1 + np.exp(-logit))).astype(int)
    df["split"] = [1] * 200 + [2] * 100
    return df


class Stop(RuntimeError):
    pass


def spy(monkeypatch, owner, name, seen, fail):
    """Replaces owner.name by a wrapper that records the BLAS thread counts in force when it
    is called and then raises Stop (with `fail`) or calls the original."""
    original = getattr(owner, name)

    def wrapper(*args, **kwargs):
        seen.append(blas_threads())
        if fail:
            raise Stop("stopped inside the fit")
        return original(*args, **kwargs)

    monkeypatch.setattr(owner, name, wrapper)


def fitted(df):
    return LogisticRegression().fit(df[FEATURES], df["bad"])


# Each case: (what is spied on, the call). The spy is installed after `fitted` has run.
def stepwise(mp, df, seen, fail):
    spy(mp, lc, "lr_model", seen, fail)
    return lambda: lc.LRMaster().stepwise_selection(df, FEATURES, "bad", verbose=False)


def criterion(name):
    def case(mp, df, seen, fail):
        model = fitted(df)
        spy(mp, LogisticRegression, "predict_proba", seen, fail)
        return lambda: getattr(lc, name)(model, df[FEATURES], df["bad"])
    return case


def calibration(mp, df, seen, fail):
    master = lc.LRMaster(varlist=FEATURES, tgt_name="bad")
    master.fit(df, FEATURES, "bad")
    spy(mp, CalibratedClassifierCV, "fit", seen, fail)
    return lambda: master.calibrate_model(train_df=df, cv=3)


def boosting_calibration(mp, df, seen, fail):
    model = tf.LightGBMModel({}, fitted(df))
    spy(mp, CalibratedClassifierCV, "fit", seen, fail)
    return lambda: model.calibrate(df[FEATURES], df["bad"])


def domain_classifier(mp, df, seen, fail):
    spy(mp, LogisticRegression, "fit", seen, fail)
    return lambda: sw.Shiftweave("covariate_shift").fit(df[FEATURES][:200], df[FEATURES][200:] + 0.5)


def seed_scan(mp, df, seen, fail):
    model = fitted(df)
    spy(mp, LogisticRegression, "predict_proba", seen, fail)
    return lambda: select_sample_seed(df, "split", model, "bad", seed_range=(1, 3))


def elimination(mp, df, seen, fail):
    def one_round(**kw):
        return kw["varlist"][:-1], None, {}

    mp.setattr(ps, "backward_lgbm", one_round)
    spy(mp, ps, "backward_lgbm", seen, fail)
    eliminator = ps.BackwardVariableEliminator(df, FEATURES, "bad")
    return lambda: eliminator.run(n_rounds=3, min_vars=2)


CASES = [
    pytest.param(stepwise, id="stepwise_selection"),
    pytest.param(criterion("compute_aic"), id="compute_aic"),
    pytest.param(criterion("compute_bic"), id="compute_bic"),
    pytest.param(criterion("_compute_log_likelihood"), id="_compute_log_likelihood"),
    pytest.param(criterion("get_lr_statsmodel_summary"), id="get_lr_statsmodel_summary"),
    # The calibration refits a copy whose multi_class "deprecated" it sets to "auto", which
    # scikit-learn 1.5 and 1.6 announce as deprecated.
    pytest.param(calibration, id="calibrate_model", marks=pytest.mark.filterwarnings(
        "ignore:'multi_class' was deprecated in version 1.5:FutureWarning")),
    pytest.param(boosting_calibration, id="LightGBMModel.calibrate"),
    pytest.param(domain_classifier, id="Shiftweave covariate_shift"),
    pytest.param(seed_scan, id="select_sample_seed"),
    pytest.param(elimination, id="BackwardVariableEliminator.run"),
]


@pytest.mark.parametrize("fail", [False, True], ids=["completes", "raises"])
@pytest.mark.parametrize("case", CASES)
def test_fits_run_on_one_blas_thread_and_the_callers_setting_comes_back(monkeypatch, frame, case, fail):
    seen = []
    with threadpool_limits(limits=CALLERS_THREADS, user_api="blas"):
        assert blas_threads() == {CALLERS_THREADS}
        call = case(monkeypatch, frame, seen, fail)
        if fail:
            with pytest.raises(Stop):
                call()
        else:
            call()
        assert blas_threads() == {CALLERS_THREADS}
    assert seen and all(threads == {1} for threads in seen), seen


@pytest.mark.parametrize("standardize", [False, True])
@pytest.mark.parametrize("direction", ["both", "forward", "backward"])
def test_stepwise_results_do_not_depend_on_the_callers_threads(frame, direction, standardize):
    def run():
        master = lc.LRMaster(standardize=standardize)
        selected = master.stepwise_selection(frame, FEATURES, "bad", criterion="bic", direction=direction,
                                             verbose=False)
        return selected, master.predict_proba(frame), lc.compute_aic(master.model, master._apply_standardizer(
            frame[selected]), frame["bad"])

    with threadpool_limits(limits=1, user_api="blas"):
        expected = run()
    with threadpool_limits(limits=CALLERS_THREADS, user_api="blas"):
        got = run()
    assert got[0] == expected[0] and got[2] == expected[2]
    np.testing.assert_array_equal(got[1], expected[1])


# ---- no warning from the package's own calls ----------------------------------------------

def stepwise_calls(df):
    master = lc.LRMaster()
    selected = master.stepwise_selection(df, FEATURES, "bad", criterion="aic", direction="both", verbose=False)
    master.stepwise_selection(df, FEATURES, "bad", criterion="bic", direction="forward", verbose=False)
    return selected


def criteria_calls(df):
    model = fitted(df)
    return [lc.compute_aic(model, df[FEATURES], df["bad"]), lc.compute_bic(model, df[FEATURES], df["bad"]),
            lc.get_lr_statsmodel_summary(model, df[FEATURES], df["bad"])]


def standardized_master_calls(df):
    master = lc.LRMaster(standardize=True)
    master.stepwise_selection(df, FEATURES, "bad", verbose=False)
    return [master.get_statsmodel_summary(), master.get_aic(), master.get_bic(), master.predict_proba(df)]


def domain_classifier_calls(df):
    return sw.Shiftweave("covariate_shift").covariate_shift_weighting(df[FEATURES][:200], df[FEATURES][200:])


@pytest.mark.parametrize("calls", [stepwise_calls, criteria_calls, standardized_master_calls,
                                   domain_classifier_calls])
def test_the_packages_own_calls_make_no_library_warn(frame, calls):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        calls(frame)
    assert [str(w.message) for w in caught] == []
