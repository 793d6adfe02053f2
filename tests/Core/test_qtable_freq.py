import numpy as np
import pandas as pd
import pytest

from Velmora.Core.qTable import qSeries, qTable

TYPE_MSG = "Argument '{}' has incorrect type (expected {}, got {})"
FREQ_COLUMNS = ["frequency", "percent", "cumFrequency", "cumPercent"]


class StrChild(str):
    pass


def _freq_by_hand(values):
    # Counts in first-seen order, then a stable sort by count (pandas ranks ties the same way).
    seen = {}
    for v in values:
        key = "<missing>" if v is None or (isinstance(v, float) and np.isnan(v)) else v
        seen[key] = seen.get(key, 0) + 1
    rows = sorted(seen.items(), key=lambda kv: -kv[1])
    n = len(values)
    out, cf, cp = [], 0, 0.0
    for key, count in rows:
        cf += count
        cp += count / n
        out.append((key, count, count / n, cf, cp))
    return out


# ---------------------------------------------------------------- frequency tables

def test_proc_freq_three_one_one():
    s = qSeries(["a", "b", None, "a", "a"])
    table = s.proc_freq()
    assert type(table) is pd.DataFrame
    assert list(table.columns) == FREQ_COLUMNS
    assert table.index[0] == "a" and table.index[1:].isna().tolist().count(True) == 1
    assert table["frequency"].tolist() == [3, 1, 1]
    np.testing.assert_allclose(table["percent"], [0.6, 0.2, 0.2])
    assert table["cumFrequency"].tolist() == [3, 4, 5]
    np.testing.assert_allclose(table["cumPercent"], [0.6, 0.8, 1.0])
    assert table["frequency"].dtype.kind == "i" and table["cumFrequency"].dtype.kind == "i"


def test_proc_freq_matches_hand_count_on_a_frame_and_leaves_it_unchanged():
    rng = np.random.default_rng(5)
    values = rng.choice([1.0, 2.0, 3.0, 4.0, np.nan], size=400, p=[0.4, 0.3, 0.15, 0.1, 0.05])
    t = qTable({"v": values, "other": np.arange(400)})
    before = t.copy()
    table = t.proc_freq("v")
    pd.testing.assert_frame_equal(t, before)
    pd.testing.assert_frame_equal(table, t.proc_freq(var="v"))
    expected = _freq_by_hand(list(values))
    assert table["frequency"].tolist() == [r[1] for r in expected]
    np.testing.assert_allclose(table["percent"], [r[2] for r in expected])
    assert table["cumFrequency"].tolist() == [r[3] for r in expected]
    np.testing.assert_allclose(table["cumPercent"], [r[4] for r in expected])
    assert table["cumPercent"].iloc[-1] == pytest.approx(1.0)


@pytest.mark.parametrize("make", [lambda: qSeries([], dtype=float).proc_freq(),
                                  lambda: qTable({"v": pd.Series([], dtype=object)}).proc_freq("v")])
def test_proc_freq_empty(make):
    table = make()
    assert list(table.columns) == FREQ_COLUMNS and len(table) == 0


def test_proc_freq_all_missing_and_half():
    table = qSeries([np.nan] * 4).proc_freq()
    assert len(table) == 1 and np.isnan(table.index[0])
    assert table.iloc[0].tolist() == [4, 1.0, 4, 1.0]
    half = qSeries(["x", "x", "y", "z"]).proc_freq()
    assert half.loc["x", "percent"] == 0.5


@pytest.mark.parametrize("bad", [None, 1, StrChild("v")])
def test_proc_freq_var_must_be_str(bad):
    t = qTable({"v": [1], 1: [2]})
    with pytest.raises(TypeError) as err:
        t.proc_freq(bad)
    assert str(err.value) == TYPE_MSG.format("var", "str", type(bad).__name__)


def test_proc_freq_unknown_column():
    with pytest.raises(KeyError):
        qTable({"v": [1]}).proc_freq("w")
