"""Chi-square pivot, Laplace correction, row merge and the chi-square merge of a pivot."""
import inspect
import itertools
import logging
import os
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import Cutwright as cw

sys.path.insert(0, str(Path(__file__).parent))
from chi2_reference import (count_rows, ref_chi2_auto_binning, ref_cre_pvt, ref_merge_bins, ref_pair,  # noqa: E402
                            ref_pairs, scipy_statistic)


def make_pvt(zeros, ones, index=None):
    pvt = pd.DataFrame({0: zeros, 1: ones}, index=index)
    pvt["n"] = pvt[0] + pvt[1]
    pvt["tr"] = pvt[1] / pvt["n"]
    return pvt


def random_pvt(seed, rows):
    rng = np.random.default_rng(seed)
    size = rng.integers(1, 60, rows)
    rate = np.clip(np.cumsum(rng.normal(0, 0.08, rows)) + 0.3, 0.02, 0.98)
    ones = rng.binomial(size, rate)
    return make_pvt(size - ones, ones, index=np.round(np.sort(rng.normal(size=rows)), 3) + np.arange(rows))


def merge_log(caplog):
    return [r.getMessage() for r in caplog.records if r.getMessage().split(":")[0].endswith("Merge")
            or r.getMessage() == "Merge ilocs: all"]


def test_signatures():
    assert str(inspect.signature(cw.cre_pvt)) == "(df, var_name, tgt_name)"
    assert str(inspect.signature(cw.observed_laplace)) == "(observed, digit=6)"
    assert str(inspect.signature(cw.merge_bins)) == "(df_pvt, ilocs)"
    assert str(inspect.signature(cw.chi2_auto_binning)) == "(df_pvt, max_bins, min_cnt_in_bin, p=0.95)"
    with pytest.raises(TypeError):
        cw.chi2_auto_binning(make_pvt([1], [1]), 3)
    assert "only the merged row" in cw.merge_bins.__doc__.lower()


# ------------------------------------------------------------------------------- cre_pvt
def test_cre_pvt_numeric_bins_fill_missing_pairs():
    df = pd.DataFrame({"b": [1, 1, 2], "t": [0, 1, 1]})
    pvt = cw.cre_pvt(df, "b", "t")
    assert list(pvt.columns) == [0, 1, "n", "tr"] and list(pvt.index) == [1, 2]
    assert pvt.loc[1].tolist() == [1.0, 1.0, 2.0, 0.5] and pvt.loc[2].tolist() == [0.0, 1.0, 1.0, 1.0]
    assert pvt[0].dtype == np.float64
    assert df.columns.tolist() == ["b", "t"]


@pytest.mark.parametrize("target", [[0, 0, 0, 0], [1, 1, 1, 1], [0.0, np.nan, 0.0, 0.0]])
@pytest.mark.parametrize("categorical", [False, True])
def test_cre_pvt_one_class_target_gets_zero_column(target, categorical):
    bins = pd.Series([1.0, 1.0, 2.0, 3.0])
    if categorical:
        bins = pd.cut(bins, [0, 1.5, 2.5, 4], right=False)
    pvt = cw.cre_pvt(pd.DataFrame({"b": bins, "t": target}), "b", "t")
    assert list(pvt.columns)[:2] == [0, 1]
    present = 0 if 0 in target else 1
    assert (pvt[1 - present] == 0).all()
    assert pvt["n"].tolist() == pvt[present].tolist()
    assert (pvt["tr"] == float(present)).all()


@pytest.mark.parametrize("tdtype", ["int64", "float64", "int8", "uint8"])
def test_cre_pvt_categorical_matches_groupby(tdtype):
    rng = np.random.default_rng(3)
    x = pd.Series(rng.normal(size=500))
    bins = pd.cut(x, [-np.inf, -1, 0, 0.5, 9, np.inf], right=False)  # [9, inf) holds no row
    t = pd.Series(rng.integers(0, 2, 500)).astype(tdtype)
    if tdtype == "float64":
        t[::7] = np.nan
    df = pd.DataFrame({"b": bins, "t": t})
    expected = df.groupby("b", observed=False)["t"].value_counts().unstack().fillna(0)
    expected["n"] = expected[0] + expected[1]
    expected["tr"] = expected[1] / expected["n"]
    pd.testing.assert_frame_equal(cw.cre_pvt(df=df, var_name="b", tgt_name="t"), expected)


RULE = ": it must hold 1 for a bad and 0 for a good"


@pytest.mark.parametrize("bins", ["categorical", "numbers"])
@pytest.mark.parametrize("target, error, message", [
    ([0, 2, 1], ValueError, "target column 't' holds values other than 0 and 1" + RULE),
    ([0, -1, 1], ValueError, "target column 't' holds values other than 0 and 1" + RULE),
    ([0.0, 0.5, 1.0], ValueError, "target column 't' holds values other than 0 and 1" + RULE),
    ([0.0, np.inf, 1.0], ValueError, "target column 't' holds values other than 0 and 1" + RULE),
    (pd.Categorical([0, 1, 1]), TypeError, "target column 't' is not numeric (dtype category)" + RULE),
])
def test_cre_pvt_refuses_targets_other_than_0_and_1(bins, target, error, message):
    # A 2 was counted in a column 2 of its own, 0.5 and inf too, and categories as their values.
    b = pd.Series([1.0, 2.0, 3.0])
    df = pd.DataFrame({"b": pd.cut(b, [0, 2, 4], right=False) if bins == "categorical" else b, "t": target})
    with pytest.raises(error) as err:
        cw.cre_pvt(df, "b", "t")
    assert type(err.value) is error and str(err.value) == message


def test_cre_pvt_errors():
    df = pd.DataFrame({"b": pd.cut(pd.Series([1.0, 2.0, 3.0]), [0, 2, 4], right=False), "t": [0, 0, 1]})
    with pytest.raises(KeyError):
        cw.cre_pvt(df, "b", "missing")
    # No row, no pivot (it gave a table of no bins).
    with pytest.raises(ValueError, match="^df has no rows$"):
        cw.cre_pvt(df.iloc[:0], "b", "t")


# ------------------------------------------------------------------------ observed_laplace
def test_observed_laplace():
    got = cw.observed_laplace([[10, 20], [30, 40]])
    assert isinstance(got, np.ndarray)
    assert got.tolist() == [[10 + 0.1**6, 20 + 0.1**6], [30 + 0.1**6, 40 + 0.1**6]]
    assert cw.observed_laplace(pd.DataFrame([[1, 2]]), digit=2).tolist() == [[1 + 0.1**2, 2 + 0.1**2]]
    assert cw.observed_laplace(np.zeros((2, 2)), 0).tolist() == [[1.0, 1.0], [1.0, 1.0]]


# ------------------------------------------------------------------------------ merge_bins
@pytest.mark.parametrize("ilocs", [[5, 4], [2], [6, 7], list(range(8)), [0, 2], [3, 4, 5]])
@pytest.mark.parametrize("with_stats", [False, True])
def test_merge_bins_matches_reference(ilocs, with_stats):
    pvt = random_pvt(7, 8)
    if with_stats:
        pvt["chisq"] = ref_pairs(pvt) + [np.inf]
        pvt["tr_diff"] = list(np.diff(pvt["tr"])) + [0.0]
    before = pvt.copy()
    mine, theirs = list(ilocs), list(ilocs)
    got = cw.merge_bins(pvt, mine)
    pd.testing.assert_frame_equal(got, ref_merge_bins(pvt, theirs), check_exact=True)
    assert mine == sorted(ilocs)
    pd.testing.assert_frame_equal(pvt, before)


def test_merge_bins_keeps_the_stale_row_in_front():
    pvt = make_pvt([10, 20, 5, 40], [5, 2, 9, 4], index=list("abcd"))
    pvt["chisq"] = ref_pairs(pvt) + [np.inf]
    pvt["tr_diff"] = list(np.diff(pvt["tr"])) + [0.0]
    got = cw.merge_bins(df_pvt=pvt, ilocs=[1, 2])
    assert list(got.index) == ["a", "b", "d"]
    assert got.loc["a", "chisq"] == pvt.loc["a", "chisq"]  # still against the old "b"
    assert got.loc["b", "chisq"] == ref_pair(make_pvt([25, 40], [11, 4]), 0)
    last = cw.merge_bins(got, [1, 2])
    assert last.loc["b", "chisq"] == np.inf and last.loc["b", "tr_diff"] == 0


def test_merge_bins_errors():
    pvt = make_pvt([1, 2], [3, 4])
    with pytest.raises(AttributeError):
        cw.merge_bins(pvt, (0, 1))
    with pytest.raises(IndexError):
        cw.merge_bins(pvt, [])
    with pytest.raises(IndexError):
        cw.merge_bins(pvt, [1, 5])
    with pytest.raises(TypeError, match="cannot be interpreted as an integer"):
        cw.merge_bins(pvt, np.array([1.0, 0.0]))


# ----------------------------------------------------------------------- chi2_auto_binning
@pytest.mark.parametrize(
    "seed, rows, max_bins, min_cnt, p",
    [
        (1, 40, 10, 50.0, 0.95),
        (2, 60, 6, 80.0, 0.99),
        (3, 25, 20, 10.0, 0.5),
        (4, 100, 8, 0.0, 0.95),
        (5, 30, 3, 200.0, 0.9),
        (6, 12, 12, 30.0, 0.999),
        (7, 1, 5, 3.0, 0.95),
        (8, 15, 4, 400.0, 0.95),
    ],
)
def test_chi2_auto_binning_matches_reference(caplog, seed, rows, max_bins, min_cnt, p):
    pvt = random_pvt(seed, rows)
    expected, lines = ref_chi2_auto_binning(pvt.copy(), max_bins, min_cnt, p)
    with caplog.at_level(logging.INFO):
        got = cw.chi2_auto_binning(df_pvt=pvt.copy(), max_bins=max_bins, min_cnt_in_bin=min_cnt, p=p)
    pd.testing.assert_frame_equal(got, expected, check_exact=True)
    assert merge_log(caplog) == lines


def test_chi2_auto_binning_reads_stale_statistics():
    # Rows b and c merge first; a keeps its statistic against the old b, which is then
    # the smallest and within the threshold, so a and b+c merge next, although the
    # fresh statistic of that pair would keep them apart.
    pvt = make_pvt([50, 50, 50, 200, 10], [50, 51, 50, 2, 190], index=list("abcde"))
    got = cw.chi2_auto_binning(pvt.copy(), max_bins=3, min_cnt_in_bin=1)
    expected, _ = ref_chi2_auto_binning(pvt.copy(), 3, 1)
    pd.testing.assert_frame_equal(got, expected, check_exact=True)


def test_chi2_auto_binning_side_effects(caplog):
    # Nothing to merge: the statistics land in the caller's frame, which is returned.
    pvt = make_pvt([100, 10], [10, 100])
    with caplog.at_level(logging.INFO):
        got = cw.chi2_auto_binning(pvt, 5, 20.0)
    assert got is pvt and list(pvt.columns) == [0, 1, "n", "tr", "chisq", "tr_diff"]
    assert merge_log(caplog) == ["LoopMerge: round=0, bins=2 -> 2", "Chi2Merge: round=0, bins=2 -> 2"]
    # A head merge works on a copy: the caller's frame keeps its columns.
    pvt = make_pvt([1, 1, 100, 10], [1, 1, 10, 100])
    got = cw.chi2_auto_binning(pvt, 5, 20.0)
    assert "chisq" not in pvt.columns and got is not pvt
    # Too few rows overall: one row, no statistics.
    caplog.clear()
    pvt = make_pvt([3, 4], [2, 1], index=[10.0, 20.0])
    with caplog.at_level(logging.INFO):
        got = cw.chi2_auto_binning(pvt, 5, 10.0)
    assert merge_log(caplog) == ["Merge ilocs: all"]
    assert list(got.index) == [10.0] and got[0].tolist() == [7] and list(got.columns) == [0, 1, "n", "tr"]


@pytest.mark.parametrize("max_bins, p", [(0, 0.95), (-3, 0.95), (5, 1.0)])
def test_chi2_auto_binning_stops_at_one_row(max_bins, p):
    got = cw.chi2_auto_binning(random_pvt(11, 20), max_bins, 5.0, p)
    assert len(got) == 1 and got["chisq"].iloc[0] == np.inf and got["tr_diff"].iloc[0] == 0


def test_chi2_auto_binning_errors():
    with pytest.raises(KeyError):
        cw.chi2_auto_binning(pd.DataFrame({0: [1], 1: [2]}), 3, 1.0)
    with pytest.raises(ValueError):
        cw.chi2_auto_binning(make_pvt([], []), 3, 1.0)
    # a threshold that is not one number: the interpreter's own float() error
    with pytest.raises(TypeError, match=r"^float\(\) argument must be a string or a real number, not 'list'$"):
        cw.chi2_auto_binning(make_pvt([5, 6, 7], [1, 2, 3]), 2, 0.0, p=[])


def test_chi2_auto_binning_merges_at_the_threshold():
    # Two identical neighbours have a statistic of 0: with p=0 the threshold is 0 and they merge.
    pvt = make_pvt([5, 5, 50], [5, 5, 1], index=[0.0, 1.0, 2.0])
    got = cw.chi2_auto_binning(pvt, max_bins=10, min_cnt_in_bin=0, p=0)
    assert got.index.tolist() == [0.0, 2.0] and got[0].tolist() == [10, 50] and got[1].tolist() == [10, 1]


def test_pair_statistic_equals_scipy_bit_for_bit():
    # The statistic of two rows is that of the 2 x 2 slice of the frame's count columns.
    rng = np.random.default_rng(0)
    counts = np.concatenate([rng.integers(0, 10, (2000, 2)), rng.integers(0, 10**7, (1000, 2)),
                             rng.random((1000, 2)) * np.exp(rng.uniform(0, 18, (1000, 1)))], axis=0)
    pvt = make_pvt(counts[:, 0], counts[:, 1])
    pvt = cw.chi2_auto_binning(pvt, max_bins=10**6, min_cnt_in_bin=-1.0, p=-1)  # merges nothing
    counts = count_rows(pvt)
    expected = [scipy_statistic(counts[i:i + 2] + 0.1**6) for i in range(len(pvt) - 1)]
    assert pvt["chisq"].tolist()[:-1] == expected


def laplace_statistics(pvt):
    """SciPy's statistic of each two neighbouring rows' 2 x 2 table of counts, as observed_laplace makes
    it of the frame's slice of those two rows."""
    counts = count_rows(pvt)
    return [scipy_statistic(cw.observed_laplace(counts[i:i + 2])) for i in range(len(pvt) - 1)]


def small_tables():
    """Every 2 x 2 table of counts 0 to 6 (identical rows included), as the pair of
    rows 2k and 2k + 1 of one long list of rows."""
    tables = np.array(list(itertools.product(range(7), repeat=4)))
    return tables.reshape(-1, 2)[:, 0], tables.reshape(-1, 2)[:, 1]


def categorical_frame(zeros, ones, seed=0):
    """A categorical bin column "b" and a 0/1 target "t" with the given counts of target 0
    and 1 per bin, the rows shuffled."""
    codes = np.concatenate([np.repeat(np.arange(len(zeros)), zeros), np.repeat(np.arange(len(ones)), ones)])
    target = np.r_[np.zeros(sum(zeros), dtype=np.int64), np.ones(sum(ones), dtype=np.int64)]
    order = np.random.default_rng(seed).permutation(len(codes))
    bins = pd.Categorical.from_codes(codes[order], categories=np.arange(len(zeros)) * 1.0)
    return pd.DataFrame({"b": bins, "t": target[order]})


def categorical_pvt(zeros, ones, seed=0):
    """cre_pvt of categorical_frame."""
    return cw.cre_pvt(categorical_frame(zeros, ones, seed), "b", "t")


@pytest.mark.parametrize("source", ["frame", "cre_pvt"])
def test_pair_statistic_equals_scipy_on_every_small_table(source):
    # Whatever made the pivot, each stored statistic is what chi2_contingency returns for
    # observed_laplace of the two rows' 2 x 2 frame, to the last bit (SciPy's sums run in
    # memory order, so the layout of the pivot's count columns matters).
    zeros, ones = small_tables()
    pvt = make_pvt(zeros, ones) if source == "frame" else categorical_pvt(zeros, ones)
    got = cw.chi2_auto_binning(pvt, max_bins=10**6, min_cnt_in_bin=-1.0, p=-1)  # merges nothing
    assert got is pvt
    expected = laplace_statistics(pvt)
    assert got["chisq"].tolist()[:-1] == expected


def tie_heavy_frame(seed):
    """A small frame with a categorical bin column and a 0/1 target: a few rows per bin,
    so that neighbouring bins often have equal counts and their statistics tie."""
    rng = np.random.default_rng(seed)
    bins = int(rng.integers(2, 15))
    zeros, ones = rng.integers(0, 4, bins), rng.integers(0, 4, bins)
    zeros[zeros + ones == 0] = 1
    return (zeros, ones), int(rng.integers(1, 6)), float(rng.integers(0, 3)), float(rng.choice([0.0, 0.5, 0.95]))


# Random cases checked per chunk of the sweeps against the step-by-step reference, at most: 100
# by default (the chunks start 250 or 300 seeds apart, so they still spread over that range);
# VELMORA_SWEEP_SEEDS=300 checks every seed of every chunk. CI's newest-versions leg, on its
# build with the sanitizers, sets 5: its point is the memory the merge touches and what newer
# releases change, which every chunk still varies; the main leg checks 100 on the pinned versions.
SWEEP_SEEDS = int(os.environ.get("VELMORA_SWEEP_SEEDS", "100"))


def sweep(start, count):
    return range(start, start + min(count, SWEEP_SEEDS))


@pytest.mark.parametrize("chunk", range(6))
def test_chi2_auto_binning_of_cre_pvt_matches_reference(chunk):
    # The pivot goes to the merge as cre_pvt made it; the reference computes each
    # statistic with SciPy on the frame it is given (no copy in between).
    for seed in sweep(chunk * 250, 250):
        counts, max_bins, min_cnt, p = tie_heavy_frame(seed)
        got = cw.chi2_auto_binning(categorical_pvt(*counts, seed), max_bins, min_cnt, p)
        expected, _ = ref_chi2_auto_binning(categorical_pvt(*counts, seed), max_bins, min_cnt, p)
        pd.testing.assert_frame_equal(got, expected, check_exact=True, obj=f"seed {seed}")


# A pivot handed straight to the merge keeps the layout its maker gave it, and numpy
# sums a 2 x 2 table of it in that memory order: a frame made from a 2-D array, a fresh
# group-by pivot with filled pairs (cre_pvt of a numeric bin column is one) and any fresh
# group-by pivot under copy-on-write give row-major tables; cre_pvt of a categorical bin
# column, and every copy, column-major.
def pivot_of_kind(kind, zeros, ones, seed):
    if kind == "cre_pvt":
        return categorical_pvt(zeros, ones, seed)
    if kind == "ndarray":
        pvt = pd.DataFrame(np.column_stack([zeros, ones]))
    else:
        codes = np.concatenate([np.repeat(np.arange(len(zeros)), zeros), np.repeat(np.arange(len(ones)), ones)])
        target = np.r_[np.zeros(sum(zeros), dtype=np.int64), np.ones(sum(ones), dtype=np.int64)]
        df = pd.DataFrame({"b": codes * 0.5, "t": target})
        if seed % 2:
            return cw.cre_pvt(df, "b", "t")
        pvt = df.groupby("b")["t"].value_counts().unstack().fillna(0)
    pvt["n"] = pvt[0] + pvt[1]
    pvt["tr"] = pvt[1] / pvt["n"]
    return pvt


def layout_case(seed):
    """Counts of a small pivot (some cells empty, so that a group-by fills pairs; both
    target values present) and merge parameters under which about half the pivots need
    a head or tail merge."""
    rng = np.random.default_rng(seed)
    bins = int(rng.integers(2, 9))
    high = int(rng.choice([4, 40, 4000]))
    zeros, ones = rng.integers(0, high, bins), rng.integers(0, high, bins)
    zeros[rng.random(bins) < 0.2] = 0
    ones[rng.random(bins) < 0.2] = 0
    zeros[zeros + ones == 0] = 1
    ones[bins // 2] += ones.sum() == 0
    zeros[bins // 2] += zeros.sum() == 0
    ends = min(zeros[0] + ones[0], zeros[-1] + ones[-1])
    min_cnt = float(np.floor(rng.uniform(0, 2) * ends))
    return (zeros, ones), int(rng.integers(1, bins + 2)), min_cnt, float(rng.choice([0.5, 0.95, 0.999]))


PIVOT_KINDS = ["cre_pvt", "ndarray", "groupby"]
COW = pytest.mark.parametrize("cow", [False, True], ids=["", "cow"])


@pytest.mark.parametrize("chunk", range(5))
@COW
@pytest.mark.parametrize("kind", PIVOT_KINDS)
def test_chi2_auto_binning_matches_reference_on_every_layout(kind, cow, chunk):
    # The first statistics are SciPy's on the caller's own frame when nothing is merged
    # before them, and on the merged copy otherwise; both occur among the seeds.
    with pd.option_context("mode.copy_on_write", cow):
        for seed in sweep(chunk * 300, 300):
            counts, max_bins, min_cnt, p = layout_case(seed)
            got = cw.chi2_auto_binning(pivot_of_kind(kind, *counts, seed), max_bins, min_cnt, p)
            expected, _ = ref_chi2_auto_binning(pivot_of_kind(kind, *counts, seed), max_bins, min_cnt, p)
            pd.testing.assert_frame_equal(got, expected, check_exact=True, obj=f"seed {seed}")


@COW
@pytest.mark.parametrize("kind, seed", [("ndarray", 0), ("groupby", 0), ("groupby", 1)])
def test_chi2_auto_binning_first_statistics_on_the_callers_frame(kind, seed, cow):
    # Every small table in a row-major frame (cre_pvt's categorical pivot has its own test
    # above), its statistic taken on the caller's frame since nothing merges: SciPy's value
    # for the slice of that frame.
    zeros, ones = small_tables()
    with pd.option_context("mode.copy_on_write", cow):
        pvt = pivot_of_kind(kind, zeros, ones, seed)
        got = cw.chi2_auto_binning(pvt, max_bins=10**6, min_cnt_in_bin=-1.0, p=-1)
        assert got is pvt
        expected = laplace_statistics(pvt)
    assert got["chisq"].tolist()[:-1] == expected


@COW
@pytest.mark.parametrize("kind", PIVOT_KINDS)
def test_merge_bins_matches_reference_on_every_layout(kind, cow):
    # merge_bins refreshes the merged row's statistic on its own copy of the pivot.
    with pd.option_context("mode.copy_on_write", cow):
        for seed in sweep(0, 300):
            (zeros, ones), _, _, _ = layout_case(seed)
            pvt = pivot_of_kind(kind, zeros, ones, seed)
            pvt["chisq"] = ref_pairs(pvt) + [np.inf]
            pvt["tr_diff"] = list(np.diff(pvt["tr"].to_numpy())) + [0.0]
            i = seed % (len(pvt) - 1)
            got = cw.merge_bins(pvt, [i, i + 1])
            pd.testing.assert_frame_equal(got, ref_merge_bins(pvt, [i, i + 1]), check_exact=True, obj=f"seed {seed}")


@COW
def test_cre_pvt_statistics_are_scipys_on_the_group_by_pivot(cow):
    # The binner hands cre_pvt's pivot of its categorical bin column straight to the
    # merge; every first statistic is SciPy's on the group-by pivot of the same frame,
    # whose memory layout copy-on-write changes.
    zeros, ones = small_tables()
    with pd.option_context("mode.copy_on_write", cow):
        df = categorical_frame(zeros, ones)
        got = cw.chi2_auto_binning(cw.cre_pvt(df, "b", "t"), max_bins=10**6, min_cnt_in_bin=-1.0, p=-1)
        pvt = ref_cre_pvt(df, "b", "t")
        expected = laplace_statistics(pvt)
    assert got["chisq"].tolist()[:-1] == expected
