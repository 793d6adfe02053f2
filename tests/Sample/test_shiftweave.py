import inspect
import pickle

import matplotlib.image as mpimg
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression
from sklearn.neighbors import KernelDensity

from Velmora.Sample import Shiftweave as sw_module
from Velmora.Sample.Shiftweave import Shiftweave

# Showing a figure under Agg only warns that it cannot be shown.
pytestmark = pytest.mark.filterwarnings("ignore:FigureCanvasAgg is non-interactive:UserWarning")


@pytest.fixture
def samples():
    """A two-feature training sample and a shifted OOT sample of another size, on the scale of the bandwidth."""
    rng = np.random.default_rng(11)
    x_train = rng.normal(0.0, 1.0, size=(120, 2))
    x_oot = rng.normal([0.6, -0.3], 1.0, size=(80, 2))
    return x_train, x_oot


def normalised(values):
    clipped = np.clip(values, 0.1, 10)
    return clipped / clipped.mean()


def reference_density_ratio(x_train, x_oot):
    kde_train = KernelDensity(kernel="gaussian", bandwidth=0.5).fit(x_train)
    kde_oot = KernelDensity(kernel="gaussian", bandwidth=0.5).fit(x_oot)
    return normalised(np.exp(kde_oot.score_samples(x_train) - kde_train.score_samples(x_train)))


def reference_domain_classifier(x_train, x_oot):
    x = np.vstack([x_train, x_oot])
    y = np.r_[np.zeros(len(x_train)), np.ones(len(x_oot))]
    p = LogisticRegression(C=1.0, max_iter=1000, random_state=42).fit(x, y).predict_proba(x_train)[:, 1]
    return normalised(p / (1 - p + 1e-10))


# ---- module and class --------------------------------------------------------------------

def test_module_namespace_and_signatures():
    from matplotlib import pyplot
    import seaborn
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.ensemble import HistGradientBoostingClassifier
    from sklearn.model_selection import train_test_split
    assert sw_module.plt is pyplot and sw_module.sns is seaborn and sw_module.np is np
    assert sw_module.train_test_split is train_test_split
    assert sw_module.HistGradientBoostingClassifier is HistGradientBoostingClassifier
    assert sw_module.CalibratedClassifierCV is CalibratedClassifierCV
    assert Shiftweave.__bases__ == (object,)
    assert str(inspect.signature(Shiftweave)) == "(method='density_ratio')"
    assert str(inspect.signature(Shiftweave.fit)) == "(self, X_train, X_oot, y_train=None)"
    assert str(inspect.signature(Shiftweave.visualize_distribution_comparison)) == \
        "(self, X_train, X_oot, features=None, n_features=5)"
    assert "kl_divergence" in Shiftweave.__init__.__doc__
    s = Shiftweave(method=object)
    assert vars(s) == {"method": object, "sample_weights": None, "feature_importances": None}
    assert Shiftweave().get_weights() is None


# ---- the two estimators ------------------------------------------------------------------

def test_density_ratio_against_its_formula(samples):
    x_train, x_oot = samples
    w = Shiftweave().estimate_density_ratio(x_train, x_oot)
    assert w.dtype == np.float64 and w.shape == (120,)
    np.testing.assert_allclose(w, reference_density_ratio(x_train, x_oot), rtol=1e-12)
    assert w.mean() == pytest.approx(1.0) and w.min() > 0
    assert w.std() > 0.1


def test_domain_classifier_against_its_formula(samples):
    x_train, x_oot = samples
    w = Shiftweave().covariate_shift_weighting(x_train, x_oot)
    assert w.dtype == np.float64 and w.shape == (120,)
    np.testing.assert_allclose(w, reference_domain_classifier(x_train, x_oot), rtol=1e-9)
    assert w.mean() == pytest.approx(1.0) and w.std() > 0.1


def test_identical_samples_give_exactly_one():
    x = np.random.default_rng(2).normal(size=(50, 3))
    assert np.array_equal(Shiftweave().estimate_density_ratio(x, x.copy()), np.ones(50))


@pytest.mark.parametrize("estimator, n_train, n_oot, shift", [
    # OOT sample far away: every ratio and every odds value clipped up to 0.1
    ("estimate_density_ratio", 40, 30, 60.0),
    ("covariate_shift_weighting", 40, 30, 60.0),
    # a small training sample inside a large OOT one: every odds value near 100, clipped down to 10
    ("covariate_shift_weighting", 10, 1000, 0.0),
])
def test_weights_clipped_to_one_bound_are_all_one(estimator, n_train, n_oot, shift):
    rng = np.random.default_rng(5)
    x_train = rng.normal(size=(n_train, 2))
    x_oot = rng.normal(size=(n_oot, 2)) + shift
    w = getattr(Shiftweave(), estimator)(x_train, x_oot)
    np.testing.assert_allclose(w, np.ones(n_train), rtol=1e-12)


# ---- fit ---------------------------------------------------------------------------------

@pytest.mark.parametrize("method, kind", [
    ("density_ratio", "dr"), ("covariate_shift", "cs"),
    ("kl_divergence", "avg"), ("Density_Ratio", "avg"), (None, "avg"),
])
def test_fit_by_method(samples, method, kind):
    x_train, x_oot = samples
    dr = reference_density_ratio(x_train, x_oot)
    cs = reference_domain_classifier(x_train, x_oot)
    expected = {"dr": dr, "cs": cs, "avg": (dr + cs) / 2}[kind]
    s = Shiftweave(method)
    assert s.fit(x_train, x_oot) is s
    np.testing.assert_allclose(s.get_weights(), expected, rtol=1e-9)
    assert s.get_weights() is s.sample_weights and s.get_weights().mean() == pytest.approx(1.0)
    # y_train is not used, and a repeated fit gives identical weights
    first = s.get_weights()
    s.fit(x_train, x_oot, y_train=np.ones(len(x_train)))
    assert np.array_equal(s.get_weights(), first) and s.get_weights() is not first


def test_fit_reads_method_and_estimators_when_it_runs(samples):
    x_train, x_oot = samples

    class Fixed(Shiftweave):
        def covariate_shift_weighting(self, X_train, X_oot):
            return np.full(len(X_train), 3.0)

    s = Fixed("density_ratio")
    s.method = "covariate_shift"
    assert np.array_equal(s.fit(x_train, x_oot).get_weights(), np.full(120, 3.0))
    s.method = "both"
    np.testing.assert_allclose(s.fit(x_train, x_oot).get_weights(),
                               (reference_density_ratio(x_train, x_oot) + 3.0) / 2, rtol=1e-12)
    back = pickle.loads(pickle.dumps(Shiftweave("covariate_shift").fit(x_train, x_oot)))
    np.testing.assert_allclose(back.get_weights(), reference_domain_classifier(x_train, x_oot), rtol=1e-12)


@pytest.mark.parametrize("method", ["density_ratio", "covariate_shift", "kl_divergence"])
def test_failed_fit_keeps_the_previous_weights(samples, method):
    x_train, x_oot = samples
    s = Shiftweave(method).fit(x_train, x_oot)
    before = s.get_weights()
    with pytest.raises(ValueError):
        s.fit(x_train, np.ones((10, 3)))   # other number of columns
    assert s.get_weights() is before


LONG_CELL = "private " * 5000   # 40,000 characters


def _with_text(x):
    out = x.astype(object)
    out[3, 1] = LONG_CELL
    return out


@pytest.mark.parametrize("method", ["estimate_density_ratio", "covariate_shift_weighting"])
@pytest.mark.parametrize("which, make, message", [
    ("train", _with_text, "argument 'X_train' is not numeric (dtype object)"),
    ("oot", _with_text, "argument 'X_oot' is not numeric (dtype object)"),
    ("train", lambda x: pd.DataFrame(_with_text(x), columns=["u", "v"]), "column 'v' is not numeric (dtype "),
])
def test_text_samples_are_named_not_quoted(samples, method, which, make, message):
    # A TypeError (the fit raised ValueError), with the argument (an array) or the column (a frame) named and no
    # cell quoted.
    x_train, x_oot = samples
    if which == "train":
        x_train = make(x_train)
    else:
        x_oot = make(x_oot)
    with pytest.raises(TypeError) as err:
        getattr(Shiftweave(), method)(x_train, x_oot)
    assert str(err.value).startswith(message) and "private" not in str(err.value)
    s = Shiftweave("kl_divergence")
    with pytest.raises(TypeError, match="is not numeric") as err:
        s.fit(x_train, x_oot)
    assert len(str(err.value)) < 100 and s.get_weights() is None


def _outcome(call):
    try:
        return call()
    except Exception as e:  # noqa: BLE001 - what each call raises is compared
        return type(e), str(e)


@pytest.mark.parametrize("missing", [True, False], ids=["missing", "whole"])
@pytest.mark.parametrize("dtype", ["Int64", "Int8", "UInt16", "Float64"])
@pytest.mark.parametrize("which", ["train", "oot"])
@pytest.mark.parametrize("method", ["covariate_shift_weighting", "estimate_density_ratio", "fit"])
def test_nullable_numbers_meet_the_answer_of_the_float_column(method, which, dtype, missing):
    # The domain classifier's stack of two frames held a nullable column's missing value as pd.NA among objects,
    # refused in Python's words ("float() argument must be a string or a real number, not 'NAType'") where the
    # float64 column gets scikit-learn's refusal of NaN.
    rng = np.random.default_rng(3)
    plain = {w: pd.DataFrame({"x": rng.integers(0, 9, n).astype(float), "z": rng.normal(size=n)})
             for w, n in (("train", 60), ("oot", 40))}
    if missing:
        plain[which].loc[5, "x"] = np.nan
    given = {**plain, which: plain[which].assign(x=plain[which]["x"].astype(dtype))}

    def call(frames):
        s = Shiftweave("kl_divergence")
        if method == "fit":
            return s.fit(frames["train"], frames["oot"]).get_weights()
        return getattr(s, method)(frames["train"], frames["oot"])

    got, want = _outcome(lambda: call(given)), _outcome(lambda: call(plain))
    if missing:
        assert isinstance(want, tuple) and want[0] is ValueError and "NaN" in want[1]
        assert got == want
    else:
        np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("call", [
    lambda s, a, b: s.fit(a, b),
    lambda s, a, b: s.estimate_density_ratio(a, b),
    lambda s, a, b: s.covariate_shift_weighting(a, b),
])
@pytest.mark.parametrize("method", ["density_ratio", "covariate_shift", "kl_divergence"])
@pytest.mark.parametrize("which", ["train", "oot"])
def test_a_repeated_column_label_is_refused_before_any_fit(call, method, which):
    # The domain classifier fitted the two columns labelled 'v' as two features on scikit-learn 1.5
    # and refused them with its DuplicateError on 1.9; the density ratio failed on 1.5 with its
    # feature-name check.
    rng = np.random.default_rng(5)
    doubled = pd.DataFrame(rng.normal(size=(200, 3)), columns=["v", "s", "v"])
    plain = pd.DataFrame(rng.normal(size=(200, 3)), columns=["v", "s", "w"])
    x_train, x_oot = (doubled, plain) if which == "train" else (plain, doubled)
    s = Shiftweave(method)
    with pytest.raises(ValueError) as err:
        call(s, x_train, x_oot)
    assert type(err.value) is ValueError
    assert str(err.value) == "column 'v' is not one column: the frame has 2 columns labelled 'v'"
    assert s.get_weights() is None


# ---- comparison chart --------------------------------------------------------------------

@pytest.fixture
def eight_columns():
    rng = np.random.default_rng(4)
    scales = np.array([3.0, 1.0, 8.0, 0.5, 6.0, 2.0, 7.0, 4.0])   # ascending variance: 3, 1, 5, 0, 7, 4, 6, 2
    x_train = rng.normal(size=(300, 8)) * scales
    x_oot = rng.normal(0.5, 1.0, size=(200, 8)) * scales
    return x_train, x_oot


def drawn(fig):
    """Titles of the panels, and how many filled density areas each holds."""
    return [(ax.get_title(), len(ax.collections)) for ax in fig.axes]


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


def test_chart_default_features_and_png(eight_columns, tmp_path):
    x_train, x_oot = eight_columns
    before = set(plt.get_fignums())
    assert Shiftweave().visualize_distribution_comparison(x_train, x_oot) is None
    opened = set(plt.get_fignums()) - before
    assert len(opened) == 1   # shown and left open
    fig = plt.figure(opened.pop())
    assert tuple(fig.get_size_inches()) == (25.0, 4.0)
    # the five columns of largest training variance, the largest last
    assert drawn(fig) == [(f"Feature {j}", 2) for j in [0, 7, 4, 6, 2]]
    ax = fig.axes[0]
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("Value", "Density")
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["Train", "OOT"]
    path = tmp_path / "comparison.png"
    fig.savefig(path, dpi=40)
    image = mpimg.imread(path)
    assert image.shape[:2] == (160, 1000)
    assert image[..., :3].std() > 0.05 and (image[..., :3] < 0.9).mean() > 0.01


@pytest.mark.parametrize("features, n_features, titles", [
    ([1, 6, 2, 3, 0, 5], 3, ["Feature 1", "Feature 6", "Feature 2"]),   # only the first n_features
    ((4,), 3, ["Feature 4", "", ""]),                                   # panels after the last stay empty
    (np.array([5, 2]), 2, ["Feature 5", "Feature 2"]),
    (None, 1, ["Feature 2"]),                                           # one panel, used directly
])
def test_chart_feature_choice(eight_columns, features, n_features, titles):
    x_train, x_oot = eight_columns
    Shiftweave().visualize_distribution_comparison(x_train, x_oot, features=features, n_features=n_features)
    fig = plt.gcf()
    assert [t for t, _ in drawn(fig)] == titles
    assert [n for _, n in drawn(fig)] == [2 if t else 0 for t in titles]
    assert tuple(fig.get_size_inches()) == (5.0 * n_features, 4.0)


@pytest.mark.layout
@pytest.mark.parametrize("scale", [1e-4, 1e4])
@pytest.mark.parametrize("n_features", [1, 5])
def test_chart_texts_stay_inside_the_figure(scale, n_features):
    """Values at the 1e-4 or 1e4 scale: tick labels such as -0.0003 or -30000 run into each other and the rule
    turns them upright after the layout; the figure grows to hold them, so a plain savefig keeps them."""
    from chart_room_checks import covered, no_room_faults, outside_figure, room_faults
    rng = np.random.default_rng(9)
    x_train = rng.normal(size=(300, 5)) * scale
    x_oot = rng.normal(0.5, 1, size=(200, 5)) * scale
    Shiftweave().visualize_distribution_comparison(x_train, x_oot, n_features=n_features)
    fig = plt.gcf()
    assert outside_figure(fig) == [] and covered(fig) == []
    assert room_faults(fig) == no_room_faults(fig)


def test_chart_is_the_same_before_and_after_fit(eight_columns):
    x_train, x_oot = eight_columns
    s = Shiftweave("covariate_shift")
    s.visualize_distribution_comparison(x_train[:, :3], x_oot[:, :3], n_features=5)
    first = drawn(plt.gcf())
    assert first[:3] == [("Feature 1", 2), ("Feature 0", 2), ("Feature 2", 2)] and first[3:] == [("", 0)] * 2
    s.fit(x_train[:, :3], x_oot[:, :3])
    s.visualize_distribution_comparison(x_train[:, :3], x_oot[:, :3], n_features=5)
    assert drawn(plt.gcf()) == first


@pytest.mark.parametrize("x_train, kwargs, error", [
    (np.zeros((5, 2)), {"features": [3]}, IndexError),
    (np.zeros((5, 2)), {"n_features": 0}, ValueError),
])
def test_chart_errors_pass_through(x_train, kwargs, error):
    with pytest.raises(error):
        Shiftweave().visualize_distribution_comparison(x_train, np.ones((5, 2)), **kwargs)


@pytest.mark.parametrize("cell, message", [
    (np.inf, "column 'v' holds infinite values"),
    ("secret", "column 'v' is not numeric (dtype object)"),
])
@pytest.mark.parametrize("which", ["train", "oot"])
def test_chart_refuses_a_column_it_cannot_draw_before_drawing(cell, message, which):
    rng = np.random.default_rng(3)
    plain = pd.DataFrame(rng.normal(size=(50, 2)), columns=["u", "v"])
    bad = plain.astype(object) if isinstance(cell, str) else plain.copy()
    bad.loc[7, "v"] = cell
    x_train, x_oot = (bad, plain) if which == "train" else (plain, bad)
    plt.close("all")
    with pytest.raises(TypeError if "numeric" in message else ValueError) as err:
        Shiftweave().visualize_distribution_comparison(x_train, x_oot)
    assert str(err.value) == message
    assert plt.get_fignums() == []


@pytest.mark.parametrize("as_frame", [False, True])
def test_chart_of_frames_is_the_chart_of_their_arrays_and_skips_missing_values(eight_columns, as_frame):
    # Frames failed with pandas' InvalidIndexError once the figure was open; a missing value made a column's
    # variance NaN, which ranked it above every other.
    x_train, x_oot = (x.copy() for x in eight_columns)
    x_train[0, 3] = np.nan                              # the column of smallest variance
    if as_frame:
        x_train = pd.DataFrame(x_train, columns=list("abcdefgh")).astype({"b": "Float64"})
        x_oot = pd.DataFrame(x_oot, columns=list("abcdefgh"))
        x_train.loc[1, "b"] = pd.NA
    Shiftweave().visualize_distribution_comparison(x_train, x_oot, n_features=5)
    assert drawn(plt.gcf()) == [(f"Feature {j}", 2) for j in [0, 7, 4, 6, 2]]


def test_chart_names_a_categorical_column_of_texts():
    rng = np.random.default_rng(3)
    x = pd.DataFrame({"u": rng.normal(size=50), "v": pd.Categorical(rng.choice(["secret", "other"], 50))})
    plt.close("all")
    with pytest.raises(TypeError) as err:
        Shiftweave().visualize_distribution_comparison(x, x[["u"]].assign(v=1.0))
    assert str(err.value) == "column 'v' is not numeric (dtype category)"
    assert plt.get_fignums() == []


def filled_areas(fig):
    return [[c.get_paths()[0].vertices.tolist() for c in ax.collections] for ax in fig.axes]


@pytest.mark.filterwarnings("error::RuntimeWarning")
def test_chart_of_frames_pairs_columns_by_label_and_ranks_an_empty_column_last(eight_columns):
    x_train, x_oot = (pd.DataFrame(x, columns=list("abcdefgh")) for x in eight_columns)
    Shiftweave().visualize_distribution_comparison(x_train, x_oot)
    want = filled_areas(plt.gcf())
    # OOT columns in another order, or beside another column, are still drawn against the training column of
    # their label.
    for oot in (x_oot[list("hgfedcba")], x_oot.assign(z=100.0)[list("zhgfedcba")]):
        Shiftweave().visualize_distribution_comparison(x_train, oot)
        assert filled_areas(plt.gcf()) == want
    # A training column without values has no variance: ranked last, not first (nanvar gave NaN, with a warning).
    x_train["c"] = np.nan                    # the column of largest variance, had it values
    Shiftweave().visualize_distribution_comparison(x_train, x_oot, n_features=4)
    assert drawn(plt.gcf()) == [(f"Feature {j}", 2) for j in [0, 7, 4, 6]]


@pytest.mark.parametrize("empty", ["X_train", "X_oot"])
@pytest.mark.parametrize("call", [
    lambda x_train, x_oot: Shiftweave().fit(x_train, x_oot),
    lambda x_train, x_oot: Shiftweave("covariate_shift").fit(x_train, x_oot),
    lambda x_train, x_oot: Shiftweave().estimate_density_ratio(x_train, x_oot),
    lambda x_train, x_oot: Shiftweave().covariate_shift_weighting(x_train, x_oot),
    lambda x_train, x_oot: Shiftweave().visualize_distribution_comparison(x_train, x_oot, n_features=2),
], ids=["fit", "fit covariate shift", "density ratio", "domain classifier", "chart"])
def test_a_sample_without_rows_is_refused_by_name(samples, empty, call):
    # Neither density nor domain classifier has anything to learn from a sample without rows:
    # scikit-learn refused it in its own words, or an empty chart was drawn.
    frames = {"X_train": pd.DataFrame(samples[0], columns=["a", "b"]),
              "X_oot": pd.DataFrame(samples[1], columns=["a", "b"])}
    frames[empty] = frames[empty].iloc[:0]
    plt.close("all")
    with pytest.raises(ValueError, match=f"^{empty} has no rows$"):
        call(frames["X_train"], frames["X_oot"])
    assert plt.get_fignums() == []
