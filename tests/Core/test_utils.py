import importlib.machinery
import math

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from Velmora.Core import utils


def test_is_a_compiled_extension():
    assert utils.__file__.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES))


def test_woe_and_iv_per_bin_aligned_with_rows():
    table = pd.DataFrame({"B": [0.2, 0.3, 0.5], "G": [0.5, 0.3, 0.2]}, index=[7, 8, 9])
    woe = utils.calc_woe(data=table, bad_pct="B", good_pct="G")
    assert list(woe.index) == [7, 8, 9]
    np.testing.assert_allclose(woe, np.log(table.B / table.G))
    table["WOE"] = woe
    iv = utils.calc_iv(table, bad_pct="B", good_pct="G")
    np.testing.assert_allclose(iv, (table.B - table.G) * np.log(table.B / table.G))


def test_zero_and_missing_shares():
    table = pd.DataFrame({"B": [0.0, 0.5, np.nan, 0.0], "G": [0.5, 0.0, 0.5, 0.0]})
    woe = utils.calc_woe(table, "B", "G")
    assert woe[0] == -math.inf and woe[1] == math.inf and np.isnan(woe[2]) and np.isnan(woe[3])
    iv = utils.calc_iv(table, "B", "G")
    assert iv[0] == math.inf and iv[1] == math.inf


def test_psi_term_from_a_one_row_frame():
    term = utils.calc_iv(pd.DataFrame({"actual": [0.3], "expected": [0.2]}), "actual", "expected").iloc[0]
    assert term == pytest.approx(0.1 * math.log(1.5))


def test_model_round_trip_and_feature_names(tmp_path):
    X = pd.DataFrame({"b": [0.0, 1, 2, 3, 4, 5], "a": [1.0, 0, 1, 0, 1, 0]})
    model = LogisticRegression().fit(X, [0, 0, 0, 1, 1, 1])
    path = tmp_path / "m.pkl"
    assert utils.save_model(model, str(path)) is None
    back = utils.load_model(str(path))
    np.testing.assert_array_equal(back.predict_proba(X), model.predict_proba(X))
    assert utils.get_feature_names(back) == ["b", "a"]
    assert "trusted" in utils.load_model.__doc__


def test_mkdir_if_not_exist(tmp_path):
    target = tmp_path / "x" / "y"
    utils.mkdir_if_not_exist(str(target))
    utils.mkdir_if_not_exist(str(target))
    assert target.is_dir()
