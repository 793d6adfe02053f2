import inspect
import pickle
import sys
from pathlib import Path

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from hypothesis import given
from hypothesis import strategies as st
from matplotlib.colors import to_rgba
from PIL import Image

from Velmora.Feature import Spreadscope as ss
from Velmora.Feature.Spreadscope import (
    DistributionPlotter,
    DistributionShiftAnalyzer,
    get_distribution_shift,
    get_distribution_shift_single_var,
    plot_distribution,
    proc_means,
    proc_means_by_grp,
)

sys.path.insert(0, str(Path(__file__).parent.parent))
from chart_checks import assert_tick_labels_apart  # noqa: E402
from float32_kinds import as_float32_kind  # noqa: E402
from huge_values import assert_scaled_like, scaled_frames  # noqa: E402
from numpy_sums import mixed_values, orders_differ  # noqa: E402


def assert_report_equal(got, want):
    pd.testing.assert_frame_equal(got, want, check_exact=True)

DEFAULT_Q = [0.05, 0.15, 0.25, 0.5, 0.75, 0.95, 0.99]
STATS = ["N_ALL", "N", "MEAN", "STD", "MIN", "Q5", "Q15", "Q25", "Q50", "Q75", "Q95", "Q99", "MAX", "MISSING_RATE"]


def with_median(q):
    return list(q) if 0.5 in q else list(q) + [0.5]


def reference_report(data, varlist, groupby=None, spec_missing_value=None, q=None):
    """The means procedure written out in pandas, in long form."""
    groupby = [] if groupby is None else list(groupby)
    q = DEFAULT_Q if q is None else q
    if spec_missing_value is not None:
        data = data.replace(spec_missing_value, np.nan)
    marked = data.copy()
    marked["_sum_ind"] = 1
    marked = marked[groupby + varlist + ["_sum_ind"]]
    totals = (marked.melt(id_vars=groupby + ["_sum_ind"], value_vars=varlist, var_name="attribute",
                          value_name="value")
              .groupby(groupby + ["attribute"]).agg(sum_all=("_sum_ind", "sum")))
    # the median is always described (pandas 3 no longer adds it to the list by itself)
    described = (data[groupby + varlist].melt(id_vars=groupby, value_vars=varlist, var_name="attribute",
                                              value_name="value")
                 .groupby(groupby + ["attribute"]).describe(percentiles=with_median(q))
                 .droplevel(level=0, axis=1))
    res = totals.merge(described, left_index=True, right_index=True)
    res["missing_rate"] = 1 - res["count"] / res["sum_all"]
    res = res.rename(columns={f"{int(x * 100)}%": f"Q{int(x * 100)}" for x in q})
    res = res.rename(columns={"count": "N", "sum_all": "N_ALL"})
    res.columns = [c.upper() for c in res.columns]
    return res.reset_index(drop=False)


@pytest.fixture(scope="module")
def frame():
    """Two group columns (one with missing keys), float, int and rounded columns with missing and
    special values; group 0 holds more than 8192 rows so that numpy's block summation shows."""
    rng = np.random.default_rng(11)
    n = 30000
    df = pd.DataFrame({
        "g": rng.choice([0, 1, 2, 3], n, p=[0.5, 0.3, 0.15, 0.05]).astype(float),
        "h": rng.choice(["a", "b"], n),
        "x": rng.normal(3.0, 2.0, n) * 10.0 ** rng.integers(-2, 4, n),
        "k": rng.integers(-5, 60, n),
        "z": np.round(rng.normal(size=n), 2),
        "flag": rng.random(n) < 0.3,
    })
    df.loc[rng.random(n) < 0.1, "x"] = np.nan
    df.loc[df["g"] == 3, "x"] = np.nan          # a variable with no value in a group
    df.loc[rng.random(n) < 0.05, "z"] = -999999
    df.loc[rng.random(n) < 0.02, "g"] = np.nan
    return df


# ---- grouped statistics against pandas ------------------------------------------------------

@pytest.mark.parametrize("varlist, kwargs", [
    (["z", "x", "k"], {}),
    (["z", "x", "k"], {"groupby": ["g"]}),
    (["x", "k"], {"groupby": ["g", "h"]}),
    (["z", "x"], {"groupby": ["h"], "spec_missing_value": -999999}),
    (["z"], {"groupby": ["g"], "spec_missing_value": 0}),
    (["x"], {"groupby": ["g"], "q": [0.99]}),
    (["x", "k"], {"groupby": ["g"], "q": [0.995, 0.29, 0.57, 0.58, 0.0, 1.0]}),
    (["k"], {"groupby": ["h"]}),                      # int only
    (["flag"], {"groupby": ["h"]}),                   # not numeric: the library's own description
    ([], {}),                                         # no variable: the key column is named index
])
def test_report_equals_pandas(frame, varlist, kwargs):
    got = proc_means_by_grp(frame, list(varlist), **kwargs)
    want = reference_report(frame, list(varlist), **kwargs)
    assert_report_equal(got, want)


@pytest.mark.filterwarnings("ignore:The default of observed=False:FutureWarning")  # the reference's groupby
def test_categorical_groups_with_unused_categories():
    # categories in a non-alphabetic order, two unused, a missing label: only the used ones are groups
    df = pd.DataFrame({"g": pd.Categorical(["a", "b", "a", None, "b", "a"], categories=["c", "b", "a", "zz"]),
                       "x": [1.0, 2.0, 3.0, 4.0, np.nan, 7.0], "k": [1, 2, 3, 4, 5, 6]})
    got = proc_means_by_grp(df, ["x", "k"], ["g"])
    assert_report_equal(got, reference_report(df, ["x", "k"], ["g"]))
    assert got[["g", "attribute", "N_ALL", "N"]].values.tolist() == [
        ["b", "k", 2, 2.0], ["b", "x", 2, 1.0], ["a", "k", 3, 3.0], ["a", "x", 3, 3.0]]
    # the row counts alone keep the unused categories at 0 (the long form grouped with observed=False,
    # the default before pandas 3)
    marked = df.assign(_sum_ind=1).melt(id_vars=["g", "_sum_ind"], value_vars=["x", "k"], var_name="attribute")
    pd.testing.assert_frame_equal(proc_means(df, ["x", "k"], ["g"]).group_sum(),
                                  marked.groupby(["g", "attribute"], observed=False).agg(sum_all=("_sum_ind", "sum")))
    # the library's own description (a column the kernel does not read) has only the used groups too
    flags = proc_means_by_grp(df.assign(f=df.x > 2), ["f"], ["g"], q=[0.99])
    assert flags[["g", "N_ALL", "N"]].values.tolist() == [["b", 2, 2], ["a", 3, 3]]
    # the benchmark threshold is the benchmark group's own median (3.0); every category has a share,
    # the unused ones none (as the group-by before pandas 3 yields them, on any pandas)
    shares = get_distribution_shift_single_var(df, "x", "g", "a", 0.5)
    assert list(shares) == ["c", "b", "a", "zz"] and shares["a"] == 0.3333 and shares["b"] == 0.0
    assert np.isnan(shares["c"]) and np.isnan(shares["zz"])
    table = get_distribution_shift(df, ["x", "k"], "g", "a", 0.5)
    assert list(table.columns) == ["c", "b", "a", "zz"] and table[["c", "zz"]].isna().all().all()



@pytest.mark.parametrize("dtype", ["Float64", "float32", "Int64"])
def test_categorical_group_level_is_the_same_for_every_variable_dtype(dtype):
    # A column the kernel does not read is described by the library: its rows and its
    # index, the group level's categories included, are those of a float64 column.
    g = pd.Categorical(["a", "b", "a", "b", "a"], categories=["c", "b", "a", "zz"])
    x = pd.Series([1.0, 2.0, 3.0, 4.0, 0.0])
    kernel = proc_means(pd.DataFrame({"g": g, "x": x}), ["x"], ["g"]).group_means()
    library = proc_means(pd.DataFrame({"g": g, "x": x.astype(dtype)}), ["x"], ["g"]).group_means()
    assert list(kernel.index.levels[0].categories) == ["c", "b", "a", "zz"]
    pd.testing.assert_index_equal(library.index, kernel.index)
    pd.testing.assert_frame_equal(library.astype("float64"), kernel, check_dtype=False)

def test_mean_of_groups_of_eight_rows_equals_pandas():
    # numpy sums a block of exactly 8 values pairwise, ((a0 + a1) + (a2 + a3)) + ((a4 + a5) + (a6 + a7)),
    # not one after the other: on values of mixed magnitude the two differ in the last bit
    rng = np.random.default_rng(8)
    n_groups = 300
    g = rng.permutation(np.repeat(np.arange(n_groups), 8))  # each group's rows spread over the frame
    x = rng.normal(size=8 * n_groups) * 10.0 ** rng.integers(-3, 4, 8 * n_groups)
    x[rng.random(8 * n_groups) < 0.1] = np.nan
    df = pd.DataFrame({"g": g, "x": x})
    got = proc_means_by_grp(df, ["x"], ["g"]).set_index("g")
    want = df.groupby("g")["x"].agg(lambda v: v.mean())
    pd.testing.assert_series_equal(got["MEAN"], want, check_names=False, check_exact=True)
    # the frame holds the case: a sum of 8 values one after the other gives other means
    serial = df.groupby("g")["x"].agg(lambda v: np.cumsum(v.fillna(0.0).to_numpy())[-1] / v.count())
    assert (serial != want).sum() > 30

    # the order written out
    def pairwise(v):
        a = v.fillna(0.0).to_numpy()
        return (((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7]))) / v.count()

    pd.testing.assert_series_equal(got["MEAN"], df.groupby("g")["x"].agg(pairwise), check_names=False, check_exact=True)


@pytest.fixture(scope="module")
def long_groups():
    """Groups of 10 to 200,000 rows (rows in random order) of two variables of mixed magnitudes,
    10% missing: past 8192 values numpy's sums in blocks and as one pairwise sum round apart."""
    rng = np.random.default_rng(76)
    sizes = [10, 8191, 8200, 30000, 200000]
    g = rng.permutation(np.repeat(np.arange(len(sizes)), sizes))
    return pd.DataFrame({"g": g, "x": mixed_values(rng, len(g)), "w": mixed_values(rng, len(g)) - 5e5, "z": -0.0})


def test_long_groups_equal_pandas_exactly(long_groups):
    df = long_groups
    # the frame holds the case: the two orders of summation give some groups another mean or deviation
    assert sum(orders_differ(v) for c in ["x", "w"] for _, v in df.groupby("g")[c]) >= 4
    for kwargs in [{"groupby": ["g"]}, {}]:
        got = proc_means_by_grp(df, ["x", "w", "z"], **kwargs)
        want = reference_report(df, ["x", "w", "z"], **kwargs)
        pd.testing.assert_frame_equal(got, want, check_exact=True)
        # a sum of negative zeros is +0 in either order, as numpy's
        zeros = [r["MEAN"][r["attribute"] == "z"] for r in (got, want)]
        assert len(zeros[0]) and not np.signbit(zeros[0]).any() and not np.signbit(zeros[1]).any()
    means = proc_means(df, ["x"], ["g"]).group_means()
    plain = df.groupby("g")["x"]
    np.testing.assert_array_equal(means["mean"].to_numpy(), plain.agg(lambda v: v.mean()).to_numpy())
    np.testing.assert_array_equal(means["std"].to_numpy(), plain.agg(lambda v: v.std()).to_numpy())


def test_statistics_equal_numpy(frame):
    got = proc_means_by_grp(frame, ["x"], ["g"]).set_index("g")
    for g in [0.0, 1.0, 2.0]:
        x = frame.loc[frame["g"] == g, "x"].to_numpy()
        v = x[~np.isnan(x)]
        row = got.loc[g]
        assert row["N_ALL"] == len(x) and row["N"] == len(v)
        np.testing.assert_allclose([row["MEAN"], row["STD"], row["MIN"], row["MAX"]],
                                   [v.mean(), v.std(ddof=1), v.min(), v.max()], rtol=1e-12)
        np.testing.assert_allclose(row[["Q5", "Q15", "Q25", "Q50", "Q75", "Q95", "Q99"]].to_numpy(float),
                                   np.percentile(v, [5, 15, 25, 50, 75, 95, 99]), rtol=1e-12)
        assert row["MISSING_RATE"] == 1 - len(v) / len(x)


@pytest.mark.parametrize("missing", [False, True], ids=["whole", "missing"])
@pytest.mark.parametrize("kind, plain", [("Float64", "float64"), ("Int16", "float64"), ("Float32", "float32"),
                                         ("double[pyarrow]", "float64"), ("float32[pyarrow]", "float32"),
                                         (pd.SparseDtype("float64", np.nan), "float64"),
                                         ("timestamp[us][pyarrow]", "datetime64[us]"),
                                         ("timestamp[ns, tz=UTC][pyarrow]", "datetime64[ns, UTC]")],
                         ids=["Float64", "Int16", "Float32", "double[pyarrow]", "float32[pyarrow]", "sparse",
                              "timestamp[us][pyarrow]", "timestamp[ns, tz=UTC][pyarrow]"])
def test_nullable_and_arrow_numbers_are_described_as_the_plain_column(kind, plain, missing):
    # pandas' own statistics of a nullable column sum in another order than the plain column's: the mean of
    # a Float64 column with a missing value, the deviation of a Float32 one, differed in the last bit. Arrow's
    # time stamps are described as numpy's of their unit (pyarrow's mean differed in the last microsecond).
    if isinstance(kind, str) and kind.endswith("[pyarrow]"):
        pytest.importorskip("pyarrow")
    rng = np.random.default_rng(5)
    x = rng.normal(size=60) * 10.0 ** rng.integers(-3, 4, 60)
    if kind == "Int16":
        x = rng.integers(-3000, 3000, 60).astype(float)
    if missing:
        x[[3, 17, 40]] = np.nan
    if plain.startswith("datetime64"):  # times from 2017 to 2023, to the microsecond
        ticks = rng.integers(1_500_000_000_000_000, 1_700_000_000_000_000, 60)
        values = pd.Series(pd.to_datetime(ticks, unit="us", utc="UTC" in plain)).astype(plain)
        values[np.isnan(x)] = pd.NaT
    else:
        values = pd.Series(x.astype(plain))
    column = values.astype(kind)
    g = np.repeat(["a", "b"], 30)
    for call in (lambda d: proc_means_by_grp(d, ["x"], ["g"]), lambda d: proc_means(d, ["x"], ["g"]).group_means()):
        got, want = (call(pd.DataFrame({"g": g, "x": c})) for c in (column, values))
        pd.testing.assert_frame_equal(got, want, check_dtype=False, check_exact=True)


@pytest.mark.parametrize("dtype", ["float64", "Float64"])
def test_values_near_the_largest_float_are_described_as_scaled(dtype):
    """Means and standard deviations whose sums overflow are those of the values scaled by a power
    of two, scaled back: the report of a frame times 2^1013 is the frame's report times 2^1013, bit
    for bit (the kernel describes float64 columns; the library nullable ones, mended alike)."""
    small, huge = scaled_frames(dtype=dtype, groups=2)
    got_small, got_huge = (proc_means_by_grp(d, ["x"], ["g"]) for d in (small, huge))
    assert np.isfinite(got_small[["MEAN", "STD"]].astype(float).to_numpy()).all()
    assert_scaled_like(got_small, got_huge, scaled=["MEAN", "STD", "MIN", "MAX"] + STATS[5:12])


@pytest.mark.parametrize("dtype", ["float64", "Float64", "float32"])
def test_huge_values_of_one_sign_have_a_finite_mean(dtype):
    big = -3e38 if dtype == "float32" else -1.7e308
    x = np.array([big] * 50 + [1.0] * 50)
    column = pd.Series(x, dtype=dtype)
    rpt = proc_means_by_grp(pd.DataFrame({"x": column}), ["x"])
    mean, std = float(rpt["MEAN"].iloc[0]), float(rpt["STD"].iloc[0])
    x = column.to_numpy(dtype=float)
    assert mean == pytest.approx(x.mean() if dtype == "float32" else big / 2, rel=1e-15)
    assert std == pytest.approx(abs(mean - 1.0) * np.sqrt(100 / 99), rel=1e-12)


def test_report_layout_and_hand_values():
    df = pd.DataFrame({
        "grp": ["a"] * 10 + ["b"] * 3 + [-999999],
        "score": [1, 2, 3, 4, 5, 6, 7, 8, -999999, -999999, np.nan, np.nan, np.nan, 50],
        "age": [30.0] * 10 + [np.nan, np.nan, 41.0, 50],
    })
    rpt = proc_means_by_grp(df, ["score", "age"], ["grp"], spec_missing_value=-999999)
    assert list(rpt.columns) == ["grp", "attribute"] + STATS
    assert rpt.index.equals(pd.RangeIndex(4))
    # groups ascending, variables by name; the row whose group value is the special value is gone
    assert rpt[["grp", "attribute"]].values.tolist() == [["a", "age"], ["a", "score"], ["b", "age"], ["b", "score"]]
    a_score = rpt.iloc[1]
    assert (a_score["N_ALL"], a_score["N"], a_score["MIN"], a_score["MAX"]) == (10, 8, 1, 8)
    assert a_score["MEAN"] == 4.5 and a_score["MISSING_RATE"] == pytest.approx(0.2)
    assert a_score["Q50"] == 4.5 and a_score["Q25"] == pytest.approx(2.75)
    b_age, b_score = rpt.iloc[2], rpt.iloc[3]
    assert b_age["N"] == 1 and b_age["MEAN"] == 41.0 and np.isnan(b_age["STD"])   # one value: no deviation
    assert b_score["N"] == 0 and b_score["MISSING_RATE"] == 1.0
    assert b_score[["MEAN", "STD", "MIN", "Q50", "MAX"]].isna().all()
    assert rpt["N_ALL"].dtype == np.int64 and rpt["N"].dtype == np.float64


@pytest.mark.parametrize("df, varlist", [
    (pd.DataFrame({"g": [np.nan, np.nan], "x": [1.0, 2.0]}), ["x"]),              # every key missing
    (pd.DataFrame({"g": [None, None], "x": pd.array([1, 2], dtype="Int64")}), ["x"]),
    (pd.DataFrame({"g": pd.Categorical([None, None], categories=["a"]), "x": [1.0, 2.0]}), ["x"]),
    (pd.DataFrame({"g": [-1, -1], "x": [1.0, 2.0]}), ["x"]),                      # the special value in every key
    (pd.DataFrame({"g": [0, 1], "x": [1.0, 2.0]}), []),                           # no variable
], ids=["no key", "no key, object", "no key, categorical", "special key", "no variable"])
def test_no_group_gives_the_empty_report(df, varlist):
    """Rows whose key is missing belong to no group: with none left, the report has no row but
    the columns and types of any other report (the library's description of no group has none)."""
    rpt = proc_means_by_grp(df, varlist, ["g"], spec_missing_value=-1)
    assert list(rpt.columns) == ["g", "attribute"] + STATS and len(rpt) == 0
    assert rpt["N_ALL"].dtype == np.int64
    assert (rpt[STATS[1:]].dtypes == np.float64).all()
    # the distribution shift finds no benchmark group there
    if varlist:
        with pytest.raises(IndexError):
            get_distribution_shift(df, varlist, "g", 0)


EMPTY = pd.DataFrame({"g": pd.Series([], dtype="int64"), "x": pd.Series([], dtype="float64")})


@pytest.mark.parametrize("call", [
    lambda d: proc_means_by_grp(d, ["x"], ["g"]),
    lambda d: proc_means_by_grp(d, ["x"], q=[0.99]),
    lambda d: proc_means(d, ["x"], ["g"]).group_means(),
    lambda d: proc_means(d, ["x"], ["g"]).group_sum(),
    lambda d: get_distribution_shift(d, ["x"], "g", 0),
    lambda d: get_distribution_shift_single_var(d, "x", "g", 0),
    lambda d: DistributionPlotter(d, "x"),
    lambda d: plot_distribution(d, "x"),
], ids=["by group", "no group", "means", "sums", "shift", "shift single", "plotter", "plot"])
def test_a_frame_without_rows_is_refused_by_name(call):
    """No row makes no statistic, no benchmark and no density: ValueError before any figure opens
    (the report of no row, a frame of no row, was given without a word)."""
    df = EMPTY.copy()
    with pytest.raises(ValueError, match="^data has no rows$"):
        call(df)
    pd.testing.assert_frame_equal(df, EMPTY)
    assert not plt.get_fignums()


@pytest.mark.parametrize("cells, plain", [
    ([1, None, 3, 4, 10, 2, 7, None], [1.0, np.nan, 3.0, 4.0, 10.0, 2.0, 7.0, np.nan]),   # a missing one among them
    ([1, 5, 3, 4, 10, 2, 7, 8], [1, 5, 3, 4, 10, 2, 7, 8]),                                # whole numbers
    ([np.float32(1.5), 2.0, 3.0, 4.0, 10.0, 2.0, 7.0, 8.0], [1.5, 2.0, 3.0, 4.0, 10.0, 2.0, 7.0, 8.0]),
], ids=["with None", "ints", "numpy scalars"])
def test_numbers_held_as_objects_are_described_as_the_numbers(cells, plain):
    """A column of numbers held as objects gives the report, the statistics and the shares of the
    plain column (the library described it as texts: count, unique, top, freq), and stays as it was."""
    g = [0, 0, 0, 0, 1, 1, 1, 1]
    held = pd.DataFrame({"g": g, "x": pd.Series(cells, dtype=object)})
    numbers = pd.DataFrame({"g": g, "x": plain})
    before = held.copy()
    pd.testing.assert_frame_equal(proc_means_by_grp(held, ["x"], ["g"]), proc_means_by_grp(numbers, ["x"], ["g"]))
    pd.testing.assert_frame_equal(proc_means(held, ["x"], []).group_means(q=[0.5]),
                                  proc_means(numbers, ["x"], []).group_means(q=[0.5]))
    assert (get_distribution_shift_single_var(held, "x", "g", 0, 0.5)
            == get_distribution_shift_single_var(numbers, "x", "g", 0, 0.5))
    pd.testing.assert_frame_equal(held, before)


def _tied_texts(distinct, missing, groups=2):
    """Every text of `distinct` ones twice in each group, in another order per group; a few missing cells."""
    rng = np.random.default_rng(distinct)
    texts = [f"t{i:02d}" for i in range(distinct)]
    cells = [t for _ in range(groups) for t in rng.permutation(texts * 2)]
    if missing:
        for i in (1, len(cells) - 2):
            cells[i] = None
    return cells, np.repeat(np.arange(groups), 2 * distinct)


@pytest.mark.parametrize("missing", [False, True], ids=["whole", "missing"])
@pytest.mark.parametrize("distinct", [3, 40], ids=["3 texts", "40 texts"])
def test_text_categories_with_tied_counts_are_described_as_the_plain_texts(distinct, missing):
    """A categorical of texts is described as the plain column of its texts: where counts tie, TOP is the
    text the plain column's description picks (the categorical's own description picked the category that
    comes first among the categories), in the report, alone or beside numbers, and in the description."""
    cells, g = _tied_texts(distinct, missing)
    plain = pd.Series(cells)  # the plain column of texts of the pandas line (object, or pandas 3's str)
    categories = sorted({c for c in cells if c is not None}, reverse=True)  # not the order the texts come in
    given = pd.DataFrame({"g": g, "x": pd.Categorical(cells, categories=categories), "y": np.arange(len(g)) / 4})
    texts = given.assign(x=plain)
    before = given.copy()
    for call in (lambda d: proc_means_by_grp(d, ["x"], ["g"]), lambda d: proc_means_by_grp(d, ["x"]),
                 lambda d: proc_means_by_grp(d, ["x", "y"], ["g"]),
                 lambda d: proc_means(d, ["x"], ["g"]).group_means(q=[0.5])):
        pd.testing.assert_frame_equal(call(given), call(texts), check_exact=True)
    report = proc_means_by_grp(given, ["x"], ["g"])
    assert report["TOP"].tolist() == [plain[g == k].describe()["top"] for k in (0, 1)]
    # the categorical's own description picks another text in a group
    assert report["TOP"].tolist() != [given["x"][g == k].describe()["top"] for k in (0, 1)]
    pd.testing.assert_frame_equal(given, before)


# ---- every kind of numbers is described as the plain column of its values -------------------------

def _arrow(make_type):
    """A column of the values in an Arrow type (made from pyarrow); the case is skipped without pyarrow."""
    def make(v):
        pa = pytest.importorskip("pyarrow")
        return pd.Series(v).astype("double[pyarrow]").astype(pd.ArrowDtype(make_type(pa)))
    return make


def _bools(v):
    """The plain column of 0s and 1s: numpy bools, or the floats where one is missing (as bools held as
    objects beside None are read)."""
    return v if np.isnan(v).any() else v.astype(bool)


def _arrow_bools(encoded):
    """Arrow's bools of the 0s and 1s (NaN missing), dictionary-encoded or not; skipped without pyarrow."""
    def make(v):
        pa = pytest.importorskip("pyarrow")
        held = pa.array(np.asarray(v, dtype=float), from_pandas=True).cast(pa.bool_())
        if encoded:
            return pd.Series(held.dictionary_encode(), dtype=pd.ArrowDtype(pa.dictionary(pa.int32(), pa.bool_())))
        return pd.Series(held, dtype=pd.ArrowDtype(pa.bool_()))
    return make


# name: (values, make the kind from float64 values with NaN, the plain column of the same values)
NUMBER_KINDS = {
    **{d: ("signed", lambda v, d=d: pd.Series(v).astype(d), lambda v: v) for d in ("Int8", "Int16", "Int32", "Int64")},
    **{d: ("unsigned", lambda v, d=d: pd.Series(v).astype(d), lambda v: v)
       for d in ("UInt8", "UInt16", "UInt32", "UInt64")},
    "Float64": ("floats", lambda v: pd.Series(v).astype("Float64"), lambda v: v),
    # float32 columns are described in their own type, nullable or not
    "Float32": ("floats", lambda v: pd.Series(v).astype("Float32"), lambda v: v.astype(np.float32)),
    "boolean": ("bools", lambda v: pd.Series(v).astype("boolean"), _bools),
    "categorical": ("floats", lambda v: pd.Series(v).astype("category"), lambda v: v),
    "categorical ints": ("signed", lambda v: pd.Series(v).astype("category"), lambda v: v),
    "ints as objects": ("signed", lambda v: pd.Series([None if np.isnan(x) else int(x) for x in v], dtype=object),
                        lambda v: v),
    "sparse": ("floats", lambda v: pd.Series(pd.arrays.SparseArray(v)), lambda v: v),
    "double[pyarrow]": ("floats", _arrow(lambda pa: pa.float64()), lambda v: v),
    "int16[pyarrow]": ("signed", _arrow(lambda pa: pa.int16()), lambda v: v),
    "dictionary[pyarrow]": ("floats", _arrow(lambda pa: pa.dictionary(pa.int32(), pa.float64())), lambda v: v),
    "dictionary float32[pyarrow]": ("floats", lambda v: as_float32_kind(pd.Series(v.astype(np.float32)),
                                                                        "dictionary float32[pyarrow]"),
                                    lambda v: v.astype(np.float32)),
    # Arrow's bools as numpy's, or with a missing value as the floats 0 and 1, as pandas' nullable bools
    "bool[pyarrow]": ("bools", _arrow_bools(False), _bools),
    "dictionary bool[pyarrow]": ("bools", _arrow_bools(True), _bools),
}

MEANS_CALLS = {
    # a float64 variable beside it: both are described from one pool
    "report": lambda d: proc_means_by_grp(d, ["x", "y"], ["g"]),
    "means, no group": lambda d: proc_means(d, ["x"], []).group_means(q=[0.99, 0.3]),
    "special value": lambda d: proc_means_by_grp(d, ["x"], ["g"], spec_missing_value=3),
    "shift": lambda d: pd.Series(get_distribution_shift_single_var(d, "x", "g", 1, 0.75)),
}


def _kind_values(family, missing, seed=74):
    rng = np.random.default_rng(seed)
    n = 48
    v = {"signed": lambda: rng.integers(-120, 120, n), "unsigned": lambda: rng.integers(0, 250, n),
         "bools": lambda: rng.integers(0, 2, n),
         "floats": lambda: np.round(rng.normal(0, 1, n) * 10.0 ** rng.integers(-2, 3, n), 3)}[family]().astype(float)
    if family != "bools":
        v[:6] = 3  # the special value, in each group
    if missing:
        v[rng.random(n) < 0.25] = np.nan
        v[np.arange(n) % 3 == 2] = np.nan  # group 2 has no value
    return v


@pytest.mark.parametrize("missing", [False, True], ids=["no missing", "missing"])
@pytest.mark.parametrize("call", list(MEANS_CALLS))
@pytest.mark.parametrize("kind", list(NUMBER_KINDS))
def test_every_kind_of_numbers_is_described_as_its_plain_column(kind, call, missing):
    """Nullable, categorical, Arrow-backed, sparse and object-held numbers give the plain column's report to
    the last bit and in its types (the library's own statistics of a nullable column, Float64 and another
    summation of the deviations, and a categorical's categories were described before)."""
    family, make, plain = NUMBER_KINDS[kind]
    v = _kind_values(family, missing)
    g = np.arange(len(v)) % 3
    y = np.linspace(-1.0, 2.0, len(v))
    given = pd.DataFrame({"g": g, "x": make(v), "y": y})
    before = given.copy()

    def outcome(frame):
        try:
            return MEANS_CALLS[call](frame)
        except TypeError as e:
            return e

    got = outcome(given)
    want = outcome(pd.DataFrame({"g": g, "x": plain(v), "y": y}))
    if isinstance(want, TypeError):
        # bools have no percentile: the shift refuses them, naming the caller's column and its kind
        assert str(got) == f"column 'x' is not numeric (dtype {given['x'].dtype})", got
    elif isinstance(want, pd.Series):
        pd.testing.assert_series_equal(got, want, check_exact=True)
    else:
        pd.testing.assert_frame_equal(got, want, check_exact=True)
    pd.testing.assert_frame_equal(given, before)


# pandas 2 warns as it describes the plain column of times after spec_missing_value (its replace leaves them
# objects): the same for both columns compared.
@pytest.mark.filterwarnings("ignore:The behavior of value_counts with object-dtype:FutureWarning")
@pytest.mark.parametrize("missing", [False, True], ids=["whole", "NaT"])
@pytest.mark.parametrize("encoded", [False, True], ids=["timestamp[pyarrow]", "dictionary timestamp[pyarrow]"])
def test_arrow_times_are_described_and_group_as_numpys(encoded, missing):
    # Dictionary-encoded Arrow time stamps were described as texts (and failed in pyarrow's words beside NaT
    # with spec_missing_value, also as a column that is neither a variable nor a group); Arrow times as group
    # keys kept their Arrow dtype.
    pa = pytest.importorskip("pyarrow")
    ticks = np.random.default_rng(8).integers(1_500_000_000_000_000, 1_700_000_000_000_000, 24)
    values = pd.Series(pd.to_datetime(ticks, unit="us")).astype("datetime64[us]")
    keys = pd.Series(pd.to_datetime(np.arange(24) % 3, unit="D")).astype("datetime64[us]")
    if missing:
        values[[2, 9]] = pd.NaT
        keys[[4]] = pd.NaT

    def arrow(plain):
        array = pa.array(plain, type=pa.timestamp("us"), from_pandas=True)
        return pd.Series(pd.arrays.ArrowExtensionArray(array.dictionary_encode() if encoded else array))
    x = np.arange(24, dtype=float)
    plain = pd.DataFrame({"t": values, "k": keys, "g": np.repeat(["a", "b"], 12), "x": x})
    given = plain.assign(t=arrow(values), k=arrow(keys))
    before = given.copy()
    for call in (lambda d: proc_means_by_grp(d, ["t"], ["g"]),
                 lambda d: proc_means_by_grp(d.drop(columns="k"), ["t", "x"], ["g"], spec_missing_value=5.0),
                 lambda d: proc_means_by_grp(d, ["x"], ["g"], spec_missing_value=5.0),
                 lambda d: proc_means(d, ["t"], ["g"]).group_means(),
                 lambda d: proc_means_by_grp(d, ["x"], ["k"]),
                 lambda d: proc_means(d, ["x"], ["k"]).group_means()):
        pd.testing.assert_frame_equal(call(given), call(plain), check_exact=True)
    pd.testing.assert_frame_equal(given, before)


@pytest.mark.parametrize("missing", [False, True], ids=["no missing", "missing"])
@pytest.mark.parametrize("kind", ["bool[pyarrow]", "dictionary bool[pyarrow]", "boolean"])
def test_a_group_column_of_arrow_or_nullable_bools_groups_as_its_plain_column(kind, missing):
    """Arrow's bools as the group column: the report's keys and the shares are those of numpy's bools, or
    with a missing key of the floats 0 and 1 (they were the floats whether a key was missing or not).
    pandas' nullable bools alike (without a missing key they were keyed in the dtype boolean)."""
    _, make, plain = NUMBER_KINDS[kind]
    keys = np.arange(12) % 2 == 0
    keys = np.where(np.arange(12) == 5, np.nan, keys) if missing else keys.astype(float)
    x = np.array([3.5, 1.0, 2.0, 7.25, 0.5, 9.0, 4.0, 6.5, 8.0, 2.5, 5.0, 1.5])
    given, want = (pd.DataFrame({"g": k, "x": x}) for k in (make(keys), plain(keys)))
    before = given.copy()
    for call in (lambda d: proc_means_by_grp(d, ["x"], ["g"], spec_missing_value=9.0),
                 lambda d: proc_means(d, ["x"], ["g"]).group_means(q=[0.5]),
                 lambda d: pd.Series(get_distribution_shift_single_var(d, "x", "g", True, 0.75)),
                 lambda d: get_distribution_shift(d, ["x"], "g", 1)):
        got = call(given)
        if isinstance(got, pd.Series):
            pd.testing.assert_series_equal(got, call(want), check_exact=True)
        else:
            pd.testing.assert_frame_equal(got, call(want), check_exact=True)
    pd.testing.assert_frame_equal(given, before)


# A drawn kind's values: whole numbers its type holds, floats of any finite size in its width, bools.
_DRAWN_VALUES = {
    **{d: st.integers(int(np.iinfo(d.lower()).min), int(np.iinfo(d.lower()).max))
       for d in ("Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32", "UInt64")},
    "Float64": st.floats(allow_nan=False, allow_infinity=False),
    "Float32": st.floats(allow_nan=False, allow_infinity=False, width=32),
    "boolean": st.booleans(),
    "category": st.integers(-1000, 1000) | st.floats(-1e6, 1e6, allow_nan=False),
}


try:
    import pyarrow  # noqa: F401
except ImportError:
    pass
else:  # Arrow-backed numbers and bools, where pyarrow is installed
    _DRAWN_VALUES.update({"int64[pyarrow]": _DRAWN_VALUES["Int64"], "double[pyarrow]": _DRAWN_VALUES["Float64"],
                          "float[pyarrow]": _DRAWN_VALUES["Float32"], "bool[pyarrow]": st.booleans()})


@st.composite
def _drawn_column(draw):
    kind = draw(st.sampled_from(sorted(_DRAWN_VALUES)))
    cells = draw(st.lists(st.none() | _DRAWN_VALUES[kind], min_size=1, max_size=40))
    column = pd.Series(cells, dtype=object if kind == "category" else kind)
    return kind, column.astype("category") if kind == "category" else column


@given(drawn=_drawn_column(), groups=st.integers(1, 3))
def test_drawn_nullable_numbers_are_described_as_their_plain_column(drawn, groups):
    kind, column = drawn
    width = "float32" if kind in ("Float32", "float[pyarrow]") else "float64"
    plain = column.to_numpy(dtype=width, na_value=np.nan)
    if kind in ("boolean", "bool[pyarrow]") and not column.isna().any():
        plain = plain.astype(bool)
    if kind == "category" and column.cat.categories.dtype == object:  # every cell missing, no number
        plain = np.full(len(column), None, dtype=object)
    g = np.arange(len(column)) % groups
    got = proc_means_by_grp(pd.DataFrame({"g": g, "x": column}), ["x"], ["g"])
    want = proc_means_by_grp(pd.DataFrame({"g": g, "x": plain}), ["x"], ["g"])
    pd.testing.assert_frame_equal(got, want, check_exact=True)


@pytest.mark.parametrize("categories", [None, pd.Index([], dtype=object), pd.Index([], dtype="int64")],
                         ids=["as pandas makes them", "objects", "ints"])
def test_a_categorical_without_categories_is_described_as_its_values(categories):
    """Every entry missing and no category: where the empty categories are numbers (as pandas makes
    them from None), the column of NaN those numbers read as; where they are objects, the column of
    missing objects. Described, and taken or refused by the shift, as that column is."""
    g = [0, 0, 0, 1, 1, 1]
    given = pd.DataFrame({"g": g, "x": pd.Categorical([None] * 6, categories=categories),
                          "y": [1.5, -2.0, 0.25, 4.0, 3.0, -1.0]})
    objects = given["x"].cat.categories.dtype == object
    plain = given.assign(x=pd.Series([None] * 6, dtype=object) if objects else np.full(6, np.nan))
    before = given.copy()
    for call in (lambda d: proc_means_by_grp(d, ["x"], ["g"]), lambda d: proc_means_by_grp(d, ["x", "y"]),
                 lambda d: proc_means_by_grp(d, ["x"], ["g"], spec_missing_value=0.25),
                 lambda d: proc_means(d, ["x"], ["g"]).group_means(q=[0.5])):
        got, want = call(given), call(plain)
        if isinstance(want, dict):
            assert list(got) == list(want)
            got, want = pd.concat(got), pd.concat(want)
        pd.testing.assert_frame_equal(got, want, check_exact=True)
    if objects:
        assert "UNIQUE" in proc_means_by_grp(given, ["x"], ["g"]).columns
        with pytest.raises(TypeError, match=r"^column 'x' is not numeric \(dtype category\)$"):
            get_distribution_shift_single_var(given, "x", "g", 0)
    else:
        assert "MEAN" in proc_means_by_grp(given, ["x"], ["g"]).columns
        got, want = (get_distribution_shift_single_var(d, "x", "g", 0) for d in (given, plain))
        assert list(got) == list(want) and np.array_equal(list(got.values()), list(want.values()), equal_nan=True)
    pd.testing.assert_frame_equal(given, before)


def test_percentile_column_names():
    df = pd.DataFrame({"x": np.arange(10.0)})
    assert list(proc_means_by_grp(df, ["x"], q=[0.99]).columns[6:9]) == ["50%", "Q99", "MAX"]
    assert list(proc_means_by_grp(df, ["x"], q=[0.995, 0.29]).columns[6:10]) == ["29%", "50%", "99.5%", "MAX"]
    assert list(proc_means_by_grp(df, []).columns[:2]) == ["index", "N_ALL"]
    # the library's own description (float32, or no group) describes the median too
    for frame, groupby in [(df.astype("float32"), None), (df.assign(g=np.nan), ["g"])]:
        got = proc_means_by_grp(frame, ["x"], groupby, q=[0.99])
        assert list(got.columns[7 if groupby else 6:][:3]) == ["50%", "Q99", "MAX"]
    assert proc_means_by_grp(df.astype("float32"), ["x"], q=[0.99])["50%"].item() == 4.5


def test_inputs_unchanged():
    df = pd.DataFrame({"g": [1, 1, 2], "x": [0.0, -1.0, 5.0]})
    before = df.copy()
    groupby, varlist, q = ["g"], ["x"], [0.9]
    proc_means_by_grp(df, varlist, groupby, spec_missing_value=0, q=q)
    pd.testing.assert_frame_equal(df, before)
    assert (groupby, varlist, q) == (["g"], ["x"], [0.9])


def test_class_steps_and_state():
    df = pd.DataFrame({"g": [1, 1, 2, 2], "x": [1.0, -1.0, 2.0, 4.0]})
    pm = proc_means(df, ["x"], ["g"], spec_missing_value=-1.0)
    # before a call the steps see the untreated frame
    assert pm.group_sum()["sum_all"].tolist() == [2, 2]
    assert pm.group_means()["count"].tolist() == [2.0, 2.0]
    first = pm()
    assert pm.data is not df and pm.data["x"].isna().sum() == 1 and df["x"].isna().sum() == 0
    assert first.index.names == ["g", "attribute"] and first["N"].tolist() == [1.0, 2.0]
    pd.testing.assert_frame_equal(pm(), first)
    restored = pickle.loads(pickle.dumps(pm))
    pd.testing.assert_frame_equal(restored(), first)


@pytest.mark.parametrize("call, exc, text", [
    (lambda df: proc_means(df, ["x"], None)(), TypeError, None),
    (lambda df: proc_means_by_grp(df, ["nope"]), KeyError, "nope"),
    (lambda df: proc_means_by_grp(df, ["x"], ["nope"]), KeyError, "nope"),
    (lambda df: proc_means_by_grp(df, ["x"], q=[0.5, 0.5]), ValueError, "percentiles cannot contain duplicates"),
    (lambda df: proc_means_by_grp(df, ["x"], q=[5]), ValueError, "percentiles should all be in the interval"),
])
def test_errors(call, exc, text):
    df = pd.DataFrame({"g": [1, 2], "x": [1.0, 2.0]})
    with pytest.raises(exc) as info:
        call(df)
    if text:
        assert text in str(info.value)


# ---- distribution shift ----------------------------------------------------------------------

@pytest.fixture
def people():
    return pd.DataFrame({
        "gender": ["M"] * 5 + ["F"] * 4 + [None, "A", "A", "A"],
        "age": [1, 2, 3, 4, 5, 4.5, 3, np.nan, 6, 100, 1, 2, 9],
        "score": [10, 10, 10, 10, 10, 1, 2, 3, 11, 1, np.nan, np.nan, np.nan],
    })


def test_shift_single_var(people):
    # M's median of age is 3: strictly greater values count; F's missing value counts in its size
    assert get_distribution_shift_single_var(people, "age", "gender", "M", 0.5) == {"A": 0.3333, "F": 0.5, "M": 0.4}
    res = DistributionShiftAnalyzer(people, "gender", "M").analyze_single_var("score")
    assert list(res) == ["A", "F", "M"] and res == {"A": 0.0, "F": 0.25, "M": 0.0}   # ties at the threshold
    assert all(type(v) is float for v in res.values())
    # a benchmark whose values are all missing: no threshold, every share 0
    assert get_distribution_shift_single_var(people, "score", "gender", "A") == {"A": 0.0, "F": 0.0, "M": 0.0}


def test_shift_many_vars(people):
    res = get_distribution_shift(people, ["score", "age", "score"], "gender", "M", outlier_value=0.5)
    assert list(res.index) == ["score", "age"] and list(res.columns) == ["A", "F", "M"]
    assert res.loc["age"].tolist() == [0.3333, 0.5, 0.4]
    assert get_distribution_shift(people, [], "gender", "M").empty
    numeric = pd.DataFrame({"m": [10, 2, 2, 10, 1], "x": [1.0, 2.0, 3.0, 4.0, 5.0]})
    assert list(get_distribution_shift(numeric, ["x"], "m", 2).columns) == [1, 2, 10]


@pytest.mark.parametrize("args, exc", [
    (("age", "gender", "X", 0.99), IndexError),     # benchmark not among the groups
    (("age", "gender", "M", 0.995), KeyError),      # the column is labelled 99.5%, not Q99
    (("age", "gender", "M", 0.29), KeyError),       # 0.29 * 100 truncates to 28
    (("nope", "gender", "M", 0.99), KeyError),
])
def test_shift_errors(people, args, exc):
    with pytest.raises(exc):
        get_distribution_shift_single_var(people, *args)


@pytest.mark.parametrize("frame, grp, benchmark", [
    (lambda p: p, "gender", "X private"),                         # not a value of the column
    (lambda p: p.assign(gender=None), "gender", "M"),             # no row has a key
    (lambda p: p, "gender", ("M", "F")),                          # a tuple is one value
    (lambda p: p, "gender", ("M", "F", "A", "private")),
    (lambda p: p.assign(k=[("M", 1)] * 13), "k", ("M", 2)),       # keys that are tuples
], ids=["absent", "no keys", "pair", "four", "tuple keys"])
def test_shift_without_a_benchmark_group_names_the_group_column(people, frame, grp, benchmark):
    """No group of the frame is the benchmark: IndexError naming the argument and the group column,
    on every library line, quoting no value."""
    with pytest.raises(IndexError) as err:
        get_distribution_shift_single_var(frame(people), "age", grp, benchmark)
    assert str(err.value) == (f"benchmark_value is not a group of column '{grp}': no row of the frame holds it "
                              "there, so the benchmark group has no percentile")
    # Keys that are tuples are compared as one value each.
    keyed = people.assign(k=[("M", 1)] * 5 + [("F", 2)] * 8)
    assert get_distribution_shift_single_var(keyed, "age", "k", ("M", 1), 0.5) == {("F", 2): 0.5, ("M", 1): 0.4}


@pytest.mark.parametrize("values", [
    ["a" * 40 + " private", "b", "c", "d"],
    pd.array(["a" * 40 + " private", "b", "c", None], dtype="string"),
    pd.Categorical(["a" * 40 + " private", "b", "c", "d"]),
    [True, False, True, True],
], ids=["object", "string", "categorical", "bool"])
def test_shift_of_a_variable_not_described_as_numbers_names_it(values):
    """Its description has no percentiles: a TypeError names the column and its dtype, as the
    stability functions do for a text column, and quotes none of its values."""
    df = pd.DataFrame({"secret": values, "g": [0, 0, 1, 1]})
    for call in (lambda: get_distribution_shift(df, ["secret"], "g", 0),
                 lambda: get_distribution_shift_single_var(df, "secret", "g", 0, 0.5)):
        with pytest.raises(TypeError) as err:
            call()
        assert str(err.value) == f"column 'secret' is not numeric (dtype {df['secret'].dtype})"
        assert "private" not in str(err.value)


# ---- distribution plots ------------------------------------------------------------------------

@pytest.fixture
def scores():
    rng = np.random.default_rng(3)
    return pd.DataFrame({"score": np.concatenate([rng.normal(600, 40, 400), rng.normal(720, 15, 100)])})


@pytest.fixture(autouse=True)
def close_figures():
    plt.close("all")
    yield
    plt.close("all")


@pytest.mark.parametrize("method", ["rugplot", "kdeplot", "displot"])
@pytest.mark.parametrize("values", [
    pd.to_timedelta(np.arange(40) * 3600, unit="s"),
    pd.period_range("2020-01", periods=40, freq="M"),
    np.arange(40) + 1j,
], ids=["durations", "periods", "complex"])
def test_a_column_without_a_number_axis_is_refused_before_a_figure_opens(method, values):
    # seaborn read durations as categories, and its histogram of them asked numpy for petabytes.
    df = pd.DataFrame({"span": values})
    with pytest.raises(TypeError) as err:
        ss.plot_distribution(df, "span", method=method)
    assert str(err.value) == f"column 'span' is not numeric (dtype {df['span'].dtype})"
    assert not plt.get_fignums()


def saved_png(tmp_path, name, fig):
    path = tmp_path / name
    fig.savefig(path, dpi=20)
    with Image.open(path) as img:
        arr = np.asarray(img.convert("L"))
        size = img.size
    assert arr.std() > 5   # not blank
    return size


def test_default_plot_is_histogram(scores, tmp_path):
    plotter = DistributionPlotter(scores, "score")
    assert plotter.plot() is None
    first, second = (plt.figure(n) for n in plt.get_fignums())
    # the figure of figsize stays empty; seaborn's own figure holds the labelled histogram
    assert tuple(first.get_size_inches()) == (15, 15) and not first.axes
    ax = second.axes[0]
    assert (ax.get_title(), ax.get_xlabel(), ax.get_ylabel()) == ("Distribution Plot", "score", "Density")
    assert len(ax.patches) == 10 and len(ax.lines) == 1
    saved_png(tmp_path, "displot.png", second)


@pytest.mark.parametrize("method, colour, filled", [("rugplot", "purple", False), ("kdeplot", "orange", True)])
def test_density_plots(scores, tmp_path, method, colour, filled):
    assert plot_distribution(scores, "score", method=method, title="T", figsize=(6, 4), nbins=30) is None
    assert len(plt.get_fignums()) == 1
    fig = plt.gcf()
    ax = fig.axes[0]
    assert (ax.get_title(), ax.get_xlabel(), ax.get_ylabel()) == ("T", "score", "Density")
    if filled:
        assert ax.collections and ax.collections[0].get_facecolor()[0][:3] == pytest.approx(to_rgba(colour)[:3])
    else:
        assert to_rgba(ax.lines[0].get_color()) == to_rgba(colour) and len(ax.collections) == 1   # the rug
    assert saved_png(tmp_path, f"{method}.png", fig) == (120, 80)


@pytest.mark.layout
@pytest.mark.parametrize("method", ["displot", "rugplot", "kdeplot"])
def test_plot_labels_stay_inside_the_figure(scores, method):
    # seaborn lays out the histogram's own figure before the title is set: the title ran off its top edge.
    plot_distribution(scores, "score", method=method, title="Distribution of the application score")
    fig = plt.gcf()
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    ax = fig.axes[0]
    for text in [ax.title, ax.xaxis.label, ax.yaxis.label]:
        box = text.get_window_extent(renderer)
        assert fig.bbox.x0 <= box.x0 and box.x1 <= fig.bbox.x1 and fig.bbox.y0 <= box.y0 and box.y1 <= fig.bbox.y1


@pytest.mark.layout
@pytest.mark.parametrize("method", ["displot", "rugplot", "kdeplot"])
@pytest.mark.parametrize("figsize", [(4, 3), (6, 4)])
def test_small_figures_keep_every_text_inside(method, figsize):
    """A column named by a long name without spaces and a long title at the small sizes: the rule breaks the
    title after the layout and the figure grows where a text still reaches past it, so that a plain savefig
    keeps every text."""
    from chart_room_checks import covered, no_room_faults, outside_figure, room_faults
    rng = np.random.default_rng(6)
    name = "信用卡历史逾期次数最近十二个月内的最大值统计"
    frame = pd.DataFrame({name: rng.normal(600, 50, 400)})
    plot_distribution(frame, name, method=method, figsize=figsize,
                      title="储蓄账户或债券余额区间（含定期存款与理财产品） purpose 00 of the applicant told in a great many words")
    fig = plt.gcf()
    assert outside_figure(fig) == [] and covered(fig) == []
    assert room_faults(fig) == no_room_faults(fig)


@pytest.mark.parametrize("method", ["displot", "rugplot", "kdeplot"])
@pytest.mark.parametrize("values", [
    pytest.param(np.linspace(-132000, -116000, 500), id="long-numbers", marks=pytest.mark.layout),
    pytest.param(pd.date_range("2020-01-01", periods=500, freq="D"), id="dates"),
])
def test_crowded_tick_labels_are_turned_apart(method, values):
    # Seaborn's histogram figure is 5 inches wide: labels such as -132000 or 2020-01 ran into each other.
    frame = pd.DataFrame({"x": values})
    plot_distribution(frame, "x", method=method, figsize=(8, 5))
    fig = plt.gcf()
    ax = fig.axes[0]
    assert_tick_labels_apart(ax)
    renderer = fig.canvas.get_renderer()
    # the upright labels and the axis label below them stay inside the figure
    for text in [*ax.get_xticklabels(), ax.xaxis.label, ax.title]:
        if text.get_visible() and text.get_text():
            box = text.get_window_extent(renderer)
            assert fig.bbox.y0 <= box.y0 and box.y1 <= fig.bbox.y1, text.get_text()


def test_plot_series_taken_once_and_figures_left_open(scores):
    plotter = DistributionPlotter(scores, "score")
    original = plotter.plot_series
    plotter.data = scores.assign(score=0.0)
    plotter.plot_kdeplot()
    plotter.plot_kdeplot()
    assert plotter.plot_series is original and len(plt.get_fignums()) == 2
    plotter.plot_displot(nbins=5)
    assert len(plt.get_fignums()) == 4


def test_plot_errors(scores):
    with pytest.raises(ValueError) as info:
        DistributionPlotter(scores, "score").plot("KDEplot")
    assert str(info.value) == "Unsupported method: KDEplot. Choose from 'rugplot', 'kdeplot', 'displot'."
    assert not plt.get_fignums()
    with pytest.raises(KeyError):
        plot_distribution(scores, "nope")


# ---- the module as analysts see it -------------------------------------------------------------

def test_namespace_and_signatures():
    for name in ["np", "pd", "sns", "plt", "proc_means", "proc_means_by_grp", "DistributionShiftAnalyzer",
                 "get_distribution_shift_single_var", "get_distribution_shift", "DistributionPlotter",
                 "plot_distribution"]:
        assert hasattr(ss, name)
    assert str(inspect.signature(proc_means_by_grp)) == "(data, varlist, groupby=None, spec_missing_value=None, q=None)"
    assert str(inspect.signature(DistributionPlotter.plot)) == (
        "(self, method='displot', title='Distribution Plot', figsize=(15, 15), nbins=10)")
    assert pickle.loads(pickle.dumps(proc_means_by_grp)) is proc_means_by_grp
