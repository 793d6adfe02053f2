"""The shared binding layer, seen from Python through the private probe module."""
import concurrent.futures
import copy
import inspect
import pickle

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import _glueprobe as g


@pytest.fixture(autouse=True)
def _no_figure_left_open():
    # Chart entry points that fail part way leave their figure open; later chart
    # tests in the same process count the open figures.
    yield
    import matplotlib.pyplot as plt

    plt.close("all")


def test_function_signature_and_help():
    sig = inspect.signature(g.typed)
    assert str(sig) == "(name, count=1, items=None, flag=False)"
    assert g.typed.__module__ == "Velmora.Core._glueprobe"
    assert g.typed.__name__ == g.typed.__qualname__ == "typed"
    assert repr(g.typed) == "<built-in function typed>"
    assert "typed(name, count=1, items=None, flag=False)" in pydoc_text(g.typed)


def pydoc_text(obj):
    import pydoc

    return pydoc.render_doc(obj, renderer=pydoc.plaintext)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: g.typed(), "typed() missing 1 required positional argument: 'name'"),
        (lambda: g.typed("a", 1, None, True, 5), "typed() takes from 1 to 4 positional arguments but 5 were given"),
        (lambda: g.typed("a", name="b"), "typed() got multiple values for argument 'name'"),
        (lambda: g.typed("a", nope=1), "typed() got an unexpected keyword argument 'nope'"),
        (lambda: g.Counter(1, 2, 3), "Counter.__init__() takes from 1 to 3 positional arguments but 4 were given"),
        (lambda: g.Counter().increment(1), "Counter.increment() takes 1 positional argument but 2 were given"),
    ],
)
def test_wrong_calls_raise_the_interpreters_type_errors(call, message):
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value) == message


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"name": 1}, "Argument 'name' has incorrect type (expected str, got int)"),
        ({"name": "a", "count": "3"}, "Argument 'count' has incorrect type (expected int, got str)"),
        ({"name": "a", "items": (1,)}, "Argument 'items' has incorrect type (expected list, got tuple)"),
        ({"name": np.str_("a")}, "Argument 'name' has incorrect type (expected str, got numpy.str_)"),
    ],
)
def test_exact_type_checks(kwargs, message):
    with pytest.raises(TypeError) as err:
        g.typed(**kwargs)
    assert str(err.value) == message


def test_typed_conversions():
    assert g.typed("a", 3.9, [1], "yes") == ("a", 3, [1], True)
    assert g.typed("a", -2.7, flag=0) == ("a", -2, None, False)
    with pytest.raises(TypeError, match=r"^Expected str, got int$"):
        g.expect_str(1)
    assert g.expect_str(None) is None


def test_keyword_only_and_variadic():
    assert g.star(1, 2, 3, key=4, z=5) == (1, (2, 3), 4, {"z": 5})
    assert str(inspect.signature(g.star)) == "(a, *args, key='k', **kwargs)"


def test_list_default_is_one_shared_object():
    first = g.shared_default()
    first.append("x")
    assert g.shared_default() == ["x"]
    first.clear()


def test_class_behaves_like_a_python_class():
    c = g.Counter(3, step=2).twice()
    assert (c.value, c.doubled) == (7, 14)
    assert type(c).__module__ == "Velmora.Core._glueprobe"
    assert str(inspect.signature(g.Counter.__init__)) == "(self, start=0, step=1)"
    assert str(inspect.signature(g.Counter)) == "(start=0, step=1)"
    assert g.Counter.__init__.__name__ == "__init__"
    assert g.Counter.__doc__ == "A counter whose state lives in instance attributes."
    assert str(inspect.signature(c.increment)) == "()"
    assert g.Counter.describe(3) == "value=3"
    assert g.Counter.starting_at(5).value == 5
    assert str(inspect.signature(g.Counter.starting_at)) == "(start)"
    assert g.Counter.increment.__qualname__ == "Counter.increment"
    assert repr(c.increment).startswith("<bound method Counter.increment of <Velmora.Core._glueprobe.Counter object")
    assert {"__init__", "increment", "twice", "describe", "starting_at", "doubled"} <= set(vars(g.Counter))

    restored = pickle.loads(pickle.dumps(c))
    assert type(restored) is g.Counter and restored.__dict__ == c.__dict__
    shallow = copy.copy(c)
    assert shallow is not c and shallow.__dict__ == c.__dict__


def test_subclass_override_is_the_one_that_runs():
    class Big(g.Counter):
        def increment(self):
            self.value += 100
            return self

    assert Big().twice().value == 200
    assert str(inspect.signature(Big)) == "(start=0, step=1)"

    class Own(g.Counter):
        def __init__(self, z):
            super().__init__(z)

    assert str(inspect.signature(Own)) == "(z)"
    assert isinstance(Big(), g.Counter)


def test_functions_pickle_by_reference_and_run_in_a_process_pool():
    assert pickle.loads(pickle.dumps(g.expect_str)) is g.expect_str
    assert pickle.loads(pickle.dumps(g.Counter.increment)) is g.Counter.increment
    assert copy.deepcopy(g.expect_str) is g.expect_str
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        assert list(pool.map(g.expect_str, ["a", "b"])) == ["a", "b"]


def test_the_function_type_makes_no_instance_from_python():
    """A compiled function is made by its module alone (one made empty had no call and no
    names: showing or calling it crashed the interpreter)."""
    with pytest.raises(TypeError):
        type(g.expect_str)()


def test_optional_import_gives_an_install_hint():
    assert g.needs("math").__name__ == "math"
    with pytest.raises(ImportError, match=r"^Please install no_such_lib_xyz first: pip install no_such_lib_xyz$"):
        g.needs("no_such_lib_xyz")


def test_columns_read_without_copy_when_possible():
    s = pd.Series([1.0, 2.0, np.nan, 4.0])
    total, arr = g.column_sum(s.fillna(0.0))
    assert total == 7.0
    plain = np.arange(4, dtype=float)
    _, view = g.column_sum(plain)
    assert np.shares_memory(view, plain)
    # nullable integers and object columns with None become floats with NaN
    _, conv = g.column_sum(pd.Series([1, None, 3], dtype="Int64"))
    assert np.isnan(conv[1]) and conv[2] == 3.0
    _, conv = g.column_sum(pd.Series([1, None], dtype=object))
    assert np.isnan(conv[1])


@pytest.mark.parametrize(
    "values, message",
    [
        (pd.DataFrame([[1.0, 2.0]] * 3, columns=["x", "x"]),
         r"^column 'x' is not one column: the frame has 2 columns labelled 'x'$"),
        (pd.DataFrame([[1.0, 2.0]] * 3, columns=["x", "z"]), r"^expected one column of values, got a frame with 2 columns$"),
        (np.ones((3, 2)), r"^expected one column of values, got an array of shape \(3, 2\)$"),
    ],
)
def test_a_column_read_is_one_column(values, message):
    with pytest.raises(ValueError, match=message):
        g.column_sum(values)
    # one column laid out as a frame or an n x 1 array is still read
    assert g.column_sum(pd.DataFrame({"x": [1.0, 2.0]}))[0] == 3.0
    assert g.column_sum(np.ones((3, 1)))[0] == 3.0


def _dup(label):
    """A frame where `label` names two columns (x: a score, y: a 0/1 target)."""
    rng = np.random.default_rng(0)
    x, y = rng.normal(size=300), rng.integers(0, 2, 300).astype(float)
    cols = {"x": [x, x[::-1]] if label == "x" else [x], "y": [y, y[::-1]] if label == "y" else [y]}
    return pd.DataFrame(np.column_stack(cols["x"] + cols["y"]), columns=["x"] * len(cols["x"]) + ["y"] * len(cols["y"]))


def _entry_points():
    from Velmora.Core import Cutwright as cw, Grademeter as gm
    from Velmora.Eval import curvebench as cb
    from Velmora.WOE import Stepforge as sf

    return [
        ("x", lambda d: cw.run_binning(d, "x")),
        ("x", lambda d: cw.quick_binning(d, "x")),
        ("x", lambda d: cw.chi2_binning(d, "x", tgt_name="y")),
        ("y", lambda d: cw.chi2_binning(d, "x", tgt_name="y")),
        ("y", lambda d: cw.super_binning(d, "x", "y", chi2_method=True)),
        ("x", lambda d: cw.NumVarBinning("x").equi_binning(d)),
        ("y", lambda d: cw.NumVarBinning("x").auto_binning(d, "y")),
        ("y", lambda d: cw.cre_pvt(d, "x", "y")),
        ("x", lambda d: gm.calculate_slope_manual(d, "x")),
        ("x", lambda d: gm.SlopeCalculator(d, "x")),
        ("x", lambda d: cb.calc_roc(d["y"], d["x"])),
        ("y", lambda d: cb.calc_pr(d["y"], d["x"])),
        ("x", lambda d: cb.calc_equid_pct(d["y"], d["x"])),
        ("y", lambda d: cb.calc_equid_dist(d["y"], d["x"])),
        ("y", lambda d: sf.MonotoneWOEBinner(["x"], "y").fit(d)),
    ]


@pytest.mark.parametrize("case", range(len(_entry_points())))
def test_a_duplicated_label_is_refused_by_name(case):
    # Read as one long column it would pair 2n values with n rows.
    label, call = _entry_points()[case]
    with pytest.raises(ValueError, match=rf"^column '{label}' is not one column: the frame has 2 columns labelled '{label}'$"):
        call(_dup(label))


@pytest.mark.parametrize("n_jobs", [1, 2])
def test_the_binner_fails_a_feature_with_a_duplicated_label(caplog, capsys, n_jobs):
    import logging

    from Velmora.WOE import Stepforge as sf

    b = sf.MonotoneWOEBinner(["x"], "y")
    with caplog.at_level(logging.INFO):
        b.fit(_dup("x"), n_jobs=n_jobs)
    assert "  ✗ x: 拟合失败 — column 'x' is not one column: the frame has 2 columns labelled 'x'" in caplog.messages
    assert list(b._results) == []
    capsys.readouterr()


def _dup_frame(label, n=300):
    """x: a score, z: a second score, g: two groups, y: a 0/1 target; `label` names two columns."""
    rng = np.random.default_rng(1)
    cols = {"x": rng.normal(size=n), "z": rng.normal(size=n), "g": np.repeat([0.0, 1.0], n // 2),
            "y": rng.integers(0, 2, n).astype(float)}
    names = [k for k in cols for _ in range(2 if k == label else 1)]
    data = [v for k, v in cols.items() for v in ([v, v[::-1]] if k == label else [v])]
    return pd.DataFrame(np.column_stack(data), columns=names)


def _more_entry_points(tmp_path=None):
    from Velmora.Eval import Gainsmith as gs, Perfdeck as pk, curvebench as cb
    from Velmora.Feature import Driftgauge as dg, Spreadscope as ss, Varlens as vl
    from Velmora.Model import Logitcraft as lc, Treeforge as tf
    from Velmora.Core import qTable as qt
    from Velmora.Sample import Holdcut as hc, Shadowfill as sh
    from Velmora.WOE import Binwarden as bw, Oddsmap as om, Stepforge as sf, Trendcanvas as tc

    plain = _dup_frame(None)
    binner = sf.MonotoneWOEBinner(["x"], "y")
    binner.fit(plain)

    def mapping_table():
        manager = bw.Binwarden(plain, ["x"], "y", str(tmp_path))
        manager.fit(nbins=5)
        return manager.get_mapping_table()

    return [
        ("x", lambda d: gs.tie_score_rate(d, "x")),
        ("x", lambda d: gs.cross_risk(d, ["x", "z"], "y", [3, 3])),
        ("y", lambda d: gs.cross_risk(d, ["x", "z"], "y", [3, 3])),
        ("y", lambda d: om.woe_transform(d, "x", "y", 5)),
        ("x", lambda d: om.is_monotonic(d, "x")),
        ("x", lambda d: dg.calculate_psi(plain, d, "x")),
        ("g", lambda d: dg.calculate_within_psi(d, "g", "x")),
        ("x", lambda d: dg.calculate_within_psi(d, "g", "x")),
        ("g", lambda d: dg.calculate_multigroup_psi_two_sets(plain, d, ["x"], group_name="g")),
        ("y", lambda d: lc.LRMaster().fit(d, ["x"], "y")),
        ("y", lambda d: lc.FeatureSelectionAnalyzer().chi2_selection(d, ["x", "z"], "y")),
        ("y", lambda d: tf.lgbm_quick_train(d, plain, ["x", "z"], "y", {"n_estimators": 2, "verbose": -1})),
        ("g", lambda d: tf.lgbm_quick_train(d, plain, ["x", "z"], "y", {"n_estimators": 2, "verbose": -1},
                                            wgt_col="g")),
        ("x", lambda d: sh.HardCutoffInferrer("y", "x").infer(plain, d)),
        ("y", lambda d: sh.ParcelingInferrer("y", "x").infer(d, plain)),
        ("y", lambda d: hc.Holdcutter(random_state=0).split_df(d, "y")),
        ("y", lambda d: hc.StratifiedSampler(random_state=0).balance(d, "y")),
        ("x", lambda d: binner.apply_woe(d)),
        # text columns read as object arrays: a two-column frame was read past its end
        ("x", lambda d: qt.qTable(d).convert_to_vintage(by="x")),
        ("x", lambda d: qt.qTable(d).convert_strlist_to_list("x")),
        ("x", lambda d: qt.qTable(d).row_filter_regex(col="x", regex="1")),
        # the variable report gave pybind11's "Unable to cast ..." text
        ("x", lambda d: vl.VarExtractionInsights(d, "y", "unused").get_var_analysis_report(d, ["x"])),
        # the workbench's row filters gave "'NotImplementedType' object has no attribute '__and__'"
        # or "KeyError: NotImplemented"
        ("x", lambda d: pk.Model_Perfdeck(d, "y", ["x"], base_score="z").model_perf_compare()),
        ("z", lambda d: pk.Model_Perfdeck(d, "y", ["x"], base_score="z").model_perf_compare()),
        ("y", lambda d: pk.Model_Perfdeck(d, "y", ["x"], base_score="z").model_perf_compare()),
        ("x", lambda d: pk.Model_Perfdeck(d, "y", ["x"], base_score="z").get_score_correlation(["x", "z"])),
        ("x", lambda d: pk.Model_Perfdeck(d, "y", ["x"], base_score="z").get_gains_summary(grp_name="g", disp=False)),
        ("y", lambda d: pk.Model_Perfdeck(d, "y", ["x"], base_score="z").cross_perf_eval(["y"], ["x", "z"])),
        # "'DataFrame' object has no attribute 'name'"
        ("y", lambda d: gs.get_gains_table_by_cust_metrics(d, "y", score="x", eval_metrics=["z"])),
        # "Cannot apply ufunc <ufunc 'logical_and'> to mixed DataFrame and Series inputs."
        ("y", lambda d: gs.get_perf_summary(d, d, d, "y", "x", display=False)),
        ("x", lambda d: gs.get_perf_summary(d, d, d, "y", "x", display=False)),
        # "DataFrame.sort_values() missing 1 required positional argument: 'by'"
        ("g", lambda d: pk.Model_Perfdeck(d, "y", ["x"], base_score="z").model_perf_compare(grp_name="g")),
        # "'DataFrame' object has no attribute 'unique'"
        ("g", lambda d: pk.Model_Perfdeck(d, "y", ["x"], base_score="z").multi_group_wrapper(group_name="g")),
        # "cannot reindex on an axis with duplicate labels"
        ("y", lambda d: pk.Model_Perfdeck(d, "y", ["x"], base_score="z").multi_ylabel_wrapper(["y"])),
        # "Grouper for 'g' not 1-dimensional"
        ("g", lambda d: ss.get_distribution_shift(d, ["x"], "g", 0.0)),
        ("g", lambda d: ss.proc_means_by_grp(d, ["x"], ["g"])),
        ("g", lambda d: tc.get_mapped_woe_summary_grp(d, "x", mapping_table(), "y", grp_name=["g"])),
        # "The truth value of a Series is ambiguous. ..."
        ("x", lambda d: tc.get_mapped_woe_summary(d, mapping_table(), "y", grp_name=["g"])),
        # a two-column target: numpy's "too many indices for array" or "operands could not be
        # broadcast"; a two-column score was drawn as one long column
        ("y", lambda d: cb.plot_kde_curve(d["y"], {"m": d["x"]}, to_show=False)),
        ("x", lambda d: cb.plot_kde_curve(d["y"], {"m": d["x"]}, to_show=False)),
        ("y", lambda d: cb.comparison_performance({"a": {"y_true": d["y"], "y_score_dict": {"m": d["z"]}}},
                                                  to_show=False)),
        ("z", lambda d: cb.comparison_performance({"a": {"y_true": d["y"], "y_score_dict": {"m": d["z"]}}},
                                                  to_show=False)),
    ]


@pytest.mark.parametrize("case", range(42))
def test_every_module_refuses_a_duplicated_label_by_name(case, tmp_path):
    # Read through pandas, the two columns came back as a frame: silently wrong
    # groups and tables, or errors that did not name the column.
    label, call = _more_entry_points(tmp_path)[case]
    with pytest.raises(ValueError, match=rf"^column '{label}' is not one column: the frame has 2 columns labelled '{label}'$"):
        call(_dup_frame(label))


def test_the_binner_fails_a_categorical_feature_with_a_duplicated_label(caplog, capsys):
    import logging

    from Velmora.WOE import Stepforge as sf

    b = sf.MonotoneWOEBinner(["g"], "y", cate_feats=["g"])
    with caplog.at_level(logging.INFO):
        b.fit(_dup_frame("g"))
    assert "  ✗ g: 拟合失败 — column 'g' is not one column: the frame has 2 columns labelled 'g'" in caplog.messages
    assert list(b._results) == []
    capsys.readouterr()


def _text_target_entry_points():
    from Velmora.Core import Cutwright as cw
    from Velmora.Eval import Gainsmith as gs, Perfdeck as pk, curvebench as cb
    from Velmora.Sample import Holdcut as hc, Shadowfill as sh
    from Velmora.WOE import Oddsmap as om, Stepforge as sf

    return {
        "gains": lambda d: gs.get_gains_table(d, "bad", score="x"),
        "gains_grouped": lambda d: gs.get_gains_table(d, "bad", score="x", grp_name="g"),
        "woe": lambda d: om.get_woe_table(d, "x", "bad"),
        "woe_grouped": lambda d: om.get_woe_table(d, "x", "bad", grp_name="g"),
        "balance": lambda d: hc.StratifiedSampler(random_state=0).balance(d, "bad"),
        "simple_inference": lambda d: sh.SimpleAugmentInferrer(target_col="bad").infer(d, d.drop(columns="bad")),
        "workbench_gains": lambda d: pk.Model_Perfdeck(d, "bad", ["z"], base_score="x").get_gains_summary(disp=False),
        "binner": lambda d: sf.MonotoneWOEBinner(["x"], "bad").fit(d),
        "perf_summary": lambda d: gs.get_perf_summary(d, d, d, "bad", "x", display=False),
        "workbench_compare": lambda d: pk.Model_Perfdeck(d, "bad", ["z"], base_score="x").model_perf_compare(),
        "cross_risk": lambda d: gs.cross_risk(d, ["x", "z"], "bad", [3, 3]),
        "cust_gains": lambda d: gs.get_gains_table_by_cust_metrics(d, "bad", score="x", eval_metrics=["z"]),
        "parceling": lambda d: sh.ParcelingInferrer("bad", "x").infer(d, d.drop(columns="bad")),
        "fuzzy": lambda d: sh.FuzzyAugmentInferrer("bad", "x").infer(d, d.drop(columns="bad")),
        "chi2": lambda d: cw.chi2_binning(d, "x", tgt_name="bad"),
        "woe_transform": lambda d: om.woe_transform(d, "x", "bad", 5),
        "equid_pct": lambda d: cb.calc_equid_pct(d["bad"], d["x"]),
        "equid_dist": lambda d: cb.calc_equid_dist(d["bad"], d["x"]),
    }


def _text_target_frame(kind, n=2000):
    rng = np.random.default_rng(4)
    bad = rng.integers(0, 2, n)
    target = {"digits": bad.astype(str), "words": np.where(bad == 1, "bad", "good"), "numbers": bad.astype(object)}
    return pd.DataFrame({"x": rng.normal(size=n), "z": rng.normal(size=n), "g": np.repeat(["a", "b"], n // 2),
                         "bad": target[kind]})


# The exception type each entry point raised before, now with the binner's text.
_TEXT_TARGET_CASES = [
    ("gains", "digits", TypeError), ("gains", "words", TypeError),
    ("gains_grouped", "digits", TypeError), ("gains_grouped", "words", TypeError),
    ("woe", "digits", TypeError), ("woe", "words", TypeError),
    ("woe_grouped", "digits", TypeError), ("woe_grouped", "words", TypeError),
    ("balance", "digits", TypeError), ("balance", "words", TypeError),
    ("simple_inference", "digits", TypeError), ("simple_inference", "words", TypeError),
    ("workbench_gains", "digits", TypeError), ("workbench_gains", "words", TypeError),
    ("binner", "digits", TypeError), ("binner", "words", TypeError),
    # numpy's "ufunc 'isfinite' not supported for the input types, ..."
    ("perf_summary", "digits", TypeError), ("perf_summary", "words", TypeError),
    ("workbench_compare", "digits", TypeError), ("workbench_compare", "words", TypeError),
    # pandas' "agg function failed [how->mean,dtype->object]"
    ("cross_risk", "digits", TypeError), ("cross_risk", "words", TypeError),
    ("cust_gains", "digits", TypeError), ("cust_gains", "words", TypeError),
    ("parceling", "digits", TypeError), ("parceling", "words", TypeError),
    # "unsupported operand type(s) for -: 'int' and 'str'" (or "... for /: 'str' and 'str'")
    ("fuzzy", "digits", TypeError), ("fuzzy", "words", TypeError),
    ("woe_transform", "digits", TypeError), ("woe_transform", "words", TypeError),
    # "'<' not supported between instances of 'int' and 'str'"
    ("chi2", "digits", TypeError), ("chi2", "words", TypeError),
    # "could not convert string to float: 'bad'" ("0" and "1" are read as numbers there)
    ("equid_pct", "words", ValueError), ("equid_dist", "words", ValueError),
]


@pytest.mark.parametrize("entry, kind, error", _TEXT_TARGET_CASES)
def test_a_text_target_is_refused_by_name_without_its_values(entry, kind, error):
    # pandas' messages quoted the whole column (2,038 characters on 2,000 rows of "0"/"1"),
    # numpy's a value of it. The dtype is named as pandas names it: object, or str from pandas 3 on.
    frame = _text_target_frame(kind)
    with pytest.raises(error) as err:
        _text_target_entry_points()[entry](frame)
    assert str(frame["bad"].dtype) in ("object", "str")
    assert str(err.value) == (f"target column 'bad' is not numeric (dtype {frame['bad'].dtype}): "
                              "it must hold 1 for a bad and 0 for a good")


@pytest.mark.parametrize("entry", ["gains", "woe", "simple_inference", "cross_risk", "cust_gains", "parceling", "fuzzy",
                                   "equid_pct"])
def test_numbers_held_as_objects_are_still_a_target(entry):
    # Only a failure to read the target is reworded: numbers in an object column are read as before.
    frame = _text_target_frame("numbers")
    got = _text_target_entry_points()[entry](frame)
    want = _text_target_entry_points()[entry](frame.assign(bad=frame["bad"].astype(int)))
    if isinstance(got, tuple):  # the WOE table and its monotonicity facts
        assert got[1:] == want[1:]
        got, want = got[0], want[0]
    pd.testing.assert_frame_equal(got, want, check_dtype=False)


def test_a_numeric_targets_own_failures_are_not_reworded():
    # Only a target that is not numeric is named: an aggregation failing for its own reason tells it.
    from Velmora.Eval import Gainsmith as gs

    def refuse(values):
        raise TypeError("refused by the aggregation")

    frame = _text_target_frame("numbers").assign(bad=lambda d: d["bad"].astype(int))
    with pytest.raises(TypeError, match="^refused by the aggregation$"):
        gs.cross_risk(frame, ["x", "z"], "bad", [3, 3], agg_func=refuse)


def _last_dup_label_entry_points(tmp_path):
    from Velmora.Core import qTable as qt
    from Velmora.Feature import Driftgauge as dg
    from Velmora.Sample import Shadowfill as sh
    from Velmora.WOE import Binwarden as bw, Oddsmap as om

    plain = _dup_frame(None)
    manager = bw.Binwarden(plain, ["x"], "y", str(tmp_path))
    manager.fit(nbins=5)
    table = manager.get_mapping_table()
    return [
        # "The truth value of a Series is ambiguous. ..."
        ("x", lambda d: om.mapping_woe(d, ["x"], table)),
        ("x", lambda d: om._mapping_woe_single_var(d, "x", table)),
        ("x", lambda d: manager.transform(d)),
        ("x", lambda d: bw.transform(d, ["x"], table)),
        # "Reindexing only valid with uniquely valued Index objects" or "'DataFrame' object has no attribute 'name'"
        ("x", lambda d: dg.calculate_psi(plain, d, "x", group_by="g")),
        ("x", lambda d: dg.calculate_psi(d, d, "x", group_by="g")),
        ("g", lambda d: dg.calculate_psi(plain, d, "x", group_by="g")),
        ("g", lambda d: dg.calculate_psi(d, plain, "x", group_by=["g"])),
        ("x", lambda d: dg._calculate_single_psi(plain["x"], d["x"])),
        ("x", lambda d: dg._calculate_single_psi(d["x"], plain["x"], return_details=True)),
        # InvalidIndexError when the approved and rejected frames are stacked, whichever column it is
        ("x", lambda d: sh.SimpleAugmentInferrer(target_col="y").infer(plain, d.drop(columns="y"))),
        ("z", lambda d: sh.SimpleAugmentInferrer(target_col="y").infer(d, plain.drop(columns="y"))),
        ("y", lambda d: sh.HardCutoffInferrer("y", "x").infer(d, plain.drop(columns="y"))),
        ("z", lambda d: sh.HardCutoffInferrer("y", "x").infer(plain, d.drop(columns="y"))),
        ("z", lambda d: sh.ParcelingInferrer("y", "x").infer(plain, d.drop(columns="y"))),
        ("z", lambda d: sh.FuzzyAugmentInferrer("y", "x").infer(d, plain.drop(columns="y"))),
        # "Grouper for 'x' not 1-dimensional", "'qTable' object has no attribute 'dtype'", and the moved
        # column taken twice
        ("x", lambda d: qt.qTable(d).proc_freq("x")),
        ("x", lambda d: qt.qTable(d).scale_score("x")),
        ("x", lambda d: qt.qTable(d).move_column("x", 0)),
    ]


@pytest.mark.filterwarnings("ignore::UserWarning", "ignore::FutureWarning")
@pytest.mark.parametrize("case", range(19))
def test_the_last_readers_refuse_a_duplicated_label_by_name(case, tmp_path):
    label, call = _last_dup_label_entry_points(tmp_path)[case]
    with pytest.raises(ValueError, match=rf"^column '{label}' is not one column: the frame has 2 columns labelled '{label}'$"):
        call(_dup_frame(label))


def test_reject_inference_stacks_frames_of_the_same_repeated_columns():
    # Frames of the very same columns stack without aligning labels: a repeated label there is no fault.
    from Velmora.Sample import Shadowfill as sh

    d = _dup_frame("z")
    res = sh.SimpleAugmentInferrer(target_col="y", bad_rate=0.5).infer(d, d)
    assert list(res.columns) == ["x", "z", "z", "g", "y"] and len(res) == 2 * len(d)
    pd.testing.assert_frame_equal(res.iloc[: len(d)], d)


@pytest.mark.parametrize("colname, idx, order", [("y", 0, [4, 0, 1, 2, 3]), ("g", 0, [3, 0, 1, 2, 4]),
                                                 ("x", 10, [1, 2, 3, 4, 0])])
def test_moving_a_column_beside_a_repeated_label_keeps_every_column_once(colname, idx, order):
    # Selected by label, each of the two z columns came twice.
    from Velmora.Core import qTable as qt

    d = qt.qTable(_dup_frame("z"))
    res = d.move_column(colname, idx)
    assert type(res) is qt.qTable
    pd.testing.assert_frame_equal(pd.DataFrame(res), pd.DataFrame(d.iloc[:, order]))


def _two_var_columns_entry_points(tmp_path):
    from Velmora.WOE import Binwarden as bw, Oddsmap as om, Trendcanvas as tc

    plain = _dup_frame(None)
    manager = bw.Binwarden(plain, ["x", "z"], "y")
    manager.fit(nbins=5)
    table = manager.get_mapping_table()
    aligned = tc.align_bin_num(table, tc.get_mapped_woe_summary(plain, table, "y", grp_name=["g"]), ["g"])
    return [
        ("VAR", table, lambda t: om.mapping_woe(plain, ["x"], t)),
        ("VAR", table, lambda t: om._mapping_woe_single_var(plain, "x", t)),
        ("VAR", table, lambda t: bw.transform(plain, ["x"], t)),
        ("VAR", table, lambda t: bw.Binwarden(plain, ["x"], "y").load_mapping_table(t)),
        ("VAR", table, lambda t: bw.load_mapping_table(t)),
        ("VAR", table, lambda t: tc.get_mapped_woe_summary(plain, t, "y")),
        ("VAR", table, lambda t: tc.get_mapped_woe_summary(plain, t, "y", grp_name=["g"])),
        ("VAR", table, lambda t: tc.get_mapped_woe_summary_grp(plain, "x", t, "y", grp_name=["g"])),
        ("VAR", table, lambda t: tc.get_mapped_woe_summary_single(plain, "x", t, "y")),
        ("VAR", table, lambda t: tc.WOEAnalyzer(t, "y").get_mapped_woe_summary(plain)),
        ("VAR", table, lambda t: tc.align_bin_num(t, aligned, ["g"])),
        ("VAR", table, lambda t: tc.get_bivar_graph(plain, ["x"], "y", t, str(tmp_path))),
        ("VAR", table, lambda t: tc.get_bivar_graph(plain, ["x"], "y", t, str(tmp_path), group="g")),
        ("VAR", table, lambda t: bw.plot_bivar_graph_func(plain, ["x"], "y", t, "g", str(tmp_path))),
        # the charts read their tables with lower-cased labels
        ("var", table[table["VAR"] == "x"], lambda t: tc.plot_woe(t, to_show=False)),
        ("var", aligned[aligned["VAR"] == "x"], lambda t: tc.plot_woe_group(t, "g", to_show=False)),
    ]


@pytest.mark.filterwarnings("ignore::UserWarning", "ignore::FutureWarning")
@pytest.mark.parametrize("case", range(16))
def test_every_reader_of_a_mapping_table_refuses_two_var_columns(case, tmp_path):
    # pandas' texts named no column ("cannot reindex on an axis with duplicate labels", "'DataFrame' object
    # has no attribute 'unique'", "Grouper for 'var' not 1-dimensional"), or a chart was drawn anyway.
    label, table, call = _two_var_columns_entry_points(tmp_path)[case]
    two = pd.concat([table, table[["VAR"]]], axis=1)
    with pytest.raises(ValueError, match=rf"^column '{label}' is not one column: the frame has 2 columns labelled '{label}'$"):
        call(two)
    assert list(tmp_path.iterdir()) == []


def _target_kinds_frame(kind, n=600):
    rng = np.random.default_rng(5)
    bad = rng.integers(0, 2, n)
    target = {"category": pd.Categorical(bad), "mixed": pd.Series([b if i % 2 else str(b) for i, b in enumerate(bad)],
                                                                  dtype=object)}
    return pd.DataFrame({"x": rng.normal(size=n).round(2), "bad": target[kind]})


@pytest.mark.parametrize("kind, dtype", [("category", "category"), ("mixed", "object")])
@pytest.mark.parametrize("entry", ["woe_transformation", "woe_transform", "binwarden_fit", "woe_transformation_chi2",
                                   "binwarden_fit_chi2"])
def test_a_categorical_or_mixed_target_of_the_woe_transformation_is_refused_by_name(entry, kind, dtype):
    # pandas' "category type does not support sum operations" or "unsupported operand type(s) for +: 'int'
    # and 'str'" (or "can only concatenate str ..."); on the chi-square path, numpy's "ufunc 'greater' did not
    # contain a loop ..." while the counts of a mixed target were sorted.
    from Velmora.WOE import Binwarden as bw, Oddsmap as om

    calls = {
        "woe_transformation": lambda d: om.woe_transformation(d, ["x"], "bad", nbins=5),
        "woe_transform": lambda d: om.woe_transform(d, "x", "bad", 5),
        "binwarden_fit": lambda d: bw.Binwarden(d, ["x"], "bad").fit(nbins=5),
        "woe_transformation_chi2": lambda d: om.woe_transformation(d, ["x"], "bad", nbins=5, chi2_config=(20, 0.9)),
        "binwarden_fit_chi2": lambda d: bw.Binwarden(d, ["x"], "bad").fit(nbins=5, chi2_config=(20, 0.9)),
    }
    with pytest.raises(TypeError) as err:
        calls[entry](_target_kinds_frame(kind))
    assert str(err.value) == (f"target column 'bad' is not numeric (dtype {dtype}): it must hold 1 for a bad and 0 for "
                              "a good")


def _text_column_frames(n=300):
    rng = np.random.default_rng(6)
    plain = pd.DataFrame({"x": rng.normal(size=n), "z": rng.normal(size=n), "g": np.repeat([0.0, 1.0], n // 2),
                          "y": rng.integers(0, 2, n).astype(float)})
    text = plain.assign(x=plain["x"].astype(object))
    text.loc[5, "x"] = "a" * 40_000  # pandas and scikit-learn quoted the whole cell
    return plain, text


def _text_column_entry_points(plain):
    from Velmora.Feature import Driftgauge as dg, Varlens as vl
    from Velmora.Model import Logitcraft as lc
    from Velmora.Sample import Shiftweave as sw

    fitted, scaled = lc.LRMaster(), lc.LRMaster(standardize=True)
    fitted.fit(plain, ["x", "z"], "y")
    scaled.fit(plain, ["x", "z"], "y")
    xz = ["x", "z"]
    return {
        "psi": lambda t: dg.calculate_psi(plain, t, "x"),
        "psi_expected": lambda t: dg.calculate_psi(t, plain, "x"),
        "psi_grouped": lambda t: dg.calculate_psi(plain, t, "x", group_by="g"),
        "psi_details": lambda t: dg._calculate_single_psi(plain["x"], t["x"], return_details=True),
        "psi_multivar": lambda t: dg.calculate_multivar_psi_two_sets(plain, t, xz),
        "psi_multigroup": lambda t: dg.calculate_multigroup_psi_two_sets(plain, t, xz, group_name="g"),
        "psi_within": lambda t: dg.calculate_within_psi(t, "g", "x"),
        "lr_fit": lambda t: lc.LRMaster().fit(t, xz, "y"),
        "lr_fit_standardized": lambda t: lc.LRMaster(standardize=True).fit(t, xz, "y"),
        "lr_validation": lambda t: lc.LRMaster(standardize=True).fit(plain, xz, "y", val_data=t, val_varlist=xz),
        "lr_predict": lambda t: fitted.predict(t),
        "lr_predict_proba": lambda t: scaled.predict_proba(t),
        "lr_aic": lambda t: fitted.get_aic(t),
        "lr_aic_standardized": lambda t: scaled.get_aic(t),
        "lr_bic": lambda t: fitted.get_bic(t),
        "lr_summary": lambda t: scaled.get_statsmodel_summary(t),
        "compute_aic": lambda t: lc.compute_aic(fitted.model, t[xz], t["y"]),
        "lr_model": lambda t: lc.lr_model(t[xz], t["y"], None, None, None),
        "lr_calibrate": lambda t: fitted.calibrate_model(train_df=t),
        "lr_calibrate_prefit": lambda t: scaled.calibrate_model(train_df=t, cv="prefit"),
        "fsa_chi2": lambda t: lc.FeatureSelectionAnalyzer().chi2_selection(t, xz, "y"),
        "fsa_corr": lambda t: lc.FeatureSelectionAnalyzer().correlation_filter(t[xz]),
        "density_ratio": lambda t: sw.Shiftweave().fit(t[xz], plain[xz]),
        "density_ratio_oot": lambda t: sw.Shiftweave().fit(plain[xz], t[xz]),
        "covariate_shift": lambda t: sw.Shiftweave("covariate_shift").fit(t[xz], plain[xz]),
        "covariate_shift_oot": lambda t: sw.Shiftweave("covariate_shift").estimate_density_ratio(plain[xz], t[xz]),
        "both_weights": lambda t: sw.Shiftweave("kl_divergence").covariate_shift_weighting(plain[xz], t[xz]),
        "corr_filter": lambda t: vl.var_corr_filter(t, xz),
        "corr_filter_spearman": lambda t: vl.var_corr_filter(t, xz, method="spearman"),
    }


# The type each entry point raised before, now with a text that names the column.
_TEXT_COLUMN_CASES = [("psi_expected", TypeError), ("psi_within", TypeError)] + [
    (entry, ValueError) for entry in ["psi", "psi_grouped", "psi_details", "psi_multivar", "psi_multigroup", "lr_fit",
                                      "lr_fit_standardized", "lr_validation", "lr_predict", "lr_predict_proba", "lr_aic",
                                      "lr_aic_standardized", "lr_bic", "lr_summary", "compute_aic", "lr_model",
                                      "lr_calibrate", "lr_calibrate_prefit", "fsa_chi2", "fsa_corr", "density_ratio", "density_ratio_oot", "covariate_shift", "covariate_shift_oot",
                                      "both_weights", "corr_filter", "corr_filter_spearman"]]


@pytest.mark.filterwarnings("ignore::UserWarning", "ignore::FutureWarning")
@pytest.mark.parametrize("entry, error", _TEXT_COLUMN_CASES)
def test_a_text_column_is_named_without_its_values(entry, error):
    plain, text = _text_column_frames()
    with pytest.raises(error) as err:
        _text_column_entry_points(plain)[entry](text)
    # pandas 3 holds texts in its own dtype, "str".
    assert str(err.value) in ("column 'x' is not numeric (dtype object)", "column 'x' is not numeric (dtype str)")


@pytest.mark.filterwarnings("ignore::UserWarning", "ignore::FutureWarning")
@pytest.mark.parametrize("entry", ["psi", "psi_grouped", "lr_fit_standardized", "lr_aic", "lr_summary", "fsa_chi2",
                                   "fsa_corr", "density_ratio", "covariate_shift", "corr_filter_spearman"])
def test_numbers_held_as_objects_are_still_read(entry):
    # Only a column that cannot be read as numbers is named: an object column of numbers reads as before.
    plain, _ = _text_column_frames()
    got = _text_column_entry_points(plain)[entry](plain.assign(x=plain["x"].astype(object)))
    want = _text_column_entry_points(plain)[entry](plain)
    if hasattr(want, "model"):
        got, want = got.model.coef_, want.model.coef_
    elif hasattr(want, "sample_weights"):
        got, want = got.sample_weights, want.sample_weights
    if isinstance(want, pd.DataFrame):
        pd.testing.assert_frame_equal(got, want, check_exact=True)
    else:
        np.testing.assert_array_equal(got, want)


def _corr_with_unknown_method(d):
    from Velmora.Feature import Varlens as vl

    return vl.var_corr_filter(d.assign(x=d["x"].astype(object)), ["x", "z"], method="no such method")


@pytest.mark.parametrize("entry, change, message", [
    # The logistic regression tells the missing value in the package's words, naming the column.
    ("lr_fit", lambda d: d.assign(x=d["x"].where(d.index != 5)), "^column 'x' holds missing values$"),
    ("lr_fit", lambda d: d.assign(x=d["x"].astype(object).where(d.index != 5)), "^column 'x' holds missing values$"),
    ("density_ratio", lambda d: d.assign(x=d["x"].where(d.index != 5)), "Input X contains NaN"),
    (None, _corr_with_unknown_method, "method must be either 'pearson', 'spearman', 'kendall', or a callable"),
])
def test_a_numeric_columns_own_failure_is_not_reworded(entry, change, message):
    # Columns of numbers (held as numbers or as objects) that a library refuses for another reason tell that reason.
    plain, _ = _text_column_frames()
    with pytest.raises(ValueError, match=message):
        if entry is None:
            change(plain)
        else:
            _text_column_entry_points(plain)[entry](change(plain))
