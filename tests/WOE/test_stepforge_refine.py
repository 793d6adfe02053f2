"""MonotoneWOEBinner refinement of fitted bins: chi-square re-merge, decision-tree cut points,
forced-monotone thinning of cut points and tree re-binning, serially and in a process pool."""
import concurrent.futures
import logging
import math
import pickle
import re
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn.tree import DecisionTreeClassifier

from Velmora.WOE import Stepforge as sf
from woe_reference import NORMAL_COLS, binner_woe_table as ref_table, edge_room as ref_room

B = sf.MonotoneWOEBinner
LOGGER = "Velmora.WOE.Stepforge"
NUMERIC = ["score", "income", "tenure", "few"]


# ---------------------------------------------------------------- data and references


def make_frame(seed=7, n=3000):
    rng = np.random.default_rng(seed)
    score = rng.normal(600, 80, n)
    y = ((score < 580) & (rng.random(n) < 0.35)).astype(int) | (rng.random(n) < 0.05).astype(int)
    df = pd.DataFrame({
        "score": np.round(score, 1),
        "income": rng.exponential(5000, n) * (1 + y),
        "tenure": rng.integers(1, 30, n).astype(float),
        "few": np.nan,
        "grade": rng.choice(list("ABCDE"), n),
        "y": y,
    })
    df.loc[rng.choice(n, 60, replace=False), "score"] = -1
    df.loc[rng.choice(n, 40, replace=False), "income"] = -100
    df.loc[rng.choice(n, 80, replace=False), "tenure"] = np.nan
    df.loc[df.index[:8], "few"] = np.arange(8.0)  # fewer than 10 normal values: a single bin
    return df


@pytest.fixture(scope="module")
def frame():
    return make_frame()


def fitted(df):
    b = B(NUMERIC, "y", special_values=[-1, -100, np.nan], cate_feats=["grade"])
    return b.fit(df)


def sv_iv(rec):
    sv = rec.get("sv_table", pd.DataFrame())
    return float(sv["iv"].sum()) if len(sv) else 0.0


def ref_update(b, df, feat, edges, rec):
    """The update for the normal rows of `feat` cut at `edges`, from the shared reference table."""
    normal = b._split_special(df, feat)[0]
    wt, iv = ref_table(normal, feat, b.target_col, edges, b.eps)
    return dict(edges=edges, woe_table=wt, iv=round(iv + sv_iv(rec), 6),
                is_monotonic=B._is_monotone(wt["woe"].to_numpy()), n_bins=len(wt),
                edge_room=ref_room(normal[feat], edges))


def assert_update(rec, ref):
    for key, value in ref.items():
        if isinstance(value, pd.DataFrame):
            pd.testing.assert_frame_equal(rec[key].reset_index(drop=True), value, check_dtype=False, atol=1e-12)
        else:
            assert rec[key] == value and type(rec[key]) is type(value), key


def ref_tree_edges(df_normal, feat, t, max_bins, min_samples_leaf):
    sub = df_normal[[feat, t]].dropna(subset=[feat])
    if len(sub) <= 3:
        return []
    tree = DecisionTreeClassifier(max_leaf_nodes=max_bins, min_samples_leaf=min_samples_leaf, random_state=42)
    tree.fit(sub[[feat]].values, sub[t].values)
    return sorted({float(v) for v in tree.tree_.threshold[tree.tree_.feature != -2]})


def ref_table_inf(df, feat, target, edges, eps=1e-6):
    """The reference table with -inf counted in the lowest bin, as the binner counts it."""
    if edges:
        df = df.assign(**{feat: df[feat].replace(-np.inf, edges[0])})
    return ref_table(df, feat, target, edges, eps)


def ref_monotone_merge(df, feat, t, edges, eps):
    """Step by step: recompute the WOE of the non-empty bins each pass and remove the cut point at the
    first reversal (valid where every bin holds rows)."""
    w = df[[feat, t]].dropna(subset=[feat])
    cur = list(edges)
    for _ in range(200):
        woes = ref_table_inf(w, feat, t, cur, eps)[0]["woe"].to_numpy() if cur and len(w) else np.array([])
        if len(woes) < 2 or B._is_monotone(woes):
            break
        main = np.sign(woes[1] - woes[0])
        for i in range(len(woes) - 1):
            s = np.sign(woes[i + 1] - woes[i])
            if main == 0:
                main = s
            if main != 0 and s not in (main, 0):
                cur.pop(i)
                break
    return cur


def messages(caplog):
    return [r.getMessage() for r in caplog.records]


def success(feat, old, rec):
    return f"  ✓ {feat:<40s} | bins: {old} → {rec['n_bins']} | IV={rec['iv']:.4f} | mono={rec['is_monotonic']}"


def snapshot(b):
    return {f: dict(r) for f, r in b._results.items()}


# ---------------------------------------------------------------- chi-square refinement


def test_refine_chi2_records_and_log(frame, caplog, capsys):
    b = fitted(frame)
    before = snapshot(b)
    caplog.set_level(logging.INFO, logger=LOGGER)
    assert b.refine_chi2(frame.drop(columns="income"), chi2_p=0.9, chi2_init_size=500) is b
    for feat in ("score", "tenure"):
        old = before[feat]
        normal = b._split_special(frame, feat)[0]
        edges = b._chi2_merge_one(normal, feat, list(old["edges"]), 0.9, 500)
        assert set(edges) <= set(old["edges"])
        assert_update(b._results[feat], ref_update(b, frame, feat, edges, old))
        assert b._results[feat]["sv_table"] is old["sv_table"]
    assert len(b._results["score"]["edges"]) < len(before["score"]["edges"])
    assert b._results["income"] == before["income"] and b._results["few"] == before["few"]
    assert b._results["grade"] == before["grade"]
    assert (b._chi2_binning, b._chi2_p, b._chi2_init_size) == (True, 0.9, 500)
    assert messages(caplog) == [
        "[refine_chi2] 跳过 1 个类别特征（不适用卡方合并）",
        "[refine_chi2] 对 4 个特征做卡方后合并 (chi2_p=0.9, sample=500, n_jobs=1) ...",
        success("score", before["score"]["n_bins"], b._results["score"]),
        "  ✗ income: chi2 合并失败 — 'income'",
        success("tenure", before["tenure"]["n_bins"], b._results["tenure"]),
        "  - few                                      | 仅 1 箱，跳过卡方合并",
        "[refine_chi2] 完成，3/4 个特征参与合并",
    ]
    out = capsys.readouterr().out
    assert out.startswith("Traceback (most recent call last):") and out.endswith("KeyError: 'income'\n\n")


def test_refine_chi2_again_only_removes_cut_points(frame):
    b = fitted(frame).refine_chi2(frame, features=["score"], chi2_p=0.99)
    first = list(b._results["score"]["edges"])
    b.refine_chi2(frame, ["score"], 0.5)
    assert set(b._results["score"]["edges"]) <= set(first)
    assert b._results["score"]["n_bins"] == len(b._results["score"]["edges"]) + 1


def test_refine_chi2_pool_equals_serial(frame, caplog):
    serial, pooled = fitted(frame), fitted(frame)
    caplog.set_level(logging.INFO, logger=LOGGER)
    serial.refine_chi2(frame, chi2_p=0.8)
    lines = messages(caplog)
    caplog.clear()
    pooled.refine_chi2(frame, chi2_p=0.8, n_jobs=2)
    assert messages(caplog)[2:] == lines[2:]
    assert messages(caplog)[1].endswith("n_jobs=2) ...")
    for feat, rec in serial._results.items():
        assert_update(pooled._results[feat], {k: rec[k] for k in ("edges", "iv", "is_monotonic", "n_bins")})
        pd.testing.assert_frame_equal(pooled._results[feat]["woe_table"], rec["woe_table"], check_exact=True)


class InlineExecutor:
    """Runs each task at once (through pickle) and hands the futures back last-submitted first."""

    instances = []

    def __init__(self, max_workers=None, mp_context=None):
        self.max_workers, self.payloads = max_workers, []
        InlineExecutor.instances.append(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    def shutdown(self, wait=True):
        pass

    def submit(self, fn, payload):
        self.fn = fn
        self.payloads.append(payload)
        fut = concurrent.futures.Future()
        fut.set_result(fn(pickle.loads(pickle.dumps(payload))))
        return fut


@pytest.fixture
def inline_pool(monkeypatch):
    monkeypatch.setattr(sf, "ProcessPoolExecutor", InlineExecutor)
    monkeypatch.setattr(sf, "as_completed", lambda fs: list(reversed(fs)))
    # as many usable processors as the cases ask for, whatever this machine has
    monkeypatch.setattr(sf.os, "sched_getaffinity", lambda pid: set(range(64)), raising=False)
    InlineExecutor.instances.clear()
    return InlineExecutor.instances


@pytest.mark.parametrize(
    "n_jobs, cpus, sizes, max_workers",
    [(4, 8, [3, 3, 3, 1], 4), (16, 8, [1] * 10, 10), (-5, 3, [4, 4, 2], 3), (-1, None, [10], 1)],
)
def test_refine_chi2_pool_chunks_and_payload(inline_pool, monkeypatch, n_jobs, cpus, sizes, max_workers):
    monkeypatch.setattr(sf.os, "cpu_count", lambda: cpus)
    rng = np.random.default_rng(1)
    names = [f"f{i}" for i in range(10)]
    df = pd.DataFrame({n: rng.normal(size=400) for n in names})
    df["y"] = (rng.random(400) < 0.2 + 0.3 * (df["f0"] > 0)).astype(int)
    b = B(names, "y").fit(df)
    serial = B(names, "y").fit(df).refine_chi2(df, chi2_p=0.5)
    b.refine_chi2(df, chi2_p=0.5, n_jobs=n_jobs)
    ex = inline_pool[0]
    assert ex.fn is sf._chunk_chi2_worker and ex.max_workers == max_workers
    assert [len(p[2]) for p in ex.payloads] == sizes and sum((p[2] for p in ex.payloads), []) == names
    lite, data, _, edges_map, sv_map, chi2_p, size = ex.payloads[0]
    # the frame is inherited by the forked workers, not sent with every task
    assert lite is not b and lite._results == {} and lite._is_fitted is False and type(data) is int
    assert list(edges_map) == names and sv_map == dict.fromkeys(names, 0.0) and (chi2_p, size) == (0.5, 1000)
    for n in names:
        assert_update(b._results[n], {k: serial._results[n][k] for k in ("edges", "iv", "n_bins")})


def test_chunk_chi2_worker(frame):
    b = B(["score"], "y", special_values=[-1])
    ok, err = sf._chunk_chi2_worker((b, frame, ["single", "score", "gone"],
                                     {"single": [], "score": [550.0, 600.0, 650.0], "gone": [1.0]},
                                     {"score": 0.25}, 0.99, 1000))
    assert ok["single"] is None and list(err) == ["gone"] and isinstance(err["gone"][0], KeyError)
    assert err["gone"][1].startswith("Traceback") and "KeyError" in err["gone"][1]
    ref = ref_update(b, frame, "score", b._chi2_merge_one(b._split_special(frame, "score")[0], "score",
                                                          [550.0, 600.0, 650.0], 0.99, 1000), {})
    ref["iv"] = round(ref["iv"] + 0.25, 6)
    assert list(ok["score"]) == ["edges", "woe_table", "iv", "is_monotonic", "n_bins", "edge_room"]
    assert_update(ok["score"], ref)
    with pytest.raises(ValueError, match=r"^not enough values to unpack \(expected 7, got 2\)$"):
        sf._chunk_chi2_worker((1, 2))


def test_refine_chi2_nothing_to_merge(frame, caplog, inline_pool):
    b = fitted(frame)
    caplog.set_level(logging.INFO, logger=LOGGER)
    assert b.refine_chi2(frame, features=["grade"], chi2_p=1, n_jobs=2) is b
    assert messages(caplog) == [
        "[refine_chi2] 跳过 1 个类别特征（不适用卡方合并）",
        "[refine_chi2] 对 0 个特征做卡方后合并 (chi2_p=1.0, sample=1000, n_jobs=2) ...",
        "[refine_chi2] 完成，0/0 个特征参与合并",
    ]
    assert inline_pool[0].payloads == [] and (b._chi2_binning, b._chi2_p) == (True, 1.0)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"features": {"score"}}, TypeError, "Argument 'features' has incorrect type (expected list, got set)"),
        ({"n_jobs": "2"}, TypeError, "Argument 'n_jobs' has incorrect type (expected int, got str)"),
        ({"chi2_init_size": None}, TypeError,
         "Argument 'chi2_init_size' has incorrect type (expected int, got NoneType)"),
        ({"chi2_p": "x"}, TypeError, "must be real number, not str"),
        ({"n_jobs": 0}, ValueError, "n_jobs 不能为 0；请使用正整数或 -1（全部核心）"),
        ({"n_jobs": 0.5}, ValueError, "n_jobs 不能为 0；请使用正整数或 -1（全部核心）"),
        ({"features": ["grade", "x1", "score", "x9"]}, ValueError, "以下特征尚未拟合，无法做 chi2 合并: ['x1', 'x9']"),
        ({"df": "no target"}, ValueError, "目标列 'y' 不在 DataFrame 中"),
    ],
)
def test_refine_chi2_errors_change_nothing(frame, caplog, kwargs, error, message):
    b = fitted(frame)
    before = snapshot(b)
    caplog.set_level(logging.INFO, logger=LOGGER)
    df = frame.drop(columns="y") if kwargs.pop("df", None) else frame
    with pytest.raises(error) as err:
        b.refine_chi2(df, **kwargs)
    assert str(err.value) == message
    assert snapshot(b) == before and b._chi2_binning is False
    assert all("对" not in line for line in messages(caplog))


@pytest.mark.parametrize("refine", ["refine_chi2", "refine_dtree"])
def test_a_target_label_naming_two_columns_is_refused_before_any_feature(frame, caplog, refine):
    b = fitted(frame)
    before = snapshot(b)
    caplog.set_level(logging.INFO, logger=LOGGER)
    twice = pd.concat([frame, frame[["tenure"]].rename(columns={"tenure": "y"})], axis=1)
    with pytest.raises(ValueError, match="^column 'y' is not one column: the frame has 2 columns labelled 'y'$"):
        getattr(b, refine)(twice)
    assert snapshot(b) == before
    assert not any(line.startswith(("  ✓", "  ✗")) for line in messages(caplog))


def test_refine_chi2_checks_fitted_before_scipy(frame, monkeypatch):
    monkeypatch.setitem(sys.modules, "scipy.stats", None)
    with pytest.raises(RuntimeError, match="^请先调用 fit\\(\\) 或 load_woe_bins\\(\\) 进行初始化$"):
        B(["score"], "y").refine_chi2(frame)
    b = B(["score"], "y")
    b._is_fitted = True
    with pytest.raises(ImportError) as err:
        b.refine_chi2(frame)
    assert str(err.value) == "refine_chi2() 需要 scipy，请先安装: pip install scipy"


def test_refine_chi2_conversions(frame, caplog):
    b = fitted(frame)
    caplog.set_level(logging.INFO, logger=LOGGER)
    b.refine_chi2(frame, ["score"], 1, 500.9, True)
    assert b._chi2_p == 1.0 and type(b._chi2_p) is float and b._chi2_init_size == 500
    assert messages(caplog)[0] == "[refine_chi2] 对 1 个特征做卡方后合并 (chi2_p=1.0, sample=500, n_jobs=1) ..."


# ---------------------------------------------------------------- decision-tree cut points


def test_dtree_edges_by_hand():
    df = pd.DataFrame({"x": [1, 2, 3, 4, 5, 6, 7, 8, None], "y": [0, 0, 0, 1, 0, 1, 1, 1, 1]})
    assert B._dtree_edges(df, "x", "y", 2, 1) == [3.5]
    assert B._dtree_edges(df, "x", "y", 6.9, 1) == [3.5, 4.5, 5.5]
    got = B._dtree_edges(df, "x", "y", 4, 1)
    assert got == [3.5, 4.5, 5.5] and all(type(v) is float for v in got)
    assert B._dtree_edges(df.iloc[[0, 1, 3, 8]], "x", "y", 4, 1) == []   # three rows with a value
    assert B._dtree_edges(df.iloc[[0, 1, 3, 4]], "x", "y", 4, 1) == [3.0, 4.5]  # four are enough
    assert B._dtree_edges(df.assign(y=0), "x", "y", 4, 1) == []            # one class: no split
    assert df["x"].iloc[-1] != df["x"].iloc[-1] and list(df.columns) == ["x", "y"]


@pytest.mark.parametrize("max_bins, leaf", [(6, 0.05), (4, 20), (3, 0.3), (8, 1)])
def test_dtree_edges_match_a_direct_tree(frame, max_bins, leaf):
    normal = B(["score"], "y", special_values=[-1])._split_special(frame, "score")[0]
    got = B._dtree_edges(normal, "score", "y", max_bins, leaf)
    assert got == ref_tree_edges(normal, "score", "y", max_bins, leaf)
    assert 0 < len(got) <= max_bins - 1


@pytest.mark.parametrize(
    "args, error, match",
    [
        (("x", "y", "6", 1), TypeError, r"^Argument 'max_bins' has incorrect type \(expected int, got str\)$"),
        ((1, "y", 6, 1), TypeError, r"^Argument 'feat' has incorrect type \(expected str, got int\)$"),
        (("x", None, 6, 1), TypeError, r"^Argument 'target_col' has incorrect type \(expected str, got NoneType\)$"),
        (("x", "y", 1, 1), ValueError, "max_leaf_nodes"),
        (("x", "y", 6, 20.0), ValueError, "min_samples_leaf"),
        (("z", "y", 6, 1), KeyError, "z"),
    ],
)
def test_dtree_edges_errors(args, error, match):
    df = pd.DataFrame({"x": np.arange(10.0), "y": [0, 1] * 5})
    with pytest.raises(error, match=match):
        B._dtree_edges(df, *args)


@pytest.mark.parametrize(
    "x, y, message",
    [
        ([0.0, 1.0, np.inf, 3.0] * 3, [0, 1] * 6,
         "column 'x' holds values too large for the decision tree (infinite, or beyond 3.4e38 in size)"),
        (np.arange(12.0), [0.0, 0.5] * 6,
         "target column 'y' holds values that are not whole numbers: it must hold 1 for a bad and 0 for a good"),
    ],
)
def test_dtree_edges_name_what_the_tree_cannot_take(x, y, message):
    df = pd.DataFrame({"x": x, "y": y})
    with pytest.raises(ValueError) as err:
        B._dtree_edges(df, "x", "y", 6, 1)
    assert str(err.value) == message


# ---------------------------------------------------------------- forced-monotone merge


def binned(counts):
    """One row group per (x, bad, good); cut points between them at x + 0.5."""
    rows = [(x, 1) for x, bad, _ in counts for _ in range(bad)] + [(x, 0) for x, _, good in counts
                                                                   for _ in range(good)]
    return pd.DataFrame(rows, columns=["x", "y"]).sample(frac=1, random_state=0)


@pytest.mark.parametrize(
    "counts, edges, expected",
    [
        # WOE falls, rises, falls: the cut point between bins 1 and 2 goes
        ([(0, 5, 5), (1, 2, 8), (2, 3, 7), (3, 1, 9)], [0.5, 1.5, 2.5], [0.5, 2.5]),
        # flat first step: the direction comes from the second step, the third reverses
        ([(0, 2, 8), (1, 2, 8), (2, 6, 4), (3, 4, 6)], [0.5, 1.5, 2.5], [0.5, 1.5]),
        # monotone with equal neighbours: unchanged
        ([(0, 2, 8), (1, 2, 8), (2, 6, 4), (3, 6, 4)], [0.5, 1.5, 2.5], [0.5, 1.5, 2.5]),
        # two bins hold rows, or one, or none: unchanged
        ([(0, 1, 9), (5, 9, 1)], [0.5, 1.5, 2.5], [0.5, 1.5, 2.5]),
        ([(0, 1, 9)], [0.5, 1.5], [0.5, 1.5]),
        ([], [0.5, 1.5], [0.5, 1.5]),
        ([(0, 1, 9), (1, 5, 5)], [], []),
        # an empty inner bin (1, 2]: the reversal between bins 2 and 3 removes the cut point 3.5 between
        # them, not the one at the reversal's position in the list
        ([(1, 5, 5), (3, 2, 8), (4, 4, 6)], [1.5, 2.5, 3.5], [1.5, 2.5]),
        # an empty bin between the two reversed bins is merged with them
        ([(1, 5, 5), (2, 2, 8), (4, 4, 6)], [1.5, 2.5, 3.5], [1.5]),
    ],
)
def test_monotone_merge_cases(counts, edges, expected):
    df = binned(counts) if counts else pd.DataFrame({"x": [np.nan], "y": [1]})
    given = list(edges)
    got = B._monotone_merge_edges(df, "x", "y", given, 1e-6)
    assert got == expected and given == edges and got is not given


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_monotone_merge_matches_step_by_step_reference(seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=3000)
    df = pd.DataFrame({"x": x, "y": (rng.random(3000) < 0.2 + 0.15 * np.sin(3 * x)).astype(float)})
    df.loc[df.sample(30, random_state=seed).index, "y"] = np.nan
    df.loc[df.sample(20, random_state=seed + 1).index, "x"] = np.nan
    df.loc[df.index[:3], "x"] = -np.inf
    edges = np.unique(np.quantile(x, np.linspace(0, 1, 25)[1:-1])).tolist()
    got = B._monotone_merge_edges(df, "x", "y", edges, 1e-6)
    assert got == ref_monotone_merge(df, "x", "y", edges, 1e-6) and len(got) < len(edges)
    assert B._is_monotone(ref_table_inf(df, "x", "y", got)[0]["woe"].to_numpy())


def test_monotone_merge_stops_after_200_passes():
    counts = [(i, 8 if i % 2 else 2, 2 if i % 2 else 8) for i in range(502)]
    edges = [i + 0.5 for i in range(501)]
    got = B._monotone_merge_edges(binned(counts), "x", "y", edges, 1e-6)
    assert len(got) == 301
    assert not B._is_monotone(ref_table(binned(counts), "x", "y", got)[0]["woe"].to_numpy())


@pytest.mark.parametrize(
    "args, error, match",
    [
        (("x", "y", (0.5,), 1e-6), TypeError, r"^Argument 'edges' has incorrect type \(expected list, got tuple\)$"),
        (("x", "y", None, 1e-6), TypeError, r"expected list, got NoneType"),
        (("x", "y", [0.5], "e"), TypeError, r"^Argument 'eps' has incorrect type \(expected float, got str\)$"),
        (("x", "y", [1.5, 0.5], 1e-6), ValueError, "bins must increase monotonically"),
        (("x", "y", [0.5, 1.5], 0), ValueError, "math domain error"),  # a bin without bads, eps 0
        (("x", "q", [0.5], 1e-6), KeyError, "q"),
    ],
)
def test_monotone_merge_errors(args, error, match):
    df = binned([(0, 0, 9), (1, 5, 5), (2, 2, 8)])
    with pytest.raises(error, match=match):
        B._monotone_merge_edges(df, *args)


# ---------------------------------------------------------------- tree re-binning


def ref_tree_update(b, df, feat, rec, max_bins=6, leaf=0.05, monotone=True):
    normal = b._split_special(df, feat)[0]
    edges = ref_tree_edges(normal, feat, "y", max_bins, leaf)
    if monotone and edges:
        edges = ref_monotone_merge(normal, feat, "y", edges, b.eps)
    return ref_update(b, df, feat, edges, rec)


@pytest.mark.parametrize("kwargs", [dict(), dict(max_bins=8, min_samples_leaf=40, monotone=False)])
def test_refine_dtree_records_and_log(frame, caplog, capsys, kwargs):
    b = fitted(frame)
    before = snapshot(b)
    caplog.set_level(logging.INFO, logger=LOGGER)
    assert b.refine_dtree(frame.drop(columns="tenure"), **kwargs) is b
    args = dict(max_bins=kwargs.get("max_bins", 6), leaf=kwargs.get("min_samples_leaf", 0.05),
                monotone=kwargs.get("monotone", True))
    for feat in ("score", "income", "few"):  # "few" was fitted as a single bin and is cut again
        assert_update(b._results[feat], ref_tree_update(b, frame, feat, before[feat], **args))
        assert b._results[feat]["sv_table"] is before[feat]["sv_table"]
    assert before["few"]["edges"] == []
    if not kwargs:
        assert b._results["few"]["n_bins"] > 1
    assert b._results["tenure"] == before["tenure"] and b._results["grade"] == before["grade"]
    leaf = args["leaf"]
    assert messages(caplog) == [
        "[refine_dtree] 跳过 1 个类别特征（不适用决策树重分箱）",
        f"[refine_dtree] 对 4 个特征做决策树重分箱 (max_bins={args['max_bins']}, min_samples_leaf={leaf}, "
        f"monotone={args['monotone']}, n_jobs=1) ...",
        success("score", before["score"]["n_bins"], b._results["score"]),
        success("income", before["income"]["n_bins"], b._results["income"]),
        "  ✗ tenure: dtree 重分箱失败 — 'tenure'",
        success("few", before["few"]["n_bins"], b._results["few"]),
        "[refine_dtree] 完成，4 个特征处理完毕",
    ]
    assert capsys.readouterr().out.endswith("KeyError: 'tenure'\n\n")
    if not args["monotone"]:
        normal = b._split_special(frame, "score")[0]
        assert b._results["score"]["edges"] == ref_tree_edges(normal, "score", "y", 8, 40)


def test_integer_min_samples_leaf_is_a_row_count(frame):
    # an integer leaf size reaches the tree as an integer: 20 means 20 rows, not the float 20.0 the
    # tree refuses
    b = fitted(frame).refine_dtree(frame, ["score"], 8, np.int64(150), False)
    normal = b._split_special(frame, "score")[0]
    assert b._results["score"]["edges"] == ref_tree_edges(normal, "score", "y", 8, 150)
    counts = b._results["score"]["woe_table"]["n"]
    assert counts.min() >= 150 and counts.sum() == len(normal)


def test_refine_dtree_without_normal_rows(caplog):
    df = pd.DataFrame({"x": [np.nan] * 6 + [1.0, 2.0, 3.0, 4.0, 5.0, 6.0],
                       "y": [1, 1, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0]})
    b = B(["x"], "y", special_values=[np.nan]).fit(df)
    b.refine_dtree(df.iloc[:6], max_bins=4)
    rec = b._results["x"]
    assert rec["edges"] == [] and rec["n_bins"] == 0 and rec["is_monotonic"] is True
    assert list(rec["woe_table"].columns) == NORMAL_COLS and len(rec["woe_table"]) == 0
    assert rec["iv"] == round(sv_iv(rec), 6) and rec["iv"] > 0.1
    b.refine_dtree(df.iloc[4:9])  # three normal rows: no tree, one bin
    assert b._results["x"]["edges"] == [] and b._results["x"]["n_bins"] == 1


def test_refine_dtree_pool_equals_serial(frame, caplog, capsys):
    df = frame.drop(columns="tenure")
    serial, pooled = fitted(frame), fitted(frame)
    caplog.set_level(logging.INFO, logger=LOGGER)
    serial.refine_dtree(df, max_bins=5)
    lines, out = messages(caplog), capsys.readouterr().out
    caplog.clear()
    pooled.refine_dtree(df, max_bins=5, n_jobs=2)
    assert messages(caplog)[2:] == lines[2:] and messages(caplog)[1].endswith("n_jobs=2) ...")
    assert capsys.readouterr().out.endswith("KeyError: 'tenure'\n\n") and out.endswith("KeyError: 'tenure'\n\n")
    for feat, rec in serial._results.items():
        assert_update(pooled._results[feat], {k: rec[k] for k in ("edges", "iv", "is_monotonic", "n_bins")})
        pd.testing.assert_frame_equal(pooled._results[feat]["woe_table"], rec["woe_table"], check_exact=True)


def test_chunk_dtree_worker_payload(frame, inline_pool):
    b = fitted(frame)
    b.refine_dtree(frame, ["score", "few", "tenure"], n_jobs=2)
    ex = inline_pool[0]
    assert ex.fn is sf._chunk_dtree_worker and [p[2] for p in ex.payloads] == [["score", "few"], ["tenure"]]
    lite, data, _, sv_records, max_bins, leaf, monotone, eps = ex.payloads[0]
    assert lite._results == {} and lite._is_fitted is False and type(data) is int and sf._pool_frames == {}
    assert list(sv_records) == ["score", "few", "tenure"] and list(sv_records["score"]) == ["sv_table"]
    assert (max_bins, leaf, monotone, eps) == (6, 0.05, True, 1e-6)
    with pytest.raises(ValueError, match=r"^not enough values to unpack \(expected 8, got 1\)$"):
        sf._chunk_dtree_worker((1,))


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"features": {"score"}}, TypeError, "Argument 'features' has incorrect type (expected list, got set)"),
        ({"max_bins": "6"}, TypeError, "Argument 'max_bins' has incorrect type (expected int, got str)"),
        ({"n_jobs": None}, TypeError, "Argument 'n_jobs' has incorrect type (expected int, got NoneType)"),
        ({"min_samples_leaf": "a"}, TypeError, "must be real number, not str"),
        ({"n_jobs": 0.5}, ValueError, "n_jobs 不能为 0；请使用正整数或 -1（全部核心）"),
        ({"features": ["grade", "x1", "score", "x9"]}, ValueError,
         "以下特征尚未拟合，无法做 dtree 重分箱: ['x1', 'x9']"),
        ({"df": "no target"}, ValueError, "目标列 'y' 不在 DataFrame 中"),
    ],
)
def test_refine_dtree_errors_change_nothing(frame, kwargs, error, message):
    b = fitted(frame)
    before = snapshot(b)
    df = frame.drop(columns="y") if kwargs.pop("df", None) else frame
    with pytest.raises(error) as err:
        b.refine_dtree(df, **kwargs)
    assert str(err.value) == message and snapshot(b) == before


def test_refine_dtree_checks_and_conversions(frame, monkeypatch, caplog, inline_pool):
    b = fitted(frame)
    caplog.set_level(logging.INFO, logger=LOGGER)
    b.refine_dtree(frame, [], 5.9, 0.1, None, 2.9)
    assert messages(caplog) == [
        "[refine_dtree] 对 0 个特征做决策树重分箱 (max_bins=5, min_samples_leaf=0.1, monotone=False, n_jobs=2) ...",
        "[refine_dtree] 完成，0 个特征处理完毕",
    ]
    assert inline_pool[0].max_workers == 2
    monkeypatch.setitem(sys.modules, "sklearn.tree", None)
    with pytest.raises(RuntimeError, match="^请先调用"):
        B(["score"], "y").refine_dtree(frame)
    with pytest.raises(ImportError) as err:
        b.refine_dtree(frame)
    assert str(err.value) == "refine_dtree() 需要 scikit-learn，请先安装: pip install scikit-learn"


def test_refinements_chain(frame):
    b = fitted(frame)
    assert b.refine_dtree(frame).refine_chi2(frame, chi2_p=0.95) is b
    tables = b.get_final_bins()
    for feat in NUMERIC:
        normal = tables[feat][~tables[feat]["is_special"]]
        assert len(normal) == b._results[feat]["n_bins"]
    woe = b.apply_woe(frame)
    assert woe["score_woe"].notna().all()


@pytest.mark.parametrize("method", ["refine_chi2", "refine_dtree"])
def test_pool_task_failing_as_a_whole_applies_nothing(frame, method):
    b = fitted(frame)
    before = snapshot(b)
    b.hook = lambda: None  # a binner that cannot be sent to a worker
    with pytest.raises(Exception) as unpicklable:
        pickle.dumps(b)  # the pool's own error for it, whose type and text vary between Python versions
    with pytest.raises(type(unpicklable.value), match=re.escape(str(unpicklable.value))):
        getattr(b, method)(frame, n_jobs=2)
    assert snapshot(b) == before and b._chi2_binning is False
