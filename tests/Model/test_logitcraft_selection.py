import inspect

import numpy as np
import pandas as pd
import pytest
from sklearn.feature_selection import chi2
from sklearn.preprocessing import MinMaxScaler
from statsmodels.stats.outliers_influence import variance_inflation_factor

from Velmora.Model.Logitcraft import FeatureSelectionAnalyzer


@pytest.fixture(scope="module")
def frame():
    rng = np.random.default_rng(4)
    n = 600
    target = (rng.random(n) < 0.3).astype(int)
    df = pd.DataFrame({
        "weak": rng.normal(size=n) + 0.05 * target,
        "strong": rng.normal(size=n) + 1.0 * target,
        "mid": rng.normal(size=n) + 0.3 * target,
        "const": 7.0,
        "empty": np.nan,
        "target": target,
    })
    df.loc[::10, "mid"] = np.nan
    return df


def test_fresh_analyzer():
    fsa = FeatureSelectionAnalyzer()
    assert (fsa.significance_level, fsa.selected_features_, fsa.chi2_results_) == (0.05, None, None)


def test_chi2_matches_the_library_and_sorts_constants_last(frame):
    cols = ["weak", "const", "strong", "empty", "mid"]
    fsa = FeatureSelectionAnalyzer()
    table = fsa.chi2_selection(frame, cols, "target")
    assert table is fsa.chi2_results_
    assert list(table.columns) == ["feature", "chi2", "p_value", "selected"]
    assert table.index.tolist() == [0, 1, 2, 3, 4]
    stat, pval = chi2(MinMaxScaler().fit_transform(frame[cols].fillna(0)), frame["target"])
    ref = pd.DataFrame({"feature": cols, "chi2": stat, "p_value": pval})
    head = ref.dropna().sort_values("chi2", ascending=False)
    assert table["feature"].tolist()[:3] == head["feature"].tolist()
    np.testing.assert_allclose(table["chi2"][:3], head["chi2"])
    np.testing.assert_allclose(table["p_value"][:3], head["p_value"])
    # Constant columns (one of them all missing, read as 0) have no statistic and go last.
    assert set(table["feature"][3:]) == {"const", "empty"}
    assert table["chi2"][3:].isna().all() and not table["selected"][3:].any()
    assert fsa.selected_features_ == table.loc[table["selected"], "feature"].tolist()
    assert fsa.selected_features_[0] == "strong"


def test_chi2_level_is_strict_and_read_per_call(frame):
    cols = ["weak", "strong", "mid"]
    fsa = FeatureSelectionAnalyzer()
    table = fsa.chi2_selection(frame, cols, "target")
    fsa.significance_level = float(table.loc[table["feature"] == "mid", "p_value"].iloc[0])
    fsa.chi2_selection(frame, cols, "target")
    assert fsa.selected_features_ == ["strong"]
    with pytest.raises(KeyError):
        fsa.chi2_selection(frame, ["missing"], "target")
    assert fsa.selected_features_ == ["strong"]


def test_vif_without_a_constant(frame):
    rng = np.random.default_rng(9)
    data = pd.DataFrame({"u": rng.normal(size=500), "v": rng.normal(size=500)})
    data["w"] = data["u"] + 2 * data["v"]
    data["p"] = rng.random(500) + 5
    data["q"] = rng.random(500) + 5
    data.loc[3, "u"] = np.nan
    table = FeatureSelectionAnalyzer().compute_vif(data)
    assert list(table.columns) == ["feature", "VIF"] and table.index.tolist() == [0, 1, 2, 3, 4]
    values = data.fillna(0).values
    # statsmodels 0.15 standardizes by default; the factors are those of the columns as they are
    kw = {"standardize": False} if "standardize" in inspect.signature(variance_inflation_factor).parameters else {}
    ref = {c: variance_inflation_factor(values, i, **kw) for i, c in enumerate(data.columns)}
    assert dict(zip(table["feature"], table["VIF"])) == pytest.approx(ref)
    assert table["VIF"].is_monotonic_decreasing
    # Two independent positive columns without a constant: far above 1.
    assert ref["p"] > 10 and ref["q"] > 10
    uncorrelated = FeatureSelectionAnalyzer().compute_vif(data[["u", "v"]].fillna(0) - data[["u", "v"]].mean())
    assert uncorrelated["VIF"].tolist() == pytest.approx([1.0, 1.0], abs=0.02)


def test_correlation_filter_chain_and_edges():
    rng = np.random.default_rng(1)
    n = 2000
    a = rng.normal(size=n)
    b = a + 0.6 * rng.normal(size=n)
    c = b + 0.6 * rng.normal(size=n)
    df = pd.DataFrame({"a": a, "b": b, "c": c, "k": 1.0, "neg": -a + 0.1 * rng.normal(size=n)})
    corr = df.corr().abs()
    assert corr.loc["a", "b"] > 0.8 and corr.loc["b", "c"] > 0.8 and corr.loc["a", "c"] < 0.8
    fsa = FeatureSelectionAnalyzer()
    # c goes because of b even though b itself goes; the constant column never goes.
    assert fsa.correlation_filter(df) == ["a", "k"]
    pair = df[["a", "b"]]
    assert fsa.correlation_filter(pair, threshold=corr.loc["a", "b"]) == ["a", "b"]
    assert fsa.correlation_filter(df[["neg", "a"]], 0.9) == ["neg"]


@pytest.mark.parametrize("change, error, message", [
    (lambda t: t.astype(object).where(t.index != 3, "oops"), TypeError, "is not numeric (dtype object)"),
    (lambda t: t.astype(float).where(t.index != 3, np.nan), ValueError, "holds missing values"),
    (lambda t: t.astype("category"), TypeError, "is not numeric (dtype category)"),
])
def test_chi2_refuses_a_target_it_cannot_read_by_name(frame, change, error, message):
    # scikit-learn's "Unknown label type: (0 0 ..." quoted the target's values and "Input y
    # contains NaN." named nothing; a categorical target of 0 and 1 was taken, where the
    # other entry points refuse it.
    data = frame.assign(target=change(frame["target"]))
    fsa = FeatureSelectionAnalyzer()
    with pytest.raises(Exception) as err:
        fsa.chi2_selection(data, ["weak", "strong"], "target")
    assert type(err.value) is error
    assert str(err.value) == f"target column 'target' {message}: it must hold 1 for a bad and 0 for a good"
    assert fsa.chi2_results_ is None


@pytest.mark.parametrize("form", [
    lambda c: pd.Series(c.tolist(), index=c.index, dtype=object),
    lambda c: c.astype("Float64"),
    lambda c: (c * 20).round().astype("Int8"),
], ids=["objects", "Float64", "Int8"])
def test_vif_of_numbers_held_as_objects_is_the_plain_columns(frame, form):
    # numpy's isfinite refused the frame's object matrix (pandas 2, nullable numbers beside numpy's too); the
    # caller's frame keeps its columns.
    data = frame[["weak", "strong", "mid"]]
    held = data.assign(mid=form(data["mid"]))
    data = data.assign(mid=held["mid"].to_numpy(dtype="float64", na_value=np.nan))
    before = held.copy()
    fsa = FeatureSelectionAnalyzer()
    pd.testing.assert_frame_equal(fsa.compute_vif(held), fsa.compute_vif(data))
    pd.testing.assert_frame_equal(held, before)

