"""A column that a call writes under a name made from its inputs (a WOE column, bin and band
columns, a model's scores) is never written over a column of the frame that the call reads:
every writer refuses, naming both, before anything reaches the caller's frame."""
import logging

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import Cutwright as cw
from Velmora.Eval import Gainsmith as gs
from Velmora.WOE import Binwarden as bw
from Velmora.WOE import Oddsmap as om
from Velmora.WOE import Stepforge as sf
from Velmora.WOE import Trendcanvas as tc


def base_frame():
    rng = np.random.default_rng(74)
    n = 600
    return pd.DataFrame({"x": rng.normal(size=n), "x_woe": rng.normal(size=n), "g": rng.integers(0, 2, n),
                         "bad": rng.integers(0, 2, n)})


@pytest.fixture(scope="module")
def woe_table():
    """The WOE mapping table of "x" and "x_woe", fitted on a frame that has both."""
    d = base_frame()
    return pd.concat([om.woe_transformation(d[[v, "bad"]], [v], "bad", nbins=5)[1] for v in ("x", "x_woe")])


BIN_VALUES = pd.DataFrame({"var_name": ["x_woe"] * 2 + ["x_woe_woe"] * 2, "bin_no": [0, 1] * 2,
                           "bin_value": ["[-inf, 0.0)", "[0.0, inf)"] * 2, "woe": [0.5, -0.5, 0.25, -0.25],
                           "n": [10] * 4})


class Model:
    def predict_proba(self, x):
        p = 1 / (1 + np.exp(-np.asarray(x, dtype=float).sum(axis=1)))
        return np.column_stack([1 - p, p])


def stepforge_apply(d):
    b = sf.MonotoneWOEBinner(["x", "x_woe"], "bad")
    b.fit(d)
    return b.apply_woe(d, inplace=True)


def binwarden_transform(d):
    b = bw.Binwarden(d, ["x", "x_woe"], "bad")
    b.fit(nbins=5)
    return b.transform(d)


def mirla(d):
    return om.woe_transform_mirla(d, ["x", "x_woe"], BIN_VALUES, suffix="_woe")


# (name, the frame's renamed columns, the call, the column written over)
WRITERS = [
    ("mapping_woe", {}, lambda d, t: om.mapping_woe(d, ["x", "x_woe"], t), "x_woe"),
    ("mapping_woe, the later read first", {}, lambda d, t: om.mapping_woe(d, ["x_woe", "x"], t), "x_woe"),
    ("mapping_woe bin columns", {"x_woe": "_BIN_NUM_"},
     lambda d, t: om.mapping_woe(d, ["x", "_BIN_NUM_"], t.replace({"VAR": {"x_woe": "_BIN_NUM_"}}),
                                 drop_bin_info=False), "_BIN_NUM_"),
    ("_mapping_woe_single_var", {"x": "_BIN_RANGE_"},
     lambda d, t: om._mapping_woe_single_var(d, "_BIN_RANGE_", t.replace({"VAR": {"x": "_BIN_RANGE_"}})),
     "_BIN_RANGE_"),
    ("woe_transformation", {}, lambda d, t: om.woe_transformation(d, ["x", "x_woe"], "bad", nbins=5), "x_woe"),
    ("woe_transformation, missing values binned", {},
     lambda d, t: om.woe_transformation(d, ["x", "x_woe"], "bad", nbins=5, include_missing=True), "x_woe"),
    ("woe_transformation's target", {"bad": "x_woe", "x_woe": "w"},
     lambda d, t: om.woe_transformation(d, ["x"], "x_woe", nbins=5), "x_woe"),
    ("woe_transform", {"bad": "_bin_num_x", "x_woe": "w"},
     lambda d, t: om.woe_transform(d, "x", "_bin_num_x", 5), "_bin_num_x"),
    ("WOETransformer.transform out of time", {"x_woe": "_BIN_NUM_"},
     lambda d, t: om.WOETransformer(nbins=5).transform(d.copy(), ["x", "_BIN_NUM_"], "bad", oot_df=d), "_BIN_NUM_"),
    ("woe_transform_mirla", {}, lambda d, t: mirla(d), "x_woe"),
    ("WOEMappingTransformer.transform", {},
     lambda d, t: om.WOEMappingTransformer(BIN_VALUES, suffix="_woe").transform(d, ["x", "x_woe"]), "x_woe"),
    ("Binwarden.transform", {}, lambda d, t: binwarden_transform(d), "x_woe"),
    ("run_binning", {}, lambda d, t: cw.run_binning(d, "x", bin_colnames=("n", "x")), "x"),
    ("super_binning", {}, lambda d, t: cw.super_binning(d, "x", "bad", bin_colnames=("bad", "r")), "bad"),
    ("chi2_binning", {}, lambda d, t: cw.chi2_binning(d, "x", tgt_name="bad", bin_colnames=("bad", "r")), "bad"),
    ("Binning.run", {}, lambda d, t: cw.Binning(d, "x", "bad", bin_colnames=("x", "r")).run(), "x"),
    ("get_gains_table score", {"x": "_bin_num"},
     lambda d, t: gs.get_gains_table(d, "bad", score="_bin_num"), "_bin_num"),
    ("get_gains_table group", {"g": "_bin_range"},
     lambda d, t: gs.get_gains_table(d, "bad", score="x", grp_name="_bin_range", wholeGroup=True,
                                     retSummary=True), "_bin_range"),
    ("get_gains_table model", {"x_woe": "_mdl_scr"},
     lambda d, t: gs.get_gains_table(d, "bad", model=Model(), varlist=["x", "_mdl_scr"]), "_mdl_scr"),
    ("get_gains_table_by_cust_metrics", {"x_woe": "_bin_num"},
     lambda d, t: gs.get_gains_table_by_cust_metrics(d, "bad", score="x", eval_metrics=["_bin_num"]), "_bin_num"),
    ("cross_risk", {"x_woe": "_bin_range2"},
     lambda d, t: gs.cross_risk(d, ["x", "g"], "bad", 4, agg_col="_bin_range2", agg_func="sum"), "_bin_range2"),
    ("MonotoneWOEBinner.apply_woe", {}, lambda d, t: stepforge_apply(d), "x_woe"),
    ("get_mapped_woe_summary", {"bad": "_BIN_NUM_"},
     lambda d, t: tc.get_mapped_woe_summary(d, t, "_BIN_NUM_", varlist=["x_woe"]), "_BIN_NUM_"),
]


@pytest.mark.parametrize("renamed, call, written", [w[1:] for w in WRITERS], ids=[w[0] for w in WRITERS])
def test_writer_refuses_to_write_over_a_column_it_reads(woe_table, renamed, call, written, caplog):
    data = base_frame().rename(columns=renamed)
    given = data.copy()
    with caplog.at_level(logging.CRITICAL), pytest.raises(ValueError) as raised:
        call(given, woe_table)
    text = str(raised.value)
    assert f" would be written as {written!r}, over the column {written!r} that the call reads: " in text, text
    pd.testing.assert_frame_equal(given, data)  # nothing reached the caller's frame


def test_mapping_keeps_the_variables_it_reads(woe_table):
    # Two features, "x" and "x_woe": each gets its own WOE once the clash is named away, and the
    # WOE of "x_woe" is that of its own values, never of x's WOE written over it.
    d = base_frame()
    alone = om.mapping_woe(d, ["x_woe"], woe_table)["x_woe_woe"]
    assert alone.notna().all() and alone.nunique() > 1
    with pytest.raises(ValueError, match=r"^the WOE column of 'x' would be written as 'x_woe', over the column "
                                         r"'x_woe' that the call reads: "):
        om.mapping_woe(d, ["x", "x_woe"], woe_table)
    both = om.mapping_woe(d, ["x", "x_woe"], woe_table, suffix="_w")
    pd.testing.assert_series_equal(both["x_woe_w"], alone.rename("x_woe_w"))


@pytest.mark.parametrize("suffix", ["", "_woe"])
def test_a_column_the_call_wrote_or_replaces_is_no_clash(woe_table, suffix):
    # A variable that the frame lacks reads the column the call wrote for another; an empty
    # suffix replaces each variable's own column: neither loses a column of the caller's.
    d = base_frame()[["x", "bad"]]
    table = om.woe_transformation(d, ["x"], "bad", nbins=5)[1]
    chained = pd.concat([table, table.assign(VAR="x" + suffix)])
    out = om.mapping_woe(d, ["x", "x" + suffix], chained, suffix=suffix)
    assert list(out.columns) == (["x", "bad"] if suffix == "" else ["x", "bad", "x_woe", "x_woe_woe"])
