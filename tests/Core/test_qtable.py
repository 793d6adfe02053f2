import copy
import importlib.machinery
import inspect
import math
import pickle
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import qTable as qtable_module
from Velmora.Core.qTable import qSeries, qTable
from pandas_line import OPTIONS_AFTER_LOADING

TYPE_MSG = "Argument '{}' has incorrect type (expected {}, got {})"


class StrChild(str):
    pass


@pytest.fixture
def frame():
    return qTable({"id": [1, 2, 3, 4], "p": [0.1, 0.5, 0.9, np.nan], "g": ["a", "b", "a", None]},
                  index=[10, 20, 30, 40])


# ---------------------------------------------------------------- loading and the class layout

def test_module_is_an_extension_with_its_names():
    assert qtable_module.__file__.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES))
    assert qtable_module.pd is pd and qtable_module.np is np
    assert qtable_module.DataFrame is pd.DataFrame and qtable_module.Series is pd.Series
    assert qtable_module.logging is __import__("logging")


def test_process_wide_pandas_options():
    # In a fresh process, every warning an error while the module loads. pandas 3 deprecates
    # both options (it never downcasts silently and has none of the warnings the second one
    # silenced): there they keep their defaults.
    code = (
        "import warnings\n"
        "warnings.simplefilter('error')\n"
        "import pandas as pd\n"
        "import Velmora.Core.qTable\n"
        "warnings.simplefilter('ignore')\n"
        "print(pd.get_option('future.no_silent_downcasting'), pd.get_option('mode.chained_assignment'))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.split() == OPTIONS_AFTER_LOADING and out.stderr == ""


def test_class_layout():
    assert qSeries.__bases__ == (pd.Series,) and qTable.__bases__ == (pd.DataFrame,)
    assert qSeries.__module__ == qTable.__module__ == "Velmora.Core.qTable"
    assert qSeries.__doc__ is None and "_metadata" not in vars(qSeries)
    assert "extension" in qTable.__doc__.lower()
    members = [k for k in vars(qTable) if k not in ("__module__", "__doc__")]
    assert members == ["_metadata", "added_property", "_constructor", "_constructor_sliced", "__init__",
                       "move_column", "convert_to_vintage", "col_filter_regex", "row_filter_regex",
                       "scale_score", "proc_freq", "unify_table_col_names", "convert_strlist_to_list",
                       "to_pdDataFrame"]
    members = [k for k in vars(qSeries) if k not in ("__module__", "__doc__")]
    assert members == ["_constructor", "_constructor_expanddim", "__init__", "to_pdSeries", "odds_score",
                       "scale_score", "proc_freq"]
    assert qTable._metadata == ["added_property"] and qTable.added_property == 1
    assert str(inspect.signature(qTable.row_filter_regex)) == \
        "(self, col=None, regex=None, case_sensitive=True, as_index=False, inplace=False)"
    assert str(inspect.signature(qSeries.__init__)) == "(self, data=None, *args, **kwargs)"


def test_hooks_are_read_only_properties_returning_the_classes(frame):
    assert frame._constructor is qTable and frame._constructor_sliced is qSeries
    s = frame["p"]
    assert s._constructor is qSeries and s._constructor_expanddim is qTable
    with pytest.raises(AttributeError):
        frame._constructor = pd.DataFrame


# ---------------------------------------------------------------- types kept through pandas

def test_results_keep_their_type(frame):
    s = frame["p"]
    assert type(s) is qSeries
    for result in (frame.head(2), frame.copy(), frame * 2, frame[["id", "p"]], frame[frame.id > 1],
                   frame.loc[[10, 20]], frame[["id", "p"]].apply(lambda c: c * 2, axis=0),
                   np.sqrt(frame[["id", "p"]])):
        assert type(result) is qTable
    for result in (frame.iloc[0], frame[["id", "p"]].sum(axis=1), s * 2, s.apply(lambda x: x + 1), np.log(s),
                   s.copy(), s[s > 0.2]):
        assert type(result) is qSeries
    assert type(s.to_frame()) is qTable


def test_keyword_only_construction_and_empty_apply():
    # pandas builds some results by calling the class with keywords only.
    assert type(qSeries()) is qSeries and len(qSeries()) == 0
    assert type(qTable()) is qTable and qTable().shape == (0, 0)
    assert type(qSeries(index=[1, 2], dtype=float)) is qSeries
    empty = qSeries([], dtype=float).apply(lambda x: x + 1)
    assert type(empty) is qSeries and len(empty) == 0


def test_constructor_passes_arguments_to_pandas():
    values = np.array([1.0, 2.0])
    shared = qSeries(values, None, None, "x", copy=False)
    assert shared.name == "x" and np.shares_memory(shared.to_numpy(), values)
    assert not np.shares_memory(qSeries(values, copy=True).to_numpy(), values)
    base = pd.DataFrame({"a": [1.0, 2.0]})
    copied = qTable(base, copy=True)
    base.loc[0, "a"] = 99.0
    assert copied.loc[0, "a"] == 1.0
    with pytest.raises(ValueError):
        qTable({"a": [1, 2]}, index=[1, 2, 3])


def test_added_property_travels_to_frames_not_columns(frame):
    assert frame.added_property == 1
    frame.added_property = 7
    assert frame.copy().added_property == 7
    assert frame[frame.id > 2].added_property == 7
    assert (frame * 2).added_property == 7
    assert not hasattr(frame["p"], "added_property")
    assert qTable({"a": [1]}).added_property == 1


def test_instances_pickle_and_copy(frame):
    frame.added_property = 3
    back = pickle.loads(pickle.dumps(frame))
    assert type(back) is qTable and back.added_property == 3
    pd.testing.assert_frame_equal(back, frame)
    assert type(pickle.loads(pickle.dumps(frame["p"]))) is qSeries
    assert type(copy.deepcopy(frame)) is qTable


def test_subclass_of_qtable_keeps_working():
    class Mine(qTable):
        def first_col(self):
            return self.iloc[:, 0]

    m = Mine({"a": [1, 2], "b": [3, 4]})
    assert m.first_col().tolist() == [1, 2]
    assert type(m.move_column("b", 0)) is qTable


# ---------------------------------------------------------------- conversion back to pandas

def test_to_pd_dataframe_default_is_an_independent_plain_frame(frame):
    out = frame.to_pdDataFrame()
    assert type(out) is pd.DataFrame
    pd.testing.assert_frame_equal(out, pd.DataFrame(frame), check_frame_type=False)
    out.loc[10, "p"] = 42.0
    assert frame.loc[10, "p"] == 0.1
    assert not np.shares_memory(out["p"].to_numpy(), frame["p"].to_numpy())


@pytest.mark.parametrize("inplace, shares", [(True, True), (1, True), (False, False), (None, False), (0, False)])
def test_to_pd_inplace_is_read_by_truth(frame, inplace, shares):
    out = frame.to_pdDataFrame(inplace=inplace)
    assert type(out) is pd.DataFrame
    assert np.shares_memory(out["p"].to_numpy(), frame["p"].to_numpy()) is shares
    s = frame["p"]
    plain = s.to_pdSeries(inplace)
    assert type(plain) is pd.Series and plain.name == "p" and list(plain.index) == [10, 20, 30, 40]
    assert np.shares_memory(plain.to_numpy(), s.to_numpy()) is shares


def test_to_pd_series_default(frame):
    s = frame["g"]
    out = s.to_pdSeries()
    assert type(out) is pd.Series
    pd.testing.assert_series_equal(out, pd.Series(s), check_series_type=False)
    out.iloc[0] = "zz"
    assert s.iloc[0] == "a"


def test_inplace_truth_errors_propagate(frame):
    with pytest.raises(ValueError, match="ambiguous"):
        frame.to_pdDataFrame(inplace=np.array([1, 2]))


# ---------------------------------------------------------------- score transforms

def _scaled_reference(x):
    # The cap rule one value at a time, in plain Python.
    out = []
    for v in x:
        s = v * 1.112
        out.append(0.9999999 if s > 0.9999999 else s)
    return out


@pytest.mark.parametrize("value, expected", [
    (0.5, 0.556), (0.89928, 0.89928 * 1.112), (0.8992805755395684, 0.9999999), (0.9, 0.9999999),
    (1.0, 0.9999999), (-0.2, -0.2 * 1.112), (0.0, 0.0), (7, 0.9999999),
])
def test_scale_score_values(value, expected):
    out = qSeries([value]).scale_score()
    assert out.iloc[0] == expected
    assert out.dtype == np.float64


def test_scale_score_matches_elementwise_rule_on_many_dtypes():
    rng = np.random.default_rng(3)
    x = rng.uniform(-0.5, 1.5, 2000)
    x[::97] = np.nan
    for s in (qSeries(x), qSeries((x * 10).round().astype("float64")), qSeries([0, 1, 2], dtype="int64"),
              qSeries([True, False]), qSeries(x.astype(object)), qSeries([0.5, 2], dtype=object),
              qSeries(pd.array([0.2, 0.95], dtype="Float64"))):
        out = s.scale_score()
        assert type(out) is qSeries and out.dtype == np.float64
        np.testing.assert_array_equal(out.to_numpy(), np.array(_scaled_reference(list(s)), dtype=float))


def test_scale_score_keeps_index_name_and_input():
    s = qSeries([0.5, 0.95, np.nan], index=["x", "y", "z"], name="pd")
    before = s.copy()
    out = s.scale_score()
    assert out.name == "pd" and list(out.index) == ["x", "y", "z"] and np.isnan(out["z"])
    pd.testing.assert_series_equal(s, before)
    empty = qSeries([], dtype=float).scale_score()
    assert type(empty) is qSeries and len(empty) == 0


@pytest.mark.parametrize("dtype", ["Float64", "Float32", "Int64", "boolean"])
def test_scale_score_missing_entries_of_nullable_columns(dtype):
    # A missing entry scales to NaN, as NaN does in a float64 column; the others as their float values.
    values = [1, None, 0] if dtype in ("Int64", "boolean") else [0.5, None, 0.95]
    frame = qTable({"p": pd.array(values, dtype=dtype)}, index=[3, 1, 2])
    as_floats = frame["p"].astype("float64").fillna(np.nan)
    for out in (frame.scale_score("p"), frame["p"].scale_score()):
        assert type(out) is qSeries and out.dtype == np.float64 and out.name == "p" and list(out.index) == [3, 1, 2]
        pd.testing.assert_series_equal(pd.Series(out), pd.Series(qSeries(as_floats).scale_score()))
        assert np.isnan(out.loc[1])


@pytest.mark.parametrize("values, message", [
    # A series without a name is named by what it holds, the probabilities p (not 'None'); no cell quoted.
    (["a", 0.5], r"^column 'p' is not numeric \(dtype object\)$"),
])
def test_scale_score_values_that_cannot_be_multiplied(values, message):
    with pytest.raises(TypeError, match=message):
        qSeries(values, dtype=object).scale_score()


def test_scale_score_of_numbers_held_as_objects_beside_none_is_the_float_columns():
    got = qSeries([None, 0.5, 0.25], dtype=object).scale_score()
    want = qSeries([np.nan, 0.5, 0.25]).scale_score()
    pd.testing.assert_series_equal(pd.Series(got), pd.Series(want), check_names=False)


@pytest.mark.parametrize("method", ["scale_score", "odds_score"])
@pytest.mark.parametrize("name, label", [(None, "p"), ("pd", "pd")])
def test_scores_of_complex_numbers_name_the_series(method, name, label):
    with pytest.raises(TypeError, match=rf"^column '{label}' is not numeric \(dtype complex128\)$"):
        getattr(qSeries([0.1 + 0j, 0.5 + 0j], name=name), method)()


def test_table_scale_score(frame):
    before = frame.copy()
    out = frame.scale_score("p")
    assert type(out) is qSeries and out.name == "p" and list(out.index) == [10, 20, 30, 40]
    np.testing.assert_array_equal(out.to_numpy(), _scaled_reference(frame["p"]))
    pd.testing.assert_frame_equal(frame, before)
    assert "p" in frame and frame["p"].iloc[0] == 0.1
    with pytest.raises(KeyError):
        frame.scale_score(pb_score="missing")
    with pytest.raises(TypeError):
        frame.scale_score()


@pytest.mark.parametrize("bad", [None, 0, StrChild("p")])
def test_table_scale_score_refuses_non_str(bad):
    t = qTable({"p": [0.5], 0: [0.1]})
    with pytest.raises(TypeError) as err:
        t.scale_score(bad)
    assert str(err.value) == TYPE_MSG.format("pb_score", "str", type(bad).__name__)


@pytest.mark.parametrize("p, expected", [
    (1 / 16, 500.0), (1 / 31, 520.0), (2 / 17, 480.0), (0.5, 421.862188), (0.1, 485.260688),
    (0.9, 358.463688),
])
def test_odds_score_values(p, expected):
    assert qSeries([p]).odds_score().iloc[0] == pytest.approx(expected, abs=1e-6)


def _odds_by_series_arithmetic(p):
    p = pd.Series(p)
    return 500 - 20 / np.log(2) * (np.log(15) + np.log(p / (1 - p)))


@pytest.mark.parametrize("values", [
    np.random.default_rng(11).uniform(-0.2, 1.2, 3000),
    np.array([0, 1, 2, -1, 5], dtype="int64"),
    np.random.default_rng(12).uniform(0, 1, 50).astype("float32"),
    pd.array([0.25, None, 0.75], dtype="Float64"),
])
def test_odds_score_equals_series_arithmetic_bit_for_bit(values):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        out = qSeries(values).odds_score()
        ref = _odds_by_series_arithmetic(values)
    assert type(out) is qSeries
    np.testing.assert_array_equal(out.to_numpy(dtype=float), ref.to_numpy(dtype=float))


def test_odds_score_edges():
    p = qSeries([0.0, 1.0, 1.5, -0.1, np.nan, 0.3], index=list("abcdef"), name="prob")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        out = p.odds_score()
    assert type(out) is qSeries and out.name == "prob" and list(out.index) == list("abcdef")
    assert out["a"] == math.inf and out["b"] == -math.inf
    assert out[["c", "d", "e"]].isna().all()
    pd.testing.assert_series_equal(p, qSeries([0.0, 1.0, 1.5, -0.1, np.nan, 0.3], index=list("abcdef"), name="prob"))
    # The logarithm of 0 and of negative odds warns; a zero division and NaN do not.
    with pytest.warns(RuntimeWarning, match="divide by zero"):
        qSeries([0.0]).odds_score()
    with pytest.warns(RuntimeWarning, match="invalid"):
        qSeries([1.5]).odds_score()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        qSeries([1.0, np.nan, 0.5]).odds_score()
    empty = qSeries([], dtype=float).odds_score()
    assert type(empty) is qSeries and len(empty) == 0
