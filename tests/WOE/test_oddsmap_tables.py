"""Oddsmap: variable WOE tables from the gains tables (get_woe_table), the WOE
monotonicity check of transformed data and the monotonicity chart."""
import inspect
import math
import subprocess
import sys
import textwrap

import matplotlib.image as mpimg
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from call_recorder import record_calls
from chart_checks import count_colours
from missing_groups import GROUP_KINDS, group_codes, same_kind
from Velmora.Eval import Gainsmith
from Velmora.WOE import Oddsmap as om

NAN = math.nan
WOE_COLS = ["BIN_NUM", "BIN_RANGE", "MIN", "MAX", "N", "RANK_ORDER_BUMP", "WOE", "IV", "AVG_BAD"]
SUMMARY_COLS = ["N", "IV", "KS", "BTM_LIFT", "TOP_LIFT", "SLOPE", "direction"]


@pytest.mark.parametrize(
    "fn, text",
    [
        (om.check_monotonicity, "(data, var)"),
        (om.get_woe_table,
         "(data, var, dep, grp_name=None, nbins=10, precision=5, min_bin_prop=0.05, include_missing=True, "
         "equal_freq=True, fillna=-999999, chi2_config=None, tree_binning_seed=None, spec_values=None)"),
        (om.plot_monotonicity_check, "(data, column, title=None, include_missing=True)"),
    ],
)
def test_signatures_and_docs(fn, text):
    assert str(inspect.signature(fn)) == text
    assert "参数" in fn.__doc__ and "返回" in fn.__doc__


# ---------------------------------------------------------------- get_woe_table


def graded(rates, rows_per_bin=200):
    """x = 0, 1, ...; equal-frequency quintiles of x whose bad rates are exactly `rates`."""
    y = []
    for r in rates:
        y += [1 if i % 10 < round(r * 10) else 0 for i in range(rows_per_bin)]
    return pd.DataFrame({"x": np.arange(len(y), dtype=float), "y": y})


def gains_reference(frame, **kw):
    table = Gainsmith.get_gains_table(data=frame.copy(), score="x", dep="y", nbins=5, ascending=True, random_state=None,
                                      chi2_p=0.99, **kw)
    return table.reset_index().rename(columns={"_bin_num": "BIN_NUM", "_bin_range": "BIN_RANGE"})


@pytest.mark.parametrize(
    "rates, include_missing, is_mono, direction",
    [
        ([0.1, 0.2, 0.3, 0.4, 0.5], True, True, 1),
        ([0.5, 0.4, 0.3, 0.2, 0.1], False, True, -1),
        ([0.3] * 5, True, True, 0),
        # The first bin breaks the order: left out of the test with include_missing,
        # counted for the slope either way.
        ([0.6, 0.1, 0.2, 0.3, 0.4], True, True, -1),
        ([0.6, 0.1, 0.2, 0.3, 0.4], False, False, -1),
    ],
)
def test_woe_table_trend(rates, include_missing, is_mono, direction):
    # A column named like the gains tables' band column stays the caller's.
    frame = graded(rates).assign(_bin_num="mine")
    before = frame.copy()
    table, mono, sign, slope = om.get_woe_table(frame, "x", "y", nbins=5, include_missing=include_missing)
    pd.testing.assert_frame_equal(frame, before)
    assert list(table.columns) == WOE_COLS and table.index.tolist() == list(range(5))
    reference = gains_reference(frame, include_missing=include_missing)[WOE_COLS]
    pd.testing.assert_frame_equal(table, reference)
    assert table["AVG_BAD"].tolist() == pytest.approx(rates)
    assert (mono, sign) == (is_mono, direction) and type(sign) is int
    assert slope == pytest.approx(np.polyfit(np.arange(5), rates, 1)[0], abs=1e-12)
    again = om.get_woe_table(frame, "x", "y", nbins=5, include_missing=include_missing)
    pd.testing.assert_frame_equal(again[0], table)


def test_woe_table_single_bin():
    frame = pd.DataFrame({"x": [5.0] * 300, "y": [1, 0, 0] * 100})
    table, mono, sign, slope = om.get_woe_table(frame, "x", "y")
    assert len(table) == 1 and (mono, sign) == (True, 0) and math.isnan(slope)


@pytest.fixture
def gains_calls(monkeypatch):
    return record_calls(monkeypatch, Gainsmith, "get_gains_table")


@pytest.mark.parametrize(
    "settings, expected",
    [
        ({}, {"chi2_method": False, "init_equi_bins": 100, "chi2_p": 0.99, "tree_binning": False,
              "random_state": None, "spec_values": [], "include_missing": True, "nbins": 10}),
        ({"chi2_config": (50, 0.95)}, {"chi2_method": True, "init_equi_bins": 50, "chi2_p": 0.95}),
        ({"chi2_config": ()}, {"chi2_method": False, "init_equi_bins": 100, "chi2_p": 0.99}),
        ({"tree_binning_seed": 0}, {"tree_binning": False, "random_state": 0}),
        ({"tree_binning_seed": 7}, {"tree_binning": True, "random_state": 7}),
        ({"spec_values": [0.0], "fillna": -1, "precision": 2, "equal_freq": False, "min_bin_prop": 0.1},
         {"spec_values": [0.0], "fillna": -1, "precision": 2, "equal_freq": False, "min_bin_prop": 0.1}),
    ],
)
def test_woe_table_gains_call(gains_calls, settings, expected):
    frame = graded([0.1, 0.2, 0.3, 0.4, 0.5])
    om.get_woe_table(frame, "x", "y", **settings)
    om.get_woe_table(frame, "x", "y", **settings)
    kw = gains_calls[0]
    assert sorted(kw) == sorted(["data", "score", "dep", "nbins", "precision", "min_bin_prop", "include_missing",
                                 "equal_freq", "chi2_method", "chi2_p", "tree_binning", "init_equi_bins", "fillna",
                                 "spec_values", "grp_name", "sync_range", "retSummary", "random_state", "ascending",
                                 "withSummary"])
    # The frame's columns, not the frame: the banding leaves its columns in what it is given.
    assert kw["data"] is not frame and kw["data"][["x", "y"]].equals(frame) and list(frame) == ["x", "y"]
    assert kw["score"] == "x" and kw["dep"] == "y" and kw["grp_name"] is None
    assert kw["sync_range"] is True and kw["ascending"] is True
    assert kw["retSummary"] is False and kw["withSummary"] is False
    assert {k: kw[k] for k in expected} == expected
    # A default list is new on every call.
    assert gains_calls[1]["spec_values"] == kw["spec_values"]
    if "spec_values" not in settings:
        assert gains_calls[1]["spec_values"] is not kw["spec_values"]


def test_woe_table_broken_chi2_config(gains_calls):
    with pytest.raises(IndexError):
        om.get_woe_table(graded([0.1] * 5), "x", "y", chi2_config=(50,))
    assert gains_calls == []


@pytest.fixture
def grouped():
    """Groups A and B large enough for their own tables, C too small."""
    rng = np.random.default_rng(11)
    sizes = {"A": 600, "B": 500, "C": 60}
    g = np.repeat(list(sizes), list(sizes.values()))
    x = rng.normal(size=len(g))
    y = (rng.random(len(g)) < 1 / (1 + np.exp(-1.2 * x))).astype(int)
    return pd.DataFrame({"x": x, "y": y, "g": g}).sample(frac=1, random_state=3)


def test_woe_table_grouped(grouped):
    before = grouped.copy()
    table, summary, pivot = om.get_woe_table(grouped, "x", "y", grp_name="g", nbins=5)
    pd.testing.assert_frame_equal(grouped, before)
    gains = gains_reference(grouped, grp_name="g", include_missing=True)
    assert list(table.columns) == WOE_COLS + ["g"]
    pd.testing.assert_frame_equal(table, gains[WOE_COLS + ["g"]])
    assert table["g"].tolist() == ["A"] * 5 + ["B"] * 5

    # Per group, by hand from the gains table.
    assert list(summary.columns) == SUMMARY_COLS and summary.index.name == "g"
    assert summary.index.tolist() == ["A", "B"]
    for name, part in gains.groupby("g"):
        row = summary.loc[name]
        slope = np.polyfit(np.arange(len(part)), part["AVG_BAD"], 1)[0]
        assert row["N"] == part["N"].sum() and row["IV"] == pytest.approx(part["IV"].sum())
        assert row["KS"] == part["KS_PER_BIN"].max()
        assert (row["BTM_LIFT"], row["TOP_LIFT"]) == (part["LIFT"].min(), part["LIFT"].max())
        assert row["SLOPE"] == pytest.approx(slope) and row["direction"] == np.sign(slope)

    assert pivot.columns.tolist() == [("AVG_BAD", "A"), ("AVG_BAD", "B"), ("WOE", "A"), ("WOE", "B")]
    assert pivot.index.names == ["BIN_NUM", "BIN_RANGE"] and pivot.index.get_level_values(0).tolist() == list(range(5))
    for name in ["A", "B"]:
        part = table[table["g"] == name]
        np.testing.assert_array_equal(pivot[("WOE", name)], part["WOE"])
        np.testing.assert_array_equal(pivot[("AVG_BAD", name)], part["AVG_BAD"])


def test_woe_table_grouped_without_a_large_enough_group(grouped):
    small = grouped[grouped["g"] == "C"]
    table, summary, pivot = om.get_woe_table(small, "x", "y", grp_name="g", nbins=5)
    assert table.empty and list(table.columns) == WOE_COLS + ["g"]
    assert summary.empty and list(summary.columns) == SUMMARY_COLS and summary.index.name == "g"
    assert pivot.empty and pivot.index.names == ["BIN_NUM", "BIN_RANGE"] and pivot.columns.names == [None, "g"]


@pytest.mark.parametrize("missing", [None, NAN])
def test_woe_table_grouped_with_missing_group_values(grouped, missing):
    # Rows without a group value are a group of their own, last, in the table, the summary and the pivot, as the
    # gains tables give them; when no row has a group value, that group is the only one.
    partly = grouped.assign(g=grouped["g"].where(grouped["g"] != "A", missing))
    table, summary, pivot = om.get_woe_table(partly, "x", "y", grp_name="g", nbins=5)
    pd.testing.assert_frame_equal(table, gains_reference(partly, grp_name="g", include_missing=True)[WOE_COLS + ["g"]])
    assert summary.index[0] == "B" and same_kind(summary.index[1], table["g"].iloc[-1]) and len(summary) == 2
    assert summary["N"].sum() == 1100 and summary.index.name == "g"
    assert pivot.columns.get_level_values(1)[[0, 2]].tolist() == ["B", "B"]
    assert pivot.columns.get_level_values(1)[[1, 3]].isna().all() and len(pivot.columns) == 4

    nowhere = grouped.assign(g=missing)
    table, summary, pivot = om.get_woe_table(nowhere, "x", "y", grp_name="g", nbins=5)
    pd.testing.assert_frame_equal(table, gains_reference(nowhere, grp_name="g", include_missing=True)[WOE_COLS + ["g"]])
    assert len(table) == 5 and table["g"].isna().all()
    assert list(summary.columns) == SUMMARY_COLS and summary.index.name == "g" and len(summary) == 1
    assert summary["N"].sum() == len(grouped)
    np.testing.assert_array_equal(pivot.xs("WOE", axis=1, level=0).iloc[:, 0], table["WOE"])


@pytest.mark.parametrize("kind, make, stand_in", GROUP_KINDS, ids=[k[0] for k in GROUP_KINDS])
def test_woe_table_keeps_the_missing_group_of_any_kind(kind, make, stand_in):
    # The missing group's rows give what they give under a label of their own (sorting last): the same table,
    # summary and pivot, but for the label, which is the gains tables' one.
    codes = group_codes(900)
    rng = np.random.default_rng(8)
    x = rng.normal(size=900)
    frame = pd.DataFrame({"x": x, "y": (rng.random(900) < 1 / (1 + np.exp(-x))).astype(int), "g": make(codes)})
    labelled = frame.assign(g=make(codes, stand_in))
    table, summary, pivot = om.get_woe_table(frame, "x", "y", grp_name="g", nbins=4)
    want_table, want_summary, want_pivot = om.get_woe_table(labelled, "x", "y", grp_name="g", nbins=4)
    pd.testing.assert_frame_equal(table.drop(columns="g"), want_table.drop(columns="g"), check_exact=True)
    pd.testing.assert_frame_equal(summary.reset_index(drop=True), want_summary.reset_index(drop=True),
                                  check_exact=True)
    np.testing.assert_array_equal(pivot.to_numpy(), want_pivot.to_numpy())
    assert summary.index[:2].tolist() == want_summary.index[:2].tolist() and summary["N"].sum() == 900
    assert same_kind(summary.index[-1], table["g"].iloc[-1])
    assert pivot.columns.get_level_values(1)[[2, 5]].isna().all()


@pytest.mark.parametrize("missing", [{"var": "z"}, {"dep": "z"}, {"grp_name": "z"}])
def test_woe_table_missing_columns(missing):
    with pytest.raises(KeyError):
        om.get_woe_table(**{"data": graded([0.1] * 5), "var": "x", "dep": "y", **missing})


# ---------------------------------------------------------------- check_monotonicity


def transformed(rows):
    """Rows of (bin number, raw value, WOE) as the WOE transformation leaves them."""
    return pd.DataFrame(rows, columns=["_bin_num_x", "x", "x_woe"])


def bins_of(woes, raws_per_bin=2):
    return [(b + 1, b * 10.0 + r, w) for b, w in enumerate(woes) for r in range(raws_per_bin)]


@pytest.mark.parametrize(
    "rows, expected",
    [
        (bins_of([-0.5, 0.1, 0.7]), (True, 1)),
        (bins_of([0.7, 0.1, -0.5]), (True, -1)),
        (bins_of([0.1, 0.7, -0.5]), (False, 0)),
        (bins_of([0.1, 0.1, 0.7]), (True, 1)),  # not strict
        # A bin of one raw value takes no part ...
        (bins_of([-0.5]) + [(2, 15.0, 0.9), (2, 15.0, 0.9)] + [(3, 30.0, 0.7), (3, 31.0, 0.7)], (True, 1)),
        # ... a bin whose raw values are all missing does.
        (bins_of([-0.5]) + [(2, NAN, 0.9), (2, NAN, 0.9)] + [(3, 30.0, 0.7), (3, 31.0, 0.7)], (False, 0)),
        (bins_of([0.7, -0.5]), (True, -1)),
        ([(1, 1.0, 0.3), (1, 2.0, 0.3), (2, 5.0, -0.1)], (True, 0)),
        ([(1, 1.0, 0.3), (2, 5.0, -0.1)], (True, 0)),
        # Bins in ascending bin number, not in row order.
        (bins_of([-0.5, 0.1, 0.7])[::-1], (True, 1)),
    ],
)
def test_check_monotonicity_cases(rows, expected):
    frame = transformed(rows)
    before = frame.copy()
    assert om.check_monotonicity(frame, "x") == expected
    pd.testing.assert_frame_equal(frame, before)


@pytest.mark.parametrize(
    "rows",
    [
        [(1, 1.0, 0.3), (1, 2.0, 0.4), (2, 5.0, 0.5), (2, 6.0, 0.5)],  # two WOE values in one bin
        [(1, 1.0, NAN), (1, 2.0, NAN), (2, 5.0, 0.5), (2, 6.0, 0.5)],  # no WOE value in a bin
    ],
)
def test_check_monotonicity_bin_with_more_than_one_woe(rows):
    with pytest.raises(AssertionError) as err:
        om.check_monotonicity(transformed(rows), "x")
    assert str(err.value) == ""


def test_check_monotonicity_without_assertions_tests_smallest_woe():
    code = textwrap.dedent(
        """
        import pandas as pd
        from Velmora.WOE import Oddsmap as om
        rows = [(1, 1.0, 0.5), (1, 2.0, -1.0), (2, 5.0, 0.0), (2, 6.0, 0.0), (3, 8.0, 0.3), (3, 9.0, 0.3)]
        print(om.check_monotonicity(pd.DataFrame(rows, columns=["_bin_num_x", "x", "x_woe"]), "x"))
        """
    )
    out = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "(True, 1)"


def test_check_monotonicity_after_the_woe_transformation():
    rng = np.random.default_rng(5)
    x = rng.normal(size=2000)
    frame = pd.DataFrame({"x": x, "y": (rng.random(2000) < 1 / (1 + np.exp(-x))).astype(int)})
    res, table = om.woe_transform(frame, "x", "y", nbins=5, drop_bin_info=False)
    assert om.check_monotonicity(res, "x") == om.is_monotonic(table[table["MIN"] != table["MAX"]], "WOE")
    plain, _ = om.woe_transform(frame, "x", "y", nbins=5)
    with pytest.raises(KeyError):
        om.check_monotonicity(plain, "x")


# ---------------------------------------------------------------- plot_monotonicity_check


@pytest.fixture
def shown(monkeypatch, tmp_path):
    """Replaces pyplot's show: saves the figure shown and records what it holds."""
    seen = []

    def show(*args, **kwargs):
        fig = plt.gcf()
        ax = fig.axes[0]
        path = tmp_path / f"chart{len(seen)}.png"
        fig.savefig(path)
        seen.append({"path": path, "size": tuple(fig.get_size_inches()), "title": ax.get_title(),
                     "title_size": ax.title.get_fontsize(), "texts": [t.get_text() for t in ax.texts],
                     "line": ax.get_lines()[0].get_xydata(), "labels": (ax.get_xlabel(), ax.get_ylabel())})

    monkeypatch.setattr(plt, "show", show)
    plt.close("all")
    yield seen
    plt.close("all")


@pytest.mark.parametrize(
    "bad, include_missing, title, box",
    [
        ([0.9, 0.1, 0.2, 0.3], True, "Monotonicity Check: Strict Monotonic 1", "Strict Monotonic: True\n Direction: 1"),
        ([0.9, 0.1, 0.2, 0.3], False, "Monotonicity Check: Not Monotonic ", "Strict Monotonic: False\n Direction: 0"),
        ([0.5, 0.4, 0.3], False, "Monotonicity Check: Strict Monotonic -1", "Strict Monotonic: True\n Direction: -1"),
        ([0.1, 0.2, 0.2], False, "Monotonicity Check: Not Monotonic ", "Strict Monotonic: False\n Direction: 0"),
        ([0.1, NAN, 0.3], False, "Monotonicity Check: Strict Monotonic 1", "Strict Monotonic: True\n Direction: 1"),
        ([0.4], True, "Monotonicity Check: Strict Monotonic 0", "Strict Monotonic: True\n Direction: 0"),
    ],
)
def test_chart_verdict(shown, bad, include_missing, title, box):
    table = pd.DataFrame({"AVG_BAD": bad})
    assert om.plot_monotonicity_check(table, "AVG_BAD", include_missing=include_missing) is None
    assert len(shown) == 1 and shown[0]["title"] == title and shown[0]["texts"] == [box]
    assert len(plt.get_fignums()) == 1


@pytest.mark.layout
def test_chart_texts_stay_inside_the_figure(shown):
    """Fourteen long bin names (tick labels the layout rule turns upright) and a title of a code without spaces
    and many words: every text lies inside the figure, so a plain savefig keeps it."""
    from chart_room_checks import covered, no_room_faults, outside_figure, room_faults
    bins = [f"category {i:02d} with a rather long descriptive name" for i in range(14)]
    table = pd.DataFrame({"WOE": np.linspace(-1, 1, 14), "AVG_BAD": np.linspace(0.1, 0.5, 14)}, index=bins)
    om.plot_monotonicity_check(table, "WOE", title="信用卡历史逾期次数最近十二个月内的最大值统计 purpose 01 of the "
                                                   "applicant told in a great many words")
    fig = plt.gcf()
    assert outside_figure(fig) == [] and covered(fig) == []
    assert room_faults(fig) == no_room_faults(fig)
    assert " ".join(fig.axes[0].get_title().split()).endswith("told in a great many words")


def test_chart_draws_the_column_and_checks_the_bad_rate(shown):
    table = pd.DataFrame({"WOE": [-0.8, 0.4, 0.1], "AVG_BAD": [0.1, 0.2, 0.3]}, index=[3, 5, 9])
    om.plot_monotonicity_check(table, "WOE", title="Mine", include_missing=False)
    om.plot_monotonicity_check(table, "WOE", "")
    first, second = shown
    np.testing.assert_array_equal(first["line"], [[3, -0.8], [5, 0.4], [9, 0.1]])
    assert first["title"] == "Mine" and first["title_size"] == 14 and first["labels"] == ("Index", "Value")
    assert first["texts"] == ["Strict Monotonic: True\n Direction: 1"]
    assert second["title"] == "" and second["texts"] == ["Strict Monotonic: True\n Direction: 1"]

    # The figure as shown: 10 x 6 inches, drawn.
    assert first["size"] == (10, 6)
    img = mpimg.imread(first["path"])
    dpi = plt.rcParams["figure.dpi"]
    assert img.shape[:2] == (round(6 * dpi), round(10 * dpi))
    assert count_colours(img) > 20
    # Each chart stays open after it is shown.
    assert len(plt.get_fignums()) == 2


def test_chart_stays_open_for_the_caller_to_save(tmp_path):
    plt.close("all")
    table = pd.DataFrame({"WOE": [-0.8, 0.4, 0.1], "AVG_BAD": [0.1, 0.2, 0.3]})
    om.plot_monotonicity_check(table, "WOE")
    try:
        fig = plt.gcf()
        assert plt.get_fignums() == [fig.number] and tuple(fig.get_size_inches()) == (10, 6)
        assert fig.axes[0].get_title() == "Monotonicity Check: Strict Monotonic 1"
        path = tmp_path / "kept.png"
        plt.savefig(path)
        img = mpimg.imread(path)
        assert count_colours(img) > 20
    finally:
        plt.close("all")


@pytest.mark.parametrize(
    "table, column",
    [
        (pd.DataFrame({"AVG_BAD": [0.1, 0.2]}), "WOE"),
        (pd.DataFrame({"WOE": [0.1, 0.2]}), "WOE"),
    ],
)
def test_chart_lookup_errors_draw_nothing(shown, table, column):
    with pytest.raises(KeyError):
        om.plot_monotonicity_check(table, column)
    assert shown == [] and plt.get_fignums() == []


def test_chart_is_closed_when_showing_fails(monkeypatch):
    def broken(*args, **kwargs):
        raise RuntimeError("no display")

    plt.close("all")
    monkeypatch.setattr(plt, "show", broken)
    with pytest.raises(RuntimeError, match="no display"):
        om.plot_monotonicity_check(pd.DataFrame({"AVG_BAD": [0.1, 0.2]}), "AVG_BAD")
    assert plt.get_fignums() == []
