import inspect
import re
import subprocess
import sys
import textwrap
import warnings

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from scipy.stats import ks_2samp
from sklearn.metrics import roc_auc_score

from chart_checks import assert_markers_below_top, check_png, shown  # noqa: F401  (shown is a fixture)
from Velmora.Eval import curvebench as cb

PERF_COLUMNS = ["index", "N", "avgTrue", "avgScore", "KS", "AUC", "Btm10%_TargetRate", "Top10%_TargetRate"]
SUB = cb.fontdicts["sub"]


def scored(n, seed, rate=0.5):
    rng = np.random.default_rng(seed)
    s = rng.random(n)
    y = (rng.random(n) < 0.1 + rate * s).astype(np.int64)
    return y, s


def datasets(sizes=(1000, 800, 600)):
    out = {}
    for name, n, seed in zip(["ins", "oos", "oot"], sizes, [1, 2, 3]):
        y, s = scored(n, seed)
        out[name] = {"y_true": y, "y_score": s}
    return out


def band_rate(y, s, bins, top):
    """Target rate of the lowest (or highest) of `bins` equal-count bands, the last band taking the rest."""
    order = np.argsort(s, kind="stable")
    step = len(s) // bins
    rows = order[step * (bins - 1):] if top else order[:step]
    return y[rows].mean()


def test_signatures():
    sub = repr(SUB)
    assert str(inspect.signature(cb.evaluate_performance)) == (
        f"(datasets, dist_bins=20, pct_bins=10, square_figsize=5, fontdicts={sub}, to_show=True, save_path=None, "
        "gains_table=True, equal_freq=True, pct_bin_edges=None)")
    assert str(inspect.signature(cb.comparison_performance)) == (
        f"(datasets, pct_bins=10, square_figsize=5, fontdicts={sub}, to_show=True, save_path=None)")
    assert str(inspect.signature(cb.evaluate_distribution)) == (
        f"(datasets, dist_bins=10, square_figsize=5, fontdicts={sub}, toplot=True, save_path=None)")
    assert str(inspect.signature(getattr(cb, "__evaluate_performance"))) == (
        "(y_true, y_score, nrow, ncol, i, dist_bins, pct_bins, fontdicts, gains_table=True, equal_freq=True, "
        "pct_bin_edges=None)")
    assert str(inspect.signature(getattr(cb, "__comparison_performance"))) == (
        "(y_true, y_score_dict, nrow, ncol, i, pct_bins, fontdicts)")
    assert str(inspect.signature(getattr(cb, "__evaluate_distribution"))) == (
        "(y_true, y_score, y_group, nrow, ncol, i, dist_bins, fontdicts)")
    for name in ["evaluate_performance", "comparison_performance", "evaluate_distribution"]:
        assert getattr(cb, name).__wrapped__.__name__ == name
    for name in ["__evaluate_performance", "__comparison_performance", "__evaluate_distribution"]:
        assert not hasattr(getattr(cb, name), "__wrapped__")


# ---------------------------------------------------------------------------
# evaluate_performance


def test_performance_table_against_references(shown, tmp_path):
    data = datasets()
    path = tmp_path / "perf.png"
    table = cb.evaluate_performance(data, to_show=True, save_path=str(path), gains_table=False)

    assert list(table.columns) == PERF_COLUMNS and list(table.index) == [0, 1, 2]
    assert list(table["index"]) == ["ins", "oos", "oot"]
    for _, row in table.iterrows():
        y, s = data[row["index"]]["y_true"], data[row["index"]]["y_score"]
        assert row.N == len(y) and row.avgTrue == pytest.approx(y.mean()) and row.avgScore == pytest.approx(s.mean())
        assert row.AUC == pytest.approx(roc_auc_score(y, s))
        assert row.KS == pytest.approx(ks_2samp(s[y == 1], s[y == 0]).statistic)
        assert row["Btm10%_TargetRate"] == pytest.approx(band_rate(y, s, 10, top=False))
        assert row["Top10%_TargetRate"] == pytest.approx(band_rate(y, s, 10, top=True))

    # Saved before it was shown; 4 panels of 6 inches per dataset, one inch above for the title.
    (s,) = shown
    assert s["files"] == ["perf.png"] and s["size"] == (24, 18)
    fig = s["fig"]
    assert fig._suptitle.get_text() == "Model Evaluation (Row Dataset: ins, oos, oot)"
    assert fig._suptitle.get_fontsize() == SUB["suptitle"]["size"]
    assert fig.subplotpars.top == pytest.approx(1 - 1 / 18) and fig.subplotpars.wspace == pytest.approx(0.2)
    panels = [a for a in fig.axes if a.get_label() != "<colorbar>"]
    assert len(panels) == 12
    oos = panels[4:8]
    assert [a.get_subplotspec().num1 for a in oos] == [4, 5, 6, 7]  # cells 5 to 8
    assert oos[0].get_title().startswith("KS=") and oos[1].get_title().startswith("N=800  ")
    assert oos[2].get_title().startswith("Bins=10  Top10%=") and oos[3].get_xlabel() == "Percentile % (Score Descending)"
    assert plt.get_fignums() == []
    check_png(path, 24, 18)


def test_performance_one_dataset_figure(shown):
    data = {"ins": datasets()["ins"]}
    table = cb.evaluate_performance(data, square_figsize=8, gains_table=False)
    assert list(table["index"]) == ["ins"]
    fig = shown[0]["fig"]
    assert shown[0]["size"] == (36, 9) and fig._suptitle.get_text() == "Model Evaluation"


def test_performance_drops_non_finite_pairs():
    y, s = scored(100, 5)
    y, s = y.astype(float), s.copy()
    y[3], s[10] = np.nan, np.inf
    keep = np.isfinite(y) & np.isfinite(s)
    table = cb.evaluate_performance({"ins": {"y_true": pd.Series(y), "y_score": pd.Series(s)}}, to_show=False,
                                    gains_table=False)
    row = table.iloc[0]
    assert row.N == 98 and row.avgTrue == pytest.approx(y[keep].mean()) and row.avgScore == pytest.approx(s[keep].mean())
    assert row.AUC == pytest.approx(roc_auc_score(y[keep], s[keep]))


# One-class samples on purpose: scikit-learn's notice of the data.
@pytest.mark.filterwarnings("ignore:No (positive|negative) samples in y_true:UserWarning")
@pytest.mark.parametrize("y_bad, extra", [
    (np.zeros(100, dtype=int), []),
    (np.ones(100, dtype=int), []),
    # One finite pair left: its single band names its own rate columns.
    (np.array([1.0] + [np.nan] * 99), ["Btm100%_TargetRate", "Top100%_TargetRate"]),
])
def test_degenerate_dataset_gives_the_nan_record(y_bad, extra, shown):
    good_y, good_s = scored(500, 9)
    data = {"ins": {"y_true": good_y, "y_score": good_s},
            "bad": {"y_true": y_bad, "y_score": np.linspace(0, 1, 100)}}
    table = cb.evaluate_performance(data, to_show=True, gains_table=False)
    assert list(table.columns) == PERF_COLUMNS + extra
    assert table.iloc[1, 1:].isna().all() and table.iloc[1, 0] == "bad"
    assert table.loc[0, PERF_COLUMNS].notna().all()
    # Only the good dataset's row of panels is drawn.
    fig = shown[0]["fig"]
    assert [a.get_subplotspec().num1 for a in fig.axes if a.get_subplotspec()] == [0, 1, 2, 3]


@pytest.mark.parametrize("pct_bins, key", [(3, "33"), (20, "5"), (10, "10")])
def test_band_count_names_the_rate_columns(pct_bins, key):
    table = cb.evaluate_performance({"ins": datasets()["ins"]}, pct_bins=pct_bins, to_show=False, gains_table=False)
    assert list(table.columns[-2:]) == [f"Btm{key}%_TargetRate", f"Top{key}%_TargetRate"]


@pytest.mark.parametrize("edges", [(0, 0.5, 0.8, 1), np.array([0, 0.5, 0.8, 1.0]), ["-inf", 0.5, 0.8, "inf"]])
def test_fixed_band_edges(edges):
    data = datasets()
    y, s = data["oos"]["y_true"], data["oos"]["y_score"]
    table = cb.evaluate_performance({"oos": data["oos"]}, pct_bins=99, pct_bin_edges=edges, to_show=False,
                                    gains_table=False)
    row = table.iloc[0]
    assert row["Btm33%_TargetRate"] == pytest.approx(y[s <= 0.5].mean())
    assert row["Top33%_TargetRate"] == pytest.approx(y[s > 0.8].mean())


def test_empty_map_gives_an_empty_table_with_the_index_column(shown, tmp_path):
    before = plt.get_fignums()
    table = cb.evaluate_performance({}, save_path=str(tmp_path / "none.png"))
    assert list(table.columns) == ["index"] and len(table) == 0
    # Merging on the dataset name works as on any result.
    assert len(table.merge(pd.DataFrame({"index": ["ins"], "x": [1]}), on="index")) == 0
    assert shown == [] and plt.get_fignums() == before and list(tmp_path.iterdir()) == []


def test_a_dataset_of_one_row_gives_an_empty_frame(shown, tmp_path):
    data = datasets()
    data["oos"] = {"y_true": [1], "y_score": [0.3]}
    table = cb.evaluate_performance(data, save_path=str(tmp_path / "none.png"))
    assert table.shape == (0, 0) and shown == [] and list(tmp_path.iterdir()) == []
    assert plt.get_fignums() == []


@pytest.mark.parametrize("driver", [
    pytest.param(lambda data, path: cb.evaluate_performance(data, save_path=path), id="performance"),
    pytest.param(lambda data, path: cb.evaluate_distribution(
        {k: {**v, "y_group": None} for k, v in data.items()}, save_path=path), id="distribution"),
])
@pytest.mark.parametrize("empty", [[], pd.Series([], dtype="int64", name="bad")], ids=["list", "series"])
def test_a_dataset_without_rows_is_refused_by_name(driver, empty, shown, tmp_path):
    data = datasets()
    data["oos"] = {"y_true": empty, "y_score": []}
    plt.close("all")
    with pytest.raises(ValueError, match=r"^datasets\['oos'\]\['y_true'\] has no rows$"):
        driver(data, str(tmp_path / "none.png"))
    assert shown == [] and list(tmp_path.iterdir()) == [] and plt.get_fignums() == []


def test_performance_reads_a_column_of_two_level_columns_as_that_column():
    y, s = scored(300, 6)
    plain = pd.DataFrame({"bad": y, "s": s})
    levelled = plain.set_axis(pd.MultiIndex.from_tuples([("bad", "v"), ("s", "v")]), axis=1)
    got = cb.evaluate_performance({"ins": {"y_true": levelled["bad"], "y_score": levelled["s"]}}, to_show=False)
    want = cb.evaluate_performance({"ins": {"y_true": plain["bad"], "y_score": plain["s"]}}, to_show=False)
    pd.testing.assert_frame_equal(got, want)


def test_missing_keys_raise_key_error():
    with pytest.raises(KeyError, match="y_true"):
        cb.evaluate_performance({"ins": {"y_score": [0.1, 0.2]}}, to_show=False)
    with pytest.raises(KeyError, match="y_score"):
        cb.evaluate_performance({"ins": {"y_true": [0, 1]}}, to_show=False)
    plt.close("all")


def test_gains_module_is_loaded_only_for_a_gains_table():
    # The gains module imports this one while it loads, so it is taken when a
    # gains table is asked for, and only then.
    code = textwrap.dedent("""
        import sys
        import matplotlib
        matplotlib.use("Agg")
        import numpy as np
        from Velmora.Eval import curvebench as cb
        y, s = np.arange(100) % 2, np.linspace(0, 1, 100)
        table = cb.evaluate_performance({"ins": {"y_true": y, "y_score": s}}, to_show=False, gains_table=False)
        assert table.N[0] == 100 and "Velmora.Eval.Gainsmith" not in sys.modules
    """)
    subprocess.run([sys.executable, "-W", "ignore", "-c", code], check=True)


# One-class samples on purpose: scikit-learn's notice of the data.
@pytest.mark.filterwarnings("ignore:No (positive|negative) samples in y_true:UserWarning")
def test_gains_table_option():
    gainsmith = pytest.importorskip("Velmora.Eval.Gainsmith")
    data = datasets()
    y, s = data["ins"]["y_true"], data["ins"]["y_score"]
    table = cb.evaluate_performance({"ins": data["ins"]}, to_show=False)
    gains = gainsmith.get_gains_table(data=pd.DataFrame({"y_true": y.astype(float), "y_score": s}), dep="y_true",
                                      nbins=10, precision=5, min_bin_prop=0.05, include_missing=False,
                                      score="y_score", equal_freq=True, ascending=True, withSummary=False)
    bands = cb.resturct_gains(gains)
    interval = 100 / len(bands)
    row = table.iloc[0]
    assert row[f"Btm{interval:.0f}%_TargetRate"] == pytest.approx(bands.avg_true.iloc[0])
    assert row[f"Top{interval:.0f}%_TargetRate"] == pytest.approx(bands.avg_true.iloc[-1])
    assert row.AUC == pytest.approx(roc_auc_score(y, s))
    one_class = cb.evaluate_performance({"ins": {"y_true": np.zeros(200), "y_score": s[:200]}}, to_show=False)
    assert one_class.iloc[0, 1:].isna().all()


@pytest.mark.parametrize("copy_on_write", [False, True])
@pytest.mark.parametrize("gains_table", [False, True])
def test_band_tables_are_written_without_chained_assignment_warnings(gains_table, copy_on_write):
    pytest.importorskip("Velmora.Eval.Gainsmith")
    with pd.option_context("mode.copy_on_write", copy_on_write), warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        table = cb.evaluate_performance({"ins": datasets()["ins"]}, to_show=False, gains_table=gains_table)
    assert [str(w.message).splitlines()[0] for w in seen if "hained" in str(w.message) or
            issubclass(w.category, pd.errors.ChainedAssignmentError)] == []
    assert table.N[0] == 1000


# ---------------------------------------------------------------------------
# comparison_performance


def test_comparison_against_references(shown, tmp_path):
    data = datasets()
    rng = np.random.default_rng(11)
    comp = {}
    for name, d in data.items():
        y, s = d["y_true"], d["y_score"]
        comp[name] = {"y_true": y, "y_score_dict": {"lr": s, "gbm": np.clip(s + rng.normal(0, 0.3, len(s)), 0, 1)}}
    path = tmp_path / "cmp.png"
    table = cb.comparison_performance(comp, save_path=str(path))

    assert list(table.columns) == ["model", "KS", "AUC", "Btm10%_TargetRate", "Top10%_TargetRate", "N", "avgTrue",
                                   "dataset"]
    assert list(table.index) == [0, 1] * 3 and list(table.model) == ["lr", "gbm"] * 3
    assert list(table.dataset) == ["ins", "ins", "oos", "oos", "oot", "oot"]
    for _, row in table.iterrows():
        y, s = comp[row.dataset]["y_true"], comp[row.dataset]["y_score_dict"][row.model]
        assert row.AUC == pytest.approx(roc_auc_score(y, s))
        assert row.KS == pytest.approx(ks_2samp(s[y == 1], s[y == 0]).statistic)
        assert row.N == len(y) and row.avgTrue == pytest.approx(y.mean())
        assert row["Btm10%_TargetRate"] == pytest.approx(band_rate(y, s, 10, top=False))
        assert row["Top10%_TargetRate"] == pytest.approx(band_rate(y, s, 10, top=True))

    (s,) = shown
    assert s["files"] == ["cmp.png"] and s["size"] == (18, 18)
    fig = s["fig"]
    assert fig._suptitle.get_text() == "lr vs gbm Comparison (Row Dataset: ins, oos, oot)"
    assert len(fig.axes) == 9 and fig.axes[3].get_legend().get_texts()[0].get_text().startswith("lr (KS=")
    assert [t.get_text() for t in fig.axes[5].get_legend().get_texts()] == ["lr True", "gbm True"]
    assert plt.get_fignums() == []
    check_png(path, 18, 18)


@pytest.mark.parametrize("dtype, missing", [("float64", np.nan), ("Int8", pd.NA)])
def test_comparison_leaves_rows_of_a_missing_target_out(dtype, missing):
    # A row whose outcome is unknown counts in no statistic: N, the target rate, KS, AUC and the
    # band rates are those of the other rows, not a missing target rate and bands of missing rates.
    y, s = scored(300, 4)
    other = np.clip(s + np.random.default_rng(2).normal(0, 0.3, len(s)), 0, 1)
    held = pd.Series(y, dtype=dtype)
    held.iloc[[5, 120, 299]] = missing
    keep = held.notna().to_numpy()
    got = cb.comparison_performance({"ins": {"y_true": held, "y_score_dict": {"lr": s, "gbm": pd.Series(other)}}},
                                    to_show=False)
    want = cb.comparison_performance({"ins": {"y_true": y[keep], "y_score_dict": {"lr": s[keep],
                                                                                  "gbm": other[keep]}}},
                                     to_show=False)
    pd.testing.assert_frame_equal(got, want)
    assert got["N"].tolist() == [297, 297] and got.notna().all().all()


def test_comparison_one_dataset_and_errors(shown):
    y, s = scored(300, 4)
    table = cb.comparison_performance({"ins": {"y_true": y, "y_score_dict": {"lr": s}}}, pct_bins=20)
    assert list(table.columns[3:5]) == ["Btm5%_TargetRate", "Top5%_TargetRate"]
    assert shown[0]["size"] == (18, 6) and shown[0]["fig"]._suptitle.get_text() == "lr Comparison"
    with pytest.raises(IndexError):
        cb.comparison_performance({}, to_show=False)
    with pytest.raises(TypeError):
        cb.comparison_performance({"ins": {"y_true": y, "y_score_dict": {1: s}}}, to_show=False)
    plt.close("all")


CELL = "name: " + "x" * 500  # a long text cell; no message quotes it
TARGET = "target column '{}' is not numeric (dtype {}): it must hold 1 for a bad and 0 for a good"
DRIVERS = [
    pytest.param(lambda y, s: cb.evaluate_performance({"ins": {"y_true": y, "y_score": s}}, to_show=False),
                 id="performance"),
    pytest.param(lambda y, s: cb.evaluate_performance({"ins": {"y_true": y, "y_score": s}}, to_show=False,
                                                      gains_table=False), id="performance-no-gains"),
    pytest.param(lambda y, s: cb.comparison_performance({"ins": {"y_true": y, "y_score_dict": {"lr": s}}},
                                                        to_show=False), id="comparison"),
]


@pytest.mark.parametrize("driver", DRIVERS)
@pytest.mark.parametrize("y, s, message", [
    (pd.Series([CELL, "good"] * 10, name="bad"), np.linspace(0, 1, 20),
     TARGET.format("bad", pd.Series([CELL]).dtype)),
    ([CELL, "good"] * 10, np.linspace(0, 1, 20), TARGET.format("y_true", np.asarray([CELL, "good"]).dtype)),
    ([0, 1] * 10, np.array([CELL] * 20, dtype=object), "column 'y_score' is not numeric (dtype object)"),
])
def test_drivers_refuse_text_by_name(driver, y, s, message):
    with pytest.raises(TypeError) as caught:
        driver(y, s)
    assert str(caught.value) == message
    plt.close("all")


# ---------------------------------------------------------------------------
# evaluate_distribution


def test_distribution_figure(shown, tmp_path):
    y, s = scored(1000, 6)
    g = np.where(np.arange(1000) % 3 == 0, "A", "B")
    data = {"ins": {"y_true": y, "y_score": s, "y_group": None},
            "oot": {"y_true": y, "y_score": s, "y_group": g}}
    path = tmp_path / "dist.png"
    assert cb.evaluate_distribution(data, dist_bins=5, save_path=str(path)) is None
    (rec,) = shown
    # 12 inches square, taller only where a legend finds no empty room inside its axes and goes below them
    width, height = rec["size"]
    assert rec["files"] == ["dist.png"] and width == 12 and 12 <= height < 13
    fig = rec["fig"]
    assert fig._suptitle.get_text() == "Distribution (Row Dataset: ins, oot)"
    main_axes = [a for a in fig.axes if a.get_ylabel() in ("Proportion", "Cumulative Percentile")]
    assert len(main_axes) == 4 and len(main_axes[0].patches) == 5
    # First row: one table; second row: stacked by group with a group legend.
    assert main_axes[0].get_title().startswith("N=1,000  ") and main_axes[0].get_legend() is None
    assert [t.get_text() for t in main_axes[2].get_legend().get_texts()] == ["A", "B"]
    assert plt.get_fignums() == []
    # the height in pixels of a grown figure as the canvas cuts it (to a whole pixel)
    check_png(path, 12, int(height * plt.rcParams["figure.dpi"]) / plt.rcParams["figure.dpi"], tight=False)


def test_distribution_errors():
    with pytest.raises(ZeroDivisionError):
        cb.evaluate_distribution({}, toplot=False)
    plt.close("all")
    y, s = scored(50, 1)
    with pytest.raises(KeyError, match="y_group"):
        cb.evaluate_distribution({"ins": {"y_true": y, "y_score": s}}, toplot=False)
    plt.close("all")


def test_distribution_tick_labels_and_a_rate_of_one(shown):
    # Band edges of a stepped range print as 0.30000000000000004; a band of targets only has the rate 1.
    y, s = scored(1000, 6)
    y = np.where(s > 0.9, 1, y)
    data = {"ins": {"y_true": y, "y_score": s, "y_group": None},
            "oot": {"y_true": y, "y_score": s, "y_group": np.where(np.arange(1000) % 3 == 0, "A", "B")}}
    cb.evaluate_distribution(data)
    fig = shown[0]["fig"]
    main_axes = [a for a in fig.axes if a.get_ylabel() in ("Proportion", "Cumulative Percentile")]
    tenths = ["0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1.0"]
    assert len(main_axes) == 4
    for ax in main_axes:
        assert [t.get_text() for t in ax.get_xticklabels()] == tenths
    assert_markers_below_top(fig)


@pytest.mark.parametrize("call, message", [
    (lambda path: cb.evaluate_distribution(
        {"ins": {"y_true": [0, 1] * 30, "y_score": np.linspace(0, 1, 60), "y_group": None},
         "oot": {"y_true": [0, 1] * 30, "y_score": np.linspace(0, 1, 60), "y_group": list("ABC") * 20}},
        save_path=path),
     "evaluate_distribution draws at most 2 groups: datasets['oot']['y_group'] holds 3"),
    (lambda path: cb.comparison_performance(
        {"ins": {"y_true": [0, 1] * 30, "y_score_dict": {m: np.linspace(0, 1, 60) for m in "abcd"}}},
        save_path=path),
     "comparison_performance draws at most 3 models: datasets['ins']['y_score_dict'] holds 4"),
])
def test_drivers_refuse_more_than_their_colours_before_drawing(call, message, shown, tmp_path):
    before = plt.get_fignums()
    path = tmp_path / "chart.png"
    with pytest.raises(IndexError) as caught:
        call(str(path))
    assert str(caught.value) == message
    assert shown == [] and plt.get_fignums() == before and not path.exists()


# ---------------------------------------------------------------------------
# Inputs checked before a figure opens


FIGURE_ENTRIES = [
    pytest.param(lambda y, s: cb.evaluate_performance({"ins": {"y_true": y, "y_score": s}}, to_show=False),
                 id="performance"),
    pytest.param(lambda y, s: cb.comparison_performance({"ins": {"y_true": y, "y_score_dict": {"lr": s}}},
                                                        to_show=False), id="comparison"),
    pytest.param(lambda y, s: cb.evaluate_distribution({"ins": {"y_true": y, "y_score": s, "y_group": None}},
                                                       toplot=False), id="distribution"),
    pytest.param(lambda y, s: cb.plot_kde_curve(y, {"lr": s}, to_show=False), id="kde"),
]
_RULE = ": it must hold 1 for a bad and 0 for a good"


def _refused_inputs():
    y, s = scored(200, 7)
    y, s = pd.Series(y, name="bad"), pd.Series(s, name="score")
    words = y.astype(object).where(y.index != 3, "oops")
    stray = y.where(y.index != 3, 2)
    infinite = y.astype(float).where(y.index != 3, np.inf)
    dates = pd.Series(pd.date_range("2020-01-01", periods=200), name="score")
    text_score = s.astype(object).where(s.index != 3, CELL)
    return [
        (words, s, TypeError, TARGET.format("bad", words.dtype)),
        (y.astype("category"), s, TypeError, TARGET.format("bad", "category")),
        (pd.Series(pd.date_range("2020-01-01", periods=200), name="bad"), s, TypeError,
         TARGET.format("bad", dates.dtype)),
        (stray, s, ValueError, "target column 'bad' holds values other than 0 and 1" + _RULE),
        (infinite, s, ValueError, "target column 'bad' holds values other than 0 and 1" + _RULE),
        (y, text_score, TypeError, "column 'score' is not numeric (dtype object)"),
        (y, dates, TypeError, f"column 'score' is not numeric (dtype {dates.dtype})"),
        (y, s + 0.5j, TypeError, "column 'score' is not numeric (dtype complex128)"),
    ]


@pytest.mark.parametrize("entry", FIGURE_ENTRIES)
@pytest.mark.parametrize("case", range(8), ids=["text-target", "categorical-target", "date-target", "target-2",
                                                "infinite-target", "text-score", "date-score", "complex-score"])
def test_refused_inputs_leave_no_figure_open(entry, case, tmp_path):
    # A text target left the figure open behind the refusal; the density chart drew a
    # target of 2 (or an infinity) as a class, quoted numpy's and pandas' texts for text or
    # date scores and took categories of 0 and 1, which the other entry points refuse.
    y, s, error, message = _refused_inputs()[case]
    plt.close("all")
    with pytest.raises(Exception) as caught:
        entry(y, s)
    assert type(caught.value) is error and str(caught.value) == message
    assert plt.get_fignums() == []


@pytest.mark.parametrize("entry", FIGURE_ENTRIES[:2])
@pytest.mark.parametrize("as_array", [False, True], ids=["series", "array"])
@pytest.mark.parametrize("role", ["score", "target"])
def test_numbers_held_as_objects_give_the_plain_result(entry, as_array, role):
    # Python numbers held as objects are numbers, as every step that reads a score or a target
    # reads them: the drivers that draw the ROC failed in numpy's words ("ufunc 'isfinite' not
    # supported ...") behind an open figure, and calc_roc refused a target of them.
    y, s = scored(200, 7)
    plain = pd.Series(s, name="score") if role == "score" else pd.Series(y, name="bad")
    held = plain.astype(object)
    if as_array:
        plain, held = plain.to_numpy(), held.to_numpy()

    def args(values):
        return (y, values) if role == "score" else (values, s)

    plt.close("all")
    pd.testing.assert_frame_equal(entry(*args(held)), entry(*args(plain)))
    plt.close("all")
    pd.testing.assert_frame_equal(cb.calc_roc(*args(held)), cb.calc_roc(*args(plain)))


@pytest.mark.parametrize("kind", ["bool", "object", "boolean"])
def test_performance_refuses_bool_scores_by_the_callers_name_and_kind(kind):
    # The gains table bands no bools: they were refused only once the figure was open, as the column
    # 'y_score' of a frame the driver made (dtype object for numpy's bools; bools held as objects were
    # named bool on other releases); pandas' nullable bools without a missing value, numpy's bools as their
    # plain column, were taken as the floats 0 and 1.
    y, s = scored(200, 7)
    flags = pd.Series(s > 0.5, name="score").astype(kind)
    plt.close("all")
    with pytest.raises(TypeError) as caught:
        cb.evaluate_performance({"ins": {"y_true": y, "y_score": flags}}, to_show=False)
    assert str(caught.value) == f"column 'score' is not numeric (dtype {kind})"
    assert plt.get_fignums() == []
    # Without the gains table the curves take them, held as objects as numpy's.
    got = cb.evaluate_performance({"ins": {"y_true": y, "y_score": flags}}, to_show=False, gains_table=False)
    want = cb.evaluate_performance({"ins": {"y_true": y, "y_score": flags.astype(bool)}}, to_show=False,
                                   gains_table=False)
    pd.testing.assert_frame_equal(got, want)
    plt.close("all")


@pytest.mark.parametrize("edge", [np.inf, -np.inf])
@pytest.mark.parametrize("many", [False, True], ids=["one-model", "two-models"])
def test_density_chart_refuses_infinite_scores_before_the_figure_opens(edge, many):
    # numpy's histogram refused them behind the open figure, quoting the lowest or highest
    # score: "supplied range of [0.000300..., inf] is not finite".
    y, s = scored(200, 7)
    bent = pd.Series(s, name="score").where(np.arange(200) != 3, edge)
    scores = {"lr": bent, "gbm": pd.Series(s, name="other")} if many else {"lr": bent}
    plt.close("all")
    with pytest.raises(ValueError) as caught:
        cb.plot_kde_curve(y, scores, to_show=False)
    assert str(caught.value) == "column 'score' holds infinite values"
    assert plt.get_fignums() == []
    with pytest.raises(ValueError, match="^column 'y_score' holds infinite values$"):
        cb.plot_kde_curve(y, {"lr": bent.to_numpy()}, to_show=False)
    assert plt.get_fignums() == []


def test_gains_bands_fewer_than_asked_keep_their_own_places():
    # Each gains band holds at least 5% of the rows, so 30 bands asked give 20: the percentile
    # panel drew them at the places of the first 20 of 30 (its lines stopped at 64.5%).
    y, s = scored(1000, 1)
    plt.figure()
    try:
        getattr(cb, "__evaluate_performance")(y, s, 1, 4, 0, 20, 30, SUB)
        panel = plt.gcf().axes[2]
        assert panel.get_title().startswith("Bins=20  Top5%=")
        for line in panel.get_lines()[:2]:  # the target-rate and score lines, at the bands' middles
            np.testing.assert_allclose(line.get_xdata(), np.arange(2.5, 100, 5))
    finally:
        plt.close("all")


@pytest.mark.parametrize("labels", [np.arange(1000, 1800), np.zeros(800, dtype=int), np.arange(800)[::-1]],
                         ids=["from 1000", "repeated", "reversed"])
@pytest.mark.parametrize("gains_table", [True, False])
def test_targets_pair_with_scores_by_position_whatever_their_row_labels(labels, gains_table):
    # Labels other than the scores' gave "Cannot mask with non-boolean array containing NA / NaN
    # values" or "cannot reindex on an axis with duplicate labels".
    y, s = scored(800, 2)
    plain = cb.evaluate_performance({"oos": {"y_true": pd.Series(y), "y_score": pd.Series(s)}}, to_show=False,
                                    gains_table=gains_table)
    other = cb.evaluate_performance({"oos": {"y_true": pd.Series(y, index=labels), "y_score": pd.Series(s)}},
                                    to_show=False, gains_table=gains_table)
    pd.testing.assert_frame_equal(other, plain)
    assert plain.AUC.iloc[0] == pytest.approx(roc_auc_score(y, s))


@pytest.mark.parametrize("entry, message", [
    ({"y_true": [0, 1, 0], "y_score": [0.1, 0.2]},
     "datasets['ins']['y_true'] has 3 rows and datasets['ins']['y_score'] 2: "
     "each target pairs with the score in its position"),
    ({"y_true": pd.Series([0, 1] * 5), "y_score": pd.Series([np.nan] * 10, name="score")},
     "datasets['ins']['y_score'] holds no finite score: its 10 rows are all missing or infinite"),
    ({"y_true": pd.Series([np.nan] * 10), "y_score": np.linspace(0, 1, 10)},
     "datasets['ins']['y_true'] holds no target: its 10 rows are all missing"),
    ({"y_true": pd.Series([0, 1, np.nan, np.nan]), "y_score": [np.nan, np.nan, 0.1, 0.2]},
     "datasets['ins'] has no row of 4 where both the target and the score hold a finite value"),
], ids=["lengths", "no score", "no target", "no pair"])
def test_performance_without_a_pair_to_count_is_refused_by_name(entry, message):
    # An all-missing score said only "data has no rows" (the gains table's words).
    for gains_table in (True, False):
        with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
            cb.evaluate_performance({"ins": entry}, to_show=False, gains_table=gains_table)
    assert plt.get_fignums() == []


PARTS = "each dataset holds its target 'y_true' and its scores 'y_score'"
MODEL_PARTS = "each dataset holds its target 'y_true' and the scores of its models 'y_score_dict' ({model name: scores})"


@pytest.mark.parametrize("driver, entry, message", [
    (cb.evaluate_performance, {"y_score": [0.1, 0.2]}, "datasets['ins'] has no 'y_true': " + PARTS),
    (cb.evaluate_performance, {"y_true": [0, 1]}, "datasets['ins'] has no 'y_score': " + PARTS),
    (cb.comparison_performance, {"y_true": [0, 1], "y_score": [0.1, 0.2]},
     "datasets['ins'] has no 'y_score_dict': " + MODEL_PARTS),
    (cb.comparison_performance, {"y_score_dict": {"lr": [0.1, 0.2]}}, "datasets['ins'] has no 'y_true': " + MODEL_PARTS),
], ids=["performance target", "performance score", "comparison scores", "comparison target"])
def test_a_missing_part_of_a_dataset_is_named(driver, entry, message):
    # comparison_performance given {'y_true', 'y_score'} raised a bare KeyError: 'y_score_dict'.
    with pytest.raises(KeyError) as caught:
        driver({"ins": entry}, to_show=False)
    assert caught.value.args == (message,)
    assert plt.get_fignums() == []
