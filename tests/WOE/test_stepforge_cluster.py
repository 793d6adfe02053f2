"""MonotoneWOEBinner: bad-rate clustering of categorical bins and the categorical refinement."""
import logging
import math

import numpy as np
import pandas as pd
import pytest

from Velmora.WOE import Stepforge as sf

B = sf.MonotoneWOEBinner
LOGGER = "Velmora.WOE.Stepforge"
COLS = ["bin", "cat_value", "cat_members", "bin_label", "n", "bad", "good", "bad_rate", "pct_bad", "pct_good",
        "woe", "iv"]


def record(rows, sv_iv=None):
    """A categorical record from (category, bad, good) rows, in table order."""
    table = pd.DataFrame({
        "bin": range(len(rows)),
        "cat_value": [c for c, _, _ in rows],
        "bin_label": [str(c) for c, _, _ in rows],
        "n": [b + g for _, b, g in rows],
        "bad": [b for _, b, _ in rows],
        "good": [g for _, _, g in rows],
    })
    rec = {"edges": [], "woe_table": table, "iv": 0.0, "is_monotonic": False, "n_bins": len(rows),
           "is_categorical": True, "categories": [c for c, _, _ in rows]}
    if sv_iv is not None:
        rec["sv_table"] = pd.DataFrame({"bin_label": ["[Missing]"], "iv": [sv_iv]})
    return rec


# ---------------------------------------------------------------- clustering one feature


def test_cluster_by_hand():
    # bad rates: a 0.1, b 0.4, c 0.2, d 0.5 -> order a c b d; gaps 0.1, 0.2, 0.1 (a-c the smaller)
    rec = record([("a", 1, 9), ("b", 8, 12), ("c", 6, 24), ("d", 20, 20)], sv_iv=0.05)
    before = {k: (v.copy() if isinstance(v, pd.DataFrame) else v) for k, v in rec.items()}
    up = B([], "y")._cluster_cate_one(rec, 2, 0.0, None)
    assert list(up) == ["woe_table", "iv", "is_monotonic", "n_bins", "categories"]
    wt = up["woe_table"]
    assert list(wt.columns) == COLS
    assert wt["bin_label"].tolist() == ["a | c", "b | d"]
    assert wt["cat_members"].tolist() == [["a", "c"], ["b", "d"]] and wt["cat_value"].isna().all()
    assert wt[["bin", "n", "bad", "good"]].values.tolist() == [[0, 40, 7, 33], [1, 60, 28, 32]]
    assert wt["n"].dtype == np.int64
    eps = 1e-6
    for row, (bad, good) in zip(wt.itertuples(), [(7, 33), (28, 32)]):
        pb, pg = bad / (35 + eps), good / (65 + eps)
        woe = math.log((pb + eps) / (pg + eps))
        assert (row.bad_rate, row.pct_bad, row.pct_good) == (bad / (bad + good), pb, pg)
        assert row.woe == pytest.approx(woe, rel=1e-15) and row.iv == pytest.approx((pb - pg) * woe, rel=1e-15)
    assert up["iv"] == round(float(wt["iv"].sum()) + 0.05, 6)
    assert up["is_monotonic"] is True and up["n_bins"] == 2 and up["categories"] == ["a", "c", "b", "d"]
    for key, value in before.items():  # the record itself is not changed
        if isinstance(value, pd.DataFrame):
            pd.testing.assert_frame_equal(rec[key], value)
        else:
            assert rec[key] == value

    # clustering again continues from the stored members and labels
    rec.update(up)
    again = B([], "y")._cluster_cate_one(rec, 1, 0.0, None)
    assert again["woe_table"]["bin_label"].tolist() == ["a | c | b | d"]
    assert again["woe_table"]["cat_members"].tolist() == [["a", "c", "b", "d"]]
    assert again["categories"] == ["a", "c", "b", "d"] and again["iv"] == 0.05
    assert B([], "y")._cluster_cate_one(rec, 2, 0.0, None) is None


# rows as (category, bad, good); bad rates in quarters and eighths so that ties are exact (eps = 0)
A, B_, C = ("A", 10, 30), ("B", 20, 20), ("C", 30, 10)   # 0.25, 0.5, 0.75, equal gaps


@pytest.mark.parametrize(
    "rows, max_bins, min_bin_size, tol, labels",
    [
        # nothing to merge: None
        ([A, B_, C], 3, 0.0, None, None),
        # the leftmost of two equal gaps merges first; the result is in bad-rate order
        ([C, A, B_], 2, 0.0, None, ["A | B", "C"]),
        # a gap equal to the tolerance still merges; a larger one stops the max-bins rule
        ([A, B_, C], 2, 0.0, 0.25, ["A | B", "C"]),
        ([A, B_, C], 2, 0.0, 0.2, None),
        ([A, B_, C], 1, 0.0, -1.0, None),
        # tolerance 0: only equal bad rates merge; equal rates keep their table order
        ([("P", 2, 6), C, A], 1, 0.0, 0.0, ["P | A", "C"]),
        # a share below min_bin_size takes precedence over max_bins: above 1 everything joins
        ([A, B_, C], 5, 1.5, None, ["A | B | C"]),
        # a share exactly min_bin_size is not too small
        ([("A", 1, 3), ("B", 2, 2), ("C", 3, 1), ("D", 4, 0)], 5, 0.25, None, None),
        # a small bin between two equally distant neighbours joins the left one
        ([("A", 10, 30), ("B", 1, 1), ("C", 30, 10)], 5, 0.1, None, ["A | B", "C"]),
        # two small bins of equal size: the left one first (Z|A then B|C, not A|B)
        ([("Z", 1, 39), ("A", 1, 3), ("B", 2, 2), ("C", 60, 20)], 5, 0.05, None, ["Z | A", "B | C"]),
        # a small bin at an end joins its only neighbour
        ([("A", 1, 1), ("B", 30, 30), ("C", 60, 20)], 5, 0.05, None, ["A | B", "C"]),
    ],
)
def test_cluster_rules(rows, max_bins, min_bin_size, tol, labels):
    up = B([], "y", eps=0.0)._cluster_cate_one(record(rows), max_bins, min_bin_size, tol)
    if labels is None:
        assert up is None
    else:
        assert up["woe_table"]["bin_label"].tolist() == labels
        single = up["woe_table"]["cat_members"].map(len) == 1
        assert (up["woe_table"]["cat_value"][single] == up["woe_table"]["bin_label"][single]).all()


def test_cluster_equal_bad_rates_with_default_eps_order_by_size():
    # big and small both have bad rate 1/2, but bad / (bad + good + eps) is the lower for the smaller
    # category: the order is low, small, big whatever the table order, and small joins big
    rows = [("big", 100, 100), ("small", 1, 1), ("low", 0, 10)]
    up = B([], "y")._cluster_cate_one(record(rows), 2, 0.0, None)
    assert up["woe_table"]["bin_label"].tolist() == ["low", "small | big"]
    assert up["woe_table"]["cat_members"].tolist() == [["low"], ["small", "big"]]
    assert up["categories"] == ["low", "small", "big"]
    assert up["woe_table"][["n", "bad", "good"]].values.tolist() == [[10, 0, 10], [202, 101, 101]]


def test_cluster_members_from_labels_and_tuples():
    rec = record([("x", 1, 9), ("y", 2, 8), ("z", 5, 5)])
    rec["woe_table"]["cat_value"] = ["x", np.nan, np.nan]
    rec["woe_table"]["cat_members"] = [None, None, ("z1", "z2")]
    rec["woe_table"]["bin_label"] = ["x", "why", "z1 | z2"]
    up = B([], "y")._cluster_cate_one(rec, 2, 0.0, None)
    assert up["woe_table"]["cat_members"].tolist() == [["x", "why"], ["z1", "z2"]]
    assert up["woe_table"]["bin_label"].tolist() == ["x | why", "z1 | z2"]
    assert up["woe_table"]["cat_value"].isna().all()


@pytest.mark.parametrize(
    "vr, binner, args, error, match",
    [
        ([], B([], "y"), (5, 0.0, None), TypeError, r"^Argument 'vr' has incorrect type \(expected dict, got list\)$"),
        (record([A, B_]), B([], "y"), ("5", 0.0, None), TypeError, r"expected int, got str"),
        (record([A, B_]), B([], "y"), (5, 0.0, "x"), TypeError,
         r"^Argument 'badrate_tol' has incorrect type \(expected float, got str\)$"),
        ({}, B([], "y"), (5, 0.0, None), KeyError, "woe_table"),
        (record([A, ("E", 0, 0)]), B([], "y", eps=0.0), (5, 0.0, None), ZeroDivisionError, "float division by zero"),
        (record([A, ("N", 0, 5), ("Q", 0, 5)]), B([], "y", eps=0.0), (2, 0.0, None), ValueError, "math domain error"),
        (record([A, B_], sv_iv=0.1) | {"sv_table": pd.DataFrame({"woe": [1.0]})}, B([], "y"), (1, 0.0, None),
         KeyError, "iv"),
    ],
)
def test_cluster_errors(vr, binner, args, error, match):
    with pytest.raises(error, match=match):
        binner._cluster_cate_one(vr, *args)


def test_cluster_short_tables():
    b = B([], "y")
    assert b._cluster_cate_one(record([]), 1, 2.0, None) is None
    assert b._cluster_cate_one(record([A]), 1, 2.0, None) is None


# ---------------------------------------------------------------- categorical refinement


def make_frame(seed=3, n=2000):
    rng = np.random.default_rng(seed)
    grade = rng.choice(list("ABCDEF"), n)
    rate = pd.Series(grade).map(dict(A=0.05, B=0.08, C=0.15, D=0.2, E=0.35, F=0.4)).to_numpy()
    df = pd.DataFrame({
        "grade": grade,
        "city": rng.choice(["north", "south"], n),
        "score": rng.normal(size=n),
        "y": (rng.random(n) < rate).astype(int),
    })
    df.loc[rng.choice(n, 50, replace=False), "grade"] = None
    return df


@pytest.fixture
def binner():
    df = make_frame()
    return B(["score"], "y", cate_feats=["grade", "city"]).fit(df), df


def messages(caplog):
    return [r.getMessage() for r in caplog.records]


def test_refine_cate_clusters_and_logs(binner, caplog, capsys):
    b, df = binner
    old = dict(b._results["grade"])
    caplog.set_level(logging.INFO, logger=LOGGER)
    assert b.refine_cate(max_bins=3) is b
    rec = b._results["grade"]
    assert rec["n_bins"] == 3 and rec["sv_table"] is old["sv_table"] and rec["edges"] == []
    assert sorted(rec["categories"]) == list("ABCDEF") and rec["is_categorical"] is True
    pairs = [sorted(m) for m in rec["woe_table"]["cat_members"]]
    assert pairs == [["A", "B"], ["C", "D"], ["E", "F"]]
    assert rec["woe_table"]["bin_label"].tolist() == [" | ".join(m) for m in rec["woe_table"]["cat_members"]]
    assert messages(caplog) == [
        "[refine_cate] 对 2 个类别特征按坏率聚类 (max_bins=3, min_bin_size=0.0, badrate_tol=None) ...",
        f"  ✓ {'grade':<40} | bins: 6 → 3 | IV={rec['iv']:.4f} | mono=True",
        f"  - {'city':<40} | 2 箱无需聚类",
        "[refine_cate] 完成，2 个类别特征处理完毕",
    ]
    assert capsys.readouterr().out == ""
    final = b.get_final_bins()["grade"]
    assert final["bin_label"].tolist() == rec["woe_table"]["bin_label"].tolist() + ["[Missing]"]


def test_apply_woe_maps_each_category_to_its_cluster(binner):
    b, df = binner
    b.refine_cate(["grade"], 2)
    table = b._results["grade"]["woe_table"]
    cluster_woe = {c: w for members, w in zip(table["cat_members"], table["woe"]) for c in members}
    assert sorted(cluster_woe) == list("ABCDEF") and table["woe"].nunique() == 2
    out = b.apply_woe(df)
    known = df["grade"].notna()
    assert (out.loc[known, "grade_woe"] == df.loc[known, "grade"].map(cluster_woe)).all()
    missing_woe = b._results["grade"]["sv_table"]["woe"].iloc[0]
    assert (out.loc[~known, "grade_woe"] == missing_woe).all()
    # saved and loaded again, the clusters give the same WOE
    again = B([], "y").load_woe_bins(b.get_final_bins())
    pd.testing.assert_series_equal(again.apply_woe(df)["grade_woe"], out["grade_woe"])


def test_refine_cate_twice_and_settings(binner, caplog):
    b, _ = binner
    caplog.set_level(logging.INFO, logger=LOGGER)
    b.refine_cate(["grade", "grade"], 4, 0, 1)
    lines = messages(caplog)
    assert lines[0] == "[refine_cate] 对 2 个类别特征按坏率聚类 (max_bins=4, min_bin_size=0.0, badrate_tol=1.0) ..."
    assert lines[1].startswith("  ✓ grade") and " | bins: 6 → 4 | " in lines[1]
    assert lines[2] == f"  - {'grade':<40} | 4 箱无需聚类"
    assert lines[3] == "[refine_cate] 完成，2 个类别特征处理完毕"


def test_refine_cate_failure_goes_on(binner, caplog, capsys):
    b, _ = binner
    b._results["city"]["woe_table"] = b._results["city"]["woe_table"].drop(columns="n")
    kept = b._results["city"]
    caplog.set_level(logging.INFO, logger=LOGGER)
    b.refine_cate(["city", "grade"], 2)
    lines = messages(caplog)
    assert lines[1] == "  ✗ city: 类别聚类失败 — 'n'" and lines[2].startswith("  ✓ grade")
    assert lines[3] == "[refine_cate] 完成，2 个类别特征处理完毕"
    assert capsys.readouterr().out.endswith("KeyError: 'n'\n\n") and b._results["city"] is kept


@pytest.mark.parametrize(
    "features, lines",
    [
        (None, []),
        (["score"], ["[refine_cate] 跳过 1 个非类别特征（仅适用类别特征）"]),
        ([], []),
    ],
)
def test_refine_cate_nothing_to_cluster(caplog, features, lines):
    df = make_frame()
    b = B(["score"], "y").fit(df)
    caplog.set_level(logging.INFO, logger=LOGGER)
    assert b.refine_cate(features) is b
    assert messages(caplog) == lines + ["[refine_cate] 无类别特征可聚类（需先 fit 含 cate_feats 的特征）"]


@pytest.mark.parametrize(
    "fit, kwargs, error, message, lines",
    [
        (False, {"max_bins": 0}, RuntimeError, "请先调用 fit() 或 load_woe_bins() 进行初始化", []),
        (True, {"max_bins": 0}, ValueError, "max_bins 必须 ≥ 1，收到: 0", []),
        (True, {"max_bins": 0.5}, ValueError, "max_bins 必须 ≥ 1，收到: 0", []),
        (True, {"features": {"grade"}}, TypeError,
         "Argument 'features' has incorrect type (expected list, got set)", []),
        (True, {"min_bin_size": "x"}, TypeError,
         "Argument 'min_bin_size' has incorrect type (expected float, got str)", []),
        (True, {"features": ["grade", "zip", "score", "x9"]}, ValueError,
         "以下特征尚未拟合，无法做类别聚类: ['zip', 'x9']", ["[refine_cate] 跳过 1 个非类别特征（仅适用类别特征）"]),
    ],
)
def test_refine_cate_errors_change_nothing(binner, caplog, fit, kwargs, error, message, lines):
    b, _ = binner
    if not fit:
        b = B(["score"], "y")
    before = {f: dict(r) for f, r in b._results.items()}
    caplog.set_level(logging.INFO, logger=LOGGER)
    with pytest.raises(error) as err:
        b.refine_cate(**kwargs)
    assert str(err.value) == message
    assert messages(caplog) == lines and {f: dict(r) for f, r in b._results.items()} == before
