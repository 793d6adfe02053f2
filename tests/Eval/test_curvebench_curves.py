import gc
import math
import pickle
import sys
import warnings

import numpy as np
import pandas as pd
import pytest
from scipy.stats import ks_2samp
from sklearn.metrics import auc, precision_recall_curve, roc_auc_score, roc_curve

from Velmora.Eval import curvebench as cb

ROC_COLUMNS = ["fpr", "tpr", "thresholds", "thresholds_percentile"]
PR_COLUMNS = ["precision", "recall", "thresholds", "thresholds_percentile"]


def sample(n=2000, seed=7, decimals=None):
    rng = np.random.default_rng(seed)
    s = rng.random(n)
    y = (rng.random(n) < 0.15 + 0.6 * s).astype(np.int64)
    if decimals is not None:
        s = np.round(s, decimals)  # many tied scores
    return y, s


def percent_at_or_below(scores, thresholds):
    return np.array([100 * np.mean(scores <= t) for t in thresholds])


def test_roc_hand_example():
    roc = cb.calc_roc([0, 0, 1, 1], [0.1, 0.4, 0.35, 0.8])
    assert list(roc.columns) == ROC_COLUMNS and list(roc.index) == list(range(5))
    assert roc.dtypes.eq("float64").all()
    np.testing.assert_array_equal(roc.fpr, [0, 0, 0.5, 0.5, 1])
    np.testing.assert_array_equal(roc.tpr, [0, 0.5, 0.5, 1, 1])
    np.testing.assert_array_equal(roc.thresholds, [np.inf, 0.8, 0.4, 0.35, 0.1])
    np.testing.assert_array_equal(roc.thresholds_percentile, [100, 100, 75, 50, 25])
    summary = cb.summarize_roc(roc)
    # Rows 1 and 3 tie on the largest gap; the first wins.
    assert summary == {"auc": 0.75, "ks_index": 1, "ks_threshold": 0.8, "ks": 0.5}
    assert list(summary) == ["auc", "ks_index", "ks_threshold", "ks"]
    assert type(summary["ks_index"]) is int


@pytest.mark.parametrize("decimals", [None, 2])
@pytest.mark.parametrize("label_type", ["int", "float", "bool", "series", "int8", "uint64", "float32"])
def test_roc_against_references(label_type, decimals):
    y, s = sample(decimals=decimals)
    labels = {"int": y, "float": y.astype(float), "bool": y.astype(bool),
              "series": pd.Series(y, index=np.arange(len(y)) * 3 + 5), "int8": y.astype(np.int8),
              "uint64": y.astype(np.uint64), "float32": y.astype(np.float32)}[label_type]
    scores = pd.Series(s, index=np.arange(len(s))[::-1]) if label_type == "series" else s
    roc = cb.calc_roc(labels, scores)

    fpr, tpr, thr = roc_curve(np.asarray(labels), s)
    np.testing.assert_array_equal(roc.fpr, fpr)
    np.testing.assert_array_equal(roc.tpr, tpr)
    np.testing.assert_array_equal(roc.thresholds, thr)
    np.testing.assert_array_equal(roc.thresholds_percentile, percent_at_or_below(s, thr))
    assert list(roc.index) == list(range(len(fpr)))

    summary = cb.summarize_roc(roc)
    assert summary["auc"] == pytest.approx(roc_auc_score(y, s), abs=1e-12)
    assert summary["ks"] == pytest.approx(ks_2samp(s[y == 1], s[y == 0]).statistic, abs=1e-12)
    gap = tpr - fpr
    assert summary["ks_index"] == int(np.argmax(gap)) and summary["ks_threshold"] == thr[np.argmax(gap)]


def test_roc_drops_pairs_that_are_not_finite():
    y, s = sample(200)
    yf, sf = y.astype(float), s.copy()
    yf[[3, 10]] = np.nan
    sf[[5, 11]] = [np.inf, -np.inf]
    sf[12] = np.nan
    keep = np.ones(len(y), bool)
    keep[[3, 10, 5, 11, 12]] = False
    roc = cb.calc_roc(list(yf), list(sf))
    pd.testing.assert_frame_equal(roc, cb.calc_roc(y[keep], s[keep]))
    # The percentile counts only the kept scores.
    np.testing.assert_array_equal(roc.thresholds_percentile, percent_at_or_below(s[keep], roc.thresholds))
    assert roc.thresholds_percentile.iloc[0] == 100
    assert roc.thresholds_percentile.iloc[-1] == 100 * np.mean(s[keep] == s[keep].min())


@pytest.mark.parametrize("y, s", [([np.nan, 1], [0.2, np.nan]), ([0, 1], [np.inf, np.nan])])
def test_roc_without_a_finite_pair(y, s):
    roc = cb.calc_roc(y, s)
    assert list(roc.columns) == ROC_COLUMNS and roc.empty
    summary = cb.summarize_roc(roc)
    assert list(summary) == ["auc", "ks_index", "ks_threshold", "ks"]
    assert all(math.isnan(v) for v in summary.values())


def test_roc_perfectly_inverted_sample():
    roc = cb.calc_roc([1, 1, 0, 0], [0.1, 0.2, 0.3, 0.4])
    summary = cb.summarize_roc(roc)
    assert summary["ks"] == 1 and summary["ks_index"] == 0 and summary["ks_threshold"] == np.inf
    assert summary["auc"] == 0


@pytest.mark.parametrize("y", [np.zeros(6, np.int64), np.ones(6, bool), np.zeros(6), np.ones(6, np.uint8)])
def test_roc_one_class_sample_is_the_library_table(y):
    s = np.array([0.3, 0.1, 0.3, 0.9, 0.2, 0.5])
    with warnings.catch_warnings(record=True) as ours:
        warnings.simplefilter("always")
        roc = cb.calc_roc(y, s)
    with warnings.catch_warnings(record=True) as ref:
        warnings.simplefilter("always")
        expected = roc_curve(y, s)
    assert [str(w.message) for w in ours] == [str(w.message) for w in ref] and ref
    for col, values in zip(ROC_COLUMNS, expected):
        np.testing.assert_array_equal(roc[col], values)


@pytest.mark.parametrize("label", [0, 1])
def test_roc_one_class_sample_summarizes_to_nan(label):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        roc = cb.calc_roc([label] * 5, [0.1, 0.2, 0.3, 0.4, 0.5])
        summary = cb.summarize_roc(roc)
    assert math.isnan(summary["auc"]) and math.isnan(summary["ks"])
    assert math.isnan(summary["ks_index"]) and math.isnan(summary["ks_threshold"])


NOT_BINARY = "^target column '{}' holds values other than 0 and 1: it must hold 1 for a bad and 0 for a good$"


@pytest.mark.parametrize("curve", [cb.calc_roc, cb.calc_pr], ids=["roc", "pr"])
@pytest.mark.parametrize(
    "y, label",
    [
        ([0, 1, 2], "y_true"),
        ([1, 2, 1], "y_true"),
        (np.array([1.0, 2.0, 1.0]), "y_true"),
        (np.array([0, 2, 0], np.int8), "y_true"),
        (np.array([0.0, 0.5, 1.0]), "y_true"),
        (np.array([-1, 1, -1]), "y_true"),
        (pd.Series([0.0, np.inf, 1.0], name="bad"), "bad"),
    ],
)
def test_curves_refuse_targets_other_than_0_and_1_by_name(curve, y, label):
    # Before the library reads them: it would take -1/1 or an infinity for two labels, or
    # refuse other values in words that name neither the input nor the rule.
    with pytest.raises(ValueError, match=NOT_BINARY.format(label)):
        curve(y, [0.1, 0.2, 0.3])


@pytest.mark.parametrize(
    "y, s, error, match",
    [
        ([0, 1, 1], [0.1, 0.2], ValueError,
         r"^y_true holds 3 values and y_score 2: a curve pairs each target with the score of its row$"),
        (["a", "b"], [0.1, 0.2], TypeError, "^target column 'y_true' is not numeric"),
    ],
)
def test_roc_errors_come_from_the_libraries(y, s, error, match):
    with pytest.raises(error, match=match):
        cb.calc_roc(y, s)


TEXT = ["good: " + "g" * 300, "bad: " + "b" * 300] * 5  # long text cells; no message quotes them
TARGET = "target column '{}' is not numeric (dtype {}): it must hold 1 for a bad and 0 for a good"


TEXT_INPUTS = [
    (pd.Series(TEXT, name="bad"), np.linspace(0, 1, 10), TARGET.format("bad", pd.Series(TEXT).dtype)),
    (np.array(TEXT, dtype=object), np.linspace(0, 1, 10), TARGET.format("y_true", "object")),
    (TEXT, np.linspace(0, 1, 10), TARGET.format("y_true", np.asarray(TEXT).dtype)),
    (pd.Series(TEXT, dtype="category"), np.linspace(0, 1, 10), TARGET.format("y_true", "category")),
    (pd.Series(TEXT, name="bad"), pd.Series(TEXT, name="score"), TARGET.format("bad", pd.Series(TEXT).dtype)),
    (pd.Series([0, 1] * 5), pd.Series(TEXT, name="score"),
     f"column 'score' is not numeric (dtype {pd.Series(TEXT).dtype})"),
    ([0, 1] * 5, np.array(TEXT, dtype=object), "column 'y_score' is not numeric (dtype object)"),
    ([0, 1] * 5, TEXT, "column 'y_score' is not numeric (dtype object)"),
]


@pytest.mark.parametrize("y, s, message", TEXT_INPUTS)
def test_roc_refuses_text_by_name(y, s, message):
    with pytest.raises(TypeError) as caught:
        cb.calc_roc(y, s)
    assert str(caught.value) == message


@pytest.mark.parametrize("y, s, message", TEXT_INPUTS)
def test_pr_refuses_text_by_name(y, s, message):
    with pytest.raises(TypeError) as caught:
        cb.calc_pr(y, s)
    assert str(caught.value) == message


@pytest.mark.parametrize("y", [np.array([0, 1, 0, 1], dtype=object), np.array([False, True, False, True], dtype=object),
                               pd.Series([0.0, 1.0, 0.0, 1.0], dtype=object)])
def test_pr_reads_targets_of_numbers_held_as_objects_as_their_plain_column(y):
    s = [0.1, 0.9, 0.4, 0.3]
    pd.testing.assert_frame_equal(cb.calc_pr(y, s), cb.calc_pr(np.array([0, 1, 0, 1]), s))


def test_pr_refuses_a_categorical_target_by_name():
    with pytest.raises(TypeError, match=r"^target column 'y_true' is not numeric \(dtype category\)"):
        cb.calc_pr(pd.Series([0, 1, 0, 1], dtype="category"), [0.1, 0.9, 0.4, 0.3])


@pytest.mark.skipif(np.finfo(np.longdouble).eps == np.finfo(np.float64).eps, reason="long double is double here")
@pytest.mark.parametrize("near", ["above one", "below one", "tiny"])
def test_roc_long_double_targets_next_to_zero_or_one_read_as_their_doubles(near):
    # A long double is read as the float64 column of the same values: each rounds to exactly 0 or 1.
    one, eps = np.longdouble(1), np.finfo(np.longdouble).eps
    zero = np.longdouble("1e-4000") if near == "tiny" else np.longdouble(0)
    if near != "tiny":
        one = one + eps if near == "above one" else one - eps / 2
    y = np.array([zero, one, zero, one], dtype=np.longdouble)
    got, want = cb.calc_roc(y, [0.1, 0.4, 0.35, 0.8]), cb.calc_roc(y.astype(float), [0.1, 0.4, 0.35, 0.8])
    for part, plain in zip(got, want) if isinstance(got, tuple) else [(got, want)]:
        pd.testing.assert_frame_equal(part, plain)


def test_summarize_roc_reads_any_table_with_the_columns():
    roc = pd.DataFrame({"fpr": [0, 0.2, 1], "tpr": [0, 0.7, 1], "thresholds": [9, 5, 1]})
    assert cb.summarize_roc(roc_df=roc) == {"auc": pytest.approx(0.75), "ks_index": 1, "ks_threshold": 5,
                                            "ks": pytest.approx(0.5)}
    with pytest.raises(KeyError):
        cb.summarize_roc(roc.drop(columns="tpr"))


def test_pr_hand_example():
    pr = cb.calc_pr(np.array([1, 0, 1]), np.array([0.8, 0.6, 0.2]))
    assert list(pr.columns) == PR_COLUMNS and list(pr.index) == [0, 1, 2, 3]
    np.testing.assert_allclose(pr.precision, [2 / 3, 0.5, 1, 1])
    np.testing.assert_array_equal(pr.recall, [1, 0.5, 0.5, 0])
    np.testing.assert_array_equal(pr.thresholds, [0.2, 0.6, 0.8, np.nan])
    np.testing.assert_allclose(pr.thresholds_percentile, [100 / 3, 200 / 3, 100, 0])
    summary = cb.summarize_pr(pr)
    assert summary == {"bep_index": 1, "bep_threshold": 0.6, "bep_precision": 0.5, "bep_recall": 0.5}
    assert list(summary) == ["bep_index", "bep_threshold", "bep_precision", "bep_recall"]


@pytest.mark.parametrize("decimals", [None, 1])
def test_pr_against_the_library(decimals):
    y, s = sample(decimals=decimals)
    pr = cb.calc_pr(pd.Series(y), pd.Series(s))
    precision, recall, thr = precision_recall_curve(y, s)
    np.testing.assert_array_equal(pr.precision, precision)
    np.testing.assert_array_equal(pr.recall, recall)
    np.testing.assert_array_equal(pr.thresholds, np.append(thr, np.nan))
    np.testing.assert_array_equal(pr.thresholds_percentile, np.append(percent_at_or_below(s, thr), 0))
    assert pr.iloc[-1].tolist()[:2] == [1, 0]
    summary = cb.summarize_pr(pr)
    d = np.abs(precision - recall)
    assert summary["bep_index"] == int(np.argmin(d))
    assert summary["bep_precision"] == precision[np.argmin(d)]


def test_pr_accepts_a_list_of_scores():
    pd.testing.assert_frame_equal(cb.calc_pr([1, 0, 1], [0.8, 0.6, 0.2]),
                                  cb.calc_pr(np.array([1, 0, 1]), np.array([0.8, 0.6, 0.2])))


def test_pr_does_not_clean_its_inputs():
    with pytest.raises(ValueError, match="^y_score holds missing or infinite values: a precision-recall curve needs "
                                         "a score on every row$"):
        cb.calc_pr(np.array([1, 0, 1]), np.array([0.8, np.nan, 0.2]))


def test_summarize_pr_ties_and_empty_table():
    pr = pd.DataFrame({"precision": [0.5, 0.6, 0.5, 1.0], "recall": [0.6, 0.5, 0.4, 0.0],
                       "thresholds": [0.1, 0.2, 0.3, np.nan]})
    assert cb.summarize_pr(pr)["bep_index"] == 0
    pr.loc[0, "precision"] = np.nan  # passed over
    assert cb.summarize_pr(pr)["bep_index"] == 1
    with pytest.raises(ValueError, match="empty sequence"):
        cb.summarize_pr(pr.iloc[:0])


def test_roc_refuses_date_scores_as_not_numeric():
    # numpy's DTypePromotionError on pandas 2; on pandas 3 a ROC table of microsecond values.
    dates = pd.Series(pd.date_range("2020-01-01", periods=10), name="when")
    for scores, label in [(dates, "when"), (dates.to_numpy(), "y_score")]:
        with pytest.raises(TypeError) as caught:
            cb.calc_roc([0, 1] * 5, scores)
        assert str(caught.value) == f"column '{label}' is not numeric (dtype {scores.dtype})"


@pytest.mark.filterwarnings("error::RuntimeWarning")
@pytest.mark.parametrize("curve, reference", [(cb.calc_roc, roc_curve), (cb.calc_pr, precision_recall_curve)])
def test_scores_near_the_largest_double_give_the_library_curve_without_a_warning(curve, reference):
    # scikit-learn's quick finiteness check sums the scores: inf - inf here, which numpy warned of.
    y, s = sample(200)
    s = (s - 0.5) * 2 * 1.7e308
    got = curve(y, s)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        want = reference(y, s)
    np.testing.assert_array_equal(got.iloc[:, 0].to_numpy(), want[0])


def roc_cases():
    rng = np.random.default_rng(11)
    n = 3000
    y = (rng.random(n) < 0.3).astype(np.int64)
    cases = {
        "distinct": (y, rng.random(n)),
        "ties across classes": (y, np.round(rng.random(n), 1)),
        "three values": (y, rng.integers(0, 3, n).astype(float)),
        "two values": (y, rng.integers(0, 2, n).astype(float)),
        "one value": (y, np.full(n, 0.25)),
        "signed zeros": (y, rng.choice([-0.0, 0.0, 1.0, -1.0], n)),
        "runs of one class": (np.repeat([0, 1, 0, 1], [500, 700, 900, 900]), np.arange(n, dtype=float)),
        "perfectly ordered": (np.repeat([0, 1], [1000, 2000]), np.linspace(-1, 1, n)),
        "two pairs": (np.array([1, 0]), np.array([0.3, 0.3])),
    }
    return cases


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.int64)


@pytest.mark.parametrize("case", list(roc_cases()))
def test_roc_of_zero_one_targets_is_the_library_table_bit_for_bit(case, monkeypatch):
    # The table of 0/1 targets is drawn in one pass over the sorted scores; with the module's
    # roc_curve replaced, the library's own function draws it: both give the same bits.
    y, s = roc_cases()[case]
    got = cb.calc_roc(y, s)
    calls = []

    def library(*args, **kwargs):
        calls.append(1)
        return roc_curve(*args, **kwargs)

    monkeypatch.setattr(cb, "roc_curve", library)
    want = cb.calc_roc(y, s)
    assert calls and list(got.columns) == ROC_COLUMNS and got.index.equals(want.index)
    for col in ROC_COLUMNS:
        np.testing.assert_array_equal(bits(got[col]), bits(want[col]), err_msg=col)
    fpr, tpr, thr = roc_curve(y, s)
    np.testing.assert_array_equal(got.thresholds, thr)  # a zero's sign follows the order of the rows
    np.testing.assert_array_equal(got.thresholds_percentile, percent_at_or_below(s, thr))
    assert cb.summarize_roc(got) == cb.summarize_roc(want)


def test_roc_of_many_scores_takes_memory_of_a_few_copies_of_them():
    # One array of the scores sorted by class and the table itself: no sorted copies, index
    # arrays and cumulative sums of every row as the library takes them.
    import tracemalloc

    y, s = sample(200_000, seed=3)
    cb.calc_roc(y, s)
    tracemalloc.start()
    try:
        cb.calc_roc(y, s)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak <= 5 * s.nbytes


def test_a_large_roc_table_is_one_block_its_frame_and_its_views_keep(monkeypatch):
    # More than 4 MiB: the sorted scores and the table's columns are blocks mapped on their own.
    rng = np.random.default_rng(13)
    y, s = (rng.random(400_000) < 0.5).astype(np.int64), np.round(rng.random(400_000), 7)
    roc = cb.calc_roc(y, s)
    assert roc.values.nbytes > 4 * 2**20
    with monkeypatch.context() as m:
        m.setattr(cb, "roc_curve", lambda *args, **kwargs: roc_curve(*args, **kwargs))
        library = cb.calc_roc(y, s)
    for col in ROC_COLUMNS:
        np.testing.assert_array_equal(bits(roc[col]), bits(library[col]), err_msg=col)
    assert cb.summarize_roc(roc) == cb.summarize_roc(library)
    if sys.platform.startswith("linux"):
        # Huge-page aligned: the table costs a few page faults, not one per 4 KiB.
        assert roc.to_numpy().ctypes.data % 2**21 == 0
    want = {col: roc[col].to_numpy(copy=True) for col in ROC_COLUMNS}
    column, again = roc["tpr"].to_numpy(), pickle.loads(pickle.dumps(roc))
    del roc
    gc.collect()
    np.testing.assert_array_equal(column, want["tpr"])  # the block lives as long as a view of it
    for col in ROC_COLUMNS:
        np.testing.assert_array_equal(again[col], want[col])


def auc_tables():
    rng = np.random.default_rng(5)
    n = 20_000  # more rows than numpy sums in one block on some releases
    up = np.sort(rng.random(n))
    return {
        "ROC table": cb.calc_roc(*sample(3000, decimals=2)).loc[:, ["fpr", "tpr"]],
        "ties, many rows": pd.DataFrame({"fpr": np.sort(np.round(rng.random(n), 2)), "tpr": rng.normal(size=n) * 1e5}),
        "flat": pd.DataFrame({"fpr": [0.5, 0.5, 0.5], "tpr": [-1.0, 0.0, -2.0]}),
        "decreasing": pd.DataFrame({"fpr": up[::-1], "tpr": rng.random(n)}),
        "not monotonic": pd.DataFrame({"fpr": [0.0, 0.5, 0.2, 1.0], "tpr": [0.0, 0.4, 0.6, 1.0]}),
        "a missing point": pd.DataFrame({"fpr": [0.0, np.nan, 1.0], "tpr": [0.0, 0.4, 1.0]}),
        "an infinite rate": pd.DataFrame({"fpr": [0.0, 0.5, 1.0], "tpr": [0.0, np.inf, 1.0]}),
        "overflowing": pd.DataFrame({"fpr": [-1e308, 1e308], "tpr": [1e308, 1e308]}),
        "integers": pd.DataFrame({"fpr": [0, 1, 2, 3], "tpr": [0, 3, 1, 2]}),
        "float32": pd.DataFrame({"fpr": np.float32(up[:500]), "tpr": np.float32(up[:500])}),
        "one point": pd.DataFrame({"fpr": [0.0], "tpr": [1.0]}),
    }


def outcome(fn):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            value = fn()
        except Exception as e:  # the library's error, compared by type and text
            value = (type(e), str(e))
    return value, [(w.category, str(w.message)) for w in caught]


@pytest.mark.parametrize("table", list(auc_tables()))
def test_summarize_roc_area_is_the_library_auc_bit_for_bit(table, monkeypatch):
    roc = auc_tables()[table].assign(thresholds=0.0)
    got, got_warnings = outcome(lambda: cb.summarize_roc(roc)["auc"])
    want, want_warnings = outcome(lambda: auc(roc["fpr"], roc["tpr"]))
    assert type(got) is type(want) and got_warnings == want_warnings
    assert pickle.dumps(got) == pickle.dumps(want)  # the same bits, a zero's sign included
    monkeypatch.setattr(cb, "auc", lambda fpr, tpr: "replaced")
    assert outcome(lambda: cb.summarize_roc(roc)["auc"])[0] == "replaced"
