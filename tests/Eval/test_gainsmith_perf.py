"""Performance summaries of one model (per sample and per out-of-time group), score tie and
uniqueness rates, and PerformanceEvaluator."""
import inspect
import pickle
import sys
import warnings

import IPython.display
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from scipy.stats import ks_2samp
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import roc_auc_score

from chart_checks import check_png
from Velmora.Core import Cutwright as cw
from Velmora.Eval import Gainsmith as gs

SUMMARY = ["N_BUMP", "MIN_RISK_DEP", "MAX_RISK_DEP", "KS_IN_GAINS", "LIFT_IN_GAINS", "IV", "N_BINS"]
COLUMNS = (["index", "N", "avgTrue", "avgScore", "KS", "AUC", "Btm10%_TargetRate", "Top10%_TargetRate",
            "Btm10%_Lift", "Top10%_Lift", "AUC_Shift", "KS_Shift"] + SUMMARY)


def sample(n, seed, groups=None):
    rng = np.random.default_rng(seed)
    x1, x2 = rng.normal(size=n), rng.normal(size=n)
    p = 1 / (1 + np.exp(-(x1 - 0.5 * x2 - 1)))
    df = pd.DataFrame({"x1": x1, "x2": x2, "s": p + rng.normal(0, 0.1, n),
                       "y": (rng.random(n) < p).astype(int), "y2": (rng.random(n) < 0.3 + 0.3 * (x1 > 0)).astype(int)})
    if groups:
        df["g"] = np.repeat(list(groups), list(groups.values()))
    return df


@pytest.fixture(scope="module")
def model():
    df = sample(2000, 0)
    return LogisticRegression().fit(df[["x1", "x2"]], df["y"])


@pytest.fixture
def shown(monkeypatch):
    """Records the tables handed to IPython's display."""
    seen = []
    monkeypatch.setattr(IPython.display, "display", lambda obj: seen.append(obj))
    return seen


def gains_summary(df, score="s", **kw):
    return gs.get_gains_table(data=df, dep="y", score=score, retSummary=True, include_missing=False, chi2_p=0.9,
                              init_equi_bins=1000, **kw)


# --- performance summary of one model -----------------------------------------------------------

@pytest.mark.parametrize("gains_table", [False, True])
def test_summary_against_references(gains_table, shown, tmp_path):
    frames = [sample(600, 1), sample(500, 2), sample(400, 3)]
    fig, rpt = tmp_path / "perf.png", tmp_path / "perf.csv"
    t = gs.get_perf_summary(*frames, "y", scr_name="s", fig_save_path=str(fig), rpt_save_path=str(rpt),
                            gains_table=gains_table)

    assert list(t.columns) == COLUMNS and list(t.index) == [0, 1, 2] and list(t["index"]) == ["ins", "oos", "oot"]
    for (_, row), df in zip(t.iterrows(), frames):
        assert row.AUC == pytest.approx(roc_auc_score(df.y, df.s))
        assert row.KS == pytest.approx(ks_2samp(df.s[df.y == 1], df.s[df.y == 0]).statistic)
        assert row["Top10%_Lift"] == pytest.approx(row["Top10%_TargetRate"] / row.avgTrue)
        assert row["Btm10%_Lift"] == pytest.approx(row["Btm10%_TargetRate"] / row.avgTrue)
        want = gains_summary(df)
        assert list(row[SUMMARY]) == pytest.approx(list(want.iloc[0][SUMMARY]))
    assert np.isnan(t.AUC_Shift[0]) and t.KS_Shift[2] == pytest.approx(t.KS[1] / t.KS[2] - 1)

    (displayed,) = shown
    assert displayed is t
    back = pd.read_csv(rpt)
    assert rpt.read_text().startswith("index,N,avgTrue,") and list(back.columns) == COLUMNS
    pd.testing.assert_frame_equal(back, t, check_dtype=False)
    check_png(fig, 24, 18)  # one row of four 6-inch panels per sample


# Four rows per sample, scores 0.1 to 0.4: AUC 1, 0.75 and 0.5 and KS 1, 0.5 and 0.5, worked out by hand.
TINY_S = [0.1, 0.2, 0.3, 0.4]
TINY = {"ins": [0, 0, 1, 1], "oos": [0, 1, 0, 1], "oot": [0, 1, 1, 0]}


@pytest.mark.parametrize("with_oos, pct_bins, want", [
    (True, 2, {"index": ["ins", "oos", "oot"], "AUC": [1.0, 0.75, 0.5], "KS": [1.0, 0.5, 0.5],
               "Btm50%_Lift": [0.0, 1.0, 1.0], "Top50%_Lift": [2.0, 1.0, 1.0],
               "AUC_Shift": [np.nan, 1 / 0.75 - 1, 0.75 / 0.5 - 1], "KS_Shift": [np.nan, 1.0, 0.0]}),
    # Without a validation sample the out-of-time row compares with training; three bands are named 33.
    (False, 3, {"index": ["ins", "oot"], "Btm33%_Lift": [0.0, 0.0], "Top33%_Lift": [2.0, 1.0],
                "AUC_Shift": [np.nan, 1.0], "KS_Shift": [np.nan, 1.0]}),
])
def test_lifts_and_shifts_by_hand(with_oos, pct_bins, want):
    f = {k: pd.DataFrame({"y": v, "s": TINY_S}) for k, v in TINY.items()}
    t = gs._get_perf_summary_single(f["ins"], f["oos"] if with_oos else None, f["oot"], "y", "s", display=False,
                                    pct_bins=pct_bins)
    for col, values in want.items():
        if col == "index":
            assert list(t[col]) == values
        else:
            np.testing.assert_allclose(t[col], values)


@pytest.mark.filterwarnings("error::RuntimeWarning")
def test_scores_near_the_largest_float():
    # Their spread overflows in the density panel, which failed with numpy's
    # "index -9223372036854775808 is out of bounds for axis 0 with size 21"; the ROC before it
    # takes them without numpy's warning of scikit-learn's finiteness sum (inf - inf).
    df = sample(400, 3)
    df["s"] = np.where(df["x1"] > 0, 1.0, -1.0) * 1e308 * np.random.default_rng(3).random(400)
    with pytest.raises(ValueError, match=r"^the score density chart cannot be drawn: the scores run from -[0-9.]+e\+30\d "
                                         r"to [0-9.]+e\+30\d and their spread overflows a float$"):
        gs.get_perf_summary(df, None, df, "y", "s", display=False)
    assert plt.get_fignums() == []


@pytest.mark.parametrize("scale", [1e155, 1e200])
def test_scores_whose_variance_overflows(scale):
    # A spread from about 1.3e154 fits a float; only its square, the density estimate's variance,
    # overflows, which the message says (it said the spread overflowed).
    df = sample(400, 3)
    df["s"] = np.random.default_rng(3).random(400) * scale
    with pytest.raises(ValueError, match=r"^the score density chart cannot be drawn: the scores run from [0-9.]+e\+\d+ "
                                         r"to [0-9.]+e\+\d+ and their variance overflows a float$"):
        gs.get_perf_summary(df, None, df, "y", "s", display=False)
    assert plt.get_fignums() == []


@pytest.mark.parametrize("scores, avg", [
    # float32 sums overflow near 3.4e38 while every score is finite: avgScore was inf.
    (np.array([3e38, 2e38] * 50, dtype=np.float32), 2.5e38),
    (np.float32(np.random.default_rng(3).uniform(2e38, 3e38, 100)), 2.5085738e38),
    # Not symmetric: a bound on the sum taken from the highest value alone (1.0) misses the overflow.
    (np.array([-3e38] * 50 + [1.0] * 50, dtype=np.float32), -1.5e38),
    (np.array([3e38] * 50 + [-1.0] * 50, dtype=np.float32), 1.5e38),
    # Ordinary scores: numpy's own mean, to the bit.
    (np.float32(np.random.default_rng(4).random(100)), None),
    (np.random.default_rng(4).random(100) * 1e150, None),
])
def test_mean_score_of_scores_whose_sum_overflows(scores, avg):
    df = pd.DataFrame({"s": scores, "y": (np.arange(100) % 3 == 0).astype(int)})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # the density panel's own numpy warnings
        t = gs.get_perf_summary(df, None, df, "y", "s", display=False)
    plt.close("all")
    got = t["avgScore"].tolist()
    if avg is None:
        assert got == [float(np.mean(scores))] * 2
    else:
        assert got[0] == got[1] == pytest.approx(avg, rel=1e-6)


# One-class samples on purpose: scikit-learn's notice of the data.
@pytest.mark.filterwarnings("ignore:No (positive|negative) samples in y_true:UserWarning")
def test_one_sample_and_one_class_rows():
    df, flat = sample(400, 1), sample(300, 2).assign(y=0)
    t = gs.get_perf_summary(df, None, None, "y", "s", display=False)
    assert list(t["index"]) == ["ins"] and t[["AUC_Shift", "KS_Shift"]].isna().all(axis=None)
    # A one-class sample gets an empty row, and the row after it an empty shift.
    t = gs.get_perf_summary(df, flat, df, "y", "s", display=False)
    assert t.loc[1, ["AUC", "Top10%_Lift", "AUC_Shift"]].isna().all() and np.isnan(t.AUC_Shift[2])


def evaluate_registry(frames):
    ev = gs.PerformanceEvaluator("y", "s")
    for name, df in frames.items():
        ev.add_dataset(name, df)
    return ev.evaluate(display=False)


@pytest.mark.parametrize("summarize, absent", [
    (lambda f: gs.get_perf_summary(f["ins"], f["oos"], f["oot"], "y", "s", display=False), ["oos", "oot"]),
    (lambda f: gs.get_perf_summary(f["ins"], f["oos"], f["oot"], "y", "s", display=False), ["ins", "oos"]),
    (lambda f: gs.get_perf_summary(f["ins"], f["oos"], f["oot"], "y", "s", display=False), ["oos"]),
    (evaluate_registry, ["oos"]),
])
def test_absent_samples_leave_the_gains_summary_columns_their_dtypes(summarize, absent):
    # An absent sample has an empty gains summary. The stacked summaries take their dtypes from
    # the samples present, as pandas 2.2 gives them (with a FutureWarning) and as pandas 3, which
    # counts empty entries in, keeps them only when the empty ones stay out.
    frames = {"ins": sample(600, 1), "oos": sample(500, 2), "oot": sample(400, 3)}
    frames.update(dict.fromkeys(absent))
    with warnings.catch_warnings():
        warnings.simplefilter("error", FutureWarning)
        t = summarize(frames)
    present = [name for name, df in frames.items() if df is not None]
    assert list(t["index"]) == present
    want = pd.concat([gains_summary(frames[name]) for name in present], ignore_index=True)
    assert t[SUMMARY].dtypes.tolist() == [np.int64] + [np.float64] * 5 + [np.int64]
    pd.testing.assert_frame_equal(t[SUMMARY], want, check_exact=True)


@pytest.mark.parametrize("scr, with_model, cols, code", [
    (None, False, None, -1), (None, False, ["x1", "x2"], -2), (None, True, None, -3)])
def test_no_score_source_gives_a_code(scr, with_model, cols, code, model, shown, tmp_path):
    df = sample(300, 1)
    ev = gs.PerformanceEvaluator("y", scr, model if with_model else None, cols).add_dataset("train", df)
    kw = dict(fig_save_path=str(tmp_path / "f.png"), rpt_save_path=str(tmp_path / "r.csv"))
    assert gs.get_perf_summary(df, df, df, "y", scr, model if with_model else None, cols, **kw) == code
    assert gs.get_perf_summary(df, df, df, "y", scr, model if with_model else None, cols, oot_grp_name="y",
                               min_data_size=1, **kw) == code
    assert ev.evaluate(**kw) == code
    assert shown == [] and list(tmp_path.iterdir()) == []


def test_model_scores(model):
    frames = [sample(500, 1), sample(400, 2)]
    t = gs.get_perf_summary(frames[0], None, frames[1], "y", model=model, feature_cols=["x1", "x2"], display=False)
    for (_, row), df in zip(t.iterrows(), frames):
        p = model.predict_proba(df[["x1", "x2"]])[:, 1]
        assert row.AUC == pytest.approx(roc_auc_score(df.y, p))
        assert df["_mdl_scr"].tolist() == pytest.approx(p.tolist())  # written by the gains summary
    # With a score column too: performance from the model, gains summaries from the score column.
    df = sample(500, 3)
    t = gs.get_perf_summary(df, None, None, "y", "s", model, ["x1", "x2"], display=False)
    assert t.AUC[0] == pytest.approx(roc_auc_score(df.y, model.predict_proba(df[["x1", "x2"]])[:, 1]))
    assert t.KS_IN_GAINS[0] == gains_summary(df).KS_IN_GAINS[0] and "_mdl_scr" not in df


def test_too_small_sample_returns_the_driver_frame(shown, tmp_path):
    rpt = tmp_path / "r.csv"
    t = gs.get_perf_summary(sample(300, 1), sample(1, 2), None, "y", "s", rpt_save_path=str(rpt))
    assert t.shape == (0, 0) and shown == [] and not rpt.exists()


def test_display_and_report_order(monkeypatch, tmp_path):
    df, rpt = sample(300, 1), tmp_path / "r.csv"
    monkeypatch.setitem(sys.modules, "IPython.display", None)
    # Without display IPython is not needed; with it the import fails before the report is written.
    assert len(gs.get_perf_summary(df, None, None, "y", "s", display=False)) == 1
    with pytest.raises(ImportError):
        gs.get_perf_summary(df, None, None, "y", "s", rpt_save_path=str(rpt))
    assert not rpt.exists()
    gs.get_perf_summary(df, None, None, "y", "s", display=False, rpt_save_path="")
    assert list(tmp_path.iterdir()) == []


# --- grouped performance summary ----------------------------------------------------------------

def test_grouped_summary(shown, tmp_path):
    train = sample(500, 1)
    oot = sample(349, 2, groups={"c": 150, "a/b": 99, "b": 100})
    fig, rpt = tmp_path / "perf.png", tmp_path / "perf.csv"
    t = gs.get_perf_summary(train, None, oot, "y", "s", fig_save_path=str(fig), rpt_save_path=str(rpt),
                            oot_grp_name="g")
    # Ascending group values, groups of fewer than 100 rows left out, labels repeating per group.
    assert list(t["index"]) == ["ins", "oot"] * 2 and list(t.index) == [0, 1, 0, 1]
    assert list(t.columns) == COLUMNS + ["g"] and list(t.g) == ["b", "b", "c", "c"]
    assert list(t.N) == [500, 100, 500, 150]
    part = oot[oot.g == "c"]
    assert t.AUC.iloc[3] == pytest.approx(roc_auc_score(part.y, part.s))
    # Each group displays its own table; the report holds the combined table once; each group
    # draws its own chart file.
    assert [len(x) for x in shown] == [2, 2]
    pd.testing.assert_frame_equal(pd.read_csv(rpt), t.reset_index(drop=True), check_dtype=False)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["perf.csv", "perf_b.png", "perf_c.png"]
    check_png(tmp_path / "perf_c.png", 24, 12)

    # A value with a path separator names a file beside the chart path, under the given column name.
    t = gs.get_perf_summary(train, None, oot, "y", "s", fig_save_path=str(fig), display=False, oot_grp_name="g",
                            min_data_size=99, grp_colname="seg")
    assert list(t.seg.unique()) == ["a/b", "b", "c"] and "g" not in t.columns[-1:]
    assert (tmp_path / "perf_a_b.png").exists()


@pytest.mark.parametrize("summary, charts", [
    pytest.param(lambda df, path: gs.get_perf_summary(df, None, df, "y", "s", oot_grp_name="g", display=False,
                                                      fig_save_path=path),
                 ["f_None.png", "f_a.png", "f_b.png"], id="perf_summary"),
    pytest.param(lambda df, path: gs.PerformanceEvaluator("y", "s").add_dataset("oot", df).evaluate(
        oot_grp_name="g", display=False, fig_save_path=path), [], id="evaluator"),
])
def test_missing_text_group_is_labelled_none_on_every_library_line(summary, charts, tmp_path, shown):
    # Built from Python lists: pandas 3 keeps the text column in its "str" dtype (the missing
    # cell NaN), pandas 2 as objects (the missing cell None). Both give the table of the objects.
    df = sample(450, 3)
    groups = [["b", None, "a"][i % 3] for i in range(450)]
    t = summary(df.assign(g=pd.Series(groups)), str(tmp_path / "f.png"))
    want = summary(df.assign(g=pd.Series(groups, dtype=object)), str(tmp_path / "f.png"))
    pd.testing.assert_frame_equal(t, want)
    labels = t["g"].drop_duplicates().tolist()
    assert labels[:2] == ["a", "b"] and labels[2] is None and len(labels) == 3
    assert sorted(p.name for p in tmp_path.iterdir()) == charts


def test_grouped_without_a_large_enough_group(tmp_path):
    df = sample(300, 1, groups={"a": 150, "b": 150})
    t = gs.get_perf_summary(df, None, df, "y", "s", fig_save_path=str(tmp_path / "f.png"),
                            rpt_save_path=str(tmp_path / "r.csv"), oot_grp_name="g", min_data_size=151)
    assert t.shape == (0, 0) and list(tmp_path.iterdir()) == []
    with pytest.raises(KeyError):
        gs.get_perf_summary(df, None, df, "y", "s", oot_grp_name="nope")


# --- score tie and uniqueness rates -------------------------------------------------------------

@pytest.mark.parametrize("scores, tie, unique", [
    ([1, 2, 3, 4], 0.0, 1.0), ([5, 5, 5, 5], 0.75, 0.25), ([7], 0.0, 1.0), ([1, 1, 2], 1 - 2 / 3, 2 / 3),
    ([0.1, np.nan, np.nan, 0.2], 0.25, 0.75),
    # a text among numbers: numpy cannot sort the column to count it
    ([0.5, "a", 0.5, "b"], 0.25, 0.75), ([0.5, "a", np.nan, np.nan], 0.25, 0.75)])
def test_score_rates(scores, tie, unique):
    df = pd.DataFrame({"s": scores})
    assert gs.tie_score_rate(df, "s") == pytest.approx(tie)
    assert gs.score_unique_rate(None, df["s"]) == pytest.approx(unique)
    assert gs.score_unique_rate(data="ignored", score=np.array(scores)) == pytest.approx(unique)
    assert isinstance(gs.tie_score_rate(df, "s"), float) and isinstance(gs.score_unique_rate(df, scores), float)


def test_score_rate_errors():
    with pytest.raises(ValueError, match=r"^data has no rows$"):
        gs.tie_score_rate(pd.DataFrame({"s": []}), "s")
    with pytest.raises(ValueError, match=r"^score has no rows$"):
        gs.score_unique_rate(None, [])
    with pytest.raises(KeyError):
        gs.tie_score_rate(pd.DataFrame({"s": [1]}), "t")
    with pytest.raises(TypeError):
        gs.score_unique_rate(None, [1], 2)


@pytest.mark.parametrize("values, label", [
    (np.array([0.5 + 1j, 0.5]), "score"), (pd.Series([0.5 + 1j, 0.5]), "score"),
    (pd.Series([0.5 + 1j, 0.5], name="q"), "q")])
def test_score_rates_refuse_complex_numbers_by_name(values, label):
    # Values of any kind are counted, but complex numbers are no scores: the values' own name,
    # else the argument's.
    message = rf"^column '{label}' is not numeric \(dtype complex128\)$"
    with pytest.raises(TypeError, match=message):
        gs.score_unique_rate(None, values)
    with pytest.raises(TypeError, match=message):
        gs.tie_score_rate(pd.DataFrame({label: values}), label)


# --- PerformanceEvaluator -----------------------------------------------------------------------

def test_evaluator_settings_and_registry():
    ev = gs.PerformanceEvaluator("y")
    assert vars(ev) == {"tgt_name": "y", "scr_name": None, "model": None, "feature_cols": None, "dist_bins": 20,
                        "pct_bins": 10, "precision": 5, "min_bin_prop": 0.05, "include_missing": False,
                        "equal_freq": True, "chi2_method": False, "init_equi_bins": 1000, "chi2_p": 0.9,
                        "tree_binning": False, "random_state": 42, "datasets": {}}
    assert gs.PerformanceEvaluator("y").datasets is not ev.datasets and type(ev).__bases__ == (object,)
    a, b = pd.DataFrame({"v": [1]}), pd.DataFrame({"v": [2]})
    assert ev.add_dataset("train", a).add_dataset("oot", None).add_dataset(name="train", data=b) is ev
    assert list(ev.datasets) == ["train", "oot"] and ev.datasets["train"] is b
    assert str(inspect.signature(gs.PerformanceEvaluator.evaluate)) == (
        "(self, oot_grp_name=None, min_data_size=100, grp_colname=None, fig_save_path=None, rpt_save_path=None, "
        "to_show=False, display=True, gains_table=False, benchmark_dataset=None)")
    names = [k for k in vars(gs) if k in {"_get_gains_table_single", "_get_perf_summary_single", "get_gains_table",
                                          "get_perf_summary", "tie_score_rate", "score_unique_rate",
                                          "GainsTableCalculator", "PerformanceEvaluator"}]
    assert names == ["_get_gains_table_single", "_get_perf_summary_single", "get_gains_table", "get_perf_summary",
                     "tie_score_rate", "score_unique_rate", "GainsTableCalculator", "PerformanceEvaluator"]
    assert len(inspect.signature(gs.PerformanceEvaluator).parameters) == 15
    assert len(inspect.signature(gs._get_perf_summary_single).parameters) == 23
    assert len(inspect.signature(gs.get_perf_summary).parameters) == 26
    for bad in [lambda: gs.PerformanceEvaluator(), lambda: ev.add_dataset("x"), lambda: ev.evaluate(foo=1),
                lambda: gs._get_perf_summary_single(None, None, None, "y", oot_grp_name="g")]:
        with pytest.raises(TypeError):
            bad()
    assert list(ev.datasets) == ["train", "oot"]
    copy = pickle.loads(pickle.dumps(ev))
    assert list(copy.datasets) == ["train", "oot"] and pickle.loads(pickle.dumps(gs.get_perf_summary)) is gs.get_perf_summary


def test_evaluate_registry(shown, tmp_path):
    frames = {"train": sample(600, 1), "gap": None, "oot": sample(400, 3)}
    ev = gs.PerformanceEvaluator("y", "s")
    for name, df in frames.items():
        ev.add_dataset(name, df)
    fig, rpt = tmp_path / "ev.png", tmp_path / "ev.csv"
    t = ev.evaluate(fig_save_path=fig, rpt_save_path=str(rpt))
    # The None entry has no row; the oot shift compares with train.
    assert list(t.columns) == COLUMNS and list(t["index"]) == ["train", "oot"] and list(t.index) == [0, 1]
    for (_, row), df in zip(t.iterrows(), [frames["train"], frames["oot"]]):
        assert row.AUC == pytest.approx(roc_auc_score(df.y, df.s))
        assert row.KS == pytest.approx(ks_2samp(df.s[df.y == 1], df.s[df.y == 0]).statistic)
        assert row.KS_IN_GAINS == gains_summary(df).KS_IN_GAINS[0]
    assert t.AUC_Shift[1] == pytest.approx(t.AUC[0] / t.AUC[1] - 1)
    assert shown[0] is t and len(pd.read_csv(rpt)) == 2
    check_png(fig, 24, 12)


def test_evaluate_with_a_model(model):
    frames = [sample(400, 1), sample(300, 2)]
    ev = gs.PerformanceEvaluator("y", model=model, feature_cols=["x1", "x2"])
    ev.add_dataset("a", frames[0]).add_dataset("b", frames[1])
    t = ev.evaluate(display=False)
    for (_, row), df in zip(t.iterrows(), frames):
        p = model.predict_proba(df[["x1", "x2"]])[:, 1]
        assert row.AUC == pytest.approx(roc_auc_score(df.y, p)) and df["_mdl_scr"].tolist() == pytest.approx(p.tolist())


def test_evaluate_empty_registry_and_small_dataset(shown, tmp_path):
    rpt = tmp_path / "r.csv"
    ev = gs.PerformanceEvaluator("y")
    assert ev.evaluate(rpt_save_path=str(rpt)).shape == (0, 0) and shown == [] and not rpt.exists()
    # A dataset too small to evaluate: the driver's empty frame comes back, it is not merged.
    ev = gs.PerformanceEvaluator("y", "s").add_dataset("train", sample(300, 1)).add_dataset("tiny", sample(1, 2))
    assert ev.evaluate(display=False).shape == (0, 0)
    ev.tgt_name = ["y"]
    assert ev.evaluate(display=False).shape == (0, 0)


@pytest.mark.parametrize("labels", [["y", "y2"], ("y", "y2")])
def test_evaluate_several_targets(labels, shown, tmp_path):
    frames = [sample(400, 1), sample(300, 2), sample(300, 3)]
    ev = gs.PerformanceEvaluator(labels, "s")
    for name, df in zip(["train", "validation", "oot"], frames):
        ev.add_dataset(name, df)
    rpt = tmp_path / "r.csv"
    t = ev.evaluate(fig_save_path=str(tmp_path / "perf.png"), rpt_save_path=str(rpt))
    assert ev.tgt_name is labels
    assert list(t.columns) == ["tgt_name"] + COLUMNS and list(t.index) == list(range(6))
    assert list(t.tgt_name) == ["y"] * 3 + ["y2"] * 3 and list(t["index"]) == ["train", "validation", "oot"] * 2
    df = frames[1]
    assert t.AUC[4] == pytest.approx(roc_auc_score(df.y2, df.s))
    assert sorted(p.name for p in tmp_path.iterdir()) == ["perf_y.png", "perf_y2.png", "r.csv"]
    assert len(shown) == 1 and shown[0] is t and list(pd.read_csv(rpt).tgt_name) == list(t.tgt_name)
    # One label gives the single-target rows with the label column in front.
    ev.tgt_name = ["y"]
    one = ev.evaluate(display=False)
    ev.tgt_name = "y"
    pd.testing.assert_frame_equal(one.drop(columns="tgt_name"), ev.evaluate(display=False))
    # A failing label leaves the targets as they were.
    ev.tgt_name = labels = ["y", "nope"]
    with pytest.raises(KeyError):
        ev.evaluate(display=False)
    assert ev.tgt_name is labels


def test_evaluate_grouped(shown, tmp_path):
    train = sample(400, 1)
    oot = sample(330, 2, groups={"b": 80, "a": 150, "c": 100})
    ev = gs.PerformanceEvaluator("y", "s").add_dataset("train", train).add_dataset("oot", oot)
    t = ev.evaluate(oot_grp_name="g", fig_save_path=str(tmp_path / "f.png"), to_show=False)
    # train has no group column; oot's groups of at least 100 rows, each evaluated alone.
    assert list(t.columns) == COLUMNS + ["g"] and list(t.index) == [0, 1]
    assert list(t["index"]) == ["oot", "oot"] and list(t.g) == ["a", "c"] and list(t.N) == [150, 100]
    assert np.isnan(t.AUC_Shift).all() and list(tmp_path.iterdir()) == []
    part = oot[oot.g == "a"]
    assert t.AUC[0] == pytest.approx(roc_auc_score(part.y, part.s))
    t = ev.evaluate(oot_grp_name="g", grp_colname="seg", display=False)
    assert t.columns[-1] == "seg" and "g" not in t.columns
    assert ev.evaluate(oot_grp_name="none", display=False).shape == (0, 0)


def test_benchmark_edges():
    train, oot = sample(600, 1), sample(400, 2)
    ev = gs.PerformanceEvaluator("y", "s").add_dataset("train", train).add_dataset("oot", oot)
    with pytest.raises(ValueError, match=r"^benchmark_dataset must be one of added datasets: \['train', 'oot'\]$"):
        ev.evaluate(benchmark_dataset="test")
    _, edges = cw.super_binning(pd.DataFrame({"y": train.y, "_benchmark_score": train.s}), "_benchmark_score",
                                "y", nbins=10, include_missing=False, return_edges=True, ascending=True)
    for bench in ["train", train.copy()]:
        t = ev.evaluate(display=False, benchmark_dataset=bench)
        for row, df in zip(t.itertuples(), [train, oot]):
            want = gains_summary(df, nbins=list(edges))
            assert row.N_BINS == want.N_BINS[0] and row.KS_IN_GAINS == want.KS_IN_GAINS[0]
        # Every dataset is banded at the benchmark's edges: oot's top band starts at train's last inner edge.
        top = oot[oot.s > edges[-2]]
        assert t["Top10%_TargetRate"][1] == pytest.approx(top.y.mean())
    with pytest.raises(ValueError, match="^Cannot generate benchmark bin edges from benchmark_dataset.$"):
        ev.evaluate(display=False, benchmark_dataset=train.assign(s=np.nan))


# --- inputs refused before the figure opens -------------------------------------------------------

def _refused(kind):
    df = sample(300, 4, groups={"a": 150, "b": 150})
    if kind == "words":
        df["y"] = df["y"].astype(object).where(df.index != 3, "oops")
        return df, TypeError, f"target column 'y' is not numeric (dtype {df['y'].dtype}): it must hold 1 for a bad " \
                              "and 0 for a good"
    if kind == "category":
        df["y"] = df["y"].astype("category")
        return df, TypeError, "target column 'y' is not numeric (dtype category): it must hold 1 for a bad and 0 " \
                              "for a good"
    df["s"] = pd.date_range("2020-01-01", periods=300)
    return df, TypeError, f"column 's' is not numeric (dtype {df['s'].dtype})"


@pytest.mark.parametrize("entry", [
    pytest.param(lambda d, p: gs.get_perf_summary(d, d, None, "y", scr_name="s", display=False, fig_save_path=p,
                                                  rpt_save_path=p + ".csv"), id="summary"),
    pytest.param(lambda d, p: gs.get_perf_summary(d, None, d, "y", scr_name="s", display=False, oot_grp_name="g",
                                                  fig_save_path=p), id="grouped"),
    pytest.param(lambda d, p: gs._get_perf_summary_single(d, None, None, scr_name="s", tgt_name="y", display=False),
                 id="single"),
    pytest.param(lambda d, p: gs.PerformanceEvaluator("y", "s").add_dataset("train", d).evaluate(
        fig_save_path=p, display=False),
                 id="evaluator"),
])
@pytest.mark.parametrize("kind", ["words", "category", "date-score"])
def test_refused_inputs_leave_no_figure_or_file(entry, kind, tmp_path):
    # A text target or a date score was refused after the figure had opened (the date score
    # in numpy's words); a categorical target too, and then in numpy's words.
    df, error, message = _refused(kind)
    plt.close("all")
    with pytest.raises(Exception) as caught:
        entry(df, str(tmp_path / "perf.png"))
    assert type(caught.value) is error and str(caught.value) == message
    assert plt.get_fignums() == [] and list(tmp_path.iterdir()) == []
