"""Chi-square refinement in super_binning, and the chi-square path and run of the Binning object."""
import inspect
import math
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import Cutwright as cw

sys.path.insert(0, str(Path(__file__).parent))
from chi2_reference import ref_chi2_binning  # noqa: E402
from pandas_line import PANDAS_3  # noqa: E402

INF = math.inf
NAMES = ("_bin_num", "_bin_range")


def scored(rows=3000, seed=0, missing=0.02, distinct=None):
    """A score with a logistic 0/1 target, some missing scores and a shuffled, offset index."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=rows) * 10
    if distinct:
        x = rng.integers(0, distinct, rows).astype(float)
    y = (rng.random(rows) < 1 / (1 + np.exp(-(x - x.mean()) / x.std() + 1))).astype(np.int64)
    x[rng.random(rows) < missing] = np.nan
    return pd.DataFrame({"x": x, "y": y}, index=rng.permutation(rows) + 100)


def inner(edges):
    return [e for e in edges if e != -INF and e != INF]


def assert_same_binning(got, expected):
    (frame, edges), (ref_frame, ref_edges) = got, expected
    pd.testing.assert_frame_equal(frame, ref_frame)
    assert list(edges) == list(ref_edges)


# ------------------------------------------------------------------ super_binning, chi-square step

@pytest.mark.parametrize(
    "seed, data_kw, kwargs",
    [
        (1, {}, {}),
        (2, {}, dict(ascending=False, nbins=6, precision=3)),
        (3, dict(missing=0.1), dict(include_missing=False, min_bin_prop=0.02)),
        (4, dict(distinct=30), dict(equal_freq=False, chi2_p=0.99)),
        (5, {}, dict(tree_binning=True, spec_values=[0.0])),
        (6, {}, dict(nbins=40, init_equi_bins=7, fillna=-1)),
    ],
)
def test_super_binning_chi2_is_chi2_binning_on_the_general_inner_edges(seed, data_kw, kwargs):
    df = scored(seed=seed, **data_kw)
    if kwargs.get("spec_values"):
        df.loc[df.index[::25], "x"] = 0.0
    general_kw = {k: v for k, v in kwargs.items() if k not in ("chi2_p", "init_equi_bins", "fillna")}
    _, general_edges = cw.run_binning(df.copy(), "x", target="y", bin_colnames=NAMES,
                                      **{"ascending": True, **general_kw})
    init_points = inner(general_edges)
    chi2_kw = {k: v for k, v in kwargs.items() if k not in ("tree_binning",)}

    got = cw.super_binning(df.copy(), "x", "y", chi2_method=True, return_edges=True, **kwargs)
    assert_same_binning(got, cw.chi2_binning(df.copy(), "x", tgt_name="y", init_points=init_points, **chi2_kw))

    # The same bins from a plain pandas/SciPy version of the chi-square step.
    ref_kw = {k: v for k, v in chi2_kw.items() if k != "equal_freq"}
    ref_edges, numbers, texts = ref_chi2_binning(df, "x", "y", init_points=np.array(init_points), **ref_kw)
    frame, edges = got
    assert list(edges) == ref_edges and edges[-1] == INF
    assert frame[NAMES[0]].tolist() == numbers and frame[NAMES[1]].tolist() == texts
    kept = np.arange(len(df)) if kwargs.get("include_missing", True) else np.flatnonzero(df["x"].notna())
    assert frame.index.tolist() == kept.tolist()


def test_super_binning_chi2_leaves_the_general_columns_in_the_callers_frame():
    df = scored(seed=7)
    mine = df.copy()
    out = cw.super_binning(mine, "x", "y", chi2_method=True)
    assert isinstance(out, pd.DataFrame) and out is not mine
    general, _ = cw.run_binning(df.copy(), "x", ascending=True, bin_colnames=NAMES)
    pd.testing.assert_frame_equal(mine, general)  # "(a, b]" numbers and texts of the general path
    assert out[NAMES[1]].str.startswith("[").all() and out.index.equals(pd.RangeIndex(len(df)))
    assert list(out.columns) == ["x", "y", *NAMES]
    # Without missing rows kept, neither step writes into the caller's frame.
    mine = df.copy()
    cw.super_binning(mine, "x", "y", chi2_method=True, include_missing=False)
    pd.testing.assert_frame_equal(mine, df)


def test_super_binning_chi2_call(monkeypatch):
    df = scored(seed=8)
    calls = []
    real = cw.chi2_binning

    def spy(**kwargs):
        calls.append(kwargs)
        return real(**kwargs)

    monkeypatch.setattr(cw, "chi2_binning", spy)
    spec = [5.0]
    frame, edges = cw.super_binning(df, "x", "y", 7, 4, 0.03, True, False, True, 0.9, 11, -5, spec, False, 3, True,
                                    False, ("n", "r"))
    (kw,) = calls
    assert list(kw) == ["data", "column", "tgt_name", "nbins", "precision", "min_bin_prop", "include_missing",
                        "equal_freq", "bin_colnames", "ascending", "chi2_p", "init_equi_bins", "fillna",
                        "spec_values", "init_points"]
    assert kw["data"] is df and kw["spec_values"] is spec and kw["bin_colnames"] == ("n", "r")
    assert (kw["nbins"], kw["precision"], kw["chi2_p"], kw["init_equi_bins"], kw["fillna"]) == (7, 4, 0.9, 11, -5)
    assert kw["equal_freq"] is False and kw["ascending"] is False
    assert type(kw["init_points"]) is list and -INF not in kw["init_points"] and INF not in kw["init_points"]
    _, general_edges = cw.run_binning(df.copy(), "x", nbins=7, precision=4, min_bin_prop=0.03, equal_freq=False,
                                      spec_values=spec)
    assert kw["init_points"] == inner(general_edges)
    assert list(frame.columns[-2:]) == ["n", "r"] and edges[-1] == INF

    # The result of each step must unpack into exactly two items.
    monkeypatch.setattr(cw, "chi2_binning", lambda **kw: (1, 2, 3))
    with pytest.raises(ValueError, match=r"too many values to unpack \(expected 2\)"):
        cw.super_binning(df, "x", "y", chi2_method=True)
    monkeypatch.setattr(cw, "chi2_binning", lambda **kw: ("frame", "edges"))
    assert cw.super_binning(df, "x", "y", chi2_method=True) == "frame"


def test_super_binning_chi2_columns_without_values_and_errors():
    # Every value missing: no inner edge, and the fill value's bin takes every row.
    df = pd.DataFrame({"x": [np.nan] * 4, "y": [0, 1, 0, 1]})
    out, edges = cw.super_binning(df, "x", "y", chi2_method=True, return_edges=True)
    assert edges == [-999999.0, INF] and out[NAMES[1]].tolist() == ["[-999999.0, inf)"] * 4
    with pytest.raises(ValueError, match="empty"):  # an empty column has no range to bin
        cw.super_binning(pd.DataFrame({"x": [], "y": []}), "x", "y", chi2_method=True)
    data = scored(300, seed=9)
    with pytest.raises(KeyError):
        cw.super_binning(data, "x", "nope", chi2_method=True)
    with pytest.raises(IndexError):
        cw.super_binning(data, "x", "y", chi2_method=True, bin_colnames=("only",))


@pytest.mark.parametrize("call", [
    lambda df: cw.super_binning(df, "x", "y", include_missing=False, chi2_method=True),
    lambda df: cw.chi2_binning(df, "x", tgt_name="y", include_missing=False),
    lambda df: cw.Binning(df, "x", "y", include_missing=False, chi2_method=True).run(),
])
def test_chi2_without_any_row_to_merge_names_the_column(call):
    # Every value missing and missing values left out: nothing to merge.
    df = pd.DataFrame({"x": [np.nan] * 4, "y": [0, 1, 0, 1]})
    with pytest.raises(ValueError, match="No bin can be given to column 'x': no row has both a value and a target"):
        call(df)


def test_super_binning_chi2_sound_cases():
    df = scored(2000, seed=10, missing=0.05)
    # A one-class target gives one regular bin beside the fill value's bin.
    _, edges = cw.super_binning(df.assign(y=0), "x", "y", chi2_method=True, return_edges=True)
    assert edges == [-999999.0, -999998.99999, INF]
    # Special-value bins that use up the allowance leave one regular bin on each side.
    spec = df.copy()
    spec.loc[spec.index[::10], "x"] = 3.0
    out, edges = cw.super_binning(spec, "x", "y", nbins=2, spec_values=[3.0], chi2_method=True, return_edges=True)
    assert edges == [-999999.0, -999998.99999, 3.0, 3.00001, INF] and out[NAMES[0]].nunique() == 4
    # +inf, outside every left-closed bin, goes to the top bin.
    df.loc[df.index[3], "x"] = INF
    out, edges = cw.super_binning(df, "x", "y", chi2_method=True, return_edges=True)
    assert out.loc[3, NAMES[0]] == len(edges) - 2 and out.loc[3, NAMES[1]].endswith(", inf)")


# ------------------------------------------------------------------ Binning: chi-square path and run

def test_binning_signatures():
    b = cw.Binning(pd.DataFrame({"v": [1.0]}), "v")
    assert str(inspect.signature(b.run_chi2_binning)) == "(init_points=None)"
    assert str(inspect.signature(b.run)) == "()"
    assert [name for name in vars(cw.Binning) if not name.startswith("__")] == [
        "run_quick_binning", "run_chi2_binning", "run", "get_result"]
    with pytest.raises(TypeError, match="unexpected keyword argument 'points'"):
        b.run_chi2_binning(points=[1])


@pytest.mark.parametrize(
    "settings",
    [
        dict(),
        dict(ascending=False, precision=2, nbins=5),
        dict(include_missing=False, spec_values=[0.0]),
        dict(equal_freq=False, init_equi_bins=40, chi2_p=0.99, min_bin_prop=0.02, fillna=-7),
    ],
)
def test_binning_chi2_path_matches_chi2_binning(settings):
    df = scored(seed=11, missing=0.05)
    df.loc[df.index[::30], "x"] = 0.0
    before = df.copy()
    b = cw.Binning(df, "x", "y", right=False, include_lowest=True, tree_binning=True, **settings)
    assert b.run_chi2_binning() is b
    keys = ("nbins", "precision", "min_bin_prop", "include_missing", "equal_freq", "ascending", "chi2_p",
            "init_equi_bins", "fillna", "spec_values")
    kwargs = {k: getattr(b, k) for k in keys}
    expected = cw.chi2_binning(df, "x", tgt_name="y", **kwargs)
    assert_same_binning(b.get_result(), expected)
    assert b.result is b.data and type(b.bin_edges) is list and type(b.bin_edges[-1]) is float
    ref_edges, numbers, texts = ref_chi2_binning(df, "x", "y", **{**kwargs, "equal_freq": b.equal_freq})
    assert b.bin_edges == ref_edges
    assert b.result["_bin_num"].tolist() == numbers and b.result["_bin_range"].tolist() == texts
    pd.testing.assert_frame_equal(df, before)
    pd.testing.assert_frame_equal(b.original_data, before)
    assert b.nbins == settings.get("nbins", 10)


def test_binning_chi2_path_frame():
    df = scored(seed=12, missing=0.05)
    spec = [1.0, -1.0]
    b = cw.Binning(df, "x", "y", spec_values=spec).run_chi2_binning()
    result = b.result
    assert result.index.equals(pd.RangeIndex(len(df)))  # fresh labels; the quick path keeps the caller's
    assert result["x"].isna().sum() == df["x"].isna().sum()  # the value column keeps its missing values
    missing = result["x"].isna()
    assert set(result.loc[missing, "_bin_num"]) == {0} and b.bin_edges[0] == -999999.0
    assert spec == [1.0, -1.0]  # the fill value goes in front of a new list
    assert result["_bin_num"].dtype == object and all(type(v) is int for v in result["_bin_num"])

    desc = cw.Binning(df, "x", "y", ascending=False, spec_values=spec).run_chi2_binning()
    assert desc.bin_edges == b.bin_edges
    top = desc.result["x"] == desc.result["x"].max()
    assert set(desc.result.loc[top, "_bin_num"]) == {0}
    assert desc.result.loc[top, "_bin_range"].iloc[0].startswith("(inf, ")
    assert set(desc.result.loc[missing, "_bin_range"]) == {"(-999998.99999, -999999.0]"}

    kept = cw.Binning(df, "x", "y", include_missing=False).run_chi2_binning().result
    assert len(kept) == df["x"].notna().sum() and min(kept["_bin_num"]) == 1
    assert kept.index.tolist() == [i for i, v in enumerate(df["x"]) if not np.isnan(v)]


class Traced(cw.Binning):
    def run_quick_binning(self):
        self.calls = getattr(self, "calls", []) + ["quick"]
        return super().run_quick_binning()

    def run_chi2_binning(self, init_points=None):
        self.calls = getattr(self, "calls", []) + [("chi2", init_points)]
        self.quick_edges = self.bin_edges
        return super().run_chi2_binning(init_points=init_points)


def test_run_chains_the_two_paths_through_the_instance():
    df = scored(seed=13)
    b = Traced(df, "x", "y", nbins=100, chi2_method=True)
    assert b.run() is b
    (first, (name, init_points)) = b.calls
    assert first == "quick" and name == "chi2"
    assert isinstance(init_points, np.ndarray) and init_points is not b.quick_edges
    assert init_points[0] == -INF and init_points[-1] == INF  # the whole quick edge list
    np.testing.assert_array_equal(init_points, b.quick_edges)
    assert b.nbins == 20  # capped by the quick path; the chi-square path uses that cap
    expected = cw.chi2_binning(df, "x", tgt_name="y", nbins=20, init_points=init_points)
    assert_same_binning(b.get_result(), expected)

    quick = Traced(df, "x", "y").run()
    assert quick.calls == ["quick"]
    alone = cw.Binning(df, "x", "y").run_quick_binning()
    pd.testing.assert_frame_equal(quick.result, alone.result)
    np.testing.assert_array_equal(quick.bin_edges, alone.bin_edges)


def test_chi2_path_uses_the_binner_on_the_module(monkeypatch):
    seen = []

    class Recording(cw.NumVarBinning):
        def auto_binning(self, **kwargs):
            seen.append((self.var_name, self.spec_values, self.spec_digit, kwargs))
            return super().auto_binning(**kwargs)

    monkeypatch.setattr(cw, "NumVarBinning", Recording)
    df = scored(seed=14)
    cw.Binning(df, "x", "y", nbins=100, precision=3, init_equi_bins=50, equal_freq=False).run_chi2_binning()
    ((var, spec, digit, kw),) = seen
    assert (var, spec, digit) == ("x", [-999999], 3)
    assert sorted(kw) == ["binning_criteria", "chi2_p", "df", "equi_bins", "equi_method", "init_points",
                          "max_bins", "min_prop_in_bin", "tgt_name"]
    assert (kw["max_bins"], kw["equi_bins"], kw["equi_method"], kw["init_points"]) == (100, 50, "equid", None)
    assert list(kw["df"].columns) == ["x", "y"] and kw["df"]["x"].notna().all()


def test_binning_chi2_path_failures_leave_the_documented_state():
    df = scored(600, seed=15)
    b = cw.Binning(df, "x").run_quick_binning()
    quick_result, quick_edges = b.result, b.bin_edges
    with pytest.raises(KeyError):
        b.run_chi2_binning()  # no target
    assert b.data.index.equals(pd.RangeIndex(len(df))) and "_bin_num" not in b.data
    assert b.result is quick_result and b.bin_edges is quick_edges

    short = cw.Binning(df, "x", "y", bin_colnames=("n",))
    with pytest.raises(IndexError):
        short.run_chi2_binning()
    assert "n" not in short.data and short.bin_edges is None and short.result is None


def test_binning_chi2_path_sound_cases():
    df = scored(2000, seed=16, missing=0.05)
    # One-class target: one regular bin.
    assert cw.Binning(df.assign(y=1), "x", "y").run_chi2_binning().bin_edges == [-999999.0, -999998.99999, INF]
    # Special bins that use up the allowance still leave a regular bin.
    spec = df.copy()
    spec.loc[spec.index[::10], "x"] = 3.0
    b = cw.Binning(spec, "x", "y", nbins=2, spec_values=[3.0]).run_chi2_binning()
    assert b.bin_edges == [-999999.0, -999998.99999, 3.0, 3.00001, INF]
    # Rows the binning leaves out are binned by value: +inf in the top bin, a missing target by its value.
    odd = df.copy()
    odd["y"] = odd["y"].astype(float)
    odd.loc[odd.index[5], "x"] = INF
    odd.loc[odd.index[8], "x"] = 0.5
    odd.loc[odd.index[8], "y"] = np.nan
    b = cw.Binning(odd, "x", "y", include_missing=False).run_chi2_binning()
    edges, result = b.bin_edges, b.result
    assert result.loc[5, "_bin_num"] == len(edges) - 1 and result.loc[5, "_bin_range"].endswith(", inf)")
    assert result.loc[8, "_bin_num"] == int(np.searchsorted(edges, 0.5, side="right"))
    # A value below the lowest edge (a special value's own bin) gets no bin: the column is named.
    bad = pd.DataFrame({"score": [5.0] * 40 + [6.0, 7.0] * 30 + [1.0], "y": [0, 1] * 50 + [np.nan]})
    with pytest.raises(ValueError, match="Column 'score'.*1.0"):
        cw.Binning(bad, "score", "y", include_missing=False, spec_values=[5.0]).run_chi2_binning()


@pytest.mark.parametrize(
    "existing, names",
    [
        (["_bin_range", "x", "w", "_bin_num", "y"], NAMES),  # both there, in the other order
        (["n", "x", "y"], ("n", "r")),  # one of the two there
        (["x", "n", "n", "y"], ("n", "r")),  # repeated column names
    ],
)
def test_chi2_binning_rewrites_bin_columns_already_in_the_frame(existing, names):
    base = scored(800, seed=17)
    columns = {"x": base["x"], "y": base["y"], "w": pd.Series(1.5, index=base.index)}
    old = pd.Series("old", index=base.index)
    filled = pd.concat([columns[c] if c in ("x", "y") or (c in columns and c not in names) else old
                        for c in existing], axis=1, keys=range(len(existing)))
    filled.columns = existing
    out, edges = cw.chi2_binning(filled, "x", tgt_name="y", bin_colnames=names)
    expected, expected_edges = cw.chi2_binning(base, "x", tgt_name="y", bin_colnames=("num", "text"))
    assert edges == expected_edges
    assert list(out.columns) == existing + [c for c in names if c not in existing]
    for position, name in enumerate(out.columns):
        column = out.iloc[:, position]
        if name == names[0]:
            assert column.dtype == object and column.tolist() == expected["num"].tolist()
        elif name == names[1]:
            assert column.tolist() == expected["text"].tolist()
        else:
            assert column.tolist() == filled.iloc[:, position].tolist() or name == "x"
    for name in ("x", "w"):  # the other columns are copies, not views of the caller's
        if name in existing and name not in names:
            if not PANDAS_3:  # pandas 3 copies on write: its copies share memory until written
                assert not np.shares_memory(out[name].to_numpy(), filled[name].to_numpy())
            was = filled[name].iloc[0]
            out.loc[0, name] = -7.25
            assert filled[name].iloc[0] == was
    kept = [i for i, c in enumerate(existing) if c in names and c not in ("x", "y")]
    assert all((filled.iloc[:, i] == "old").all() for i in kept)  # the caller's frame is kept
