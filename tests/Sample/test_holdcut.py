import copy
import inspect
import math
import pickle
import re
import subprocess
import sys
import typing

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

from Velmora.Core import utils
from Velmora.Eval.Gainsmith import PerformanceEvaluator
from Velmora.Sample import Holdcut as hc
from Velmora.Sample.Holdcut import Holdcutter, SampleBalancer, StratifiedSampler, select_sample_seed



def arg_pattern(arg, expected, got):
    return "^" + re.escape(f"Argument '{arg}' has incorrect type (expected {expected}, got {got})") + "$"


class Text(str):
    pass


@pytest.fixture
def xy():
    """200 rows, 40 bads, index labels 1000.. so that positions and labels differ."""
    rng = np.random.default_rng(7)
    X = pd.DataFrame({"a": rng.normal(size=200), "b": rng.normal(size=200)}, index=np.arange(1000, 1200))
    y = pd.Series(np.r_[np.ones(40, int), np.zeros(160, int)], index=X.index, name="target")
    return X, y


@pytest.fixture
def master():
    """100 in-time rows, 40 out-of-time rows and 6 rows of other split values; a score and two features."""
    rng = np.random.default_rng(11)
    n = 146
    df = pd.DataFrame({"x1": rng.normal(size=n), "x2": rng.normal(size=n)})
    df["target"] = ((df["x1"] + rng.normal(size=n)) > 0.8).astype(int)
    df["score"] = 1 / (1 + np.exp(-df["x1"]))
    df["split"] = [1] * 100 + [2] * 40 + [0, 3, np.nan, 0, 3, np.nan]
    return df


# ---- module --------------------------------------------------------------------------------

def test_module_namespace():
    public = [n for n in vars(hc) if not n.startswith("__")]
    assert public == ["pd", "np", "Union", "Optional", "List", "Dict", "Any", "Tuple", "train_test_split",
                      "PerformanceEvaluator", "get_feature_names", "select_sample_seed", "Holdcutter",
                      "StratifiedSampler", "SampleBalancer"]
    assert hc.__doc__.startswith("Sampling classes for credit modeling.")
    assert hc.pd is pd and hc.np is np and hc.train_test_split is train_test_split
    for name in ["Union", "Optional", "List", "Dict", "Any", "Tuple"]:
        assert getattr(hc, name) is getattr(typing, name)
    assert hc.PerformanceEvaluator is PerformanceEvaluator and hc.get_feature_names is utils.get_feature_names
    for cls in [Holdcutter, StratifiedSampler, SampleBalancer]:
        assert cls.__bases__ == (object,) and cls.__module__ == "Velmora.Sample.Holdcut"


def test_loading_changes_nothing_process_wide():
    # The gains module (and the binning engine under it) load first: their settings are theirs.
    code = (
        "import logging, warnings, pandas as pd, sys\n"
        "import Velmora.Eval.Gainsmith, Velmora.Core.utils\n"
        "def state():\n"
        "    root = logging.getLogger()\n"
        "    return (root.level, list(root.handlers), list(warnings.filters),\n"
        "            pd.get_option('mode.chained_assignment'), pd.get_option('future.no_silent_downcasting'))\n"
        "before = state()\n"
        "import Velmora.Sample.Holdcut\n"
        "assert state() == before\n"
        "assert 'tqdm' not in sys.modules and 'imblearn' not in sys.modules\n")
    subprocess.run([sys.executable, "-c", code], check=True)


def test_signatures():
    assert str(inspect.signature(Holdcutter)) == "(test_size=0.3, random_state=None, stratify=True)"
    assert str(inspect.signature(Holdcutter.split)) == "(self, X, y, test_size=None, stratify=None)"
    assert str(inspect.signature(Holdcutter.split_df)) == "(self, df, target, exclude_cols=None, test_size=None)"
    assert str(inspect.signature(select_sample_seed)) == (
        "(master_df, oot_split_col, model, tgt_name, seed_range=(3000, 3050), ins_prop=0.7)")
    assert str(inspect.signature(StratifiedSampler)) == "(target_rate=None, random_state=None)"
    assert str(inspect.signature(StratifiedSampler.sample)) == "(self, df, target, n_samples=None, sample_frac=None)"
    assert str(inspect.signature(StratifiedSampler.balance)) == "(self, df, target, method='undersample')"
    for name in ["_undersample", "_oversample", "_smote"]:
        assert str(inspect.signature(getattr(StratifiedSampler, name))) == "(self, df, target)"
    assert str(inspect.signature(SampleBalancer)) == "(method='random', target_ratio=None, random_state=None)"
    for name in ["fit_resample", "_random_undersample", "_nearmiss", "_tomek_links", "_edited_nn"]:
        assert str(inspect.signature(getattr(SampleBalancer, name))) == "(self, X, y)"


@pytest.mark.parametrize("obj", [Holdcutter(0.25, 5, False), StratifiedSampler(0.2, 3),
                                 SampleBalancer("tomek", 0.5, 9)])
def test_instances_pickle_and_copy(obj):
    for twin in [pickle.loads(pickle.dumps(obj)), copy.copy(obj)]:
        assert type(twin) is type(obj) and vars(twin) == vars(obj)
    assert pickle.loads(pickle.dumps(select_sample_seed)) is select_sample_seed


# ---- Holdcutter ----------------------------------------------------------------------------

@pytest.mark.parametrize("args, expected", [
    ((), {"test_size": 0.3, "random_state": None, "stratify": True}),
    ((1, 3.9, "x"), {"test_size": 1.0, "random_state": 3, "stratify": True}),
    ((0.2, np.int64(5), 0), {"test_size": 0.2, "random_state": 5, "stratify": False}),
    ((np.float32(0.5), -2.7, []), {"test_size": 0.5, "random_state": -2, "stratify": False}),
])
def test_holdcutter_constructor_converts(args, expected):
    h = Holdcutter(*args)
    assert vars(h) == {**expected, "train_index_": None, "test_index_": None}
    assert type(h.test_size) is float and type(h.stratify) is bool
    assert h.random_state is None or type(h.random_state) is int


def test_holdcutter_constructor_refusals():
    with pytest.raises(TypeError, match=arg_pattern("random_state", "int", "str")):
        Holdcutter(random_state="1")
    with pytest.raises(TypeError, match="must be real number, not str"):
        Holdcutter("0.3")


@pytest.mark.parametrize("attr, given, stratified", [
    (True, None, True), (True, False, False), (False, None, False), (False, True, True), (True, True, True)])
def test_split_stratify_flag(xy, attr, given, stratified):
    X, y = xy
    parts = Holdcutter(random_state=3, stratify=attr).split(X, y, stratify=given)
    expected = train_test_split(X, y, test_size=0.3, random_state=3, stratify=y if stratified else None)
    assert type(parts) is tuple and len(parts) == 4
    for got, want in zip(parts, expected):
        pd.testing.assert_index_equal(got.index, want.index)
    assert len(parts[1]) == 60 and len(parts[0]) == 140
    if stratified:
        assert parts[3].sum() == 12 and parts[2].sum() == 28


def test_split_keeps_labels_and_types(xy):
    X, y = xy
    X_train, X_test, y_train, y_test = Holdcutter(0.25, random_state=1).split(X, y)
    pd.testing.assert_index_equal(X_train.index, y_train.index)
    assert sorted(X_train.index.tolist() + X_test.index.tolist()) == X.index.tolist()
    pd.testing.assert_frame_equal(X_test, X.loc[X_test.index])
    a_train, a_test, b_train, b_test = Holdcutter(0.25, random_state=1).split(X.to_numpy(), y.to_numpy())
    assert isinstance(a_train, np.ndarray) and a_test.shape == (50, 2) and b_test.sum() == 10
    np.testing.assert_array_equal(a_train, X_train.to_numpy())


def test_split_single_class_target_is_a_plain_split(xy):
    X, _ = xy
    y = pd.Series(0, index=X.index)
    parts = Holdcutter(random_state=4).split(X, y)
    plain = train_test_split(X, y, test_size=0.3, random_state=4)
    pd.testing.assert_index_equal(parts[1].index, plain[1].index)


def test_split_refusals_and_library_errors(xy):
    X, y = xy
    h = Holdcutter()
    with pytest.raises(TypeError, match=arg_pattern("stratify", "bool", "int")):
        h.split(X, y, stratify=1)
    with pytest.raises(TypeError, match=arg_pattern("test_size", "float", "str")):
        h.split(X, y, test_size="0.2")
    with pytest.raises(ValueError):
        h.split(X, y, test_size=1)  # reaches the library as 1.0
    with pytest.raises(ValueError):
        h.split(X, y, test_size=20)
    h.stratify = "yes"
    with pytest.raises(TypeError, match="^Expected bool, got str$"):
        h.split(X, y)
    h.split(X, y, stratify=False)  # the argument wins over the bad attribute


def test_split_reads_settings_afresh_and_reproduces(xy):
    X, y = xy
    a, b = Holdcutter(random_state=8), Holdcutter(random_state=8)
    first, second = a.split(X, y), b.split(X, y)
    for p, q in zip(first, second):
        pd.testing.assert_index_equal(p.index, q.index)
    a.test_size = 0.5
    assert len(a.split(X, y)[1]) == 100
    free = Holdcutter()
    draws = {tuple(free.split(X, y)[1].index) for _ in range(3)}
    assert len(draws) == 3
    assert a.train_index_ is None and a.test_index_ is None


@pytest.fixture
def wide():
    rng = np.random.default_rng(3)
    n = 60
    return pd.DataFrame({"id": np.arange(n), "date": ["2024-01"] * n, "x1": rng.normal(size=n),
                         "target": [1] * 20 + [0] * 40, "x2": rng.normal(size=n)}, index=np.arange(n)[::-1])


@pytest.mark.parametrize("exclude, columns", [
    (["id", "date"], ["x1", "x2", "target"]),
    (["id", "date", "target", "missing"], ["x1", "x2", "target"]),
    ([], ["id", "date", "x1", "x2", "target"]),
    (None, ["id", "date", "x1", "x2", "target"]),
])
def test_split_df_columns_rows_and_shares(wide, exclude, columns):
    before = wide.copy()
    given = None if exclude is None else list(exclude)
    train, test = Holdcutter(random_state=2).split_df(wide, "target", exclude_cols=given)
    assert list(train.columns) == columns and list(test.columns) == columns
    assert len(test) == 18 and len(train) == 42
    assert test["target"].sum() == 6 and train["target"].sum() == 14  # stratified
    pd.testing.assert_frame_equal(pd.concat([train, test]).sort_index(), wide.loc[:, columns].sort_index())
    pd.testing.assert_frame_equal(wide, before)
    assert given == exclude  # the caller's list is not extended


def test_split_df_matches_the_library_and_reproduces(wide):
    train, test = Holdcutter(0.25, random_state=6, stratify=False).split_df(wide, "target", ["id"])
    X = wide[["date", "x1", "x2"]]
    X_train, X_test, _, _ = train_test_split(X, wide["target"], test_size=0.25, random_state=6)
    pd.testing.assert_index_equal(train.index, X_train.index)
    again = Holdcutter(0.25, random_state=6, stratify=False).split_df(wide, "target", ["id"])
    pd.testing.assert_frame_equal(again[1], test)
    assert len(Holdcutter(random_state=6).split_df(wide, "target", test_size=0.5)[1]) == 30


def test_split_df_refusals(wide):
    h = Holdcutter()
    with pytest.raises(TypeError, match=arg_pattern("exclude_cols", "list", "set")):
        h.split_df(wide, "target", {"id"})
    with pytest.raises(TypeError, match=arg_pattern("target", "str", "Text")):
        h.split_df(wide, Text("target"))
    with pytest.raises(TypeError, match=arg_pattern("test_size", "float", "str")):
        h.split_df(wide, "target", test_size="x")
    with pytest.raises(KeyError):
        h.split_df(wide, "bad")


def _labelled(labels):
    labels = list(labels)
    return pd.DataFrame({"x": np.arange(float(len(labels))), "target": pd.Series(labels, dtype=object)
                         if any(isinstance(v, str) for v in labels) else labels})


# What keeps train_test_split from cutting a frame is told with the names of the call.
@pytest.mark.parametrize("df, kwargs, error, message", [
    (_labelled([0, 1] * 10)[:1], {}, ValueError, "df has 1 row: test_size 0.3 leaves no row for the training part"),
    (_labelled([0, 1] * 10)[:0], {}, ValueError, "df has 0 rows: test_size 0.3 leaves no row for the training part"),
    (_labelled([0, 1] * 10), {"test_size": 0.99}, ValueError,
     "df has 20 rows: test_size 0.99 leaves no row for the training part"),
    (_labelled([0, 1, 0]), {}, ValueError,
     "target column 'target' has only 1 row labelled 1: a stratified split needs at least 2 rows of each label"),
    (_labelled([0, 1] * 10), {"test_size": 0.01}, ValueError,
     "test_size 0.01 gives a test part of 1 row, fewer than the 2 labels of target column 'target' "
     "that a stratified split puts in each part"),
    (_labelled([0, "1"] * 10), {}, TypeError,
     "target column 'target' holds labels of different types, which a stratified split cannot sort"),
    (_labelled([0, 1, None, 1] * 5), {}, ValueError,
     "target column 'target' holds missing values: a stratified split needs a label in every row"),
])
def test_split_df_names_what_keeps_it_from_cutting(df, kwargs, error, message):
    with pytest.raises(Exception) as err:
        Holdcutter(random_state=0).split_df(df, "target", **kwargs)
    assert type(err.value) is error and str(err.value) == message


@pytest.mark.parametrize("name", ["id", None])
def test_split_parts_carry_a_plain_index_on_every_pandas(name):
    # Two rows of six go to the test part: pandas 3 gives their evenly spaced labels a
    # RangeIndex where pandas 2 gives an Index; every line now gives the Index.
    df = pd.DataFrame({"x": np.arange(6) * 0.5, "target": [0, 1] * 3}, index=pd.RangeIndex(6, name=name))
    splitter = Holdcutter(0.3, random_state=4, stratify=False)
    reference = train_test_split(df[["x"]], df["target"], test_size=0.3, random_state=4)
    parts = list(splitter.split(df[["x"]], df["target"])) + list(splitter.split_df(df, "target"))
    for part, ref in zip(parts, reference + reference[:2]):
        pd.testing.assert_index_equal(part.index, pd.Index(ref.index.to_numpy(), name=name), exact=True)
    assert len(parts[1]) == 2


def test_subclass_override_is_used_by_the_scan(master):
    calls = []

    class Recording(Holdcutter):
        def split_df(self, df, target, exclude_cols=None, test_size=None):
            calls.append((self.test_size, self.random_state, self.stratify))
            return super().split_df(df, target, exclude_cols, test_size)

    original = hc.Holdcutter
    hc.Holdcutter = Recording
    try:
        select_sample_seed(master, "split", "score", "target", seed_range=(3000, 3001))
    finally:
        hc.Holdcutter = original
    assert calls == [(1 - 0.7, 3000, True)] and 1 - 0.7 == 0.30000000000000004


# ---- select_sample_seed --------------------------------------------------------------------

def expected_block(master, seed):
    ins = master[master["split"].isin([1])]
    oot = master[master["split"].isin([2])].copy()
    train, val = Holdcutter(test_size=1 - 0.7, random_state=seed, stratify=True).split_df(ins, "target")
    train["sample_ind_fnl"], val["sample_ind_fnl"], oot["sample_ind_fnl"] = "ins", "oos", "oot"
    ev = PerformanceEvaluator(tgt_name="target", scr_name="score")
    ev.add_dataset("train", train).add_dataset("validation", val)
    if len(oot):
        ev.add_dataset("oot", oot)
    block = ev.evaluate(to_show=False, display=False)
    block["seed"] = seed
    return block


def test_seed_scan_table_on_a_small_case(master):
    before = master.copy()
    table = select_sample_seed(master, "split", "score", "target", seed_range=(3000, 3002))
    assert list(table["index"]) == ["train", "validation", "oot"] * 2
    assert list(table.index) == [0, 1, 2, 0, 1, 2]
    assert list(table["seed"]) == [3000] * 3 + [3001] * 3 and table.columns[-1] == "seed"
    # 100 in-time rows at the test fraction 0.30000000000000004: 31 for validation; the
    # rows of split values 0, 3 and missing are in no part.
    assert list(table["N"]) == [69, 31, 40] * 2
    expected = pd.concat([expected_block(master, 3000), expected_block(master, 3001)])
    pd.testing.assert_frame_equal(table, expected)
    # The blocks rebuilt independently under the same seeds are equal: every seed splits reproducibly.
    pd.testing.assert_frame_equal(master, before)


@pytest.mark.parametrize("rows, ins_prop, counted", [([1], 0.7, "1 row"), ([2, 2], 0.5, "0 rows"),
                                                      ([1, 1, 2], 0.25, "2 rows")])
def test_seed_scan_without_training_rows_names_its_own_arguments(master, rows, ins_prop, counted):
    # The splitter's words came out: "df has 0 rows: test_size 0.30000000000000004 leaves no row ...".
    small = master.iloc[:len(rows)].assign(split=rows, target=[1, 0, 1][:len(rows)])
    message = (f"master_df has {counted} in time (oot_split_col 'split' equal to 1): ins_prop {ins_prop!r} "
               "leaves no row for the training part")
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        select_sample_seed(small, "split", "score", "target", seed_range=(1, 3), ins_prop=ins_prop)


def test_seed_scan_with_a_fitted_model(master):
    model = LogisticRegression().fit(master[["x2", "x1"]], master["target"])
    table = select_sample_seed(master, "split", model, "target", seed_range=(7, 8), ins_prop=0.6)
    assert list(table["N"]) == [60, 40, 40]
    scored = master.assign(p=model.predict_proba(master[["x2", "x1"]])[:, 1])
    by_column = select_sample_seed(scored, "split", "p", "target", seed_range=(7, 8), ins_prop=0.6)
    pd.testing.assert_frame_equal(table, by_column)


def test_seed_scan_list_range_without_oot_rows(master):
    in_time = master[master["split"] != 2]
    table = select_sample_seed(in_time, "split", "score", "target", seed_range=[1, 4])
    assert list(table["index"]) == ["train", "validation"] * 3
    assert list(table["seed"]) == [1, 1, 2, 2, 3, 3] and list(table.index) == [0, 1] * 3


@pytest.mark.parametrize("seed_range", [(5, 5), (6, 2)])
def test_seed_scan_empty_range(master, seed_range):
    table = select_sample_seed(master, "split", "score", "target", seed_range=seed_range)
    assert isinstance(table, pd.DataFrame) and table.empty and len(table.columns) == 0


@pytest.mark.parametrize("kwargs, error", [
    ({"tgt_name": Text("target")}, TypeError),
    ({"ins_prop": 1}, ValueError),
    ({"ins_prop": 0}, ValueError),
    ({"model": "no_such_score"}, KeyError),
    ({"oot_split_col": "no_such_split"}, KeyError),
])
def test_seed_scan_errors(master, kwargs, error):
    args = {"master_df": master, "oot_split_col": "split", "model": "score", "tgt_name": "target",
            "seed_range": (1, 2), **kwargs}
    with pytest.raises(error):
        select_sample_seed(**args)


def test_seed_scan_integer_code_refuses_the_seed_column(master, monkeypatch):
    # Without feature names the evaluator answers with its integer code; setting the
    # seed column on it is the interpreter's item-assignment TypeError.
    monkeypatch.setattr(hc, "get_feature_names", lambda model: None)
    model = LogisticRegression().fit(master[["x1", "x2"]], master["target"])
    with pytest.raises(TypeError, match="'int' object does not support item assignment"):
        select_sample_seed(master, "split", model, "target", seed_range=(1, 2))


@pytest.mark.parametrize("form", [
    lambda s: s.astype(object),
    lambda s: s.round(1).astype("category"),
    lambda s: s.astype(np.float32).astype("Float32"),
], ids=["objects", "categorical with ties", "Float32"])
def test_seed_scan_reads_a_score_of_numbers_held_as_objects_as_the_plain_score(master, form):
    # numpy's isfinite refused the column of objects; a categorical score counted its ties otherwise than the
    # float64 column ("N_BUMP"), and pandas' nullable floats gave their own means. The caller's frame keeps its
    # column.
    held = master.assign(score=form(master["score"]))
    before = held.copy()
    got = select_sample_seed(held, "split", "score", "target", seed_range=(3000, 3002))
    plain = master.assign(score=held["score"].to_numpy(dtype="float64"))
    pd.testing.assert_frame_equal(got, select_sample_seed(plain, "split", "score", "target",
                                                          seed_range=(3000, 3002)))
    pd.testing.assert_frame_equal(held, before)
    assert held["score"].dtype == before["score"].dtype


@pytest.mark.parametrize("kind", ["bool", "object", "boolean"])
def test_seed_scan_refuses_a_bool_score_by_its_own_kind(master, kind):
    # Bools held as objects were read as numpy's bools and refused under that kind (dtype bool), a dtype
    # the caller never gave; numpy's bools are refused as before, and pandas' nullable bools without a
    # missing value (numpy's bools as their plain column) with them.
    flags = master.assign(score=(master["score"] > master["score"].median()).astype(kind))
    with pytest.raises(TypeError) as caught:
        select_sample_seed(flags, "split", "score", "target", seed_range=(3000, 3001))
    assert str(caught.value) == f"column 'score' is not numeric (dtype {kind})"


def test_seed_scan_reads_only_the_rows_of_its_two_parts():
    # Rows of another row-split value (undecided accounts, say) take no part: a target of 2
    # there is not refused, and the scan equals the one without those rows.
    rng = np.random.default_rng(7)
    d = pd.DataFrame({"s": rng.normal(size=400), "bad": rng.integers(0, 2, 400).astype(float),
                      "part": np.repeat([1, 2, 0], [250, 100, 50])})
    d.loc[d["part"] == 0, "bad"] = 2
    got = hc.select_sample_seed(d, "part", "s", "bad", seed_range=(1, 2))
    want = hc.select_sample_seed(d[d["part"] != 0], "part", "s", "bad", seed_range=(1, 2))
    pd.testing.assert_frame_equal(got.reset_index(drop=True), want.reset_index(drop=True))
