"""MonotoneWOEBinner: a target or a feature that its entry points cannot read as numbers
(refinements, WOE application, grouped charts) is refused by column, as fitting refuses it,
with none of its cells quoted and nothing changed or written."""
import logging

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from Velmora.WOE import Stepforge as sf

B = sf.MonotoneWOEBinner
LOGGER = "Velmora.WOE.Stepforge"
CELL = "SECRET_CELL"
NOT_BINARY = "target column 'y' holds values other than 0 and 1: it must hold 1 for a bad and 0 for a good"
NOT_NUMERIC = "target column 'y' is not numeric (dtype {}): it must hold 1 for a bad and 0 for a good"


def make_frame(n=600, seed=3):
    rng = np.random.default_rng(seed)
    x = np.round(rng.normal(50, 15, n), 1)
    y = (rng.random(n) < 1 / (1 + np.exp((x - 50) / 8))).astype(int)
    return pd.DataFrame({"x": x, "z": rng.integers(0, 20, n).astype(float), "y": y,
                         "g": rng.choice(["m1", "m2"], n)})


@pytest.fixture(scope="module")
def frame():
    return make_frame()


@pytest.fixture(scope="module")
def fitted(frame):
    return B(["x", "z"], "y").fit(frame)


def with_column(df, name, kind):
    """df with column `name` replaced: a text cell among numbers, every value as text, dates, or a
    number other than 0/1 (2, infinity)."""
    out = df.copy()
    if kind == "dates":
        out[name] = pd.to_datetime(out[name], unit="D")
    elif kind == "text cell":
        col = out[name].astype(object)
        col.iloc[7] = CELL
        out[name] = col
    elif kind == "number texts":
        out[name] = out[name].astype(str)
    elif kind == "complex":
        out[name] = out[name].astype(float) + 0.5j
    else:
        col = out[name].astype(float)
        col.iloc[7] = {"two": 2.0, "inf": np.inf}[kind]
        out[name] = col
    return out


def records(b):
    return {f: dict(r) for f, r in b._results.items()}


def unchanged(b, before):
    return list(b._results) == list(before) and all(
        b._results[f][k] is v for f, r in before.items() for k, v in r.items())


def no_cell_anywhere(caplog, capsys):
    assert all(CELL not in r.getMessage() for r in caplog.records)
    out = capsys.readouterr()
    assert CELL not in out.out and CELL not in out.err
    return out.out


def fitted_then_spoiled(frame, column, kind, caplog, capsys):
    """A binner fitted on the frame, its records, the frame with one column of the bad kind and a copy of
    it; logging and output captured from here on."""
    b = B(["x", "z"], "y").fit(frame)
    before = records(b)
    df = with_column(frame, column, kind)
    copy = df.copy()
    caplog.set_level(logging.INFO, logger=LOGGER)
    caplog.clear()
    capsys.readouterr()
    return b, before, df, copy


# ---------------------------------------------------------------- refinements


@pytest.mark.parametrize("n_jobs", [1, 2])
@pytest.mark.parametrize("refine", ["refine_chi2", "refine_dtree"])
@pytest.mark.parametrize("kind", ["text cell", "number texts", "dates", "two", "inf"])
def test_refinements_refuse_a_bad_target_before_any_feature(frame, caplog, capsys, kind, refine, n_jobs):
    b, before, df, copy = fitted_then_spoiled(frame, "y", kind, caplog, capsys)
    error, message = ((TypeError, NOT_NUMERIC.format(df["y"].dtype)) if kind in ("text cell", "number texts", "dates")
                      else (ValueError, NOT_BINARY))
    with pytest.raises(error) as err:
        B(["x", "z"], "y").fit(df)
    assert str(err.value) == message  # as fitting refuses it
    with pytest.raises(error) as err:
        getattr(b, refine)(df, n_jobs=n_jobs)
    assert str(err.value) == message
    assert unchanged(b, before) and b._chi2_binning is False
    assert caplog.records == []
    assert no_cell_anywhere(caplog, capsys) == ""
    pd.testing.assert_frame_equal(df, copy)


@pytest.mark.parametrize("n_jobs", [1, 2])
@pytest.mark.parametrize("refine, what", [("refine_chi2", "chi2 合并失败"), ("refine_dtree", "dtree 重分箱失败")])
@pytest.mark.parametrize("kind", ["text cell", "number texts", "dates", "complex"])
def test_refinements_fail_a_feature_of_texts_by_name(frame, caplog, capsys, kind, refine, what, n_jobs):
    # The feature fails as it fails in fitting, named with its dtype; the other feature is refined.
    b, before, df, copy = fitted_then_spoiled(frame, "x", kind, caplog, capsys)
    assert getattr(b, refine)(df, n_jobs=n_jobs) is b
    failure = f"  ✗ x: {what} — column 'x' is not numeric (dtype {df['x'].dtype})"
    lines = [r.getMessage() for r in caplog.records]
    assert failure in lines
    assert [line for line in lines if line.startswith(("  ✓", "  ✗"))][0] == failure
    assert any(line.startswith("  ✓ z") for line in lines)
    assert all(b._results["x"][k] is v for k, v in before["x"].items())
    printed = no_cell_anywhere(caplog, capsys)
    assert f"TypeError: column 'x' is not numeric (dtype {df['x'].dtype})" in printed
    pd.testing.assert_frame_equal(df, copy)


@pytest.mark.parametrize("n_jobs", [1, 2])
@pytest.mark.parametrize("kind", ["dates", "text cell", "number texts", "complex"])
def test_fit_fails_a_feature_of_texts_or_dates_by_name(frame, caplog, capsys, kind, n_jobs):
    # Dates were binned on their integer ticks, though applying the bins refuses them: such a feature
    # now fails as a feature of texts fails, named with its dtype, and the other feature is fitted.
    df = with_column(frame, "x", kind)
    copy = df.copy()
    caplog.set_level(logging.INFO, logger=LOGGER)
    b = B(["x", "z"], "y").fit(df, n_jobs=n_jobs)
    lines = [r.getMessage() for r in caplog.records]
    assert f"  ✗ x: 拟合失败 — column 'x' is not numeric (dtype {df['x'].dtype})" in lines
    assert list(b._results) == ["z"]
    pd.testing.assert_frame_equal(df, copy)
    no_cell_anywhere(caplog, capsys)


# ---------------------------------------------------------------- WOE application


@pytest.fixture(scope="module")
def scorer(frame):
    """Features cut into bins (x, z) and one of a single bin (c), z scored first."""
    return B(["z", "x", "c"], "y").fit(frame.assign(c=1.0))


@pytest.mark.parametrize("inplace", [False, True])
@pytest.mark.parametrize("feat", ["x", "c"])
@pytest.mark.parametrize("values, dtype", [
    (["50.5", "12", None], None),                                     # number texts
    ([50.5, CELL, 12.0], object),                                     # a text among numbers
    (pd.to_datetime(["2024-01-05", "2024-02-01", None]), None),       # dates
    (pd.Categorical(["a", "b", None]), None),                          # categories of texts
    (pd.Categorical(["50.5", "12", "12"]), None),                      # categories of number texts
    (np.array([50.5, 12.0, 1.0]) + 0.5j, None),                        # complex numbers
], ids=["number texts", "text cell", "dates", "categories", "number categories", "complex"])
def test_apply_woe_names_a_column_it_cannot_read_as_numbers(scorer, caplog, capsys, values, dtype, feat, inplace):
    # Also for a feature of one bin, which compares no value with a cut point; in place too, where
    # the column is refused before the WOE of the feature scored first is written.
    data = pd.DataFrame({"z": [1.0, 2.0, 3.0], "x": [1.0, 2.0, 3.0], "c": [1.0, 1.0, 1.0]})
    data[feat] = pd.Series(values, dtype=dtype)
    copy = data.copy()
    caplog.set_level(logging.INFO, logger=LOGGER)
    with pytest.raises(TypeError) as err:
        scorer.apply_woe(data, inplace=inplace)
    assert str(err.value) == f"column '{feat}' is not numeric (dtype {data[feat].dtype})"
    pd.testing.assert_frame_equal(data, copy)
    no_cell_anywhere(caplog, capsys)


def test_apply_woe_still_scores_declared_text_values_and_numbers_held_as_objects(scorer):
    table = scorer.get_final_bins()["x"]
    sv = pd.DataFrame([{"bin_no": len(table) + 1, "bin_label": "[sv=N/A]", "n": 5, "bad": 1, "good": 4,
                        "woe": 0.25, "iv": 0.0, "is_special": True}])
    loaded = B([], "y").load_woe_bins({"x": pd.concat([table, sv], ignore_index=True)})
    values = pd.Series([50.5, "N/A", None, 12, np.float64(30.0)], dtype=object)
    got = loaded.apply_woe(pd.DataFrame({"x": values}))["x_woe"]
    expected = scorer.apply_woe(pd.DataFrame({"x": [50.5, np.nan, np.nan, 12.0, 30.0]}))["x_woe"]
    assert got[1] == 0.25 and got.drop(1).tolist() == expected.drop(1).tolist()


# ---------------------------------------------------------------- grouped charts


@pytest.mark.parametrize("mode", ["clustered", "pooled", "small_multiples"])
@pytest.mark.parametrize("kind", ["two", "inf", "text cell", "dates"])
def test_grouped_charts_refuse_a_bad_target_before_drawing(fitted, frame, tmp_path, caplog, capsys, kind, mode):
    df = with_column(frame, "y", kind)
    copy = df.copy()
    out = tmp_path / "charts"
    error, message = ((TypeError, NOT_NUMERIC.format(df["y"].dtype)) if kind in ("text cell", "dates")
                      else (ValueError, NOT_BINARY))
    caplog.set_level(logging.INFO, logger=LOGGER)
    with pytest.raises(error) as err:
        fitted.plot_woe_graph(str(out), group_name="g", _df_for_group=df, dpi=30, bar_mode=mode)
    assert str(err.value) == message
    assert not out.exists() and plt.get_fignums() == []
    pd.testing.assert_frame_equal(df, copy)
    no_cell_anywhere(caplog, capsys)


@pytest.mark.parametrize("mode", ["clustered", "pooled", "small_multiples"])
@pytest.mark.parametrize("kind", ["text cell", "number texts", "dates"])
def test_grouped_charts_name_a_feature_of_the_group_frame_that_is_not_numbers(fitted, frame, tmp_path, caplog,
                                                                              capsys, mode, kind):
    # The feature's rows are placed into its bins as numbers: texts (of numbers too) and dates fail by
    # the column's name and dtype, none of its cells quoted, before a folder or a figure is made.
    df = with_column(frame, "x", kind)
    out = tmp_path / "charts"
    caplog.set_level(logging.INFO, logger=LOGGER)
    with pytest.raises(TypeError) as err:
        fitted.plot_woe_graph(str(out), group_name="g", _df_for_group=df, dpi=30, bar_mode=mode)
    assert str(err.value) == f"column 'x' is not numeric (dtype {df['x'].dtype})"
    assert not out.exists() and plt.get_fignums() == []
    no_cell_anywhere(caplog, capsys)
