import ast
import importlib.util
import re
import inspect
import pickle

import numpy as np
import pandas as pd
import pytest

from Velmora.Sample import Shadowfill as sf
from Velmora.Sample.Shadowfill import (
    FuzzyAugmentInferrer,
    HardCutoffInferrer,
    ParcelingInferrer,
    Shadowfillrer,
    ShadowfillenceFactory,
    SimpleAugmentInferrer,
)

METHODS = [SimpleAugmentInferrer, HardCutoffInferrer, FuzzyAugmentInferrer, ParcelingInferrer]
SCORING = [HardCutoffInferrer, FuzzyAugmentInferrer, ParcelingInferrer]
NAMES = ["simple", "augment", "hard", "hardcutoff", "fuzzy", "parceling", "parcel"]


def arg_error(arg, expected, got):
    return f"Argument '{arg}' has incorrect type (expected {expected}, got {got})"


def arg_pattern(arg, expected, got):
    return "^" + re.escape(arg_error(arg, expected, got)) + "$"


@pytest.fixture
def frames():
    """Approved rows under a non-0-based, repeated index; rejected rows with a column of their own."""
    approved = pd.DataFrame({"score": [0.2, 0.4, 0.6, 0.8, 0.9], "target": [1, 1, 0, 0, 0],
                             "a": list("vwxyz")}, index=[7, 7, 3, 9, 1])
    rejected = pd.DataFrame({"score": [0.1, 0.5, 0.95], "a": list("pqr"), "extra": [1.0, 2.0, 3.0]},
                            index=[1, 1, 0])
    return approved, rejected


# ---- module, abstract base, signatures ---------------------------------------------------

def test_module_namespace_and_help():
    import abc
    import typing
    assert sf.__doc__.startswith("Reject inference classes for credit modeling.")
    assert sf.pd is pd and sf.np is np and sf.ABC is abc.ABC and sf.abstractmethod is abc.abstractmethod
    for name in ["Optional", "List", "Dict", "Any", "Tuple", "Union"]:
        assert getattr(sf, name) is getattr(typing, name)
    assert Shadowfillrer.__doc__.startswith("Abstract base class for reject inference methods.")
    assert "Name of the score/probability column." in Shadowfillrer.__doc__
    assert Shadowfillrer.__init__.__doc__.startswith("Initialize Shadowfillrer.")
    assert Shadowfillrer.infer.__doc__.startswith("Apply reject inference.")
    assert "Combined DataFrame with inferred targets for rejected applications." in Shadowfillrer.infer.__doc__
    for cls, doc, infer_doc in [
            (SimpleAugmentInferrer, "Simple augmentation reject inference method.", "Apply simple augmentation."),
            (HardCutoffInferrer, "Hard cutoff reject inference method.", "Apply hard cutoff inference."),
            (FuzzyAugmentInferrer, "Fuzzy augmentation reject inference method.", "Apply fuzzy augmentation."),
            (ParcelingInferrer, "Parceling reject inference method.", "Apply parceling inference.")]:
        assert cls.__doc__.startswith(doc) and cls.infer.__doc__.startswith(infer_doc)
        assert cls.__init__.__doc__ == f"Initialize {cls.__name__}."
        assert cls.__bases__ == (Shadowfillrer,) and cls.__module__ == "Velmora.Sample.Shadowfill"
    assert ShadowfillenceFactory.__doc__.startswith("Factory class for creating reject inference methods.")
    assert "If method name is not recognized." in ShadowfillenceFactory.create.__doc__
    assert ShadowfillenceFactory.available_methods.__doc__.startswith("Get list of available methods.")


def test_signatures():
    assert str(inspect.signature(Shadowfillrer)) == "(target_col='target', score_col='score')"
    assert str(inspect.signature(SimpleAugmentInferrer)) == "(target_col='target', score_col='score', bad_rate=None)"
    assert str(inspect.signature(HardCutoffInferrer)) == "(target_col='target', score_col='score', cutoff=0.5)"
    assert str(inspect.signature(FuzzyAugmentInferrer)) == "(target_col='target', score_col='score', weight_factor=1.0)"
    assert str(inspect.signature(ParcelingInferrer)) == "(target_col='target', score_col='score', n_parcels=10)"
    for cls in [Shadowfillrer] + METHODS:
        assert str(inspect.signature(cls.infer)) == "(self, df_approved, df_rejected, score_col=None)"
    assert str(inspect.signature(ShadowfillenceFactory.create)) == "(method='parceling', **kwargs)"
    assert str(inspect.signature(ShadowfillenceFactory.available_methods)) == "()"


def test_base_is_a_real_abstract_class():
    assert inspect.isabstract(Shadowfillrer) and Shadowfillrer.__abstractmethods__ == frozenset({"infer"})
    assert not any(inspect.isabstract(cls) for cls in METHODS)
    with pytest.raises(TypeError, match="abstract"):
        Shadowfillrer()

    class NoInfer(Shadowfillrer):
        pass

    with pytest.raises(TypeError, match="abstract"):
        NoInfer()

    class Mine(Shadowfillrer):
        def infer(self, df_approved, df_rejected, score_col=None):
            assert super().infer(df_approved, df_rejected, score_col) is None
            return self.target_col, self.score_col

    m = Mine("bad", score_col="p")
    assert isinstance(m, Shadowfillrer) and m.infer(None, None) == ("bad", "p")
    with pytest.raises(TypeError, match=arg_pattern("score_col", "str", "int")):
        m.infer(None, None, 3)


def test_subclass_override_and_pickle(frames):
    approved, rejected = frames

    class Strict(HardCutoffInferrer):
        def __init__(self, **kw):
            super().__init__(**kw)
            self.note = "mine"

    s = Strict(cutoff=0.3, score_col="score")
    assert (s.target_col, s.score_col, s.cutoff, s.note) == ("target", "score", 0.3, "mine")
    p = ParcelingInferrer(n_parcels=3)
    p.infer(approved, rejected)
    back = pickle.loads(pickle.dumps(p))
    assert type(back) is ParcelingInferrer and back.n_parcels == 3
    pd.testing.assert_series_equal(back.parcel_rates_, p.parcel_rates_)
    pd.testing.assert_frame_equal(back.infer(approved, rejected), p.infer(approved, rejected))


# ---- constructor arguments ---------------------------------------------------------------

@pytest.mark.parametrize("cls, kwargs, error, message", [
    (HardCutoffInferrer, {"target_col": None}, TypeError, arg_error("target_col", "str", "NoneType")),
    (FuzzyAugmentInferrer, {"target_col": 1, "score_col": 2}, TypeError, arg_error("target_col", "str", "int")),
    (ParcelingInferrer, {"score_col": np.str_("s")}, TypeError, arg_error("score_col", "str", "numpy.str_")),
    (SimpleAugmentInferrer, {"bad_rate": "0.1"}, TypeError, arg_error("bad_rate", "float", "str")),
    # the own setting is converted before the names are tested
    (SimpleAugmentInferrer, {"target_col": None, "bad_rate": [0.1]}, TypeError, arg_error("bad_rate", "float", "list")),
    (ParcelingInferrer, {"target_col": None, "n_parcels": "5"}, TypeError, arg_error("n_parcels", "int", "str")),
    (HardCutoffInferrer, {"target_col": None, "cutoff": None}, TypeError, "must be real number, not NoneType"),
    (HardCutoffInferrer, {"cutoff": "0.3"}, TypeError, "must be real number, not str"),
    (FuzzyAugmentInferrer, {"target_col": None, "weight_factor": "2"}, TypeError, "must be real number, not str"),
    (ParcelingInferrer, {"n_parcels": float("nan")}, ValueError, "cannot convert float NaN to integer"),
    (HardCutoffInferrer, {"threshold": 0.3}, TypeError, "unexpected keyword argument 'threshold'"),
])
def test_constructor_errors(cls, kwargs, error, message):
    with pytest.raises(error) as info:
        cls(**kwargs)
    assert message in str(info.value)


@pytest.mark.parametrize("cls, kwargs, attr, value", [
    (SimpleAugmentInferrer, {}, "bad_rate", None),
    (SimpleAugmentInferrer, {"bad_rate": 1}, "bad_rate", 1.0),
    (SimpleAugmentInferrer, {"bad_rate": np.float32(0.25)}, "bad_rate", 0.25),
    (HardCutoffInferrer, {}, "cutoff", 0.5),
    (HardCutoffInferrer, {"cutoff": 1}, "cutoff", 1.0),
    (HardCutoffInferrer, {"cutoff": True}, "cutoff", 1.0),
    (FuzzyAugmentInferrer, {}, "weight_factor", 1.0),
    (FuzzyAugmentInferrer, {"weight_factor": 2}, "weight_factor", 2.0),
    (ParcelingInferrer, {}, "n_parcels", 10),
    (ParcelingInferrer, {"n_parcels": 5.9}, "n_parcels", 5),
    (ParcelingInferrer, {"n_parcels": True}, "n_parcels", 1),
    (ParcelingInferrer, {"n_parcels": np.int64(4)}, "n_parcels", 4),
])
def test_settings_are_stored_converted(cls, kwargs, attr, value):
    obj = cls(**kwargs)
    got = getattr(obj, attr)
    assert got == value and type(got) is type(value)
    assert (obj.target_col, obj.score_col) == ("target", "score")
    expected = {"target_col", "score_col", attr} | ({"parcel_rates_"} if cls is ParcelingInferrer else set())
    assert set(vars(obj)) == expected
    assert cls is not ParcelingInferrer or obj.parcel_rates_ is None


# ---- what every method shares ------------------------------------------------------------

@pytest.mark.parametrize("cls", METHODS)
def test_combined_frame(cls, frames):
    approved, rejected = frames
    before = approved.copy(), rejected.copy()
    out = cls().infer(approved, rejected)
    assert list(out.index) == list(range(8))
    # approved rows first in their order, then the rejected ones; columns only the rejected side has at the end
    assert list(out["a"]) == list("vwxyzpqr")
    assert list(out.columns[:3]) == ["score", "target", "a"] and "extra" in out.columns
    assert out["extra"].iloc[:5].isna().all() and list(out["extra"].iloc[5:]) == [1.0, 2.0, 3.0]
    assert list(out["target"].iloc[:5]) == [1, 1, 0, 0, 0]
    assert "_parcel" not in out.columns
    pd.testing.assert_frame_equal(approved, before[0])
    pd.testing.assert_frame_equal(rejected, before[1])


@pytest.mark.parametrize("cls", METHODS)
def test_rejected_target_and_helper_columns_are_replaced_in_a_copy(cls, frames):
    approved, _ = frames
    rejected = pd.DataFrame({"score": [0.1, 0.5, 0.95], "target": [7, 7, 7], "_parcel": [5, 5, 5],
                             "_weight": [9.0, 9.0, 9.0]})
    out = cls().infer(approved, rejected)
    assert not (out["target"].iloc[5:] == 7).any()
    # only parceling uses (and drops) a _parcel column; the others carry it through
    assert ("_parcel" in out.columns) == (cls is not ParcelingInferrer)
    if cls is FuzzyAugmentInferrer:
        assert list(out["_weight"].iloc[5:]) == [1.0, 1.0, 1.0]
    assert list(rejected["target"]) == [7, 7, 7] and list(rejected["_weight"]) == [9.0] * 3


@pytest.mark.parametrize("cls", METHODS)
def test_infer_score_col_argument_is_checked_first(cls):
    with pytest.raises(TypeError, match=arg_pattern("score_col", "str", "int")):
        cls().infer("not a frame", "not a frame", score_col=7)


@pytest.mark.parametrize("cls", SCORING)
def test_instance_score_col_of_wrong_type(cls, frames):
    obj = cls()
    obj.score_col = 5
    with pytest.raises(TypeError, match="^Expected str, got int$"):
        obj.infer(*frames)


@pytest.mark.parametrize("cls", SCORING)
def test_missing_score_column_is_a_key_error(cls, frames):
    approved, rejected = frames
    with pytest.raises(KeyError):
        cls(score_col="nope").infer(approved, rejected)


@pytest.mark.parametrize("cls", [SimpleAugmentInferrer, HardCutoffInferrer, FuzzyAugmentInferrer])
def test_empty_rejected_frame_gives_the_approved_rows(cls, frames):
    approved, rejected = frames
    out = cls().infer(approved, rejected.iloc[:0])
    assert list(out.index) == list(range(5)) and list(out["a"]) == list("vwxyz")


# ---- simple augmentation -----------------------------------------------------------------

def seeded_draws(rate, n):
    np.random.seed(42)
    return np.random.binomial(1, rate, n)


def test_simple_augmentation_draws_at_the_approved_rate():
    approved = pd.DataFrame({"target": [0, 1, 0, 0]})
    rejected = pd.DataFrame({"x": range(40)})
    obj = SimpleAugmentInferrer()
    out = obj.infer(approved, rejected, score_col="ignored")
    inferred = out["target"].iloc[4:].to_numpy()
    np.testing.assert_array_equal(inferred, seeded_draws(0.25, 40))
    # the process-wide generator was reseeded and advanced past the draws
    after = np.random.random()
    seeded_draws(0.25, 40)
    assert after == np.random.random()
    pd.testing.assert_frame_equal(obj.infer(approved, rejected), out)
    assert set(inferred) == {0, 1}


@pytest.mark.parametrize("bad_rate, expected", [(0.0, 0), (1, 1)])
def test_simple_augmentation_with_a_fixed_rate(bad_rate, expected):
    # a fixed rate is used as it is (0.0 too); the approved frame needs no target column
    approved = pd.DataFrame({"x": [1, 2]})
    out = SimpleAugmentInferrer(bad_rate=bad_rate).infer(approved, pd.DataFrame({"x": [3, 4, 5]}))
    assert out["target"].iloc[:2].isna().all()
    assert list(out["target"].iloc[2:]) == [expected] * 3


@pytest.mark.parametrize("approved, kwargs, error", [
    (pd.DataFrame({"x": [1]}), {}, KeyError),
    (pd.DataFrame({"target": []}), {}, ValueError),
    (pd.DataFrame({"target": [0]}), {"bad_rate": 1.5}, ValueError),
])
def test_simple_augmentation_errors(approved, kwargs, error):
    with pytest.raises(error):
        SimpleAugmentInferrer(**kwargs).infer(approved, pd.DataFrame({"x": [1, 2]}))


# ---- hard cutoff -------------------------------------------------------------------------

@pytest.mark.parametrize("dtype", ["float64", "Float64", "object"])
def test_hard_cutoff_labels(dtype):
    rejected = pd.DataFrame({"score": pd.array([0.1, 0.3, 0.5, None], dtype=dtype)})
    out = HardCutoffInferrer(cutoff=0.3).infer(pd.DataFrame({"target": [0]}), rejected)
    assert list(out["target"]) == [0, 1, 0, 0, 0]
    assert out["target"].dtype == np.int64


def test_hard_cutoff_score_column_resolution():
    rejected = pd.DataFrame({"prob": [0.1, 0.9], "p2": [0.9, 0.1]})
    obj = HardCutoffInferrer(score_col="prob")
    approved = pd.DataFrame({"target": [1]})
    assert list(obj.infer(approved, rejected)["target"]) == [1, 1, 0]
    assert list(obj.infer(approved, rejected, score_col="p2")["target"]) == [1, 0, 1]
    assert list(obj.infer(approved, rejected, score_col="")["target"]) == [1, 1, 0]
    obj.cutoff = 0.95   # settings are read at each call
    assert list(obj.infer(approved, rejected)["target"]) == [1, 1, 1]


def test_hard_cutoff_non_numeric_scores_raise_the_library_error():
    with pytest.raises(TypeError):
        HardCutoffInferrer().infer(pd.DataFrame({"target": [0]}), pd.DataFrame({"score": ["a", "b"]}))


# ---- fuzzy augmentation ------------------------------------------------------------------

@pytest.mark.parametrize("dtype", ["float64", "object"])
def test_fuzzy_weights_and_targets_by_hand(dtype):
    approved = pd.DataFrame({"score": pd.array([0.8, 0.8, 0.5, None, 0.3], dtype=dtype),
                             "target": pd.array([1, 0, 0, 1, 0], dtype=dtype)})
    rejected = pd.DataFrame({"score": pd.array([0.3, None, 1.25], dtype=dtype)})
    out = FuzzyAugmentInferrer(weight_factor=0.9).infer(approved, rejected)
    weights = out["_weight"].astype(float).to_numpy()
    np.testing.assert_allclose(weights, [0.8 * 0.9, 0.2 * 0.9, 0.5 * 0.9, np.nan, (1 - 0.3) * 0.9, 1.0, 1.0, 1.0],
                               rtol=1e-15)
    targets = out["target"].astype(float).to_numpy()
    np.testing.assert_allclose(targets, [1, 0, 0, 1, 0, 0.7, np.nan, -0.25], rtol=1e-15)
    assert list(out.columns) == ["score", "target", "_weight"]
    # An approved target of 2 was weighted as a good and kept as it was: refused by name.
    with pytest.raises(ValueError, match="^target column 'target' holds values other than 0 and 1: it must hold 1 "
                                         "for a bad and 0 for a good$"):
        FuzzyAugmentInferrer().infer(approved.assign(target=pd.array([1, 0, 2, 1, None], dtype=dtype)), rejected)


def test_fuzzy_integer_columns_and_score_col_argument():
    approved = pd.DataFrame({"probability": [1, 0, 1], "target": [1, 1, 0], "score": [9, 9, 9]})
    rejected = pd.DataFrame({"probability": [0.25], "score": [9]})
    out = FuzzyAugmentInferrer(weight_factor=2).infer(approved, rejected, "probability")
    assert list(out["_weight"]) == [2.0, 0.0, 0.0, 1.0]
    assert list(out["target"]) == [1, 1, 0, 0.75]
    assert out["_weight"].dtype == np.float64


@pytest.mark.parametrize("side", ["approved", "rejected", "both"])
def test_fuzzy_scores_held_as_objects_give_the_plain_columns_targets_and_weights(side):
    # The inferred targets and the weights are numbers, as the plain float scores give them; the
    # score columns themselves are handed back as they were given.
    approved = pd.DataFrame({"score": [0.8, 0.2, 0.5, 0.3], "target": [1, 0, 0, 1]})
    rejected = pd.DataFrame({"score": [0.3, 0.6, 1.0]})
    want = FuzzyAugmentInferrer(weight_factor=0.9).infer(approved, rejected)
    held = {k: f.assign(score=f["score"].astype(object)) if side in (k, "both") else f
            for k, f in (("approved", approved), ("rejected", rejected))}
    got = FuzzyAugmentInferrer(weight_factor=0.9).infer(held["approved"], held["rejected"])
    pd.testing.assert_frame_equal(got[["target", "_weight"]], want[["target", "_weight"]])
    assert got["score"].tolist() == want["score"].tolist()


def test_fuzzy_non_numeric_scores_raise_the_library_error():
    with pytest.raises(TypeError):
        FuzzyAugmentInferrer().infer(pd.DataFrame({"score": ["a"], "target": [1]}), pd.DataFrame({"score": [0.5]}))


# ---- parceling ---------------------------------------------------------------------------

def test_parceling_by_hand():
    # approved scores 1..4 fall into parcels 0, 3, 6 and 9 of ten; the rejected scores span 0..10,
    # so band i is (i, i + 1] and band 0 holds 0 too
    approved = pd.DataFrame({"score": [1.0, 2.0, 3.0, 4.0], "target": [0, 1, 0, 1]})
    rejected = pd.DataFrame({"score": [0.5, 3.5, 6.5, 9.5, 0.0, 10.0, 1.5, 4.5, np.nan]})
    obj = ParcelingInferrer()
    out = obj.infer(approved, rejected)
    assert list(out["target"].iloc[4:]) == [0.0, 1.0, 0.0, 1.0, 0.0, 1.0, 0.5, 0.5, 0.5]
    expected = pd.Series([0.0, 1.0, 0.0, 1.0], index=pd.Index([0, 3, 6, 9], name="_parcel"), name="target")
    pd.testing.assert_series_equal(obj.parcel_rates_, expected)
    assert list(out.columns) == ["score", "target"]


def reference_parceling(approved, rejected, n):
    a, r = approved.copy(), rejected.copy()
    a["_parcel"] = pd.qcut(a["score"], q=n, labels=False, duplicates="drop")
    rates = a.groupby("_parcel")["target"].mean()
    r["_parcel"] = pd.cut(r["score"], bins=n, labels=False, include_lowest=True)
    r["target"] = r["_parcel"].map(rates).fillna(a["target"].mean())
    return pd.concat([a.drop("_parcel", axis=1), r.drop("_parcel", axis=1)], ignore_index=True), rates


@pytest.mark.parametrize("n_parcels, ties", [(1, False), (3, False), (10, False), (10, True), (25, True)])
def test_parceling_against_pandas_steps(n_parcels, ties):
    rng = np.random.default_rng(n_parcels)
    score = rng.random(400)
    if ties:   # heavy ties: fewer parcels than asked for, the top bands take the overall mean
        score = np.round(score * 3) / 3
    score[rng.random(400) < 0.05] = np.nan
    target = (rng.random(400) < 0.6 - score / 2).astype(float)
    approved = pd.DataFrame({"score": score, "target": target})
    rejected = pd.DataFrame({"score": np.r_[rng.random(150) * 0.5 - 0.3, np.nan]}, index=np.arange(151)[::-1])
    obj = ParcelingInferrer(n_parcels=n_parcels)
    out = obj.infer(approved, rejected)
    want, rates = reference_parceling(approved, rejected, n_parcels)
    pd.testing.assert_frame_equal(out, want)
    pd.testing.assert_series_equal(obj.parcel_rates_, rates)


def test_parceling_keeps_the_rates_of_the_last_call():
    obj = ParcelingInferrer(n_parcels=2)
    obj.infer(pd.DataFrame({"score": [1, 2, 3, 4], "target": [1, 1, 0, 0]}), pd.DataFrame({"score": [5.0]}))
    obj.infer(pd.DataFrame({"score": [1, 2], "target": [0, 1]}), pd.DataFrame({"score": [5.0]}))
    assert list(obj.parcel_rates_) == [0.0, 1.0]


@pytest.mark.parametrize("rejected, n_parcels", [
    (pd.DataFrame({"score": []}, dtype=float), 10),        # the equal-width cut of nothing
    (pd.DataFrame({"score": [0.1, np.inf]}), 10),          # infinite scores
    (pd.DataFrame({"score": [0.1, 0.2]}), 0),              # no parcels
])
def test_parceling_binning_errors_pass_through(rejected, n_parcels):
    with pytest.raises(ValueError):
        ParcelingInferrer(n_parcels=n_parcels).infer(pd.DataFrame({"score": [0.1, 0.5], "target": [0, 1]}),
                                                     rejected)


def test_parceling_reads_a_categorical_score_by_its_values():
    rng = np.random.default_rng(5)
    score = np.round(rng.random(60), 2)
    score[::13] = np.nan
    approved = pd.DataFrame({"score": score, "target": (rng.random(60) < 0.4).astype(float)})
    rejected = pd.DataFrame({"score": np.r_[np.round(rng.random(20), 1), np.nan]})
    want = ParcelingInferrer(n_parcels=4)
    expected = want.infer(approved, rejected)
    for a, r in [(approved.astype({"score": "category"}), rejected), (approved, rejected.astype({"score": "category"}))]:
        before = a.copy(), r.copy()
        obj = ParcelingInferrer(n_parcels=4)
        out = obj.infer(a, r)
        pd.testing.assert_series_equal(out["target"], expected["target"])
        pd.testing.assert_series_equal(obj.parcel_rates_, want.parcel_rates_)
        pd.testing.assert_frame_equal(a, before[0])
        pd.testing.assert_frame_equal(r, before[1])


_NEEDS_PYARROW = pytest.mark.skipif(importlib.util.find_spec("pyarrow") is None, reason="pyarrow is not installed")


@pytest.mark.parametrize("side, values, dtype", [
    ("approved", list("abcd"), "category"),
    ("rejected", list("ab"), "category"),
    ("approved", list("abcd"), object),
    ("rejected", ["x" * 500, "y"], object),
    # Texts of numbers that pyarrow holds (pandas 3's str with pyarrow installed): its quantile
    # refused them in its own words (ArrowNotImplementedError).
    *[pytest.param(side, values, "string[pyarrow]", marks=_NEEDS_PYARROW)
      for side, values in [("approved", ["0.1", "0.2", "0.3", "0.4"]), ("rejected", ["0.1", "0.2"])]],
])
def test_parceling_score_that_is_no_number_is_named(side, values, dtype):
    frames = {"approved": pd.DataFrame({"score": [0.1, 0.2, 0.3, 0.4], "target": [0, 1, 0, 1]}),
              "rejected": pd.DataFrame({"score": [0.15, 0.35]})}
    frames[side] = frames[side].assign(score=pd.Series(values, dtype=dtype))
    with pytest.raises(TypeError) as err:
        ParcelingInferrer(n_parcels=2).infer(frames["approved"], frames["rejected"])
    assert str(err.value) == f"column 'score' is not numeric (dtype {frames[side]['score'].dtype})"


_DATES = pd.Series(pd.date_range("2021-01-01", periods=4))
_RULE = ": it must hold 1 for a bad and 0 for a good"


# A target or a score of texts, categories or dates is told by name in every infer, with
# the type of the error it raised, instead of the library's words on its values.
@pytest.mark.parametrize("cls, column, values, error, message", [
    (SimpleAugmentInferrer, "target", _DATES, TypeError, "target column 'target' is not numeric (dtype {})" + _RULE),
    (SimpleAugmentInferrer, "target", pd.Series(pd.to_timedelta([1, 2, 3, 4], "D")), TypeError,
     "target column 'target' is not numeric (dtype {})" + _RULE),
    (ParcelingInferrer, "target", _DATES.dt.tz_localize("UTC"), TypeError,
     "target column 'target' is not numeric (dtype {})" + _RULE),
    (ParcelingInferrer, "target", pd.Series(pd.period_range("2021-01", periods=4, freq="M")), TypeError,
     "target column 'target' is not numeric (dtype {})" + _RULE),
    (HardCutoffInferrer, "score", pd.Series(["0.1", "0.2", "0.3", "0.4"]), TypeError, "column 'score' is not numeric (dtype {})"),
    (HardCutoffInferrer, "score", pd.Series(pd.Categorical(list("abcd"))), TypeError, "column 'score' is not numeric (dtype {})"),
    (HardCutoffInferrer, "score", _DATES, TypeError, "column 'score' is not numeric (dtype {})"),
    (FuzzyAugmentInferrer, "score", pd.Series(list("abcd")), TypeError, "column 'score' is not numeric (dtype {})"),
    (FuzzyAugmentInferrer, "score", pd.Series(pd.Categorical([0.1, 0.2, 0.3, 0.4])), TypeError,
     "column 'score' is not numeric (dtype {})"),
    (FuzzyAugmentInferrer, "score", _DATES, TypeError, "column 'score' is not numeric (dtype {})"),
    (ParcelingInferrer, "score", pd.Series(["0.1", "0.2", "0.3", "0.4"]), TypeError, "column 'score' is not numeric (dtype {})"),
])
def test_infer_names_a_target_or_score_that_is_no_number(cls, column, values, error, message):
    approved = pd.DataFrame({"score": [0.1, 0.2, 0.3, 0.4], "target": [0, 1, 0, 1]})
    rejected = pd.DataFrame({"score": [0.15, 0.35, 0.25, 0.45]})
    approved[column] = values
    if column == "score":
        rejected["score"] = values
    with pytest.raises(Exception) as err:
        cls().infer(approved, rejected)
    assert type(err.value) is error and str(err.value) == message.format(approved[column].dtype)


@pytest.mark.parametrize("cls", METHODS)
def test_every_method_refuses_a_missing_approved_target_and_an_approved_sample_without_rows(cls):
    # An approved row without its outcome went into the combined sample with a missing target
    # (and weight), and an empty approved sample gave a sample of inferred rows alone or failed
    # in a library's words. A fixed bad rate, which reads no approved target, refuses them too.
    approved = pd.DataFrame({"score": [0.1, 0.2, 0.3, 0.4], "target": pd.array([0, 1, None, 1], dtype="Int64")})
    rejected = pd.DataFrame({"score": [0.15, 0.35, 0.25, 0.45]})
    before = approved.copy(), rejected.copy()
    make = (lambda: cls(bad_rate=0.3)) if cls is SimpleAugmentInferrer else cls
    with pytest.raises(ValueError, match="^target column 'target' holds missing values" + re.escape(_RULE) + "$"):
        make().infer(approved, rejected)
    with pytest.raises(ValueError, match="^df_approved has no rows$"):
        make().infer(approved.iloc[:0], rejected)
    pd.testing.assert_frame_equal(approved, before[0])
    pd.testing.assert_frame_equal(rejected, before[1])


@pytest.mark.parametrize("cls, side", [
    (HardCutoffInferrer, "rejected"), (FuzzyAugmentInferrer, "approved"), (FuzzyAugmentInferrer, "rejected")])
def test_a_complex_score_is_refused_on_the_side_that_is_read(cls, side):
    # Complex scores were compared by their real part, or gave complex weights and targets.
    frames = {"approved": pd.DataFrame({"score": [0.1, 0.2, 0.3, 0.4], "target": [0, 1, 0, 1]}),
              "rejected": pd.DataFrame({"score": [0.15, 0.35, 0.25, 0.45]})}
    frames[side]["score"] = frames[side]["score"] + 0.5j
    with pytest.raises(TypeError, match=r"^column 'score' is not numeric \(dtype complex128\)$"):
        cls().infer(frames["approved"], frames["rejected"])


@pytest.mark.parametrize("cls, rejected_targets", [
    (FuzzyAugmentInferrer, [0.7, 0.4]),
    (ParcelingInferrer, [0.5, 0.5]),
])
def test_bool_target_stacked_over_inferred_rates(cls, rejected_targets):
    # The approved bools come out as their float values in an object column, as pandas 2 stacks them,
    # and so does a bool column of the approved rows that meets a float column of the rejected rows.
    approved = pd.DataFrame({"score": [0.2, 0.4, 0.6, 0.8], "target": [True, False, True, False],
                             "flag": [True, True, False, True]})
    rejected = pd.DataFrame({"score": [0.3, 0.6], "flag": [0.5, 2.0]})
    before = approved.copy()
    out = cls(**({"n_parcels": 1} if cls is ParcelingInferrer else {})).infer(approved, rejected)
    for col, want in [("target", [1.0, 0.0, 1.0, 0.0] + rejected_targets), ("flag", [1.0, 1.0, 0.0, 1.0, 0.5, 2.0])]:
        assert out[col].dtype == object
        assert [type(v) for v in out[col]] == [float] * 6
        np.testing.assert_allclose(out[col].to_numpy(dtype=float), want, rtol=1e-15)
    pd.testing.assert_frame_equal(approved, before)
    assert approved["target"].dtype == bool


# ---- factory -----------------------------------------------------------------------------

@pytest.mark.parametrize("name, cls", [
    ("simple", SimpleAugmentInferrer), ("AUGMENT", SimpleAugmentInferrer), ("Hard", HardCutoffInferrer),
    ("hardCutoff", HardCutoffInferrer), ("fuzzy", FuzzyAugmentInferrer), ("parceling", ParcelingInferrer),
    ("PARCEL", ParcelingInferrer),
])
def test_factory_creates_by_name(name, cls):
    obj = ShadowfillenceFactory.create(name)
    assert type(obj) is cls


def test_factory_defaults_and_settings():
    p = ShadowfillenceFactory.create()
    assert type(p) is ParcelingInferrer and p.n_parcels == 10 and p.parcel_rates_ is None
    assert ShadowfillenceFactory.create("PARCEL", n_parcels=5).n_parcels == 5
    h = ShadowfillenceFactory.create(method="Hard", target_col="bad", cutoff=0.3)
    assert (h.target_col, h.cutoff) == ("bad", 0.3)
    assert list(ShadowfillenceFactory._methods) == NAMES
    assert ShadowfillenceFactory._methods["augment"] is SimpleAugmentInferrer


@pytest.mark.parametrize("name", ["Foo", " simple", "parcels"])
def test_factory_unknown_name(name):
    with pytest.raises(ValueError) as info:
        ShadowfillenceFactory.create(name, n_parcels=5)
    prefix = f"Unknown method '{name}'. Available: "
    message = str(info.value)
    assert message.startswith(prefix)
    listed = ast.literal_eval(message[len(prefix):])
    assert isinstance(listed, list) and sorted(listed) == sorted(NAMES)


@pytest.mark.parametrize("args, kwargs, message", [
    ((3,), {}, arg_error("method", "str", "int")),
    ((None,), {}, arg_error("method", "str", "NoneType")),
    (("simple",), {"cutoff": 0.3}, "SimpleAugmentInferrer.__init__() got an unexpected keyword argument 'cutoff'"),
    (("hard",), {"cutoff": None}, "must be real number, not NoneType"),
    (("parcel",), {"target_col": 1}, arg_error("target_col", "str", "int")),
    (("simple", 0.3), {}, "takes from 1 to 2 positional arguments but 3 were given"),
])
def test_factory_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        ShadowfillenceFactory.create(*args, **kwargs)
    assert message in str(info.value)


def test_available_methods_and_subclassed_table():
    names = ShadowfillenceFactory.available_methods()
    assert isinstance(names, list) and len(names) == 7 and set(names) == set(NAMES)
    assert names is not ShadowfillenceFactory.available_methods()

    class Mine(ShadowfillenceFactory):
        _methods = {"cut": HardCutoffInferrer}

    assert Mine.available_methods() == ["cut"]
    assert type(Mine.create("CUT", cutoff=0.2)) is HardCutoffInferrer
    with pytest.raises(ValueError, match=r"^Unknown method 'simple'\. Available: \['cut'\]$"):
        Mine.create("simple")
