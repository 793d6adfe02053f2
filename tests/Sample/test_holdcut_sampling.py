import collections
import re
import sys
import warnings

import numpy as np
import pandas as pd
import pytest
from imblearn.over_sampling import SMOTE
from imblearn.under_sampling import EditedNearestNeighbours, NearMiss, TomekLinks

from Velmora.Sample.Holdcut import SampleBalancer, StratifiedSampler


def arg_pattern(arg, expected, got):
    return "^" + re.escape(f"Argument '{arg}' has incorrect type (expected {expected}, got {got})") + "$"


class Text(str):
    pass


def make_frame(n_good, n_bad, extra=(), seed=0):
    """Goods then bads then rows of `extra` targets (missing ones), under the index labels 500, 501, ..."""
    rng = np.random.default_rng(seed)
    target = [0] * n_good + [1] * n_bad + list(extra)
    n = len(target)
    return pd.DataFrame({"x": rng.normal(size=n), "target": target, "z": rng.normal(size=n)},
                        index=np.arange(500, 500 + n))


def counts(df):
    return int((df["target"] == 0).sum()), int((df["target"] == 1).sum())


# ---- StratifiedSampler: construction and sample --------------------------------------------

@pytest.mark.parametrize("args, rate, seed", [
    ((), None, None), ((0.2, 3.9), 0.2, 3), ((1, np.int64(4)), 1.0, 4), ((np.float32(0.5), -1.5), 0.5, -1)])
def test_sampler_constructor_converts(args, rate, seed):
    s = StratifiedSampler(*args)
    assert vars(s) == {"target_rate": rate, "random_state": seed, "original_rate_": None}
    assert rate is None or type(s.target_rate) is float
    assert seed is None or type(s.random_state) is int


@pytest.mark.parametrize("args, pattern", [
    (("0.1",), arg_pattern("target_rate", "float", "str")),
    ((None, "1"), arg_pattern("random_state", "int", "str")),
    (("a", "b"), arg_pattern("target_rate", "float", "str")),
])
def test_sampler_constructor_refusals(args, pattern):
    with pytest.raises(TypeError, match=pattern):
        StratifiedSampler(*args)


@pytest.mark.parametrize("n_samples, sample_frac, reference", [
    (None, 0.25, {"frac": 0.25}),
    (7, 0.25, {"frac": 0.25}),
    (10.9, None, {"n": 10}),
    (0, None, {"n": 0}),
    (None, 0.0, {"frac": 0.0}),
])
def test_sample_draws_like_pandas(n_samples, sample_frac, reference):
    df = make_frame(30, 10)
    got = StratifiedSampler(random_state=5).sample(df, "target", n_samples=n_samples, sample_frac=sample_frac)
    pd.testing.assert_frame_equal(got, df.sample(random_state=5, **reference))
    assert list(got.columns) == ["x", "target", "z"]


def test_sample_without_count_is_a_deep_copy():
    df = make_frame(5, 2)
    got = StratifiedSampler().sample(df, "target")
    pd.testing.assert_frame_equal(got, df)
    assert got is not df
    got.iloc[0, 0] = 99.0
    assert df.iloc[0, 0] != 99.0


def test_sample_refusals_and_library_errors():
    df = make_frame(5, 2)
    s = StratifiedSampler()
    with pytest.raises(TypeError, match=arg_pattern("target", "str", "Text")):
        s.sample(df, Text("target"))
    with pytest.raises(TypeError, match=arg_pattern("target", "str", "NoneType")):
        s.sample(df, None, 2)
    with pytest.raises(TypeError, match=arg_pattern("n_samples", "int", "str")):
        s.sample(df, None, n_samples="3")  # numbers are converted before the name is tested
    with pytest.raises(TypeError, match=arg_pattern("sample_frac", "float", "str")):
        s.sample(df, "target", sample_frac="x")
    with pytest.raises(ValueError, match="^" + re.escape("Cannot draw 8 rows without replacement: df has only 7 rows")
                       + "$"):
        s.sample(df, "target", n_samples=8)
    with pytest.raises(ValueError, match="^df has no rows$"):
        s.sample(df.iloc[:0], "target", n_samples=1)
    # The draw reads no target, but a column of other values than 0 and 1 is no target of
    # the sampler: refused by name, quoting none of its values.
    with pytest.raises(ValueError, match="^target column 'target' holds values other than 0 and 1"):
        s.sample(df.assign(target=df["target"] * 7), "target", n_samples=2)


# ---- StratifiedSampler: balance ------------------------------------------------------------

def test_balance_method_names_and_original_rate():
    df = make_frame(6, 2)
    s = StratifiedSampler()
    with pytest.raises(ValueError, match="^Unknown method: Undersample$"):
        s.balance(df, "target", "Undersample")
    assert s.original_rate_ == 0.25
    s.original_rate_ = None
    with pytest.raises(KeyError):
        s.balance(df, "missing")
    assert s.original_rate_ is None
    with pytest.raises(TypeError, match=arg_pattern("method", "str", "NoneType")):
        s.balance(df, "target", None)


def test_balance_reaches_an_overridden_step():
    class Flagging(StratifiedSampler):
        def _oversample(self, df, target):
            return "mine"

    assert Flagging().balance(make_frame(6, 2), "target", "oversample") == "mine"


def reference_undersample(df, rate, seed):
    goods, bads = df[df["target"] == 0], df[df["target"] == 1]
    n = len(bads) if rate is None else min(int(len(bads) * (1 - rate) / rate), len(goods))
    return pd.concat([goods.sample(n=n, random_state=seed), bads]).sample(frac=1, random_state=seed)


@pytest.mark.parametrize("n_good, n_bad, rate, kept_goods", [
    (20, 3, 0.3, 6),        # 3 * 0.7 / 0.3 = 6.999... truncated
    (1000, 100, 0.2, 400),
    (10, 5, 0.05, 10),      # 95 goods asked for, all 10 used: the bad rate stays above 0.05
    (20, 4, None, 4),
])
def test_undersample_counts(n_good, n_bad, rate, kept_goods):
    df = make_frame(n_good, n_bad, extra=[np.nan, np.nan])
    before = df.copy()
    got = StratifiedSampler(rate, random_state=3).balance(df, "target", "undersample")
    assert counts(got) == (kept_goods, n_bad) and len(got) == kept_goods + n_bad
    assert set(got.index[got["target"] == 1]) == set(df.index[df["target"] == 1])
    pd.testing.assert_frame_equal(got, df.loc[got.index])
    pd.testing.assert_frame_equal(got, reference_undersample(df, rate, 3))
    pd.testing.assert_frame_equal(df, before)


def test_undersample_edges():
    s = StratifiedSampler()
    empty = s.balance(make_frame(8, 0), "target", "undersample")
    assert empty.empty and list(empty.columns) == ["x", "target", "z"]
    with pytest.raises(ValueError):
        s.balance(make_frame(3, 5), "target", "undersample")  # more bads than goods to draw
    with pytest.raises(ZeroDivisionError):
        StratifiedSampler(0).balance(make_frame(8, 2), "target", "undersample")


_ONE_CLASS = "target column 'target' has only one class: {}; balancing needs both bads (1) and goods (0)"


# A target of one class has no rows of the other class to draw from: told with the column
# and the class, where numpy and imbalanced-learn spoke of "a" or of "The target 'y'".
@pytest.mark.parametrize("sampler, frame, method, message", [
    (StratifiedSampler(), make_frame(0, 8), "undersample", _ONE_CLASS.format(1)),
    (StratifiedSampler(), make_frame(8, 0), "oversample", _ONE_CLASS.format(0)),
    (StratifiedSampler(0.3), make_frame(8, 0), "oversample", _ONE_CLASS.format(0)),
    (StratifiedSampler(random_state=1), make_frame(8, 0), "smote", _ONE_CLASS.format(0)),
    (StratifiedSampler(random_state=1), make_frame(0, 8), "smote", _ONE_CLASS.format(1)),
    (StratifiedSampler(), make_frame(3, 5), "undersample",
     "Cannot draw 5 good rows (target 0), as many as the bad rows (target 1), without replacement: "
     "target column 'target' has only 3 good rows"),
])
def test_balance_names_a_class_that_is_missing_or_short(sampler, frame, method, message):
    with pytest.raises(ValueError) as err:
        sampler.balance(frame, "target", method)
    assert str(err.value) == message


@pytest.mark.parametrize("n_good, n_bad, rate, drawn_bads", [
    (900, 100, 0.05, 47),   # 900 * 0.05 / 0.95 = 47.37
    (900, 100, 0.1, 100),
    (900, 100, None, 900),
    (10, 10, 0.3, 10),      # equal counts: nothing is drawn
    (5, 8, 0.5, 8),
])
def test_oversample_counts(n_good, n_bad, rate, drawn_bads):
    df = make_frame(n_good, n_bad, extra=[np.nan])
    got = StratifiedSampler(rate, random_state=4).balance(df, "target", "oversample")
    assert counts(got) == (n_good, drawn_bads) and len(got) == n_good + drawn_bads
    assert set(got.index[got["target"] == 0]) == set(df.index[df["target"] == 0])
    assert set(got.index[got["target"] == 1]) <= set(df.index[df["target"] == 1])
    pd.testing.assert_frame_equal(got, df.loc[got.index])
    if n_bad >= n_good:
        assert got.index.is_unique and len(got) == n_good + n_bad


def test_oversample_matches_pandas_and_edges():
    df = make_frame(50, 5)
    got = StratifiedSampler(0.2, random_state=9).balance(df, "target", "oversample")
    goods, bads = df[df["target"] == 0], df[df["target"] == 1]
    bads = bads.sample(n=int(50 * 0.2 / (1 - 0.2)), replace=True, random_state=9)
    pd.testing.assert_frame_equal(got, pd.concat([goods, bads]).sample(frac=1, random_state=9))
    with pytest.raises(ZeroDivisionError):
        StratifiedSampler(1).balance(df, "target", "oversample")
    with pytest.raises(ValueError):
        StratifiedSampler().balance(make_frame(5, 0), "target", "oversample")


def test_smote_few_bads_falls_back_to_oversampling():
    df = make_frame(30, 5)
    s = StratifiedSampler(0.25, random_state=1)
    got = s.balance(df, "target", "smote")
    pd.testing.assert_frame_equal(got, s._oversample(df, "target"))
    assert counts(got) == (30, 10) and set(got.index) <= set(df.index)
    assert s.original_rate_ == 5 / 35


def test_smote_synthesizes_over_a_fresh_index():
    df = make_frame(30, 6)[["x", "target", "z"]]
    s = StratifiedSampler(0.1, random_state=2)
    got = s.balance(df, "target", "smote")
    assert list(got.columns) == ["x", "z", "target"]
    pd.testing.assert_index_equal(got.index, pd.RangeIndex(60))
    assert counts(got) == (30, 30)  # SMOTE's own strategy; target_rate takes no part
    X, y = SMOTE(random_state=2).fit_resample(df[["x", "z"]].values, df["target"].values)
    np.testing.assert_array_equal(got[["x", "z"]].to_numpy(), X)
    np.testing.assert_array_equal(got["target"].to_numpy(), y)
    pd.testing.assert_frame_equal(s.balance(df, "target", "smote"), got)


@pytest.mark.parametrize("method", ["undersample", "oversample", "smote"])
def test_balance_reproducible_under_a_seed(method):
    df = make_frame(40, 8)
    first = StratifiedSampler(0.3, random_state=42).balance(df, "target", method)
    second = StratifiedSampler(0.3, random_state=42).balance(df, "target", method)
    pd.testing.assert_frame_equal(first, second)


def test_missing_imblearn_for_smote(monkeypatch):
    monkeypatch.setitem(sys.modules, "imblearn.over_sampling", None)
    message = "^imbalanced-learn required for SMOTE. Install with: pip install imbalanced-learn$"
    with pytest.raises(ImportError, match=message) as info:
        StratifiedSampler().balance(make_frame(10, 3), "target", "smote")  # even with only 3 bads
    assert isinstance(info.value.__context__, ImportError)


# ---- SampleBalancer ------------------------------------------------------------------------

@pytest.mark.parametrize("args, expected", [
    ((), {"method": "random", "target_ratio": None, "random_state": None}),
    (("enn", 1, 7.9), {"method": "enn", "target_ratio": 1.0, "random_state": 7}),
    (("x", np.float32(0.25), np.int64(3)), {"method": "x", "target_ratio": 0.25, "random_state": 3}),
])
def test_balancer_constructor_converts(args, expected):
    b = SampleBalancer(*args)
    assert vars(b) == expected and list(vars(b)) == ["method", "target_ratio", "random_state"]
    assert b.target_ratio is None or type(b.target_ratio) is float
    assert b.random_state is None or type(b.random_state) is int


@pytest.mark.parametrize("kwargs, pattern", [
    ({"method": None}, arg_pattern("method", "str", "NoneType")),
    ({"method": Text("random")}, arg_pattern("method", "str", "Text")),
    ({"target_ratio": "0.2"}, arg_pattern("target_ratio", "float", "str")),
    ({"random_state": "1"}, arg_pattern("random_state", "int", "str")),
    ({"method": None, "target_ratio": "0.2"}, arg_pattern("target_ratio", "float", "str")),
])
def test_balancer_constructor_refusals(kwargs, pattern):
    with pytest.raises(TypeError, match=pattern):
        SampleBalancer(**kwargs)


def arrays(n_bad, n_good, extra=()):
    """Features whose first column is the row position, and labels: bads, goods, then others."""
    y = np.array([1.0] * n_bad + [0.0] * n_good + list(extra))
    X = np.column_stack([np.arange(len(y)), np.random.default_rng(0).normal(size=len(y))])
    return X, y


@pytest.mark.parametrize("n_bad, n_good, ratio, kept_goods", [
    (100, 1000, 0.2, 400),
    (10, 100, 0.3, 23),     # 23.33 truncated
    (10, 100, None, 10),
    (10, 100, 0.0, 10),
    (10, 100, 0.5, 10),
    (10, 100, 1.0, 0),
])
def test_random_undersample_counts(n_bad, n_good, ratio, kept_goods):
    X, y = arrays(n_bad, n_good, extra=[np.nan, np.nan])
    X_before, y_before = X.copy(), y.copy()
    # The step itself (fit_resample refuses missing labels before it runs).
    X_res, y_res = SampleBalancer("random", ratio, random_state=5)._random_undersample(X, y)
    assert int((y_res == 1).sum()) == n_bad and int((y_res == 0).sum()) == kept_goods
    assert len(y_res) == n_bad + kept_goods  # the step drops missing labels
    np.testing.assert_array_equal(y_res, y[X_res[:, 0].astype(int)])  # rows stay aligned
    assert set(X_res[y_res == 1, 0].astype(int)) == set(range(n_bad))
    np.testing.assert_array_equal(X, X_before)
    np.testing.assert_array_equal(y, y_before)


def test_random_undersample_matches_numpy_draws():
    X, y = arrays(10, 60)
    X_res, y_res = SampleBalancer(target_ratio=0.25, random_state=11).fit_resample(X, y)
    np.random.seed(11)
    chosen = np.random.choice(np.where(y == 0)[0], size=30, replace=False)
    positions = np.concatenate([chosen, np.where(y == 1)[0]])
    np.random.shuffle(positions)
    np.testing.assert_array_equal(X_res, X[positions])
    np.testing.assert_array_equal(y_res, y[positions])


def test_random_undersample_frames_keep_labels():
    X = pd.DataFrame({"a": range(10), "b": list("abcdefghij")}, index=range(10, 20))
    y = pd.Series([1, 0, 0, 1, 0, 0, 0, 0, 1, 0], index=X.index, name="bad")
    b = SampleBalancer(random_state=0)
    X_res, y_res = b.fit_resample(X, y)
    assert type(X_res) is pd.DataFrame and list(X_res.columns) == ["a", "b"] and y_res.name == "bad"
    pd.testing.assert_index_equal(X_res.index, y_res.index)
    assert set(X_res.index) <= set(X.index) and len(X_res) == 6
    pd.testing.assert_frame_equal(X_res, X.loc[X_res.index])
    again = b.fit_resample(X, y)
    pd.testing.assert_frame_equal(again[0], X_res)
    pd.testing.assert_series_equal(again[1], y_res)
    with pytest.raises(AttributeError):
        b.fit_resample(X, y.to_numpy())


def test_random_undersample_too_many_goods_asked():
    X, y = arrays(10, 90)
    with pytest.raises(ValueError):
        SampleBalancer(target_ratio=0.05).fit_resample(X, y)


@pytest.mark.parametrize("n_bad, n_good, ratio, message", [
    (10, 90, 0.05, "Cannot draw 190 good rows (label 0) for 10 bad rows (label 1) at target_ratio 0.05: "
                   "y has only 90 good rows"),
    (6, 4, None, "Cannot draw 6 good rows (label 0), as many as the bad rows (label 1), at target_ratio None: "
                 "y has only 4 good rows"),
    (6, 4, 0.0, "Cannot draw 6 good rows (label 0), as many as the bad rows (label 1), at target_ratio 0.0: "
                "y has only 4 good rows"),
    (3, 0, 0.5, "Cannot draw 3 good rows (label 0) for 3 bad rows (label 1) at target_ratio 0.5: "
                "y has only 0 good rows"),
], ids=["ratio", "none", "zero", "no goods"])
def test_random_undersample_names_a_shortfall_of_goods(n_bad, n_good, ratio, message):
    # The draw without replacement failed with numpy's "Cannot take a larger sample than
    # population"; the counts are now told, and the generator is left as it was.
    X, y = arrays(n_bad, n_good)
    np.random.seed(3)
    state = np.random.get_state()[1].copy()
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        SampleBalancer("random", ratio, random_state=0).fit_resample(X, y)
    np.testing.assert_array_equal(np.random.get_state()[1], state)


@pytest.mark.parametrize("dtype", ["Int64", "Float64", "boolean"])
def test_random_undersample_missing_nullable_labels_belong_to_neither_class(dtype):
    # A nullable target with <NA> failed with "boolean value of NA is ambiguous"; its missing
    # labels are dropped as NaN labels of a float target are.
    labels = [0, 1, 0, None, 0, 1, 0, 0, None, 0, 1, 0]
    X = pd.DataFrame({"a": np.arange(12.0)}, index=range(20, 32))
    y = pd.Series(labels, index=X.index, name="bad", dtype=dtype)
    reference = pd.Series(labels, index=X.index, name="bad", dtype=float)
    # The step itself: fit_resample refuses missing labels before it runs.
    X_res, y_res = SampleBalancer("random", 0.5, random_state=4)._random_undersample(X, y)
    X_ref, y_ref = SampleBalancer("random", 0.5, random_state=4)._random_undersample(X, reference)
    pd.testing.assert_frame_equal(X_res, X_ref)
    # Nullable bools beside <NA> are read as the plain column of those values, the floats 0 and 1 with NaN,
    # and give its answer; nullable numbers keep their own dtype.
    pd.testing.assert_series_equal(y_res, y_ref if dtype == "boolean" else y_ref.astype(dtype))
    assert y_res.notna().all() and sorted(y_res.astype(int)) == [0, 0, 0, 1, 1, 1]


TEXT_LABELS = list("0101010100")


@pytest.mark.parametrize("y, label, dtype", [
    (pd.Series(TEXT_LABELS, name="bad"), "bad", "object"),
    (pd.Series(TEXT_LABELS, name="bad", dtype="category"), "bad", "category"),
    (pd.Series(TEXT_LABELS), "y", "object"),
    (np.array(TEXT_LABELS), "y", "<U1"),
])
def test_random_undersample_refuses_a_text_target(y, label, dtype):
    # Text labels equal neither 0 nor 1, which left an empty sample and no error; the
    # balancer now refuses them as the stratified sampler refuses such a target.
    X = np.column_stack([np.arange(10), np.arange(10)])
    frame = pd.DataFrame({"x": np.arange(10), "bad": pd.Series(y).to_numpy()})
    if dtype == "category":
        frame["bad"] = frame["bad"].astype("category")
    with pytest.raises((TypeError, ValueError)) as sampler_error:
        StratifiedSampler(random_state=0).balance(frame, "bad")
    if dtype == "object" and not isinstance(y, np.ndarray):
        dtype = str(pd.Series(TEXT_LABELS).dtype)  # "str" from pandas 3 on
    message = (f"target column '{label}' is not numeric (dtype {dtype}): "
               "it must hold 1 for a bad and 0 for a good")
    with pytest.raises(sampler_error.type, match="^" + re.escape(message) + "$"):
        SampleBalancer("random", random_state=0).fit_resample(X, y)
    # The neighbour-based methods take the texts as two classes, as before.
    X_res, y_res = SampleBalancer("nearmiss").fit_resample(X, y)
    assert sorted(collections.Counter(list(y_res)).items()) == [("0", 4), ("1", 4)]


@pytest.mark.parametrize("y", [
    pd.Series([0, 1, 0, 1, 0, 1, 0, 0], dtype=object),
    pd.Series([0.0, 1.0, 0.0, 1.0, 0.0, 1.0, 0.0, np.nan]),
    np.array([False, True, False, True, False, True, False, False]),
])
def test_random_undersample_numeric_targets_of_other_dtypes(y):
    X = np.column_stack([np.arange(8), np.arange(8)])
    X_res, y_res = SampleBalancer("random", random_state=0)._random_undersample(X, y)
    assert sorted(np.asarray(y_res, dtype=float).tolist()) == [0.0] * 3 + [1.0] * 3


@pytest.mark.parametrize("y", [
    np.array([np.nan, np.nan, np.nan]),
    pd.Series([None, None, None], name="bad", dtype="Int64"),
    np.array([], dtype=float),
])
def test_random_undersample_without_goods_or_bads_raises(y):
    X = np.zeros((len(y), 2))
    np.random.seed(3)
    state = np.random.get_state()[1].copy()
    message = "No row of y is labelled 0 (good) or 1 (bad): there is nothing to balance"
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        SampleBalancer("random", random_state=0)._random_undersample(X, y)
    np.testing.assert_array_equal(np.random.get_state()[1], state)  # refused before any draw


@pytest.mark.parametrize("y, error, message", [
    # Labels other than 0 and 1 belonged to neither class and were dropped without a word.
    (np.array([0.0, 1.0, 0.0, 2.0, 0.0, 1.0]), ValueError,
     "target column 'y' holds values other than 0 and 1: it must hold 1 for a bad and 0 for a good"),
    (pd.Series([0, 1, 0, -1, 0, 1], name="bad"), ValueError,
     "target column 'bad' holds values other than 0 and 1: it must hold 1 for a bad and 0 for a good"),
    # Categories are labels, not numbers, even of 0 and 1.
    (pd.Series([0, 1, 0, 1, 0, 1], name="bad", dtype="category"), TypeError,
     "target column 'bad' is not numeric (dtype category): it must hold 1 for a bad and 0 for a good"),
], ids=["2", "-1", "category"])
def test_random_undersample_refuses_other_targets_before_any_draw(y, error, message):
    X = np.zeros((len(y), 2))
    np.random.seed(3)
    state = np.random.get_state()[1].copy()
    with pytest.raises(error, match="^" + re.escape(message) + "$"):
        SampleBalancer("random", random_state=0).fit_resample(X, y)
    np.testing.assert_array_equal(np.random.get_state()[1], state)


@pytest.mark.parametrize("method", ["random", "nearmiss"])
def test_balancer_refuses_a_complex_feature_column(overlapping, method):
    # Random under-sampling took the rows whatever they held; the neighbour search refused
    # complex numbers quoting the array.
    X, y = overlapping
    X = X.assign(f2=X["f2"] + 0.5j)
    with pytest.raises(TypeError, match=r"^column 'f2' is not numeric \(dtype complex128\)$"):
        SampleBalancer(method, random_state=0).fit_resample(X, y)


@pytest.mark.parametrize("method", ["Random", "smote", "undersample", "random "])
def test_balancer_unknown_methods(method):
    X, y = arrays(5, 20)
    with pytest.raises(ValueError, match="^" + re.escape(f"Unknown method: {method}") + "$"):
        SampleBalancer(method).fit_resample(X, y)


@pytest.fixture
def overlapping():
    """Two overlapping clouds: 30 bads around (1, 1), 120 goods around (0, 0)."""
    rng = np.random.default_rng(5)
    X = pd.DataFrame(np.vstack([rng.normal(1, 1, size=(30, 2)), rng.normal(0, 1, size=(120, 2))]),
                     columns=["f1", "f2"])
    y = pd.Series([1] * 30 + [0] * 120, name="target")
    return X, y


@pytest.mark.parametrize("method, sampler", [
    ("nearmiss", NearMiss(version=1)),
    ("tomek", TomekLinks()),
    ("enn", EditedNearestNeighbours()),
])
def test_neighbour_methods_run_with_a_seed_set(overlapping, method, sampler):
    # The neighbour-based samplers take no seed; a balancer seeded for "random" still runs them.
    X, y = overlapping
    result = SampleBalancer(method, target_ratio=0.3, random_state=42).fit_resample(X, y)
    assert type(result) is tuple and len(result) == 2
    X_res, y_res = result
    X_ref, y_ref = sampler.fit_resample(X, y)
    pd.testing.assert_frame_equal(X_res, X_ref)
    pd.testing.assert_series_equal(y_res, y_ref)
    assert int((y_res == 1).sum()) == 30 and int((y_res == 0).sum()) < 120
    if method == "nearmiss":
        assert int((y_res == 0).sum()) == 30


CELL = "private " + "x" * 300


@pytest.mark.parametrize("dtype", [object, "string", "category"])
@pytest.mark.parametrize("resample", [
    lambda X, y: SampleBalancer("nearmiss").fit_resample(X, y),
    lambda X, y: SampleBalancer("tomek").fit_resample(X, y),
    lambda X, y: SampleBalancer("enn").fit_resample(X, y),
    lambda X, y: StratifiedSampler(target_rate=0.5, random_state=1).balance(X.assign(target=y), "target", "smote"),
], ids=["nearmiss", "tomek", "enn", "smote"])
def test_neighbour_methods_name_a_text_feature_quoting_no_cell(overlapping, resample, dtype):
    # The neighbour search's "could not convert string to float: '<cell>'" quoted the whole cell.
    X, y = overlapping
    X = X.assign(t=pd.Series([CELL, "b", None] * 50, dtype=dtype))
    with pytest.raises((TypeError, ValueError)) as err:
        resample(X, y)
    assert str(err.value) == f"column 't' is not numeric (dtype {X['t'].dtype})"


def test_method_is_read_at_every_call(overlapping):
    X, y = overlapping
    b = SampleBalancer(random_state=1)
    assert len(b.fit_resample(X, y)[1]) == 60
    b.method = "tomek"
    pd.testing.assert_series_equal(b.fit_resample(X, y)[1], TomekLinks().fit_resample(X, y)[1])
    b.method = 3
    with pytest.raises(ValueError, match="^Unknown method: 3$"):
        b.fit_resample(X, y)


def test_missing_imblearn_for_the_neighbour_methods(monkeypatch, overlapping):
    X, y = overlapping
    monkeypatch.setitem(sys.modules, "imblearn.under_sampling", None)
    for method in ["nearmiss", "tomek", "enn"]:
        with pytest.raises(ImportError, match="^imbalanced-learn required. Install with: pip install imbalanced-learn$"):
            SampleBalancer(method).fit_resample(X, y)
    assert len(SampleBalancer("random", random_state=0).fit_resample(X, y)[0]) == 60


Pair = collections.namedtuple("Pair", "X y")


@pytest.mark.parametrize("returned, error", [
    (["X", "y"], "Expected tuple, got list"),
    (Pair("X", "y"), "Expected tuple, got Pair"),
    (None, None),
])
def test_fit_resample_checks_the_step_result(returned, error):
    class Custom(SampleBalancer):
        def _random_undersample(self, X, y):
            return returned

    if error is None:
        assert Custom().fit_resample(1, 2) is None
    else:
        with pytest.raises(TypeError, match=f"^{error}$"):
            Custom().fit_resample(1, 2)


# ---- index of the rows taken ----------------------------------------------------------------

def frame_of(n=4):
    return pd.DataFrame({"x": np.arange(n) * 1.5, "target": [0, 1] * (n // 2)})  # RangeIndex


TAKEN = [
    ("sample n", lambda df: (StratifiedSampler(random_state=1).sample(df, "target", n_samples=2),),
     lambda df: (df.sample(n=2, random_state=1),)),
    ("sample frac", lambda df: (StratifiedSampler(random_state=2).sample(df, "target", sample_frac=0.2),),
     lambda df: (df.sample(frac=0.2, random_state=2),)),
    ("undersample", lambda df: (StratifiedSampler(1.0, random_state=0).balance(df, "target"),),
     lambda df: (df[df.target == 1].sample(frac=1, random_state=0),)),
    ("random balancing", lambda df: SampleBalancer("random", 1.0, random_state=0).fit_resample(df[["x"]], df.target),
     None),
]


@pytest.mark.parametrize("call, reference", [c[1:] for c in TAKEN], ids=[c[0] for c in TAKEN])
def test_rows_taken_carry_a_plain_index_on_every_pandas(call, reference):
    # pandas 3 gives rows whose labels happen to be evenly spaced (one or two rows, say) a
    # RangeIndex, pandas 2 an Index of the same labels; every line now gives the Index.
    df = frame_of()
    got = call(df)
    expected = reference(df) if reference else None
    for i, part in enumerate(got):
        assert type(part.index) is pd.Index and part.index.dtype == np.int64
        if expected is not None:
            assert part.index.tolist() == expected[i].index.tolist()
            pd.testing.assert_frame_equal(part, expected[i], check_index_type=False)
    if reference is None:  # the balancer: the bads in shuffled order, X and y alike
        assert sorted(got[0].index) == [1, 3]
        pd.testing.assert_index_equal(got[0].index, got[1].index, exact=True)


def test_a_copy_keeps_the_index_it_copies():
    df = frame_of()
    got = StratifiedSampler().sample(df, "target")
    pd.testing.assert_index_equal(got.index, df.index, exact=True)


@pytest.mark.parametrize("method", ["random", "nearmiss", "tomek", "enn"])
@pytest.mark.parametrize("y, label", [
    (pd.Series([1.0, 0.0] * 10 + [np.nan], name="bad"), "bad"),
    (pd.Series([1, 0] * 10 + [None], dtype="Int64"), "y"),
    (np.array([1.0, 0.0] * 10 + [np.nan]), "y"),
], ids=["float", "Int64", "array"])
def test_balancer_refuses_a_missing_target_by_name(method, y, label):
    # The random draw dropped the row without a word; the neighbour-based methods failed with
    # scikit-learn's "Input y contains NaN" after a cast warning.
    X = pd.DataFrame({"a": np.arange(21.0), "b": np.arange(21.0) % 4})
    message = f"target column '{label}' holds missing values: it must hold 1 for a bad and 0 for a good"
    np.random.seed(3)
    state = np.random.get_state()[1].copy()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
            SampleBalancer(method, random_state=0).fit_resample(X, y)
    np.testing.assert_array_equal(np.random.get_state()[1], state)


@pytest.mark.parametrize("method", ["random", "nearmiss"])
def test_balancer_refuses_two_level_columns_by_name(method):
    # A frame of two-level labels gave pandas' "The truth value of a Series is ambiguous".
    d = pd.DataFrame({"a": np.arange(20.0), "b": np.arange(20.0) % 3, "bad": [0, 1] * 10})
    d = d.set_axis(pd.MultiIndex.from_tuples([(c, "v") for c in d.columns]), axis=1)
    message = "the columns of X have 2 levels (a MultiIndex): the balancer reads feature names of one level"
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        SampleBalancer(method, random_state=0).fit_resample(d[["a", "b"]], d["bad"])
