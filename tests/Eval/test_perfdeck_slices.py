"""Model_Perfdeck slice wrappers, multi_dim_eval and EvaluationPipeline: each slice's result equals the
evaluation run on those rows, tags name the slice, and the workbench always gets its frame back."""
import logging

import numpy as np
import pandas as pd
import pytest

from Velmora.Eval import Perfdeck as pdk

Deck = pdk.Model_Perfdeck


def frame(n=600, seed=2):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n)
    p = 1 / (1 + np.exp(-(x - 1)))
    df = pd.DataFrame({"y": (rng.random(n) < p).astype(int), "y2": (rng.random(n) < p).astype(float),
                       "b": p, "c1": p + rng.normal(0, 0.2, n) + 0.3})
    df["seg"] = np.where(np.arange(n) % 3 == 0, "A", "B")
    df["sample_ind_fnl"] = np.repeat(["train", "oot"], [n // 2, n - n // 2])
    return df


def counting(d):
    """An evaluation that records what it saw in the workbench and returns a one-row summary."""
    seen = []

    def evaluate(**kw):
        seen.append((len(d.data), d.dep, kw))
        return pd.DataFrame({"n": [len(d.data)], "bad": [d.data[d.dep].mean()]})
    evaluate.seen = seen
    return evaluate


# --- the three wrappers -----------------------------------------------------------------------------

def test_subset_wrapper_equals_evaluation_on_each_subset(caplog):
    df = frame()
    d = Deck(df, "y", ["c1"], base_score="b")
    conditions = {"all": "", "A": "seg == 'A'", "tiny": "index < 10", "eleven": "index < 11"}
    with caplog.at_level(logging.INFO, logger="Velmora.Eval.Perfdeck"):
        t = d.multi_subset_wrapper(condition_dict=conditions)
    expected = pd.concat([Deck(df.query(q) if q else df, "y", ["c1"], base_score="b").model_perf_compare()
                          .assign(eval_subset=name) for name, q in conditions.items() if name != "tiny"])
    pd.testing.assert_frame_equal(t, expected)
    # The deck's own records: the plotting library may log a font look-up beside them.
    assert [r.getMessage() for r in caplog.records if r.name == "Velmora.Eval.Perfdeck"] == [
        f"INFO:: Multi_Subset_Eval: Running Subset {name}" for name in conditions]
    # The frame is back in content (a copy taken on entry).
    pd.testing.assert_frame_equal(d.data, df)


def test_subset_wrapper_placeholder_and_pass_through():
    d = Deck(frame(), "y", [])
    ev = counting(d)
    t = d.multi_subset_wrapper({"a": "index < 5", "b": "index < 8"}, "sub", ev, 10, extra=1)
    assert t.to_dict("list") == {"sub": ["b"]} and ev.seen == []
    # An empty condition dict names no subset: the tag column without rows.
    assert d.multi_subset_wrapper({}, "sub", ev).to_dict("list") == {"sub": []} and ev.seen == []
    d.multi_subset_wrapper({"a": ""}, func=ev, extra=1)
    assert ev.seen == [(600, "y", {"extra": 1})]
    # Results that are None or empty are dropped.
    assert d.multi_subset_wrapper({"a": ""}, func=lambda: None).to_dict("list") == {"eval_subset": ["a"]}


def test_ylabel_wrapper_swaps_the_label():
    df = frame()
    df.loc[:99, "y2"] = np.nan
    df["gone"] = np.nan
    d = Deck(df, "y", [])
    ev = counting(d)
    t = d.multi_ylabel_wrapper(["y2", "gone", "y"], eval_func=ev)
    assert [s[:2] for s in ev.seen] == [(500, "y2"), (600, "y")]
    assert t.eval_ylabel.tolist() == ["y2", "y"] and t.bad.iloc[0] == df.y2.mean()
    assert d.dep == "y" and d.multi_ylabel_wrapper(["gone"], eval_func=ev).shape == (0, 0)


@pytest.mark.parametrize("values", [
    [1, 2, 2.0, 1],                                  # numbers select their own rows
    ["O'Brien", "x", "O'Brien", "x"],                # a quote inside a value
    ["p", np.nan, "p", np.nan],                      # missing values form one group
])
def test_group_wrapper_selects_each_value(values):
    df = frame(400)
    df["grp"] = np.resize(values, len(df))
    df["grp"] = df["grp"].astype(object if isinstance(values[0], str) else float)
    d = Deck(df, "y", ["c1"], base_score="b")
    t = d.multi_group_wrapper("grp")
    groups = df.groupby("grp", dropna=False)
    assert len(t) == 2 * groups.ngroups
    for value, rows in groups:
        mine = t[t.group_name.isna()] if pd.isna(value) else t[t.group_name == value]
        expected = Deck(rows, "y", ["c1"], base_score="b").model_perf_compare().assign(group_name=value)
        pd.testing.assert_frame_equal(mine, expected)


@pytest.mark.parametrize("dtype, is_label", [
    # Texts from lists: pandas 3 keeps them in its "str" dtype, whose missing cell is NaN (the group
    # was labelled nan there); pandas 2 keeps None in a column of objects. Both label it None.
    (None, lambda v: v is None),
    (object, lambda v: v is None),
    # pandas' nullable text keeps its own missing value (NaN on pandas 2, <NA> on pandas 3), never None.
    ("string", lambda v: v is not None and pd.isna(v)),
])
def test_group_wrapper_labels_a_missing_text_as_a_column_of_objects_does(dtype, is_label):
    df = frame(300)
    texts = [["b", None, "a"][i % 3] for i in range(len(df))]
    df["grp"] = texts if dtype is None else pd.Series(texts, dtype=dtype, index=df.index)
    d = Deck(df, "y", ["c1"], base_score="b")
    t = d.multi_group_wrapper("grp")
    labels = t.group_name.drop_duplicates().tolist()
    assert len(labels) == 3 and {v for v in labels if isinstance(v, str)} == {"a", "b"}
    assert sum(is_label(v) for v in labels) == 1
    rows = df[df.grp.isna()]
    expected = Deck(rows, "y", ["c1"], base_score="b").model_perf_compare()
    pd.testing.assert_frame_equal(t[t.group_name.isna()].drop(columns="group_name"), expected)
    if dtype is None:
        # The same groups, in the same order, as the column of objects gives.
        objects = df.assign(grp=pd.Series(texts, dtype=object, index=df.index))
        pd.testing.assert_frame_equal(t, Deck(objects, "y", ["c1"], base_score="b").multi_group_wrapper("grp"))


def test_group_wrapper_takes_the_missing_rows_as_one_group_whatever_they_hold():
    # None, NaN and pd.NA each made a group of all the missing rows: the same rows evaluated three times.
    df = frame(300)
    df["grp"] = pd.Series([["p", None, np.nan, pd.NA][i % 4] for i in range(len(df))], dtype=object, index=df.index)
    d = Deck(df, "y", ["c1"], base_score="b")
    ev = counting(d)
    t = d.multi_group_wrapper("grp", group_eval_func=ev)
    assert sorted(n for n, _, _ in ev.seen) == [75, 225]
    assert len(t) == 2 and t["group_name"].isna().sum() == 1 and (t["group_name"] == "p").sum() == 1


def test_group_wrapper_runs_the_groups_in_the_order_they_first_appear():
    # The order came from a set of the values: texts hash at random in every interpreter, so the same call
    # gave its rows in another order from one run to the next.
    df = frame(600)
    names = [f"segment {k}" for k in (7, 3, 11, 0, 5, 9, 1, 10, 4, 8, 2, 6)]
    df["grp"] = pd.Series(np.resize(names, len(df)), dtype=object, index=df.index)
    df.loc[df.index[5::50], "grp"] = None
    t = Deck(df, "y", ["c1"], base_score="b").multi_group_wrapper("grp", min_subset_size=0)
    assert t["group_name"].drop_duplicates().tolist() == names[:5] + [None] + names[6:] + [names[5]]


def test_group_wrapper_without_column_and_threshold():
    df = frame(40)
    d = Deck(df, "y", [])
    ev = counting(d)
    assert d.multi_group_wrapper(group_eval_func=ev, x=2) is not None and ev.seen == [(40, "y", {"x": 2})]
    assert d.multi_group_wrapper().shape == (0, 0)
    df["g"] = ["a"] * 10 + ["b"] * 11 + ["c"] * 19
    t = d.multi_group_wrapper("g", group_eval_func=ev, min_subset_size=10.9)
    assert sorted(t.group_name) == ["b", "c"]


@pytest.mark.parametrize("call", [
    lambda d, f: d.multi_subset_wrapper({"A": "seg == 'A'"}, func=f),
    lambda d, f: d.multi_ylabel_wrapper(["y2"], eval_func=f),
    lambda d, f: d.multi_group_wrapper("seg", group_eval_func=f),
])
def test_wrappers_restore_the_workbench_after_a_failure(call):
    df = frame()
    d = Deck(df, "y", [])

    def failing(**kw):
        raise RuntimeError("boom")
    with pytest.raises(RuntimeError, match="boom"):
        call(d, failing)
    assert d.dep == "y" and d.data.equals(df)


@pytest.mark.parametrize("method, kw, message", [
    ("multi_subset_wrapper", {"condition_dict": [("a", "")]}, "Argument 'condition_dict' has incorrect type"),
    ("multi_subset_wrapper", {"subset_var_name": 1}, "Argument 'subset_var_name' has incorrect type"),
    ("multi_ylabel_wrapper", {"ylabels": {"y"}}, "Argument 'ylabels' has incorrect type"),
    ("multi_group_wrapper", {"group_name": 3}, "Argument 'group_name' has incorrect type"),
    ("multi_group_wrapper", {"group_name": "seg", "min_subset_size": "10"},
     "Argument 'min_subset_size' has incorrect type"),
    ("multi_dim_eval", {"grp_namelist": "seg"}, "Argument 'grp_namelist' has incorrect type"),
    ("multi_dim_eval", {"value_name": None}, "Argument 'value_name' has incorrect type"),
])
def test_wrapper_type_errors(method, kw, message):
    with pytest.raises(TypeError, match=f"^{message}"):
        getattr(Deck(frame(50), "y", []), method)(**kw)


def test_fallback_types():
    d = Deck(frame(50), "y", [])
    d.eval_ylabels = ("y",)
    with pytest.raises(TypeError, match="^Expected list, got tuple$"):
        d.multi_ylabel_wrapper()


# --- multi_dim_eval -----------------------------------------------------------------------------------

def test_multi_dim_eval_merges_group_values():
    df = frame()
    d = Deck(df, "y", ["c1"], base_score="b")
    t = d.multi_dim_eval({"all": "", "A": "seg == 'A'"}, ["y", "y2"], ["sample_ind_fnl", "seg"], min_data_size=50)
    assert list(t.columns[-5:]) == ["score_name", "eval_ylabel", "eval_subset", "group_name", "group_value"]
    assert "seg" not in t and "sample_ind_fnl" not in t
    # One row per group column x subset x label x score x group value.
    assert len(t) == 2 * 2 * 2 * 2 * 2 - 2 * 2 * 1   # the A subset has a single seg value
    row = t[(t.group_name == "seg") & (t.eval_subset == "all") & (t.eval_ylabel == "y2") & (t.score_name == "c1")
            & (t.group_value == "B")]
    ref = Deck(df, "y2", ["c1"], base_score="b").model_perf_compare(grp_name="seg", min_data_size=50)
    assert row.AUC.tolist() == ref[(ref.seg == "B") & (ref.score_name == "c1")].AUC.tolist()


def test_multi_dim_eval_plain_function_and_keywords():
    d = Deck(frame(), "y", [])
    ev = counting(d)
    t = d.multi_dim_eval({"all": "", "few": "index < 20"}, ["y"], ["g1", "g2"], eval_func=ev, min_subset_size=19,
                         extra=True)
    assert "group_value" not in t and t.group_name.tolist() == ["g1", "g1", "g2", "g2"]
    assert ev.seen[1] == (20, "y", {"extra": True})
    with pytest.raises(TypeError, match="multiple values for keyword argument 'func'"):
        d.multi_dim_eval({"all": ""}, ["y"], ["g"], eval_func=ev, func=print)


# --- EvaluationPipeline -------------------------------------------------------------------------------

def test_pipeline_chains_group_and_subset_steps():
    df = frame(800)
    d = Deck(df, "y", ["c1"], base_score="b")
    conditions = {"Overall": "", "A": "seg == 'A'"}
    pipe = d.pipe().group_by("sample_ind_fnl").subset_by(conditions)
    assert pipe.steps == [
        {"type": "group", "group_name": "sample_ind_fnl", "group_var_name": "sample_ind_fnl", "min_size": 100},
        {"type": "subset", "condition_dict": conditions, "subset_var_name": "eval_subset", "min_size": 100}]
    t = pipe.apply(d.get_gains_summary, withSummary=False)
    pieces = []
    for sample in ["train", "oot"]:
        for name, q in conditions.items():
            rows = df[df.sample_ind_fnl == sample]
            rows = rows.query(q) if q else rows
            pieces.append(d.get_gains_summary(data=rows, withSummary=False)
                          .assign(sample_ind_fnl=sample, eval_subset=name))
    pd.testing.assert_frame_equal(t, pd.concat(pieces, ignore_index=True))
    assert d.data is df


def test_pipeline_min_size_and_missing_group_values():
    df = frame(400)
    df["g"] = ["a"] * 100 + ["b"] * 99 + [np.nan] * 201
    d = Deck(df, "y", [])
    ev = counting(d)
    t = d.pipe().group_by("g").apply(ev)
    assert t.g.tolist() == ["a"] and [s[0] for s in ev.seen] == [100]
    assert d.pipe().group_by("g", min_size=500).apply(ev).shape == (0, 0)


def test_pipeline_failed_slice_is_logged_and_left_empty(caplog):
    df = frame()
    d = Deck(df, "y", [])

    def sometimes(current_data, scale=1):
        assert d.data is current_data
        if (current_data.seg == "B").all():
            raise ValueError("no good")
        return pd.DataFrame({"n": [len(current_data) * scale]})
    with caplog.at_level(logging.WARNING, logger="Velmora.Eval.Perfdeck"):
        t = d.pipe().subset_by({"all": ""}).group_by("seg", group_var_name="seg_tag").apply(sometimes, scale=2)
    assert t.to_dict("list") == {"n": [400], "eval_subset": ["all"], "seg_tag": ["A"]}
    assert [(r.levelname, r.getMessage()) for r in caplog.records] == [
        ("WARNING", "Error in group {'eval_subset': 'all', 'seg_tag': 'B'}: no good")]
    assert d.data is df


def test_pipeline_restores_the_frame_on_interrupt():
    df = frame(200)
    d = Deck(df, "y", [])

    def interrupted():
        raise KeyboardInterrupt
    with pytest.raises(KeyboardInterrupt):
        d.pipe().group_by("seg", min_size=1).apply(interrupted)
    assert d.data is df


def test_pipeline_dict_results():
    df = frame(300)
    d = Deck(df, "y", [])

    def tables(current_data):
        if (current_data.seg == "B").all():
            return {"x": None, "y": pd.DataFrame()}
        return {"x": pd.DataFrame({"v": [1, 2]}), "y": pd.DataFrame({"w": [3]})}
    out = d.pipe().group_by("seg", min_size=1).apply(tables)
    assert list(out) == ["x", "y"]
    # An empty slice table keeps only its tags.
    pd.testing.assert_frame_equal(out["x"], pd.DataFrame({"v": [1, 2, np.nan], "seg": ["A", "A", "B"]}))
    pd.testing.assert_frame_equal(out["y"], pd.DataFrame({"w": [3, np.nan], "seg": ["A", "B"]}))


def test_pipeline_without_steps_and_with_its_own_frame():
    df = frame(300)
    d = Deck(df, "y", [])
    t = d.pipe().apply(lambda: pd.DataFrame({"n": [len(d.data)]}, index=[7]))
    assert t.to_dict("index") == {7: {"n": 300}}
    part = df.iloc[:150]
    assert d.pipe(part).apply(lambda: pd.DataFrame({"n": [len(d.data)]})).n.tolist() == [150]
    # A tag named like a result column overwrites it where it stands.
    t = d.pipe().group_by("seg", min_size=1).apply(lambda: pd.DataFrame({"seg": ["?"], "n": [1]}))
    assert list(t.columns) == ["seg", "n"] and sorted(t.seg) == ["A", "B"]


def test_signatures():
    import inspect
    d = Deck(frame(50), "y", [])
    sigs = {name: str(inspect.signature(getattr(d, name))) for name in [
        "get_gains_summary", "get_cust_metric_summary", "get_cross_risk_summary", "multi_subset_wrapper",
        "multi_ylabel_wrapper", "multi_group_wrapper", "multi_dim_eval", "pipe"]}
    assert sigs == {
        "get_gains_summary": "(data=None, grp_name=None, disp=True, grp_disp_metric=None, grp_nbins=5, "
                             "withSummary=True, add_func=None, sync_range=True, spec_values=[], "
                             "include_missing=False, fillna=None)",
        "get_cust_metric_summary": "(eval_metrics=None, metric_agg_func='mean', withSummary=True, spec_values=[])",
        "get_cross_risk_summary": "(cross_agg_dict=None, nbins=5, equal_freq=None, disp=True, spec_values=[])",
        "multi_subset_wrapper": "(condition_dict=None, subset_var_name='eval_subset', func=None, "
                                "min_subset_size=10, **kwargs)",
        "multi_ylabel_wrapper": "(ylabels=None, ylabel_var_name='eval_ylabel', eval_func=None, **kwargs)",
        "multi_group_wrapper": "(group_name=None, group_var_name='group_name', group_eval_func=None, "
                               "min_subset_size=10, **kwargs)",
        "multi_dim_eval": "(condition_dict=None, eval_ylabels=None, grp_namelist=None, eval_func=None, "
                          "subset_var_name='eval_subset', ylabel_var_name='eval_ylabel', var_name='group_name', "
                          "value_name='group_value', **kwargs)",
        "pipe": "(data=None)"}
    p = d.pipe()
    assert type(p) is pdk.EvaluationPipeline and p.m_eval is d and p.original_data is d.data
    assert str(inspect.signature(p.apply)) == "(func, **kwargs)"
    assert str(inspect.signature(p.group_by)) == "(group_name, min_size=100, group_var_name=None)"
    assert str(inspect.signature(p.subset_by)) == "(condition_dict, name='eval_subset', min_size=100)"
    assert list(vars(p)) == ["m_eval", "original_data", "steps", "_expected_columns", "_expected_dict_keys"]
    assert p.group_by("seg") is p and p.subset_by({}) is p


@pytest.mark.parametrize("rows, steps, n", [
    # The first slice (seg A) fails before any dict result is seen.
    (slice(None), lambda p: p.group_by("seg", min_size=1), 200),
    # The first sample (oot) has no rows in the subset, so its level is left empty.
    (slice(None, None, -1),
     lambda p: p.group_by("sample_ind_fnl", min_size=1).subset_by({"big": "index < 150"}, min_size=10), 150),
])
def test_pipeline_dict_results_after_an_empty_first_slice(rows, steps, n):
    df = frame(300)
    d = Deck(df.iloc[rows], "y", [])

    def tables(current_data):
        if (current_data.seg == "A").all():
            raise ValueError("no good")
        return {"k": pd.DataFrame({"n": [len(current_data)]})}
    out = steps(d.pipe()).apply(tables)
    assert list(out) == ["k"] and out["k"].n.tolist() == [n]


@pytest.mark.filterwarnings("ignore::UserWarning", "ignore::RuntimeWarning")
@pytest.mark.parametrize("call", ["get_gains_summary", "model_perf_compare", "pipeline group_by"])
@pytest.mark.parametrize("given", [False, True], ids=["the workbench's frame", "data given"])
@pytest.mark.parametrize("kind", ["bool[pyarrow]", "boolean"])
def test_a_group_of_arrow_or_nullable_bools_is_keyed_as_numpys_bools(call, given, kind, monkeypatch):
    # The workbench read its frame's Arrow bools as the floats they hold: the group tables and slices were
    # keyed 0.0 and 1.0 where numpy's bools key them False and True (pandas' nullable bools: keys of the
    # dtype boolean).
    if kind == "bool[pyarrow]":
        pytest.importorskip("pyarrow")
    import matplotlib.pyplot as plt
    monkeypatch.setattr("IPython.display.display", lambda *a, **k: None)
    df = frame()
    flags = pd.Series(np.arange(len(df)) % 3 == 0)
    held, plain = df.assign(g=flags.astype(kind)), df.assign(g=flags)
    calls = {
        "get_gains_summary": lambda d, data: d.get_gains_summary(data=data, grp_name="g", grp_nbins=3),
        "model_perf_compare": lambda d, data: d.model_perf_compare(data=data, grp_name="g", dist_bins=4,
                                                                   pct_bins=4, min_data_size=10),
        "pipeline group_by": lambda d, data: d.pipe(data).group_by("g", min_size=10).apply(
            lambda current_data: pd.DataFrame({"n": [len(current_data)]})),
    }

    def outcome(frame_):
        d = Deck(df if given else frame_, "y", ["c1"], base_score="b", min_data_size=10)
        try:
            return calls[call](d, frame_ if given else None)
        finally:
            plt.close("all")
    got, want = outcome(held), outcome(plain)
    assert [repr(v) for v in got["g"]] == [repr(v) for v in want["g"]]
    pd.testing.assert_frame_equal(got, want, check_exact=True)
    assert held["g"].dtype == kind
